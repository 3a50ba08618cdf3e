// PPMd entries against 7z: entries 7z writes (several orders, memory sizes and restoration
// methods, including models that fill up) decode here, and entries coded here extract with 7z.
#include "lib/archive/tests/PpmdTestCodec.h"
#include "lib/archive/tests/ZipTestTool.h"

#include "lib/core/Crc32.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;

namespace {

// A ZIP entry's data: the parameter word, then the coded bytes.
bool decodeEntry(const std::vector<unsigned char> &stored, size_t size, std::string &out, RecordingLog &log)
{
    // Fewer than two bytes cannot hold the parameter word.
    if (stored.size() < 2)
        return false;
    // The parameter word is stored little-endian in the first two bytes.
    const PpmdI1Params p = PpmdI1Params::fromWord(static_cast<uint16_t>(stored[0] | stored[1] << 8));
    // The coded bytes follow the word. The declared size bounds how much is decoded.
    return ppmdtest::decompress(stored.data() + 2, stored.size() - 2, p, size, out, log);
}

} // namespace

TEST(PpmdInterop, EntriesFrom7zDecode)
{
    // Skipped where 7z or python3 is missing.
    if (!haveTools({"7z", "python3"}))
        GTEST_SKIP() << "7z or python3 missing";
    struct Case {
        size_t size;
        const char *options;
    };
    // The last cases fill a 1 MiB model several times over, so restart and cut-off run.
    const std::vector<Case> cases = {{2000, "-mx=5"},
                                     {300000, "-mx=1"},
                                     {300000, "-mx=9"},
                                     {300000, "-mo=2 -mmem=1m"},
                                     {3000000, "-mo=6 -mmem=1m"},
                                     {3000000, "-mo=16 -mmem=1m"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.size));
        TempDir dir("ppmd7z");
        // The same seed, 99, is used in both directions, so the same content is tested each way.
        const std::string plain = recordsWithNoise(c.size, 99);
        ASSERT_TRUE(writeFile(dir.file("doc.txt"), plain));
        // 7z picks the order, memory size and method from the options. The parameter word it
        // writes tells decodeEntry which model to build.
        ASSERT_EQ(runCommand("cd '" + dir.path() + "' && 7z a -tzip -mm=PPMd " + c.options + " a.zip doc.txt >/dev/null")
                      .exit,
                  0);
        // rawEntry returns the entry's stored bytes as they are: the parameter word, then the
        // coded data.
        RawEntry e = rawEntry(dir.file("a.zip"));
        ASSERT_TRUE(e.ok);
        std::string out;
        RecordingLog log;
        // On failure, shows the last logged error.
        ASSERT_TRUE(decodeEntry(e.data, plain.size(), out, log)) << (log.errors.empty() ? "" : log.errors.back());
        // EXPECT_TRUE is used rather than EXPECT_EQ so that a mismatch on megabytes of text prints
        // only the length.
        EXPECT_TRUE(out == plain) << "decoded " << out.size() << " bytes";
    }
}

TEST(PpmdInterop, EntriesCodedHereExtractWith7z)
{
    if (!haveTools({"7z", "python3"}))
        GTEST_SKIP() << "7z or python3 missing";
    struct Case {
        size_t size;
        PpmdI1Params params;
    };
    // The cases cover an empty entry, the default word, and two 1 MiB models that fill up, one
    // with restart and one with cut-off.
    const std::vector<Case> cases = {{0, PpmdI1Params::fromWord(kPpmdZipWriteParams)},
                                     {200000, PpmdI1Params::fromWord(kPpmdZipWriteParams)},
                                     {3000000, {6, 1, PpmdI1Model::kRestart}},
                                     {3000000, {16, 1, PpmdI1Model::kCutOff}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.params.toWord()) + " " + std::to_string(c.size));
        TempDir dir("ppmdours");
        const std::string plain = recordsWithNoise(c.size, 99);
        RecordingLog log;
        std::string coded;
        ASSERT_TRUE(ppmdtest::compress(plain, c.params, coded, log));
        const uint16_t word = c.params.toWord();
        // The word is written little-endian ahead of the coded bytes, the same layout decodeEntry
        // reads back.
        std::vector<unsigned char> stored = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8)};
        stored.insert(stored.end(), coded.begin(), coded.end());
        const uint32_t crc = ZipCRC::bufferCrc32(plain.data(), static_cast<uint32_t>(plain.size()));
        const std::string zip = dir.file("ours.zip");
        // Method 98 is the ZIP number for PPMd.
        ASSERT_TRUE(buildZip(zip, "doc.txt", 98, 0, crc, plain.size(), "-", stored));
        EXPECT_EQ(runCommand("7z t '" + zip + "' >/dev/null 2>&1").exit, 0);
        // Compared with EXPECT_TRUE to keep a failure message short on large content.
        EXPECT_TRUE(runCommand("7z x -so '" + zip + "' doc.txt 2>/dev/null").out == plain);
        std::string back;
        RecordingLog log2;
        // The stored bytes must also decode here, proving both sides agree on the same layout.
        ASSERT_TRUE(decodeEntry(stored, plain.size(), back, log2));
        EXPECT_TRUE(back == plain);
    }
}
