// Window services for tests of the dialogs: every call is recorded as one line, answers come from
// queues the test fills, and a modal dialog is driven by the script the test gave for its template.
// Lines: "messageBox: TEXT", "alertNote: TEXT", "alertConfirm: TEXT", "runModal: ID",
// "chooseFiles: TITLE", "chooseFolder: TITLE", "chooseSaveFile: TITLE", "clipboard: TEXT",
// "waitCursor: on|off", "beep", "createModeless: ID", "showModeless: ID on|off", "destroyModeless: ID".
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/HostWindows.h"
#include "plugin/shell/WindowServices.h"

namespace ui {

class DialogModel;

class RecordingWindowSystem : public hostwin::WindowSystem {
public:
    using Script = std::function<void(DialogModel &dialog)>;

    // Puts itself in place of the host's services while it lives.
    RecordingWindowSystem();
    ~RecordingWindowSystem() override;

    std::vector<std::string> calls;
    // Answers, taken from the front; when a queue is empty: OK / Yes, confirmed, cancelled choosers.
    std::deque<int> messageBoxAnswers;
    std::deque<bool> confirmAnswers;
    std::deque<std::vector<std::string>> fileChoices; // an empty entry: the dialog was cancelled
    std::deque<std::string> folderChoices;            // an empty entry: cancelled
    std::deque<std::string> saveChoices;              // an empty entry: cancelled
    std::string clipboard;
    int screenWidth = 1280;
    int screenHeight = 1024;
    // Called on every pump (a test presses Cancel of a modeless dialog here).
    std::function<void()> onPump;
    int pumpedCalls = 0;

    // The next modal run of the template runs the script (queued per template, in order). The
    // script drives the dialog; a dialog the script leaves running is cancelled.
    void onModal(int templateId, Script script);
    // The lines that begin with the prefix.
    std::vector<std::string> callsStartingWith(const std::string &prefix) const;
    bool called(const std::string &line) const;

    // hostwin::WindowSystem
    bool interactive() const override { return true; }
    int runModal(hostwin::Dialog &dialog) override;
    bool createModeless(hostwin::Dialog &dialog) override;
    void showModeless(hostwin::Dialog &dialog, bool show) override;
    void refreshModeless(hostwin::Dialog &dialog) override;
    void destroyModeless(hostwin::Dialog &dialog) override;
    bool modelessExists(const hostwin::Dialog &dialog) const override;
    bool modelessShown(const hostwin::Dialog &dialog) const;
    int pumpEvents(int maxCount, hostwin::PumpFilter filter) override;
    int messageBox(const std::string &text, const std::string &caption, unsigned style) override;
    void alertNote(const std::string &text) override;
    bool alertConfirm(const std::string &text) override;
    bool chooseFiles(const std::string &title, const std::string &filter, const std::string &initialFolder,
                     bool several, std::vector<std::string> &paths) override;
    bool chooseFolder(const std::string &title, std::string &folder) override;
    bool chooseSaveFile(const std::string &title, const std::string &defaultName, const std::string &defaultExtension,
                        const std::string &filter, std::string &path) override;
    bool setClipboardText(const std::string &text) override;
    bool getClipboardText(std::string &text) override;
    void setWaitCursor(bool on) override;
    void beep() override;
    void screenSize(int &width, int &height) const override;

    // What the last chooser calls were given.
    std::string lastFilter;
    std::string lastInitialFolder;
    std::string lastDefaultName;

private:
    std::map<int, std::deque<Script>> m_scripts;
    std::set<const hostwin::Dialog *> m_modeless;
    std::set<const hostwin::Dialog *> m_shown;
    ScopedWindowSystem m_scope;
};

} // namespace ui
