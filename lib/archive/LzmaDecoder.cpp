/*
 * Decodes an LZMA stream whose five property bytes come first in the source, optionally followed
 * by an 8-byte little-endian uncompressed size. lzmaDecodeBuffered reads that header itself,
 * checks the dictionary size against a process-wide cap and sets up a liblzma raw LZMA1 decoder.
 * decodeLoop then moves data through 64 KB input and output blocks between a BufferedSource and a
 * BufferedOutput, checking the abort callback after each read and each write.
 * lzmaDecompressToOutput wraps plain sources and outputs in those buffered types.
 */
#include "lib/archive/LzmaDecoder.h"

#include "lib/core/LogBase.h"
#include "lib/runtime/BufferedIo.h"
#include "lib/runtime/IoParams.h"

#include <lzma.h>

#include <atomic>
#include <memory>
#include <new>

namespace vorlane {

namespace {

constexpr uint32_t kBlockSize = 65536;
constexpr uint32_t kMinDictionary = 4096;
// The default cap is 3 << 29 = 1,610,612,736 bytes (1.5 GiB), shared by every decode. It is atomic
// so it can be changed while other threads decode.
std::atomic<uint32_t> g_maxDictionary{3u << 29};

// Fails on a read error or on a read that returns no bytes, so a stream shorter than n fails.
bool readLzmaExactly(BufferedSource &source, unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    uint32_t got = 0;
    while (got < n) {
        uint32_t count = 0;
        bool end = false;
        if (!source.readBytes(bytes + got, n - got, count, end, io, log))
            return false;
        got += count;
        if (count == 0)
            return false;
    }
    return true;
}

int32_t decodeLoop(lzma_stream &strm, BufferedOutput &output, BufferedSource &source, uint64_t size,
                   _voIoParams &io, LogBase &log)
{
    std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[kBlockSize]);
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[kBlockSize]);
    if (!in || !out)
        return kLzmaDataError;
    const bool sizeKnown = size != kLzmaUnknownSize;
    uint64_t remaining = size;
    bool inputEnded = false;
    for (;;) {
        // Input is refilled only after liblzma has taken all of the last block. A false return
        // from readBytes counts as an error only when the source reports a failed read; otherwise
        // the count and end flag decide whether input has ended.
        if (strm.avail_in == 0 && !inputEnded) {
            uint32_t count = 0;
            bool end = false;
            if (!source.readBytes(in.get(), kBlockSize, count, end, io, log) && source.hasReadFailed())
                return kLzmaReadError;
            if (io.checkAbort(log))
                return kLzmaAborted;
            strm.next_in = in.get();
            strm.avail_in = count;
            inputEnded = count == 0 || end;
        }
        uint32_t room = kBlockSize;
        // With a known size, the output room never exceeds what is left, so the decoder cannot
        // write past the declared size.
        if (sizeKnown && remaining < room)
            room = static_cast<uint32_t>(remaining);
        strm.next_out = out.get();
        strm.avail_out = room;
        const size_t before = strm.avail_in;
        // Once no more input will come, LZMA_FINISH lets liblzma report a truncated stream instead
        // of waiting for more.
        lzma_ret ret = lzma_code(&strm, inputEnded ? LZMA_FINISH : LZMA_RUN);
        const uint32_t produced = room - static_cast<uint32_t>(strm.avail_out);
        if (produced != 0) {
            if (output.writeItems(out.get(), 1, produced, io) != produced || output.hasError())
                return kLzmaWriteError;
            if (io.checkAbort(log))
                return kLzmaAborted;
            remaining -= produced;
        }
        if (sizeKnown && remaining == 0)
            return kLzmaOk; // what follows the declared size is not read
        if (ret == LZMA_STREAM_END)
            return sizeKnown ? kLzmaDataError : kLzmaOk; // an end marker before the declared size
        if (ret != LZMA_OK)
            return kLzmaDataError;
        if (produced == 0 && before == strm.avail_in && inputEnded)
            return kLzmaDataError; // truncated: neither side moves any more
    }
}

} // namespace

uint32_t lzmaMaxDictionarySize() { return g_maxDictionary.load(); }
// Values under 4096 are raised to 4096.
void setLzmaMaxDictionarySize(uint32_t bytes) { g_maxDictionary.store(bytes < kMinDictionary ? kMinDictionary : bytes); }

// The buffered wrappers live only for this call, so the flush in lzmaDecodeBuffered is what writes
// the last bytes.
bool lzmaDecompressToOutput(_voOutput &output, _voDataSource &source, bool hasSizeField, uint64_t uncompressedSize,
                            _voIoParams &io, LogBase &log)
{
    BufferedOutput buffered;
    buffered.setOutput(&output);
    BufferedSource reader;
    reader.setSource(&source);
    return lzmaDecodeBuffered(buffered, reader, hasSizeField, uncompressedSize, io, log);
}

bool lzmaDecodeBuffered(BufferedOutput &output, BufferedSource &source, bool hasSizeField, uint64_t uncompressedSize,
                        _voIoParams &io, LogBase &log)
{
    unsigned char props[5];
    if (!readLzmaExactly(source, props, 5, io, log)) {
        log.logError("Failed to read LZMA properties bytes.");
        return false;
    }
    if (hasSizeField) {
        unsigned char sizeBytes[8];
        if (!readLzmaExactly(source, sizeBytes, 8, io, log)) {
            log.logError("Failed to read LZMA uncompressed size bytes.");
            return false;
        }
        uncompressedSize = 0;
        // Little-endian: the bytes 00 10 00 00 00 00 00 00 give 4096.
        for (int i = 7; i >= 0; --i)
            uncompressedSize = (uncompressedSize << 8) | sizeBytes[i];
    }
    // The first property byte is (pb * 5 + lp) * 9 + lc, with pb and lp at most 4 and lc at most
    // 8, so 224 is its largest valid value. For example, 93 decodes to lc 3, lp 0, pb 2.
    if (props[0] > 224) {
        log.logError("Failed to allocate for LZMA decoding.");
        return false;
    }
    uint32_t dictionary = static_cast<uint32_t>(props[1]) | static_cast<uint32_t>(props[2]) << 8 |
                          static_cast<uint32_t>(props[3]) << 16 | static_cast<uint32_t>(props[4]) << 24;
    if (dictionary < kMinDictionary)
        dictionary = kMinDictionary;
    // Checked before anything is allocated: the size comes from the archive.
    if (dictionary > lzmaMaxDictionarySize()) {
        log.logError("LZMA dictionary size exceeds the allowed maximum.");
        log.logDataUInt32("dictionarySize", dictionary);
        log.logDataUInt32("maxDictionarySize", lzmaMaxDictionarySize());
        return false;
    }
    // A dictionary larger than the whole output never fills.
    if (uncompressedSize != kLzmaUnknownSize && uncompressedSize < dictionary)
        dictionary = uncompressedSize < kMinDictionary ? kMinDictionary : static_cast<uint32_t>(uncompressedSize);

    lzma_options_lzma options{};
    options.dict_size = dictionary;
    options.lc = props[0] % 9;
    options.lp = (props[0] / 9) % 5;
    options.pb = props[0] / 45;
    // Allowing the end-of-payload marker lets a stream of unknown size end with one.
    // lzma_set_ext_size passes the uncompressed size to liblzma.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, uncompressedSize);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    // A raw decoder expects no header, because the header bytes were already consumed above.
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) {
        lzma_end(&strm);
        log.logError("Failed to allocate for LZMA decoding.");
        return false;
    }
    int32_t code = decodeLoop(strm, output, source, uncompressedSize, io, log);
    lzma_end(&strm);
    // The output is flushed whatever the result. A flush failure turns only a success into a write
    // error, so an earlier error code is kept.
    if (!output.flush(io) && code == kLzmaOk)
        code = kLzmaWriteError;
    if (code == kLzmaOk)
        return true;
    if (code == kLzmaAborted)
        log.logError("Aborted by application callback.");
    else
        log.logDataInt("LzmaError", code);
    return false;
}

} // namespace vorlane
