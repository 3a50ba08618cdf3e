// The batch command runs the configuration set in its own dialog (its parameters), and the
// current configuration of the settings file only when it has none: python3-aiosmtpd on
// 127.0.0.1 receives what is sent.
#include <gtest/gtest.h>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/BatchDocumentJob.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/tests/MailjobFixture.h"

using vorlane::mailtest::AiosmtpdServer;

namespace {

class BatchParameters : public MailjobFixture {
protected:
    void SetUp() override {
        MailjobFixture::SetUp();
        TestPdf pdf;
        pdf.pages.resize(1);
        pdf.pages[0].content = TextAt(72, 700, 11, "mailto:anna@acme.example");
        folder.write("INV-7.pdf", pdf.bytes());
        ASSERT_TRUE(doc.Open(folder.win() + u"INV-7.pdf"));
    }
    void TearDown() override {
        MailjobFixture::TearDown();
    }
    // Runs the batch command on the document with the configuration as its parameters.
    int runWithParameters(const CMailDocumentCommand &params) {
        AVCommand command = gAcroViewHFT->AVCommandNew(gCoreHFT->ASAtomFromString("TLVN_DispatcheryBatchCommand"));
        ASCab cab = gASExtraHFT->ASCabNew(), inputs = gASExtraHFT->ASCabNew();
        EXPECT_TRUE(params.WriteToCabinet(cab));
        gASExtraHFT->ASCabPutPointer(inputs, "PDDoc", "PDDoc", doc.GetDoc());
        gAcroViewHFT->AVCommandSetParams(command, cab);
        gAcroViewHFT->AVCommandSetInputs(command, inputs);
        const int status = gAcroViewHFT->AVCommandExecute(command);
        gASExtraHFT->ASCabDestroy(cab);
        gASExtraHFT->ASCabDestroy(inputs);
        gAcroViewHFT->AVCommandDestroy(command);
        return status;
    }
    CAcrobatDoc doc;
};

} // namespace

TEST_F(BatchParameters, TheCommandsOwnConfigurationIsSentAndWithoutOneTheCurrentIsNeeded) {
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    CMailDocumentCommand params;
    params.SetDefaults();
    params.Name = "Set in the dialog";
    params.EmailServerType = 0;
    params.EmailServer.Host = "127.0.0.1";
    params.EmailServer.Port = server.port();
    params.EmailServer.ConnectionType = 0;
    params.EmailServer.EmailAddress = u"billing@vendor.example";
    params.EmailSubjectW = u"From the command's own settings";
    EXPECT_EQ(runWithParameters(params), 2);
    EXPECT_NE(server.message(1).find("Subject: From the command's own settings"), std::string::npos)
        << server.message(1);
    EXPECT_NE(server.envelope(1).find("anna@acme.example"), std::string::npos);

    // No parameters and no settings file: the current configuration is missing, nothing is sent;
    // the step is done and the host's batch report hears of the document.
    std::vector<int> reports;
    host.setReportSink([&](AVCommand, int type, int, const std::string &) { reports.push_back(type); });
    AVCommand sequence = host.beginBatchSequence("TLVN_DispatcheryBatchCommand");
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(host.runBatchWork(sequence, doc.GetDoc()), 2);
    EXPECT_EQ(host.endBatchSequence(sequence, false), 0);
    EXPECT_EQ(reports, std::vector<int>{1});
    EXPECT_EQ(server.message(2), "");
}
