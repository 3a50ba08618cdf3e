#include "platform/framework/CodePageConvert.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/UnicodeHelpers.h"
#include "platform/posix/CodePage.h"

#include <array>
#include <bit>

// The text library's converter does the conversions. What stays here is the framework's own
// policy for what the library would drop: a bad UTF-8 byte or an unpaired surrogate becomes
// U+FFFD, a character a single-byte page cannot hold becomes the replacement byte, and an
// undefined byte keeps its value as the code unit.
namespace framework {

namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16 text is handed over as UTF-16LE bytes");

constexpr int32_t kUtf16Le = 1200;

void appendWide(std::u16string &out, const vorlane::DataBuffer &utf16le) {
    out.append(reinterpret_cast<const char16_t *>(utf16le.getData()), utf16le.getSize() / 2);
}

// One byte of a single-byte page to UTF-16 through the library; empty when the page leaves it
// undefined.
std::u16string decodeByte(int32_t codePage, unsigned char byte) {
    vorlane::EncodingConvert conv;
    vorlane::LogNull log;
    vorlane::DataBuffer wide;
    conv.EncConvert(codePage, kUtf16Le, &byte, 1, wide, log);
    std::u16string out;
    appendWide(out, wide);
    return out;
}

// Well-formed UTF-8 to UTF-16 through the library's direct loop (which, unlike a whole
// conversion, keeps a byte-order mark as the character it is).
void appendUtf8Decoded(std::u16string &out, const unsigned char *bytes, size_t n) {
    if (n == 0)
        return;
    vorlane::EncodingConvert conv;
    vorlane::LogNull log;
    vorlane::DataBuffer wide;
    conv.cv_utf8_to_utf16(bytes, static_cast<uint32_t>(n), wide, log);
    appendWide(out, wide);
}

// UTF-16 to UTF-8 through the library's direct loop; the run holds no NUL and no unpaired
// surrogate.
void appendUtf8(std::string &out, const char16_t *units, size_t n) {
    if (n == 0)
        return;
    vorlane::EncodingConvert conv;
    conv.m_combineSurrogates = true;
    vorlane::LogNull log;
    vorlane::DataBuffer utf8;
    conv.convertFromUnicode(reinterpret_cast<const unsigned char *>(units), static_cast<uint32_t>(n * 2), utf8, log);
    out.append(reinterpret_cast<const char *>(utf8.getData()), utf8.getSize());
}

// Upper halves (0x80..0xFF) of the single-byte pages the library has tables for, read once
// from the library. A byte the page leaves undefined keeps its value as the code unit.
struct HighHalf {
    std::array<char16_t, 128> units{};
};

HighHalf readHighHalf(int32_t codePage) {
    HighHalf h;
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::u16string unit = decodeByte(codePage, static_cast<unsigned char>(b));
        h.units[b - 0x80] = unit.size() == 1 ? unit[0] : char16_t(b);
    }
    return h;
}

const HighHalf *tableHighHalf(uint32_t cp) {
    static const HighHalf cp1252 = readHighHalf(1252);
    static const HighHalf cp1251 = readHighHalf(1251);
    static const HighHalf cp437 = readHighHalf(437);
    switch (cp) {
    case 1252:
        return &cp1252;
    case 1251:
        return &cp1251;
    case 437:
        return &cp437;
    default:
        return nullptr;
    }
}

// The code unit of one byte in a single-byte code page.
char16_t singleByteToWide(uint32_t cp, unsigned char b) {
    if (b < 0x80)
        return b;
    if (cp == 20127)
        return u'?';
    if (const HighHalf *h = tableHighHalf(cp))
        return h->units[b - 0x80];
    return b; // ISO 8859-1 and unknown pages
}

// The byte of one code unit in a single-byte code page; -1 when it has none.
int wideToSingleByte(uint32_t cp, char16_t u) {
    if (u < 0x80)
        return u;
    if (cp == 20127)
        return -1;
    const HighHalf *h = tableHighHalf(cp);
    if (h == nullptr)
        return u <= 0xFF ? int(u) : -1;
    for (int b = 0x80; b <= 0xFF; ++b)
        if (h->units[b - 0x80] == u)
            return b;
    return -1;
}

// Length of the well-formed UTF-8 character at p, 0 when the byte there starts none (a stray
// or lead byte that is not followed as it must be, an overlong form, an encoded surrogate or a
// value past U+10FFFF).
uint32_t wellFormedLength(const unsigned char *p, size_t remaining) {
    const unsigned char b = p[0];
    const uint32_t expected = b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b <= 0xF4 ? 4 : 0;
    if (expected == 0 || remaining < expected)
        return 0;
    if (vorlane::utf8SequenceLength(p, expected) != expected)
        return 0;
    if (b == 0xED && p[1] >= 0xA0)
        return 0; // the library accepts encoded surrogates; text here never holds them
    return expected;
}

std::u16string utf8ToWide(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    size_t run = 0, i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (const uint32_t len = wellFormedLength(p + i, n - i)) {
            i += len;
            continue;
        }
        appendUtf8Decoded(out, p + run, i - run);
        out += u'\xFFFD';
        run = ++i;
    }
    appendUtf8Decoded(out, p + run, n - run);
    return out;
}

std::string wideToUtf8(std::u16string_view s, bool *lossy) {
    std::string out;
    out.reserve(s.size() * 3);
    size_t run = 0, i = 0;
    while (i < s.size()) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            i += 2;
            continue;
        }
        const bool unpaired = u >= 0xD800 && u <= 0xDFFF;
        if (u != 0 && !unpaired) {
            ++i;
            continue;
        }
        // The library leaves NUL out and writes an unpaired half as its own sequence.
        appendUtf8(out, s.data() + run, i - run);
        if (unpaired) {
            out += "\xEF\xBF\xBD";
            if (lossy)
                *lossy = true;
        } else {
            out += '\0';
        }
        run = ++i;
    }
    appendUtf8(out, s.data() + run, s.size() - run);
    return out;
}

} // namespace

uint32_t ResolveCodePage(uint32_t codePage) { return codePage == 0 ? platform::ansiCodePage() : codePage; }

bool IsCodePageSupported(uint32_t codePage) {
    switch (ResolveCodePage(codePage)) {
    case 65001:
    case 1252:
    case 1251:
    case 437:
    case 28591:
    case 20127:
        return true;
    default:
        return false;
    }
}

std::u16string BytesToWide(std::string_view bytes, uint32_t codePage) {
    const uint32_t cp = ResolveCodePage(codePage);
    if (cp == kCodePageUtf8)
        return utf8ToWide(bytes);
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out += singleByteToWide(cp, static_cast<unsigned char>(c));
    return out;
}

std::string WideToBytes(std::u16string_view text, uint32_t codePage, char replacement, bool *lossy) {
    const uint32_t cp = ResolveCodePage(codePage);
    if (cp == kCodePageUtf8)
        return wideToUtf8(text, lossy);
    const char rep = replacement ? replacement : '?';
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int b = wideToSingleByte(cp, text[i]);
        if (b < 0) {
            out += rep;
            if (lossy)
                *lossy = true;
            // A surrogate pair is one character and gets one replacement byte.
            if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF)
                ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

} // namespace framework
