// Helpers shared by the digest tests: an in-memory source with failure injection and a progress
// receiver that can stop; hex text and the recording log come from the shared test support.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/crypto/DigestInput.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <cstring>
#include <string>
#include <vector>

namespace hashtest {

using vorlane::testsupport::toHex;

inline std::vector<unsigned char> fromHex(const std::string &hex) { return vorlane::testsupport::hexBytes(hex); }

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

// Records each amount; asks to stop once stopAfter amounts were received (0: never).
class RecordingProgress : public vorlane::DigestProgress {
public:
    explicit RecordingProgress(int stopAfter = 0) : m_stopAfter(stopAfter) {}
    bool consumeProgress(int64_t amount, vorlane::LogBase &) override
    {
        amounts.push_back(amount);
        return m_stopAfter != 0 && static_cast<int>(amounts.size()) >= m_stopAfter;
    }
    std::vector<int64_t> amounts;

private:
    int m_stopAfter;
};

using CapturingLog = vorlane::testsupport::RecordingLog;

} // namespace hashtest
