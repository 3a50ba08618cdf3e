// Password and keyboard-interactive authentication against Debian's sshd on 127.0.0.1: a test
// account made with useradd and chpasswd, plain password login, PAM keyboard-interactive, and
// the change of an expired password through the "|old|new|" form.
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/ssh/SshTransport.h"
#include "lib/ssh/tests/SshKeygenKey.h"
#include "lib/ssh/tests/SshTestAccount.h"
#include "lib/ssh/tests/SshdServer.h"
#include "lib/text/ClsJson.h"
#include "lib/text/LogResultJson.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// One SSH transport to the test sshd per instance. The constructor pins the server's host keys,
// and each authentication call fills failCode and passwordChange and records into log.
struct AuthClient {
    explicit AuthClient(const SshdServer &server) : known("known")
    {
        t = SshTransport::create();
        t->setHostname("127.0.0.1");
        t->setPort(static_cast<uint32_t>(server.port()));
        t->setIdleTimeoutMs(15000);
        std::string lines;
        for (const char *k : {"ed25519", "rsa2048"})
            lines += "[127.0.0.1]:" + std::to_string(server.port()) + " " + hostKeys().publicLine(k) + "\n";
        writeFile(known.path() + "/known_hosts", lines);
        t->setKnownHostsPath((known.path() + "/known_hosts").c_str());
    }
    // The transport comes from create() and is released by dropping its reference, not by delete.
    ~AuthClient() { t->decRefCount(); }
    // Must succeed before authenticate or authenticateKey; it uses default settings and no
    // socket-params owner.
    bool connect()
    {
        _clsTls settings;
        SocketParams params(nullptr);
        return t->connectAndSetup(settings, params, log);
    }
    // The password goes through XString as UTF-8; the transport reports the failure code and
    // whether a password change happened through the member fields.
    bool authenticate(const char *user, const char *password)
    {
        XString u, p;
        u.setFromUtf8(user);
        p.setFromUtf8(password);
        SocketParams params(nullptr);
        return t->sshAuthenticatePw(u, p, failCode, params, log, passwordChange);
    }
    // password may be nullptr for publickey-only logins, or a password for configs that also need
    // or allow the password method.
    bool authenticateKey(const char *user, const char *password, _voPublicKey &key)
    {
        XString u;
        u.setFromUtf8(user);
        SocketParams params(nullptr);
        return t->sshAuthenticatePk(u, password, key, failCode, params, log);
    }
    // Reads one path from the result JSON built from log; with no JSON, or no such path, the
    // result is an empty string, which is what the empty partialAuthResult cases compare against.
    std::string result(const char *path)
    {
        StringBuffer sb;
        ClsJsonObject *json = getResultJson(log);
        if (json != nullptr)
            json->stringOf(path, sb, log);
        return sb.getString();
    }
    // Joins every recorded error, one per line, for assertion messages.
    std::string errors() const
    {
        std::string all;
        for (const std::string &e : log.errors)
            all += e + "\n";
        return all;
    }
    TempDir known;
    SshTransport *t = nullptr;
    RecordingLog log;
    // Starts at -1 so a call that never sets it cannot match any expected code (0, 3 or 5).
    int32_t failCode = -1;
    bool passwordChange = false;
};

// Used both to create the account and, converted to const char *, as the login name.
const CurrentTestUser kUser;
constexpr const char *kPassword = "Corr3ct-Horse";

// Only the password method with PAM off; the keyboard-interactive config turns password off so the
// only way in is PAM's prompts.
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
        // A fresh connection per case, so no case sees an earlier failed attempt.
        AuthClient client(server);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_EQ(client.authenticate(kUser, c.password), c.ok) << client.errors() << server.log();
        EXPECT_EQ(client.failCode, c.code);
        EXPECT_EQ(client.t->isAuthenticated(), c.ok);
        // The chosen method and method list are reported the same way whether the login succeeds
        // or not.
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
        // Pointer comparison is enough: the loop copies kPassword's own pointer, while "wrong" is
        // a different literal.
        const bool good = password == kPassword;
        AuthClient client(server);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_EQ(client.authenticate(kUser, password), good) << client.errors() << server.log();
        // A wrong PAM answer gives the same code 5 as a wrong plain password.
        EXPECT_EQ(client.failCode, good ? 0 : 5);
        EXPECT_EQ(client.result("chosenAuthMethod"), "keyboard-interactive");
        EXPECT_EQ(client.result("authResult"), good ? "success" : "failed");
        EXPECT_FALSE(client.passwordChange);
    }
}

TEST(SshUserAuthSshd, PasswordGoesOnlyToPromptsTheSettingsName)
{
    TestAccount account(kUser, kPassword);
    ASSERT_TRUE(account.made());
    SshdServer server(hostKeys(), {"ed25519"}, kPamKeyboardConfig);
    ASSERT_TRUE(server.running()) << server.log();
    // PAM asks "Password: ". Settings that name other prompts keep the password back.
    for (const char *words : {"passcode,pin", "PASSWORD", "*"}) {
        SCOPED_TRACE(words);
        // PAM's "Password: " matches "PASSWORD" (compared without case) and "*" (any prompt), but
        // neither word of "passcode,pin", so only that case answers empty and fails.
        const bool allowed = std::string(words) != "passcode,pin";
        AuthClient client(server);
        // Set before connect, so it is in force when the prompts arrive.
        client.t->setPasswordPromptWords(words);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_EQ(client.authenticate(kUser, kPassword), allowed) << client.errors();
        EXPECT_EQ(client.log.hasInfo("Prompt not allowed a password; sending an empty response."), !allowed);
        EXPECT_EQ(client.t->isAuthenticated(), allowed);
    }
}

TEST(SshUserAuthSshd, ExpiredPasswordIsChangedThroughKeyboardInteractive)
{
    TestAccount account(kUser, kPassword);
    ASSERT_TRUE(account.made());
    // The account's password is marked expired, so PAM demands a change during
    // keyboard-interactive.
    ASSERT_TRUE(account.expire());
    SshdServer server(hostKeys(), {"ed25519"}, kPamKeyboardConfig);
    ASSERT_TRUE(server.running()) << server.log();
    const std::string newPassword = "N3w-Battery-Staple";
    {
        AuthClient client(server);
        ASSERT_TRUE(client.connect()) << client.errors();
        // The password string carries old and new between bars:
        // "|Corr3ct-Horse|N3w-Battery-Staple|".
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
    // The server only allows publickey, so a password login has nothing to use.
    SshdServer server(hostKeys(), {"ed25519"}, "AuthenticationMethods publickey");
    ASSERT_TRUE(server.running()) << server.log();
    AuthClient client(server);
    ASSERT_TRUE(client.connect()) << client.errors();
    EXPECT_FALSE(client.authenticate(kUser, kPassword));
    // Code 3 marks a login with no usable method, as opposed to code 5 for a refused credential.
    EXPECT_EQ(client.failCode, 3);
    EXPECT_EQ(client.result("authFailReason"), "No valid authentication methods");
    EXPECT_FALSE(client.t->isAuthenticated());
}

// Each generated key type gets its own sshd, because some cases need extra server config.
TEST(SshPublicKeyAuthSshd, EveryKeyTypeFromSshKeygen)
{
    TestAccount account(kUser, kPassword);
    ASSERT_TRUE(account.made());
    TempDir dir("userkeys");
    struct Case {
        const char *type, *bits;
        const char *config; // besides publickey only
        const char *option; // the log's option words
        const char *logged; // the choice the client reports
        const char *keyType; // "public_key_type"
    } cases[] = {
        {"rsa", "2048", "", "", "Using rsa-sha2-256", "rsa"},
        {"rsa", "3072", "HostKeyAlgorithms rsa-sha2-512,ssh-ed25519", "", "Using rsa-sha2-512", "rsa"},
        {"rsa", "2048", "PubkeyAcceptedAlgorithms +ssh-rsa", "ForceUserAuthRsaSha1", "Using an RSA key.", "rsa"},
        {"ecdsa", "256", "", "", "Using an ecdsa-sha2-nistp256 key.", "ecdsa-sha2-nistp256"},
        {"ecdsa", "384", "", "", "Using an ecdsa-sha2-nistp384 key.", "ecdsa-sha2-nistp384"},
        {"ecdsa", "521", "", "", "Using an ecdsa-sha2-nistp521 key.", "ecdsa-sha2-nistp521"},
        {"ed25519", "", "", "", "Using an Ed25519 key.", "ed25519"},
        {"dsa", "1024", "PubkeyAcceptedAlgorithms +ssh-dss", "", "Using a DSA key.", "dsa"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + c.bits + " " + c.config);
        KeygenKey k(dir, c.type, c.bits);
        if (!k.loaded && std::string(c.type) == "dsa")
            continue; // this ssh-keygen no longer makes DSA keys
        ASSERT_TRUE(k.loaded);
        // The server holds both host keys that AuthClient writes to known_hosts, so either host
        // key algorithm passes verification.
        SshdServer server(hostKeys(), {"ed25519", "rsa2048"},
                          std::string(c.config) + "\nAuthenticationMethods publickey");
        ASSERT_TRUE(server.running()) << server.log();
        // The key must be authorized before the client tries it.
        authorize(server, k.publicLine());
        AuthClient client(server);
        // Option words steer the client's choice; with ForceUserAuthRsaSha1 the RSA key is used
        // without a SHA-2 signature, which is why that case's server also accepts ssh-rsa.
        client.log.setOptions(c.option);
        ASSERT_TRUE(client.connect()) << client.errors();
        // nullptr password: the config allows publickey alone.
        EXPECT_TRUE(client.authenticateKey(kUser, nullptr, k.key)) << client.errors() << server.log();
        EXPECT_EQ(client.failCode, 0);
        EXPECT_TRUE(client.log.hasInfo(c.logged));
        EXPECT_EQ(client.result("public_key_type"), c.keyType);
        EXPECT_EQ(client.result("authSuccessReason"), "Key is correct");
        EXPECT_TRUE(client.t->isAuthenticated());
    }
}

TEST(SshPublicKeyAuthSshd, KeyThenPasswordAndRefusedKeys)
{
    TestAccount account(kUser, kPassword);
    ASSERT_TRUE(account.made());
    TempDir dir("userkeys");
    // Only good is ever authorized, so other stands for a key the server refuses.
    KeygenKey good(dir, "ed25519", ""), other(dir, "ecdsa", "256");
    ASSERT_TRUE(good.loaded && other.loaded);
    // In sshd's AuthenticationMethods a comma means both methods in turn and a space means either
    // one. With either-one and a refused key, the login fails with code 5 unless the
    // PubkeyOrPassword option lets the client go on to the password. With only password allowed, a
    // key login gets code 3.
    struct Case {
        const char *config;
        bool useGood;
        const char *password;
        const char *option;
        bool ok;
        int32_t code;
        const char *reason;
        const char *partial; // "partialAuthResult"
    } cases[] = {
        {"AuthenticationMethods publickey,password\nPasswordAuthentication yes", true, kPassword, "", true, 0,
         "Key and password are both correct", "publickey success. continue to authenticate with password..."},
        {"AuthenticationMethods publickey,password\nPasswordAuthentication yes", true, "wrong", "", false, 5,
         "Password is incorrect", "publickey success. continue to authenticate with password..."},
        {"AuthenticationMethods publickey password\nPasswordAuthentication yes", false, kPassword, "", false, 5,
         "Key or username is incorrect", ""},
        {"AuthenticationMethods publickey password\nPasswordAuthentication yes", false, kPassword,
         "PubkeyOrPassword", true, 0, "Key and password are both correct", "publickey failed. continue to authenticate with password..."},
        {"AuthenticationMethods password\nPasswordAuthentication yes", true, kPassword, "", false, 3,
         "Publickey authentication not supported by the server", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.option);
        // UsePAM no is appended to every case so PAM takes no part in these checks.
        SshdServer server(hostKeys(), {"ed25519"}, std::string(c.config) + "\nUsePAM no");
        ASSERT_TRUE(server.running()) << server.log();
        authorize(server, good.publicLine());
        AuthClient client(server);
        client.log.setOptions(c.option);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_EQ(client.authenticateKey(kUser, c.password, c.useGood ? good.key : other.key), c.ok)
            << client.errors() << server.log();
        EXPECT_EQ(client.failCode, c.code);
        EXPECT_EQ(client.t->isAuthenticated(), c.ok);
        // The reason is read from the success or failure path depending on the expected outcome.
        EXPECT_EQ(client.result(c.ok ? "authSuccessReason" : "authFailReason"), c.reason);
        EXPECT_EQ(client.result("partialAuthResult"), c.partial);
    }
}
