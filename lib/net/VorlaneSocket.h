// The library's one TCP socket: resolves and connects (IPv4, or dual stack through
// getaddrinfo), sends and receives with time-outs, abort checks, bandwidth throttles and
// rate accounting, and closes passively, half-way or fully with a drain. Non-blocking after
// connect; every wait is cut into slices so abort requests and heartbeats are seen.
//
// One sender, one receiver and one closer at a time: the flags below are claimed atomically,
// so a second sender or receiver fails at once with its message.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/net/BandwidthThrottle.h"
#include "lib/net/PerformanceMon.h"
#include "platform/posix/Sockets.h"

#include <atomic>
#include <cstdint>

struct addrinfo;
struct sockaddr;

namespace vorlane {

class DataBuffer;
class LogBase;
class ProgressMonitor;
class SocketParams;
class XString;
class _clsTls;
class _clsTcp;

// A time-out value meaning: try once, do not wait.
constexpr uint32_t kPollOnceTimeout = 0xABCD0123u;
// What a time-out of 0 (no limit) becomes.
constexpr uint32_t kNoLimitReceiveMs = 201600000u;
constexpr uint32_t kNoLimitSendMs = 21600000u;

// Paces large uploads to services that throttle bursts; off unless switched on.
class _voSockBulkSendBehavior {
public:
    virtual ~_voSockBulkSendBehavior() = default;
    bool enabled = false;
    int64_t bytesSent = 0;
    uint32_t startTick = 0;
    BandwidthThrottle throttle;
    uint32_t rateTick = 0;
    uint32_t wouldBlockCount = 0;
    bool bulkHost = false;
};

bool isBulkUploadHost(const StringBuffer &host);

class VorlaneSocket {
public:
    static constexpr uint32_t kValidity = 0x4901FB2A;

    VorlaneSocket();
    virtual ~VorlaneSocket();
    VorlaneSocket(const VorlaneSocket &) = delete;
    VorlaneSocket &operator=(const VorlaneSocket &) = delete;

    // ---- connecting ----
    bool connectSocket(const StringBuffer &host, int32_t port, _clsTcp &settings, SocketParams &params, LogBase &log);
    bool connect_ipv4(const StringBuffer &host, int32_t port, _clsTcp &settings, SocketParams &params, LogBase &log);
    bool connect_ipv6_or_ipv4(const StringBuffer &host, int32_t port, _clsTcp &settings, SocketParams &params,
                              LogBase &log);
    bool createSocket_ipv4(_clsTcp &settings, LogBase &log, bool bind);
    bool createSocket(_clsTcp &settings, const addrinfo &entry, LogBase &log, bool bind);
    bool connect(_clsTcp &settings, const sockaddr *address, uint32_t length, SocketParams &params, LogBase &log);
    bool normalizeHostname(StringBuffer &host, SocketParams &params, LogBase &log);
    bool takeOverConnection(VorlaneSocket &other, LogBase &log);
    // Takes an accepted connection's handle: this socket becomes the server end of it (TLS
    // started on it answers as the server).
    bool adoptAcceptedHandle(platform::SocketHandle handle, LogBase &log);
    bool isServerSide() const { return m_serverSide; }

    // ---- waiting ----
    bool waitReadableSocket(uint32_t maxWaitMs, SocketParams &params, LogBase &log);
    bool waitWriteableSocket(uint32_t maxWaitMs, bool pollOnly, bool forConnect, SocketParams &params, LogBase &log);
    bool waitForData(SocketParams &params, LogBase &log);

    // ---- receiving ----
    bool receiveSome(void *buffer, uint32_t &n, bool pollOnly, uint32_t timeoutMs, SocketParams &params,
                     LogBase &log);
    bool receiveBytes(void *buffer, uint32_t &n, bool pollOnly, uint32_t timeoutMs, SocketParams &params,
                      LogBase &log);
    bool receiveN(void *buffer, uint32_t n, uint32_t timeoutMs, SocketParams &params, LogBase &log,
                  uint32_t &received);
    bool receiveLine(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &params);
    bool receiveUntilBlankLine(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &params);

    // ---- sending ----
    bool sendBytes(const void *bytes, uint32_t n, uint32_t chunkSize, bool capChunk, bool pollOnly, uint32_t timeoutMs,
                   uint32_t &sent, LogBase &log, SocketParams &params);
    bool sendDataBuffer(const DataBuffer &db, uint32_t chunkSize, bool capChunk, bool pollOnly, uint32_t timeoutMs,
                        uint32_t &sent, LogBase &log, SocketParams &params);
    bool sendStringBuffer(const StringBuffer &sb, uint32_t chunkSize, bool pollOnly, uint32_t timeoutMs, LogBase &log,
                          SocketParams &params);

    // ---- closing and state ----
    void closeSocket();
    bool passiveClose(LogBase &log);
    bool sendFinOnly(LogBase &log);
    bool terminateConnection(bool quick, uint32_t maxWaitMs, ProgressMonitor *monitor, LogBase &log);
    bool isConnected_recv_peek(LogBase &log);
    // The check before a kept-alive connection is used again: connected (as the peek tells)
    // and writable now. One poll answers for an idle socket; only a readable one is peeked.
    bool isConnectedAndWritable(SocketParams &params, LogBase &log);
    // Connected as far as the socket's own state knows, without a system call.
    bool isConnectedState() const { return m_connected && !m_closing.load() && m_handle != platform::kInvalidSocket; }
    bool isInvalid() const { return m_handle == platform::kInvalidSocket; }
    bool getSockName(StringBuffer &address, int32_t &port, LogBase &log);

    // ---- options and accounting ----
    bool setKeepAlive(bool on);
    void setTcpNoDelay(bool on, LogBase &log);
    void setSoSndBuf(int32_t size, LogBase &log);
    void setSoRcvBuf(int32_t size, LogBase &log);
    void logSocketOptions(LogBase &log);
    void setMaxSendBandwidth(int32_t bytesPerSecond) { m_sendThrottle.setLimit(bytesPerSecond); }
    void setMaxRecvBandwidth(int32_t bytesPerSecond) { m_recvThrottle.setLimit(bytesPerSecond); }
    void setBulkSendBehavior(bool enabled, bool bulkHost);
    void beginPerfChunk(bool receive, LogBase &log);
    void endPerfChunk(bool receive, ProgressMonitor *monitor, LogBase &log);
    void setPerfMonitoring(bool on) { m_perfMonitoring = on; }

    // ---- proxy connects (on this socket, which ends up connected to the proxy) ----
    bool socks4Connect(const StringBuffer &host, int32_t port, uint32_t timeoutMs, _clsTls &settings,
                       StringBuffer &resolvedAddress, SocketParams &params, LogBase &log);
    bool socks5Connect(const StringBuffer &host, int32_t port, uint32_t timeoutMs, _clsTls &settings,
                       StringBuffer &boundAddress, int32_t &boundPort, SocketParams &params, LogBase &log);
    bool readChunkedProxyBody(uint32_t timeoutMs, SocketParams &params, LogBase &log, DataBuffer &out);

    // ---- queries ----
    bool isValidSocket() const { return m_validity == kValidity; }
    bool isConnectedFlag() const { return m_connected; }
    int32_t getFamily() const { return m_family; }
    const StringBuffer &getIpAddress() const { return m_ipAddress; }
    uint32_t getSocketId() const { return m_socketId; }
    uint32_t getLastSendError() const { return m_lastSendError; }
    int32_t getSoRcvBuf() const { return m_soRcvBuf; }
    int32_t getSoSndBuf() const { return m_soSndBuf; }
    bool isFinSent() const { return m_finSent; }
    const BandwidthThrottle &sendThrottle() const { return m_sendThrottle; }
    const BandwidthThrottle &recvThrottle() const { return m_recvThrottle; }

    bool m_consumeSendProgress = true;
    bool m_consumeRecvProgress = true;

private:
    // Claims one of the sending / receiving / closing flags for a call.
    class FlagClaim {
    public:
        explicit FlagClaim(std::atomic<bool> &flag) : m_flag(flag), m_claimed(!flag.exchange(true)) {}
        ~FlagClaim()
        {
            if (m_claimed)
                m_flag.store(false);
        }
        bool claimed() const { return m_claimed; }

    private:
        std::atomic<bool> &m_flag;
        bool m_claimed;
    };

    bool checkReceiveGuards(SocketParams &params, LogBase &log);
    // Clears the results and checks that the socket may be read and that this caller holds the
    // receiving claim; false, with the reason logged, when it may not read.
    bool admitReceiver(const FlagClaim &claim, SocketParams &params, LogBase &log);
    bool receiveOnce(void *buffer, uint32_t &n, bool pollOnly, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool receiveUntilLineEnd(DataBuffer &out, bool blankLine, uint32_t timeoutMs, LogBase &log, SocketParams &params);
    bool receiveWhileSending(uint32_t chunk, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool bulkSendPace(uint32_t n, ProgressMonitor *monitor, LogBase &log);
    void bulkSendWouldBlock();
    void applySndBuf(LogBase &log);
    void applyRcvBuf(LogBase &log);
    bool bindLocal(_clsTcp &settings, bool ipv6, const char *tag, LogBase &log);
    void closeHandleNoCheck();
    void resetPerf(LogBase &log);

    _voSockBulkSendBehavior m_bulkSend;
    uint32_t m_validity = kValidity;
    std::atomic<bool> m_sending{false};
    std::atomic<bool> m_receiving{false};
    std::atomic<bool> m_closing{false};
    int32_t m_soSndBuf;
    int32_t m_soRcvBuf;
    PerformanceMon m_recvPerf{PerformanceMon::kReceive};
    PerformanceMon m_sendPerf{PerformanceMon::kSend};
    BandwidthThrottle m_sendThrottle;
    BandwidthThrottle m_recvThrottle;
    bool m_connected = false;
    bool m_isListenSocket = false;
    bool m_serverSide = false;
    bool m_finSent = false;
    platform::SocketHandle m_handle = platform::kInvalidSocket;
    int32_t m_family = platform::kFamilyIpv4;
    uint32_t m_socketId;
    uint32_t m_lastSendError = 0;
    StringBuffer m_ipAddress;
    uint32_t m_wouldBlockTotal = 0;
    bool m_boundIpv6 = false;
    bool m_perfMonitoring = false;
};

} // namespace vorlane
