/*
 * Exercises the framework's code-page conversions and its string, array and map classes through
 * gtest cases. The conversion cases pin down how malformed or unmappable input is handled:
 * replacement characters, a default byte and a lossy flag. The container cases pin down ordering,
 * bounds and copying that callers of these classes rely on.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/framework/CodePageConvert.h"
#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "platform/posix/CodePage.h"

using namespace framework;

TEST(CodePageConvert, Utf8RoundTripIncludingSupplementaryPlane) {
    // The fourth non-ASCII character lies outside the Basic Multilingual Plane, so UTF-16 holds it
    // as a surrogate pair; the round trip checks that both directions treat the pair as one
    // character.
    std::u16string text = u"a\u00e9\u20ac\U0001F600z";
    std::string utf8 = WideToUtf8(text);
    EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"); // four bytes, not two encoded surrogates
    EXPECT_EQ(Utf8ToWide(utf8), text);
}

// A lone high surrogate cannot be encoded, so it becomes one U+FFFD and the lossy flag is set;
// malformed UTF-8 likewise yields one U+FFFD per bad byte, as the three cases below count.
TEST(CodePageConvert, BadInputBecomesReplacementCharacters) {
    bool lossy = false;
    EXPECT_EQ(WideToBytes(u"x\xD800y", kCodePageUtf8, 0, &lossy), "x\xEF\xBF\xBDy");
    EXPECT_TRUE(lossy);
    EXPECT_EQ(Utf8ToWide("\xC3"), u"\xFFFD");                 // truncated sequence
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\xFFFD\xFFFD");       // overlong form
    EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD"); // encoded surrogate
}

TEST(CodePageConvert, SingleBytePages) {
    EXPECT_EQ(BytesToWide("\x80\xE9\x93", 1252), u"\u20ac\u00e9\u201c");
    EXPECT_EQ(WideToBytes(u"\u20ac\u00e9\u201c", 1252), "\x80\xE9\x93");
    EXPECT_EQ(BytesToWide("\xC0\xFF", 1251), u"\u0410\u044f");
    bool lossy = false;
    // A character that code page 1252 cannot hold becomes the given default byte and sets the
    // lossy flag.
    EXPECT_EQ(WideToBytes(u"a\u4e2d", 1252, '#', &lossy), "a#");
    EXPECT_TRUE(lossy);
    // For the rest of this test, narrow strings are read as code page 1252, so the single byte
    // converts to the same character as the wide literal.
    platform::ScopedAnsiCodePage cp(1252);
    EXPECT_EQ(CStringW("\xE9"), CStringW(u"\u00e9"));
}

// The cases where the framework's rules differ from a plain library conversion.
TEST(CodePageConvert, KeepsWhatAPlainConversionWouldDrop) {
    using namespace std::string_literals;
    // A byte-order mark and NUL are characters like any other here.
    EXPECT_EQ(Utf8ToWide("\xEF\xBB\xBF" "a\0b"s), u"\uFEFFa\0b"s);
    EXPECT_EQ(WideToUtf8(u"\uFEFFa\0b"s), "\xEF\xBB\xBF" "a\0b"s);
    // A bad byte amid good text becomes U+FFFD in place.
    EXPECT_EQ(Utf8ToWide("\xC3\xA9\xFF\xF0\x9F\x98\x80\x80z"), u"\u00e9\uFFFD\U0001F600\uFFFDz");
    // Undefined bytes keep their value; US-ASCII reads every high byte as '?'.
    EXPECT_EQ(BytesToWide("\x81\x8D", 1252), u"\u0081\u008D");
    EXPECT_EQ(BytesToWide("\x98", 1251), u"\u0098");
    EXPECT_EQ(BytesToWide("\x80\xB0\xFF", 437), u"\u00C7\u2591\u00A0");
    EXPECT_EQ(BytesToWide("a\xE9", 20127), u"a?");
    // The supplementary character is one surrogate pair, yet it yields a single default byte.
    EXPECT_EQ(WideToBytes(u"\u2591\U0001F600", 437, '#'), "\xB0#");
}

TEST(FrameworkString, WideNarrowConversionUsesTheAnsiCodePage) {
    // Without a scoped code page the narrow constructor reads UTF-8, and converting back to narrow
    // gives the same bytes.
    CStringW w("gr\xC3\xBC\xC3\x9F"); // UTF-8 by default
    EXPECT_EQ(w, u"gr\u00fc\u00df");
    CStringA a(w);
    EXPECT_STREQ(a, "gr\xC3\xBC\xC3\x9F");
}

TEST(FrameworkString, FormatBothWidths) {
    CStringA a;
    // In a narrow format %S takes a wide argument, which lands in the result as UTF-8; %05.1f
    // rounds 2.25, exact in binary, to 2.2 rather than 2.3, and zero-pads it to width five as
    // 002.2.
    a.Format("%d: %s|%5s|%-4d|%05.1f|%S", 17, "x", "ab", 3, 2.25, u"\u00e9");
    EXPECT_STREQ(a, "17: x|   ab|3   |002.2|\xC3\xA9");
    CStringW w;
    // In a wide format %s takes a wide string and %hs a narrow one.
    w.Format(u"%s=%d %x %hs %c", u"k\u00e9y", -5, 255u, "n", u'Z');
    EXPECT_EQ(w, u"k\u00e9y=-5 ff n Z");
    // AppendFormat adds to the existing text; %% gives one percent sign and %I64d prints a 64-bit
    // integer.
    w.AppendFormat(u"%%%I64d", 1234567890123LL);
    EXPECT_EQ(w, u"k\u00e9y=-5 ff n Z%1234567890123");
}

TEST(FrameworkString, SearchAndEdit) {
    CStringW s(u"a.b.c");
    EXPECT_EQ(s.Find(u'.'), 1);
    // Starting at index 2 skips the first dot, so the next one is found at 3.
    EXPECT_EQ(s.Find(u'.', 2), 3);
    EXPECT_EQ(s.ReverseFind(u'.'), 3);
    EXPECT_EQ(s.Find(u"b.c"), 2);
    EXPECT_EQ(s.Find(u"zz"), -1);
    EXPECT_EQ(s.Left(1), u"a");
    EXPECT_EQ(s.Mid(2), u"b.c");
    // Mid and Right clamp a count that runs past the end instead of failing.
    EXPECT_EQ(s.Mid(4, 10), u"c");
    EXPECT_EQ(s.Right(9), u"a.b.c");
    // Replace returns the number of occurrences it replaced.
    EXPECT_EQ(s.Replace(u".", u"::"), 2);
    EXPECT_EQ(s, u"a::b::c");
    CStringW aa(u"aaaa");
    EXPECT_EQ(aa.Replace(u"aa", u"a"), 2); // no rescan of replaced text
    EXPECT_EQ(aa, u"aa");
    CStringW t(u" \t x y \r\n");
    t.Trim();
    EXPECT_EQ(t, u"x y");
    CStringA q("\"q\"");
    q.Trim('"');
    EXPECT_STREQ(q, "q");
    CStringW u(u"\u00e9t\u00e9");
    EXPECT_EQ(u.MakeUpper(), u"\u00c9T\u00c9");
    // With case ignored, ABC sorts before abd, so the result is -1.
    EXPECT_EQ(CStringW(u"ABC").CompareNoCase(u"abd"), -1);
    EXPECT_EQ(CStringA("ABC").CompareNoCase("abc"), 0);
}

TEST(FrameworkString, TokenizeSkipsEmptyFields) {
    CStringA s(";;a;;b;");
    int pos = 0;
    std::vector<std::string> tokens;
    // Tokenize makes pos negative once no token remains, and the loop condition is checked after
    // each call, so that final empty result is dropped; runs of separators yield no empty tokens.
    for (CStringA t = s.Tokenize(";", pos); pos >= 0; t = s.Tokenize(";", pos))
        tokens.push_back(t.GetString());
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b"}));
}

TEST(FrameworkArray, AddInsertRemoveSort) {
    CArray<CStringW> a;
    a.Add(u"b");
    a.Add(u"B");
    a.Add(u"a");
    a.InsertAt(0, u"c");
    // Sort(0) sorts ascending and is case-sensitive.
    a.Sort(0);
    EXPECT_EQ(a[0], u"B"); // upper case sorts first
    EXPECT_EQ(a[3], u"c");
    // Sort(1) sorts descending.
    a.Sort(1);
    EXPECT_EQ(a[0], u"c");
    a.RemoveAt(0);
    EXPECT_EQ(a.GetSize(), 3);
    // An index equal to the size is out of range and throws.
    EXPECT_THROW(a.GetAt(3), CInvalidArgException);
}

TEST(FrameworkMap, LookupIterateRemove) {
    CMap<CStringW, CStringW> m;
    m.SetAt(u"k2", u"v2");
    m.SetAt(u"k1", u"v1");
    // operator[] on an existing key replaces the value in place; the key keeps its position in
    // iteration order.
    m[u"k2"] = u"v2b";
    CStringW v;
    EXPECT_TRUE(m.Lookup(u"k2", v));
    EXPECT_EQ(v, u"v2b");
    // Key lookup is case-sensitive.
    EXPECT_FALSE(m.Lookup(u"K2", v));
    std::vector<std::u16string> keys;
    // Iteration follows insertion order; GetNextAssoc advances pos and leaves it null after the
    // last entry.
    for (POSITION pos = m.GetStartPosition(); pos;) {
        CStringW k, val;
        m.GetNextAssoc(pos, k, val);
        keys.push_back(k.Str());
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"k2", u"k1"}));
    EXPECT_TRUE(m.RemoveKey(u"k2"));
    EXPECT_FALSE(m.RemoveKey(u"k2"));
    // The copy constructor copies the one entry left after the removal.
    CMap<CStringW, CStringW> copy(m);
    EXPECT_EQ(copy.GetCount(), 1);
}
