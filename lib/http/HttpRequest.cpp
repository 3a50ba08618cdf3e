/*
 * Holds one outgoing request: its start-line parts, content type, charset, explicit Host value,
 * extra header fields and body. It also answers the questions that the header and body senders put
 * to it. buildBinaryRequest sets the verb, content type and body (in memory, from a file or
 * gzip-compressed) and takes the path from the URL. setRequestHeaderField sends Host and
 * Content-Type to their own fields rather than to the MIME header, and drops Content-Length.
 * hasMimeBody_fsize decides whether a body goes out, and both getRequestDataType and
 * genContentTypeHdrLine build on that test.
 */
#include "lib/http/HttpRequest.h"

#include "lib/core/Charset.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/http/GzipMember.h"
#include "lib/mime/ContentType.h"
#include "lib/net/UrlUtilities.h"
#include "lib/runtime/FileSystem.h"
#include "platform/posix/CodePage.h"

#include <cstring>
#include <strings.h>

namespace vorlane {

// Defaults are GET, "/" and version 1.1. The charset is the name of the platform's ANSI code page,
// or utf-8 when that code page has no name.
_voHttpRequest::_voHttpRequest()
{
    verb.setString("GET");
    httpVersion.setString("1.1");
    path.setString("/");
    const char *cs = codePageCanonicalName(static_cast<int32_t>(platform::ansiCodePage()));
    charset.setString(cs != nullptr ? cs : "utf-8");
    header.m_control.m_httpHeader = true;
}

_voHttpRequest::~_voHttpRequest() = default;

bool _voHttpRequest::buildBinaryRequest(const char *verbIn, const UrlObject &url, const char *bodyFilePath,
                                        const DataBuffer &body, const char *contentTypeIn, bool addContentMd5,
                                        bool gzip, LogBase &log)
{
    // A null verb falls back to GET.
    verb.setString(verbIn != nullptr ? verbIn : "GET");
    contentType.setString(contentTypeIn != nullptr ? contentTypeIn : "");
    if (!contentType.isEmpty())
        contentTypeExplicit = true;
    const bool hasFile = bodyFilePath != nullptr && *bodyFilePath != '\0';
    // The MD5 is taken over the uncompressed in-memory body before any gzip step, and it is never
    // computed for a file body. Its 16 bytes give a 24-character Base64 value.
    if (addContentMd5 && !hasFile) {
        unsigned char md5[16];
        _voHash::hashToBytes(body.getData(), body.getSize(), _voHash::kMd5, md5);
        StringBuffer b64;
        b64.appendBase64(md5, sizeof md5);
        setRequestHeaderField("Content-MD5", b64.getString(), false, log);
    }
    // A body file takes precedence over the in-memory body; the body buffer is emptied so that
    // only the file is sent.
    if (hasFile) {
        data.body.clear();
        data.bodyFilePath.setFromUtf8(bodyFilePath);
    } else if (gzip && body.getSize() != 0) {
        DataBuffer compressed;
        // The body is compressed at level 6. On failure the request keeps whatever body it held
        // before.
        if (!Gzip::gzipSource(body, 6, compressed, log, nullptr)) {
            log.logError("Gzip of HTTP body failed.");
            return false;
        }
        data.body.clear();
        // The compressed bytes are moved into the request rather than appended, and
        // Content-Encoding is added only after that succeeds.
        if (!data.body.takeDb(compressed)) {
            log.logError("Failed to copy compressed request body into HTTP request.");
            log.logDataUInt32("requestBodySize", body.getSize());
            return false;
        }
        setRequestHeaderField("Content-Encoding", "gzip", false, log);
    } else {
        data.body.clear();
        if (!data.body.appendDb(body)) {
            log.logError("Failed to copy request body into HTTP request.");
            return false;
        }
    }
    // The path and query of the URL replace any earlier request path.
    StringBuffer p;
    url.getPathWithQuery(p);
    setRequestPath(p.getString());
    return true;
}

void _voHttpRequest::setRequestPath(const char *text)
{
    // Example: "  \dir\a.txt " is trimmed, has its backslashes turned into slashes because the
    // path begins with one, and becomes "/dir/a.txt". "x?y" becomes "/x?y", and empty text becomes
    // "/".
    path.setString(text != nullptr ? text : "");
    path.trimWhitespace();
    if (path.isEmpty())
        path.setString("/");
    if (path.charAt(0) == '\\')
        path.replaceChar('\\', '/');
    if (path.charAt(0) != '/')
        path.prepend("/");
}

// Host and Content-Type are stored in their own fields, which the header generator reads. When
// keepEmpty is true, the field goes through setMimeField; otherwise it replaces any existing field
// with the same name. A null value is stored as "".
void _voHttpRequest::setRequestHeaderField(const char *name, const char *value, bool keepEmpty, LogBase &log)
{
    if (name == nullptr)
        return;
    StringBuffer n(name);
    n.trimWhitespace();
    if (value == nullptr)
        value = "";
    if (n.equalsIgnoreCase("Host")) {
        m_host.setString(value);
    } else if (n.equalsIgnoreCase("Content-Type")) {
        contentType.setString(value);
    } else if (n.equalsIgnoreCase("Content-Length")) {
        // always computed
    } else if (keepEmpty) {
        header.setMimeField(n.getString(), value, false, true, log);
    } else {
        header.replaceMimeField(n.getString(), value, log);
    }
}

// Gives the same routing as setRequestHeaderField, so Host and Content-Type are looked up in their
// own fields.
bool _voHttpRequest::hasRequestHeaderField(const char *name) const
{
    if (name == nullptr)
        return false;
    if (strcasecmp(name, "Host") == 0)
        return !m_host.isEmpty();
    if (strcasecmp(name, "Content-Type") == 0)
        return !contentType.isEmpty();
    return header.hasField(name);
}

// Only a Digest Authorization is removed; Basic, Bearer and other schemes stay.
void _voHttpRequest::removeDigestAuthorization()
{
    StringBuffer v;
    if (!header.getFieldValue("Authorization", v))
        return;
    v.trimWhitespace();
    if (v.beginsWithIgnoreCase("Digest"))
        header.removeMimeField("Authorization", true);
}

// For GET, HEAD and DELETE, only an in-memory body counts, and only when there are no request
// items. For other verbs, a body or items is enough; otherwise a body file must exist and be
// larger than 0 bytes. Example: a POST whose only body is an empty file gives false.
bool _voHttpRequest::hasMimeBody_fsize()
{
    if (verb.equalsIgnoreCase("GET") || verb.equalsIgnoreCase("HEAD") || verb.equalsIgnoreCase("DELETE"))
        return data.body.getSize() != 0 && data.numRequestItems() == 0;
    if (data.body.getSize() != 0 || data.numRequestItems() != 0)
        return true;
    if (data.bodyFilePath.isEmpty())
        return false;
    LogNull quiet;
    bool ok = false;
    const int64_t n = FileSys::getFileSizeXs(data.bodyFilePath, quiet, ok);
    return ok && n > 0;
}

// The order of the tests matters. An auth-only leg never sends a body, and a multipart content
// type selects its type even before the body test.
int32_t _voHttpRequest::getRequestDataType(bool authOnly)
{
    if (authOnly)
        return kReqNoBody;
    if (contentType.containsSubstringIgnoreCase("multipart/form-data"))
        return kReqMultipartForm;
    if (contentType.beginsWithIgnoreCase("multipart/"))
        return kReqOtherMultipart;
    if (!hasMimeBody_fsize())
        return kReqNoBody;
    if (data.body.getSize() != 0)
        return kReqMemoryBody;
    // Without a file, a text/ content type with items sends them as a memory body; any other
    // content type sends them encoded.
    if (data.bodyFilePath.isEmpty())
        return contentType.beginsWith("text/") && data.numRequestItems() != 0 ? kReqMemoryBody : kReqEncodedItems;
    LogNull quiet;
    bool ok = false;
    // The size is read only to see whether the file can be reached; an unreadable file falls back
    // to encoded items.
    FileSys::getFileSizeXs(data.bodyFilePath, quiet, ok);
    return ok ? kReqFileStream : kReqEncodedItems;
}

void _voHttpRequest::genContentTypeHdrLine(bool authOnly, StringBuffer &line, StringBuffer &boundaryOut, LogBase &log)
{
    line.clear();
    boundaryOut.clear();
    // No line is made unless the content type was set explicitly or a body goes out on a leg that
    // is not auth-only.
    if (!contentTypeExplicit && !(hasMimeBody_fsize() && !authOnly))
        return;
    if (contentType.beginsWithIgnoreCase("multipart/")) {
        // A stored boundary is reused; otherwise a new one is made. In both cases it is returned
        // so that the body writer uses the same value.
        if (!boundary.isEmpty()) {
            boundaryOut.setFromSb(boundary);
        } else {
            makeMimeBoundary(boundaryOut);
        }
        line.append("Content-Type: ");
        line.appendSb(contentType);
        // A content type that already names a boundary is sent as given. Otherwise it becomes, for
        // example, "Content-Type: multipart/form-data; boundary=XYZ", with the value quoted when
        // the BoundaryQuotes option is set.
        if (!contentType.containsSubstring("boundary=")) {
            const bool quotes = log.hasOption("BoundaryQuotes");
            line.append(quotes ? "; boundary=\"" : "; boundary=");
            line.appendSb(boundaryOut);
            if (quotes)
                line.append("\"");
        }
        line.append("\r\n");
        return;
    }
    if (contentType.isEmpty())
        return;
    line.append("Content-Type: ");
    line.appendSb(contentType);
    // The charset parameter is added only when sendCharset is true, so the constructor's default
    // charset is not sent unless asked for.
    if (sendCharset && !charset.isEmpty()) {
        line.append("; charset=");
        line.appendSb(charset);
    }
    line.append("\r\n");
}

void _voHttpRequest::httpRequest(LogBase &log)
{
    LogContextExitor ctx(log, "httpRequest");
    log.logDataSb("httpVersion", httpVersion);
    log.logDataSb("verb", verb);
    log.logDataSb("path", path);
    log.logDataSb("contentType", contentType);
    log.logDataSb("charset", charset);
    log.logDataBool("sendCharset", sendCharset);
    header.logMimeHeader(log);
    data.requestItems(log);
}

} // namespace vorlane
