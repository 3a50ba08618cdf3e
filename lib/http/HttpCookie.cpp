/*
 * Turns Set-Cookie and Set-Cookie2 field values into cookie objects, decides whether a cookie has
 * expired or applies to a request, and builds the value of the Cookie line. getCookies runs each
 * such field of a response header through loadCookieFromMimeField, which resets the cookie and
 * then fills it one attribute at a time. normalizeCookieDomain is applied both to parsed domains
 * and to request hosts, so the two compare alike in cookieMatches. cookieHeaderValue calls
 * cookieMatches for each cookie of a jar. isCookieExpired reads the expiry text that the Max-Age
 * handling writes. A cookie's value is wiped with secureClear rather than plainly cleared whenever
 * it is dropped.
 */
#include "lib/http/HttpCookie.h"

#include "lib/core/DateText.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/mime/MimeHeader.h"

#include <cstdlib>
#include <cstring>

namespace vorlane {

namespace {

// Every double quote is removed, not only the outer pair, so `"a"b"` becomes `ab`.
void removeQuotes(StringBuffer &sb) { sb.removeChar('"'); }

// The current UTC time moved by a number of seconds, in RFC 822 form.
void rfc822FromNow(int64_t seconds, StringBuffer &out)
{
    // The seconds are added to the Unix time before conversion, so 3600 gives the RFC 822 date one
    // hour from now. out is cleared first, so any earlier expiry text is replaced.
    UnixTime64 t;
    t.setCurrentTime();
    t.m_seconds += seconds;
    VorlaneSysTime st;
    t.toVorlaneSysTime(st);
    out.clear();
    st.appendRfc822(out);
}

} // namespace

// The value is wiped on destruction, the same way reset wipes it.
_voCookie::~_voCookie() { value.secureClear(); }

// Returns every field to its default so that a reused cookie carries nothing over from an earlier
// field; loadCookieFromMimeField relies on this before it parses.
void _voCookie::reset()
{
    domain.clear();
    name.clear();
    value.secureClear();
    version = 0;
    path.clear();
    expire.clear();
    priority.clear();
    sameSite.clear();
    discard = false;
    maxAge = 0;
    secure = false;
    httpOnly = false;
}

void normalizeCookieDomain(StringBuffer &domain)
{
    domain.trimWhitespace();
    domain.toLowerCase();
    if (domain.beginsWith("http://"))
        domain.removeRange(0, 7);
    else if (domain.beginsWith("https://"))
        domain.removeRange(0, 8);
    if (domain.beginsWith(".www."))
        domain.removeRange(0, 4);
    // Dropping a port lets "example.com:8080" compare equal to a cookie domain of "example.com".
    domain.truncateAtFirstChar(':');
}

bool loadCookieFromMimeField(_voCookie &cookie, const char *fieldValue, int32_t version, LogBase &log)
{
    (void)log;
    cookie.reset();
    // The version comes from the field name (0 for Set-Cookie, 1 for Set-Cookie2); a Version
    // attribute may later change it.
    cookie.version = version;
    StringBuffer text(fieldValue != nullptr ? fieldValue : "");
    ExtPtrArraySb pieces;
    pieces.setOwnsObjects(true);
    // Attributes are separated by ';'. Each piece is trimmed below, and empty pieces are skipped.
    text.split(pieces, ';', true, true);
    bool hasMaxAge = false;
    int64_t maxAge = 0;
    for (int32_t i = 0; i < pieces.getSize(); ++i) {
        StringBuffer *piece = pieces.sbAt(i);
        if (piece == nullptr)
            continue;
        piece->trimWhitespace();
        if (piece->isEmpty())
            continue;
        // A piece without '=' is a flag. Any other bare word becomes the cookie name with an empty
        // value: "sid; Secure" gives the name sid, no value and secure set.
        const char *eq = piece->findFirstChar('=');
        if (eq == nullptr) {
            if (piece->equalsIgnoreCase("secure"))
                cookie.secure = true;
            else if (piece->equalsIgnoreCase("discard"))
                cookie.discard = true;
            else if (piece->equalsIgnoreCase("httponly"))
                cookie.httpOnly = true;
            else {
                cookie.name.setFromSb(*piece);
                cookie.value.secureClear();
            }
            continue;
        }
        StringBuffer name, value;
        // The name is the text before the first '=' and the value is everything after it, so
        // "a=b=c" gives the name a and the value "b=c".
        name.appendN(piece->getString(), static_cast<uint32_t>(eq - piece->getString()));
        value.append(eq + 1);
        name.trimWhitespace();
        value.trimWhitespace();
        if (name.equalsIgnoreCase("domain")) {
            removeQuotes(value);
            normalizeCookieDomain(value);
            cookie.domain.setFromSb(value);
        } else if (name.equalsIgnoreCase("path")) {
            removeQuotes(value);
            cookie.path.setFromSb(value);
        } else if (name.equalsIgnoreCase("samesite")) {
            removeQuotes(value);
            cookie.sameSite.setFromSb(value);
        } else if (name.equalsIgnoreCase("expires")) {
            removeQuotes(value);
            cookie.expire.setFromSb(value);
        } else if (name.equalsIgnoreCase("priority")) {
            removeQuotes(value);
            cookie.priority.setFromSb(value);
        } else if (name.equalsIgnoreCase("version")) {
            // Only 0 and 1 are accepted; any other number leaves the version taken from the field
            // name.
            const int32_t v = value.intValue();
            if (v == 0 || v == 1)
                cookie.version = v;
        } else if (name.equalsIgnoreCase("max-age")) {
            removeQuotes(value);
            hasMaxAge = true;
            // Text that is not a number parses as 0, so below it marks the cookie as already
            // expired.
            maxAge = std::strtoll(value.getString(), nullptr, 10);
            // The field keeps a clamped copy. Max-Age=3000000000 is stored as 2147483647, while
            // the full 64-bit value stays in the local for the expiry date.
            cookie.maxAge = maxAge > INT32_MAX ? INT32_MAX : maxAge < INT32_MIN ? INT32_MIN : int32_t(maxAge);
        } else if (name.equalsIgnoreCase("port") || name.equalsIgnoreCase("comment") ||
                   name.equalsIgnoreCase("commentUrl")) {
            // not kept
        } else if (!name.isEmpty()) {
            cookie.name.setFromSb(name);
            cookie.value.secureClear();
            cookie.value.setFromSb(value);
        }
    }
    // Max-Age wins over Expires (RFC 6265 5.3): a server removes a cookie with Max-Age=0, and
    // a lifetime in seconds becomes the expiry date that jars keep.
    if (hasMaxAge) {
        // A lifetime beyond a century is taken as a century; the date must stay representable.
        constexpr int64_t kLongestLifetime = 100LL * 366 * 24 * 3600;
        // The epoch date lies in the past, so isCookieExpired reports the cookie as expired. A
        // positive lifetime is capped at 100*366*86400 = 3162240000 seconds: Max-Age=5000000000
        // gives a date 3162240000 seconds from now.
        if (maxAge <= 0)
            cookie.expire.setString("Thu, 01 Jan 1970 00:00:00 GMT");
        else
            rfc822FromNow(maxAge < kLongestLifetime ? maxAge : kLongestLifetime, cookie.expire);
    }
    // This function never fails; malformed text only leaves some fields empty.
    return true;
}

bool getCookies(const MimeHeader &header, ExtPtrArray &out, const char *defaultDomain, LogBase &log)
{
    // The default domain is normalized once and then used for every field that lacks a Domain
    // attribute.
    StringBuffer fallback(defaultDomain != nullptr ? defaultDomain : "");
    normalizeCookieDomain(fallback);
    for (int32_t i = 0; i < header.numFields(); ++i) {
        const MimeField *f = header.getFieldAt(i);
        // The prefix test lets through only candidates; the exact tests below then reject other
        // names, such as "Set-Cookie3".
        if (f == nullptr || !f->m_mfName.beginsWithIgnoreCase("Set-Cookie"))
            continue;
        int32_t version;
        if (f->m_mfName.equalsIgnoreCase("Set-Cookie2"))
            version = 1;
        else if (f->m_mfName.equalsIgnoreCase("Set-Cookie"))
            version = 0;
        else
            continue;
        // An allocation failure stops with false, and the cookies already appended stay in out.
        _voCookie *c = new (std::nothrow) _voCookie();
        if (c == nullptr)
            return false;
        loadCookieFromMimeField(*c, f->m_value.getString(), version, log);
        // A cookie without a domain is kept only when a non-empty default domain is available;
        // otherwise it is deleted.
        if (c->domain.isEmpty()) {
            if (defaultDomain == nullptr || fallback.isEmpty()) {
                delete c;
                continue;
            }
            c->domain.setFromSb(fallback);
        }
        // A cookie that cannot be appended is deleted here because out has not taken ownership of
        // it.
        if (!out.appendObject(c)) {
            delete c;
            return false;
        }
    }
    return true;
}

// A cookie without an expiry date is a session cookie and is never reported as expired. An expiry
// that does not parse is also treated as not expired.
bool isCookieExpired(const _voCookie &cookie)
{
    if (cookie.expire.isEmpty())
        return false;
    VorlaneSysTime when;
    LogNull quiet;
    if (!_voDateParser::parseRfc822Date(cookie.expire.getString(), when, quiet))
        return false;
    UnixTime64 now;
    now.setCurrentTime();
    // The comparison is strict, so a cookie whose expiry equals the current second still counts as
    // live.
    return now.m_seconds > when.getUnixSeconds();
}

bool cookieMatches(const _voCookie &cookie, const char *domain, const char *requestPath)
{
    StringBuffer host(domain != nullptr ? domain : "");
    normalizeCookieDomain(host);
    const char *cd = cookie.domain.getString();
    const char *bare = *cd == '.' ? cd + 1 : cd;
    bool domainOk = host.equalsIgnoreCase(bare);
    if (!domainOk && host.endsWith(cd)) {
        // The match must end at a label boundary: "example.com" is no domain of "badexample.com".
        const uint32_t n = cookie.domain.getSize();
        domainOk = *cd == '.' || (host.getSize() > n && host.getString()[host.getSize() - n - 1] == '.');
    }
    if (!domainOk)
        return false;
    // A null request path, an empty cookie path or "/" matches every path.
    if (requestPath == nullptr || cookie.path.isEmpty() || cookie.path.equals("/"))
        return true;
    const uint32_t n = cookie.path.getSize();
    // The cookie path must be a prefix of the request path; the boundary test that follows rejects
    // partial segments.
    if (std::strncmp(requestPath, cookie.path.getString(), n) != 0)
        return false;
    // "/app" covers "/app" and "/app/x" but not "/apple" (RFC 6265 5.1.4).
    const char next = requestPath[n];
    // A cookie path that ends in '/', such as "/app/", already marks the boundary, so it covers
    // "/app/x".
    return next == '\0' || next == '/' || next == '?' || cookie.path.lastChar() == '/';
}

// out is appended to rather than cleared, and "; " goes before the first cookie only when out
// already has text. Example result: "a=1; b=2".
void cookieHeaderValue(const _voCookieJar &jar, const char *domain, bool tls, const char *requestPath,
                       StringBuffer &out)
{
    ExtPtrArraySb written;
    written.setOwnsObjects(true);
    for (int32_t i = 0; i < jar.numCookies(); ++i) {
        const _voCookie *c = jar.cookieAt(i);
        // Secure cookies are left out of requests that do not use TLS.
        if (c == nullptr || !cookieMatches(*c, domain, requestPath) || (c->secure && !tls))
            continue;
        // The first cookie in jar order wins for a given name; later cookies with the same name
        // are skipped.
        if (written.containsExact(c->name.getString()))
            continue;
        written.appendString(c->name.getString());
        if (!out.isEmpty())
            out.append("; ");
        out.appendSb(c->name);
        out.append("=");
        out.appendSb(c->value);
    }
}

void logCookie(const _voCookie &cookie, LogBase &log)
{
    LogContextExitor ctx(log, "Cookie");
    log.logData("Name", cookie.name.getString());
    log.logData("Value", cookie.value.isEmpty() ? "" : "****");
    log.logData("Domain", cookie.domain.getString());
    log.logData("Path", cookie.path.getString());
    log.logData("Expire", cookie.expire.getString());
    log.logData("Priority", cookie.priority.getString());
}

} // namespace vorlane
