/*
 * Checks the code-page converter end to end, mostly through testutil::convert, which runs
 * EncodingConvert::EncConvert on a byte string and returns its flag and output bytes. Table-driven
 * tests pass rows of Case to runCases, which checks the flag and the hex dump of the output
 * separately, so the partial output of a failed conversion is checked as well. Other tests reach
 * the charset-name and ANSI wrappers on EncodingConvert, and the per-code-page tables that
 * ensureHashFromUnicode and ensureHashToUnicode build on first use. The last tests cover the
 * HashConvert table, comparing its direct index with plain hashing over every two-byte key.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/CodePageTables.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/tests/TextTestUtil.h"
#include "platform/posix/CodePage.h"

using namespace vorlane;
using vorlane::testutil::bytes;
using vorlane::testutil::convert;
using vorlane::testutil::hex;
using vorlane::testutil::utf16le;

namespace {

// One row: source and target code page, input bytes, expected flag and exact expected output. The
// output is compared even when ok is false, because several conversions fail yet still write what
// they could convert.
struct Case {
    int32_t from, to;
    std::string in;
    bool ok;
    std::string out;
};

// EXPECT rather than ASSERT keeps the loop going, so every failing row is reported. Each message
// names the code-page pair and shows the input in hex, since most inputs are unprintable.
void runCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        auto r = convert(c.from, c.to, c.in);
        EXPECT_EQ(r.ok, c.ok) << c.from << "->" << c.to << " " << hex(c.in);
        // Hex dumps make an embedded NUL or a high byte visible in the failure message.
        EXPECT_EQ(hex(r.out), hex(c.out)) << c.from << "->" << c.to << " " << hex(c.in);
    }
}

// Rows expected to fail still list their output. In the 65001 to 1252 row the euro sign becomes 80
// and both letters survive, while the character 1252 lacks is dropped and the flag turns false.
// The two 20127 rows show both sides of that shortcut: into 65001 the non-ASCII bytes and the NUL
// are dropped, giving AB, while into 1252 all five bytes pass unchanged.
TEST(EncConvert, GeneralRules)
{
    // Worked surrogate row: the little-endian units D83D and DE00 combine as
    // ((0xD83D-0xD800)<<10)+(0xDE00-0xDC00)+0x10000 = 0xF400+0x200+0x10000 = 0x1F600, written as
    // F0 9F 98 80. A high unit followed by 'A' is instead written alone as ED A0 BD. In the UTF-7
    // row, '!' is the unit 0x0021, whose bits split into the 6-bit groups 0, 2 and 4
    // (zero-padded), the base64 letters A, C, E between '+' and '-'.
    runCases({
        // Empty input converts to nothing.
        {1252, 65001, "", true, ""},
        // Equal code pages and "from 0" copy, byte-order mark included.
        {65001, 65001, "\xEF\xBB\xBF" "A", true, "\xEF\xBB\xBF" "A"},
        {0, 1252, "\xFF", true, "\xFF"},
        {1252, 0, "\xFF", true, "\xFF"},
        // A UTF-8 mark is dropped when converting.
        {65001, 1200, "\xEF\xBB\xBF" "A", true, std::string("A\0", 2)},
        // The UTF-16 mark overrides the declared byte order.
        {1200, 65001, std::string("\xFE\xFF\x00\x41", 4), true, "A"},
        {1201, 65001, std::string("\xFF\xFE\x41\x00", 4), true, "A"},
        {1201, 65001, std::string("\x00\x41\x00\xE9", 4), true, "A\xC3\xA9"},
        // Encoding numbers are refused, except 37 (EBCDIC).
        {1, 65001, "A", false, ""},
        {65001, 99, "A", false, ""},
        {-5, 65001, "A", false, ""},
        {37, 65001, "\xC1\xC2", true, "AB"},
        // US-ASCII shortcut.
        {20127, 65001, std::string("\x41\xC3\xA9\x00\x42", 5), true, "AB"},
        {20127, 1252, std::string("\x41\xC3\xA9\x00\x42", 5), true, std::string("\x41\xC3\xA9\x00\x42", 5)},
        // UTF-16BE target.
        {65001, 1201, "A", true, std::string("\x00\x41", 2)},
        {1252, 1201, "\x80", true, std::string("\x20\xAC", 2)},
        // Surrogates.
        {1200, 65001, std::string("\x3D\xD8\x00\xDE", 4), true, "\xF0\x9F\x98\x80"},
        {1200, 65001, std::string("\x3D\xD8\x41\x00", 4), true, "\xED\xA0\xBD" "A"},
        {1200, 65001, std::string("\x41\x00\x00\x00\x42", 5), false, "A"},
        {1200, 65001, "\x41", false, ""},
        // Windows-1252 specials.
        {1252, 65001, "\x80\x81\x9F", true, "\xE2\x82\xAC\xC5\xB8"},
        {65001, 1252, "\xE2\x82\xAC" "A\xE4\xB8\xAD" "B", false, "\x80" "AB"},
        // Mac Arabic: an Arabic-Indic digit run is reversed and folded.
        {10004, 1200, "\xB1\xB2", true, std::string("2\0" "1\0", 4)},
        // UTF-32 both ways.
        {65001, 12000, "A\xE2\x82\xAC", true, std::string("\x41\0\0\0\xAC\x20\0\0", 8)},
        {65001, 65006, "A", true, std::string("\0\0\0\x41", 4)},
        {12001, 65001, std::string("\0\0\0\x41\0\x01\xF6\x00", 8), true, "A\xF0\x9F\x98\x80"},
        {12000, 65001, std::string("\xFF\xFE\0\0\x41\0\0\0", 8), true, "A"},
        {65005, 1200, std::string("\0\0\xFE\xFF\0\0\0\x41", 8), true, std::string("A\0", 2)},
        {1252, 12000, "\xE9", true, std::string("\xE9\0\0\0", 4)},
        // GSM 03.38.
        {55000, 65001, std::string("\x00\x1B\x65", 3), true, "@\xE2\x82\xAC"},
        {55000, 1252, std::string("\x00\x1B\x65", 3), true, "@\x80"},
        {65001, 55000, "\xE2\x82\xAC", true, "\x1B\x65"},
        {1252, 55000, "\x80@", true, std::string("\x1B\x65\x00", 3)},
        // UTF-7.
        {65001, 65000, "Hi!", true, "Hi+ACE-"},
        {65000, 65001, "+ZeVnLIqe-", true, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {65000, 65001, "+!", false, "!"},
    });
}

TEST(EncConvert, PdfLookingTextIsConverted)
{
    // Text that begins like a PDF file is still converted: a copy would hand windows-1252 bytes
    // to a caller that asked for UTF-8.
    auto r = convert(1252, 65001, "%PDF-1.4 \xE9");
    EXPECT_TRUE(r.ok);
    // In 1252 the byte E9 is U+00E9, which UTF-8 writes as C3 A9, while the ASCII prefix passes
    // through unchanged.
    EXPECT_EQ(r.out, "%PDF-1.4 \xC3\xA9");
    r = convert(1252, 65001, "%PDF-1");
    EXPECT_EQ(r.out, "%PDF-1");
    // With equal code pages it is copied like anything else.
    r = convert(1252, 1252, "%PDF-1.4 \xE9");
    EXPECT_EQ(r.out, "%PDF-1.4 \xE9");
}

// With combining off, each half is encoded on its own as a three-byte sequence: D83D gives ED A0
// BD and DE00 gives ED B8 80, six bytes in place of the four-byte F0 9F 98 80.
TEST(EncConvert, CombineSurrogatesOff)
{
    auto r = convert(1200, 65001, std::string("\x3D\xD8\x00\xDE", 4), false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(hex(r.out), "ED A0 BD ED B8 80");
    // Those encoded halves come back as the same UTF-16 units.
    auto back = convert(65001, 1200, r.out);
    EXPECT_EQ(hex(back.out), "3D D8 00 DE");
}

TEST(EncConvert, MalformedUtf8LosesOnlyTheBadBytes)
{
    // In "caf\xE9 au" the byte E9 would open a three-byte sequence, but the space after it is not
    // a continuation byte, so only E9 is lost and decoding resumes at the space. Into 1252 two
    // cases differ: a dropped malformed byte still leaves true, as in the row giving "A\xE9",
    // while a well-formed character that 1252 cannot encode turns the flag false with the rest
    // still written.
    runCases({
        // A stray Latin-1 byte is dropped alone; the text after it survives.
        {65001, 1200, "caf\xE9 au", true, utf16le(u"caf au")},
        {65001, 1200, "\xE9" "a", true, utf16le(u"a")},
        {65001, 1200, "\xC0\x80" "A", true, utf16le(u"A")},
        {65001, 1200, "\xFF\xFE" "A", true, utf16le(u"A")},
        // A sequence cut short by the end ends the conversion.
        {65001, 1200, "A\xE2\x82", true, utf16le(u"A")},
        // NUL bytes are characters.
        {65001, 1200, std::string("A\0B", 3), true, std::string("A\0\0\0B\0", 6)},
        {65001, 1200, "\xF0\x9F\x98\x80", true, std::string("\x3D\xD8\x00\xDE", 4)},
        // Into a table code page: nothing decodable is a failure; a NUL is a character.
        {65001, 1252, "\xFF", false, ""},
        {65001, 1252, std::string("\0", 1), true, std::string("\0", 1)},
        {65001, 1252, "\xE9" "A\xC3\xA9", true, "A\xE9"},
        {65001, 1252, "\xF0\x9F\x98\x80" "A", false, "A"},
    });
}

// Into 20127, C2 A0 (a no-break space) falls back to a plain space, while C3 A9 has no fallback
// and fails. Into 1258, some three-byte characters come out as two bytes, a base letter and a
// combining mark, whereas C3 91 has a single byte of its own, D1. Into 1256 and 28596, digits from
// the Arabic blocks become ASCII digits.
TEST(EncConvert, TableEdgeCases)
{
    // 932 decodes both ED 40 and FA 5C to one character, and encoding that character chooses FA
    // 5C. A lead byte 82 cut off by the end of input is dropped, and a 1252 NUL byte decodes to a
    // NUL unit rather than ending the text.
    runCases({
        {65001, 28591, "\xC3\xA9", true, "\xE9"},
        {65001, 20127, "\xC3\xA9", false, ""},
        {65001, 20127, "\xC2\xA0", true, " "},
        {65001, 1258, "\xE1\xBB\x87", true, "\xEA\xF2"},
        {65001, 1258, "\xC3\x83", true, "\x41\xDE"},
        {65001, 1258, "\xC3\x91", true, "\xD1"},
        {65001, 1258, "\xE1\xBB\xB2", true, "\x59\xCC"},
        {65001, 1256, "\xD9\xA3\xDB\xB4", true, "34"},
        {65001, 28596, "\xD9\xA3", true, "3"},
        {932, 1200, "\x82\xA0", true, "\x42\x30"},
        {932, 1200, "A\x82", true, std::string("A\0", 2)},
        {1252, 1200, std::string("\x41\x00\x42", 3), true, std::string("A\0\0\0B\0", 6)},
        {37, 1200, "\xC1", true, std::string("A\0", 2)},
        {65001, 37, "A", true, "\xC1"},
        {65001, 932, "\xE7\xBA\x8A", true, "\xFA\x5C"},
        {932, 65001, "\xED\x40\xFA\x5C", true, "\xE7\xBA\x8A\xE7\xBA\x8A"},
        // An invalid pair decodes its lead alone (dropped) and keeps the trail byte.
        {932, 65001, "\x81\x20" "A", true, " A"},
        {936, 65001, "\x80", true, "\xE2\x82\xAC"},
        {949, 65001, "\xB0\xA1", true, "\xEA\xB0\x80"},
        {950, 65001, "\xA4\x40", true, "\xE4\xB8\x80"},
        {51949, 65001, "\xB0\xA1", true, "\xEA\xB0\x80"},
        {51932, 65001, "\xA4\xA2", true, "\xE3\x81\x82"},
        {51936, 65001, "\xB0\xA1", true, "\xE5\x95\x8A"},
        {10001, 65001, "\x82\xA0", true, "\xE3\x81\x82"},
        {65001, 10001, "\xE3\x81\x82", true, "\x82\xA0"},
        // No table: unknown code pages give false and nothing.
        {65001, 12345, "A", false, ""},
        {12345, 65001, "A", false, ""},
    });
}

// Decodes bytes 1 to 255 of each single-byte page to UTF-16LE and encodes the result back. The
// expected string is rebuilt one byte at a time, so bytes the page leaves unmapped drop out, and
// every other byte must come back as itself and in its original order.
TEST(EncConvert, SingleByteCodePagesRoundTripEveryMappedByte)
{
    const int32_t pages[] = {437, 850, 866, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 10000,
                             20866, 21866, 28591, 28592, 28595, 28597, 28605, 37, 500, 1047, 1140, 20273};
    for (int32_t cp : pages) {
        std::string all;
        for (int b = 1; b < 256; ++b)
            all.push_back(static_cast<char>(b));
        auto decoded = convert(cp, 1200, all);
        // ASSERT ends the whole test, not only this page, at the first page whose decoding fails.
        ASSERT_TRUE(decoded.ok) << cp;
        auto encoded = convert(1200, cp, decoded.out);
        EXPECT_TRUE(encoded.ok) << cp;
        // Every byte that decodes encodes back to itself.
        std::string expected;
        for (int b = 1; b < 256; ++b) {
            auto one = convert(cp, 1200, std::string(1, static_cast<char>(b)));
            if (!one.out.empty())
                expected.push_back(static_cast<char>(b));
        }
        EXPECT_EQ(hex(encoded.out), hex(expected)) << cp;
    }
}

// ESC $ B opens the two-byte set for the pair 30 21 and ESC ( B returns to ASCII before 'A'. For
// 50225 the header ESC $ ) C is written once and SO (0E) switches to two bytes; on decoding SI
// (0F) switches back. An escape with no text after it decodes to nothing and still succeeds.
TEST(EncConvert, Iso2022Targets)
{
    runCases({
        {65001, 50220, "\xE4\xBA\x9C" "A", true, "\x1B$B0!\x1B(BA"},
        {50220, 65001, "\x1B$B0!\x1B(BA", true, "\xE4\xBA\x9C" "A"},
        {50221, 932, "\x1B$B0!", true, "\x88\x9F"},
        {65001, 50225, "\xEA\xB0\x80", true, "\x1B$)C\x0E\x30\x21"},
        {50225, 65001, "\x1B$)C\x0E\x30\x21\x0F" "A", true, "\xEA\xB0\x80" "A"},
        {50220, 65001, "\x1B$B", true, ""},
    });
}

// Each block uses a fresh DataBuffer, so the expected bytes are the whole output; only the last
// block starts with content, to show that output is appended.
TEST(EncConvert, NameWrappers)
{
    EncodingConvert conv;
    LogNull log;
    {
        DataBuffer out;
        StringBuffer name("Windows-1252");
        EXPECT_TRUE(conv.convertFromCharsetSb(name, 65001, reinterpret_cast<const unsigned char *>("\xE9"), 1, out, log));
        EXPECT_EQ(bytes(out), "\xC3\xA9");
        // The Sb form writes the recognised name back into the StringBuffer, here in lower case.
        EXPECT_STREQ(name.getString(), "windows-1252");
    }
    {
        DataBuffer out;
        // An unrecognised source name does not fail: the byte 'A' still comes out as the UTF-16LE
        // unit 41 00.
        EXPECT_TRUE(conv.convertFromCharsetName("nonsense", 1200, reinterpret_cast<const unsigned char *>("A"), 1, out, log));
        EXPECT_EQ(hex(out), "41 00");
    }
    {
        DataBuffer out;
        StringBuffer name("nonsense");
        // An unrecognised target name also succeeds; 1252's E9 comes out as the UTF-8 bytes C3 A9.
        EXPECT_TRUE(conv.convertToCharsetSb(1252, name, reinterpret_cast<const unsigned char *>("\xE9"), 1, out, log));
        EXPECT_EQ(bytes(out), "\xC3\xA9");
    }
    {
        DataBuffer out;
        StringBuffer name("nonsense");
        // The byte-order-mark variant with the same unknown name gives UTF-8 output led by EF BB
        // BF.
        EXPECT_TRUE(conv.convertToCharsetWithBomSb(1252, name, reinterpret_cast<const unsigned char *>("A"), 1, out, log));
        EXPECT_EQ(hex(out), "EF BB BF 41");
    }
    {
        DataBuffer out;
        StringBuffer name("utf-16be");
        EXPECT_TRUE(conv.convertToCharsetWithBomSb(1252, name, reinterpret_cast<const unsigned char *>("A"), 1, out, log));
        // For a UTF-16 big-endian target the mark is FE FF and the unit follows high byte first.
        EXPECT_EQ(hex(out), "FE FF 00 41");
    }
    {
        DataBuffer out;
        EXPECT_TRUE(conv.convertWithBom(1252, 65001, reinterpret_cast<const unsigned char *>("A"), 1, out, log));
        EXPECT_EQ(hex(out), "EF BB BF 41");
    }
    {
        DataBuffer out;
        out.append("x", 1);
        EXPECT_TRUE(conv.convertWithBom(1252, 1200, reinterpret_cast<const unsigned char *>("A"), 1, out, log));
        EXPECT_EQ(hex(out), "78 FF FE 41 00"); // existing content is kept
    }
}

// The expectations hold only while ansi makes 1251 the ANSI code page: C0 in 1251 decodes to the
// UTF-8 bytes D0 90, and convertToAnsi must map them back to the single byte C0.
TEST(EncConvert, AnsiCodePage)
{
    platform::ScopedAnsiCodePage ansi(1251);
    EncodingConvert conv;
    LogNull log;
    DataBuffer out;
    EXPECT_TRUE(conv.convertFromAnsi(65001, reinterpret_cast<const unsigned char *>("\xC0"), 1, out, log));
    EXPECT_EQ(bytes(out), "\xD0\x90");
    DataBuffer back;
    EXPECT_TRUE(conv.convertToAnsi(65001, out.getData(), out.getSize(), back, log));
    EXPECT_EQ(bytes(back), "\xC0");
}

// Eight threads race to the first load of both 51949 tables; each records the table pointer it
// received and whether the decoding table loaded and a real encoding through the tables worked.
// Equal pointers in every slot show that all threads got one shared table.
TEST(CodePageTables, ConcurrentFirstUseBuildsOneTable)
{
    // 949 and 51949 are left alone by the other tests of this executable until now.
    std::vector<std::thread> threads;
    std::vector<const HashConvert *> seen(8, nullptr);
    // A vector of int rather than bool gives each thread its own memory slot, so concurrent writes
    // to neighbouring slots do not touch the same word; the vectors are read only after every
    // join.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seen, &ok] {
            LogNull log;
            seen[t] = ensureHashFromUnicode(51949, log);
            ok[t] = ensureHashToUnicode(51949, log) ? 1 : 0;
            auto r = convert(65001, 51949, "\xEA\xB0\x80");
            // &= folds the conversion result into the load result, so a slot holds 1 only when
            // both succeeded.
            ok[t] &= r.ok && r.out == "\xB0\xA1";
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(ok[t], 1);
        EXPECT_EQ(seen[t], seen[0]);
    }
    // All slots were already compared with seen[0], so a null here would mean every thread got
    // null.
    EXPECT_NE(seen[0], nullptr);
}

// Values are one or two bytes long and lookup returns that length, or 0 when the key is absent;
// keys are two bytes, low byte first.
TEST(HashConvert, InsertLookupRemoveAndBuckets)
{
    HashConvert *t = HashConvert::create(0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->allocate(7));
    const unsigned char k1[2] = {1, 0}, k8[2] = {8, 0}, k15[2] = {15, 0};
    const unsigned char v1 = 0x41, v8[2] = {0x81, 0x40}, v15 = 0x42;
    EXPECT_TRUE(t->insert(k1, &v1, 1));
    EXPECT_TRUE(t->insert(k8, v8, 2)); // same slot as k1: goes to the bucket
    EXPECT_TRUE(t->insert(k15, &v15, 1));
    unsigned char out[2];
    EXPECT_EQ(t->lookup(k1, out), 1u);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(t->lookup(k8, out), 2u);
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ(out[1], 0x40);
    // Removing k1 must leave k8, which went into the same slot's bucket, still reachable.
    t->remove(k1);
    t->setHasRemovals(true);
    EXPECT_EQ(t->lookup(k1, out), 0u);
    EXPECT_EQ(t->lookup(k8, out), 2u);
    // Removing the bucket entry k8 in turn leaves k15 and its one-byte value intact.
    t->remove(k8);
    EXPECT_EQ(t->lookup(k8, out), 0u);
    EXPECT_EQ(t->lookup(k15, out), 1u);
    EXPECT_EQ(out[0], 0x42);
    delete t;
}

// Each table is loaded twice, once by hand into a plain hash and once through the shared cache
// that builds the direct index. Every key from 0 to 0xFFFF is then looked up in both; key 0x8140,
// for example, is passed as find(0x40, 0x81).
TEST(HashConvert, DirectIndexAnswersAsTheHashForEveryKey)
{
    // The encoding tables of the double-byte code pages, x-mac-japanese's edited one (with
    // removals) and single-byte ones, and the double-byte decoding tables: each loaded twice,
    // once hashing, once as the converter uses it (indexed).
    struct Table {
        int32_t cp;
        TableDirection direction;
    };
    std::vector<Table> tables;
    for (int32_t cp : {932, 936, 949, 950, 1361, 51932, 51949, 10001, 1252, 37, 20127})
        tables.push_back({cp, TableDirection::Encoding});
    for (int32_t cp : {932, 936, 949, 950, 1361, 51932, 51949, 10001})
        tables.push_back({cp, TableDirection::Decoding});
    for (const Table &table : tables) {
        const int32_t cp = table.cp;
        const bool encoding = table.direction == TableDirection::Encoding;
        LogNull log;
        HashConvert *hashed = HashConvert::create(cp);
        ASSERT_TRUE(hashed != nullptr && hashed->allocate(hashSlotCount(cp)));
        ASSERT_TRUE(loadHashConvertTable(builtInTableText(cp), *hashed, table.direction, log)) << cp;
        // The 10001 edit list reaches the hand-built table the same way the converter's cached one
        // receives it: loaded again for encoding, applied as edits for decoding.
        if (cp == 10001 && encoding)
            loadHashConvertTable(macJapaneseEditText(), *hashed, table.direction, log);
        if (cp == 10001 && !encoding)
            applyEditListForDecoding(macJapaneseEditText(), *hashed);
        const HashConvert *indexed =
            encoding ? ensureHashFromUnicode(cp, log) : (ensureHashToUnicode(cp, log) ? cachedDecodingHash(cp) : nullptr);
        ASSERT_NE(indexed, nullptr);
        EXPECT_TRUE(indexed->hasDirectIndex()) << cp;
        uint32_t mismatches = 0, found = 0;
        for (uint32_t key = 0; key < 0x10000; ++key) {
            unsigned char a[2] = {0, 0}, b[2] = {0, 0};
            const uint32_t la = hashed->find(key & 0xFF, key >> 8, a);
            const uint32_t lb = indexed->find(key & 0xFF, key >> 8, b);
            found += la != 0;
            mismatches += la != lb || (la >= 1 && a[0] != b[0]) || (la == 2 && a[1] != b[1]);
            // The one-word form the conversion loops use, from both.
            const uint32_t wa = hashed->findWord(key & 0xFF, key >> 8), wb = indexed->findWord(key & 0xFF, key >> 8);
            // findWord must agree with find on the same table: the length sits above bit 16, the
            // first byte in bits 8 to 15 and the second in bits 0 to 7, so a two-byte value 81 40
            // is 0x00028140.
            mismatches += wa != wb || wa >> 16 != la || (la >= 1 && (wa >> 8 & 0xFF) != a[0]) ||
                          (la == 2 && (wa & 0xFF) != a[1]);
        }
        EXPECT_EQ(mismatches, 0u) << cp << (encoding ? " encoding" : " decoding");
        // found above zero rules out a table that loaded empty, where both sides would agree
        // trivially.
        EXPECT_GT(found, 0u) << cp;
        // Only the hand-built table is deleted; indexed came from the shared cache.
        delete hashed;
    }

    // A change to an indexed table drops the index, so lookups see the change.
    HashConvert *t = HashConvert::create(0);
    ASSERT_TRUE(t->allocate(7));
    const unsigned char k[2] = {0x34, 0x12}, v[2] = {0x81, 0x40}, w = 0x42;
    ASSERT_TRUE(t->insert(k, v, 2));
    // After the index is built, a removal and a re-insert must both be visible through find, and a
    // key never inserted must read as absent.
    ASSERT_TRUE(t->buildDirectIndex());
    unsigned char out[2];
    EXPECT_EQ(t->find(0x34, 0x12, out), 2u);
    EXPECT_EQ(t->find(0x35, 0x12, out), 0u);
    t->remove(k);
    EXPECT_EQ(t->find(0x34, 0x12, out), 0u);
    ASSERT_TRUE(t->insert(k, &w, 1));
    EXPECT_EQ(t->find(0x34, 0x12, out), 1u);
    EXPECT_EQ(out[0], 0x42);
    delete t;
}

} // namespace
