// LZMA decoding (ZIP method 14 data: five property bytes, then the raw LZMA1 stream) of a 10 MB
// record text: our decoder, which drives liblzma's raw decoder through the library's buffered
// source and output, next to liblzma's raw decoder called directly on the same bytes. Both
// write into a buffer already sized and touched, so neither pays for growing its output.
#include "bench/RecordText.h"
#include "lib/archive/LzmaDecoder.h"
#include "lib/archive/LzmaEncoder.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

// Size of the plain text: 10 << 20 is 10,485,760 bytes, and each decode round must give back
// exactly this many.
constexpr size_t kPlainBytes = 10 << 20;

// Holds the record text made from seed 11 and its LZMA form. The LZMA form is five property bytes
// followed by the raw stream, which is why the liblzma side reads offsets 0 to 4 and then starts
// at 5.
struct Data {
    std::string plain = benchtext::recordText(kPlainBytes, 11);
    DataBuffer coded;
    Data()
    {
        _voMemoryDataSource source(plain.data(), plain.size());
        OutputDataBuffer out(coded);
        LogNull log;
        lzmaCompressSourceToOutput(source, out, nullptr, log);
    }
};

const Data &data()
{
    // A function-local static is built on the first call only. Both benchmarks call it before
    // their timed loop, so generating and compressing the text is never timed.
    static const Data d;
    return d;
}

void OursLzmaDecode(benchmark::State &state)
{
    const Data &d = data();
    DataBuffer target;
    // Capacity is taken before the loop, so the first timed round does not pay for growing the
    // buffer.
    target.ensureCapacity(static_cast<uint32_t>(d.plain.size() + 1));
    for (auto _ : state) {
        target.clear();
        // ensureCapacity runs again after clear, so each round starts with room for at least
        // plain.size() + 1 bytes.
        target.ensureCapacity(static_cast<uint32_t>(d.plain.size() + 1));
        _voMemoryDataSource source(d.coded.getData(), d.coded.getSize());
        OutputDataBuffer out(target);
        _voIoParams io(nullptr);
        LogNull log;
        // Success needs both a true result and exactly plain.size() bytes out. On failure the run
        // is marked and the loop left, since every later round would repeat the same failure.
        if (!lzmaDecompressToOutput(out, source, false, d.plain.size(), io, log) ||
            target.getSize() != d.plain.size()) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(target.getData());
    }
    // Throughput is counted in decompressed bytes, the same measure as the liblzma benchmark uses.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.plain.size()));
}

void LiblzmaRawDecode(benchmark::State &state)
{
    const Data &d = data();
    const unsigned char *coded = d.coded.getData();
    std::vector<unsigned char> target(d.plain.size());
    std::memset(target.data(), 0, target.size());
    for (auto _ : state) {
        lzma_options_lzma options{};
        // Bytes 1 to 4 hold the dictionary size, little-endian.
        options.dict_size = uint32_t(coded[1]) | uint32_t(coded[2]) << 8 | uint32_t(coded[3]) << 16 |
                            uint32_t(coded[4]) << 24;
        // Byte 0 packs (pb * 5 + lp) * 9 + lc. For example, 93 gives lc = 93 % 9 = 3, lp = (93 /
        // 9) % 5 = 10 % 5 = 0 and pb = 93 / 45 = 2.
        options.lc = coded[0] % 9;
        options.lp = (coded[0] / 9) % 5;
        options.pb = coded[0] / 45;
        // The filter chain ends with an LZMA_VLI_UNKNOWN entry.
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        // A fresh stream is set up every round, so decoder set-up is timed, as it is on our side.
        lzma_stream strm = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&strm, filters) != LZMA_OK) {
            state.SkipWithError("liblzma set-up failed");
            break;
        }
        strm.next_in = coded + 5;
        strm.avail_in = d.coded.getSize() - 5;
        strm.next_out = target.data();
        strm.avail_out = target.size();
        // Decoding runs until the output buffer is full, the stream ends, or liblzma reports an
        // error. Success is judged only by whether all plain.size() bytes were written.
        while (strm.avail_out != 0) {
            const lzma_ret ret = lzma_code(&strm, LZMA_RUN);
            if (ret != LZMA_OK && ret != LZMA_STREAM_END)
                break;
            if (ret == LZMA_STREAM_END)
                break;
        }
        const bool ok = strm.avail_out == 0;
        // lzma_end runs before the success check, so the decoder's memory is released on both
        // paths.
        lzma_end(&strm);
        if (!ok) {
            state.SkipWithError("liblzma decode failed");
            break;
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.plain.size()));
}

} // namespace

BENCHMARK(OursLzmaDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(LiblzmaRawDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
