// Windows-form search texts over POSIX folders: patterns and path conversion.
#include "platform/posix/DirectoryFind.h"

#include <gtest/gtest.h>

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

TEST(DirectoryFind, WindowsPathsBecomePosixAtTheCall)
{
    EXPECT_EQ(platform::toPosixPath("C:\\data\\a.xml"), "/data/a.xml");
    EXPECT_EQ(platform::toPosixPath("\\\\?\\C:\\x"), "/x");
    EXPECT_EQ(platform::toPosixPath("\\\\?\\UNC\\srv\\share"), "//srv/share");
    EXPECT_EQ(platform::toPosixPath("rel\\f"), "rel/f");
}

TEST(DirectoryFind, MissingFolderAndEndOfListing)
{
    platform::DirectoryFind find;
    platform::FindData data;
    uint32_t err = 0;
    EXPECT_FALSE(find.findFirst("\\no\\such\\folder\\*", data, err));
    EXPECT_EQ(err, 3u);
    ASSERT_TRUE(find.findFirst("/", data, err));
    int n = 1;
    while (find.findNext(data, err))
        ++n;
    EXPECT_EQ(err, 18u);
    EXPECT_GT(n, 2);
    EXPECT_FALSE(find.findFirst("/*.no-such-extension-here", data, err));
    EXPECT_EQ(err, 2u);
}
