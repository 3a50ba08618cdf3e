// One HTTP request waiting to be sent: verb, path, version, content type and charset, an
// explicit Host value, further header fields and the body parts; and the generator of its
// start line and header text.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"
#include "lib/http/HttpRequestData.h"
#include "lib/mime/MimeHeader.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class HttpControl;
class LogBase;
class ProgressMonitor;
class UrlObject;
class _clsHttpProxyClient;
class _voIoParams;

// What the header generator needs of the HTTP object that sends the request.
class HttpRequestOwner {
public:
    virtual ~HttpRequestOwner() = default;
    // The object's HTTP-proxy settings, or null.
    virtual _clsHttpProxyClient *httpProxySettings() { return nullptr; }
    // The object's progress monitor for this request, or null.
    virtual ProgressMonitor *progressMonitor() { return nullptr; }
};

class _voHttpRequest : public NonRefCountedObj {
public:
    _voHttpRequest();
    ~_voHttpRequest() override;
    _voHttpRequest(const _voHttpRequest &) = delete;
    _voHttpRequest &operator=(const _voHttpRequest &) = delete;

    bool buildBinaryRequest(const char *verb, const UrlObject &url, const char *bodyFilePath, const DataBuffer &body,
                            const char *contentType, bool addContentMd5, bool gzip, LogBase &log);
    void setRequestHeaderField(const char *name, const char *value, bool keepEmpty, LogBase &log);
    bool hasRequestHeaderField(const char *name) const;
    void setRequestPath(const char *pathWithQuery);
    void removeDigestAuthorization();
    bool hasMimeBody_fsize();
    int32_t getRequestDataType(bool authOnly);
    void genContentTypeHdrLine(bool authOnly, StringBuffer &line, StringBuffer &boundaryOut, LogBase &log);
    void httpRequestGenStartLine(bool authOnly, bool hasBody, const char *host, int32_t port, bool tls,
                                 HttpControl &options, HttpRequestOwner *owner, StringBuffer &startLine,
                                 StringBuffer &target, LogBase &log);
    // The start line and header text for one attempt; false only when an OAuth 1.0a or
    // HTTP-signature Authorization value cannot be made.
    bool generateRequestHeader(bool authOnly, const char *host, int32_t port, bool tls, const char *authValue,
                               HttpControl &options, HttpRequestOwner *owner, StringBuffer &startLine,
                               StringBuffer &target, StringBuffer &headerText, int32_t &requestDataType,
                               LogBase &log, _voIoParams &io);
    // The request for the verbose log only.
    void httpRequest(LogBase &log);

    StringBuffer verb;
    StringBuffer httpVersion;
    StringBuffer path;
    StringBuffer boundary;
    StringBuffer charset;
    bool sendCharset = false;
    bool contentTypeExplicit = false;
    StringBuffer contentType;
    StringBuffer m_host;
    MimeHeader header;
    HttpRequestData data;
};

void genStartLine(const char *verb, const char *version, const char *host, int32_t port, bool tls, const char *path,
                  const char *encodedItems, HttpControl &options, HttpRequestOwner *owner, StringBuffer &startLine,
                  StringBuffer &target, LogBase &log);

// The header text with the values of Authorization, Proxy-Authorization and Cookie lines
// masked, for logs.
void maskCredentialLines(const StringBuffer &headerText, StringBuffer &out);

// The Cookie line from the host's jar when cookies are on ("Cookie: " value CRLF).
void addCookies(HttpControl &options, const char *host, bool tls, const char *path, StringBuffer &out,
                ProgressMonitor *progress, LogBase &log);

// The Proxy-Authorization Basic line for a plain-HTTP proxy configured with Basic.
void addProxyBasicAuth(HttpControl &options, _clsHttpProxyClient *proxy, StringBuffer &out, ProgressMonitor *progress,
                       LogBase &log);

} // namespace vorlane
