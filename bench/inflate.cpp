// Inflate throughput of the library's own decoder next to zlib's inflate on the same
// streams: mail-like text and structured binary data, 1 MB and 64 MB, compressed by zlib at
// level 6 (raw deflate). Both decode into memory that is already allocated.
#include "lib/core/DataBuffer.h"
#include "lib/runtime/Inflate.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/Output.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>

using namespace vorlane;

namespace {

std::string textData(size_t n)
{
    // Twelve fragments, matching the % 12 below, so every index is in range.
    static const char *words[] = {"invoice ", "recipient ", "the ", "mail ", "document ", "\r\n",
                                  "42 ",      "page ",      "of ",  "Dispatch ", "report ", "sent "};
    std::string s;
    s.reserve(n + 16);
    // A fixed seed gives the same text on every run.
    uint32_t x = 2024;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 12];
    }
    // The last fragment can overshoot n, so the text is cut back to exactly n bytes.
    s.resize(n);
    return s;
}

// Records of little-endian numbers, short random runs and repeated blocks, as in archives
// and documents.
std::string binaryData(size_t n)
{
    std::string s;
    // The slack covers the most one step can add past n, 63 bytes from a copy, before the final
    // resize.
    s.reserve(n + 4096);
    uint32_t x = 77;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    while (s.size() < n) {
        // The top two bits choose a step: 0 appends 16 random bytes, 1 appends a value below 4096
        // in memory order, and 2 or 3 copy earlier bytes, so about half of the steps are copies.
        switch (next() >> 30) {
        case 0:
            for (int i = 0; i < 16; ++i)
                s += char(next() >> 24);
            break;
        case 1: {
            const uint32_t v = next() % 4096;
            s.append(reinterpret_cast<const char *>(&v), 4);
            break;
        }
        default:
            // Copies start only after 300 bytes, so from is at least size minus 300 and stays
            // inside the string.
            if (s.size() > 300) {
                const size_t from = s.size() - 1 - next() % 300;
                const size_t len = 4 + next() % 60;
                // Copying byte by byte lets a copy read its own output when it runs past the old
                // end, e.g. from at size minus 1 with len 4 repeats the last byte four times.
                for (size_t i = 0; i < len; ++i)
                    s += s[from + i];
            }
        }
    }
    s.resize(n);
    return s;
}

struct Sample {
    std::string plain;
    std::string packed;
};

const Sample &sample(bool text, size_t n)
{
    // The cache is keyed by kind and size, so each stream is generated and compressed once.
    static std::map<std::pair<bool, size_t>, Sample> cache;
    Sample &s = cache[{text, n}];
    if (s.plain.empty()) {
        s.plain = text ? textData(n) : binaryData(n);
        z_stream z{};
        // windowBits -15 gives raw deflate with no header or trailer, matching expectRawDeflate
        // and inflateInit2 with -15.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        s.packed.resize(deflateBound(&z, uLong(n)));
        z.next_in = reinterpret_cast<Bytef *>(s.plain.data());
        z.avail_in = uInt(n);
        z.next_out = reinterpret_cast<Bytef *>(s.packed.data());
        z.avail_out = uInt(s.packed.size());
        deflate(&z, Z_FINISH);
        // The buffer is shrunk from the bound to the real compressed length, so both decoders get
        // exactly the stream.
        s.packed.resize(z.total_out);
        deflateEnd(&z);
    }
    return s;
}

void BM_OurInflate(benchmark::State &state, bool text)
{
    const Sample &s = sample(text, size_t(state.range(0)));
    DataBuffer out;
    // Capacity for the whole output is reserved before the loop, so the timed decode writes into
    // memory that is already allocated.
    out.ensureCapacity(uint32_t(s.plain.size() + 64));
    LogNull log;
    for (auto _ : state) {
        out.clear();
        OutputDataBuffer sink(out);
        // A new decoder state for each pass, so nothing carries over from the previous decode.
        InflateState st;
        st.expectRawDeflate();
        uint32_t leftOver = 0;
        if (!st.inflateBlock(reinterpret_cast<const unsigned char *>(s.packed.data()), uint32_t(s.packed.size()),
                             leftOver, sink, nullptr, log) ||
            out.getSize() != s.plain.size())
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.plain.size()));
}

void BM_ZlibInflate(benchmark::State &state, bool text)
{
    const Sample &s = sample(text, size_t(state.range(0)));
    // The output buffer is allocated once, outside the loop, with 64 bytes to spare.
    std::string out(s.plain.size() + 64, '\0');
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.packed.data()));
        z.avail_in = uInt(s.packed.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        // One Z_FINISH call decodes everything; success needs Z_STREAM_END and exactly the
        // original length.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != s.plain.size())
            state.SkipWithError("zlib inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.plain.size()));
}

} // namespace

// Each decoder and data kind is registered at 1 MiB and 64 MiB.
BENCHMARK_CAPTURE(BM_OurInflate, text, true)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZlibInflate, text, true)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OurInflate, binary, false)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZlibInflate, binary, false)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
