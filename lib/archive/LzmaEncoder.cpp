/*
 * Compresses a data source into an output as a raw LZMA1 stream. The five property bytes go out
 * first. The loop then reads 128 KiB chunks, runs liblzma over them and writes each filled 64 KiB
 * buffer. A source that reports its end switches the coder to LZMA_FINISH. A failed read, write or
 * coding step makes the result false, and liblzma's state is ended on every exit after
 * initialisation.
 */
#include "lib/archive/LzmaEncoder.h"

#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"

#include <lzma.h>

#include <memory>
#include <new>

namespace vorlane {

namespace {

constexpr uint32_t kInputStep = 131072;
constexpr uint32_t kOutputBuffer = 65536;
constexpr uint32_t kDictionary = 1u << 24;

} // namespace

bool lzmaCompressSourceToOutput(_voDataSource &source, _voOutput &output, ProgressMonitor * /*monitor*/,
                                LogBase &log)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 5))
        return false;
    options.dict_size = kDictionary;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.mode = LZMA_MODE_NORMAL;
    options.nice_len = 32;
    options.mf = LZMA_MF_BT4;
    options.ext_flags = 0; // no end marker
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[kInputStep]);
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[kOutputBuffer]);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (!in || !out || lzma_raw_encoder(&strm, filters) != LZMA_OK) {
        lzma_end(&strm);
        return false;
    }
    // Byte 0 is (pb * 5 + lp) * 9 + lc = (2 * 5 + 0) * 9 + 3 = 93 and must agree with the options
    // set above. Bytes 1 to 4 give 0x01000000, the same value as kDictionary.
    const unsigned char props[5] = {(2 * 5 + 0) * 9 + 3, 0, 0, 0, 1}; // 16 MiB, little-endian
    bool ok = output.writeBytesPM(props, sizeof(props), nullptr, log);
    bool finishing = false;
    strm.next_out = out.get();
    strm.avail_out = kOutputBuffer;
    while (ok) {
        if (strm.avail_in == 0 && !finishing) {
            uint32_t count = 0;
            // The monitor is the caller's to drive; reading here reports no progress of its own.
            if (!source.readSourceChunk(in.get(), kInputStep, count, nullptr, log) && !source.atEnd()) {
                ok = false;
                break;
            }
            strm.next_in = in.get();
            strm.avail_in = count;
            // Finishing starts only when a read brings nothing and the source reports its end.
            // From then on no more reads happen and LZMA_FINISH is passed until the stream ends.
            finishing = count == 0 && source.atEnd();
            if (count == 0 && !finishing) {
                ok = false; // a source that neither delivers nor ends
                break;
            }
        }
        lzma_ret ret = lzma_code(&strm, finishing ? LZMA_FINISH : LZMA_RUN);
        // Output is written when the buffer is full or the stream has ended, so the last partial
        // buffer goes out before the break below.
        if (strm.avail_out == 0 || ret == LZMA_STREAM_END) {
            const uint32_t n = kOutputBuffer - static_cast<uint32_t>(strm.avail_out);
            if (n != 0 && !output.writeBytesPM(out.get(), n, nullptr, log))
                ok = false;
            strm.next_out = out.get();
            strm.avail_out = kOutputBuffer;
        }
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK)
            ok = false;
    }
    lzma_end(&strm);
    return ok;
}

} // namespace vorlane
