/*
 * Reads and writes cookie jars. Each base domain has one XML document whose "cookies" root holds a
 * "cookie" element per cookie. The element carries a "domain,path,name" key attribute, the other
 * fields as attributes, and one child whose tag is the encoded name and whose content is the
 * value. GetDomainCookiesXml loads a jar from a file or from the map chosen by isMemoryCookieMode.
 * loadCookieJar turns that jar into cookie objects, dropping expired ones. saveCookie loads, edits
 * and writes the whole jar back through storeJar. nameToTag and tagToName keep names valid as
 * element tags.
 */
#include "lib/http/CookieJar.h"

#include "lib/core/HashMap.h"
#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/http/HttpCookie.h"
#include "lib/net/UrlUtilities.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/text/ClsXml.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace vorlane {

namespace {

// Characters of cookie names that the jar format spells out in element tags.
struct TagWord {
    char c;
    const char *word;
};
// Checked before the name-character rules, so these characters are always spelled out as words and
// never escaped as hex.
const TagWord kTagWords[] = {{'*', "__ASTERISK__"}, {'|', "__VERTBAR__"}, {'%', "__PCT__"},
                             {'[', "__LBRACK__"},   {']', "__RBRACK__"}};

// Bytes from 0x80 up count as name characters, so UTF-8 names pass through unchanged; digits, '-'
// and '.' are allowed only after the first byte.
bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

using XmlRef = RefReleaser<ClsXml>;

// A cookie with domain ".example.com", path "/" and name "sid" gets the key ".example.com,/,sid".
// loadCookieJar reads the domain and path back from the first two commas.
void cookieKey(const _voCookie &c, StringBuffer &out)
{
    out.clear();
    out.appendSb(c.domain);
    out.append(",");
    out.appendSb(c.path);
    out.append(",");
    out.appendSb(c.name);
}

// Adds a separator only when the directory lacks one, so "jars" and "jars/" both give
// "jars/example_com.xml".
void jarFilePath(const char *dir, const StringBuffer &name, StringBuffer &out)
{
    out.setString(dir);
    if (!out.endsWith("/") && !out.endsWith("\\"))
        out.append("/");
    out.appendSb(name);
}

// Finds the "cookie" element with the key; the index, or -1.
int32_t findCookieElement(ClsXml &root, const StringBuffer &key)
{
    StringBuffer k;
    // A linear scan over the root's children. Elements with another tag or without a key attribute
    // are skipped, and the first match wins.
    for (int32_t i = 0; i < root.get_NumChildren(); ++i) {
        XmlRef child(root.getChildNoLog(i));
        if (child.p == nullptr)
            continue;
        k.clear();
        if (child.p->tagEquals("cookie") && child.p->getAttrValue("key", k) && k.equalsSb(key))
            return i;
    }
    return -1;
}

// An empty or null value removes the attribute, so a field cleared since the last save does not
// keep its old value in the jar.
void setOrRemoveAttr(ClsXml &node, const char *name, const char *value, LogBase &log)
{
    if (value == nullptr || *value == '\0')
        node.removeAttribute(name);
    else
        node.setAttribute(name, value, log);
}

// In memory mode the jar text replaces the map entry (delete, then insert). Otherwise the document
// is written to the jar's file in the cookie directory. The result tells whether the store worked.
bool storeJar(const char *cookieDir, _voHashMap *memoryJars, const StringBuffer &name, ClsXml &xml, LogBase &log)
{
    if (isMemoryCookieMode(cookieDir, memoryJars)) {
        StringBuffer text;
        xml.getXmlSb(false, text);
        memoryJars->hashDelete(name.getString());
        return memoryJars->hashInsertString(name.getString(), text.getString());
    }
    StringBuffer path;
    jarFilePath(cookieDir, name, path);
    if (!xml.saveXml(path.getString(), log)) {
        log.logError("Failed to save cookie jar XML");
        log.logData("CookieFilename", path.getString());
        return false;
    }
    return true;
}

} // namespace

// Leading dots are stripped after normalizing, so ".example.com" and "example.com" share one jar;
// a base domain of example.com gives "example_com.xml". A null host is taken as empty.
bool CookieMgr::jarName(const char *host, StringBuffer &out)
{
    StringBuffer h(host != nullptr ? host : "");
    normalizeCookieDomain(h);
    while (h.beginsWith("."))
        h.removeRange(0, 1);
    StringBuffer base;
    getCookieBaseDomain(h.getString(), base);
    out.clear();
    if (base.isEmpty())
        return false;
    base.replaceChar('.', '_');
    out.appendSb(base);
    out.append(".xml");
    return true;
}

// The first byte may be a tag word, a name-start byte or an escape; later bytes may also be
// digits, '-' or '.'. For example, "1P_JAR" becomes "__x31__P_JAR" and "a*b" becomes
// "a__ASTERISK__b".
void CookieMgr::nameToTag(const char *name, StringBuffer &out)
{
    out.clear();
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name != nullptr ? name : ""); *p; ++p) {
        const TagWord *w = nullptr;
        for (const TagWord &t : kTagWords)
            if (t.c == static_cast<char>(*p))
                w = &t;
        if (w != nullptr) {
            out.append(w->word);
        } else if (p == reinterpret_cast<const unsigned char *>(name) ? isNameStart(*p) : isNameChar(*p)) {
            out.appendN(p, 1);
        } else {
            // Any other byte would make the jar ill-formed XML ("1P_JAR", "a=b", "x y").
            char esc[12];
            std::snprintf(esc, sizeof esc, "__x%02X__", *p);
            out.append(esc);
        }
    }
}

// Undoes nameToTag in two passes: tag words first, then each "__xHH__" back to its byte, so
// "__x31__P_JAR" gives "1P_JAR". A "__x" not followed by hex digits and "__" is kept as it stands.
void CookieMgr::tagToName(const char *tag, StringBuffer &out)
{
    out.setString(tag != nullptr ? tag : "");
    for (const TagWord &t : kTagWords) {
        const char one[2] = {t.c, '\0'};
        out.replaceAll(t.word, one);
    }
    if (!out.containsSubstring("__x"))
        return;
    StringBuffer decoded;
    const char *p = out.getString();
    while (*p != '\0') {
        unsigned int code = 0;
        if (std::strncmp(p, "__x", 3) == 0 && std::sscanf(p + 3, "%2X", &code) == 1 && std::strncmp(p + 5, "__", 2) == 0) {
            const char b[2] = {static_cast<char>(code), '\0'};
            decoded.appendN(b, 1);
            p += 7;
        } else {
            decoded.appendN(p++, 1);
        }
    }
    out.takeSb(decoded);
}

bool isMemoryCookieMode(const char *cookieDir, const _voHashMap *memoryJars)
{
    return memoryJars != nullptr && (cookieDir == nullptr || *cookieDir == '\0' || strcasecmp(cookieDir, "memory") == 0);
}

// The CookieMgr argument is not used. A missing map entry or a missing file returns false with an
// informational message, and saveCookie treats that as an empty jar.
bool GetDomainCookiesXml(CookieMgr &, const char *cookieDir, _voHashMap *memoryJars, const char *domain, ClsXml &xml,
                         LogBase &log)
{
    StringBuffer name;
    if (!CookieMgr::jarName(domain, name))
        return false;
    if (isMemoryCookieMode(cookieDir, memoryJars)) {
        StringBuffer text;
        if (!memoryJars->hashLookupString(name.getString(), text)) {
            log.logInfo("No cookies exist yet.");
            return false;
        }
        return xml.loadXml(text, true, log);
    }
    StringBuffer path;
    jarFilePath(cookieDir != nullptr ? cookieDir : "", name, path);
    bool unable = false;
    if (!FileSys::checkFileExists(path.getString(), log, unable)) {
        log.logInfo("Cookie file does not yet exist. (this is not an error)");
        return false;
    }
    if (!xml.loadXmlFile(path.getString(), true, log)) {
        log.logError("Failed to load cookie jar XML.");
        return false;
    }
    return true;
}

_voCookieJar *loadCookieJar(CookieMgr &mgr, const char *cookieDir, _voHashMap *memoryJars, const char *domain,
                            const char * /*path*/, LogBase &log)
{
    XmlRef xml(ClsXml::createNewCls());
    if (xml.p == nullptr || !GetDomainCookiesXml(mgr, cookieDir, memoryJars, domain, *xml.p, log))
        return nullptr;
    // A document without children yields no jar, as does one whose cookies are all expired or
    // malformed.
    if (xml.p->get_NumChildren() == 0) {
        log.logInfo("Cookie XML is empty");
        return nullptr;
    }
    _voCookieJar *jar = new (std::nothrow) _voCookieJar();
    if (jar == nullptr)
        return nullptr;
    StringBuffer key, attr, tag;
    for (int32_t i = 0; i < xml.p->get_NumChildren(); ++i) {
        XmlRef el(xml.p->getChildNoLog(i));
        if (el.p == nullptr || !el.p->tagEquals("cookie"))
            continue;
        key.clear();
        el.p->getAttrValue("key", key);
        const char *c1 = key.findFirstChar(',');
        const char *c2 = c1 != nullptr ? std::strchr(c1 + 1, ',') : nullptr;
        // The key must be domain,path,name with a non-empty domain and something after the second
        // comma, or the element is skipped. The name part of the key is not read: the name comes
        // from the child element's tag.
        if (c1 == nullptr || c2 == nullptr || c1 == key.getString() || c2[1] == '\0')
            continue;
        _voCookie *c = new (std::nothrow) _voCookie();
        if (c == nullptr)
            break;
        c->domain.appendN(key.getString(), static_cast<uint32_t>(c1 - key.getString()));
        normalizeCookieDomain(c->domain);
        c->path.appendN(c1 + 1, static_cast<uint32_t>(c2 - c1 - 1));
        el.p->getAttrValue("priority", c->priority);
        el.p->getAttrValue("expire", c->expire);
        // A missing or zero "v" leaves the cookie's default version; max-age and discard are read
        // only for version 1 cookies.
        const int32_t v = el.p->getAttrValueInt("v");
        if (v != 0)
            c->version = v;
        attr.clear();
        c->secure = el.p->getAttrValue("secure", attr) && attr.equals("yes");
        if (c->version == 1) {
            c->maxAge = el.p->getAttrValueInt("maxAge");
            attr.clear();
            c->discard = el.p->getAttrValue("discard", attr) && attr.equals("yes");
        }
        // Expired cookies are logged and left out of the returned jar but stay in the stored
        // document, because loading never rewrites it.
        if (isCookieExpired(*c)) {
            log.logData("expiredCookie", key.getString());
            log.logData("path", c->path.getString());
            log.logData("expiration", c->expire.getString());
            delete c;
            continue;
        }
        // A cookie element without a child has no name or value and is skipped.
        XmlRef nameEl(el.p->getChildNoLog(0));
        if (nameEl.p == nullptr) {
            delete c;
            continue;
        }
        tag.clear();
        nameEl.p->getTag(tag);
        CookieMgr::tagToName(tag.getString(), c->name);
        nameEl.p->getContentSb(c->value);
        jar->cookies.appendObject(c);
    }
    // Returns null rather than an empty jar, so a non-null jar always holds at least one cookie.
    if (jar->numCookies() == 0) {
        delete jar;
        return nullptr;
    }
    return jar;
}

bool saveCookie(CookieMgr &mgr, const char *cookieDir, _voHashMap *memoryJars, const char *host,
                const _voCookie &cookie, LogBase &log, ProgressMonitor *progress)
{
    (void)mgr;
    LogContextExitor ctx(log, "saveCookie");
    StringBuffer normHost(host != nullptr ? host : "");
    normalizeCookieDomain(normHost);
    // The progress event carries every field of the cookie, the value included, as XML text.
    if (progress != nullptr) {
        XmlRef ev(ClsXml::createNewCls());
        if (ev.p != nullptr) {
            ev.p->put_Tag("SavingCookie");
            ev.p->newChild2("CookieDir", cookieDir != nullptr ? cookieDir : "");
            ev.p->newChild2("Name", cookie.name.getString());
            ev.p->newChild2("Value", cookie.value.getString());
            ev.p->newChild2("Domain", cookie.domain.getString());
            ev.p->newChild2("Path", cookie.path.getString());
            ev.p->newChild2("Expire", cookie.expire.getString());
            ev.p->newChild2("Priority", cookie.priority.getString());
            StringBuffer text;
            ev.p->getXmlSb(true, text);
            progress->progressInfo("SavingCookie", text.getString());
        }
    }
    const bool memory = isMemoryCookieMode(cookieDir, memoryJars);
    StringBuffer name;
    if (!CookieMgr::jarName(normHost.getString(), name)) {
        log.logError(memory ? "Failed to get cookie hashkey." : "Failed to get cookie filename.");
        return false;
    }
    XmlRef xml(ClsXml::createNewCls());
    if (xml.p == nullptr)
        return false;
    {
        LogNull quiet(log);
        // Any load failure, a jar that does not exist yet included, starts a fresh "cookies"
        // document, and its messages stay out of the caller's log.
        if (!GetDomainCookiesXml(mgr, cookieDir, memoryJars, normHost.getString(), *xml.p, quiet)) {
            xml.p->Clear();
            xml.p->put_Tag("cookies");
        }
    }
    StringBuffer key;
    cookieKey(cookie, key);
    const int32_t index = findCookieElement(*xml.p, key);
    // An expired cookie is never stored. If the jar does not hold it, nothing is written;
    // otherwise its element is removed and the jar is rewritten.
    if (isCookieExpired(cookie)) {
        log.logInfo("Cookie is expired.  Not saving and will delete if already exists.");
        log.logData("expiration", cookie.expire.getString());
        if (index < 0)
            return true;
        XmlRef el(xml.p->getChildNoLog(index));
        if (el.p != nullptr)
            el.p->RemoveFromTree();
        return storeJar(cookieDir, memoryJars, name, *xml.p, log);
    }
    // An element with the same key is updated in place, so saving the same cookie twice leaves one
    // element.
    XmlRef el(index >= 0 ? xml.p->getChildNoLog(index) : xml.p->newChild("cookie", ""));
    if (el.p == nullptr)
        return false;
    el.p->setAttribute("key", key.getString(), log);
    el.p->setAttributeInt("v", cookie.version, log);
    setOrRemoveAttr(*el.p, "expire", cookie.expire.getString(), log);
    setOrRemoveAttr(*el.p, "priority", cookie.priority.getString(), log);
    StringBuffer num;
    // A max-age of 0 is left out of the jar rather than stored as "0".
    if (cookie.maxAge != 0)
        num.appendInt(cookie.maxAge);
    setOrRemoveAttr(*el.p, "maxAge", num.getString(), log);
    setOrRemoveAttr(*el.p, "secure", cookie.secure ? "yes" : nullptr, log);
    setOrRemoveAttr(*el.p, "discard", cookie.discard ? "yes" : nullptr, log);
    StringBuffer tag;
    CookieMgr::nameToTag(cookie.name.getString(), tag);
    // The first child holds the name and value; it is renamed and refilled, or created for a new
    // element.
    XmlRef nameEl(el.p->getChildNoLog(0));
    if (nameEl.p != nullptr) {
        nameEl.p->put_Tag(tag.getString());
        nameEl.p->put_Content(cookie.value.getString());
    } else {
        XmlRef added(el.p->newChild(tag.getString(), cookie.value.getString()));
    }
    return storeJar(cookieDir, memoryJars, name, *xml.p, log);
}

} // namespace vorlane
