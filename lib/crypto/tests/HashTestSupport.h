// Helpers shared by the digest tests: hex text, an in-memory source with failure injection,
// a progress receiver that can stop, and a log that keeps its error and data lines.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/crypto/DigestInput.h"

#include <cstring>
#include <string>
#include <vector>

namespace hashtest {

inline std::string toHex(const unsigned char *p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[p[i] >> 4]);
        s.push_back(kDigits[p[i] & 15]);
    }
    return s;
}

inline std::string toHex(const std::vector<unsigned char> &v) { return toHex(v.data(), v.size()); }

inline std::vector<unsigned char> fromHex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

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
class MemorySource : public vorlane::DigestSource {
public:
    explicit MemorySource(std::vector<unsigned char> data, uint32_t maxChunk = 0xFFFFFFFFu, int failOnRead = 0)
        : m_data(std::move(data)), m_maxChunk(maxChunk), m_failOnRead(failOnRead)
    {
    }
    bool atEnd() override { return m_offset >= m_data.size(); }
    bool readSourceChunk(unsigned char *buffer, uint32_t capacity, uint32_t &bytesRead, vorlane::DigestProgress *,
                         vorlane::LogBase &) override
    {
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

class CapturingLog : public vorlane::LogBase {
public:
    bool logError(const char *text) override
    {
        errors.emplace_back(text);
        return true;
    }
    bool logData(const char *tag, const char *value) override
    {
        data.emplace_back(std::string(tag) + "=" + value);
        return true;
    }
    std::vector<std::string> errors;
    std::vector<std::string> data;
};

} // namespace hashtest
