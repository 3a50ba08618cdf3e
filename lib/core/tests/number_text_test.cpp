/*
 * Tests the NumberText writers and parsers, mostly against snprintf, strtol, strtoul and atoi over
 * fixed boundary values plus seeded random ones. Table cases pin down where the results differ
 * from the C library. 64-bit decimals print as signed, and octal padding stops at 11 digits.
 * Signed decimal reads wrap, while unsigned ones saturate. Only blanks and tabs are skipped, and
 * the length-returning parsers report how many characters they consumed.
 */
#include "lib/core/NumberText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

// The auto parameter makes this a template, so one helper formats any value its format expects; 64
// bytes hold every result here.
std::string cfmt(const char *format, auto value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// snprintf with a star width.
std::string cfmtWidth(const char *format, int width, uint32_t value)
{
    char buf[64];
    // The star width is read as an int before the value.
    std::snprintf(buf, sizeof buf, format, width, value);
    return buf;
}

std::vector<uint32_t> sampleValues()
{
    // The fixed values sit at decimal, hex and octal digit-count boundaries and at the edges of
    // the sign bit.
    std::vector<uint32_t> v = {0,          1,          7,          8,          9,          10,         15,
                               16,         99,         100,        255,        256,        420,        4095,
                               65535,      65536,      999999999,  1000000000, 0x7FFFFFFF, 0x80000000,
                               0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x00AB0,    0xDEADBEEF};
    std::mt19937 rng(42);
    for (int i = 0; i < 200; ++i)
        v.push_back(rng() >> (rng() % 32));
    return v;
}

// ---- Writers ------------------------------------------------------------------------------

TEST(NumberTextWriters, DecimalAgreesWithSnprintf)
{
    for (uint32_t u : sampleValues()) {
        char out[24];
        // s has the same bits, so values from 0x80000000 up exercise negative output.
        int32_t s = static_cast<int32_t>(u);
        int len = intToDecimal(s, out);
        EXPECT_EQ(out, cfmt("%d", s));
        // The returned length is the number of characters written, without the NUL.
        EXPECT_EQ(len, static_cast<int>(std::strlen(out)));
        len = uint32ToDecimal(u, out);
        EXPECT_EQ(out, cfmt("%u", u));
        EXPECT_EQ(len, static_cast<int>(std::strlen(out)));
    }
}

TEST(NumberTextWriters, DecimalEdgeCases)
{
    char out[24];
    // INT32_MIN needs 11 characters, and its magnitude 2147483648 does not fit in an int32_t.
    EXPECT_EQ(intToDecimal(INT32_MIN, out), 11);
    EXPECT_STREQ(out, "-2147483648");
    EXPECT_EQ(intToDecimal(0, out), 1);
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(uint32ToDecimal(UINT32_MAX, out), 10);
    EXPECT_STREQ(out, "4294967295");
    // A null output writes nothing and returns 0.
    EXPECT_EQ(intToDecimal(5, nullptr), 0);
    EXPECT_EQ(uint32ToDecimal(5, nullptr), 0);
    EXPECT_EQ(uint64ToDecimal(5, nullptr), 0);
}

TEST(NumberTextWriters, SixtyFourBitDecimalIsSigned)
{
    const uint64_t values[] = {0, 1, 10, 4294967296ull, 1234567890123456789ull, 0x7FFFFFFFFFFFFFFFull,
                               0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull};
    for (uint64_t v : values) {
        char out[24];
        int len = uint64ToDecimal(v, out);
        // The 64 bits are printed as a signed value, so UINT64_MAX comes out as "-1" with length
        // 2.
        EXPECT_EQ(out, cfmt("%lld", static_cast<long long>(v)));
        EXPECT_EQ(len, static_cast<int>(std::strlen(out)));
    }
    char out[24];
    uint64ToDecimal(0x8000000000000000ull, out);
    EXPECT_STREQ(out, "-9223372036854775808");
    EXPECT_EQ(uint64ToDecimal(UINT64_MAX, out), 2);
    EXPECT_STREQ(out, "-1");
}

TEST(NumberTextWriters, SignedRadix)
{
    struct Case {
        int64_t value;
        int base;
        const char *text;
    } cases[] = {
        {0, 2, "0"},          {5, 2, "101"},      {-5, 2, "-101"},   {255, 16, "ff"},
        {-255, 16, "-ff"},    {35, 36, "z"},      {36, 36, "10"},    {INT64_MIN, 16, "-8000000000000000"},
        {INT64_MAX, 8, "777777777777777777777"},  {5, 1, ""},        {5, 37, ""},
    };
    // Digits past 9 are lower case, up to base 36; bases outside 2 to 36 give an empty text and
    // length 0.
    for (const Case &c : cases) {
        char out[70];
        int len = int64ToRadix(c.value, c.base, out);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.text)));
    }
    char out[70];
    // Base 2 needs a sign and 64 digits, 65 characters plus the NUL, which the 70-byte buffer
    // holds.
    int64ToRadix(INT64_MIN, 2, out);
    EXPECT_EQ(std::strlen(out), 65u);
}

TEST(NumberTextWriters, HexAgreesWithSnprintf)
{
    for (uint32_t v : sampleValues()) {
        char out[16];
        // The fixed-width forms zero-pad to 2, 4 or 8 digits; the Short forms drop leading zeros
        // but keep one digit for 0.
        byteToHexUpper(static_cast<uint8_t>(v), out);
        EXPECT_EQ(out, cfmt("%02X", v & 0xFF));
        byteToHexLower(static_cast<uint8_t>(v), out);
        EXPECT_EQ(out, cfmt("%02x", v & 0xFF));
        uint16ToHexUpper(static_cast<uint16_t>(v), out);
        EXPECT_EQ(out, cfmt("%04X", v & 0xFFFF));
        uint16ToHexLower(static_cast<uint16_t>(v), out);
        EXPECT_EQ(out, cfmt("%04x", v & 0xFFFF));
        uint32ToHexUpper(v, out);
        EXPECT_EQ(out, cfmt("%08X", v));
        uint32ToHexLower(v, out);
        EXPECT_EQ(out, cfmt("%08x", v));
        int len = uint32ToHexUpperShort(v, out);
        EXPECT_EQ(out, cfmt("%X", v));
        EXPECT_EQ(len, static_cast<int>(std::strlen(out)));
        len = uint32ToHexLowerShort(v, out);
        EXPECT_EQ(out, cfmt("%x", v));
        EXPECT_EQ(len, static_cast<int>(std::strlen(out)));
    }
    char out[16];
    uint32ToHexUpperShort(0x00AB0, out);
    EXPECT_STREQ(out, "AB0");
    uint32ToHexLowerShort(0, out);
    EXPECT_STREQ(out, "0");
    // A null output writes nothing, and the Short form then returns 0.
    byteToHexUpper(1, nullptr);
    EXPECT_EQ(uint32ToHexUpperShort(1, nullptr), 0);
}

TEST(NumberTextWriters, OctalAgreesWithSnprintf)
{
    for (uint32_t v : sampleValues()) {
        for (int minDigits : {0, 1, 4, 11, 12, 30}) {
            char out[16];
            int len = uint32ToOctal(v, minDigits, out);
            // 11 octal digits cover any 32-bit value (0xFFFFFFFF is 37777777777), so a larger
            // minimum pads no further than 11.
            int effective = minDigits > 11 ? 11 : minDigits;
            EXPECT_EQ(out, cfmtWidth("%0*o", effective, v)) << v << " min " << minDigits;
            EXPECT_EQ(len, static_cast<int>(std::strlen(out)));
        }
    }
    char out[16];
    uint32ToOctal(420, 4, out);
    EXPECT_STREQ(out, "0644");
    uint32ToOctal(0, 0, out);
    EXPECT_STREQ(out, "0");
    // A negative minimum acts like 0.
    uint32ToOctal(0, -3, out);
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(uint32ToOctal(1, 3, nullptr), 0);
}

// ---- Decimal parsers ----------------------------------------------------------------------

TEST(NumberTextParsers, SignedDecimal)
{
    struct Case {
        const char *text;
        int32_t value;
        uint32_t consumed;
    } cases[] = {
        {"0", 0, 1},
        {"42", 42, 2},
        {"  -0042x", -42, 7},
        {"+7 apples", 7, 2},
        {"\t\t12", 12, 4},
        {"000", 0, 3},
        {"2147483647", INT32_MAX, 10},
        {"-2147483648", INT32_MIN, 11},
        {"4294967296", 0, 10},          // wraps modulo 2^32
        {"4294967295", -1, 10},
        {"-", 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"  x", 0, 0},
        {" +-1", 0, 0},
        {"\n5", 0, 0},                  // only blanks and tabs are skipped
    };
    // The parser skips blanks and tabs, takes one sign and then digits. consumed counts all of
    // them: "  -0042x" gives 2 + 1 + 4 = 7. A sign or blanks without a digit consume 0, and too
    // many digits wrap modulo 2^32. safeAtoi gives the same value.
    for (const Case &c : cases) {
        uint32_t consumed = 99;
        EXPECT_EQ(parseDecimalInt(c.text, consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
        EXPECT_EQ(safeAtoi(c.text), c.value) << c.text;
    }
    uint32_t consumed = 99;
    // Null reads as 0 with nothing consumed.
    EXPECT_EQ(parseDecimalInt(nullptr, consumed), 0);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(safeAtoi(nullptr), 0);
}

TEST(NumberTextParsers, DecimalAgreesWithStrtol)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Shifting the signed value keeps its sign, so negative and positive values of every
        // length appear.
        int32_t v = static_cast<int32_t>(rng()) >> (rng() % 32);
        // Every third text has leading blanks and tabs and every odd one a trailing 'z', which
        // must end the number.
        std::string text = (i % 3 == 0 ? " \t" : "") + std::to_string(v) + (i % 2 ? "z" : "");
        uint32_t consumed;
        char *end;
        long expected = std::strtol(text.c_str(), &end, 10);
        EXPECT_EQ(parseDecimalInt(text.c_str(), consumed), expected) << text;
        // consumed must equal strtol's end pointer offset.
        EXPECT_EQ(consumed, static_cast<uint32_t>(end - text.c_str())) << text;
        EXPECT_EQ(atoiThunk(text.c_str()), std::atoi(text.c_str()));

        uint32_t u = rng() >> (rng() % 32);
        // The trailing '-' ends the unsigned number.
        text = std::to_string(u) + "-";
        EXPECT_EQ(parseDecimalUint(text.c_str(), consumed), std::strtoul(text.c_str(), &end, 10)) << text;
        EXPECT_EQ(consumed, static_cast<uint32_t>(end - text.c_str())) << text;
    }
    EXPECT_EQ(atoiThunk(nullptr), 0);
}

TEST(NumberTextParsers, SignedDecimalWithDigitLimit)
{
    struct Case {
        const char *text;
        uint32_t n;
        int32_t value;
        uint32_t consumed;
    } cases[] = {
        {"-56", 2, -56, 3},    {"123", 2, 12, 2},     {" +123", 1, 1, 3}, {"0001", 3, 0, 3},
        {"0001", 4, 1, 4},     {"20240517", 4, 2024, 4}, {"x", 3, 0, 0},  {"12", 0, 0, 0},
    };
    // n limits only the digits; blanks and the sign do not count, so " +123" with n 1 gives 1
    // while consuming 3. With n 0 nothing is read or consumed.
    for (const Case &c : cases) {
        uint32_t consumed = 99;
        EXPECT_EQ(parseDecimalIntN(c.text, c.n, consumed), c.value) << c.text << " n=" << c.n;
        EXPECT_EQ(consumed, c.consumed) << c.text << " n=" << c.n;
    }
    uint32_t consumed = 99;
    EXPECT_EQ(parseDecimalIntN(nullptr, 3, consumed), 0);
    EXPECT_EQ(consumed, 0u);

    // The rest of a longer number is left for the next read.
    const char *date = "20240517";
    uint32_t c1, c2, c3;
    // Each read starts where the previous one stopped, splitting the date into 4, 2 and 2 digits.
    int32_t y = parseDecimalIntN(date, 4, c1);
    int32_t m = parseDecimalIntN(date + c1, 2, c2);
    int32_t d = parseDecimalIntN(date + c1 + c2, 2, c3);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 5);
    EXPECT_EQ(d, 17);
}

TEST(NumberTextParsers, UnsignedDecimal)
{
    struct Case {
        const char *text;
        uint32_t value;
        uint32_t consumed;
    } cases[] = {
        {"  +0042;", 42, 7},
        {"4294967295", UINT32_MAX, 10},
        {"4294967296", UINT32_MAX, 10},     // saturates instead of wrapping to a small value
        {"99999999999999999999", UINT32_MAX, 20},
        {"-5", 0, 0},
        {"", 0, 0},
        {"00", 0, 2},
    };
    // Past UINT32_MAX the value sticks at UINT32_MAX while consumed still counts every digit; a
    // '-' is refused with nothing consumed.
    for (const Case &c : cases) {
        uint32_t consumed = 99;
        EXPECT_EQ(parseDecimalUint(c.text, consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }

    struct CaseN {
        const char *text;
        uint32_t n;
        uint32_t value;
        uint32_t consumed;
    } casesN[] = {
        {" 12345", 3, 123, 4}, {"\t007", 2, 0, 3}, {"+1", 3, 0, 0}, {"9", 5, 9, 1}, {"9", 0, 0, 0},
        {"99999999999", 11, UINT32_MAX, 11},
    };
    // Unlike parseDecimalUint, the N form refuses a plus sign ("+1" consumes 0). "\t007" with n 2
    // reads "00" and consumes the tab too, 3 characters.
    for (const CaseN &c : casesN) {
        uint32_t consumed = 99;
        EXPECT_EQ(parseDecimalUintN(c.text, c.n, consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
    uint32_t consumed = 99;
    EXPECT_EQ(parseDecimalUint(nullptr, consumed), 0u);
    EXPECT_EQ(consumed, 0u);
    // The N form also reads null as 0.
    EXPECT_EQ(parseDecimalUintN(nullptr, 2, consumed), 0u);
}

// ---- Base parser --------------------------------------------------------------------------

TEST(NumberTextParsers, BaseParserAgreesWithStrtoul)
{
    // Inputs where the C library's reading is the same as ours (in range, no bare prefix).
    const char *texts[] = {"0",    "17",   "0x1f",   "0X1F",  "017",    "  42", "\t+9", "-1",  "-0x10",
                           "ffz",  "FFFF", "778",    "0x1G",  "12 34",  "0",    "09",   "1e9", "0xFFFFFFFF",
                           "4294967295"};
    // Base 0 picks the base from the prefix as strtoul does: "0x" for 16, a leading 0 for 8,
    // otherwise 10.
    for (const char *t : texts) {
        for (int base : {0, 8, 10, 16}) {
            const char *end = nullptr;
            char *cend = nullptr;
            unsigned long wide = std::strtoul(t, &cend, base);
            // Beyond 32 bits ours saturates where the 64-bit C reading keeps going.
            uint32_t expected = wide > UINT32_MAX && std::strchr(t, '-') == nullptr
                                    ? UINT32_MAX
                                    : static_cast<uint32_t>(wide);
            EXPECT_EQ(parseUintBase(t, &end, base), expected) << t << " base " << base;
            // The end pointer must stop at the same character strtoul's does.
            EXPECT_EQ(end, cend) << t << " base " << base;
        }
    }
}

TEST(NumberTextParsers, BaseParserEdgeCases)
{
    const char *end = nullptr;
    const char *t = "0x1G";
    // The prefix and the '1' are read and 'G' stops the scan, so end lands 3 characters in.
    EXPECT_EQ(parseUintBase(t, &end, 0), 1u);
    EXPECT_EQ(end, t + 3);

    t = "FFFFFFFFF";
    EXPECT_EQ(parseUintBase(t, &end, 16), 0xFFFFFFFFu);
    EXPECT_EQ(end, t + 9); // digits after the overflow are still consumed

    t = "-FFFFFFFFF";
    EXPECT_EQ(parseUintBase(t, &end, 16), 0xFFFFFFFFu); // no negation after an overflow

    t = "-1";
    // A minus sign negates the parsed value in 32 bits: 0 - 1 wraps to 0xFFFFFFFF.
    EXPECT_EQ(parseUintBase(t, &end, 10), 0xFFFFFFFFu);

    // Every character below "!" is skipped, not only white space.
    t = "\x01\x1f 12";
    EXPECT_EQ(parseUintBase(t, &end, 10), 12u);
    EXPECT_EQ(end, t + 5);

    // A sign or a prefix with nothing after it reads no digit.
    for (const char *bare : {"  +", "-", "0x", " 0X"}) {
        end = nullptr;
        EXPECT_EQ(parseUintBase(bare, &end, 16), 0u) << bare;
        // When no digit is read, end stays at the very start, even with a bare "0x".
        EXPECT_EQ(end, bare) << bare;
    }
    t = "zz";
    EXPECT_EQ(parseUintBase(t, &end, 16), 0u);
    EXPECT_EQ(end, t);
    // Null text reads as 0, a null end pointer is allowed, and base 17 reads nothing.
    EXPECT_EQ(parseUintBase(nullptr, &end, 10), 0u);
    EXPECT_EQ(parseUintBase("12", nullptr, 10), 12u);
    EXPECT_EQ(parseUintBase("12", &end, 17), 0u);
}

TEST(NumberTextParsers, HexAndOctalReaders)
{
    struct Case {
        const char *text;
        uint32_t value;
        uint32_t consumed;
    } hexCases[] = {
        {"1aF", 0x1AF, 3}, {"0x10;", 16, 4}, {"  ff ", 0xFF, 4}, {"zz", 0, 0}, {"", 0, 0}, {"-1", 0xFFFFFFFF, 2},
    };
    // parseHexUintLen skips leading blanks, allows a "0x" prefix and a minus that negates, and
    // counts all of them in consumed. parseHexUint gives the same value without the count.
    for (const Case &c : hexCases) {
        uint32_t consumed = 99;
        EXPECT_EQ(parseHexUintLen(c.text, consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
        EXPECT_EQ(parseHexUint(c.text), c.value) << c.text;
    }
    // Octal takes digits 0 to 7 only, so "8" reads nothing; 11 digits reach 0x7FFFFFFF.
    Case octCases[] = {{"0644", 420, 4}, {"777x", 511, 3}, {"8", 0, 0}, {"17777777777", 0x7FFFFFFF, 11}};
    for (const Case &c : octCases) {
        uint32_t consumed = 99;
        EXPECT_EQ(parseOctalLen(c.text, consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
    uint32_t consumed = 99;
    EXPECT_EQ(parseHexUintLen(nullptr, consumed), 0u);
    EXPECT_EQ(consumed, 0u);
}

TEST(NumberTextParsers, FixedWidthHex)
{
    struct Case {
        const char *text;
        uint32_t n;
        uint32_t value;
        uint32_t consumed;
    } cases[] = {
        {" 1a2b3c4d5e", 10, 0x1A2B3C4D, 9},
        {"12zz", 4, 0x12, 4},   // the characters taken count even past the digits
        {"ab", 4, 0xAB, 2},     // fewer at the end of the text
        {"\tABCD", 2, 0xAB, 3},
        {"ffffffff", 8, 0xFFFFFFFF, 8},
        {"zz", 2, 0, 2},
        {"12", 0, 0, 0},
    };
    // consumed is the leading blanks plus the characters taken, whether or not they are hex
    // digits. That count is n, cut short by the end of the text. Here n 10 takes only 8, so "
    // 1a2b3c4d5e" consumes 1 + 8 = 9. Digits stop the value at the first non-digit ("12zz" gives
    // 0x12).
    for (const Case &c : cases) {
        uint32_t consumed = 99;
        EXPECT_EQ(parseHexNLen(c.text, c.n, consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
        EXPECT_EQ(parseHexN(c.text, c.n), c.value) << c.text;
    }
    uint32_t consumed = 99;
    // Null reads as 0 with nothing consumed.
    EXPECT_EQ(parseHexNLen(nullptr, 4, consumed), 0u);
    EXPECT_EQ(consumed, 0u);
}

} // namespace
