// The host's window services: the program's own when it gave them, else those of a program
// without windows, which cancel dialogs and tell their messages to the alert sink.
#include <gtest/gtest.h>

#include "platform/host/HostApplication.h"
#include "platform/host/HostWindows.h"

namespace {

// A minimal dialog whose caption is the only thing the headless window system reports about it;
// initialized counts calls to initialize, so the test can show that runModal never starts the
// dialog.
class NamedDialog : public hostwin::Dialog {
public:
    NamedDialog() { t.caption = "Settings"; }
    const hostwin::DialogTemplate &state() const override { return t; }
    unsigned revision() const override { return 1; }
    void initialize() override { ++initialized; }
    void handle(const hostwin::Event &) override {}
    int result() const override { return -1; }
    bool renderPage(int, int, int, hostwin::PixelImage &) override { return false; }
    hostwin::DialogTemplate t;
    int initialized = 0;
};

TEST(WindowServices, HeadlessAnswersChangeNothing) {
    HostApplication host;
    std::vector<std::string> said;
    host.setAlertSink([&](const std::string &text) { said.push_back(text); });
    hostwin::WindowSystem *windows = host.win().WinAppGetWindowSystem();
    ASSERT_NE(windows, nullptr);
    EXPECT_FALSE(windows->interactive());
    NamedDialog dialog;
    EXPECT_EQ(windows->runModal(dialog), hostwin::kIdCancel);
    EXPECT_EQ(dialog.initialized, 0);
    EXPECT_FALSE(windows->createModeless(dialog));
    EXPECT_FALSE(windows->modelessExists(dialog));
    EXPECT_EQ(windows->messageBox("Send now?", "", hostwin::kMbYesNo), hostwin::kIdNo);
    EXPECT_EQ(windows->messageBox("Go on?", "", hostwin::kMbOkCancel), hostwin::kIdCancel);
    EXPECT_EQ(windows->messageBox("Done.", "", hostwin::kMbOk), hostwin::kIdOk);
    EXPECT_FALSE(windows->alertConfirm("Open the guide?"));
    // The list starts non-empty so the test shows that a cancelled chooser clears it rather than
    // leaving the caller's old entries.
    std::vector<std::string> files{"stale"};
    EXPECT_FALSE(windows->chooseFiles("Select files", "", "", true, files));
    EXPECT_TRUE(files.empty());
    std::string text;
    EXPECT_FALSE(windows->getClipboardText(text));
    // The alert sink gets one line for the refused dialog, built from its caption, then each
    // message box and confirmation text in call order; chooseFiles and the clipboard add nothing.
    EXPECT_EQ(said, (std::vector<std::string>{"\"Settings\" cannot be shown: this program runs without windows.", "Send now?",
                                              "Go on?", "Done.", "Open the guide?"}));
}

// Installing a window system replaces the headless default, and setting null goes back to a
// built-in one that is a different object from the one given.
TEST(WindowServices, TheProgramsOwnServicesWhenGiven) {
    HostApplication host;
    hostwin::HeadlessWindowSystem mine([](const std::string &) {});
    host.setWindowSystem(&mine);
    EXPECT_EQ(host.win().WinAppGetWindowSystem(), &mine);
    host.setWindowSystem(nullptr);
    EXPECT_NE(host.win().WinAppGetWindowSystem(), &mine);
}

} // namespace
