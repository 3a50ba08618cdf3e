/*
 * Runs HTTP requests on pooled connections: one send-and-receive exchange, the authentication and
 * redirect loop around it, and one more try when a reused connection turns out to be lost.
 * runRequest takes a connection from the pool and calls a_synchronousRequest. That function
 * generates the header for each attempt and hands it to fullHttpRequest. fullHttpRequest opens the
 * connection, sends the header and body, skips interim answers, reads the final header and body,
 * and applies the cookie, content-type, close and gzip steps. a_synchronousRequest answers 401
 * challenges, retries once after a 407, follows redirects on other pool connections, and restores
 * the request and withheld credentials before it returns.
 */
#include "lib/http/HttpRequestCycle.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/http/HttpAuthentication.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpConnectionRc.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResult.h"
#include "lib/net/NetClock.h"
#include "lib/net/Sspi.h"
#include "lib/net/UrlUtilities.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/OutputFile.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstring>
#include <memory>

namespace vorlane {

namespace {

// Connect-failure reason: the HTTP proxy answered the CONNECT with an error.
constexpr int32_t kProxyConnectRefused = 50;
// The interim answers skipped before the final one; a server that sends more is refused.
constexpr int kMaxInterimResponses = 32;

// 1xx answers precede the final answer; 101 (switching protocols) is final itself.
bool isInterimStatus(uint32_t status) { return status >= 100 && status < 200 && status != 101; }

// 300 and 304 are not counted as redirects, so those answers are returned as final responses.
bool isRedirectStatus(uint32_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void logStatus(HttpResponseHeader &response, LogBase &log)
{
    log.logDataUInt32("statusCode", response.getStatusCode());
    StringBuffer text;
    response.getStatusText(text);
    log.logDataSb("statusText", text);
}

// Refuses a null pointer or an object whose marker field does not hold the expected value.
bool validConnection(HttpConnectionRc *conn, LogBase &log)
{
    if (conn != nullptr && conn->validity == HttpConnectionRc::kValidity)
        return true;
    log.logError("Invalid HTTP connection object found.");
    return false;
}

// The bytes received while the body was going out: the early answer's header and the start
// of its body.
bool takeEarlyResponse(HttpConnectionRc &conn, HttpControl &options, HttpResult &result, DataBuffer &body,
                       SocketParams &params, LogBase &log)
{
    // Example: if 100 bytes arrived and the blank line starts at offset 60, the header takes 64
    // bytes, blank line included, and the body gets the other 36. Without a blank line, all the
    // bytes are treated as header.
    DataBuffer &early = conn.receivedWhileSending;
    const unsigned char *end = early.findBytes("\r\n\r\n", 4);
    StringBuffer header;
    if (end == nullptr) {
        header.appendN(reinterpret_cast<const char *>(early.getData()), early.getSize());
    } else {
        const uint32_t n = static_cast<uint32_t>(end - early.getData()) + 4;
        header.appendN(reinterpret_cast<const char *>(early.getData()), n);
        body.append(early.getData() + n, early.getSize() - n);
    }
    // The buffer is emptied so that later reads on this connection do not see these bytes again.
    early.clear();
    if (!result.response.loadResponseHeader(header.getString(), log))
        return false;
    conn.checkSaveCookies(options, result.response, params.getMonitor(), log);
    logStatus(result.response, log);
    const uint32_t status = result.response.getStatusCode();
    // The required content type is checked only on answers below 300.
    if (status < 300 && !conn.checkRequiredContentType(options, result.response, params.getMonitor(), log))
        return false;
    if (status == 407) {
        log.logError("Proxy authentication failed or not satisfied.");
        return false;
    }
    // The server answered before taking the whole body: the connection is out of step.
    conn.quickCloseHttpConnection(params.getMonitor(), true, log);
    return true;
}

} // namespace

bool fullHttpRequest(HttpConnectionRc &conn, bool authOnly, int32_t requestDataType, const char *host, int32_t port,
                     bool tls, bool ipv6Literal, HttpControl &options, _clsTls &object, _voHttpRequest &request,
                     const StringBuffer &startLine, const StringBuffer &target, const StringBuffer &headerText,
                     HttpResult &result, DataBuffer &body, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "fullHttpRequest");
    if (!validConnection(&conn, log))
        return false;
    // The result and body are cleared first, so a failed call leaves nothing from an earlier
    // response.
    result.clearResponse();
    body.clear();
    if (host == nullptr || *host == '\0') {
        log.logError("No domain");
        return false;
    }
    // A port of 0 becomes 80.
    if (port == 0)
        port = 80;
    log.logDataAnsi("domain", host);
    log.logDataInt("port", port);
    log.logDataBool("ssl", tls);

    const uint32_t connectStart = netTickCount();
    if (!conn.openHttpConnection(options, object, host, port, tls, ipv6Literal, params, log)) {
        // When the proxy refused the CONNECT, its response header is kept in the result so that
        // the caller can see the proxy's status.
        if (params.connectFailReason == kProxyConnectRefused && !params.proxyResponseHeader.isEmpty())
            result.response.loadResponseHeader(params.proxyResponseHeader.getString(), log);
        return false;
    }
    log.logElapsedMs("connectTime", connectStart);
    if (params.checkAbort(log))
        return false;

    // The failure flags are reset so that, after this call, a_synchronousRequest reads only what
    // happened on this attempt.
    conn.readHeaderFailed = false;
    conn.sendHeaderFailed = false;
    StringBuffer verb;
    // The verb is the start line up to the first space: "POST /x HTTP/1.1" gives "POST".
    verb.setFromSb(startLine);
    verb.truncateAtFirstChar(' ');
    const bool isHead = verb.equalsIgnoreCase("HEAD");
    const bool isGet = verb.equalsIgnoreCase("GET");
    if (log.isVerbose()) {
        log.logDataSb("startLine", startLine);
        log.logDataSb("target", target);
    }
    ProgressMonitor *progress = params.getMonitor();
    if (progress != nullptr) {
        StringBuffer begin;
        begin.appendSb(verb);
        begin.append(",");
        begin.appendSb(target);
        progress->progressInfo("HttpRequestBegin", begin.getString());
        progress->progressInfo("RequestHeader", headerText.getString());
    }
    if (log.isVerbose()) {
        LogContextExitor hdr(log, "fullRequestHeader");
        StringBuffer shown;
        maskCredentialLines(headerText, shown);
        log.logDataSb("requestHeader", shown);
    }
    StringBuffer head;
    head.setFromSb(startLine);
    head.appendSb(headerText);
    if (progress != nullptr) {
        // The estimate adds the header length to the body size; an auth-only leg counts its body
        // as type 0.
        const int64_t approx = static_cast<int64_t>(head.getSize()) +
                               request.data.computeApproxRequestDataSize(authOnly ? 0 : requestDataType, log);
        progress->progressInfoInt64("StartSendingRequest", approx);
        if (!options.PercentDoneOnReceive)
            progress->progressReset(approx + 512, log);
    }
    // The header is recorded before sending, so it is available even when the send fails.
    result.setLastRequestHeader(head);
    if (!conn.sendRequestHeader(head, options.ReadTimeoutMs, object, params, log))
        return false;

    bool finalFromContinue = false;
    // A request asking for 100-continue waits for one answer before its body is sent. A read
    // failure is not fatal; the body is then sent anyway.
    if (head.containsSubstringIgnoreCase("\nExpect:") && head.containsSubstringIgnoreCase("100-continue")) {
        LogContextExitor cont(log, "expect100Continue");
        if (progress != nullptr)
            progress->progressInfo("HttpInfo", "Begin reading 100-continue response.");
        StringBuffer interim;
        if (!conn.readResponseHeader(options, nullptr, interim, params, log)) {
            log.logInfo("Failed to receive the 100-continue response, continuing anyway...");
        } else {
            HttpResponseHeader answer;
            answer.loadResponseHeader(interim.getString(), log);
            logStatus(answer, log);
            // A non-interim answer here is final, so the body is never sent and no further header
            // is read.
            if (!isInterimStatus(answer.getStatusCode())) {
                result.response.loadResponseHeader(interim.getString(), log);
                finalFromContinue = true;
            }
            // Cookies from this answer are saved whether or not it was interim.
            conn.checkSaveCookies(options, answer, params.getMonitor(), log);
        }
    }

    // GET and HEAD requests never send a body on this path.
    if (!finalFromContinue && !isGet && !isHead) {
        // The buffer is emptied first, so anything in it afterwards arrived during this body send.
        conn.receivedWhileSending.clear();
        if (!conn.sendRequestBody(authOnly, requestDataType, request.data, request.charset.getString(),
                                  request.boundary.getString(), options.ReadTimeoutMs, object, params, log)) {
            log.logError("sendRequestBody failed.");
            log.logDataUInt32("numBytesReceivedWhileSending", conn.receivedWhileSending.getSize());
            // A failed send with nothing received is a failure. If the server already answered,
            // that early answer is used instead.
            if (conn.receivedWhileSending.getSize() == 0)
                return false;
            return takeEarlyResponse(conn, options, result, body, params, log);
        }
    }

    if (!finalFromContinue) {
        if (progress != nullptr)
            progress->progressInfo("HttpInfo", "Begin reading response");
        StringBuffer header;
        // Bytes received while sending the body are passed to the reader, which consumes them
        // before it reads from the socket.
        DataBuffer *already = conn.receivedWhileSending.getSize() != 0 ? &conn.receivedWhileSending : nullptr;
        if (!conn.readResponseHeader(options, already, header, params, log))
            return false;
        if (!result.response.loadResponseHeader(header.getString(), log)) {
            log.logError("Invalid response header.");
            conn.quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
        conn.checkSaveCookies(options, result.response, params.getMonitor(), log);
        logStatus(result.response, log);
        // Interim answers (1xx but 101) come before the final one, any number of them
        // (102, 103 as well as an unasked-for 100); each is read and set aside.
        for (int interim = 0; isInterimStatus(result.response.getStatusCode()); ++interim) {
            LogContextExitor again(log, "unexpected100Continue");
            if (interim == kMaxInterimResponses) {
                log.logError("Too many interim responses.");
                conn.quickCloseHttpConnection(params.getMonitor(), true, log);
                return false;
            }
            if (progress != nullptr)
                progress->progressInfo("HttpInfo", "Begin reading response again");
            header.clear();
            already = conn.receivedWhileSending.getSize() != 0 ? &conn.receivedWhileSending : nullptr;
            if (!conn.readResponseHeader(options, already, header, params, log))
                return false;
            if (!result.response.loadResponseHeader(header.getString(), log)) {
                log.logError("Invalid response header.");
                conn.quickCloseHttpConnection(params.getMonitor(), true, log);
                return false;
            }
            logStatus(result.response, log);
        }
    }
    const uint32_t status = result.response.getStatusCode();
    // As with an early answer, the required content type is checked only below 300.
    if (status < 300 && !conn.checkRequiredContentType(options, result.response, params.getMonitor(), log))
        return false;

    if (isHead) {
        // A HEAD answer has no body; bytes after it (a body sent anyway) must not become
        // the start of the next response on this connection.
        if (conn.receivedWhileSending.getSize() != 0 || conn.hasBytesAhead(params, log)) {
            log.logInfo("HEAD response is followed by unexpected bytes; closing the connection.");
            conn.receivedWhileSending.clear();
            conn.quickCloseHttpConnection(params.getMonitor(), true, log);
        }
    } else {
        // The body goes either to a new file at StreamResponseBodyPath or to the caller's buffer.
        // Any bytes already received are fed in first.
        DataBuffer *already = conn.receivedWhileSending.getSize() != 0 ? &conn.receivedWhileSending : nullptr;
        std::unique_ptr<_voOutput> out;
        if (!options.StreamResponseBodyPath.isEmpty()) {
            log.logDataSb("streamResponseBodyPath", options.StreamResponseBodyPath);
            out.reset(OutputFile::createNewOutputFile(options.StreamResponseBodyPath.getString(), log));
            if (!out) {
                log.logError("Failed to create the file for the response body.");
                conn.quickCloseHttpConnection(params.getMonitor(), true, log);
                return false;
            }
        } else {
            out = std::make_unique<OutputDataBuffer>(body);
        }
        const bool bodyRead = conn.readResponseBody(options, result.response, already, out.get(), false, params, log);
        // The output object is destroyed before the outcome is checked, so a file output is
        // released on both paths.
        out.reset();
        if (!bodyRead)
            return false;
        if (log.isVerbose())
            log.logDataUInt32("responseBodySize", body.getSize());
        // An error body is logged only up to 8192 bytes unless logging is verbose. A body streamed
        // to a file leaves the buffer empty, so nothing is logged then.
        if (status >= 400 && body.getSize() != 0 && (body.getSize() <= 8192 || log.isVerbose())) {
            StringBuffer text;
            text.appendN(reinterpret_cast<const char *>(body.getData()), body.getSize());
            log.logDataSb("errResponseBody3", text);
        }
    }
    // Leftover bytes are discarded before the keep-alive decision, so the next request on this
    // connection starts clean.
    conn.receivedWhileSending.clear();
    conn.checkCloseConnection(false, options, result.response, params.getMonitor(), log);
    // Decompression runs after the close decision and only on the in-memory body.
    if (!conn.checkUngzipResponse(options, body, result.response, params.getMonitor(), log)) {
        log.logError("Failed to ungzip response body.");
        return false;
    }
    // A 407 fails the exchange even though it was completed; a_synchronousRequest uses this
    // failure to retry with the proxy's method.
    if (status == 407) {
        log.logError("Proxy authentication failed or not satisfied.");
        return false;
    }
    return true;
}

void newLocation(const char *url, const char *location, StringBuffer &newUrl, LogBase &log)
{
    LogContextExitor ctx(log, "newLocation");
    log.logDataAnsi("url", url);
    log.logDataAnsi("location", location);
    const StringBuffer base(url);
    const StringBuffer loc(location);
    newUrl.setFromSb(loc);
    if (loc.beginsWith("//")) {
        newUrl.setString(base.beginsWithIgnoreCase("https:") ? "https:" : "http:");
        newUrl.appendSb(loc);
    } else if (loc.beginsWith("http")) {
        // Used as it stands.
    } else if (loc.beginsWith("/")) {
        const char *afterScheme = std::strstr(url, "//");
        const char *pathStart = afterScheme != nullptr ? std::strchr(afterScheme + 2, '/') : nullptr;
        newUrl.clear();
        if (pathStart != nullptr)
            newUrl.appendN(url, static_cast<uint32_t>(pathStart - url));
        else
            newUrl.append(url);
        newUrl.appendSb(loc);
    } else {
        newUrl.clear();
        // Any other relative location is resolved against the request URL by
        // resolveRedirectLocation.
        resolveRedirectLocation(url, location, newUrl);
    }
    log.logDataSb("newUrlFinal", newUrl);
}

bool getRedirectUrl(HttpResult &result, const char *requestUrl, StringBuffer &location, StringBuffer &newUrl,
                    LogBase &log)
{
    LogContextExitor ctx(log, "getRedirectUrl");
    location.clear();
    newUrl.clear();
    if (!result.response.getFieldValue("Location", location)) {
        log.logError("No Location response header field for redirect.");
        return false;
    }
    location.trimWhitespace();
    if (location.isEmpty()) {
        log.logError("Location response header is empty.");
        return false;
    }
    log.logDataSb("Location", location);
    // Spaces are encoded before resolving, so "/a b" becomes "/a%20b"; the location passed back
    // holds this encoded form.
    location.replaceAll(" ", "%20");
    // A location that mentions PageNotFound anywhere, in any case, is not followed.
    if (location.containsSubstringIgnoreCase("PageNotFound")) {
        log.logError("Redirect is a page-not-found error.");
        return false;
    }
    newLocation(requestUrl, location.getString(), newUrl, log);
    if (newUrl.isEmpty()) {
        log.logError("Failed to construct new URL");
        log.logDataAnsi("url", requestUrl);
        return false;
    }
    return true;
}

bool fireRedirectEvent(ProgressMonitor *progress, const char *requestUrl, const char *location, const char *newUrl)
{
    // Without a monitor, event sink or location, the redirect goes ahead; only the callback's
    // abort flag can stop it.
    if (progress == nullptr || location == nullptr || *location == '\0' || newUrl == nullptr || *newUrl == '\0')
        return true;
    progress->progressInfo("HttpRedirect", location);
    ProgressEvent *sink = progress->getProgressEvent();
    if (!ProgressEvent::isValidEvent(sink))
        return true;
    bool abort = false;
    sink->RedirectQuery(requestUrl, newUrl, abort);
    return !abort;
}

bool a_synchronousRequest(HttpConnectionRc *conn, HttpConnPool &pool, HttpControl &options, _clsTls &object,
                          HttpRequestOwner *owner, const char *host, int32_t port, bool tls, bool ipv6Literal,
                          _voHttpRequest &request, HttpResult &result, DataBuffer &body, bool &lostConnection,
                          SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "a_synchronousRequest");
    lostConnection = false;
    if (!validConnection(conn, log))
        return false;
    // This reference is dropped either when a redirect moves to another connection or at done, for
    // whichever connection is held then.
    conn->incRefCount(); // released at the end, whichever connection the call ends on

    result.clearResponse();
    // The verb, path and Host value are restored at done, so changes made while following
    // redirects do not outlive the call.
    StringBuffer savedVerb, savedPath, savedHostField;
    savedVerb.setFromSb(request.verb);
    savedPath.setFromSb(request.path);
    savedHostField.setFromSb(request.m_host);
    // Credentials meant for the first origin are withheld from a different one.
    XString savedLogin;
    savedLogin.copyFromXs(options.Login);
    bool loginWithheld = false;
    StringBuffer withheldAuthorization;
    bool authorizationWithheld = false;

    StringBuffer currentHost(host);
    // handshakeLeg means the next send is an auth-only leg without a body. handshakeStarted and
    // handshakeFinished track a multi-leg scheme. authDone stops any further answer to a 401.
    bool authDone = false, handshakeStarted = false, handshakeLeg = false, handshakeFinished = false;
    bool negotiateDone = false;
    int32_t redirects = 0;
    VorlaneSSPI sspi;
    bool ok = false;

    for (;;) {
        if (!validConnection(conn, log))
            break;
        body.clear();
        int32_t proxyRetries = 0;
        bool attemptOk = false;
        for (;;) {
            // The tunnel flag is recomputed on each attempt, so a value left by an earlier host
            // does not carry over.
            options.proxyTunnel = false;
            if (tls || conn->needsProxyAuthHandshake()) {
                options.proxyTunnel = true;
                conn->connectTunnel = true;
            }
            StringBuffer authValue;
            // The Authorization value comes from the connection, where the last 401 answer stored
            // it.
            authValue.setFromSb(conn->authorization);
            StringBuffer startLine, target, headerText;
            int32_t requestDataType = 0;
            if (!request.generateRequestHeader(handshakeLeg, currentHost.getString(), port, tls,
                                               authValue.isEmpty() ? nullptr : authValue.getString(), options, owner,
                                               startLine, target, headerText, requestDataType, log, params))
                goto done;
            // authOnly is captured before handshakeLeg is reset below, so this attempt still sends
            // without a body.
            const bool authOnly = handshakeLeg;
            // During a handshake the stored value is used for exactly one header. Example with
            // NTLM: the first 401 leads to an auth-only leg, and the second 401 finishes the
            // handshake and resends with the body.
            if (handshakeStarted || handshakeFinished) {
                conn->authorization.clear();
                handshakeLeg = false;
            }
            attemptOk = fullHttpRequest(*conn, authOnly, requestDataType, currentHost.getString(), port, tls,
                                        ipv6Literal, options, object, request, startLine, target, headerText, result,
                                        body, params, log);
            if (!attemptOk) {
                if (redirects > 0)
                    result.redirectFailed = true;
                // A reused connection that failed while sending or reading the header is reported
                // as lost, so runRequest can try again on a new one.
                if (!conn->openedNow && (conn->readHeaderFailed || conn->sendHeaderFailed)) {
                    lostConnection = true;
                    goto done;
                }
            }
            conn->lastUsedTick = netTickCount();
            if (log.isVerbose())
                log.logDataUInt32("statusCode", result.response.getStatusCode());
            if (attemptOk)
                break;
            // Only one retry follows a 407, and only when the proxy names a method.
            if (result.response.getStatusCode() != 407 || proxyRetries != 0)
                goto done;
            StringBuffer method;
            if (!result.response.getProxyAuthMethod(method))
                goto done;
            log.logDataSb("proxyAuthMethodRequired1", method);
            method.toLowerCase();
            method.trimWhitespace();
            // "NTLM realm=x" becomes "ntlm". It is stored on the connection and the object, and
            // the connection is closed so that the next header is generated for the new method.
            method.truncateAtFirstChar(' ');
            XString methodText;
            methodText.setFromUtf8(method.getString());
            conn->put_HttpProxyAuthMethod(methodText);
            object.put_HttpProxyAuthMethod(methodText);
            log.logInfo("Retrying the HTTP request with the indicated proxy authentication method..");
            conn->quickCloseHttpConnection(params.getMonitor(), true, log);
            ++proxyRetries;
        }

        const uint32_t status = result.response.getStatusCode();
        // A 401 is answered only while authDone is false; later challenges, or challenges from a
        // new origin, are returned to the caller.
        if (status == 401 && !authDone) {
            StringBuffer path, value;
            path.setFromSb(request.path);
            if (!computeAuthorization(path.getString(), request.verb.getString(), result.response, options,
                                      handshakeStarted, &sspi, negotiateDone, value, params.getMonitor(), log)) {
                log.logError("computeAuthorization failed (2).");
                goto done;
            }
            conn->authorization.setFromSb(value);
            bool resend = true;
            if (value.beginsWithIgnoreCase("Digest")) {
                authDone = true;
            } else if (value.beginsWithIgnoreCase("Basic")) {
                // Basic is sent on its own only over TLS. Otherwise the stored value is wiped and
                // the 401 is returned.
                if (tls) {
                    authDone = true;
                } else {
                    log.logError("Cannot automatically choose non-secure Basic authentication for non-SSL/TLS "
                                 "connections...");
                    log.logError("Set the BasicAuth property to explicitly request Basic authentication.");
                    conn->authorization.secureClear();
                    resend = false;
                }
            } else if (value.beginsWithIgnoreCase("NTLM")) {
                if (handshakeStarted) {
                    handshakeFinished = true;
                    handshakeLeg = false;
                    authDone = true;
                } else {
                    handshakeStarted = true;
                    handshakeLeg = true;
                }
            } else if (value.beginsWithIgnoreCase("Negotiate") || value.beginsWithIgnoreCase("Kerberos")) {
                // Negotiate and Kerberos end only once computeAuthorization reports negotiateDone;
                // until then each challenge is answered again.
                if (!handshakeStarted) {
                    handshakeStarted = true;
                    handshakeLeg = true;
                } else if (negotiateDone) {
                    authDone = true;
                }
            } else {
                // A scheme not listed here is not answered, and the 401 becomes the result.
                resend = false;
            }
            if (resend) {
                StringBuffer connection;
                result.response.getFieldValue("Connection", connection);
                connection.trimWhitespace();
                // When the server asked to close, the connection is closed before resending, so
                // the next attempt reconnects.
                if (connection.equalsIgnoreCase("close"))
                    conn->quickCloseHttpConnection(params.getMonitor(), true, log);
                // The whole turn restarts with the new Authorization value, including a fresh body
                // buffer.
                continue;
            }
        }

        // The final response of this turn.
        StringBuffer requestUrl;
        requestUrl.append(tls ? "https://" : "http://");
        requestUrl.appendSb(currentHost);
        // The port is written into the URL unless it is 80.
        if (port != 80) {
            requestUrl.append(":");
            requestUrl.appendInt(port);
        }
        if (!request.path.beginsWith("/"))
            requestUrl.append("/");
        requestUrl.appendSb(request.path);
        if (log.isVerbose())
            log.logDataSb("originalUrl", requestUrl);
        StringBuffer location, newUrl;
        bool haveRedirect = false;
        if (isRedirectStatus(status)) {
            haveRedirect = getRedirectUrl(result, requestUrl.getString(), location, newUrl, log);
            // The redirect target is recorded even when it is not followed, so the caller can read
            // it.
            if (haveRedirect)
                result.finalRedirectUrl.setFromSb(newUrl);
        }
        // Any non-redirect status ends the call successfully, including 4xx and 5xx answers; HEAD
        // redirects and turned-off following do the same.
        if (!options.FollowRedirects || request.verb.equalsIgnoreCase("HEAD") || !isRedirectStatus(status)) {
            ok = true;
            goto done;
        }
        if (!haveRedirect) {
            log.logError("Failed to get redirect location.");
            result.redirectFailed = true;
            goto done;
        }
        if (redirects + 1 >= kMaxHttpRedirects) {
            // Following a tenth redirect would end on a redirect, not on the response asked for.
            log.logError("Too many redirects.");
            result.redirectFailed = true;
            goto done;
        }
        result.wasRedirected = true;
        log.logDataSb("redirectUrl", newUrl);
        if (!fireRedirectEvent(params.getMonitor(), requestUrl.getString(), location.getString(), newUrl.getString())) {
            log.logError("Redirect aborted by application callback.");
            result.redirectFailed = true;
            goto done;
        }
        UrlObject url;
        if (!url.loadUrl(newUrl.getString(), log)) {
            log.logError("Invalid redirect URL.");
            result.redirectFailed = true;
            goto done;
        }
        const bool sameHost = url.host.equalsIgnoreCase(currentHost.getString());
        // Credentials go on only to the same host and never from https down to plain http.
        const bool keepCredentials = sameHost && (url.isHttps || !tls);
        StringBuffer keptAuthorization;
        if (keepCredentials)
            keptAuthorization.setFromSb(conn->authorization);
        // A Host field written for the first target would send the request to the wrong
        // virtual host once the target is another host or port.
        if (!sameHost || url.port != port)
            request.m_host.clear();
        currentHost.setFromSb(url.host);
        port = url.port;
        tls = url.isHttps;
        request.path.clear();
        // The path and query of the new URL replace the request path; the original is restored at
        // done.
        url.getPathWithQuery(request.path);
        log.logDataSb("redirectVerb", options.RedirectVerb);
        // Only a 302 changes the verb, and only when RedirectVerb is set; changing it to GET also
        // drops the request items.
        if (status == 302 && !options.RedirectVerb.isEmpty()) {
            request.verb.setFromSb(options.RedirectVerb);
            if (options.RedirectVerb.equals("GET"))
                request.data.removeAllRequestItems();
        }
        // The old response is cleared and the old connection is released before the pool supplies
        // one for the new host, port and scheme.
        result.clearResponse();
        conn->decRefCount();
        conn = pool.findAddHttpConn(currentHost.getString(), port, tls, true, options, object, log);
        if (conn == nullptr) {
            log.logError("Unable to get a new HTTP connection object for redirection.");
            result.redirectFailed = true;
            goto done;
        }
        // When credentials are withheld, the default Authorization field and the bearer token are
        // removed from the options for good. The Login and the request's own Authorization are
        // restored at done.
        if (!keepCredentials) {
            if (!sameHost)
                log.logInfo("Redirecting to a different host..");
            if (options.defaultHeader.hasField("Authorization")) {
                log.logInfo("Removing Authorization header..");
                options.defaultHeader.removeMimeField("Authorization", true);
            }
            if (!options.AuthToken.isEmpty()) {
                log.logInfo("Clearing Auth Bearer Token..");
                options.AuthToken.clear();
            }
            if (request.header.getFieldValue("Authorization", withheldAuthorization)) {
                request.header.removeMimeField("Authorization", true);
                authorizationWithheld = true;
            }
            if (!options.Login.isEmpty()) {
                options.Login.clear();
                loginWithheld = true;
            }
            // A challenge from the new origin is returned to the caller, not answered.
            authDone = true;
        } else {
            // The kept value is copied onto the new connection object, which starts without it.
            conn->authorization.setFromSb(keptAuthorization);
        }
        ++redirects;
        log.logDataInt("redirectCount", redirects);
    }

done:
    if (conn != nullptr)
        conn->decRefCount();
    request.verb.setFromSb(savedVerb);
    request.path.setFromSb(savedPath);
    request.m_host.setFromSb(savedHostField);
    if (loginWithheld)
        options.Login.copyFromXs(savedLogin);
    // The withheld field is put back through the replacing path, so exactly one Authorization
    // field remains.
    if (authorizationWithheld)
        request.setRequestHeaderField("Authorization", withheldAuthorization.getString(), false, log);
    log.logDataBool("success", ok);
    return ok;
}

bool HttpConnPool::runRequest(HttpControl &options, _clsTls &object, HttpRequestOwner *owner, const char *host,
                              int32_t port, bool tls, bool ipv6Literal, _voHttpRequest &request, HttpResult &result,
                              DataBuffer &body, SocketParams &params, LogBase &log)
{
    // Closed connections leave first, so their TLS sessions can serve the new one.
    removeNonConnected(log);
    // Any reference this call receives is dropped after the request, whatever its outcome.
    HttpConnectionRc *conn = findAddHttpConn(host, port, tls, false, options, object, log);
    if (conn == nullptr)
        return false;
    if (conn->validity != HttpConnectionRc::kValidity) {
        log.logError("Invalid HTTP connection object found.");
        log.logDataInt("calledFrom", 1);
        return false;
    }
    bool lost = false;
    bool ok = a_synchronousRequest(conn, *this, options, object, owner, host, port, tls, ipv6Literal, request, result,
                                   body, lost, params, log);
    conn->decRefCount();
    StringBuffer lowered;
    lowered.setFromSb(log.getOptions());
    lowered.toLowerCase();
    // Only one more try is made, and only when a reused connection was lost. Log options
    // containing "nohttpretryafterlostconnection", in any case, turn it off.
    if (!ok && lost && !lowered.containsSubstring("nohttpretryafterlostconnection")) {
        LogContextExitor ctx(log, "retryAfterLostConnectionDiscovered2");
        conn = findAddHttpConn(host, port, tls, true, options, object, log);
        if (conn == nullptr)
            return false;
        ok = a_synchronousRequest(conn, *this, options, object, owner, host, port, tls, ipv6Literal, request, result,
                                  body, lost, params, log);
        conn->decRefCount();
    }
    return ok;
}

} // namespace vorlane
