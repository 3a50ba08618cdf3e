// HTTP requests through an SSH tunnel: Debian's sshd on 127.0.0.1 (a test account) forwards
// "direct-tcpip" channels to a python http.server and to openssl s_server; the pool's
// connection carries the tunnel from one request to the next, and sshd's log shows each
// channel it opened.
#include "lib/core/LogBase.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpConnectionRc.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResult.h"
#include "lib/http/tests/HttpServerFixture.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/net/SshChannelLink.h"
#include "lib/ssh/SshTunnelHold.h"
#include "lib/ssh/tests/SshTestAccount.h"
#include "lib/ssh/tests/SshdServer.h"
#include "lib/tls/tests/TlsPeer.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

const CurrentTestUser kUser;
constexpr const char *kPassword = "Tunn3l-Pass";

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class HttpThroughSshTunnel : public ::testing::Test {
protected:
    HttpThroughSshTunnel()
        : account(kUser, kPassword),
          sshd(hostKeys(), {"ed25519"}, "LogLevel DEBUG1\nPasswordAuthentication yes\nAllowTcpForwarding yes"),
          known("known")
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(account.made() && sshd.running()) << sshd.log();
        installSshLayer();
        const std::string knownHosts = known.path() + "/known_hosts";
        writeFile(knownHosts,
                  "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + hostKeys().publicLine("ed25519") + "\n");
        object.sshKnownHostsPath.setFromUtf8(knownHosts.c_str());
        // The tunnel is opened on a connection object of its own and handed to the pool's
        // connection for the target.
        tunnelOwner = Socket2::createNew(0);
        tunnelOwner->incRefCount();
        SocketParams params(nullptr);
        StringBuffer host("127.0.0.1");
        ASSERT_TRUE(tunnelOwner->sshTunnel(host, sshd.port(), object, log, params)) << errors();
        XString user, password;
        user.setFromUtf8(kUser);
        password.setFromUtf8(kPassword);
        ASSERT_TRUE(tunnelOwner->sshAuthenticatePw(user, password, log, params)) << errors();
    }
    void TearDown() override
    {
        if (tunnelOwner != nullptr)
            tunnelOwner->decRefCount();
    }
    void routeThroughTunnel(int port, bool tls)
    {
        HttpConnectionRc *conn = pool.findAddHttpConn("127.0.0.1", port, tls, false, options, object, log);
        ASSERT_NE(conn, nullptr);
        ASSERT_TRUE(conn->socket.useSshChannel(tunnelOwner->getSshTransport()));
        // Named for its target, so the request finds it in the pool.
        conn->host.setString("127.0.0.1");
        conn->decRefCount();
    }
    std::string get(const std::string &path, int port, bool tls, bool &ok)
    {
        _voHttpRequest req;
        req.setRequestPath(path.c_str());
        HttpResult result;
        DataBuffer body;
        SocketParams params(nullptr);
        ok = pool.runRequest(options, object, nullptr, "127.0.0.1", port, tls, false, req, result, body, params, log);
        return std::string(reinterpret_cast<const char *>(body.getData()), body.getSize());
    }
    std::string errors() const
    {
        std::string all;
        for (const std::string &l : log.lines)
            all += l + "\n";
        return all.size() > 12000 ? all.substr(all.size() - 12000) : all;
    }
    size_t channelsTo(int port)
    {
        return occurrences(sshd.log(), "target 127.0.0.1 port " + std::to_string(port));
    }

    TestAccount account;
    SshdServer sshd;
    TempDir known;
    Socket2 *tunnelOwner = nullptr;
    HttpControl options;
    _clsTls object;
    HttpConnPool pool;
    httptest::KeepingLog log;
};

TEST_F(HttpThroughSshTunnel, RequestsTravelAsChannelsOfTheTunnel)
{
    httptest::ScriptedHttpServer server;
    ASSERT_TRUE(server.ready());
    routeThroughTunnel(server.port(), false);
    bool ok = false;
    EXPECT_EQ(get("/len/5", server.port(), false, ok), "aaaaa");
    ASSERT_TRUE(ok) << errors();
    // Past the channel windows, kept alive on the same channel.
    const std::string big = get("/len/3000000", server.port(), false, ok);
    ASSERT_TRUE(ok) << errors();
    EXPECT_EQ(big, std::string(3000000, 'a'));
    EXPECT_EQ(get("/len/2", server.port(), false, ok), "aa");
    EXPECT_EQ(channelsTo(server.port()), 1u) << sshd.log();
    EXPECT_EQ(occurrences(sshd.log(), "Accepted password for "), 1u);
}

TEST_F(HttpThroughSshTunnel, HttpsRunsTlsOverTheChannel)
{
    TempDir dir("httptls");
    const std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
    ASSERT_EQ(runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
                         "-days 2 -keyout " +
                         key + " -out " + cert + " 2>&1")
                  .exit,
              0);
    tlstest::TlsPeer server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"},
                            &tlstest::TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready()) << server.output();
    object.RequireSslCertVerify = false; // a throw-away self-signed certificate
    routeThroughTunnel(server.port(), true);
    bool ok = false;
    const std::string page = get("/", server.port(), true, ok);
    ASSERT_TRUE(ok) << errors();
    EXPECT_NE(page.find("New, TLSv1.3"), std::string::npos) << page;
    // s_server -www ends each connection, and the pool lets go of it with its tunnel: the next
    // connection gets the tunnel again, as a new channel.
    routeThroughTunnel(server.port(), true);
    const std::string again = get("/", server.port(), true, ok);
    ASSERT_TRUE(ok) << errors();
    EXPECT_NE(again.find("TLSv1.3"), std::string::npos) << again;
    EXPECT_EQ(channelsTo(server.port()), 2u) << sshd.log();
}

} // namespace
