/*
 * Tests the string buffer's rewriting calls: substring and character replacement, splitting into
 * an array of buffers, line-end conversion, XML, percent and JSON escaping, and {$name}
 * substitution from a hash map. Each test builds a buffer from a literal, runs one call and
 * compares the returned count and the resulting text. Replace-all is also checked against a plain
 * std::string loop on generated texts, and some cases pass pointers into the buffer's own text.
 */
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/HashMap.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringCoding.h"
#include "lib/core/tests/TextTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

using testutil::str;

// Copies each piece into a vector so a whole split result compares in one EXPECT_EQ.
std::vector<std::string> pieces(const ExtPtrArraySb &a)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.getSize(); ++i)
        out.push_back(str(*a.sbAt(i)));
    return out;
}

// The destructor calls removeAllSbs so each case's array is emptied of the buffers split added.
struct OwnedArray : ExtPtrArraySb {
    ~OwnedArray() { removeAllSbs(); }
};

TEST(StringBufferReplace, ReplaceAllForms)
{
    // Matches are taken left to right without overlap, so aaa holds one aa; an empty find replaces
    // nothing and a null replacement deletes each match.
    struct Case {
        const char *text, *find, *replacement;
        bool ignoreCase;
        uint32_t count;
        const char *expected;
    } cases[] = {
        {"aaa", "aa", "b", false, 1, "ba"},
        {"abc", "", "x", false, 0, "abc"},
        {"a-b-c", "-", nullptr, false, 2, "abc"},
        {"a-b-c", "-", "--", false, 2, "a--b--c"},
        {"xyz", "q", "r", false, 0, "xyz"},
        {"AbcaBC", "abc", "1", true, 2, "11"},
        {"AbcaBC", "abc", "1", false, 0, "AbcaBC"},
        // Long results are sized once and built correctly.
        {"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
         "5", "<five>", false, 10,
         "01234<five>678901234<five>678901234<five>678901234<five>678901234<five>678901234<five>6789"
         "01234<five>678901234<five>678901234<five>678901234<five>6789"},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.text);
        uint32_t n = c.ignoreCase ? sb.replaceAllIgnoreCase(c.find, c.replacement) : sb.replaceAll(c.find, c.replacement);
        EXPECT_EQ(n, c.count) << c.text;
        EXPECT_EQ(str(sb), c.expected) << c.text;
    }
}

// The search looks at sixteen places at a time and restarts after each hit, and the text is
// rewritten in place when the replacement is no longer than the find: compare with a plain
// left-to-right loop on texts where matches sit at every offset, overlap, run into the end,
// sit side by side, differ only in their middle bytes or lie far apart, with replacements
// shorter, equal to and longer than the find, empty ones included.
TEST(StringBufferReplace, ReplaceAllAgreesWithPlainLoop)
{
    // Reference rewrite: searching from just past the previous hit gives the same non-overlapping
    // matches. No find here is empty, which would leave pos unchanged and loop forever.
    auto plain = [](std::string text, const std::string &find, const std::string &with, uint32_t &count) {
        std::string out;
        size_t pos = 0;
        count = 0;
        for (size_t hit; (hit = text.find(find, pos)) != std::string::npos; pos = hit + find.size(), ++count)
            out += text.substr(pos, hit - pos) + with;
        return out + text.substr(pos);
    };
    // aa and aba can overlap themselves, and the 26- and 21-byte finds are longer than the sixteen
    // places searched at once.
    const char *finds[] = {"\r\n", "aa", "aba", "abcdefghijklmnopqrstuvwxyz", "a\r\na", "xyzzyxyzzyxyzzyxyzzyq", "b"};
    const char *replacements[] = {"", "-", "<>", "<<>>", "0123456789012345678901234567890123456789"};
    uint32_t seed = 7;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int length = round % 97;
        for (int i = 0; i < length; ++i) {
            // The fixed seed gives every run the same texts; the shifted bits pick one of the
            // eight alphabet characters.
            seed = seed * 1103515245u + 12345u;
            text += "ab\r\nxyzq"[(seed >> 16) % 8];
            // Every seventh round from round 3 inserts runs of q, up to 40 long at i = 40.
            if (round % 7 == 3 && i % 20 == 0)
                text += std::string(static_cast<size_t>(i % 50), 'q'); // pieces past 32 bytes
        }
        if (round % 5 == 0)
            text += "abcdefghijklmnopqrstuvwxyz";
        for (const char *find : finds)
            for (const char *with : replacements) {
                StringBuffer sb(text.c_str());
                uint32_t count = 0;
                const std::string expected = plain(text, find, with, count);
                ASSERT_EQ(sb.replaceAll(find, with), count) << "text \"" << text << "\" find \"" << find << "\"";
                ASSERT_EQ(str(sb), expected) << "text \"" << text << "\" find \"" << find << "\" with \"" << with << "\"";
            }
    }
    // A find or replacement taken from the text itself is read as it was before the rewrite.
    StringBuffer self("a-b-c-d");
    // The find is the text from its second byte, -b-c-d, and the replacement its last two bytes.
    EXPECT_EQ(self.replaceAll(self.getString() + 1, self.getString() + 5), 1u); // "-b-c-d" by "-d"
    EXPECT_EQ(str(self), "a-d");
    StringBuffer dash("a-b-c-d");
    EXPECT_EQ(dash.replaceAll(dash.getString() + 5, "+"), 1u); // "-d"
    EXPECT_EQ(str(dash), "a-b-c+");
    StringBuffer longer("x=1;y=2;");
    // Each semicolon becomes the original text: x=1 + x=1;y=2; + y=2 + x=1;y=2;.
    EXPECT_EQ(longer.replaceAll(";", longer.getString()), 2u);
    EXPECT_EQ(str(longer), "x=1x=1;y=2;y=2x=1;y=2;");
    // Only the text up to its first NUL byte is rewritten; what follows it is dropped.
    StringBuffer nul;
    ASSERT_TRUE(nul.appendBytesKeepNuls("a-b\0-c", 6));
    EXPECT_EQ(nul.replaceAll("-", ""), 1u);
    EXPECT_EQ(str(nul), "ab");
}

// A secret text rewritten in place leaves nothing of itself past its new end: the block can be
// handed to a caller who frees it without wiping.
TEST(StringBufferReplace, ReplaceAllInPlaceWipesTheFreedTailOfASecret)
{
    // Removing pin= twice shrinks the length from 118 to 110, and the eight freed bytes must read
    // as zero.
    StringBuffer sb;
    sb.setSecure(true);
    const std::string secret = "pin=1234;pin=5678;" + std::string(100, 's');
    ASSERT_TRUE(sb.append(secret.c_str()));
    EXPECT_EQ(sb.replaceAll("pin=", ""), 2u);
    uint32_t length = 0, capacity = 0;
    char *block = sb.detachStringWithCapacity(&length, &capacity);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, length), "1234;5678;" + std::string(100, 's'));
    EXPECT_EQ(std::string(block + length, secret.size() - length), std::string(secret.size() - length, '\0'));
    std::free(block);
}

TEST(StringBufferReplace, WithCharFirstLastBetween)
{
    StringBuffer sb("a::b::c");
    EXPECT_EQ(sb.replaceAllWithChar("::", '/'), 2u);
    EXPECT_EQ(str(sb), "a/b/c");
    EXPECT_EQ(sb.replaceAllWithChar("/", '.'), 2u);
    EXPECT_EQ(str(sb), "a.b.c");

    StringBuffer first("one two one");
    EXPECT_TRUE(first.replaceFirst("one", nullptr, false));
    EXPECT_EQ(str(first), "one two one");
    // The ignore-case flag lets ONE match the first one; replaceLast then rewrites only the final
    // occurrence.
    EXPECT_TRUE(first.replaceFirst("ONE", "1", true));
    EXPECT_EQ(str(first), "1 two one");
    EXPECT_FALSE(first.replaceFirst("three", "3", false));
    EXPECT_TRUE(first.replaceLast("one", "1"));
    EXPECT_EQ(str(first), "1 two 1");

    StringBuffer between("x[old]y");
    // With the flag false the delimiters stay; true replaces them too. A closing delimiter before
    // the opening one finds nothing.
    EXPECT_TRUE(between.replaceBetween("[", "]", "new", false));
    EXPECT_EQ(str(between), "x[new]y");
    EXPECT_TRUE(between.replaceBetween("[", "]", "-", true));
    EXPECT_EQ(str(between), "x-y");
    StringBuffer reversed("a]b[c");
    EXPECT_FALSE(reversed.replaceBetween("[", "]", "z", false));
    EXPECT_EQ(str(reversed), "a]b[c");
    EXPECT_FALSE(reversed.replaceBetween("[", "]", nullptr, false));
}

TEST(StringBufferReplace, CharForms)
{
    StringBuffer sb("a.b.c");
    EXPECT_EQ(sb.replaceChar('.', '-'), 2u);
    EXPECT_EQ(str(sb), "a-b-c");

    // Only bytes that start a character are compared, so the continuation byte 0xA9 is never
    // matched.
    StringBuffer utf8("\xC3\xA9=e=\xE2\x82\xAC");
    EXPECT_EQ(utf8.replaceCharUtf8('=', '_'), 2u);
    EXPECT_EQ(str(utf8), "\xC3\xA9_e_\xE2\x82\xAC");
    // A byte that only occurs inside a sequence is not a character of the text.
    StringBuffer inside("\xC3\xA9x");
    EXPECT_EQ(inside.replaceCharUtf8('\xA9', 'y'), 0u);
    EXPECT_EQ(str(inside), "\xC3\xA9x");

    StringBuffer any("a,b;c d|e");
    EXPECT_EQ(any.replaceAnyOfChars(",; |!", '_'), 4u);
    EXPECT_EQ(str(any), "a_b_c_d_e");
}

TEST(StringBufferSplit, DelimiterQuotesEscapes)
{
    // A trailing delimiter yields a final empty piece and empty text none. Quoted delimiters do
    // not split and keep their quotes; an escaping backslash stays in the piece.
    struct Case {
        const char *text;
        bool quotes, escapes;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,b,", false, false, {"a", "b", ""}},
        {"", false, false, {}},
        {"x,\"y,z\"", true, false, {"x", "\"y,z\""}},
        {"x,\"y,z\"", false, false, {"x", "\"y", "z\""}},
        {"a\\,b", false, true, {"a\\,b"}},
        {"a\\,b", false, false, {"a\\", "b"}},
    };
    for (const Case &c : cases) {
        OwnedArray a;
        StringBuffer sb(c.text);
        EXPECT_TRUE(sb.split(a, ',', c.quotes, c.escapes));
        EXPECT_EQ(pieces(a), c.expected) << c.text;
    }
    OwnedArray any;
    StringBuffer sb("a b;c");
    sb.splitOnAnyChar(any, " ;", false, false);
    EXPECT_EQ(pieces(any), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(StringBufferSplit, LinesSubstrNameValue)
{
    OwnedArray lines;
    // CR LF, lone CR and lone LF each end a line; the final LF leaves an empty last line.
    StringBuffer text("a\r\nb\rc\n");
    EXPECT_TRUE(text.splitLines(lines));
    EXPECT_EQ(pieces(lines), (std::vector<std::string>{"a", "b", "c", ""}));

    StringBuffer delimiter("::");
    OwnedArray all;
    StringBuffer s("::a::::b::");
    // Unlike split, empty pieces are dropped; a limit of 1 stops after one piece, and an empty
    // delimiter returns the whole text.
    EXPECT_TRUE(s.splitOnSubstr(delimiter, all, 0));
    EXPECT_EQ(pieces(all), (std::vector<std::string>{"a", "b"}));
    OwnedArray one;
    s.splitOnSubstr(delimiter, one, 1);
    EXPECT_EQ(pieces(one), (std::vector<std::string>{"a"}));
    OwnedArray whole;
    StringBuffer empty;
    s.splitOnSubstr(empty, whole, 0);
    EXPECT_EQ(pieces(whole), (std::vector<std::string>{"::a::::b::"}));

    StringBuffer name, value;
    // Name and value are trimmed; true also strips the value's quotes. Text without '=' becomes
    // the name with an empty value.
    StringBuffer pair(" name = \"v\" ");
    pair.splitNameValue(name, value, true);
    EXPECT_EQ(str(name), "name");
    EXPECT_EQ(str(value), "v");
    pair.splitNameValue(name, value, false);
    EXPECT_EQ(str(value), "\"v\"");
    StringBuffer noEquals("  just a name ");
    noEquals.splitNameValue(name, value, true);
    EXPECT_EQ(str(name), "just a name");
    EXPECT_EQ(str(value), "");
}

TEST(StringBufferLineEnds, ToCrlfAndBack)
{
    StringBuffer sb("a\nb\r\nc\r");
    // Only the lone LF and lone CR are converted and counted; the existing CR LF is not.
    EXPECT_EQ(sb.toCrlf(), 2u);
    EXPECT_EQ(str(sb), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(sb.toCrlf(), 0u);
    EXPECT_EQ(sb.crlfToLf(), 3u);
    EXPECT_EQ(str(sb), "a\nb\nc\n");
    StringBuffer lone("x\ry");
    EXPECT_EQ(lone.crlfToLf(), 0u);
    EXPECT_EQ(str(lone), "x\ry");
}

TEST(StringBufferXml, EscapeForms)
{
    StringBuffer sb("pre:");
    EXPECT_TRUE(sb.appendXmlEscaped("<a&b>", 0));
    EXPECT_EQ(str(sb), "pre:&lt;a&amp;b&gt;");

    // A source inside the buffer itself survives the growth of the text.
    StringBuffer self("<&>");
    // The source is the buffer's own text, read fully before the escapes grow it.
    EXPECT_TRUE(self.appendXmlEscaped(self.getString(), 0));
    EXPECT_EQ(str(self), "<&>&lt;&amp;&gt;");

    StringBuffer from("<keep><&>");
    EXPECT_TRUE(from.escapeXmlFrom(6));
    EXPECT_EQ(str(from), "<keep>&lt;&amp;&gt;");

    StringBuffer quotes("a\"b\"&<");
    // Only the quotes are counted, though & and < are escaped as well.
    EXPECT_EQ(quotes.escapeXmlQuotes(), 2u);
    EXPECT_EQ(str(quotes), "a&quot;b&quot;&amp;&lt;");

    StringBuffer decoded("x&amp;lt;&apos;&quot;&unknown;");
    // One pass only, so &amp;lt; becomes &lt;, not <; a start at the text's end decodes nothing.
    EXPECT_EQ(decoded.decodeXmlEntities(0), 3u);
    EXPECT_EQ(str(decoded), "x&lt;'\"&unknown;");
    StringBuffer late("&amp;");
    EXPECT_EQ(late.decodeXmlEntities(5), 0u);
}

TEST(StringBufferXml, KeepEntities)
{
    // Entity names match case-sensitively: &Copy; stays while &Divide; becomes &amp;Divide;. The
    // count includes < and >, and & with no closing semicolon is escaped.
    struct Case {
        const char *text;
        const char *expected;
        uint32_t count;
    } cases[] = {
        {"&amp; &#169; &copy; &Copy;", "&amp; &#169; &copy; &Copy;", 0},
        {"&foo; & x", "&amp;foo; &amp; x", 2},
        {"<&divide;&Divide;>", "&lt;&divide;&amp;Divide;&gt;", 3},
        {"&AElig;&aElig;&AELIG;", "&AElig;&aElig;&amp;AELIG;", 1},
        {"&ETH;&eTH;&eth;&EtH;", "&ETH;&eTH;&eth;&amp;EtH;", 1},
        {"&THORN;&thorn;&tHORN;", "&THORN;&thorn;&tHORN;", 0},
        {"&amp", "&amp;amp", 1},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.text);
        EXPECT_EQ(sb.escapeXmlKeepEntities(), c.count) << c.text;
        EXPECT_EQ(str(sb), c.expected) << c.text;
    }
}

TEST(StringBufferPercent, FourKeptSets)
{
    // '%' is kept in every set, so %41 is not encoded again; only percentEncodePlusSpace turns a
    // space into '+'.
    struct Case {
        const char *text;
        const char *query, *slash, *plus, *subDelims;
    } cases[] = {
        {"a?b=c d", "a?b=c%20d", "a%3Fb%3Dc%20d", "a?b=c+d", "a%3Fb=c%20d"},
        {"a*b", "a%2Ab", "a%2Ab", "a%2Ab", "a*b"},
        {"*+,&?", "%2A%2B%2C&?", "%2A%2B%2C%26%3F", "%2A%2B%2C&?", "*+,%26%3F"},
        {"\xC3\xA9", "%C3%A9", "%C3%A9", "%C3%A9", "%C3%A9"},
        {"%41", "%41", "%41", "%41", "%41"},
        {"a b", "a%20b", "a%20b", "a+b", "a%20b"},
        // A malformed sequence is encoded as the lead byte claims; a truncated one stops at the end.
        {"\xC3" "A", "%C3%41", "%C3%41", "%C3%41", "%C3%41"},
        {"x\xE2\x82", "x%E2%82", "x%E2%82", "x%E2%82", "x%E2%82"},
        {"\x7F\x80", "%7F%80", "%7F%80", "%7F%80", "%7F%80"},
    };
    for (const Case &c : cases) {
        StringBuffer q(c.text), s(c.text), p(c.text), d(c.text);
        EXPECT_TRUE(q.percentEncodeKeepQuery());
        EXPECT_TRUE(s.percentEncodeKeepSlash());
        EXPECT_TRUE(p.percentEncodePlusSpace());
        EXPECT_TRUE(d.percentEncodeKeepSubDelims());
        EXPECT_EQ(str(q), c.query) << c.text;
        EXPECT_EQ(str(s), c.slash) << c.text;
        EXPECT_EQ(str(p), c.plus) << c.text;
        EXPECT_EQ(str(d), c.subDelims) << c.text;
    }
}

TEST(StringBufferJson, EscapeAndDecode)
{
    StringBuffer sb(std::string("a\x01\t/\"\\\x7F\b\f\r\n\xC3\xA9").c_str());
    EXPECT_TRUE(sb.jsonEscape());
    EXPECT_EQ(str(sb), "a\\u0001\\t/\\\"\\\\\x7F\\b\\f\\r\\n\xC3\xA9");
    StringBuffer clean("plain");
    EXPECT_TRUE(clean.jsonEscape());
    EXPECT_EQ(str(clean), "plain");

    // An unknown escape is dropped with its backslash, as is a backslash at the very end.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\\u00e9", "\xC3\xA9"},
        {"\\x", ""},
        {"a\\\"b\\/c\\\\d", "a\"b/c\\d"},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
        {"\\u20AC!", "\xE2\x82\xAC!"},
        {"\\uD83D\\uDE00", "\xED\xA0\xBD\xED\xB8\x80"},
        {"\\u12", "12"},
        {"end\\", "end"},
        {"\\u 41z", "A"},
    };
    for (const Case &c : cases) {
        StringBuffer out;
        EXPECT_TRUE(StringBuffer::appendJsonDecoded(c.in.data(), static_cast<uint32_t>(c.in.size()), out));
        EXPECT_EQ(str(out), c.out) << c.in;
    }
    // Long input crosses the local block.
    std::string longText(1000, 'x');
    longText += "\\n";
    StringBuffer out;
    StringBuffer::appendJsonDecoded(longText.data(), static_cast<uint32_t>(longText.size()), out);
    EXPECT_EQ(str(out), std::string(1000, 'x') + "\n");
}

TEST(StringBufferVars, Substitution)
{
    // The code picks URL or JSON encoding of each inserted value; unknown names insert nothing,
    // and an unclosed {$ stays as written.
    _voHashMap map;
    map.hashInsertString("name", "v");
    map.hashInsertString("q", "a b,\"c\"");
    struct Case {
        const char *text;
        int code;
        const char *expected;
    } cases[] = {
        {"a{$name}b", 0, "avb"},
        {"a{$other}b", 0, "ab"},
        {"a{$x.name}b", 0, "avb"},
        {"a{$name", 0, "a{$name"},
        {"{x}{$name}{", 0, "{x}v{"},
        {"?{$q}", encodingCodeUrl, "?a%20b,%22c%22"},
        {"\"{$q}\"", encodingCodeJson, "\"a b,\\\"c\\\"\""},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.text);
        EXPECT_TRUE(sb.substituteVars(map, c.code));
        EXPECT_EQ(str(sb), c.expected) << c.text;
    }
}

} // namespace
