#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/net/UrlUtilities.h"

#include <string>
#include <vector>

using namespace vorlane;

TEST(ParamStringTest, QuotedPartsBecomePlaceholders)
{
    struct Case {
        const char *input;
        bool escapes;
        const char *text;
        std::vector<std::string> params;
    };
    const Case cases[] = {
        {"a \"b c\" d", true, "a <[[0]]> d", {"b c"}},
        {"x=\"a\\\"b\"", true, "x=<[[0]]>", {"a\"b"}},
        {"x=\"a\\\\b\"", true, "x=<[[0]]>", {"a\\\\b"}},
        {"x=\"a\\\"b\"", false, "x=<[[0]]>b<[[1]]>", {"a\\", ""}},
        {"n=\"one\"; m=\"two", true, "n=<[[0]]>; m=<[[1]]>", {"one", "two"}},
        {"n=\"line\r\nrest", true, "n=<[[0]]>\nrest", {"line"}},
        {"", true, "", {}},
    };
    for (const Case &c : cases) {
        ParamString ps;
        ps.setString(c.input, c.escapes);
        EXPECT_STREQ(ps.getString(), c.text) << c.input;
        ASSERT_EQ(ps.numParams(), static_cast<int32_t>(c.params.size())) << c.input;
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(ps.getParam(static_cast<int32_t>(i)), c.params[i]) << c.input;
    }
    ParamString trailing;
    trailing.setString("a=\"b\\", true);
    EXPECT_EQ(trailing.numParams(), 0);
    EXPECT_EQ(trailing.getParam(0), nullptr);
}

TEST(ContentTypeFromExtensionTest, TableOrderAndCase)
{
    const std::pair<const char *, const char *> cases[] = {
        {"PDF", "application/pdf"},      {"xyz", "application/octet-stream"}, {".png", "image/png"},
        {"Z", "application/x-compress"}, {"jpeg", "image/jpeg"},              {"ms", "application/x-wais-source"},
        {"", "application/octet-stream"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(contentTypeFromExtension(c.first), c.second) << c.first;
    EXPECT_STREQ(contentTypeFromExtension(nullptr), "application/octet-stream");
}

TEST(CrackUrlTest, SplitsTheParts)
{
    struct Case {
        const char *url;
        const char *host;
        int32_t port;
        const char *login;
        const char *password;
        const char *path;
        const char *query;
        const char *fragment;
    };
    const Case cases[] = {
        {"http://Example.COM:8080", "example.com", 8080, "", "", "/", "", ""},
        {"http://example.com?a=1", "example.com", 80, "", "", "/", "a=1", ""},
        {"https://example.com/a/b?x=1&y=2#frag", "example.com", 443, "", "", "/a/b", "x=1&y=2", "frag"},
        {"https://user:pw@host.org/p", "host.org", 443, "user", "pw", "/p", "", ""},
        // A login without a path is still a login, not the host.
        {"http://user:pw@host.org", "host.org", 80, "user", "pw", "/", "", ""},
        {"http://user:pw@host.org:8080", "host.org", 8080, "user", "pw", "/", "", ""},
        {"http://user:pw@host.org?a=1", "host.org", 80, "user", "pw", "/", "a=1", ""},
        {"https://user:p@ss@host.org", "host.org", 443, "user", "p@ss", "/", "", ""},
        {"http://host.org/mail@list", "host.org", 80, "", "", "/mail@list", "", ""},
        {"http://[::1]:8443/x", "::1", 8443, "", "", "/x", "", ""},
        {"example.com/docs/page.html#top", "example.com", 80, "", "", "/docs/page.html", "", "top"},
        {"wss://chat.example.com/ws", "chat.example.com", 443, "", "", "/ws", "", ""},
    };
    for (const Case &c : cases) {
        StringBuffer host, login, password, path, query, fragment;
        int32_t port = 0;
        bool literal = false;
        ASSERT_TRUE(crackUrl(c.url, host, port, login, password, path, query, fragment, literal, nullptr));
        EXPECT_STREQ(host.getString(), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(login.getString(), c.login) << c.url;
        EXPECT_STREQ(password.getString(), c.password) << c.url;
        EXPECT_STREQ(path.getString(), c.path) << c.url;
        EXPECT_STREQ(query.getString(), c.query) << c.url;
        EXPECT_STREQ(fragment.getString(), c.fragment) << c.url;
    }
}

TEST(UrlObjectTest, LoadsAndReportsFailures)
{
    LogNull log;
    UrlObject u;
    ASSERT_TRUE(u.loadUrl(" https://me:secret@mail.example.com/a b?q=1 ", log));
    EXPECT_TRUE(u.isHttps);
    EXPECT_EQ(u.port, 443);
    EXPECT_STREQ(u.url.getString(), "https://mail.example.com/a%20b?q=1");
    StringBuffer pq;
    u.getPathWithQuery(pq);
    EXPECT_STREQ(pq.getString(), "/a%20b?q=1");
    EXPECT_FALSE(u.loadUrl("http:///path", log));
}

TEST(RedirectTest, ResolvesLocations)
{
    const struct {
        const char *current;
        const char *location;
        const char *expected;
    } cases[] = {
        {"http://h.com/a/b.html", "c.html", "http://h.com/a/c.html"},
        {"http://h.com/a/b/d.html", "../c.html", "http://h.com/a/c.html"},
        {"https://h.com/a?x=1", "/z?y=2", "https://h.com/z?y=2"},
        {"https://h.com:8443/a", "b", "https://h.com:8443/b"},
        {"http://h.com/", "https://other.org/", "https://other.org/"},
        {"http://h.com/", "", "http://h.com/"},
        {"", "/x", "/x"},
    };
    for (const auto &c : cases) {
        StringBuffer out;
        resolveRedirectLocation(c.current, c.location, out);
        EXPECT_STREQ(out.getString(), c.expected) << c.current << " + " << c.location;
    }
    StringBuffer p("/a/./b/../../c/");
    normalizeDotSegments(p);
    EXPECT_STREQ(p.getString(), "/c/");
}

TEST(CookieBaseDomainTest, KeepsRegisteredDomain)
{
    const std::pair<const char *, const char *> cases[] = {
        {"www.example.com", "example.com"}, {"a.b.example.de", "example.de"},
        {"www.ab.de", "ab.de"},             {"shop.example.co.uk", "example.co.uk"},
        {"localhost", "localhost"},         {"x.bj.cn", "x.bj.cn"},
        {"www.ci.ny.us", "ci.ny.us"},       {"me.blogspot.com", "me.blogspot.com"},
        {"example.org", "example.org"},
    };
    for (const auto &c : cases) {
        StringBuffer out;
        getCookieBaseDomain(c.first, out);
        EXPECT_STREQ(out.getString(), c.second) << c.first;
    }
}
