/*
 * Checks the parameter set and the key/value pair it stores. The ParamSet tests fill a _voParamSet
 * by parsing a query string or by calling addParam. They then read it back through pairsOf, so
 * order and content are compared in one equality check against a literal list. StringPair is
 * tested alone, showing that its key and value sides come into being only when asked for.
 */
#include "lib/core/ParamSet.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringPair.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vorlane;

namespace {

// Collects every pair in index order from 0 to getNumParams() - 1. A false return from
// getParamByIndex inside that range fails the test, but whatever the two buffers hold is still
// appended.
std::vector<std::pair<std::string, std::string>> pairsOf(const _voParamSet &set)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < set.getNumParams(); ++i) {
        StringBuffer name, value;
        EXPECT_TRUE(set.getParamByIndex(i, name, value));
        out.emplace_back(name.getString(), value.getString());
    }
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(StringPair, SidesAreCreatedLazily)
{
    // An empty key leaves the key side absent: hasKey is false, yet getKeyStr still gives an empty
    // string.
    StringPair *pair = StringPair::createFrom("", "v");
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(pair->hasKey());
    EXPECT_STREQ(pair->getKeyStr(), "");
    EXPECT_STREQ(pair->getValueStr(), "v");
    // getKeySb creates the key side on demand, empty. Later edits through the returned pointer
    // show up in getKeyStr.
    StringBuffer *key = pair->getKeySb();
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(pair->hasKey());
    EXPECT_EQ(key->getSize(), 0u);
    key->append("k");
    EXPECT_STREQ(pair->getKeyStr(), "k");
    // Repeated calls hand back the same buffer pointer.
    EXPECT_EQ(pair->getValueSb(), pair->getValueSb());
    delete pair;

    StringPair *empty = StringPair::create();
    EXPECT_FALSE(empty->hasKey());
    EXPECT_FALSE(empty->hasValue());
    EXPECT_STREQ(empty->getValueStr(), "");
    // Null inputs are accepted and leave the value side absent.
    StringPair *nulls = StringPair::createFrom(nullptr, nullptr);
    EXPECT_FALSE(nulls->hasValue());
    delete empty;
    delete nulls;
}

TEST(ParamSet, ParsesQueryStrings)
{
    _voParamSet set;
    // With the flag true, the empty segment (&&) and the segment with no name (=z) are dropped. B
    // comes back lowercased as b, %20 decodes to a space, and c, which has no '=', gets an empty
    // value.
    ASSERT_TRUE(set.parseQueryString("a=1&&B=x%20y&=z&c", true));
    EXPECT_EQ(pairsOf(set), (Pairs{{"a", "1"}, {"b", "x y"}, {"c", ""}}));

    _voParamSet raw;
    // With false, the name keeps its case and repeated names stay as separate pairs. '+' becomes a
    // space while %2B gives a literal '+', %e9 becomes the single byte 0xE9, and only the first
    // '=' splits name from value.
    ASSERT_TRUE(raw.parseQueryString("Q=a+b%2Bc&Q=%41%e9&k=v=w", false));
    EXPECT_EQ(pairsOf(raw), (Pairs{{"Q", "a b+c"}, {"Q", "A\xE9"}, {"k", "v=w"}}));

    // An '&' inside double quotes or after a backslash does not split.
    _voParamSet quoted;
    ASSERT_TRUE(quoted.parseQueryString("n=\"a&b\"&m=c\\&d", false));
    EXPECT_EQ(pairsOf(quoted), (Pairs{{"n", "\"a&b\""}, {"m", "c\\&d"}}));
    // A null string is accepted and appends nothing, so the two earlier pairs stay.
    EXPECT_TRUE(quoted.parseQueryString(nullptr, false));
    EXPECT_EQ(quoted.getNumParams(), 2);
}

TEST(ParamSet, AddParamReplacesOrKeepsDuplicates)
{
    _voParamSet set;
    // A null name is refused.
    EXPECT_FALSE(set.addParam(nullptr, "x", true));
    set.addParam("a", "1", true);
    set.addParam("b", "2", true);
    set.addParam("a", "3", true);
    // After this call the only pair named a is the new one, and it sits after b. So the earlier a
    // pairs were removed and the new pair was appended at the end.
    ASSERT_TRUE(set.addParam("a", "2", false));
    EXPECT_EQ(pairsOf(set), (Pairs{{"b", "2"}, {"a", "2"}}));
    set.addParam("e", "", true);
    // An empty value is stored without creating the value side.
    EXPECT_FALSE(set.pairAt(2)->hasValue());
    StringBuffer n, v;
    // Index 3 is one past the three pairs b, a and e.
    EXPECT_FALSE(set.getParamByIndex(3, n, v));
}

TEST(ParamSet, CopySortAndClear)
{
    _voParamSet set;
    set.parseQueryString("z=26&b=2&m=13", false);
    _voParamSet copy;
    copy.addParam("old", "x", true);
    // The earlier pair old is gone, so copyFrom replaces the contents rather than adding to them.
    ASSERT_TRUE(copy.copyFrom(set));
    EXPECT_EQ(pairsOf(copy), pairsOf(set));
    // Mode 10 sorts by name ascending, and mode 11 puts z first.
    copy.sortWith(10, &copy);
    EXPECT_EQ(pairsOf(copy), (Pairs{{"b", "2"}, {"m", "13"}, {"z", "26"}}));
    copy.sortWith(11, &copy);
    EXPECT_EQ(pairsOf(copy)[0].first, "z");
    // A mode the comparator does not know compares as equal, even with null arguments.
    EXPECT_EQ(copy.qsortCompare(99, nullptr, nullptr), 0);
    copy.clearParams();
    EXPECT_EQ(copy.getNumParams(), 0);
    // Clearing the copy leaves the source at three pairs, so the two sets do not share their
    // pairs.
    EXPECT_EQ(set.getNumParams(), 3);
}
