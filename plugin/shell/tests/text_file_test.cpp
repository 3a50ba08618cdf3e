/*
 * Tests CTextFileWrite and CTextFileRead in a TempFolder: write tests compare the exact bytes on
 * disk, read tests write raw bytes and compare the lines readAll returns. The writer starts with a
 * byte-order mark except for ANSI and ends WriteLine with CR LF, flushing on destruction or Close.
 * The reader takes the encoding from a complete mark, else reads ANSI, and splits lines at CR, LF
 * or CR LF.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/posix/CodePage.h"
#include "plugin/shell/TextFile.h"
#include "plugin/shell/tests/TempFolder.h"

namespace {

std::vector<std::u16string> readAll(const CStringW &path) {
    std::vector<std::u16string> lines;
    CTextFileRead r;
    // Open's result is ignored: on a missing file ReadLine fails at once and no lines come back.
    r.Open(path);
    CStringW line;
    while (r.ReadLine(line))
        lines.push_back(line.Str());
    return lines;
}

using Lines = std::vector<std::u16string>;

} // namespace

TEST(TextFileWriteTest, ByteOrderMarksAndCodeUnits) {
    TempFolder t;
    struct Case {
        int encoding;
        std::string bytes;
    } cases[] = {
        {CTextFileBase::ENCODING_ANSI, "\xC3\xA9\r\n"},
        {CTextFileBase::ENCODING_UTF16BE, std::string("\xFE\xFF\x00\xE9\x00\r\x00\n", 8)},
        {CTextFileBase::ENCODING_UTF16LE, std::string("\xFF\xFE\xE9\x00\r\x00\n\x00", 8)},
        {CTextFileBase::ENCODING_UTF8, "\xEF\xBB\xBF\xC3\xA9\r\n"},
    };
    for (const Case &c : cases) {
        CStringW path = t.win() + u"f.txt";
        {
            // The enclosing braces end the writer so it flushes before the file is read.
            CTextFileWrite w(path, c.encoding, false);
            ASSERT_TRUE(w.IsOpen());
            w.WriteLine(u"\u00e9");
        }
        EXPECT_EQ(t.read("f.txt"), c.bytes) << c.encoding;
    }
}

TEST(TextFileWriteTest, SupplementaryCharactersAreFourByteUtf8) {
    TempFolder t;
    CTextFileWrite w(t.win() + u"f.txt", CTextFileBase::ENCODING_UTF8, false);
    // A surrogate pair becomes one four-byte UTF-8 sequence, not two three-byte ones, and reads
    // back as the same pair.
    w.Write(u"\U0001F600");
    w.Close();
    EXPECT_EQ(t.read("f.txt"), "\xEF\xBB\xBF\xF0\x9F\x98\x80");
    EXPECT_EQ(readAll(t.win() + u"f.txt"), Lines{u"\U0001F600"});
}

TEST(TextFileWriteTest, AppendWritesTheMarkOnlyIntoEmptyFiles) {
    TempFolder t;
    t.write("empty.txt", "");
    {
        CTextFileWrite w(t.win() + u"empty.txt", CTextFileBase::ENCODING_UTF16LE, true);
        w.Write(u"a");
    }
    EXPECT_EQ(t.read("empty.txt"), std::string("\xFF\xFE" "a\0", 4));
    {
        // The file already holds data, so appending adds "b\0" with no second mark.
        CTextFileWrite w(t.win() + u"empty.txt", CTextFileBase::ENCODING_UTF16LE, true);
        w.Write(u"b");
    }
    EXPECT_EQ(t.read("empty.txt"), std::string("\xFF\xFE" "a\0b\0", 6));
    // A large write crosses many buffer flushes.
    CStringW big(u'x', 5000);
    {
        // An empty path leaves the writer closed and its writes are dropped.
        CTextFileWrite w("" /* no file */, 0);
        EXPECT_FALSE(w.IsOpen());
        w.WriteLine(big); // dropped silently
    }
    {
        CTextFileWrite w(CStringA(t.win() + u"big.txt"), CTextFileBase::ENCODING_UTF8);
        w.WriteLine(big);
    }
    // 3 mark bytes, 5000 one-byte 'x' and 2 for CR LF.
    EXPECT_EQ(t.read("big.txt").size(), 3u + 5000u + 2u);
}

TEST(TextFileWriteTest, AnsiReplacementIsLossy) {
    TempFolder t;
    platform::ScopedAnsiCodePage cp(1252);
    CTextFileWrite w(t.win() + u"a.txt", CTextFileBase::ENCODING_ANSI, false);
    // Under 1252 é fits one byte but the CJK character has none and becomes '?', which IsLossy
    // records.
    w.Write(u"\u00e9\u4e2d");
    EXPECT_TRUE(w.IsLossy());
    w.Close();
    EXPECT_EQ(t.read("a.txt"), "\xE9?");
    EXPECT_EQ(readAll(t.win() + u"a.txt"), Lines{u"\u00e9?"});
}

TEST(TextFileReadTest, LineEnds) {
    TempFolder t;
    struct Case {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"a\r\nb\r\n", {u"a", u"b", u""}},
        {"a\r\nb", {u"a", u"b"}},
        {"", {u""}},
        {"\xEF\xBB\xBF", {u""}},
        {"a\r\rb", {u"a", u"", u"b"}},
        {"a\n\rb", {u"a", u"", u"b"}},
        {"\xEF\xBB" "x", {u"\u00ef\u00bbx"}}, // no complete mark: ANSI from the first byte
        {std::string("\xFE\xFF\x00" "a\x00\n\x00" "b", 8), {u"a", u"b"}},
        {"\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\x80" "x", {u"\u00e9\u20ac\uFFFDx"}},
        {"\xEF\xBB\xBF\xF0\x9F\x98" "x", {u"\uFFFD\uFFFD\uFFFDx"}}, // broken four-byte sequence
    };
    // Files without a complete mark are read in this code page.
    platform::ScopedAnsiCodePage cp(1252);
    for (const Case &c : cases) {
        t.write("r.txt", c.bytes);
        // A final break adds an empty line and an empty file gives one; LF then CR counts as two
        // breaks; each bad UTF-8 byte becomes U+FFFD.
        EXPECT_EQ(readAll(t.win() + u"r.txt"), c.lines) << c.bytes;
    }
}

TEST(TextFileReadTest, LongLinesAndMissingFiles) {
    TempFolder t;
    std::string longLine(3000, 'q');
    t.write("l.txt", longLine + "\nend");
    Lines lines = readAll(t.win() + u"l.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 3000u);
    CTextFileRead r;
    EXPECT_FALSE(r.Open(t.win() + u"missing.txt"));
    // A failed Open leaves the reader at end of file.
    EXPECT_TRUE(r.IsEof());
    CStringW line;
    EXPECT_FALSE(r.ReadLine(line));
}

TEST(TextFileFailures, FailedWritesThrowAndFoldersDoNotOpen) {
    CTextFileWrite w(PosixPathToWindowsW("/dev/full"), CTextFileBase::ENCODING_UTF8, false);
    ASSERT_TRUE(w.IsOpen());
    try {
        // The device opens but refuses writes; the error surfaces from Write or Close as a
        // CTextFileException carrying ERROR_DISK_FULL, and the writer ends closed.
        w.Write(CStringW(u'x', 5000));
        w.Close();
        FAIL() << "no exception";
    } catch (const CTextFileException &e) {
        EXPECT_EQ(e.m_error, ERROR_DISK_FULL);
    }
    EXPECT_FALSE(w.IsOpen());
    TempFolder t;
    CTextFileRead r;
    // A folder path does not open as a text file.
    EXPECT_FALSE(r.Open(t.win()));
    EXPECT_TRUE(r.IsEof());
}
