/*
 * Tests for ParseEngine, a cursor-driven scanner over a text it holds. Each capture method copies
 * characters from the cursor into a StringBuffer until a stop condition and leaves the cursor on
 * the stop character, so a later nextChar() returns it. The seek methods move the cursor without
 * copying, and the skip methods step over runs of given characters. The last test replaces and
 * extends the text in place and checks that the cursor and the remaining text stay consistent.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/TextScanner.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

namespace {

// Runs any capture method that has the signature uint32_t(const char *, StringBuffer &) through a
// member pointer and returns only the captured text. The count it returns is dropped.
std::string take(ParseEngine &p, uint32_t (ParseEngine::*op)(const char *, StringBuffer &), const char *set)
{
    StringBuffer sb;
    (p.*op)(set, sb);
    return sb.getString();
}

} // namespace

TEST(ParseEngine, CaptureToCharAndEnd)
{
    ParseEngine p;
    p.setString("key: value");
    StringBuffer sb;
    // "key" is 3 characters. The ':' is not consumed, which is why the following nextChar() yields
    // it.
    EXPECT_EQ(p.captureToChar(':', sb), 3u);
    EXPECT_STREQ(sb.getString(), "key");
    EXPECT_EQ(p.nextChar(), ':');
    sb.clear();
    // '#' never occurs, so the capture runs to the end. The cursor then equals the full length, 10
    // for "key: value", and nextChar() at the end gives '\0'.
    p.captureToChar('#', sb);
    EXPECT_STREQ(sb.getString(), " value");
    EXPECT_TRUE(p.atEnd());
    EXPECT_EQ(p.nextChar(), '\0');
    EXPECT_EQ(p.getCursor(), 10);
}

TEST(ParseEngine, CaptureOutsideQuotes)
{
    struct Case {
        const char *text;
        const char *captured;
        const char *rest;
    };
    // Either quote kind shields the delimiter, and a quote of the other kind inside counts as a
    // plain character. An unclosed quote ("a=\"x;y") does not shield the ';', so the scan still
    // stops there.
    for (Case c : {Case{"a=\"x;y\";b", "a=\"x;y\"", ";b"}, Case{"a='x;y';b", "a='x;y'", ";b"},
                   Case{"a=\"x';y\";b", "a=\"x';y\"", ";b"}, Case{"a=\"x;y", "a=\"x", ";y"},
                   Case{"plain", "plain", ""}}) {
        ParseEngine p;
        p.setString(c.text);
        StringBuffer sb;
        p.captureToCharOutsideQuotes(';', sb);
        EXPECT_STREQ(sb.getString(), c.captured) << c.text;
        EXPECT_STREQ(p.remaining(), c.rest) << c.text;
    }
}

TEST(ParseEngine, CaptureToSets)
{
    ParseEngine p;
    p.setString("ab,c;d");
    StringBuffer sb;
    // Stops at the first member of the set, ',' at index 2, and returns the 2 characters copied.
    EXPECT_EQ(p.captureToAnyOf(";,", sb), 2u);
    EXPECT_STREQ(sb.getString(), "ab");
    EXPECT_EQ(p.nextChar(), ',');
    // An empty or null stop set copies nothing and returns 0.
    EXPECT_EQ(p.captureToAnyOf("", sb), 0u);
    EXPECT_EQ(p.captureToAnyOf(nullptr, sb), 0u);

    p.setString("a\\;b;c");
    // The backslash-escaped ';' is not a stop, and the backslash itself stays in the captured
    // text.
    EXPECT_EQ(take(p, &ParseEngine::captureToAnyOfUnescaped, ";"), "a\\;b");
    EXPECT_STREQ(p.remaining(), ";c");

    // Only the first n bytes of the stop list count.
    p.setString("hello world=x");
    // With 2 only "=o" counts, so the space does not stop the scan and the first 'o' ends it after
    // "hell".
    EXPECT_EQ(take(p, &ParseEngine::captureToAnyOf2, "=o "), "hell");
    p.setString("a b\tc\r\nd");
    // Space is not among the 4 stops, so the capture runs through "a b" and ends at the tab.
    EXPECT_EQ(take(p, &ParseEngine::captureToAnyOf4, "\r\n\t="), "a b");
    p.setString("abcdefgh");
    // Only "xyzwv" counts here, so the trailing 'h' is not a stop and the whole text is captured.
    // With 7, 'h' is included and the capture stops before it.
    EXPECT_EQ(take(p, &ParseEngine::captureToAnyOf5, "xyzwvh"), "abcdefgh");
    p.setString("abcdefgh");
    EXPECT_EQ(take(p, &ParseEngine::captureToAnyOf7, "xyzwvuh"), "abcdefg");
}

TEST(ParseEngine, CaptureBalanced)
{
    ParseEngine p;
    p.setString("a(b)c)d");
    StringBuffer sb;
    // Depth 1 means the scan starts as if one '(' were already open. "(b)" raises the depth and
    // lowers it again, and the ')' after 'c' closes the open one. The closer is kept in the
    // capture and the cursor moves past it.
    EXPECT_TRUE(p.captureBalanced('(', ')', 1, sb));
    EXPECT_STREQ(sb.getString(), "a(b)c)");
    EXPECT_STREQ(p.remaining(), "d");
    sb.clear();
    // Depth 0 is already balanced, so the call succeeds and captures nothing.
    EXPECT_TRUE(p.captureBalanced('(', ')', 0, sb));
    EXPECT_EQ(sb.getSize(), 0u);

    // 300 characters, one '(' and 200 more, with no closer at all. The call fails, yet everything
    // is still captured and the cursor ends at the end.
    std::string deep = std::string(300, 'x') + "(" + std::string(200, 'y');
    p.setString(deep.c_str());
    EXPECT_FALSE(p.captureBalanced('(', ')', 1, sb));
    EXPECT_EQ(std::string(sb.getString()), deep);
    EXPECT_TRUE(p.atEnd());
}

TEST(ParseEngine, SeeksAndSkips)
{
    ParseEngine p;
    p.setString("ab<c>");
    // '<' at index 2 comes before any '>', so the seek stops on it and reports false. With '#' as
    // the blocker, it reaches '>' at index 4 and reports true.
    EXPECT_FALSE(p.seekCharBefore('>', '<'));
    EXPECT_EQ(p.getCursor(), 2);
    EXPECT_TRUE(p.seekCharBefore('>', '#'));
    EXPECT_EQ(p.getCursor(), 4);
    p.setString("abc");
    // If neither character occurs, running to the end counts as success.
    EXPECT_TRUE(p.seekCharBefore('>', '<'));
    EXPECT_TRUE(p.atEnd());

    p.setString("<HTML><Meta charset=x>");
    // The case-insensitive seek stops at the start of the match, index 6. A failed seek leaves the
    // cursor where it was.
    EXPECT_TRUE(p.seekToNoCase("<meta"));
    EXPECT_EQ(p.getCursor(), 6);
    EXPECT_FALSE(p.seekToNoCase("<body"));
    EXPECT_EQ(p.getCursor(), 6);
    // seekPast lands just after the needle. The second seekPast fails because no later "charset="
    // remains.
    EXPECT_TRUE(p.seekPast("charset="));
    EXPECT_EQ(p.nextChar(), 'x');
    EXPECT_FALSE(p.seekPast("charset="));

    p.setString("Content-Type: text/plain; CHARSET=utf-8");
    StringBuffer sb;
    // The needle is matched ignoring case but copied as it appears in the text, here "CHARSET=".
    // On failure the cursor does not move.
    EXPECT_TRUE(p.captureThroughNoCase("charset=", sb));
    EXPECT_STREQ(sb.getString(), "Content-Type: text/plain; CHARSET=");
    EXPECT_STREQ(p.remaining(), "utf-8");
    EXPECT_FALSE(p.captureThroughNoCase("boundary", sb));
    EXPECT_STREQ(p.remaining(), "utf-8");

    p.setString(" \t\r\n value");
    p.skipAnyOf4(' ', '\t', '\r', '\n');
    EXPECT_STREQ(p.remaining(), "value");
    p.setString("--==x");
    // Skips any run of '-' and '='. An empty set skips nothing.
    p.skipChars("-=");
    EXPECT_STREQ(p.remaining(), "x");
    p.skipChars("");
    EXPECT_STREQ(p.remaining(), "x");
}

TEST(ParseEngine, TextReplacementAndGrowth)
{
    DataBuffer db;
    // The trailing zero bytes end the text, so the engine sees "abc".
    db.append("abc\0\0", 5);
    ParseEngine p(db);
    EXPECT_STREQ(p.getText(), "abc");
    p.nextChar();
    // Appending extends the text without moving the cursor. A null pointer or a zero length is
    // refused with false.
    EXPECT_TRUE(p.appendBytes("def", 3));
    EXPECT_FALSE(p.appendBytes(nullptr, 3));
    EXPECT_FALSE(p.appendBytes("x", 0));
    EXPECT_EQ(p.getCursor(), 1);
    EXPECT_STREQ(p.remaining(), "bcdef");
    // The engine's own text as the new text.
    p.setString(p.getText() + 2);
    EXPECT_STREQ(p.getText(), "cdef");
    EXPECT_EQ(p.getCursor(), 0);
    // Appending 4 bytes taken from its own text duplicates it.
    p.appendBytes(p.getText(), 4);
    EXPECT_STREQ(p.getText(), "cdefcdef");

    p.setString("a,b,c,d");
    p.nextChar();
    p.nextChar();
    // The cursor is on 'b' at index 2. Only the commas at or after the cursor, at indexes 3 and 5,
    // are removed; the one at index 1 stays.
    p.removeCharAfterCursor(',');
    EXPECT_STREQ(p.getText(), "a,bcd");
}
