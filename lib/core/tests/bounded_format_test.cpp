/*
 * Tests for the fixed-arity helpers fmtPrintN and fmtScanN, whose arguments are untyped pointers
 * read according to each directive's letter. The print tests cover every letter, zero padding, the
 * width as an upper limit, the output size limit, null inputs and malformed directives. The scan
 * tests cover numeric letters with widths, blanks, words read into StringBuffers, and the ways a
 * scan stops early. print1 fills its buffer with '#' first, so a byte written past the terminator
 * or the size limit shows up in the result.
 */
#include "lib/core/BoundedFormat.h"
#include "lib/core/StringBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace vorlane;

namespace {

// Checks two rules every call must keep: the return value equals the written length, and the text
// plus its terminator fits in size bytes.
std::string print1(uint32_t size, const char *format, const void *a1)
{
    char out[256];
    std::memset(out, '#', sizeof out);
    int n = fmtPrint1(out, size, format, a1);
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    EXPECT_LT(std::strlen(out), size);
    return out;
}

// ---- Formatting -------------------------------------------------------------------------

TEST(BoundedFormatPrint, EveryLetter)
{
    int32_t d = -1234;
    uint32_t u = 4000000000u;
    uint16_t w = 65535;
    uint8_t b = 200;
    uint32_t x = 0xBEEF;
    char out[128];
    // %w reads a 16-bit and %b an 8-bit unsigned value; the same pointer x serves both %x and %X.
    int n = fmtPrint6(out, sizeof out, "%d|%u|%w|%b|%x|%X", &d, &u, &w, &b, &x, &x);
    EXPECT_STREQ(out, "-1234|4000000000|65535|200|beef|BEEF");
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));

    int32_t qp = 76;
    fmtPrint3(out, sizeof out, "qp-%d %s=%u", &qp, "name", &u);
    EXPECT_STREQ(out, "qp-76 name=4000000000");

    // An empty string argument writes nothing, and the next directive follows directly.
    fmtPrint2(out, sizeof out, "%s%s", "", "tail");
    EXPECT_STREQ(out, "tail");
    fmtPrint4(out, sizeof out, "%d.%d.%d.%d", &qp, &qp, &qp, &qp);
    EXPECT_STREQ(out, "76.76.76.76");
    fmtPrint5(out, sizeof out, "%s %s %s %s %s", "a", "b", "c", "d", "e");
    EXPECT_STREQ(out, "a b c d e");
}

TEST(BoundedFormatPrint, WidthPadsWithZerosAndCuts)
{
    struct Case {
        const char *format;
        int32_t value;
        const char *text;
    } cases[] = {
        {"%02d", 7, "07"},      {"%02d", 123, "12"},     {"%05d", -42, "00-42"}, {"%2d", 7, "7"},
        {"%5d", -42, "-42"},    {"%3d", -12345, "-12"},  {"%0d", 12345, "12345"}, {"%d", INT32_MIN, "-2147483648"},
        {"%004d", 9, "0009"},   {"%012d", -1, "0000000000-1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(print1(64, c.format, &c.value), c.text) << c.format << " " << c.value;

    uint32_t hex = 0xAB;
    EXPECT_EQ(print1(64, "%08X", &hex), "000000AB");
    // %1x keeps only the first digit of "ab".
    EXPECT_EQ(print1(64, "%1x", &hex), "a");
    uint16_t port = 25;
    EXPECT_EQ(print1(64, "%05w", &port), "00025");
    uint8_t byte = 5;
    EXPECT_EQ(print1(64, "%03b", &byte), "005");
    // For %s the width limits the copied characters: "abcdef" in %3s gives "abc".
    EXPECT_EQ(print1(64, "[%3s]", "abcdef"), "[abc]");
    EXPECT_EQ(print1(64, "[%03s]", "ab"), "[ab]"); // no padding for texts
}

TEST(BoundedFormatPrint, ZeroPaddedNumbersAgreeWithSnprintfWhereTheyFit)
{
    const uint32_t values[] = {0, 1, 9, 10, 99, 255, 4096, 65535, 123456789, 0xFFFFFFFF};
    for (uint32_t v : values) {
        for (int width : {1, 2, 4, 8, 10, 12}) {
            char format[16], expected[64];
            // The format is built at run time, e.g. width 4 gives "%04u", and snprintf's output
            // for the same value is the reference.
            std::snprintf(format, sizeof format, "%%0%du", width);
            std::snprintf(expected, sizeof expected, format, v);
            // Skipped when the value needs more digits than the width, e.g. 123456789 at width 4.
            if (static_cast<int>(std::strlen(expected)) > width)
                continue; // ours cuts where snprintf widens
            EXPECT_EQ(print1(64, format, &v), expected);
            std::snprintf(format, sizeof format, "%%0%dx", width);
            std::snprintf(expected, sizeof expected, format, v);
            // Hex is compared only when snprintf's output fits, so 0xFFFFFFFF ("ffffffff") is
            // checked only at widths 8, 10 and 12.
            if (static_cast<int>(std::strlen(expected)) <= width) {
                EXPECT_EQ(print1(64, format, &v), expected);
            }
        }
    }
}

TEST(BoundedFormatPrint, NeverWritesPastTheBuffer)
{
    // size counts the terminator: size 4 keeps 3 characters, and size 1 keeps only the terminator.
    EXPECT_EQ(print1(4, "%s", "abcdef"), "abc");
    EXPECT_EQ(print1(1, "%s", "abcdef"), "");
    // The second %s has no argument, so only the literal '-' after the first one is written.
    EXPECT_EQ(print1(5, "%s-%s", "abc"), "abc-");

    char out[8];
    std::memset(out, '#', sizeof out);
    // Size 6 stops after 5 characters inside the second argument. out[6] still holding '#' shows
    // nothing was written past the terminator at out[5].
    fmtPrint2(out, 6, "%s-%s", "abc", "def");
    EXPECT_STREQ(out, "abc-d");
    EXPECT_EQ(out[6], '#');

    int32_t v = 5;
    std::memset(out, '#', sizeof out);
    fmtPrint1(out, 4, "%0999999999999d", &v); // absurd width: padding stops at the buffer
    EXPECT_STREQ(out, "000");
    EXPECT_EQ(out[4], '#');

    std::memset(out, '#', sizeof out);
    // A zero size, a null output and a null format each return 0. out[0] still holding '#' shows
    // none of them wrote to the buffer.
    EXPECT_EQ(fmtPrint1(out, 0, "%s", "x"), 0);
    EXPECT_EQ(fmtPrint1(nullptr, 8, "%s", "x"), 0);
    EXPECT_EQ(fmtPrint1(out, 8, nullptr, "x"), 0);
    EXPECT_EQ(out[0], '#');
}

TEST(BoundedFormatPrint, OddDirectives)
{
    int32_t five = 5;
    char out[32];
    // Two percent signs: the first consumes an argument and writes nothing.
    fmtPrint2(out, sizeof out, "%%d", "ignored", &five);
    EXPECT_STREQ(out, "5");
    // An unknown letter consumes its argument and is copied as text.
    fmtPrint2(out, sizeof out, "a%qb%d", "ignored", &five);
    EXPECT_STREQ(out, "aqb5");
    // A null argument writes nothing for the directive.
    fmtPrint2(out, sizeof out, "[%d][%d]", nullptr, &five);
    // The "[d]" output shows that the letter after the percent sign is still copied as text.
    EXPECT_STREQ(out, "[d][5]");
    // A directive cut off by the end of the format is dropped.
    EXPECT_EQ(print1(32, "100%", &five), "100");
    // A width with no letter after it is dropped as well.
    EXPECT_EQ(print1(32, "100%05", &five), "100");
    // A directive beyond the last argument writes nothing.
    EXPECT_EQ(print1(32, "%d/%d", &five), "5/d");
}

// ---- Scanning ---------------------------------------------------------------------------

TEST(BoundedFormatScan, Numbers)
{
    int32_t v = 0;
    // The result is the number of outputs filled. A literal prefix must match exactly, and "qp-"
    // with no digits fills none.
    EXPECT_EQ(fmtScan1("qp-76", "qp-%d", &v), 1);
    EXPECT_EQ(v, 76);
    EXPECT_EQ(fmtScan1("qp-", "qp-%d", &v), 0);
    EXPECT_EQ(fmtScan1("xp-76", "qp-%d", &v), 0);

    int32_t y = 0, m = 0, d = 0;
    EXPECT_EQ(fmtScan3("2024-05-17", "%d-%d-%d", &y, &m, &d), 3);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 5);
    EXPECT_EQ(d, 17);
    d = -1;
    // The scan stops at the end of the text after two values, and d keeps its earlier -1.
    EXPECT_EQ(fmtScan3("2024-05", "%d-%d-%d", &y, &m, &d), 2);
    EXPECT_EQ(d, -1);

    // Widths split an unbroken run of digits into 4, 2 and 2 digits.
    EXPECT_EQ(fmtScan3("20240517", "%4d%2d%2d", &y, &m, &d), 3);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 5);
    EXPECT_EQ(d, 17);

    uint32_t major = 0, minor = 0, code = 0;
    EXPECT_EQ(fmtScan3("HTTP/1.1 200 OK", "HTTP/%u.%u %u", &major, &minor, &code), 3);
    EXPECT_EQ(code, 200u);

    uint32_t hi = 0, lo = 0;
    // Both %x and %X read either case, and width 2 takes two hex digits each.
    EXPECT_EQ(fmtScan2("abcd", "%2x%2X", &hi, &lo), 2);
    EXPECT_EQ(hi, 0xABu);
    EXPECT_EQ(lo, 0xCDu);
    // %x accepts a 0x prefix.
    EXPECT_EQ(fmtScan1("0x1f", "%x", &hi), 1);
    EXPECT_EQ(hi, 0x1Fu);

    uint32_t mode = 0;
    // %o reads octal: 644 in base 8 is 6·64 + 4·8 + 4 = 420.
    EXPECT_EQ(fmtScan1("0644", "%o", &mode), 1);
    EXPECT_EQ(mode, 420u);
    EXPECT_EQ(fmtScan1("0644", "%4o", &mode), 0); // octal takes no width

    uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    // %b stores into a uint8_t.
    EXPECT_EQ(fmtScan4("192.168.1.20", "%b.%b.%b.%b", &b1, &b2, &b3, &b4), 4);
    EXPECT_EQ(b1, 192);
    EXPECT_EQ(b4, 20);
}

TEST(BoundedFormatScan, BlanksInTheFormatSkipAnyRun)
{
    int32_t a = 0, b = 0;
    // A blank in the format skips any run of blanks, tabs, CR and LF in the text.
    EXPECT_EQ(fmtScan2("1 \t\r\n 2", "%d %d", &a, &b), 2);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(fmtScan2("1,2", "%d , %d", &a, &b), 2); // none required
    EXPECT_EQ(fmtScan2("1;2", "%d,%d", &a, &b), 1);   // literal mismatch ends the scan
}

TEST(BoundedFormatScan, Words)
{
    StringBuffer first, second;
    first.append("old");
    // %s reads up to the next blank and replaces what the StringBuffer held, so "old" is gone.
    EXPECT_EQ(fmtScan2("hello world", "%s %s", &first, &second), 2);
    EXPECT_STREQ(first.getString(), "hello");
    EXPECT_STREQ(second.getString(), "world");

    // A width limits a word to that many characters.
    EXPECT_EQ(fmtScan2("abcdefg", "%3s%9s", &first, &second), 2);
    EXPECT_STREQ(first.getString(), "abc");
    EXPECT_STREQ(second.getString(), "defg"); // fewer at the end of the text

    StringBuffer user;
    uint32_t port = 0;
    EXPECT_EQ(fmtScan2("bob 1080", "%s %u", &user, &port), 2);
    EXPECT_STREQ(user.getString(), "bob");
    EXPECT_EQ(port, 1080u);
}

TEST(BoundedFormatScan, FailuresEndTheScan)
{
    uint32_t u = 77;
    // The value is stored before the directive is judged.
    EXPECT_EQ(fmtScan1("x", "%u", &u), 0);
    EXPECT_EQ(u, 0u);
    // A minus sign is not accepted by %u.
    EXPECT_EQ(fmtScan1("-5", "%u", &u), 0);
    int32_t d = 0;
    // An unknown letter, a lone percent sign and a width with no letter all end the scan at once.
    EXPECT_EQ(fmtScan1("5", "%q", &d), 0);
    EXPECT_EQ(fmtScan1("5", "%", &d), 0);
    EXPECT_EQ(fmtScan1("5", "%3", &d), 0);
    EXPECT_EQ(fmtScan1(nullptr, "%d", &d), 0);
    EXPECT_EQ(fmtScan1("5", nullptr, &d), 0);
    EXPECT_EQ(fmtScan1("5", "%d", nullptr), 0); // no output to store into

    // The scan ends once every output is filled; the rest of the format is not checked.
    EXPECT_EQ(fmtScan1("12abc", "%dxyz", &d), 1);
    EXPECT_EQ(d, 12);
    // ... and once the text is used up.
    EXPECT_EQ(fmtScan2("12", "%d %d", &d, &d), 1);
}

} // namespace
