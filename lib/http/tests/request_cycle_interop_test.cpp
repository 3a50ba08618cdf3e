// The request cycle against a scripted python http.server on 127.0.0.1: every redirect code,
// the redirect limit, credentials across redirects, Basic and Digest challenges, the
// lost-keep-alive retry and 100-continue.
#include "lib/core/LogBase.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpConnectionRc.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResult.h"
#include "lib/http/tests/HttpServerFixture.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace vorlane;

namespace {

using httptest::KeepingLog;

// The options, settings object and pool are shared by all calls of a test, so kept-alive
// connections and cookies carry over from one call to the next.
class RequestCycleTest : public httptest::ScriptedServerSuite {
protected:
    // Copies the default header fields into the request as the HTTP object would, resets the
    // result and body, then runs the request on the shared pool. Afterwards the caller's verb and
    // path must be unchanged, even when redirects were followed.
    bool call(const char *verb, const std::string &path, const std::string &postBody = "", const char *host = "127.0.0.1")
    {
        _voHttpRequest req;
        req.verb.setString(verb);
        req.setRequestPath(path.c_str());
        if (!postBody.empty())
            req.data.body.append(postBody.data(), static_cast<uint32_t>(postBody.size()));
        for (int32_t i = 0; i < options.defaultHeader.numFields(); ++i) {
            StringBuffer n, v;
            options.defaultHeader.getFieldNameAt(i, n);
            options.defaultHeader.getFieldValueAt(i, v);
            req.setRequestHeaderField(n.getString(), v.getString(), true, log);
        }
        SocketParams params(nullptr);
        // Move-assigning a fresh holder clears the previous result in place.
        result = HttpResultHolder();
        body.clear();
        const bool ok = pool.runRequest(options, object, nullptr, host, server->port(), false, false, req,
                                        result.r, body, params, log);
        // The caller's request comes back as it was.
        EXPECT_STREQ(req.verb.getString(), verb);
        EXPECT_STREQ(req.path.getString(), path.c_str());
        return ok;
    }
    std::string bodyText() const { return std::string(reinterpret_cast<const char *>(body.getData()), body.getSize()); }
    uint32_t status() { return result.r.response.getStatusCode(); }

    // A result that can start over for each call (the response header cannot be copied).
    struct HttpResultHolder {
        HttpResultHolder() = default;
        // Clears the response and the redirect fields of r instead of replacing r; the moved-from
        // holder is not read.
        HttpResultHolder &operator=(HttpResultHolder &&)
        {
            r.clearResponse();
            r.wasRedirected = false;
            r.redirectFailed = false;
            r.finalRedirectUrl.clear();
            r.lastRequestHeader.clear();
            return *this;
        }
        HttpResult r;
    };

    HttpControl options;
    _clsTls object;
    HttpConnPool pool;
    KeepingLog log;
    HttpResultHolder result;
    DataBuffer body;
};

TEST_F(RequestCycleTest, EveryRedirectCodeIsFollowedAndKeepsThePostBodyExceptA302ToGet)
{
    // Each path is expected to end in a page that reports the verb and body it received, so
    // 'done:POST:payload' shows both survived every redirect.
    for (const char *code : {"301", "302", "303", "307", "308"}) {
        ASSERT_TRUE(call("POST", std::string("/redir/") + code + "/2", "payload")) << code;
        EXPECT_EQ(status(), 200u) << code;
        EXPECT_EQ(bodyText(), "done:POST:payload") << code;
        EXPECT_TRUE(result.r.wasRedirected);
    }
    // RedirectVerb turns the POST into a GET after a 302, and the body is then dropped.
    options.RedirectVerb.setString("GET");
    ASSERT_TRUE(call("POST", "/redir/302/1", "payload"));
    EXPECT_EQ(bodyText(), "done:GET:");
    // wasRedirected is reset for each call, so a plain request reports false.
    ASSERT_TRUE(call("GET", "/len/1"));
    EXPECT_FALSE(result.r.wasRedirected);
    // Only 302 takes the redirect verb.
    ASSERT_TRUE(call("POST", "/redir/303/1", "payload"));
    EXPECT_EQ(bodyText(), "done:POST:payload");
}

TEST_F(RequestCycleTest, RedirectsAreNotFollowedForHeadOrWhenTurnedOff)
{
    ASSERT_TRUE(call("HEAD", "/redir/302/1"));
    EXPECT_EQ(status(), 302u);
    // With following turned off the 301 itself is returned, but the redirect target is still
    // recorded.
    options.FollowRedirects = false;
    ASSERT_TRUE(call("GET", "/redir/301/1"));
    EXPECT_EQ(status(), 301u);
    EXPECT_FALSE(result.r.finalRedirectUrl.isEmpty());
}

TEST_F(RequestCycleTest, NineRedirectsAreFollowedAndTheTenthFails)
{
    // Nine redirects stay within the limit; the tenth makes runRequest fail and sets
    // redirectFailed.
    ASSERT_TRUE(call("GET", "/redir/307/9"));
    EXPECT_EQ(bodyText(), "done:GET:");
    EXPECT_FALSE(call("GET", "/redir/307/10"));
    EXPECT_TRUE(result.r.redirectFailed);
    EXPECT_TRUE(log.has("Too many redirects."));
}

TEST_F(RequestCycleTest, CredentialsStayWithTheSameHostOnly)
{
    // The Authorization field is kept when the redirect stays on the same host and dropped when it
    // leaves, which the server answers with 'none'.
    options.defaultHeader.addMimeField("Authorization", "Bearer s3cret", false, log);
    ASSERT_TRUE(call("GET", "/redir-same-host"));
    EXPECT_EQ(bodyText(), "Bearer s3cret");
    ASSERT_TRUE(call("GET", "/redir-other-host"));
    EXPECT_EQ(bodyText(), "none");
    EXPECT_TRUE(log.has("Redirecting to a different host.."));
}

TEST_F(RequestCycleTest, BasicIsAnsweredOnlyOverTlsAndDigestOnce)
{
    XString login;
    login.setFromUtf8("user");
    options.Login.copyFromXs(login);
    options.setPasswordText("secret", log);
    // Plain HTTP: the Basic challenge is returned to the caller.
    ASSERT_TRUE(call("GET", "/basic"));
    EXPECT_EQ(status(), 401u);
    EXPECT_TRUE(log.has("Set the BasicAuth property to explicitly request Basic authentication."));
    // Asked for explicitly, Basic goes out with the first request.
    options.AuthMethod.setString("basic");
    ASSERT_TRUE(call("GET", "/basic"));
    EXPECT_EQ(bodyText(), "welcome");
    options.AuthMethod.clear();

    // The Digest challenge is answered once with the login and password, which gives 200.
    ASSERT_TRUE(call("GET", "/digest"));
    EXPECT_EQ(status(), 200u);
    EXPECT_EQ(bodyText(), "welcome");
    // A wrong password: the second 401 is the result.
    options.setPasswordText("wrong", log);
    // call still returns true: a challenge that cannot be met is a completed request whose status
    // is 401.
    ASSERT_TRUE(call("GET", "/digest"));
    EXPECT_EQ(status(), 401u);
}

TEST_F(RequestCycleTest, ALostKeepAliveConnectionIsRetriedOnceOnAFreshOne)
{
    ASSERT_TRUE(call("GET", "/keepalive-then-gone"));
    EXPECT_EQ(bodyText(), "first");
    // The server drops the kept-alive connection when the next request arrives.
    ASSERT_TRUE(call("GET", "/len/4"));
    EXPECT_EQ(bodyText(), "aaaa");
    // Only the second request tried the kept connection; its retry used a fresh one, so the
    // message appears exactly once.
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Using existing connection."), 1);

    ASSERT_TRUE(call("GET", "/keepalive-then-gone"));
    // With the retry turned off, the lost connection makes the call fail.
    log.setOptions("NoHttpRetryAfterLostConnection");
    EXPECT_FALSE(call("GET", "/len/4"));
}

TEST_F(RequestCycleTest, CookiesOfAResponseGoBackWithTheNextRequest)
{
    // 'memory' keeps the cookie jar in the options rather than on disk, so cookies set by one call
    // are sent by the next.
    options.CookieDir.setString("memory");
    ASSERT_TRUE(call("GET", "/set-cookie"));
    ASSERT_TRUE(call("GET", "/echo-cookie"));
    EXPECT_EQ(bodyText(), "sid=abc123");
}

TEST_F(RequestCycleTest, WithSavingOffNoCookieIsKept)
{
    options.CookieDir.setString("memory");
    // With SaveCookies false the cookie set by the response is dropped, so the next request sends
    // none.
    options.SaveCookies = false;
    ASSERT_TRUE(call("GET", "/set-cookie"));
    ASSERT_TRUE(call("GET", "/echo-cookie"));
    EXPECT_EQ(bodyText(), "none");
}

TEST_F(RequestCycleTest, ExpectContinueSendsTheBodyAfterTheInterimAnswer)
{
    // The body goes out only after the server's interim 100 answer, and it must arrive complete.
    options.defaultHeader.addMimeField("Expect", "100-continue", false, log);
    ASSERT_TRUE(call("POST", "/echo", "continued body"));
    EXPECT_EQ(status(), 200u);
    EXPECT_EQ(bodyText(), "continued body");
}

} // namespace
