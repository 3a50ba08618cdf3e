// What the window tests share: one private X display and one wxWidgets application per test
// process, the desktop's window services in place of the host's, waiting on a condition while
// events run, pressing controls the way a user's click arrives, and pictures of windows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/debug.h>
#include <wx/window.h>

#include "platform/ui/DialogView.h"
#include "platform/ui/WxWindowSystem.h"
#include "plugin/shell/WindowServices.h"
#include "testsupport/Process.h"
#include "testsupport/XvfbDisplay.h"

namespace desktoptest {

// The desktop's services with the host's own choosers and message boxes answered from queues
// (they are the host's windows, not the dialogs under test); every question is recorded.
class ScriptedWindows : public platformui::WxWindowSystem {
public:
    std::vector<std::string> said;
    std::deque<std::vector<std::string>> fileChoices;
    std::deque<std::string> folderChoices;
    std::deque<std::string> saveChoices;
    std::deque<int> answers;

    int messageBox(const std::string &text, const std::string &, unsigned style) override {
        said.push_back(text);
        if (!answers.empty()) {
            int a = answers.front();
            answers.pop_front();
            return a;
        }
        return (style & 0xF) == hostwin::kMbYesNo ? hostwin::kIdYes : hostwin::kIdOk;
    }
    void alertNote(const std::string &text) override { said.push_back(text); }
    bool alertConfirm(const std::string &text) override {
        said.push_back(text);
        return true;
    }
    bool chooseFiles(const std::string &, const std::string &, const std::string &, bool,
                     std::vector<std::string> &paths) override {
        paths.clear();
        if (fileChoices.empty())
            return false;
        paths = fileChoices.front();
        fileChoices.pop_front();
        return !paths.empty();
    }
    bool chooseFolder(const std::string &, std::string &folder) override { return take(folderChoices, folder); }
    bool chooseSaveFile(const std::string &, const std::string &, const std::string &, const std::string &,
                        std::string &path) override {
        return take(saveChoices, path);
    }

private:
    static bool take(std::deque<std::string> &queue, std::string &out) {
        if (queue.empty() || queue.front().empty()) {
            if (!queue.empty())
                queue.pop_front();
            return false;
        }
        out = queue.front();
        queue.pop_front();
        return true;
    }
};

struct Desktop {
    vorlane::testsupport::XvfbDisplay display;
    bool started = false;
    std::unique_ptr<ScriptedWindows> windows;
    std::unique_ptr<ScopedWindowSystem> scope;

    Desktop() {
        if (!display.ok())
            return;
        static char name[] = "dispatchery-test";
        static char *argv[] = {name, nullptr};
        started = platformui::StartDesktop(1, argv);
        if (started) {
            // A wx assertion would otherwise open its own dialog or go by on stderr unseen.
            wxSetAssertHandler([](const wxString &file, int line, const wxString &function, const wxString &condition,
                                  const wxString &message) {
                ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion failed in " << function.utf8_str() << ": "
                                                      << condition.utf8_str() << " " << message.utf8_str();
            });
            windows = std::make_unique<ScriptedWindows>();
            scope = std::make_unique<ScopedWindowSystem>(*windows);
        }
    }
    ~Desktop() {
        scope.reset();
        windows.reset();
        if (started)
            platformui::StopDesktop();
    }
};

// The process's desktop, started on first use; skips the test when it cannot start.
inline Desktop &desktop() {
    static Desktop d;
    return d;
}

#define REQUIRE_DESKTOP()                                                                                       \
    do {                                                                                                        \
        if (!desktoptest::desktop().started)                                                                    \
            GTEST_SKIP() << "no desktop: " << desktoptest::desktop().display.error();                           \
    } while (0)

// Runs pending events until the condition holds; false when the time limit passed first.
inline bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        desktop().windows->pumpEvents(50, hostwin::PumpFilter::All);
        wxMilliSleep(5);
    }
    return true;
}

// Lets the window settle: shown, laid out and painted.
inline void settle(wxWindow *w) {
    waitUntil([w] { return w->IsShownOnScreen(); });
    for (int i = 0; i < 20; ++i) {
        desktop().windows->pumpEvents(200, hostwin::PumpFilter::All);
        wxMilliSleep(10);
    }
}

template <class T = wxWindow> T *find(wxWindow *view, int id) { return dynamic_cast<T *>(wxWindow::FindWindowById(id, view)); }

// A click as the button sends it.
inline void press(wxWindow *view, int id) {
    wxWindow *w = wxWindow::FindWindowById(id, view);
    ASSERT_NE(w, nullptr) << "no control " << id;
    ASSERT_TRUE(w->IsEnabled()) << "control " << id << " is disabled";
    if (auto *box = dynamic_cast<wxCheckBox *>(w)) {
        box->SetValue(!box->GetValue());
        wxCommandEvent e(wxEVT_CHECKBOX, id);
        e.SetEventObject(box);
        e.SetInt(box->GetValue());
        box->GetEventHandler()->ProcessEvent(e);
        return;
    }
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

// Types into an edit as a user would (the control sends its change event).
inline void type(wxWindow *view, int id, const std::string &text) {
    auto *t = find<wxTextCtrl>(view, id);
    ASSERT_NE(t, nullptr) << "no edit " << id;
    t->SetValue(wxString::FromUTF8(text));
}

inline std::string label(wxWindow *view, int id) {
    wxWindow *w = wxWindow::FindWindowById(id, view);
    if (!w)
        return "<missing>";
    if (auto *t = dynamic_cast<wxTextCtrl *>(w))
        return std::string(t->GetValue().utf8_str());
    return std::string(w->GetLabel().utf8_str());
}

// Where pictures of windows go: build/screenshots.
inline std::string screenshotPath(const std::string &name) {
    std::filesystem::path dir = std::filesystem::path(VO_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    return (dir / (name + ".png")).string();
}

// A picture of the window as it is on screen (ImageMagick's import of the screen's part it covers).
inline bool screenshot(wxWindow *w, const std::string &name) {
    settle(w);
    wxRect r = w->GetScreenRect();
    std::string geometry = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                           std::to_string(r.y);
    auto result = vorlane::testsupport::runCommand("import -display '" + desktop().display.display() +
                                                   "' -window root -crop " + geometry + " +repage '" +
                                                   screenshotPath(name) + "' 2>&1");
    if (result.exit != 0)
        return false;
    // A picture of a real window has many colours; a blank or black one has one or two.
    auto colours = vorlane::testsupport::runCommand("identify -format %k '" + screenshotPath(name) + "'");
    return colours.exit == 0 && std::atoi(colours.out.c_str()) > 8;
}

} // namespace desktoptest
