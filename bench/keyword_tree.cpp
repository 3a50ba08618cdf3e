// The multi-keyword tree finding 1,000 keywords in 100 MB of page text, next to a plain loop of
// memmem per keyword over the same text and python3's re with the keywords as one alternation
// (bench/keyword_tree_python.py, run through /usr/bin/python3 on the same text written to a
// file; it times the first 10 MB, since its rate does not depend on the length). Every side
// counts every occurrence, so the counts are printed and must agree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/document/KeywordTree.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

constexpr size_t kTextChars = 100u << 20;
constexpr int kKeywords = 1000;

uint32_t next(uint32_t &x) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) & 0xFFFFFF;
}

// Words "w00000" .. "w99999" and short fillers, with blanks and line ends, as page text is.
const std::u16string &text() {
    static std::u16string t = [] {
        std::u16string out;
        out.reserve(kTextChars + 16);
        uint32_t x = 1;
        char word[16];
        while (out.size() < kTextChars) {
            uint32_t r = next(x);
            int n = (r % 4 == 0) ? std::snprintf(word, sizeof word, "w%05u", r % 100000)
                                 : std::snprintf(word, sizeof word, "%s", (const char *[]){"the", "and", "EUR", "pays"}[r % 4]);
            for (int i = 0; i < n; ++i)
                out += char16_t(word[i]);
            out += (r % 13 == 0) ? u'\n' : u' ';
        }
        out.resize(kTextChars);
        return out;
    }();
    return t;
}

const std::vector<std::u16string> &keywords() {
    static std::vector<std::u16string> k = [] {
        std::vector<std::u16string> out;
        uint32_t x = 99;
        char word[16];
        while (out.size() < size_t(kKeywords)) {
            int n = std::snprintf(word, sizeof word, "w%05u", next(x) % 100000);
            std::u16string k(word, word + n);
            if (std::find(out.begin(), out.end(), k) == out.end())
                out.push_back(k);
        }
        return out;
    }();
    return k;
}

void BM_KeywordTreeWalk(benchmark::State &state) {
    CKeywordTree tree;
    for (const auto &k : keywords())
        tree.AddKeyword(CStringW(k), 0);
    tree.Build();
    const std::u16string &t = text();
    long matches = 0;
    for (auto _ : state) {
        matches = 0;
        tree.Walk(t.c_str(), [&](int32_t, int32_t) { ++matches; });
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = double(matches);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

void BM_KeywordTreeSearch(benchmark::State &state) {
    CKeywordTree tree;
    for (const auto &k : keywords())
        tree.AddKeyword(CStringW(k), 0);
    tree.Build();
    const std::u16string &t = text();
    CArray<CSearchMatch> matches;
    for (auto _ : state) {
        tree.Search(t.c_str(), matches);
        benchmark::DoNotOptimize(matches.GetSize());
    }
    state.counters["matches"] = double(matches.GetSize());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

void BM_MemmemLoop(benchmark::State &state) {
    const std::u16string &t = text();
    const char *bytes = reinterpret_cast<const char *>(t.data());
    const size_t size = t.size() * 2;
    long matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const auto &k : keywords()) {
            const size_t n = k.size() * 2;
            const char *p = bytes, *end = bytes + size;
            while (const char *hit = static_cast<const char *>(memmem(p, size_t(end - p), k.data(), n))) {
                // Only hits on whole UTF-16 units count.
                if ((hit - bytes) % 2 == 0)
                    ++matches;
                p = hit + 1;
            }
        }
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = double(matches);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

BENCHMARK(BM_KeywordTreeWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KeywordTreeSearch)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MemmemLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string scriptPath() {
    return std::string(VO_BENCH_DIR) + "/keyword_tree_python.py";
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The same text and keywords for python3 (characters per second = bytes of this ASCII text).
    TempFile textFile("text.txt"), keywordFile("keywords.txt");
    std::string ascii(text().begin(), text().end()), list;
    for (const auto &k : keywords())
        list += std::string(k.begin(), k.end()) + "\n";
    writeFile(textFile.path(), ascii);
    writeFile(keywordFile.path(), list);
    std::printf("\npython3 re alternation: %s",
                runCommand("/usr/bin/python3 " + scriptPath() + " " + textFile.path() + " " + keywordFile.path()).out.c_str());
    benchmark::Shutdown();
}
