// The fingerprint set, the cache object and the string array.
#include "lib/runtime/ClsStringArray.h"
#include "lib/runtime/StringSeen.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"

#include "platform/posix/CodePage.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vorlane::test {
namespace {

// djb2 as the set defines it, over signed bytes.
uint32_t djb2(const std::string &s, bool backward)
{
    // The hash starts from 5381 and is multiplied by 33 before each byte is added, wrapping modulo
    // 2^32.
    uint32_t h = 5381;
    // Backward mode covers at most the first 256 bytes and walks them from the last of those down
    // to byte 0. Forward mode stops at the first NUL, so the test strings, which hold none, are
    // hashed whole.
    size_t n = backward ? std::min<size_t>(s.size(), 256) : s.find('\0') == std::string::npos ? s.size() : s.find('\0');
    for (size_t k = 0; k < n; ++k) {
        char c = backward ? s[n - 1 - k] : s[k];
        // Each byte is sign-extended before it is added, so a high byte such as 0xE9 adds
        // 0xFFFFFFE9 rather than 233.
        h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
}

TEST(StringSeenTest, Fingerprint)
{
    // The cases are an empty string, plain ASCII, high bytes that sign-extend, and a 304-byte
    // string, longer than the 256 bytes the backward half sees.
    for (std::string s : {std::string(""), std::string("abc"), std::string("\xE9\xFF high bytes"), std::string(300, 'q') + "tail"}) {
        StringBuffer sb;
        sb.appendN(s.data(), static_cast<uint32_t>(s.size()));
        // The backward hash fills the high 32 bits and the forward hash the low 32. For the 300
        // 'q' plus "tail" string, the high half sees only 256 'q's while the low half sees all 304
        // bytes.
        uint64_t expected = (static_cast<uint64_t>(djb2(s, true)) << 32) | djb2(s, false);
        EXPECT_EQ(StringSeen::fingerprint(sb), expected) << s.size();
    }
    StringBuffer empty;
    // With no bytes neither loop runs, so both halves stay at the start value 5381.
    EXPECT_EQ(StringSeen::fingerprint(empty), (5381ULL << 32) | 5381ULL);
}

TEST(StringSeenTest, AddTwiceThenContains)
{
    StringSeen *set = StringSeen::create(521);
    ASSERT_NE(set, nullptr);
    StringBuffer a("alpha");
    EXPECT_FALSE(set->contains(a));
    // addString answers true only for a string not yet in the set, so the second add of the same
    // text reports false.
    EXPECT_TRUE(set->addString(a));
    EXPECT_FALSE(set->addString(a));
    EXPECT_TRUE(set->contains(a));
    delete set;
    // A size of zero yields no set at all.
    EXPECT_EQ(StringSeen::create(0), nullptr);
}

TEST(StringSeenTest, SameFirst256BytesDifferentLength)
{
    StringSeen *set = StringSeen::create(7);
    StringBuffer a((std::string(256, 'x') + "1").c_str());
    StringBuffer b((std::string(256, 'x') + "12").c_str());
    // Both strings share their first 256 bytes, so their backward halves are equal. The forward
    // half covers the whole string, so the fingerprints still differ and both adds count as new.
    EXPECT_NE(StringSeen::fingerprint(a), StringSeen::fingerprint(b));
    EXPECT_TRUE(set->addString(a));
    EXPECT_TRUE(set->addString(b));
    delete set;
}

TEST(StringSeenTest, OneBucketHoldsMany)
{
    // Even at the smallest size the set keeps all 50 words, finds each one and rejects each
    // repeat.
    StringSeen *set = StringSeen::create(1);
    std::vector<std::string> words;
    for (int i = 0; i < 50; ++i)
        words.push_back("w" + std::to_string(i));
    for (const auto &w : words)
        EXPECT_TRUE(set->addString(StringBuffer(w.c_str())));
    for (const auto &w : words) {
        EXPECT_TRUE(set->contains(StringBuffer(w.c_str())));
        EXPECT_FALSE(set->addString(StringBuffer(w.c_str())));
    }
    EXPECT_FALSE(set->contains(StringBuffer("absent")));
    delete set;
}

TEST(ClsCacheTest, CreateAndRelease)
{
    ClsCache *c = ClsCache::createNew();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isValidObject());
    EXPECT_EQ(c->getRefCount(), 1);
    c->decRefCount();
}

// ---- string array -------------------------------------------------------------------------------

struct ArrayOwner {
    ArrayOwner() : a(ClsStringArray::createNew()) {}
    // The owner holds the single reference that createNew returns and drops it when the test case
    // ends.
    ~ArrayOwner() { a->decRefCount(); }
    // Reads every entry through getStringXs, so the result shows the read-side changes: line-end
    // conversion and skipping a byte order mark.
    std::vector<std::string> all()
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < a->get_Count(); ++i) {
            XString xs;
            a->getStringXs(i, xs);
            out.push_back(xs.getUtf8());
        }
        return out;
    }
    ClsStringArray *a;
    LogNull log;
};

TEST(ClsStringArrayTest, AppendLinesCases)
{
    struct Case {
        const char *text;
        bool unique;
        std::vector<std::string> expected;
    };
    // Unique drops the repeated "a", and CRLF counts as a line break. A blank middle line is kept
    // as "". One trailing newline adds no entry, but a second adds an empty one, and empty text
    // adds nothing.
    const Case cases[] = {
        {"a\nb\na", true, {"a", "b"}},
        {"a\nb\na", false, {"a", "b", "a"}},
        {"a\r\n\r\nb", false, {"a", "", "b"}},
        {"a\nb\n", false, {"a", "b"}},
        {"a\nb\n\n", false, {"a", "b", ""}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        ArrayOwner o;
        o.a->put_Unique(c.unique);
        EXPECT_TRUE(o.a->appendLines(StringBuffer(c.text), o.log));
        EXPECT_EQ(o.all(), c.expected) << c.text;
    }
}

TEST(ClsStringArrayTest, UniqueSeesStringsAddedBefore)
{
    ArrayOwner o;
    o.a->appendLines(StringBuffer("x"), o.log);
    // Unique is switched on only after "x" was stored, yet the later "x" is still rejected, so the
    // set also covers strings added earlier.
    o.a->put_Unique(true);
    o.a->appendLines(StringBuffer("x\ny"), o.log);
    EXPECT_EQ(o.all(), (std::vector<std::string>{"x", "y"}));
}

TEST(ClsStringArrayTest, TrimNormalisesAtOnce)
{
    ArrayOwner o;
    o.a->appendLines(StringBuffer("  x\ny "), o.log);
    EXPECT_STREQ(o.a->getStringAt(0), "  x");
    // Turning Trim on rewrites the stored entries at once, not only later additions.
    o.a->put_Trim(true);
    EXPECT_STREQ(o.a->getStringAt(0), "x");
    EXPECT_STREQ(o.a->getStringAt(1), "y");
    o.a->put_Trim(true); // same value: nothing
    EXPECT_EQ(o.all(), (std::vector<std::string>{"x", "y"}));
}

TEST(ClsStringArrayTest, LineEndsFollowTheCrlfFlag)
{
    ArrayOwner o;
    StringBuffer withLf("one\ntwo");
    o.a->appendSbRaw(nullptr);
    ExtPtrArraySb src;
    src.setOwnsObjects(true);
    src.appendString("one\ntwo");
    // Crlf is on by default, so the LF line ends in strings copied from another array come back as
    // CRLF. With Crlf off, getStringXs returns them with LF.
    o.a->appendFromArray(src);
    EXPECT_STREQ(o.a->getStringAt(0), "one\r\ntwo");
    o.a->put_Crlf(false);
    XString xs;
    o.a->getStringXs(0, xs);
    EXPECT_STREQ(xs.getUtf8(), "one\ntwo");
}

TEST(ClsStringArrayTest, JoinLines)
{
    ArrayOwner o;
    o.a->appendLines(StringBuffer("a\nb"), o.log);
    XString out;
    EXPECT_TRUE(o.a->getAsText(out));
    // getAsText joins the entries with CRLF while Crlf is on and with LF after it is turned off.
    EXPECT_STREQ(out.getUtf8(), "a\r\nb");
    o.a->put_Crlf(false);
    o.a->getAsText(out);
    EXPECT_STREQ(out.getUtf8(), "a\nb");
}

TEST(ClsStringArrayTest, GetStringOutOfRange)
{
    ArrayOwner o;
    o.a->appendLines(StringBuffer("a"), o.log);
    XString out;
    out.setFromUtf8("stale");
    // An index past the end fails and also empties the output instead of leaving "stale" in it. A
    // negative index fails too, and getStringAt answers null.
    EXPECT_FALSE(o.a->GetString(1, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(o.a->GetString(-1, out));
    EXPECT_EQ(o.a->getStringAt(5), nullptr);
    EXPECT_TRUE(o.a->GetString(0, out));
    EXPECT_STREQ(out.getUtf8(), "a");
    XString err;
    o.a->get_LastErrorText(err);
    // The last error text holds the log of the most recent public call, the successful
    // GetString(0): its context and a version line.
    EXPECT_STREQ(err.getUtf8(), "VorlaneLog:\r\n  GetString:\r\n    VorlaneVersion: 1.0.0.0\r\n  --GetString\r\n--VorlaneLog\r\n");
}

TEST(ClsStringArrayTest, RawStringsStayExactlyAsAdded)
{
    ArrayOwner o;
    // Raw appends bypass Trim and Unique. Both identical copies are kept with their spaces and
    // embedded newline, and Unique reads back false afterwards.
    o.a->put_Trim(true);
    o.a->put_Unique(true);
    EXPECT_TRUE(o.a->appendSbRaw(StringBuffer::createFrom("  keep\nme  ")));
    EXPECT_TRUE(o.a->appendSbRaw(StringBuffer::createFrom("  keep\nme  ")));
    XString out;
    EXPECT_TRUE(o.a->GetString(0, out));
    EXPECT_STREQ(out.getUtf8(), "  keep\nme  ");
    EXPECT_EQ(o.a->get_Count(), 2);
    EXPECT_FALSE(o.a->get_Unique());
}

TEST(ClsStringArrayTest, ByteOrderMarkIsSkippedOnRead)
{
    ArrayOwner o;
    // The three byte-order-mark bytes at the start of the stored line are left out when it is
    // read.
    o.a->appendLines(StringBuffer("\xEF\xBB\xBFhello"), o.log);
    XString out;
    o.a->getStringXs(0, out);
    EXPECT_STREQ(out.getUtf8(), "hello");
}

TEST(ClsStringArrayTest, LargeBatchGetsABiggerSet)
{
    ArrayOwner o;
    std::string text;
    // Of the 2000 lines, 500 repeat earlier values (i % 1500), so with Unique on exactly 1500
    // entries remain.
    for (int i = 0; i < 2000; ++i)
        text += "line" + std::to_string(i % 1500) + "\n";
    o.a->put_Unique(true);
    EXPECT_TRUE(o.a->appendLines(StringBuffer(text.c_str()), o.log));
    EXPECT_EQ(o.a->get_Count(), 1500);
}

TEST(ClsStringArrayTest, LoadFromAnsiFile)
{
    // Code page 1252 applies for this scope only. The file has no byte order mark, so byte 0xE9 is
    // read as ANSI and comes back in UTF-8, and the trailing CRLF adds no empty entry.
    platform::ScopedAnsiCodePage cp(1252);
    std::string path = vorlane::testsupport::uniqueTempPath("string_array.txt");
    {
        std::ofstream f(path, std::ios::binary);
        f << "caf\xE9\r\nsecond\r\n";
    }
    ArrayOwner o;
    EXPECT_TRUE(o.a->loadFromFileUtf8(path.c_str(), o.log));
    EXPECT_EQ(o.all(), (std::vector<std::string>{"caf\xC3\xA9", "second"}));
    std::remove(path.c_str());
    // A file that cannot be opened makes the load fail.
    EXPECT_FALSE(o.a->loadFromFileUtf8("/nonexistent/dir/file.txt", o.log));
}

TEST(ClsStringArrayTest, LoadFromFileHonoursByteOrderMarks)
{
    // "caf\u00e9\r\nzwei\r\n" with each mark a text editor writes.
    const std::string le("\xFF\xFE" "c\0a\0f\0\xE9\0\r\0\n\0z\0w\0e\0i\0\r\0\n\0", 26);
    // Both UTF-16 strings are built with an explicit length of 26 (a 2-byte mark plus 12 two-byte
    // units) because their bytes include NULs.
    const std::string be("\xFE\xFF" "\0c\0a\0f\0\xE9\0\r\0\n\0z\0w\0e\0i\0\r\0\n", 26);
    const std::string utf8("\xEF\xBB\xBF" "caf\xC3\xA9\r\nzwei\r\n");
    for (const std::string &bytes : {le, be, utf8}) {
        vorlane::testsupport::TempFile file("marked.txt");
        ASSERT_TRUE(vorlane::testsupport::writeFile(file.path(), bytes));
        ArrayOwner o;
        EXPECT_TRUE(o.a->loadFromFileUtf8(file.path().c_str(), o.log));
        // Every encoding must give the same two UTF-8 entries.
        EXPECT_EQ(o.all(), (std::vector<std::string>{"caf\xC3\xA9", "zwei"})) << bytes.size();
    }
}

TEST(ClsStringArrayTest, ClearEmptiesTheArrayAndTheSet)
{
    ArrayOwner o;
    o.a->put_Unique(true);
    o.a->appendLines(StringBuffer("a\nb"), o.log);
    // Clear empties the uniqueness set as well as the array, so adding "a" again with Unique still
    // on succeeds.
    EXPECT_TRUE(o.a->Clear());
    EXPECT_EQ(o.a->get_Count(), 0);
    o.a->appendLines(StringBuffer("a"), o.log);
    EXPECT_EQ(o.all(), (std::vector<std::string>{"a"}));
}

} // namespace
} // namespace vorlane::test
