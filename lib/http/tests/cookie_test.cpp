/*
 * Tests cookie handling without a network: parsing Set-Cookie text into _voCookie fields, expiry
 * from Expires and Max-Age, domain and path matching, and storage in jars. A jar lives either in a
 * _voHashMap selected by the "memory" location or as an XML file in a directory, and is named
 * after the base domain with dots turned into underscores, such as example_com.xml. The helpers
 * parse, store and cookieLine run one cookie through parsing, saving and rebuilding a Cookie
 * header. Each helper builds its own CookieMgr, so all state carried between calls lives in the
 * jar map or the directory.
 */
#include <gtest/gtest.h>

#include "lib/core/HashMap.h"
#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/http/CookieJar.h"
#include "lib/http/HttpCookie.h"
#include "lib/mime/MimeHeader.h"
#include "lib/text/ClsXml.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <filesystem>
#include <memory>
#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// Fills in a default domain only when the text had no Domain attribute, so matching and saving
// always have one.
void parse(const char *text, _voCookie &c, const char *domain = "www.example.com")
{
    LogNull log;
    loadCookieFromMimeField(c, text, 0, log);
    if (c.domain.isEmpty())
        c.domain.setString(domain);
}

// Loads the jar for host and builds the Cookie header value for a request with that TLS flag and
// path. Returns "<no jar>" when loadCookieJar returns null, as it does when no jar exists for the
// base domain. The unique_ptr owns the loaded jar.
std::string cookieLine(_voHashMap &jars, const char *host, bool tls, const char *path)
{
    CookieMgr mgr;
    LogNull log;
    std::unique_ptr<_voCookieJar> jar(loadCookieJar(mgr, "memory", &jars, host, path, log));
    if (!jar)
        return "<no jar>";
    StringBuffer out;
    cookieHeaderValue(*jar, host, tls, path, out);
    return out.getString();
}

// The host is both the default domain and the key that picks the jar. The result is whatever
// saveCookie reports.
bool store(_voHashMap &jars, const char *host, const char *setCookie)
{
    _voCookie c;
    parse(setCookie, c, host);
    CookieMgr mgr;
    LogNull log;
    return saveCookie(mgr, "memory", &jars, host, c, log, nullptr);
}

} // namespace

TEST(CookieTest, SetCookieAttributes)
{
    _voCookie c;
    parse("a3=\"x y\"; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure; HttpOnly; Domain=\".WWW.Example.com:8080\"; "
          "Path=/docs; SameSite=Lax; Priority=High; Port=80; Comment=c; Discard",
          c);
    EXPECT_STREQ(c.name.getString(), "a3");
    // Quotes around a value are kept as part of it.
    EXPECT_STREQ(c.value.getString(), "\"x y\"");
    EXPECT_STREQ(c.domain.getString(), ".example.com");
    EXPECT_STREQ(c.path.getString(), "/docs");
    EXPECT_STREQ(c.expire.getString(), "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_STREQ(c.sameSite.getString(), "Lax");
    EXPECT_STREQ(c.priority.getString(), "High");
    EXPECT_TRUE(c.secure);
    EXPECT_TRUE(c.httpOnly);
    EXPECT_TRUE(c.discard);
    EXPECT_TRUE(isCookieExpired(c));

    _voCookie flag;
    // A bare name without '=' gives an empty value. The version attribute is parsed as a number.
    parse("justaname; version=1", flag);
    EXPECT_STREQ(flag.name.getString(), "justaname");
    EXPECT_TRUE(flag.value.isEmpty());
    EXPECT_EQ(flag.version, 1);
    EXPECT_FALSE(isCookieExpired(flag));

    _voCookie quoted;
    // A ';' inside quotes does not end the value.
    parse("q=\"a;b\"; path=/", quoted);
    EXPECT_STREQ(quoted.value.getString(), "\"a;b\"");
}

TEST(CookieTest, MaxAgeDecidesExpiry)
{
    _voCookie gone, kept;
    // Max-Age=0 expires the cookie even though its Expires lies far ahead: Max-Age decides.
    parse("a=1; Max-Age=0; Expires=Wed, 21 Oct 2099 07:28:00 GMT", gone);
    EXPECT_TRUE(isCookieExpired(gone));
    parse("a=1; Max-Age=3600", kept);
    EXPECT_EQ(kept.maxAge, 3600);
    // A positive Max-Age also fills expire, which is what gets stored.
    EXPECT_FALSE(kept.expire.isEmpty());
    EXPECT_FALSE(isCookieExpired(kept));
}

TEST(CookieTest, ExpiryDatesFarAheadOrUnreadable)
{
    // A fuzzing finding: a five-digit year once overflowed the time conversion.
    _voCookie far, garbled;
    // A five-digit year in a garbled date must not be read as a past time.
    parse("id=a3fWa; Expires=Wed,2 1 Oct 60195 07:28:\x1c", far);
    EXPECT_FALSE(isCookieExpired(far));
    parse("id=1; Expires=not a date", garbled);
    EXPECT_FALSE(isCookieExpired(garbled));
    _voCookie huge;
    // A Max-Age far beyond any integer range still counts as not expired and still yields an
    // expire value.
    parse("id=1; Max-Age=8888888888888888888888888888888881", huge);
    EXPECT_FALSE(isCookieExpired(huge));
    EXPECT_FALSE(huge.expire.isEmpty());
}

TEST(CookieTest, ResponseCookiesTakeTheDefaultDomainOrAreDropped)
{
    MimeHeader h;
    LogNull log;
    h.addMimeField("Set-Cookie", "a=1", false, log);
    h.addMimeField("Set-Cookie2", "b=2; Domain=other.example.com", false, log);
    h.addMimeField("Set-CookieX", "c=3", false, log);
    ExtPtrArray list;
    list.setOwnsObjects(true);
    // Set-Cookie gives version 0 and Set-Cookie2 gives version 1. Set-CookieX is not a cookie
    // header. The default domain comes from the URL, lowercased and without scheme or port.
    getCookies(h, list, "HTTPS://Shop.Example.com:443", log);
    ASSERT_EQ(list.getSize(), 2);
    auto *a = static_cast<_voCookie *>(list.elementAt(0));
    auto *b = static_cast<_voCookie *>(list.elementAt(1));
    EXPECT_STREQ(a->domain.getString(), "shop.example.com");
    EXPECT_EQ(a->version, 0);
    EXPECT_EQ(b->version, 1);
    ExtPtrArray none;
    none.setOwnsObjects(true);
    // Without a default URL, a cookie lacking a Domain attribute is dropped. Only b, which names
    // its own domain, is kept.
    getCookies(h, none, nullptr, log);
    EXPECT_EQ(none.getSize(), 1);
}

TEST(CookieTest, MatchingByDomainAndPath)
{
    struct Case {
        const char *domain;
        const char *path;
        const char *host;
        const char *requestPath;
        bool match;
    } cases[] = {
        {"example.com", "", "example.com", "/x", true},
        {".example.com", "/", "www.example.com", "/x", true},
        {"example.com", "", "www.example.com", "/", true},
        {"example.com", "", "badexample.com", "/", false},
        {"www.example.com", "", "example.com", "/", false},
        {"example.com", "/app", "example.com", "/app", true},
        {"example.com", "/app", "example.com", "/app/x", true},
        {"example.com", "/app", "example.com", "/apple", false},
        {"example.com", "/app/", "example.com", "/app/x", true},
        {"example.com", "/App", "example.com", "/app", false},
    };
    for (const Case &c : cases) {
        _voCookie k;
        k.domain.setString(c.domain);
        k.path.setString(c.path);
        EXPECT_EQ(cookieMatches(k, c.host, c.requestPath), c.match) << c.domain << " " << c.path << " " << c.host;
    }
}

TEST(CookieTest, MemoryJarRoundTripAndCookieLine)
{
    _voHashMap jars;
    ASSERT_TRUE(store(jars, "www.example.com", "a=1; Path=/; HttpOnly"));
    ASSERT_TRUE(store(jars, "shop.example.com", "b=2; Path=/shop"));
    // Three cookies from two hosts of the same base domain are saved. The last one is Secure.
    ASSERT_TRUE(store(jars, "www.example.com", "s=secret; Secure"));
    // One jar for the base domain, named after it.
    EXPECT_TRUE(jars.hashContains("example_com.xml"));
    EXPECT_EQ(jars.getCount(), 1);
    // The Secure cookie is left out without TLS. With TLS the cookies follow in the order they
    // were saved.
    EXPECT_EQ(cookieLine(jars, "www.example.com", false, "/any/path"), "a=1");
    EXPECT_EQ(cookieLine(jars, "www.example.com", true, "/"), "a=1; s=secret");
    // A cookie with Path=/shop reaches /shop/cart, while the '/'-path cookies of www are not sent
    // to shop.
    EXPECT_EQ(cookieLine(jars, "shop.example.com", false, "/shop/cart"), "b=2");
    // A new value replaces the old one under the same domain, path and name.
    ASSERT_TRUE(store(jars, "www.example.com", "a=9; Path=/"));
    EXPECT_EQ(cookieLine(jars, "www.example.com", false, "/"), "a=9");
    // A past expiry deletes it.
    ASSERT_TRUE(store(jars, "www.example.com", "a=0; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT"));
    EXPECT_EQ(cookieLine(jars, "www.example.com", false, "/"), "");
    // A host with no jar at all yields null rather than an empty jar.
    EXPECT_EQ(cookieLine(jars, "other.org", false, "/"), "<no jar>");
}

TEST(CookieTest, ElementTagsSpellOutNameCharacters)
{
    struct Case {
        const char *name;
        const char *tag;
    } cases[] = {
        {"x|y", "x__VERTBAR__y"},
        {"a*b%c[d]", "a__ASTERISK__b__PCT__c__LBRACK__d__RBRACK__"},
        {"1P_JAR", "__x31__P_JAR"},
        {"a:b", "a__x3A__b"},
        {"plain-name.v2", "plain-name.v2"},
    };
    for (const Case &c : cases) {
        StringBuffer tag, back;
        CookieMgr::nameToTag(c.name, tag);
        EXPECT_STREQ(tag.getString(), c.tag);
        // tagToName must undo nameToTag exactly, or stored cookies would come back under other
        // names.
        CookieMgr::tagToName(tag.getString(), back);
        EXPECT_STREQ(back.getString(), c.name);
    }
    _voHashMap jars;
    // Names that need escaping survive a save and load, and come back in the order they were
    // saved.
    ASSERT_TRUE(store(jars, "example.com", "x|y=1"));
    ASSERT_TRUE(store(jars, "example.com", "1P_JAR=2"));
    EXPECT_EQ(cookieLine(jars, "example.com", false, "/"), "x|y=1; 1P_JAR=2");
}

TEST(CookieTest, FileJarsAndTheirMessages)
{
    testsupport::TempDir dir;
    CookieMgr mgr;
    _voCookie c;
    parse("sid=abc; Path=/; Secure; Expires=Fri, 01 Jan 2100 00:00:00 GMT", c, "api.example.co.uk");
    RecordingLog log;
    // The host is given in mixed case. The file is named after the base domain, which for this
    // host includes the two-label "co.uk" ending.
    ASSERT_TRUE(saveCookie(mgr, dir.path().c_str(), nullptr, "API.example.co.uk", c, log, nullptr));
    const std::string file = dir.file("example_co_uk.xml");
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string xml = testsupport::readFile(file);
    // Each cookie is keyed by domain, path and name joined with commas. A Max-Age that was never
    // set is not written.
    EXPECT_NE(xml.find("key=\"api.example.co.uk,/,sid\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("secure=\"yes\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("maxAge"), std::string::npos) << xml;

    // A different host of the same base domain loads the same file.
    std::unique_ptr<_voCookieJar> jar(loadCookieJar(mgr, dir.path().c_str(), nullptr, "www.example.co.uk", "/", log));
    ASSERT_TRUE(jar);
    ASSERT_EQ(jar->numCookies(), 1);
    EXPECT_TRUE(jar->cookieAt(0)->secure);
    EXPECT_STREQ(jar->cookieAt(0)->value.getString(), "abc");

    RecordingLog missing;
    // A missing jar file yields null.
    EXPECT_EQ(loadCookieJar(mgr, dir.path().c_str(), nullptr, "nothing.org", "/", missing), nullptr);
    _voHashMap jars;
    RecordingLog empty;
    EXPECT_EQ(loadCookieJar(mgr, "Memory", &jars, "nothing.org", "/", empty), nullptr);

    // A broken jar file is reported, not replaced by guesswork.
    ASSERT_TRUE(testsupport::writeFile(dir.file("broken_org.xml"), "<cookies><cookie key="));
    RecordingLog broken;
    EXPECT_EQ(loadCookieJar(mgr, dir.path().c_str(), nullptr, "broken.org", "/", broken), nullptr);
    EXPECT_TRUE(broken.hasError("Failed to load cookie jar XML."));
}

TEST(CookieTest, LogsNeverShowTheValue)
{
    _voCookie c;
    parse("session=topsecretvalue; Path=/", c);
    RecordingLog log;
    // logCookie must log the name but never the value, which is checked against every logged
    // entry.
    logCookie(c, log);
    for (const std::string &d : log.data)
        EXPECT_EQ(d.find("topsecretvalue"), std::string::npos) << d;
    EXPECT_TRUE(log.hasData("Name=session"));
}
