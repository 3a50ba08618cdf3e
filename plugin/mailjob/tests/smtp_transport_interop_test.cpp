// The SMTP and the sendmail send steps against python3-aiosmtpd on 127.0.0.1 (sendmail being
// msmtp pointed at that server): what arrives (envelope, headers, body, attachment), what is
// logged, and what a server that is down leaves in the report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/shell/ActivityLog.h"

namespace {

class SmtpTransport : public MailjobFixture {
protected:
    void SetUp() override {
        MailjobFixture::SetUp();
        document = folder.posix() + "/invoice-1001.pdf";
        std::ofstream(document) << "%PDF-1.4\n% invoice 1001\n";
        // The log is opened through the Windows-style path of the fixture folder, while log()
        // reads it back through the POSIX path of that same folder.
        ASSERT_TRUE(LogOpen(folder.winA() + "DispatcheryLog.txt", false));
    }
    void TearDown() override {
        // The log is closed before the base TearDown runs, so it is shut before the base fixture
        // does anything with the folder.
        LogClose(nullptr);
        MailjobFixture::TearDown();
    }
    std::string log() const {
        // Flushing first puts the lines the send steps wrote on disk before the file is read;
        // without it, a search for a line that was logged could fail.
        LogFlush();
        std::ifstream in(folder.posix() + "/DispatcheryLog.txt");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Two To addresses and one CC, a subject with a non-ASCII euro sign, a body with markup and an
    // ampersand, and the document attached under a display name that differs from its file name.
    // The tests check how each of these comes out at the server.
    CEmailDescription record() const {
        CEmailDescription r;
        AddAddressKey(r.To, "anna@acme.example");
        AddAddressKey(r.To, "bob@acme.example");
        AddAddressKey(r.CC, "ledger@acme.example");
        r.Subject = u"Invoice 1001 \u20ac 250.00";
        r.Body = u"Dear customer,\nplease pay <b>250.00</b> & thanks.";
        r.File = CFileAttachment(PosixPathToWindowsW(document), u"Invoice-1001.pdf");
        return r;
    }
    // Only the account side is set here: host and port of the local server, the account's address
    // and display name, and no read receipt unless a test turns it on afterwards.
    void account(CMailDocumentCommand &config, int port) {
        config.EmailServer.Host = "127.0.0.1";
        config.EmailServer.Port = port;
        config.EmailServer.EmailAddress = u"billing@vendor.example";
        config.EmailServer.Name = u"Vendor Billing";
        config.RequestReadReceipt = 0;
    }
    std::string document;
};

} // namespace

// The envelope lists the sender first, then the To addresses in their order, then CC, each ending
// in a newline.
TEST_F(SmtpTransport, MessageArrivesWithRecipientsTextsAndAttachment) {
    vorlane::mailtest::AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    CMailDocumentCommand config;
    account(config, server.port());
    // With EmailFormat 1 the message carries a text/html part, yet the literal "<b>" from the body
    // must not appear in it.
    config.EmailFormat = 1;
    CEmailDescription r = record();
    r.Sender = "sales@vendor.example";
    CStringArrayW report;
    ASSERT_TRUE(SendViaSmtp(config, r, report)) << (report.GetSize() ? CStringA(report[0]).GetString() : "");
    EXPECT_EQ(report.GetSize(), 0);
    EXPECT_EQ(server.envelope(1), "sales@vendor.example\nanna@acme.example\nbob@acme.example\nledger@acme.example\n");
    const std::string message = server.message(1);
    EXPECT_NE(message.find("Cc: ledger@acme.example"), std::string::npos) << message;
    EXPECT_NE(message.find("filename=\"Invoice-1001.pdf\""), std::string::npos) << message;
    EXPECT_NE(message.find("text/html"), std::string::npos);
    EXPECT_EQ(message.find("<b>"), std::string::npos); // document text stays text
    // The record's own sender was for that e-mail only.
    EXPECT_EQ(config.EmailServer.EmailAddress, CStringW(u"billing@vendor.example"));
    // This second record sets no Sender, so the envelope falls back to the account address. The 23
    // characters are the 22-character address plus its newline.
    CEmailDescription second = record();
    ASSERT_TRUE(SendViaSmtp(config, second, report));
    EXPECT_EQ(server.envelope(2).substr(0, 23), "billing@vendor.example\n");
    // In the log line the To addresses are joined by ';' and the CC list follows after a comma.
    EXPECT_NE(log().find("has been emailed TO: anna@acme.example;bob@acme.example, CC: ledger@acme.example"),
              std::string::npos);
}

// The port comes from a server that is started and then destroyed at the end of the block, so
// nothing listens there when the send runs.
TEST_F(SmtpTransport, ServerThatIsDownLeavesTheReasonAndNothingSent) {
    int freePort = 0;
    {
        vorlane::mailtest::AiosmtpdServer server(false);
        ASSERT_TRUE(server.ready());
        freePort = server.port();
    } // stopped: nothing listens there any more
    CMailDocumentCommand config;
    account(config, freePort);
    // Seven retries are asked for, but after the call the config holds 3. SendViaSmtp therefore
    // caps the retry count and writes the capped value back into the config.
    config.EmailServer.NumRetries = 7;
    CEmailDescription r = record();
    CStringArrayW report;
    EXPECT_FALSE(SendViaSmtp(config, r, report));
    EXPECT_EQ(config.EmailServer.NumRetries, 3);
    ASSERT_GE(report.GetSize(), 3); // one reason per attempt
    const std::string text = log();
    // A failed send writes the not-emailed sentence to the log and no "has been emailed" line.
    EXPECT_NE(text.find("The following document was not emailed:"), std::string::npos);
    EXPECT_EQ(text.find("has been emailed"), std::string::npos);
}

// Both connection types are sent to the same plain-text server. Each send must fail with at least
// one report line, and after the loop the server must still hold no first message.
TEST_F(SmtpTransport, TlsAskedForIsNeverDroppedToPlainText) {
    // A plain-text server: a message sent with TLS asked for must not reach it in the clear.
    vorlane::mailtest::AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    for (int connectionType : {1, 2}) {
        CMailDocumentCommand config;
        account(config, server.port());
        config.EmailServer.ConnectionType = connectionType;
        CEmailDescription r = record();
        CStringArrayW report;
        EXPECT_FALSE(SendViaSmtp(config, r, report)) << connectionType;
        EXPECT_GE(report.GetSize(), 1);
    }
    EXPECT_TRUE(server.message(1).empty());
}

// Port 9 is never contacted, since neither record gets as far as a connection. Both reasons are
// appended to the same report in call order, so the skip reason comes first.
TEST_F(SmtpTransport, SkippedAndAddresslessRecordsAreReportedNotSent) {
    CMailDocumentCommand config;
    account(config, 9);
    CEmailDescription skipped = record();
    skipped.Skip = true;
    CEmailDescription nobody = record();
    nobody.To.RemoveAll();
    CStringArrayW report;
    EXPECT_FALSE(SendViaSmtp(config, skipped, report));
    EXPECT_FALSE(SendViaSmtp(config, nobody, report));
    ASSERT_EQ(report.GetSize(), 2);
    EXPECT_EQ(CStringA(report[0]).Find("The following document was skipped: "), 0);
    EXPECT_EQ(CStringA(report[1]).Find("No valid \"mail-to\" email address found."), 0);
}

namespace {

// msmtp in its sendmail role, sending to the test server and nowhere else.
std::string msmtpWrapper(const std::string &folder, int port) {
    // exec replaces the shell with msmtp, and "$@" forwards whatever arguments the sendmail step
    // passes. Auth and TLS are off to match the plain local server, and mode 0700 makes the script
    // executable.
    const std::string path = folder + "/sendmail";
    std::ofstream(path) << "#!/bin/sh\nexec /usr/bin/msmtp --host=127.0.0.1 --port=" << port
                        << " --auth=off --tls=off \"$@\"\n";
    ::chmod(path.c_str(), 0700);
    return path;
}

} // namespace

// The ASSERT on the server comes before the program is swapped, and the block holds only EXPECT
// checks. So once the swap happens, the restore of the kept program is always reached.
TEST_F(SmtpTransport, SendmailDeliversOneMessageToGroupedRecipientsBccOnTheEnvelopeOnly) {
    if (::access("/usr/bin/msmtp", X_OK) != 0)
        GTEST_SKIP() << "msmtp is not installed";
    vorlane::mailtest::AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    const CStringA kept = CMessenger::GetSendmailProgram();
    CMessenger::SetSendmailProgram(msmtpWrapper(folder.posix(), server.port()).c_str());
    {
        CMailDocumentCommand config;
        account(config, server.port());
        config.EmailFormat = 1;
        // With a read receipt asked for, the message gets a Disposition-Notification-To header
        // naming the account address.
        config.RequestReadReceipt = 1;
        CEmailDescription r = record();
        // The BCC address goes last on the envelope and must not appear anywhere in the message
        // text.
        AddAddressKey(r.BCC, "audit@vendor.example");
        CStringArrayW report;
        EXPECT_TRUE(SendViaSimpleMapi(config, r, report)) << (report.GetSize() ? CStringA(report[0]).GetString() : "");
        EXPECT_EQ(server.envelope(1),
                  "billing@vendor.example\nanna@acme.example\nbob@acme.example\nledger@acme.example\naudit@vendor.example\n");
        const std::string message = server.message(1);
        EXPECT_EQ(message.find("audit@vendor.example"), std::string::npos) << message;
        EXPECT_NE(message.find("Disposition-Notification-To: billing@vendor.example"), std::string::npos);
        // On this path the body's markup reaches the server escaped, as "&lt;b&gt;".
        EXPECT_NE(message.find("&lt;b&gt;"), std::string::npos);
        // All four recipients share one delivery, so no second message exists.
        EXPECT_TRUE(server.message(2).empty());
        EXPECT_NE(log().find("File " + document + " has been emailed"), std::string::npos);
    }
    CMessenger::SetSendmailProgram(kept);
}

TEST_F(SmtpTransport, SendmailFailureAndMissingProgramAreReported) {
    const CStringA kept = CMessenger::GetSendmailProgram();
    const std::string missing = folder.posix() + "/no-such-sendmail";
    // Each case holds a program to run, the text the first report line must start with, and words
    // the second line must contain. An empty thenNamed list means only the first line is checked.
    struct Case {
        std::string program;
        const char *expected;
        std::vector<std::string> thenNamed; // what the line after it holds
    } cases[] = {
        {"/bin/false", "Error occured while sending document ", {}},
        // The usual sentence as it was, then the missing program and the key that sets another.
        {missing,
         "Can't send emails using MAPI protocol. Please verify that you have email software (such as 32-bit "
         "Outlook or Thunderbird) installed on your computer.",
         {"The mail program \"" + missing + "\" was not found", "set \"SendmailProgram\""}},
    };
    for (const Case &c : cases) {
        CMessenger::SetSendmailProgram(c.program.c_str());
        CMailDocumentCommand config;
        account(config, 9);
        CEmailDescription r = record();
        CStringArrayW report;
        EXPECT_FALSE(SendViaSimpleMapi(config, r, report));
        ASSERT_GE(report.GetSize(), 1);
        // Find returning 0 means the report line starts with the expected text.
        EXPECT_EQ(CStringA(report[0]).Find(c.expected), 0) << c.program;
        if (c.thenNamed.empty())
            continue;
        // For the missing program the report has exactly two lines. The first is the usual
        // sentence with nothing appended, and the second names the path and the setting key.
        ASSERT_EQ(report.GetSize(), 2) << c.program;
        EXPECT_EQ(std::string(CStringA(report[0])), c.expected);
        const std::string next = CStringA(report[1]).GetString();
        for (const std::string &part : c.thenNamed)
            EXPECT_NE(next.find(part), std::string::npos) << next;
    }
    CMessenger::SetSendmailProgram(kept);
}
