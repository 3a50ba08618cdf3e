// JSON parse and emit of a generated 10 MB document, against python3's json module on the same
// file. The python figures are measured once by a python3 child (best of several runs, in CPU
// time like the library's rows) and shown as manual-time rows beside the library's rows.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/ClsJson.h"
#include "testsupport/Process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

using namespace vorlane;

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
};

const PythonFigures &pythonFigures()
{
    static PythonFigures figures = [] {
        PythonFigures f;
        const std::string script = "import json, sys, time\n"
                                   "text = sys.stdin.buffer.read().decode()\n"
                                   "best_l = best_d = 1e9\n"
                                   "for _ in range(5):\n"
                                   "    t = time.process_time(); doc = json.loads(text); best_l = min(best_l, time.process_time() - t)\n"
                                   "    t = time.process_time(); json.dumps(doc, separators=(\",\", \":\"), ensure_ascii=False)\n"
                                   "    best_d = min(best_d, time.process_time() - t)\n"
                                   "print(best_l, best_d)\n";
        const vorlane::testsupport::CommandResult r = vorlane::testsupport::runPython(script, document());
        if (r.exit != 0 || std::sscanf(r.out.c_str(), "%lf %lf", &f.loadsSeconds, &f.dumpsSeconds) != 2)
            f.loadsSeconds = f.dumpsSeconds = -1;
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
BENCHMARK(JsonEmit)->Unit(benchmark::kMillisecond);
BENCHMARK(PythonJsonDumps)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
