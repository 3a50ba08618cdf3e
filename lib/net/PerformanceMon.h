// Measures the byte rate of a transfer and reports it to the running operation's progress
// sink as send-rate or receive-rate events, at most every 400 ms within a chunk.
#pragma once

#include "lib/runtime/ByteRateMonitor.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;

class PerformanceMon : public ByteRateMonitor {
public:
    static constexpr int32_t kSend = 1;
    static constexpr int32_t kReceive = 2;

    explicit PerformanceMon(int32_t kind = 0);

    void beginChunk(LogBase &log) override;
    void endChunk(ProgressMonitor *monitor, LogBase &log) override;
    void update(uint64_t n, ProgressMonitor *monitor, LogBase &log) override;
    void reset(LogBase &log);

    void setKind(int32_t kind) { m_kind = kind; }
    uint64_t getLastRate() const { return m_lastRate; }
    uint64_t getLastBytes() const { return m_lastBytes; }

private:
    void checkFireEvent(bool forced, ProgressMonitor *monitor, LogBase &log);
    bool clockWentBack(uint32_t now) const { return now < m_chunkStart || now < m_lastFire; }

    uint64_t m_totalMs = 0;
    uint64_t m_doneBytes = 0;
    uint32_t m_chunkStart;
    uint64_t m_chunkBytes = 0;
    uint32_t m_lastFire = 0;
    uint64_t m_lastBytes = 0;
    uint64_t m_lastRate = 0;
    uint32_t m_minIntervalMs = 400;
    int32_t m_kind;
};

} // namespace vorlane
