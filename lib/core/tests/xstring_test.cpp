/*
 * Tests for XString, a text value that can hold up to four forms: UTF-8, ANSI in the process code
 * page, and one wide form that is either UTF-16 or UTF-32. Setters and appends leave one form
 * current. Getters convert on demand and mark their result current, and edits keep just the form
 * they worked in. The forms() helper reports the current set, so each test can check which forms a
 * call keeps or drops. ScopedAnsiCodePage fixes the ANSI page that the conversions use.
 */
#include "lib/core/XString.h"

#include "lib/core/HashMap.h"

#include "platform/posix/CodePage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vorlane;
using platform::ScopedAnsiCodePage;

namespace {

// Which forms are current: "8" UTF-8, "a" ANSI, "w" UTF-16 wide, "W" UTF-32 wide.
std::string forms(const XString &x)
{
    // Letters come in a fixed order, and only one wide letter can appear because there is a single
    // wide slot that holds either UTF-16 or UTF-32.
    std::string s;
    if (x.isUtf8Current())
        s += '8';
    if (x.isAnsiCurrent())
        s += 'a';
    if (x.isWideCurrent())
        s += x.isWideUtf16() ? 'w' : 'W';
    return s;
}

std::string bytesOf(const DataBuffer &db)
{
    // Uses the size rather than a zero terminator, so embedded zero bytes survive the comparison.
    return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
}

// Takes a non-const reference because getUtf16 may build the UTF-16 form.
std::u16string u16(XString &x) { return std::u16string(x.getUtf16()); }

} // namespace

TEST(XString, FreshValueIsEmptyInEveryForm)
{
    XString x;
    // A fresh value counts its UTF-8 and ANSI forms as current but not the wide one. getUtf16 and
    // getUtf32 still return zero-terminated empty text.
    EXPECT_EQ(forms(x), "8a");
    EXPECT_TRUE(x.isValid());
    EXPECT_TRUE(x.isEmpty());
    EXPECT_STREQ(x.getUtf8(), "");
    EXPECT_STREQ(x.getAnsi(), "");
    ASSERT_NE(x.getUtf16(), nullptr);
    EXPECT_EQ(x.getUtf16()[0], 0);
    EXPECT_EQ(x.getUtf32()[0], 0u);
    EXPECT_EQ(x.countChars(), 0u);
    EXPECT_EQ(x.sizeUtf16(), 0u);
    // create() returns a heap object that the caller deletes.
    XString *heap = XString::create();
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(heap->isEmpty());
    delete heap;
}

TEST(XString, ByteOrderMarkIsDroppedOnlyWhenWhole)
{
    XString x;
    x.setFromUtf8("\xEF\xBB\xBF" "abc");
    EXPECT_STREQ(x.getUtf8(), "abc");
    // A text made only of the mark becomes empty, but only UTF-8 is current here, unlike the "8a"
    // of a fresh value.
    x.setFromUtf8N("\xEF\xBB\xBF", 3);
    EXPECT_STREQ(x.getUtf8(), "");
    EXPECT_EQ(forms(x), "8");
    // U+FFFD begins with EF but is not a mark: every byte stays.
    const char *replacement = "\xEF\xBF\xBDz";
    x.setFromUtf8(replacement);
    EXPECT_STREQ(x.getUtf8(), replacement);
    x.setFromUtf8N(replacement, 4);
    EXPECT_STREQ(x.getUtf8(), replacement);
    x.appendUtf8(replacement);
    EXPECT_EQ(std::string(x.getUtf8()), std::string(replacement) + replacement);
    // Appends drop a leading mark too: appending the bare mark adds nothing, and mark plus "!"
    // adds only "!".
    x.appendUtf8N("\xEF\xBB\xBF", 3);
    x.appendUtf8("\xEF\xBB\xBF" "!");
    EXPECT_EQ(std::string(x.getUtf8()), std::string(replacement) + replacement + "!");
    // A leading mark in the argument of a comparison or search is ignored as well, which is why
    // each of these checks matches.
    EXPECT_TRUE(x.endsWithUtf8("\xEF\xBB\xBF!", false));
    x.setFromUtf8(replacement);
    EXPECT_TRUE(x.equalsUtf8("\xEF\xBB\xBF\xEF\xBF\xBDz"));
    EXPECT_TRUE(x.equalsUtf8(replacement));
    EXPECT_TRUE(x.beginsWithUtf8("\xEF\xBF\xBD", false));
    EXPECT_TRUE(x.containsSubstringUtf8("\xEF\xBB\xBFz"));
}

TEST(XString, LazyFormRules)
{
    ScopedAnsiCodePage cp(1252);
    struct Step {
        const char *name;
        void (*run)(XString &);
        const char *expected;
    };
    // The steps run in order on one value, and each expects the current set left after it, so
    // reordering steps changes the expectations. getUtf32 replaces 'w' with 'W' because the wide
    // slot holds one kind. ANSI-only appends stay in ANSI, but once UTF-8 is current again appends
    // go to UTF-8. Case mapping in 1252 stays in ANSI, while from UTF-8 it goes through the wide
    // form. shrinkToFit keeps only UTF-8.
    const std::vector<Step> steps = {
        {"reset", [](XString &x) { x.clear(); }, "8a"},
        {"setFromUtf8", [](XString &x) { x.setFromUtf8("caf\xC3\xA9"); }, "8"},
        {"getUtf16", [](XString &x) { x.getUtf16(); }, "8w"},
        {"getAnsi", [](XString &x) { x.getAnsi(); }, "8aw"},
        {"appendUtf8", [](XString &x) { x.appendUtf8("!"); }, "8"},
        {"getUtf32", [](XString &x) { x.getUtf32(); }, "8W"},
        {"appendUtf16 converts the wide kind", [](XString &x) { x.appendUtf16(u"?"); }, "w"},
        {"getUtf8 from wide", [](XString &x) { x.getUtf8(); }, "8w"},
        {"appendUtf32N", [](XString &x) { x.appendUtf32N(U"z", 1); }, "W"},
        {"setFromAnsi", [](XString &x) { x.setFromAnsi("na\xEFve"); }, "a"},
        {"appendUsAscii keeps ANSI", [](XString &x) { x.appendUsAscii(" ok"); }, "a"},
        {"appendAnsi keeps ANSI", [](XString &x) { x.appendAnsi("\xE9"); }, "a"},
        {"getUtf8 from ANSI", [](XString &x) { x.getUtf8(); }, "8a"},
        {"appendUsAscii prefers UTF-8", [](XString &x) { x.appendUsAscii("."); }, "8"},
        {"appendAnsi converts to UTF-8", [](XString &x) { x.appendAnsi("\xFC"); }, "8"},
        {"appendInt", [](XString &x) { x.appendInt(-42); }, "8"},
        {"setFromUtf16", [](XString &x) { x.setFromUtf16(u"\xFEFFwide"); }, "w"},
        {"getUtf8SbForUpdate", [](XString &x) { x.getUtf8SbForUpdate().append("+"); }, "8"},
        {"getUtf16 then shrinkToFit", [](XString &x) { x.getUtf16(); x.shrinkToFit(); }, "8"},
        {"setFromUtf16 empty", [](XString &x) { x.setFromUtf16(u""); }, "8a"},
        {"setFromUtf8 null", [](XString &x) { x.setFromUtf8(nullptr); }, "8a"},
        {"toUpperCase in 1252 ANSI", [](XString &x) { x.setFromAnsi("abc"); x.toUpperCase(); }, "a"},
        {"toLowerCase from UTF-8", [](XString &x) { x.setFromUtf8("ABC"); x.toLowerCase(); }, "w"},
        {"trimWhitespace UTF-8", [](XString &x) { x.setFromUtf8(" a "); x.getAnsi(); x.trimWhitespace(); }, "8"},
        {"replaceChar via wide", [](XString &x) { x.setFromUtf8("a-b"); x.replaceChar('-', '+'); }, "w"},
        {"removeChar in ANSI", [](XString &x) { x.setFromAnsi("a-b"); x.getUtf8(); x.removeChar('-'); }, "a"},
        {"replaceAllUtf8", [](XString &x) { x.setFromAnsi("a-b"); x.replaceAllUtf8("-", "+", false); }, "8"},
    };
    XString x;
    for (const Step &s : steps) {
        s.run(x);
        EXPECT_EQ(forms(x), s.expected) << s.name;
    }
    // The result of the last step, replaceAllUtf8 on "a-b".
    EXPECT_STREQ(x.getUtf8(), "a+b");
}

TEST(XString, FormsAgreeAcrossConversions)
{
    // The 4-byte sample checks that surrogate pairs survive UTF-8 to UTF-16 to UTF-8.
    const char *samples[] = {"plain", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "\xF0\x9F\x98\x80 smile", "\xE6\x97\xA5\xE6\x9C\xAC"};
    for (const char *s : samples) {
        XString a;
        a.setFromUtf8(s);
        XString b;
        b.setFromUtf16(a.getUtf16());
        EXPECT_STREQ(b.getUtf8(), s);
        XString c;
        const char32_t *u32 = a.getUtf32();
        uint32_t n = 0;
        // Counts code points up to the zero terminator, because appendUtf32N needs an explicit
        // length.
        while (u32[n] != 0)
            ++n;
        c.appendUtf32N(u32, n);
        EXPECT_STREQ(c.getUtf8(), s);
        // Compares values whose current forms differ, checked in both directions.
        EXPECT_TRUE(a.equalsXs(c));
        EXPECT_TRUE(c.equalsXs(a));
    }
}

TEST(XString, AnsiFollowsTheProcessCodePage)
{
    XString x;
    x.setFromUtf8("\xD0\x96" "e"); // Cyrillic Zhe, then e
    {
        ScopedAnsiCodePage cp(1251);
        // In 1251 the 2-byte UTF-8 sequence becomes one ANSI byte, so sizeAnsi is 2.
        EXPECT_STREQ(x.getAnsi(), "\xC6" "e");
        EXPECT_TRUE(x.isAnsiCurrent());
        EXPECT_EQ(x.sizeAnsi(), 2u);
    }
    XString y;
    {
        ScopedAnsiCodePage cp(1252);
        y.setFromAnsi("caf\xE9");
        EXPECT_STREQ(y.getUtf8(), "caf\xC3\xA9");
        EXPECT_TRUE(y.equalsAnsi("caf\xE9"));
    }
}

TEST(XString, FailedAnsiConversionStaysStale)
{
    ScopedAnsiCodePage cp(1252);
    XString x;
    x.setFromUtf8("a\xD0\x96z"); // Zhe has no place in 1252
    // The unmappable character is dropped, giving "az". The ANSI form is not marked current, so
    // each getAnsi converts again, and equalsAnsi does not accept the lossy text.
    const char *ansi = x.getAnsi();
    EXPECT_FALSE(x.isAnsiCurrent());
    EXPECT_STREQ(ansi, "az");
    EXPECT_STREQ(x.getAnsi(), "az"); // converted again
    EXPECT_FALSE(x.isAnsiCurrent());
    EXPECT_FALSE(x.equalsAnsi("az"));
}

TEST(XString, AppendAnsiKeepsOrConverts)
{
    ScopedAnsiCodePage cp(1252);
    XString x;
    // With only ANSI current, appendAnsi stays in ANSI and nothing else is made current.
    x.setFromAnsi("caf\xE9");
    x.appendAnsi(" cr\xE8me");
    EXPECT_EQ(forms(x), "a");
    EXPECT_STREQ(x.getAnsi(), "caf\xE9 cr\xE8me");
    XString y;
    y.setFromUtf8("caf\xC3\xA9");
    // Only the first 6 bytes are taken, so "!" is left out. Because UTF-8 is current, the ANSI
    // bytes are converted into it.
    y.appendAnsiN(" cr\xE8me!", 6);
    EXPECT_EQ(forms(y), "8");
    EXPECT_STREQ(y.getUtf8(), "caf\xC3\xA9 cr\xC3\xA8me");
    y.appendAnsi("");
    // A leading zero byte ends the input, so a length of 2 still appends nothing.
    y.appendAnsiN("\0x", 2);
    EXPECT_STREQ(y.getUtf8(), "caf\xC3\xA9 cr\xC3\xA8me");
}

TEST(XString, IndexAndCountInUtf16Units)
{
    XString x;
    // The characters are 'a', a 2-byte sequence, a 3-byte sequence and 'b'. Indexes count UTF-16
    // units, so 'b' is at 3. sizeUtf16 is in bytes: 4 units times 2 gives 8.
    x.setFromUtf8("a\xC3\xA9\xE2\x82\xAC" "b");
    EXPECT_EQ(x.indexOfUtf8("b"), 3);
    EXPECT_EQ(x.indexOfUtf8("\xE2\x82\xAC"), 2);
    EXPECT_EQ(x.indexOfUtf8("z"), -1);
    EXPECT_EQ(x.indexOfUtf8(nullptr), -1);
    EXPECT_EQ(x.countChars(), 4u);
    EXPECT_EQ(x.sizeUtf16(), 8u);
    XString smile;
    // The 4-byte character takes two UTF-16 units, 1 and 2, so 'b' is still at 3 and countChars
    // reports 4 units for 3 characters.
    smile.setFromUtf8("a\xF0\x9F\x98\x80" "b");
    EXPECT_EQ(smile.indexOfUtf8("b"), 3);
    EXPECT_EQ(smile.countChars(), 4u);
}

TEST(XString, ShortenChars)
{
    XString x;
    x.setFromUtf8("abcd");
    // shortenChars removes the given count from the end, so "abcd" becomes "ab". For ASCII text
    // the UTF-8 form stays current.
    x.shortenChars(2);
    EXPECT_STREQ(x.getUtf8(), "ab");
    EXPECT_TRUE(x.isUtf8Current());
    EXPECT_EQ(u16(x), u"ab");

    XString y;
    // Three characters minus 2 leaves one. With non-ASCII text the cut goes through another form,
    // so UTF-8 is no longer current.
    y.setFromUtf8("\xC3\xA9\xC3\xA9" "a");
    y.shortenChars(2);
    EXPECT_FALSE(y.isUtf8Current());
    EXPECT_STREQ(y.getUtf8(), "\xC3\xA9");

    XString z;
    z.setFromUtf8("abc");
    // Removing every character resets the value to the fresh empty state, "8a".
    z.shortenChars(3);
    EXPECT_EQ(forms(z), "8a");
    EXPECT_TRUE(z.isEmpty());
}

TEST(XString, CaseMappingByCodePage)
{
    {
        ScopedAnsiCodePage cp(1252);
        XString x;
        x.setFromAnsi("stra\xDF" "e \xE9t\xE9");
        x.toUpperCase();
        EXPECT_EQ(forms(x), "a");
        // In 1252, \xE9 becomes \xC9, while \xDF is expected unchanged and the result stays
        // ANSI-only.
        EXPECT_STREQ(x.getAnsi(), "STRA\xDF" "E \xC9T\xC9");
    }
    {
        ScopedAnsiCodePage cp(1251);
        XString x;
        x.setFromAnsi("\xEF\xF0\xE8\xE2\xE5\xF2"); // privet
        x.toUpperCase();
        // In 1251 the mapping goes through the wide form, and getAnsi then converts back.
        EXPECT_EQ(forms(x), "w");
        EXPECT_STREQ(x.getAnsi(), "\xCF\xD0\xC8\xC2\xC5\xD2");
        x.toLowerCase();
        EXPECT_STREQ(x.getUtf8(), "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    }
}

TEST(XString, CharsetBytes)
{
    ScopedAnsiCodePage cp(1252);
    XString x;
    x.setFromUtf8("previous");
    DataBuffer empty;
    // An empty buffer returns true and leaves the previous text untouched.
    EXPECT_TRUE(x.setFromCharsetBytes(empty, "iso-8859-1"));
    EXPECT_STREQ(x.getUtf8(), "previous");

    DataBuffer ansi;
    ansi.append("d\xE9j\xE0", 4);
    ASSERT_TRUE(x.setFromCharsetBytes(ansi, "ansi"));
    EXPECT_EQ(forms(x), "a");
    EXPECT_STREQ(x.getUtf8(), "d\xC3\xA9j\xC3\xA0");

    DataBuffer latin;
    latin.append("\xC4pfel", 5);
    // Spaces around the charset name are ignored. iso-8859-1 bytes are converted into UTF-8,
    // unlike "ansi", which keeps them as the ANSI form.
    ASSERT_TRUE(x.setFromCharsetBytes(latin, " iso-8859-1 "));
    EXPECT_EQ(forms(x), "8");
    EXPECT_STREQ(x.getUtf8(), "\xC3\x84pfel");

    // A null, empty or blank name is treated like "utf-8". The leading mark is dropped, and the
    // buffer's bytes are taken over, which leaves it empty.
    for (const char *name : {static_cast<const char *>(nullptr), "", "  ", "utf-8"}) {
        DataBuffer utf8;
        utf8.append("\xEF\xBB\xBFok\xC3\xA9", 8);
        ASSERT_TRUE(x.setFromCharsetBytes(utf8, name));
        EXPECT_STREQ(x.getUtf8(), "ok\xC3\xA9");
        EXPECT_EQ(utf8.getSize(), 0u);
    }
}

TEST(XString, IgnoreCaseComparisons)
{
    struct Case {
        const char *text, *arg;
        bool equal;
    };
    // Each case is checked three ways: with a UTF-8 argument, with a UTF-16 argument, and against
    // an XString whose only current form is wide. Length mismatches fail, a character with an
    // accent differs from one without, and a leading mark in the argument is ignored.
    for (Case c : {Case{"strasse", "STRASSE", true}, Case{"\xC3\xA9", "\xC3\x89", true}, Case{"\xC3\xA9", "e", false},
                   Case{"e", "\xC3\xA9", false}, Case{"\xD0\x96uk", "\xD0\xB6UK", true}, Case{"abc", "ab", false},
                   Case{"ab", "abc", false}, Case{"", "", true}, Case{"\xC3\xA9t\xC3\xA9", "\xEF\xBB\xBF\xC3\x89T\xC3\x89", true}}) {
        XString x;
        x.setFromUtf8(c.text);
        EXPECT_EQ(x.equalsIgnoreCaseUtf8(c.arg), c.equal) << c.text << " / " << c.arg;
        XString other;
        other.setFromUtf8(c.arg);
        XString wide;
        wide.setFromUtf16(other.getUtf16());
        EXPECT_EQ(x.equalsIgnoreCaseUtf16(wide.getUtf16()), c.equal) << c.text;
        EXPECT_EQ(x.equalsIgnoreCaseXs(wide), c.equal) << c.text;
    }
    XString ascii;
    ascii.setFromUtf8("Hello");
    EXPECT_TRUE(ascii.equalsIgnoreCaseUsAscii("hELLO"));
    EXPECT_FALSE(ascii.equalsIgnoreCaseUsAscii("hELL"));
    ascii.setFromUtf8("H\xC3\xA9llo");
    // Identical bytes still compare false when they are not pure ASCII.
    EXPECT_FALSE(ascii.equalsIgnoreCaseUsAscii("H\xC3\xA9llo"));

    ScopedAnsiCodePage cp(1252);
    XString a, b;
    a.setFromAnsi("ABC");
    b.setFromAnsi("abc");
    // Two ANSI-only values: equal when case is ignored, unequal otherwise.
    EXPECT_TRUE(a.equalsIgnoreCaseXs(b));
    EXPECT_FALSE(a.equalsXs(b));
}

TEST(XString, PrefixSuffixAndSearch)
{
    XString x;
    x.setFromUtf8("\xC3\x89t\xC3\xA9 Report.PDF");
    // For beginsWithUtf8 and endsWithUtf8 a true flag ignores case. For matchesUtf8 it is the
    // other way round: false matched ".PDF" against "*.pdf" and true did not. An empty prefix
    // matches, a null prefix does not, and endsWithUtf8Exact accepts null.
    EXPECT_TRUE(x.beginsWithUtf8("\xC3\x89t", false));
    EXPECT_FALSE(x.beginsWithUtf8("\xC3\xA9T", false));
    EXPECT_TRUE(x.beginsWithUtf8("\xC3\xA9T", true));
    EXPECT_TRUE(x.beginsWithUtf8("", true));
    EXPECT_FALSE(x.beginsWithUtf8(nullptr, true));
    EXPECT_FALSE(x.beginsWithUtf8("\xC3\x89t\xC3\xA9 Report.PDF and more", true));
    EXPECT_TRUE(x.endsWithUtf8(".pdf", true));
    EXPECT_FALSE(x.endsWithUtf8(".pdf", false));
    EXPECT_TRUE(x.endsWithUtf8Exact(nullptr));
    EXPECT_TRUE(x.endsWithUtf8Exact("PDF"));
    EXPECT_TRUE(x.containsSubstringUtf8("Report"));
    EXPECT_FALSE(x.containsSubstringUtf8(nullptr));
    EXPECT_TRUE(x.matchesUtf8("*.pdf", false));
    EXPECT_FALSE(x.matchesUtf8("*.pdf", true));
    EXPECT_NE(x.findLastCharUtf8('.'), nullptr);
    // Returns a pointer into the UTF-8 text at the last '.'.
    EXPECT_STREQ(x.findLastCharUtf8('.'), ".PDF");
    {
        ScopedAnsiCodePage cp(1252);
        EXPECT_TRUE(x.containsSubstringIgnoreCaseUtf8("report.pdf"));
        EXPECT_TRUE(x.containsSubstringIgnoreCaseUtf8("\xC3\xA9 r"));
    }
}

TEST(XString, ReplaceAndEdits)
{
    XString x;
    x.setFromUtf8("one two one TWO one");
    // With false the match is exact, giving 3 hits. With true both "two" and "TWO" match, giving
    // 2. An empty pattern replaces nothing.
    EXPECT_EQ(x.replaceAllUtf8("one", "1", false), 3u);
    EXPECT_STREQ(x.getUtf8(), "1 two 1 TWO 1");
    EXPECT_EQ(x.replaceAllUtf8("two", "2", true), 2u);
    EXPECT_STREQ(x.getUtf8(), "1 2 1 2 1");
    EXPECT_EQ(x.replaceAllUtf8("zz", "2", true), 0u);
    EXPECT_EQ(x.replaceAllUtf8("", "2", true), 0u);
    EXPECT_TRUE(x.replaceFirstUtf8("1", "first", false));
    EXPECT_TRUE(x.replaceLastUtf8("1", "last"));
    EXPECT_STREQ(x.getUtf8(), "first 2 1 2 last");
    EXPECT_FALSE(x.replaceLastUtf8("9", "x"));

    XString u;
    u.setFromUtf8("\xC3\x84rger und \xC3\xA4RGER");
    // Ignoring case also matches the capitalized non-ASCII first letter. The result is UTF-8 only.
    EXPECT_EQ(u.replaceAllUtf8("\xC3\xA4rger", "Freude", true), 2u);
    EXPECT_STREQ(u.getUtf8(), "Freude und Freude");
    EXPECT_EQ(forms(u), "8");

    XString t;
    t.setFromUtf8(" \t value \r\n");
    // Returns the count removed: space, tab and space before, plus space, CR and LF after, 6 in
    // all.
    EXPECT_EQ(t.trimWhitespace(), 6u);
    EXPECT_STREQ(t.getUtf8(), "value");
    EXPECT_EQ(t.trimWhitespace(), 0u);
    // Cuts at the start of the match, so "value" keeps "va".
    EXPECT_TRUE(t.truncateAtSubstrUtf8("lu", false));
    EXPECT_STREQ(t.getUtf8(), "va");

    ScopedAnsiCodePage cp(1252);
    XString c;
    c.setFromUtf8("a\xC3\xA9-b\xC3\xA9");
    // Under 1252 the single-byte char argument matches the 2-byte UTF-8 sequences in the text.
    c.replaceChar('\xE9', 'e');
    EXPECT_STREQ(c.getUtf8(), "ae-be");
    c.removeChar('-');
    EXPECT_STREQ(c.getUtf8(), "aebe");
    EXPECT_TRUE(c.truncateAtFirstChar('b'));
    EXPECT_STREQ(c.getUtf8(), "ae");
    c.setFromAnsi("x;y;z");
    // On an ANSI-only value the cut stays in ANSI.
    EXPECT_TRUE(c.truncateAtFirstChar(';'));
    EXPECT_EQ(forms(c), "a");
    EXPECT_STREQ(c.getUtf8(), "x");
    EXPECT_FALSE(c.truncateAtFirstChar('q'));

    XString hex;
    hex.setFromUtf8("abc");
    // A 3-character text gets a leading '0'. A 4-character text is left as is.
    hex.prependZeroIfOdd();
    EXPECT_STREQ(hex.getUtf8(), "0abc");
    hex.prependZeroIfOdd();
    EXPECT_STREQ(hex.getUtf8(), "0abc");
}

TEST(XString, CopyAndAppendBetweenValues)
{
    ScopedAnsiCodePage cp(1252);
    XString utf8, ansi, wide, wide32;
    utf8.setFromUtf8("\xC3\xA9");
    ansi.setFromAnsi("\xE8");
    wide.setFromUtf16(u"\u00EA");
    wide32.appendUtf32N(U"\u00EB\U0001F600", 2);

    XString copy;
    // The copy takes over the source's current form set as well as its text.
    copy.copyFromXs(utf8);
    EXPECT_EQ(forms(copy), "8");
    copy.copyFromXs(ansi);
    EXPECT_EQ(forms(copy), "a");
    copy.copyFromXs(wide);
    EXPECT_EQ(forms(copy), "w");
    copy.copyFromXs(wide32);
    EXPECT_EQ(forms(copy), "W");
    // Copying from itself returns true and keeps the text.
    EXPECT_TRUE(copy.copyFromXs(copy));
    EXPECT_STREQ(copy.getUtf8(), "\xC3\xAB\xF0\x9F\x98\x80");

    XString all;
    for (XString *part : {&utf8, &ansi, &wide, &wide32})
        all.appendXs(*part);
    EXPECT_STREQ(all.getUtf8(), "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xF0\x9F\x98\x80");
    // Appending to itself doubles six UTF-16 units (four single units plus one surrogate pair) to
    // 12.
    all.appendXs(all);
    EXPECT_EQ(all.countChars(), 12u);
}

TEST(XString, Utf16ByteOrders)
{
    XString x;
    x.setFromUtf8("A\xE2\x82\xAC");
    DataBuffer le, be;
    x.getUtf16Le(false, le);
    x.getUtf16Be(true, be);
    // 'A' plus a 3-byte character gives two units, 4 bytes little-endian. With true the big-endian
    // output gets a zero unit, making 6 bytes.
    EXPECT_EQ(bytesOf(le), std::string("A\0\xAC\x20", 4));
    EXPECT_EQ(bytesOf(be), std::string("\0A\x20\xAC\0\0", 6));
    XString y;
    // A leading FFFE unit is dropped on append, and so is a lone FEFF unit. Input that starts with
    // a zero unit adds nothing despite N=3.
    y.appendUtf16Le(u"\xFFFE" "ab");
    EXPECT_STREQ(y.getUtf8(), "ab");
    y.appendUtf16N(u"\xFEFF", 1);
    y.appendUtf16LeN(u"cd", 2);
    y.appendUtf16N(u"\0zz", 3);
    EXPECT_STREQ(y.getUtf8(), "abcd");
    XString z;
    // N limits the input to 2 units.
    z.setFromUtf16N(u"xyz", 2);
    EXPECT_STREQ(z.getUtf8(), "xy");
}

TEST(XString, Cesu8AndBomOutput)
{
    XString x;
    x.setFromUtf8("a\xF0\x9F\x98\x80");
    x.getUtf16();
    // The 4-byte character is written as two 3-byte sequences, 6 bytes. Afterwards only UTF-8 is
    // current, although the wide form was built before the call.
    EXPECT_STREQ(x.getCesu8(), "a\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(forms(x), "8");
    XString plain;
    plain.setFromUtf8("abc");
    plain.getUtf16();
    EXPECT_STREQ(plain.getCesu8(), "abc");
    EXPECT_EQ(forms(plain), "8w");

    XString empty;
    DataBuffer out;
    // An empty value still gets the 3-byte UTF-8 mark.
    ASSERT_TRUE(empty.getConvertedToCodePageWithBom(65001, out));
    EXPECT_EQ(bytesOf(out), "\xEF\xBB\xBF");
    DataBuffer le;
    XString e;
    e.setFromUtf8("\xC3\xA9");
    ASSERT_TRUE(e.getConvertedToCodePageWithBom(1200, le));
    EXPECT_EQ(bytesOf(le), std::string("\xFF\xFE\xE9\0", 4));
    DataBuffer direct;
    // Each conversion appends to the buffer: 2 UTF-8 bytes, 1 byte in 1252 and 2 bytes of
    // UTF-16BE, 5 in all.
    ASSERT_TRUE(e.getConvertedToCodePage(65001, direct));
    ASSERT_TRUE(e.getConvertedToCodePage(1252, direct));
    ASSERT_TRUE(e.getConvertedToCharsetName("utf-16be", false, direct));
    EXPECT_EQ(bytesOf(direct), std::string("\xC3\xA9\xE9\0\xE9", 5));
}

TEST(XString, SecureModeEmptiesAndStillWorks)
{
    XString x;
    // Secure mode changes how memory is handled, not the results: the same operations give the
    // same text.
    x.setSecure(true);
    EXPECT_TRUE(x.isSecure());
    x.setFromUtf8("secret value");
    x.getUtf16();
    x.getAnsi();
    x.appendUtf8(" more");
    EXPECT_STREQ(x.getUtf8(), "secret value more");
    x.trimWhitespace();
    // Removes the five characters of " more". trimWhitespace before it had nothing to remove.
    x.shortenChars(5);
    EXPECT_STREQ(x.getUtf8(), "secret value");
    x.clearKeepMemory();
    EXPECT_TRUE(x.isEmpty());
    x.setFromUtf8("again");
    // secureClear resets to the fresh "8a" state.
    x.secureClear();
    EXPECT_EQ(forms(x), "8a");
    EXPECT_STREQ(x.getUtf8(), "");
}

TEST(XString, SecureConversionsGiveTheSameBytes)
{
    // Secure mode splits conversions into wiped steps; the result must not change.
    const char *samples[] = {"plain", "caf\xC3\xA9 \xE2\x82\xAC", "\xD0\x96\xD1\x83\xD0\xBA", "\xF0\x9F\x98\x80x"};
    // 3 ANSI pages times 4 samples times 7 targets. Some targets cannot hold every sample, so only
    // plain and secure agreeing is checked, including their return values.
    for (uint32_t ansi : {1252u, 1251u, 65001u}) {
        ScopedAnsiCodePage cp(ansi);
        for (const char *s : samples) {
            for (int32_t target : {65001, 1200, 1201, 12000, 1252, 1251, 28591}) {
                XString plain, secure;
                secure.setSecure(true);
                plain.setFromUtf8(s);
                secure.setFromUtf8(s);
                DataBuffer a, b;
                EXPECT_EQ(plain.getConvertedToCodePage(target, a), secure.getConvertedToCodePage(target, b));
                EXPECT_EQ(bytesOf(a), bytesOf(b)) << s << " to " << target;
                // Making UTF-32 current first forces getAnsi to convert from the wide form.
                plain.getUtf32();
                secure.getUtf32();
                EXPECT_EQ(std::string(plain.getAnsi()), std::string(secure.getAnsi())) << s;
                DataBuffer c, d;
                plain.getConvertedToCodePageWithBom(target, c);
                secure.getConvertedToCodePageWithBom(target, d);
                EXPECT_EQ(bytesOf(c), bytesOf(d)) << s << " to " << target;
                EXPECT_STREQ(plain.getUtf8(), secure.getUtf8());
            }
        }
    }
}

TEST(XString, SubstituteVars)
{
    _voHashMap values;
    values.hashInsertString("name", "Zo\xC3\xAB & co");
    ScopedAnsiCodePage cp(1252);
    XString x;
    x.setFromAnsi("Hello {$name}, {$missing}!");
    // {$name} is replaced by its value and an unknown variable by nothing. The ANSI source ends up
    // UTF-8 only.
    ASSERT_TRUE(x.substituteVars(values, 0));
    EXPECT_EQ(forms(x), "8");
    EXPECT_STREQ(x.getUtf8(), "Hello Zo\xC3\xAB & co, !");
    x.setFromUtf8("q={$name}");
    // With 4 the inserted value comes out percent-encoded, with uppercase hex digits.
    ASSERT_TRUE(x.substituteVars(values, 4));
    EXPECT_STREQ(x.getUtf8(), "q=Zo%C3%AB%20%26%20co");
}

TEST(XString, TakersAndBufferAccess)
{
    ScopedAnsiCodePage cp(1252);
    XString x;
    DataBuffer db;
    db.append("abc", 3);
    // The bytes are taken over from the buffer, which is left empty.
    ASSERT_TRUE(x.takeUtf8Db(db));
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_STREQ(x.getUtf8(), "abc");
    EXPECT_EQ(forms(x), "8");

    StringBuffer sb("\xEF\xBB\xBFmarked");
    // A leading mark is dropped when taking over a StringBuffer. A 200-byte buffer is taken whole.
    ASSERT_TRUE(x.takeSbUtf8(sb));
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_STREQ(x.getUtf8(), "marked");
    StringBuffer long8(std::string(200, 'z').c_str());
    ASSERT_TRUE(x.takeSbUtf8(long8));
    EXPECT_EQ(x.sizeUtf8(), 200u);
    EXPECT_EQ(long8.getSize(), 0u);

    StringBuffer source("copy me");
    // setFromSbUtf8 copies, so the source keeps its text.
    ASSERT_TRUE(x.setFromSbUtf8(source));
    EXPECT_STREQ(source.getString(), "copy me");
    // When UTF-8 is current, the current buffer is the UTF-8 buffer itself.
    EXPECT_EQ(&x.getUtf8Sb(), &x.getCurrentSb());

    // false means the bytes are read as ANSI. The UTF-16 buffer holds 3 units plus a zero
    // terminator, 8 bytes.
    x.setFromUtf8OrAnsi("\xE9t\xE9", false);
    EXPECT_EQ(forms(x), "a");
    EXPECT_STREQ(x.getCurrentSb().getString(), "\xE9t\xE9");
    EXPECT_FALSE(x.is7bit());
    EXPECT_EQ(x.countChars(), 3u);
    EXPECT_EQ(x.getUtf16Db().getSize(), 8u);
    x.setFromUtf8OrAnsi("\xC3\xA9t\xC3\xA9", true);
    EXPECT_EQ(forms(x), "8");
    EXPECT_STREQ(x.getAnsiSb().getString(), "\xE9t\xE9");

    XString w;
    w.appendUtf32N(U"\U0001F600ab", 3);
    // While UTF-32 is current it counts code points, 3. After sizeUtf16 builds UTF-16 (one
    // surrogate pair plus 2 units plus terminator, 8 bytes), countChars counts 4 UTF-16 units.
    EXPECT_EQ(w.countChars(), 3u); // UTF-32 units while that form is current
    EXPECT_FALSE(w.isEmpty());
    EXPECT_TRUE(w.is7bit() == false);
    EXPECT_EQ(w.sizeUtf16(), 8u);
    EXPECT_EQ(w.countChars(), 4u);
    // shrinkToFit keeps the UTF-8 form, building it from the wide form when needed.
    w.shrinkToFit(); // the UTF-8 form is kept first
    EXPECT_EQ(forms(w), "8");
    EXPECT_STREQ(w.getUtf8(), "\xF0\x9F\x98\x80" "ab");
}

TEST(XString, SettingFromItsOwnForms)
{
    // Each setter gets a pointer into the value's own current form, in both plain and secure mode.
    for (bool secure : {false, true}) {
        XString x;
        x.setSecure(secure);
        x.setFromUtf8("own text \xC3\xA9");
        x.setFromUtf16(x.getUtf16());
        EXPECT_STREQ(x.getUtf8(), "own text \xC3\xA9") << secure;
        // Skips the 4 units of "own " and takes the next 4, "text".
        x.setFromUtf16N(x.getUtf16() + 4, 4);
        EXPECT_STREQ(x.getUtf8(), "text") << secure;
        x.setFromUtf8(x.getUtf8() + 1);
        EXPECT_STREQ(x.getUtf8(), "ext") << secure;
        x.setFromUtf8N(x.getUtf8(), 2);
        EXPECT_STREQ(x.getUtf8(), "ex") << secure;
        x.appendUtf8(x.getUtf8());
        EXPECT_STREQ(x.getUtf8(), "exex") << secure;
        // Skips the first 2 ANSI bytes of "exex".
        x.setFromAnsi(x.getAnsi() + 2);
        EXPECT_STREQ(x.getUtf8(), "ex") << secure;
        x.appendUtf16(x.getUtf16());
        EXPECT_STREQ(x.getUtf8(), "exex") << secure;
    }
}

TEST(XString, EncodingNumbersDecodeTheText)
{
    XString x;
    x.setFromUtf8("SGVsbG8=");
    DataBuffer out;
    out.append("<", 1);
    // Number 1 turns the text into the bytes the test expects and appends them after the '<'
    // already in out.
    ASSERT_TRUE(x.getConvertedToCodePage(1, out));
    EXPECT_EQ(bytesOf(out), "<Hello");
    XString hex;
    hex.setFromUtf8("48690a");
    DataBuffer raw;
    // Each pair of hex digits becomes one byte, so 6 digits give 3 bytes, and no mark is added.
    ASSERT_TRUE(hex.getConvertedToCodePageWithBom(3, raw));
    EXPECT_EQ(bytesOf(raw), "Hi\n");
}
