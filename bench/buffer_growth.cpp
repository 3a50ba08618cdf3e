// Growing buffers at 10 MB, 100 MB and 1 GB: emitting a parsed JSON document into a fresh
// StringBuffer, and inflating a raw deflate stream into a fresh DataBuffer. With growth that
// keeps appends amortised the time per byte stays flat as the size grows (a fixed growth step
// made it rise with the size: 50 MB of JSON took 26 times as long as 10 MB). Anchors on the
// same work, same sizes, in the same run: the same emit and inflate into a buffer already as
// large as the result (no growth at all), and zlib's inflate into a std::string that grows as
// the standard library grows it.
#include "bench/RecordText.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/Inflate.h"
#include "lib/runtime/Output.h"
#include "lib/text/ClsJson.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace vorlane;

namespace {

// A JSON document of at least n bytes: records like a saved export, repeated.
std::string jsonText(size_t n)
{
    std::string block;
    for (int id = 0; id < 4000; ++id) {
        char buf[256];
        snprintf(buf, sizeof buf,
                 ",\n    {\"id\": %d, \"name\": \"invoice %d\", \"amount\": %d.%02d, \"paid\": %s, \"note\": null, "
                 "\"to\": [\"billing@example.com\", %d], \"where\": {\"x\": %d, \"label\": \"caf\xc3\xa9\"}}",
                 id, id * 7, id * 13 % 10000, id % 100, id % 3 == 0 ? "true" : "false", id % 17, id % 101);
        block += buf;
    }
    std::string s = "{\n  \"records\": [\n    {\"id\": -1}";
    s.reserve(n + block.size() + 16);
    while (s.size() < n)
        s += block;
    s += "\n  ]\n}\n";
    return s;
}

// Mail-like text compressed by zlib (raw deflate, level 1 to keep setting up quick).
struct Packed {
    std::string packed;
    size_t plainSize = 0;
};

const Packed &packedText(size_t n)
{
    static std::map<size_t, Packed> cache;
    Packed &p = cache[n];
    if (p.plainSize != 0)
        return p;
    std::string plain = benchtext::recordText(n, 2024);
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    p.packed.resize(deflateBound(&z, uLong(n)));
    z.next_in = reinterpret_cast<Bytef *>(plain.data());
    z.avail_in = uInt(n);
    z.next_out = reinterpret_cast<Bytef *>(p.packed.data());
    z.avail_out = uInt(p.packed.size());
    deflate(&z, Z_FINISH);
    p.packed.resize(z.total_out);
    deflateEnd(&z);
    p.plainSize = n;
    return p;
}

// One parsed document per size, kept for the emit rows.
ClsJsonObject *parsedJson(size_t n, size_t &textSize)
{
    static std::map<size_t, std::pair<ClsJsonObject *, size_t>> cache;
    auto &entry = cache[n];
    if (entry.first == nullptr) {
        const std::string text = jsonText(n);
        entry.second = text.size();
        entry.first = ClsJsonObject::createNewCls();
        DataBuffer db;
        db.append(text.data(), static_cast<uint32_t>(text.size()));
        LogNull log;
        if (!entry.first->loadJson(db, log)) {
            entry.first->decRefCount();
            entry.first = nullptr;
        }
    }
    textSize = entry.second;
    return entry.first;
}

void JsonEmit(benchmark::State &state, bool presized)
{
    size_t textSize = 0;
    ClsJsonObject *o = parsedJson(size_t(state.range(0)), textSize);
    if (o == nullptr) {
        state.SkipWithError("parse failed");
        return;
    }
    LogNull log;
    uint32_t emitted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto out = std::make_unique<StringBuffer>();
        if (presized && emitted != 0)
            out->ensureRoom(emitted + 1);
        state.ResumeTiming();
        if (!o->emitToSb(*out, log))
            state.SkipWithError("emit failed");
        emitted = out->getSize();
        state.PauseTiming();
        out.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(emitted));
}

void OurInflate(benchmark::State &state, bool presized)
{
    const Packed &p = packedText(size_t(state.range(0)));
    LogNull log;
    for (auto _ : state) {
        state.PauseTiming();
        auto out = std::make_unique<DataBuffer>();
        if (presized)
            out->ensureCapacity(uint32_t(p.plainSize + 64));
        state.ResumeTiming();
        OutputDataBuffer sink(*out);
        InflateState st;
        st.expectRawDeflate();
        uint32_t leftOver = 0;
        if (!st.inflateBlock(reinterpret_cast<const unsigned char *>(p.packed.data()), uint32_t(p.packed.size()),
                             leftOver, sink, nullptr, log) ||
            out->getSize() != p.plainSize)
            state.SkipWithError("inflate failed");
        state.PauseTiming();
        out.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.plainSize));
}

void ZlibInflateGrowing(benchmark::State &state)
{
    const Packed &p = packedText(size_t(state.range(0)));
    for (auto _ : state) {
        auto out = std::make_unique<std::string>();
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(p.packed.data()));
        z.avail_in = uInt(p.packed.size());
        int rc = Z_OK;
        while (rc == Z_OK) {
            // Room for the next 64 KB at the end, as an appending caller makes it.
            const size_t used = out->size();
            out->resize(used + 65536);
            z.next_out = reinterpret_cast<Bytef *>(out->data() + used);
            z.avail_out = 65536;
            rc = inflate(&z, Z_NO_FLUSH);
            out->resize(used + 65536 - z.avail_out);
        }
        if (rc != Z_STREAM_END || out->size() != p.plainSize)
            state.SkipWithError("zlib inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out->data());
        state.PauseTiming();
        out.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.plainSize));
}

constexpr int64_t kMB = 1 << 20;

} // namespace

BENCHMARK_CAPTURE(JsonEmit, growing, false)->Arg(10 * kMB)->Arg(100 * kMB)->Arg(1024 * kMB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JsonEmit, presized, true)->Arg(10 * kMB)->Arg(100 * kMB)->Arg(1024 * kMB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OurInflate, growing, false)->Arg(10 * kMB)->Arg(100 * kMB)->Arg(1024 * kMB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OurInflate, presized, true)->Arg(10 * kMB)->Arg(100 * kMB)->Arg(1024 * kMB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibInflateGrowing)->Arg(10 * kMB)->Arg(100 * kMB)->Arg(1024 * kMB)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
