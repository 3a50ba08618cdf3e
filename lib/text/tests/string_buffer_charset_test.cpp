/*
 * Checks the charset side of StringBuffer: code page conversion, byte classification and UTF-8
 * validation, decoding of MIME encoded words, and file loading that strips or converts byte-order
 * marks. Each case builds its buffer from exact bytes with the local `of` helper and reads it back
 * as a std::string with `text`. Where a call fails, the tests check that the buffer keeps its old
 * contents.
 */
#include "lib/core/StringBuffer.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

std::string text(const StringBuffer &sb) { return std::string(sb.getString(), sb.getSize()); }

// A StringBuffer filled by appendN with the given byte count, so literals containing high bytes
// can be tested directly.
struct of : StringBuffer {
    explicit of(const std::string &bytes) { appendN(bytes.data(), uint32_t(bytes.size())); }
};

} // namespace

TEST(StringBufferCharset, ConversionsSkipWhatCannotChange)
{
    RecordingLog log;
    of ascii("caf\xE9");
    EXPECT_TRUE(ascii.convertEncoding(20127, 65001, log));
    EXPECT_EQ(text(ascii), "caf\xE9"); // US-ASCII is taken as a subset: left as it is
    of oem("caf\x82");
    // From code page 437, byte 0x82 becomes the two UTF-8 bytes C3 A9.
    EXPECT_TRUE(oem.convertEncoding(437, 65001, log));
    EXPECT_EQ(text(oem), "caf\xC3\xA9");
    of plain("plain");
    EXPECT_TRUE(plain.convertEncoding(437, 65001, log));
    EXPECT_EQ(text(plain), "plain");
    of latin("\xC3\xA9t\xC3\xA9");
    // In the other direction, each two-byte UTF-8 é becomes the single byte E9.
    EXPECT_TRUE(latin.convertEncoding(65001, 1252, log));
    EXPECT_EQ(text(latin), "\xE9t\xE9");
}

TEST(StringBufferCharset, ByteTests)
{
    struct Case {
        const char *bytes;
        uint32_t n;
        bool sevenBit;
    };
    // A count of 0 tests the whole buffer, so "abc\xE9" passes with 3 but fails with 0. A count
    // longer than the buffer still passes, and empty input passes.
    const Case cases[] = {{"abc\xE9", 3, true}, {"abc\xE9", 0, false}, {"", 0, true}, {"abc", 10, true}};
    for (const Case &c : cases)
        EXPECT_EQ(of(c.bytes).is7bit(c.n), c.sevenBit) << c.bytes << " " << c.n;
    // Both outputs start at 9 to show the call overwrites them.
    uint32_t high = 9, subset = 9;
    of("\x81\x82\xC3").countHighBytes(high, subset);
    EXPECT_EQ(high, 3u);
    EXPECT_EQ(subset, 1u);
    EXPECT_TRUE(of("\xEF\xBB\xBFok \xC3\xA9").isValidUtf8());
    EXPECT_FALSE(of("bad \xC3").isValidUtf8());
    // Truncated sequences and byte 0x7F are both rejected, while a leading UTF-8 byte-order mark
    // is accepted.
    EXPECT_FALSE(of("del \x7F").isValidUtf8());
}

TEST(StringBufferCharset, EncodedWords)
{
    RecordingLog log;
    of none("no words here");
    EXPECT_TRUE(none.decodeEncodedWords(log));
    EXPECT_EQ(text(none), "no words here");
    of words("=?UTF-8?B?w6l0w6k=?= and =?ISO-8859-1?Q?caf=E9?=");
    EXPECT_TRUE(words.decodeEncodedWords(log));
    // The B-encoded and Q-encoded words are decoded and converted to UTF-8, and the plain " and "
    // between them stays.
    EXPECT_EQ(text(words), "\xC3\xA9t\xC3\xA9 and caf\xC3\xA9");
}

TEST(StringBufferCharset, LoadFromFileHandlesByteOrderMarks)
{
    TempDir dir("sbload");
    ASSERT_TRUE(dir.ok());
    struct Case {
        const char *name;
        std::string bytes;
        std::string expected;
    };
    // UTF-16 in either byte order is converted to UTF-8 and its mark dropped, a UTF-8 mark is
    // stripped, CRLF is kept and an empty file loads successfully.
    const Case cases[] = {
        {"utf16le", std::string("\xFF\xFEh\0\xE9\0", 6), "h\xC3\xA9"},
        {"utf16be", std::string("\xFE\xFF\0h\0\xE9", 6), "h\xC3\xA9"},
        {"utf8", "\xEF\xBB\xBFx", "x"},
        {"plain", "line\r\n", "line\r\n"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFile(dir.file(c.name), c.bytes));
        StringBuffer sb;
        RecordingLog log;
        EXPECT_TRUE(sb.loadFromFile(dir.file(c.name).c_str(), &log)) << c.name;
        EXPECT_EQ(text(sb), c.expected) << c.name;
    }
    of kept("kept");
    RecordingLog log;
    // Loading a missing file fails and leaves the existing "kept" contents in place.
    EXPECT_FALSE(kept.loadFromFile(dir.file("missing").c_str(), &log));
    EXPECT_EQ(text(kept), "kept");
}
