// The Implode and Unshrink decoders on streams from the test encoders and on hand-made streams
// for the corners: matches reaching before the output, self-referring and looping codes, the
// code-width limit, the declared size as a bound, and cut-off input.
#include "lib/archive/Implode.h"
#include "lib/archive/Unshrink.h"
#include "lib/archive/tests/LegacyEncoders.h"

#include "lib/core/DataBuffer.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

std::string sample(size_t n)
{
    std::string s;
    for (uint32_t i = 0, x = 7; s.size() < n; ++i) {
        x = x * 69069u + 1u;
        s += (x >> 28) < 5 ? std::string(1, static_cast<char>(x >> 20)) : "word" + std::to_string(i % 37) + ' ';
    }
    s.resize(n);
    return s;
}

std::string asString(const DataBuffer &db)
{
    return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
}

struct Exploded {
    bool ok;
    std::string out;
    RecordingLog log;
};

void explode(const std::vector<unsigned char> &in, bool window8k, bool threeTrees, uint64_t size, Exploded &r)
{
    Implode implode;
    implode.setInput(in.data(), static_cast<uint32_t>(in.size()));
    DataBuffer out;
    r.ok = implode.explode(window8k, threeTrees, size, r.log, out);
    r.out = asString(out);
}

// Codes of 9 bits (or wider, as given) packed least significant bit first.
std::vector<unsigned char> packCodes(const std::vector<std::pair<uint32_t, uint32_t>> &codesAndWidths)
{
    legacytest::BitWriter w;
    for (auto [code, width] : codesAndWidths)
        w.put(code, width);
    return w.finish();
}

} // namespace

TEST(Implode, EveryWindowAndTreeChoiceRoundTrips)
{
    const std::string plain = sample(30000) + std::string(400, 'q') + sample(100);
    for (bool window8k : {false, true}) {
        for (bool threeTrees : {false, true}) {
            SCOPED_TRACE(window8k * 2 + threeTrees);
            Exploded r;
            explode(legacytest::implode(plain, window8k, threeTrees), window8k, threeTrees, plain.size(), r);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.out, plain);
        }
    }
}

TEST(Implode, MatchBeforeTheStartGivesZeroBytes)
{
    legacytest::ShannonFano flat(std::vector<uint32_t>(64, 6));
    legacytest::BitWriter w;
    flat.writeDescription(w); // length tree
    flat.writeDescription(w); // distance tree
    w.put(1, 1);
    w.put('A', 8);
    w.put(0, 1);
    w.put(4, 6); // distance 5, four bytes before the start
    flat.write(w, 0);
    flat.write(w, 2); // length 2 + 2
    Exploded r;
    explode(w.finish(), false, false, 5, r);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, std::string("A\0\0\0\0", 5));
}

TEST(Implode, BadTreesAndCutStreamsFailWithoutOverrun)
{
    const std::string plain = sample(20000);
    const std::vector<unsigned char> good = legacytest::implode(plain, true, true);

    Exploded cut;
    explode(std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2), true, true, plain.size(), cut);
    EXPECT_FALSE(cut.ok);
    EXPECT_TRUE(cut.log.hasError("(Implode) Compressed data ended before the uncompressed size was reached."));
    EXPECT_EQ(cut.out, plain.substr(0, cut.out.size()));

    // Trailing padding bits could start one more symbol: the declared size bounds the output.
    Exploded shorter;
    explode(good, true, true, 1000, shorter);
    ASSERT_TRUE(shorter.ok);
    EXPECT_EQ(shorter.out, plain.substr(0, 1000));

    // A length tree describing 65 symbols.
    std::vector<unsigned char> tooMany = {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05};
    Exploded bad;
    explode(tooMany, false, false, 10, bad);
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.log.hasError("(Implode) Loading of LengthTree failed."));

    Exploded nothing;
    explode({}, false, true, 10, nothing);
    EXPECT_FALSE(nothing.ok);
}

TEST(Unshrink, StreamsWithWideningAndClearingRoundTrip)
{
    const std::string big = sample(150000); // fills the 8192 codes
    for (const auto &[plain, clearEvery] : std::vector<std::pair<std::string, uint32_t>>{
             {"x", 0}, {std::string(5000, 'a'), 0}, {big, 0}, {big, 700}, {big, 3000}}) {
        SCOPED_TRACE(std::to_string(plain.size()) + "/" + std::to_string(clearEvery));
        const std::vector<unsigned char> stored = legacytest::shrink(plain, clearEvery);
        if (plain.size() == 1) {
            EXPECT_EQ(stored.size(), 2u); // one 9-bit code
        }
        DataBuffer out;
        RecordingLog log;
        ASSERT_TRUE(unshrinkData(stored.data(), static_cast<uint32_t>(stored.size()), plain.size(), out, log));
        EXPECT_EQ(asString(out), plain);
    }
}

TEST(Unshrink, SelfReferringCodeRepeatsThePreviousString)
{
    // 'a', then 257 before it exists: "aa"; then 257 again, now defined as "aa".
    const auto in = packCodes({{'a', 9}, {257, 9}, {257, 9}});
    DataBuffer out;
    RecordingLog log;
    ASSERT_TRUE(unshrinkData(in.data(), static_cast<uint32_t>(in.size()), 5, out, log));
    EXPECT_EQ(asString(out), "aaaaa");
}

TEST(Unshrink, HostileStreamsFailCleanly)
{
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> codes;
        uint64_t size;
        std::string decodedFirst;
        const char *error;
    };
    const std::vector<Case> cases = {
        // 257 is cleared while pending as the parent of the next code, which takes its place:
        // a chain that refers to itself.
        {"loop", {{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'c', 9}, {257, 9}}, 100, "ababc",
         "(Unshrink) A code names no string."},
        {"free parent", {{'a', 9}, {300, 9}, {'b', 9}, {258, 9}}, 100, "aaab", "(Unshrink) A code names no string."},
        {"too wide",
         {{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {256, 13}, {1, 13}},
         100, "a", "(Unshrink) Code width beyond 13 bits."},
        {"cut", {{'a', 9}, {'b', 9}}, 100, "ab",
         "(Unshrink) Compressed data ended before the uncompressed size was reached."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = packCodes(c.codes);
        DataBuffer out;
        RecordingLog log;
        EXPECT_FALSE(unshrinkData(in.data(), static_cast<uint32_t>(in.size()), c.size, out, log));
        EXPECT_TRUE(log.hasError(c.error));
        EXPECT_EQ(asString(out), c.decodedFirst);
    }
    // The declared size bounds the output of a valid stream.
    const auto many = legacytest::shrink(std::string(1000, 'k'));
    DataBuffer out;
    RecordingLog log;
    ASSERT_TRUE(unshrinkData(many.data(), static_cast<uint32_t>(many.size()), 10, out, log));
    EXPECT_EQ(asString(out), std::string(10, 'k'));
}
