// StringBuffer against std::string doing the same work: many small appends, substring
// search, and replace-all (the buffer's own, against the find-and-append loop std::string
// needs; both start from a fresh copy of the text and end with the result in place), plus
// the same loop written with the buffer's appendUntilSubstr.
#include "lib/core/StringBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

using vorlane::StringBuffer;

namespace {

constexpr int kAppends = 10000;

// A mail-header-like text with the needle only near its end.
std::string makeHaystack(size_t size)
{
    std::string s;
    while (s.size() < size)
        s += "Received: from relay.example.org by mx.example.net; ";
    s += "X-Needle: found";
    return s;
}

// Text with many occurrences of the pattern to replace.
std::string makeReplaceText()
{
    std::string s;
    for (int i = 0; i < 4000; ++i)
        s += "line of text\r\n";
    return s;
}

void SbAppendSmall(benchmark::State &state)
{
    for (auto _ : state) {
        StringBuffer sb;
        for (int i = 0; i < kAppends; ++i) {
            sb.append("key=");
            sb.appendInt(i);
            sb.appendChar(';');
        }
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(SbAppendSmall);

void StdAppendSmall(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kAppends; ++i) {
            s += "key=";
            s += std::to_string(i);
            s += ';';
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(StdAppendSmall);

void SbFindSubstr(benchmark::State &state)
{
    StringBuffer sb(makeHaystack(static_cast<size_t>(state.range(0))).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(sb.findSubstr("X-Needle"));
        benchmark::DoNotOptimize(sb.containsSubstring("absent-token"));
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(sb.getSize()));
}
BENCHMARK(SbFindSubstr)->Arg(1 << 10)->Arg(64 << 10);

void StdFindSubstr(benchmark::State &state)
{
    std::string s = makeHaystack(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.find("X-Needle"));
        benchmark::DoNotOptimize(s.find("absent-token") != std::string::npos);
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(s.size()));
}
BENCHMARK(StdFindSubstr)->Arg(1 << 10)->Arg(64 << 10);

void SbFindIgnoreCase(benchmark::State &state)
{
    StringBuffer sb(makeHaystack(64 << 10).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(sb.containsSubstringIgnoreCase("x-needle"));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sb.getSize()));
}
BENCHMARK(SbFindIgnoreCase);

// Replaces every CRLF of the text by the replacement, in place.
void sbReplaceCrlf(benchmark::State &state, const char *replacement)
{
    const std::string source = makeReplaceText();
    StringBuffer sb;
    for (auto _ : state) {
        sb.setString(source.c_str());
        benchmark::DoNotOptimize(sb.replaceAll("\r\n", replacement));
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

// A one-character replacement goes in as a character, as one would write it.
template <typename Replacement>
void stdReplaceCrlf(benchmark::State &state, Replacement replacement)
{
    const std::string source = makeReplaceText();
    std::string s;
    for (auto _ : state) {
        s = source;
        std::string out;
        size_t pos = 0;
        for (size_t hit; (hit = s.find("\r\n", pos)) != std::string::npos; pos = hit + 2) {
            out.append(s, pos, hit - pos);
            out += replacement;
        }
        out.append(s, pos, std::string::npos);
        s.swap(out);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

// CRLF by LF.
void SbReplaceAll(benchmark::State &state) { sbReplaceCrlf(state, "\n"); }
BENCHMARK(SbReplaceAll);
void StdReplaceAll(benchmark::State &state) { stdReplaceCrlf(state, '\n'); }
BENCHMARK(StdReplaceAll);

// CRLF by CRLF and a tab (as in folding a header line): the text grows by a byte a line.
void SbReplaceAllLonger(benchmark::State &state) { sbReplaceCrlf(state, "\r\n\t"); }
BENCHMARK(SbReplaceAllLonger);
void StdReplaceAllLonger(benchmark::State &state) { stdReplaceCrlf(state, std::string_view("\r\n\t")); }
BENCHMARK(StdReplaceAllLonger);

// The same rewrite spelled out with appendUntilSubstr into a second buffer.
void SbAppendUntilReplace(benchmark::State &state)
{
    StringBuffer source(makeReplaceText().c_str());
    for (auto _ : state) {
        StringBuffer out;
        uint32_t pos = 0;
        uint32_t distance = 0;
        while (source.appendUntilSubstr("\r\n", pos, &distance, out)) {
            out.appendChar('\n');
            pos += distance + 2;
        }
        out.append(source.getStringAt(pos));
        benchmark::DoNotOptimize(out.getString());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.getSize()));
}
BENCHMARK(SbAppendUntilReplace);

void StdFindAppendReplace(benchmark::State &state)
{
    std::string source = makeReplaceText();
    for (auto _ : state) {
        std::string out;
        size_t pos = 0;
        for (size_t hit; (hit = source.find("\r\n", pos)) != std::string::npos; pos = hit + 2) {
            out.append(source, pos, hit - pos);
            out += '\n';
        }
        out.append(source, pos, std::string::npos);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(StdFindAppendReplace);

} // namespace

BENCHMARK_MAIN();
