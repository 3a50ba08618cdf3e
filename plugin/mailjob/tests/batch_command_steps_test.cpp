// The batch command as the host's batch sequence drives it, step by step: the handler record,
// Initialize and its defaults, the global command, parameters and their merge with the
// defaults, properties and the cached description, Work with and without a document, and the
// end of the sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/DispatcheryBatchCommand.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/shell/Cabinets.h"

namespace {

class BatchCommandSteps : public MailjobFixture {
protected:
    void SetUp() override {
        MailjobFixture::SetUp();
        // The handler record is found by the type's name among the batch commands the host
        // registered while the plug-in loaded.
        for (const auto &type : host.batchCommands())
            if (type.name == "TLVN_DispatcheryBatchCommand")
                handler = type.handler;
        ASSERT_NE(handler, nullptr);
        // A command of that type is made here and destroyed in TearDown.
        command = gAcroViewHFT->AVCommandNew(gCoreHFT->ASAtomFromString("TLVN_DispatcheryBatchCommand"));
        ASSERT_NE(command, nullptr);
    }
    void TearDown() override {
        // Guarded because a failed assertion in SetUp can leave the command null.
        if (command)
            gAcroViewHFT->AVCommandDestroy(command);
        MailjobFixture::TearDown();
    }
    // The configuration is written to a new cabinet and handed over as the command's parameters. 0
    // is expected back.
    void setParams(const CMailDocumentCommand &config) {
        ASCab cab = gASExtraHFT->ASCabNew();
        ASSERT_TRUE(config.WriteToCabinet(cab));
        EXPECT_EQ(gAcroViewHFT->AVCommandSetParams(command, cab), 0);
        gASExtraHFT->ASCabDestroy(cab);
    }
    // The description lines the host is given, in key order.
    std::vector<std::string> description() {
        std::vector<std::string> lines;
        ASCab props = gASExtraHFT->ASCabNew();
        // Asking for only "ParamsDesc" makes GetProps fill just that key, as
        // PropertiesAreFilledAllOrAsAsked shows. The lines sit under keys "1", "2" and onward, and
        // are read until the first missing key or a null cabinet.
        gASExtraHFT->ASCabPutInt(props, "ParamsDesc", 0);
        gAcroViewHFT->AVCommandGetProps(command, props);
        ASCab desc = gASExtraHFT->ASCabGetCab(props, "ParamsDesc");
        for (int i = 1; desc && gASExtraHFT->ASCabKnown(desc, std::to_string(i).c_str()); ++i) {
            CStringA line;
            CabGetStringA(line, std::to_string(i).c_str(), desc, "");
            lines.push_back(line.GetString());
        }
        gASExtraHFT->ASCabDestroy(props);
        return lines;
    }
    // SMTP on port 587 with HTML format and password protection. BCC is left empty so its
    // description line ends in ": ".
    static void smtpHtmlProtected(CMailDocumentCommand &c) {
        c.Name = "Invoices";
        c.EmailServerType = 0;
        c.EmailServer.Host = "smtp.vendor.example";
        c.EmailServer.Port = 587;
        c.EmailServer.Name = u"Vendor Billing";
        c.EmailServer.EmailAddress = u"billing@vendor.example";
        c.EmailSubjectW = u"Invoice ##INV-\\d+##";
        c.EmailTo = "ap@acme.example";
        c.EmailCC = "ledger@vendor.example";
        c.EmailBCC = "";
        c.EmailFormat = 1;
        c.Security.PasswordProtect = true;
    }
    AVCommandHandlerRec *handler = nullptr;
    AVCommand command = nullptr;
};

} // namespace

TEST_F(BatchCommandSteps, TheHandlerRecordCarriesEveryOperationAndTheDefaultsAreANewConfiguration) {
    // The size field and the structure's own size both have to be 144.
    EXPECT_EQ(handler->size, 144u);
    EXPECT_EQ(sizeof(AVCommandHandlerRec), 144u);
    for (bool set : {handler->Initialize != nullptr, handler->Terminate != nullptr, handler->RegisterCommands != nullptr,
                     handler->Created != nullptr, handler->Destroy != nullptr, handler->SetParams != nullptr,
                     handler->GetParams != nullptr, handler->GetProps != nullptr, handler->ShowDialog != nullptr,
                     handler->Work != nullptr, handler->Cancel != nullptr, handler->Reset != nullptr})
        EXPECT_TRUE(set);
    // Every reserved slot must stay null.
    for (void *entry : handler->reserved)
        EXPECT_EQ(entry, nullptr);
    // RegisterCommands made the type's global command.
    EXPECT_NE(gAcroViewHFT->AVAppFindGlobalCommandByName(gCoreHFT->ASAtomFromString("TLVN_DispatcheryBatchCommand")),
              nullptr);
    // Initialize stored a new configuration as the defaults: given parameters are completed with it.
    ASCab given = gASExtraHFT->ASCabNew();
    // Only a name is given, so every other parameter must come from the stored defaults.
    CabPutStringA("Name", given, "Only a name");
    EXPECT_EQ(gAcroViewHFT->AVCommandSetParams(command, given), 0);
    gASExtraHFT->ASCabDestroy(given);
    ASCab params = gASExtraHFT->ASCabNew();
    // An entry the command does not write, to show the cabinet is cleared before it is filled.
    CabPutStringA("Left over", params, "x");
    gAcroViewHFT->AVCommandGetParams(command, params);
    EXPECT_FALSE(gASExtraHFT->ASCabKnown(params, "Left over")); // the caller's cabinet is emptied first
    CMailDocumentCommand fresh, read;
    ASCab freshCab = gASExtraHFT->ASCabNew();
    fresh.WriteToCabinet(freshCab);
    // The same number of entries as a new configuration writes: missing parameters were filled
    // from the defaults, not dropped.
    EXPECT_EQ(gASExtraHFT->ASCabNumEntries(params), gASExtraHFT->ASCabNumEntries(freshCab));
    gASExtraHFT->ASCabDestroy(freshCab);
    read.ReadFromCabinet(params);
    EXPECT_EQ(read.Name, CStringA("Only a name"));
    EXPECT_EQ(read.EmailServerType, fresh.EmailServerType);
    gASExtraHFT->ASCabDestroy(params);
}

TEST_F(BatchCommandSteps, PropertiesAreFilledAllOrAsAsked) {
    ASCab all = gASExtraHFT->ASCabNew();
    gAcroViewHFT->AVCommandGetProps(command, all);
    // An empty cabinet asks for everything, so all eight keys are filled.
    for (const char *key : {"GroupTitle", "CanBatch", "CanDescribeParams", "CanShowDialog", "GenericTitle", "ScreenName",
                            "Title", "ParamsDesc"})
        EXPECT_TRUE(gASExtraHFT->ASCabKnown(all, key)) << key;
    CStringA text;
    CabGetStringA(text, "GroupTitle", all, "");
    EXPECT_EQ(text, CStringA("Document"));
    CabGetStringA(text, "ScreenName", all, "");
    EXPECT_EQ(text, CStringA("Auto-Email Document"));
    EXPECT_TRUE(gASExtraHFT->ASCabGetBool(all, "CanBatch", false));
    gASExtraHFT->ASCabDestroy(all);

    ASCab onlyTitle = gASExtraHFT->ASCabNew();
    // One key asked for gives exactly that key back, its placeholder int replaced by the title
    // text.
    gASExtraHFT->ASCabPutInt(onlyTitle, "Title", 0);
    gAcroViewHFT->AVCommandGetProps(command, onlyTitle);
    EXPECT_EQ(gASExtraHFT->ASCabNumEntries(onlyTitle), 1);
    CabGetStringA(text, "Title", onlyTitle, "");
    EXPECT_EQ(text, CStringA("Auto-Email Document"));
    gASExtraHFT->ASCabDestroy(onlyTitle);
    EXPECT_EQ(host.batchCommandText(command, "Title"), "Auto-Email Document");
}

TEST_F(BatchCommandSteps, TheDescriptionHasEightLinesForSmtpAndSixOtherwiseAndIsCachedUntilTheParametersChange) {
    CMailDocumentCommand config;
    smtpHtmlProtected(config);
    // With server type 0 there are eight lines: server and port, From, subject, the three
    // addresses, format and protection.
    setParams(config);
    EXPECT_EQ(description(), (std::vector<std::string>{"E-mail via SMTP Server: smtp.vendor.example (Port 587)",
                                                       "From: Vendor Billing (billing@vendor.example)",
                                                       "Default Subject: Invoice ##INV-\\d+##",
                                                       "Default \"Mail-to\": ap@acme.example",
                                                       "Default \"CC\": ledger@vendor.example", "Default \"BCC\": ",
                                                       "Message Format: HTML", "Password Protect Outgoing PDF File"}));
    // The cached description is what the host gets while the parameters stay.
    ASCab cached = gAcroViewHFT->AVCommandGetCab(command, "ParamsDesc");
    CabPutStringA("1", cached, "as cached");
    EXPECT_EQ(description().front(), "as cached");

    // The server and From lines and the format line drop out, leaving six.
    config.EmailServerType = 3; // Outlook: new parameters drop the cached text
    setParams(config);
    EXPECT_EQ(description(), (std::vector<std::string>{"E-mail via current e-mail client (MAPI)",
                                                       "Default Subject: Invoice ##INV-\\d+##",
                                                       "Default \"Mail-to\": ap@acme.example",
                                                       "Default \"CC\": ledger@vendor.example", "Default \"BCC\": ",
                                                       "Password Protect Outgoing PDF File"}));
    EXPECT_EQ(host.batchCommandDescription(command).size(), 6u);
}

TEST_F(BatchCommandSteps, WorkNeedsADocumentAndTheSequenceEndsWithItsStatus) {
    // Without a document: in error.
    EXPECT_EQ(gAcroViewHFT->AVCommandExecute(command), 4);

    // A document whose configuration is missing: the step is done, the host's report is told.
    TestPdf pdf;
    pdf.pages.resize(1);
    // The document names a recipient, but the fixture writes no settings file for the "Default"
    // configuration.
    pdf.pages[0].content = TextAt(72, 700, 11, "mailto:anna@acme.example");
    folder.write("INV-9.pdf", pdf.bytes());
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(folder.win() + u"INV-9.pdf"));
    std::vector<int> reports;
    host.setReportSink([&](AVCommand, int type, int, const std::string &) { reports.push_back(type); });
    // Work returns 2 and reports once, with type 1.
    EXPECT_EQ(host.runBatchWork(command, doc.GetDoc()), 2);
    EXPECT_EQ(reports, std::vector<int>{1});
    // The step's state goes at the end of the sequence: Reset is ready, Cancel cancelled.
    ASCab state = gAcroViewHFT->AVCommandGetCab(command, "CommandState");
    // An entry put in the step's state so that its removal by Reset can be seen.
    gASExtraHFT->ASCabPutInt(state, "left", 1);
    EXPECT_EQ(gAcroViewHFT->AVCommandReset(command), 0);
    EXPECT_EQ(gASExtraHFT->ASCabNumEntries(gAcroViewHFT->AVCommandGetCab(command, "CommandState")), 0);
    // Cancel returns 3, against Reset's 0.
    EXPECT_EQ(gAcroViewHFT->AVCommandCancel(command), 3);
    host.setReportSink(nullptr);
}

TEST_F(BatchCommandSteps, AProtectedConfigurationIsPassedOverWithoutADesktop) {
    TestPdf pdf;
    pdf.pages.resize(1);
    pdf.pages[0].content = TextAt(72, 700, 11, "mailto:anna@acme.example");
    folder.write("INV-8.pdf", pdf.bytes());
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(folder.win() + u"INV-8.pdf"));
    CMailDocumentCommand config;
    smtpHtmlProtected(config);
    // Protection on with a password set. The step still returns 2 with one report of type 1, as
    // with a missing configuration.
    ASSERT_TRUE(config.SetPassword("s3cret"));
    setParams(config);
    std::vector<int> reports;
    host.setReportSink([&](AVCommand, int type, int, const std::string &) { reports.push_back(type); });
    EXPECT_EQ(host.runBatchWork(command, doc.GetDoc()), 2); // skipped, not in error
    EXPECT_EQ(reports, std::vector<int>{1});
    host.setReportSink(nullptr);
}
