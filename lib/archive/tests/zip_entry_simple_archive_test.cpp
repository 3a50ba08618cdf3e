// Archive entries of every class appended to a self-extractor container, which the archive
// object's executable extraction then reads back: contents byte for byte, folders, times and
// attributes; large entries through a temporary file that never outlives the call.
#include "lib/archive/ClsZip.h"
#include "lib/archive/SimpleArchive.h"
#include "lib/archive/ZipEntryData.h"
#include "lib/archive/ZipEntryFile.h"
#include "lib/archive/ZipEntryMapped.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/tests/SfxFixtures.h"
#include "lib/archive/tests/ZipFixtures.h"
#include "lib/core/Crc32.h"
#include "lib/runtime/Deflate.h"
#include "lib/runtime/Output.h"
#include "testsupport/HeldRef.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"
#include "testsupport/TimeZone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;

namespace {

namespace fs = std::filesystem;

// The DOS date and time the raw archives carry: 2024-09-01 12:00:00.
constexpr uint16_t kDosDate = 0x5921, kDosTime = 0x6000;

// Deflates at level 6 and discards the log. The result is stored as the entry's method 8 data.
std::string rawDeflate(const std::string &plain)
{
    DataBuffer in, out;
    in.append(plain.data(), uint32_t(plain.size()));
    LogNull quiet;
    deflateDataBuffer(false, in, out, 6, nullptr, quiet);
    return dbString(out);
}

uint32_t crcOf(const std::string &s) { return ZipCRC::bufferCrc32(s.data(), uint32_t(s.size())); }

// A deflated entry whose CRC-32 and size are those of the plain bytes.
RawZipEntry deflated(const std::string &name, const std::string &plain, uint32_t attributes = 0x20)
{
    // CRC and size are those of the plain text, so a reader that inflates and checks them sees a
    // consistent entry.
    return RawZipEntry(name, rawDeflate(plain), 8, 0, crcOf(plain), int64_t(plain.size()), "", "", attributes);
}

RawZipEntry stored(const std::string &name, const std::string &bytes, uint32_t attributes = 0x20)
{
    // The bytes are kept as given under method 0.
    return RawZipEntry(name, bytes, 0, 0, -1, -1, "", "", attributes);
}

// An archive object over a raw archive written to dir/name.
ClsZip *openRaw(const TempDir &dir, const std::string &name, const std::vector<RawZipEntry> &entries)
{
    // Returns nullptr if the file cannot be written or opened. Otherwise the caller holds the
    // reference that create gave, which the failed-open path drops.
    const std::string path = dir.file(name);
    if (!writeFile(path, buildRawZip(entries)))
        return nullptr;
    ClsZip *z = ClsZip::create();
    if (z != nullptr && !z->OpenZip(xs(path), nullptr)) {
        z->decRefCount();
        return nullptr;
    }
    return z;
}

// Returns false for a missing path as well as for a folder with contents.
bool isEmptyDir(const std::string &dir) { return fs::is_directory(dir) && fs::is_empty(dir); }

} // namespace

TEST(ZipEntriesToSimpleArchive, EveryEntryClassExtractsByteIdentical)
{
    // Times are checked in a zone with daylight saving, where a wrong conversion shows.
    TzScope tz("CET-1CEST,M3.5.0,M10.5.0/3");
    TempDir dir("sfxentries");
    const std::string text = sampleBytes(200000), storedBytes = sampleBytes(5000, 3), disk = sampleBytes(150000, 5);
    // "m/dir/" has the directory attribute 0x10, "m/sub/" has only a trailing slash, "m\\back.txt"
    // uses a backslash separator, and readonly.txt also sets the read-only bit (0x21).
    HeldRef<ClsZip> zip(openRaw(dir, "src.zip",
                                {stored("m/stored.bin", storedBytes), deflated("m/deflated.txt", text),
                                 stored("m/empty.txt", ""), stored("m/dir/", "", 0x10), stored("m/sub/", ""),
                                 stored("m\\back.txt", "back"), stored("m/readonly.txt", "ro", 0x21)}),
                        false);
    ASSERT_NE(zip.p, nullptr);
    ZipSystem *sys = zip->zipSystem();
    ASSERT_EQ(sys->getNumEntries(), 7);

    // Entries of the other classes beside the mapped ones.
    ASSERT_TRUE(writeFile(dir.file("disk.txt"), disk));
    fs::create_directory(dir.file("folder"));
    const std::string data = sampleBytes(70000, 9);
    // The data entry's backslash name must also come out as a file inside a folder named d.
    ASSERT_TRUE(sys->appendEntry(
        ZipEntryData::createFromBytes(sys, zip->objectId(), "d\\data.bin", data.data(), uint32_t(data.size()))));
    ASSERT_TRUE(sys->appendEntry(
        ZipEntryFile::createForFile(sys, zip->objectId(), false, "f/disk.txt", dir.file("disk.txt").c_str())));
    ASSERT_TRUE(sys->appendEntry(ZipEntryFile::createForDirectory(sys, zip->objectId(), "f/made")));
    // true marks the disk path as a folder, so "f/folder" becomes a folder entry.
    ASSERT_TRUE(
        sys->appendEntry(ZipEntryFile::createForFile(sys, zip->objectId(), true, "f/folder", dir.file("folder").c_str())));

    SfxContainer c;
    // Verbose logging records each entry's name and kind, which the checks below look for.
    c.log.setVerbose(true);
    for (int i = 0; i < sys->getNumEntries(); ++i)
        ASSERT_TRUE(sys->getEntryAt(i)->addToSimpleArchive(c.archive, nullptr, c.log, true)) << i;
    // Names are logged with forward slashes, so m\back.txt appears as m/back.txt.
    EXPECT_TRUE(c.log.hasData("zipEntryFilename=m/deflated.txt"));
    EXPECT_TRUE(c.log.hasData("zipEntryFilename=m/back.txt"));
    EXPECT_TRUE(c.log.hasDataTag("isDirectory"));

    const std::string out = dir.file("out");
    std::string error;
    ASSERT_TRUE(c.extractInto(dir, out, error)) << error;
    const std::pair<const char *, const std::string &> files[] = {
        {"m/stored.bin", storedBytes}, {"m/deflated.txt", text}, {"d/data.bin", data}, {"f/disk.txt", disk}};
    for (const auto &[name, bytes] : files)
        EXPECT_TRUE(readFile(out + "/" + name) == bytes) << name;
    EXPECT_TRUE(fs::is_regular_file(out + "/m/empty.txt"));
    EXPECT_EQ(fs::file_size(out + "/m/empty.txt"), 0u);
    EXPECT_EQ(readFile(out + "/m/back.txt"), "back");
    // A trailing slash, the directory attribute, a directory entry and a folder on disk each
    // produce an empty folder.
    for (const char *folder : {"m/dir", "m/sub", "f/made", "f/folder"})
        EXPECT_TRUE(isEmptyDir(out + "/" + folder)) << folder;

    // A mapped entry keeps its recorded local time and its read-only attribute.
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so these fields give the local time of the
    // DOS stamp above.
    local.tm_year = 124;
    local.tm_mon = 8;
    local.tm_mday = 1;
    local.tm_hour = 12;
    // -1 lets mktime decide whether daylight saving applies. Under the zone's rule it does at this
    // time of year, so a conversion that ignores it is off by an hour.
    local.tm_isdst = -1;
    struct stat st {};
    ASSERT_EQ(::stat((out + "/m/deflated.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, std::mktime(&local));
    ASSERT_EQ(::stat((out + "/m/readonly.txt").c_str(), &st), 0);
    // The read-only entry has no write bit at all, while stored.bin, which lacks the read-only
    // bit, keeps its owner's write bit.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((out + "/m/stored.bin").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
    ::chmod((out + "/m/readonly.txt").c_str(), 0644);
}

// Entries above the in-memory limit are decoded into a temporary file in the container's
// temporary folder; that file is gone when the call returns, whether it succeeded or not.
TEST(ZipEntriesToSimpleArchive, LargeEntriesGoThroughATemporaryFileThatIsAlwaysRemoved)
{
    TempDir dir("sfxlarge");
    // 300000 bytes is far above the 1000-byte limit passed below, so this entry is inflated into a
    // file in the temp folder.
    const std::string big = sampleBytes(300000, 11);
    RawZipEntry corrupt = deflated("bad.txt", big);
    // Flipping the low bit of the CRC leaves the deflated data intact but makes the check after
    // inflating fail.
    corrupt.crc = crcOf(big) ^ 1;
    RawZipEntry hollow = stored("hollow.txt", "");
    hollow.uncompressed = 5; // records content but stores none
    HeldRef<ClsZip> zip(openRaw(dir, "src.zip",
                                {deflated("big.txt", big), corrupt, stored("empty.txt", ""), hollow,
                                 stored("small.txt", "small")}),
                        false);
    ASSERT_NE(zip.p, nullptr);
    ZipSystem *sys = zip->zipSystem();
    const std::string temp = dir.file("temp");
    fs::create_directory(temp);
    // Temporary files are created in this folder, and every check below expects it to be empty
    // afterwards.
    sys->tempDir = temp;
    // Every entry opened from the archive file is a mapped entry, so the cast holds for these
    // indexes.
    auto mapped = [&](int i) { return static_cast<ZipEntryMapped *>(sys->getEntryAt(i)); };

    {
        SfxContainer c;
        ASSERT_TRUE(mapped(0)->addToSimpleArchiveWithin(c.archive, 1000, nullptr, c.log, true));
        EXPECT_TRUE(c.log.hasDataTag("tempFile"));
        EXPECT_TRUE(isEmptyDir(temp));
        std::string error;
        ASSERT_TRUE(c.extractInto(dir, dir.file("out"), error)) << error;
        EXPECT_TRUE(readFile(dir.file("out/big.txt")) == big);
    }

    struct Case {
        const char *label;
        int entry;
        uint64_t limit;
        bool withOutput;
        std::string tempDir;
        const char *error;
    };
    // Each case fails at a different step. The corrupt entry fails both above the limit and under
    // kSimpleArchiveInMemoryLimit, where it is inflated in memory. Other cases have no output to
    // append to, a temp folder that does not exist, or an empty entry with no output. The last
    // entry records 5 bytes but stores none, and since 5 is within the 1000 limit it fails in
    // memory.
    const Case cases[] = {
        {"corrupt to file", 1, 1000, true, temp, "Failed to inflate to temp file."},
        {"corrupt to memory", 1, ZipEntryMapped::kSimpleArchiveInMemoryLimit, true, temp, "Failed to inflate to memory."},
        {"no output", 0, 1000, false, temp, "Failed to append from source."},
        {"no temp folder", 0, 1000, true, dir.file("missing"), "Failed to get temp filepath for archive"},
        {"empty, no output", 2, 1000, false, temp, "Failed to append an empty file."},
        {"sizes disagree", 3, 1000, true, temp, "Failed to inflate to memory."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        sys->tempDir = k.tempDir;
        SfxContainer c;
        // Without an output, decoding can succeed but the append to the container fails.
        if (!k.withOutput)
            c.archive.setOutput(nullptr);
        EXPECT_FALSE(mapped(k.entry)->addToSimpleArchiveWithin(c.archive, k.limit, nullptr, c.log, false));
        EXPECT_TRUE(c.log.hasError(k.error));
        EXPECT_TRUE(isEmptyDir(temp));
    }
    // A missing temp folder is not created.
    EXPECT_FALSE(fs::exists(dir.file("missing")));

    // An entry without a name is refused by every class.
    HeldRef<ClsZip> other(ClsZip::create(), false);
    // create makes an entry with no name.
    std::unique_ptr<ZipEntryData> unnamed(ZipEntryData::create(other->zipSystem(), other->objectId()));
    SfxContainer c;
    EXPECT_FALSE(unnamed->addToSimpleArchive(c.archive, nullptr, c.log, false));
    EXPECT_TRUE(c.log.hasError("Zip entry has null filename."));
}
