/*
 * Writes bytes through an optional transform, keeping a running byte count, an optional Adler-32
 * value, rate and percent counters and progress or abort checks on the way. Every write method
 * ends in writeEncoded, which hands the bytes to the subclass's writeRaw. OutputDataBuffer is one
 * such subclass: it writes into a DataBuffer at its own index, growing capacity with headroom, and
 * once the data passes rerouteSize it moves everything into an OutputFile and sends all later
 * calls there. beginRateMeasure should come before a run of writes, because it zeroes the counters
 * and sets the tick that rates are measured from.
 */
#include "lib/runtime/Output.h"

#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/ByteRateMonitor.h"
#include "lib/runtime/DataTransform.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/OutputFile.h"
#include "lib/runtime/ProgressMonitor.h"
#include "platform/posix/System.h"

#include <cstring>

namespace vorlane {

namespace {
// Size of the stack buffer each piece is copied into before it is transformed; a 5000-byte write
// goes out as pieces of 2048, 2048 and 904 bytes.
constexpr uint32_t kEncryptPiece = 2048;
}

// The transform is owned and deleted here; the three counter pointers are only set to null, so
// what they point to is never freed.
_voOutput::~_voOutput()
{
    delete byteTransform;
    byteTransform = nullptr;
    byteCount = 0;
    bytesSoFarOut = nullptr;
    bytesPerSecOut = nullptr;
    percentOut = nullptr;
}

// Takes ownership of the new transform and deletes the old one, except when it is the same object;
// passing null removes the transform.
void _voOutput::setEncryptor(DataTransform *transform)
{
    if (byteTransform != transform)
        delete byteTransform;
    byteTransform = transform;
}

// True means the write must stop. With reportProgress set, the monitor consumes n bytes of
// progress; otherwise it only checks for abort. Without a monitor, writing never stops here.
bool _voOutput::progressStep(uint32_t n, _voIoParams &io, LogBase &log)
{
    if (io.monitor == nullptr)
        return false;
    return reportProgress ? io.monitor->consumeProgress(n, log) : io.monitor->abortCheck(log);
}

// The Adler-32 value and byteCount cover the bytes after the transform, as passed to writeRaw.
// byteCount grows only when writeRaw succeeds.
bool _voOutput::writeEncoded(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    updateRate(n, io.monitor, log);
    if (computeCrc)
        adler32 = computeAdler32(adler32, bytes, n);
    if (!writeRaw(bytes, n, io, log)) {
        writeFailed = true;
        return false;
    }
    byteCount += n;
    return true;
}

// Null or zero-length input succeeds without writing anything. With a transform, the input is
// handled in kEncryptPiece pieces and each piece gets its own progress step.
bool _voOutput::writeBytes(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    if (bytes == nullptr || n == 0)
        return true;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    if (byteTransform == nullptr) {
        if (!writeEncoded(p, n, io, log)) {
            log.logError("Failed to write bytes.");
            return false;
        }
        if (progressStep(n, io, log)) {
            log.logError("Output aborted by application callback.");
            writeFailed = true;
            return false;
        }
        return true;
    }
    // The caller's bytes are never changed: each piece is encoded in a local copy.
    unsigned char piece[kEncryptPiece];
    while (n != 0) {
        const uint32_t k = n < kEncryptPiece ? n : kEncryptPiece;
        std::memcpy(piece, p, k);
        if (!byteTransform->encodeInPlace(piece, k)) {
            log.logError("transform/encode failed.");
            return false;
        }
        bool ok = writeEncoded(piece, k, io, log);
        if (ok && progressStep(k, io, log)) {
            log.logError("Output aborted by application callback.");
            writeFailed = true;
            ok = false;
        }
        if (!ok) {
            log.logError("Failed to write encoded bytes.");
            return false;
        }
        p += k;
        n -= k;
        // A second abort check after each piece, so a long transformed write can stop between
        // pieces even when the progress step did not stop it.
        if (io.monitor != nullptr && io.monitor->isAborted(log)) {
            log.logError("Output aborted by application callback.");
            return false;
        }
    }
    return true;
}

bool _voOutput::writeBytesPM(const void *bytes, uint32_t n, ProgressMonitor *monitor, LogBase &log)
{
    _voIoParams io(monitor);
    return writeBytes(bytes, n, io, log);
}

bool _voOutput::writeDb(const DataBuffer &db, ProgressMonitor *monitor, LogBase &log)
{
    return writeBytesPM(db.getData(), db.getSize(), monitor, log);
}

bool _voOutput::writeSbPM(const StringBuffer &sb, ProgressMonitor *monitor, LogBase &log)
{
    return writeBytesPM(sb.getString(), sb.getSize(), monitor, log);
}

bool _voOutput::writeDbWithParams(const DataBuffer &db, _voIoParams &io, LogBase &log)
{
    return writeBytes(db.getData(), db.getSize(), io, log);
}

bool _voOutput::writeSb(const StringBuffer &sb, _voIoParams &io, LogBase &log)
{
    return writeBytes(sb.getString(), sb.getSize(), io, log);
}

bool _voOutput::writeStr(const char *text, _voIoParams &io, LogBase &log)
{
    return text == nullptr ? true : writeBytes(text, uint32_t(std::strlen(text)), io, log);
}

// Stores the low size bytes little-endian, so 0x0102 with size 2 becomes 02 01. size must not
// exceed 8. The bytes go to writeEncoded as one unit with no progress step, so integer writes are
// never cut short by the monitor.
bool _voOutput::writeInteger(uint64_t value, uint32_t size, _voIoParams &io, LogBase &log)
{
    unsigned char b[8];
    for (uint32_t i = 0; i < size; ++i)
        b[i] = uint8_t(value >> (8 * i));
    if (byteTransform != nullptr && !byteTransform->encodeInPlace(b, size)) {
        writeFailed = true;
        return false;
    }
    return writeEncoded(b, size, io, log);
}

bool _voOutput::writeUint16Le(uint16_t value, ProgressMonitor *monitor, LogBase &log)
{
    _voIoParams io(monitor);
    return writeInteger(value, 2, io, log);
}

bool _voOutput::writeUint16LeIo(uint16_t value, _voIoParams &io, LogBase &log)
{
    return writeInteger(value, 2, io, log);
}

bool _voOutput::writeUint32Le(uint32_t value, ProgressMonitor *monitor, LogBase &log)
{
    _voIoParams io(monitor);
    return writeInteger(value, 4, io, log);
}

bool _voOutput::writeUint64Le(uint64_t value, ProgressMonitor *monitor, LogBase &log)
{
    _voIoParams io(monitor);
    return writeInteger(value, 8, io, log);
}

// Zeroes whichever counters are set and restarts the tick that updateRate measures elapsed time
// from.
void _voOutput::beginRateMeasure(ProgressMonitor *monitor, LogBase &log)
{
    rateStartTick = platform::tickCount32();
    if (perfMon != nullptr && monitor != nullptr)
        perfMon->beginChunk(log);
    if (bytesSoFarOut != nullptr)
        *bytesSoFarOut = 0;
    if (bytesPerSecOut != nullptr)
        *bytesPerSecOut = 0;
    if (percentOut != nullptr)
        *percentOut = 0;
}

void _voOutput::endRateMeasure(ProgressMonitor *monitor, LogBase &log)
{
    if (perfMon != nullptr && monitor != nullptr)
        perfMon->endChunk(monitor, log);
}

// Rate is bytes divided by elapsed milliseconds, times 1000: 500000 bytes in 250 ms gives 2000000.
// A zero elapsed time keeps the previous rate. The percent is only updated when a rate output is
// also set.
void _voOutput::updateRate(uint32_t n, ProgressMonitor *monitor, LogBase &log)
{
    if (perfMon != nullptr && monitor != nullptr)
        perfMon->update(n, monitor, log);
    if (bytesSoFarOut == nullptr)
        return;
    *bytesSoFarOut += n;
    if (bytesPerSecOut != nullptr) {
        const uint32_t elapsed = platform::tickCount32() - rateStartTick;
        if (elapsed != 0)
            *bytesPerSecOut = uint32_t(double(*bytesSoFarOut) / double(elapsed) * 1000.0);
        if (percentOut != nullptr) {
            if (expectedTotal > 0) {
                int64_t done = *bytesSoFarOut;
                int64_t total = expectedTotal;
                // Both values are divided by 10 until total is at most 1000000, keeping done*100
                // small. For done 3000000 and total 12000000 this gives 30000 and 120000, so the
                // percent is 25.
                while (total > 1000000) {
                    done /= 10;
                    total /= 10;
                }
                *percentOut = uint32_t(done * 100 / total);
            } else {
                *percentOut = 0;
            }
        }
    }
}

// ---- OutputDataBuffer ------------------------------------------------------------------------

OutputDataBuffer::OutputDataBuffer(DataBuffer &target) : m_target(&target)
{
    // m_idx starts at the target's current size, so new writes append after data already in the
    // buffer.
    outputKind = 1;
    m_idx = target.getSize();
}

OutputDataBuffer::~OutputDataBuffer()
{
    delete rerouteFile;
    rerouteFile = nullptr;
}

// Once the buffer reports itself invalid, the pointer is dropped for good, and every later call
// sees no target.
DataBuffer *OutputDataBuffer::validTarget()
{
    if (m_target != nullptr && !m_target->isValid())
        m_target = nullptr;
    return m_target;
}

bool OutputDataBuffer::reserve(uint32_t n)
{
    if (m_target == nullptr)
        return true;
    DataBuffer *t = validTarget();
    return t != nullptr && t->ensureCapacity(n);
}

// If the file cannot be created, rerouteFailed stops further attempts and true keeps the write
// going in memory. Otherwise the data held so far is copied to the file and the in-memory buffer
// is emptied.
bool OutputDataBuffer::rerouteToFile(LogBase &log)
{
    log.logInfo("Rerouting in-memory output to file because of size.");
    log.logDataUInt32("rerouteSize", rerouteSize);
    OutputFile *file = OutputFile::createNewOutputFile(reroutePath.getUtf8(), log);
    if (file == nullptr) {
        rerouteFailed = true;
        return true; // the write goes on in memory
    }
    rerouteFile = file;
    rerouted = true;
    _voIoParams io(nullptr);
    const bool ok = m_target->getSize() == 0 || file->writeRaw(m_target->getData(), m_target->getSize(), io, log);
    m_target->clear();
    m_target->trimCapacity();
    m_idx = 0;
    return ok;
}

// Headroom shrinks as the need grows: 1000 bytes get 1500 of capacity, 20000000 get 25000000. If
// that allocation fails, a second try asks for just needed + 2.
bool OutputDataBuffer::growFor(uint32_t needed, uint32_t n, LogBase &log)
{
    uint32_t extra;
    if (needed > 99000000)
        extra = needed / 32;
    else if (needed > 50000000)
        extra = needed / 16;
    else if (needed > 25000000)
        extra = needed / 8;
    else if (needed > 12000000)
        extra = needed / 4;
    else
        extra = needed / 2;
    if (m_target->getSize() == 0)
        m_target->clearAndFree();
    const uint64_t wanted = uint64_t(needed) + extra;
    if (wanted <= 0xFFFFFFF0u && m_target->ensureCapacity(uint32_t(wanted)))
        return true;
    if (needed <= 0xFFFFFFF0u && m_target->ensureCapacity(needed + 2))
        return true;
    log.logError("Failed to allocate memory for output data buffer.");
    log.logDataUInt32("ensureSz0", needed);
    log.logDataInt64("ensureSz", int64_t(wanted));
    log.logDataUInt32("m_idx", m_idx);
    log.logDataUInt32("size", n);
    allocFailed = true;
    return false;
}

bool OutputDataBuffer::writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    if (bytes == nullptr || n == 0)
        return true;
    if (rerouted)
        return rerouteFile->writeRaw(bytes, n, io, log);
    if (allocFailed || validTarget() == nullptr)
        return false;
    // The 8 extra bytes are part of the required capacity and of the size that is compared against
    // rerouteSize.
    const uint64_t needed64 = uint64_t(m_idx) + n + 8;
    if (needed64 > 0xFFFFFFF0u) {
        // The buffer's sizes are 32-bit: a write that would pass them fails rather than wrap.
        log.logError("Failed to allocate memory for output data buffer.");
        allocFailed = true;
        return false;
    }
    const uint32_t needed = uint32_t(needed64);
    if (rerouteSize != 0 && !reroutePath.isEmpty() && !rerouteFailed && rerouteSize < needed) {
        if (!rerouteToFile(log))
            return false;
        // rerouteToFile can return true without rerouting when the file could not be created; the
        // write then goes on in memory below.
        if (rerouted)
            return rerouteFile->writeRaw(bytes, n, io, log);
    }
    if (m_target->getCapacity() < needed && !growFor(needed, n, log))
        return false;
    const uint32_t size = m_target->getSize();
    unsigned char *base = m_target->getBufferAt(0);
    if (base == nullptr)
        return false;
    // After a seek past the end, the gap between the old size and m_idx is zero-filled before the
    // copy.
    if (m_idx > size)
        std::memset(base + size, 0, m_idx - size);
    std::memcpy(base + m_idx, bytes, n);
    m_idx += n;
    // The data size only grows: writing inside existing data overwrites it but never truncates.
    if (m_idx > size) {
        m_target->setDataSize(m_idx);
    }
    return true;
}

bool OutputDataBuffer::seekToEnd(LogBase &log)
{
    if (rerouted)
        return rerouteFile->seekToEnd(log);
    if (validTarget() == nullptr)
        return false;
    m_idx = m_target->getSize();
    return true;
}

// Seeking past the end only reserves capacity; the data size stays the same until a write fills
// the gap.
bool OutputDataBuffer::seekTo(int64_t position, LogBase &log)
{
    if (rerouted)
        return rerouteFile->seekTo(position, log);
    if (validTarget() == nullptr || allocFailed || position < 0 || position > int64_t(0xFFFFFFF0u))
        return false;
    m_idx = uint32_t(position);
    if (m_idx >= m_target->getSize())
        return m_target->ensureCapacity(m_idx + 1);
    return true;
}

// Reports 0 once the target is gone, the same as an empty buffer.
int64_t OutputDataBuffer::getPosition()
{
    if (rerouted)
        return rerouteFile->getPosition();
    return validTarget() == nullptr ? 0 : m_idx;
}

// Empties the data and restarts writing at 0; an earlier allocation failure stays set.
bool OutputDataBuffer::resetOutput(LogBase &log)
{
    if (rerouted)
        return rerouteFile->resetOutput(log);
    if (validTarget() == nullptr)
        return false;
    m_idx = 0;
    m_target->clear();
    return true;
}

} // namespace vorlane
