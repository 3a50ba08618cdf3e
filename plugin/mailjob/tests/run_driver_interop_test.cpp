// The run driver over documents reportlab writes, sending to a local SMTP server: documents with
// the same message data are grouped into one e-mail per recipient, and the user-interface
// services are called as the dialogs expect (a scripted interface stands in for the user).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "plugin/mailjob/BatchRunUserInterface.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Preprocessing.h"
#include "plugin/mailjob/RunMailJob.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/tests/MailJobHarness.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/PathUtils.h"

using namespace mailjobtest;

namespace {

// Answers the dialogs as the test says and records what the driver showed.
struct Script {
    // What the problem list, the confirmation dialog and the yes/no boxes return to the driver.
    int problemsResult = IDOK;
    int confirmResult = IDOK;
    int questionAnswer = IDYES;
    // -1 leaves every row ticked.
    int untick = -1; // the row the user unticks in the confirmation dialog
    // Empty never cancels.
    std::string cancelAt; // the user cancels once the detail line starts with this text
    std::vector<std::string> calls;
    std::vector<std::string> problemRows;
    std::string summary;
    std::vector<std::string> messages;
    // Only the counts given while the status line is exactly "Processing files..." are kept, which
    // the processing flag tracks.
    std::vector<int> processingCounts; // the counter while the status line says "Processing files..."
    bool processing = false;
};

std::string narrow(const CStringW &text) { return CStringA(text).GetString(); }
// Each factory method returns a new dialog or monitor bound to the same Script, so everything a
// run shows is recorded in one place and in call order.
class ScriptedInterface : public CRunUserInterface {
public:
    explicit ScriptedInterface(Script &s) : m_s(s) {}

    struct Monitor : CCustomMonitor {
        explicit Monitor(Script &s) : s(s) {}
        void Create() override { s.calls.push_back("Create"); }
        void Show() override { s.calls.push_back("Show"); }
        void Hide() override { s.calls.push_back("Hide"); }
        void SetStatusText(const char *text) override {
            s.calls.push_back(std::string("Status ") + text);
            s.processing = std::string(text) == "Processing files...";
        }
        void SetDetailText(const char *text) override {
            s.calls.push_back(std::string("Detail ") + text);
            detail = text;
        }
        void SetRange(int n) override { s.calls.push_back("Range " + std::to_string(n)); }
        void SetProgress(int n) override {
            if (s.processing)
                s.processingCounts.push_back(n);
        }
        // A cancel is reported only once the latest detail text begins with cancelAt, so a run is
        // cancelled at a chosen point of its progress.
        bool IsCancelled() override { return !s.cancelAt.empty() && detail.rfind(s.cancelAt, 0) == 0; }
        Script &s;
        std::string detail;
    };
    struct Problems : CDlgShowProblemDocs {
        explicit Problems(Script &s) : s(s) {}
        int DoModal() override {
            // Each problem row is kept as its kind, the file name and the description.
            for (const CErrorDesc &row : m_problems)
                s.problemRows.push_back(std::to_string(row.Kind) + " " + narrow(GetFileNameW(row.File)) + " " +
                                        narrow(row.Description));
            s.calls.push_back("Problems");
            return s.problemsResult;
        }
        Script &s;
    };
    struct Confirm : CDlgEmailConfirm {
        explicit Confirm(Script &s) : s(s) {}
        int DoModal() override {
            // Records the number of rows, plus " subject" when the subject column is the only one
            // of the three that is shown.
            s.calls.push_back("Confirm " + std::to_string(m_emails.GetSize()) + (m_showSubject && !m_showCC && !m_showBCC ? " subject" : ""));
            if (s.untick >= 0)
                m_emails[s.untick]->Skip = true;
            return s.confirmResult;
        }
        Script &s;
    };
    struct Report : CDlgShowErrors {
        explicit Report(Script &s) : s(s) {}
        int DoModal() override {
            s.summary = narrow(m_summary);
            for (const CStringW &m : m_messages)
                s.messages.push_back(narrow(m));
            s.calls.push_back("Report");
            return IDOK;
        }
        Script &s;
    };

    std::unique_ptr<CCustomMonitor> CreateMonitor() override { return std::make_unique<Monitor>(m_s); }
    std::unique_ptr<CDlgShowProblemDocs> CreateProblemDocsDialog() override { return std::make_unique<Problems>(m_s); }
    std::unique_ptr<CDlgEmailConfirm> CreateEmailConfirmDialog() override { return std::make_unique<Confirm>(m_s); }
    std::unique_ptr<CDlgShowErrors> CreateShowErrorsDialog() override { return std::make_unique<Report>(m_s); }
    int MessageBox(const CStringW &text, unsigned style) override {
        m_s.calls.push_back("Box " + narrow(text));
        // A box whose type bits are MB_YESNO gets the scripted answer; any other box gets IDOK.
        return (style & 0xF) == MB_YESNO ? m_s.questionAnswer : IDOK;
    }

private:
    Script &m_s;
};

class RunDriver : public MailjobFixture {
protected:
    void SetUp() override {
        MailjobFixture::SetUp();
        ASSERT_TRUE(server.ready());
        // A-2's address differs from A-1's only in case, and the grouping test sends the two
        // together; NONE has no address and is the one problem document.
        ASSERT_TRUE(ws.makePdfs({{"A-1", {"mailto: anna@acme.example"}},
                                 {"B-1", {"mailto: bob@acme.example"}},
                                 {"A-2", {"mailto: ANNA@acme.example"}},
                                 {"NONE", {"No address here"}}}));
        // With type 0 the driver sends to the SMTP server set up here, as the server counts in the
        // tests show.
        config.EmailServerType = 0;
        config.EmailSubjectW = u"Your documents";
        config.EmailMessageW = u"Please find them attached.";
        config.EmailServer.Host = "127.0.0.1";
        config.EmailServer.Port = server.port();
        config.EmailServer.EmailAddress = u"billing@vendor.example";
    }
    CStringArrayW files(std::initializer_list<const char *> names) {
        CStringArrayW list;
        for (const char *name : names)
            list.Add(PosixPathToWindowsW(ws.pdf(name)));
        return list;
    }
    // A record for the document with the To keys given, sent through a server that refuses Bob.
    CEmailDescription recordForRefusingServer(FaultySmtpServer &refusing, std::initializer_list<const char *> to) {
        EXPECT_TRUE(refusing.ready());
        config.EmailServer.Port = refusing.port();
        CEmailDescription record;
        record.File.Path = PosixPathToWindowsW(ws.pdf("A-1"));
        for (const char *key : to)
            AddAddressKey(record.To, key);
        return record;
    }
    // Names of the attachments of the n-th message the server received, in message order.
    std::vector<std::string> attachmentsOf(int n) {
        std::vector<std::string> names;
        for (const auto &[name, path] : readMessage(server.emlPath(n), ws.path()).attachments)
            names.push_back(name);
        return names;
    }

    FaultySmtpServer server;
    MailJobWorkspace ws;
    CMailDocumentCommand config;
};

TEST_F(RunDriver, DocumentsWithTheSameMessageGoOutAsOneEmailPerRecipient) {
    struct Case {
        bool group;
        std::vector<std::vector<std::string>> attachments; // per message, in order
    } cases[] = {
        {true, {{"A-1.pdf", "A-2.pdf"}, {"B-1.pdf"}}},
        {false, {{"A-1.pdf"}, {"B-1.pdf"}, {"A-2.pdf"}}},
    };
    // The server lives for the whole test, so message numbers keep rising across cases; first is
    // the number of the current case's first message.
    int first = 1;
    for (const Case &c : cases) {
        config.SendMultipleFilesPerEmail = c.group;
        std::ostringstream terminal;
        CBatchRunUserInterface ui(terminal);
        CStringArrayW report;
        // Grouped, A-1 and A-2 share a recipient whatever the case of the address, which gives two
        // messages; ungrouped, each document gives one, three in all.
        EXPECT_TRUE(RunMailJob(config, files({"A-1", "B-1", "A-2"}), report, false, ui));
        EXPECT_EQ(ui.LastRun().sent, int(c.attachments.size())) << terminal.str();
        ASSERT_EQ(server.count(), first + int(c.attachments.size()) - 1) << terminal.str();
        for (size_t i = 0; i < c.attachments.size(); ++i)
            EXPECT_EQ(attachmentsOf(first + int(i)), c.attachments[i]);
        if (c.group) {
            // The batch line names the first document and the count of the others.
            EXPECT_NE(terminal.str().find("e-mail to anna@acme.example (A-1.pdf and 1 more document(s)): sent"),
                      std::string::npos)
                << terminal.str();
            EXPECT_NE(server.envelope(first).find("anna@acme.example"), std::string::npos);
        }
        first += int(c.attachments.size());
    }
}

TEST_F(RunDriver, InteractiveRunAsksAndReportsThroughTheDialogs) {
    struct Case {
        const char *name;
        int problems, confirm, answer, untick;
        int arrive;
        std::vector<std::string> calls; // the dialog calls, in order
        const char *summary;
    } cases[] = {
        {"problem list cancelled", IDCANCEL, IDOK, IDYES, -1, 0, {"Problems"}, ""},
        {"confirmation cancelled", IDOK, IDCANCEL, IDYES, -1, 0, {"Problems", "Confirm 3 subject"}, ""},
        {"answer no", IDOK, IDOK, IDNO, -1, 0,
         {"Problems", "Confirm 3 subject", "Box Do you want to start emailing documents now?"}, ""},
        {"one unticked", IDOK, IDOK, IDYES, 0, 1,
         {"Problems", "Confirm 3 subject", "Box Do you want to start emailing documents now?", "Report"},
         "Number of emails sent: 1 out of 2"}, // the unticked one was not meant to go
    };
    config.SendMultipleFilesPerEmail = 0;
    int arrived = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.problemsResult = c.problems;
        script.confirmResult = c.confirm;
        script.questionAnswer = c.answer;
        script.untick = c.untick;
        ScriptedInterface ui(script);
        CStringArrayW report;
        // The run returns true in every case, even when the user stops it.
        EXPECT_TRUE(RunMailJob(config, files({"A-1", "NONE", "B-1"}), report, true, ui));
        std::vector<std::string> dialogs;
        for (const std::string &call : script.calls)
            if (call.rfind("Problems", 0) == 0 || call.rfind("Confirm", 0) == 0 || call.rfind("Box", 0) == 0 ||
                call == "Report")
                dialogs.push_back(call);
        EXPECT_EQ(dialogs, c.calls);
        // Every case shows one problem row, NONE.pdf with kind 0, before any other dialog.
        ASSERT_EQ(script.problemRows.size(), 1u);
        EXPECT_EQ(script.problemRows[0], "0 NONE.pdf \"Mail-To\" e-mail address is not found.");
        EXPECT_EQ(script.summary, c.summary);
        if (!script.processingCounts.empty()) {
            // The counter of one phase never runs backwards, and names the document without recipient.
            EXPECT_TRUE(std::is_sorted(script.processingCounts.begin(), script.processingCounts.end()));
            // The count stays at 2 or less.
            EXPECT_LE(script.processingCounts.back(), 2);
            EXPECT_NE(std::find(script.calls.begin(), script.calls.end(),
                                "Detail Pre-processing files for recipient(s): NONE.pdf (no recipient) ..."),
                      script.calls.end());
        }
        if (!script.messages.empty()) {
            // Each document that did not go is named once, with its reason.
            std::string all;
            for (const std::string &m : script.messages)
                all += m + "\n";
            // Two documents did not go: NONE for lack of an address and A-1, which was unticked.
            EXPECT_EQ(script.messages.size(), 2u) << all;
            // No message carries empty parentheses.
            EXPECT_EQ(all.find("()"), std::string::npos) << all;
            EXPECT_NE(all.find("No \"mail-to\" address is specified. Cannot email the document: "), std::string::npos)
                << all;
            // The unticked one is said to be left out as asked, and nothing was prepared for it.
            EXPECT_NE(all.find("The following document was skipped at the user's request: "), std::string::npos)
                << all;
            for (const std::string &m : script.messages)
                EXPECT_FALSE(m.find("Cannot email") != std::string::npos && m.find("A-1.pdf") != std::string::npos) << m;
            // No pre-processing detail line names anna@, so the unticked record was left out
            // before it was prepared.
            const std::string preparedA = "Detail Pre-processing files for recipient(s): anna@";
            for (const std::string &call : script.calls)
                EXPECT_NE(call.rfind(preparedA, 0), 0u) << call;
        }
        arrived += c.arrive;
        EXPECT_EQ(server.count(), arrived);
        // The monitor is created before anything else is shown.
        EXPECT_EQ(script.calls.front(), "Create");
    }
}

TEST_F(RunDriver, EmptyListAndUnknownTransportSendNothing) {
    Script script;
    ScriptedInterface ui(script);
    CStringArrayW report;
    // With an empty file list the run returns false and tells the user in a box.
    EXPECT_FALSE(RunMailJob(config, CStringArrayW(), report, true, ui));
    EXPECT_NE(std::find(script.calls.begin(), script.calls.end(),
                        "Box No files are available for e-mailing. Please select another document or modify "
                        "application settings."),
              script.calls.end());

    // With unknown type 7 the run still returns true, both documents count as failed and nothing
    // reaches the server.
    config.EmailServerType = 7;
    std::ostringstream terminal;
    CBatchRunUserInterface batch(terminal);
    EXPECT_TRUE(RunMailJob(config, files({"A-1", "B-1"}), report, false, batch));
    EXPECT_EQ(batch.LastRun().sent, 0);
    EXPECT_EQ(batch.LastRun().failed, 2) << terminal.str();
    EXPECT_EQ(server.count(), 0);
    EXPECT_STREQ(TransportName(7), "UNKNOWN");
    EXPECT_STREQ(TransportName(2), "MAPI EX");
}


using PreProcessing = RunDriver;

// With a 2000 limit, 2000000 bytes is 2000 kilobytes and passes, while 2001000 bytes is 2001 and
// is refused, which shows that a kilobyte here is 1000 bytes.
TEST_F(PreProcessing, SizeLimitCountsKilobytesOfOneThousandBytes) {
    config.CheckForFileSize = 1;
    config.MaxAllowedFileSize = 2000;
    struct Case {
        size_t bytes;
        const char16_t *refusal; // empty: passes
    } cases[] = {{2000000, u""}, {2001000, u"File size (2001 Kbytes) exceeds allowed limit (2000 Kbytes): "}};
    for (const Case &c : cases) {
        const std::string file = ws.path() + "/big-" + std::to_string(c.bytes) + ".bin";
        std::ofstream(file) << std::string(c.bytes, 'x');
        CStringArrayW report;
        const CStringW path = PosixPathToWindowsW(file);
        // The check passes exactly when the case has no refusal text, and a refusal adds one
        // report line: the text followed by the path.
        EXPECT_EQ(CheckFileLimits(config, path, report), !*c.refusal);
        if (*c.refusal) {
            ASSERT_EQ(report.GetSize(), 1);
            EXPECT_EQ(report[0], CStringW(c.refusal) + path);
        } else {
            EXPECT_EQ(report.GetSize(), 0);
        }
    }
}

TEST_F(PreProcessing, CopiesTakeTheFixedNameMadeUniqueAndLeaveTheInputAlone) {
    // The fixed name's own extension is replaced by the document's, so the copy's title is
    // Statement.pdf.
    config.DefaultAttachmentName = "Statement.doc";
    const std::string original = readFile(ws.pdf("A-1"));
    std::vector<CStringW> copies;
    for (int i = 0; i < 2; ++i) {
        CEmailDescription record;
        config.FillEmailDescription(PosixPathToWindowsW(ws.pdf("A-1")), record);
        CStringArrayW report;
        ASSERT_TRUE(PreprocessEmail(config, record, report));
        EXPECT_EQ(record.File.Title, CStringW(u"Statement.pdf"));
        copies.push_back(record.File.Path);
        EXPECT_EQ(readFile(WindowsPathToPosix(record.File.Path)), original);
    }
    EXPECT_EQ(GetFileNameW(copies[0]), CStringW(u"Statement.pdf"));
    // The second copy gets " (1)" before the extension, because the first copy still holds the
    // plain name.
    EXPECT_EQ(GetFileNameW(copies[1]), CStringW(u"Statement (1).pdf"));
    EXPECT_EQ(readFile(ws.pdf("A-1")), original);
    // DeleteOwnTempFiles removes both copies, while the input keeps its contents.
    config.DeleteOwnTempFiles();
    for (const CStringW &copy : copies)
        EXPECT_FALSE(PathExistsW(copy));
}

TEST_F(PreProcessing, ADocumentThatCannotBeSecuredIsRefused) {
    const std::string fake = ws.path() + "/broken.pdf";
    std::ofstream(fake) << "not a PDF, but To: anna@acme.example";
    // Password protection of a file that is not a PDF makes pre-processing fail: the record is
    // marked Skip, one report line is added, and File.Path still points to the input.
    config.Security.PasswordProtect = true;
    config.Security.Password = "open";
    CEmailDescription record;
    record.File.Path = PosixPathToWindowsW(fake);
    AddAddressKey(record.To, "anna@acme.example");
    CStringArrayW report;
    EXPECT_FALSE(PreprocessEmail(config, record, report));
    EXPECT_TRUE(record.Skip);
    ASSERT_EQ(report.GetSize(), 1);
    EXPECT_EQ(report[0], CStringW(u"Cannot secure outgoing document (the document cannot be opened); it was not sent: ") +
                             record.File.Path);
    EXPECT_EQ(record.File.Path, PosixPathToWindowsW(fake)) << "the record keeps its own file";
}


TEST_F(RunDriver, SeparateEmailsReportEveryFailedRecipient) {
    FaultySmtpServer refusing("bob@acme.example");
    // Each To address gets an e-mail of its own; with Bob refused, the call returns false even
    // though the e-mail to Carl that follows is sent.
    config.SendSeparateEmailsToEachMailToRecipients = 1;
    CEmailDescription record =
        recordForRefusingServer(refusing, {"anna@acme.example;bob@acme.example", "carl@acme.example"});
    CStringArrayW report;
    // SentCount is reset first, because it counts up across the sends.
    config.SentCount = 0;
    // Bob's failure is not hidden by Carl's success after it.
    EXPECT_FALSE(SendEmail(config, record, report));
    EXPECT_EQ(config.SentCount, 2);
    ASSERT_EQ(refusing.count(), 2);
    EXPECT_NE(refusing.envelope(1).find("\nanna@acme.example\n"), std::string::npos);
    EXPECT_NE(refusing.envelope(2).find("\ncarl@acme.example\n"), std::string::npos);
    bool reason = false;
    for (const CStringW &text : report)
        reason = reason || narrow(text).find("550") != std::string::npos;
    EXPECT_TRUE(reason);
}


TEST_F(RunDriver, CancelEndsTheRunWithWhatWasSentSoFar) {
    struct Case {
        const char *name;
        const char *cancelAt;
        int arrive;
        const char *summary; // the report dialog's; empty: no report dialog
        const char *logLine;
    } cases[] = {
        {"during extraction", "Processing file 2 out of 3", 0, "", "Execution has been canceled by user."},
        {"during pre-processing", "Pre-processing files for recipient(s): bob", 0, "Number of emails sent: 0",
         "Execution has been canceled by user."},
        // With groups of two the pause comes before the second e-mail.
        {"during the pause", "Emailing files to: bob", 1, "Number of emails sent: 1",
         "Processing has been canceled by the user."},
    };
    config.SendMultipleFilesPerEmail = 0;
    config.NumEmailsInGroup = 2;
    config.TimeoutBetweenEmailGroups = 30;
    int arrived = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.cancelAt = c.cancelAt;
        ScriptedInterface ui(script);
        CStringArrayW report;
        const std::string logFile = ws.path() + "/activity.txt";
        ASSERT_TRUE(LogOpen(logFile.c_str(), false));
        // The return value is not checked here; the counts, summary and log decide.
        RunMailJob(config, files({"A-1", "B-1", "A-2"}), report, true, ui);
        LogClose(nullptr);
        arrived += c.arrive;
        EXPECT_EQ(server.count(), arrived);
        EXPECT_EQ(script.summary, c.summary);
        const std::string log = readFile(logFile);
        EXPECT_TRUE(contains(log, c.logLine)) << log;
        EXPECT_TRUE(contains(log, "Number of emails sent : " + std::to_string(c.arrive))) << log;
        // Documents left out by the cancel are not counted as failed or skipped.
        EXPECT_TRUE(contains(log, "Number of documents failed or skipped : 0")) << log;
    }
}


TEST_F(RunDriver, ARecipientTheServerRefusesIsReportedWhenTheOthersGetTheEmail) {
    FaultySmtpServer refusing("bob@acme.example");
    CEmailDescription record = recordForRefusingServer(refusing, {"anna@acme.example;bob@acme.example"});
    CStringArrayW report;
    // With one recipient accepted, the send counts as a success; only Anna is on the envelope.
    EXPECT_TRUE(SendViaSmtp(config, record, report));
    ASSERT_EQ(refusing.count(), 1);
    EXPECT_EQ(refusing.envelope(1), "billing@vendor.example\nanna@acme.example\n");
    ASSERT_EQ(report.GetSize(), 1);
    // The server's own reply goes with it, and the run driver gets the refusal to count.
    EXPECT_EQ(report[0], CStringW(u"The SMTP server refused the recipient bob@acme.example (550 5.1.1 "
                                  u"<bob@acme.example>: Recipient address rejected: no such user); the e-mail was not "
                                  u"sent to it."));
    // RefusedRecipients keeps each refused address with the server's reply in parentheses, for the
    // run driver to count.
    ASSERT_EQ(config.RefusedRecipients.GetSize(), 1);
    EXPECT_EQ(config.RefusedRecipients[0],
              CStringA("bob@acme.example (550 5.1.1 <bob@acme.example>: Recipient address rejected: no such user)"));
}

} // namespace
