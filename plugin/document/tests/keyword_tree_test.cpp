// The multi-keyword tree: every occurrence, overlapping and nested, against a brute-force count.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "plugin/document/KeywordTree.h"

namespace {

// Collects each match as its end index and keyword in a multiset, so a comparison ignores the
// order in which Search reports matches but still counts repeated matches.
std::multiset<std::pair<int, std::u16string>> found(const CArray<CSearchMatch> &matches) {
    std::multiset<std::pair<int, std::u16string>> out;
    for (const CSearchMatch &m : matches)
        out.emplace(m.end, m.keyword.Str());
    return out;
}

// Adds the words with references 1, 2, 3 and so on in list order, then builds. Build has to follow
// the last AddKeyword for those words to be searched. The tree is returned so a test can call
// Search on the result directly.
CKeywordTree &built(CKeywordTree &tree, std::initializer_list<const char16_t *> words) {
    uintptr_t ref = 1;
    for (const char16_t *w : words)
        tree.AddKeyword(w, ref++);
    tree.Build();
    return tree;
}

} // namespace

// A match's end is the index of the keyword's last character. In "ushers", "she" covers 1..3, so
// its end is 3, and "hers" covers 2..5, so its end is 5.
TEST(KeywordTree, FindsOverlappingAndNestedOccurrences) {
    struct Case {
        std::initializer_list<const char16_t *> words;
        const char16_t *text;
        std::multiset<std::pair<int, std::u16string>> expected;
    } cases[] = {
        {{u"he", u"she", u"his", u"hers"}, u"ushers", {{3, u"she"}, {3, u"he"}, {5, u"hers"}}},
        {{u"aa"}, u"aaaa", {{1, u"aa"}, {2, u"aa"}, {3, u"aa"}}},
        {{u"Smith", u"John Smith"}, u"to John Smith.", {{12, u"Smith"}, {12, u"John Smith"}}},
        {{u"abc"}, u"xyz", {}},
        {{u"\u4e2d\u6587", u"\u6587"}, u"\u4e2d\u6587\u6587", {{1, u"\u4e2d\u6587"}, {1, u"\u6587"}, {2, u"\u6587"}}},
    };
    for (const Case &c : cases) {
        CKeywordTree tree;
        CArray<CSearchMatch> matches;
        ASSERT_TRUE(built(tree, c.words).Search(c.text, matches));
        EXPECT_EQ(found(matches), c.expected) << CStringA(CStringW(c.text)).GetString();
        // The length must equal the keyword's length, so a match starts at end - length + 1.
        for (const CSearchMatch &m : matches)
            EXPECT_EQ(m.length, m.keyword.GetLength());
    }
}

TEST(KeywordTree, EqualKeywordKeepsTheLastReferenceAndSearchNeedsABuild) {
    CKeywordTree tree;
    CArray<CSearchMatch> matches;
    matches.Add(CSearchMatch{});
    tree.AddKeyword(u"acme", 1);
    // Searching before Build returns false and leaves the placeholder match in the array.
    EXPECT_FALSE(tree.Search(u"acme", matches));
    EXPECT_EQ(matches.GetSize(), 1); // untouched
    tree.AddKeyword(u"acme", 2);
    tree.Build();
    ASSERT_TRUE(tree.Search(u"an acme", matches));
    // The single match replaces the placeholder, so Search clears the array rather than appending
    // to it. In "an acme", "acme" covers 3..6, which gives end 6.
    ASSERT_EQ(matches.GetSize(), 1);
    EXPECT_EQ(matches[0].reference, 2u);
    EXPECT_EQ(matches[0].end, 6);
    tree.AddKeyword(u"an", 3); // not searched until the next build
    ASSERT_TRUE(tree.Search(u"an acme", matches));
    EXPECT_EQ(matches.GetSize(), 1);
    tree.Clear();
    EXPECT_FALSE(tree.IsBuilt());
    EXPECT_EQ(tree.KeywordCount(), 0);
}

TEST(KeywordTree, AgreesWithBruteForceOnRandomTexts) {
    // The fixed seed makes every run draw the same words and texts.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::u16string> words;
        CKeywordTree tree;
        // Twelve words of one to four letters drawn from a, b and c often repeat, so duplicate
        // keywords are exercised.
        for (int i = 0; i < 12; ++i) {
            std::u16string w;
            for (int n = 1 + int(rng() % 4); n > 0; --n)
                w += char16_t(u'a' + rng() % 3);
            words.push_back(w);
            tree.AddKeyword(CStringW(w), 0);
        }
        tree.Build();
        std::u16string text;
        for (int n = 0; n < 200; ++n)
            text += char16_t(u'a' + rng() % 3);
        std::multiset<std::pair<int, std::u16string>> expected;
        // Each distinct word is counted once, because a repeated equal keyword is reported once,
        // as the previous test shows.
        std::set<std::u16string> unique(words.begin(), words.end());
        for (const std::u16string &w : unique)
            for (size_t p = text.find(w); p != std::u16string::npos; p = text.find(w, p + 1))
                expected.emplace(int(p + w.size() - 1), w);
        CArray<CSearchMatch> matches;
        ASSERT_TRUE(tree.Search(CStringW(text), matches));
        ASSERT_EQ(found(matches), expected);
    }
}

TEST(KeywordTree, SortsByLengthThenEnd) {
    CArray<CSearchMatch> matches;
    for (auto [end, length] : {std::pair{5, 2}, {3, 4}, {1, 2}, {9, 4}})
        matches.Add(CSearchMatch{end, length, CStringW(), 0});
    // With false, longer matches come first. With true, shorter ones come first. Within one
    // length, ends ascend in both orders.
    SortSearchMatches(matches, false);
    std::vector<std::pair<int, int>> order;
    for (const CSearchMatch &m : matches)
        order.emplace_back(m.length, m.end);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{4, 3}, {4, 9}, {2, 1}, {2, 5}}));
    SortSearchMatches(matches, true);
    order.clear();
    for (const CSearchMatch &m : matches)
        order.emplace_back(m.length, m.end);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{2, 1}, {2, 5}, {4, 3}, {4, 9}}));
}
