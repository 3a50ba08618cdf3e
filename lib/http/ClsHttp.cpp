/*
 * Implements the HTTP client object: setters that write credentials and default header fields into
 * the shared request options under the object's lock, housekeeping of the connection pool, and the
 * request path. A request goes binaryRequest → finalizeRequestHeader → fullRequest →
 * pool.runRequest. The URL is expanded and parsed, the request is built, and the default fields
 * plus Host and Accept-Encoding are added. The pool then runs it while the object exposes the
 * current progress monitor. Afterwards the object keeps the connect-failure reason, the
 * client-certificate flag and a copy of the result for later reads.
 */
#include "lib/http/ClsHttp.h"
#include "lib/http/TimestampHttpClient.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringCoding.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/net/SocketParams.h"
#include "lib/net/UrlUtilities.h"
#include "lib/runtime/ProgressMonitor.h"

#include <new>

namespace vorlane {

_clsHttp::_clsHttp() = default;
_clsHttp::~_clsHttp() = default;

// Goes through setRequestHeader, so an empty text removes the default User-Agent field instead of
// storing an empty one.
void _clsHttp::put_UserAgent(const XString &text)
{
    XString name;
    name.setFromUtf8("User-Agent");
    setRequestHeader(name, text);
}

void _clsHttp::put_Login(const XString &text)
{
    CritSecExitor lock(this);
    options.Login.copyFromXs(text);
}

// The caller's own text is switched to secure mode, and this happens before the lock is taken.
void _clsHttp::put_Password(XString &text)
{
    text.setSecure(true);
    CritSecExitor lock(this);
    LogNull log;
    options.setPassword(text, log);
}

void _clsHttp::setRequestHeader(const XString &name, const XString &value)
{
    CritSecExitor lock(this);
    LogNull log;
    XString n, v;
    n.copyFromXs(name);
    v.copyFromXs(value);
    options.defaultHeader.replaceMimeField(n.getUtf8(), v.getUtf8(), log);
}

ClsHttp::ClsHttp()
{
    // Nothing reads the cache settings; the object turns two of them off all the same.
    options.cacheSettings.flags[0] = 0;
    options.cacheSettings.flags[2] = 0;
    // A 302 answer to any verb is followed with GET and without form items.
    options.RedirectVerb.setString("GET");
    // Plain HTTP goes through an HTTP proxy without a CONNECT tunnel unless asked for.
    httpClientSettings = true;
    // A program that uses HTTP can reach time-stamp authorities when it signs.
    useHttpForTimestamps();
}

ClsHttp *ClsHttp::create() { return new (std::nothrow) ClsHttp(); }

// Only a valid object releases its reference on the linked object and empties the secret; the
// secret is put in secure mode before it is cleared.
ClsHttp::~ClsHttp()
{
    if (isValidObject()) {
        CritSecExitor lock(this);
        if (m_linked != nullptr) {
            m_linked->decRefCount();
            m_linked = nullptr;
        }
        m_secret.setSecure(true);
        m_secret.clear();
    }
}

// The mode is on when "QuickDisconnect" appears anywhere in the log's option text; it is handed to
// the pool each time connections are closed.
bool ClsHttp::quickDisconnect() { return m_log.getOptions().containsSubstring("QuickDisconnect"); }

// Runs without the object's lock. Connections that are no longer connected go first, then every
// remaining HTTP connection is closed, and last the remembered TLS sessions are dropped.
void ClsHttp::closeAllConnections()
{
    LogNull log(m_log);
    pool.removeNonConnected(log);
    pool.removeAllHttpConnections(quickDisconnect(), nullptr, log);
    pool.clearRecentTlsSessions();
}

// Unlike closeAllConnections, this takes the lock and keeps the remembered TLS sessions.
void ClsHttp::clearConnections()
{
    CritSecExitor lock(this);
    LogNull log;
    pool.removeAllHttpConnections(quickDisconnect(), nullptr, log);
}

// Records the limit in the TLS settings and also applies it to every pooled connection, so
// kept-alive connections follow the new limit too.
void ClsHttp::put_MaxSendBandwidth(int32_t bytesPerSecond)
{
    _clsTls::put_MaxSendBandwidth(bytesPerSecond);
    pool.setMaxSendBandwidthAll(bytesPerSecond);
}

void ClsHttp::put_MaxRecvBandwidth(int32_t bytesPerSecond)
{
    _clsTls::put_MaxRecvBandwidth(bytesPerSecond);
    pool.setMaxRecvBandwidthAll(bytesPerSecond);
}

void ClsHttp::PossibleLoginDomainError(LogBase &log)
{
    XString login;
    login.copyFromXs(options.Login);
    const StringBuffer &text = login.getUtf8Sb();
    const char *slash = text.findFirstChar('\\');
    if (slash == nullptr)
        return;
    LogContextExitor ctx(log, "PossibleLoginDomainError");
    log.logInfo("Warning: Your Login seems to contain a domain part.");
    log.logDataXs("loginValue", login);
    log.logInfo("If an NTLM authentication failure occurs, try setting the LoginDomain and Login properties as "
                "follows:");
    StringBuffer line("Set http.LoginDomain = \"");
    line.appendN(text.getString(), static_cast<uint32_t>(slash - text.getString()));
    line.append("\"");
    log.logInfo(line.getString());
    line.setString("Set http.Login = \"");
    line.append(slash + 1);
    line.append("\"");
    log.logInfo(line.getString());
}

void ClsHttp::addCookies(const char *host, bool tls, const char *path, StringBuffer &out, ProgressMonitor *progress,
                         LogBase &log)
{
    vorlane::addCookies(options, host, tls, path, out, progress, log);
}

// Every default field is copied into the request; a default field named Host (any case) stops the
// automatic one.
void ClsHttp::finalizeRequestHeader(_voHttpRequest &request, const char *host, int32_t port, LogBase &log)
{
    LogContextExitor ctx(log, "finalizeRequestHeader");
    bool hostGiven = false;
    StringBuffer name, value;
    for (int32_t i = 0; i < options.defaultHeader.numFields(); ++i) {
        name.clear();
        value.clear();
        if (!options.defaultHeader.getFieldNameAt(i, name))
            continue;
        options.defaultHeader.getFieldValueAt(i, value);
        if (name.equalsIgnoreCase("host"))
            hostGiven = true;
        request.setRequestHeaderField(name.getString(), value.getString(), true, log);
    }
    if (!hostGiven) {
        if (log.isVerbose())
            log.logInfo("Auto-adding Host header.");
        // The port is added only when it is neither 80 nor 443, whatever the scheme. Host
        // "example.com" with port 8080 gives "example.com:8080", and with port 443 just
        // "example.com". A null host gives an empty value.
        StringBuffer hostValue(host != nullptr ? host : "");
        if (port != 80 && port != 443) {
            hostValue.append(":");
            hostValue.appendInt(port);
        }
        request.setRequestHeaderField("Host", hostValue.getString(), false, log);
    }
    // A field the request already has is kept. Otherwise AllowGzip asks for gzip; failing that, an
    // "EmptyAcceptEncoding" log option sends the field with an empty value; the default is "*".
    if (!request.hasRequestHeaderField("Accept-Encoding")) {
        if (options.AllowGzip)
            request.setRequestHeaderField("Accept-Encoding", "gzip", false, log);
        else if (log.getOptions().containsSubstring("EmptyAcceptEncoding"))
            request.setRequestHeaderField("Accept-Encoding", "", true, log);
        else
            request.setRequestHeaderField("Accept-Encoding", "*", false, log);
    }
}

bool ClsHttp::fullRequest(const char *host, int32_t port, bool tls, bool ipv6Literal, _voHttpRequest &request,
                          HttpResult &result, DataBuffer &responseBody, ProgressEvent *sink, LogBase &log)
{
    LogContextExitor ctx(log, "fullRequest");
    if (!isValidObject())
        return false;
    PossibleLoginDomainError(log);
    // The last request header, the result and the body are reset, and a Digest Authorization left
    // from an earlier run is removed, so nothing from a previous call carries into this one.
    StringBuffer empty;
    result.setLastRequestHeader(empty);
    result.clear();
    responseBody.clear();
    request.removeDigestAuthorization();
    request.header.m_foldingAllowed = options.AllowHeaderFolding;

    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    if (log.isVerbose()) {
        request.httpRequest(log);
        options.logOptions(log);
    }
    SocketParams params(monitor.getPm());
    params.connectFailReason = 0;
    // While the pool runs, progressMonitor() returns this monitor. It is reset to null before
    // returning, so no later call sees the monitor of a finished request.
    m_currentMonitor = monitor.getPm();
    bool ok = pool.runRequest(options, *this, this, host, port, tls, ipv6Literal, request, result, responseBody,
                              params, log);
    m_currentMonitor = nullptr;
    m_connectFailReason = params.connectFailReason;
    m_clientCertRequested = params.clientCertRequested;

    if (!ok) {
        const uint32_t status = result.response.getStatusCode();
        if (status != 0) {
            log.logDataUInt32("responseStatusCode", status);
            // An error status is the caller's to judge. Below 400 the failure stands: a body cut
            // short or a redirect that could not be followed is not a successful response.
            if (status >= 400)
                ok = true;
        } else {
            // A status of 0 means no response arrived, so connections that are no longer connected
            // are dropped from the pool.
            pool.removeNonConnected(log);
        }
    }
    if (ok)
        monitor.consumeRemaining(log);
    log.logDataBool("success", ok);
    return ok;
}

bool ClsHttp::binaryRequest(XString &verb, XString &url, XString *bodyFilePath, const DataBuffer &body,
                            XString &contentType, bool addContentMd5, bool gzip, HttpResult &result,
                            DataBuffer &responseBody, ProgressEvent *sink, LogBase &log)
{
    LogContextExitor ctx(log, "binaryRequest");
    responseBody.clear();
    XString target;
    target.copyFromXs(url);
    // {$name} variables are replaced from urlVars, URL-encoded, before the URL is parsed.
    target.substituteVars(urlVars, encodingCodeUrl);

    UrlObject parsed;
    if (!parsed.loadUrl(target.getUtf8(), log)) {
        log.logError("Failed.");
        return false;
    }
    _voHttpRequest request;
    if (!request.buildBinaryRequest(verb.getUtf8(), parsed, bodyFilePath != nullptr ? bodyFilePath->getUtf8() : nullptr,
                                    body, contentType.getUtf8(), addContentMd5, gzip, log)) {
        log.logError("Failed.");
        return false;
    }
    finalizeRequestHeader(request, parsed.host.getString(), parsed.port, log);
    const bool ok = fullRequest(parsed.host.getString(), parsed.port, parsed.isHttps, parsed.ipv6Literal, request,
                                result, responseBody, sink, log);
    // lastResult is updated whether or not the request succeeded. The address check skips the copy
    // when the caller passed lastResult itself.
    if (&result != &lastResult)
        lastResult.copyFrom(result);
    if (!ok) {
        log.logError("Failed.");
        return false;
    }
    // fullRequest reports success for a complete error response, so a status of 400 or above
    // becomes a failure here, after lastResult already holds it.
    const uint32_t status = result.response.getStatusCode();
    if (status >= 400) {
        log.logDataUInt32("responseStatus", status);
        log.logError("Failed.");
        return false;
    }
    return true;
}

} // namespace vorlane
