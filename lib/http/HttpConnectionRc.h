// One kept-alive HTTP/1.1 connection to one host and port over the connection object (plain
// TCP, TLS, HTTP proxy with or without a CONNECT tunnel, SOCKS): it opens itself, sends a
// request's header and body, reads the response header and body (Content-Length, chunked or
// until the server closes) and applies the response's close rules. Every failed read or send
// closes it at once, so a half-read connection is never reused.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/LoggedSocket2.h"
#include "lib/net/SocketParams.h"
#include "lib/tls/TlsSessionInfo.h"

#include <cstdint>
#include <memory>

namespace vorlane {

class HttpControl;
class HttpRequestData;
class HttpResponseHeader;
class LogBase;
class ProgressMonitor;
class _clsTls;
class _voOutput;

class HttpConnectionRc : public RefCountedObject, public _clsHttpProxyClient, public SocketDataReceiver {
public:
    static constexpr uint32_t kValidity = 0x99B4002D;
    // The longest chunk-size line accepted (hex digits plus any extension).
    static constexpr uint32_t kMaxChunkLine = 4096;
    // The longest response header accepted.
    static constexpr uint32_t kMaxResponseHeader = 65536;

    HttpConnectionRc();
    ~HttpConnectionRc() override;

    // The object is the HTTP object's connection settings (proxies, socket and TLS options).
    bool openHttpConnection(HttpControl &options, _clsTls &object, const char *host, int32_t port, bool tls,
                            bool ipv6Literal, SocketParams &params, LogBase &log);
    bool sendRequestHeader(const StringBuffer &headerText, uint32_t idleTimeoutMs, _clsTls &object,
                           SocketParams &params, LogBase &log);
    bool sendRequestBody(bool authOnly, int32_t requestDataType, HttpRequestData &data, const char *charset,
                         const char *boundary, uint32_t idleTimeoutMs, _clsTls &object, SocketParams &params,
                         LogBase &log);
    bool readResponseHeader(HttpControl &options, DataBuffer *alreadyReceived, StringBuffer &out,
                            SocketParams &params, LogBase &log);
    bool readResponseBody(HttpControl &options, HttpResponseHeader &result, DataBuffer *alreadyReceived,
                          _voOutput *output, bool discard, SocketParams &params, LogBase &log);
    bool readChunkedResponse(uint32_t idleTimeoutMs, uint64_t maxSize, DataBuffer *alreadyReceived,
                             _voOutput *output, bool discard, SocketParams &params, LogBase &log);
    bool checkRequiredContentType(HttpControl &options, HttpResponseHeader &result, ProgressMonitor *progress,
                                  LogBase &log);
    void checkCloseConnection(bool forceQuick, HttpControl &options, HttpResponseHeader &result,
                              ProgressMonitor *progress, LogBase &log);
    // Stores the response's cookies when a cookie folder (or the in-memory jars) and saving
    // are on; true when cookies were handled.
    bool checkSaveCookies(HttpControl &options, HttpResponseHeader &result, ProgressMonitor *progress, LogBase &log);
    bool checkUngzipResponse(HttpControl &options, DataBuffer &body, HttpResponseHeader &result,
                             ProgressMonitor *progress, LogBase &log);

    void quickCloseHttpConnection(ProgressMonitor *progress, bool quick, LogBase &log);
    void cleanCloseHttpConnection(bool sendCloseNotify, uint32_t maxWaitMs, ProgressMonitor *progress,
                                  LogBase &log);

    const StringBuffer &getHost() const { return host; }
    int32_t getPort() const { return port; }
    bool isNotConnected() const { return host.isEmpty(); }
    void setSessionLogPath(const char *path);
    void setMaxRecvBandwidth(int32_t bytesPerSecond) { socket.setMaxRecvBandwidth(bytesPerSecond); }
    void setMaxSendBandwidth(int32_t bytesPerSecond) { socket.setMaxSendBandwidth(bytesPerSecond); }

    bool onData(const unsigned char *bytes, uint32_t n, bool &abort, SocketParams &params, LogBase &log) override;
    bool dropRenegotiatedSession(bool result, SocketParams &params);
    // True when bytes of the peer wait unread on the connection (none may between requests).
    bool hasBytesAhead(SocketParams &params, LogBase &log);

    // Takes the TLS session kept for resumption (the caller owns it), or null.
    TlsSessionInfo *takeTlsSession() { return tlsSession.release(); }
    void setTlsSession(TlsSessionInfo *session) { tlsSession.reset(session); }
    const TlsSessionInfo *getTlsSession() const { return tlsSession.get(); }
    // The host the TLS session belongs to; unlike host it survives a close, so the session of
    // a closed connection can still be found again by host.
    const StringBuffer &sessionHost() const { return m_sessionHost; }

    uint32_t validity = kValidity;
    StringBuffer host;
    int32_t port = 80;
    bool tls = false;
    bool connectTunnel = true;
    uint32_t lastUsedTick = 0;
    StringBuffer authorization;
    LoggedSocket2 socket;
    DataBuffer receivedWhileSending;
    bool readHeaderFailed = false;
    bool sendHeaderFailed = false;
    bool openedNow = false;

private:
    // Reads and drops the trailer fields after the last chunk, up to the empty line.
    bool readChunkedTrailer(uint32_t idleTimeoutMs, SocketParams &params, LogBase &log);
    bool readUntilServerCloses(HttpControl &options, DataBuffer *alreadyReceived, _voOutput *output, bool discard,
                               SocketParams &params, LogBase &log);
    std::unique_ptr<TlsSessionInfo> tlsSession;
    StringBuffer m_sessionHost;
};

// The host as a connection keys it: lower case, without "http://", "https://" or any "/",
// cut at its first ":" unless it is an IPv6 literal, trimmed.
void cleanHttpHost(const char *text, bool ipv6Literal, StringBuffer &out);

} // namespace vorlane
