// Code-page conversion speed: the library's converter against glibc's iconv on the same text.
// UTF-8 <-> UTF-16LE, UTF-8 <-> windows-1252 and UTF-8 <-> Shift_JIS (windows-932).
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <string>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/EncodingConvert.h"

using namespace vorlane;

namespace {

// Appends whole copies until the size is reached or passed, so the result may exceed size by less
// than one piece but never splits a multi-byte character: a 100-byte piece with size 250 gives 300
// bytes.
std::string repeatTo(const std::string &piece, size_t size)
{
    std::string s;
    while (s.size() < size)
        s += piece;
    return s;
}

// About 64 KB of each kind of text, as UTF-8.
const std::string &mixedUtf8()
{
    // A function-local static, built on the first call and shared by every later benchmark that
    // asks for it, so the text is made once per run.
    static const std::string s = repeatTo(
        "The quick brown fox jumps over the lazy dog. Grüße aus Köln, déjà vu, naïve café. "
        "Съешь же ещё этих мягких французских булок. 日本語のテキストと漢字。 Ελληνικά κείμενα. \n",
        65536);
    return s;
}

const std::string &westernUtf8()
{
    static const std::string s = repeatTo(
        "Zoë's café in Málaga served crème brûlée “à la carte” for 12,50 € – a naïve façade. "
        "Die Straße in München hatte Öffnungszeiten bis 22 Uhr; Åsa och Björn kom också.\r\n",
        65536);
    return s;
}

const std::string &japaneseUtf8()
{
    static const std::string s = repeatTo(
        "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で"
        "ニャーニャー泣いていた事だけは記憶している。Version 2.0 (2024) ｶﾀｶﾅ ＡＢＣ\r\n",
        65536);
    return s;
}

// Used only to prepare inputs: whatever the converter wrote into out is returned, and its bool
// result is not looked at.
std::string convertOnce(int32_t from, int32_t to, const std::string &in)
{
    EncodingConvert conv;
    LogNull log;
    DataBuffer out;
    conv.EncConvert(from, to, reinterpret_cast<const unsigned char *>(in.data()), static_cast<uint32_t>(in.size()), out,
                    log);
    return std::string(reinterpret_cast<const char *>(out.getData()), out.getSize());
}

// A fresh converter is constructed inside the timed loop, so its setup cost counts in each
// iteration, while out lives across iterations and is cleared before each conversion.
void runVorlane(benchmark::State &state, int32_t from, int32_t to, const std::string &in)
{
    LogNull log;
    DataBuffer out;
    for (auto _ : state) {
        EncodingConvert conv;
        out.clear();
        bool ok = conv.EncConvert(from, to, reinterpret_cast<const unsigned char *>(in.data()),
                                  static_cast<uint32_t>(in.size()), out, log);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.getData());
    }
    // Throughput is counted in input bytes, so a UTF-16 source, which is larger than the same text
    // in UTF-8, reports more bytes for the same characters.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void runIconv(benchmark::State &state, const char *from, const char *to, const std::string &in)
{
    // iconv_open takes the target first, the reverse of this function's parameter order.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    // Four output bytes per input byte cover these conversions; the widest listed case is one
    // windows-1252 or half-width katakana byte turning into three UTF-8 bytes. For 64 KB of input
    // this is 256 KB plus 16.
    std::string out(in.size() * 4 + 16, '\0');
    for (auto _ : state) {
        // The all-null call resets the conversion state, so each iteration starts from the initial
        // shift state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv advances the pointers and decrements the counts it is given, so all four are reset
        // every iteration.
        char *inp = const_cast<char *>(in.data());
        size_t inLeft = in.size();
        char *outp = out.data();
        size_t outLeft = out.size();
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(outp);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

// Inputs in the source encodings, made once with the library's own converter.
const std::string &mixedUtf16() { static const std::string s = convertOnce(65001, 1200, mixedUtf8()); return s; }
// Code page 1252 is windows-1252, and 932 below is Shift_JIS; each is converted from its UTF-8
// text once, on first use.
const std::string &western1252() { static const std::string s = convertOnce(65001, 1252, westernUtf8()); return s; }
const std::string &japaneseSjis() { static const std::string s = convertOnce(65001, 932, japaneseUtf8()); return s; }

// Each case comes as a pair, one per library, sharing the same input function, so both sides time
// the same bytes.
void Utf8ToUtf16_Vorlane(benchmark::State &s) { runVorlane(s, 65001, 1200, mixedUtf8()); }
void Utf8ToUtf16_Iconv(benchmark::State &s) { runIconv(s, "UTF-8", "UTF-16LE", mixedUtf8()); }
void Utf16ToUtf8_Vorlane(benchmark::State &s) { runVorlane(s, 1200, 65001, mixedUtf16()); }
void Utf16ToUtf8_Iconv(benchmark::State &s) { runIconv(s, "UTF-16LE", "UTF-8", mixedUtf16()); }
void Utf8To1252_Vorlane(benchmark::State &s) { runVorlane(s, 65001, 1252, westernUtf8()); }
void Utf8To1252_Iconv(benchmark::State &s) { runIconv(s, "UTF-8", "CP1252", westernUtf8()); }
void W1252ToUtf8_Vorlane(benchmark::State &s) { runVorlane(s, 1252, 65001, western1252()); }
void W1252ToUtf8_Iconv(benchmark::State &s) { runIconv(s, "CP1252", "UTF-8", western1252()); }
void Utf8ToShiftJis_Vorlane(benchmark::State &s) { runVorlane(s, 65001, 932, japaneseUtf8()); }
void Utf8ToShiftJis_Iconv(benchmark::State &s) { runIconv(s, "UTF-8", "CP932", japaneseUtf8()); }
void ShiftJisToUtf8_Vorlane(benchmark::State &s) { runVorlane(s, 932, 65001, japaneseSjis()); }
void ShiftJisToUtf8_Iconv(benchmark::State &s) { runIconv(s, "CP932", "UTF-8", japaneseSjis()); }

} // namespace

// Registered in pairs, so each library's figure prints next to iconv's for the same conversion.
BENCHMARK(Utf8ToUtf16_Vorlane);
BENCHMARK(Utf8ToUtf16_Iconv);
BENCHMARK(Utf16ToUtf8_Vorlane);
BENCHMARK(Utf16ToUtf8_Iconv);
BENCHMARK(Utf8To1252_Vorlane);
BENCHMARK(Utf8To1252_Iconv);
BENCHMARK(W1252ToUtf8_Vorlane);
BENCHMARK(W1252ToUtf8_Iconv);
BENCHMARK(Utf8ToShiftJis_Vorlane);
BENCHMARK(Utf8ToShiftJis_Iconv);
BENCHMARK(ShiftJisToUtf8_Vorlane);
BENCHMARK(ShiftJisToUtf8_Iconv);

BENCHMARK_MAIN();
