// The code-page converter on any bytes between any two of its code pages: the first two bytes
// pick the source and the target, the rest is the text. A conversion may fail (a character the
// target cannot hold); it must never read or write out of bounds. What another code page
// decodes to is well-formed UTF-8, so it must survive a trip through UTF-16 unchanged (UTF-8
// itself is copied as it is, errors included, so it is not held to that). The way back from
// UTF-16 skips code unit 0, so NUL characters are left out of the comparison. UTF-32 is not held
// to it either: values up to 0x1FFFFF are written as four-byte sequences beyond Unicode. Nor is
// text with unpaired surrogates (written as three-byte sequences each, which a dropped NUL
// between them can bring together into a pair).
#include "lib/core/DataBuffer.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const int32_t kCodePages[] = {
    65001, 1200,  1201,  12000, 12001, 65000, 65005, 65006, 55000, 50220, 50221, 50222, 50225, 52936, 932,
    936,   949,   950,   1361,  20932, 51932, 51949, 54936, 10004, 20127, 1250,  1251,  1252,  1253,  1255,
    1256,  1258,  874,   437,   850,   866,   28591, 28592, 28596, 28605, 10000, 10001, 20261, 20269, 20924,
    37,    1047,  20105, 10005, 10021, 20866, 21866, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t count = sizeof(kCodePages) / sizeof(kCodePages[0]);
    const int32_t from = kCodePages[data[0] % count];
    const int32_t to = kCodePages[data[1] % count];
    const unsigned char *text = data + 2;
    const uint32_t n = static_cast<uint32_t>(size - 2);
    vorlane::LogNull log;

    vorlane::EncodingConvert conv;
    vorlane::DataBuffer out;
    conv.EncConvert(from, to, text, n, out, log);

    if (from == 65001 || from == 0 || from == 12000 || from == 12001 || from == 65005 || from == 65006)
        return 0;
    vorlane::EncodingConvert toUtf8;
    vorlane::DataBuffer utf8;
    if (!toUtf8.EncConvert(from, 65001, text, n, utf8, log))
        return 0;
    vorlane::EncodingConvert toUtf16;
    vorlane::DataBuffer utf16;
    if (!toUtf16.cv_utf8_to_utf16(utf8.getData(), utf8.getSize(), utf16, log))
        return 0;
    vorlane::EncodingConvert back;
    vorlane::DataBuffer again;
    if (!back.convertFromUnicode(utf16.getData(), utf16.getSize(), again, log))
        return 0;
    std::string expected(reinterpret_cast<const char *>(utf8.getData()), utf8.getSize());
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        if (static_cast<unsigned char>(expected[i]) == 0xED && static_cast<unsigned char>(expected[i + 1]) >= 0xA0)
            return 0;
    std::erase(expected, '\0');
    if (expected != std::string(reinterpret_cast<const char *>(again.getData()), again.getSize()))
        std::abort();
    return 0;
}
