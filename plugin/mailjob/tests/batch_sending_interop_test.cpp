// Sending as a user meets it, through the host program: a plain connection stays plain when the
// server offers STARTTLS, a refused login is told with the server's answer after one attempt, a
// refused recipient is told in words, every transport refuses a message whose document is
// missing, and a document whose recipients stand on different pages is sent whole with a warning.
// The servers are python3-aiosmtpd on 127.0.0.1; the mail submission program is a stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "plugin/mailjob/tests/MailJobHarness.h"
#include "testsupport/TempFiles.h"

using namespace mailjobtest;

namespace {

// An SMTP server that offers STARTTLS (with a self-signed certificate) without requiring it and
// takes no login: every AUTH is refused with 535 and counted in the file "logins". Each message
// is kept as N.eml with N.tls saying whether it came over TLS.
class StartTlsOfferingServer {
public:
    StartTlsOfferingServer() : m_dir("smtptls") {
        const std::string d = m_dir.path();
        m_certified = runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " +
                                 quote(d + "/key.pem") + " -out " + quote(d + "/cert.pem") + " 2>&1")
                          .exit == 0;
        std::ofstream(d + "/server.py") << R"PY(
import asyncio, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult
outdir, portfile = sys.argv[1], sys.argv[2]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(outdir, 'cert.pem'), os.path.join(outdir, 'key.pem'))
class Handler:
    def __init__(self):
        self.count = 0
    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(outdir, str(self.count))
        with open(base + '.tls', 'w') as f:
            f.write('yes' if session.ssl else 'no')
        with open(base + '.eml', 'wb') as f:
            f.write(envelope.original_content)
        return '250 OK'
def refuse(server, session, envelope, mechanism, data):
    with open(os.path.join(outdir, 'logins'), 'a') as f:
        f.write('x')
    return AuthResult(success=False, handled=False)
async def main():
    server = await asyncio.get_running_loop().create_server(
        lambda: SMTP(Handler(), hostname='smtp.test', tls_context=ctx, require_starttls=False,
                     authenticator=refuse, auth_require_tls=False), '127.0.0.1', 0)
    with open(portfile + '.tmp', 'w') as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(portfile + '.tmp', portfile)
    await server.serve_forever()
asyncio.run(main())
)PY";
        if (m_certified)
            vorlane::testsupport::startServerAwaitingPort({"/usr/bin/python3", d + "/server.py", d, d + "/port"},
                                                          d + "/port", m_pid, m_port);
    }
    ~StartTlsOfferingServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    bool ready() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string message(int n) const { return readFile(m_dir.path() + "/" + std::to_string(n) + ".eml"); }
    std::string tls(int n) const { return readFile(m_dir.path() + "/" + std::to_string(n) + ".tls"); }
    int logins() const { return int(readFile(m_dir.path() + "/logins").size()); }

private:
    TempDir m_dir;
    bool m_certified = false;
    pid_t m_pid = -1;
    int m_port = 0;
};

TEST(BatchSending, PlainConnectionStaysPlainWhenTheServerOffersStartTls) {
    StartTlsOfferingServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"mailto: anna@acme.example"}}}));
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") +
                     smtpAccount(server.port(), "            \"ConnectionType\" int 0\n"));
    const CommandResult result = ws.runBatch({"INV-1"});
    EXPECT_EQ(result.exit, 0) << result.out;
    EXPECT_TRUE(contains(server.message(1), "Subject: Your invoice INV-1")) << result.out;
    EXPECT_EQ(server.tls(1), "no");
    // Asked for STARTTLS, the same server's certificate (trusted by nobody) stops the e-mail, said
    // in words.
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") +
                     smtpAccount(server.port(), "            \"ConnectionType\" int 2\n"));
    const CommandResult secured = ws.runBatch({"INV-1"});
    EXPECT_EQ(secured.exit, 1) << secured.out;
    EXPECT_TRUE(contains(secured.out, ws.pdf("INV-1") + ": not sent: Cannot connect to the SMTP server 127.0.0.1:" +
                                          std::to_string(server.port()) +
                                          ": the server's certificate was not accepted"))
        << secured.out;
    EXPECT_TRUE(server.message(2).empty());
}

TEST(BatchSending, RefusedLoginIsToldWithTheServersAnswerAfterOneAttempt) {
    StartTlsOfferingServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"mailto: anna@acme.example"}}}));
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") +
                     smtpAccount(server.port(), "            \"ConnectionType\" int 0\n"
                                                "            \"NumRetries\" int 3\n"
                                                "            \"Username\" text \"alice\"\n"
                                                "            \"Password\" text \"wrong\"\n"));
    const CommandResult result = ws.runBatch({"INV-1"});
    EXPECT_EQ(result.exit, 1) << result.out;
    EXPECT_TRUE(contains(result.out, ws.pdf("INV-1") + ": not sent: The SMTP server refused the login of user "
                                                       "\"alice\": 535"))
        << result.out;
    // Asking again with the same password changes nothing.
    EXPECT_EQ(server.logins(), 1) << result.out;
    EXPECT_FALSE(contains(result.out, "SSL/TLS")) << result.out;
}

TEST(BatchSending, RefusedRecipientIsToldInWordsAndLoggedOnce) {
    FaultySmtpServer server("bob@acme.example");
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"mailto: anna@acme.example, bob@acme.example"}}}));
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") + smtpAccount(server.port()));
    const CommandResult result = ws.runBatch({"INV-1"});
    EXPECT_EQ(result.exit, 1) << result.out;
    EXPECT_TRUE(contains(result.out, "The SMTP server refused the recipient bob@acme.example (550 5.1.1")) << result.out;
    for (const char *internal : {"SmtpCmdSent", "SmtpCmdResp", "bad_address", "VorlaneLog", "DllDate", "SO_SNDBUF"})
        EXPECT_FALSE(contains(result.out, internal)) << internal << "\n" << result.out;
    const std::string log = ws.activityLog();
    EXPECT_EQ(countOf(log, "The SMTP server refused the recipient bob@acme.example"), 1) << log;
}

TEST(BatchSending, EveryTransportKeepsBackAMessageWhoseDocumentIsMissing) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"mailto: anna@acme.example"}}}));
    const std::string standIn = writeSendmailStandIn(ws);
    const std::string missing = ws.path() + "/terms-and-conditions.pdf";
    // The script transport's script lies beside the plug-in; with it missing, the document
    // check must come first for the test to mean anything: it names the document, not the script.
    const struct {
        const char *name;
        int transport;
    } transports[] = {{"SMTP", 0}, {"the mail submission program", 1}, {"the message store", 2}, {"the script", 3}};
    for (const auto &t : transports) {
        SCOPED_TRACE(t.name);
        runCommand("rm -rf " + quote(ws.path() + "/submitted") + " " + quote(ws.settingsFolder()));
        writeSendmailStandIn(ws);
        ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int ") + std::to_string(t.transport) +
                             "\n        \"FileAttachments\" cabinet {\n            \"NumItems\" int 1\n"
                             "            \"0\" text \"" + missing + "\"\n        }\n" + smtpAccount(server.port()),
                         "\"SendmailProgram\" text \"" + standIn + "\"\n");
        const CommandResult result = ws.runBatch({"INV-1"});
        EXPECT_EQ(result.exit, 1) << result.out;
        EXPECT_TRUE(contains(result.out, ws.pdf("INV-1") + ": not sent: File attachment is missing: " + missing))
            << result.out;
        EXPECT_EQ(runCommand("ls " + quote(ws.path() + "/submitted") + " | grep -c message").out, "0\n") << result.out;
        const std::string outbox = runCommand("ls " + quote(ws.settingsFolder() + "/MessageStore/.Outbox/new") +
                                              " 2>/dev/null | wc -l").out;
        EXPECT_EQ(outbox, "0\n");
    }
    EXPECT_EQ(server.count(), 0);
}

TEST(BatchSending, RecipientsOnDifferentPagesOfAnUnsplitDocumentAreWarnedOf) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"statements", {"mailto: anna@acme.example", "\f", "mailto: bob@acme.example"}},
                             {"one-customer", {"mailto: carl@acme.example", "\f", "mailto: carl@acme.example"}}}));
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") + smtpAccount(server.port()));
    const CommandResult result = ws.runBatch({"statements", "one-customer"});
    // The behaviour stays as configured: the whole document goes out.
    EXPECT_EQ(result.exit, 0) << result.out;
    EXPECT_EQ(server.count(), 2) << result.out;
    const std::string warning = "The recipients were found on different pages (anna@acme.example on page 1; "
                                "bob@acme.example on page 2), but splitting is off";
    // It ends with how to avoid it: the splitting setting as the settings sheet labels it, and its page.
    const std::string advice = "the other recipients' pages included. To send each recipient only the pages found "
                               "for them, choose \"Split input documents into separate files (N pages per file) and "
                               "email these files only:\" on the \"Document Processing\" page of the settings.";
    EXPECT_TRUE(contains(result.out, "    warning: " + warning)) << result.out;
    // As it runs, in its result and in the summary.
    EXPECT_EQ(countOf(result.out, "warning: "), 3) << result.out;
    EXPECT_EQ(countOf(result.out, advice), 3) << result.out;
    EXPECT_TRUE(contains(ws.activityLog(), warning)) << ws.activityLog();
    EXPECT_TRUE(contains(ws.activityLog(), advice)) << ws.activityLog();
}

} // namespace
