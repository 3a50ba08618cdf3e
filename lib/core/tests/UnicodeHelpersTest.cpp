/*
 * Tests the low-level Unicode helpers one function at a time: UTF-8 sequence length and
 * validation, code-point encoding and decoding, UTF-8 and UTF-32 conversion, the GSM 03.38 codecs,
 * and UTF-16 case mapping. Cases are laid out as tables and checked in loops, with the input shown
 * in hex on failure. TablesRoundTrip reads kLowerCaseBuckets and kUpperCaseBuckets directly, so it
 * relies on their layout: 100 buckets, each a zero-terminated run of (from, to) pairs.
 */
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/UnicodeHelpers.h"
#include "lib/core/tests/TextTestUtil.h"

using namespace vorlane;
using vorlane::testutil::bytes;
using vorlane::testutil::hex;

namespace {

const unsigned char *u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// A well-formed sequence gives its full length, and so does a truncated but well-begun one (E2 82
// with two bytes left gives 2). An overlong form, a value above U+10FFFF, a five-byte lead or a
// stray continuation byte gives 1, so a caller can skip one byte. Null or zero remaining gives 0.
TEST(Utf8SequenceLength, Cases)
{
    struct Case {
        const char *bytes;
        uint32_t remaining;
        uint32_t expected;
    } cases[] = {
        {"\xE2\x82\xAC", 3, 3}, {"\xE0\x80\x80", 3, 1}, {"\xC3", 1, 1},     {"\xED\xA0\x80", 3, 3},
        {"A", 1, 1},            {"\xF0\x9F\x98\x80", 4, 4}, {"\xF4\x90\x80\x80", 4, 1}, {"\xF8\x88\x80\x80\x80", 5, 1},
        {"\xC0\x80", 2, 1},     {"\xE2\x82", 2, 2},     {"\x80", 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8SequenceLength(u(c.bytes), c.remaining), c.expected) << hex(c.bytes);
    EXPECT_EQ(utf8SequenceLength(nullptr, 3), 0u);
    EXPECT_EQ(utf8SequenceLength(u("A"), 0), 0u);
}

TEST(IsValidUtf8, Cases)
{
    // The third argument limits how many bytes are checked, with 0 meaning all: "AAA\xFF" passes
    // with limit 2 and fails with 0. A null pointer counts as valid.
    EXPECT_TRUE(isValidUtf8(u("\xEF\xBB\xBF" "A"), 4, 0));
    EXPECT_FALSE(isValidUtf8(u("\x7F"), 1, 0));
    EXPECT_TRUE(isValidUtf8(u("\xC0\x80"), 2, 0));
    EXPECT_FALSE(isValidUtf8(u("\xE2\x82"), 2, 0));
    EXPECT_TRUE(isValidUtf8(u("AAA\xFF"), 4, 2));
    EXPECT_FALSE(isValidUtf8(u("AAA\xFF"), 4, 0));
    EXPECT_TRUE(isValidUtf8(nullptr, 5, 0));
    EXPECT_TRUE(isValidUtf8(u("caf\xC3\xA9"), 5, 0));
    EXPECT_FALSE(isValidUtf8(u("caf\xE9"), 4, 0));
    // A sequence that begins inside the limit is checked whole.
    EXPECT_FALSE(isValidUtf8(u("A\xE2\x82" "A"), 4, 2));
}

TEST(Utf8EncodeCodePoint, Cases)
{
    unsigned char out[4];
    uint32_t n = 99;
    // The length goes out through n; a value above U+10FFFF is written as EF BF BD and still
    // returns true, and a null output returns false with n set to 0.
    ASSERT_TRUE(utf8EncodeCodePoint(0x20AC, out, &n));
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(out), n)), "E2 82 AC");
    ASSERT_TRUE(utf8EncodeCodePoint(0x1F600, out, &n));
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(out), n)), "F0 9F 98 80");
    ASSERT_TRUE(utf8EncodeCodePoint(0x200000, out, &n));
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(out), n)), "EF BF BD");
    ASSERT_TRUE(utf8EncodeCodePoint(0x41, out, &n));
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(utf8EncodeCodePoint(0x41, nullptr, &n));
    EXPECT_EQ(n, 0u);
}

TEST(Utf8DecodeNext, SurrogatePairAndNul)
{
    uint32_t pos = 0;
    // A four-byte sequence comes back as a surrogate pair in one word, the high unit D83D in the
    // low 16 bits and DE00 above it.
    EXPECT_EQ(utf8DecodeNext(u("\xF0\x9F\x98\x80"), pos), 0xDE00D83Du);
    EXPECT_EQ(pos, 4u);
    pos = 0;
    // A lead byte followed by NUL yields 0, yet pos still moves past both bytes.
    EXPECT_EQ(utf8DecodeNext(u("\xC3\x00"), pos), 0u);
    EXPECT_EQ(pos, 2u);
    pos = 0;
    EXPECT_EQ(utf8DecodeNext(u("\xE2\x82\xAC"), pos), 0x20ACu);
    EXPECT_EQ(pos, 3u);
}

TEST(Utf8ToUtf32, BothOrdersAndErrors)
{
    DataBuffer le, be, bad;
    // The first argument chooses byte order: false writes little-endian units, true big-endian. On
    // a bad sequence the call returns false and keeps the units written before it.
    EXPECT_TRUE(utf8ToUtf32(false, u("A\xE2\x82\xAC"), 4, le));
    EXPECT_EQ(hex(le), "41 00 00 00 AC 20 00 00");
    EXPECT_TRUE(utf8ToUtf32(true, u("A\xE2\x82\xAC"), 4, be));
    EXPECT_EQ(hex(be), "00 00 00 41 00 00 20 AC");
    EXPECT_FALSE(utf8ToUtf32(false, u("A\xC0\x80"), 3, bad));
    EXPECT_EQ(hex(bad), "41 00 00 00"); // what came before the bad sequence stays
    DataBuffer cut;
    EXPECT_FALSE(utf8ToUtf32(false, u("\xE2\x82"), 2, cut));
}

TEST(Utf32ToUtf8, BufferForms)
{
    DataBuffer in, out;
    // Empty input succeeds; three bytes, less than one unit, fail.
    EXPECT_TRUE(convertUtf32BufferToUtf8(in, out));
    in.append("\x41\x00\x00", 3);
    EXPECT_FALSE(convertUtf32BufferToUtf8(in, out));
    in.clear();
    in.append("\x00\xF6\x01\x00\x41\x00\x00\x00\x00\x00\x00\x01\x99", 13); // trailing partial unit ignored
    // Of 13 bytes, three whole little-endian units are used: 0x1F600 gives F0 9F 98 80, 0x41 gives
    // 'A', and 0x01000000, beyond U+10FFFF, gives EF BF BD.
    EXPECT_TRUE(convertUtf32BufferToUtf8(in, out));
    EXPECT_EQ(hex(out), "F0 9F 98 80 41 EF BF BD");
}

// 1B escapes the next byte, so 1B 65 is the euro sign and 1B 0A a form feed. A trailing 1B, the
// byte after 1B in an unknown pair such as 1B 41, and a byte with the high bit set are dropped,
// and the call still returns true.
TEST(Gsm, ToUtf8)
{
    LogNull log;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {std::string("\x00\x1B\x65\x24", 4), "@\xE2\x82\xAC\xC2\xA4"},
        {"\x1B\x0A", "\x0C"},
        {"\x41\x1B", "A"},
        {"\x1B\x41" "B", "B"},
        {"\x80\x41", "A"},
        {"\x1C\x1E\x10", "\xC3\x86\xC3\x9F\xCE\x94"},
    };
    for (const Case &c : cases) {
        DataBuffer out;
        EXPECT_TRUE(gsmToUtf8(u(c.in.data()), static_cast<uint32_t>(c.in.size()), out, log));
        EXPECT_EQ(bytes(out), c.out) << hex(c.in);
    }
}

// Accented letters missing from the alphabet fold to a base letter (û to u, À to A, ÿ to y),
// brackets use escaped pairs, and characters with no mapping such as ÷ or '`' are dropped; every
// case still returns true.
TEST(Gsm, FromUtf8)
{
    LogNull log;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xC3\x87" "a co\xC3\xBBte 5\xE2\x82\xAC", "\x09\x61\x20\x63\x6F\x75\x74\x65\x20\x35\x1B\x65"},
        {"[x]", "\x1B\x3C\x78\x1B\x3E"},
        {"@$_", std::string("\x00\x02\x11", 3)},
        {"\xC3\x80\xC3\xBF\xC3\xB7", "Ay"},
        // A character the alphabet lacks is dropped whole; the byte after it survives.
        {"\xE4\xB8\xAD" "A", "A"},
        // A stray lead byte is dropped on its own.
        {"\xC3" "AB", "AB"},
        {"`", ""},
        {"\xCE\x94\xCE\xA9", "\x10\x15"},
    };
    for (const Case &c : cases) {
        DataBuffer out;
        EXPECT_TRUE(utf8ToGsm(u(c.in.data()), static_cast<uint32_t>(c.in.size()), out, log));
        EXPECT_EQ(hex(bytes(out)), hex(c.out)) << c.in;
    }
}

// The mended rows need more than a fixed offset: ÿ (0xFF) uppercases to 0x178, the final sigma
// 0x3C2 to 0x3A3, dotless 0x131 to 'I', 0x130 lowercases to 'i', and µ (0xB5) uppercases to 0x39C.
TEST(CaseMapping, Cases)
{
    struct Case {
        char16_t in, lower, upper;
    } cases[] = {
        {0x41, 0x61, 0x41},     {0xC9, 0xE9, 0xC9},     {0xA3, 0xA3, 0xA3},     {0xD7, 0xD7, 0xD7},
        {0x410, 0x430, 0x410},  {0x1E00, 0x1E01, 0x1E00}, {0xFF21, 0xFF41, 0xFF21}, {0x3C3, 0x3C3, 0x3A3},
        {0x0, 0x0, 0x0},        {0x100, 0x101, 0x100},  {0x430, 0x430, 0x410},  {0x451, 0x451, 0x401},
        {0x524, 0x525, 0x524},  {0x2C00, 0x2C30, 0x2C00}, {0x10A0, 0x2D00, 0x10A0},
        // Mended: values the plain range arithmetic would get wrong.
        {0xDF, 0xDF, 0xDF},     {0xFF, 0xFF, 0x178},    {0x3C2, 0x3C2, 0x3A3},  {0x138, 0x138, 0x138},
        {0x139, 0x13A, 0x139},  {0x149, 0x149, 0x149},  {0x130, 0x69, 0x130},   {0x131, 0x131, 0x49},
        {0x482, 0x482, 0x482},  {0x483, 0x483, 0x483},  {0x4C0, 0x4CF, 0x4C0},  {0x4C1, 0x4C2, 0x4C1},
        {0x4CF, 0x4CF, 0x4C0},  {0x3A2, 0x3A2, 0x3A2},  {0xB5, 0xB5, 0x39C},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(static_cast<int>(toLowerUtf16(c.in)), static_cast<int>(c.lower)) << std::hex << int(c.in);
        EXPECT_EQ(static_cast<int>(toUpperUtf16(c.in)), static_cast<int>(c.upper)) << std::hex << int(c.in);
    }
}

TEST(CaseMapping, TablesRoundTrip)
{
    // Every pair of the tables is honoured by the mapping functions, and each bucket stays small.
    uint32_t lowerPairs = 0, upperPairs = 0;
    // Lower-case pairs are filed under their source code modulo 100, which is checked; upper-case
    // buckets are checked only for their mappings. Each bucket holds at most 16 pairs, and the
    // pair totals must match kLowerCasePairCount and kUpperCasePairCount.
    for (int b = 0; b < 100; ++b) {
        uint32_t n = 0;
        for (const char16_t *p = kLowerCaseBuckets[b]; *p != 0; p += 2, ++n) {
            EXPECT_EQ(p[0] % 100, b);
            EXPECT_EQ(toLowerUtf16(p[0]), p[1]) << std::hex << int(p[0]);
        }
        EXPECT_LE(n, 16u);
        lowerPairs += n;
        n = 0;
        for (const char16_t *p = kUpperCaseBuckets[b]; *p != 0; p += 2, ++n)
            EXPECT_EQ(toUpperUtf16(p[0]), p[1]) << std::hex << int(p[0]);
        EXPECT_LE(n, 16u);
        upperPairs += n;
    }
    EXPECT_EQ(lowerPairs, kLowerCasePairCount);
    EXPECT_EQ(upperPairs, kUpperCasePairCount);
}

} // namespace
