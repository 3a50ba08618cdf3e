// Requests through tinyproxy on 127.0.0.1 (Basic proxy authentication) to the scripted python
// server: a 407 without credentials, the proxy's Basic line with them, and a CONNECT tunnel.
#include "lib/core/LogBase.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResult.h"
#include "lib/http/tests/HttpServerFixture.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/tests/ProxyDaemons.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

namespace {

// The HTTP object as far as the header generator asks: its proxy settings.
struct ProxyOwner : HttpRequestOwner {
    // Holds the fixture's settings object by reference, so the owner must not outlive it; the
    // header generator reads proxy host, port and credentials through httpProxySettings.
    explicit ProxyOwner(_clsTls &s) : settings(s) {}
    _clsHttpProxyClient *httpProxySettings() override { return &settings; }
    _clsTls &settings;
};

class ProxyCycleTest : public ::testing::Test {
protected:
    // The fixture is skipped where tinyproxy is missing. The daemon gets a launcher that writes a
    // configuration for the port it picked into the temporary directory and returns the command
    // line; the proxy address then goes into the settings object every request uses.
    void SetUp() override
    {
        if (!testsupport::haveCommand("tinyproxy"))
            GTEST_SKIP() << "tinyproxy is not installed";
        ASSERT_TRUE(server.ready());
        proxy = std::make_unique<nettest::Daemon>([this](int port) {
            const std::string conf = dir.path() + "/tinyproxy.conf";
            testsupport::writeFile(conf, nettest::tinyproxyConfig(dir.path(), port));
            return std::vector<std::string>{"tinyproxy", "-d", "-c", conf};
        });
        ASSERT_TRUE(proxy->ready());
        XString host;
        host.setFromUtf8("127.0.0.1");
        object.put_HttpProxyHostname(host);
        object.put_HttpProxyPort(proxy->port());
    }
    // The body is copied out even when the request fails, so the text of a 407 answer can still be
    // read.
    bool get(const char *path, HttpResult &result, std::string &text)
    {
        _voHttpRequest req;
        req.setRequestPath(path);
        DataBuffer body;
        SocketParams params(nullptr);
        ProxyOwner owner(object);
        const bool ok = pool.runRequest(options, object, &owner, "127.0.0.1", server.port(), false, false, req, result,
                                        body, params, log);
        text.assign(reinterpret_cast<const char *>(body.getData()), body.getSize());
        return ok;
    }

    // Members are built in declaration order: dir exists before the proxy's launcher writes into
    // it, and the proxy is destroyed before its directory.
    httptest::ScriptedHttpServer server;
    testsupport::TempDir dir{"tinyproxy"};
    std::unique_ptr<nettest::Daemon> proxy;
    HttpControl options;
    _clsTls object;
    HttpConnPool pool;
    httptest::KeepingLog log;
};

TEST_F(ProxyCycleTest, WithoutCredentialsThe407IsRetriedOnceAndReported)
{
    HttpResult result;
    std::string text;
    // runRequest returns false, yet the result still holds the proxy's 407 after the single retry.
    EXPECT_FALSE(get("/len/3", result, text));
    EXPECT_EQ(result.response.getStatusCode(), 407u);
    EXPECT_TRUE(log.has("Retrying the HTTP request with the indicated proxy authentication method.."));
    EXPECT_TRUE(log.has("Proxy authentication failed or not satisfied."));
}

TEST_F(ProxyCycleTest, BasicProxyCredentialsPassThroughToTheServer)
{
    XString user, password, method;
    user.setFromUtf8("alice");
    password.setFromUtf8("s3cret");
    method.setFromUtf8("basic");
    object.put_HttpProxyUsername(user);
    object.put_HttpProxyPassword(password);
    object.put_HttpProxyAuthMethod(method);
    HttpResult result;
    std::string text;
    ASSERT_TRUE(get("/len/3", result, text));
    EXPECT_EQ(text, "aaa");
    // Asked for a CONNECT tunnel, the transport authenticates to the proxy on its own.
    log.setOptions("UseHttpProxyConnect");
    // A fresh pool keeps the earlier connection from being reused, and no owner is passed below,
    // so the credentials reach only the transport through the settings object.
    HttpConnPool fresh;
    _voHttpRequest req;
    req.setRequestPath("/len/5");
    DataBuffer body;
    SocketParams params(nullptr);
    HttpResult tunnelled;
    ASSERT_TRUE(fresh.runRequest(options, object, nullptr, "127.0.0.1", server.port(), false, false, req, tunnelled,
                                 body, params, log));
    EXPECT_EQ(body.getSize(), 5u);
}

} // namespace
