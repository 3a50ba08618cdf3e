// Set-Cookie values from servers: parsing, matching, the Cookie line, and a round trip through
// an in-memory jar (element tags made from outside cookie names).
#include "lib/core/HashMap.h"
#include "lib/core/LogBase.h"
#include "lib/http/CookieJar.h"
#include "lib/http/HttpCookie.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 20000)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    LogNull log;
    _voCookie c;
    loadCookieFromMimeField(c, text.c_str(), 0, log);
    if (c.domain.isEmpty())
        c.domain.setString("www.example.com");
    cookieMatches(c, "www.example.com", "/a/b");
    isCookieExpired(c);

    _voHashMap jars;
    CookieMgr mgr;
    saveCookie(mgr, "memory", &jars, "www.example.com", c, log, nullptr);
    std::unique_ptr<_voCookieJar> jar(loadCookieJar(mgr, "memory", &jars, "www.example.com", "/", log));
    if (jar) {
        StringBuffer line;
        cookieHeaderValue(*jar, "www.example.com", true, "/a", line);
    }
    StringBuffer tag, back;
    CookieMgr::nameToTag(text.c_str(), tag);
    CookieMgr::tagToName(tag.getString(), back);
    return 0;
}
