/*
 * Tests the MemUtils helpers. Allocators must return null on zero or oversized counts. The memory
 * and string wrappers accept null and are checked against the C library or against expected
 * strings. The file also covers little- and big-endian loads and stores, a length-prefixed reader
 * that advances a cursor, and a matcher where only '*' is special, checked against fnmatch.
 * vorlaneQsort is driven through a counting VorlaneQSorter subclass. Its elements are byte images
 * of a key plus tag bytes, so sorting the plain keys with std::sort rebuilds the exact image the
 * sort must produce.
 */
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"
#include "lib/core/tests/TextTestUtil.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

using testutil::sign;

// A null with the definite type const char *, so the null-text calls below resolve to the const
// overloads that return const pointers.
const char *const kNullText = nullptr;

// ---- Allocation and memory ----------------------------------------------------------------

TEST(MemUtilsAlloc, ZeroCountGivesNull)
{
    // A zero count is answered with null rather than with a zero-sized block, for every allocator.
    EXPECT_EQ(allocBytes(0), nullptr);
    EXPECT_EQ(allocZeroed(0), nullptr);
    EXPECT_EQ(allocPtrArray(0), nullptr);
    EXPECT_EQ(allocUint16Array(0), nullptr);
    EXPECT_EQ(allocUint32Array(0), nullptr);
}

TEST(MemUtilsAlloc, OverflowingByteCountGivesNull)
{
    // Each count is the smallest whose byte size reaches 2^32, so byte sizes are checked against
    // 32 bits: 0x80000000 two-byte elements and 0x40000000 four-byte elements are both exactly
    // 2^32 bytes.
    EXPECT_EQ(allocPtrArray(UINT32_MAX / sizeof(void *) + 1), nullptr);
    EXPECT_EQ(allocPtrArray(UINT32_MAX), nullptr);
    EXPECT_EQ(allocUint16Array(0x80000000u), nullptr);
    EXPECT_EQ(allocUint32Array(0x40000000u), nullptr);
}

TEST(MemUtilsAlloc, BlocksAreUsableAndZeroedWhenAsked)
{
    // Only allocZeroed promises zero bytes; the other blocks are written, not read, before being
    // freed.
    unsigned char *z = allocZeroed(64);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(std::all_of(z, z + 64, [](unsigned char c) { return c == 0; }));
    safeDelete(z);

    unsigned char *b = allocBytes(16);
    ASSERT_NE(b, nullptr);
    std::memset(b, 0xAB, 16);
    safeDelete(b);

    void **pa = allocPtrArray(10);
    ASSERT_NE(pa, nullptr);
    // Writing the last element touches the far end of each block, which checks that the whole
    // count was allocated.
    pa[9] = pa;
    safeDelete(pa);

    uint16_t *w = allocUint16Array(3);
    uint32_t *d = allocUint32Array(3);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(d, nullptr);
    w[2] = 1;
    d[2] = 2;
    safeDelete(w);
    safeDelete(d);

    // Both release helpers accept null.
    safeDelete(static_cast<unsigned char *>(nullptr));
    safeFree(nullptr);
    safeFree(std::malloc(8));
}

TEST(MemUtilsMemory, NullAndZeroSizedCallsDoNothing)
{
    char buf[4] = {'a', 'b', 'c', 'd'};
    // Each call here has a null pointer or a zero count and must leave buf untouched.
    safeMemcpy(nullptr, buf, 4);
    safeMemcpy(buf, nullptr, 4);
    safeMemcpy(buf, "xyz", 0);
    safeMemset(nullptr, 0, 4);
    safeMemset(buf, 'z', 0);
    reverseBytesInPlace(nullptr, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");

    // Only the count given is copied: 2 of the 4 source bytes.
    safeMemcpy(buf, "wxyz", 2);
    EXPECT_EQ(std::string(buf, 4), "wxcd");
    safeMemset(buf + 2, '-', 2);
    EXPECT_EQ(std::string(buf, 4), "wx--");
    EXPECT_FALSE(returnFalse());
}

TEST(MemUtilsMemory, SecureWipeZeroesOnlyTheRange)
{
    unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes 1 to 5 are cleared; byte 0 and bytes 6 and 7 keep their values.
    secureWipe(buf + 1, 5);
    const unsigned char expected[8] = {1, 0, 0, 0, 0, 0, 7, 8};
    EXPECT_EQ(memcmp(buf, expected, sizeof buf), 0);
    secureWipe(nullptr, 16); // nothing
    secureWipe(buf, 0);
    EXPECT_EQ(buf[0], 1);
}

TEST(MemUtilsMemory, ReverseAndCompare)
{
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcdefgh", "hgfedcba"}};
    for (const Case &c : cases) {
        std::string s = c.in;
        reverseBytesInPlace(s.data(), s.size());
        EXPECT_EQ(s, c.out);
    }
    // The "\x80" against "\x7f" case shows bytes compare as unsigned; read as signed char, 0x80
    // would come first.
    EXPECT_EQ(safeMemcmp("abc", "abd", 3) < 0, true);
    EXPECT_EQ(safeMemcmp("abc", "abd", 2), 0);
    EXPECT_GT(safeMemcmp("\x80", "\x7f", 1), 0); // unsigned bytes
    EXPECT_EQ(safeMemcmp(nullptr, "a", 0), 0);
}

// Every length through each of its copy widths and just past the 32 bytes it copies itself,
// with the blocks apart and overlapping either way, gives what memmove gives.
TEST(MemUtilsMemory, MoveBytesAgreesWithMemmove)
{
    // Since 7 is odd, i * 7 + 1 gives all 192 bytes distinct values, so any byte landing in the
    // wrong place changes the comparison.
    char pattern[192];
    for (size_t i = 0; i < sizeof(pattern); ++i)
        pattern[i] = static_cast<char>(i * 7 + 1);
    // With the source at 72, shifts of up to 64 either way keep every destination inside the
    // buffer. Shifts with an absolute value at least n give blocks that are apart; smaller shifts
    // give overlap in both directions.
    for (size_t n = 0; n <= 40; ++n)
        for (int shift : {-64, -9, -8, -5, -1, 0, 1, 3, 8, 15, 16, 17, 64}) {
            char ours[192], theirs[192];
            std::memcpy(ours, pattern, sizeof(pattern));
            std::memcpy(theirs, pattern, sizeof(pattern));
            const size_t from = 72;
            moveBytes(ours + from + shift, ours + from, n);
            std::memmove(theirs + from + shift, theirs + from, n);
            // The whole buffer is compared, so bytes written outside the destination also fail the
            // check.
            ASSERT_EQ(std::memcmp(ours, theirs, sizeof(ours)), 0) << "n " << n << " shift " << shift;
        }
}

// ---- Texts ----------------------------------------------------------------------------------

TEST(MemUtilsText, StrlenAndStrcpy)
{
    EXPECT_EQ(safeStrlen(nullptr), 0u);
    EXPECT_EQ(safeStrlen("hello"), 5u);
    char buf[8] = "xxxxxxx";
    // A null source or destination copies nothing.
    safeStrcpy(buf, nullptr);
    safeStrcpy(nullptr, "a");
    EXPECT_STREQ(buf, "xxxxxxx");
    safeStrcpy(buf, "hi");
    EXPECT_STREQ(buf, "hi");
}

TEST(MemUtilsText, StrncpyPadsOrLeavesUnterminated)
{
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // A source shorter than n is padded with NULs up to n (bytes 3 to 5); bytes past n keep their
    // 'x'.
    safeStrncpy(buf, "abc", 6);
    EXPECT_EQ(std::string(buf, 8), std::string("abc\0\0\0xx", 8));

    std::memset(buf, 'x', sizeof buf);
    // When n is at most the source length, n bytes are copied and no terminator is written.
    safeStrncpy(buf, "abc", 2);
    EXPECT_EQ(std::string(buf, 8), "abxxxxxx");

    std::memset(buf, 'x', sizeof buf);
    safeStrncpy(buf, "abc", 3);
    EXPECT_EQ(std::string(buf, 8), "abcxxxxx");

    safeStrncpy(buf, nullptr, 3);
    safeStrncpy(nullptr, "abc", 3);
    EXPECT_EQ(std::string(buf, 8), "abcxxxxx");
}

TEST(MemUtilsText, ComparisonsAgreeWithTheCLibrary)
{
    // '[' and '_' sit between the upper- and lower-case letters. Folding to lower rather than
    // upper case therefore changes how they order against letters, and these texts expose it.
    // Bytes above 0x7F check unsigned ordering.
    const char *texts[] = {"", "a", "A", "ab", "aB", "abc", "ABD", "b", "[", "_", "\x80", "\xe9", "Z", "z", "a\xff"};
    for (const char *a : texts) {
        for (const char *b : texts) {
            SCOPED_TRACE(std::string(a) + " | " + b);
            // Only signs are compared, since the C library gives no fixed magnitude.
            EXPECT_EQ(sign(safeStrcmp(a, b)), sign(std::strcmp(a, b)));
            EXPECT_EQ(sign(safeStrncmp(a, b, 1)), sign(std::strncmp(a, b, 1)));
            EXPECT_EQ(sign(stricmpSafe(a, b)), sign(strcasecmp(a, b)));
            EXPECT_EQ(sign(strnicmpSafe(a, b, 2)), sign(strncasecmp(a, b, 2)));
        }
    }
    // Null orders like the empty text: equal to "", below "a", and below any text on the other
    // side too.
    EXPECT_EQ(safeStrcmp(nullptr, ""), 0);
    EXPECT_LT(safeStrcmp(nullptr, "a"), 0);
    EXPECT_GT(stricmpSafe("a", nullptr), 0);
    EXPECT_EQ(strnicmpSafe(nullptr, nullptr, 5), 0);
    // A zero count compares nothing, even against null.
    EXPECT_EQ(safeStrncmp("abc", nullptr, 0), 0);
}

TEST(MemUtilsText, Latin1CaseInsensitiveEquality)
{
    struct Case {
        const char *a, *b;
        size_t n;
        bool equal;
    } cases[] = {
        {"caf\xe9", "CAF\xc9", 4, true},   // e acute folds to E acute
        {"\xfe", "\xde", 1, true},          // thorn
        {"\xff", "\xdf", 1, false},         // 0xFF is outside the folded range
        {"abc", "ABD", 2, true},
        {"abc", "ABD", 3, false},
        {"ab", "abc", 5, false},
        {"ab", "AB", 5, true},
        {"", "", 3, true},
    };
    // strnicmpLatin1 returns whether the texts are equal, not an ordering. Within n, a text ending
    // before the other makes them unequal ("ab" against "abc"). Both ending together stops the
    // comparison early.
    for (const Case &c : cases)
        EXPECT_EQ(strnicmpLatin1(c.a, c.b, c.n), c.equal) << c.a << " " << c.b;
    // Null never equals anything, not even the empty text.
    EXPECT_FALSE(strnicmpLatin1(nullptr, "", 1));
    EXPECT_FALSE(strnicmpLatin1("", nullptr, 1));
}

TEST(MemUtilsText, CharacterSearches)
{
    const char *s = "a,b;c,d";
    EXPECT_EQ(safeStrchr(s, ','), s + 1);
    EXPECT_EQ(safeStrrchr(s, ','), s + 5);
    EXPECT_EQ(safeStrchr(s, 'x'), nullptr);
    EXPECT_EQ(safeStrchr(kNullText, 'a'), nullptr);
    EXPECT_EQ(safeStrrchr(kNullText, 'a'), nullptr);
    // The first occurrence of the first character wins even when the second comes earlier.
    EXPECT_EQ(strchrEither(s, ';', ','), s + 3);
    EXPECT_EQ(strchrEither(s, 'x', ','), s + 1);
    EXPECT_EQ(strchrEither(s, 'x', 'y'), nullptr);
    EXPECT_EQ(strchrEither(kNullText, 'x', 'y'), nullptr);

    char mutableText[] = "key=value";
    // With mutable text the non-const overload gives a writable pointer into it.
    char *eq = safeStrchr(mutableText, '=');
    ASSERT_NE(eq, nullptr);
    *eq = ':';
    EXPECT_STREQ(mutableText, "key:value");
}

TEST(MemUtilsText, SubstringSearches)
{
    const char *hay = "Hello World";
    EXPECT_EQ(safeStrstr(hay, "World"), hay + 6);
    EXPECT_EQ(safeStrstr(hay, "world"), nullptr);
    // A null needle yields the haystack itself, while safeStristr below yields null for a null
    // needle and for an empty one.
    EXPECT_EQ(safeStrstr(hay, nullptr), hay);
    EXPECT_EQ(safeStrstr(kNullText, "x"), nullptr);

    struct Case {
        const char *hay, *needle;
        int at; // -1: not found
    } cases[] = {
        {"Hello World", "world", 6}, {"Hello World", "LO W", 3},  {"abc", "abcd", -1},
        {"aaab", "AAB", 1},          {"x caf\xe9 y", "CAF\xc9", 2}, {"abc", "", -1},
        {"", "a", -1},               {"ababac", "abac", 2},         {"[_", "{_", -1},
    };
    // The cases check case folding that includes the Latin-1 pair, restarting after a partial
    // match ("ababac" finds "abac" at 2, not 0), and an empty needle finding nothing. '[' and '{'
    // differ by 0x20 like a case pair but are not folded together.
    for (const Case &c : cases) {
        const char *r = safeStristr(c.hay, c.needle);
        const char *want = c.at < 0 ? nullptr : c.hay + c.at;
        EXPECT_EQ(r, want) << c.hay << " / " << c.needle;
    }
    EXPECT_EQ(safeStristr(kNullText, "a"), nullptr);
    EXPECT_EQ(safeStristr("a", nullptr), nullptr);
}

TEST(MemUtilsText, BoundedBufferSearches)
{
    const char bytes[] = {'a', 'b', '\0', 'c', 'd', 'e', 'x'};
    // The search runs over NUL bytes and stops at n.
    EXPECT_EQ(findSubstringN(bytes, 6, "cde"), bytes + 3);
    EXPECT_EQ(findSubstringN(bytes, 5, "cde"), nullptr);
    EXPECT_EQ(findSubstringN(bytes, 2, "abc"), nullptr);
    // An empty needle matches at the start of the buffer.
    EXPECT_EQ(findSubstringN(bytes, 6, ""), bytes);
    EXPECT_EQ(findSubstringN(kNullText, 6, "a"), nullptr);

    // findBytesN takes the needle before the length, unlike findSubstringN.
    EXPECT_EQ(findBytesN(bytes, "", 6), bytes);
    EXPECT_EQ(findBytesN(bytes, "de", 6), bytes + 4);
    // "dex" would need index 6, one past n.
    EXPECT_EQ(findBytesN(bytes, "dex", 6), nullptr);
    EXPECT_EQ(findBytesN(bytes, "b", 6), bytes + 1);
    // Only the first strnlen(needle, n) bytes of the needle take part.
    EXPECT_EQ(findBytesN(bytes, "abzzzz", 2), bytes);
    EXPECT_EQ(findBytesN(kNullText, "a", 6), nullptr);
}

TEST(MemUtilsText, ClassifiersTreatNullSafely)
{
    // Only '&', '<' and '>' count; quotes do not.
    EXPECT_TRUE(containsXmlSpecialChars("a&b"));
    EXPECT_TRUE(containsXmlSpecialChars("<"));
    EXPECT_TRUE(containsXmlSpecialChars("x>"));
    EXPECT_FALSE(containsXmlSpecialChars("plain \"text\" 'here'"));
    EXPECT_FALSE(containsXmlSpecialChars(nullptr));

    // Null counts as 7-bit ASCII here but as holding no special characters above; 0x7F is still
    // ASCII.
    EXPECT_TRUE(isAscii7(nullptr));
    EXPECT_TRUE(isAscii7(""));
    EXPECT_TRUE(isAscii7("\x7f plain"));
    EXPECT_FALSE(isAscii7("caf\xc3\xa9"));
    EXPECT_FALSE(isAscii7("\x80"));
}

TEST(MemUtilsText, AppendEnvVar)
{
    StringBuffer sb;
    sb.append("v=");
    // The last argument 1 lets setenv overwrite a value left from an earlier run.
    ASSERT_EQ(setenv("VO_MEMUTILS_TEST_VAR", "some value", 1), 0);
    EXPECT_TRUE(appendEnvVar("VO_MEMUTILS_TEST_VAR", sb));
    EXPECT_STREQ(sb.getString(), "v=some value");
    unsetenv("VO_MEMUTILS_TEST_VAR");
    // A missing variable or a null name returns false and leaves sb as it was.
    EXPECT_FALSE(appendEnvVar("VO_MEMUTILS_TEST_VAR", sb));
    EXPECT_FALSE(appendEnvVar(nullptr, sb));
    EXPECT_STREQ(sb.getString(), "v=some value");
}

// ---- Byte order -----------------------------------------------------------------------------

TEST(MemUtilsByteOrder, LoadsAndStoresBothOrders)
{
    // The top byte 0x88 has its high bit set, so a sign extension anywhere would show in the
    // 64-bit results.
    const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    // true selects little-endian: byte 0 is the least significant.
    EXPECT_EQ(loadUint16(true, bytes), 0x0201u);
    EXPECT_EQ(loadUint16(false, bytes), 0x0102u);
    EXPECT_EQ(loadUint32(true, bytes), 0x04030201u);
    EXPECT_EQ(loadUint32(false, bytes), 0x01020304u);
    EXPECT_EQ(loadUint64(true, bytes), 0x8807060504030201ull);
    EXPECT_EQ(loadUint64(false, bytes), 0x0102030405060788ull);
    // Unaligned reads are fine.
    EXPECT_EQ(loadUint32(false, bytes + 1), 0x02030405u);
    // A null source reads as zero.
    EXPECT_EQ(loadUint16(true, nullptr), 0u);
    EXPECT_EQ(loadUint32(true, nullptr), 0u);
    EXPECT_EQ(loadUint64(false, nullptr), 0u);

    for (bool le : {true, false}) {
        // Storing eight bytes at out + 1 exercises an unaligned store; the first byte written
        // tells the order.
        unsigned char out[9] = {};
        storeUint64(le, 0x8807060504030201ull, out + 1);
        EXPECT_EQ(loadUint64(le, out + 1), 0x8807060504030201ull);
        EXPECT_EQ(out[1], le ? 0x01 : 0x88);
        storeUint32(le, 0xA1B2C3D4u, out);
        EXPECT_EQ(loadUint32(le, out), 0xA1B2C3D4u);
        EXPECT_EQ(out[0], le ? 0xD4 : 0xA1);
        storeUint16(le, 0xBEEF, out);
        EXPECT_EQ(out[0], le ? 0xEF : 0xBE);
        EXPECT_EQ(out[1], le ? 0xBE : 0xEF);
    }
    // A null destination stores nothing.
    storeUint16(true, 1, nullptr);
    storeUint32(true, 1, nullptr);
    storeUint64(true, 1, nullptr);
}

TEST(MemUtilsByteOrder, ReadLengthPrefixedString)
{
    // Two records, each a four-byte big-endian length then its bytes: length 3 with "abc", then
    // length 9 with only two bytes following.
    const unsigned char data[] = {0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 9, 'x', 'y'};
    const unsigned char *cursor = data;
    uint32_t remaining = sizeof data;
    const unsigned char *out = data;
    uint32_t length = 99;

    // On success out points at the payload, and cursor and remaining move past 4 + 3 bytes:
    // remaining 13 - 7 = 6.
    EXPECT_TRUE(readUint32BeString(cursor, remaining, out, length));
    EXPECT_EQ(out, data + 4);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(cursor, data + 7);
    EXPECT_EQ(remaining, 6u);

    // A length larger than what remains: out stays null, the length field is consumed.
    EXPECT_FALSE(readUint32BeString(cursor, remaining, out, length));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 9u);
    // Only the length field was consumed: cursor 7 + 4 = 11, remaining 6 - 4 = 2.
    EXPECT_EQ(cursor, data + 11);
    EXPECT_EQ(remaining, 2u);

    // Fewer than four bytes: nothing is consumed.
    EXPECT_FALSE(readUint32BeString(cursor, remaining, out, length));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cursor, data + 11);
    EXPECT_EQ(remaining, 2u);

    const unsigned char empty[] = {0, 0, 0, 0};
    cursor = empty;
    remaining = 4;
    // A zero length is a success, with out pointing just past the length field.
    EXPECT_TRUE(readUint32BeString(cursor, remaining, out, length));
    EXPECT_EQ(out, empty + 4);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(remaining, 0u);
}

// ---- Wildcards ------------------------------------------------------------------------------

TEST(MemUtilsWildcard, Cases)
{
    struct Case {
        const char *text, *pattern;
        bool caseSensitive, match;
    } cases[] = {
        {"", "", true, true},
        {"", "**", true, true},
        {"", "*a", true, false},
        {"a", "", true, false},
        {"abc", "a*c", true, true},
        {"abc", "*b", true, false},
        {"abc", "a*", true, true},
        {"ABC", "a*c", true, false},
        {"ABC", "a*c", false, true},
        {"abc", "abc", true, true},
        {"abc", "ABC", false, true},
        {"abc", "ab", true, false},
        {"abc", "*", true, true},
        {"abc", "*c", true, true},
        {"abc", "a**c", true, true},
        {"ab", "a*b*", true, true},
        {"ab", "ab*b", true, false},   // the last segment may not overlap the head
        {"abab", "ab*b", true, true},
        {"report.PDF", "*.pdf", false, true},
        {"report.PDF", "*.pdf", true, false},
        {"mississippi", "m*iss*pi", true, true},
        {"mississippi", "m*iss*iss*pi", true, true},
        {"mississippi", "m*iss*iss*iss*pi", true, false},
        {"abcabd", "*ab?", true, false}, // "?" is an ordinary character
        {"Subject: Hello", "subject:*", false, true},
    };
    // The pattern must cover the whole text, and only '*' is special. "**" matches the empty text.
    // "ab*b" fails on "ab" because the tail may not reuse the head's characters. "mississippi"
    // holds only two separate "iss", so three fail.
    for (const Case &c : cases)
        EXPECT_EQ(wildcardMatch(c.text, c.pattern, c.caseSensitive), c.match)
            << '"' << c.text << "\" ~ \"" << c.pattern << "\" cs=" << c.caseSensitive;
    // Null text or a null pattern never matches, not even "*".
    EXPECT_FALSE(wildcardMatch(nullptr, "*", true));
    EXPECT_FALSE(wildcardMatch("a", nullptr, true));
}

// fnmatch with only "*" among its special characters is a ready oracle.
TEST(MemUtilsWildcard, AgreesWithFnmatchOnRandomInputs)
{
    // Fixed seeds keep every random test repeatable.
    std::mt19937 rng(12345);
    const char textChars[] = "abAB";
    // The pattern can hold 'A' but not 'B', so case folding decides some matches; texts run to 6
    // characters and patterns to 5 over a tiny alphabet, which makes matches frequent.
    const char patternChars[] = "abA*";
    for (int iter = 0; iter < 20000; ++iter) {
        std::string text, pattern;
        int tl = static_cast<int>(rng() % 7), pl = static_cast<int>(rng() % 6);
        for (int i = 0; i < tl; ++i)
            text += textChars[rng() % 4];
        for (int i = 0; i < pl; ++i)
            pattern += patternChars[rng() % 4];
        bool cs = rng() % 2 == 0;
        // FNM_CASEFOLD gives fnmatch the case-insensitive reading; these patterns hold no '?', '['
        // or '\\', so '*' is the only special character for fnmatch too.
        bool expected = fnmatch(pattern.c_str(), text.c_str(), cs ? 0 : FNM_CASEFOLD) == 0;
        ASSERT_EQ(wildcardMatch(text.c_str(), pattern.c_str(), cs), expected)
            << '"' << text << "\" ~ \"" << pattern << "\" cs=" << cs;
    }
}

// ---- Quicksort ------------------------------------------------------------------------------

// Compares elements of any size as little-endian unsigned numbers over their first
// keyBytes bytes; mode 2 sorts descending. Counts its calls.
class CountingSorter : public VorlaneQSorter {
public:
    explicit CountingSorter(size_t keyBytes) : m_keyBytes(keyBytes) {}
    // Reading at most keyBytes into zeroed 64-bit values means bytes past the key never affect the
    // order; keyBytes may be at most 8.
    int32_t qsortCompare(int32_t mode, const void *a, const void *b) override
    {
        // calls feeds the comparison-count bounds; lastMode shows the mode reached the comparator.
        ++calls;
        lastMode = mode;
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a, m_keyBytes);
        std::memcpy(&y, b, m_keyBytes);
        int r = x < y ? -1 : (x > y ? 1 : 0);
        // Mode 2 negates the result for descending order; every other mode sorts ascending.
        return mode == 2 ? -r : r;
    }
    long calls = 0;
    int32_t lastMode = -1;

private:
    size_t m_keyBytes;
};

// Elements of elementSize bytes: a key in the first min(size, 4) bytes, then a tag that
// records the original position, so the test can check that whole elements move.
struct Layout {
    size_t elementSize;
    size_t keyBytes;
};

// Tag bytes depend only on the key and the byte offset. The expected image is thus rebuilt from
// sorted keys alone, and a half-moved element fails the check. Equal keys give identical elements,
// so stability is not tested.
std::vector<unsigned char> makeElements(const std::vector<uint32_t> &keys, const Layout &l)
{
    std::vector<unsigned char> buf(keys.size() * l.elementSize);
    for (size_t i = 0; i < keys.size(); ++i) {
        unsigned char *e = buf.data() + i * l.elementSize;
        std::memcpy(e, &keys[i], l.keyBytes);
        for (size_t j = l.keyBytes; j < l.elementSize; ++j)
            e[j] = static_cast<unsigned char>((keys[i] * 31 + j) & 0xFF);
    }
    return buf;
}

void checkSorted(const std::vector<uint32_t> &keys, const Layout &l, int32_t mode, size_t misalign)
{
    // misalign extra bytes in front shift base off the vector's aligned start; the 8 spare bytes
    // leave room at the end.
    std::vector<unsigned char> raw(keys.size() * l.elementSize + misalign + 8);
    std::vector<unsigned char> elems = makeElements(keys, l);
    unsigned char *base = raw.data() + misalign;
    if (!elems.empty())
        std::memcpy(base, elems.data(), elems.size());

    CountingSorter sorter(l.keyBytes);
    vorlaneQsort(base, keys.size(), l.elementSize, mode, &sorter);

    std::vector<uint32_t> expected = keys;
    // Only the key bytes the sorter compares count: keyBytes 3 gives (1 << 24) - 1 = 0xFFFFFF. The
    // branch avoids shifting by 32 for four-byte keys.
    uint32_t mask = l.keyBytes >= 4 ? 0xFFFFFFFFu : ((1u << (8 * l.keyBytes)) - 1);
    for (uint32_t &k : expected)
        k &= mask;
    if (mode == 2)
        std::sort(expected.begin(), expected.end(), std::greater<uint32_t>());
    else
        std::sort(expected.begin(), expected.end());
    std::vector<unsigned char> want = makeElements(expected, l);
    ASSERT_EQ(std::memcmp(base, want.data(), want.size()), 0)
        << "n=" << keys.size() << " size=" << l.elementSize << " misalign=" << misalign;
    // lastMode is only set once a comparison ran, which needs two elements.
    if (keys.size() >= 2) {
        EXPECT_EQ(sorter.lastMode, mode);
    }
}

// Six families per size: random, keys from 0 to 2, ascending, descending, organ pipe and all
// equal. For n 6 the organ pipe is 0, 1, 2, 3, 2, 1.
std::vector<std::vector<uint32_t>> inputFamilies(size_t n, std::mt19937 &rng)
{
    std::vector<std::vector<uint32_t>> out;
    std::vector<uint32_t> v(n);
    for (auto &x : v)
        x = rng();
    out.push_back(v); // random
    for (auto &x : v)
        x = rng() % 3;
    out.push_back(v); // many duplicates
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint32_t>(i);
    out.push_back(v); // sorted
    std::reverse(v.begin(), v.end());
    out.push_back(v); // reversed
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint32_t>(i < n / 2 ? i : n - i);
    out.push_back(v); // organ pipe
    std::fill(v.begin(), v.end(), 7u);
    out.push_back(v); // all equal
    return out;
}

TEST(MemUtilsQsort, MatchesStdSortAcrossSizesAndShapes)
{
    std::mt19937 rng(2024);
    // Element sizes of 1, 3, 4, 8 and 12 bytes with 1-, 3- or 4-byte keys cover sizes that are not
    // word multiples.
    const Layout layouts[] = {{4, 4}, {8, 4}, {3, 3}, {12, 4}, {1, 1}};
    const size_t sizes[] = {2, 3, 6, 7, 8, 9, 40, 41, 42, 100, 1000};
    for (const Layout &l : layouts) {
        for (size_t n : sizes) {
            for (const auto &keys : inputFamilies(n, rng)) {
                checkSorted(keys, l, 1, 0);
                checkSorted(keys, l, 2, 0);
            }
        }
    }
}

TEST(MemUtilsQsort, MisalignedBaseSwapsByteWise)
{
    std::mt19937 rng(7);
    // vector storage comes from operator new, which is aligned for any fundamental type, so
    // offsets 1 to 3 put elements at addresses that are not multiples of 4.
    for (size_t misalign : {1, 2, 3}) {
        for (size_t n : {5, 50, 500}) {
            for (const auto &keys : inputFamilies(n, rng)) {
                checkSorted(keys, {4, 4}, 1, misalign);
                checkSorted(keys, {8, 4}, 1, misalign);
            }
        }
    }
}

TEST(MemUtilsQsort, ZeroOrOneElementCallsNoComparison)
{
    uint32_t one = 5;
    CountingSorter sorter(4);
    // Zero or one element, a null base or a null sorter must sort nothing, compare nothing and
    // leave the value alone.
    vorlaneQsort(&one, 0, 4, 1, &sorter);
    vorlaneQsort(&one, 1, 4, 1, &sorter);
    vorlaneQsort(nullptr, 10, 4, 1, &sorter);
    EXPECT_EQ(sorter.calls, 0);
    EXPECT_EQ(one, 5u);
    vorlaneQsort(&one, 1, 4, 1, nullptr);
}

TEST(MemUtilsQsort, LargeAdversarialShapesStayNearNLogN)
{
    // Counting comparisons (not time): the three-way partition keeps equal keys linear and the
    // median pivots keep sorted and reversed inputs cheap.
    const size_t n = 100000;
    std::mt19937 rng(99);
    for (const auto &keys : inputFamilies(n, rng)) {
        std::vector<uint32_t> v = keys;
        CountingSorter sorter(4);
        vorlaneQsort(v.data(), v.size(), 4, 1, &sorter);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        // Here n log2 n is about 1.7 million comparisons; quadratic behaviour would blow far past
        // 40n, which is 4 million.
        EXPECT_LT(sorter.calls, 40L * static_cast<long>(n));
    }
}

TEST(MemUtilsQsort, PartitionedInputWithoutSwapsIsNotQuadratic)
{
    // A small element first, the other small ones in descending order, the median in the
    // middle and the large ones in descending order: the pivot lands on the median and the
    // first pass swaps nothing although the halves are far from sorted.
    const size_t n = 20001;
    const uint32_t median = 1000000;
    std::vector<uint32_t> v(n);
    // With n 20001: v[1] to v[9999] fall from 20010 to 10012, v[10000] is the median 1000000, and
    // v[10001] to v[20000] fall from 1010010 to 1000011. Every left value is below the median and
    // every right value is above it.
    v[0] = 1;
    for (size_t i = 1; i < n / 2; ++i)
        v[i] = static_cast<uint32_t>(n - i) + 10;
    v[n / 2] = median;
    for (size_t i = n / 2 + 1; i < n; ++i)
        v[i] = median + static_cast<uint32_t>(n - i) + 10;
    CountingSorter sorter(4);
    vorlaneQsort(v.data(), v.size(), 4, 1, &sorter);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_LT(sorter.calls, 40L * static_cast<long>(n));
}

TEST(MemUtilsQsort, BaseSorterOrdersStringBuffersByBytes)
{
    // The texts mix case, the empty text, a prefix, bytes above 0x7F and a duplicate "apple".
    const char *texts[] = {"pear", "Apple", "apple", "", "app", "\xc3\xa9t\xc3\xa9", "banana", "apple"};
    std::vector<StringBuffer *> items;
    for (const char *t : texts) {
        items.push_back(new StringBuffer());
        items.back()->append(t);
    }
    auto collect = [&] {
        std::vector<std::string> out;
        for (StringBuffer *sb : items)
            out.emplace_back(sb->getString());
        return out;
    };
    std::vector<std::string> expected(std::begin(texts), std::end(texts));
    std::sort(expected.begin(), expected.end()); // std::string compares bytes as unsigned

    VorlaneQSorter sorter;
    // The base VorlaneQSorter is used directly; each element is a StringBuffer pointer, and mode 1
    // orders the texts ascending by unsigned bytes.
    vorlaneQsort(items.data(), items.size(), sizeof(StringBuffer *), 1, &sorter);
    EXPECT_EQ(collect(), expected);

    vorlaneQsort(items.data(), items.size(), sizeof(StringBuffer *), 2, &sorter);
    // The only equal keys are the two identical "apple" texts, so reversing the ascending order
    // gives exactly the descending one.
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(collect(), expected);

    // Any other mode compares nothing as different.
    StringBuffer *a = items[0], *b = items[1];
    EXPECT_EQ(sorter.qsortCompare(0, &a, &b), 0);
    EXPECT_EQ(sorter.qsortCompare(3, &a, &b), 0);
    EXPECT_NE(sorter.qsortCompare(1, &a, &b), 0);
    StringBuffer *none = nullptr;
    // A null buffer pointer compares equal to anything.
    EXPECT_EQ(sorter.qsortCompare(1, &a, &none), 0);

    // Slots typed as base objects work too; an object that is no string buffer compares equal.
    VorlaneObject *ba = items[0];
    VorlaneObject *bb = items[1];
    EXPECT_EQ(sorter.qsortCompare(1, &ba, &bb), sorter.qsortCompare(1, &a, &b));
    VorlaneInt *number = VorlaneInt::create(3);
    VorlaneObject *other = number;
    EXPECT_EQ(sorter.qsortCompare(1, &ba, &other), 0);
    VorlaneObject::deleteObject(number);

    // The test owns the buffers it made with new.
    for (StringBuffer *sb : items)
        delete sb;
}

} // namespace
