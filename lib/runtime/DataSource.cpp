/*
 * Implements the byte-source base, whose counted reads and copy loops all go through the virtual
 * readSource, plus the in-memory source that overrides it. Each counted path makes one readSource
 * call. accountBytes then adds to byteCount, feeds the raw bytes to runningCrc when computeCrc is
 * set, and only then decodes them through byteTransform. progressStep finally reports to or polls
 * the monitor. The copy loops repeat this per chunk of at most kCopyChunk bytes and stop on
 * endOfStream, not on the end flag; the memory source keeps a position into a borrowed or
 * malloc-owned block.
 */
#include "lib/runtime/DataSource.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/DataTransform.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vorlane {

namespace {

// Returns null rather than throwing when the allocation fails; every caller checks for that and
// fails.
std::unique_ptr<unsigned char[]> copyBuffer()
{
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[_voDataSource::kCopyBuffer]);
}

} // namespace

_voDataSource::~_voDataSource()
{
    delete byteTransform;
    byteTransform = nullptr;
}

// Default for a source with no data: zero bytes and end of data, reported as success so callers
// stop cleanly rather than fail.
bool _voDataSource::readSource(unsigned char *, uint32_t, uint32_t &countOut, bool &endOut, _voIoParams &, uint32_t,
                               LogBase &)
{
    countOut = 0;
    endOut = true;
    return true;
}

bool _voDataSource::readSourceDb(DataBuffer &, bool &endOut, _voIoParams &, uint32_t, uint32_t, LogBase &)
{
    endOut = true;
    return true;
}

void _voDataSource::setTransform(DataTransform *t)
{
    // Comparing first keeps a re-install of the same transform from deleting the object that is
    // then kept.
    if (byteTransform != t)
        delete byteTransform;
    byteTransform = t;
}

void _voDataSource::accountBytes(unsigned char *bytes, uint32_t k)
{
    // The count and CRC cover the bytes as readSource delivered them, before the transform decodes
    // them, so getCrc32 is a CRC of the raw stream.
    byteCount += k;
    if (computeCrc)
        runningCrc.updateCrc(bytes, k);
    if (byteTransform != nullptr)
        byteTransform->decodeInPlace(bytes, k);
}

bool _voDataSource::progressStep(uint32_t k, _voIoParams &io, LogBase &log)
{
    // Without a monitor there is nothing to report and no abort request, so false keeps the read
    // going.
    if (io.monitor == nullptr)
        return false;
    // reportProgress picks between consuming k bytes of progress and a plain abort poll; either
    // way true means stop.
    return reportProgress ? io.monitor->consumeProgress(k, log) : io.monitor->abortCheck(log);
}

bool _voDataSource::readChunkTracked(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut,
                                     _voIoParams &io, uint32_t timeoutMs, LogBase &log)
{
    // Both outputs are reset so a source that leaves them untouched still reports zero bytes and
    // no end.
    countOut = 0;
    endOut = false;
    if (!readSource(buffer, n, countOut, endOut, io, timeoutMs, log))
        return false;
    // An empty read skips accounting and the progress step, so no abort is seen on it.
    if (countOut == 0)
        return true;
    accountBytes(buffer, countOut);
    if (progressStep(countOut, io, log)) {
        log.logError("Source read aborted by application callback.");
        return false;
    }
    return true;
}

bool _voDataSource::readSourceChunk(unsigned char *buffer, uint32_t n, uint32_t &countOut, ProgressMonitor *monitor,
                                    LogBase &log)
{
    // Wraps the monitor in fresh I/O parameters with no timeout; the end flag is dropped.
    _voIoParams io(monitor);
    bool end = false;
    return readChunkTracked(buffer, n, countOut, end, io, 0, log);
}

uint32_t _voDataSource::readSourcePM(unsigned char *buffer, uint32_t n, _voIoParams &io, uint32_t timeoutMs,
                                     LogBase &log)
{
    // Same steps as readChunkTracked, but a failure or abort returns 0, which looks the same as an
    // empty read.
    uint32_t count = 0;
    bool end = false;
    if (!readSource(buffer, n, count, end, io, timeoutMs, log))
        return 0;
    if (count == 0)
        return 0;
    accountBytes(buffer, count);
    if (progressStep(count, io, log)) {
        log.logError("Read source bytes aborted by application callback.");
        return 0;
    }
    return count;
}

uint32_t _voDataSource::readSourceWithMonitor(unsigned char *buffer, uint32_t n, ProgressMonitor *monitor,
                                              LogBase &log)
{
    _voIoParams io(monitor);
    return readSourcePM(buffer, n, io, 0, log);
}

bool _voDataSource::copyToOutput(_voOutput &output, int64_t &totalInOut, _voIoParams &io, uint32_t timeoutMs,
                                 LogBase &log)
{
    // Reset before the allocation so a failure still reports zero bytes copied.
    totalInOut = 0;
    auto buffer = copyBuffer();
    if (!buffer) {
        log.logError("Failed to allocate temp buffer.");
        return false;
    }
    // An already exhausted source copies nothing and succeeds.
    if (endOfStream())
        return true;
    for (;;) {
        uint32_t k = 0;
        bool end = false;
        // The end flag from readSource is not used; the loop exits only through the endOfStream
        // test below.
        if (!readSource(buffer.get(), kCopyChunk, k, end, io, timeoutMs, log)) {
            log.logError("Failed to read more from data source.");
            return false;
        }
        bool ok = true;
        if (k != 0) {
            totalInOut += k;
            // Accounting and decoding come before the write, so the output receives the
            // transformed bytes.
            accountBytes(buffer.get(), k);
            ok = output.writeBytes(buffer.get(), k, io, log);
            if (!ok) {
                log.logError("Failed to write data to output.");
                return false;
            }
            if (progressStep(k, io, log)) {
                log.logError("Copy-to-output aborted in application event callback.");
                return false;
            }
        }
        if (endOfStream())
            return ok;
    }
}

bool _voDataSource::copyAllToOutput(_voOutput &output, int64_t &totalInOut, ProgressMonitor *monitor, LogBase &log)
{
    _voIoParams io(monitor);
    return copyToOutput(output, totalInOut, io, 0, log);
}

bool _voDataSource::copyNToOutput(_voOutput &output, int64_t n, _voIoParams &io, uint32_t timeoutMs, LogBase &log)
{
    // Zero bytes is done at once; a negative count is refused outright.
    if (n == 0)
        return true;
    if (n < 0)
        return false;
    auto buffer = copyBuffer();
    if (!buffer)
        return false;
    while (n > 0) {
        // Checked before every read, so a source that ends short of n fails with this message.
        if (endOfStream()) {
            log.logError("Data source did not contain the full amount expected.");
            return false;
        }
        // Example: n = 45000 gives passes of 20000, 20000 and 5000 bytes.
        const uint32_t want = n < kCopyChunk ? uint32_t(n) : kCopyChunk;
        uint32_t k = 0;
        bool end = false;
        if (!readSource(buffer.get(), want, k, end, io, timeoutMs, log)) {
            log.logError("Data source did not contain the full amount expected.");
            return false;
        }
        if (k == 0)
            continue; // the end test above ends a source that yields nothing more
        accountBytes(buffer.get(), k);
        if (!output.writeBytes(buffer.get(), k, io, log)) {
            log.logError("Failed to write data to output.");
            return false;
        }
        // n drops by what was actually read, so short reads just take more passes.
        n -= k;
        if (progressStep(k, io, log)) {
            log.logError("Input aborted by application callback.");
            return false;
        }
    }
    return true;
}

bool _voDataSource::copyNToOutputPM(_voOutput &output, int64_t n, ProgressMonitor *monitor, LogBase &log)
{
    _voIoParams io(monitor);
    return copyNToOutput(output, n, io, 0, log);
}

bool _voDataSource::computeCrc32ToEnd(uint32_t &crcOut, int64_t &countOut, ProgressMonitor *monitor, LogBase &log)
{
    // Uses its own ZipCRC and plain readSource calls, so runningCrc, byteCount and the transform
    // are left alone and the bytes are hashed undecoded.
    crcOut = 0;
    countOut = 0;
    auto buffer = copyBuffer();
    if (!buffer)
        return false;
    ZipCRC crc;
    _voIoParams io(monitor);
    while (!endOfStream()) {
        uint32_t k = 0;
        bool end = false;
        if (!readSource(buffer.get(), kCopyChunk, k, end, io, 0, log))
            return false;
        crc.updateCrc(buffer.get(), k);
        countOut += k;
        // A zero-byte read or an aborted monitor ends the loop early; the CRC of what was read is
        // still returned with success.
        if (k == 0 || (monitor != nullptr && monitor->isAborted(log)))
            break;
    }
    crcOut = crc.getCrc();
    return true;
}

// The base skip reads into a scratch buffer and discards the bytes without accountBytes, so
// skipped bytes touch neither the count nor the CRC.
bool _voDataSource::skipBytes(int64_t n, _voIoParams &io, LogBase &log)
{
    auto buffer = copyBuffer();
    if (!buffer)
        return false;
    while (n > 0) {
        // Reaching the end before n bytes have been skipped still counts as success.
        if (endOfStream())
            return true;
        const uint32_t want = n < kCopyChunk ? uint32_t(n) : kCopyChunk;
        uint32_t k = 0;
        bool end = false;
        if (!readSource(buffer.get(), want, k, end, io, 0, log))
            return false;
        // A short read returns whether the source has now ended.
        if (k < want)
            return endOfStream();
        // Subtracting a whole chunk is exact for full chunks and drives n negative after the last
        // partial one, which ends the loop. Example: n = 25000 reads 20000 and then 5000, and n
        // goes to 5000 and then -15000.
        n -= kCopyChunk;
    }
    return true;
}

// ---- _voMemoryDataSource ---------------------------------------------------------------------

_voMemoryDataSource::~_voMemoryDataSource() { releaseSource(); }

// Only owned memory is freed, and not when the new pointer is that same block, which then becomes
// borrowed. A null pointer forces length 0 whatever length says.
void _voMemoryDataSource::initializeMemSource(const void *bytes, uint64_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    if (m_owns && m_data != p)
        std::free(const_cast<unsigned char *>(m_data));
    m_owns = false;
    m_data = p;
    m_length = p == nullptr ? 0 : int64_t(length);
    m_position = 0;
}

void _voMemoryDataSource::takeSb(StringBuffer &sb)
{
    // An empty StringBuffer just empties the source.
    if (sb.getSize() == 0) {
        releaseSource();
        return;
    }
    // A copy taken over by this source; the StringBuffer's inline storage cannot be adopted.
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(sb.getSize()));
    // On allocation failure both the source and the StringBuffer are left as they were.
    if (copy == nullptr)
        return;
    std::memcpy(copy, sb.getString(), sb.getSize());
    // The old data is released only after the copy succeeds, so it survives a failed take.
    releaseSource();
    m_data = copy;
    m_length = sb.getSize();
    m_owns = true;
    sb.clear();
}

void _voMemoryDataSource::releaseSource()
{
    if (m_owns)
        std::free(const_cast<unsigned char *>(m_data));
    m_data = nullptr;
    m_owns = false;
    m_length = 0;
    m_position = 0;
}

bool _voMemoryDataSource::readSource(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut,
                                     _voIoParams &, uint32_t, LogBase &)
{
    countOut = 0;
    endOut = false;
    // A null buffer or a zero request is a failure, not an empty read.
    if (buffer == nullptr || n == 0)
        return false;
    // A source with no data is at its end at once.
    if (m_data == nullptr || m_length == 0) {
        endOut = true;
        return true;
    }
    // In-place read: the caller's buffer is the block itself and asks for all of it, so nothing is
    // copied; this is allowed only from position 0.
    if (buffer == m_data && int64_t(n) == m_length) {
        // The caller reads the source's own block in place.
        if (m_position != 0)
            return false;
        countOut = n;
        m_position = m_length;
        return true;
    }
    // Example: length 10, position 7, n 5 gives rest 3, so 3 bytes are moved, the position becomes
    // 10 and endOut is true.
    const int64_t rest = m_length - m_position;
    const uint32_t k = rest <= 0 ? 0 : (int64_t(n) < rest ? n : uint32_t(rest));
    // memmove because the caller's buffer may overlap the block.
    if (k != 0)
        std::memmove(buffer, m_data + m_position, k);
    m_position += k;
    countOut = k;
    endOut = m_position >= m_length;
    return true;
}

bool _voMemoryDataSource::readSourceDb(DataBuffer &db, bool &endOut, _voIoParams &, uint32_t maxBytes, uint32_t,
                                       LogBase &)
{
    endOut = false;
    // A zero limit means chunks of 1024 bytes.
    if (maxBytes == 0)
        maxBytes = 1024;
    const int64_t rest = m_length - m_position;
    if (m_data == nullptr || rest <= 0) {
        endOut = true;
        return true;
    }
    const uint32_t k = int64_t(maxBytes) < rest ? maxBytes : uint32_t(rest);
    // A failed append leaves the position unchanged.
    if (!db.append(m_data + m_position, k))
        return false;
    m_position += k;
    endOut = m_position >= m_length;
    return true;
}

bool _voMemoryDataSource::seekAbsolute(int64_t position, LogBase &)
{
    // Out-of-range positions are clamped to the range 0 to m_length, and the seek always reports
    // success.
    m_position = position < 0 ? 0 : (position > m_length ? m_length : position);
    return true;
}

bool _voMemoryDataSource::seekRelative(int64_t delta, LogBase &log) { return seekAbsolute(m_position + delta, log); }

// Skipping is a clamped relative seek, so skipping past the end stops at the end.
bool _voMemoryDataSource::skipBytes(int64_t n, _voIoParams &, LogBase &log) { return seekRelative(n, log); }

bool _voMemoryDataSource::seekPastMarker32(uint32_t marker, LogBase &)
{
    if (m_data != nullptr) {
        // Scans forward from the current position one byte at a time; the test i + 4 <= m_length
        // keeps every 4-byte read inside the block.
        for (int64_t i = m_position; i + 4 <= m_length; ++i) {
            const unsigned char *p = m_data + i;
            // Bytes are assembled little-endian: 01 02 03 04 form 0x04030201.
            const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            if (v == marker) {
                // The position lands just past the marker.
                m_position = i + 4;
                return true;
            }
        }
    }
    // With no match the source is left at its end.
    m_position = m_length;
    return false;
}

} // namespace vorlane
