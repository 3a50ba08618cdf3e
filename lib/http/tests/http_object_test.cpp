// The HTTP object without a network: its defaults, default header fields, the Host and
// Accept-Encoding it adds, the advice for a domain in the Login, the result's operations and
// a URL that does not parse.
#include "lib/http/ClsHttp.h"
#include "lib/http/tests/HttpObjectTestUtil.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

namespace {

using httptest::HttpObject;
using testsupport::RecordingLog;

// A text argument in place.
struct xs {
    // Wraps a literal in an XString so a call such as setRequestHeader(xs("Host"), xs("v")) takes
    // it inline; the temporary lives until the end of the full expression.
    explicit xs(const char *text) { x.setFromUtf8(text); }
    operator XString &() { return x; }
    XString x;
};

// Host is read from the request's m_host member, where finalizeRequestHeader leaves it, and every
// other name from the request's header.
std::string field(_voHttpRequest &req, const char *name)
{
    if (std::string(name) == "Host")
        return req.m_host.getString();
    StringBuffer v;
    req.header.getFieldValue(name, v);
    return v.getString();
}

TEST(HttpObject, CreatedWithGetForRedirectedPostsAndAcceptAll)
{
    HttpObject http;
    EXPECT_TRUE(http->isValidObject());
    EXPECT_STREQ(http->options.RedirectVerb.getString(), "GET");
    EXPECT_TRUE(http->httpClientSettings);
    // Adding the two flags checks in one assertion that both start at zero.
    EXPECT_EQ(http->options.cacheSettings.flags[0] + http->options.cacheSettings.flags[2], 0);
    StringBuffer accept;
    http->options.defaultHeader.getFieldValue("Accept", accept);
    EXPECT_STREQ(accept.getString(), "*/*");
}

TEST(HttpObject, DefaultFieldsAreReplacedOnceAndRemovedByAnEmptyValue)
{
    HttpObject http;
    LogNull log;
    http->options.defaultHeader.addMimeField("X-Twice", "a", false, log);
    http->options.defaultHeader.addMimeField("X-Twice", "b", false, log);
    // The lower-case name still replaces the field: the two X-Twice entries end as one holding
    // "c", so names match without regard to case.
    http->setRequestHeader(xs("x-twice"), xs("c"));
    http->put_UserAgent(xs("agent/1"));
    MimeHeader &h = http->options.defaultHeader;
    int twice = 0;
    // Counts every field named X-Twice in any case, so a left-over copy under another spelling
    // would still show up.
    for (int32_t i = 0; i < h.numFields(); ++i) {
        StringBuffer n;
        h.getFieldNameAt(i, n);
        twice += n.equalsIgnoreCase("X-Twice") ? 1 : 0;
    }
    EXPECT_EQ(twice, 1);
    StringBuffer v;
    EXPECT_TRUE(h.getFieldValue("X-Twice", v));
    EXPECT_STREQ(v.getString(), "c");
    v.clear();
    EXPECT_TRUE(h.getFieldValue("User-Agent", v));
    EXPECT_STREQ(v.getString(), "agent/1");
    // An empty value removes the field instead of leaving it blank.
    http->setRequestHeader(xs("X-Twice"), xs(""));
    EXPECT_FALSE(h.hasField("X-Twice"));

    // The password is kept by the options, not in the text given.
    http.login("alice", "pw");
    XString back;
    // The password comes back through the options and matches the text given to login.
    http->options.getPassword(back, log);
    EXPECT_STREQ(back.getUtf8(), "pw");
    EXPECT_STREQ(http->options.Login.getUtf8(), "alice");
}

TEST(HttpObject, HostAndAcceptEncodingAreAddedUnlessGiven)
{
    // Each row gives target host and port, an optional default Host, AllowGzip, a log option word
    // and the expected Host and Accept-Encoding: ports 80 and 443 are left out of Host, 8443 gives
    // "example.com:8443", a default Host wins over both, without gzip the value is "*", and
    // "EmptyAcceptEncoding" makes it present but empty.
    struct Case {
        const char *host;
        int32_t port;
        const char *defaultHost; // null: none set
        bool gzip;
        const char *optionWord;
        const char *wantHost;
        const char *wantEncoding;
    } cases[] = {
        {"example.com", 80, nullptr, true, "", "example.com", "gzip"},
        {"example.com", 443, nullptr, true, "", "example.com", "gzip"},
        {"example.com", 8443, nullptr, true, "", "example.com:8443", "gzip"},
        {"example.com", 8443, "virtual.test", true, "", "virtual.test", "gzip"},
        {"example.com", 80, nullptr, false, "", "example.com", "*"},
        {"example.com", 80, nullptr, false, "EmptyAcceptEncoding", "example.com", ""},
    };
    for (const Case &c : cases) {
        HttpObject http;
        http->options.AllowGzip = c.gzip;
        if (c.defaultHost != nullptr)
            http->setRequestHeader(xs("Host"), xs(c.defaultHost));
        RecordingLog log;
        // finalizeRequestHeader takes the option word from the log, so it is set on the log and
        // not on the object.
        log.setOptions(c.optionWord);
        // Verbose logging is needed for "Auto-adding Host header." to reach the info lines checked
        // below.
        log.setVerbose(true);
        _voHttpRequest req;
        http->finalizeRequestHeader(req, c.host, c.port, log);
        EXPECT_EQ(field(req, "Host"), c.wantHost) << c.host << ":" << c.port;
        EXPECT_TRUE(req.header.hasField("Accept-Encoding"));
        EXPECT_EQ(field(req, "Accept-Encoding"), c.wantEncoding) << c.optionWord;
        EXPECT_EQ(field(req, "Accept"), "*/*");
        // That line appears only when the object made Host itself, never when a default Host was
        // set.
        EXPECT_EQ(log.hasInfo("Auto-adding Host header."), c.defaultHost == nullptr);
    }
    // A caller's own Accept-Encoding stays.
    HttpObject http;
    http->setRequestHeader(xs("Accept-Encoding"), xs("identity"));
    LogNull log;
    _voHttpRequest req;
    http->finalizeRequestHeader(req, "h", 80, log);
    EXPECT_EQ(field(req, "Accept-Encoding"), "identity");
}

TEST(HttpObject, ALoginWithADomainPartGetsAdvice)
{
    HttpObject http;
    http.login("CORP\\alice", "pw");
    RecordingLog log;
    // A backslash in the Login is taken as a domain part, and the advice splits "CORP\alice" into
    // LoginDomain "CORP" and Login "alice".
    http->PossibleLoginDomainError(log);
    EXPECT_TRUE(log.hasContext("PossibleLoginDomainError"));
    EXPECT_TRUE(log.hasInfo("Warning: Your Login seems to contain a domain part."));
    EXPECT_TRUE(log.hasData("loginValue=CORP\\alice"));
    EXPECT_TRUE(log.hasInfo("Set http.LoginDomain = \"CORP\""));
    EXPECT_TRUE(log.hasInfo("Set http.Login = \"alice\""));

    http.login("alice", "pw");
    RecordingLog quiet;
    http->PossibleLoginDomainError(quiet);
    // A Login without a domain part produces no info lines.
    EXPECT_TRUE(quiet.infos.empty());
}

TEST(HttpObject, ResultClearsInTwoStepsAndCopies)
{
    HttpResult a;
    LogNull log;
    // The Connection value carries blanks around "Close", and isConnectionClose still reports
    // true.
    a.response.loadResponseHeader("HTTP/1.1 302 Found\r\nConnection:  Close \r\nLocation: /x\r\n\r\n", log);
    a.wasRedirected = true;
    a.redirectFailed = true;
    a.finalRedirectUrl.setString("http://h/x");
    a.setLastRequestHeader(StringBuffer("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(a.isConnectionClose());

    HttpResult b;
    b.copyFrom(a);
    EXPECT_EQ(b.response.getStatusCode(), 302u);
    EXPECT_TRUE(b.wasRedirected && b.redirectFailed);
    EXPECT_STREQ(b.finalRedirectUrl.getString(), "http://h/x");
    EXPECT_STREQ(b.lastRequestHeader.getString(), "GET / HTTP/1.1\r\n\r\n");

    // clearResponse empties the response and redirectFailed but keeps wasRedirected; clear below
    // resets the redirect fields as well.
    a.clearResponse();
    EXPECT_EQ(a.response.getStatusCode(), 0u);
    EXPECT_FALSE(a.redirectFailed);
    EXPECT_FALSE(a.isConnectionClose());
    EXPECT_TRUE(a.wasRedirected);
    a.clear();
    EXPECT_FALSE(a.wasRedirected);
    EXPECT_TRUE(a.finalRedirectUrl.isEmpty());
    EXPECT_EQ(b.response.getStatusCode(), 302u) << "the copy is independent";
}

TEST(HttpObject, AnUnparsableUrlFailsWithoutARequest)
{
    HttpObject http;
    RecordingLog log;
    // Stale bytes in the body must be gone after a failed request.
    http.body.append("stale", 5);
    EXPECT_FALSE(http.request("GET", "http:///nohost", log));
    EXPECT_TRUE(log.hasContext("binaryRequest"));
    EXPECT_TRUE(log.hasError("Failed."));
    EXPECT_EQ(http.body.getSize(), 0u);
    EXPECT_EQ(http->pool.numConnections(), 0);
}

} // namespace
