// HTTPS through the pool against openssl s_server -www on 127.0.0.1, whose status page tells
// whether the server saw a new or a resumed TLS session.
#include "lib/core/LogBase.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResult.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/tls/tests/TlsPeer.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

namespace {

std::string fetch(HttpConnPool &pool, HttpControl &options, _clsTls &object, int port, bool &ok)
{
    _voHttpRequest req;
    HttpResult result;
    DataBuffer body;
    SocketParams params(nullptr);
    LogNull log;
    ok = pool.runRequest(options, object, nullptr, "127.0.0.1", port, true, false, req, result, body, params, log);
    return std::string(reinterpret_cast<const char *>(body.getData()), body.getSize());
}

TEST(TlsSessionTest, AReopenedConnectionResumesTheRememberedSession)
{
    testsupport::TempDir dir("httptls");
    const std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
    const auto made = testsupport::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                              "-subj /CN=localhost -days 2 -keyout " +
                                              key + " -out " + cert + " 2>&1");
    ASSERT_EQ(made.exit, 0) << made.out;
    tlstest::TlsPeer server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www",
                             "-tls1_2"},
                            &tlstest::TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready()) << server.output();

    HttpControl options;
    _clsTls object;
    object.RequireSslCertVerify = false; // a throw-away self-signed certificate
    HttpConnPool pool;
    bool ok = false;
    // The status page is HTTP/1.0 without a length: each request ends with the server closing.
    const std::string first = fetch(pool, options, object, server.port(), ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(first.find("New, TLSv1.2"), std::string::npos) << first;
    const std::string second = fetch(pool, options, object, server.port(), ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(second.find("Reused, TLSv1.2"), std::string::npos) << second;

    // Without remembered sessions the server sees a new one again.
    LogNull log;
    pool.removeNonConnected(log);
    pool.clearRecentTlsSessions();
    const std::string third = fetch(pool, options, object, server.port(), ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(third.find("New, TLSv1.2"), std::string::npos) << third;
}

} // namespace
