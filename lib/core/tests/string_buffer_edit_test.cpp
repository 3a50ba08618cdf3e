/*
 * Exercises StringBuffer's comparison, search, in-place edits, character filters and extraction
 * calls against literal expectations. Buffers built by make go through create and appendN, so
 * embedded NUL bytes count toward the size. Those cases show which calls scan the full byte length
 * and which stop at the first NUL, as C-string code does. str, from the test utilities, turns a
 * buffer into a std::string of its full size for comparison. appendUntilSubstr gets the most
 * coverage: a walk over a long text, edge cases, and a large sweep checked against
 * std::string::find.
 */
#include "lib/core/StringBuffer.h"
#include "lib/core/tests/TextTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vorlane;

namespace {

using testutil::str;

// Heap buffer holding exactly n bytes, NULs included; each test frees it with
// StringBuffer::deleteSb.
StringBuffer *make(const char *bytes, uint32_t n)
{
    StringBuffer *sb = StringBuffer::create();
    sb->appendN(bytes, n);
    return sb;
}

using testutil::sign;

} // namespace

TEST(StringBufferCompare, Ordering)
{
    // exact and noCase hold the expected sign of compare and compareIgnoreCase.
    struct Case {
        const char *buffer;
        const char *arg;
        int exact;
        int noCase;
    };
    // Zeta against alpha shows the difference between the two modes. Compared exactly, 'Z' (0x5A)
    // sorts before 'a' (0x61), but once folded to 'z' it sorts after. Null compares like an empty
    // string, and 0xE4 still sorts above 0xC4 when case is ignored.
    const Case cases[] = {
        {"abc", "abc", 0, 0},   {"abc", "ABC", 1, 0},      {"abc", "abd", -1, -1}, {"", nullptr, 0, 0},
        {"a", nullptr, 1, 1},   {"a\xE4", "a\xC4", 1, 1}, {"Zeta", "alpha", -1, 1}, {"ab", "abc", -1, -1},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.buffer);
        // Only the sign of each result is compared with the table.
        EXPECT_EQ(sign(sb.compare(c.arg)), c.exact) << c.buffer;
        EXPECT_EQ(sign(sb.compareIgnoreCase(c.arg)), c.noCase) << c.buffer;
    }
}

TEST(StringBufferCompare, Equality)
{
    StringBuffer empty;
    StringBuffer word("Word");
    // A null argument equals the empty buffer but not Word.
    EXPECT_TRUE(empty.equals(nullptr));
    EXPECT_FALSE(word.equals(nullptr));
    EXPECT_TRUE(empty.equals(""));
    EXPECT_TRUE(word.equals("Word"));
    EXPECT_FALSE(word.equals("word"));
    EXPECT_FALSE(word.equals("Words"));
    EXPECT_TRUE(word.equalsIgnoreCase("wORD"));
    EXPECT_TRUE(empty.equalsIgnoreCase(nullptr));
    EXPECT_FALSE(word.equalsIgnoreCase(nullptr));
    // Only ASCII letters fold.
    StringBuffer latin("\xC4");
    EXPECT_FALSE(latin.equalsIgnoreCase("\xE4"));
}

TEST(StringBufferCompare, EqualityOfBuffers)
{
    StringBuffer *a = make("ab\0x", 4);
    StringBuffer *b = make("ab\0y", 4);
    StringBuffer *c = make("ab", 2);
    StringBuffer upper("AB");
    EXPECT_TRUE(a->equalsSb(*b)); // differences after an embedded NUL do not count
    EXPECT_FALSE(a->equalsSb(*c)); // lengths differ
    EXPECT_TRUE(c->equalsIgnoreCaseSb(upper));
    EXPECT_FALSE(c->equalsSb(upper));
    // The sizes 4 and 2 differ, so ignoring case does not make these equal.
    EXPECT_FALSE(a->equalsIgnoreCaseSb(upper));
    StringBuffer::deleteSb(a);
    StringBuffer::deleteSb(b);
    StringBuffer::deleteSb(c);
}

TEST(StringBufferCompare, EqualsIgnoreCaseLen)
{
    StringBuffer empty;
    StringBuffer word("Mail");
    // With an empty buffer, a null pointer and length 0 match, but an empty string does not.
    EXPECT_FALSE(empty.equalsIgnoreCaseLen("", 0));
    EXPECT_TRUE(empty.equalsIgnoreCaseLen(nullptr, 0));
    EXPECT_FALSE(word.equalsIgnoreCaseLen(nullptr, 4));
    EXPECT_TRUE(word.equalsIgnoreCaseLen("MAIL", 4));
    // The length must equal the buffer's size: three bytes of MAIL do not match Mail.
    EXPECT_FALSE(word.equalsIgnoreCaseLen("MAIL", 3));
    EXPECT_FALSE(word.equalsIgnoreCaseLen("MAIN", 4));
}

TEST(StringBufferCompare, PrefixAndSuffix)
{
    StringBuffer sb("Content-Type: text/plain");
    EXPECT_TRUE(sb.beginsWith(""));
    EXPECT_TRUE(sb.beginsWith("Content-"));
    EXPECT_FALSE(sb.beginsWith("content-"));
    EXPECT_FALSE(sb.beginsWith(nullptr));
    EXPECT_TRUE(sb.beginsWithIgnoreCase("CONTENT-type"));
    EXPECT_FALSE(sb.beginsWithIgnoreCase(nullptr));
    // beginsWithN compares only the first n bytes of the argument: Cont matches Content, but Conta
    // does not.
    EXPECT_TRUE(sb.beginsWithN("Contact", 3));
    EXPECT_TRUE(sb.beginsWithN("Contact", 4));
    EXPECT_FALSE(sb.beginsWithN("Contact", 5));
    // With n of zero, xyz matches but a null pointer does not.
    EXPECT_TRUE(sb.beginsWithN("xyz", 0));
    EXPECT_FALSE(sb.beginsWithN(nullptr, 0));
    EXPECT_TRUE(sb.beginsWithIgnoreCaseN("cONTACT", 3));
    EXPECT_TRUE(sb.endsWith("plain"));
    EXPECT_TRUE(sb.endsWith(""));
    EXPECT_FALSE(sb.endsWith(nullptr));
    EXPECT_FALSE(sb.endsWith("PLAIN"));
    EXPECT_TRUE(sb.endsWithIgnoreCase("PLAIN"));
    StringBuffer shortSb("ain");
    // The longer suffix plain does not match ain, with or without case.
    EXPECT_FALSE(shortSb.endsWith("plain"));
    EXPECT_FALSE(shortSb.endsWithIgnoreCase("plain"));
}

TEST(StringBufferSearch, BytesAndSubstrings)
{
    StringBuffer *sb = make("a.b\0c.d", 7);
    // In a.b\0c.d the dots sit at offsets 1 and 5 and the NUL at 3. Results are checked as
    // pointers into the buffer's own storage.
    EXPECT_EQ(sb->findFirstChar('.'), sb->getString() + 1);
    EXPECT_EQ(sb->findLastChar('.'), sb->getString() + 5);
    EXPECT_EQ(sb->findFirstChar('c'), sb->getString() + 4); // byte scan passes the NUL
    EXPECT_EQ(sb->findFirstChar('z'), nullptr);
    EXPECT_EQ(sb->countChar('.'), 2u);
    EXPECT_EQ(sb->countChar('\0'), 1u);
    EXPECT_TRUE(sb->containsAnyChar("xyzd"));
    EXPECT_FALSE(sb->containsAnyChar("xyz"));
    // An empty or null set of characters does not match.
    EXPECT_FALSE(sb->containsAnyChar(""));
    EXPECT_FALSE(sb->containsAnyChar(nullptr));
    EXPECT_FALSE(sb->containsChar('c')); // C-string search stops at the NUL
    EXPECT_TRUE(sb->containsChar('b'));
    EXPECT_FALSE(sb->containsChar('\0'));
    // The substring search stops at the NUL too, so c.d past it is not found.
    EXPECT_EQ(sb->findSubstr("c.d"), nullptr);
    EXPECT_EQ(sb->findSubstr(".b"), sb->getString() + 1);
    EXPECT_EQ(sb->findSubstr(nullptr), nullptr);
    StringBuffer::deleteSb(sb);

    StringBuffer empty;
    // An empty buffer yields null from both character searches.
    EXPECT_EQ(empty.findFirstChar('a'), nullptr);
    EXPECT_EQ(empty.findLastChar('a'), nullptr);
    EXPECT_FALSE(empty.containsChar('a'));
}

TEST(StringBufferSearch, ContainsSubstring)
{
    StringBuffer sb("Hello World");
    StringBuffer empty;
    EXPECT_TRUE(sb.containsSubstring("World"));
    // containsSubstring is case-sensitive and refuses null.
    EXPECT_FALSE(sb.containsSubstring("world"));
    EXPECT_FALSE(sb.containsSubstring(nullptr));
    EXPECT_TRUE(empty.containsSubstring(""));
    EXPECT_TRUE(sb.containsSubstringIgnoreCase("wORLD"));
    EXPECT_TRUE(sb.containsSubstringIgnoreCase("lo w"));
    EXPECT_FALSE(sb.containsSubstringIgnoreCase("worlds"));
    EXPECT_FALSE(sb.containsSubstringIgnoreCase(nullptr));
    // Compared exactly, an empty pattern counts as found even in an empty buffer. Ignoring case,
    // it is found only in a non-empty buffer.
    EXPECT_FALSE(empty.containsSubstringIgnoreCase(""));
    EXPECT_TRUE(sb.containsSubstringIgnoreCase(""));
}

TEST(StringBufferSearch, WildcardMatch)
{
    struct Case {
        const char *text;
        const char *pattern;
        bool caseSensitive;
        bool expected;
    };
    // The pattern must cover the whole text, so *b fails on abc while ** matches an empty text.
    // With case ignored, *.PDF matches report.pdf, and a null pattern matches nothing.
    const Case cases[] = {
        {"", "**", true, true},       {"abc", "a*c", true, true},  {"abc", "*b", true, false},
        {"abc", "a*", true, true},    {"ABC", "a*c", true, false}, {"ABC", "a*c", false, true},
        {"report.pdf", "*.PDF", false, true}, {"abc", nullptr, false, false},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.text);
        EXPECT_EQ(sb.matches(c.pattern, c.caseSensitive), c.expected) << c.text << " ~ " << (c.pattern ? c.pattern : "(null)");
    }
}

TEST(StringBufferEdit, CaseMapping)
{
    StringBuffer lower("ABC xyz \xC4\xE4\xD7\xDF\xBF");
    // As the expected text shows, the high bytes 0xC4, 0xD7 and 0xDF gain 0x20, becoming 0xE4,
    // 0xF7 and 0xFF. 0xBF is left as it is.
    lower.toLowerCase();
    EXPECT_EQ(str(lower), "abc xyz \xE4\xE4\xF7\xFF\xBF");
    StringBuffer upper("ABC xyz \xC4\xE4\xF7\xFF\xBF");
    // toUpperCase goes the other way: 0xE4, 0xF7 and 0xFF lose 0x20.
    upper.toUpperCase();
    EXPECT_EQ(str(upper), "ABC XYZ \xC4\xC4\xD7\xDF\xBF");
    // C-string operation: bytes after an embedded NUL are left alone.
    StringBuffer *sb = make("A\0B", 3);
    sb->toLowerCase();
    EXPECT_EQ(str(*sb), std::string("a\0B", 3));
    StringBuffer::deleteSb(sb);
}

TEST(StringBufferEdit, Trimming)
{
    struct Case {
        const char *input;
        const char *expected;
        uint32_t removed;
    };
    // removed counts the bytes dropped. In the second case the tab and space in front plus the
    // space, CR and LF behind make 5.
    for (const Case &c : {Case{"   ", "", 3}, Case{"\t a b \r\n", "a b", 5}, Case{"ab", "ab", 0}, Case{"", "", 0}}) {
        StringBuffer sb(c.input);
        EXPECT_EQ(sb.trimWhitespace(), c.removed) << c.input;
        EXPECT_EQ(str(sb), c.expected);
    }
    StringBuffer crlf("line \r\n\n");
    // Only CR and LF go, three bytes here. The space before them stays, and a NUL now sits at
    // offset 5.
    EXPECT_EQ(crlf.trimTrailingCrLf(), 3u);
    EXPECT_EQ(str(crlf), "line ");
    EXPECT_EQ(crlf.getString()[5], '\0');
}

TEST(StringBufferEdit, CollapseWhitespace)
{
    struct Case {
        const char *input;
        const char *expected;
        uint32_t removed;
    };
    // A run of whitespace becomes one space, and removed counts the bytes saved. Tab plus two
    // spaces give 2, and CR LF gives 1.
    for (const Case &c : {Case{"\t  a", " a", 2}, Case{"a\r\nb", "a b", 1}, Case{" a  b ", " a b ", 1},
                          Case{"abc", "abc", 0}}) {
        StringBuffer sb(c.input);
        EXPECT_EQ(sb.collapseWhitespace(), c.removed) << c.input;
        EXPECT_EQ(str(sb), c.expected);
    }
}

TEST(StringBufferEdit, Truncation)
{
    StringBuffer sb("a/b/c");
    // Each call cuts the text at the chosen slash, dropping the slash and all that follows. Once
    // no slash is left, both return false and change nothing.
    EXPECT_TRUE(sb.truncateAtLastChar('/'));
    EXPECT_EQ(str(sb), "a/b");
    EXPECT_TRUE(sb.truncateAtFirstChar('/'));
    EXPECT_EQ(str(sb), "a");
    EXPECT_FALSE(sb.truncateAtFirstChar('/'));
    EXPECT_FALSE(sb.truncateAtLastChar('/'));

    StringBuffer head("key: value\r\nnext");
    // An empty, null or absent marker leaves the text as it is. The flag true keeps the marker,
    // while false cuts it off too.
    EXPECT_FALSE(head.truncateAtSubstr("", false));
    EXPECT_FALSE(head.truncateAtSubstr(nullptr, false));
    EXPECT_FALSE(head.truncateAtSubstr("zzz", false));
    EXPECT_TRUE(head.truncateAtSubstr("\r\n", true));
    EXPECT_EQ(str(head), "key: value\r\n");
    EXPECT_TRUE(head.truncateAtSubstr(": ", false));
    EXPECT_EQ(str(head), "key");

    StringBuffer n("123456");
    // truncateTo returns the resulting size; asking for 10 on six bytes leaves 6.
    EXPECT_EQ(n.truncateTo(6), 6u);
    EXPECT_EQ(n.truncateTo(10), 6u);
    EXPECT_EQ(n.truncateTo(4), 4u);
    EXPECT_EQ(str(n), "1234");
    EXPECT_EQ(n.getString()[4], '\0');
    EXPECT_EQ(n.getString()[5], '\0'); // removed bytes are zeroed
    // shorten removes bytes from the end and stops at empty when asked for more than there are.
    n.shorten(3);
    EXPECT_EQ(str(n), "1");
    n.shorten(5);
    EXPECT_EQ(n.getSize(), 0u);
}

TEST(StringBufferEdit, RemovalFilters)
{
    StringBuffer sb("a-b-c-d");
    // removeCharFrom looks only from the given offset on, so from 4 in a-b-c-d only the dash at 5
    // goes. At 6, the new size, nothing is left to scan.
    EXPECT_EQ(sb.removeCharFrom('-', 4), 1u);
    EXPECT_EQ(str(sb), "a-b-cd");
    EXPECT_EQ(sb.removeCharFrom('-', 6), 0u);
    EXPECT_EQ(sb.removeChar('-'), 2u);
    EXPECT_EQ(str(sb), "abcd");

    StringBuffer range("0123456789");
    EXPECT_FALSE(range.removeRange(8, 3)); // passes the end: unchanged
    // An offset equal to the size with length zero is refused as well.
    EXPECT_FALSE(range.removeRange(10, 0));
    EXPECT_EQ(str(range), "0123456789");
    // Removing 3 bytes from offset 2 takes out 234; then removing 2 from offset 5 takes the last
    // two, 89.
    EXPECT_TRUE(range.removeRange(2, 3));
    EXPECT_EQ(str(range), "0156789");
    EXPECT_TRUE(range.removeRange(5, 2));
    EXPECT_EQ(str(range), "01567");

    StringBuffer upTo("name=value");
    // With no ':' present nothing changes. The flag false keeps the found character, while true
    // removes it as well.
    EXPECT_FALSE(upTo.removeUpToChar(':', false));
    EXPECT_TRUE(upTo.removeUpToChar('=', false));
    EXPECT_EQ(str(upTo), "=value");
    EXPECT_TRUE(upTo.removeUpToChar('=', true));
    EXPECT_EQ(str(upTo), "value");
    StringBuffer empty;
    // An empty buffer returns false.
    EXPECT_FALSE(empty.removeUpToChar('=', true));
}

TEST(StringBufferEdit, ClassFilters)
{
    struct Case {
        // A member pointer lets each row name the filter it runs on its input.
        void (StringBuffer::*filter)();
        const char *input;
        const char *expected;
    };
    // Going by the rows, remove8bitChars drops the bytes 0xC3, 0xA9 and 0x80, and
    // keepDigitsAndSpaces keeps digits and spaces. keepNameChars drops the space, '/' and '@' but
    // keeps !, -, ., :, _ and 0xE9. cleanPathChars turns backslashes into slashes and drops * < >
    // ? and |.
    const Case cases[] = {
        {&StringBuffer::remove8bitChars, "a\xC3\xA9z\x80", "az"},
        {&StringBuffer::keepDigitsAndSpaces, "+1 (555) 12-34", "1 555 1234"},
        {&StringBuffer::keepNameChars, "a b!c-d.e:f_g/h\xE9@", "ab!c-d.e:f_gh\xE9"},
        {&StringBuffer::cleanPathChars, "C:\\dir\\a*b<c>d?e|f.txt", "C:/dir/abcdef.txt"},
        {&StringBuffer::foldToAlnum, "aZ9\xB0\xB9\xC1\xDA\xE1\xFA\xC0\xFB-", "aZ909AZaz000"},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.input);
        (sb.*c.filter)();
        EXPECT_EQ(str(sb), c.expected) << c.input;
        // Each filter leaves the text NUL-terminated at its new size.
        EXPECT_EQ(sb.getString()[sb.getSize()], '\0');
    }
    // Random bytes, NUL included, all become identifier characters.
    StringBuffer *random = make("\x00\x01\xB5\xFF", 4);
    // Both foldToAlnum cases fit clearing the top bit and then turning anything that is not a
    // letter or digit into '0'. So 0xC1 gives A and 0xB5 gives 5, while 0xC0 (0x40), 0xFF (0x7F),
    // '-' and NUL all give 0.
    random->foldToAlnum();
    EXPECT_EQ(str(*random), "005" "0");
    StringBuffer::deleteSb(random);
}

TEST(StringBufferExtract, SetFromFirstLine)
{
    struct Case {
        const char *input;
        bool trim;
        bool lower;
        const char *expected;
        uint32_t taken;
    };
    // taken is the length of the raw line before CR or LF, spaces included. For example, two
    // spaces, MiXed and one space give 8, even though trimming shortens the result. A lone CR ends
    // a line as LF does. The old text is replaced in every row, and null input leaves the buffer
    // empty.
    const Case cases[] = {
        {"Subject: Hi\r\nrest", false, false, "Subject: Hi", 11},
        {"  MiXed \nrest", true, true, "mixed", 8},
        {"\nrest", true, false, "", 0},
        {"\rrest", false, false, "", 0},
        {"no line end", false, true, "no line end", 11},
        {nullptr, false, false, "", 0},
    };
    for (const Case &c : cases) {
        StringBuffer sb("previous");
        EXPECT_EQ(sb.setFromFirstLine(c.input, c.trim, c.lower), c.taken);
        EXPECT_EQ(str(sb), c.expected);
    }
    // Long lines are taken whole.
    std::string longLine(1000, 'L');
    StringBuffer sb;
    EXPECT_EQ(sb.setFromFirstLine((longLine + "\nx").c_str(), false, false), 1000u);
    EXPECT_EQ(str(sb), longLine);
    // The buffer's own text as the source.
    StringBuffer self("first\nsecond");
    // The buffer's own text can serve as the source, and the result is its first line of 5 bytes.
    EXPECT_EQ(self.setFromFirstLine(self.getString(), false, false), 5u);
    EXPECT_EQ(str(self), "first");
}

TEST(StringBufferExtract, AppendWord)
{
    StringBuffer sb("<");
    // appendWord copies bytes up to the first whitespace and returns how many. A leading space
    // gives 0 and appends nothing, as does null.
    EXPECT_EQ(sb.appendWord("word\tnext"), 4u);
    EXPECT_EQ(sb.appendWord(" leading"), 0u);
    EXPECT_EQ(sb.appendWord(nullptr), 0u);
    EXPECT_EQ(sb.appendWord("end"), 3u);
    EXPECT_EQ(str(sb), "<wordend");
}

TEST(StringBufferExtract, AppendUntilSubstr)
{
    StringBuffer sb("one--two--three");
    StringBuffer target;
    uint32_t distance = 99;
    // From offset 5 the next -- is at 8, so distance is 3 and two is appended.
    EXPECT_TRUE(sb.appendUntilSubstr("--", 5, &distance, target));
    EXPECT_EQ(distance, 3u);
    EXPECT_EQ(str(target), "two");
    distance = 99;
    // From 10 only three remains, so the call returns false, resets distance to 0 and leaves the
    // target untouched.
    EXPECT_FALSE(sb.appendUntilSubstr("--", 10, &distance, target));
    EXPECT_EQ(distance, 0u);
    EXPECT_FALSE(sb.appendUntilSubstr(nullptr, 0, &distance, target));
    // A start equal to the size, 15, finds nothing.
    EXPECT_FALSE(sb.appendUntilSubstr("--", 15, &distance, target));
    EXPECT_EQ(str(target), "two");
    // Into itself.
    EXPECT_TRUE(sb.appendUntilSubstr("--", 0, nullptr, sb));
    EXPECT_EQ(str(sb), "one--two--threeone");
}

// Walking lines of every length from 0 to 40 (pieces copied in place, markers found by the
// word-at-a-time test and by memchr past it) gives what std::string's find gives.
TEST(StringBufferExtract, AppendUntilSubstrWalkMatchesFind)
{
    // Each marker follows 41 lines whose lengths run 0 to 40, line n filled with the letter 'a' +
    // n % 26. A tail with no marker ends the text.
    for (const char *marker : {"\r\n", "\n", "--boundary"}) {
        std::string source;
        for (int length = 0; length <= 40; ++length)
            source += std::string(static_cast<size_t>(length), static_cast<char>('a' + length % 26)) + marker;
        source += "tail";
        StringBuffer sb;
        ASSERT_TRUE(sb.appendN(source.data(), static_cast<uint32_t>(source.size())));
        StringBuffer ours;
        std::string theirs;
        uint32_t pos = 0, distance = 0;
        size_t at = 0;
        const size_t markerLength = strlen(marker);
        // Each round appends a line and a bar to ours and steps pos past the marker by distance
        // plus the marker's length. theirs is built the same way from std::string::find, and the
        // distances must agree.
        while (sb.appendUntilSubstr(marker, pos, &distance, ours)) {
            ours.appendChar('|');
            pos += distance + static_cast<uint32_t>(markerLength);
            const size_t hit = source.find(marker, at);
            ASSERT_NE(hit, std::string::npos);
            ASSERT_EQ(hit - at, distance) << marker;
            theirs.append(source, at, hit - at);
            theirs += '|';
            at = hit + markerLength;
        }
        // After the last marker only tail is left, so the loop must end where find also runs out.
        EXPECT_EQ(source.find(marker, at), std::string::npos);
        EXPECT_EQ(str(ours), theirs) << marker;
    }
    // An empty marker is found at once; a text with NUL bytes is searched over its length.
    StringBuffer nul;
    ASSERT_TRUE(nul.appendBytesKeepNuls("ab\0cd\r\nx", 8));
    StringBuffer target;
    uint32_t distance = 99;
    // An empty marker matches at the start offset, with distance 0.
    EXPECT_TRUE(nul.appendUntilSubstr("", 1, &distance, target));
    EXPECT_EQ(distance, 0u);
    // The NUL at offset 2 does not stop the search, and it stays inside the appended piece.
    EXPECT_TRUE(nul.appendUntilSubstr("\r\n", 0, &distance, target));
    EXPECT_EQ(distance, 5u);
    EXPECT_EQ(std::string(target.getString(), target.getSize()), std::string("ab\0cd", 5));
    // A piece that ends in NUL bytes loses them, as any append does, in a long text too.
    StringBuffer longNul;
    ASSERT_TRUE(longNul.appendBytesKeepNuls("ab\0\0\r\n0123456789abcdefghij", 26));
    StringBuffer trimmed("<");
    EXPECT_TRUE(longNul.appendUntilSubstr("\r\n", 0, &distance, trimmed));
    // The two NULs before CR LF count in the distance, 4, but are dropped from the end of the
    // appended piece.
    EXPECT_EQ(distance, 4u);
    EXPECT_EQ(str(trimmed), "<ab");
    // Into itself, with a line long enough for the block-at-a-time path.
    const std::string line(40, 'q');
    StringBuffer self;
    ASSERT_TRUE(self.append((line + "\r\n" + line).c_str()));
    // The expected text shows the 40-byte piece arrives intact, though the buffer grows while it
    // is both source and target.
    EXPECT_TRUE(self.appendUntilSubstr("\r\n", 0, &distance, self));
    EXPECT_EQ(distance, 40u);
    EXPECT_EQ(str(self), line + "\r\n" + line + line);
    // And with a short line, found within the first sixteen bytes.
    StringBuffer shortSelf;
    ASSERT_TRUE(shortSelf.append(("abc\r\n" + line).c_str()));
    EXPECT_TRUE(shortSelf.appendUntilSubstr("\r\n", 0, &distance, shortSelf));
    EXPECT_EQ(distance, 3u);
    EXPECT_EQ(str(shortSelf), "abc\r\n" + line + "abc");
}

// The edges of one call: where the marker sits, how long it is, and a source with nothing
// after the start. Sources over 16 bytes reach the block-at-a-time search.
TEST(StringBufferExtract, AppendUntilSubstrEdges)
{
    // A 40-byte filler takes the longer sources past 16 bytes.
    const std::string pad(40, 'x');
    // In the split row, the CR at 40 is followed by x, so the first whole CR LF sits at 82, after
    // 40 + 1 + 40 + 1 bytes. In the boundary row, --xoundary fails on its third byte, and
    // --boundary begins at 50.
    struct Case {
        std::string source;
        const char *marker;
        uint32_t start;
        bool found;
        uint32_t distance;
    } cases[] = {
        {"\r\nabc", "\r\n", 0, true, 0},                          // at the start
        {"abc\r\n", "\r\n", 0, true, 3},                          // at the end
        {pad + "\r\n", "\r\n", 0, true, 40},                      // at the end of a long text
        {pad.substr(0, 15) + "\r\n" + pad, "\r\n", 0, true, 15},   // across a 16-byte step
        {pad.substr(0, 31) + "\r\n" + pad, "\r\n", 0, true, 31},
        {pad + "\r", "\r\n", 0, false, 0},                         // first byte only, at the end
        {pad + "\r" + pad + "\n\r\n", "\r\n", 0, true, 82},       // split, then whole
        {pad + "\n" + pad, "\r\n", 0, false, 0},                   // absent
        {pad, "x", 7, true, 0},                                     // one-byte marker
        {pad + ";" + pad, ";", 3, true, 37},
        {pad + "--xoundary--boundary", "--boundary", 0, true, 50},  // first and last bytes alone
        {pad + "--boundar", "--boundary", 0, false, 0},             // cut off by the end
        {"", "\r\n", 0, false, 0},                                  // empty source
        {"ab", "abc", 0, false, 0},                                 // marker longer than the rest
        {std::string(200, 'y') + "\r\n", "\r\n", 0, true, 200},     // the target grows on the way
        {pad + "\r\n" + pad, "\r\n", 82, false, 0},                 // the start at the end
    };
    // Each target starts as <, so the check also shows the piece goes after existing text and a
    // miss appends nothing.
    for (const Case &c : cases) {
        StringBuffer sb;
        ASSERT_TRUE(sb.appendN(c.source.data(), static_cast<uint32_t>(c.source.size())));
        StringBuffer target("<");
        uint32_t distance = 99;
        EXPECT_EQ(sb.appendUntilSubstr(c.marker, c.start, &distance, target), c.found) << c.source;
        EXPECT_EQ(distance, c.distance) << c.source;
        // On a hit the target gains the bytes from start up to the marker; on a miss it stays <.
        const std::string expected = c.found ? "<" + c.source.substr(c.start, c.distance) : "<";
        EXPECT_EQ(str(target), expected) << c.source;
    }
}

// One call against a plain search, over the shapes where a block-at-a-time search and an
// in-place copy can go wrong: lengths around 16, 32 and 64, the marker at the start, at the end
// or cut off by it, filler that repeats the marker's first byte (overlapping starts), empty
// lines, a NUL byte before the marker, starts inside a block, and targets that are empty, on the
// heap, or in the 81-byte inline buffer with just and just not room for a 16-byte block.
TEST(StringBufferExtract, AppendUntilSubstrAgreesWithPlainSearch)
{
    const char *const markers[] = {"\r\n", "--", "\n", "abc"};
    const uint32_t lengths[] = {0, 1, 2, 3, 15, 16, 17, 18, 19, 31, 32, 33, 34, 47, 48, 49, 63, 64, 65, 66, 81, 130};
    const uint32_t starts[] = {0, 1, 15, 17};
    // 65 + 16 = 81 fills the inline buffer exactly, while 66 + 16 = 82 does not fit.
    const uint32_t prefills[] = {0, 65, 66, 200};
    // Where the marker is placed: nowhere, at offset 0 or 1, in the middle, flush with the end,
    // only its first byte in the last position, or twice with nothing between.
    enum Hit { kNone, kFirst, kSecond, kMiddle, kLast, kCut, kTwice };
    size_t checked = 0;
    for (const char *marker : markers) {
        const std::string m(marker);
        for (uint32_t length : lengths)
            for (int hit = kNone; hit <= kTwice; ++hit)
                for (char filler : {'x', m[0]})
                    for (bool nulBefore : {false, true}) {
                        // The filler is x or the marker's own first byte, so false starts can
                        // appear at every offset.
                        std::string source(length, filler);
                        auto place = [&](size_t at) {
                            if (at + m.size() <= source.size())
                                source.replace(at, m.size(), m);
                        };
                        // end is the last offset where the whole marker fits, or 0 for sources
                        // shorter than the marker. place skips any spot where the marker does not
                        // fit, so short sources stay plain filler.
                        const size_t end = length >= m.size() ? length - m.size() : 0;
                        if (hit == kFirst)
                            place(0);
                        else if (hit == kSecond)
                            place(1);
                        else if (hit == kMiddle)
                            place(length / 2);
                        else if (hit == kLast)
                            place(end);
                        else if (hit == kCut && length != 0)
                            source.replace(length - 1, 1, 1, m[0]); // only its first byte fits
                        else if (hit == kTwice) {
                            place(length / 3);
                            place(length / 3 + m.size()); // an empty line between the two
                        }
                        const size_t firstHit = source.find(m);
                        // A NUL goes just before the first hit when there is room for it, so the
                        // search must look past it.
                        if (nulBefore && firstHit != std::string::npos && firstHit != 0)
                            source[firstHit - 1] = '\0';
                        StringBuffer sb;
                        ASSERT_TRUE(sb.appendBytesKeepNuls(source.data(), length));
                        for (uint32_t start : starts)
                            for (uint32_t prefill : prefills) {
                                const std::string before(prefill, 'p');
                                StringBuffer target;
                                ASSERT_TRUE(target.append(before.c_str()));
                                uint32_t distance = 99;
                                const bool found = sb.appendUntilSubstr(marker, start, &distance, target);
                                // The plain search: a start at or past the end finds nothing;
                                // otherwise std::string::find runs from start.
                                const size_t at = start < length ? source.find(m, start) : std::string::npos;
                                std::string expected = before;
                                if (at != std::string::npos) {
                                    expected += source.substr(start, at - start);
                                    // A piece is appended as text: trailing NUL bytes go.
                                    while (!expected.empty() && expected.back() == '\0')
                                        expected.pop_back();
                                }
                                // On a miss the distance is expected to be 0, and the target must
                                // stay NUL-terminated after each call.
                                const uint32_t expectedDistance = at != std::string::npos ? uint32_t(at - start) : 0;
                                if (found != (at != std::string::npos) || distance != expectedDistance ||
                                    str(target) != expected || target.getString()[target.getSize()] != '\0')
                                    FAIL() << "marker \"" << m << "\" length " << length << " hit " << hit << " start "
                                           << start << " prefill " << prefill << ": found " << found << " distance "
                                           << distance << " target \"" << str(target) << "\"";
                                ++checked;
                            }
                    }
    }
    // 4 markers, 22 lengths, 7 placements, 2 fillers, 2 NUL choices, 4 starts and 4 prefills give
    // 39,424 checks, so the bound shows the loops ran.
    EXPECT_GT(checked, 10000u);
}

TEST(StringBufferExtract, GetBetween)
{
    StringBuffer sb("<a href=\"x.html\">link</a>");
    StringBuffer target;
    // The piece between the first href=" and the next quote is appended.
    EXPECT_TRUE(sb.getBetween("href=\"", "\"", target));
    EXPECT_EQ(str(target), "x.html");
    // An empty start, a null end, an absent start, or an end that does not follow the start each
    // give false and leave the target as it was.
    EXPECT_FALSE(sb.getBetween("", "\"", target));
    EXPECT_FALSE(sb.getBetween("href", nullptr, target));
    EXPECT_FALSE(sb.getBetween("src=", "\"", target));
    EXPECT_FALSE(sb.getBetween("</a>", "<", target));
    EXPECT_EQ(str(target), "x.html");
    // A long piece is appended whole.
    std::string longValue(700, 'v');
    StringBuffer big(("[" + longValue + "]").c_str());
    StringBuffer out;
    EXPECT_TRUE(big.getBetween("[", "]", out));
    EXPECT_EQ(str(out), longValue);
}

TEST(StringBufferExtract, GetParamValue)
{
    struct Case {
        const char *buffer;
        const char *name;
        bool found;
        const char *value;
    };
    // Surrounding whitespace in the name is ignored, but case is not, and an empty value still
    // counts as found. The target is cleared on failure too, so stale becomes empty.
    const Case cases[] = {
        {"text/plain; charset=utf-8", "charset", true, "utf-8"},
        {"text/plain; charset=utf-8; format=flowed", " charset\t", true, "utf-8"},
        {"a=1;b=2", "b", true, "2"},
        {"a=1;b=2", "B", false, ""},
        {"a=1;b=2", "c", false, ""},
        {"a=;b=2", "a", true, ""},
        {"a=1", nullptr, false, ""},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.buffer);
        StringBuffer target("stale");
        EXPECT_EQ(sb.getParamValue(c.name, target), c.found) << c.buffer;
        EXPECT_EQ(str(target), c.value);
    }
}

TEST(StringBufferExtract, PopAndSplit)
{
    StringBuffer path("dir/sub/file.txt");
    StringBuffer tail;
    // popAfterLastChar puts what follows the last slash into tail and cuts the path before the
    // slash. Without the character, the path is unchanged.
    EXPECT_TRUE(path.popAfterLastChar('/', tail));
    EXPECT_EQ(str(tail), "file.txt");
    EXPECT_EQ(str(path), "dir/sub");
    EXPECT_FALSE(path.popAfterLastChar('#', tail));
    EXPECT_EQ(str(path), "dir/sub");

    StringBuffer pair("user@example.org");
    StringBuffer before("[");
    StringBuffer after;
    // before is appended to, so the [ prefix survives; a failed split leaves the source unchanged.
    EXPECT_TRUE(pair.splitAtFirstChar('@', before, after));
    EXPECT_EQ(str(before), "[user");
    EXPECT_EQ(str(after), "example.org");
    EXPECT_FALSE(pair.splitAtFirstChar('#', before, after));
    EXPECT_EQ(str(pair), "user@example.org");
}

TEST(StringBufferExtract, StripDirectory)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    // Both slash kinds count as separators, and the last one decides: a\b/c gives c, and dir/
    // gives empty.
    for (const Case &c : {Case{"C:\\docs\\a.pdf", "a.pdf"}, Case{"/tmp/x/y.txt", "y.txt"}, Case{"dir/", ""},
                          Case{"plain.txt", "plain.txt"}, Case{"a\\b/c", "c"}, Case{"", ""}}) {
        StringBuffer sb(c.input);
        sb.stripDirectory();
        EXPECT_EQ(str(sb), c.expected) << c.input;
    }
    // A separator beyond the first 2,048 bytes is not seen.
    std::string longPath = "dir/" + std::string(3000, 'n') + "/tail";
    // Only the first 2,048 bytes survive, which are dir/ plus 2,044 n. The leading dir/ is
    // stripped, while the separator at offset 3,004 and the tail are dropped.
    StringBuffer sb(longPath.c_str());
    sb.stripDirectory();
    EXPECT_EQ(str(sb), std::string(2044, 'n'));
}

TEST(StringBufferExtract, OwnTextAsSourceAndTarget)
{
    StringBuffer words(std::string(80, 'w').c_str());
    // With its own text as source, all 80 w are copied, since there is no whitespace, and the
    // buffer grows past 80 bytes mid-copy.
    EXPECT_EQ(words.appendWord(words.getString()), 80u); // grows while reading itself
    EXPECT_EQ(str(words), std::string(160, 'w'));

    StringBuffer pair("left=right");
    StringBuffer after;
    // The source doubles as the before target: left is appended to pair's own text, which is
    // otherwise untouched, and after gets right.
    EXPECT_TRUE(pair.splitAtFirstChar('=', pair, after));
    EXPECT_EQ(str(pair), "left=rightleft");
    EXPECT_EQ(str(after), "right");
}
