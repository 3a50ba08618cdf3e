// Password and keyboard-interactive authentication against Debian's sshd on 127.0.0.1: a test
// account made with useradd and chpasswd, plain password login, PAM keyboard-interactive, and
// the change of an expired password through the "|old|new|" form.
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/ssh/SshTransport.h"
#include "lib/ssh/tests/SshdServer.h"
#include "lib/text/ClsJson.h"
#include "lib/text/LogResultJson.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// A local account for the test, removed again at the end.
class TestAccount {
public:
    TestAccount(const std::string &name, const std::string &password) : m_name(name)
    {
        runCommand("userdel " + name + " >/dev/null 2>&1");
        m_made = runCommand("useradd -M -s /bin/sh " + name + " >/dev/null 2>&1").exit == 0 &&
                 runCommand("chpasswd", name + ":" + password + "\n").exit == 0;
    }
    ~TestAccount() { runCommand("userdel " + m_name + " >/dev/null 2>&1"); }
    bool made() const { return m_made; }
    bool expire() { return runCommand("chage -d 0 " + m_name).exit == 0; }

private:
    std::string m_name;
    bool m_made = false;
};

struct AuthClient {
    explicit AuthClient(const SshdServer &server)
    {
        t = SshTransport::create();
        t->setHostname("127.0.0.1");
        t->setPort(static_cast<uint32_t>(server.port()));
        t->setIdleTimeoutMs(15000);
        t->setAcceptedHostKeyFingerprint(fingerprintOf(server).c_str());
    }
    ~AuthClient() { t->decRefCount(); }
    static std::string fingerprintOf(const SshdServer &)
    {
        CommandResult r = runCommand("ssh-keygen -l -E sha256 -f '" + hostKeys().path("ed25519") + ".pub'");
        const size_t a = r.out.find(' '), b = r.out.find(' ', a + 1);
        return r.out.substr(a + 1, b - a - 1);
    }
    bool connect()
    {
        _clsTls settings;
        SocketParams params(nullptr);
        return t->connectAndSetup(settings, params, log);
    }
    bool authenticate(const char *user, const char *password)
    {
        XString u, p;
        u.setFromUtf8(user);
        p.setFromUtf8(password);
        SocketParams params(nullptr);
        return t->sshAuthenticatePw(u, p, failCode, params, log, passwordChange);
    }
    std::string result(const char *path)
    {
        StringBuffer sb;
        ClsJsonObject *json = getResultJson(log);
        if (json != nullptr)
            json->stringOf(path, sb, log);
        return sb.getString();
    }
    std::string errors() const
    {
        std::string all;
        for (const std::string &e : log.errors)
            all += e + "\n";
        return all;
    }
    SshTransport *t = nullptr;
    RecordingLog log;
    int32_t failCode = -1;
    bool passwordChange = false;
};

constexpr const char *kUser = "vosshauth";
constexpr const char *kPassword = "Corr3ct-Horse";

const char *kPasswordConfig = "PasswordAuthentication yes\nUsePAM no\nAuthenticationMethods password";
const char *kPamKeyboardConfig =
    "PasswordAuthentication no\nKbdInteractiveAuthentication yes\nUsePAM yes\nAuthenticationMethods keyboard-interactive";

} // namespace

TEST(SshUserAuthSshd, PasswordLogin)
{
    TestAccount account(kUser, kPassword);
    ASSERT_TRUE(account.made());
    SshdServer server(hostKeys(), {"ed25519"}, kPasswordConfig);
    ASSERT_TRUE(server.running()) << server.log();

    struct Case {
        const char *password;
        bool ok;
        int32_t code;
    } cases[] = {{kPassword, true, 0}, {"wrong", false, 5}, {"wr\xc3\xb6ng", false, 5}, {"", false, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        AuthClient client(server);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_EQ(client.authenticate(kUser, c.password), c.ok) << client.errors() << server.log();
        EXPECT_EQ(client.failCode, c.code);
        EXPECT_EQ(client.t->isAuthenticated(), c.ok);
        EXPECT_EQ(client.result("chosenAuthMethod"), "password");
        EXPECT_EQ(client.result("authResult"), c.ok ? "success" : "failed");
        EXPECT_EQ(client.result("authMethods.method[0]"), "password");
        // A password outside ASCII is tried once more in the ANSI code page.
        EXPECT_EQ(client.log.hasInfo("Retrying with ANSI login/password..."), std::string(c.password).find('\xc3') != std::string::npos);
    }
}

TEST(SshUserAuthSshd, PamKeyboardInteractive)
{
    TestAccount account(kUser, kPassword);
    ASSERT_TRUE(account.made());
    SshdServer server(hostKeys(), {"ed25519"}, kPamKeyboardConfig);
    ASSERT_TRUE(server.running()) << server.log();
    for (const char *password : {kPassword, "wrong"}) {
        SCOPED_TRACE(password);
        const bool good = password == kPassword;
        AuthClient client(server);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_EQ(client.authenticate(kUser, password), good) << client.errors() << server.log();
        EXPECT_EQ(client.failCode, good ? 0 : 5);
        EXPECT_EQ(client.result("chosenAuthMethod"), "keyboard-interactive");
        EXPECT_EQ(client.result("authResult"), good ? "success" : "failed");
        EXPECT_FALSE(client.passwordChange);
    }
}

TEST(SshUserAuthSshd, ExpiredPasswordIsChangedThroughKeyboardInteractive)
{
    TestAccount account(kUser, kPassword);
    ASSERT_TRUE(account.made());
    ASSERT_TRUE(account.expire());
    SshdServer server(hostKeys(), {"ed25519"}, kPamKeyboardConfig);
    ASSERT_TRUE(server.running()) << server.log();
    const std::string newPassword = "N3w-Battery-Staple";
    {
        AuthClient client(server);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_TRUE(client.authenticate(kUser, ("|" + std::string(kPassword) + "|" + newPassword + "|").c_str()))
            << client.errors() << server.log();
        EXPECT_TRUE(client.passwordChange);
    }
    // The old password no longer works; the new one does.
    for (const std::string &pw : {std::string(kPassword), newPassword}) {
        AuthClient client(server);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_EQ(client.authenticate(kUser, pw.c_str()), pw == newPassword) << client.errors();
    }
}

TEST(SshUserAuthSshd, NoUsableMethod)
{
    TestAccount account(kUser, kPassword);
    ASSERT_TRUE(account.made());
    SshdServer server(hostKeys(), {"ed25519"}, "AuthenticationMethods publickey");
    ASSERT_TRUE(server.running()) << server.log();
    AuthClient client(server);
    ASSERT_TRUE(client.connect()) << client.errors();
    EXPECT_FALSE(client.authenticate(kUser, kPassword));
    EXPECT_EQ(client.failCode, 3);
    EXPECT_EQ(client.result("authFailReason"), "No valid authentication methods");
    EXPECT_FALSE(client.t->isAuthenticated());
}
