/*
 * Parses and renders the value of a Content-Type header field. parseValue splits a value into the
 * media type, a few known parameters kept in their own fields, a charset handed to the caller, and
 * the other parameters kept in a list. renderValue writes them back in a fixed order and trims the
 * result. A process-wide switch turns format=flowed off both for newly cleared values and during
 * rendering. The file also makes random boundary strings and gives indexed access to a flat table
 * of content-type and extension pairs.
 */
#include "lib/mime/ContentType.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/net/UrlUtilities.h"
#include "lib/core/Charset.h"
#include "lib/core/ContentCoding.h"
#include "lib/mime/EmailAddress.h"

#include <cstdlib>
#include <cstring>

namespace vorlane {

namespace {
// Process-wide switch for format=flowed. It is false by default, so new text/plain values render
// as flowed.
bool g_noFormatFlowed = false;
} // namespace

bool noFormatFlowed() { return g_noFormatFlowed; }
// The change affects values cleared or rendered afterwards. A value already marked flowed is only
// unmarked the next time it is rendered.
void setNoFormatFlowed(bool on) { g_noFormatFlowed = on; }

_voContentType::_voContentType() { clear(); }

void _voContentType::clear()
{
    m_mediaType.clear();
    m_name.clear();
    m_protocol.clear();
    m_micalg.clear();
    m_boundary.clear();
    m_smimeType.clear();
    m_type.clear();
    m_reportType.clear();
    m_params.clearParams();
    // Each cleared value starts flowed unless the switch is on.
    m_flowed = !g_noFormatFlowed;
}

void _voContentType::copyFrom(const _voContentType &other)
{
    if (&other == this)
        return;
    m_mediaType.setFromSb(other.m_mediaType);
    m_name.setFromSb(other.m_name);
    m_protocol.setFromSb(other.m_protocol);
    m_micalg.setFromSb(other.m_micalg);
    m_boundary.setFromSb(other.m_boundary);
    m_smimeType.setFromSb(other.m_smimeType);
    m_type.setFromSb(other.m_type);
    m_reportType.setFromSb(other.m_reportType);
    m_flowed = other.m_flowed;
    m_params.copyFrom(other.m_params);
}

void _voContentType::renderValue(StringBuffer &out, const _voCharset &charset, bool defaultTextToUsAscii,
                                 bool restrictCharset)
{
    // Appends after whatever out already holds. start marks where this value begins, so the flowed
    // search and the final trim touch only this value.
    const uint32_t start = out.getSize();
    out.appendSb(m_mediaType);
    // Works on a local copy, so choosing us-ascii below leaves the caller's charset as it was.
    _voCharset cs(charset);
    // Text types given no charset (code page 0) get us-ascii when asked, except
    // text/rfc822-headers.
    if (m_mediaType.beginsWithIgnoreCase("text") && defaultTextToUsAscii && cs.getCodePage() == 0 &&
        !m_mediaType.containsSubstringIgnoreCase("rfc822-headers"))
        cs.setByName("us-ascii");
    if (cs.getCodePage() > 0) {
        // With restrictCharset, only text types (by media type or type parameter),
        // multipart/signed and message types carry the charset. These tests are case-sensitive.
        const bool allowed = !restrictCharset || m_mediaType.beginsWith("text") || m_type.beginsWith("text") ||
                             m_mediaType.containsSubstring("multipart/signed") || m_mediaType.beginsWith("message");
        if (allowed)
            out.append2("; charset=", cs.getName());
    }
    out.appendChar(';');
    // Parameter values are quoted strings: quotes and backslashes inside them are escaped.
    auto quotedParam = [&out](const char *name, const StringBuffer &value) {
        out.append3(" ", name, "=");
        appendQuotedString(value.getString(), out);
        out.appendChar(';');
    };
    // The type parameter is never written for multipart media types, and report-type is written
    // only for multipart/report.
    if (!m_type.isEmpty() && !m_mediaType.containsSubstring("multipart"))
        quotedParam("type", m_type);
    if (!m_reportType.isEmpty() && m_mediaType.equals("multipart/report"))
        quotedParam("report-type", m_reportType);
    if (!m_boundary.isEmpty())
        quotedParam("boundary", m_boundary);
    if (!m_name.isEmpty())
        quotedParam("name", m_name);
    if (!m_protocol.isEmpty())
        quotedParam("protocol", m_protocol);
    // micalg and smime-type are written bare, without quotes.
    if (!m_micalg.isEmpty())
        out.append3(" micalg=", m_micalg.getString(), ";");
    if (!m_smimeType.isEmpty())
        out.append3(" smime-type=", m_smimeType.getString(), ";");
    if (m_flowed) {
        // With the switch on, rendering also clears the value's own flowed mark.
        if (g_noFormatFlowed)
            m_flowed = false;
        else if (m_mediaType.equalsIgnoreCase("text/plain") && strstr(out.getString() + start, "flowed") == nullptr)
            out.append(" format=flowed;");
    }
    // The other parameters follow the known ones, each value quoted.
    for (int32_t i = 0; i < m_params.getNumParams(); ++i) {
        StringPair *p = m_params.pairAt(i);
        if (p == nullptr)
            continue;
        out.append3(" ", p->getKeyStr(), "=");
        appendQuotedString(p->getValueStr(), out);
        out.appendChar(';');
    }
    // Trim blanks and line ends, then one final ';'.
    StringBuffer tail;
    tail.append(out.getString() + start);
    tail.trimWhitespace();
    // Worked: "text/plain; charset=us-ascii; format=flowed;" ends as "text/plain;
    // charset=us-ascii; format=flowed", and "image/png;" ends as "image/png".
    if (tail.lastChar() == ';')
        tail.shorten(1);
    tail.trimWhitespace();
    out.truncateTo(start);
    out.appendSb(tail);
}

void _voContentType::parseValue(const char *text, _voCharset &charsetOut)
{
    // Both the caller's charset and every field are reset first, so a null text leaves an empty
    // value with no charset.
    charsetOut.clear();
    clear();
    // A parsed value is flowed only when it says so: adding the parameter to a loaded text
    // would change how its lines are read.
    m_flowed = false;
    if (text == nullptr)
        return;
    ParamString ps;
    ps.setString(text, true);
    const char *s = ps.getString();
    const char *p = s;
    // The media type runs to the first ';', blank, tab or CR, and is lowercased with its blanks
    // removed. For example, "Text/HTML ;" gives "text/html".
    while (*p != '\0' && *p != ';' && *p != ' ' && *p != '\t' && *p != '\r')
        ++p;
    m_mediaType.appendN(s, static_cast<uint32_t>(p - s));
    m_mediaType.toLowerCase();
    m_mediaType.removeChar(' ');
    m_mediaType.removeChar('\t');
    while (*p == ';' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    StringBuffer rest(p);
    // Blanks and tabs are removed from the whole parameter text, so "charset = utf-8" reads as
    // charset=utf-8.
    rest.removeChar(' ');
    rest.removeChar('\t');

    StringBuffer extendedName;
    const char *r = rest.getString();
    while (*r != '\0') {
        // Each round takes a name up to '=' and a value up to the next ';' or the end. Text with
        // no further '=' ends the loop and is dropped.
        const char *eq = strchr(r, '=');
        if (eq == nullptr)
            break;
        StringBuffer name, value;
        name.appendN(r, static_cast<uint32_t>(eq - r));
        const char *semi = strchr(eq + 1, ';');
        const char *end = semi != nullptr ? semi : eq + 1 + strlen(eq + 1);
        value.appendN(eq + 1, static_cast<uint32_t>(end - eq - 1));
        r = semi != nullptr ? semi + 1 : end;
        name.trimWhitespace();
        // Leading ';', CR and LF left over from the separators are stripped from the name.
        while (name.charAt(0) == ';' || name.charAt(0) == '\r' || name.charAt(0) == '\n')
            name.removeRange(0, 1);
        // A value beginning "<[[" names, by number, a parameter that ParamString stored. It is
        // replaced by that stored text, or by an empty string when there is none; the stored text
        // was never touched by the blank removal above.
        if (value.beginsWith("<[[")) {
            const char *param = ps.getParam(atoi(value.getString() + 3));
            value.setString(param != nullptr ? param : "");
        }
        // These five parameters are lowercased and trimmed. boundary keeps its exact text, since
        // boundary lines must match it.
        if (name.equalsIgnoreCase("protocol") || name.equalsIgnoreCase("micalg") ||
            name.equalsIgnoreCase("smime-type") || name.equalsIgnoreCase("report-type") ||
            name.equalsIgnoreCase("type")) {
            value.toLowerCase();
            value.trimWhitespace();
            StringBuffer &target = name.equalsIgnoreCase("protocol")      ? m_protocol
                                   : name.equalsIgnoreCase("micalg")      ? m_micalg
                                   : name.equalsIgnoreCase("smime-type")  ? m_smimeType
                                   : name.equalsIgnoreCase("report-type") ? m_reportType
                                                                          : m_type;
            target.setFromSb(value);
        } else if (name.equalsIgnoreCase("boundary")) {
            m_boundary.setFromSb(value);
        } else if (name.equalsIgnoreCase("charset")) {
            charsetOut.setByName(value.getString());
        } else if (name.equalsIgnoreCase("name")) {
            value.trimWhitespace();
            m_name.setFromSb(value);
        } else if (name.equalsIgnoreCase("name*0*")) {
            extendedName.setFromSb(value);
        } else if (name.beginsWithIgnoreCase("name*")) {
            extendedName.appendSb(value);
        } else if (name.beginsWithIgnoreCase("format") && value.beginsWithIgnoreCase("flowed")) {
            m_flowed = !g_noFormatFlowed;
        } else {
            // Every other parameter goes to the list, which renderValue writes after the known
            // ones.
            m_params.addParam(name.getString(), value.getString(), true);
        }
    }
    // A decoded extended name replaces any plain name; the charset it declared is discarded.
    if (!extendedName.isEmpty()) {
        StringBuffer decoded, declared;
        ContentCoding cc;
        LogNull quiet;
        cc.decodeStarEncoded(extendedName, "utf-8", decoded, declared, quiet);
        decoded.trimWhitespace();
        m_name.setFromSb(decoded);
    }
}

void makeMimeBoundary(StringBuffer &sb)
{
    // Twelve dashes, then 12 pairs of '0' and a random digit, giving 36 characters. For example,
    // twelve dashes followed by "030907000105020806040309". The result replaces sb's contents.
    char text[37];
    memset(text, '-', 12);
    for (int i = 0; i < 12; ++i) {
        text[12 + 2 * i] = '0';
        text[13 + 2 * i] = static_cast<char>('0' + GlobalRandom::randomIntInRange(0, 9));
    }
    text[36] = '\0';
    sb.setString(text);
}

namespace {

// Pairs of content type and extension; lookups take the first match, so the order matters.
const char *const kExtensionTable[] = {
    "image/jpeg", "jpg", "image/gif", "gif", "text/html", "html", "text/html", "htm", "text/plain", "txt",
    "text/xml", "xml", "application/zip", "zip", "application/pdf", "pdf", "text/calendar", "ics",
    "application/envoy", "evy", "application/fractals", "fif", "application/x-shockwave-flash", "swf",
    "application/futuresplash", "spl", "application/hta", "hta", "application/internet-property-stream", "acx",
    "application/mac-binhex40", "hqx", "application/msword", "doc", "application/msword", "dot",
    "application/octet-stream", "dat", "application/octet-stream", "*", "application/octet-stream", "bin",
    "application/octet-stream", "class", "application/octet-stream", "dms", "application/octet-stream", "exe",
    "application/octet-stream", "lha", "application/octet-stream", "lzh", "application/oda", "oda",
    "application/olescript", "axs", "application/pics-rules", "prf", "application/pkcs10", "p10",
    "application/pkix-crl", "crl", "application/postscript", "ps", "application/postscript", "ai",
    "application/postscript", "eps", "application/rtf", "rtf", "application/set-payment-initiation", "setpay",
    "application/set-registration-initiation", "setreg", "application/vnd.ms-excel", "xls",
    "application/vnd.ms-excel", "xla", "application/vnd.ms-excel", "xlc", "application/vnd.ms-excel", "xlm",
    "application/vnd.ms-excel", "xlt", "application/vnd.ms-excel", "xlw", "application/vnd.ms-pkicertstore", "sst",
    "application/vnd.ms-pkiseccat", "cat", "application/vnd.ms-pkistl", "stl", "application/vnd.ms-powerpoint", "ppt",
    "application/vnd.ms-powerpoint", "pot", "application/vnd.ms-powerpoint", "pps", "application/vnd.ms-project",
    "mpp", "application/vnd.ms-works", "wps", "application/vnd.ms-works", "wcm", "application/vnd.ms-works", "wdb",
    "application/vnd.ms-works", "wks", "application/winhlp", "hlp", "application/x-bcpio", "bcpio",
    "application/x-cdf", "cdf", "application/x-compress", "z", "application/x-compressed", "tgz",
    "application/x-cpio", "cpio", "application/x-csh", "csh", "application/x-director", "dcr",
    "application/x-director", "dir", "application/x-director", "dxr", "application/x-dvi", "dvi",
    "application/x-gtar", "gtar", "application/x-gzip", "gz", "application/x-hdf", "hdf",
    "application/x-internet-signup", "ins", "application/x-internet-signup", "isp", "application/x-iphone", "iii",
    "application/x-javascript", "js", "application/x-latex", "latex", "application/x-msaccess", "mdb",
    "application/x-mscardfile", "crd", "application/x-msclip", "clp", "application/x-msdownload", "dll",
    "application/x-msmediaview", "mvb", "application/x-msmediaview", "m13", "application/x-msmediaview", "m14",
    "application/x-msmetafile", "wmf", "application/x-msmoney", "mny", "application/x-mspublisher", "pub",
    "application/x-msschedule", "scd", "application/x-msterminal", "trm", "application/x-mswrite", "wri",
    "application/x-netcdf", "cdf", "application/x-netcdf", "nc", "application/x-perfmon", "pma",
    "application/x-perfmon", "pmc", "application/x-perfmon", "pml", "application/x-perfmon", "pmr",
    "application/x-perfmon", "pmw", "application/x-pkcs12", "pfx", "application/x-pkcs12", "p12",
    "application/x-pkcs7-certificates", "p7b", "application/x-pkcs7-certificates", "spc",
    "application/x-pkcs7-certreqresp", "p7r", "application/x-pkcs7-mime", "p7m", "application/pkcs7-mime", "p7m",
    "application/x-pkcs7-mime", "p7c", "application/pkcs7-mime", "p7c", "application/x-pkcs7-signature", "p7s",
    "application/x-sh", "sh", "application/x-shar", "shar", "application/x-stuffit", "sit",
    "application/x-sv4cpio", "sv4cpio", "application/x-sv4crc", "sv4crc", "application/x-tar", "tar",
    "application/x-tcl", "tcl", "application/x-tex", "tex", "application/x-texinfo", "texi",
    "application/x-texinfo", "texinfo", "application/x-troff", "roff", "application/x-troff", "t",
    "application/x-troff", "tr", "application/x-troff-man", "man", "application/x-troff-me", "me",
    "application/x-troff-ms", "ms", "application/x-ustar", "ustar", "application/x-wais-source", "src",
    "application/x-x509-ca-cert", "cer", "application/x-x509-ca-cert", "crt", "application/x-x509-ca-cert", "der",
    "application/vnd.ms-pkipko", "pko", "audio/basic", "au", "audio/basic", "snd", "audio/mid", "mid", "audio/mid",
    "rmi", "audio/mpeg", "mp3", "audio/x-aiff", "aif", "audio/x-aiff", "aifc", "audio/x-aiff", "aiff",
    "audio/x-mpegurl", "m3u", "audio/x-pn-realaudio", "ra", "audio/x-pn-realaudio", "ram", "audio/x-wav", "wav",
    "image/bmp", "bmp", "image/cis-cod", "cod", "image/ief", "ief", "image/jpeg", "jpe", "image/jpeg", "jpeg",
    "image/pipeg", "jfif", "image/tiff", "tif", "image/tiff", "tiff", "image/x-cmu-raster", "ras", "image/x-cmx",
    "cmx", "image/x-icon", "ico", "image/x-portable-anymap", "pnm", "image/x-portable-bitmap", "pbm",
    "image/x-portable-graymap", "pgm", "image/png", "png", "image/x-portable-pixmap", "ppm", "image/x-rgb", "rgb",
    "image/x-xbitmap", "xbm", "image/x-xpixmap", "xpm", "image/x-xwindowdump", "xwd", "message/rfc822", "mht",
    "message/rfc822", "mhtml", "message/rfc822", "nws", "text/css", "css", "text/h323", "323", "text/html", "stm",
    "text/iuls", "uls", "text/plain", "bas", "text/plain", "c", "text/plain", "cpp", "text/plain", "h", "text/plain",
    "hpp", "text/richtext", "rtx", "text/scriptlet", "sct", "text/tab-separated-values", "tsv", "text/csv", "csv",
    "text/webviewhtml", "htt", "text/x-component", "htc", "text/x-etext", "etx", "text/x-vcard", "vcf",
    "video/mpeg", "mpg", "video/mpeg", "mp2", "video/mpeg", "mpa", "video/mpeg", "mpe", "video/mpeg", "mpeg",
    "video/mpeg", "mpv2", "video/quicktime", "mov", "video/quicktime", "qt", "video/x-la-asf", "lsf",
    "video/x-la-asf", "lsx", "video/x-ms-asf", "asf", "video/x-ms-asf", "asr", "video/x-ms-asf", "asx",
    "video/x-msvideo", "avi", "video/x-sgi-movie", "movie", "x-world/x-vrml", "flr", "x-world/x-vrml", "vrml",
    "x-world/x-vrml", "wrl", "x-world/x-vrml", "wrz", "x-world/x-vrml", "xaf", "x-world/x-vrml", "xof", "", "",
};

} // namespace

const char *mimeExtensionTableEntry(int32_t index)
{
    // Entries alternate: a content type at each even index and its extension at the next odd one.
    // The table closes with an empty pair, and any index outside it also gives "".
    constexpr int32_t n = static_cast<int32_t>(sizeof kExtensionTable / sizeof kExtensionTable[0]);
    return index >= 0 && index < n ? kExtensionTable[index] : "";
}

} // namespace vorlane
