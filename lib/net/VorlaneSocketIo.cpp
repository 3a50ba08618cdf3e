// Waiting, receiving and sending on the TCP socket, with throttles, rate accounting and the
// bulk-send pacing.
#include "lib/net/VorlaneSocket.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/net/NetClock.h"
#include "lib/net/SocketParams.h"
#include "lib/net/WinsockServices.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstdlib>
#include <memory>

namespace vorlane {

namespace {

// Most bytes a single recv asks for when no receive limit is set.
constexpr uint32_t kMaxRecv = 1048576;
// Bytes charged to the receive throttle before each recv. After the recv, the charge is corrected
// by the difference from the actual count.
constexpr uint32_t kThrottleCharge = 4096;
// Send chunk used when no chunk size is given, and the ceiling when capChunk is set.
constexpr uint32_t kDefaultChunk = 16800;
// The most one send call hands the kernel when consecutive chunks go out together.
constexpr uint32_t kCoalescedSend = 1048576;

uint32_t minU(uint32_t a, uint32_t b) { return a < b ? a : b; }

} // namespace

// ---- waiting ----

bool VorlaneSocket::waitReadableSocket(uint32_t maxWaitMs, SocketParams &params, LogBase &log)
{
    // Waits in slices so that abort checks and heartbeats run between them. The slice is at most
    // the heartbeat: 50 when the heartbeat is 1–49, 66 for an async task without a heartbeat,
    // otherwise 333. For example, with maxWait 1000 and no monitor, the slices are 166, 333, 333,
    // and then the wait times out at 832 elapsed, since 832 + 333 > 1000 leaves slice 168 ending
    // at 1000.
    params.clearResults();
    if (m_handle == platform::kInvalidSocket) {
        log.logError("Invalid socket.");
        params.fatalError = true;
        return false;
    }
    ProgressMonitor *pm = params.getMonitor();
    uint32_t sliceLimit = 0;
    if (pm != nullptr) {
        const uint32_t h = pm->getHeartbeatMs();
        sliceLimit = h >= 1 && h <= 49 ? 50 : h;
    }
    if (sliceLimit == 0 && params.isAsyncTask())
        sliceLimit = 66;
    bool singlePoll = false;
    // kPollOnceTimeout means a single 1 ms check with no retry, while 0 means no practical limit.
    if (maxWaitMs == kPollOnceTimeout) {
        maxWaitMs = 1;
        singlePoll = true;
    } else if (maxWaitMs == 0) {
        maxWaitMs = kNoLimitReceiveMs;
    }
    uint32_t elapsed = 0;
    for (bool first = true;; first = false) {
        uint32_t slice = maxWaitMs - elapsed;
        slice = minU(slice, sliceLimit != 0 ? sliceLimit : 333);
        if (first) {
            // The first slice is halved, but never below 1 ms, so data that arrives soon is
            // noticed early.
            slice /= 2;
            if (slice == 0)
                slice = 1;
        }
        slice = minU(slice, maxWaitMs);
        const platform::WaitResult r = platform::socketWait(m_handle, false, false, slice);
        // A failed wait returns false with no result flag set, unlike a timeout or an abort.
        if (r == platform::WaitResult::Failed) {
            LogContextExitor ctx(log, "waitReadableSocket");
            return false;
        }
        // An error condition counts as readable, so the caller's recv picks up and reports the
        // actual error.
        if (r == platform::WaitResult::Ready || r == platform::WaitResult::ErrorSet)
            return true;
        if (singlePoll) {
            params.timedOut = true;
            return false;
        }
        elapsed += slice;
        // The +1 ends the wait once at most 1 ms would remain.
        if (elapsed + 1 >= maxWaitMs) {
            params.timedOut = true;
            return false;
        }
        if (params.checkAbort(log)) {
            params.aborted = true;
            log.logError("socket operation aborted by application");
            return false;
        }
    }
}

// Waits for the socket to become writable in slices of at least 50 ms, or the heartbeat if longer.
// With pollOnly it makes one zero-timeout check. When forConnect is set, it waits for a pending
// connect to complete.
bool VorlaneSocket::waitWriteableSocket(uint32_t maxWaitMs, bool pollOnly, bool forConnect, SocketParams &params,
                                        LogBase &log)
{
    params.clearResults();
    if (pollOnly)
        maxWaitMs = 1;
    else if (maxWaitMs == 0)
        maxWaitMs = kNoLimitSendMs;
    ProgressMonitor *pm = params.getMonitor();
    // An async task without a heartbeat gets 66 ms, so the caller's monitor is serviced while this
    // waits.
    if (pm != nullptr && pm->getHeartbeatMs() == 0 && params.isAsyncTask())
        pm->setHeartbeatMs(66);
    if (m_handle == platform::kInvalidSocket) {
        log.logError("invalid socket, not ready for writing.");
        params.fatalError = true;
        return false;
    }
    uint32_t sliceLimit = 50;
    if (pm != nullptr && pm->getHeartbeatMs() > sliceLimit)
        sliceLimit = pm->getHeartbeatMs();
    auto logWaitItems = [&]() {
        log.logDataInt64("socketNum", m_handle);
        log.logDataUInt32("timeoutMs", maxWaitMs);
        log.logDataBool("bPoll", pollOnly);
        log.logDataBool("bForConnect", forConnect);
    };
    uint32_t elapsed = 0;
    for (;;) {
        const uint32_t slice = pollOnly ? 0 : minU(minU(maxWaitMs - elapsed, sliceLimit), maxWaitMs);
        const platform::WaitResult r = platform::socketWait(m_handle, true, forConnect, slice);
        if (r == platform::WaitResult::Failed) {
            logLastSocketError(nullptr, log);
            log.logDataInt("nfds", 0);
            logWaitItems();
            log.logError("Socket select for writeable returned an error;");
            return true;
        }
        if (r == platform::WaitResult::Ready)
            return true;
        // An error condition means the connection attempt failed. It returns false without setting
        // timedOut or aborted, so callers treat it as rejected.
        if (r == platform::WaitResult::ErrorSet) {
            log.logInfo("Connection attempt failed.");
            log.logDataUInt32("maxWaitTimeMs", maxWaitMs);
            // Extra guidance is logged only when the failure came 20–22 seconds into a wait that
            // had not yet used up its limit.
            if (elapsed < maxWaitMs && elapsed >= 20000 && elapsed <= 22000) {
                log.logInfo("The Windows TCP/IP stack has a system wide retry delay and retry count for the initial "
                            "connection.");
                log.logInfo("The default settings result in an overall 21 second timeout.");
                log.logInfo("If you see this error message 21 seconds after the connection attempt is initiated, it "
                            "usually means one of two things:");
                log.logInfo("(1) The server is not there (not listening for connection attempts on the specified IP "
                            "address and port).");
                log.logInfo("(2) A firewall is blocking your connection attempt from reaching the server.");
            }
            log.logDataUInt32("totalMsWaitedSoFar", elapsed);
            return false;
        }
        if (pollOnly) {
            params.timedOut = true;
            return false;
        }
        elapsed += slice;
        if (elapsed >= maxWaitMs) {
            if (forConnect) {
                log.logError("timeout waiting for connect to complete;");
                log.logDataUInt32("timeoutMs", maxWaitMs);
            } else {
                logWaitItems();
                log.logError("socket is not ready for writing;");
            }
            params.timedOut = true;
            return false;
        }
        if (params.checkAbort(log)) {
            params.aborted = true;
            log.logError("socket write aborted by application..");
            return false;
        }
    }
}

// Zero-timeout check for readable data; an abort request is honoured before the socket is even
// examined.
bool VorlaneSocket::waitForData(SocketParams &params, LogBase &log)
{
    params.clearResults();
    if (params.checkAbort(log)) {
        params.aborted = true;
        log.logError("Wait for data on socket aborted by app");
        return false;
    }
    if (m_handle == platform::kInvalidSocket) {
        log.logError("Cannot wait for socket data: not connected (invalid socket)");
        params.fatalError = true;
        return false;
    }
    const platform::WaitResult r = platform::socketWait(m_handle, false, false, 0);
    if (r == platform::WaitResult::Ready || r == platform::WaitResult::ErrorSet)
        return true;
    if (r == platform::WaitResult::TimedOut)
        params.timedOut = true;
    return false;
}

// ---- receiving ----

bool VorlaneSocket::checkReceiveGuards(SocketParams &params, LogBase &log)
{
    // With no handle, the failure is marked fatal and the socket is marked not connected, so
    // callers stop retrying.
    if (m_handle == platform::kInvalidSocket) {
        log.logError("This socket is not connected");
        params.fatalError = true;
        m_connected = false;
        return false;
    }
    if (m_closing.load()) {
        log.logError("Another thread is closing this socket.");
        return false;
    }
    return true;
}

// Gatekeeper for every receive path. A closed handle is reported as a fatal error before thread
// contention is checked, so a closed socket never shows up as "already receiving".
bool VorlaneSocket::admitReceiver(const FlagClaim &claim, SocketParams &params, LogBase &log)
{
    params.clearResults();
    if (m_handle == platform::kInvalidSocket)
        return checkReceiveGuards(params, log);
    if (!claim.claimed()) {
        log.logError("Another thread is already receiving on this socket.");
        return false;
    }
    return checkReceiveGuards(params, log);
}

// One recv with the throttle charge and the would-block rule; the receiving flag is held by
// the caller.
bool VorlaneSocket::receiveOnce(void *buffer, uint32_t &n, bool pollOnly, uint32_t timeoutMs, SocketParams &params,
                                LogBase &log)
{
    // Charging before the recv lets the throttle wait, or report an abort, before any bytes are
    // taken off the socket.
    ProgressMonitor *pm = params.getMonitor();
    if (m_recvThrottle.throttle(kThrottleCharge, pm, log)) {
        params.aborted = true;
        log.logError("Aborted by application while download throttling (2)");
        return false;
    }
    if (m_closing.load()) {
        log.logError("Another thread is closing this socket.");
        return false;
    }
    if (m_handle == platform::kInvalidSocket) {
        log.logError("The socket is already closed.  Cannot recv.");
        return false;
    }
    // With a limit, a receive takes no more than it was charged for: a large read would
    // otherwise pass a burst far beyond the limit before the throttle could wait for it.
    const uint32_t want = minU(n, m_recvThrottle.getLimit() != 0 ? kThrottleCharge : kMaxRecv);
    bool waited = false;
    for (;;) {
        const int64_t k = platform::socketRecv(m_handle, buffer, want, false);
        if (k > 0) {
            // The net charge equals the bytes read: a 1000-byte read refunds 3096.
            m_recvThrottle.adjust(k - static_cast<int64_t>(kThrottleCharge));
            if (m_perfMonitoring)
                m_recvPerf.update(static_cast<uint64_t>(k), pm, log);
            if (m_consumeRecvProgress && pm != nullptr)
                pm->consumeProgressNoHeartbeat(k, log);
            n = static_cast<uint32_t>(k);
            return true;
        }
        // A zero-byte read means the peer closed. The charge is refunded in full and the passive
        // close runs before connectionClosed is reported.
        if (k == 0) {
            m_recvThrottle.adjust(-static_cast<int64_t>(kThrottleCharge));
            if (log.isVerbose()) {
                log.logDataUInt32("maxToReceive", want);
                log.logError("Connection closed by peer.");
            }
            passiveClose(log);
            params.connectionClosed = true;
            return false;
        }
        const uint32_t code = platform::wsaGetLastError();
        if (code != platform::kWsaEWouldBlock) {
            logSocketError(code, &params, log);
            log.logDataUInt32("maxToReceive", want);
            log.logError("Failed to receive data on the TCP socket");
            params.fatalError = true;
            m_connected = false;
            return false;
        }
        // At most one wait per call: after a wait, another would-block counts as a timeout. Poll
        // mode never waits at all.
        if (waited || pollOnly || timeoutMs == kPollOnceTimeout) {
            params.timedOut = true;
            return false;
        }
        if (params.checkAbort(log))
            return false;
        waited = true;
        if (!waitReadableSocket(timeoutMs == 0 ? kNoLimitReceiveMs : timeoutMs, params, log)) {
            if (params.aborted)
                log.logError("Socket recv aborted by application");
            else if (!params.timedOut)
                log.logError("Socket recv failed.");
            return false;
        }
    }
}

// Reads whatever is available, up to n bytes, and returns the count in n. When n is 0, it returns
// success after the admission checks without touching the socket.
bool VorlaneSocket::receiveSome(void *buffer, uint32_t &n, bool pollOnly, uint32_t timeoutMs, SocketParams &params,
                                LogBase &log)
{
    if (buffer == nullptr)
        return false;
    FlagClaim claim(m_receiving);
    if (!admitReceiver(claim, params, log))
        return false;
    if (n == 0)
        return true;
    return receiveOnce(buffer, n, pollOnly, timeoutMs, params, log);
}

bool VorlaneSocket::receiveBytes(void *buffer, uint32_t &n, bool pollOnly, uint32_t timeoutMs, SocketParams &params,
                                 LogBase &log)
{
    if (buffer == nullptr)
        return false;
    // n is reset to 0 and then counts the bytes stored. If a read fails, n holds the partial
    // count: with wanted 10 and a first read of 6, a failure on the second read leaves n at 6.
    const uint32_t wanted = n;
    n = 0;
    FlagClaim claim(m_receiving);
    if (!admitReceiver(claim, params, log))
        return false;
    auto *p = static_cast<unsigned char *>(buffer);
    bool first = true;
    while (n < wanted) {
        params.clearResults();
        uint32_t got = wanted - n;
        // pollOnly applies only to the first read. Once data has started to arrive, the remaining
        // bytes are waited for with the normal timeout.
        if (!receiveOnce(p + n, got, first && pollOnly, timeoutMs, params, log))
            return false;
        n += got;
        first = false;
    }
    return true;
}

bool VorlaneSocket::receiveN(void *buffer, uint32_t n, uint32_t timeoutMs, SocketParams &params, LogBase &log,
                             uint32_t &received)
{
    // received is in/out: it carries the requested count in and the count actually read out.
    received = n;
    return receiveBytes(buffer, received, false, timeoutMs, params, log);
}

// Reads one byte at a time, so nothing past the terminator is taken from the socket. Every byte,
// CR and LF included, is appended to out.
bool VorlaneSocket::receiveUntilLineEnd(DataBuffer &out, bool blankLine, uint32_t timeoutMs, LogBase &log,
                                        SocketParams &params)
{
    FlagClaim claim(m_receiving);
    if (!admitReceiver(claim, params, log))
        return false;
    ProgressMonitor *pm = params.getMonitor();
    // Whether anything but CR (or CR and LF for a line) came since the last line feed.
    bool content = false;
    for (;;) {
        if (pm != nullptr && pm->abortCheck(log))
            return false;
        unsigned char b = 0;
        uint32_t one = 1;
        if (!receiveOnce(&b, one, false, timeoutMs, params, log))
            return false;
        out.appendByte(b);
        if (b == '\n') {
            // In blank-line mode, a line feed ends the read only when no byte other than CR came
            // since the previous one. So "A\r\n\r\n" stops at the second LF, and a leading "\r\n"
            // stops at once.
            if (!blankLine || !content)
                return true;
            content = false;
        } else if (b != '\r') {
            content = true;
        }
    }
}

bool VorlaneSocket::receiveLine(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &params)
{
    return receiveUntilLineEnd(out, false, timeoutMs, log, params);
}

bool VorlaneSocket::receiveUntilBlankLine(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &params)
{
    return receiveUntilLineEnd(out, true, timeoutMs, log, params);
}

// ---- sending ----

bool VorlaneSocket::receiveWhileSending(uint32_t chunk, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    // Returns false only when sending must stop: a receive failure other than a timeout, or the
    // data receiver asking to abort. Every other outcome returns true, with its flag left in
    // params.
    params.clearResults();
    if (params.checkAbort(log)) {
        params.aborted = true;
        log.logError("Wait for data on socket aborted by app");
        return true;
    }
    if (m_handle == platform::kInvalidSocket) {
        params.fatalError = true;
        log.logError("Cannot wait for socket data: not connected (invalid socket)");
        return true;
    }
    // A zero-timeout check keeps the send from stalling when no data is waiting.
    const platform::WaitResult r = platform::socketWait(m_handle, false, false, 0);
    if (r == platform::WaitResult::TimedOut) {
        params.timedOut = true;
        return true;
    }
    if (r == platform::WaitResult::Failed)
        return true;
    // Temporary buffer of the send chunk size, at least 1024 bytes; unique_ptr frees it on every
    // return path.
    std::unique_ptr<unsigned char, decltype(&std::free)> buf(static_cast<unsigned char *>(std::malloc(chunk)),
                                                             &std::free);
    if (!buf) {
        log.logError("Unable to allocate memory for reading the socket.");
        log.logDataUInt32("bufSize", chunk);
        return true;
    }
    uint32_t n = chunk;
    const bool got = receiveOnce(buf.get(), n, false, timeoutMs, params, log);
    if (!got) {
        if (params.hasNonTimeoutFailure()) {
            log.logError("Failed to receive TCP data while sending.");
            return false;
        }
        return true;
    }
    bool abort = false;
    // n now holds the actual byte count, which is what is passed to the receiver.
    params.dataReceiver->onData(buf.get(), n, abort, params, log);
    if (abort) {
        log.logError("Aborting the TLS send..");
        return false;
    }
    return true;
}

// Paces bulk uploads. Between 65536 and 262144 bytes sent on a bulk host with no would-block yet,
// it sleeps in 1 ms steps until the average is at most 2048 bytes/ms. For example, 200000 bytes
// after 50 ms waits until 98 ms have passed. Beyond that, once a limit exists, it raises the limit
// every 5000 ms.
bool VorlaneSocket::bulkSendPace(uint32_t n, ProgressMonitor *monitor, LogBase &log)
{
    _voSockBulkSendBehavior &b = m_bulkSend;
    uint32_t now = netTickCount();
    if (b.bytesSent == 0)
        b.startTick = now;
    if (b.bytesSent > 65536 && b.bytesSent <= 262144 && b.wouldBlockCount == 0 && b.bulkHost) {
        // A tick count behind the start, as after a wrap, or a zero start disables pacing instead
        // of computing a bogus rate.
        if (now < b.startTick || b.startTick == 0) {
            b.enabled = false;
            return true;
        }
        for (;;) {
            now = netTickCount();
            const uint32_t ms = now - b.startTick;
            if (ms != 0 && b.bytesSent / ms <= 2048)
                break;
            netSleepMs(1);
        }
        return true;
    }
    if (b.bytesSent > 65536 && b.throttle.getLimit() != 0) {
        if (b.rateTick == 0 || now < b.rateTick)
            b.rateTick = now;
        if (now - b.rateTick >= 5000) {
            // Raised by 60/59, but to no less than 10485760. For example, 5900000 becomes 6000000,
            // which the floor lifts to 10485760.
            int64_t raised = b.throttle.getLimit() * 60 / 59;
            if (raised < 10485760)
                raised = 10485760;
            b.throttle.setLimit(raised);
            b.rateTick = now;
        }
        if (b.throttle.throttle(n, monitor, log)) {
            log.logError("Aborted by application while upload throttling (1c)");
            return false;
        }
    }
    return true;
}

// Counts would-blocks during a bulk send. Any count above zero ends the early pacing branch of
// bulkSendPace. After 65536 bytes, the average rate in bytes/ms, when above 128, sets the throttle
// limit to rate×972 with a floor of 10485760. For example, 500000 bytes in 100 ms gives 5000, or
// 4860000, which is floored to 10485760.
void VorlaneSocket::bulkSendWouldBlock()
{
    _voSockBulkSendBehavior &b = m_bulkSend;
    b.wouldBlockCount += 1;
    if (b.bytesSent < 65536)
        return;
    const uint32_t now = netTickCount();
    if (now < b.startTick || b.startTick == 0) {
        b.enabled = false;
        return;
    }
    if (now > b.startTick) {
        const int64_t rate = b.bytesSent / (now - b.startTick);
        if (rate > 128) {
            int64_t limit = rate * 972;
            if (limit < 10485760)
                limit = 10485760;
            b.throttle.setLimit(limit);
            b.rateTick = now;
        }
    }
}

void VorlaneSocket::setBulkSendBehavior(bool enabled, bool bulkHost)
{
    // Repeating the current state changes nothing, not even bulkHost.
    if (enabled == m_bulkSend.enabled)
        return;
    // Enabling resets the count, so the next paced send takes a new start tick.
    if (enabled)
        m_bulkSend.bytesSent = 0;
    m_bulkSend.enabled = enabled;
    m_bulkSend.bulkHost = bulkHost;
}

// Sends all n bytes, or fails. sent counts the bytes accepted even when it fails part-way. A
// would-block in poll mode sets sendWouldBlock and returns early. Any other send error closes the
// socket.
bool VorlaneSocket::sendBytes(const void *bytes, uint32_t n, uint32_t chunkSize, bool capChunk, bool pollOnly,
                              uint32_t timeoutMs, uint32_t &sent, LogBase &log, SocketParams &params)
{
    params.clearResults();
    sent = 0;
    if (m_handle == platform::kInvalidSocket) {
        log.logError("No socket exists for sending.");
        return false;
    }
    FlagClaim claim(m_sending);
    if (!claim.claimed()) {
        log.logError("Another thread is already sending on this socket.");
        return false;
    }
    if (m_closing.load()) {
        log.logError("Another thread is closing this socket.");
        return false;
    }
    if (timeoutMs == 0 && !pollOnly)
        timeoutMs = kNoLimitSendMs;
    // Chunk rules: 0 becomes 16800, and anything below 1024 becomes 1024. For example, 500 becomes
    // 1024, and 65536 with capChunk becomes 16800.
    uint32_t chunk = chunkSize == 0 ? kDefaultChunk : chunkSize < 1024 ? 1024 : chunkSize;
    if (capChunk && chunk > kDefaultChunk)
        chunk = kDefaultChunk;
    m_lastSendError = 0;
    if (n == 0)
        return true;
    ProgressMonitor *pm = params.getMonitor();
    const auto *p = static_cast<const unsigned char *>(bytes);
    uint32_t remaining = n;
    while (remaining > 0) {
        if (pm != nullptr && pm->abortCheck(log)) {
            log.logError("Socket SendBytes2 aborted by application. (1a)");
            return false;
        }
        // Without a send limit, bulk pacing or a receiver to serve between chunks, nothing has
        // to happen between two chunks: a run of them goes to the kernel in one call (the
        // stream is the same; the system calls are far fewer). Abort checks and progress
        // still come with every call and every wait.
        const bool coalesce = m_sendThrottle.getLimit() == 0 && !m_bulkSend.enabled &&
                              (params.dataReceiver == nullptr || params.dataReceiverMode != 1);
        const uint32_t piece = minU(remaining, coalesce && chunk < kCoalescedSend ? kCoalescedSend : chunk);
        // The full piece is charged before sending, even if the kernel then accepts only part of
        // it.
        if (m_sendThrottle.throttle(piece, pm, log)) {
            log.logError("Aborted by application while upload throttling (1b)");
            return false;
        }
        if (m_closing.load()) {
            log.logError("Another thread is closing this socket.");
            return false;
        }
        // Incoming data is drained only when no other thread holds the receiving flag; otherwise
        // this step is skipped for the chunk.
        if (params.dataReceiver != nullptr && params.dataReceiverMode == 1) {
            FlagClaim receiving(m_receiving);
            if (receiving.claimed() && !receiveWhileSending(chunk, timeoutMs, params, log))
                return false;
        }
        if (m_bulkSend.enabled && !bulkSendPace(piece, pm, log))
            return false;
        m_lastSendError = 0;
        // m_lastSendError keeps the code of the most recent failed send, or 0 after a success.
        const int64_t k = platform::socketSend(m_handle, p, piece);
        if (k < 0) {
            const uint32_t code = platform::wsaGetLastError();
            m_lastSendError = code;
            if (code != platform::kWsaEWouldBlock) {
                log.logError("Error sending on socket (1)");
                logSocketError(code, &params, log);
                log.logDataUInt32("send_size", piece);
                closeSocket();
                return false;
            }
            if (pollOnly) {
                params.sendWouldBlock = true;
                return false;
            }
            ++m_wouldBlockTotal;
            if (m_bulkSend.enabled)
                bulkSendWouldBlock();
            if (!waitWriteableSocket(timeoutMs, false, false, params, log)) {
                if (params.aborted) {
                    log.logError("Socket send aborted by application");
                } else if (params.timedOut) {
                    log.logDataUInt32("idleTimeoutMs_wf", timeoutMs);
                    log.logError("Socket send idle timeout");
                } else {
                    log.logError("Socket send failed.");
                }
                return false;
            }
            // After a successful wait, the same piece is tried again from the same position.
            continue;
        }
        // A zero-byte send gives up nothing; a 1 ms sleep avoids a tight retry loop.
        if (k == 0) {
            netSleepMs(1);
            continue;
        }
        if (m_perfMonitoring)
            m_sendPerf.update(static_cast<uint64_t>(k), pm, log);
        sent += static_cast<uint32_t>(k);
        // A progress-consumption abort is honoured only after the bytes are counted in sent.
        if (m_consumeSendProgress && pm != nullptr && pm->consumeProgress(k, log)) {
            log.logError("Socket send aborted by application");
            return false;
        }
        p += k;
        remaining -= static_cast<uint32_t>(k);
        // The bulk total drives the thresholds in bulkSendPace and bulkSendWouldBlock.
        if (m_bulkSend.enabled)
            m_bulkSend.bytesSent += k;
    }
    return true;
}

bool VorlaneSocket::sendDataBuffer(const DataBuffer &db, uint32_t chunkSize, bool capChunk, bool pollOnly,
                                   uint32_t timeoutMs, uint32_t &sent, LogBase &log, SocketParams &params)
{
    params.clearResults();
    sent = 0;
    // An empty buffer succeeds with sent at 0 and never reaches the socket checks in sendBytes.
    if (db.getSize() == 0)
        return true;
    return sendBytes(db.getData(), db.getSize(), chunkSize, capChunk, pollOnly, timeoutMs, sent, log, params);
}

bool VorlaneSocket::sendStringBuffer(const StringBuffer &sb, uint32_t chunkSize, bool pollOnly, uint32_t timeoutMs,
                                     LogBase &log, SocketParams &params)
{
    uint32_t sent = 0;
    // Always caps chunks at 16800, and the count of bytes sent is not reported to the caller.
    return sendBytes(sb.getString(), sb.getSize(), chunkSize, true, pollOnly, timeoutMs, sent, log, params);
}

// ---- rate accounting ----

void VorlaneSocket::beginPerfChunk(bool receive, LogBase &log)
{
    (receive ? m_recvPerf : m_sendPerf).beginChunk(log);
}

// Closes the current measurement chunk on the receive or send tracker, passing the monitor to it.
void VorlaneSocket::endPerfChunk(bool receive, ProgressMonitor *monitor, LogBase &log)
{
    (receive ? m_recvPerf : m_sendPerf).endChunk(monitor, log);
}

} // namespace vorlane
