/*
 * Tests the shell's string helpers for case, tokens, trimming, escaping, character references,
 * maps and a field parser. Each test feeds fixed inputs and compares whole outputs. Tests whose
 * result depends on the narrow code page set it with a scoped override.
 */
#include <gtest/gtest.h>

#include "platform/posix/CodePage.h"
#include "plugin/shell/StringUtils.h"

// Kind 1 lowers, 2 uppers and 3 capitalises the letter after any whitespace (tab, LF, CR) while
// lowering the rest; 0 and 4 leave the text unchanged, and accented letters change case too.
TEST(StringCase, ChangeCaseKinds) {
    struct Case {
        int kind;
        const char16_t *in, *out;
    } cases[] = {
        {1, u"\u00C9COLE Abc", u"\u00E9cole abc"},
        {2, u"\u00e9cole abc", u"\u00C9COLE ABC"},
        {3, u"hELLO wORLD\tfoo\nbar\r\nx", u"Hello World\tFoo\nBar\r\nX"},
        {0, u"MiXed", u"MiXed"},
        {4, u"MiXed", u"MiXed"},
    };
    for (const Case &c : cases) {
        CStringW s(c.in);
        ChangeCaseW(s, c.kind);
        EXPECT_EQ(s, c.out) << c.kind;
    }
    EXPECT_EQ(ToUpperInvariantW(u'\u00e9'), u'\u00c9');
    EXPECT_EQ(CompareNoCaseW(u"abc", u"ABC"), 0);
    EXPECT_LT(CompareNoCaseW(u"abc", u"ABD"), 0);
    EXPECT_GT(CompareNoCaseW(u"abcd", u"ABC"), 0);
    // A null string compares equal to an empty one.
    EXPECT_EQ(CompareNoCaseW(nullptr, u""), 0);
}

TEST(StringTokens, TokenizeAndSplit) {
    CStringArray t;
    // Runs of separators give no empty tokens, so ";;a;;b;" yields two; the return tells whether
    // any token came out.
    EXPECT_TRUE(TokenizeA(";;a;;b;", ";", t));
    ASSERT_EQ(t.GetSize(), 2);
    EXPECT_STREQ(t[0], "a");
    EXPECT_STREQ(t[1], "b");
    // The array is cleared even when no token is found.
    EXPECT_FALSE(TokenizeA("", ";", t));
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_FALSE(TokenizeA(";;;", ";", t));
    CArray<CStringW> w;
    // Each character of the second argument separates on its own, and ", " between addresses
    // yields no empty field.
    EXPECT_TRUE(SplitStringW(u"x@a.com, y@b.com;z", u",; ", w));
    ASSERT_EQ(w.GetSize(), 3);
    EXPECT_EQ(w[2], u"z");
}

TEST(StringTidy, LineBreaksAndQuotes) {
    CStringW a(u"\r\nfirst"), b(u"one\r\ntwo"), c(u"one\ntwo");
    // Only a CR LF pair cuts: a leading pair leaves the text whole and a lone LF is no break.
    CutAtFirstLineBreakW(a);
    CutAtFirstLineBreakW(b);
    CutAtFirstLineBreakW(c);
    EXPECT_EQ(a, u"\r\nfirst");
    EXPECT_EQ(b, u"one");
    EXPECT_EQ(c, u"one\ntwo");
    CStringW q1(u"\"\""), q2(u"\"x\""), q3(u"\u201Cabc\""), q4(u"\"abc");
    // Quotes are stripped only from both ends with text between; a typographic left double quote
    // opens too, and a lone opening quote stays.
    StripQuotesW(q1);
    StripQuotesW(q2);
    StripQuotesW(q3);
    StripQuotesW(q4);
    EXPECT_EQ(q1, u"\"\"");
    EXPECT_EQ(q2, u"x");
    EXPECT_EQ(q3, u"abc");
    EXPECT_EQ(q4, u"\"abc");
    CStringW k(u"a-b, c!\u00e9 1\t2");
    // Punctuation goes; letters (accented ones too), digits, spaces and tabs stay.
    EXPECT_TRUE(KeepAlphaNumericW(k));
    EXPECT_EQ(k, u"ab c\u00e9 1\t2");
}

TEST(StringXml, EscapeAndUnescape) {
    CStringW s(u"&lt; <a> \"q\" \u201Cq\u201D it\u2019s 'x' \u2014 \r\n\v\x01\xD800z\U0001F600");
    // Typographic double quotes become &quot;, the right single quote &apos;, the em dash '-'; CR
    // and LF become references, the other control characters and the unpaired surrogate leave one
    // more, and the valid pair passes.
    XmlEscapeW(s);
    EXPECT_EQ(s, u"&amp;lt; &lt;a&gt; &quot;q&quot; &quot;q&quot; it&apos;s &apos;x&apos; - &#13;&#10;&#13;z\U0001F600");
    CStringW u(u"&amp;lt; &lt;&gt;&quot;&apos;&amp;amp;");
    // One pass: "&amp;lt;" becomes "&lt;" and is not decoded again.
    XmlUnescapeW(u);
    EXPECT_EQ(u, u"&lt; <>\"'&amp;");
}

TEST(StringEscape, HtmlAndUrl) {
    CStringA h;
    HtmlEscapeA("Ab1?,!+-[]. \"'():<&>", h);
    // Letters, digits and this punctuation stay; only <, & and > become decimal references.
    EXPECT_STREQ(h, "Ab1?,!+-[]. \"'():&#60;&#38;&#62;");
    HtmlEscapeA("\xC3\xA9", h); // one character, one reference
    EXPECT_STREQ(h, "&#233;");
    {
        // Under code page 1252 the single byte 0xE9 gives the same reference as the two-byte UTF-8
        // form above; UrlEscapeA still escapes the space but passes byte 0x93.
        platform::ScopedAnsiCodePage cp(1252);
        HtmlEscapeA("\xE9", h);
        EXPECT_STREQ(h, "&#233;");
        CStringA u;
        UrlEscapeA("a b\x93", u);
        EXPECT_STREQ(u, "a%20b\x93");
    }
    CStringW hw;
    HtmlEscapeW(u"\u00e9\u4e2d<x\U0001F600", hw);
    // BMP characters stay as they are, but a surrogate pair becomes one reference to its combined
    // code point, 128512.
    EXPECT_EQ(hw, u"\u00e9\u4e2d&#60;x&#128512;");
    CStringA url;
    UrlEscapeA("C:\\my docs/a,b+c;d?e:f@g=h#i&j.k_l$m*n'(o)~%\xC4\x93", url);
    // Reserved punctuation stays; backslash, space, tilde, percent and every byte above 0x7F
    // become lowercase %xx.
    EXPECT_STREQ(url, "C:%5cmy%20docs/a,b+c;d?e:f@g=h#i&j.k_l$m*n'(o)%7e%25%c4%93");
}

TEST(StringRefs, DecodeNumericCharRefs) {
    CStringW s(u"&#65;B&#65;&#x41;&#;&#9731;");
    // Only decimal references are decoded; the hex form and one with no digits stay as text.
    EXPECT_EQ(DecodeNumericCharRefsW(s), 2);
    EXPECT_EQ(s, u"ABA&#x41;&#;\u2603");
    CStringW wrap(u"&#65601;"); // taken modulo 65536
    DecodeNumericCharRefsW(wrap);
    EXPECT_EQ(wrap, u"A");
    CStringW none(u"plain");
    EXPECT_EQ(DecodeNumericCharRefsW(none), 0);
}

TEST(StringMaps, CopyAndSortedKeys) {
    CMap<CStringW, CStringW> a, b;
    a.SetAt(u"b", u"1");
    a.SetAt(u"B", u"2");
    a.SetAt(u"a", u"3");
    b.SetAt(u"a", u"old");
    b.SetAt(u"z", u"keep");
    // Entries of a overwrite equal keys in b and keys only in b stay, so b holds a, b, B and z:
    // four, since keys differ by case.
    CopyStringMapW(a, b);
    EXPECT_EQ(b.GetCount(), 4);
    EXPECT_EQ(*b.PLookup(u"a"), u"3");
    CArray<CStringW> keys;
    // Mode 0 sorts by code unit, uppercase first: B, a, b.
    GetSortedMapKeysW(a, keys, 0);
    EXPECT_EQ(keys[0], u"B");
    EXPECT_EQ(keys[2], u"b");
    keys.RemoveAll();
    GetSortedMapKeysW(a, keys, 1);
    EXPECT_EQ(keys[0], u"b");
}

TEST(StringListMapTest, OwnsItsLists) {
    CStringListMap m;
    // AddValue creates the key's list on first use and appends after that.
    m.AddValue(u"f.pdf", u"a@x.com");
    m.AddValue(u"f.pdf", u"b@x.com");
    CArray<CStringW> list;
    EXPECT_TRUE(m.GetList(u"f.pdf", list));
    EXPECT_EQ(list.GetSize(), 2);
    // A missing key returns false and empties the output list.
    EXPECT_FALSE(m.GetList(u"absent", list));
    EXPECT_TRUE(list.IsEmpty());
    CArray<CStringW> empty;
    m.SetList(u"e.pdf", empty);
    CArray<CStringW> *own = nullptr;
    // SetList with an empty list still creates the key; LookupList hands out the map's own list,
    // not a copy.
    EXPECT_TRUE(m.LookupList(u"e.pdf", own));
    EXPECT_TRUE(own->IsEmpty());
    CStringListMap copy(m);
    // The copy owns separate lists, so removing from m leaves copy intact.
    m.RemoveList(u"f.pdf");
    EXPECT_EQ(m.FindList(u"f.pdf"), nullptr);
    EXPECT_NE(copy.FindList(u"f.pdf"), nullptr);
    int seen = 0;
    for (POSITION pos = copy.GetStartPosition(); pos; ++seen) {
        CStringW key;
        copy.GetNextList(pos, key, list);
    }
    EXPECT_EQ(seen, 2);
    ClearStringListMap(copy);
    EXPECT_TRUE(copy.IsEmpty());
}

TEST(StringParserTest, CommonOptions) {
    StringParserOptions o; // ",", double quote, no escape, no collapsing, no trailing field, quotes dropped
    CStringParser p;
    struct Case {
        const char16_t *line;
        std::vector<std::u16string> fields;
    } cases[] = {
        {u"a,\"b,c\",d", {u"a", u"b,c", u"d"}},
        {u"a,b,", {u"a", u"b"}},
        {u"", {}},
        {u"\"say \"\"hi\"\"\",x", {u"say \"hi\"", u"x"}},
        {u"a,\"open,b,c", {u"a", u"open,b,c"}},
        {u",,", {u"", u""}},
    };
    for (const Case &c : cases) {
        // A trailing separator adds no field; a doubled quote inside quotes gives one quote; an
        // unclosed quote runs to the end; ",," gives two empty fields.
        ASSERT_EQ(p.Parse(c.line, o), static_cast<int>(c.fields.size())) << CStringW(c.line);
        for (size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_EQ(std::u16string(p[static_cast<int>(i)]), c.fields[i]);
        // Fields() ends with a null pointer after the last field.
        EXPECT_EQ(p.Fields()[c.fields.size()], nullptr);
    }
    EXPECT_EQ(p.Parse(nullptr, o), 0);
}

TEST(StringParserTest, OtherOptions) {
    StringParserOptions o;
    o.escape = '\\';
    o.collapseSeparators = true;
    o.noTrailingEmptyField = false;
    o.keepQuotes = true;
    CStringParser p;
    // Inside quotes the escape yields a bare quote; outside them backslashes stay. Collapsing
    // joins ",,", keepQuotes keeps the enclosing quotes, and the final comma adds an empty fourth
    // field.
    ASSERT_EQ(p.Parse(u"a,,\"b\\\"c\",\\\\x,", o), 4);
    EXPECT_EQ(std::u16string(p[0]), u"a");
    EXPECT_EQ(std::u16string(p[1]), u"\"b\"c\"");
    EXPECT_EQ(std::u16string(p[2]), u"\\\\x");
    EXPECT_EQ(std::u16string(p[3]), u"");
}
