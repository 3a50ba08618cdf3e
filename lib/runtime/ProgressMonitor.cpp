/*
 * Tracks how much of a long operation is done and tells a ProgressEvent sink about it. Each
 * consume or set call updates the consumed amount, clamped to the total, and turns it into a
 * percent on the monitor's scale. A callback fires only when that percent rises past the last one
 * reported; otherwise an abort query fires once per heartbeat interval. An abort answered by the
 * sink, or a pending abort on the LogBase, sets a flag that stays set until progressReset. Time
 * comes from one process-wide clock, replaceable through setTickSource.
 */
#include "lib/runtime/ProgressMonitor.h"

#include "lib/core/LogBase.h"
#include "platform/posix/System.h"

#include <atomic>
#include <new>

namespace vorlane {

namespace {

// Read with relaxed ordering: it only chooses whether to log, so no other memory depends on it.
std::atomic<bool> g_verboseProgress{false};
// Null means the platform's 32-bit tick count is used.
std::atomic<ProgressMonitor::TickSource> g_tickSource{nullptr};

// The tick is 32-bit milliseconds and wraps, so callers compare ticks only by unsigned
// subtraction.
uint32_t nowTick()
{
    ProgressMonitor::TickSource source = g_tickSource.load(std::memory_order_relaxed);
    return source != nullptr ? source() : platform::tickCount32();
}

} // namespace

void setVerboseProgress(bool on) { g_verboseProgress.store(on, std::memory_order_relaxed); }

bool isVerboseProgress() { return g_verboseProgress.load(std::memory_order_relaxed); }

void ProgressMonitor::setTickSource(TickSource source) { g_tickSource.store(source, std::memory_order_relaxed); }

ProgressMonitor::ProgressMonitor(ProgressEvent *sink, uint32_t heartbeatMs, uint32_t percentScale, int64_t total)
    : m_total(total < 0 ? 0 : total), m_heartbeatMs(heartbeatMs)
{
    // Out-of-range scales are handled differently: 5 becomes the default 100, while 200000 is cut
    // to kMaxScale.
    if (percentScale < kMinScale)
        m_scale = 100;
    else if (percentScale > kMaxScale)
        m_scale = kMaxScale;
    else
        m_scale = percentScale;
    // Starts the heartbeat interval at construction, so the first abort query waits a full
    // interval.
    m_lastCallbackTick = nowTick();
    // The own event is a member, so the sink pointer stays valid for as long as the monitor lives.
    m_sink = sink != nullptr ? sink : &m_ownEvent;
    m_isTask = m_sink->isAsync();
}

ProgressMonitor *ProgressMonitor::create(ProgressEvent *sink, uint32_t heartbeatMs, uint32_t percentScale,
                                         int64_t total)
{
    // Gives null instead of throwing when allocation fails; callers must check the result.
    return new (std::nothrow) ProgressMonitor(sink, heartbeatMs, percentScale, total);
}

// Total and consumed are both divided by 10 until the total is at most one million, so c times a
// scale of at most 100000 stays far inside int64. For example, c=3000000 and t=12000000 become
// 30000 and 120000, which gives 30000*100/120000 = 25 on scale 100. A total of zero or less counts
// as complete.
uint32_t ProgressMonitor::percentOf(int64_t c, int64_t t) const
{
    if (!isValidObject())
        return 0;
    if (t <= 0)
        return m_scale;
    while (t > 1000000) {
        t /= 10;
        c /= 10;
    }
    // Kept as a guard on the division below.
    if (t == 0)
        return m_scale;
    return static_cast<uint32_t>((c * static_cast<int64_t>(m_scale)) / t);
}

// An exception thrown by the application's callback is swallowed and counts as "do not abort", so
// it never unwinds through the operation.
void ProgressMonitor::firePercentDone(uint32_t percent, bool &abort)
{
    abort = false;
    if (!sinkUsable())
        return;
    try {
        m_sink->PercentDone(percent, abort);
    } catch (...) {
        abort = false;
    }
}

void ProgressMonitor::fireAbortQuery(bool &abort)
{
    abort = false;
    if (!sinkUsable())
        return;
    try {
        m_sink->AbortQuery(abort);
    } catch (...) {
        abort = false;
    }
}

// Feeds one chunk of work and returns the abort flag. At most one sink callback fires per call:
// PercentDone when the percent rose, otherwise AbortQuery once the heartbeat interval has elapsed.
bool ProgressMonitor::consumeProgress(int64_t amount, LogBase &log)
{
    if (!isValidObject())
        return false;
    if (amount < 0)
        amount = 0;
    const bool verbose = isVerboseProgress();
    // While suspended, or with no total, nothing is counted, but the heartbeat path below still
    // runs.
    const bool counting = !m_suspended && m_total > 0;
    if (verbose && counting)
        log.logDataInt64("consumeProgress", amount);
    uint32_t previous = 0;
    uint32_t now = 0;
    if (counting) {
        previous = percentOf(m_consumed, m_total);
        // Amounts can be sizes a file declares, up to the largest signed value: the sum stops
        // there rather than wrap (and is cut to the total below).
        m_consumed = amount > INT64_MAX - m_consumed ? INT64_MAX : m_consumed + amount;
        if (m_consumed > m_total) {
            if (verbose) {
                log.logError("Amount consumed is greater than the total.");
                log.logDataInt64("m_consumed64", m_consumed);
                log.logDataInt64("m_totalAmount64", m_total);
            }
            m_consumed = m_total;
        }
        now = percentOf(m_consumed, m_total);
    }
    if (m_sink == nullptr)
        return m_abort;

    bool answer = false;
    // The last check stops a percent already reported, for example by setAmountConsumed, from
    // being reported again.
    if (counting && now > previous && now > m_lastPercent) {
        m_lastCallbackTick = nowTick();
        // With m_holdFinal set, the final percent is kept back for consumeRemaining, and
        // m_lastPercent is left unchanged so that call can still send it.
        if (m_holdFinal && now == m_scale)
            return m_abort;
        m_lastPercent = now;
        if (verbose)
            log.logDataUInt32("percentDoneCB", now);
        firePercentDone(now, answer);
    } else {
        if (m_noHeartbeat || m_heartbeatMs == 0)
            return m_abort;
        uint32_t tick = nowTick();
        // Unsigned subtraction gives the right elapsed time across a wrap of the 32-bit tick.
        if (tick - m_lastCallbackTick <= m_heartbeatMs)
            return m_abort;
        m_lastHeartbeatTick = tick;
        m_lastCallbackTick = tick;
        fireAbortQuery(answer);
    }
    // A "no" from the sink never clears an abort that was set earlier.
    if (answer)
        m_abort = true;
    return m_abort;
}

// Counts the amount even while the monitor is suspended, then restores the caller's suspension
// state.
bool ProgressMonitor::consumeProgressForced(int64_t amount, LogBase &log)
{
    bool saved = m_suspended;
    m_suspended = false;
    bool r = consumeProgress(amount, log);
    m_suspended = saved;
    return r;
}

// Unlike consumeProgress, a suspended monitor or a negative amount returns at once without
// touching the heartbeat.
bool ProgressMonitor::consumeProgressNoHeartbeat(int64_t amount, LogBase &log)
{
    if (m_suspended || amount < 0)
        return m_abort;
    bool saved = m_noHeartbeat;
    m_noHeartbeat = true;
    bool r = consumeProgress(amount, log);
    m_noHeartbeat = saved;
    return r;
}

// Brings consumed up to the total without a heartbeat query. With m_holdFinal set, it then sends
// the held-back final percent, and that answer is ignored.
void ProgressMonitor::consumeRemaining(LogBase &log)
{
    if (!isValidObject())
        return;
    int64_t remaining = getRemaining();
    if (remaining > 0 && !m_suspended)
        consumeProgressNoHeartbeat(remaining, log);
    if (m_holdFinal && m_sink != nullptr) {
        m_lastCallbackTick = nowTick();
        if (isVerboseProgress())
            log.logDataUInt32("consumeRemainingCB", m_scale);
        bool ignored = false;
        firePercentDone(m_scale, ignored);
    }
}

// Sets an absolute position, clamped to the total. It fires only on a rise past both the previous
// position and the last reported percent, and never fires an abort query.
void ProgressMonitor::setAmountConsumed(int64_t amount, bool &abort, LogBase &log)
{
    abort = false;
    if (!isValidObject())
        return;
    if (amount < 0)
        amount = 0;
    const bool verbose = isVerboseProgress();
    if (verbose)
        log.logDataInt64("setAmountConsumed", amount);
    uint32_t old = percentOf(m_consumed, m_total);
    m_consumed = amount > m_total ? m_total : amount;
    uint32_t now = percentOf(m_consumed, m_total);
    if (m_sink == nullptr || now <= old || now <= m_lastPercent || (m_holdFinal && now == m_scale))
        return;
    m_lastPercent = now;
    if (verbose)
        log.logDataUInt32("setPercentDoneCB", now);
    firePercentDone(now, abort);
    if (abort)
        m_abort = true;
}

// Starts a new phase: counts and the abort flag are cleared, while the scale, sink and heartbeat
// ticks stay.
void ProgressMonitor::progressReset(int64_t total, LogBase &log)
{
    if (!isValidObject())
        return;
    if (isVerboseProgress())
        log.logDataInt64("progressReset", total);
    m_consumed = 0;
    m_abort = false;
    m_lastPercent = 0;
    m_total = total < 0 ? 0 : total;
}

void ProgressMonitor::progressResetPm(ProgressMonitor *pm, int64_t total, LogBase &log)
{
    if (pm != nullptr && pm->isValidObject())
        pm->progressReset(total, log);
}

void ProgressMonitor::addToTotal(uint32_t n)
{
    if (isValidObject())
        m_total += n;
}

// Checks in this order: a pending abort on the log, which moves onto this monitor; the sticky
// flag; the sink's cancelled state; and finally, at most once per heartbeat interval, an
// AbortQuery.
bool ProgressMonitor::abortCheck(LogBase &log)
{
    if (!isValidObject())
        return false;
    if (log.hasPendingAbort()) {
        m_abort = true;
        log.setPendingAbort(false);
        return true;
    }
    if (m_abort)
        return true;
    if (m_sink == nullptr)
        return false;
    if (sinkUsable() && m_sink->isCancelled())
        return true;
    if (m_heartbeatMs == 0)
        return false;
    uint32_t now = nowTick();
    // A clock at or before the last heartbeat, for example after a test resets the tick source,
    // only re-anchors the interval and does not query.
    if (now <= m_lastHeartbeatTick) {
        m_lastHeartbeatTick = now;
        return false;
    }
    if (now - m_lastHeartbeatTick >= m_heartbeatMs) {
        m_lastHeartbeatTick = now;
        m_lastCallbackTick = now;
        if (!m_abort) {
            bool answer = false;
            fireAbortQuery(answer);
            m_abort = answer;
        }
        return m_abort;
    }
    return false;
}

bool ProgressMonitor::abortCheckPm(ProgressMonitor *pm, LogBase &log)
{
    if (pm == nullptr) {
        if (log.hasPendingAbort()) {
            log.setPendingAbort(false);
            return true;
        }
        return false;
    }
    // A monitor that fails its validity check is treated as aborted, so the operation stops
    // instead of using it.
    if (!pm->isValidObject()) {
        log.logError("Invalid ProgressMonitor Object!");
        return true;
    }
    return pm->abortCheck(log);
}

// Does not poll the sink; only the flag and the log's pending abort count.
bool ProgressMonitor::isAborted(LogBase &log)
{
    if (!isValidObject()) {
        log.logError("Invalid ProgressMonitor Object!");
        return true;
    }
    if (log.hasPendingAbort()) {
        m_abort = true;
        log.setPendingAbort(false);
        return true;
    }
    return m_abort;
}

bool ProgressMonitor::isAbortedPm(ProgressMonitor *pm, LogBase &log)
{
    if (pm == nullptr) {
        if (log.hasPendingAbort()) {
            log.setPendingAbort(false);
            return true;
        }
        return false;
    }
    return pm->isAborted(log);
}

void ProgressMonitor::progressInfo(const char *name, const char *value)
{
    if (name == nullptr || value == nullptr || !isValidObject() || m_sink == nullptr)
        return;
    ProgressEvent::fireProgressInfo(m_sink, name, value);
}

void ProgressMonitor::progressInfoInt(const char *name, int32_t n)
{
    progressInfoInt64(name, n);
}

void ProgressMonitor::progressInfoInt64(const char *name, int64_t n)
{
    if (name == nullptr || !isValidObject() || m_sink == nullptr)
        return;
    // Sends the number as decimal text through the same info event as progressInfo.
    StringBuffer sb;
    sb.appendInt64(n);
    ProgressEvent::fireProgressInfo(m_sink, name, sb.getString());
}

// ---- ProgressMonitorHolder --------------------------------------------------------------------

ProgressMonitorHolder::ProgressMonitorHolder(ProgressEvent *sink, uint32_t heartbeatMs, uint32_t percentScale,
                                             int64_t total)
{
    // With no sink there is no monitor, and getPm gives null; an allocation failure also leaves it
    // null.
    if (sink != nullptr)
        m_pm = ProgressMonitor::create(sink, heartbeatMs, percentScale, total < 0 ? 0 : total);
}

ProgressMonitorHolder::~ProgressMonitorHolder()
{
    delete m_pm;
    m_pm = nullptr;
}

ProgressMonitor *ProgressMonitorHolder::getPm()
{
    // Only the pointer is dropped here, not the object; the destructor then deletes null.
    if (m_pm != nullptr && !m_pm->isValidObject())
        m_pm = nullptr;
    return m_pm;
}

void ProgressMonitorHolder::consumeRemaining(LogBase &log)
{
    if (ProgressMonitor *pm = getPm())
        pm->consumeRemaining(log);
}

} // namespace vorlane
