// Progress accounting of one long operation: a total, the amount consumed, a percentage on
// a configurable scale that only grows, a heartbeat while nothing grows, and a sticky abort
// flag the operation polls.
#pragma once

#include "lib/core/VorlaneObject.h"
#include "lib/runtime/ProgressEvent.h"

#include <cstdint>

namespace vorlane {

class LogBase;

// Process-wide switch that makes every monitor log its arithmetic. The option word
// "VerboseProgress" turns it on; the library never turns it off again (tests do).
void setVerboseProgress(bool on);
bool isVerboseProgress();

class ProgressMonitor : public VorlaneObject {
public:
    static constexpr uint32_t kMinScale = 10;
    static constexpr uint32_t kMaxScale = 100000;

    // With no sink, the monitor's own event is the sink.
    ProgressMonitor(ProgressEvent *sink, uint32_t heartbeatMs, uint32_t percentScale, int64_t total);
    ~ProgressMonitor() override = default;
    ProgressMonitor(const ProgressMonitor &) = delete;
    ProgressMonitor &operator=(const ProgressMonitor &) = delete;

    // Null when memory is short.
    static ProgressMonitor *create(ProgressEvent *sink, uint32_t heartbeatMs, uint32_t percentScale,
                                   int64_t total);

    // Each returns the abort flag.
    bool consumeProgress(int64_t amount, LogBase &log);
    bool consumeProgressForced(int64_t amount, LogBase &log);
    bool consumeProgressNoHeartbeat(int64_t amount, LogBase &log);
    void consumeRemaining(LogBase &log);
    void setAmountConsumed(int64_t amount, bool &abort, LogBase &log);
    void progressReset(int64_t total, LogBase &log);
    static void progressResetPm(ProgressMonitor *pm, int64_t total, LogBase &log);
    void addToTotal(uint32_t n);

    int64_t getConsumed() const { return m_consumed; }
    int64_t getRemaining() const { return m_total - m_consumed; }
    int64_t getTotal() const { return m_total; }
    uint32_t getScale() const { return m_scale; }
    uint32_t getHeartbeatMs() const { return m_heartbeatMs; }
    void setHeartbeatMs(uint32_t ms) { m_heartbeatMs = ms; }
    uint32_t getLastPercent() const { return m_lastPercent; }
    ProgressEvent *getProgressEvent() const { return isValidObject() ? m_sink : nullptr; }
    bool isTaskMonitor() const { return m_isTask; }

    bool abortCheck(LogBase &log);
    static bool abortCheckPm(ProgressMonitor *pm, LogBase &log);
    bool isAborted(LogBase &log);
    static bool isAbortedPm(ProgressMonitor *pm, LogBase &log);

    void progressInfo(const char *name, const char *value);
    void progressInfoInt(const char *name, int32_t n);
    void progressInfoInt64(const char *name, int64_t n);

    // The clock the monitors read (the platform tick count); tests install their own.
    using TickSource = uint32_t (*)();
    static void setTickSource(TickSource source);

    // Percent of consumed c of total t on the monitor's scale.
    uint32_t percentOf(int64_t c, int64_t t) const;

    // Set directly by the engines that use the monitor.
    bool m_suspended = false;
    bool m_noHeartbeat = false;
    bool m_holdFinal = false;

private:
    void firePercentDone(uint32_t percent, bool &abort);
    void fireAbortQuery(bool &abort);
    bool sinkUsable() const { return ProgressEvent::isValidEvent(m_sink); }

    AsyncProgressEvent m_ownEvent;
    uint32_t m_lastPercent = 0;
    ProgressEvent *m_sink = nullptr;
    bool m_isTask = false;
    bool m_abort = false;
    uint32_t m_lastCallbackTick = 0;
    int64_t m_total = 0;
    int64_t m_consumed = 0;
    uint32_t m_heartbeatMs = 0;
    uint32_t m_scale = 100;
    uint32_t m_lastHeartbeatTick = 0;
};

// The optional monitor of one call; holds none when the caller gave no progress sink.
class ProgressMonitorHolder {
public:
    ProgressMonitorHolder(ProgressEvent *sink, uint32_t heartbeatMs, uint32_t percentScale, int64_t total);
    ~ProgressMonitorHolder();
    ProgressMonitorHolder(const ProgressMonitorHolder &) = delete;
    ProgressMonitorHolder &operator=(const ProgressMonitorHolder &) = delete;

    // The held monitor; one that fails its validity check is forgotten.
    ProgressMonitor *getPm();
    void consumeRemaining(LogBase &log);

private:
    ProgressMonitor *m_pm = nullptr;
};

} // namespace vorlane
