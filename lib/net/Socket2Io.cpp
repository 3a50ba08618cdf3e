// Sending and receiving on the connection object, as itself, as an output sink and data source
// and as a receive-until-match source.
#include "lib/net/Socket2.h"

#include "lib/core/LogBase.h"
#include "lib/net/NetClock.h"
#include "lib/net/SocketParams.h"
#include "lib/net/SshChannelLink.h"
#include "lib/net/TlsChannelLink.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstring>

namespace vorlane {

namespace {

// The socket status block behind the stream layer's I/O parameters; null (logged) when the
// caller handed plain I/O parameters.
SocketParams *socketParamsOf(_voIoParams &io, LogBase &log)
{
    auto *params = dynamic_cast<SocketParams *>(&io);
    if (params != nullptr && params->isSocketParams())
        return params;
    log.logError("Internal error: Socket/IO params not valid.");
    return nullptr;
}

// The idle time-out handed to an SSH channel: 0 polls once, and no limit becomes the longest wait.
uint32_t sshIdleMs(uint32_t timeoutMs, bool pollOnly)
{
    if (pollOnly || timeoutMs == kPollOnceTimeout)
        return 0;
    return timeoutMs == 0 ? kNoLimitSendMs : timeoutMs;
}

} // namespace

// Non-TLS connections return true at once. Otherwise it sleeps while the TLS channel reports a
// renegotiation, spending the time budget as it goes. For example, a budget of 25 sleeps 10, 10
// and 5 ms, then fails if the renegotiation is still running. The abort check runs after every
// sleep.
bool Socket2::waitForRenegotiation(uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (m_kind != kKindTls || m_tlsChannel == nullptr)
        return true;
    // This mirrors sshIdleMs. The poll-once value gives a budget of 0, so the renegotiation flag
    // is checked once. A timeout of 0 means no limit and becomes kNoLimitSendMs.
    uint32_t budget = timeoutMs == kPollOnceTimeout ? 0 : timeoutMs == 0 ? kNoLimitSendMs : timeoutMs;
    while (m_tlsChannel->isRenegotiating()) {
        if (budget == 0) {
            log.logError("Timeout waiting for another thread to finish renegotiation.");
            return false;
        }
        // Each step is capped at the remaining budget, so the unsigned subtraction never wraps
        // below zero.
        const uint32_t step = budget < 10 ? budget : 10;
        netSleepMs(step);
        budget -= step;
        if (params.checkAbort(log)) {
            log.logError("Application aborted while waiting for another thread to finish renegotiation.");
            return false;
        }
    }
    return true;
}

bool Socket2::sendBytes(const void *bytes, uint32_t n, uint32_t chunkSize, bool pollOnly, uint32_t timeoutMs,
                        uint32_t &numSent, LogBase &log, SocketParams &params)
{
    // numSent is reset first, so every early failure reports 0 bytes sent.
    numSent = 0;
    if (!checkValid())
        return false;
    // The connection kind is recorded in params, so the caller can tell which path carried the
    // send.
    params.connectionKind = m_kind;
    bool ok;
    // An SSH channel takes precedence over m_kind, in the same order that receiveBytes and
    // waitForData use.
    if (m_sshChannel != nullptr) {
        // Sends and receives over one tunnel never overlap: channel sends take the receive lock.
        CritSecExitor lock(m_recvLock);
        // On the SSH path numSent is all or nothing: it becomes n on success and stays 0 on
        // failure.
        ok = m_sshChannel->sendData(bytes, n, chunkSize, sshIdleMs(timeoutMs, pollOnly), params, log);
        if (ok)
            numSent = n;
    } else {
        CritSecExitor lock(m_sendLock);
        if (m_kind == kKindTls && m_tlsChannel != nullptr) {
            // A TLS send first waits for a renegotiation running on another thread. A timeout or
            // abort there returns false with numSent still 0.
            if (!waitForRenegotiation(timeoutMs, params, log))
                return false;
            ok = m_tlsChannel->sendBytes(bytes, n, timeoutMs, numSent, params, log);
        } else {
            ok = m_tcpSocket.sendBytes(bytes, n, chunkSize, true, pollOnly, timeoutMs, numSent, log, params);
        }
    }
    // The abort check runs only after a successful send. A send that completed can still be
    // reported as failure, with numSent holding the bytes that did go out.
    if (ok && params.getMonitor() != nullptr && params.getMonitor()->abortCheck(log)) {
        log.logError("Socket SendBytes2 aborted by application.");
        return false;
    }
    return ok;
}

bool Socket2::sendDataBuffer(const DataBuffer &db, uint32_t chunkSize, bool pollOnly, uint32_t timeoutMs,
                             uint32_t &numSent, LogBase &log, SocketParams &params)
{
    numSent = 0;
    if (!checkValid())
        return false;
    // The SSH path goes through sendBytes, which takes the receive lock and records the connection
    // kind itself.
    if (m_sshChannel != nullptr)
        return sendBytes(db.getData(), db.getSize(), chunkSize, pollOnly, timeoutMs, numSent, log, params);
    params.connectionKind = m_kind;
    bool ok;
    {
        CritSecExitor lock(m_sendLock);
        if (m_kind == kKindTls && m_tlsChannel != nullptr) {
            if (!waitForRenegotiation(timeoutMs, params, log))
                return false;
            ok = m_tlsChannel->sendBytes(db.getData(), db.getSize(), timeoutMs, numSent, params, log);
        } else {
            ok = m_tcpSocket.sendDataBuffer(db, chunkSize, true, pollOnly, timeoutMs, numSent, log, params);
        }
    }
    if (ok && params.getMonitor() != nullptr && params.getMonitor()->abortCheck(log)) {
        log.logError("Socket SendBytes aborted by application.");
        return false;
    }
    return ok;
}

bool Socket2::writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    SocketParams *params = socketParamsOf(io, log);
    if (params == nullptr)
        return false;
    uint32_t sent = 0;
    // As an output sink it sends in chunks of 4096 bytes with the connection's idle time-out.
    if (sendBytes(bytes, n, 4096, false, m_idleTimeoutMs, sent, log, *params))
        return true;
    // A partial send is retried once, and only when the sole failure was a time-out and the idle
    // time-out is 1 to 1499 ms. For example, with n 10000, sent 4096 and idle 1000, the retry
    // sends the remaining 5904 bytes from offset 4096.
    if (sent > 0 && sent < n && params->isTimeoutOnly() && m_idleTimeoutMs >= 1 && m_idleTimeoutMs <= 1499) {
        uint32_t more = 0;
        return sendBytes(static_cast<const unsigned char *>(bytes) + sent, n - sent, 4096, false, m_idleTimeoutMs,
                         more, log, *params);
    }
    return false;
}

bool Socket2::sendAll(const void *bytes, uint32_t n, uint32_t timeoutMs, LogBase &log, SocketParams &params)
{
    if (n == 0)
        return true;
    // Short time-outs are raised to 3 s: 500 becomes 3000, while 0 and 5000 stay as they are.
    const uint32_t t = timeoutMs >= 1 && timeoutMs <= 2999 ? 3000 : timeoutMs;
    uint32_t sent = 0;
    const bool ok = sendBytes(bytes, n, 2048, false, t, sent, log, params);
    // A short count always fails, with both counts logged. A full count returns sendBytes' result,
    // which is false when the application aborted after the send.
    if (sent < n) {
        log.logError("Did not send all of the bytes.");
        log.logDataUInt32("numBytesToSend", n);
        log.logDataUInt32("numActuallySent", sent);
        return false;
    }
    return ok;
}

bool Socket2::sendBytesReportPartial(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t timeoutMs,
                                     LogBase &log, SocketParams &params)
{
    uint32_t sent = 0;
    const bool ok = sendBytes(bytes, n, chunkSize, false, timeoutMs, sent, log, params);
    // The partial-send details are logged only when a time-out was the sole failure. The return
    // value is unchanged.
    if (!ok && sent > 0 && params.isTimeoutOnly()) {
        log.logError("Timeout after partial send.");
        log.logDataUInt32("numBytesSent", sent);
        log.logDataUInt32("numBytesUnsent", n - sent);
    }
    return ok;
}

bool Socket2::receiveBytes(DataBuffer &out, uint32_t maxChunk, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (!checkValid())
        return false;
    CritSecExitor lock(m_recvLock);
    // Results are cleared first, so the flags in params describe only this receive.
    params.clearResults();
    if (m_sshChannel != nullptr) {
        // Channel number -1 means the tunnel has no open channel.
        if (m_sshChannel->channelNum() == -1) {
            log.logError("No SSH channel for reading.");
            return false;
        }
        bool eof = false, closed = false, gone = false, disconnected = false;
        const uint32_t before = out.getSize();
        bool ok =
            m_sshChannel->readData(out, sshIdleMs(timeoutMs, false), eof, closed, gone, disconnected, params, log);
        // An ended channel with nothing more to give reads like a TCP connection the peer closed.
        if (ok && (eof || closed) && out.getSize() == before) {
            params.connectionClosed = true;
            ok = false;
        }
        params.sshChannelEof = eof;
        params.sshChannelClosed = closed;
        if (eof)
            log.logInfo("Received EOF on SSH channel.");
        if (closed) {
            // The channel is over; the tunnel stays for the next connection through it.
            log.logInfo("Received Close on SSH channel.");
            m_sshChannel->closeChannel(params, log);
        }
        // The disconnect check follows the channel close. Dropping the hold turns the kind back to
        // TCP, so later SSH calls find no tunnel.
        if (disconnected) {
            log.logError("Disconnected from SSH server.");
            releaseSshTransport();
            return false;
        }
        if (gone) {
            log.logError("Channel no longer exists..");
            // If the Close branch above already closed the channel, it is not closed a second
            // time.
            if (!closed)
                m_sshChannel->closeChannel(params, log);
            return false;
        }
        return ok;
    }
    if (m_kind == kKindTls && m_tlsChannel != nullptr)
        return m_tlsChannel->receiveBytes(out, timeoutMs, params, log);
    unsigned char *space = out.getAppendSpace(maxChunk);
    if (space == nullptr) {
        log.logError("Unable to allocate memory for reading the socket.");
        log.logDataUInt32("bufSize", maxChunk);
        return false;
    }
    // One receive of what is there (at most maxChunk), not a wait for the whole chunk.
    uint32_t n = maxChunk;
    if (!m_tcpSocket.receiveSome(space, n, false, timeoutMs, params, log))
        return false;
    // Only the n bytes actually written into the append space are committed. On failure nothing is
    // added to out.
    out.addToSize(n);
    return true;
}

bool Socket2::receiveN(DataBuffer &out, uint32_t minTotal, uint32_t maxChunk, uint32_t timeoutMs,
                       SocketParams &params, LogBase &log)
{
    // The target counts bytes already in out before the call. For example, with 10 present and
    // minTotal 100, it reads until at least 100 are present, possibly more. Any single failure
    // returns false and keeps what was read in out.
    while (out.getSize() < minTotal) {
        if (!receiveBytes(out, maxChunk, timeoutMs, params, log))
            return false;
    }
    return true;
}

bool Socket2::receiveUntilMatchSb(const StringBuffer &match, StringBuffer &out, uint32_t timeoutMs,
                                  SocketParams &params, LogBase &log)
{
    if (!checkValid())
        return false;
    CritSecExitor lock(m_recvLock);
    bool eof = false;
    // m_recvLock is held across the whole scan, so no other receiver takes bytes between its
    // reads.
    return ReadUntilMatchSrc::receiveUntilMatchSb(match, out, 2048, timeoutMs, 2, eof, params, log);
}

void Socket2::putBackReceived(const void *bytes, uint32_t n)
{
    CritSecExitor lock(m_readAheadLock);
    // Put-back bytes go only to the read-ahead buffer handed out by getReceiveBuffer. readSource
    // and readSourceDb never see them, since they drain m_sourceBuffer.
    m_readAhead.append(bytes, n);
}

bool Socket2::waitForData(SocketParams &params, LogBase &log)
{
    if (m_sshChannel != nullptr)
        return m_sshChannel->waitForData(params, log);
    if (m_kind == kKindTls && m_tlsChannel != nullptr)
        return m_tlsChannel->waitForData(params, log);
    return m_tcpSocket.waitForData(params, log);
}

bool Socket2::readSource(unsigned char *buffer, uint32_t max, uint32_t &count, bool &endOfData, _voIoParams &io,
                         uint32_t timeoutMs, LogBase &log)
{
    count = 0;
    // A null buffer or a zero max fails with count 0 and endOfData left untouched.
    if (buffer == nullptr || max == 0)
        return false;
    SocketParams *params = socketParamsOf(io, log);
    if (params == nullptr)
        return false;
    CritSecExitor lock(m_recvLock);
    // It refills only when the buffer is empty, so leftovers are served first. For example, if
    // 4096 bytes arrive and max is 1000, the call returns 1000 and 3096 wait for the next call.
    while (m_sourceBuffer.getSize() == 0) {
        if (!receiveBytes(m_sourceBuffer, 4096, timeoutMs, *params, log)) {
            params->logFailureReasons("receiveBytesFailure", log);
            log.logDataUInt32("numBytesInBufferAfterFail", m_sourceBuffer.getSize());
            endOfData = true;
            return false;
        }
    }
    const uint32_t n = m_sourceBuffer.getSize() < max ? m_sourceBuffer.getSize() : max;
    std::memcpy(buffer, m_sourceBuffer.getData(), n);
    m_sourceBuffer.removeFromFront(n);
    count = n;
    // endOfData reflects the failure flags left in params by the latest receive, so bytes and end
    // of data can be reported together.
    endOfData = params->hasAnyFailure();
    return true;
}

bool Socket2::readSourceDb(DataBuffer &out, bool &endOfData, _voIoParams &io, uint32_t /*maxBytes*/,
                           uint32_t timeoutMs, LogBase &log)
{
    SocketParams *params = socketParamsOf(io, log);
    if (params == nullptr)
        return false;
    CritSecExitor lock(m_recvLock);
    // Buffered bytes are returned on their own without a new receive. maxBytes limits nothing
    // here.
    if (m_sourceBuffer.getSize() != 0) {
        out.appendDb(m_sourceBuffer);
        m_sourceBuffer.clear();
        return true;
    }
    const uint32_t before = out.getSize();
    // It keeps receiving until at least one byte is appended.
    while (out.getSize() == before) {
        if (!receiveBytes(out, 4096, timeoutMs, *params, log)) {
            if (log.isVerbose())
                params->logFailureReasons("_readSourceDb", log);
            endOfData = true;
            return false;
        }
    }
    return true;
}

bool Socket2::endOfStream()
{
    // The check logs into a discarding sink, so polling for end of stream adds nothing to the log.
    LogNull quiet;
    return !isConnected(true, quiet);
}

bool Socket2::receiveBytes(DataBuffer &out, uint32_t maxChunk, uint32_t timeoutMs, bool &channelEof, _voIoParams &io,
                           LogBase &log)
{
    channelEof = false;
    SocketParams *p = socketParamsOf(io, log);
    if (p == nullptr)
        return false;
    SocketParams &params = *p;
    // With a time-out of 0 it first blocks in waitForData, then uses 30 s as the budget for the
    // loop below.
    if (timeoutMs == 0) {
        if (!waitForData(params, log))
            return false;
        timeoutMs = 30000;
    }
    const uint32_t before = out.getSize();
    const uint32_t start = netTickCount();
    bool ok = receiveBytes(out, maxChunk, timeoutMs, params, log);
    // Receives that succeed but add no bytes are repeated until timeoutMs of tick time has passed
    // since the first one.
    while (ok && out.getSize() == before) {
        const uint32_t now = netTickCount();
        // If the tick count goes backwards, the call fails without setting the timed-out flag.
        if (now < start)
            return false;
        if (now - start >= timeoutMs) {
            log.logError("Timed out......");
            params.setTimedOut();
            return false;
        }
        ok = receiveBytes(out, maxChunk, timeoutMs, params, log);
    }
    // The end-of-channel result comes from params, as the last receive left it.
    channelEof = params.eofReceived();
    return ok;
}

} // namespace vorlane
