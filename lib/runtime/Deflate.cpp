/*
 * Compresses a source into an output sink with zlib's raw deflate, optionally adding a zlib header
 * and a big-endian Adler-32 trailer computed here. Decompression goes through the library's
 * InflateState, which checks that trailer when the stream is wrapped. Each compression takes its
 * zlib stream from a per-thread lease that resets and reuses one state instead of building one per
 * stream. The DataBuffer variants wrap their buffers in a memory source and an OutputDataBuffer
 * sink. VorlaneDeflate keeps one compressor and one inflater across calls; the begin methods
 * create or reset them, and the more methods, which need a prior begin, feed further input.
 */
#include "lib/runtime/Deflate.h"

#include "lib/core/DataBuffer.h"
#include "lib/runtime/Inflate.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <zlib.h>

namespace vorlane {

namespace {

// Bytes taken per source read and output space offered to each deflate call; the buffers are
// slightly larger.
constexpr uint32_t kChunk = 32768;
constexpr uint32_t kDeflateBuffer = 32772;
constexpr uint32_t kWorkSize = 60000;
const unsigned char kZlibHeader[2] = {0x78, 0x9C};

// A raw deflate stream of zlib with its input and output buffers, ended when the holder goes.
struct RawDeflater {
    z_stream z{};
    int32_t level = 0;
    bool ok = false;
    bool busy = false;
    alignas(64) unsigned char in[kDeflateBuffer];
    alignas(64) unsigned char out[kDeflateBuffer];
    // windowBits -15 makes zlib write raw deflate with no wrapper of its own; ok records whether
    // the init worked, and only then is the stream ended.
    explicit RawDeflater(int32_t lvl) : level(lvl)
    {
        ok = deflateInit2(&z, lvl, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~RawDeflater()
    {
        if (ok)
            deflateEnd(&z);
    }
};

// zlib's state is a quarter of a megabyte, and an archive of many small files paid for making and
// freeing it (and the two buffers) once per entry; each thread keeps one and resets it between
// streams. A nested stream on the same thread (a source that itself deflates) gets a state of its
// own.
class DeflaterLease {
public:
    explicit DeflaterLease(int32_t level)
    {
        // One kept deflater per thread, shared by every lease taken on that thread.
        thread_local std::unique_ptr<RawDeflater> kept;
        // Reuse needs the kept state to be idle, made for the same level, and resettable.
        if (kept && !kept->busy && kept->level == level && deflateReset(&kept->z) == Z_OK) {
            m_d = kept.get();
        } else if (!kept || !kept->busy) {
            kept.reset(new (std::nothrow) RawDeflater(level));
            m_d = kept.get();
        } else {
            // The kept state is in use by an outer stream on this thread, so this lease allocates
            // a private one that dies with the lease.
            m_own.reset(new (std::nothrow) RawDeflater(level));
            m_d = m_own.get();
        }
        // A failed allocation or zlib init leaves the lease empty, get returns null, and callers
        // fail.
        if (m_d != nullptr && !m_d->ok)
            m_d = nullptr;
        if (m_d != nullptr)
            m_d->busy = true;
    }
    ~DeflaterLease()
    {
        // Marks the state idle again so the next stream on this thread may reuse it.
        if (m_d != nullptr)
            m_d->busy = false;
    }
    DeflaterLease(const DeflaterLease &) = delete;
    DeflaterLease &operator=(const DeflaterLease &) = delete;
    RawDeflater *get() const { return m_d; }

private:
    std::unique_ptr<RawDeflater> m_own;
    RawDeflater *m_d = nullptr;
};

} // namespace

bool deflateFromSource(bool zlibWrapper, _voDataSource &source, _voOutput &output, int32_t level, _voIoParams &io,
                       LogBase &log)
{
    LogContextExitor ctx(log, "deflateFromSource");
    DeflaterLease lease(level);
    if (lease.get() == nullptr)
        return false;
    RawDeflater &d = *lease.get();
    unsigned char *const in = d.in;
    unsigned char *const out = d.out;
    // The header goes out before any input is read, so even an empty source yields a complete
    // wrapped stream.
    if (zlibWrapper && !output.writeBytes(kZlibHeader, 2, io, log))
        return false;
    // Adler-32 starts at 1 and runs over the uncompressed bytes, after readChunkTracked has
    // decoded them through the source's transform.
    uint32_t adler = 1;
    uint32_t n = 0;
    bool end = false;
    // Each source read may wait up to 30000 ms.
    if (!source.readChunkTracked(in, kChunk, n, end, io, 30000, log)) {
        log.logError("Failed to read 1st chunk for deflate");
        return false;
    }
    while (n != 0) {
        if (zlibWrapper)
            adler = computeAdler32(adler, in, n);
        d.z.next_in = in;
        d.z.avail_in = n;
        // Repeats with a fresh kChunk of output space until deflate has taken every input byte;
        // output is written as soon as it is produced.
        while (d.z.avail_in != 0) {
            d.z.next_out = out;
            d.z.avail_out = kChunk;
            deflate(&d.z, Z_NO_FLUSH);
            const uint32_t produced = kChunk - d.z.avail_out;
            if (produced != 0 && !output.writeBytes(out, produced, io, log)) {
                log.logError("Failed to write compressed data to output file.");
                return false;
            }
            if (io.monitor != nullptr && io.monitor->abortCheck(log)) {
                log.logError("Deflate file aborted by application");
                return false;
            }
        }
        // Stops reading on either the end flag or the source's own end test.
        if (end || source.endOfStream())
            break;
        if (!source.readChunkTracked(in, kChunk, n, end, io, 30000, log)) {
            log.logError("Failed to read Nth chunk for file deflate");
            return false;
        }
    }
    // Z_FINISH is repeated until it reports Z_STREAM_END; Z_BUF_ERROR, meaning no progress this
    // pass, keeps the loop going, and any other code fails.
    for (;;) {
        d.z.next_in = nullptr;
        d.z.avail_in = 0;
        d.z.next_out = out;
        d.z.avail_out = kChunk;
        const int rc = deflate(&d.z, Z_FINISH);
        const uint32_t produced = kChunk - d.z.avail_out;
        if (produced != 0 && !output.writeBytes(out, produced, io, log)) {
            log.logError("Failed to write compressed data to output. (2)");
            return false;
        }
        if (io.monitor != nullptr && io.monitor->abortCheck(log)) {
            log.logError("Deflate file aborted by application (2)");
            return false;
        }
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false;
    }
    if (zlibWrapper) {
        // Big-endian trailer: an Adler value of 0x01020304 is written as 01 02 03 04.
        const unsigned char trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                                          uint8_t(adler)};
        if (!output.writeBytes(trailer, 4, io, log)) {
            log.logError("Failed to write adler checksum.");
            return false;
        }
    }
    return true;
}

bool deflateDataBuffer(bool zlibWrapper, const DataBuffer &input, DataBuffer &output, int32_t level,
                       ProgressMonitor *monitor, LogBase &log)
{
    // The memory source borrows the input bytes for the duration of the call.
    _voMemoryDataSource source(input.getData(), input.getSize());
    OutputDataBuffer sink(output);
    _voIoParams io(monitor);
    return deflateFromSource(zlibWrapper, source, sink, level, io, log);
}

bool inflateFromSource(bool zlibWrapper, _voDataSource &source, _voOutput &output, bool deflate64, _voIoParams &io,
                       uint32_t timeoutMs, LogBase &log)
{
    LogContextExitor ctx(log, "inflateFromSource");
    std::unique_ptr<InflateState> inflater(new (std::nothrow) InflateState());
    if (!inflater)
        return false;
    if (!zlibWrapper)
        inflater->expectRawDeflate();
    if (deflate64)
        inflater->setDeflate64();
    // With the wrapper, the sink computes Adler-32 from 1 over what it receives, for comparison
    // with the trailer the inflater reads.
    if (zlibWrapper) {
        output.computeCrc = true;
        output.adler32 = 1;
    }
    if (!inflater->inflateSource(source, kChunk, output, io, timeoutMs, log)) {
        log.logError("Inflate from source failed.");
        return false;
    }
    // Checked only after a successful inflate, so a mismatch fails even though the output has
    // already been written.
    if (zlibWrapper && inflater->getTrailerAdler32() != output.adler32) {
        log.logError("Computed and received Adler checksums do NOT match.");
        return false;
    }
    return true;
}

bool inflateDataBuffer(bool zlibWrapper, const DataBuffer &input, DataBuffer &output, bool deflate64,
                       ProgressMonitor *monitor, LogBase &log)
{
    _voMemoryDataSource source(input.getData(), input.getSize());
    OutputDataBuffer sink(output);
    _voIoParams io(monitor);
    return inflateFromSource(zlibWrapper, source, sink, deflate64, io, 0, log);
}

bool inflateToOutput(bool zlibWrapper, _voDataSource &source, _voOutput &output, bool deflate64,
                     ProgressMonitor *monitor, LogBase &log)
{
    _voIoParams io(monitor);
    return inflateFromSource(zlibWrapper, source, output, deflate64, io, 0, log);
}

// ---- VorlaneDeflate ----------------------------------------------------------------------------

VorlaneDeflate::VorlaneDeflate()
{
    // On allocation failure the work size stays 0 and moreCompress refuses to run.
    m_work = static_cast<unsigned char *>(std::malloc(kWorkSize));
    m_workSize = m_work != nullptr ? kWorkSize : 0;
}

VorlaneDeflate::~VorlaneDeflate()
{
    delete m_inflater;
    if (m_stream != nullptr) {
        deflateEnd(static_cast<z_stream *>(m_stream));
        delete static_cast<z_stream *>(m_stream);
    }
    std::free(m_work);
}

bool VorlaneDeflate::beginCompress(DataBuffer &output, LogBase &)
{
    // A stream left from an earlier compression is ended and dropped first.
    if (m_stream != nullptr) {
        deflateEnd(static_cast<z_stream *>(m_stream));
        delete static_cast<z_stream *>(m_stream);
        m_stream = nullptr;
    }
    // The header is appended even if the allocation or init below then fails.
    output.append(kZlibHeader, 2);
    z_stream *z = new (std::nothrow) z_stream{};
    if (z == nullptr)
        return false;
    // The zlib header goes out above; the stream itself carries no wrapper of its own.
    if (deflateInit2(z, m_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        return false;
    }
    m_stream = z;
    return true;
}

bool VorlaneDeflate::moreCompress(const DataBuffer &input, int32_t flush, DataBuffer &output, LogBase &log,
                                  ProgressMonitor *monitor)
{
    if (m_work == nullptr) {
        log.logError("No deflate buffer.");
        return false;
    }
    if (m_stream == nullptr) {
        log.logError("Deflate not initialized.");
        return false;
    }
    // Empty input returns before deflate is called, so a flush requested with no new input does
    // nothing.
    if (input.getSize() == 0)
        return true;
    z_stream *z = static_cast<z_stream *>(m_stream);
    z->next_in = const_cast<unsigned char *>(input.getData());
    z->avail_in = input.getSize();
    do {
        z->next_out = m_work;
        z->avail_out = m_workSize;
        const int rc = deflate(z, flush);
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
            return false;
        if (!output.append(m_work, m_workSize - z->avail_out))
            return false;
        if (monitor != nullptr && monitor->abortCheck(log)) {
            log.logError("Deflate aborted by application (2)");
            return false;
        }
    } while (z->avail_in != 0 || z->avail_out == 0);
    return true;
}

bool VorlaneDeflate::inflateInto(const unsigned char *bytes, uint32_t length, DataBuffer &output, LogBase &log,
                                 ProgressMonitor *monitor)
{
    OutputDataBuffer sink(output);
    uint32_t leftOver = 0;
    // Needs the m_inflater made by beginDecompress; the left-over count is not used.
    return m_inflater->inflateBlock(bytes, length, leftOver, sink, monitor, log);
}

bool VorlaneDeflate::beginDecompress(bool zlibWrapper, const unsigned char *bytes, uint32_t length,
                                     DataBuffer &output, LogBase &log, ProgressMonitor *monitor)
{
    // Each begin starts a fresh inflater and discards any previous stream state.
    delete m_inflater;
    m_inflater = new (std::nothrow) InflateState();
    if (m_inflater == nullptr)
        return false;
    if (!zlibWrapper)
        m_inflater->expectRawDeflate();
    // Without bytes this only prepares the inflater for later moreDecompress calls.
    if (bytes == nullptr || length == 0)
        return true;
    return inflateInto(bytes, length, output, log, monitor);
}

bool VorlaneDeflate::beginDecompressDb(bool zlibWrapper, const DataBuffer &input, DataBuffer &output, LogBase &log,
                                       ProgressMonitor *monitor)
{
    return beginDecompress(zlibWrapper, input.getData(), input.getSize(), output, log, monitor);
}

bool VorlaneDeflate::moreDecompress(const DataBuffer &input, DataBuffer &output, LogBase &log,
                                    ProgressMonitor *monitor)
{
    if (m_inflater == nullptr) {
        log.logError("Inflator not initialized.");
        return false;
    }
    if (input.getSize() == 0)
        return true;
    return inflateInto(input.getData(), input.getSize(), output, log, monitor);
}

} // namespace vorlane
