/*
 * Drives one HTTP/1.x exchange over a kept-alive socket. openHttpConnection reuses the socket
 * unless unread bytes wait on it; otherwise it connects directly, through a proxy or through a
 * CONNECT tunnel, resuming a stored TLS session when it can. The request header and body are then
 * sent, the response header is read, and the body is read using Content-Length, chunked framing or
 * until the server closes. The check methods afterwards verify Content-Type, honour Connection:
 * close, save cookies and undo gzip. Any failure closes the socket and clears host, so the pool
 * stops matching this connection. After each send or read, dropRenegotiatedSession forgets a
 * session that was renegotiated.
 */
#include "lib/http/HttpConnectionRc.h"

#include "lib/core/ByteQueue.h"
#include "lib/core/LogBase.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/http/CookieJar.h"
#include "lib/http/GzipMember.h"
#include "lib/http/HttpCookie.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequestData.h"
#include "lib/http/HttpResponseHeader.h"
#include "lib/net/NetClock.h"
#include "lib/net/Socket2.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/tls/TlsSessionInfo.h"

#include <cstring>

namespace vorlane {

namespace {

// Reads at most this much per call of the transport, which counts in 32 bits.
constexpr uint64_t kReadPiece = 0x40000000;
// A body read until the server closes stops being accepted beyond this.
constexpr uint64_t kMaxUntilCloseBytes = 0x400000000ULL;
// Undoing gzip in memory stops beyond this when the application set no MaxResponseSize: a
// small compressed body can stand for gigabytes. A body streamed to a file has the ceiling of
// a body read until close.
constexpr uint64_t kMaxUngzippedBytes = 0x10000000ULL;

// Passes writes on until more than the limit has gone through; the write that passes it fails,
// so a body of unknown length stops at the limit instead of after the server is done.
class SizeLimitedOutput : public _voOutput {
public:
    // A null target still counts bytes and lets the writes within the limit succeed without
    // passing them anywhere.
    SizeLimitedOutput(_voOutput *target, uint64_t limit) : m_target(target), m_limit(limit) {}
    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override
    {
        // The count includes the write that fails. Example: with a limit of 100, writes of 60 and
        // then 50 bring the total to 110, so the second write fails and none of its bytes pass.
        m_total += n;
        if (m_total > m_limit) {
            m_exceeded = true;
            log.logError("Response body larger than MaxResponseSize property set by application.");
            log.logDataInt64("MaxResponseSize", static_cast<int64_t>(m_limit));
            return false;
        }
        return m_target == nullptr || m_target->writeBytes(bytes, n, io, log);
    }
    bool exceeded() const { return m_exceeded; }

private:
    _voOutput *m_target;
    uint64_t m_limit;
    uint64_t m_total = 0;
    bool m_exceeded = false;
};

// Logs at most 2000 bytes in a quoted-printable-like form. Printable ASCII except '=' is kept, and
// so are CR and LF; every other byte becomes =XX. Example: 0x1B becomes "=1B" and '=' becomes
// "=3D".
void logReceivedBytesQp(const DataBuffer &bytes, LogBase &log)
{
    StringBuffer qp;
    const uint32_t n = bytes.getSize() < 2000 ? bytes.getSize() : 2000;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char c = bytes.getData()[i];
        if ((c >= 32 && c < 127 && c != '=') || c == '\r' || c == '\n')
            qp.appendChar(static_cast<char>(c));
        else {
            static const char hex[] = "0123456789ABCDEF";
            qp.appendChar('=');
            qp.appendChar(hex[c >> 4]);
            qp.appendChar(hex[c & 15]);
        }
    }
    log.logData("receivedBytesQP", qp.getString());
}

// "chunked" as the whole value of some Transfer-Encoding field.
bool isChunked(HttpResponseHeader &result)
{
    const int32_t n = result.numFields();
    StringBuffer name, value;
    for (int32_t i = 0; i < n; ++i) {
        name.clear();
        value.clear();
        if (!result.getFieldAt(i, name, value) || !name.equalsIgnoreCase("Transfer-Encoding"))
            continue;
        // Trimming lets " chunked " match.
        value.trimWhitespace();
        if (value.equalsIgnoreCase("chunked"))
            return true;
    }
    return false;
}

// The chunk size of one chunk-size line (its CRLF included): hexadecimal digits, then
// optional blanks and, after ";", extensions that are ignored. Anything else after the
// digits ("0x5", "5zz"), no digit, or a size beyond 63 bits is refused: a size read short
// would take the rest of the chunk for the next chunk-size line.
bool parseChunkSize(const DataBuffer &line, uint64_t &size)
{
    const unsigned char *p = line.getData();
    const unsigned char *end = p + line.getSize();
    // The line ending is removed only when both CR and LF are present.
    if (end - p >= 2 && end[-2] == '\r' && end[-1] == '\n')
        end -= 2;
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;
    size = 0;
    int digits = 0;
    for (; p != end; ++p) {
        int v;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            v = *p - 'A' + 10;
        else
            break;
        // This refuses a shift that would push the value past 63 bits: once size reaches 2^59, one
        // more digit fails.
        if (size >> 59 != 0)
            return false;
        size = size << 4 | static_cast<uint64_t>(v);
        ++digits;
    }
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;
    // Examples: "1A;ext" gives 26 and true; "1A x" fails because 'x' is not ';'; a line of blanks
    // fails because it has no digit.
    return digits != 0 && (p == end || *p == ';');
}

// The end of a successful header read: the header goes to the progress sink.
bool headerRead(const StringBuffer &header, SocketParams &params)
{
    // Always returns true, so callers can return its result as the success value.
    if (ProgressMonitor *progress = params.getMonitor())
        progress->progressInfo("ResponseHeader", header.getString());
    return true;
}

// A positive MaxResponseSize overrides both built-in ceilings.
uint64_t ungzipLimit(const HttpControl &options, bool toFile)
{
    if (options.MaxResponseSize > 0)
        return options.MaxResponseSize;
    return toFile ? kMaxUntilCloseBytes : kMaxUngzippedBytes;
}

} // namespace

void cleanHttpHost(const char *text, bool ipv6Literal, StringBuffer &out)
{
    out.setString(text != nullptr ? text : "");
    out.toLowerCase();
    out.replaceAll("http://", "");
    out.replaceAll("https://", "");
    out.replaceAll("/", "");
    if (!ipv6Literal)
        out.truncateAtFirstChar(':');
    out.trimWhitespace();
}

HttpConnectionRc::HttpConnectionRc() = default;

HttpConnectionRc::~HttpConnectionRc()
{
    host.clear();
    tlsSession.reset();
    // Zeroing validity makes a later comparison with kValidity fail for this object.
    validity = 0;
    socket.releaseSocket2();
}

void HttpConnectionRc::setSessionLogPath(const char *path)
{
    // An empty or null path leaves the socket's session log unchanged.
    if (path != nullptr && *path != '\0')
        socket.setSessionLogFile(path);
}

// Called while this object is params.dataReceiver during a send. Whatever the server sends during
// that time collects in receivedWhileSending, and the send is never aborted.
bool HttpConnectionRc::onData(const unsigned char *bytes, uint32_t n, bool &abort, SocketParams &, LogBase &)
{
    receivedWhileSending.append(bytes, n);
    abort = false;
    return true;
}

// Passes result through unchanged. If the call renegotiated TLS, the stored session is discarded
// so it is neither offered for resumption nor saved to the pool. The flag is reset so the next
// call starts clean.
bool HttpConnectionRc::dropRenegotiatedSession(bool result, SocketParams &params)
{
    if (params.renegotiated) {
        tlsSession.reset();
        params.renegotiated = false;
    }
    return result;
}

bool HttpConnectionRc::openHttpConnection(HttpControl &options, _clsTls &object, const char *hostText,
                                          int32_t portNum, bool useTls, bool ipv6Literal, SocketParams &params,
                                          LogBase &log)
{
    // openedNow becomes true only after a fresh connect succeeds; it stays false when a live
    // socket is reused.
    openedNow = false;
    params.clearResults();
    if (!socket.isSocketNull() && socket.isConnectedAndWritable(params, log)) {
        // Bytes that arrived after the last response (a late body of a HEAD answer, say)
        // would be read as the next response: such a connection is opened anew.
        if (!hasBytesAhead(params, log)) {
            log.logInfo("Using existing connection.");
            return true;
        }
        log.logInfo("Unread bytes wait on the kept-alive connection; opening a new one.");
        params.clearResults();
    }
    // Closing first also clears host, which the next step sets again from hostText.
    quickCloseHttpConnection(params.getMonitor(), true, log);
    options.proxyTunnel = false;
    cleanHttpHost(hostText, ipv6Literal, host);
    port = portNum;
    tls = useTls;
    connectTunnel = false;
    copyFrom(object);

    if (tls && port == 80)
        log.logError("SSL on port 80 is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 is "
                     "for SSL.");
    if (!tls && port == 443)
        log.logError("No SSL on port 443 is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 "
                     "is for SSL.");

    StringBuffer proxyHost;
    int32_t proxyPort = 0;
    object.getHttpProxy(tls, proxyHost, proxyPort, log);
    const bool viaProxy = !proxyHost.isEmpty();
    if (viaProxy) {
        log.logInfo("Opening connection through an HTTP proxy.");
        log.logDataSb("proxyDomain", proxyHost);
        log.logDataInt("proxyPort", proxyPort);
    } else {
        log.logInfo("Opening connection directly to HTTP server.");
    }
    log.logDataSb("httpHostname", host);
    log.logDataInt("httpPort", port);
    log.logDataBool("tls", tls);
    if (!object.clientIpAddr.isEmpty())
        log.logDataSb("bindIp", object.clientIpAddr);
    if (log.isVerbose()) {
        log.logDataBool("bUsingHttpProxy", viaProxy);
        log.logDataXs("httpProxyAuthMethod", object.httpProxyAuthMethod);
        log.logDataBool("m_httpProxyTls", object.m_httpProxyTls);
    }

    // A CONNECT tunnel is used for a TLS target or when the proxy needs an authentication
    // handshake, unless the proxy itself is reached over TLS. Otherwise requests go to the proxy
    // in plain form.
    if (viaProxy) {
        const bool tunnel = tls || object.needsProxyAuthHandshake();
        options.proxyTunnel = tunnel;
        if (object.m_httpProxyTls) {
            options.proxyTunnel = false;
        } else if (tunnel) {
            if (log.isVerbose())
                log.logInfo("Using a CONNECT tunnel...");
            connectTunnel = true;
        } else {
            log.logInfo("Connecting to the HTTP proxy without using a CONNECT tunnel.");
        }
    }

    // The transport runs the proxy exchange (SOCKS, CONNECT or a plain proxy connection).
    params.sendBufferSize = object.soSndBufDefault ? 0 : object.soSndBuf;
    // The session is offered only for TLS and only when it can resume. Both params fields are
    // cleared after the connect so no later call reuses them.
    if (tls && tlsSession && tlsSession->canResume()) {
        params.resumeSession = true;
        params.sessionToResume = tlsSession.get();
    }
    const bool connected = socket.connect(host, port, tls, object, options.ReadTimeoutMs, params, log);
    params.resumeSession = false;
    params.sessionToResume = nullptr;
    if (!connected) {
        params.logFailureReasons("connect", log);
        quickCloseHttpConnection(params.getMonitor(), true, log);
        return false;
    }
    // If the session info cannot be read, no session is stored. m_sessionHost keeps the host after
    // a close clears host, so saveTlsSessionInfo can still key the session.
    if (tls) {
        if (!tlsSession)
            tlsSession = std::make_unique<TlsSessionInfo>();
        if (!socket.getTlsSessionInfo(*tlsSession))
            tlsSession.reset();
        m_sessionHost.setFromSb(host);
    }

    // Socket buffer sizes are changed only when they are not left at default and are non-zero.
    if (!object.soRcvBufDefault && object.soRcvBuf != 0)
        socket.setSoRcvBuf(object.soRcvBuf, log);
    if (!object.soSndBufDefault && object.soSndBuf != 0)
        socket.setSoSndBuf(object.soSndBuf, log);
    socket.setKeepAlive(true);
    socket.setTcpNoDelay(true, log);
    socket.setPerfMonEnabled(true);
    if (log.isVerbose())
        socket.logSocketOptions(log);
    openedNow = true;
    log.logInfo(tls ? "HTTPS secure channel established." : "HTTP connection succeeded.");
    return true;
}

bool HttpConnectionRc::sendRequestHeader(const StringBuffer &headerText, uint32_t idleTimeoutMs, _clsTls &object,
                                         SocketParams &params, LogBase &log)
{
    const uint32_t start = netTickCount();
    // Bytes the server sends during the send go to onData. The receiver is cleared right after so
    // later reads do not feed it.
    params.dataReceiver = this;
    const bool ok = socket.sendBytes(headerText.getString(), headerText.getSize(), 4096, idleTimeoutMs, object,
                                     log, params);
    params.dataReceiver = nullptr;
    log.logElapsedMs("sendHeaderElapsedMs", start);
    if (!ok) {
        // sendHeaderFailed is set on failure only; this method never clears it.
        sendHeaderFailed = true;
        log.logError("Failed to send HTTP request header.");
        quickCloseHttpConnection(params.getMonitor(), true, log);
        return false;
    }
    return true;
}

// requestDataType selects the body. 0 sends nothing. 1 sends multipart form data. 2 sends
// encodedBody unless the log options contain "SendQueryParamsInPath". 3 sends a file from
// fileOffset. 4 sends body. 5 sends body when there are no request items and multipart otherwise.
// An unknown type sends nothing and succeeds. authOnly skips the body entirely.
bool HttpConnectionRc::sendRequestBody(bool authOnly, int32_t requestDataType, HttpRequestData &data,
                                       const char *charset, const char *boundary, uint32_t idleTimeoutMs,
                                       _clsTls &object, SocketParams &params, LogBase &log)
{
    if (authOnly || requestDataType == 0)
        return true;
    if (log.isVerbose()) {
        log.logDataUInt32("idleTimeoutMs", idleTimeoutMs);
        log.logDataInt("rqdType", requestDataType);
    }
    const uint32_t start = netTickCount();
    params.dataReceiver = this;
    bool ok = true;
    const auto sendMemory = [&](const void *bytes, uint32_t n) {
        // An empty buffer succeeds without touching the socket.
        return n == 0 || socket.sendBytes(bytes, n, 4000, idleTimeoutMs, object, log, params);
    };
    const auto sendMultipart = [&]() { return genMultipartFormData(data, charset, boundary, &socket, params, log); };
    switch (requestDataType) {
    case 1:
        ok = sendMultipart();
        break;
    case 2:
        if (!log.getOptions().containsSubstring("SendQueryParamsInPath")) {
            StringBuffer shown;
            // Only the first 1000 characters go to the log; the whole body is sent.
            shown.appendN(data.encodedBody.getString(),
                          data.encodedBody.getSize() < 1000 ? data.encodedBody.getSize() : 1000);
            log.logDataSb("encodedBody", shown);
            ok = sendMemory(data.encodedBody.getString(), data.encodedBody.getSize());
        }
        break;
    case 3: {
        // A chunk size of 0 sends the file whole from its offset.
        const int64_t length = static_cast<int64_t>(data.fileChunkSize);
        ok = socket.sendFile(data.bodyFilePath.getUtf8(), static_cast<int64_t>(data.fileOffset), length, object, log,
                             params);
        break;
    }
    case 4:
        ok = sendMemory(data.body.getData(), data.body.getSize());
        break;
    case 5:
        ok = data.numRequestItems() == 0 ? sendMemory(data.body.getData(), data.body.getSize()) : sendMultipart();
        break;
    default:
        break;
    }
    params.dataReceiver = nullptr;
    log.logElapsedMs("sendBodyElapsedMs", start);
    if (!ok) {
        log.logError("Failed to send HTTP request body.");
        quickCloseHttpConnection(params.getMonitor(), true, log);
    }
    return dropRenegotiatedSession(ok, params);
}

bool HttpConnectionRc::readResponseHeader(HttpControl &options, DataBuffer *alreadyReceived, StringBuffer &out,
                                          SocketParams &params, LogBase &log)
{
    // The log names a pure time-out by ReadTimeoutMs; otherwise it gives a generic failure. It
    // shows up to 2000 received bytes and looks in them for a server text that asks for HTTP/2.
    const auto fail = [&](const DataBuffer &received) {
        readHeaderFailed = true;
        if (params.isTimeoutOnly()) {
            StringBuffer msg;
            msg.append("The server did not respond in ");
            msg.appendUint(options.ReadTimeoutMs);
            msg.append(" milliseconds.");
            log.logError(msg.getString());
            log.logError("Try increasing the value of your Http.ReadTimeout property.");
        } else {
            log.logError("Failed to read response header.");
        }
        quickCloseHttpConnection(params.getMonitor(), true, log);
        logReceivedBytesQp(received, log);
        const uint32_t n = received.getSize() < 2000 ? received.getSize() : 2000;
        if (DataBuffer::findBytesIn(received.getData(), n, "Unexpected HTTP/1.x request", 27) != nullptr)
            log.logError("This server or URL expects an HTTP/2 request.  Vorlane does not yet support HTTP/2.");
        return dropRenegotiatedSession(false, params);
    };

    // Bytes left over from the previous read may already hold the header. If they contain
    // "\r\n\r\n", the header ends there even when a "\n\n" comes earlier. What follows stays in
    // alreadyReceived for the body. Example: "HTTP/1.1 200 OK\r\n\r\nBODY" takes the header up to
    // the blank line and leaves "BODY".
    if (alreadyReceived != nullptr && alreadyReceived->getSize() != 0) {
        const unsigned char *data = alreadyReceived->getData();
        const uint32_t size = alreadyReceived->getSize();
        const unsigned char *crlf = alreadyReceived->findBytes("\r\n\r\n", 4);
        const unsigned char *lflf = alreadyReceived->findBytes("\n\n", 2);
        if (crlf != nullptr || lflf != nullptr) {
            const uint32_t end = crlf != nullptr ? static_cast<uint32_t>(crlf - data) + 4
                                                 : static_cast<uint32_t>(lflf - data) + 2;
            out.appendN(reinterpret_cast<const char *>(data), end);
            alreadyReceived->removeFromFront(end);
            return headerRead(out, params);
        }
        // A leftover ending in CR or LF may have its blank line split. Bytes are read one at a
        // time until the header ends, 65536 bytes are exceeded, or a byte other than CR or LF
        // arrives. The last two cases fall through to readUntilMatch with the partial header kept
        // in out.
        const bool endsInLineEnd = data[size - 1] == '\r' || data[size - 1] == '\n';
        out.appendN(reinterpret_cast<const char *>(data), size);
        alreadyReceived->clear();
        if (endsInLineEnd) {
            // The blank line was cut in the middle: finish it byte by byte.
            for (;;) {
                if (out.endsWith("\r\n\r\n") || out.endsWith("\n\n")) {
                    return headerRead(out, params);
                }
                if (out.getSize() > 65536)
                    break;
                DataBuffer one;
                if (!socket.readNToDb(1, one, options.ReadTimeoutMs, params, log) || one.getSize() != 1) {
                    DataBuffer shown;
                    shown.append(out.getString(), out.getSize());
                    readHeaderFailed = true;
                    log.logError("Failed to read response header.");
                    quickCloseHttpConnection(params.getMonitor(), true, log);
                    logReceivedBytesQp(shown, log);
                    return dropRenegotiatedSession(false, params);
                }
                out.appendChar(static_cast<char>(one.getData()[0]));
                if (one.getData()[0] != '\r' && one.getData()[0] != '\n')
                    break;
            }
        }
    }

    readHeaderFailed = false;
    DataBuffer header;
    // Caps how many bytes readUntilMatch may gather before it gives up on finding the end of the
    // header.
    socket.rumMaxTotalBytes = kMaxResponseHeader;
    if (!socket.readUntilMatch("\r\n\r\n", "\n\n", header, options.ReadTimeoutMs, params, log)) {
        DataBuffer shown;
        shown.append(out.getString(), out.getSize());
        shown.appendDb(header);
        return fail(shown);
    }
    out.appendN(reinterpret_cast<const char *>(header.getData()), header.getSize());
    if (log.isVerbose())
        log.logDataSb("responseHdr", out);
    // The header is also sent to the progress sink.
    return dropRenegotiatedSession(headerRead(out, params), params);
}

// When discarding, MaxResponseSize is ignored and only the built-in ceiling applies. The target,
// even a null one, is wrapped in the counter, so leftover bytes and socket reads pass the same
// limit.
bool HttpConnectionRc::readUntilServerCloses(HttpControl &options, DataBuffer *alreadyReceived, _voOutput *target,
                                             bool discard, SocketParams &params, LogBase &log)
{
    // The size limit holds here as for the other framings: the body passes through a counter
    // that fails the write past MaxResponseSize (when set) or the built-in ceiling.
    const uint64_t limit = !discard && options.MaxResponseSize > 0 ? options.MaxResponseSize : kMaxUntilCloseBytes;
    SizeLimitedOutput limited(target, limit);
    _voOutput *output = &limited;
    log.logInfo("Non-chunked response with no Content-Length.");
    log.logInfo("For servers that send responses with no Content-Length, try adding the \"Connection: close\" "
                "header by calling SetRequestHeader(\"Connection\",\"close\")");
    if (alreadyReceived != nullptr && alreadyReceived->getSize() != 0) {
        if (!discard && output != nullptr &&
            !output->writeBytes(alreadyReceived->getData(), alreadyReceived->getSize(), params, log)) {
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
        alreadyReceived->clear();
    }
    LogContextExitor ctx(log, "readingUntilServerClosesConnection");
    log.logInfo("Any errors reported within this context are not actual errors...");
    // Unless the log options contain "WaitForHttpServerToCloseSocket", the idle wait is capped at
    // 5000 ms and 0 becomes 5000. Examples: 30000 becomes 5000, and 2000 stays 2000.
    uint32_t idleMs = options.ReadTimeoutMs;
    if (!log.getOptions().containsSubstring("WaitForHttpServerToCloseSocket"))
        idleMs = idleMs == 0 || idleMs > 5000 ? 5000 : idleMs;
    uint64_t total = 0;
    // total grows by a full kReadPiece per read whatever arrived. So at most 16 reads
    // (kMaxUntilCloseBytes / kReadPiece) that leave the socket connected are allowed before the
    // body counts as too large.
    while (total < kMaxUntilCloseBytes) {
        // A read that ends by its time-out leaves the body's end unknown: it is a failure.
        if (!socket.readNToOutput(static_cast<uint32_t>(kReadPiece), output, discard, true, idleMs, params, log)) {
            if (!limited.exceeded())
                log.logError("The server stopped sending without closing the connection.");
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
        // A socket that the server closed is the normal end of this framing, so the method
        // succeeds.
        if (!socket.isConnected(true, log)) {
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return true;
        }
        total += kReadPiece;
    }
    log.logError("Response body read until close is too large.");
    quickCloseHttpConnection(params.getMonitor(), true, log);
    return false;
}

// Chunked framing wins over Content-Length, and a 204 carries neither. With no length and no
// chunking, a status of 300 or more without "Connection: close" is taken as an empty body and
// nothing is read. Otherwise the body runs until close. Example: a 404 on a kept-alive connection
// returns at once, while a 200 reads until the server closes.
bool HttpConnectionRc::readResponseBody(HttpControl &options, HttpResponseHeader &result, DataBuffer *alreadyReceived,
                                        _voOutput *output, bool discard, SocketParams &params, LogBase &log)
{
    if (log.isVerbose())
        log.logDataBool("bDiscard", discard);
    const uint32_t status = result.getStatusCode();
    const bool bodyExpected = status != 204;
    const bool chunked = bodyExpected && isChunked(result);
    const bool hasLength = bodyExpected && result.hasContentLength();
    ProgressMonitor *progress = params.getMonitor();
    if (hasLength) {
        log.logDataInt64("contentLength", result.getContentLength());
        if (progress != nullptr)
            progress->progressInfoInt64("ResponseContentLength", result.getContentLength());
    }

    if (!hasLength && !chunked) {
        if (!bodyExpected) {
            if (log.isVerbose())
                log.logInfo("No response body to receive...");
            return true;
        }
        if (log.isVerbose())
            log.logInfo("Response has no content-length.");
        if (status >= 300) {
            StringBuffer conn;
            result.getFieldValue("Connection", conn);
            conn.trimWhitespace();
            if (!conn.equalsIgnoreCase("close"))
                return true;
        }
        return dropRenegotiatedSession(readUntilServerCloses(options, alreadyReceived, output, discard, params, log),
                                       params);
    }

    const int64_t length = hasLength ? result.getContentLength() : -1;
    if (!chunked && length < 0) {
        log.logError("Invalid Content-Length.");
        quickCloseHttpConnection(params.getMonitor(), true, log);
        return false;
    }
    // Example: 500 bytes already consumed and a length of 2000 gives a total of 2500 with 500
    // counted, so percent done starts at 20.
    if (!chunked && options.PercentDoneOnReceive && progress != nullptr) {
        // Percent done follows the body from here; what was already counted stays counted.
        const int64_t done = progress->getConsumed();
        progress->progressReset(length + done, log);
        if (done > 0)
            progress->consumeProgressNoHeartbeat(done, log);
    }
    if (progress != nullptr)
        progress->progressInfo("HttpInfo", "Begin reading response body...");
    // The announced length is checked before any byte is read.
    if (!chunked && options.MaxResponseSize > 0 && options.MaxResponseSize < static_cast<uint64_t>(length)) {
        log.logError("Response body larger than MaxResponseSize property set by application.");
        log.logDataInt64("MaxResponseSize", static_cast<int64_t>(options.MaxResponseSize));
        quickCloseHttpConnection(params.getMonitor(), true, log);
        return false;
    }
    if (!chunked) {
        // An in-memory target is refused a length beyond 32 bits and reserves the whole length up
        // front unless the body is discarded.
        if (auto *memory = dynamic_cast<OutputDataBuffer *>(output)) {
            if (length > 0xFFFFFFFFLL) {
                log.logError("Response is too large for memory.");
                log.logDataInt64("responseSize", length);
                quickCloseHttpConnection(params.getMonitor(), true, log);
                return false;
            }
            if (!discard && !memory->reserve(static_cast<uint32_t>(length))) {
                log.logError("Failed to allocate memory for HTTP response data.");
                quickCloseHttpConnection(params.getMonitor(), true, log);
                return false;
            }
        }
    }

    if (chunked)
        return dropRenegotiatedSession(readChunkedResponse(options.ReadTimeoutMs, options.MaxResponseSize,
                                                           alreadyReceived, output, discard, params, log),
                                       params);

    uint64_t remaining = static_cast<uint64_t>(length);
    // Leftover bytes fill at most the announced length. Example: a length of 100 with 150 bytes
    // already received writes 100 and leaves 50, which the check after the loop treats as
    // unexpected.
    if (alreadyReceived != nullptr && alreadyReceived->getSize() != 0) {
        const uint32_t have = alreadyReceived->getSize();
        const uint32_t take = static_cast<uint64_t>(have) < remaining ? have : static_cast<uint32_t>(remaining);
        log.logDataUInt32("numBytesAlreadyReceived", have);
        if (!discard && output != nullptr && take != 0 &&
            !output->writeBytes(alreadyReceived->getData(), take, params, log)) {
            log.logError("Failed to write already-received bytes to output.");
            return false;
        }
        alreadyReceived->removeFromFront(take);
        remaining -= take;
        log.logDataInt64("numRemainingToReceive", static_cast<int64_t>(remaining));
    }
    log.logDataInt64("numBytesToReceive", static_cast<int64_t>(remaining));
    // Reads in pieces the transport can count. Example: 0x50000000 bytes remaining are read as
    // 0x40000000 and then 0x10000000.
    while (remaining != 0) {
        const uint32_t piece = remaining < kReadPiece ? static_cast<uint32_t>(remaining)
                                                      : static_cast<uint32_t>(kReadPiece);
        // A close before the last byte is a cut-short body, whatever the status.
        if (!socket.readNToOutput(piece, output, discard, false, options.ReadTimeoutMs, params, log)) {
            log.logError("Failed to read response body to output.");
            if (params.aborted)
                log.logError("Aborted because the application set the AbortCurrent property.");
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return dropRenegotiatedSession(false, params);
        }
        remaining -= piece;
    }
    // Bytes beyond the announced length belong to no request: the connection cannot be
    // trusted for the next one.
    if ((alreadyReceived != nullptr && alreadyReceived->getSize() != 0) || hasBytesAhead(params, log)) {
        log.logInfo("Response is followed by unexpected bytes; closing the connection.");
        if (alreadyReceived != nullptr)
            alreadyReceived->clear();
        quickCloseHttpConnection(params.getMonitor(), true, log);
    }
    return dropRenegotiatedSession(true, params);
}

// Bytes already buffered by the socket always count. Past that, only plain TCP without an SSH
// tunnel is polled once for readability; its results are cleared and its log is discarded, so the
// poll leaves no failure behind.
bool HttpConnectionRc::hasBytesAhead(SocketParams &params, LogBase & /*log*/)
{
    if (socket.isSocketNull())
        return false;
    DataBufferView *ahead = socket.getReceiveBuffer();
    if (ahead != nullptr && ahead->getViewSize() != 0)
        return true;
    // On plain TCP a byte that already arrived is seen without reading; over TLS the record
    // layer may hold messages of its own, so only what it already decrypted counts.
    Socket2 *s = socket.getSocket2();
    if (s == nullptr || s->isTls() || s->usesSshTunnel())
        return false;
    VorlaneSocket *tcp = s->getUnderlyingSocket();
    if (tcp == nullptr)
        return false;
    LogNull quiet;
    const bool readable = tcp->waitReadableSocket(kPollOnceTimeout, params, quiet);
    params.clearResults();
    return readable;
}

bool HttpConnectionRc::readChunkedResponse(uint32_t idleTimeoutMs, uint64_t maxSize, DataBuffer *alreadyReceived,
                                           _voOutput *output, bool discard, SocketParams &params, LogBase &log)
{
    // Leftover bytes are put back in front of the socket's receive buffer, so readUntilMatch sees
    // them before anything newly read.
    if (alreadyReceived != nullptr && alreadyReceived->getSize() != 0) {
        // Bytes that came with the header go back in front of the connection's own.
        DataBufferView *ahead = socket.getReceiveBuffer();
        if (ahead != nullptr) {
            DataBuffer joined;
            joined.appendDb(*alreadyReceived);
            joined.append(ahead->getViewData(), ahead->getViewSize());
            ahead->clear();
            ahead->append(joined.getData(), joined.getSize());
        }
        alreadyReceived->clear();
    }
    ProgressMonitor *progress = params.getMonitor();
    if (progress != nullptr)
        progress->progressInfo("HttpInfo", "Reading chunked response.");
    // Counts chunk data only. maxSize 0 means no limit, and discarding skips the limit.
    uint64_t written = 0;
    for (;;) {
        DataBuffer lineBytes;
        // Caps each chunk-size line, so a line with no CRLF cannot grow without bound.
        socket.rumMaxTotalBytes = kMaxChunkLine;
        if (!socket.readUntilMatch("\r\n", nullptr, lineBytes, idleTimeoutMs, params, log) ||
            lineBytes.getSize() > kMaxChunkLine) {
            log.logError("Failed to get next chunk size.");
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
        uint64_t size = 0;
        if (!parseChunkSize(lineBytes, size)) {
            log.logError("Failed to get next chunk size.");
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
        if (progress != nullptr)
            progress->progressInfoInt64("ChunkSize", static_cast<int64_t>(size));
        // Example: "1A\r\n", then 26 data bytes and "\r\n", then "0\r\n" ends the data and leaves
        // the trailer to be read.
        if (size == 0)
            return readChunkedTrailer(idleTimeoutMs, params, log);
        // Checked before reading, so a huge announced chunk is refused without reading it.
        if (!discard && maxSize > 0 && written + size > maxSize) {
            log.logError("Chunked response is too large.");
            log.logDataInt64("maxContentLength", static_cast<int64_t>(maxSize));
            log.logDataInt64("receivedSoFar", static_cast<int64_t>(written + size));
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
        uint64_t remaining = size;
        while (remaining != 0) {
            const uint32_t piece = remaining < kReadPiece ? static_cast<uint32_t>(remaining)
                                                          : static_cast<uint32_t>(kReadPiece);
            if (!socket.readNToOutput(piece, output, discard, false, idleTimeoutMs, params, log)) {
                log.logError("Failed to read chunk data.");
                quickCloseHttpConnection(params.getMonitor(), true, log);
                return false;
            }
            remaining -= piece;
        }
        written += size;
        DataBuffer crlf;
        // A failed read that still delivered two bytes goes on to the checks below. Fewer than two
        // bytes fails here either way.
        if (!socket.readNToDb(2, crlf, idleTimeoutMs, params, log) && crlf.getSize() < 2) {
            quickCloseHttpConnection(params.getMonitor(), true, log);
            log.logError("Failed to read trailing CRLF after chunk.");
            return false;
        }
        if (crlf.getSize() < 2) {
            log.logError("chunk response error 1");
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
        // After its data, each chunk must be followed by exactly CR LF.
        if (crlf.getData()[0] != '\r' || crlf.getData()[1] != '\n') {
            log.logError("chunk response error 2");
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
    }
}

// Every line must hold at least its CRLF and at most kMaxChunkLine bytes. A bare CRLF ends the
// trailer. A field needs a ':' and must not start with a blank or a ':', and all trailer bytes
// together stay within kMaxResponseHeader. Example: "Expires: x\r\n" is accepted, while "
// folded\r\n" closes the connection.
bool HttpConnectionRc::readChunkedTrailer(uint32_t idleTimeoutMs, SocketParams &params, LogBase &log)
{
    // The last chunk may be followed by trailer fields (RFC 9112 7.1.2); they are read and
    // dropped up to the empty line, so the next response starts where it should.
    uint32_t trailerBytes = 0;
    for (;;) {
        DataBuffer line;
        socket.rumMaxTotalBytes = kMaxChunkLine;
        if (!socket.readUntilMatch("\r\n", nullptr, line, idleTimeoutMs, params, log) || line.getSize() < 2 ||
            line.getSize() > kMaxChunkLine) {
            log.logError("chunk response error 3");
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
        if (line.getSize() == 2)
            return true;
        trailerBytes += line.getSize();
        const bool isField = line.findBytes(":", 1) != nullptr && line.getData()[0] != ' ' &&
                             line.getData()[0] != '\t' && line.getData()[0] != ':';
        if (!isField || trailerBytes > kMaxResponseHeader) {
            log.logError("chunk response error 4");
            quickCloseHttpConnection(params.getMonitor(), true, log);
            return false;
        }
    }
}

// An empty RequiredContentType accepts everything. Parameters after ';' are ignored and the case
// does not matter. Any "/xml" type matches any other "/xml" type, and the same holds for "/json".
// Example: required "application/json; charset=utf-8" accepts "text/json". A mismatch closes the
// connection cleanly, waiting up to ReadTimeoutMs.
bool HttpConnectionRc::checkRequiredContentType(HttpControl &options, HttpResponseHeader &result,
                                                ProgressMonitor *progress, LogBase &log)
{
    if (options.RequiredContentType.isEmpty())
        return true;
    StringBuffer required, received;
    required.setFromSb(options.RequiredContentType);
    result.getFieldValue("content-type", received);
    required.truncateAtFirstChar(';');
    received.truncateAtFirstChar(';');
    required.trimWhitespace();
    received.trimWhitespace();
    if (required.equalsIgnoreCase(received.getString()))
        return true;
    if ((required.endsWithIgnoreCase("/xml") && received.endsWithIgnoreCase("/xml")) ||
        (required.endsWithIgnoreCase("/json") && received.endsWithIgnoreCase("/json")))
        return true;
    log.logError("Content-Type does not match the required content type");
    log.logDataSb("requiredContentType", required);
    log.logDataSb("receivedContentType", received);
    cleanCloseHttpConnection(true, options.ReadTimeoutMs, progress, log);
    return false;
}

// "ignoreconnectionclose" in the log options (any case) keeps the connection open even when
// forceQuick is set. Proxy-Connection is consulted only when Connection is empty and a proxy host
// is set.
void HttpConnectionRc::checkCloseConnection(bool forceQuick, HttpControl &options, HttpResponseHeader &result,
                                            ProgressMonitor *progress, LogBase &log)
{
    StringBuffer lowered;
    lowered.setFromSb(log.getOptions());
    lowered.toLowerCase();
    if (lowered.containsSubstring("ignoreconnectionclose"))
        return;
    if (forceQuick) {
        quickCloseHttpConnection(progress, true, log);
        return;
    }
    StringBuffer value;
    result.getFieldValue("connection", value);
    if (value.isEmpty() && !httpProxyHostname.isEmpty())
        result.getFieldValue("proxy-connection", value);
    value.trimWhitespace();
    if (value.equalsIgnoreCase("close")) {
        log.logInfo("Response includes connection:close header (or proxy-connection:close header)");
        if (progress != nullptr)
            progress->progressInfo("HttpInfo", "Connection:close header is present (or proxy-connection:close header)");
        cleanCloseHttpConnection(true, options.ReadTimeoutMs, progress, log);
    }
}

// Returns true once saving has been attempted, whatever each cookie's outcome. The default cookie
// domain is host, which any close clears, so this must run before the connection is closed to get
// that domain.
bool HttpConnectionRc::checkSaveCookies(HttpControl &options, HttpResponseHeader &result, ProgressMonitor *progress,
                                        LogBase &log)
{
    if (options.CookieDir.isEmpty() || !options.SaveCookies || !result.hasField("Set-Cookie"))
        return false;
    log.logInfo("Saving cookies...");
    log.logDataSb("defaultCookieDomain", host);
    ExtPtrArray cookies;
    cookies.setOwnsObjects(true);
    result.getCookies(cookies, host.getString(), log);
    CookieMgr mgr;
    for (int32_t i = 0; i < cookies.getSize(); ++i) {
        auto *cookie = static_cast<_voCookie *>(cookies.elementAt(i));
        if (cookie == nullptr)
            continue;
        log.logDataSb("cookie", cookie->name);
        saveCookie(mgr, options.CookieDir.getString(), &options.cookieJars, host.getString(), *cookie, log, progress);
    }
    return true;
}

// The in-memory path is taken when the body is non-empty or no stream path is set. It needs more
// than 10 bytes, one of two leading byte pairs, and "gzip" in Content-Encoding or Content-Type. If
// ungzip fails, body is left unchanged. The file path needs Content-Encoding to be exactly "gzip"
// and the file to start with 1F 8B, and it decompresses in place.
bool HttpConnectionRc::checkUngzipResponse(HttpControl &options, DataBuffer &body, HttpResponseHeader &result,
                                           ProgressMonitor *progress, LogBase &log)
{
    StringBuffer encoding, type;
    result.getFieldValue("content-encoding", encoding);
    result.getFieldValue("content-type", type);
    if (body.getSize() != 0 || options.StreamResponseBodyPath.isEmpty()) {
        const unsigned char *b = body.getData();
        const bool magic = body.getSize() > 10 && ((b[0] == 0x1F && b[1] == 0x8B) || (b[0] == 0x12 && b[1] == 0x4B));
        if (!magic || !(encoding.containsSubstringIgnoreCase("gzip") || type.containsSubstringIgnoreCase("gzip")))
            return true;
        log.logInfo("decompressing GZIP response...");
        if (progress != nullptr)
            progress->progressInfo("HttpInfo", "UnGzipping response data");
        DataBuffer out;
        if (!Gzip::unGzipSource(body, out, log, progress, ungzipLimit(options, false))) {
            log.logError("Failed to ungzip response data.");
            return false;
        }
        if (progress != nullptr)
            progress->progressInfoInt64("UnGzippedLength", out.getSize());
        body.takeDb(out);
        return true;
    }
    encoding.trimWhitespace();
    if (!encoding.equalsIgnoreCase("gzip"))
        return true;
    DataBuffer head;
    if (!head.loadFileChunk(options.StreamResponseBodyPath.getString(), 0, 2, log) || head.getSize() < 2 ||
        head.getData()[0] != 0x1F || head.getData()[1] != 0x8B)
        return true;
    if (progress != nullptr)
        progress->progressInfo("HttpInfo", "UnGzipping response data");
    if (!Gzip::inPlaceUnGzipFile(options.StreamResponseBodyPath.getString(), 0, log, progress,
                                 ungzipLimit(options, true)))
        return false;
    if (progress != nullptr) {
        bool known = false;
        const int64_t size = FileSys::getFileSizeUtf8(options.StreamResponseBodyPath.getString(), log, known);
        if (known)
            progress->progressInfoInt64("UnGzippedLength", size);
    }
    return true;
}

// Clearing host means an empty host no longer equals the non-empty host asked of the pool, so a
// closed connection is not handed out again.
void HttpConnectionRc::quickCloseHttpConnection(ProgressMonitor *progress, bool quick, LogBase &log)
{
    socket.closeSocket(true, false, tls ? 10 : 5, log, progress, quick);
    host.clear();
}

// Unlike the quick close, this waits up to maxWaitMs and may send close-notify before clearing
// host.
void HttpConnectionRc::cleanCloseHttpConnection(bool sendCloseNotify, uint32_t maxWaitMs, ProgressMonitor *progress,
                                                LogBase &log)
{
    socket.closeSocket(false, sendCloseNotify, maxWaitMs, log, progress, false);
    host.clear();
}

} // namespace vorlane
