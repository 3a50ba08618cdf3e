// PPMd (ZIP method 98, order 8, 16 MiB, restart) on one 10 MB text file: the archive object
// creating and extracting the archive next to the 7z binary doing the same work with the same
// model settings (-mo=8 -mmem=16m, one thread) on the same file. Both read the input from the
// page cache and write the archive or the extracted file into the same temporary folder; 7z runs
// as a process, so its start-up (a few milliseconds) is included, which is small next to the
// coding of 10 MB. Both sides extract the archive that 7z made.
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

using namespace vorlane;
using namespace vorlane::testsupport;
namespace fs = std::filesystem;

namespace {

constexpr size_t kInputBytes = 10 << 20;

struct Inputs {
    TempDir root{"ppmdbench"};
    std::string folder, archive7z;
    Inputs()
    {
        folder = root.file("in");
        fs::create_directories(folder);
        writeFile(folder + "/doc.txt", benchtext::recordText(kInputBytes, 5));
        archive7z = root.file("made-by-7z.zip");
        runCommand("cd '" + folder + "' && 7z a -tzip -mm=PPMd -mo=8 -mmem=16m -mmt=1 '" + archive7z +
                   "' doc.txt >/dev/null");
    }
};

Inputs &inputs()
{
    static Inputs in;
    return in;
}

struct Xs {
    explicit Xs(const std::string &s) { x.setFromUtf8(s.c_str()); }
    operator const XString &() const { return x; }
    XString x;
};

enum Tool : int { kOurs, kSevenZip };

bool create(Tool tool, const std::string &zipPath)
{
    fs::remove(zipPath);
    if (tool == kSevenZip)
        return runCommand("cd '" + inputs().folder + "' && 7z a -tzip -mm=PPMd -mo=8 -mmem=16m -mmt=1 '" + zipPath +
                          "' doc.txt >/dev/null")
                   .exit == 0;
    ClsZip *z = ClsZip::create();
    z->zipSystem()->compressionMethod = 98;
    z->zipSystem()->hasMethodSetting = true;
    z->put_AppendFromDir(Xs(inputs().folder));
    z->put_FileName(Xs(zipPath));
    const bool ok = z->AppendFiles(Xs("*"), true, nullptr) && z->WriteZipAndClose(nullptr);
    z->decRefCount();
    return ok;
}

bool extract(Tool tool, const std::string &zipPath, const std::string &out)
{
    fs::remove_all(out);
    fs::create_directories(out);
    if (tool == kSevenZip)
        return runCommand("7z x -y -mmt=1 -o'" + out + "' '" + zipPath + "' >/dev/null").exit == 0;
    ClsZip *z = ClsZip::create();
    const bool ok = z->OpenZip(Xs(zipPath), nullptr) && z->Unzip(Xs(out), nullptr) >= 0;
    z->decRefCount();
    return ok && fs::file_size(out + "/doc.txt") == kInputBytes;
}

void BM_PpmdCompress(benchmark::State &state)
{
    const std::string zipPath = inputs().root.file("bench_create.zip");
    for (auto _ : state)
        if (!create(Tool(state.range(0)), zipPath))
            state.SkipWithError("create failed");
    state.counters["archive_bytes"] = double(fs::file_size(zipPath));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kInputBytes));
}

void BM_PpmdDecompress(benchmark::State &state)
{
    const std::string out = inputs().root.file("out");
    for (auto _ : state)
        if (!extract(Tool(state.range(0)), inputs().archive7z, out))
            state.SkipWithError("extract failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kInputBytes));
}

void toolArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"tool(0 ours,1 7z)"});
    for (int tool : {int(kOurs), int(kSevenZip)})
        b->Args({tool});
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_PpmdCompress)->Apply(toolArgs);
BENCHMARK(BM_PpmdDecompress)->Apply(toolArgs);
BENCHMARK_MAIN();
