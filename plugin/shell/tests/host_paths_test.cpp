/*
 * Tests host path helpers against a temporary folder. They create a path's parent folders (failing
 * when a file is in the way or the path is null), make fresh temporary files, and replace control
 * characters with blanks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/TempFolder.h"

TEST(HostPathsTest, ParentFolders) {
    TempFolder t;
    EXPECT_TRUE(AcroCreateParentFolder(t.winA() + "a\\b\\c\\file.pdf"));
    EXPECT_TRUE(HostFolderExists(t.win() + u"a\\b\\c"));
    EXPECT_FALSE(PathExistsW(t.win() + u"a\\b\\c\\file.pdf"));
    EXPECT_TRUE(AcroCreateParentFolderW(t.win() + u"x\\\u00e9\\f.pdf"));
    EXPECT_TRUE(HostFolderExists(t.win() + u"x\\\u00e9"));
    t.write("plain", "");
    EXPECT_FALSE(AcroCreateParentFolderW(t.win() + u"plain\\sub\\f.pdf")); // a file is in the way
    EXPECT_FALSE(AcroCreateParentFolder(nullptr));
    EXPECT_FALSE(HostFolderExists(t.win() + u"plain"));
}

TEST(HostPathsTest, TemporaryPathsAreFreshPrivateFiles) {
    CStringA a, b;
    ASSERT_TRUE(GetHostTempPathA(a));
    ASSERT_TRUE(GetHostTempPathA(b));
    // Each call gives a new name and creates an empty file with mode 0600.
    EXPECT_NE(a, b);
    struct stat st;
    ASSERT_EQ(::stat(WindowsPathToPosixA(a).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    DeletePathW(CStringW(a));
    DeletePathW(CStringW(b));
}

TEST(HostPathsTest, BlankControls) {
    CStringA a("a\x01" "b\x7f" "c\t\xC3\xA9");
    BlankControlCharsA(a);
    // Bytes 0x01, 0x7F and tab become blanks. The UTF-8 bytes of é are above 0x7F and are kept.
    EXPECT_STREQ(a, "a b c \xC3\xA9");
    CStringW w(u"x\ny\x7f\u00e9");
    BlankControlCharsW(w);
    EXPECT_EQ(w, u"x y \u00e9");
}
