/*
 * Runs PpmdI1Model for ZIP method 98. It checks the parameters and the process-wide model ceiling,
 * then allocates model memory. A byte loop then moves data between a BufferedSource and a
 * BufferedOutput through the model and a range coder. The two adapter classes connect the range
 * coder to those buffers. Both directions check for an abort every 65536 bytes, flush the output
 * even after a failure and release the model memory when done.
 */
#include "lib/archive/PpmdI1Platform.h"

#include "lib/core/LogBase.h"
#include "lib/runtime/BufferedIo.h"
#include "lib/runtime/IoParams.h"

#include <atomic>

namespace vorlane {

namespace {

// The parameter word keeps memory minus one in eight bits, so 256 MiB is the most it can name.
constexpr unsigned kMaxMemoryMiB = 256;
// Room for what common writers use at their strongest settings, while a header naming the
// format's maximum is refused unless a caller raises this.
constexpr unsigned kDefaultMaxModelMiB = 192;
// Atomic, so the ceiling can be read and set from any thread; checkParams reads it on each call.
std::atomic<uint32_t> g_maxModelMiB{kDefaultMaxModelMiB};
// A stream that its encoder flushed whole never needs a byte past its end; a few are allowed
// for encoders that flush short.
constexpr uint32_t kPastEndAllowance = 4;

class OutputSink : public PpmdByteSink {
public:
    OutputSink(BufferedOutput &out, _voIoParams &io) : m_out(out), m_io(io) {}
    void putByte(uint8_t b) override { m_out.putByte(b, m_io); }

private:
    BufferedOutput &m_out;
    _voIoParams &m_io;
};

class SourceBytes : public PpmdByteSource {
public:
    SourceBytes(BufferedSource &source, _voIoParams &io, LogBase &log) : m_source(source), m_io(io), m_log(log) {}
    // Returns one byte from the reader, then points m_next and m_end at the rest of the reader's
    // buffer, taken with takeBuffered. Past the end it returns 0xFF and counts the call in
    // m_pastEnd, which decompress compares with kPastEndAllowance.
    uint8_t refill() override
    {
        const int32_t b = m_source.getByte(m_log, m_io);
        if (b >= 0) {
            uint32_t n = 0;
            m_next = m_source.takeBuffered(n);
            m_end = m_next + n;
            return static_cast<uint8_t>(b);
        }
        ++m_pastEnd;
        return 0xFF;
    }
    uint32_t pastEnd() const { return m_pastEnd; }

private:
    BufferedSource &m_source;
    _voIoParams &m_io;
    LogBase &m_log;
    uint32_t m_pastEnd = 0;
};

void logAbortIfAsked(_voIoParams &io, LogBase &log)
{
    if (io.checkAbort(log))
        log.logError("Aborted by application callback.");
}

} // namespace

uint32_t ppmdMaxModelMiB() { return g_maxModelMiB.load(); }
// Values below 1 are stored as 1.
void setPpmdMaxModelMiB(uint32_t mib) { g_maxModelMiB.store(mib < 1 ? 1 : mib); }

// Order and memory are stored minus one, the method as is: kPpmdZipWriteParams 0x00F7 gives order
// 7 + 1 = 8, memory 0x0F + 1 = 16 MiB and method 0.
PpmdI1Params PpmdI1Params::fromWord(uint16_t word)
{
    PpmdI1Params p;
    p.order = (word & 0x0F) + 1u;
    p.memoryMiB = ((word >> 4) & 0xFF) + 1u;
    p.restoreMethod = word >> 12;
    return p;
}

uint16_t PpmdI1Params::toWord() const
{
    return static_cast<uint16_t>(((order - 1) & 0x0F) | ((memoryMiB - 1) & 0xFF) << 4 | (restoreMethod & 0x0F) << 12);
}

bool PpmdI1Params::isValid() const
{
    return order >= PpmdI1Model::kMinOrder && order <= PpmdI1Model::kMaxOrder && memoryMiB >= 1 &&
           memoryMiB <= kMaxMemoryMiB && restoreMethod <= PpmdI1Model::kFreeze;
}

bool PpmdI1Platform::ensureMemory(unsigned memoryMiB)
{
    return memoryMiB >= 1 && memoryMiB <= kMaxMemoryMiB && m_model.ensureMemory(uint32_t(memoryMiB) << 20);
}

bool PpmdI1Platform::checkParams(unsigned restoreMethod, unsigned order, unsigned memoryMiB, LogBase &log)
{
    PpmdI1Params p;
    p.order = order;
    p.memoryMiB = memoryMiB;
    p.restoreMethod = restoreMethod;
    if (!p.isValid()) {
        // Order 1 would continue a model that a new coder does not have.
        log.logError("Invalid PPMD parameters.");
        log.logDataUInt32("maxModelOrder", order);
        log.logDataUInt32("subAllocatorSize", memoryMiB);
        log.logDataUInt32("modelRestorationMethod", restoreMethod);
        return false;
    }
    // Checked before anything is allocated: the size comes from the archive.
    if (memoryMiB > ppmdMaxModelMiB()) {
        log.logError("PPMD model size exceeds the allowed maximum.");
        log.logDataUInt32("subAllocatorSize", memoryMiB);
        log.logDataUInt32("maxSubAllocatorSize", ppmdMaxModelMiB());
        return false;
    }
    return true;
}

bool PpmdI1Platform::compress(unsigned restoreMethod, unsigned order, unsigned memoryMiB, _voDataSource &source,
                              _voOutput &output, _voIoParams &io, LogBase &log)
{
    if (!checkParams(restoreMethod, order, memoryMiB, log) || !ensureMemory(memoryMiB))
        return false;
    BufferedSource reader;
    reader.setSource(&source);
    BufferedOutput writer;
    writer.setOutput(&output);
    OutputSink sink(writer, io);
    PpmdRangeEncoder rc(sink);
    m_model.init(order, restoreMethod);
    bool ok = true;
    // n counts bytes read. Every 65536 bytes, the writer's error state and the abort callback are
    // checked.
    for (uint64_t n = 1;; ++n) {
        const int32_t b = reader.getByte(log, io);
        if (b < 0) {
            // Running out of bytes ends the loop normally unless the reader recorded a failure.
            ok = !reader.hasReadFailed();
            break;
        }
        m_model.encodeSymbol(rc, b);
        if ((n & 0xFFFF) == 0 && (writer.hasError() || io.checkAbort(log))) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // The end-of-data mark (-1) is coded only after a complete read. The range coder's last
        // bytes follow it.
        m_model.encodeSymbol(rc, -1);
        rc.flush();
    }
    // The writer is flushed even after a failure, and a failed flush turns a success into a
    // failure.
    if (!writer.flush(io) || writer.hasError())
        ok = false;
    m_model.releaseMemory();
    // logAbortIfAsked asks the callback again and logs only when it now reports an abort.
    if (!ok)
        logAbortIfAsked(io, log);
    return ok;
}

bool PpmdI1Platform::decompress(unsigned restoreMethod, unsigned order, unsigned memoryMiB, uint64_t declaredSize,
                                _voDataSource &source, _voOutput &output, _voIoParams &io, LogBase &log)
{
    if (!checkParams(restoreMethod, order, memoryMiB, log) || !ensureMemory(memoryMiB))
        return false;
    BufferedSource reader;
    reader.setSource(&source);
    BufferedOutput writer;
    writer.setOutput(&output);
    SourceBytes bytes(reader, io, log);
    PpmdRangeDecoder rc(bytes);
    m_model.init(order, restoreMethod);
    const char *fault = nullptr;
    uint64_t produced = 0;
    // With kPpmdUnknownSize, only the end-of-data mark or a fault stops the loop. A declared size
    // of 0 reads nothing and succeeds.
    while (produced < declaredSize) {
        const int symbol = m_model.decodeSymbol(rc);
        if (symbol == PpmdI1Model::kEndOfData) {
            if (declaredSize != kPpmdUnknownSize)
                fault = "PPMD data ended before the uncompressed size was reached.";
            break;
        }
        if (symbol < 0) {
            fault = "PPMD data is corrupt.";
            break;
        }
        // These checks follow each decode. Symbols decoded from 0xFF fill past the end are
        // therefore rejected once more than kPastEndAllowance such bytes were used.
        if (reader.hasReadFailed()) {
            fault = "Failed to read PPMD compressed data.";
            break;
        }
        if (bytes.pastEnd() > kPastEndAllowance) {
            fault = "PPMD compressed data is truncated.";
            break;
        }
        if (!writer.putByte(static_cast<uint8_t>(symbol), io)) {
            fault = "Failed to write PPMD decompressed data.";
            break;
        }
        if ((++produced & 0xFFFF) == 0 && io.checkAbort(log)) {
            fault = "Aborted by application callback.";
            break;
        }
    }
    // A flush failure is reported only when no earlier fault was recorded, so the first fault is
    // the one logged.
    if ((!writer.flush(io) || writer.hasError()) && fault == nullptr)
        fault = "Failed to write PPMD decompressed data.";
    m_model.releaseMemory();
    if (fault != nullptr) {
        log.logError(fault);
        return false;
    }
    return true;
}

} // namespace vorlane
