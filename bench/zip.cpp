// Creating and extracting archives: 10,000 small files, and one file of 1 GB, deflated at level
// 6, by the archive object next to Info-ZIP zip/unzip and python3's zipfile doing the same work
// on the same files (all in the page cache; the other tools run as processes, their start-up
// included, which is small next to the work).
#include "bench/RecordText.h"
#include "lib/archive/ClsZip.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/XString.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testsupport;
namespace fs = std::filesystem;

namespace {

// The two inputs, made once: a folder of 10,000 files of 200 bytes to 8 KB, and a 1 GB file.
struct Inputs {
    TempDir root{"zipbench"};
    std::string small, big;
    Inputs()
    {
        small = root.file("small");
        for (int i = 0; i < 10000; ++i) {
            const std::string dir = small + "/d" + std::to_string(i / 500);
            fs::create_directories(dir);
            writeFile(dir + "/f" + std::to_string(i) + ".txt", benchtext::recordText(200 + (i * 797) % 8000, i));
        }
        big = root.file("big");
        fs::create_directories(big);
        FILE *f = std::fopen((big + "/one.bin").c_str(), "wb");
        const std::string block = benchtext::recordText(1 << 20, 5);
        for (int i = 0; i < 1024; ++i) {
            std::fwrite(block.data(), 1, block.size(), f);
            std::fwrite(&i, sizeof i, 1, f); // no two megabytes alike
        }
        std::fclose(f);
    }
};

Inputs &inputs()
{
    static Inputs in;
    return in;
}

std::string folderOf(int which) { return which == 0 ? inputs().small : inputs().big; }

struct Xs {
    explicit Xs(const std::string &s) { x.setFromUtf8(s.c_str()); }
    operator const XString &() const { return x; }
    XString x;
};

bool createOurs(const std::string &folder, const std::string &zipPath)
{
    ClsZip *z = ClsZip::create();
    z->put_AppendFromDir(Xs(folder));
    z->put_FileName(Xs(zipPath));
    const bool ok = z->AppendFiles(Xs("*"), true, nullptr) && z->WriteZipAndClose(nullptr);
    z->decRefCount();
    return ok;
}

const char *kPythonScript = R"PY(
import zipfile, sys, os
mode, folder, zpath, out = sys.argv[1:5]
if mode == 'create':
    with zipfile.ZipFile(zpath, 'w', zipfile.ZIP_DEFLATED) as z:
        for root, dirs, names in os.walk(folder):
            for n in names:
                p = os.path.join(root, n)
                z.write(p, os.path.relpath(p, folder))
else:
    zipfile.ZipFile(zpath).extractall(out)
)PY";

std::string pythonScript()
{
    static TempFile f("zipbench.py");
    static bool written = writeFile(f.path(), kPythonScript);
    (void)written;
    return f.path();
}

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

enum Tool : int { kOurs, kInfoZip, kPython };

// Written-back data of one run must not be paid for by the next one: each run starts with the
// page cache clean.
void settle() { ::sync(); }

bool create(Tool tool, const std::string &folder, const std::string &zipPath)
{
    switch (tool) {
    case kOurs: return createOurs(folder, zipPath);
    case kInfoZip: return runCommand("cd '" + folder + "' && zip -q -r -6 '" + zipPath + "' .").exit == 0;
    default: return runCommand(python() + " " + pythonScript() + " create '" + folder + "' '" + zipPath + "' -").exit == 0;
    }
}

bool extract(Tool tool, const std::string &zipPath, const std::string &out)
{
    switch (tool) {
    case kOurs: {
        ClsZip *z = ClsZip::create();
        const bool ok = z->OpenZip(Xs(zipPath), nullptr) && z->Unzip(Xs(out), nullptr) >= 0;
        z->decRefCount();
        return ok;
    }
    case kInfoZip: return runCommand("unzip -q -o '" + zipPath + "' -d '" + out + "'").exit == 0;
    default: return runCommand(python() + " " + pythonScript() + " extract - '" + zipPath + "' '" + out + "'").exit == 0;
    }
}

int64_t folderBytes(int which) { return which == 0 ? int64_t(10000) * 4200 : int64_t(1024) * ((1 << 20) + 4); }

void BM_Create(benchmark::State &state)
{
    const Tool tool = Tool(state.range(0));
    const int which = int(state.range(1));
    const std::string zipPath = inputs().root.file("bench_create.zip");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(zipPath);
        settle();
        state.ResumeTiming();
        if (!create(tool, folderOf(which), zipPath))
            state.SkipWithError("create failed");
    }
    state.SetBytesProcessed(state.iterations() * folderBytes(which));
}

void BM_Extract(benchmark::State &state)
{
    const Tool tool = Tool(state.range(0));
    const int which = int(state.range(1));
    // The same archive (made by Info-ZIP) for every extractor.
    const std::string zipPath = inputs().root.file(which == 0 ? "small.zip" : "big.zip");
    if (!fs::exists(zipPath))
        create(kInfoZip, folderOf(which), zipPath);
    const std::string out = inputs().root.file("out");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        settle();
        state.ResumeTiming();
        if (!extract(tool, zipPath, out))
            state.SkipWithError("extract failed");
    }
    state.SetBytesProcessed(state.iterations() * folderBytes(which));
}

void toolArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"tool(0 ours,1 info-zip,2 python)", "input(0 10k files,1 1GB)"});
    for (int which : {0, 1})
        for (int tool : {int(kOurs), int(kInfoZip), int(kPython)})
            b->Args({tool, which});
    b->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_Create)->Apply(toolArgs);
BENCHMARK(BM_Extract)->Apply(toolArgs);
BENCHMARK_MAIN();
