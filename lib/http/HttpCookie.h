// Cookies: one cookie as parsed from a Set-Cookie or Set-Cookie2 field, the cookies of a
// response header, expiry, matching a request and the value of the Cookie line.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class MimeField;
class MimeHeader;

class _voCookie : public NonRefCountedObj {
public:
    _voCookie() = default;
    ~_voCookie() override;
    _voCookie(const _voCookie &) = delete;
    _voCookie &operator=(const _voCookie &) = delete;

    void reset();

    StringBuffer domain;
    StringBuffer name;
    StringBuffer value;
    int32_t version = 0;
    StringBuffer path;
    StringBuffer expire;
    StringBuffer priority;
    StringBuffer sameSite;
    bool discard = false;
    int32_t maxAge = 0;
    bool secure = false;
    bool httpOnly = false;
};

// The cookies of one base domain in file order (owned).
class _voCookieJar : public NonRefCountedObj {
public:
    _voCookieJar() { cookies.setOwnsObjects(true); }
    ~_voCookieJar() override = default;

    int32_t numCookies() const { return cookies.getSize(); }
    _voCookie *cookieAt(int32_t index) const { return static_cast<_voCookie *>(cookies.elementAt(index)); }

    ExtPtrArray cookies;
};

// Trimmed, lower-cased, without a leading "http://" or "https://", a leading ".www." turned
// into ".", cut at the first ":".
void normalizeCookieDomain(StringBuffer &domain);

// Appends every cookie of the header's Set-Cookie and Set-Cookie2 fields to out (owned by the
// caller); a cookie without a domain takes the default domain or is dropped without one.
bool getCookies(const MimeHeader &header, ExtPtrArray &out, const char *defaultDomain, LogBase &log);
// Parses one field value into the cookie (every field reset first).
bool loadCookieFromMimeField(_voCookie &cookie, const char *fieldValue, int32_t version, LogBase &log);
bool isCookieExpired(const _voCookie &cookie);
bool cookieMatches(const _voCookie &cookie, const char *domain, const char *requestPath);
// The value of the Cookie line for a request: matching cookies joined by "; ", secure ones
// only over TLS, the first of several with one name.
void cookieHeaderValue(const _voCookieJar &jar, const char *domain, bool tls, const char *requestPath,
                       StringBuffer &out);
// The cookie's value itself is a credential and is never logged in clear.
void logCookie(const _voCookie &cookie, LogBase &log);

} // namespace vorlane
