// The documents folder through the desktop's user-dirs tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/tests/TempFolder.h"

TEST(UserFoldersInterop, DocumentsFolderFromXdgUserDir) {
    if (FindProgram("xdg-user-dir").IsEmpty())
        GTEST_SKIP() << "xdg-user-dir is not installed";
    TempFolder t;
    // HOME and XDG_CONFIG_HOME are saved here and restored before any assertion, so a failing
    // ASSERT cannot return with the test's values still set.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char *oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("HOME", t.posix().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (t.posix() + "/.config").c_str(), 1);
    ::mkdir((t.posix() + "/.config").c_str(), 0700);
    // The tool is expected to expand $HOME to the temporary home, giving a documents folder whose
    // name contains a space.
    std::ofstream(t.posix() + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n";
    CStringA folder;
    bool ok = GetDocumentsFolder(folder);
    ::setenv("HOME", oldHome.c_str(), 1);
    if (oldXdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(ok);
    // The folder comes back in Windows form and must also exist after the call.
    EXPECT_EQ(folder, PosixPathToWindowsA(t.posix() + "/My Papers"));
    EXPECT_TRUE(FolderExistsW(CStringW(folder)));
}
