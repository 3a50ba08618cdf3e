// Small text utilities shared by the MIME code and the HTTP client: lifting double-quoted
// parts out of header values, the MIME type of a file extension, URL cracking, redirect
// targets and the base domain cookies are stored under.
#pragma once

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class LogBase;

// A header value with its double-quoted parts replaced by placeholders "<[[n]]>", so that the
// rest can be split with plain character scans while the quoted texts stay intact.
class ParamString {
public:
    static constexpr uint32_t kMaxInput = 100000000;

    ParamString();
    virtual ~ParamString();
    ParamString(const ParamString &) = delete;
    ParamString &operator=(const ParamString &) = delete;

    // With allowEscapes a backslash inside quotes takes the next byte: a double quote goes in
    // alone, any other byte keeps its backslash. CR and LF also close a quoted part.
    void setString(const char *text, bool allowEscapes);
    const char *getString() const { return m_text.getString(); }
    // The n-th quoted part without its quotes, or null.
    const char *getParam(int32_t n) const;
    int32_t numParams() const { return m_params.getSize(); }

private:
    StringBuffer m_text;
    ExtPtrArraySb m_params;
};

// "application/octet-stream" for an extension not in the table; compared without case.
const char *contentTypeFromExtension(const char *extension);

// Splits a URL; every out is cleared and the port set to 80 first. False only for null text.
bool crackUrl(const char *text, StringBuffer &host, int32_t &port, StringBuffer &login, StringBuffer &password,
              StringBuffer &path, StringBuffer &query, StringBuffer &fragment, bool &isIpv6Literal, LogBase *log);

class UrlObject {
public:
    UrlObject() = default;
    virtual ~UrlObject();
    UrlObject(const UrlObject &) = delete;
    UrlObject &operator=(const UrlObject &) = delete;

    bool loadUrl(const char *text, LogBase &log);
    // Appends the path and, with a query, "?" and the query.
    void getPathWithQuery(StringBuffer &out) const;

    StringBuffer host;
    int32_t port = 80;
    bool isHttps = false;
    // The host was written in brackets (an IPv6 address).
    bool ipv6Literal = false;
    StringBuffer login;
    StringBuffer password;
    StringBuffer path;
    StringBuffer query;
    StringBuffer fragment;
    StringBuffer url;
};

// The absolute URL a Location value leads to from the current URL.
void resolveRedirectLocation(const char *current, const char *location, StringBuffer &out);
// Removes "." and ".." path segments in place.
void normalizeDotSegments(StringBuffer &text);
// The domain under which the cookies of a host are kept.
void getCookieBaseDomain(const char *host, StringBuffer &out);

} // namespace vorlane
