// Whole-file replacement: the target is either the new content with its mode, or untouched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/posix/FileReplace.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Counts entries whose names do not start with a dot, which leaves out . and .. so that only real
// files count.
int entriesIn(const std::string &folder) {
    int n = 0;
    DIR *dir = ::opendir(folder.c_str());
    while (dirent *e = ::readdir(dir))
        n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

} // namespace

TEST(FileReplace, NewContentTakesTheNameWithItsMode) {
    TempDir dir("replace");
    const std::string target = dir.path() + "/table.txt";
    ASSERT_TRUE(writeFile(target, std::string("old")));
    // The mode passed is checked against the replaced file's permission bits, not the old file's
    // mode.
    ASSERT_TRUE(platform::replaceFileContent(target, "new content", 0600));
    EXPECT_EQ(readFile(target), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entriesIn(dir.path()), 1) << "no temporary file is left";
}

TEST(FileReplace, AFailureLeavesTheTargetAsItWas) {
    TempDir dir("replace");
    const std::string target = dir.path() + "/table.txt";
    ASSERT_TRUE(writeFile(target, std::string("old")));
    // The writer puts part of the data in and then reports failure; the target must still read
    // "old" and no second entry may remain.
    EXPECT_FALSE(platform::replaceFileWith(target, 0644, [](int fd, const std::string &) {
        platform::writeAll(fd, "half", 4);
        return false;
    }));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1);
    // A target inside a missing folder and a path naming a folder itself both fail.
    EXPECT_FALSE(platform::replaceFileContent(dir.path() + "/missing/table.txt", "x", 0644));
    EXPECT_FALSE(platform::replaceFileContent(dir.path() + "/", "x", 0644));
}
