// Base64 and quoted-printable throughput of ContentCoding, next to python3's C codecs
// (binascii) on the same data. After the Google Benchmark run, the binary runs
// bench/codecs_python.py (through python3) and prints both figures side by side in MB/s.
//
// Inputs come from one small generator that the Python script repeats exactly: binary data
// for base64, and mail-like text (printable ASCII with blanks, CRLF line ends and some 8-bit
// bytes) for quoted-printable.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/ContentCoding.h"
#include "testsupport/Process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

std::string binaryData(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char &c : s) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        c = static_cast<char>((x >> 16) & 0xFF);
    }
    return s;
}

std::string mailText(size_t n)
{
    std::string s;
    s.reserve(n);
    uint32_t x = 54321;
    int column = 0;
    while (s.size() < n) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        uint32_t b = (x >> 16) & 0xFF;
        if (column >= 70 && b < 64) {
            s += "\r\n";
            column = 0;
        } else if (b < 220) {
            s += static_cast<char>(b < 40 ? ' ' : 0x21 + b % 94);
            ++column;
        } else {
            s += static_cast<char>(0x80 + (b & 0x7F));
            ++column;
        }
    }
    s.resize(n);
    return s;
}

void Base64Encode(benchmark::State &state)
{
    std::string data = binaryData(static_cast<size_t>(state.range(0)));
    ContentCoding cc;
    for (auto _ : state) {
        StringBuffer sb;
        cc.encodeBase64(data.data(), static_cast<uint32_t>(data.size()), sb);
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Base64EncodeLine(benchmark::State &state)
{
    std::string data = binaryData(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        StringBuffer sb;
        ContentCoding::encodeBase64NoCrlf(data.data(), static_cast<uint32_t>(data.size()), sb);
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Base64Decode(benchmark::State &state)
{
    std::string data = binaryData(static_cast<size_t>(state.range(0)));
    ContentCoding cc;
    StringBuffer text;
    cc.encodeBase64(data.data(), static_cast<uint32_t>(data.size()), text);
    for (auto _ : state) {
        DataBuffer db;
        ContentCoding::decodeBase64ToDb(text.getString(), text.getSize(), db);
        benchmark::DoNotOptimize(db.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void QpEncode(benchmark::State &state)
{
    std::string data = mailText(static_cast<size_t>(state.range(0)));
    ContentCoding cc;
    for (auto _ : state) {
        StringBuffer sb;
        cc.encodeQuotedPrintable(data.data(), static_cast<uint32_t>(data.size()), sb);
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void QpDecode(benchmark::State &state)
{
    std::string data = mailText(static_cast<size_t>(state.range(0)));
    ContentCoding cc;
    StringBuffer text;
    cc.encodeQuotedPrintable(data.data(), static_cast<uint32_t>(data.size()), text);
    for (auto _ : state) {
        DataBuffer db;
        cc.decodeQuotedPrintable(text.getString(), text.getSize(), db);
        benchmark::DoNotOptimize(db.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Throughput is counted in bytes of the unencoded data in every benchmark, as in the script.
BENCHMARK(Base64Encode)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(Base64EncodeLine)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(Base64Decode)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(QpEncode)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(QpDecode)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Keeps the console output and remembers each run's bytes per second.
class CapturingReporter : public benchmark::ConsoleReporter {
public:
    // In the order the benchmarks ran.
    std::vector<std::pair<std::string, double>> bytesPerSecond;
    // With repetitions only the medians are kept, under the plain benchmark name.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                bytesPerSecond.emplace_back(run.run_name.str(), it->second);
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                bytesPerSecond.emplace_back(run.benchmark_name(), it->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string scriptPath()
{
    return std::string(VO_BENCH_DIR) + "/codecs_python.py";
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::map<std::string, double> python;
    const std::string figures = vorlane::testsupport::runCommand("python3 " + scriptPath()).out;
    for (const std::string &line : vorlane::testsupport::splitLines(figures)) {
        char name[128];
        double mbps = 0;
        if (std::sscanf(line.c_str(), "%127s %lf", name, &mbps) == 2)
            python[name] = mbps;
    }
    std::printf("\n%-22s %14s %18s %8s\n", "codec/size", "ours MB/s", "python3 binascii", "ratio");
    for (const auto &[name, bps] : reporter.bytesPerSecond) {
        auto it = python.find(name);
        if (it != python.end())
            std::printf("%-22s %14.1f %18.1f %8.2f\n", name.c_str(), bps / 1e6, it->second, bps / 1e6 / it->second);
        else
            std::printf("%-22s %14.1f %18s %8s\n", name.c_str(), bps / 1e6, "n/a", "");
    }
    return 0;
}
