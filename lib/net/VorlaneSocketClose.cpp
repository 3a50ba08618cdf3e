// Closing the TCP socket (plain, passive, half-close, full termination with a drain), the
// connection test and the socket options.
#include "lib/net/VorlaneSocket.h"
#include "lib/net/SocketParams.h"

#include "lib/core/LogBase.h"
#include "lib/net/AddressText.h"
#include "lib/net/NetClock.h"
#include "lib/net/WinsockServices.h"

namespace vorlane {

namespace {
// Ends the TCP connection in four ways, tells whether a kept connection is still usable, and sets
// and logs the socket options. closeSocket drops the handle with no shutdown, passiveClose shuts
// down both directions, sendFinOnly shuts down sending only, and terminateConnection sends a FIN
// and drains until the peer closes or the wait runs out. closeSocket, passiveClose and
// terminateConnection first claim the closing flag, so a second concurrent closer returns at once
// as if it had finished. A peek that reads end of stream closes the socket passively. Buffer sizes
// are stored even with no handle, and applyRcvBuf and applySndBuf can later apply what was stored.
constexpr int32_t kMaxBuffer = 8388608;
// Idle time and probe interval that setKeepAlive passes on every call, whether it switches
// keep-alive on or off.
constexpr uint32_t kCloseKeepAliveIdleMs = 119000;
constexpr uint32_t kCloseKeepAliveIntervalMs = 29000;
} // namespace

// Resets every connection flag without claiming m_closing; closeSocket holds that claim around
// this call.
void VorlaneSocket::closeHandleNoCheck()
{
    platform::socketClose(m_handle);
    m_handle = platform::kInvalidSocket;
    m_connected = false;
    m_serverSide = false;
    m_isListenSocket = false;
    m_finSent = false;
}

void VorlaneSocket::closeSocket()
{
    if (m_handle == platform::kInvalidSocket)
        return;
    // Another closer already owns the handle, so this call leaves it alone.
    FlagClaim claim(m_closing);
    if (!claim.claimed())
        return;
    closeHandleNoCheck();
}

bool VorlaneSocket::passiveClose(LogBase &log)
{
    if (m_handle == platform::kInvalidSocket)
        return true;
    FlagClaim claim(m_closing);
    if (!claim.claimed())
        return true;
    LogContextExitor ctx(log, "passiveClose");
    netSleepMs(1);
    // Shutdown code 2 covers both directions. On failure the handle is still closed and false
    // returned, but m_serverSide keeps its value.
    if (!platform::socketShutdown(m_handle, 2)) {
        if (log.isVerbose()) {
            log.logError("error on socket shutdown.");
            logLastSocketError(nullptr, log);
        }
        platform::socketClose(m_handle);
        m_handle = platform::kInvalidSocket;
        m_connected = false;
        return false;
    }
    bool ok = true;
    if (!platform::socketClose(m_handle)) {
        log.logError("error on closesocket.");
        logLastSocketError(nullptr, log);
        ok = false;
    }
    // The handle is dropped even when closesocket fails, so the socket never keeps a half-closed
    // handle.
    m_handle = platform::kInvalidSocket;
    m_connected = false;
    m_serverSide = false;
    if (log.isVerbose())
        log.logInfo(ok ? "Passive socket closing complete." : "Passive socket closing finished.");
    return ok;
}

bool VorlaneSocket::sendFinOnly(LogBase &log)
{
    LogContextExitor ctx(log, "sendFinOnly");
    if (m_handle == platform::kInvalidSocket)
        return true;
    // A repeat call logs but still returns true, so callers can half-close more than once.
    if (m_finSent) {
        log.logError("Already sent FIN.");
        return true;
    }
    netSleepMs(1);
    const bool ok = platform::socketShutdown(m_handle, 1);
    // Set even when the shutdown failed, so terminateConnection will not try to shut down sending
    // again.
    m_finSent = true;
    if (!ok) {
        // Only the failure path claims the closing flag. If another closer holds it, that closer
        // keeps the handle and this call still returns false.
        FlagClaim claim(m_closing);
        if (claim.claimed()) {
            log.logError("error on socket shutdown(SD_SEND).");
            logLastSocketError(nullptr, log);
            platform::socketClose(m_handle);
            m_handle = platform::kInvalidSocket;
            m_connected = false;
        }
        return false;
    }
    return true;
}

bool VorlaneSocket::terminateConnection(bool quick, uint32_t maxWaitMs, ProgressMonitor *monitor, LogBase &log)
{
    (void)monitor;
    LogContextExitor ctx(log, "terminateConnection");
    if (m_handle == platform::kInvalidSocket)
        return true;
    FlagClaim claim(m_closing);
    if (!claim.claimed())
        return true;
    if (!quick)
        netSleepMs(1);
    bool result = true;
    bool closed = false;
    // A quick close, a listening socket or one whose FIN is already sent skips the FIN and the
    // drain and goes straight to the close.
    if (!quick && !m_isListenSocket && !m_finSent) {
        if (!platform::socketShutdown(m_handle, 1)) {
            log.logError("error on socket shutdown.");
            logLastSocketError(nullptr, log);
            platform::socketClose(m_handle);
            m_handle = platform::kInvalidSocket;
            result = false;
            closed = true;
        } else {
            m_finSent = true;
            // Caps the drain: 0 or anything above 30000 becomes 30000. For example, 45000 gives
            // 30000 and 5000 stays 5000.
            const uint32_t limit = maxWaitMs == 0 || maxWaitMs > 30000 ? 30000 : maxWaitMs;
            uint32_t start = netTickCount();
            unsigned char scratch[32];
            for (;;) {
                // Reads and discards whatever the peer still sends; a return of 0 is the peer's
                // FIN. Arriving data loops again without waiting.
                const int64_t k = platform::socketRecv(m_handle, scratch, sizeof scratch, false);
                if (k == 0) {
                    if (log.isVerbose())
                        log.logInfo("TCP connection cleanly closed by peer.");
                    result = true;
                    break;
                }
                // A real error ends the drain with false, while would-block only means nothing has
                // arrived yet.
                if (k < 0 && platform::wsaGetLastError() != platform::kWsaEWouldBlock) {
                    result = false;
                    break;
                }
                const uint32_t now = netTickCount();
                // A wrapped tick counter restarts the window from now, which lengthens the drain
                // rather than cutting it off.
                if (now < start)
                    start = now;
                // Running out of time makes the result false, but the handle is still closed
                // below.
                if (now - start >= limit) {
                    result = false;
                    break;
                }
                if (k < 0) {
                    // Nothing to read yet: wait for the peer's FIN or data, at most what is left.
                    platform::socketWait(m_handle, false, false, limit - (now - start));
                }
            }
        }
    }
    // closed is true only when the failed shutdown above has already closed the handle.
    if (!closed) {
        if (log.hasOption("AbortiveClose"))
            platform::socketSetAbortiveClose(m_handle);
        if (!platform::socketClose(m_handle)) {
            log.logError("error on closesocket.");
            logLastSocketError(nullptr, log);
            result = false;
        }
        m_handle = platform::kInvalidSocket;
        if (log.isVerbose())
            log.logInfo(m_isListenSocket ? "Closed listen socket."
                        : result         ? "Cleanly terminated TCP connection."
                                         : "Terminated TCP connection.");
    }
    // These flags are cleared on every path past the claim, including the failed-shutdown one.
    m_connected = false;
    m_serverSide = false;
    m_isListenSocket = false;
    return result;
}

bool VorlaneSocket::isConnected_recv_peek(LogBase &log)
{
    if (m_handle == platform::kInvalidSocket)
        m_connected = false;
    if (!m_connected || m_closing.load())
        return false;
    // While a send or receive is in progress, the socket is reported as connected without a peek.
    if (m_receiving.load() || m_sending.load())
        return true;
    unsigned char b;
    // Peeks one byte, which leaves it for the next receive.
    const int64_t k = platform::socketRecv(m_handle, &b, 1, true);
    // A return of 0 means the peer closed; the passive close then leaves the handle invalid.
    if (k == 0) {
        passiveClose(log);
        return false;
    }
    // Either pending data or would-block shows that the connection is still alive.
    if (k > 0 || platform::wsaGetLastError() == platform::kWsaEWouldBlock)
        return true;
    LogContextExitor ctx(log, "isConnected_recv_peek");
    logLastSocketError(nullptr, log);
    return false;
}

bool VorlaneSocket::isConnectedAndWritable(SocketParams &params, LogBase &log)
{
    params.clearResults();
    // Here the peek always returns false, because one of its own first checks fails. It also
    // clears m_connected when the handle is invalid.
    if (!isConnectedState())
        return isConnected_recv_peek(log);
    bool readable = false, writable = false;
    // When the immediate poll cannot be made, it falls back to the peek and then a poll-only
    // writable check with no wait.
    if (!platform::socketPollNow(m_handle, readable, writable))
        return isConnected_recv_peek(log) && waitWriteableSocket(0, true, false, params, log);
    // Only a readable socket needs the peek, since readable may mean either data or end of stream.
    if (readable && !isConnected_recv_peek(log))
        return false;
    if (!writable) {
        // Not writable right now is reported as a time-out rather than a lost connection.
        params.timedOut = true;
        return false;
    }
    return true;
}

bool VorlaneSocket::getSockName(StringBuffer &address, int32_t &port, LogBase &log)
{
    const bool v6 = m_family == platform::kFamilyIpv6;
    LogContextExitor ctx(log, v6 ? "vo_getsockname_ipv6" : "vo_getsockname_ipv4");
    address.clear();
    port = 0;
    if (m_handle == platform::kInvalidSocket) {
        log.logError("Cannot get socket name: INVALID_SOCKET.");
        return false;
    }
    // Sixteen bytes hold either family's address; m_family picks which converter reads them.
    unsigned char bytes[16];
    uint32_t p = 0;
    if (!platform::socketGetName(m_handle, m_family, bytes, p)) {
        log.logError(v6 ? "Failed to getsockname ipv6" : "Failed to getsockname");
        logLastSocketError(nullptr, log);
        return false;
    }
    if (v6)
        ipv6ToText(bytes, address);
    else
        ipv4ToText(bytes, address);
    port = static_cast<int32_t>(p);
    return true;
}

bool VorlaneSocket::setKeepAlive(bool on)
{
    if (m_handle == platform::kInvalidSocket)
        return false;
    platform::socketSetKeepAlive(m_handle, on, kCloseKeepAliveIdleMs, kCloseKeepAliveIntervalMs);
    return true;
}

void VorlaneSocket::setTcpNoDelay(bool on, LogBase &log)
{
    if (m_handle == platform::kInvalidSocket)
        return;
    if (log.isVerbose())
        log.logInfo(on ? "Turning on TCP_NODELAY." : "Turning off TCP_NODELAY.");
    platform::socketSetNoDelay(m_handle, on);
}

namespace {

// The size a buffer setting stores: rounded down to 4,096, at most 8 MB; 0 when ignored.
int32_t bufferSizeFor(int32_t size, int32_t current)
{
    // A size equal to the current one, or below 4096, gives 0, so the caller stores nothing and
    // leaves the socket alone.
    if (size == current || size < 4096)
        return 0;
    // For example, 10000 gives 8192, and 9000000 gives the 8388608 cap, which is already a
    // multiple of 4096.
    return size > kMaxBuffer ? kMaxBuffer : size / 4096 * 4096;
}

} // namespace

void VorlaneSocket::setSoRcvBuf(int32_t size, LogBase &log)
{
    const int32_t stored = bufferSizeFor(size, m_soRcvBuf);
    if (stored == 0)
        return;
    // Stored before the handle check, so a size set before connecting is kept for applyRcvBuf.
    m_soRcvBuf = stored;
    if (m_handle == platform::kInvalidSocket)
        return;
    if (log.isVerbose()) {
        log.logInfo("Setting SO_RCVBUF size");
        log.logDataInt("recvBufSize", stored);
    }
    platform::socketSetReceiveBuffer(m_handle, stored);
}

void VorlaneSocket::setSoSndBuf(int32_t size, LogBase &log)
{
    if (!isValidSocket()) {
        log.logError("Internal error: Socket object already deleted.");
        return;
    }
    const int32_t stored = bufferSizeFor(size, m_soSndBuf);
    if (stored == 0)
        return;
    m_soSndBuf = stored;
    if (m_handle == platform::kInvalidSocket)
        return;
    if (log.isVerbose()) {
        log.logInfo("Setting SO_SNDBUF size");
        log.logDataInt("sendBufSize", stored);
    }
    platform::socketSetSendBuffer(m_handle, stored);
}

void VorlaneSocket::applyRcvBuf(LogBase &log)
{
    if (m_handle == platform::kInvalidSocket || m_soRcvBuf < 4096 || m_soRcvBuf > kMaxBuffer)
        return;
    // Stored values outside 4096 to 8 MB are neither changed nor applied. In-range values round
    // down, for example 70000 becomes 69632.
    m_soRcvBuf = m_soRcvBuf / 4096 * 4096;
    if (log.isVerbose()) {
        log.logInfo("Setting SO_RCVBUF size");
        log.logDataInt("recvBufSize", m_soRcvBuf);
    }
    platform::socketSetReceiveBuffer(m_handle, m_soRcvBuf);
}

void VorlaneSocket::applySndBuf(LogBase &log)
{
    if (m_handle == platform::kInvalidSocket || m_soSndBuf < 4096 || m_soSndBuf > kMaxBuffer)
        return;
    // The same range check and rounding as the receive side; the socket receives the rounded
    // value.
    m_soSndBuf = m_soSndBuf / 4096 * 4096;
    if (log.isVerbose()) {
        log.logInfo("Setting SO_SNDBUF size");
        log.logDataInt("sendBufSize", m_soSndBuf);
    }
    platform::socketSetSendBuffer(m_handle, m_soSndBuf);
}

void VorlaneSocket::logSocketOptions(LogBase &log)
{
    if (m_handle == platform::kInvalidSocket)
        return;
    LogContextExitor ctx(log, "socketOptions");
    int v = 0;
    // Each option is logged only when its query succeeds, and v is reused for all four queries.
    if (platform::socketGetSendBuffer(m_handle, v))
        log.logDataInt("SO_SNDBUF", v);
    if (platform::socketGetReceiveBuffer(m_handle, v))
        log.logDataInt("SO_RCVBUF", v);
    if (platform::socketGetNoDelay(m_handle, v))
        log.logDataInt("TCP_NODELAY", v);
    if (platform::socketGetKeepAlive(m_handle, v))
        log.logDataInt("SO_KEEPALIVE", v);
}

} // namespace vorlane
