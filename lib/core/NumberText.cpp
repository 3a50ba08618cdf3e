/*
 * Writes integers as decimal, hexadecimal or octal digits into caller buffers, and parses such
 * text back into 32-bit values. All writers funnel into writeUnsigned (which produces digits in
 * reverse and then reverses them) or into writeFixedHex (which fills a fixed width from the
 * right). The decimal parsers share parseDecimal, which either wraps or saturates on overflow. The
 * hex and octal parsers share parseUintBase, which saturates and reports where the digits ended.
 * The wrapper functions add null checks, digit limits and the consumed counts.
 */
#include "lib/core/NumberText.h"

#include "lib/core/StringCoding.h"

#include <cstdlib>
#include <cstring>

namespace vorlane {

namespace {

// Digit tables indexed by digit value, large enough for base 36.
const char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes the digits of v in the given base (2..36) at out, most significant first.
int writeUnsigned(uint64_t v, unsigned base, const char *digits, char *out)
{
    // 64 binary digits is the longest result for a uint64_t. The do-while makes zero come out as
    // "0". Example: 300 in base 16 collects 'c', '2', '1', and the reversal gives "12c".
    char tmp[65];
    int n = 0;
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v != 0);
    for (int i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    out[n] = '\0';
    return n;
}

// Writes v in the given base with a leading '-' when negative.
int writeSigned(int64_t v, unsigned base, char *out)
{
    if (v < 0) {
        out[0] = '-';
        // Negating in unsigned arithmetic keeps the most negative value exact.
        return 1 + writeUnsigned(0u - static_cast<uint64_t>(v), base, kLowerDigits, out + 1);
    }
    return writeUnsigned(static_cast<uint64_t>(v), base, kLowerDigits, out);
}

// Fills from the right, four bits per digit, so bits beyond digitCount are dropped: 0xAB with two
// upper-case digits writes 'B' at index 1, then 'A' at index 0.
void writeFixedHex(uint32_t v, int digitCount, const char *digits, char *out)
{
    if (out == nullptr)
        return;
    for (int i = digitCount - 1; i >= 0; --i) {
        out[i] = digits[v & 0xF];
        v >>= 4;
    }
    out[digitCount] = '\0';
}

inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
inline bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The common body of the decimal parsers. maxDigits limits the zeros and digits read (0 for
// no limit); consumed is 0 when no digit was read.
uint32_t parseDecimal(const char *text, bool allowMinus, uint32_t maxDigits, bool saturate, bool &negative,
                      uint32_t &consumed)
{
    negative = false;
    consumed = 0;
    if (text == nullptr)
        return 0;
    const char *p = text;
    while (isBlankOrTab(*p))
        ++p;
    if (*p == '+') {
        ++p;
    } else if (*p == '-' && allowMinus) {
        negative = true;
        ++p;
    }
    uint32_t value = 0;
    uint32_t digits = 0;
    bool saturated = false;
    // Leading zeros count towards maxDigits, so with a limit of 3, "00042" reads "000" and stops.
    while (isDecimalDigit(*p) && (maxDigits == 0 || digits < maxDigits)) {
        uint32_t d = static_cast<uint32_t>(*p - '0');
        if (saturate) {
            // The test keeps value * 10 + d within 32 bits. For value 429496729, d=5 gives exactly
            // 4294967295, while d=6 fails the test and pins the value at UINT32_MAX for every
            // later digit.
            if (saturated || value > (UINT32_MAX - d) / 10) {
                saturated = true;
                value = UINT32_MAX;
            } else {
                value = value * 10 + d;
            }
        } else {
            value = value * 10 + d; // wraps modulo 2^32
        }
        ++digits;
        ++p;
    }
    // A sign with no digits after it counts as no number: negative is cleared and consumed stays
    // 0.
    if (digits == 0) {
        negative = false;
        return 0;
    }
    // consumed includes the skipped blanks and the sign as well as the digits.
    consumed = static_cast<uint32_t>(p - text);
    return value;
}

} // namespace

// ---- Writers ----------------------------------------------------------------------------

int intToDecimal(int32_t value, char *out)
{
    if (out == nullptr)
        return 0;
    return writeSigned(value, 10, out);
}

int uint32ToDecimal(uint32_t value, char *out)
{
    if (out == nullptr)
        return 0;
    return writeUnsigned(value, 10, kLowerDigits, out);
}

int int64ToRadix(int64_t value, int base, char *out)
{
    if (out == nullptr)
        return 0;
    if (base < 2 || base > 36) {
        out[0] = '\0';
        return 0;
    }
    return writeSigned(value, static_cast<unsigned>(base), out);
}

int uint64ToDecimal(uint64_t value, char *out) { return int64ToRadix(static_cast<int64_t>(value), 10, out); }

void byteToHexUpper(uint8_t b, char *out) { writeFixedHex(b, 2, kUpperDigits, out); }
void byteToHexLower(uint8_t b, char *out) { writeFixedHex(b, 2, kLowerDigits, out); }
void uint16ToHexUpper(uint16_t v, char *out) { writeFixedHex(v, 4, kUpperDigits, out); }
void uint16ToHexLower(uint16_t v, char *out) { writeFixedHex(v, 4, kLowerDigits, out); }
void uint32ToHexUpper(uint32_t v, char *out) { writeFixedHex(v, 8, kUpperDigits, out); }
void uint32ToHexLower(uint32_t v, char *out) { writeFixedHex(v, 8, kLowerDigits, out); }

int uint32ToHexUpperShort(uint32_t v, char *out)
{
    if (out == nullptr)
        return 0;
    return writeUnsigned(v, 16, kUpperDigits, out);
}

int uint32ToHexLowerShort(uint32_t v, char *out)
{
    if (out == nullptr)
        return 0;
    return writeUnsigned(v, 16, kLowerDigits, out);
}

int uint32ToOctal(uint32_t v, int minDigits, char *out)
{
    if (out == nullptr)
        return 0;
    // 0xFFFFFFFF has 11 octal digits, the most an output buffer is sized for.
    if (minDigits > 11)
        minDigits = 11;
    // Eleven octal digits plus the terminating zero.
    char digits[12];
    int n = writeUnsigned(v, 8, kLowerDigits, digits);
    // Example: v=8 with minDigits 4 gives the digits "10" and a pad of 2, for "0010".
    int pad = minDigits > n ? minDigits - n : 0;
    std::memset(out, '0', static_cast<size_t>(pad));
    std::memcpy(out + pad, digits, static_cast<size_t>(n) + 1);
    return pad + n;
}

// ---- Parsers ----------------------------------------------------------------------------

int32_t parseDecimalInt(const char *text, uint32_t &consumed)
{
    bool negative;
    uint32_t v = parseDecimal(text, true, 0, false, negative, consumed);
    // Negation happens in unsigned arithmetic before the cast: "-5" reads 5, and 0u - 5 becomes -5
    // as int32_t.
    return static_cast<int32_t>(negative ? 0u - v : v);
}

int32_t safeAtoi(const char *text)
{
    uint32_t consumed;
    return parseDecimalInt(text, consumed);
}

int32_t parseDecimalIntN(const char *text, uint32_t n, uint32_t &consumed)
{
    consumed = 0;
    if (n == 0)
        return 0;
    bool negative;
    uint32_t v = parseDecimal(text, true, n, false, negative, consumed);
    return static_cast<int32_t>(negative ? 0u - v : v);
}

uint32_t parseDecimalUint(const char *text, uint32_t &consumed)
{
    bool negative;
    return parseDecimal(text, false, 0, true, negative, consumed);
}

uint32_t parseDecimalUintN(const char *text, uint32_t n, uint32_t &consumed)
{
    consumed = 0;
    if (n == 0 || text == nullptr)
        return 0;
    // No sign here: a "+" does not start a number.
    const char *p = text;
    while (isBlankOrTab(*p))
        ++p;
    // The first non-blank must be a digit, so "+5" yields 0 with consumed 0, even though
    // parseDecimal alone would accept the '+'.
    if (!isDecimalDigit(*p))
        return 0;
    bool negative;
    return parseDecimal(text, false, n, true, negative, consumed);
}

uint32_t parseUintBase(const char *text, const char **end, int base)
{
    // end is set up front so that every early return leaves it at the start of the text.
    if (end != nullptr)
        *end = text;
    if (text == nullptr)
        return 0;
    if (base != 0 && (base < 2 || base > 16))
        return 0;

    const char *p = text;
    // Skips blanks, tabs, line breaks and other control characters.
    while (*p != '\0' && static_cast<unsigned char>(*p) < '!')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = (*p == '-');
        ++p;
    }
    if (*p == '\0')
        return 0;

    // With base 0, "0x1F" picks 16, "017" picks 8 and "17" picks 10. The prefix is skipped only
    // when the base ends up as 16.
    bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (base == 0)
        base = hexPrefix ? 16 : (p[0] == '0' ? 8 : 10);
    if (base == 16 && hexPrefix) {
        p += 2;
        // A bare prefix holds no digit.
        if (*p == '\0')
            return 0;
    }

    uint32_t value = 0;
    bool overflow = false;
    const char *firstDigit = p;
    for (;; ++p) {
        // A non-hex character gives a negative value, and a digit too large for the base also ends
        // the number.
        const int d = checkedHexDigitValue(static_cast<unsigned char>(*p));
        if (d < 0 || d >= base)
            break;
        // After saturation, digits are still stepped over so that end lands past the whole number.
        if (overflow)
            continue;
        // The 64-bit product cannot wrap, so the test against UINT32_MAX is exact.
        uint64_t next = static_cast<uint64_t>(value) * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (next > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        } else {
            value = static_cast<uint32_t>(next);
        }
    }
    // No digits read, for example in "0xg": end was already set to the start of the text.
    if (p == firstDigit)
        return 0;
    // "-1" in base 10 yields 0xFFFFFFFF; a saturated value stays at 0xFFFFFFFF without being
    // negated.
    if (negative && !overflow)
        value = 0u - value;
    if (end != nullptr)
        *end = p;
    return value;
}

namespace {
uint32_t parseBaseLen(const char *text, int base, uint32_t &consumed)
{
    const char *end = text;
    uint32_t v = parseUintBase(text, &end, base);
    // end - text counts the skipped characters, the sign and the digits, or 0 when end stayed at
    // the start.
    consumed = text != nullptr ? static_cast<uint32_t>(end - text) : 0;
    return v;
}
} // namespace

uint32_t parseHexUintLen(const char *text, uint32_t &consumed) { return parseBaseLen(text, 16, consumed); }

uint32_t parseHexUint(const char *text) { return parseUintBase(text, nullptr, 16); }

uint32_t parseOctalLen(const char *text, uint32_t &consumed) { return parseBaseLen(text, 8, consumed); }

uint32_t parseHexNLen(const char *text, uint32_t n, uint32_t &consumed)
{
    consumed = 0;
    if (text == nullptr)
        return 0;
    const char *p = text;
    while (isBlankOrTab(*p))
        ++p;
    // At most 8 characters are copied into the local field, which bounds the result to 32 bits and
    // keeps field within its 9 bytes.
    uint32_t take = n < 8 ? n : 8;
    char field[9];
    uint32_t taken = 0;
    while (taken < take && p[taken] != '\0') {
        field[taken] = p[taken];
        ++taken;
    }
    field[taken] = '\0';
    // Counts every character copied, even ones that stop the hexadecimal parse, so "12zz" with n=4
    // consumes 4 and returns 0x12.
    consumed = static_cast<uint32_t>(p - text) + taken;
    return parseUintBase(field, nullptr, 16);
}

uint32_t parseHexN(const char *text, uint32_t n)
{
    uint32_t consumed;
    return parseHexNLen(text, n, consumed);
}

int atoiThunk(const char *text)
{
    if (text == nullptr)
        return 0;
    // What atoi does, without its undefined behaviour on out-of-range input.
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

} // namespace vorlane
