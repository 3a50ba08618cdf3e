/*
 * Reads one byte range of a MemoryData as a sequential, seekable source. Positions count from the
 * range start, and each read copies whatever MemoryData can hand over at the current offset.
 */
#include "lib/archive/MemDataObjSource.h"

#include "lib/archive/MemoryData.h"
#include "lib/core/LogBase.h"

#include <cstring>

namespace vorlane {

MemDataObjSource::MemDataObjSource(MemoryData &data, int64_t start, uint64_t length)
    : m_data(data), m_start(start), m_length(length)
{
    sourceKind = 3;
}

bool MemDataObjSource::readSource(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut,
                                  _voIoParams &, uint32_t, LogBase &log)
{
    countOut = 0;
    endOut = m_position >= m_length;
    // A zero-byte request, or one at the end, reports success with no bytes. Only a null buffer
    // before the end fails.
    if (buffer == nullptr || n == 0 || endOut)
        return buffer != nullptr || endOut;
    const uint64_t rest = m_length - m_position;
    // Requests are capped at what is left in the range: 10 bytes left and n 4096 give want 10.
    // MemoryData may still return fewer.
    const uint32_t want = rest < n ? uint32_t(rest) : n;
    uint32_t got = 0;
    const unsigned char *p = m_data.getAvailableAt(m_start + int64_t(m_position), want, got, log);
    if (p == nullptr) {
        log.logError("Failed to get bytes at current index.");
        log.logDataInt64("curIndex", int64_t(m_position));
        return false;
    }
    if (got == 0) {
        log.logError("Number of bytes received at current index was 0.");
        log.logDataInt64("curIndex", int64_t(m_position));
        return false;
    }
    std::memcpy(buffer, p, got);
    m_position += got;
    countOut = got;
    endOut = m_position >= m_length;
    return true;
}

bool MemDataObjSource::seekAbsolute(int64_t position, LogBase &)
{
    // Seeking to exactly the length is allowed and leaves the source at its end.
    if (position < 0 || uint64_t(position) > m_length)
        return false;
    m_position = uint64_t(position);
    return true;
}

bool MemDataObjSource::seekRelative(int64_t delta, LogBase &log)
{
    return seekAbsolute(int64_t(m_position) + delta, log);
}

} // namespace vorlane
