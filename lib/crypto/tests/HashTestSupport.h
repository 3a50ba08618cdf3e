// Helpers shared by the digest tests: an in-memory source with failure injection and a progress
// receiver that can stop; hex text and the recording log come from the shared test support.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/crypto/DigestInput.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <cstring>
#include <string>
#include <vector>

namespace hashtest {

using vorlane::testsupport::hexBytes;
using vorlane::testsupport::toHex;

inline std::vector<unsigned char> bytesOf(const std::string &s) { return {s.begin(), s.end()}; }

inline std::vector<unsigned char> patternBytes(size_t n, unsigned seed = 1)
{
    std::vector<unsigned char> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

// Delivers its bytes in reads of at most maxChunk bytes; read number failOnRead (1-based)
// fails when set.
class MemorySource : public vorlane::_voDataSource {
public:
    explicit MemorySource(std::vector<unsigned char> data, uint32_t maxChunk = 0xFFFFFFFFu, int failOnRead = 0)
        : m_data(std::move(data)), m_maxChunk(maxChunk), m_failOnRead(failOnRead)
    {
    }
    bool endOfStream() override { return m_offset >= m_data.size(); }
    bool readSource(unsigned char *buffer, uint32_t capacity, uint32_t &bytesRead, bool &endOut, vorlane::_voIoParams &,
                    uint32_t, vorlane::LogBase &) override
    {
        endOut = false;
        ++reads;
        requested.push_back(capacity);
        bytesRead = 0;
        if (m_failOnRead != 0 && reads == m_failOnRead)
            return false;
        size_t n = m_data.size() - m_offset;
        if (n > capacity)
            n = capacity;
        if (n > m_maxChunk)
            n = m_maxChunk;
        if (n != 0)
            memcpy(buffer, m_data.data() + m_offset, n);
        m_offset += n;
        bytesRead = static_cast<uint32_t>(n);
        endOut = m_offset >= m_data.size();
        return true;
    }
    int reads = 0;
    std::vector<uint32_t> requested;

private:
    std::vector<unsigned char> m_data;
    size_t m_offset = 0;
    uint32_t m_maxChunk;
    int m_failOnRead;
};

// The sink of RecordingProgress: records the amount consumed between percent steps and asks
// to stop at the stopAfter-th step (0: never).
class StepRecorder : public vorlane::ProgressEvent {
public:
    explicit StepRecorder(int stopAfter) : m_stopAfter(stopAfter) {}
    void PercentDone(uint32_t, bool &abort) override
    {
        amounts.push_back(monitor->getConsumed() - m_seen);
        m_seen = monitor->getConsumed();
        abort = m_stopAfter != 0 && static_cast<int>(amounts.size()) >= m_stopAfter;
    }
    std::vector<int64_t> amounts;
    const vorlane::ProgressMonitor *monitor = nullptr;

private:
    int m_stopAfter;
    int64_t m_seen = 0;
};

// The sink comes first so that it exists before the monitor that reports to it.
struct StepRecorderHolder {
    explicit StepRecorderHolder(int stopAfter) : recorder(stopAfter) {}
    StepRecorder recorder;
};

// A progress monitor over a StepRecorder. The total and scale make every piece of 1000 bytes or
// more a percent step of its own.
class RecordingProgress : private StepRecorderHolder, public vorlane::ProgressMonitor {
public:
    explicit RecordingProgress(int stopAfter = 0)
        : StepRecorderHolder(stopAfter),
          vorlane::ProgressMonitor(&recorder, 0, vorlane::ProgressMonitor::kMaxScale, 100000000),
          amounts(recorder.amounts)
    {
        recorder.monitor = this;
    }
    const std::vector<int64_t> &amounts;
};

using CapturingLog = vorlane::testsupport::RecordingLog;

} // namespace hashtest
