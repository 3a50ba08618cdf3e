// Archives made by Info-ZIP zip (deflated, stored, encrypted; folders recorded as entries), their
// entries appended to a self-extractor container, which then extracts to the original tree.
#include "lib/archive/ClsZip.h"
#include "lib/archive/ZipEntry.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/tests/SfxFixtures.h"
#include "lib/archive/tests/ZipFixtures.h"
#include "testsupport/HeldRef.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;
namespace fs = std::filesystem;

namespace {

// name -> bytes of every file below root, and the folders ("name/" -> "").
std::map<std::string, std::string> treeBelow(const std::string &root)
{
    // Keys are paths relative to root, and folders get a trailing "/" and an empty value, so empty
    // folders are compared as well.
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : "")] =
            e.is_regular_file() ? readFile(e.path().string()) : std::string();
    return out;
}

} // namespace

TEST(ZipEntriesToSimpleArchiveInterop, InfoZipArchivesExtractToTheirTree)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip missing";
    TempDir dir("sfxinfozip");
    const std::string src = dir.file("src");
    // The accented names are UTF-8 and one file is empty, so name encoding and zero-length entries
    // are both covered.
    const std::map<std::string, std::string> files = {
        {"readme.txt", sampleBytes(120000)},
        {"data/blob.bin", sampleBytes(60000, 3)},
        {"data/empty.txt", ""},
        {"caf\xC3\xA9/na\xC3\xAFve.txt", "accented name"},
    };
    for (auto &[name, bytes] : files) {
        fs::create_directories(fs::path(src + "/" + name).parent_path());
        ASSERT_TRUE(writeFile(src + "/" + name, bytes));
    }
    // These two nested empty folders come back only if the archive records folders as entries.
    fs::create_directories(src + "/hollow/inner");
    const auto expected = treeBelow(src);

    struct Case {
        const char *label;
        const char *command;
        const char *password;
    };
    const Case cases[] = {
        {"deflate", "zip -qr ../a.zip .", nullptr},
        {"stored", "zip -qr -0 ../a.zip .", nullptr},
        {"traditional", "zip -qr -P 'pass word' ../a.zip .", "pass word"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // zip adds to an archive that already exists, so the previous case's file is removed
        // first.
        fs::remove(dir.file("a.zip"));
        ASSERT_EQ(runCommand("cd '" + src + "' && " + c.command).exit, 0);
        HeldRef<ClsZip> zip(ClsZip::create(), false);
        // The password is set on the zip system before the archive is opened and its entries are
        // read.
        if (c.password != nullptr)
            zip->zipSystem()->decryptPassword.setFromUtf8(c.password);
        ASSERT_TRUE(zip->OpenZip(xs(dir.file("a.zip")), nullptr));
        SfxContainer container;
        ZipSystem *sys = zip->zipSystem();
        // Entries are appended in archive order. On failure the message shows the index and the
        // last logged error.
        for (int i = 0; i < sys->getNumEntries(); ++i)
            ASSERT_TRUE(sys->getEntryAt(i)->addToSimpleArchive(container.archive, nullptr, container.log, false))
                << i << (container.log.errors.empty() ? "" : container.log.errors.back());
        const std::string out = dir.file(std::string("out-") + c.label);
        std::string error;
        ASSERT_TRUE(container.extractInto(dir, out, error)) << error;
        const auto got = treeBelow(out);
        // The size check catches extra paths, and the loop catches missing or differing ones.
        EXPECT_EQ(got.size(), expected.size());
        for (auto &[name, bytes] : expected) {
            auto it = got.find(name);
            ASSERT_TRUE(it != got.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name;
        }
    }
}
