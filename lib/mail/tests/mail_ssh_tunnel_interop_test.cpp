// The mail manager through an SSH tunnel: Debian's sshd on 127.0.0.1 with a test account,
// python3-aiosmtpd (plain and STARTTLS) and dovecot reached only as "direct-tcpip" channels
// of the one tunnel; sshd's own log tells which channels it opened and how often it let
// someone in.
#include <gtest/gtest.h>

#include "lib/mail/ClsMailMan.h"
#include "lib/mail/MailManTasks.h"
#include "lib/mail/Pop3.h"
#include "lib/mail/tests/AiosmtpdServer.h"
#include "lib/mail/tests/DovecotServer.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/TestPki.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/ssh/ClsSshKeyHolder.h"
#include "lib/ssh/tests/SshKeygenKey.h"
#include "lib/ssh/tests/SshTestAccount.h"
#include "lib/ssh/tests/SshdServer.h"
#include "testsupport/HeldRef.h"
#include "testsupport/TempFiles.h"

#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;
using namespace vorlane::testsupport;

namespace {

// The local account the tunnel logs in as, with kPassword as its password; the log checks below
// look for this name after "Accepted password for" and "Accepted publickey for".
const CurrentTestUser kUser;
constexpr const char *kPassword = "Tunn3l-Pass";

// sshd with password logins and forwarding, logging each channel it opens; a known-hosts file
// that names its host key.
struct TunnelServer {
    // LogLevel DEBUG1 is what lets count() and channelsTo() read the login and per-channel lines
    // from sshd.log(); with password logins and TCP forwarding allowed, one SSH login can carry
    // the mail connections as forwarded channels.
    TunnelServer()
        : account(kUser, kPassword),
          sshd(hostKeys(), {"ed25519"}, "LogLevel DEBUG1\nPasswordAuthentication yes\nAllowTcpForwarding yes"),
          known("known")
    {
        knownHosts = known.path() + "/known_hosts";
        writeFile(knownHosts,
                  "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + hostKeys().publicLine("ed25519") + "\n");
    }
    bool ready() { return account.made() && sshd.running(); }
    // The count covers sshd's whole log since this server started, so the tests compare running
    // totals, not what the last step added.
    size_t count(const std::string &text)
    {
        const std::string &log = sshd.log();
        size_t n = 0;
        // The search restarts one character after each match, so overlapping matches are all
        // counted: "aa" in "aaa" counts 2.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // Channels sshd opened to the given port.
    size_t channelsTo(int port) { return count("target 127.0.0.1 port " + std::to_string(port)); }

    // Declaration order is construction order: the account exists before sshd starts, and the temp
    // folder exists before the constructor body writes knownHosts into it.
    TestAccount account;
    SshdServer sshd;
    TempDir known;
    std::string knownHosts;
};

// The known-hosts path has to be set before SshOpenTunnel, which checks sshd's host key against
// it. The && skips the password login when the tunnel could not be opened.
bool openTunnel(MailMan &m, TunnelServer &server)
{
    m->sshKnownHostsPath.setFromUtf8(server.knownHosts.c_str());
    XString host, user, password;
    host.setFromUtf8("127.0.0.1");
    user.setFromUtf8(kUser);
    password.setFromUtf8(kPassword);
    return m->SshOpenTunnel(host, server.sshd.port(), nullptr) && m->SshAuthenticatePw(user, password, nullptr);
}

// Runs once with "none" and once with "starttls"; the mode goes both to the aiosmtpd server and to
// the client's startTls flag.
class MailThroughSshTunnel : public ::testing::TestWithParam<const char *> {};

TEST_P(MailThroughSshTunnel, SendsAndReconnectsInsideOneTunnel)
{
    const std::string mode = GetParam();
    TestPki &pki = TestPki::get();
    ASSERT_TRUE(pki.ok) << "openssl is needed";
    // Trusting the test CA lets the STARTTLS run check the server certificate inside the tunnel.
    pki.trust("ca");
    TunnelServer server;
    ASSERT_TRUE(server.ready()) << server.sshd.log();
    AiosmtpdServer smtp(false, mode, pki.cert("server"), pki.key("server"));
    ASSERT_TRUE(smtp.ready()) << "python3-aiosmtpd is needed (scripts/packages)";

    MailMan m(smtp.port());
    m->smtp().startTls = mode == "starttls";
    // These are the SMTP login details for the aiosmtpd server, not the SSH account.
    m.login("alice", "s3cret pw");
    ASSERT_TRUE(openTunnel(m, server)) << m.lastError();
    ASSERT_TRUE(m.sendMime("alice@example.com", "bob@example.com", kSimpleMime)) << m.lastError();
    // After a successful send, lastError() still holds the connection log, which names the kind of
    // connection used, plain TCP or TLS inside the tunnel.
    EXPECT_NE(m.lastError().find(mode == "starttls" ? "TLS inside SSH Tunnel" : "TCP inside SSH Tunnel"),
              std::string::npos)
        << m.lastError();
    // Closing the SMTP connection closes its channel only; the next send opens another one.
    m->CloseSmtpConnection(nullptr);
    ASSERT_TRUE(m.sendMime("alice@example.com", "carol@example.com", kSimpleMime)) << m.lastError();
    m->CloseSmtpConnection(nullptr);
    EXPECT_EQ(smtp.message(1), kSimpleMime);
    EXPECT_EQ(smtp.envelope(1), "alice@example.com\nbob@example.com\n");
    EXPECT_EQ(smtp.envelope(2), "alice@example.com\ncarol@example.com\n");
    // Two sends after two closes give two direct-tcpip channels to the SMTP port, while the single
    // password login at 508 shows both rode the one SSH session.
    EXPECT_EQ(server.channelsTo(smtp.port()), 2u) << server.sshd.log();
    EXPECT_EQ(server.count("Accepted password for " + std::string(kUser)), 1u);

    EXPECT_TRUE(m->SshCloseTunnel(nullptr));
    // Without the tunnel the connection goes straight to the server again.
    ASSERT_TRUE(m.sendMime("alice@example.com", "dave@example.com", kSimpleMime)) << m.lastError();
    EXPECT_EQ(smtp.envelope(3), "alice@example.com\ndave@example.com\n");
    // The third send went straight to the server, so the channel total stays at 2.
    EXPECT_EQ(server.channelsTo(smtp.port()), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, MailThroughSshTunnel, ::testing::Values("none", "starttls"));

TEST(MailSshTunnel, SmtpAndPop3ShareOneSshConnection)
{
    TestPki &pki = TestPki::get();
    ASSERT_TRUE(pki.ok);
    pki.trust("ca");
    TunnelServer server;
    ASSERT_TRUE(server.ready()) << server.sshd.log();
    AiosmtpdServer smtp(false);
    ASSERT_TRUE(smtp.ready());
    DovecotServer pop(pki.cert("server"), pki.key("server"));
    ASSERT_TRUE(pop.ready()) << "dovecot-pop3d is needed (scripts/packages)";
    // One message in the mailbox, so the POP3 count through the tunnel should be 1.
    pop.deliver("1000000001.M1P1.test", kSimpleMime);

    MailMan m(smtp.port());
    ASSERT_TRUE(openTunnel(m, server)) << m.lastError();
    ASSERT_TRUE(m.sendMime("alice@example.com", "bob@example.com", kSimpleMime)) << m.lastError();
    Pop3 &p = m->pop3();
    p.popHost.setString("127.0.0.1");
    p.popPort = pop.plainPort();
    p.popUsername.setString("alice");
    LogNull quiet;
    p.setPassword("s3cret", quiet);
    EXPECT_EQ(m->GetMailboxCount(nullptr), 1) << m.lastError();
    DataBuffer fetched;
    ASSERT_TRUE(m->FetchMimeByMsgnum(1, fetched, nullptr)) << m.lastError();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(fetched.getData()), fetched.getSize()), kSimpleMime);
    EXPECT_TRUE(m->Pop3EndSession(nullptr));

    // Each protocol opened exactly one channel to its own port, and there was one SSH login in
    // total.
    EXPECT_EQ(server.channelsTo(smtp.port()), 1u) << server.sshd.log();
    EXPECT_EQ(server.channelsTo(pop.plainPort()), 1u);
    EXPECT_EQ(server.count("Accepted password for "), 1u) << "one SSH login served both";
    EXPECT_TRUE(m->SshCloseTunnel(nullptr));
    // Closing the tunnel also detaches the POP3 side from it, so later POP3 sessions would connect
    // directly.
    EXPECT_FALSE(m->pop3().usesSshTunnel());
}

// No TestPki is needed here: only plain SMTP is used, and the SSH host key comes from the
// known-hosts file.
TEST(MailSshTunnel, PublicKeyLoginAndRefusals)
{
    TunnelServer server;
    ASSERT_TRUE(server.ready()) << server.sshd.log();
    AiosmtpdServer smtp(false);
    ASSERT_TRUE(smtp.ready());
    XString host, user, wrong;
    host.setFromUtf8("127.0.0.1");
    user.setFromUtf8(kUser);
    wrong.setFromUtf8("not-the-password");

    {
        // No tunnel: nothing to log in to.
        MailMan m(smtp.port());
        // SshAuthenticatePw is called with no open tunnel, so it fails at once.
        EXPECT_FALSE(m->SshAuthenticatePw(user, wrong, nullptr));
    }
    {
        // A host key nobody vouched for stops the tunnel before any login.
        MailMan m(smtp.port());
        // The folder is empty, so the known-hosts file does not exist and no host key can match.
        TempDir empty("known");
        m->sshKnownHostsPath.setFromUtf8((empty.path() + "/known_hosts").c_str());
        EXPECT_FALSE(m->SshOpenTunnel(host, server.sshd.port(), nullptr));
        EXPECT_NE(m.lastError().find("not in the known-hosts file"), std::string::npos) << m.lastError();
        // No "Accepted " line has appeared yet, so the refusal came before any login attempt.
        EXPECT_EQ(server.count("Accepted "), 0u);
    }
    {
        MailMan m(smtp.port());
        m->sshKnownHostsPath.setFromUtf8(server.knownHosts.c_str());
        ASSERT_TRUE(m->SshOpenTunnel(host, server.sshd.port(), nullptr)) << m.lastError();
        // The tunnel is open, but the wrong password leaves it unauthenticated.
        EXPECT_FALSE(m->SshAuthenticatePw(user, wrong, nullptr));
        EXPECT_NE(m.lastError().find("SSH password authentication failed."), std::string::npos);
        // No login, no channel.
        EXPECT_FALSE(m.sendMime("alice@example.com", "bob@example.com", kSimpleMime));
        // The failed send reached no server, so no first message was recorded.
        EXPECT_EQ(smtp.message(1), "");
    }
    {
        // A key made by ssh-keygen, in the account's authorized keys.
        TempDir dir("tunnelkey");
        // An ECDSA P-384 key from ssh-keygen; authorize() adds its public line to the account's
        // authorized keys, so sshd will accept a public-key login.
        KeygenKey keygen(dir, "ecdsa", "384");
        ASSERT_TRUE(keygen.loaded);
        authorize(server.sshd, keygen.publicLine());
        _voPublicKey &key = keygen.key;
        MailMan m(smtp.port());
        m->sshKnownHostsPath.setFromUtf8(server.knownHosts.c_str());
        ASSERT_TRUE(m->SshOpenTunnel(host, server.sshd.port(), nullptr)) << m.lastError();
        ASSERT_TRUE(m->SshAuthenticatePk(user, key, nullptr)) << m.lastError() << server.sshd.log();
        ASSERT_TRUE(m.sendMime("alice@example.com", "bob@example.com", kSimpleMime)) << m.lastError();
        EXPECT_EQ(smtp.message(1), kSimpleMime);
        // The earlier blocks ended without any accepted login, so this is the first public-key
        // login in the log.
        EXPECT_EQ(server.count("Accepted publickey for " + std::string(kUser)), 1u);

        // The task form: the key reaches the method through a key holder; an empty holder
        // fails without a login attempt.
        MailMan viaTask(smtp.port());
        viaTask->sshKnownHostsPath.setFromUtf8(server.knownHosts.c_str());
        ASSERT_TRUE(viaTask->SshOpenTunnel(host, server.sshd.port(), nullptr)) << viaTask.lastError();
        HeldRef<ClsSshKeyHolder> empty(ClsSshKeyHolder::createNew(), false), holder(ClsSshKeyHolder::createNew(), false);
        LogNull quiet;
        ASSERT_TRUE(holder->setKey(key, quiet));
        for (ClsSshKeyHolder *h : {empty.p, holder.p}) {
            HeldRef<ClsTask> task(ClsTask::createNewCls(), false);
            task->setCaller(&viaTask.get());
            // Entry 50 of the table (numbered from 1) is the public-key login, fed the user name
            // and then the key holder, as pushed below.
            task->setTaskFunction(g_mailManTaskFunctions[50 - 1]);
            task->pushStringArg(kUser);
            task->pushObjectArg(h);
            ASSERT_TRUE(task->runTask(quiet));
            // runTask succeeds for both holders because the task itself ran; only its status
            // result tells the method's outcome, which is true just for the holder with a key.
            EXPECT_EQ(task->getStatusResult(), h == holder.p) << viaTask.lastError();
        }
        ASSERT_TRUE(viaTask.sendMime("alice@example.com", "bob@example.com", kSimpleMime)) << viaTask.lastError();
        // The task's login is the second public-key login; the first came from the direct
        // SshAuthenticatePk call above.
        EXPECT_EQ(server.count("Accepted publickey for " + std::string(kUser)), 2u);
    }
}

} // namespace
