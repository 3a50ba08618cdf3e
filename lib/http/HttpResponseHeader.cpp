#include "lib/http/HttpResponseHeader.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/http/HttpCookie.h"

#include <cstring>
#include <strings.h>

namespace vorlane {

namespace {

const char *findIgnoreCase(const char *text, const char *end, const char *key)
{
    const size_t n = std::strlen(key);
    for (const char *p = text; p + n <= end; ++p)
        if (strncasecmp(p, key, n) == 0)
            return p;
    return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One value of a Content-Length field (or one member of a list in it): blanks, decimal
// digits, blanks, up to the "," or the line end, which p is left at. A value too large for
// 63 bits counts as the largest one. False for anything else ("abc", "5abc", "+5", nothing):
// the body's end would be guessed.
bool readContentLength(const char *&p, int64_t &value)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    uint64_t v = 0;
    const char *digits = p;
    for (; isDigit(*p); ++p) {
        const uint64_t d = uint64_t(*p - '0');
        v = v > (uint64_t(INT64_MAX) - d) / 10 ? uint64_t(INT64_MAX) : v * 10 + d;
    }
    const bool hasDigits = p != digits;
    while (*p == ' ' || *p == '\t')
        ++p;
    value = int64_t(v);
    const bool ends = *p == ',' || *p == '\r' || *p == '\n' || *p == '\0';
    while (*p != '\0' && *p != ',' && *p != '\r' && *p != '\n')
        ++p;
    return hasDigits && ends;
}

} // namespace

HttpResponseHeader::HttpResponseHeader()
{
    fields.m_control.m_httpHeader = true;
}

HttpResponseHeader::~HttpResponseHeader() = default;

void HttpResponseHeader::clear()
{
    CritSecExitor lock(*this);
    fields.clear();
    statusText.clear();
    statusLine.clear();
    statusCode = 0;
    contentLength = 0;
    m_hasContentLength = false;
}

bool HttpResponseHeader::loadResponseHeader(const char *text, LogBase &log)
{
    CritSecExitor lock(*this);
    clear();
    if (text == nullptr)
        return false;
    const char *cr = std::strchr(text, '\r');
    if (cr != nullptr)
        statusLine.appendN(text, static_cast<uint32_t>(cr - text));
    if (std::strncmp(text, "HTTP", 4) != 0) {
        log.logError("Expected HTTP response start line to begin with \"HTTP\"");
        return false;
    }
    const char *blank = std::strchr(text, ' ');
    if (blank == nullptr)
        return false;
    // The status code is exactly three digits (RFC 9112 4): anything longer or with other
    // bytes in it would wrap or be read short and pass for another status.
    const char *digits = blank + 1;
    const bool threeDigits = isDigit(digits[0]) && isDigit(digits[1]) && isDigit(digits[2]) &&
                             (digits[3] == ' ' || digits[3] == '\r' || digits[3] == '\n' || digits[3] == '\0');
    if (!threeDigits) {
        log.logError("No valid integer status code found in HTTP response.");
        return false;
    }
    statusCode = static_cast<uint32_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
    const char *blank2 = std::strchr(blank + 1, ' ');
    if (blank2 == nullptr) {
        log.logError("HTTP response header invalid (1)");
        return false;
    }
    const char *lineEnd = std::strchr(blank2, '\r');
    const bool crLines = lineEnd != nullptr;
    if (lineEnd == nullptr)
        lineEnd = std::strchr(blank2, '\n');
    if (lineEnd == nullptr) {
        log.logError("HTTP response header invalid (2)");
        return false;
    }
    statusText.appendN(blank2, static_cast<uint32_t>(lineEnd - blank2));
    statusText.trimWhitespace();

    // Content-Length is sought only in the header itself: a body that follows could hold the
    // same text.
    const char *end = text + std::strlen(text);
    const char *blankLine = std::strstr(lineEnd, crLines ? "\r\n\r\n" : "\n\n");
    if (blankLine != nullptr)
        end = blankLine + 1;
    const char *key = crLines ? "\r\nContent-Length:" : "\nContent-Length:";
    bool invalidLength = false;
    // Every Content-Length field, and every member of a list in one, must give the same
    // value (RFC 9110 8.6); taking the first of two that disagree would cut the body.
    for (const char *cl = findIgnoreCase(lineEnd, end, key); cl != nullptr;
         cl = findIgnoreCase(cl + 1, end, key)) {
        const char *p = cl + std::strlen(key);
        for (;;) {
            int64_t value = 0;
            if (!readContentLength(p, value)) {
                // Kept as a length of -1, which the body reader refuses (the connection is
                // closed); a header without a body to read stays usable.
                invalidLength = true;
            } else if (m_hasContentLength && !invalidLength && value != contentLength) {
                log.logError("Conflicting Content-Length values in HTTP response.");
                return false;
            }
            m_hasContentLength = true;
            contentLength = invalidLength ? -1 : value;
            if (*p != ',')
                break;
            ++p;
        }
    }
    const char *rest = lineEnd;
    while (*rest == '\r' || *rest == '\n' || *rest == '\t' || *rest == ' ')
        ++rest;
    fields.loadMimeHeaderText(rest, log);
    return true;
}

bool HttpResponseHeader::loadFromData(const DataBuffer &bytes, LogBase &log)
{
    StringBuffer text;
    text.appendN(bytes.getData(), bytes.getSize());
    return loadResponseHeader(text.getString(), log);
}

void HttpResponseHeader::copyFrom(HttpResponseHeader &other)
{
    if (&other == this)
        return;
    CritSecExitor lock(*this);
    CritSecExitor lockOther(other);
    statusCode = other.statusCode;
    statusLine.setFromSb(other.statusLine);
    statusText.setFromSb(other.statusText);
    contentLength = other.contentLength;
    m_hasContentLength = other.m_hasContentLength;
    fields.copyFrom(other.fields);
}

bool HttpResponseHeader::getFieldValue(const char *name, StringBuffer &out)
{
    CritSecExitor lock(*this);
    return fields.getFieldValue(name, out);
}

bool HttpResponseHeader::hasField(const char *name)
{
    CritSecExitor lock(*this);
    return fields.hasField(name);
}

bool HttpResponseHeader::hasFieldWithValue(const char *name, const char *value)
{
    CritSecExitor lock(*this);
    return fields.hasFieldWithValue(name, value);
}

bool HttpResponseHeader::fieldMatches(const char *name, const char *pattern)
{
    CritSecExitor lock(*this);
    if (name == nullptr || pattern == nullptr)
        return false;
    for (int32_t i = 0; i < fields.numFields(); ++i) {
        const MimeField *f = fields.getFieldAt(i);
        if (f != nullptr && f->nameEquals(name) && f->m_value.matches(pattern, false))
            return true;
    }
    return false;
}

void HttpResponseHeader::getHeaderText(StringBuffer &out, int32_t codePage, LogBase &log)
{
    CritSecExitor lock(*this);
    fields.getMimeHeader(out, nullptr, codePage, false, log);
}

void HttpResponseHeader::getStatusText(StringBuffer &out)
{
    CritSecExitor lock(*this);
    out.appendSb(statusText);
}

bool HttpResponseHeader::getProxyAuthMethod(StringBuffer &out)
{
    CritSecExitor lock(*this);
    StringBuffer first;
    if (!fields.getFieldValue("Proxy-Authenticate", first))
        return false;
    if (first.equalsIgnoreCase("Negotiate") || first.equalsIgnoreCase("Kerberos")) {
        for (const char *alternative : {"NTLM", "Basic"}) {
            if (fields.hasFieldWithValue("Proxy-Authenticate", alternative)) {
                out.setString(alternative);
                return true;
            }
        }
    }
    out.setFromSb(first);
    return true;
}

bool HttpResponseHeader::getCookies(ExtPtrArray &out, const char *defaultDomain, LogBase &log)
{
    CritSecExitor lock(*this);
    return vorlane::getCookies(fields, out, defaultDomain, log);
}

uint32_t HttpResponseHeader::getStatusCode()
{
    CritSecExitor lock(*this);
    return statusCode;
}

int64_t HttpResponseHeader::getContentLength()
{
    CritSecExitor lock(*this);
    return contentLength;
}

bool HttpResponseHeader::hasContentLength()
{
    CritSecExitor lock(*this);
    return m_hasContentLength;
}

void HttpResponseHeader::getStatusLine(StringBuffer &out)
{
    CritSecExitor lock(*this);
    out.appendSb(statusLine);
}

int32_t HttpResponseHeader::numFields()
{
    CritSecExitor lock(*this);
    return fields.numFields();
}

bool HttpResponseHeader::getFieldAt(int32_t index, StringBuffer &name, StringBuffer &value)
{
    CritSecExitor lock(*this);
    return fields.getFieldNameAt(index, name) && fields.getFieldValueAt(index, value);
}

} // namespace vorlane
