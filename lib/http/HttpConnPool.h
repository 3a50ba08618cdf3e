// The kept-alive connections of one HTTP object (at most ten, least recently used first) and
// the TLS sessions of connections that went away, so a new connection to the same host can
// resume its session. The pool is its own lock.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"
#include "lib/core/XString.h"

#include <cstdint>
#include <memory>

namespace vorlane {

class DataBuffer;
class HttpConnectionRc;
class HttpControl;
class HttpRequestOwner;
class HttpResult;
class LogBase;
class SocketParams;
class _voHttpRequest;
class ProgressMonitor;
class TlsSessionInfo;
class _clsTls;

class RecentTlsSession : public VorlaneObject {
public:
    RecentTlsSession();
    ~RecentTlsSession() override;

    StringBuffer host;
    std::unique_ptr<TlsSessionInfo> session;
};

class HttpConnPool : public VorlaneCritSec, public VorlaneObject {
public:
    static constexpr int32_t kMaxRecentTlsSessions = 16;
    // The idle limit for hosts containing shortIdleHostFragment.
    static constexpr uint32_t kShortIdleLimitMs = 20000;

    HttpConnPool();
    ~HttpConnPool() override;
    HttpConnPool(const HttpConnPool &) = delete;
    HttpConnPool &operator=(const HttpConnPool &) = delete;

    // A connection with one reference for the caller (release it with decRefCount), or null.
    // A pooled connection matches on host (any case), port and scheme, and on the proxy.
    HttpConnectionRc *findAddHttpConn(const char *host, int32_t port, bool tls, bool forceNew,
                                      HttpControl &options, _clsTls &object, LogBase &log);
    // One request to its final response (the request cycle); the response body goes to body.
    bool runRequest(HttpControl &options, _clsTls &object, HttpRequestOwner *owner, const char *host, int32_t port,
                    bool tls, bool ipv6Literal, _voHttpRequest &request, HttpResult &result, DataBuffer &body,
                    SocketParams &params, LogBase &log);
    bool isInactiveTooLong(HttpConnectionRc &conn, LogBase &log);
    void removeNonConnected(LogBase &log);
    void removeAllHttpConnections(bool quick, ProgressMonitor *progress, LogBase &log);
    void saveTlsSessionInfo(HttpConnectionRc &conn, LogBase &log);
    void clearRecentTlsSessions();
    void setMaxRecvBandwidthAll(int32_t bytesPerSecond);
    void setMaxSendBandwidthAll(int32_t bytesPerSecond);

    int32_t numConnections();
    int32_t numRecentTlsSessions();
    // The connection at an index, least recently used first (no reference added), or null.
    HttpConnectionRc *connectionAt(int32_t index);

    uint32_t maxConnections = 10;
    XString sessionLogPath;
    uint32_t idleLimitMs = 55000;
    // Hosts containing this text (exact case) keep a connection idle for at most 20 s; empty:
    // none. Meant for storage services that drop idle connections early.
    StringBuffer shortIdleHostFragment;

private:
    void takeRecentTlsSession(HttpConnectionRc &conn, const char *host, LogBase &log);

    ExtPtrArrayRc connections;
    ExtPtrArray recentTlsSessions;
};

} // namespace vorlane
