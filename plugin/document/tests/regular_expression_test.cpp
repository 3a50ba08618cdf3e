/*
 * Checks the regular-expression wrapper and the text helpers built on it. A CRegularExpression is
 * compiled once, from a raw pattern or from search text, and then queried with IsMatch, Find,
 * FindAll, FindAllMatches or ReplaceAll; a leading "!" negates it for IsMatch only. The free
 * helpers compile their own pattern on each call and report a bad pattern by returning false.
 * CLookupTable parses comma-separated text into a map. It can rewrite a key with a search regex
 * and a replace template before the map is consulted.
 */
#include <gtest/gtest.h>

#include "platform/posix/CodePage.h"
#include "plugin/document/LookupTable.h"
#include "plugin/document/RegexTextUtils.h"
#include "plugin/document/RegularExpression.h"

TEST(RegexCompile, NegationAndErrors) {
    CRegularExpression re;
    // A bare "!" compiles, but the expression then matches no text at all, not even the empty one.
    ASSERT_TRUE(re.CompilePattern(u"!", 0));
    EXPECT_TRUE(re.IsNegated());
    EXPECT_FALSE(re.IsMatch(u"", 0));
    EXPECT_FALSE(re.IsMatch(u"anything", 0));
    ASSERT_TRUE(re.CompilePattern(u"!abc", 0));
    EXPECT_EQ(re.GetPatternText(), u"!abc");
    EXPECT_TRUE(re.IsMatch(u"xyz", 0));
    EXPECT_FALSE(re.IsMatch(u"xxabcxx", 0));
    // Negation counts for IsMatch only.
    int s, l;
    EXPECT_TRUE(re.Find(u"xxabc", 0, 0, s, l));
    EXPECT_EQ(s, 2);

    // A failed compile clears the compiled state and keeps an error text. IsMatch and Find then
    // return false, and Find sets the start to -1.
    EXPECT_FALSE(re.CompilePattern(u"(unclosed", 0));
    EXPECT_FALSE(re.IsCompiled());
    EXPECT_FALSE(re.GetErrorText().IsEmpty());
    EXPECT_FALSE(re.IsMatch(u"unclosed", 0));
    EXPECT_FALSE(re.Find(u"unclosed", 0, 0, s, l));
    EXPECT_EQ(s, -1);
    EXPECT_TRUE(IsValidRegularExpressionW(u"a+"));
    EXPECT_FALSE(IsValidRegularExpressionW(u"a++)"));
}

TEST(RegexCompile, SearchTexts) {
    CRegularExpression re;
    ASSERT_TRUE(re.Compile(u"!abc", false, false, false)); // a literal "!" still negates
    EXPECT_TRUE(re.IsNegated());
    // With the second flag false, case is ignored: "ABC" contains the negated text, so IsMatch is
    // false.
    EXPECT_FALSE(re.IsMatch(u"ABC", 0));
    // The last flag wraps the text in word boundaries and drops the negation, so the "!" becomes
    // part of the pattern.
    ASSERT_TRUE(re.Compile(u"!abc", false, false, true));
    EXPECT_FALSE(re.IsNegated());
    EXPECT_EQ(re.GetPatternText(), u"\\b!abc\\b");
    // The text is taken literally, so "." matches only a dot, and with the second flag set, case
    // has to match.
    ASSERT_TRUE(re.Compile(u"a.b(1)", false, true, false));
    EXPECT_TRUE(re.IsMatch(u"x a.b(1) y", 0));
    EXPECT_FALSE(re.IsMatch(u"axb(1)", 0));
    EXPECT_FALSE(re.IsMatch(u"A.B(1)", 0)); // match case
    // CompileSearch here finds an upper-case hit despite the second flag, and it needs white space
    // or the text's ends on both sides.
    ASSERT_TRUE(re.CompileSearch(u"inv-1", false, true, false));
    EXPECT_TRUE(re.IsMatch(u"no INV-1\tdue", 0));
    EXPECT_FALSE(re.IsMatch(u"no xinv-1", 0));
    EXPECT_FALSE(re.IsMatch(u"(inv-1)", 0)); // bounded by white space, not by any non-word character
    ASSERT_TRUE(re.Compile(u"inv", false, false, true));
    // The word-boundary form accepts parentheses around the hit, unlike the white-space form
    // above.
    EXPECT_TRUE(re.IsMatch(u"(inv)", 0));
    // Every listed metacharacter gets a backslash, including the backslash itself and ":". The
    // hyphen and "#" stay as they are.
    EXPECT_EQ(EscapeRegexW(u"[a]\\^$.|?*+(){}:-#"), u"\\[a\\]\\\\\\^\\$\\.\\|\\?\\*\\+\\(\\)\\{\\}\\:-#");
    EXPECT_EQ(EscapeRegexA("a.b"), "a\\.b");
}

TEST(RegexFind, PositionsAndEmptyMatches) {
    CRegularExpression re;
    ASSERT_TRUE(re.CompilePattern(u"x*", 0));
    int s, l;
    CStringW m;
    // "x*" can only match empty text here; empty matches are not reported, so Find, FindAll and
    // ReplaceAll all fail, and the text comes back unchanged.
    EXPECT_FALSE(re.Find(u"abc", 0, 0, s, l, &m));
    CArray<CStringW> all;
    EXPECT_FALSE(re.FindAll(u"abc", all));
    EXPECT_TRUE(all.IsEmpty());
    CStringW r;
    EXPECT_FALSE(re.ReplaceAll(u"y", u"abc", r));
    EXPECT_EQ(r, u"abc");

    ASSERT_TRUE(re.CompilePattern(u"\\d+", 0));
    // The search starts at position 3, past "12", so the first hit is "345" at 5 with length 3.
    EXPECT_TRUE(re.Find(u"a12 b345", 3, 0, s, l, &m));
    EXPECT_EQ(s, 5);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(m, u"345");
    EXPECT_FALSE(re.Find(u"", 0, 0, s, l));
    // Characters outside the basic plane count once in positions.
    CArray<CRegexpMatchW> matches;
    ASSERT_TRUE(re.FindAllMatches(u"\U0001F600\U0001F600 12 \u00e9 3", matches));
    ASSERT_EQ(matches.GetSize(), 2);
    EXPECT_EQ(matches[0].start, 3); // UTF-16 index 5
    EXPECT_EQ(matches[0].length, 2);
    // Each emoji counts as one position, so "1" is at 3 and the "é" adds one, which puts "3" at 8.
    EXPECT_EQ(matches[1].start, 8);
    EXPECT_EQ(matches[1].text, u"3");
    ASSERT_TRUE(re.CompilePattern(u"\\S+", 0));
    ASSERT_TRUE(re.FindAll(u"a\U0001F600b c", all)); // a match holding one does not shift the walk
    ASSERT_EQ(all.GetSize(), 2);
    EXPECT_EQ(all[1], u"c");
    int bs, bl;
    ASSERT_TRUE(re.CompilePatternA("b+", 0));
    // MatchA works on narrow text; starting at 1, the run "bbb" begins at 2 with length 3.
    EXPECT_TRUE(re.MatchA("aabbbc", 1, 0, bs, bl));
    EXPECT_EQ(bs, 2);
    EXPECT_EQ(bl, 3);
}

TEST(RegexGroups, Extraction) {
    CStringW out;
    EXPECT_TRUE(RegexExtractGroup(u"(\\w+)@(\\w+)\\.com", u"mail bob@example.com now", 2, out));
    EXPECT_EQ(out, u"example");
    // A group that took no part in the match still gives true, with empty output; so does a group
    // number beyond the pattern's groups.
    EXPECT_TRUE(RegexExtractGroup(u"(a)|(b)", u"b", 1, out)); // did not take part
    EXPECT_EQ(out, u"");
    EXPECT_TRUE(RegexExtractGroup(u"(a)", u"a", 5, out));
    EXPECT_EQ(out, u"");
    // No match, or a pattern that does not compile, gives false.
    EXPECT_FALSE(RegexExtractGroup(u"(a)", u"b", 1, out));
    EXPECT_FALSE(RegexExtractGroup(u"(", u"b", 1, out));
    CRegularExpression re;
    ASSERT_TRUE(re.CompilePattern(u"(\\d)", 0));
    // With these arguments the digit of the second match, "2", is returned.
    EXPECT_TRUE(re.ExtractGroupAt(u"1 2 3", 1, 0, 1, out));
    EXPECT_EQ(out, u"2");
    CStringA a;
    EXPECT_TRUE(RegexExtractGroupA("n=(\\d+)", "x n=42", 1, a));
    EXPECT_STREQ(a, "42");
    // The format spec is read from a "(?#format=...)" comment inside the pattern; a pattern
    // without one gives false.
    EXPECT_TRUE(GetRegexFormatSpec(u"(\\d+)(?#format=%05d)", out));
    EXPECT_EQ(out, u"%05d");
    EXPECT_FALSE(GetRegexFormatSpec(u"(\\d+)", out));
}

// In templates, "\1>" upper-cases group 1 and "\1<" lower-cases it. "\0" is the whole match, and a
// missing group gives nothing. "\n" and "\t" give a newline and a tab, an unknown escape gives its
// letter, and a lone trailing backslash is dropped. The result is false when nothing matched or
// when the result is empty.
TEST(RegexReplace, TemplatesAndRemainders) {
    struct Case {
        const char16_t *pattern, *tmpl, *text, *result;
        bool ok;
    } cases[] = {
        {u"o", u"0", u"foo boo", u"f00 b00", true},
        {u"(\\w+)-", u"\\1>", u"ann- bob-", u"ANN BOB", true},
        {u"1", u"", u"a1b1", u"ab", true},
        {u"1", u"", u"11", u"", false}, // every match goes, the last one too
        {u"a|b", u"", u"abc", u"c", true},
        {u"a|b", u"", u"ab", u"", false},
        {u"1", u"", u"1", u"", false},
        {u"(\\w+)", u"a\\\\b\\", u"x", u"a\\b", true},
        {u"(\\w+)", u"\\q", u"x", u"q", true},
        {u"(\\w+)", u"\\1<x", u"ABC", u"abcx", true},
        {u"(\\w+)", u"[\\0|\\2]\\n\\t", u"ab", u"[ab|]\n\t", true},
        {u"^a", u"X", u"aaa", u"XXX", true}, // each remainder starts a text of its own
        {u"z", u"y", u"abc", u"abc", false},
    };
    for (const Case &c : cases) {
        CRegularExpression re;
        ASSERT_TRUE(re.CompilePattern(c.pattern, 0));
        CStringW r;
        // The pattern and text are streamed into the failure message, so a failing case can be
        // told apart from the others.
        EXPECT_EQ(re.ReplaceAll(c.tmpl, c.text, r), c.ok) << CStringW(c.pattern) << " / " << CStringW(c.text);
        EXPECT_EQ(r, c.result) << CStringW(c.pattern) << " / " << CStringW(c.text);
    }
    // Many matches are walked without one call per match.
    CRegularExpression re;
    ASSERT_TRUE(re.CompilePattern(u"a", 0));
    CStringW big(u'a', 200000), r;
    // 200000 matches each become "bb", giving 400000 characters.
    EXPECT_TRUE(re.ReplaceAll(u"bb", big, r));
    EXPECT_EQ(r.GetLength(), 400000);
    CStringW first;
    // Only the first match is replaced. On a bad pattern the output is left as the input text, as
    // the next two lines show.
    EXPECT_TRUE(RegexReplaceFirst(u"(\\d+)", u"[\\1]", 0, u"a1 b2", first));
    EXPECT_EQ(first, u"a[1] b2");
    EXPECT_FALSE(RegexReplaceFirst(u"(", u"", 0, u"a1", first));
    EXPECT_EQ(first, u"a1");
}

TEST(RegexEmail, AddressCheck) {
    // The address may sit inside other text. Its domain needs a dot and a top-level part of at
    // least two letters, so one without a dot, or with a one-letter ending, is refused.
    EXPECT_FALSE(IsValidEmailAddressW(u""));
    EXPECT_TRUE(IsValidEmailAddressW(u"john.doe@example.com"));
    EXPECT_TRUE(IsValidEmailAddressW(u"Send to: JOHN@EXAMPLE.ORG please"));
    EXPECT_TRUE(IsValidEmailAddressW(u"\u00b4o'brien+tag@mail.example.museum\u00b4"));
    EXPECT_TRUE(IsValidEmailAddressW(u"a\u2013b@x\u2014y.de")); // Pd dashes
    EXPECT_FALSE(IsValidEmailAddressW(u"user@localhost"));
    EXPECT_FALSE(IsValidEmailAddressW(u"no address here"));
    EXPECT_FALSE(IsValidEmailAddressW(u"a@b.c")); // one-letter top-level domain
    // The ANSI code page is changed until the end of the scope, and the same wrapped address still
    // passes under it.
    platform::ScopedAnsiCodePage cp(1252);
    EXPECT_TRUE(IsValidEmailAddressW(u"\u00b4x@y.com\u00b4"));
}

TEST(RegexTextUtilsTest, PdfPathsAndBlankLines) {
    // A path passes only if it starts with a drive or a backslash, ends in ".pdf" in any case, has
    // no "?" and is on one line.
    EXPECT_TRUE(IsPdfPathW(u"C:\\out\\Report.PDF"));
    EXPECT_TRUE(IsPdfPathW(u"\\tmp\\out\\a b.pdf"));
    EXPECT_FALSE(IsPdfPathW(u"C:\\out\\a.pdf.txt"));
    EXPECT_FALSE(IsPdfPathW(u"C:\\out\\a?.pdf"));
    EXPECT_FALSE(IsPdfPathW(u"report.pdf"));
    EXPECT_FALSE(IsPdfPathW(u"C:\\a.pdf\nC:\\b.txt"));
    CStringW t(u" \r\nline1\r\n  \r\n\r\nline2\n\n\nline3\r\r\t\rline4\r\n \t");
    // Leading and trailing blanks go, and any run of line breaks ("\r\n", "\n" or "\r"), even with
    // white space between them, becomes one "\r".
    CollapseBlankLinesW(t);
    EXPECT_EQ(t, u"line1\rline2\rline3\rline4");
}

TEST(LookupTableTest, LoadAndLookup) {
    CLookupTable table;
    // Lines are split at the first unquoted comma, and quotes let a key hold commas. A later
    // duplicate key replaces an earlier one, a line without a comma is skipped, numeric entities
    // are decoded, and a third field is dropped.
    table.LoadFromText(u"k1,v1\r\n\"a,b\",quoted\n\nk1,v2\r\nsingle\r\n&#65;,&#66;x,ignored");
    CStringW v;
    EXPECT_TRUE(table.Lookup(u"k1", v));
    EXPECT_EQ(v, u"v2");
    EXPECT_TRUE(table.Lookup(u"a,b", v));
    EXPECT_EQ(v, u"quoted");
    // A failed lookup also empties the output, and keys are compared with case, so "K1" is not
    // found.
    EXPECT_FALSE(table.Lookup(u"single", v));
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_TRUE(table.Lookup(u"A", v));
    EXPECT_EQ(v, u"Bx");
    EXPECT_FALSE(table.Lookup(u"K1", v));

    table.SearchAndReplaceBeforeLookup = true;
    table.SearchRegexBeforeLookup = u"^INV-(\\w+)$";
    table.ReplaceRegexBeforeLookup = u"\\1<";
    table.Map.SetAt(u"abc", u"found");
    // The key "INV-ABC" is rewritten to "abc" by the lower-casing template before the map is
    // consulted.
    EXPECT_TRUE(table.Lookup(u"INV-ABC", v));
    EXPECT_EQ(v, u"found");
    table.SearchRegexBeforeLookup = u"(bad";
    EXPECT_TRUE(table.Lookup(u"abc", v)); // an uncompilable rewrite leaves the key as it is
    CLookupTable copy;
    // Assignment copies both the entries and the rewrite settings.
    copy = table;
    EXPECT_TRUE(copy.Lookup(u"k1", v));
    EXPECT_TRUE(copy.SearchAndReplaceBeforeLookup);
}

TEST(RegexCopy, CopiesOwnTheirPattern) {
    CRegularExpression a;
    ASSERT_TRUE(a.CompileNoCase(u"!x"));
    CRegularExpression b(a);
    a.CompilePattern(u"y", 0);
    EXPECT_TRUE(b.IsCompiled());
    // The copy keeps its own compiled pattern after the source is recompiled, still negated and
    // caseless, so text without an "x" in any case matches.
    EXPECT_TRUE(b.IsMatch(u"abc", 0));
    EXPECT_FALSE(b.IsMatch(u"X", 0)); // caseless kept
}
