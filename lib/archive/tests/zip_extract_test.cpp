// Extraction into a folder: names that would leave it, links on the way, data whose CRC or size
// disagrees with its records, and the selection rules.
#include "lib/archive/ClsZip.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/tests/Zip64Forgery.h"
#include "lib/archive/tests/ZipFixtures.h"
#include "lib/runtime/ProgressEvent.h"
#include "testsupport/HeldRef.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;
namespace fs = std::filesystem;

namespace {

std::set<std::string> treeOf(const std::string &root)
{
    std::set<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    return out;
}

} // namespace

TEST(ZipExtract, NamesThatLeaveTheFolderAreRefused)
{
    TempDir root("zipslip");
    fs::create_directories(root.file("out"));
    std::vector<RawZipEntry> entries;
    for (const char *name : {"../evil1.txt", "a/../../evil2.txt", "/tmp/evil3.txt", "C:/evil4.txt",
                             "..\\evil5.txt", "sub\\..\\..\\evil6.txt", "ok/good.txt"})
        entries.push_back({name, std::string("payload of ") + name});
    ASSERT_TRUE(writeFile(root.file("slip.zip"), buildRawZip(entries)));
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(z->OpenZip(xs(root.file("slip.zip")), nullptr)) << lastError(*z.p);
    EXPECT_EQ(z->Unzip(xs(root.file("out")), nullptr), -1);
    EXPECT_NE(lastError(*z.p).find("would leave the target folder"), std::string::npos);
    EXPECT_EQ(treeOf(root.path()), (std::set<std::string>{"out/", "out/ok/", "out/ok/good.txt", "slip.zip"}));
    EXPECT_EQ(readFile(root.file("out/ok/good.txt")), "payload of ok/good.txt");
    // Extracting into the folder itself refuses the same names.
    EXPECT_EQ(z->UnzipInto(xs(root.file("in")), nullptr), -1);
    EXPECT_EQ(treeOf(root.file("in")), (std::set<std::string>{"good.txt"}));
}

TEST(ZipExtract, ANameTheSystemRefusesLeavesNoFolderChain)
{
    TempDir root("zipdeep");
    fs::create_directories(root.file("out"));
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += std::string(120, char('a' + i % 26)) + "/"; // past the longest path the system takes
    const std::string longLeaf = "d1/d2/" + std::string(300, 'x') + ".txt"; // a file name too long
    ASSERT_TRUE(writeFile(root.file("deep.zip"),
                          buildRawZip({{deep + "x.txt", "deep"}, {longLeaf, "leaf"}, {"ok.txt", "fine"}})));
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(z->OpenZip(xs(root.file("deep.zip")), nullptr)) << lastError(*z.p);
    EXPECT_EQ(z->Unzip(xs(root.file("out")), nullptr), -1);
    EXPECT_EQ(treeOf(root.file("out")), (std::set<std::string>{"ok.txt"}));
}

// Archives made on Unix carry the mode of each file; extraction applies it.
TEST(ZipExtract, UnixModesAreApplied)
{
    TempDir root("zipmode");
    RawZipEntry readOnly{"ro.txt", "read only"}, script{"run.sh", "#!/bin/sh\n"};
    readOnly.madeBy = script.madeBy = 0x031E;
    readOnly.externalAttributes = 0100444u << 16;
    script.externalAttributes = 0100755u << 16;
    ASSERT_TRUE(writeFile(root.file("m.zip"), buildRawZip({readOnly, script})));
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(z->OpenZip(xs(root.file("m.zip")), nullptr)) << lastError(*z.p);
    ASSERT_EQ(z->Unzip(xs(root.file("out")), nullptr), 2) << lastError(*z.p);
    EXPECT_EQ(fs::status(root.file("out/ro.txt")).permissions(), fs::perms(0444));
    EXPECT_EQ(fs::status(root.file("out/run.sh")).permissions(), fs::perms(0755));
    fs::permissions(root.file("out/ro.txt"), fs::perms::owner_write, fs::perm_options::add);
}

// The modes are applied as a new file's are, under the umask, with no set-id bits; a symbolic
// link becomes a plain file holding its target, with the mode a new file gets.
TEST(ZipExtract, UnixModesFollowTheUmask)
{
    struct Stored {
        const char *name;
        uint32_t mode;
    };
    const Stored stored[] = {{"link", 0120777}, {"open.sh", 0100777}, {"shared.txt", 0100666}, {"setuid", 0104755}};
    std::vector<RawZipEntry> entries;
    for (const Stored &s : stored) {
        RawZipEntry e{s.name, s.name[0] == 'l' ? "shared.txt" : std::string("content of ") + s.name};
        e.madeBy = 0x031E;
        e.externalAttributes = s.mode << 16;
        entries.push_back(e);
    }
    struct Case {
        const char *label;
        mode_t umask;
        fs::perms link, open, shared, setuid;
    };
    const Case cases[] = {{"umask 022", 022, fs::perms(0644), fs::perms(0755), fs::perms(0644), fs::perms(0755)},
                          {"umask 077", 077, fs::perms(0600), fs::perms(0700), fs::perms(0600), fs::perms(0700)}};
    TempDir root("zipumask");
    ASSERT_TRUE(writeFile(root.file("u.zip"), buildRawZip(entries)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = root.file("out" + std::to_string(c.umask));
        HeldRef<ClsZip> z(ClsZip::create(), false);
        ASSERT_TRUE(z->OpenZip(xs(root.file("u.zip")), nullptr)) << lastError(*z.p);
        {
            ScopedUmask mask(c.umask);
            ASSERT_EQ(z->Unzip(xs(out), nullptr), 4) << lastError(*z.p);
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out + "/link")));
        EXPECT_EQ(readFile(out + "/link"), "shared.txt");
        EXPECT_EQ(fs::status(out + "/link").permissions(), c.link);
        EXPECT_EQ(fs::status(out + "/open.sh").permissions(), c.open);
        EXPECT_EQ(fs::status(out + "/shared.txt").permissions(), c.shared);
        EXPECT_EQ(fs::status(out + "/setuid").permissions(), c.setuid);
    }
}

TEST(ZipExtract, APathThroughASymbolicLinkIsRefused)
{
    TempDir root("ziplink");
    fs::create_directories(root.file("out"));
    fs::create_directories(root.file("elsewhere"));
    fs::create_directory_symlink(root.file("elsewhere"), root.file("out/link"));
    ASSERT_TRUE(writeFile(root.file("l.zip"), buildRawZip({{"link/x.txt", "through the link"}, {"y.txt", "fine"}})));
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(z->OpenZip(xs(root.file("l.zip")), nullptr));
    EXPECT_EQ(z->Unzip(xs(root.file("out")), nullptr), -1);
    EXPECT_NE(lastError(*z.p).find("symbolic link"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(root.file("elsewhere")));
    EXPECT_EQ(readFile(root.file("out/y.txt")), "fine");
}

TEST(ZipExtract, DataThatDisagreesWithItsRecordsFailsAndLeavesTheOldFile)
{
    struct Case {
        const char *label;
        RawZipEntry entry;
        const char *error;
    };
    const Case cases[] = {
        {"crc", {"f.txt", "stored text", 0, 0, 0x12345678}, "CRC-32 mismatch"},
        {"declared smaller", {"f.txt", "stored text", 0, 0, -1, 4}, "more bytes than its recorded size"},
        {"declared larger", {"f.txt", "stored text", 0, 0, -1, 400}, "does not have its recorded size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root("zipcrc");
        fs::create_directories(root.file("out"));
        ASSERT_TRUE(writeFile(root.file("out/f.txt"), "the file that was there"));
        ASSERT_TRUE(writeFile(root.file("c.zip"), buildRawZip({c.entry, {"g.txt", "good"}})));
        HeldRef<ClsZip> z(ClsZip::create(), false);
        ASSERT_TRUE(z->OpenZip(xs(root.file("c.zip")), nullptr));
        EXPECT_EQ(z->Unzip(xs(root.file("out")), nullptr), -1);
        EXPECT_NE(lastError(*z.p).find(c.error), std::string::npos) << lastError(*z.p);
        EXPECT_EQ(readFile(root.file("out/f.txt")), "the file that was there");
        EXPECT_EQ(treeOf(root.file("out")), (std::set<std::string>{"f.txt", "g.txt"})) << "no temporary file remains";
    }
}

// Declared sizes just under 2^63 add up past what a signed total holds, in the run's total and
// in the progress its failed entries count as done: the run reports what went wrong with them.
TEST(ZipExtract, DeclaredSizesNear2To63FailOnTheirData)
{
    const uint64_t huge = uint64_t(0x7000000000000000);
    struct Case {
        const char *label;
        const char *first, *second;
        const char *error;
    };
    const Case cases[] = {
        {"decoded", "a.txt", "b.txt", "does not have its recorded size"},
        {"refused before decoding", "../a.txt", "../b.txt", "would leave the target folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string zip = writtenWithZip64({{c.first, "first"}, {c.second, "second"}});
        zip = forgeEntry(forgeEntry(zip, 0, EntryField::Uncompressed, huge), 1, EntryField::Uncompressed, huge);
        ASSERT_FALSE(zip.empty());
        TempDir root("zipbig");
        ASSERT_TRUE(writeFile(root.file("big.zip"), zip));
        HeldRef<ClsZip> z(ClsZip::create(), false);
        ASSERT_TRUE(z->OpenZip(xs(root.file("big.zip")), nullptr)) << lastError(*z.p);
        ProgressEvent progress;
        EXPECT_EQ(z->Unzip(xs(root.file("out")), &progress), -1);
        EXPECT_NE(lastError(*z.p).find(c.error), std::string::npos) << lastError(*z.p);
        EXPECT_EQ(treeOf(root.path()), (std::set<std::string>{"big.zip", "out/"}));
        // Writing the archive again adds the sizes up too, and copies the entries as they stand.
        DataBuffer copy;
        ASSERT_TRUE(z->WriteToMemory(copy, &progress)) << lastError(*z.p);
        ASSERT_TRUE(writeFile(root.file("copy.zip"), dbString(copy)));
        HeldRef<ClsZip> again(ClsZip::create(), false);
        ASSERT_TRUE(again->OpenZip(xs(root.file("copy.zip")), nullptr)) << lastError(*again.p);
        EXPECT_EQ(again->zipSystem()->getEntryAt(1)->getUncompressedSize(), huge);
    }
}

namespace {

class Recorder : public ProgressEvent {
public:
    void ExtractEntrySkipped(const char *path, int64_t, int64_t, bool) override { skipped.insert(path); }
    void ExtractEntryQuery(const char *path, int64_t, int64_t, bool, bool &exclude) override
    {
        exclude = excludeName == path;
    }
    std::set<std::string> skipped;
    std::string excludeName;
};

} // namespace

TEST(ZipExtract, SelectionRules)
{
    TempDir root("zipsel");
    ASSERT_TRUE(writeFile(root.file("s.zip"),
                          buildRawZip({{"docs/", "", 0, 0, -1, -1, "", "", 0x10},
                                       {"docs/a.txt", "alpha"},
                                       {"docs/B.TXT", "beta"},
                                       {"empty.dat", ""},
                                       {"c.bin", "gamma"}})));
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(z->OpenZip(xs(root.file("s.zip")), nullptr));

    EXPECT_EQ(z->Unzip(xs(root.file("all")), nullptr), 4) << "folders are not counted, the empty file is";
    EXPECT_EQ(treeOf(root.file("all")),
              (std::set<std::string>{"docs/", "docs/a.txt", "docs/B.TXT", "empty.dat", "c.bin"}));

    EXPECT_EQ(z->UnzipMatching(xs(root.file("m")), xs("docs/*.txt"), nullptr), 2) << "case-insensitive by default";
    EXPECT_EQ(z->UnzipMatchingInto(xs(root.file("mi")), xs("*.txt"), nullptr), 2);
    EXPECT_EQ(treeOf(root.file("mi")), (std::set<std::string>{"a.txt", "B.TXT"}));

    z->zipSystem()->overwriteExisting = false;
    ASSERT_TRUE(writeFile(root.file("all/c.bin"), "changed"));
    fs::remove(root.file("all/empty.dat"));
    Recorder rec;
    rec.excludeName = "empty.dat";
    EXPECT_EQ(z->Unzip(xs(root.file("all")), &rec), 0);
    EXPECT_EQ(readFile(root.file("all/c.bin")), "changed");
    EXPECT_TRUE(rec.skipped.count("c.bin"));
    EXPECT_FALSE(rec.skipped.count("empty.dat")) << "a callback's exclusion is not reported as skipped";

    z->zipSystem()->overwriteExisting = true;
    // The stored times are in 2024; files written now are newer and stay, missing ones come back.
    EXPECT_EQ(z->UnzipNewer(xs(root.file("all")), nullptr), 1);
    EXPECT_TRUE(fs::exists(root.file("all/empty.dat")));
    EXPECT_EQ(z->UnzipNewer(xs(root.file("all")), nullptr), 0);
    fs::remove(root.file("all/c.bin"));
    EXPECT_EQ(z->UnzipNewer(xs(root.file("all")), nullptr), 1);
    EXPECT_EQ(readFile(root.file("all/c.bin")), "gamma");
}
