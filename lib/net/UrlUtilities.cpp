/*
 * Provides text helpers for the network layer: ParamString pulls quoted parts out of a string into
 * numbered placeholders, contentTypeFromExtension maps file extensions to content types, and
 * crackUrl splits a URL into host, port, credentials, path, query and fragment. UrlObject::loadUrl
 * and resolveRedirectLocation build on crackUrl, the latter then collapsing dot segments with
 * normalizeDotSegments. getCookieBaseDomain reduces a host name to the domain a cookie is scoped
 * to, using fixed tables of generic and second-level labels.
 */
#include "lib/net/UrlUtilities.h"

#include "lib/core/LogBase.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace vorlane {

// ---- quoted parts -----------------------------------------------------------------------------

ParamString::ParamString() { m_params.setOwnsObjects(true); }

ParamString::~ParamString() = default;

// Each quoted part becomes "<[[", its index and "]]>" in m_text, and its content goes to m_params;
// e.g. get "a b" "c" gives get <[[0]]> <[[1]]> with params a b and c. Null, empty or
// over-kMaxInput text leaves both empty.
void ParamString::setString(const char *text, bool allowEscapes)
{
    m_text.clear();
    m_params.removeAllObjects();
    if (text == nullptr || *text == '\0')
        return;
    const size_t n = strlen(text);
    if (n > kMaxInput)
        return;
    StringBuffer part;
    bool inQuotes = false;
    // The index is written before the part is stored, so it equals the part's position in
    // m_params.
    auto closePart = [&]() {
        m_text.appendInt(m_params.getSize());
        m_text.append("]]>");
        m_params.appendString(part.getString());
        part.clear();
        inQuotes = false;
    };
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (!inQuotes) {
            if (c == '"') {
                m_text.append("<[[");
                inQuotes = true;
            } else {
                m_text.appendChar(c);
            }
            continue;
        }
        // A backslash before a quote yields just the quote; any other escaped character keeps its
        // backslash, e.g. backslash-n stays two characters.
        if (allowEscapes && c == '\\') {
            if (i + 1 >= n)
                return; // the open part is dropped
            const char next = text[++i];
            if (next != '"')
                part.appendChar('\\');
            part.appendChar(next);
        } else if (c == '"' || c == '\r' || c == '\n') {
            // A line break also ends the part and is not kept in it.
            closePart();
        } else {
            part.appendChar(c);
        }
    }
    // An unterminated quote still yields a part holding the rest of the text.
    if (inQuotes)
        closePart();
}

const char *ParamString::getParam(int32_t n) const
{
    const StringBuffer *sb = m_params.sbAt(n);
    return sb != nullptr ? sb->getString() : nullptr;
}

// ---- extension table --------------------------------------------------------------------------

namespace {

struct ExtensionType {
    const char *extension;
    const char *type;
};

// First match wins, so the order matters.
const ExtensionType kExtensionTypes[] = {
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"}, {"gif", "image/gif"},
    {"txt", "text/plain"}, {"dtd", "text/plain"}, {"java", "text/plain"}, {"zip", "application/zip"},
    {"xml", "text/xml"}, {"htm", "text/html"}, {"html", "text/html"}, {"body", "text/html"},
    {"js", "text/javascript"}, {"pdf", "application/pdf"}, {"exe", "application/octet-stream"},
    {"bin", "application/octet-stream"}, {"abs", "audio/mpeg"}, {"mp1", "audio/mpeg"}, {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"}, {"mpa", "audio/mpeg"}, {"mpega", "audio/mpeg"}, {"ai", "application/postscript"},
    {"eps", "application/postscript"}, {"ps", "application/postscript"}, {"aif", "audio/aiff"},
    {"aifc", "audio/aiff"}, {"aiff", "audio/aiff"}, {"aim", "application/x-aim"}, {"art", "image/x-jg"},
    {"wmv", "video/x-ms-wmv"}, {"asf", "video/x-ms-asf"}, {"asx", "video/x-ms-asf"}, {"au", "audio/basic"},
    {"snd", "audio/basic"}, {"ulw", "audio/basic"}, {"avi", "video/x-msvideo"}, {"avx", "video/x-rad-screenplay"},
    {"bcpio", "application/x-bcpio"}, {"bmp", "image/bmp"}, {"dib", "image/bmp"}, {"cdf", "application/x-cdf"},
    {"cer", "application/x-x509-ca-cert"}, {"class", "application/java"}, {"cpio", "application/x-cpio"},
    {"csh", "application/x-csh"}, {"css", "text/css"}, {"doc", "application/msword"}, {"csv", "text/csv"},
    {"dv", "video/x-dv"}, {"dvi", "application/x-dvi"}, {"etx", "text/x-setext"}, {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"}, {"hdf", "application/x-hdf"}, {"hqx", "application/mac-binhex40"},
    {"hqx", "application/mac-binhex40"}, {"htc", "text/x-component"}, {"ief", "image/ief"},
    {"jad", "text/vnd.sun.j2me.app-descriptor"}, {"jar", "application/java-archive"},
    {"jnlp", "application/x-java-jnlp-file"}, {"kar", "audio/x-midi"}, {"mid", "audio/x-midi"},
    {"midi", "audio/x-midi"}, {"smf", "audio/x-midi"}, {"latex", "application/x-latex"}, {"m3u", "audio/x-mpegurl"},
    {"mac", "image/x-macpaint"}, {"pnt", "image/x-macpaint"}, {"man", "application/x-troff-man"},
    {"me", "application/x-troff-me"}, {"mif", "application/x-mif"}, {"mov", "video/quicktime"},
    {"qt", "video/quicktime"}, {"movie", "video/x-sgi-movie"}, {"mpe", "video/mpeg"}, {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"}, {"mpv2", "video/mpeg2"}, {"ms", "application/x-wais-source"},
    {"src", "application/x-wais-source"}, {"nc", "application/x-netcdf"}, {"oda", "application/oda"},
    {"p7m", "application/x-pkcs7-mime"}, {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"}, {"pct", "image/pict"}, {"pic", "image/pict"}, {"pict", "image/pict"},
    {"pgm", "image/x-portable-graymap"}, {"pls", "audio/x-scpls"}, {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"}, {"ppm", "image/x-portable-pixmap"}, {"psd", "image/x-photoshop"},
    {"qti", "image/x-quicktime"}, {"qtif", "image/x-quicktime"}, {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"}, {"rm", "application/vnd.rn-realmedia"}, {"roff", "application/x-troff"},
    {"t", "application/x-troff"}, {"tr", "application/x-troff"}, {"rtf", "application/rtf"},
    {"rtx", "text/richtext"}, {"sh", "application/x-sh"}, {"shar", "application/x-shar"},
    {"sv4cpio", "application/x-sv4cpio"}, {"sv4crc", "application/x-sv4crc"},
    {"swf", "application/x-shockwave-flash"}, {"tar", "application/x-tar"}, {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"}, {"texi", "application/x-texinfo"}, {"texinfo", "application/x-texinfo"},
    {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"tsv", "text/tab-separated-values"},
    {"ustar", "application/x-ustar"}, {"xbm", "image/x-xbitmap"}, {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"}, {"wav", "audio/x-wav"}, {"wbmp", "image/vnd.wap.wbmp"},
    {"wml", "text/vnd.wap.wml"}, {"wmlc", "application/vnd.wap.wmlc"}, {"wmls", "text/vnd.wap.wmls"},
    {"wmlscriptc", "application/vnd.wap.wmlscriptc"}, {"wrl", "x-world/x-vrml"}, {"Z", "application/x-compress"},
    {"z", "application/x-compress"},
};

} // namespace

// One leading dot is skipped and case is ignored, so ".PNG" and "png" both give image/png; null or
// unknown extensions give application/octet-stream.
const char *contentTypeFromExtension(const char *extension)
{
    if (extension != nullptr) {
        if (*extension == '.')
            ++extension;
        for (const ExtensionType &row : kExtensionTypes) {
            if (strcasecmp(row.extension, extension) == 0)
                return row.type;
        }
    }
    return "application/octet-stream";
}

// ---- URLs -------------------------------------------------------------------------------------

namespace {

bool beginsNoCase(const char *text, const char *prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

void setFromRange(StringBuffer &out, const char *begin, const char *end)
{
    out.clear();
    if (end > begin)
        out.appendN(begin, static_cast<uint32_t>(end - begin));
}

// Cuts the text at the first of the characters and trims it.
void cutAtAny(StringBuffer &sb, const char *set)
{
    // Each character truncates in turn, so the text ends before the earliest of them; e.g.
    // "a.com?x=1" with "%&?= " becomes "a.com".
    for (const char *c = set; *c != '\0'; ++c)
        sb.truncateAtFirstChar(*c);
    sb.trimWhitespace();
}

// Splits "path?query#fragment" (the text from the path on).
void splitPathQuery(const char *from, bool pathFixed, StringBuffer &path, StringBuffer &query,
                    StringBuffer &fragment)
{
    const char *mark = strchr(from, '?');
    if (mark != nullptr) {
        if (!pathFixed)
            setFromRange(path, from, mark);
        query.setString(mark + 1);
        const char *hash = query.findLastChar('#');
        const char *amp = query.findLastChar('&');
        // A '#' starts the fragment only after the query's last '&': "a=1#x" gives query a=1 and
        // fragment x, while "a=1#x&b=2" stays whole as the query.
        if (hash != nullptr && (amp == nullptr || hash > amp)) {
            fragment.setString(hash + 1);
            query.truncateTo(static_cast<uint32_t>(hash - query.getString()));
        }
        return;
    }
    if (pathFixed)
        return;
    path.setString(from);
    const char *hash = path.findLastChar('#');
    if (hash != nullptr) {
        fragment.setString(hash + 1);
        path.truncateTo(static_cast<uint32_t>(hash - path.getString()));
    }
}

} // namespace

bool crackUrl(const char *text, StringBuffer &host, int32_t &port, StringBuffer &login, StringBuffer &password,
              StringBuffer &path, StringBuffer &query, StringBuffer &fragment, bool &isIpv6Literal, LogBase *log)
{
    host.clear();
    login.clear();
    password.clear();
    path.clear();
    query.clear();
    fragment.clear();
    isIpv6Literal = false;
    port = 80;
    if (text == nullptr)
        return false;
    LogNull nullLog;
    LogBase &lg = log != nullptr ? *log : nullLog;
    LogContextExitor ctx(lg, "crackUrl", log != nullptr);
    lg.logData("url", text);

    const char *r = text;
    static const struct {
        const char *scheme;
        int32_t port;
    } kSchemes[] = {{"http://", 0}, {"https://", 443}, {"file:///", 0}, {"ftp://", 0}, {"ws://", 0}, {"wss://", 443}};
    for (const auto &s : kSchemes) {
        if (beginsNoCase(r, s.scheme)) {
            r += strlen(s.scheme);
            if (s.port != 0)
                port = s.port;
            break;
        }
    }

    // Credentials stand before the last '@' of the authority, which ends at the path, the
    // query or the fragment (a URL need have none of them).
    StringBuffer credentials;
    const char *authorityEnd = r + strcspn(r, "/?#");
    const char *at = nullptr;
    // Stopping at the authority's end keeps an '@' in the path or query from being read as
    // credentials, and taking the last '@' lets the password contain one.
    for (const char *p = r; p < authorityEnd; ++p) {
        if (*p == '@')
            at = p;
    }
    if (at != nullptr) {
        setFromRange(credentials, r, at);
        r = at + 1;
    }

    const char *colonFrom = r;
    // For a bracketed IPv6 literal the port colon is searched after ']', skipping the address's
    // own colons; "[::1]:8080/" gives host ::1 and port 8080.
    if (*r == '[') {
        isIpv6Literal = true;
        const char *close = strchr(r, ']');
        colonFrom = close != nullptr ? close : r + strlen(r);
    }
    const char *colon = strchr(colonFrom, ':');
    const char *slash = strchr(r, '/');
    const char *mark = strchr(r, '?');
    // A colon after the first '/' belongs to the path, and one after '?' with no '/' belongs to
    // the query; neither marks a port.
    if (colon != nullptr && slash != nullptr && colon > slash)
        colon = nullptr;
    if (colon != nullptr && mark != nullptr && colon > mark && slash == nullptr)
        colon = nullptr;
    bool pathFixed = false;
    // A host with a port or query but no '/' gets path "/", marked fixed so the later split keeps
    // it.
    if (slash == nullptr && (mark != nullptr || colon != nullptr)) {
        path.setString("/");
        pathFixed = true;
    }
    lg.logData("beginPath1", slash != nullptr ? slash : "");

    // The host ends at the port colon, else the '/', else the '?'; with none of them the whole
    // rest is the host.
    if (colon != nullptr) {
        setFromRange(host, r, colon);
        const int32_t p = atoi(colon + 1);
        // A missing or non-numeric port (atoi gives 0) keeps the scheme's default.
        if (p > 0)
            port = p;
    } else if (slash != nullptr) {
        setFromRange(host, r, slash);
    } else if (mark != nullptr) {
        setFromRange(host, r, mark);
    } else {
        host.setString(r);
        path.setString("/");
        pathFixed = true;
    }
    lg.logData("sbHost1", host.getString());

    if (!credentials.isEmpty()) {
        const char *sep = credentials.findFirstChar(':');
        // Credentials without ':' are dropped: login and password both stay empty.
        if (sep != nullptr) {
            setFromRange(login, credentials.getString(), sep);
            password.setString(sep + 1);
        }
    }

    if (slash != nullptr)
        splitPathQuery(slash, false, path, query, fragment);
    else if (mark != nullptr)
        splitPathQuery(mark, pathFixed, path, query, fragment);
    lg.logData("sbPath2", path.getString());

    // The brackets go only after the host was cut, and the colon cut is skipped so the address
    // stays whole.
    if (isIpv6Literal) {
        host.removeChar('[');
        host.removeChar(']');
    }
    host.toLowerCase();
    host.trimWhitespace();
    if (!isIpv6Literal)
        host.truncateAtFirstChar(':');
    cutAtAny(host, "%&?= ");
    lg.logData("sbHost4", host.getString());
    path.trimWhitespace();
    return true;
}

UrlObject::~UrlObject() { password.secureClear(); }

void UrlObject::getPathWithQuery(StringBuffer &out) const
{
    out.appendSb(path);
    if (!query.isEmpty()) {
        out.appendChar('?');
        out.appendSb(query);
    }
}

bool UrlObject::loadUrl(const char *text, LogBase &log)
{
    LogContextExitor ctx(log, "urlObject_loadUrl");
    host.clear();
    login.clear();
    password.secureClear();
    path.clear();
    query.clear();
    fragment.clear();
    url.clear();
    port = 80;
    isHttps = false;
    ipv6Literal = false;

    url.setString(text != nullptr ? text : "");
    url.trimWhitespace();
    // Spaces are encoded before parsing, so neither the stored URL nor the parsed path holds a raw
    // space.
    url.replaceAll(" ", "%20");
    bool literal = false;
    if (!crackUrl(url.getString(), host, port, login, password, path, query, fragment, literal, &log)) {
        log.logError("Unable to parse URL");
        log.logData("url", url.getString());
        return false;
    }
    host.removeChar('\\');
    ipv6Literal = literal;
    // The "//login:password@" part is taken out of the stored URL only when both are non-empty;
    // the temporary copy is wiped.
    if (!login.isEmpty() && !password.isEmpty()) {
        StringBuffer credentials;
        credentials.append3("//", login.getString(), ":");
        credentials.append2(password.getString(), "@");
        url.replaceFirst(credentials.getString(), "//", false);
        credentials.secureClear();
    }
    if (port == 0)
        port = 80;
    if (url.beginsWithIgnoreCase("https"))
        isHttps = true;
    if (host.isEmpty()) {
        log.logError("No domain in URL");
        log.logData("url", url.getString());
        return false;
    }
    if (path.isEmpty())
        path.setString("/");
    return true;
}

void normalizeDotSegments(StringBuffer &text)
{
    text.replaceAll("/./", "/");
    for (int round = 0; round < 100; ++round) {
        const char *s = text.getString();
        const char *up = strstr(s, "/../");
        // A "/../" at the very start has no segment before it, and the text is returned without
        // the final pass.
        if (up == nullptr || up == s)
            return;
        const char *prev = nullptr;
        for (const char *p = up - 1; p >= s; --p) {
            if (*p == '/') {
                prev = p;
                break;
            }
        }
        if (prev != nullptr && prev > s && prev[-1] == '/')
            break;
        // Without a '/' before it the removal starts at the text's beginning; ending at up+3 keeps
        // the '/' after ".." so the neighbours stay joined.
        const uint32_t start = prev != nullptr ? static_cast<uint32_t>(prev - s) : 0;
        const uint32_t end = static_cast<uint32_t>(up - s) + 3;
        text.removeRange(start, end - start);
    }
    // Repeats until replaceAll reports none, so a run such as "/../../" is collapsed fully.
    while (text.replaceAll("/../", "/") != 0) {
    }
}

void resolveRedirectLocation(const char *current, const char *location, StringBuffer &out)
{
    StringBuffer loc(location != nullptr ? location : "");
    loc.trimWhitespace();
    const char *cur = current != nullptr ? current : "";
    out.clear();
    // With no current URL the location is the answer, and with no location the current URL.
    if (*cur == '\0') {
        out.appendSb(loc);
        return;
    }
    if (loc.isEmpty()) {
        out.append(cur);
        return;
    }
    if (loc.beginsWithIgnoreCase("http:") || loc.beginsWithIgnoreCase("https:")) {
        out.appendSb(loc);
        return;
    }
    StringBuffer host, login, password, path, query, fragment;
    int32_t port = 80;
    bool literal = false;
    crackUrl(cur, host, port, login, password, path, query, fragment, literal, nullptr);
    password.secureClear();
    if (loc.beginsWith("/")) {
        path.setFromSb(loc);
    } else {
        // Cuts back to the current path's directory and makes sure it ends in '/'.
        path.truncateAtLastChar('/');
        if (path.lastChar() != '/')
            path.appendChar('/');
        path.appendSb(loc);
    }
    // The scheme is rebuilt as http or https only; the port is written just when it differs from
    // that scheme's default, e.g. https with 8443 gives ":8443".
    const bool https = strncasecmp(cur, "https:", 6) == 0;
    out.append(https ? "https://" : "http://");
    out.appendSb(host);
    if (port != (https ? 443 : 80)) {
        out.appendChar(':');
        out.appendInt(port);
    }
    if (path.isEmpty())
        out.appendChar('/');
    else
        out.appendSb(path);
    normalizeDotSegments(out);
}

namespace {

bool isOneOf(const StringBuffer &label, const char *const *names)
{
    for (; *names != nullptr; ++names) {
        if (label.equals(*names))
            return true;
    }
    return false;
}

} // namespace

void getCookieBaseDomain(const char *host, StringBuffer &out)
{
    StringBuffer h(host != nullptr ? host : "");
    h.trimWhitespace();
    cutAtAny(h, "%&?= ");
    out.clear();
    ExtPtrArraySb labels;
    labels.setOwnsObjects(true);
    // A host with no dot, or fewer than two labels after the split, is returned trimmed and cut
    // but otherwise unchanged.
    if (!h.containsChar('.') || !h.split(labels, '.', false, false) || labels.getSize() < 2) {
        out.appendSb(h);
        return;
    }
    const int32_t n = labels.getSize();
    const StringBuffer &last = *labels.sbAt(n - 1);
    const StringBuffer &second = *labels.sbAt(n - 2);
    auto join = [&](int32_t from) {
        for (int32_t i = from; i < n; ++i) {
            if (i > from)
                out.appendChar('.');
            out.appendSb(*labels.sbAt(i));
        }
    };
    if (n == 2) {
        join(0);
        return;
    }
    const StringBuffer &third = *labels.sbAt(n - 3);
    static const char *const kGeneric[] = {"com", "org", "edu", "net", "mil", "biz", "info", "coop", "name",
                                           "aero", "museum", nullptr};
    // Hosting services whose customers each own a sub-domain.
    static const char *const kPersonalHosting[] = {"blogspot", "wordpress", "tumblr", "herokuapp", "appspot",
                                                   "github", "typepad", "livejournal", "azurewebsites", nullptr};
    static const char *const kChinaProvinces[] = {"ah", "bj", "cq", "fj", "gd", "gs", "gz", "gx", "ha", "hb", "he",
                                                  "hi", "hl", "hn", "jl", "js", "jx", "ln", "nm", "nx", "qh", "sc",
                                                  "sd", "sh", "sn", "sx", "tj", "xj", "xz", "yn", "zj", nullptr};
    static const char *const kSecondLevel[] = {"co", "com", "edu", "org", "net", nullptr};
    if (isOneOf(last, kGeneric)) {
        // A site on a hosting service keeps its own label, e.g. "me.github.com" stays whole, but
        // only when there are exactly three labels.
        const bool keepThird = n == 3 && (last.equals("com") || last.equals("net")) && isOneOf(second, kPersonalHosting);
        join(keepThird ? n - 3 : n - 2);
    } else if (last.equals("us")) {
        if (second.getSize() == 2 || second.equals("dni") || second.equals("fed")) {
            out.appendSb(h);
            if (out.beginsWith("www."))
                out.removeRange(0, 4);
        } else {
            join(n - 2);
        }
    } else if (last.equals("cn") && second.getSize() == 2 && isOneOf(second, kChinaProvinces)) {
        // A Chinese provincial label keeps three labels, e.g. "a.b.gd.cn" gives "b.gd.cn".
        join(n - 3);
    } else if (isOneOf(second, kSecondLevel) ||
               (second.equals("gov") && last.getSize() == 2 && !third.isEmpty())) {
        join(n - 3);
    } else {
        join(n - 2);
    }
}

} // namespace vorlane
