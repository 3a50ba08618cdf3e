// The proxy clients against real proxies on loopback: dante for SOCKS4 and SOCKS5, tinyproxy
// for HTTP CONNECT with Basic, and a python3 server for SOCKS5 with a password and for NTLM.
#include "lib/core/LogBase.h"
#include "lib/net/Socket2.h"
#include "lib/net/tests/ProxyDaemons.h"
#include "lib/net/tests/SocketTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vorlane;
using namespace vorlane::nettest;

namespace {

// Each test gets its own TempDir holding the daemon configs, the Python script, its port files and
// the shared python.log.
class ProxyInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Mode 0755 gives every user read and search permission on the test directory.
        ASSERT_TRUE(dir.ok());
        ::chmod(dir.path().c_str(), 0755);
    }

    // Returns nullptr when danted is not found so the test can skip; otherwise the Daemon calls
    // the lambda with a chosen port, which writes a config for that port before the daemon's
    // argument list is returned.
    std::unique_ptr<Daemon> startDante(bool usernameMethod)
    {
        if (!testsupport::haveCommand("danted"))
            return nullptr;
        // Separate config names keep the username-method and no-password setups from overwriting
        // each other.
        const std::string conf = dir.file(usernameMethod ? "dante-user.conf" : "dante.conf");
        return std::make_unique<Daemon>([&](int port) {
            testsupport::writeFile(conf, danteConfig(dir.path(), port, usernameMethod));
            return std::vector<std::string>{"danted", "-f", conf, "-N", "1"};
        });
    }
    std::unique_ptr<Daemon> startTinyproxy()
    {
        if (!testsupport::haveCommand("tinyproxy"))
            return nullptr;
        const std::string conf = dir.file("tinyproxy.conf");
        return std::make_unique<Daemon>([&](int port) {
            testsupport::writeFile(conf, tinyproxyConfig(dir.path(), port));
            return std::vector<std::string>{"tinyproxy", "-d", "-c", conf};
        });
    }
    // The Python proxy is not checked for and its ready() is asserted; the script writes its
    // listening port into portFile, which the Daemon reads, and every mode appends to the one
    // python.log the tests inspect.
    std::unique_ptr<Daemon> startPython(const char *mode)
    {
        const std::string script = dir.file("proxy.py");
        const std::string portFile = dir.file(std::string("proxy-") + mode + ".port");
        testsupport::writeFile(script, kPythonProxyScript);
        return std::make_unique<Daemon>(
            std::vector<std::string>{"python3", script, mode, portFile, dir.file("python.log")}, portFile);
    }

    // Connects through the settings to an echo target and checks a round trip.
    bool roundTrip(_clsTls &settings, const char *targetHost, InfoLog &log, SocketParams &p)
    {
        Listener target;
        // The target accepts one connection, collects exactly 4 bytes across short reads, and
        // answers "pong" only to "ping"; a closed or failed read just ends the handler.
        target.serveOne([](int fd) {
            char b[4];
            size_t got = 0;
            while (got < 4) {
                const ssize_t k = ::recv(fd, b + got, 4 - got, 0);
                if (k <= 0)
                    return;
                got += static_cast<size_t>(k);
            }
            if (std::string(b, 4) == "ping")
                writeAll(fd, "pong");
        });
        Socket2 *s = Socket2::createNew(0);
        s->incRefCount();
        // Connects to the target's port through whatever proxy the settings name, with a 5000
        // timeout.
        bool ok = s->socket2Connect(HostText(targetHost), target.port(), false, settings, 5000, p, log);
        if (ok) {
            ok = s->sendAll("ping", 4, 5000, log, p);
            DataBuffer in;
            // ok stays true only if 4 bytes arrive and they spell "pong".
            ok = ok && s->receiveN(in, 4, 4096, 5000, p, log) &&
                 std::string(reinterpret_cast<const char *>(in.getData()), in.getSize()) == "pong";
            // p records that a proxy was used and the host name asked of it; both are checked only
            // after a successful round trip.
            EXPECT_TRUE(p.viaProxy);
            EXPECT_STREQ(p.proxiedHost.getString(), targetHost);
        } else {
            // Let the target's pending accept end.
            VorlaneSocket poke;
            SocketParams pp(nullptr);
            LogNull quiet;
            poke.connectSocket(HostText("127.0.0.1"), target.port(), settings, pp, quiet);
        }
        s->decRefCount();
        // join waits for the target's handler, which the poke on failure lets finish.
        target.join();
        return ok;
    }

    // Writes all five SOCKS fields, so empty defaults clear any user name or password set earlier
    // on the same settings.
    static void socks(_clsTls &settings, int version, int port, const char *user = "", const char *password = "")
    {
        XString x;
        x.setFromUtf8("127.0.0.1");
        settings.put_SocksHostname(x);
        settings.put_SocksPort(port);
        settings.put_SocksVersion(version);
        x.setFromUtf8(user);
        settings.put_SocksUsername(x);
        x.setFromUtf8(password);
        settings.put_SocksPassword(x);
    }
    static void httpProxy(_clsTls &settings, int port, const char *method, const char *user, const char *password)
    {
        XString x;
        x.setFromUtf8("127.0.0.1");
        settings.put_HttpProxyHostname(x);
        settings.put_HttpProxyPort(port);
        x.setFromUtf8(method);
        settings.put_HttpProxyAuthMethod(x);
        x.setFromUtf8(user);
        settings.put_HttpProxyUsername(x);
        x.setFromUtf8(password);
        settings.put_HttpProxyPassword(x);
        // Mail-style settings, which tunnel with CONNECT even without TLS, as
        // ProxyWire.MailSettingsTunnelAndHttpSettingsDoNot shows.
        settings.httpClientSettings = false;
    }

    testsupport::TempDir dir;
};

} // namespace

TEST_F(ProxyInterop, DanteSocks4AndSocks5WithoutPassword)
{
    auto dante = startDante(false);
    if (!dante)
        GTEST_SKIP() << "danted is not installed";
    ASSERT_TRUE(dante->ready());
    // Four round trips: SOCKS4 and SOCKS5, each with a numeric address and with a host name.
    for (int version : {4, 5}) {
        for (const char *host : {"127.0.0.1", "localhost"}) {
            _clsTls settings;
            socks(settings, version, dante->port());
            SocketParams p(nullptr);
            InfoLog log;
            EXPECT_TRUE(roundTrip(settings, host, log, p)) << "SOCKS" << version << " " << host;
            if (version == 5) {
                // With no user name and password, SOCKS5 offers only the no-authentication method.
                EXPECT_TRUE(log.hasInfo("No SOCKS5 username and/or password, requesting No-Authentication..."));
            }
        }
    }
}

TEST_F(ProxyInterop, DanteRefusesAWrongPassword)
{
    auto dante = startDante(true);
    if (!dante)
        GTEST_SKIP() << "danted is not installed";
    ASSERT_TRUE(dante->ready());
    _clsTls settings;
    socks(settings, 5, dante->port(), "nosuchuser", "wrong");
    SocketParams p(nullptr);
    InfoLog log;
    EXPECT_FALSE(roundTrip(settings, "127.0.0.1", log, p));
    EXPECT_TRUE(log.hasError("SOCKS5 server rejected username/password"));
    // The user name reaches the log as data; nothing is asserted about the password.
    EXPECT_TRUE(log.hasData("username=nosuchuser"));
}

TEST_F(ProxyInterop, Socks5PasswordAndDomainForm)
{
    auto proxy = startPython("socks5");
    ASSERT_TRUE(proxy->ready());
    _clsTls settings;
    socks(settings, 5, proxy->port(), "bob", "pw5");
    SocketParams p(nullptr);
    InfoLog log;
    // Verbose logging is needed for the destHostname data line checked below.
    log.setVerbose(true);
    EXPECT_TRUE(roundTrip(settings, "target.example.test", log, p));
    EXPECT_TRUE(log.hasInfo("SOCKS5 server selected username/password authentication."));
    EXPECT_TRUE(log.hasData("destHostname=target.example.test"));
    InfoLog log2;
    EXPECT_TRUE(roundTrip(settings, "127.0.0.1", log2, p));
    // Both round trips append to python.log, so the name went out unresolved in domain form and
    // the numeric address in IPv4 form, in that order.
    EXPECT_EQ(testsupport::readFile(dir.file("python.log")), "domain target.example.test\nipv4 127.0.0.1\n");

    _clsTls wrong;
    socks(wrong, 5, proxy->port(), "bob", "nope");
    InfoLog log3;
    EXPECT_FALSE(roundTrip(wrong, "127.0.0.1", log3, p));
    EXPECT_TRUE(log3.hasError("SOCKS5 server rejected username/password"));

    // A user name without a password offers only "no authentication"; this server insists.
    _clsTls noPassword;
    socks(noPassword, 5, proxy->port(), "bob", "");
    InfoLog log4;
    EXPECT_FALSE(roundTrip(noPassword, "127.0.0.1", log4, p));
    EXPECT_TRUE(log4.hasError("No acceptable SOCKS5 methods"));
}

TEST_F(ProxyInterop, TinyproxyConnectWithBasic)
{
    auto tiny = startTinyproxy();
    if (!tiny)
        GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(tiny->ready());
    _clsTls settings;
    httpProxy(settings, tiny->port(), "basic", "alice", "s3cret");
    SocketParams p(nullptr);
    InfoLog log;
    EXPECT_TRUE(roundTrip(settings, "127.0.0.1", log, p));
    EXPECT_TRUE(log.hasInfo("HTTP proxy connect success"));
    // Scans each logged data entry for a connectRequest whose Proxy-Authorization value is masked
    // and which lacks the searched fragment.
    bool masked = false;
    for (const auto &d : log.data)
        masked = masked || (d.rfind("connectRequest=", 0) == 0 && d.find("Proxy-Authorization: ****") != std::string::npos &&
                            d.find("YWxpY2") == std::string::npos);
    EXPECT_TRUE(masked) << "the Basic credentials never reach the log";

    _clsTls wrong;
    httpProxy(wrong, tiny->port(), "basic", "alice", "wrong");
    SocketParams p2(nullptr);
    InfoLog log2;
    EXPECT_FALSE(roundTrip(wrong, "127.0.0.1", log2, p2));
    // This proxy answers wrong Basic credentials with 401, not 407.
    EXPECT_TRUE(log2.hasError("Non-success CONNECT response."));
    EXPECT_TRUE(log2.hasData("firstResponseLine=HTTP/1.0 401 Unauthorized"));

    // No user configured: the proxy's 407 sends the client to NTLM with the logged-on user.
    _clsTls anonymous;
    // Empty method, user and password leave the client to react to the proxy's 407 on its own.
    httpProxy(anonymous, tiny->port(), "", "", "");
    SocketParams p3(nullptr);
    InfoLog log3;
    EXPECT_FALSE(roundTrip(anonymous, "127.0.0.1", log3, p3));
    EXPECT_TRUE(log3.hasInfo("Proxy authentication is required."));
    EXPECT_TRUE(log3.hasInfo("The server supports the Basic proxy authentication method."));
    EXPECT_TRUE(log3.hasInfo("Re-trying with NTLM proxy authentication..."));
    // Without a user the logged-on user's credentials are asked of SSPI, which has no packages here.
    EXPECT_TRUE(log3.hasInfo("Will use MS SSPI..."));
    EXPECT_TRUE(log3.hasError("Failed to get SSPI package index by name"));
}

TEST_F(ProxyInterop, NtlmProxyAuthentication)
{
    // Each mode starts a fresh Python proxy; "ntlm10" differs in answering with HTTP/1.0.
    for (const char *mode : {"ntlm", "ntlm10"}) {
        auto proxy = startPython(mode);
        ASSERT_TRUE(proxy->ready());
        _clsTls settings;
        httpProxy(settings, proxy->port(), "ntlm", "User", "Password");
        XString domain;
        domain.setFromUtf8("Domain");
        settings.put_HttpProxyDomain(domain);
        SocketParams p(nullptr);
        InfoLog log;
        const bool ok = roundTrip(settings, "127.0.0.1", log, p);
        // The proxy checked the NTLMv2 proof in both runs; an HTTP/1.0 407 answer is a failure.
        EXPECT_EQ(ok, std::string(mode) == "ntlm") << mode;
        EXPECT_TRUE(log.hasInfo(ok ? "NTLM proxy connect success" : "NTLM proxy connect failed")) << mode;
        // The proxy validated the Type 3 message in both modes.
        EXPECT_EQ(testsupport::readFile(dir.file("python.log")), "type3 valid\n") << mode;
        // Removing the log keeps the next mode's readFile from seeing this run's line.
        std::remove(dir.file("python.log").c_str());
    }
}
