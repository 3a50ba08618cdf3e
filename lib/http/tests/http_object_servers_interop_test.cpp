// The HTTP object against real servers on 127.0.0.1: lighttpd for Basic and Digest, gzip, its
// keep-alive limit (connections counted in its access log) and TLS; tinyproxy for a 407 and
// for Basic proxy credentials, plain and through a CONNECT tunnel; and a python proxy whose 407
// names NTLM, answered once through a CONNECT tunnel.
#include "lib/core/LogBase.h"
#include "lib/http/ClsHttp.h"
#include "lib/http/tests/HttpObjectTestUtil.h"
#include "lib/http/tests/HttpServerFixture.h"
#include "lib/http/tests/LighttpdFixture.h"
#include "lib/net/tests/ProxyDaemons.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace vorlane;

namespace {

using httptest::HttpObject;
using httptest::LighttpdServer;
using testsupport::RecordingLog;

std::string url(bool tls, int port, const std::string &path)
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
}

// Counts info lines equal to text as a whole, not lines that merely contain it; the keep-alive
// test sets these counts against the connections the server logged.
int countInfo(const RecordingLog &log, const std::string &text)
{
    return static_cast<int>(std::count(log.infos.begin(), log.infos.end(), text));
}

// Every lighttpd test is skipped in SetUp when the server is not installed, so such a machine
// reports skips instead of failures.
class LighttpdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LighttpdServer::installed())
            GTEST_SKIP() << "lighttpd is not installed";
    }
    // One log per test collects the lines of all its requests, so the counts taken from it cover
    // the whole test.
    RecordingLog log;
};

TEST_F(LighttpdTest, BasicAndDigestWithTheObjectsLogin)
{
    LighttpdServer server;
    ASSERT_TRUE(server.ready());
    HttpObject http;
    http.login("user", "secret");
    // Only Login and password are set here, and the Digest area still answers with the text, so
    // the Digest challenge is met without choosing a method.
    ASSERT_TRUE(http.request("GET", url(false, server.port(), "/digest/a.txt"), log));
    EXPECT_EQ(http.text(), "secret-digest");
    // Basic over plain HTTP is sent only when asked for.
    EXPECT_FALSE(http.request("GET", url(false, server.port(), "/basic/a.txt"), log));
    // The failed request still keeps the server's status, so status() reads 401 and not 0.
    EXPECT_EQ(http.status(), 401u);
    // With AuthMethod set to "basic" the same credentials go out to the Basic area on the next
    // request.
    http->options.AuthMethod.setString("basic");
    ASSERT_TRUE(http.request("GET", url(false, server.port(), "/basic/a.txt"), log));
    EXPECT_EQ(http.text(), "secret-basic");

    // A second object with a wrong password shows that a refused Digest answer ends in failure
    // with the 401 kept.
    HttpObject wrong;
    wrong.login("user", "nope");
    EXPECT_FALSE(wrong.request("GET", url(false, server.port(), "/digest/a.txt"), log));
    EXPECT_EQ(wrong.status(), 401u);
}

TEST_F(LighttpdTest, GzipBodiesAreInflated)
{
    LighttpdServer server;
    ASSERT_TRUE(server.ready());
    std::string text;
    // 500 numbered lines of the same words make a body of several kilobytes that gzip shrinks
    // well.
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + " of a compressible text\n";
    server.writeFile("text.txt", text);
    HttpObject http;
    ASSERT_TRUE(http.request("GET", url(false, server.port(), "/text.txt"), log));
    StringBuffer encoding;
    http->lastResult.response.getFieldValue("Content-Encoding", encoding);
    EXPECT_STREQ(encoding.getString(), "gzip");
    // The Content-Length is the size on the wire, so being below text.size() shows the body came
    // compressed while text() gives back the inflated bytes.
    EXPECT_LT(http->lastResult.response.getContentLength(), static_cast<int64_t>(text.size()));
    EXPECT_EQ(http.text(), text);
}

TEST_F(LighttpdTest, KeepAliveReusesConnectionsUpToTheServersLimit)
{
    // Plain HTTP with 3 as the server's keep-alive limit, so ten requests force the server to
    // close connections along the way.
    LighttpdServer server(false, 3);
    ASSERT_TRUE(server.ready());
    server.writeFile("4k.bin", std::string(4096, 'k'));
    HttpObject http;
    const int requests = 10;
    for (int i = 0; i < requests; ++i) {
        ASSERT_TRUE(http.request("GET", url(false, server.port(), "/4k.bin"), log)) << i;
        // Each 4096-byte body is read in full before the next request, so a reused connection
        // starts cleanly at the next response.
        ASSERT_EQ(http.body.getSize(), 4096u);
    }
    // lighttpd writes its log once the connection is gone.
    http->closeAllConnections();
    // No pooled connection is left after closeAllConnections, which lets the server finish writing
    // its log.
    EXPECT_EQ(http->pool.numConnections(), 0);
    int serverConnections = 0;
    // Returns the number of requests found in the access log and fills serverConnections with the
    // connections it shows.
    EXPECT_EQ(server.loggedRequests(requests, serverConnections), requests);
    // lighttpd closes a connection after its limit; the next request opens a new one.
    EXPECT_GT(serverConnections, 1);
    EXPECT_LT(serverConnections, requests);
    // Each new connection logs "HTTP connection succeeded." and each reuse logs "Using existing
    // connection.", so with 10 requests over 4 connections the counts would be 4 and 6.
    EXPECT_EQ(serverConnections, countInfo(log, "HTTP connection succeeded."));
    EXPECT_EQ(requests - serverConnections, countInfo(log, "Using existing connection."));
}

TEST_F(LighttpdTest, TlsConnectionsAreKeptAlive)
{
    LighttpdServer server(true);
    ASSERT_TRUE(server.ready());
    server.writeFile("4k.bin", std::string(4096, 's'));
    HttpObject http;
    http->RequireSslCertVerify = false; // a throw-away self-signed certificate
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(http.request("GET", url(true, server.port(), "/4k.bin"), log)) << i;
    EXPECT_EQ(http.text(), std::string(4096, 's'));
    http->closeAllConnections();
    int serverConnections = 0;
    EXPECT_EQ(server.loggedRequests(3, serverConnections), 3);
    // All three TLS requests went over one connection, so the session was kept between requests.
    EXPECT_EQ(serverConnections, 1);

    // The certificate is checked unless turned off.
    HttpObject strict;
    // This object keeps certificate checking on, the self-signed certificate is refused before any
    // response, and status stays 0.
    EXPECT_FALSE(strict.request("GET", url(true, server.port(), "/4k.bin"), log));
    EXPECT_EQ(strict.status(), 0u);
}

class ProxyTest : public ::testing::Test {
protected:
    // The daemon calls the lambda with the port it picked; the lambda writes a tinyproxy config
    // for that port into the test's directory and returns the command line that reads it.
    std::unique_ptr<nettest::Daemon> startTinyproxy()
    {
        return std::make_unique<nettest::Daemon>([this](int port) {
            const std::string conf = dir.path() + "/tinyproxy.conf";
            testsupport::writeFile(conf, nettest::tinyproxyConfig(dir.path(), port));
            return std::vector<std::string>{"tinyproxy", "-d", "-c", conf};
        });
    }
    // Sets all five proxy properties together, empty strings included, so an anonymous object is
    // given blank credentials and method explicitly.
    static void useProxy(HttpObject &http, int port, const char *user, const char *password, const char *method)
    {
        XString host, u, p, m;
        host.setFromUtf8("127.0.0.1");
        u.setFromUtf8(user);
        p.setFromUtf8(password);
        m.setFromUtf8(method);
        http->put_HttpProxyHostname(host);
        http->put_HttpProxyPort(port);
        http->put_HttpProxyUsername(u);
        http->put_HttpProxyPassword(p);
        http->put_HttpProxyAuthMethod(m);
    }

    // Holds the proxy's config, script, port file and log for the length of one test.
    testsupport::TempDir dir{"httpproxy"};
    RecordingLog log;
};

TEST_F(ProxyTest, TinyproxyAsksForBasicAndPassesPlainAndTunnelledRequests)
{
    if (!testsupport::haveCommand("tinyproxy") || !LighttpdServer::installed())
        GTEST_SKIP() << "tinyproxy or lighttpd is not installed";
    auto proxy = startTinyproxy();
    ASSERT_TRUE(proxy->ready());
    // The plain server is reached by a proxied absolute-form request, the TLS one through a
    // CONNECT tunnel.
    LighttpdServer plain, secure(true);
    ASSERT_TRUE(plain.ready() && secure.ready());
    plain.writeFile("a.txt", "through the proxy");
    secure.writeFile("a.txt", "through the tunnel");

    HttpObject anonymous;
    useProxy(anonymous, proxy->port(), "", "", "");
    // Without credentials the proxy refuses, the request fails and the 407 is kept as the status.
    EXPECT_FALSE(anonymous.request("GET", url(false, plain.port(), "/a.txt"), log));
    EXPECT_EQ(anonymous.status(), 407u);

    HttpObject http;
    useProxy(http, proxy->port(), "alice", "s3cret", "basic");
    ASSERT_TRUE(http.request("GET", url(false, plain.port(), "/a.txt"), log));
    EXPECT_EQ(http.text(), "through the proxy");
    EXPECT_TRUE(log.hasInfo("Adding Basic Proxy Authentication Header"));
    // The request went to the proxy with the absolute target.
    EXPECT_EQ(std::string(http->lastResult.lastRequestHeader.getString()).rfind("GET http://127.0.0.1:", 0), 0u);

    http->RequireSslCertVerify = false;
    // An https URL through the proxy goes through a tunnel, and inside it the request line carries
    // only the path, as the next check shows.
    ASSERT_TRUE(http.request("GET", url(true, secure.port(), "/a.txt"), log));
    EXPECT_EQ(http.text(), "through the tunnel");
    EXPECT_EQ(std::string(http->lastResult.lastRequestHeader.getString()).rfind("GET /a.txt HTTP/1.1", 0), 0u);
}

TEST_F(ProxyTest, A407NamingNtlmIsAnsweredOnceThroughATunnel)
{
    // Serves /len/N as N bytes of 'a', as the "/len/5" request and its "aaaaa" answer show.
    httptest::ScriptedHttpServer server;
    ASSERT_TRUE(server.ready());
    const std::string script = dir.path() + "/proxy.py", portFile = dir.path() + "/proxy.port";
    testsupport::writeFile(script, nettest::kPythonProxyScript);
    // The script is told "ntlm", the file to write its port to and the file where it logs what it
    // made of the type 3 message.
    nettest::Daemon proxy({"python3", script, "ntlm", portFile, dir.path() + "/proxy.log"}, portFile);
    ASSERT_TRUE(proxy.ready());

    HttpObject http;
    // The auth method is left empty so the object has to take it from the 407's challenge.
    useProxy(http, proxy.port(), "User", "Password", "");
    XString domain;
    domain.setFromUtf8("Domain");
    http->put_HttpProxyDomain(domain);
    ASSERT_TRUE(http.request("GET", url(false, server.port(), "/len/5"), log));
    EXPECT_EQ(http.text(), "aaaaa");
    EXPECT_TRUE(log.hasInfo("Retrying the HTTP request with the indicated proxy authentication method.."));
    XString method;
    http->get_HttpProxyAuthMethod(method);
    // After the retry the property reads "ntlm", so the method named in the challenge was stored
    // on the object.
    EXPECT_STREQ(method.getUtf8(), "ntlm");
    // A single "type3 valid" line shows exactly one type 3 message reached the proxy and passed
    // its check.
    EXPECT_EQ(testsupport::readFile(dir.path() + "/proxy.log"), "type3 valid\n");
}

} // namespace
