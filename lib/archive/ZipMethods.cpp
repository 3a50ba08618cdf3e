/*
 * Maps ZIP compression method numbers to the codecs that write and read entry data. Writing
 * streams the source through the chosen encoder, after any parameter bytes that the method's ZIP
 * framing puts first. Reading consumes or interprets those same bytes and streams the rest through
 * the matching decoder. Shrunk and imploded data are the exception: they are gathered whole in
 * memory, decoded there, and the result is written in one call.
 */
#include "lib/archive/ZipMethods.h"

#include "lib/archive/Implode.h"
#include "lib/archive/LzmaDecoder.h"
#include "lib/archive/LzmaEncoder.h"
#include "lib/archive/PpmdI1Platform.h"
#include "lib/archive/Unshrink.h"
#include "lib/archive/ZipFormat.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/Bzip2.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Deflate.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"

namespace vorlane {

namespace {

// The LZMA framing of ZIP: two bytes of coder version, then the size of the properties (5).
const unsigned char kLzmaPrefix[4] = {0x17, 0x01, 0x05, 0x00};

// Fills exactly n bytes. A read that returns zero bytes before that means the data ended early,
// and it counts as a failure.
bool readExactly(_voDataSource &source, unsigned char *buffer, uint32_t n, ProgressMonitor *monitor, LogBase &log)
{
    uint32_t got = 0;
    while (got < n) {
        uint32_t k = 0;
        if (!source.readSourceChunk(buffer + got, n - got, k, monitor, log) || k == 0)
            return false;
        got += k;
    }
    return true;
}

// The whole compressed data of an entry: the legacy decoders work on it in memory.
bool readAll(_voDataSource &source, DataBuffer &out, ProgressMonitor *monitor, LogBase &log)
{
    // Reads until a chunk of zero bytes arrives, appending each chunk to out, so memory grows with
    // the entry's compressed size.
    unsigned char buffer[65536];
    for (;;) {
        uint32_t k = 0;
        if (!source.readSourceChunk(buffer, sizeof buffer, k, monitor, log))
            return false;
        if (k == 0)
            return true;
        if (!out.append(buffer, k)) {
            log.logError("Out of memory for the compressed data.");
            return false;
        }
    }
}

// Always logs the method number; a description is added only for the few numbers listed.
void logUnsupported(int32_t method, LogBase &log)
{
    log.logError("Unsupported compression method.");
    log.logDataInt("_cMethod", method);
    switch (method) {
    case 10: log.logInfo("10 - PKWARE Data Compression Library Imploding (old IBM TERSE)"); break;
    case 18: log.logInfo("18 - File is compressed using IBM TERSE (new)"); break;
    case 19: log.logInfo("19 - IBM LZ77 z Architecture (PFS)"); break;
    case 96: log.logInfo("96 - JPG Compression"); break;
    case 97: log.logInfo("97 - WavPack compressed data"); break;
    default: break;
    }
}

} // namespace

// Deflate64, shrunk and imploded data are decoded by zipDecompressData but are never written.
bool zipCanCompressWith(int32_t method)
{
    return method == zipfmt::kMethodStored || method == zipfmt::kMethodDeflate || method == zipfmt::kMethodBzip2 ||
           method == zipfmt::kMethodLzma || method == zipfmt::kMethodPpmd;
}

uint16_t zipVersionNeededFor(int32_t method)
{
    // The value is the ZIP version needed to extract, as major version times ten plus minor, so 63
    // means version 6.3.
    switch (method) {
    case zipfmt::kMethodLzma:
    case zipfmt::kMethodPpmd: return 63;
    case zipfmt::kMethodBzip2: return 46;
    default: return 20;
    }
}

bool zipCompressData(int32_t method, int32_t level, _voDataSource &source, _voOutput &output,
                     ProgressMonitor *monitor, LogBase &log)
{
    switch (method) {
    case zipfmt::kMethodStored: {
        int64_t total = 0;
        if (!source.copyAllToOutput(output, total, monitor, log)) {
            log.logError("Failed to copy uncompressed file data to zip.");
            return false;
        }
        return true;
    }
    case zipfmt::kMethodDeflate: {
        _voIoParams io(monitor);
        if (!deflateFromSource(false, source, output, level, io, log)) {
            log.logError("Deflate source to output failed.");
            return false;
        }
        return true;
    }
    case zipfmt::kMethodBzip2: {
        VorlaneBzip2 bz;
        if (!bz.compressStream(source, output, log, monitor)) {
            log.logError("Failed to write BZIP2 compressed data.");
            return false;
        }
        return true;
    }
    case zipfmt::kMethodLzma:
        // These four bytes come before anything the encoder writes; zipDecompressData reads them
        // off before decoding LZMA.
        if (!output.writeBytesPM(kLzmaPrefix, sizeof kLzmaPrefix, monitor, log)) {
            log.logError("Failed to write LZMA params.");
            return false;
        }
        if (!lzmaCompressSourceToOutput(source, output, monitor, log)) {
            log.logError("Failed to write LZMA compressed data.");
            return false;
        }
        return true;
    case zipfmt::kMethodPpmd: {
        // The parameter word is written low byte first. The same word is decoded below for the
        // compressor, so a reader that decodes these two bytes gets the settings the data was made
        // with.
        const unsigned char word[2] = {kPpmdZipWriteParams & 0xFF, kPpmdZipWriteParams >> 8};
        if (!output.writeBytesPM(word, sizeof word, monitor, log)) {
            log.logError("Failed to write PPMD params.");
            return false;
        }
        const PpmdI1Params p = PpmdI1Params::fromWord(kPpmdZipWriteParams);
        _voIoParams io(monitor);
        PpmdI1Platform ppmd;
        if (!ppmd.compress(p.restoreMethod, p.order, p.memoryMiB, source, output, io, log)) {
            log.logError("Failed to PPMD compress to output.");
            return false;
        }
        return true;
    }
    default:
        log.logError("Invalid compression method.");
        log.logDataInt("compressionMethod", method);
        return false;
    }
}

bool zipDecompressData(int32_t method, uint16_t flags, _voDataSource &source, uint64_t uncompressedSize,
                       _voOutput &output, ProgressMonitor *monitor, LogBase &log)
{
    switch (method) {
    case zipfmt::kMethodStored: {
        LogContextExitor ctx(log, "fromUncompressed");
        int64_t total = 0;
        return source.copyAllToOutput(output, total, monitor, log);
    }
    case zipfmt::kMethodDeflate: {
        LogContextExitor ctx(log, "fromDeflated");
        return inflateToOutput(false, source, output, false, monitor, log);
    }
    case zipfmt::kMethodDeflate64: {
        LogContextExitor ctx(log, "fromEnhDeflated");
        // Deflate and Deflate64 share one inflater; the third argument is true only for Deflate64.
        return inflateToOutput(false, source, output, true, monitor, log);
    }
    case zipfmt::kMethodBzip2: {
        LogContextExitor ctx(log, "fromBzip2");
        VorlaneBzip2 bz;
        return bz.decompressStream(source, output, log, monitor);
    }
    case zipfmt::kMethodLzma: {
        LogContextExitor ctx(log, "fromLzma");
        unsigned char head[4];
        // The four prefix bytes are consumed here, so the decoder starts right after them.
        if (!readExactly(source, head, 4, monitor, log)) {
            log.logError("Failed to read initial 4 bytes of LZMA entry.");
            return false;
        }
        _voIoParams io(monitor);
        return lzmaDecompressToOutput(output, source, false, uncompressedSize, io, log);
    }
    case zipfmt::kMethodShrunk:
    case zipfmt::kMethodImploded: {
        LogContextExitor ctx(log, method == zipfmt::kMethodShrunk ? "fromShrunk" : "fromImploded");
        DataBuffer packed, plain;
        // The legacy decoders need all of their input plus the recorded size, so the data is read
        // in full first.
        if (!readAll(source, packed, monitor, log))
            return false;
        bool ok;
        if (method == zipfmt::kMethodShrunk) {
            ok = unshrinkData(packed.getData(), packed.getSize(), uncompressedSize, plain, log);
        } else {
            Implode implode;
            implode.setInput(packed.getData(), packed.getSize());
            // Bits 1 and 2 of the general-purpose flags are passed as the two imploding options,
            // bit 1 first.
            ok = implode.explode((flags & 2) != 0, (flags & 4) != 0, uncompressedSize, log, plain);
        }
        // Nothing is written when decoding fails.
        return ok && output.writeDb(plain, monitor, log);
    }
    case zipfmt::kMethodPpmd: {
        LogContextExitor ctx(log, "fromPpmd");
        unsigned char head[2];
        if (!readExactly(source, head, 2, monitor, log)) {
            log.logError("Failed to get 1st two bytes of PPMD compressed data.");
            return false;
        }
        // This is the same low-byte-first word that zipCompressData writes in front of PPMd data.
        const PpmdI1Params p = PpmdI1Params::fromWord(static_cast<uint16_t>(head[0] | head[1] << 8));
        if (log.isVerbose()) {
            log.logDataUInt32("maxModelOrder", p.order);
            log.logDataUInt32("subAllocatorSize", p.memoryMiB);
            log.logDataUInt32("modelRestorationMethod", p.restoreMethod);
        }
        _voIoParams io(monitor);
        PpmdI1Platform ppmd;
        return ppmd.decompress(p.restoreMethod, p.order, p.memoryMiB, uncompressedSize, source, output, io, log);
    }
    default:
        logUnsupported(method, log);
        return false;
    }
}

} // namespace vorlane
