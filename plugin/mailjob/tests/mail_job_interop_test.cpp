// The main road end to end: the host program runs the batch command over generated PDFs with a
// settings file; the messages reach a local SMTP server through the SMTP transport and through
// the system's mail submission program (msmtp pointed at the same server), with the recipients,
// subject, body and attachments the documents asked for; protected attachments are checked
// with qpdf; a refused recipient, a dropped connection and a server that is down lose nothing.
#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

#include "plugin/mailjob/tests/MailJobHarness.h"

using namespace mailjobtest;

namespace {

// Three invoices given by base name and lines. INV-1 names To, CC and subject through keyword
// lines; INV-2 and INV-3 give only a "mailto:" line, so their subjects come from the template.
const std::vector<std::pair<std::string, std::vector<std::string>>> kInvoices = {
    {"INV-1", {"Invoice 1", "To: anna@acme.example", "cc: carl@acme.example", "subject: March invoice 1"}},
    {"INV-2", {"Invoice 2", "mailto: bob@acme.example"}},
    {"INV-3", {"Invoice 3", "mailto: dora@acme.example"}},
};

// Settings lines, indented to sit inside the settings block, that turn on CC and subject
// extraction and set both templates. {filename} in the subject becomes the document's file name,
// e.g. "Your invoice INV-2.pdf".
const char kExtractingTemplates[] = "        \"ExtractCC\" bool true\n        \"ExtractSubject\" bool true\n"
                          "        \"EmailSubjectW\" text \"Your invoice {filename}\"\n"
                          "        \"EmailMessageW\" text \"Dear customer, please find the invoice attached.\"\n";

// name becomes the instantiated test's suffix; type is written as EmailServerType, 0 for the Smtp
// cases and 1 for the Sendmail ones.
struct Transport {
    const char *name;
    int type;
    bool html = false; // the body goes out as HTML made from the plain template
};

class MainRoad : public ::testing::TestWithParam<Transport> {};

TEST_P(MainRoad, MessagesCarryWhatTheDocumentsAskFor) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs(kInvoices));
    std::string fileKeys;
    // For the submission program, msmtp's configuration file is written inside the workspace and
    // points at the test server without authentication or TLS. The file is restricted to its
    // owner, and the settings then name /usr/bin/msmtp.
    if (GetParam().type == 1) {
        // The mail submission program, pointed at the test's server by its own configuration file.
        const std::string rc = ws.path() + "/config/msmtp/config";
        runCommand("mkdir -p " + quote(ws.path() + "/config/msmtp"));
        std::ofstream(rc) << "account default\nhost 127.0.0.1\nport " << server.port()
                          << "\nauth off\ntls off\nfrom billing@vendor.example\n";
        ::chmod(rc.c_str(), 0600);
        fileKeys = "\"SendmailProgram\" text \"/usr/bin/msmtp\"\n";
    }
    ws.writeSettings(kExtractingTemplates + std::string("        \"EmailServerType\" int ") + std::to_string(GetParam().type) +
                         "\n        \"EmailFormat\" int " + (GetParam().html ? "1" : "0") + "\n" +
                         smtpAccount(server.port()),
                     fileKeys);
    // Only INV-1 and INV-2 run, so exactly two messages must arrive and the summary counts two
    // sent.
    const CommandResult result = ws.runBatch({"INV-1", "INV-2"});
    ASSERT_EQ(result.exit, 0) << result.out;
    EXPECT_TRUE(contains(result.out, "e-mail to anna@acme.example (INV-1.pdf): sent")) << result.out;
    EXPECT_TRUE(contains(result.out, "e-mails: 2 sent, 0 failed, 0 skipped")) << result.out;
    ASSERT_EQ(server.count(), 2);

    struct Expected {
        const char *to, *cc, *subject, *file;
    } expected[] = {{"anna@acme.example", "carl@acme.example", "March invoice 1", "INV-1"},
                    {"bob@acme.example", "", "Your invoice INV-2.pdf", "INV-2"}};
    for (int n = 1; n <= 2; ++n) {
        const Expected &e = expected[n - 1];
        const std::string envelope = server.envelope(n);
        EXPECT_TRUE(contains(envelope, "billing@vendor.example\n")) << envelope;
        EXPECT_TRUE(contains(envelope, e.to)) << envelope;
        if (*e.cc) {
            EXPECT_TRUE(contains(envelope, e.cc)) << envelope;
        }
        // Messages are numbered from 1 in arrival order, matching the order of the documents in
        // the batch.
        const ReceivedMessage m = readMessage(server.emlPath(n), ws.path());
        EXPECT_EQ(m.headers.at("to"), e.to);
        EXPECT_EQ(m.headers.at("cc"), e.cc);
        EXPECT_EQ(m.headers.at("subject"), e.subject);
        EXPECT_TRUE(contains(m.headers.at("from"), "billing@vendor.example"));
        // With HTML, the body is made from the plain template with spaces turned into &nbsp;.
        if (GetParam().html) {
            EXPECT_EQ(m.headers.at("body-type"), "text/html");
            EXPECT_TRUE(contains(m.body, "<html><body>Dear&nbsp;customer,&nbsp;please")) << m.body;
        } else {
            EXPECT_EQ(m.headers.at("body-type"), "text/plain");
            EXPECT_TRUE(contains(m.body, "Dear customer, please find the invoice attached.")) << m.body;
        }
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(m.attachments[0].first, std::string(e.file) + ".pdf");
        // The attachment's bytes must equal the input PDF's.
        EXPECT_EQ(readFile(m.attachments[0].second), readFile(ws.pdf(e.file))) << "the document arrives unchanged";
    }
    const std::string log = ws.activityLog();
    // The log lists CC after TO, joined with ", ".
    EXPECT_TRUE(contains(log, "has been emailed TO: anna@acme.example, CC: carl@acme.example")) << log;
    EXPECT_TRUE(contains(log, "has been emailed TO: bob@acme.example")) << log;
    EXPECT_TRUE(contains(log, "Number of emails sent : 1")) << log;
}

// Four instantiations cover both transports with plain and HTML bodies, and the lambda names each
// one by its name field.
INSTANTIATE_TEST_SUITE_P(Transports, MainRoad, ::testing::Values(Transport{"Smtp", 0}, Transport{"Sendmail", 1},
                                                                    Transport{"SmtpHtml", 0, true},
                                                                    Transport{"SendmailHtml", 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// With one e-mail for everyone, a single envelope holds all three recipients. With separate
// e-mails, each To recipient gets its own message, and the CC address is repeated on each.
TEST(MainRoadRecipients, OneEmailForAllRecipientsOrOnePerRecipient) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"JOINT", {"To: anna@acme.example, bob@acme.example", "cc: carl@acme.example"}}}));
    struct Case {
        bool separate;
        std::vector<std::vector<std::string>> envelopes; // recipients of each message
    } cases[] = {
        {false, {{"anna@acme.example", "bob@acme.example", "carl@acme.example"}}},
        {true, {{"anna@acme.example", "carl@acme.example"}, {"bob@acme.example", "carl@acme.example"}}},
    };
    // The server runs for both cases and keeps numbering its messages, so first is the number of
    // the first message the current case produces.
    int first = 1;
    for (const Case &c : cases) {
        ws.writeSettings(kExtractingTemplates + std::string("        \"EmailServerType\" int 0\n") +
                         "        \"SendSeparateEmailsToEachMailToRecipients\" bool " + (c.separate ? "true" : "false") +
                         "\n" + smtpAccount(server.port()));
        const CommandResult result = ws.runBatch({"JOINT"});
        ASSERT_EQ(result.exit, 0) << result.out;
        // The first case expects 1 + 1 - 1 = 1 message in total; the second starts at first = 2
        // and expects 2 + 2 - 1 = 3.
        ASSERT_EQ(server.count(), first + int(c.envelopes.size()) - 1) << result.out;
        for (size_t i = 0; i < c.envelopes.size(); ++i) {
            const std::string envelope = server.envelope(first + int(i));
            for (const std::string &rcpt : c.envelopes[i])
                EXPECT_TRUE(contains(envelope, rcpt + "\n")) << envelope;
            // Each envelope has one line per recipient plus the sender's line, so 3 recipients
            // give 4 newlines; this also rules out any extra recipient.
            EXPECT_EQ(std::count(envelope.begin(), envelope.end(), '\n'), long(c.envelopes[i].size()) + 1) << envelope;
        }
        first += int(c.envelopes.size());
    }
}

TEST(MainRoadSecurity, ProtectedAttachmentsOpenOnlyWithTheirPasswordAndCarryThePermissions) {
    if (!vorlane::testsupport::haveCommand("qpdf"))
        GTEST_SKIP() << "qpdf missing";
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-7", {"To: anna@acme.example", "password: from-the-page"}},
                             {"INV-8", {"To: bob@acme.example"}}}));
    // The document and the password method go together: INV-8 has no password line and uses the
    // global one, while INV-7 carries "password: from-the-page".
    struct Case {
        const char *document;
        int method;          // where the open password comes from
        const char *password; // the one the attachment must open with
    } cases[] = {{"INV-8", 0, "global-open"}, {"INV-7", 1, "from-the-page"}};
    // n counts the messages received so far across both cases.
    int n = 0;
    for (const Case &c : cases) {
        // The security block turns protection on with encryption method 2, sets the global open
        // and permission passwords, and denies printing and copying.
        ws.writeSettings(kExtractingTemplates + std::string("        \"EmailServerType\" int 0\n        \"SecurityMethod\" int ") +
                         std::to_string(c.method) +
                         "\n        \"Security\" cabinet {\n            \"PasswordProtect\" bool true\n"
                         "            \"EncryptionMethod\" int 2\n            \"Password\" text \"global-open\"\n"
                         "            \"PermPassword\" text \"owner-pw\"\n            \"CanPrint\" bool false\n"
                         "            \"CanCopy\" bool false\n        }\n" +
                         smtpAccount(server.port()));
        const CommandResult result = ws.runBatch({c.document});
        ASSERT_EQ(result.exit, 0) << result.out;
        ASSERT_EQ(server.count(), ++n) << result.out;
        const ReceivedMessage m = readMessage(server.emlPath(n), ws.path());
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(m.attachments[0].first, std::string(c.document) + ".pdf");
        const std::string att = quote(m.attachments[0].second);
        // Without a password, qpdf's check fails and mentions a password, which shows that the
        // attachment is encrypted.
        const CommandResult locked = runCommand("qpdf --check " + att + " 2>&1");
        EXPECT_NE(locked.exit, 0) << "opens without its password: " << locked.out;
        EXPECT_TRUE(contains(locked.out, "password")) << locked.out;
        // With the case's password, qpdf shows the encryption details; the checks pin the denied
        // print and extract permissions and the permitted annotation edits.
        const CommandResult open =
            runCommand("qpdf --password=" + std::string(c.password) + " --show-encryption " + att + " 2>&1");
        EXPECT_EQ(open.exit, 0) << open.out;
        EXPECT_TRUE(contains(open.out, "R = 4")) << open.out;
        EXPECT_TRUE(contains(open.out, "print low resolution: not allowed")) << open.out;
        EXPECT_TRUE(contains(open.out, "extract for any purpose: not allowed")) << open.out;
        EXPECT_TRUE(contains(open.out, "modify annotations: allowed")) << open.out;
        // The input document itself is never changed.
        const CommandResult input = runCommand("qpdf --show-encryption " + quote(ws.pdf(c.document)) + " 2>&1");
        EXPECT_TRUE(contains(input.out, "File is not encrypted")) << input.out;
    }
}

TEST(MainRoadSecurity, DocumentsThatCannotBePreparedAreReportedAndNeverSent) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-9", {"To: anna@acme.example"}}}));
    const std::string secured = "        \"Security\" cabinet {\n            \"PasswordProtect\" bool true\n"
                                "            \"CanPrint\" bool false\n";
    // Each case turns protection on but leaves the chosen source empty: no password keyword in the
    // text, no global passwords, or no Password property.
    struct Case {
        const char *keys;
        const char *reason;
    } cases[] = {
        {"        \"SecurityMethod\" int 1\n", "Document's text does not contain a \"Password: ...\" keyword"},
        {"        \"SecurityMethod\" int 0\n", "\"Global\" PDF security passwords (both open and access) are not specified"},
        {"        \"SecurityMethod\" int 2\n", "File does not have a valid \"Password\" property"},
    };
    for (const Case &c : cases) {
        ws.writeSettings(kExtractingTemplates + std::string("        \"EmailServerType\" int 0\n") + c.keys + secured +
                         "        }\n" + smtpAccount(server.port()));
        const CommandResult result = ws.runBatch({"INV-9"});
        // A skipped document makes the batch exit with status 1, and its reason appears both on
        // the terminal and in the log.
        EXPECT_EQ(result.exit, 1) << result.out;
        EXPECT_TRUE(contains(result.out, "e-mail to anna@acme.example (INV-9.pdf): skipped")) << result.out;
        EXPECT_TRUE(contains(result.out, c.reason)) << result.out;
        EXPECT_TRUE(contains(ws.activityLog(), c.reason));
    }
    // Limits refuse the same way.
    struct Other {
        const char *keys;
        const char *reason;
    } others[] = {
        {"        \"CheckForNumPages\" bool true\n        \"MinAllowedNumPages\" int 2\n"
         "        \"MaxAllowedNumPages\" int 5\n",
         "Number of pages (1) is outside of allowed range (min: 2, max: 5)"},
        {"        \"CheckForFileSize\" bool true\n        \"MaxAllowedFileSize\" int 1\n", "exceeds allowed limit (1 Kbytes)"},
    };
    // One page lies outside the range 2 to 5, and the generated PDF is larger than the 1-Kbyte
    // limit.
    for (const Other &c : others) {
        ws.writeSettings(kExtractingTemplates + std::string("        \"EmailServerType\" int 0\n") + c.keys +
                         smtpAccount(server.port()));
        const CommandResult result = ws.runBatch({"INV-9"});
        EXPECT_EQ(result.exit, 1) << result.out;
        EXPECT_TRUE(contains(ws.activityLog(), c.reason)) << c.reason;
        EXPECT_TRUE(contains(result.out, c.reason)) << result.out;
    }
    // Across all five runs, not one message may reach the server.
    EXPECT_EQ(server.count(), 0) << "nothing may arrive";
}

TEST(MainRoadSplitting, EachPartGoesToTheRecipientOnItsPages) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    // The "\f" entry separates the two pages, as the page count of the input at the end confirms.
    ASSERT_TRUE(ws.makePdfs({{"INV-7", {"To: anna@acme.example", "\f", "To: bob@acme.example"}}}));
    // Pre-processing 1 with one page per file splits the document into single pages, and each page
    // is mailed to the recipient named on it.
    ws.writeSettings(kExtractingTemplates + std::string("        \"EmailServerType\" int 0\n") +
                     "        \"PreProcessing\" int 1\n        \"SplitNumPagesPerFile\" int 1\n" +
                     smtpAccount(server.port()));
    const CommandResult result = ws.runBatch({"INV-7"});
    ASSERT_EQ(result.exit, 0) << result.out;
    ASSERT_EQ(server.count(), 2) << result.out;
    // Keyed by the To header, so the checks do not depend on the order in which the parts arrive.
    std::map<std::string, std::string> partOf; // recipient -> the part's saved path
    for (int n = 1; n <= 2; ++n) {
        const ReceivedMessage m = readMessage(server.emlPath(n), ws.path());
        ASSERT_EQ(m.attachments.size(), 1u);
        partOf[m.headers.at("to")] = m.attachments[0].second;
    }
    ASSERT_EQ(partOf.size(), 2u);
    // Each part holds one page, and the page that names its recipient.
    for (const auto &[to, path] : partOf) {
        const CommandResult pages = runCommand("qpdf --show-npages " + quote(path) + " 2>&1");
        EXPECT_EQ(pages.out, "1\n") << to;
        const CommandResult text = runCommand("pdftotext " + quote(path) + " - 2>&1");
        EXPECT_TRUE(contains(text.out, "To: " + to)) << to << ": " << text.out;
    }
    // The input document itself is left whole.
    EXPECT_EQ(runCommand("qpdf --show-npages " + quote(ws.pdf("INV-7")) + " 2>&1").out, "2\n");
}

TEST(MainRoadFaults, EveryDocumentIsAccountedForWithItsReason) {
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs(kInvoices));
    struct Case {
        const char *name;
        std::string refuse;
        int dropAt;
        bool down;
        std::vector<std::string> arrive;  // recipients whose messages arrive, in order
        const char *failedTo;             // the e-mails that must be reported failed
        const char *reason;               // on the terminal and in the log
    } cases[] = {
        {"refused recipient", "bob@acme.example", 0, false, {"anna@acme.example", "dora@acme.example"},
         "bob@acme.example", "550"},
        {"dropped connection", "", 2, false, {"anna@acme.example", "dora@acme.example"}, "bob@acme.example", ""},
        {"server down", "", 0, true, {}, "", "Cannot connect to the SMTP server 127.0.0.1:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        std::unique_ptr<FaultySmtpServer> server;
        if (c.down) {
            // For a server that is down, a server is started only to learn a free port and is
            // destroyed at the end of this block, so the port is closed when the batch runs.
            // server stays empty, and the delivery checks below are skipped.
            FaultySmtpServer gone; // a port that was free and is closed again
            ASSERT_TRUE(gone.ready());
            port = gone.port();
        } else {
            server = std::make_unique<FaultySmtpServer>(c.refuse, c.dropAt);
            ASSERT_TRUE(server->ready());
            port = server->port();
        }
        // The log is removed before each case so that its "was not emailed" lines come only from
        // this run.
        runCommand("rm -f " + quote(ws.settingsFolder() + "/DispatcheryLog.txt"));
        ws.writeSettings(kExtractingTemplates + std::string("        \"EmailServerType\" int 0\n") + smtpAccount(port));
        const CommandResult result = ws.runBatch({"INV-1", "INV-2", "INV-3"});
        EXPECT_EQ(result.exit, 1) << result.out;
        // For example, a refused recipient gives 2 sent and 1 failed, and a server that is down
        // gives 0 sent and 3 failed.
        const int sent = int(c.arrive.size()), failed = 3 - sent;
        EXPECT_TRUE(contains(result.out, "e-mails: " + std::to_string(sent) + " sent, " + std::to_string(failed) +
                                             " failed, 0 skipped"))
            << result.out;
        if (server) {
            ASSERT_EQ(server->count(), sent) << result.out;
            for (int n = 1; n <= sent; ++n)
                EXPECT_TRUE(contains(server->envelope(n), c.arrive[size_t(n - 1)])) << server->envelope(n);
        }
        const std::string log = ws.activityLog();
        for (const std::string &to : c.arrive) {
            EXPECT_TRUE(contains(result.out, "e-mail to " + to)) << result.out;
            EXPECT_TRUE(contains(log, "has been emailed TO: " + to)) << log;
        }
        // In every case with a named failure it is INV-2's e-mail. It is marked FAILED, is missing
        // from the log's success lines, and is listed again after "Summary: " with "not sent: ".
        if (*c.failedTo) {
            EXPECT_TRUE(contains(result.out, std::string("e-mail to ") + c.failedTo + " (INV-2.pdf): FAILED")) << result.out;
            EXPECT_FALSE(contains(log, std::string("has been emailed TO: ") + c.failedTo)) << log;
            // The closing summary names it again, with its reason.
            EXPECT_TRUE(contains(result.out.substr(result.out.find("Summary: ")), "  " + ws.pdf("INV-2") + ": not sent: "))
                << result.out;
        }
        EXPECT_TRUE(contains(result.out, c.reason)) << result.out;
        EXPECT_TRUE(contains(log, c.reason)) << log;
        // Every document that was not sent is named in the log with its reason.
        const int notEmailed = [&] {
            int count = 0;
            for (size_t at = log.find("was not emailed"); at != std::string::npos; at = log.find("was not emailed", at + 1))
                ++count;
            return count;
        }();
        // Every document not sent, and only those, has one "was not emailed" line.
        EXPECT_EQ(notEmailed, failed) << log;
    }
}

} // namespace
