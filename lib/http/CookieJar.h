// Cookie jars: one XML document per base domain ("cookies" with one "cookie" element per
// cookie), kept as files in a cookie directory or, when the directory is "memory", as texts in
// an in-memory map. CookieMgr is the stateless object the jar operations are called through.
#pragma once

#include <cstdint>

namespace vorlane {

class ClsXml;
class LogBase;
class ProgressMonitor;
class StringBuffer;
class _voCookie;
class _voCookieJar;
class _voHashMap;

class CookieMgr {
public:
    CookieMgr() = default;
    virtual ~CookieMgr() = default;

    // The jar's name for a host: its base domain with "." turned into "_" and ".xml"
    // appended; false when the host has no base domain.
    static bool jarName(const char *host, StringBuffer &out);
    // A cookie name as an element tag, and back.
    static void nameToTag(const char *name, StringBuffer &out);
    static void tagToName(const char *tag, StringBuffer &out);
};

// Memory mode: a map is given and the directory is empty or "memory" (any case).
bool isMemoryCookieMode(const char *cookieDir, const _voHashMap *memoryJars);

// The jar of the domain's base domain with every cookie that has not expired, or null (the
// caller deletes it).
_voCookieJar *loadCookieJar(CookieMgr &mgr, const char *cookieDir, _voHashMap *memoryJars, const char *domain,
                            const char *path, LogBase &log);
// Loads the jar document of the domain into xml.
bool GetDomainCookiesXml(CookieMgr &mgr, const char *cookieDir, _voHashMap *memoryJars, const char *domain,
                         ClsXml &xml, LogBase &log);
// Stores the cookie in the host's jar, or removes it there when it has expired.
bool saveCookie(CookieMgr &mgr, const char *cookieDir, _voHashMap *memoryJars, const char *host,
                const _voCookie &cookie, LogBase &log, ProgressMonitor *progress);

} // namespace vorlane
