// Byte-level helpers shared by the string buffer's escaping and number writers and by the
// byte-to-text codecs: the UTF-8 lead-byte table, the encoding codes of
// variable substitution, base64 groups, percent-encoding sets, hex digit values and the 64-bit
// utilities that file and archive code use to split, join and clamp sizes.
#pragma once

#include <cstdint>

namespace vorlane {

class StringBuffer;

// Entries 0..255: the number of continuation bytes that follow a lead byte (0 for 0x00-0xBF,
// 1 for 0xC0-0xDF, 2 for 0xE0-0xEF, 3 for 0xF0-0xF7, 4 for 0xF8-0xFB, 5 for 0xFC-0xFF).
// Entries 256..291: the 36 lower-case base-36 digits "0123456789abcdefghijklmnopqrstuvwxyz".
extern const unsigned char utf8LeadTable[292];
// Continuation bytes a UTF-8 lead byte announces (0 for ASCII and continuation bytes).
inline uint32_t utf8TrailingCount(unsigned char lead) { return utf8LeadTable[lead]; }
inline const char *base36Digits() { return reinterpret_cast<const char *>(utf8LeadTable + 256); }

// Encoding codes of StringBuffer::substituteVars.
constexpr int encodingCodeUrl = 4;
constexpr int encodingCodeJson = 22;

// Hex digits for writers of escapes and hex text.
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";
inline constexpr char kHexDigitsLower[] = "0123456789abcdef";

// Case folding for comparisons: ASCII letters only, as the C locale does.
inline unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// ---- base64 ----------------------------------------------------------------------------
extern const char kBase64Alphabet[65];
extern const char kBase64UrlAlphabet[65];
// Writes the 4 * ceil(n / 3) characters of n bytes (with '=' padding) to out; returns the count.
uint32_t base64EncodeGroups(const unsigned char *bytes, uint32_t n, const char *alphabet, char *out);

// ---- percent-encoding sets --------------------------------------------------------------
// A keep table marks the bytes (below 0x80) that a percent-encoder leaves as they are.
struct PercentKeepSet {
    bool keep[128];
};
// Letters, digits and the bytes of extra.
PercentKeepSet makePercentKeepSet(const char *extra);
// Appends bytes with every byte outside the set written as '%' and two upper-case hex digits.
// Bytes of 0x80 and above are never kept.
bool appendPercentEncoded(const unsigned char *bytes, uint32_t n, const PercentKeepSet &set, StringBuffer &sb);
// Replaces the text by its percent-encoded form keeping letters, digits and , - . _ ~.
void percentEncodeInPlace(StringBuffer &sb);

// ---- hex digits ------------------------------------------------------------------------
// Value of a hex digit of either case; -1 for any other byte.
inline int checkedHexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---- 64-bit utilities --------------------------------------------------------------------
inline int64_t makeInt64(uint32_t low, uint32_t high)
{
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}
inline void splitInt64(int64_t value, uint32_t *outLow, uint32_t *outHigh)
{
    uint64_t v = static_cast<uint64_t>(value);
    if (outLow != nullptr)
        *outLow = static_cast<uint32_t>(v);
    if (outHigh != nullptr)
        *outHigh = static_cast<uint32_t>(v >> 32);
}
inline bool exceeds32Bits(int64_t n) { return n > 0xFFFFFFFFll; }
// The value, or 0xFFFFFFFF when it does not fit in 32 bits (negative values included).
inline uint32_t clampTo32Bits(int64_t n)
{
    return (n < 0 || n > 0xFFFFFFFFll) ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}
// The value in base 2..36 with lower-case digits into out (room for 66 bytes: 64 digits, sign,
// terminator); base 10 writes a '-' and the magnitude of a negative value, the other bases the
// two's-complement bits. A base outside 2..36 counts as 10. Returns out.
char *int64ToText(int64_t value, char *out, int base);
// Leading white space, an optional sign, decimal digits up to the first non-digit; saturates
// at the 64-bit limits; 0 without digits or for null.
int64_t int64FromDecimal(const char *text);
// Appends the decimal text of a signed 64-bit value.
bool int64ToDecimalSb(int64_t value, StringBuffer &target);

} // namespace vorlane
