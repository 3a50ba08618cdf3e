/*
 * Checks the string buffer's number writers and readers, its hex, dump and base64 forms, random
 * UUIDs and system error texts, plus the free 64-bit helpers, each against fixed expected strings.
 * Most tests run a table of cases through a fresh buffer so a failure names its input.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringCoding.h"
#include "lib/core/tests/TextTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace vorlane;

namespace {

using testutil::str;
using testutil::bytes;

TEST(StringBufferNumbers, AppendHexWidths)
{
    // The cases show that widths 2 and 4 keep only the low digits (0xABCDEF12 at width 4 gives
    // EF12), width 8 pads with zeros, and widths 0 and 3 print just the digits the value needs.
    struct Case {
        uint32_t value;
        bool lower;
        int width;
        const char *expected;
    } cases[] = {
        {0x1F, false, 2, "1F"},  {0x1F, false, 8, "0000001F"}, {0x1F, false, 0, "1F"},
        {0x1F, true, 0, "1f"},   {0, false, 0, "0"},           {0xABCDEF12, false, 4, "EF12"},
        {0x1234, true, 2, "34"}, {0xFFFFFFFF, true, 3, "ffffffff"},
    };
    for (const Case &c : cases) {
        StringBuffer sb;
        ASSERT_TRUE(sb.appendHex(c.value, c.lower, c.width));
        EXPECT_EQ(str(sb), c.expected) << c.value << " width " << c.width;
    }
}

TEST(StringBufferNumbers, DecimalWritersCoverTheFullRange)
{
    StringBuffer sb;
    sb.appendInt(0);
    sb.appendChar(' ');
    // INT32_MIN and INT64_MIN have no positive counterpart in their own type, so these are the
    // values where printing the negated magnitude would overflow.
    sb.appendInt(INT32_MIN);
    sb.appendChar(' ');
    sb.appendUint(UINT32_MAX);
    sb.appendChar(' ');
    int64ToDecimalSb(INT64_MIN, sb);
    EXPECT_EQ(str(sb), "0 -2147483648 4294967295 -9223372036854775808");
}

TEST(StringBufferNumbers, NameValuePairs)
{
    StringBuffer sb;
    sb.appendNameIntValue("n", -7);
    sb.appendChar(' ');
    sb.appendNameValueQuoted("q", "say \"hi\"");
    sb.appendChar(' ');
    sb.appendNameValueQuoted("e", nullptr);
    EXPECT_EQ(str(sb), "n=-7 q=\"say \\\"hi\\\"\" e=\"\"");
    // Name and value both point into the buffer's own text; the result shows both are read as they
    // were before the append grew it.
    StringBuffer self("ab\"c");
    self.appendNameValueQuoted(self.getString(), self.getString());
    EXPECT_EQ(str(self), "ab\"cab\"c=\"ab\\\"c\"");
}

TEST(StringBufferNumbers, ReadersFollowTheSignRules)
{
    // The readers wrap rather than saturate: 4294967297 is 2^32 + 1 and reads as 1, and 2147483648
    // reads as INT32_MIN. A minus sign makes the unsigned reader return 0.
    struct Case {
        const char *text;
        int32_t i;
        uint32_t u;
    } cases[] = {
        {"-12", -12, 0}, {"+0012", 12, 12}, {"-5", -5, 0},      {"", 0, 0},       {" \t42x", 42, 42},
        {"abc", 0, 0},   {"4294967297", 1, 1}, {"2147483648", INT32_MIN, 2147483648u},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.text);
        EXPECT_EQ(sb.intValue(), c.i) << c.text;
        EXPECT_EQ(sb.uintValue(), c.u) << c.text;
    }
}

TEST(StringBufferNumbers, HexBytesAndDump)
{
    const unsigned char two[] = {0x0A, 0xFF};
    StringBuffer spaced;
    spaced.appendHexBytes(two, 2, true);
    EXPECT_EQ(str(spaced), " 0A FF");
    StringBuffer plain;
    plain.appendHexBytes(two, 2, false);
    EXPECT_EQ(str(plain), "0AFF");

    // The dump puts a space after each byte pair, a newline instead of that space after the
    // sixteenth byte, and nothing after an unpaired last byte.
    unsigned char seventeen[17];
    for (int i = 0; i < 17; ++i)
        seventeen[i] = static_cast<unsigned char>(i);
    StringBuffer dump;
    dump.appendHexDump(seventeen, 17);
    EXPECT_EQ(str(dump), "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F\n10");
    StringBuffer even;
    even.appendHexDump(seventeen, 4);
    EXPECT_EQ(str(even), "0001 0203 ");

    // Long inputs cross the local blocks without losing a byte.
    unsigned char many[1000];
    for (int i = 0; i < 1000; ++i)
        many[i] = static_cast<unsigned char>(i * 7);
    StringBuffer longHex;
    longHex.appendHexBytes(many, 1000, false);
    // Decoding the 2000 hex digits back checks both directions at once.
    DataBuffer back;
    longHex.decodeHex(back);
    ASSERT_EQ(back.getSize(), 1000u);
    EXPECT_EQ(std::memcmp(back.getData(), many, 1000), 0);
}

TEST(StringBufferNumbers, DecodeHexInto)
{
    // After a 0x prefix an odd digit count reads as if a zero led it, so 0x414 gives two bytes.
    struct Case {
        const char *text;
        std::string expected;
    } cases[] = {
        {"0x414", std::string("\x04\x14", 2)}, {"4", ""},       {"0x", ""},     {"", ""},
        {"4142", "AB"},                        {"6a6B", "jk"}, {"0x0041", std::string("\0A", 2)},
    };
    for (const Case &c : cases) {
        DataBuffer db;
        EXPECT_TRUE(StringBuffer::decodeHexInto(c.text, static_cast<uint32_t>(std::strlen(c.text)), db));
        EXPECT_EQ(bytes(db), c.expected) << c.text;
    }
    DataBuffer none;
    EXPECT_TRUE(StringBuffer::decodeHexInto(nullptr, 4, none));
    EXPECT_EQ(none.getSize(), 0u);
}

TEST(StringBufferNumbers, PrependZeroAndBase64)
{
    StringBuffer odd("ABC");
    odd.prependZeroIfOdd();
    EXPECT_EQ(str(odd), "0ABC");
    odd.prependZeroIfOdd();
    EXPECT_EQ(str(odd), "0ABC");

    StringBuffer b64;
    // Five bytes of hello leave two over, hence one '=' of padding.
    b64.appendBase64("\xfb\xff\xfe", 3);
    EXPECT_EQ(str(b64), "+//+");
    b64.appendChar(' ');
    b64.appendBase64("hello", 5);
    EXPECT_EQ(str(b64), "+//+ aGVsbG8=");

    StringBuffer url("-_-_ab");
    url.base64UrlToStd();
    EXPECT_EQ(str(url), "+/+/ab");
}

TEST(StringBufferNumbers, RandomUuidShape)
{
    // The content is random, so fifty runs check the version digit at index 14, the variant digit
    // at 19 and the dash positions.
    for (int i = 0; i < 50; ++i) {
        StringBuffer sb;
        ASSERT_TRUE(sb.appendRandomUuid());
        std::string u = str(sb);
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        for (int dash : {8, 13, 18, 23})
            EXPECT_EQ(u[dash], '-');
        for (char c : u)
            EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << u;
    }
}

TEST(StringBufferNumbers, WindowsErrorTexts)
{
    StringBuffer sb("  ");
    sb.appendWindowsError(2);
    EXPECT_EQ(str(sb), "The system cannot find the file specified.");
    StringBuffer unknown;
    unknown.appendWindowsError(0xDEAD);
    EXPECT_EQ(str(unknown), "x");
    errno = ENOENT;
    StringBuffer last;
    last.appendLastError();
    EXPECT_EQ(str(last), "The system cannot find the file specified.");
}

TEST(Int64Utilities, SplitJoinClamp)
{
    uint32_t lo = 0, hi = 0;
    // makeInt64 takes the low half first, so 1 and 1 give 0x100000001; 2^32 is the first value
    // that exceeds 32 bits.
    splitInt64(makeInt64(0x89ABCDEF, 0x01234567), &lo, &hi);
    EXPECT_EQ(lo, 0x89ABCDEFu);
    EXPECT_EQ(hi, 0x01234567u);
    EXPECT_EQ(makeInt64(1, 1), 0x100000001ll);
    EXPECT_FALSE(exceeds32Bits(0xFFFFFFFFll));
    EXPECT_TRUE(exceeds32Bits(0x100000000ll));
    EXPECT_EQ(clampTo32Bits(0x100000000ll), 0xFFFFFFFFu);
    EXPECT_EQ(clampTo32Bits(12), 12u);
}

TEST(Int64Utilities, TextInAnyBase)
{
    // Holds the 64 binary digits of -1 plus the terminator; only base 10 shows a minus sign, other
    // bases print the two's complement.
    char out[72];
    EXPECT_STREQ(int64ToText(255, out, 16), "ff");
    EXPECT_STREQ(int64ToText(-255, out, 10), "-255");
    EXPECT_STREQ(int64ToText(0, out, 2), "0");
    EXPECT_STREQ(int64ToText(35, out, 36), "z");
    EXPECT_STREQ(int64ToText(INT64_MIN, out, 10), "-9223372036854775808");
    EXPECT_STREQ(int64ToText(-1, out, 16), "ffffffffffffffff");
    EXPECT_STREQ(int64ToText(-1, out, 2), std::string(64, '1').c_str());
}

TEST(Int64Utilities, FromDecimalSaturates)
{
    // Values past the range saturate instead of overflowing; blank, non-numeric and null text give
    // 0.
    struct Case {
        const char *text;
        int64_t expected;
    } cases[] = {
        {"1234567890123456789012345", INT64_MAX},
        {"-1234567890123456789012345", INT64_MIN},
        {"   ", 0},
        {" \t-42abc", -42},
        {"+9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"x1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(int64FromDecimal(c.text), c.expected) << c.text;
    EXPECT_EQ(int64FromDecimal(nullptr), 0);
}

TEST(Utf8LeadTable, CountsAndDigits)
{
    // Each entry is how many continuation bytes a lead byte announces; ASCII and continuation
    // bytes count 0.
    EXPECT_EQ(utf8LeadTable[0x41], 0);
    EXPECT_EQ(utf8LeadTable[0xBF], 0);
    EXPECT_EQ(utf8LeadTable[0xC3], 1);
    EXPECT_EQ(utf8LeadTable[0xE2], 2);
    EXPECT_EQ(utf8LeadTable[0xF0], 3);
    EXPECT_EQ(utf8LeadTable[0xF8], 4);
    EXPECT_EQ(utf8LeadTable[0xFF], 5);
    EXPECT_EQ(std::string(base36Digits(), 36), "0123456789abcdefghijklmnopqrstuvwxyz");
}

} // namespace
