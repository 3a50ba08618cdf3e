// The PPMd variant I codec on its own: round trips for every restoration method with models
// small enough to fill, the parameter word, the model-size ceiling, and corrupt or cut input.
#include "lib/archive/tests/PpmdTestCodec.h"
#include "lib/archive/tests/ZipTestTool.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

std::string compress(const std::string &plain, const PpmdI1Params &p)
{
    RecordingLog log;
    std::string coded;
    EXPECT_TRUE(ppmdtest::compress(plain, p, coded, log));
    return coded;
}

bool decompress(const std::string &coded, const PpmdI1Params &p, uint64_t size, std::string &out, RecordingLog &log)
{
    return ppmdtest::decompress(coded.data(), coded.size(), p, size, out, log);
}

} // namespace

TEST(PpmdI1, ParameterWord)
{
    const PpmdI1Params w = PpmdI1Params::fromWord(kPpmdZipWriteParams);
    EXPECT_EQ(w.order, 8u);
    EXPECT_EQ(w.memoryMiB, 16u);
    EXPECT_EQ(w.restoreMethod, 0u);
    EXPECT_TRUE(w.isValid());
    EXPECT_EQ(w.toWord(), kPpmdZipWriteParams);
    const PpmdI1Params big = PpmdI1Params::fromWord(0x2FFF);
    EXPECT_EQ(big.order, 16u);
    EXPECT_EQ(big.memoryMiB, 256u);
    EXPECT_EQ(big.restoreMethod, 2u);
    EXPECT_TRUE(big.isValid());
    EXPECT_FALSE(PpmdI1Params::fromWord(0x00F0).isValid()); // order 1
    EXPECT_FALSE(PpmdI1Params::fromWord(0x30F7).isValid()); // no method 3
}

TEST(PpmdI1, RoundTripsEveryMethodThroughFullModels)
{
    // 1 MiB models fill several times over on 2 MB of varied text.
    const std::string big = ziptest::recordsWithNoise(2000000);
    struct Case {
        std::string plain;
        PpmdI1Params p;
    };
    const std::vector<Case> cases = {
        {"", PpmdI1Params::fromWord(kPpmdZipWriteParams)},
        {"x", PpmdI1Params::fromWord(kPpmdZipWriteParams)},
        {ziptest::recordsWithNoise(100000, 7), PpmdI1Params::fromWord(kPpmdZipWriteParams)},
        {std::string(300000, '\0'), {2, 1, PpmdI1Model::kRestart}},
        {big, {6, 1, PpmdI1Model::kRestart}},
        {big, {16, 1, PpmdI1Model::kCutOff}},
        {big, {4, 1, PpmdI1Model::kCutOff}},
        {big, {8, 1, PpmdI1Model::kFreeze}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.p.toWord()) + "/" + std::to_string(c.plain.size()));
        const std::string coded = compress(c.plain, c.p);
        if (c.plain.empty()) {
            EXPECT_LE(coded.size(), 5u); // the end mark and the four flush bytes
        }
        std::string back;
        RecordingLog log;
        ASSERT_TRUE(decompress(coded, c.p, c.plain.size(), back, log)) << (log.errors.empty() ? "" : log.errors[0]);
        EXPECT_TRUE(back == c.plain);
        // Without a size the end mark ends the data.
        std::string open;
        RecordingLog log2;
        ASSERT_TRUE(decompress(coded, c.p, kPpmdUnknownSize, open, log2));
        EXPECT_TRUE(open == c.plain);
    }
}

TEST(PpmdI1, BadParametersAndHostileSizesFailBeforeAllocating)
{
    std::string out;
    // With the default setting.
    RecordingLog log;
    // A 256 MiB model in a hostile header is refused by the setting, not by a failed allocation.
    EXPECT_FALSE(decompress(std::string(16, 'A'), PpmdI1Params::fromWord(0x0FF7), 100, out, log));
    EXPECT_TRUE(log.hasError("PPMD model size exceeds the allowed maximum."));
    EXPECT_TRUE(log.hasData("subAllocatorSize=256"));
    // A lower setting refuses smaller models too; the limit is the caller's.
    const uint32_t saved = ppmdMaxModelMiB();
    setPpmdMaxModelMiB(8);
    RecordingLog lowLog;
    EXPECT_FALSE(decompress(std::string(16, 'A'), PpmdI1Params::fromWord(kPpmdZipWriteParams), 100, out, lowLog));
    EXPECT_TRUE(lowLog.hasError("PPMD model size exceeds the allowed maximum."));
    setPpmdMaxModelMiB(saved);

    RecordingLog orderLog;
    EXPECT_FALSE(decompress(std::string(16, 'A'), PpmdI1Params::fromWord(0x00F0), 100, out, orderLog));
    EXPECT_TRUE(orderLog.hasError("Invalid PPMD parameters."));
}

TEST(PpmdI1, CutAndCorruptDataFailWithinTheDeclaredSize)
{
    const PpmdI1Params p = PpmdI1Params::fromWord(kPpmdZipWriteParams);
    const std::string plain = ziptest::recordsWithNoise(50000, 3);
    const std::string coded = compress(plain, p);

    std::string out;
    RecordingLog cutLog;
    EXPECT_FALSE(decompress(coded.substr(0, coded.size() / 2), p, plain.size(), out, cutLog));
    EXPECT_LE(out.size(), plain.size());
    EXPECT_FALSE(cutLog.errors.empty());

    // The declared size bounds the output; a shorter one stops there.
    RecordingLog shortLog;
    ASSERT_TRUE(decompress(coded, p, 1000, out, shortLog));
    EXPECT_EQ(out, plain.substr(0, 1000));

    // A larger one is not reached: the end mark comes first.
    RecordingLog longLog;
    EXPECT_FALSE(decompress(coded, p, plain.size() + 10, out, longLog));
    EXPECT_TRUE(longLog.hasError("PPMD data ended before the uncompressed size was reached."));

    for (size_t at : {size_t(4), coded.size() / 3}) {
        std::string bad = coded;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        RecordingLog badLog;
        const bool ok = decompress(bad, p, plain.size(), out, badLog);
        EXPECT_LE(out.size(), plain.size());
        EXPECT_TRUE(!ok || out != plain);
    }
}
