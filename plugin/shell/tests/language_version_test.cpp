/*
 * Checks how the language table reads its file and falls back to defaults, how month names come
 * out of it, and how version texts, shared-library versions and file times are read. The language
 * table is shared across tests, so the fixture empties it before and after each one; a text set in
 * one test then cannot answer a lookup in the next. The version and file-time tests need no
 * fixture and use their own temporary folder where they need files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "plugin/shell/LanguageTable.h"
#include "plugin/shell/VersionInfo.h"
#include "plugin/shell/tests/TempFolder.h"

namespace {

// ClearLanguageTable runs in both SetUp and TearDown, so each test starts with an empty table and
// leaves one behind.
class LanguageTableTest : public ::testing::Test {
protected:
    void SetUp() override { ClearLanguageTable(); }
    void TearDown() override { ClearLanguageTable(); }
    TempFolder folder;
};

} // namespace

TEST_F(LanguageTableTest, FileFormat) {
    // The 9-character key part plus 591 letters makes 600; the reader keeps 511 bytes of it, so
    // the value is 511 - 9 = 502 letters, and the other 89 letters form a line with no "=", which
    // adds nothing.
    std::string longLine = "IDS_LONG=" + std::string(591, 'a'); // 600 characters
    // CRLF and LF endings are mixed on purpose; lines without a key, without "=" or starting with
    // "#" after spaces are all skipped, and the trailing "x" line has no "=".
    folder.write("LanguageTable.lan", "# comment\r\n"
                                      "   IDS_A  =  spaced text  \r\n"
                                      "IDS_B=x=y\n"
                                      "=nokey\n"
                                      "no equals here\n"
                                      "  # IDS_C=commented\n"
                                      "\n"
                                      "IDS_D=first\n"
                                      "IDS_D=second\n" +
                                          longLine + "\n" + "x\n");
    ASSERT_TRUE(LoadLanguageTable(folder.winA() + "LanguageTable.lan"));
    // Spaces around the key and the trailing spaces and CR are dropped, but the two spaces just
    // after "=" stay in the value.
    EXPECT_STREQ(GetLanguageText("IDS_A", "dflt"), "  spaced text");
    // Only the first "=" splits key from value, so the rest of the line, "=" included, is the
    // text.
    EXPECT_STREQ(GetLanguageText("IDS_B", "dflt"), "x=y");
    EXPECT_STREQ(GetLanguageText("", "dflt"), "dflt");
    EXPECT_STREQ(GetLanguageText("IDS_C", "dflt"), "dflt");
    // With a key repeated, the later line wins.
    EXPECT_STREQ(GetLanguageText("IDS_D", "dflt"), "second");
    EXPECT_STREQ(GetLanguageText("ids_d", "dflt"), "dflt"); // keys are case-sensitive
    // The 600-character line: its first 511 bytes, then the rest as a line of its own (no "=").
    EXPECT_EQ(std::string(GetLanguageText("IDS_LONG", "")), std::string(502, 'a'));
}

// A failed load returns false and leaves the entries already in the table as they were.
TEST_F(LanguageTableTest, MissingFileKeepsTheTable) {
    SetLanguageText("IDS_X", "kept");
    EXPECT_FALSE(LoadLanguageTable(folder.winA() + "none.lan"));
    EXPECT_STREQ(GetLanguageText("IDS_X", ""), "kept");
    EXPECT_STREQ(GetLanguageText("IDS_SEARCHING_PAGES_", "default"), "default");
}

// Months 1 to 12 are looked up by key and converted from UTF-8 to wide text; a month whose key is
// not set gives an empty name, while 0 and 13 give "Unknown".
TEST_F(LanguageTableTest, MonthNames) {
    SetLanguageText("IDS_MONTH_JAN", "Janvier");
    SetLanguageText("IDS_MONTH_DEC", "D\xC3\xA9" "cembre");
    CStringW name;
    GetMonthName(name, 1);
    EXPECT_EQ(name, u"Janvier");
    GetMonthName(name, 12);
    EXPECT_EQ(name, u"D\u00e9cembre");
    GetMonthName(name, 2);
    EXPECT_EQ(name, u"");
    GetMonthName(name, 0);
    EXPECT_EQ(name, u"Unknown");
    GetMonthName(name, 13);
    EXPECT_EQ(name, u"Unknown");
}

// Both dotted and comma-separated forms parse into the first three parts, so 6.1.7601 gives
// 6*10000 + 1*1000 + 7601 = 67601; fewer than three parts or a null text fails.
TEST(VersionInfoTest, VersionTexts) {
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_TRUE(ParseVersionText("6.1.7601.17514", a, b, c));
    EXPECT_EQ(a * 10000 + b * 1000 + c, 6u * 10000 + 1000 + 7601);
    EXPECT_TRUE(ParseVersionText("6, 2, 9200, 16384", a, b, c));
    EXPECT_EQ(c, 9200u);
    EXPECT_FALSE(ParseVersionText("1.2", a, b, c));
    EXPECT_FALSE(ParseVersionText(nullptr, a, b, c));
}

// The major number comes from the trailing number of the library's file name; a library that
// cannot be found leaves m_valid at 0.
TEST(VersionInfoTest, SharedLibraryVersionFromItsFileName) {
    CDLLVersion v;
    ASSERT_TRUE(v.Query("libz.so.1"));
    EXPECT_EQ(v.m_major, 1u);
    EXPECT_FALSE(v.m_versionText.IsEmpty());
    CDLLVersion none;
    EXPECT_FALSE(none.Query("libdoes-not-exist.so"));
    EXPECT_EQ(none.m_valid, 0);
}

// utime sets access to 1000000000 and modification to 1100000000 seconds, and GetFileTimesA
// reports them back in the same units; only a positive creation time is required.
TEST(VersionInfoTest, FileTimes) {
    TempFolder t;
    t.write("f.txt", "x");
    struct utimbuf times{1000000000, 1100000000};
    ::utime((t.posix() + "/f.txt").c_str(), &times);
    int64_t created = 0, accessed = 0, written = 0;
    ASSERT_TRUE(GetFileTimesA(t.winA() + "f.txt", created, accessed, written));
    EXPECT_EQ(accessed, 1000000000);
    EXPECT_EQ(written, 1100000000);
    EXPECT_GT(created, 0);
    EXPECT_FALSE(GetFileTimesA(t.winA() + "missing", created, accessed, written));
}
