// Building and rendering the messages the plug-in sends: sender, recipient, subject, a plain
// text body and a 200 KB PDF attachment read from a file, rendered as the mail manager sends
// it. After the Google Benchmark run the binary has python3's email package build and render
// the same 1,000 messages (bench/mime_python.py) and prints both rates side by side.
// A second pair renders one message with a 40 MB attachment in memory and, as the anchor, writes
// the same message to a file: the two must stay in the same range (both linear in the size).
#include "lib/core/LogBase.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/VoEmail.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace vorlane;

namespace {

constexpr int kMessages = 1000;
constexpr size_t kAttachmentSize = 200 * 1024;

std::string randomFile(const char *name, size_t size)
{
    const std::string p = testsupport::uniqueTempPath(name);
    std::string bytes(size, '\0');
    uint32_t x = 777;
    for (char &c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    testsupport::writeFile(p, bytes);
    return p;
}

const std::string &attachmentPath()
{
    static const std::string path = randomFile("bench_attachment.pdf", kAttachmentSize);
    return path;
}

constexpr size_t kLargeAttachmentSize = 40u * 1024 * 1024;

const std::string &largeAttachmentPath()
{
    static const std::string path = randomFile("bench_large_attachment.pdf", kLargeAttachmentSize);
    return path;
}

void largeMessage(VoEmail &e)
{
    e.put_Utf8(true);
    e.put_From("Billing Office <billing@example.com>");
    e.AddTo("Customer", "customer@example.com");
    e.put_Subject("Annual archive");
    e.put_Body("The archive is attached.\r\n");
    VoString ct;
    e.AddFileAttachment(largeAttachmentPath().c_str(), ct);
}

void RenderLargeInMemory(benchmark::State &state)
{
    VoEmail e;
    largeMessage(e);
    LogNull log;
    {
        // One untimed round on each side, so that both measure with memory the process has
        // used before (the first touch of fresh memory costs far more than the work).
        StringBuffer warm;
        e.getEmail()->renderMime(warm, "VOX-", log);
    }
    for (auto _ : state) {
        StringBuffer out;
        e.getEmail()->renderMime(out, "VOX-", log);
        benchmark::DoNotOptimize(out.getSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeAttachmentSize));
}
BENCHMARK(RenderLargeInMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

void SaveLargeToFile(benchmark::State &state)
{
    VoEmail e;
    largeMessage(e);
    const std::string path = testsupport::uniqueTempPath("bench_large.eml");
    e.SaveEml(path.c_str()); // the untimed round, as above
    for (auto _ : state)
        e.SaveEml(path.c_str());
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeAttachmentSize));
}
BENCHMARK(SaveLargeToFile)->Iterations(3)->Unit(benchmark::kMillisecond);

size_t buildAndRender(int i)
{
    VoEmail e;
    e.put_Utf8(true);
    e.put_From("Billing Office <billing@example.com>");
    const std::string n = std::to_string(i);
    e.AddTo(("Customer " + n).c_str(), ("customer" + n + "@example.com").c_str());
    e.put_Subject(("Invoice " + n + " for December").c_str());
    e.put_Body(("Hello,\r\nplease find invoice " + n + " attached.\r\n\r\nRegards\r\n").c_str());
    VoString ct;
    e.AddFileAttachment(attachmentPath().c_str(), ct);
    StringBuffer out;
    LogNull log;
    e.getEmail()->renderMime(out, "VOX-", log);
    return out.getSize();
}

void BuildAndRender(benchmark::State &state)
{
    size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        bytes += buildAndRender(i++);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes/msg"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BuildAndRender)->Iterations(kMessages)->Unit(benchmark::kMicrosecond);

std::string scriptPath()
{
    return std::string(VO_BENCH_DIR) + "/mime_python.py";
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessages; ++i)
        buildAndRender(i);
    const double ours = kMessages / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string figures = testsupport::runCommand("python3 " + scriptPath() + " '" + attachmentPath() +
                                                        "' " + std::to_string(kMessages))
                                    .out;
    double python = 0;
    std::sscanf(figures.c_str(), "messages_per_second %lf", &python);
    std::printf("\n%d messages with a %zu KB attachment each\n", kMessages, kAttachmentSize / 1024);
    std::printf("%-28s %12.1f messages/s\n", "ours (build + render)", ours);
    std::printf("%-28s %12.1f messages/s\n", "python3 email package", python);
    if (python > 0)
        std::printf("%-28s %12.1fx\n", "ratio", ours / python);
    std::remove(attachmentPath().c_str());
    std::remove(largeAttachmentPath().c_str());
    return 0;
}
