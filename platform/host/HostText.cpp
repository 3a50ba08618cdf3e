/*
 * Converts PDF text strings between stored bytes and UTF-16. Bytes that start with FE FF are read
 * as big-endian UTF-16, and any other bytes are mapped one at a time through PDFDocEncoding, using
 * the two tables below. Encoding prefers one byte per character and falls back to FE FF plus
 * big-endian units when a character has no code.
 */
#include "platform/host/HostText.h"

namespace {

// PDFDocEncoding's codes 0x18-0x1F and 0x80-0xAD where they differ from Latin-1; 0 marks an
// undefined code.
const char16_t kLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
const char16_t kHigh[46] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212, 0x2030,
    0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0};

char16_t pdfDocToUnicode(unsigned char c) {
    if (c >= 0x18 && c <= 0x1F)
        return kLow[c - 0x18];
    // The index is the code minus 0x80, so code 0x80 reads kHigh[0]; a 0 entry decodes to U+FFFD.
    if (c >= 0x80 && c <= 0xAD)
        return kHigh[c - 0x80] ? kHigh[c - 0x80] : char16_t(0xFFFD);
    return c;
}

// The PDFDocEncoding code of a character, or -1.
int unicodeToPdfDoc(char16_t u) {
    // These ranges map to themselves, so 'A' (0x41) becomes byte 0x41; any other character is
    // looked up in the tables.
    if (u < 0x18 || (u >= 0x20 && u < 0x7F) || (u >= 0xAE && u <= 0xFF))
        return u;
    for (int i = 0; i < 8; ++i)
        if (kLow[i] == u)
            return 0x18 + i;
    for (int i = 0; i < 46; ++i)
        if (kHigh[i] == u && u != 0)
            return 0x80 + i;
    return -1;
}

} // namespace

std::u16string DecodePdfText(const char *bytes, size_t length) {
    std::u16string out;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    if (length >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        // Each unit is built from a byte pair after the mark, high byte first; an odd trailing
        // byte is ignored.
        for (size_t i = 2; i + 1 < length; i += 2)
            out += char16_t((b[i] << 8) | b[i + 1]);
        return out;
    }
    for (size_t i = 0; i < length; ++i)
        out += pdfDocToUnicode(b[i]);
    return out;
}

std::string EncodePdfText(const std::u16string &text, bool forceUnicode) {
    std::string out;
    if (!forceUnicode) {
        bool all = true;
        for (char16_t u : text) {
            int c = unicodeToPdfDoc(u);
            if (c < 0) {
                all = false;
                break;
            }
            out += char(c);
        }
        if (all)
            return out;
    }
    // Assigning rather than appending throws away the partly built one-byte text.
    out = "\xFE\xFF";
    for (char16_t u : text) {
        out += char(u >> 8);
        out += char(u & 0xFF);
    }
    return out;
}
