// The HTTP client object: the connection settings it shares with the other network objects,
// its request options, its pool of kept-alive connections and the result of its last request.
// Setters take the object's lock; a request runs without it, so one object serves one call at
// a time (the pool and the result lock themselves).
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/HashMap.h"
#include "lib/core/ParamSet.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResult.h"
#include "lib/http/ServiceSigning.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/pki/SystemCerts.h"
#include "lib/runtime/ClsTask.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressEvent;
class ProgressMonitor;

// The HTTP settings part of the object.
class _clsHttp : public _clsTls, public SystemCertsHolder, public HttpRequestOwner {
public:
    _clsHttp();
    ~_clsHttp() override;

    // Drops connections that are no longer connected, closes the others and forgets the
    // remembered TLS sessions.
    virtual void closeAllConnections() = 0;
    // The default "User-Agent" field.
    virtual void put_UserAgent(const XString &text);

    void put_Login(const XString &text);
    // The text is switched to secure mode; the options keep it encrypted in memory.
    void put_Password(XString &text);
    // One default request field: an empty value removes every field of that name; otherwise
    // the first one is replaced (duplicates dropped) or the field is appended.
    void setRequestHeader(const XString &name, const XString &value);

    _clsHttpProxyClient *httpProxySettings() override { return this; }

    HttpResult lastResult;
    HttpControl options;
    HttpConnPool pool;
    // Values of the {$name} variables of request URLs.
    _voHashMap urlVars;
};

class ClsHttp : public _clsHttp, public _clsBgTask {
public:
    // A new object with one reference, or null when memory runs out.
    static ClsHttp *create();
    ~ClsHttp() override;

    // One request whose body is the bytes or the file (bodyFilePath non-empty). True when a
    // response with a status below 400 arrived whole; the status and header stay readable in
    // result and in lastResult either way.
    bool binaryRequest(XString &verb, XString &url, XString *bodyFilePath, const DataBuffer &body,
                       XString &contentType, bool addContentMd5, bool gzip, HttpResult &result,
                       DataBuffer &responseBody, ProgressEvent *sink, LogBase &log);
    // Runs a prepared request through the pool. A run that failed after a status of 400 or
    // above arrived counts as done: the caller decides by the status.
    bool fullRequest(const char *host, int32_t port, bool tls, bool ipv6Literal, _voHttpRequest &request,
                     HttpResult &result, DataBuffer &responseBody, ProgressEvent *sink, LogBase &log);
    // The default header fields, Host and Accept-Encoding.
    void finalizeRequestHeader(_voHttpRequest &request, const char *host, int32_t port, LogBase &log);
    // Advice for a Login written as a domain, a backslash and a user name.
    void PossibleLoginDomainError(LogBase &log);
    // The Cookie line of a request to host and path.
    void addCookies(const char *host, bool tls, const char *path, StringBuffer &out, ProgressMonitor *progress,
                    LogBase &log);

    void closeAllConnections() override;
    // Closes and drops every connection.
    void clearConnections();
    void clearContents() override { clearConnections(); }
    void put_MaxSendBandwidth(int32_t bytesPerSecond) override;
    void put_MaxRecvBandwidth(int32_t bytesPerSecond) override;

    ProgressMonitor *progressMonitor() override { return m_currentMonitor; }

    // From the last request: the connect-failure reason and whether the TLS server asked
    // for a client certificate.
    int32_t get_ConnectFailReason() const { return m_connectFailReason; }
    bool get_TlsClientCertRequested() const { return m_clientCertRequested; }

private:
    ClsHttp();
    bool quickDisconnect();

    _voAwsS3 m_awsS3;
    StringBuffer m_awsEndpoint;
    XString m_secret;
    _voParamSet m_params;
    ClsBase *m_linked = nullptr;

    ProgressMonitor *m_currentMonitor = nullptr;
    int32_t m_connectFailReason = 0;
    bool m_clientCertRequested = false;
};

} // namespace vorlane
