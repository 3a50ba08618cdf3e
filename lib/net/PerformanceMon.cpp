/*
 * Tracks bytes and elapsed ticks over a series of chunks. Completed chunks accumulate in
 * m_doneBytes and m_totalMs, the current one in m_chunkBytes from m_chunkStart. The rate is always
 * the total bytes times 1000 over the total milliseconds. When the monitor has a progress sink,
 * update goes through checkFireEvent, which throttles events to m_minIntervalMs and fires only on
 * a change. Without a sink, update just records the latest rate. Calls run beginChunk, then
 * updates, then endChunk. A tick that runs backwards resets everything.
 */
#include "lib/net/PerformanceMon.h"

#include "lib/core/LogBase.h"
#include "lib/net/NetClock.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"

namespace vorlane {

// The first chunk is timed from construction until beginChunk or reset restarts it.
PerformanceMon::PerformanceMon(int32_t kind) : m_chunkStart(netTickCount()), m_kind(kind) {}

void PerformanceMon::reset(LogBase &log)
{
    if (isVerboseProgress())
        log.logInfo(m_kind == kSend      ? "resetSendPerfMon"
                    : m_kind == kReceive ? "resetReceivePerfMon"
                                         : "resetPerformanceMon");
    // Unlike beginChunk, this also clears the totals of earlier chunks and the last reported rate.
    m_lastFire = 0;
    m_chunkBytes = 0;
    m_chunkStart = netTickCount();
    m_totalMs = 0;
    m_doneBytes = 0;
    m_lastBytes = 0;
    m_lastRate = 0;
}

void PerformanceMon::beginChunk(LogBase &log)
{
    if (isVerboseProgress())
        log.logInfo("beginPerformanceChunk");
    m_lastFire = 0;
    m_chunkBytes = 0;
    // The totals stay, and time between endChunk and this call is not counted, because
    // m_chunkStart is restarted here.
    m_chunkStart = netTickCount();
}

void PerformanceMon::update(uint64_t n, ProgressMonitor *monitor, LogBase &log)
{
    // A zero count returns before logging or any rate work.
    if (n == 0)
        return;
    if (isVerboseProgress())
        log.logDataInt64(m_kind == kSend      ? "updateSendPerf"
                         : m_kind == kReceive ? "updateReceivePerf"
                                              : "updatePerformance32",
                         static_cast<int64_t>(n));
    m_chunkBytes += n;
    if (monitor != nullptr && monitor->getProgressEvent() != nullptr) {
        // With a sink, the rate is worked out and reported only through checkFireEvent.
        checkFireEvent(false, monitor, log);
        return;
    }
    const uint32_t now = netTickCount();
    if (clockWentBack(now)) {
        LogNull quiet;
        // A backward tick resets without logging on this path.
        reset(quiet);
        return;
    }
    if (now != m_chunkStart) {
        // Example: 3000 bytes over 1500 ms in earlier chunks plus 1000 bytes in 500 ms now gives
        // 4000 * 1000 / 2000 = 2000 bytes per second. No rate is taken in the same tick the chunk
        // began.
        const uint64_t rate = (m_doneBytes + m_chunkBytes) * 1000 / (m_totalMs + (now - m_chunkStart));
        // A rate too large for 32 bits is dropped, and the last recorded values stay.
        if (rate <= 0xFFFFFFFFull) {
            m_lastBytes = m_doneBytes + m_chunkBytes;
            m_lastRate = rate;
        }
    }
}

void PerformanceMon::checkFireEvent(bool forced, ProgressMonitor *monitor, LogBase &log)
{
    const uint32_t now = netTickCount();
    // A forced call skips the backward-tick check, the throttle and the same-tick test.
    if (!forced && clockWentBack(now)) {
        reset(log);
        return;
    }
    if (isVerboseProgress())
        log.logInfo("checkFireEvent...");
    // Unsigned tick difference against the last fire. Since m_lastFire starts at 0, the first
    // check in a chunk passes once the tick count itself is at least 400.
    if (!forced && now - m_lastFire < m_minIntervalMs)
        return;
    // The fire time is taken before the same-tick test, so an early return still starts the next
    // 400 ms wait.
    m_lastFire = now;
    if (!forced && now == m_chunkStart)
        return;
    const uint64_t bytes = m_doneBytes + m_chunkBytes;
    uint64_t ms = m_totalMs + (now - m_chunkStart);
    if (ms == 0)
        ms = 1;
    const uint64_t rate = bytes * 1000 / ms;
    if (rate > 0xFFFFFFFFull)
        return;
    if (isVerboseProgress())
        log.logDataInt64("bytesPerSec", static_cast<int64_t>(rate));
    // Callers reach this point only after checking that the monitor has a sink. An event fires
    // only when the byte count or rate changed since the last report, but both are recorded either
    // way.
    if (bytes != m_lastBytes || rate != m_lastRate) {
        ProgressEvent *sink = monitor->getProgressEvent();
        if (m_kind == kSend) {
            if (isVerboseProgress())
                log.logInfo("firing peSendRate");
            sink->SendRate(static_cast<int64_t>(bytes), static_cast<uint32_t>(rate));
            monitor->progressInfoInt64("SendByteCount", static_cast<int64_t>(bytes));
            monitor->progressInfoInt64("SendBytesPerSec", static_cast<int64_t>(rate));
        } else {
            if (isVerboseProgress())
                log.logInfo("firing peReceiveRate");
            sink->ReceiveRate(static_cast<int64_t>(bytes), static_cast<uint32_t>(rate));
            monitor->progressInfoInt64("RcvByteCount", static_cast<int64_t>(bytes));
            monitor->progressInfoInt64("RcvBytesPerSec", static_cast<int64_t>(rate));
        }
    }
    m_lastBytes = bytes;
    m_lastRate = rate;
}

void PerformanceMon::endChunk(ProgressMonitor *monitor, LogBase &log)
{
    if (isVerboseProgress())
        log.logInfo("endPerformanceChunk");
    // Without a sink the chunk is not added to the totals, and m_chunkBytes keeps growing until
    // the next beginChunk or reset.
    if (monitor == nullptr || monitor->getProgressEvent() == nullptr)
        return;
    // Reports the chunk's final figures even inside the 400 ms window.
    checkFireEvent(true, monitor, log);
    const uint32_t now = netTickCount();
    if (clockWentBack(now)) {
        reset(log);
        return;
    }
    // The chunk's time and bytes move into the totals, so the next chunk's rates include this one.
    m_totalMs += now - m_chunkStart;
    m_chunkStart = now;
    m_doneBytes += m_chunkBytes;
    m_lastFire = 0;
    m_chunkBytes = 0;
}

} // namespace vorlane
