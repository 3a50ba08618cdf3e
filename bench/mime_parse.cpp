// Loading a 20 MB message (plain and HTML bodies, four PDF attachments in base64) into the
// part tree, as a downloaded or opened .eml file is loaded. After the Google Benchmark run the
// binary has python3's email parser read the same message (bench/mime_parse_python.py) and
// prints both times side by side.
#include "lib/core/LogBase.h"
#include "lib/mime/ClsEmail.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace vorlane;

namespace {

// Number of rounds timed outside Google Benchmark; main divides the total time by this to get
// seconds per round.
constexpr int kRounds = 5;

std::string scriptPath() { return std::string(VO_BENCH_DIR) + "/mime_parse_python.py"; }

// On the first call, the Python script's make mode writes the message to a unique temporary path,
// which is then kept for the whole run.
const std::string &messagePath()
{
    static const std::string path = [] {
        const std::string p = testsupport::uniqueTempPath("bench_message.eml");
        testsupport::runCommand("python3 " + scriptPath() + " make '" + p + "'");
        return p;
    }();
    return path;
}

const std::string &message()
{
    // The message is read once. It is empty if the script wrote nothing, and main checks for that.
    static const std::string text = testsupport::readFile(messagePath());
    return text;
}

// Copies the text into a StringBuffer, so the copy is part of the timed work. It then parses the
// text and reads the part count before the last reference is dropped.
int32_t load(const std::string &text)
{
    ClsEmail *email = ClsEmail::createNew();
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
    LogNull log;
    email->setFromMimeText(sb, true, nullptr, false, log);
    // The part count is returned so that DoNotOptimize has a value that depends on the parse.
    const int32_t parts = email->getEmailImpl()->getNumParts();
    email->decRefCount();
    return parts;
}

void LoadLargeMessage(benchmark::State &state)
{
    const std::string &text = message();
    for (auto _ : state)
        benchmark::DoNotOptimize(load(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(LoadLargeMessage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The message is checked before any benchmark runs, so a missing python3 ends the program with
    // exit code 1 instead of timing an empty parse.
    if (message().empty()) {
        std::fprintf(stderr, "python3 could not write the message\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // This loop is timed by hand so that our figure is in seconds per round, the same form the
    // Python script reports.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        load(message());
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
    const std::string figures =
        testsupport::runCommand("python3 " + scriptPath() + " parse '" + messagePath() + "' " + std::to_string(kRounds))
            .out;
    double python = 0, pythonParseOnly = 0;
    // The script must print "parse_seconds X parse_only_seconds Y". If it does not, both values
    // stay 0.
    std::sscanf(figures.c_str(), "parse_seconds %lf parse_only_seconds %lf", &python, &pythonParseOnly);
    std::printf("\none %.1f MB message, %d rounds\n", static_cast<double>(message().size()) / 1e6, kRounds);
    std::printf("%-40s %10.1f ms\n", "ours (parse, decode, build the tree)", ours * 1000);
    std::printf("%-40s %10.1f ms\n", "python3 email (parse, decode leaves)", python * 1000);
    std::printf("%-40s %10.1f ms\n", "python3 email (parse only)", pythonParseOnly * 1000);
    // The ratio is python divided by ours, so a value above 1 means our parse is faster.
    if (ours > 0)
        std::printf("%-40s %10.1fx\n", "ratio (python / ours)", python / ours);
    std::remove(messagePath().c_str());
    return 0;
}
