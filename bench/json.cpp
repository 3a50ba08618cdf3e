// JSON parse and emit of a generated 10 MB document, against python3's json module on the same
// file. The python figures are measured once by a python3 child (json_python.py: best of
// several runs, in CPU time like the library's rows) and shown as manual-time rows beside the
// library's rows. JsonPeakMemory sets the heap a parse takes at its peak against what python's
// tracemalloc counts for json.loads, both per byte of text.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/ClsJson.h"
#include "lib/text/Json.h"
#include "lib/text/tests/JsonNodeWalk.h"
#include "testsupport/Process.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

using namespace vorlane;

// Heap accounting for JsonPeakMemory: while counting is on, every block is counted at its
// usable size (at least what was asked), from allocation to release. The allocator entry
// points are replaced for the whole program and hand on to the C library's own.
extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t count, size_t n);
void *__libc_realloc(void *p, size_t n);
void *__libc_memalign(size_t alignment, size_t n);
void __libc_free(void *p);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_heapNow{0};
std::atomic<int64_t> g_heapPeak{0};

void *counted(void *p)
{
    if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
        const int64_t now = g_heapNow.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                            static_cast<int64_t>(malloc_usable_size(p));
        int64_t peak = g_heapPeak.load();
        while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void uncount(void *p)
{
    if (p != nullptr && g_counting.load(std::memory_order_relaxed))
        g_heapNow.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

} // namespace

extern "C" {
void *malloc(size_t n) { return counted(__libc_malloc(n)); }
void *calloc(size_t count, size_t n) { return counted(__libc_calloc(count, n)); }
void free(void *p)
{
    uncount(p);
    __libc_free(p);
}
void *realloc(void *p, size_t n)
{
    uncount(p);
    void *q = __libc_realloc(p, n);
    // A failed realloc keeps the old block.
    return counted(q != nullptr || n == 0 ? q : p);
}
void *memalign(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n)); }
void *aligned_alloc(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n)); }
int posix_memalign(void **out, size_t alignment, size_t n)
{
    void *p = counted(__libc_memalign(alignment, n));
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

constexpr size_t kTargetSize = 10u * 1024u * 1024u;

// Records with strings (some escaped, some non-ASCII), integers, floats, booleans, nulls,
// small arrays and nested objects, pretty-printed like a typical saved document.
std::string makeDocument()
{
    std::mt19937 rng(10);
    const char *const words[] = {"alpha", "beta", "gamma", "delta", "mail", "pdf", "smtp", "caf\xc3\xa9",
                                 "line\\nbreak", "quote\\\"d", "\xe2\x82\xac", "tab\\tbed"};
    std::string s = "{\n  \"generator\": \"bench\",\n  \"records\": [\n";
    int id = 0;
    while (s.size() < kTargetSize) {
        if (id != 0)
            s += ",\n";
        char buf[512];
        snprintf(buf, sizeof buf,
                 "    {\"id\": %d, \"name\": \"%s %s\", \"score\": %d.%03d, \"active\": %s, \"note\": null, "
                 "\"tags\": [\"%s\", \"%s\", %d], \"where\": {\"x\": %d, \"y\": -%d, \"label\": \"%s\"}}",
                 id, words[rng() % 12], words[rng() % 12], static_cast<int>(rng() % 1000),
                 static_cast<int>(rng() % 1000), rng() % 2 ? "true" : "false", words[rng() % 12], words[rng() % 12],
                 static_cast<int>(rng() % 100000), static_cast<int>(rng() % 5000), static_cast<int>(rng() % 5000),
                 words[rng() % 12]);
        s += buf;
        ++id;
    }
    s += "\n  ]\n}\n";
    return s;
}

const std::string &document()
{
    static const std::string doc = makeDocument();
    return doc;
}

struct PythonFigures {
    double loadsSeconds = -1;
    double dumpsSeconds = -1;
    double peakPerByte = -1;
};

const PythonFigures &pythonFigures()
{
    static PythonFigures figures = [] {
        PythonFigures f;
        const vorlane::testsupport::CommandResult r =
            vorlane::testsupport::runCommand("python3 " VO_BENCH_DIR "/json_python.py", document());
        if (r.exit != 0 ||
            std::sscanf(r.out.c_str(), "%lf %lf %lf", &f.loadsSeconds, &f.dumpsSeconds, &f.peakPerByte) != 3)
            f = PythonFigures();
        return f;
    }();
    return figures;
}

void JsonParse(benchmark::State &state)
{
    const std::string &doc = document();
    for (auto _ : state) {
        ClsJsonObject *o = ClsJsonObject::createNewCls();
        DataBuffer db;
        db.append(doc.data(), static_cast<uint32_t>(doc.size()));
        LogNull log;
        if (!o->loadJson(db, log))
            state.SkipWithError("parse failed");
        o->decRefCount();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The same without the deletion of the tree (python's figure includes freeing the previous
// document, so JsonParse is the comparable row).
void JsonParseOnly(benchmark::State &state)
{
    const std::string &doc = document();
    for (auto _ : state) {
        ClsJsonObject *o = ClsJsonObject::createNewCls();
        DataBuffer db;
        db.append(doc.data(), static_cast<uint32_t>(doc.size()));
        LogNull log;
        if (!o->loadJson(db, log))
            state.SkipWithError("parse failed");
        state.PauseTiming();
        o->decRefCount();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void JsonEmit(benchmark::State &state)
{
    const std::string &doc = document();
    ClsJsonObject *o = ClsJsonObject::createNewCls();
    DataBuffer db;
    db.append(doc.data(), static_cast<uint32_t>(doc.size()));
    LogNull log;
    o->loadJson(db, log);
    for (auto _ : state) {
        StringBuffer out;
        if (!o->emitToSb(out, log))
            state.SkipWithError("emit failed");
        benchmark::DoNotOptimize(out.getSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    o->decRefCount();
}

// The heap the parse holds at its peak, over the text's size. The text reaches the parser in
// a buffer made beforehand (as python's str is); the document keeps that buffer, so it counts
// once more in the second figure.
void JsonPeakMemory(benchmark::State &state)
{
    const std::string &doc = document();
    double peakPerByte = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClsJsonObject *o = ClsJsonObject::createNewCls();
        DataBuffer db;
        db.append(doc.data(), static_cast<uint32_t>(doc.size()));
        LogNull log;
        g_heapNow = 0;
        g_heapPeak = 0;
        g_counting = true;
        state.ResumeTiming();
        if (!o->loadJson(db, log))
            state.SkipWithError("parse failed");
        state.PauseTiming();
        g_counting = false;
        peakPerByte = static_cast<double>(g_heapPeak.load()) / static_cast<double>(doc.size());
        o->decRefCount();
        state.ResumeTiming();
    }
    state.counters["peak_per_byte"] = peakPerByte;
    state.counters["with_text"] = peakPerByte + 1.0;
}

// The same after every object and array has been asked for its members or elements, so that
// the whole tree is in nodes (the most a parsed document can take).
void JsonPeakMemoryEveryNode(benchmark::State &state)
{
    const std::string &text = document();
    double peakPerByte = 0;
    for (auto _ : state) {
        _voJsonDoc *doc = _voJsonDoc::create();
        DataBuffer db;
        db.append(text.data(), static_cast<uint32_t>(text.size()));
        LogNull log;
        g_heapNow = 0;
        g_heapPeak = 0;
        g_counting = true;
        if (!parseJsonDoc(doc, db, nullptr, log))
            state.SkipWithError("parse failed");
        visitAllJsonNodes(doc->m_root);
        g_counting = false;
        peakPerByte = static_cast<double>(g_heapPeak.load()) / static_cast<double>(text.size());
        delete doc;
    }
    state.counters["peak_per_byte"] = peakPerByte;
    state.counters["with_text"] = peakPerByte + 1.0;
}

void PythonJsonPeakMemory(benchmark::State &state)
{
    const PythonFigures &f = pythonFigures();
    if (f.peakPerByte < 0) {
        state.SkipWithError("python3 not available");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(f.loadsSeconds);
    state.counters["peak_per_byte"] = f.peakPerByte;
}

void PythonRow(benchmark::State &state, bool loads)
{
    const PythonFigures &f = pythonFigures();
    const double seconds = loads ? f.loadsSeconds : f.dumpsSeconds;
    if (seconds < 0) {
        state.SkipWithError("python3 not available");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void PythonJsonLoads(benchmark::State &state) { PythonRow(state, true); }
void PythonJsonDumps(benchmark::State &state) { PythonRow(state, false); }

} // namespace

BENCHMARK(JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(PythonJsonLoads)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonPeakMemoryEveryNode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PythonJsonPeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonEmit)->Unit(benchmark::kMillisecond);
BENCHMARK(PythonJsonDumps)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Freed memory stays with the process between iterations, as python's allocator keeps its
    // arenas: every iteration then parses into warm memory instead of first taking fresh pages
    // from the kernel (which, on a virtual machine, can cost more than the parse).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
