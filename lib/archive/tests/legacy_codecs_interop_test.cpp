// Imploded and shrunk entries made by the test encoders: 7z must extract them to the original
// bytes (which proves the streams well formed), and then the library's decoders must too.
#include "lib/archive/ClsZip.h"
#include "lib/archive/Implode.h"
#include "lib/archive/Unshrink.h"
#include "lib/archive/tests/LegacyEncoders.h"
#include "lib/archive/tests/ZipTestTool.h"

#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "testsupport/HeldRef.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;

namespace {

// Text with long repeats and a stretch of bytes that do not repeat.
std::string mixedContent(size_t n)
{
    // For n = 60000: 30000 bytes of content, then generated bytes up to 45000, then 700 'z' bytes
    // reaching 45700, then 14300 more of content, 60000 in all.
    std::string s = content(n / 2);
    uint32_t x = 12345;
    while (s.size() < n * 3 / 4) {
        // Each byte is the top byte of the next linear-congruential state, so the stretch is the
        // same on every run.
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 24));
    }
    s += std::string(700, 'z'); // longer than the longest match
    s += content(n - s.size());
    return s;
}

std::string extractWith7z(const std::string &zip)
{
    // -so sends only doc.bin's bytes to standard output, and stderr is dropped so r.out holds
    // nothing else.
    CommandResult r = runCommand("7z x -so '" + zip + "' doc.bin 2>/dev/null");
    // The failure marker can never equal the plain text, so a failed run shows up in the
    // comparison that follows.
    return r.exit == 0 ? r.out : std::string("<7z failed>");
}

// What the archive object extracts for doc.bin, or the reason it failed.
std::string extractWithArchiveObject(const std::string &zip, TempDir &dir)
{
    HeldRef<ClsZip> z(ClsZip::create(), false);
    XString path, out;
    path.setFromUtf8(zip.c_str());
    out.setFromUtf8(dir.file("out").c_str());
    // Extract runs only after OpenZip succeeds, and the error text comes from whichever call
    // failed.
    if (!z->OpenZip(path, nullptr) || !z->Extract(out, nullptr)) {
        XString t;
        z->get_LastErrorText(t);
        return std::string("<extract failed> ") + t.getUtf8();
    }
    // Extract writes into the out directory under the entry's name, hence the doc.bin path.
    return readFile(dir.file("out/doc.bin"));
}

std::string asString(const DataBuffer &db)
{
    return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
}

} // namespace

TEST(LegacyCodecsInterop, ImplodedEntriesDecodeAsWith7z)
{
    if (!haveTools({"7z", "python3"}))
        GTEST_SKIP() << "7z or python3 missing";
    const std::string plain = mixedContent(60000);
    const uint32_t crc = ZipCRC::bufferCrc32(plain.data(), static_cast<uint32_t>(plain.size()));
    // All four combinations of dictionary size and tree count.
    for (bool window8k : {false, true}) {
        for (bool threeTrees : {false, true}) {
            SCOPED_TRACE(std::string(window8k ? "8K" : "4K") + (threeTrees ? " three trees" : " two trees"));
            TempDir dir("implode");
            const std::vector<unsigned char> stored = legacytest::implode(plain, window8k, threeTrees);
            // Implode's general-purpose flag bits: 2 selects the 8K window and 4 selects three
            // trees.
            const uint32_t flags = (window8k ? 2u : 0u) | (threeTrees ? 4u : 0u);
            const std::string zip = dir.file("a.zip");
            // Method 6 is implode; "-" tells the tool to write no extra field.
            ASSERT_TRUE(buildZip(zip, "doc.bin", 6, flags, crc, plain.size(), "-", stored));
            // A fatal check, so that if 7z rejects the stream the library's decoders are not
            // judged against it.
            ASSERT_EQ(extractWith7z(zip), plain);
            EXPECT_EQ(runCommand("7z t '" + zip + "' >/dev/null 2>&1").exit, 0);
            EXPECT_EQ(extractWithArchiveObject(zip, dir), plain);

            // Runs the decoder straight on the stored bytes, outside any archive, with the
            // expected size supplied.
            Implode implode;
            implode.setInput(stored.data(), static_cast<uint32_t>(stored.size()));
            DataBuffer out;
            RecordingLog log;
            // On failure, the message shows the last error the decoder recorded.
            ASSERT_TRUE(implode.explode(window8k, threeTrees, plain.size(), log, out)) << (log.errors.empty() ? "" : log.errors.back());
            EXPECT_EQ(asString(out), plain);
        }
    }
}

TEST(LegacyCodecsInterop, ShrunkEntriesDecodeAsWith7z)
{
    if (!haveTools({"7z", "python3"}))
        GTEST_SKIP() << "7z or python3 missing";
    // Large enough to fill the 8192 codes; with and without partial clearing.
    const std::string plain = mixedContent(200000);
    const uint32_t crc = ZipCRC::bufferCrc32(plain.data(), static_cast<uint32_t>(plain.size()));
    for (uint32_t clearEvery : {0u, 1500u}) {
        SCOPED_TRACE(clearEvery);
        TempDir dir("shrink");
        const std::vector<unsigned char> stored = legacytest::shrink(plain, clearEvery);
        const std::string zip = dir.file("a.zip");
        // Method 1 is shrink, with no flags set.
        ASSERT_TRUE(buildZip(zip, "doc.bin", 1, 0, crc, plain.size(), "-", stored));
        ASSERT_EQ(extractWith7z(zip), plain);
        EXPECT_EQ(extractWithArchiveObject(zip, dir), plain);

        DataBuffer out;
        RecordingLog log;
        // Decodes the stored bytes directly, with the expected size, outside the archive object.
        ASSERT_TRUE(unshrinkData(stored.data(), static_cast<uint32_t>(stored.size()), plain.size(), out, log))
            << (log.errors.empty() ? "" : log.errors.back());
        EXPECT_EQ(asString(out), plain);
    }
}
