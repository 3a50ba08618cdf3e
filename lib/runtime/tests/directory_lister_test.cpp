// The directory lister and file information, on real folders.
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/FileMatchingSpec.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DirectoryLister.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vorlane;

namespace {

// base/{a.txt, notes.txt.bak, b.log, .hidden.txt, sub/{c.txt, deep/d.txt}, other/e.txt}
class ListerTest : public ::testing::Test {
protected:
    // Builds the tree described above, with each file holding its own relative path as content, so
    // a.txt holds 5 bytes.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        for (const char *d : {"sub", "sub/deep", "other"})
            ASSERT_EQ(::mkdir(m_dir.file(d).c_str(), 0755), 0);
        for (const char *f : {"a.txt", "notes.txt.bak", "b.log", ".hidden.txt", "sub/c.txt", "sub/deep/d.txt",
                              "other/e.txt"})
            ASSERT_TRUE(testsupport::writeFile(m_dir.file(f), std::string(f)));
    }
    // The relative paths collected, in order.
    std::vector<std::string> list(_voFileList2 &lister, ExtPtrArraySb *excluded = nullptr, bool *ok = nullptr)
    {
        // Sets the base folder and fills the lister with addFilesMax, then walks it from the
        // start; the add result goes to ok only when a pointer is given.
        XString base;
        base.setFromUtf8(m_dir.path().c_str());
        lister.setBaseDir(base);
        LogNull log;
        bool r = lister.addFilesMax(nullptr, excluded, nullptr, log);
        if (ok != nullptr)
            *ok = r;
        std::vector<std::string> out;
        for (lister.rewind(); lister.hasCurrent(); lister.advance()) {
            XString rel;
            lister.getCurrentRelativePath(rel);
            out.push_back(rel.getUtf8());
        }
        return out;
    }
    testsupport::TempDir m_dir{"lister"};
};

std::set<std::string> asSet(const std::vector<std::string> &v) { return {v.begin(), v.end()}; }

} // namespace

TEST_F(ListerTest, PatternAndExtensionFilterAndHiddenFiles)
{
    _voFileList2 lister;
    lister.m_pattern.setFromUtf8("*.txt");
    // Without recursion only the top level is matched, the dot file is included by default, and
    // notes.txt.bak is left out because its name does not end in .txt.
    EXPECT_EQ(asSet(list(lister)), (std::set<std::string>{"a.txt", ".hidden.txt"}));
    _voFileList2 visibleOnly;
    // The upper-case pattern still matches a.txt, and with hidden files off .hidden.txt drops out.
    visibleOnly.m_pattern.setFromUtf8("*.TXT");
    visibleOnly.setIncludeHidden(false);
    EXPECT_EQ(list(visibleOnly), (std::vector<std::string>{"a.txt"}));
}

TEST_F(ListerTest, RecursionIsBreadthFirstWithExclusions)
{
    _voFileList2 lister;
    lister.setRecurse(true);
    auto all = list(lister);
    // Folders are listed as entries themselves, and relative paths use backslashes, as in
    // sub\deep\d.txt.
    EXPECT_EQ(asSet(all), (std::set<std::string>{"a.txt", "notes.txt.bak", "b.log", ".hidden.txt", "sub", "other",
                                                 "sub\\c.txt", "sub\\deep", "sub\\deep\\d.txt", "other\\e.txt"}));
    // Level by level: every entry of the base folder comes before anything below it.
    auto depth = [](const std::string &s) { return std::count(s.begin(), s.end(), '\\'); };
    // Depth is the number of backslashes, so the check requires each path to be no shallower than
    // the one before it.
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LE(depth(all[i - 1]), depth(all[i])) << all[i - 1] << " before " << all[i];

    _voFileList2 filtered;
    filtered.setRecurse(true);
    filtered.m_pattern.setFromUtf8("*.txt");
    ExtPtrArraySb excluded;
    excluded.setOwnsObjects(true);
    // The exclusion is given in upper case yet removes the folder other and its e.txt; with the
    // *.txt pattern no folders are listed at all.
    excluded.appendString("OTHER");
    EXPECT_EQ(asSet(list(filtered, &excluded)),
              (std::set<std::string>{"a.txt", ".hidden.txt", "sub\\c.txt", "sub\\deep\\d.txt"}));
    XString full;
    filtered.rewind();
    filtered.getCurrentFullPath(full);
    // Paths are kept in Windows form.
    std::string windowsBase = m_dir.path();
    std::replace(windowsBase.begin(), windowsBase.end(), '/', '\\');
    // rfind at position 0 is a prefix test: the full path must start with the base folder in
    // backslash form followed by a backslash.
    EXPECT_EQ(std::string(full.getUtf8()).rfind(windowsBase + "\\", 0), 0u);
}

TEST_F(ListerTest, UnreadableSubdirectory)
{
    // The superuser can read a folder whose permission bits are cleared, so for that user the
    // check could not fail and the test is skipped.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    ASSERT_EQ(::chmod(m_dir.file("other").c_str(), 0), 0);
    _voFileList2 strict;
    strict.setRecurse(true);
    bool ok = true;
    list(strict, nullptr, &ok);
    EXPECT_FALSE(ok);
    _voFileList2 lenient;
    lenient.setRecurse(true);
    // With access-denied errors ignored, the same unreadable folder no longer makes the add fail.
    lenient.m_ignoreAccessDenied = true;
    list(lenient, nullptr, &ok);
    EXPECT_TRUE(ok);
    ::chmod(m_dir.file("other").c_str(), 0755);
}

TEST_F(ListerTest, FileInformation)
{
    voFileInfo info;
    testsupport::RecordingLog log;
    EXPECT_FALSE(info.loadFromPath(m_dir.file("missing").c_str(), log));
    EXPECT_TRUE(info.m_notFound);
    EXPECT_TRUE(log.hasError("File does not exist."));
    // A null path fails as well.
    EXPECT_FALSE(info.loadFromPath(nullptr, log));

    ASSERT_TRUE(info.loadFromPath(m_dir.file("sub").c_str(), log));
    EXPECT_TRUE(info.m_isDir);
    // A folder reports a size of 0.
    EXPECT_EQ(info.m_fileSize, 0u);
    ASSERT_TRUE(info.loadFromPath(m_dir.file("a.txt").c_str(), log));
    EXPECT_FALSE(info.m_isDir);
    EXPECT_EQ(info.m_fileSize, 5u);
    uint16_t date = 0;
    uint16_t time = 0;
    info.getDosDateTime(date, time);
    // The DOS date keeps the years since 1980 in its top seven bits, so a file written now must
    // give at least 2020 - 1980 = 40.
    EXPECT_GE(date >> 9, 2020 - 1980);

    // Skipped for the superuser, whose access ignores the cleared permission bits.
    if (::geteuid() != 0) {
        // A file that exists but cannot be opened is reported as access denied, not as missing.
        ASSERT_EQ(::chmod(m_dir.file("b.log").c_str(), 0), 0);
        EXPECT_FALSE(info.loadFromPath(m_dir.file("b.log").c_str(), log));
        EXPECT_TRUE(info.m_accessDenied);
        EXPECT_FALSE(info.m_notFound);
        ::chmod(m_dir.file("b.log").c_str(), 0644);
    }
}
