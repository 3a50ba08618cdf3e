// The table texts and files: the line grammar, the editor's line breaks, appending loaded lines,
// masking, and both file formats byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/posix/CodePage.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/ui/TableFiles.h"
#include "plugin/ui/tests/WideText.h"
#include "testsupport/Hex.h"
#include "testsupport/TempFiles.h"

namespace {

using vorlane::testsupport::readFile;
using vorlane::testsupport::TempDir;
using vorlane::testsupport::writeFile;

CStringW P(const std::string &posix) { return PosixPathToWindowsW(posix); }

// Parses one line and returns its first n fields as UTF-8, n being the count ParseTableLine
// returns, so a line that yields no fields gives an empty vector.
std::vector<std::string> fieldsOf(const std::string &line) {
    CStringParser parser;
    std::vector<std::string> out;
    int n = tables::ParseTableLine(W(line), parser);
    for (int i = 0; i < n; ++i)
        out.push_back(utf8(CStringW(parser[i])));
    return out;
}

std::vector<std::string> linesOf(const CArray<CStringW> &lines) {
    std::vector<std::string> out;
    for (const CStringW &l : lines)
        out.push_back(utf8(l));
    return out;
}

// Only the permission bits (st_mode & 0777) are returned, so 0644 and 0600 can be compared
// directly; a failed stat gives -1, which matches no expected mode.
int modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The table line grammar: a comma separates fields, a double quote opens a stretch where commas
// are plain text, and blanks around fields are kept rather than trimmed.
TEST(TableLineGrammar, FieldsOfLines) {
    struct Case {
        const char *line;
        std::vector<std::string> fields;
    } cases[] = {
        {"report.pdf, anna@example.com", {"report.pdf", " anna@example.com"}},
        {"ab\"c,d\"e", {"abc,de"}},                                  // a quoted stretch inside a field
        {"\"ACME, INC.\",a@x.com", {"ACME, INC.", "a@x.com"}},         // comma inside quotes
        {"\"say \"\"hi\"\"\",v", {"say \"hi\"", "v"}},               // doubled quote gives one
        {"key,\"open to the end, still", {"key", "open to the end, still"}}, // unclosed quote
        {"report.pdf,", {"report.pdf"}},                             // no empty last field
        {"a,,b", {"a", "", "b"}},                                    // separators not merged
        {"a\tb", {"a\tb"}},                                          // a tab is no separator
        {" a , b ", {" a ", " b "}},                                 // blanks stay
        {"", {}},
    };
    // Each case is checked on its own, and the line is printed when it fails, so one bad case does
    // not hide the others.
    for (const Case &c : cases)
        EXPECT_EQ(fieldsOf(c.line), c.fields) << c.line;
}

TEST(TableLineGrammar, JoinedValuesAndQuotedFields) {
    CStringParser parser;
    bool joined = false;
    tables::ParseTableLine(u"k, a@x.com , b@y.com", parser);
    EXPECT_EQ(utf8(tables::JoinValueFields(parser, true, joined)), "a@x.com, b@y.com");
    EXPECT_TRUE(joined);
    EXPECT_EQ(utf8(tables::JoinValueFields(parser, false, joined)), " a@x.com , b@y.com");
    // Parsing a new line into the same parser replaces the earlier fields, so only "v" follows the
    // key here.
    tables::ParseTableLine(u"k,v", parser);
    EXPECT_EQ(utf8(tables::JoinValueFields(parser, true, joined)), "v");
    EXPECT_FALSE(joined);

    // A key holding a comma is shown in quotes, so reading it back gives one field, not two.
    EXPECT_EQ(utf8(tables::KeyForDisplay(u"a,b")), "\"a,b\"");
    EXPECT_EQ(utf8(tables::KeyForDisplay(u"ab")), "ab");
    // A key with a double quote is quoted too: shown bare, its quote would open a stretch that
    // swallows the rest of the line.
    EXPECT_EQ(utf8(tables::KeyForDisplay(u"a\"b")), "\"a\"\"b\"");
    // Quoted fields read back as they were.
    for (const char16_t *field : {u"plain", u"with,comma", u"with\"quote", u"\"both\","}) {
        // The field is placed after "key, " and must parse back as exactly two fields; Trim
        // removes the blank that follows the separator. A field that ends in a comma is included
        // because the grammar would otherwise drop an empty last field.
        CStringW line = CStringW(u"key, ") + tables::QuoteFieldIfNeeded(field);
        ASSERT_EQ(tables::ParseTableLine(line, parser), 2);
        EXPECT_EQ(utf8(CStringW(parser[1]).Trim()), utf8(field));
    }
}

TEST(TableEditorText, LineBreaksAppendingAndMasking) {
    // CRLF, LF and CR each become a single CR, and a CRLF pair counts as one break, so "\r\n\r\n"
    // gives two CRs and the blank line survives.
    EXPECT_EQ(utf8(tables::ToEditorLineBreaks(u"a\r\nb\nc\rd\r\n\r\n")), "a\rb\rc\rd\r\r");

    CArray<CStringW> lines;
    lines.Add(u"c, 3");
    lines.Add(u"d, 4");
    // Old lines first, then the loaded ones, with no blank line between.
    EXPECT_EQ(utf8(tables::ToEditorLineBreaks(tables::AppendLines(u"a, 1\rb, 2\r\r", lines, u"\r\n"))),
              "a, 1\rb, 2\rc, 3\rd, 4");
    // With empty old text the loaded lines are joined by the given separator, with no separator
    // before the first line or after the last.
    EXPECT_EQ(utf8(tables::AppendLines(u"", lines, u"\n")), "c, 3\nd, 4");

    // Each line's second field becomes ", " followed by eight bullets, whether it was "secret" (6
    // characters) or "pw" (2), so the length is hidden. The quoted key keeps its comma, a tab also
    // counts as a separator, and lines with one field or an empty second field stay as they are.
    EXPECT_EQ(utf8(tables::MaskSecondFields(u"a.pdf, secret\r\"x,y.pdf\",pw\rlonely\rtab\tpw2\rempty,\r")),
              "a.pdf, \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\r\"x,y.pdf\", "
              "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\rlonely\rtab\t"
              "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\rempty,\r");
}

TEST(TableFile, SavedBytesAreTheTextAfterAUtf8Mark) {
    TempDir dir;
    const std::string path = dir.file("map.txt");
    // The text is saved as a UTF-8 mark followed by UTF-8 bytes, so ü becomes C3 BC, and its CR
    // breaks are written unchanged rather than turned into CRLF.
    ASSERT_EQ(tables::WriteTableFile(P(path), u"a.pdf, x@y.com\r\u00FCber.pdf, z@y.com", false), tables::FileResult::Ok);
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBF"
                              "a.pdf, x@y.com\r\xC3\xBC"
                              "ber.pdf, z@y.com");
    EXPECT_EQ(modeOf(path), 0644);

    // Saving again replaces the file; a password table is private.
    ASSERT_EQ(tables::WriteTableFile(P(path), u"k, pw\r", true), tables::FileResult::Ok);
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBFk, pw\r");
    // The private flag gives 0600 even though the file already existed with 0644.
    EXPECT_EQ(modeOf(path), 0600);

    // Nothing but the file is left in the folder.
    std::vector<std::string> names;
    // The folder must hold only the saved file, so nothing made during the save may be left
    // behind.
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"map.txt"});
}

TEST(TableFile, SaveThatCannotCreateLeavesTheOldFile) {
    TempDir dir;
    // A missing parent folder is reported, not created.
    EXPECT_EQ(tables::WriteTableFile(P(dir.file("missing/map.txt")), u"a,b", false), tables::FileResult::CannotCreate);
    const std::string path = dir.file("keep.txt");
    writeFile(path, "old");
    ::chmod(dir.path().c_str(), 0500); // no new files in the folder
    // Root ignores folder permissions, so the check runs only for other users.
    if (::geteuid() != 0) {
        // The file itself is still writable, so CannotCreate here shows that the save needs a new
        // entry in the folder rather than rewriting the file in place; the old text must survive.
        EXPECT_EQ(tables::WriteTableFile(P(path), u"new", false), tables::FileResult::CannotCreate);
        EXPECT_EQ(readFile(path), "old");
    }
    ::chmod(dir.path().c_str(), 0700);
}

TEST(TableFile, ReadsEveryEncodingAndLineEnd) {
    TempDir dir;
    // Byte strings holding NULs are built with an explicit length (14 and 12 here), since the
    // literal alone would stop at the first NUL. Lines are trimmed of blanks and tabs at both
    // ends, blank lines are dropped, and marked UTF-16 in either byte order is decoded.
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"utf8 mark, CR only", "\xEF\xBB\xBF" "a, 1\rb, 2\r", {"a, 1", "b, 2"}},
        {"CR LF", "a, 1\r\nb, 2\r\n", {"a, 1", "b, 2"}},
        {"LF, no last break", "a, 1\nb, 2", {"a, 1", "b, 2"}},
        {"blank and padded lines", "  a, 1  \r\n\r\n\t\r\n b, 2\r", {"a, 1", "b, 2"}},
        {"utf16 le", std::string("\xFF\xFE" "a\0,\0\xE9\0\r\0\n\0b\0", 14), {"a,\u00E9", "b"}},
        {"utf16 be", std::string("\xFE\xFF\0a\0,\0\xE9\0\r\0b", 12), {"a,\u00E9", "b"}},
        {"ansi utf8 without mark", "\xC3\xA9t\xC3\xA9, 1\n", {"\u00E9t\u00E9, 1"}},
        {"tab line kept", "a\tb\r\n", {"a\tb"}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        // Every case rewrites the same file, so each read sees only that case's bytes.
        const std::string path = dir.file("t.txt");
        writeFile(path, c.bytes);
        CArray<CStringW> lines;
        ASSERT_EQ(tables::ReadTableFile(P(path), lines), tables::FileResult::Ok) << c.name;
        EXPECT_EQ(linesOf(lines), c.lines) << c.name;
    }
}

TEST(TableFile, AnsiFilesFollowTheCodePage) {
    // Byte FC is not valid UTF-8, so the unmarked text falls back to the ANSI code page, which is
    // set to 1252 for this scope and gives ü.
    platform::ScopedAnsiCodePage cp1252(1252);
    TempDir dir;
    const std::string path = dir.file("t.txt");
    writeFile(path, "M\xFCller.pdf, m\xFC@x.de\r\n");
    CArray<CStringW> lines;
    ASSERT_EQ(tables::ReadTableFile(P(path), lines), tables::FileResult::Ok);
    EXPECT_EQ(linesOf(lines), std::vector<std::string>{"M\u00FCller.pdf, m\u00FC@x.de"});
}

TEST(TableFile, FailuresAreToldApart) {
    TempDir dir;
    CArray<CStringW> lines;
    EXPECT_EQ(tables::ReadTableFile(P(dir.file("none.txt")), lines), tables::FileResult::CannotOpen);
    // A folder is reported as CannotOpen, just like a missing file.
    EXPECT_EQ(tables::ReadTableFile(P(dir.path()), lines), tables::FileResult::CannotOpen);
    // /proc/self/mem opens, but reading its first page fails.
    EXPECT_EQ(tables::ReadTableFile(P("/proc/self/mem"), lines), tables::FileResult::CannotOpen);
    // After the failed reads the output array stays empty.
    EXPECT_EQ(lines.GetSize(), 0);
    CArray<CStringA> entries;
    // The blocked list reader reports a failed first read as ReadError, while the table reader
    // reports CannotOpen for the same file.
    EXPECT_EQ(tables::ReadBlockedListFile(P("/proc/self/mem"), entries), tables::FileResult::ReadError);
}

TEST(TableFile, SavedTextLoadsBackAsTheSameLines) {
    TempDir dir;
    const std::string path = dir.file("round.csv");
    const CStringW text = u"\"a,b.pdf\", x@y.com\rc.pdf, \u201Cquoted\u201D\rtab\tline";
    ASSERT_EQ(tables::WriteTableFile(P(path), text, false), tables::FileResult::Ok);
    CArray<CStringW> lines;
    ASSERT_EQ(tables::ReadTableFile(P(path), lines), tables::FileResult::Ok);
    // Lines are loaded as raw text, not parsed, so joining them with CR gives back the saved text,
    // including its quotes, curly quotes and tab.
    EXPECT_EQ(utf8(tables::AppendLines(u"", lines, u"\r")), utf8(text));
}

// Each entry is trimmed of blanks (including \v and \f) and lower-cased, and empty lines are
// skipped. A UTF-8 mark stays in the first entry, duplicates are kept, a NUL drops the rest of its
// line, and Ctrl-Z ends the whole read.
TEST(BlockedListFile, ReadsLinesTrimmedAndLowered) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> entries;
    } cases[] = {
        {"CR LF", "Anna@Example.COM\r\n@Spam.example\r\n", {"anna@example.com", "@spam.example"}},
        {"LF and blanks", " \tx@y.com \v\f\n\n  \nz@y.com", {"x@y.com", "z@y.com"}},
        {"mark kept", "\xEF\xBB\xBFx@y.com\r\n", {"\xEF\xBB\xBFx@y.com"}},
        {"duplicates kept", "a@b.cd\nA@B.CD\n", {"a@b.cd", "a@b.cd"}},
        {"NUL ends a piece", std::string("ab\0cd@x.com\n", 12), {"ab"}},
        {"Ctrl-Z ends the text", "a@b.cd\r\n\x1A\r\nafter@x.com\r\n", {"a@b.cd"}},
    };
    for (const Case &c : cases) {
        const std::string path = dir.file("b.txt");
        writeFile(path, c.bytes);
        CArray<CStringA> entries;
        ASSERT_EQ(tables::ReadBlockedListFile(P(path), entries), tables::FileResult::Ok) << c.name;
        std::vector<std::string> got;
        for (const CStringA &e : entries)
            got.push_back(e.Str());
        EXPECT_EQ(got, c.entries) << c.name;
    }
}

// The first piece is bytes 0..1022, whose last byte 'B' is lowered to "b". The second piece starts
// at the blank at 1023, and trimming leaves 1500 − 1024 = 476 'a's. A line of exactly 1023 bytes
// gives one entry with no empty piece after it, so the count is 4.
TEST(BlockedListFile, LongLinesComeInPiecesOf1023Bytes) {
    TempDir dir;
    const std::string path = dir.file("long.txt");
    std::string line(1500, 'a');
    line[1022] = 'B';
    line[1023] = ' ';
    writeFile(path, line + "\r\n" + std::string(1023, 'c') + "\r\nd\r\n");
    CArray<CStringA> entries;
    ASSERT_EQ(tables::ReadBlockedListFile(P(path), entries), tables::FileResult::Ok);
    ASSERT_EQ(entries.GetSize(), 4);
    EXPECT_EQ(entries[0].Str(), std::string(1022, 'a') + "b");
    EXPECT_EQ(entries[1].Str(), std::string(476, 'a'));
    EXPECT_EQ(entries[2].Str(), std::string(1023, 'c'));
    EXPECT_EQ(entries[3].Str(), "d");
}

TEST(BlockedListFile, WritesEntriesWithCrLfAndReportsFailures) {
    TempDir dir;
    const std::string path = dir.file("Blocked Emails.txt");
    CArray<CStringA> entries;
    entries.Add("@spam.example");
    entries.Add("anna@example.com");
    ASSERT_EQ(tables::WriteBlockedListFile(P(path), entries), tables::FileResult::Ok);
    // Each entry is followed by CRLF, and no UTF-8 mark is written.
    EXPECT_EQ(readFile(path), "@spam.example\r\nanna@example.com\r\n");
    EXPECT_EQ(tables::WriteBlockedListFile(P(dir.file("no/such.txt")), entries), tables::FileResult::CannotCreate);
    CArray<CStringA> read;
    // A missing file is CannotOpen, kept apart from the ReadError of a failed read.
    EXPECT_EQ(tables::ReadBlockedListFile(P(dir.file("none.txt")), read), tables::FileResult::CannotOpen);
}

} // namespace
