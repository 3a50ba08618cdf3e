/*
 * Tests _voStringTable splitting, storage and sorting. splitAndAppend cuts text at a delimiter,
 * optionally honouring quotes and backslash escapes, and keeps empty pieces. appendSb and
 * getStringAt add entries and read them back with index checks. qsortCompare supplies the
 * comparison modes that vorlaneQsort uses on index arrays.
 */
#include "lib/core/MemUtils.h"
#include "lib/core/StringTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

// Uses a fresh StringBuffer per index because getStringAt appends to its target rather than
// replacing it.
std::vector<std::string> entries(_voStringTable &t)
{
    std::vector<std::string> out;
    for (int i = 0; i < t.numStrings(); ++i) {
        StringBuffer sb;
        EXPECT_TRUE(t.getStringAt(i, sb));
        out.emplace_back(sb.getString());
    }
    return out;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(StringTable, SplitKeepsEmptyPieces)
{
    struct Case {
        const char *text;
        bool quotes, escapes;
        Strings expected;
    };
    // A trailing delimiter yields a last empty piece, and empty text yields one empty piece. Quote
    // and escape handling keep the delimiter inside a piece while keeping the quote and backslash
    // characters themselves.
    std::vector<Case> cases = {
        {"a,,b", false, false, {"a", "", "b"}},
        {"", false, false, {""}},
        {"x,\"y,z\"", true, false, {"x", "\"y,z\""}},
        {"x,\"y,z\"", false, false, {"x", "\"y", "z\""}},
        {"a\\,b,c", true, true, {"a\\,b", "c"}},
        {"a\\,b,c", false, false, {"a\\", "b", "c"}},
        {"curve25519-sha256,ecdh-sha2-nistp256,", false, false, {"curve25519-sha256", "ecdh-sha2-nistp256", ""}},
    };
    for (const Case &c : cases) {
        _voStringTable t;
        ASSERT_TRUE(t.splitAndAppend(c.text, ',', c.quotes, c.escapes));
        EXPECT_EQ(entries(t), c.expected) << c.text;
    }
    // A null text succeeds with no entries, unlike "", which gives one empty entry.
    _voStringTable none;
    EXPECT_TRUE(none.splitAndAppend(nullptr, ',', false, false));
    EXPECT_EQ(none.numStrings(), 0);
}

TEST(StringTable, LongPiecesCrossTheLocalBlock)
{
    std::string longPiece(1000, 'q');
    std::string text = longPiece + ";" + longPiece + "x";
    _voStringTable t;
    ASSERT_TRUE(t.splitAndAppend(text.c_str(), ';', false, false));
    EXPECT_EQ(entries(t), (Strings{longPiece, longPiece + "x"}));
}

TEST(StringTable, AppendAndIndexBounds)
{
    _voStringTable *t = _voStringTable::create();
    ASSERT_NE(t, nullptr);
    StringBuffer empty;
    // With false as the first argument an empty buffer is refused; with true it is stored.
    EXPECT_FALSE(t->appendSb(false, empty));
    EXPECT_EQ(t->numStrings(), 0);
    EXPECT_TRUE(t->appendSb(true, empty));
    StringBuffer word("word");
    EXPECT_TRUE(t->appendSb(false, word));
    EXPECT_EQ(t->numStrings(), 2);
    StringBuffer out("pre-");
    // Indexes out of range return false and leave out untouched; a valid index appends to "pre-".
    EXPECT_FALSE(t->getStringAt(2, out));
    EXPECT_FALSE(t->getStringAt(-1, out));
    EXPECT_STREQ(out.getString(), "pre-");
    EXPECT_TRUE(t->getStringAt(1, out));
    EXPECT_STREQ(out.getString(), "pre-word");
    t->clear();
    EXPECT_EQ(t->numStrings(), 0);
    delete t;
}

TEST(StringTable, ComparatorModes)
{
    _voStringTable t;
    t.splitAndAppend("abd,ABC,b", ',', false, false);
    int32_t i0 = 0, i1 = 1, i2 = 2;
    // Entries 0, 1 and 2 are "abd", "ABC" and "b". Mode 10 compares bytes, 11 reverses it, 12
    // ignores case, 13 reverses 12, and 14 reports these two as equal. A null or out-of-range
    // index compares as 0.
    EXPECT_GT(t.qsortCompare(10, &i0, &i1), 0); // "abd" after "ABC" byte-wise
    EXPECT_LT(t.qsortCompare(11, &i0, &i1), 0);
    EXPECT_GT(t.qsortCompare(12, &i0, &i1), 0); // "abd" after "ABC" ignoring case too
    EXPECT_LT(t.qsortCompare(12, &i1, &i0), 0);
    EXPECT_GT(t.qsortCompare(13, &i1, &i0), 0);
    EXPECT_EQ(t.qsortCompare(14, &i0, &i1), 0);
    EXPECT_EQ(t.qsortCompare(10, nullptr, &i1), 0);
    int32_t out = 7;
    EXPECT_EQ(t.qsortCompare(10, &out, &i1), 0);

    std::vector<int32_t> order = {i0, i1, i2};
    // Sorting with mode 12 gives ABC, abd, b, that is indexes 1, 0, 2.
    vorlaneQsort(order.data(), order.size(), sizeof(int32_t), 12, &t);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 0, 2}));
}
