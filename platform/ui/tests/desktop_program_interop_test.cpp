// The host program as a desktop program: without a command it opens the main dialog as a window
// on the display; the clipboard goes through the desktop.
#include "platform/ui/tests/DesktopTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plugin/shell/UiUtilities.h"

namespace {

using namespace desktoptest;
using vorlane::testsupport::runCommand;

TEST(DesktopProgram, OpensTheMainDialogAsAWindow) {
    REQUIRE_DESKTOP();
    if (!vorlane::testsupport::haveCommand("xwininfo"))
        GTEST_SKIP() << "xwininfo (x11-utils) is not installed";
    std::string program = std::string(VO_BINARY_DIR) + "/bin/dispatchery";
    char pattern[] = "/tmp/dispatchery-desktop-XXXXXX";
    std::string config = ::mkdtemp(pattern);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string windows;
    bool shown = waitUntil(
        [&] {
            windows = runCommand("xwininfo -display '" + desktop().display.display() + "' -root -tree 2>/dev/null").out;
            return windows.find("\"Auto-Email Documents (Dispatchery Plug-in)\"") != std::string::npos;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(shown) << windows;
    if (shown) {
        // A picture of the screen as the user sees it.
        runCommand("import -display '" + desktop().display.display() + "' -window root '" +
                   screenshotPath("desktop-program") + "'");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    runCommand("rm -rf '" + config + "'");
}

TEST(DesktopProgram, ClipboardThroughTheDesktop) {
    REQUIRE_DESKTOP();
    CopyTextToClipboard("anna@acme.example;bob@acme.example");
    CStringW text;
    EXPECT_TRUE(GetClipboardTextW(text));
    EXPECT_EQ(std::string(CStringA(text)), "anna@acme.example;bob@acme.example");
}

} // namespace
