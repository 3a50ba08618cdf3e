// Windows-form search texts over POSIX folders: patterns and path conversion.
#include "platform/posix/DirectoryFind.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

// Each case pairs a name with a Windows-style pattern: "*" spans any run of characters, dots
// included, and "?" exactly one. Case is ignored, so "A.TXT" matches "*.txt". The pattern must
// reach the name's end, so "notes.txt.bak" fails. "*.*" still matches a name with no dot.
TEST(DirectoryFind, PatternsMatchLikeWindows)
{
    struct {
        const char *name;
        const char *pattern;
        bool match;
    } cases[] = {
        {"a.txt", "*.txt", true},   {"A.TXT", "*.txt", true},     {"notes.txt.bak", "*.txt", false},
        {"README", "*.*", true},    {"ab", "a?", true},           {"abc", "a?", false},
        {"x.tar.gz", "*.t*z", true}, {"aaa", "*a*a*a*", true},    {"aa", "*a*a*a*", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::findPatternMatches(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

// Drive letters and the "\\?\" prefix are dropped. The UNC form keeps a leading double slash. A
// relative path only has its backslashes turned into slashes.
TEST(DirectoryFind, WindowsPathsBecomePosixAtTheCall)
{
    EXPECT_EQ(platform::toPosixPath("C:\\data\\a.xml"), "/data/a.xml");
    EXPECT_EQ(platform::toPosixPath("\\\\?\\C:\\x"), "/x");
    EXPECT_EQ(platform::toPosixPath("\\\\?\\UNC\\srv\\share"), "//srv/share");
    EXPECT_EQ(platform::toPosixPath("rel\\f"), "rel/f");
}

// Three ways a find stops, each leaving its own code in err: a folder that does not exist, a
// listing read to its end, and an existing folder with no matching entry.
TEST(DirectoryFind, MissingFolderAndEndOfListing)
{
    platform::DirectoryFind find;
    platform::FindData data;
    uint32_t err = 0;
    EXPECT_FALSE(find.findFirst("\\no\\such\\folder\\*", data, err));
    EXPECT_EQ(err, 3u);
    ASSERT_TRUE(find.findFirst("/", data, err));
    // n starts at one for the entry findFirst returned; the loop stops when findNext fails with
    // the end-of-listing code checked next.
    int n = 1;
    while (find.findNext(data, err))
        ++n;
    EXPECT_EQ(err, 18u);
    EXPECT_GT(n, 2);
    EXPECT_FALSE(find.findFirst("/*.no-such-extension-here", data, err));
    EXPECT_EQ(err, 2u);
}

// Every entry's status as a find reports it, by name, for one search text.
std::map<std::string, platform::FindData> listAll(const std::string &search, bool foldersOnly)
{
    std::map<std::string, platform::FindData> found;
    platform::DirectoryFind find;
    find.setFoldersOnly(foldersOnly);
    platform::FindData data;
    uint32_t err = 0;
    for (bool more = find.findFirst(search, data, err); more; more = find.findNext(data, err))
        found[data.name] = data;
    return found;
}

// Builds a folder holding a read-only file, a dot file, a subfolder and three links (to the
// folder, to the file, to nothing), then checks the status a find reports for each.
TEST(DirectoryFind, EntryStatusAndFoldersOnlySearches)
{
    vorlane::testsupport::TempDir dir("find");
    ASSERT_TRUE(vorlane::testsupport::writeFile(dir.file("a.txt"), std::string(1234, 'a')));
    ASSERT_TRUE(vorlane::testsupport::writeFile(dir.file(".hidden"), "h"));
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", dir.file("to-sub").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", dir.file("to-a").c_str()), 0);
    ASSERT_EQ(::symlink("missing", dir.file("dangling").c_str()), 0);
    // The read-only mode is what puts kAttrReadOnly beside kAttrArchive for the plain file.
    ASSERT_EQ(::chmod(dir.file("a.txt").c_str(), 0444), 0);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("a.txt").c_str(), &st), 0);

    auto all = listAll(dir.path() + "/*", false);
    EXPECT_EQ(all.size(), 8u); // . .. a.txt .hidden sub to-sub to-a dangling
    const platform::FindData &a = all["a.txt"];
    EXPECT_EQ(a.size, 1234u);
    EXPECT_EQ(a.attributes, platform::kAttrArchive | platform::kAttrReadOnly);
    // The expected value is st_mtim in 100-nanosecond units from an earlier epoch: whole seconds
    // shifted by a fixed count and scaled by ten million, plus nanoseconds divided by 100, so 150
    // ns adds 1.
    EXPECT_EQ(a.lastWriteTime, (uint64_t(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL +
                                   uint64_t(st.st_mtim.tv_nsec) / 100);
    EXPECT_NE(a.creationTime, 0u);
    EXPECT_EQ(all[".hidden"].attributes & platform::kAttrHidden, platform::kAttrHidden);
    EXPECT_EQ(all["sub"].attributes & platform::kAttrDirectory, platform::kAttrDirectory);
    EXPECT_EQ(all["sub"].size, 0u);
    // A link stands for its target; a dangling one for itself.
    EXPECT_EQ(all["to-sub"].attributes & platform::kAttrDirectory, platform::kAttrDirectory);
    EXPECT_EQ(all["to-a"].size, 1234u);
    EXPECT_EQ(all["dangling"].attributes & platform::kAttrDirectory, 0u);
    // With no target to read, the dangling link's creation and write times are equal.
    EXPECT_EQ(all["dangling"].creationTime, all["dangling"].lastWriteTime);

    // With folders only, six entries remain: ., .., sub and the three links, the dangling one
    // included. a.txt and .hidden are dropped.
    auto folders = listAll(dir.path() + "/*", true);
    // Plain files are passed over; links are given with their status for the caller to judge.
    EXPECT_EQ(folders.size(), 6u);
    EXPECT_EQ(folders.count("a.txt"), 0u);
    EXPECT_EQ(folders.count(".hidden"), 0u);
    EXPECT_EQ(folders["to-sub"].attributes, all["to-sub"].attributes);
    EXPECT_EQ(folders["to-a"].size, 1234u);
    // A folder with no folders in it ends a folders-only search without a failure; a folder
    // holding nothing that matches fails with "no match".
    platform::DirectoryFind find;
    platform::FindData data;
    uint32_t err = 0;
    find.setFoldersOnly(true);
    // "x*" matches nothing in the empty sub folder. A folders-only find returns the end-of-listing
    // code; without that setting it returns the no-match code.
    EXPECT_FALSE(find.findFirst(dir.path() + "/sub/x*", data, err));
    EXPECT_EQ(err, 18u);
    find.setFoldersOnly(false);
    EXPECT_FALSE(find.findFirst(dir.path() + "/sub/x*", data, err));
    EXPECT_EQ(err, 2u);
}
