/*
 * Moves data between a source and an output through bzlib in fixed pieces, and unpacks single
 * packed blocks held in memory. compressStream and decompressStream share one loop shape.
 * refillInput tops up the input buffer only once bzlib has consumed all of it, each pass hands
 * bzlib a fresh output piece, and whatever came out is written before the next pass. Both keep the
 * bz_stream in a local guard whose destructor ends it on every return after init succeeded.
 * unBzip2Block checks a header, then decompresses the whole block in one call into a buffer sized
 * from the block's announced length.
 */
#include "lib/runtime/Bzip2.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"

#include <bzlib.h>
#include <memory>
#include <new>

namespace vorlane {

namespace {

constexpr uint32_t kPiece = 20000;
constexpr uint32_t kBuffer = 20032;

// Reads the next piece of input when the stream has used up the last one.
bool refillInput(bz_stream &bz, char *in, _voDataSource &source, ProgressMonitor *monitor, LogBase &log,
                 uint32_t &lastRead)
{
    // Returns true without reading while bzlib still holds unconsumed input or the source is
    // exhausted, so a partly used piece is never overwritten.
    if (bz.avail_in != 0 || source.atEnd())
        return true;
    // Reads at most kPiece bytes; lastRead reports how many actually arrived, which may be fewer.
    if (!source.readSourceChunk(reinterpret_cast<unsigned char *>(in), kPiece, lastRead, monitor, log))
        return false;
    bz.next_in = in;
    bz.avail_in = lastRead;
    return true;
}

struct Buffers {
    // Each buffer has kBuffer bytes, but only kPiece of them are ever handed to the source or to
    // bzlib; nothrow new leaves a null pointer on failure, which ok() reports.
    std::unique_ptr<char[]> in{new (std::nothrow) char[kBuffer]};
    std::unique_ptr<char[]> out{new (std::nothrow) char[kBuffer]};
    bool ok() const { return in && out; }
};

} // namespace

bool VorlaneBzip2::compressStream(_voDataSource &source, _voOutput &output, LogBase &log, ProgressMonitor *monitor)
{
    // An empty source writes nothing at all, not even an empty bzip2 stream, and still counts as
    // success.
    if (source.atEnd())
        return true;
    bz_stream bz{};
    // Arguments are block size 3 (300 kB blocks), verbosity 0 and work factor 30.
    const int init = BZ2_bzCompressInit(&bz, 3, 0, 30);
    if (init != BZ_OK) {
        log.logError("Bzip2 initialization failed");
        log.logDataInt("errorCode", init);
        return false;
    }
    struct End {
        bz_stream *s;
        ~End() { BZ2_bzCompressEnd(s); }
    } end{&bz};
    Buffers buf;
    if (!buf.ok()) {
        log.logAllocFailure("bzip2", kBuffer);
        return false;
    }
    uint32_t lastRead = 0;
    for (;;) {
        if (!refillInput(bz, buf.in.get(), source, monitor, log, lastRead))
            return false;
        // Checked after the refill. Once the source is exhausted, every later pass uses BZ_FINISH,
        // which must be repeated until bzlib returns BZ_STREAM_END, since each pass drains at most
        // kPiece bytes.
        const bool finishing = source.atEnd();
        bz.next_out = buf.out.get();
        bz.avail_out = kPiece;
        const int rc = BZ2_bzCompress(&bz, finishing ? BZ_FINISH : BZ_RUN);
        if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
            log.logDataInt("BzipErrorCode", rc);
            log.logError("Failed to Bzip2 compress data");
            log.logDataUInt32("inSize", lastRead);
            return false;
        }
        // Example: if bzlib leaves 4000 of the 20000 output bytes unused, 16000 bytes are written.
        const uint32_t produced = kPiece - bz.avail_out;
        if (produced != 0 && !output.writeBytesPM(buf.out.get(), produced, monitor, log)) {
            log.logError("Failed to send Bzip2 compressed bytes to output");
            log.logDataUInt32("numBytes", produced);
            return false;
        }
        if (rc == BZ_STREAM_END)
            return true;
    }
}

bool VorlaneBzip2::decompressStream(_voDataSource &source, _voOutput &output, LogBase &log, ProgressMonitor *monitor)
{
    if (source.atEnd())
        return true;
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    struct End {
        bz_stream *s;
        ~End() { BZ2_bzDecompressEnd(s); }
    } end{&bz};
    Buffers buf;
    if (!buf.ok())
        return false;
    // Counts consecutive passes in which the source is exhausted, no input is pending and nothing
    // came out; any progress resets it to 0.
    int idleSteps = 0;
    for (;;) {
        // Reset each pass here, whereas compressStream keeps its last value for the error log.
        uint32_t lastRead = 0;
        if (!refillInput(bz, buf.in.get(), source, monitor, log, lastRead))
            return false;
        bz.next_out = buf.out.get();
        bz.avail_out = kPiece;
        const int rc = BZ2_bzDecompress(&bz);
        if (rc != BZ_OK && rc != BZ_STREAM_END) {
            log.logDataInt("BzipErrorCode", rc);
            log.logError("Failed to Bzip2 decompress data");
            return false;
        }
        const uint32_t produced = kPiece - bz.avail_out;
        if (produced != 0 && !output.writeBytesPM(buf.out.get(), produced, monitor, log)) {
            log.logError("Failed to send Bzip2 decompressed bytes to output");
            log.logDataUInt32("numBytes", produced);
            return false;
        }
        if (rc == BZ_STREAM_END)
            return true;
        // Five such idle passes in a row mean bzlib has nothing left to work on but has not
        // reached the stream end.
        idleSteps = produced == 0 && bz.avail_in == 0 && source.atEnd() ? idleSteps + 1 : 0;
        if (idleSteps >= 5) {
            // The source ended inside the stream: the output is incomplete.
            log.logDataInt("BzipErrorCode", BZ_UNEXPECTED_EOF);
            log.logError("Failed to Bzip2 decompress data");
            return false;
        }
    }
}

bool VorlaneBzip2::unBzip2Block(const DataBuffer &block, DataBuffer &output)
{
    const uint32_t size = block.getSize();
    // A block shorter than the 8-byte header counts as empty and succeeds with cleared output.
    if (size < 8) {
        output.clear();
        return true;
    }
    const unsigned char *p = block.getData();
    // Both header fields are read little-endian from bytes 0-3 and 4-7.
    const uint32_t magic = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (magic != kBlockMagic)
        return false;
    const uint32_t length = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    if (length == 0) {
        output.clear();
        return true;
    }
    // The announced length sizes the output before anything is decoded, so a block that is
    // not bzip2 data, or announces more than any packed block holds, is refused before that.
    if (size < 8 + 3 || p[8] != 'B' || p[9] != 'Z' || p[10] != 'h' || length > kMaxBlockLength) {
        output.clear();
        return false;
    }
    // Twenty bytes of headroom over the announced length. Example: length bytes 00 10 00 00 give
    // 4096, so destLen starts at 4116. If the data decompresses to more than that, the bzlib call
    // fails and false is returned. A failed capacity request returns false with output left as it
    // was.
    if (!output.ensureCapacity(length + 20))
        return false;
    output.clear();
    // destLen goes in as the capacity and comes back as the number of bytes bzlib wrote, which
    // then sets the data size.
    unsigned int destLen = length + 20;
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(output.getBufferAt(0)), &destLen,
                                              const_cast<char *>(reinterpret_cast<const char *>(p + 8)), size - 8, 0, 0);
    if (rc != BZ_OK)
        return false;
    output.setDataSize(destLen);
    return true;
}

} // namespace vorlane
