#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Scrambling.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace vorlane;

namespace {

std::string text(const StringBuffer &sb) { return std::string(sb.getString(), sb.getSize()); }

std::string permuted(const std::string &s)
{
    StringBuffer sb;
    sb.append(s.c_str());
    permuteBytes(sb);
    return text(sb);
}

// The scrambled form of a literal: the permutation depends only on the length and the byte
// sum, which it keeps, so applying it until the text comes back gives its inverse.
std::string scramble(const std::string &base64)
{
    std::string prev = base64, cur = permuted(base64);
    while (cur != base64) {
        prev = cur;
        cur = permuted(cur);
    }
    return prev;
}

} // namespace

TEST(StringBufferScramble, PermutationProperties)
{
    EXPECT_EQ(permuted("a"), "a");
    EXPECT_EQ(permuted("zzzzzz"), "zzzzzz");
    const std::string s = "The quick brown fox";
    const std::string p = permuted(s);
    EXPECT_NE(p, s);
    std::string a = s, b = p;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    // Texts with the same bytes in another order go through the same mapping: read it off a
    // text of distinct bytes and apply it to a rearrangement.
    const std::string distinct = "abcdefghijkl";
    const std::string mapped = permuted(distinct);
    const std::string other = "lkjihgfedcba";
    const std::string otherPermuted = permuted(other);
    for (size_t k = 0; k < distinct.size(); ++k)
        EXPECT_EQ(otherPermuted[k], other[distinct.find(mapped[k])]) << k;
}

TEST(StringBufferScramble, LiteralsComeBack)
{
    const std::string scrambled = scramble("U2VjcmV0IHRleHQ="); // base64 of "Secret text"
    StringBuffer sb;
    sb.append(scrambled.c_str());
    EXPECT_TRUE(unscrambleInPlace(sb));
    EXPECT_EQ(text(sb), "Secret text");

    StringBuffer appended;
    appended.append("> ");
    EXPECT_TRUE(appendUnscrambled(appended, scrambled.c_str()));
    EXPECT_EQ(text(appended), "> Secret text");

    XString x;
    x.setFromUtf8(scrambled.c_str());
    unscrambleInPlace(x);
    EXPECT_STREQ(x.getUtf8(), "Secret text");
    XString empty;
    unscrambleInPlace(empty);
    EXPECT_TRUE(empty.isEmpty());

    vorlane::testsupport::RecordingLog log;
    logScrambledText(log, scrambled.c_str());
    EXPECT_TRUE(log.hasError("Secret text"));
}
