#include "plugin/ui/RecordingWindowSystem.h"

#include "plugin/ui/DialogModel.h"

namespace ui {

RecordingWindowSystem::RecordingWindowSystem() : m_scope(*this) {}

RecordingWindowSystem::~RecordingWindowSystem() = default;

void RecordingWindowSystem::onModal(int templateId, Script script) { m_scripts[templateId].push_back(std::move(script)); }

// rfind with position 0 is a starts-with test; an empty prefix returns every line.
std::vector<std::string> RecordingWindowSystem::callsStartingWith(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &line : calls)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

bool RecordingWindowSystem::called(const std::string &line) const {
    for (const std::string &c : calls)
        if (c == line)
            return true;
    return false;
}

int RecordingWindowSystem::runModal(hostwin::Dialog &dialog) {
    int id = dialog.state().id;
    calls.push_back("runModal: " + std::to_string(id));
    dialog.initialize();
    // Scripts are consumed from the front, so a second run of the same template gets the second
    // queued script or none. Only DialogModel-based dialogs can be scripted.
    auto it = m_scripts.find(id);
    if (it != m_scripts.end() && !it->second.empty()) {
        Script script = std::move(it->second.front());
        it->second.pop_front();
        if (auto *model = dynamic_cast<DialogModel *>(&dialog))
            script(*model);
    }
    // A dialog still running (negative result) gets a Close event. If even that leaves it running,
    // the caller sees Cancel.
    if (dialog.result() < 0)
        dialog.handle(hostwin::Event{hostwin::EventKind::Close, 0});
    return dialog.result() < 0 ? hostwin::kIdCancel : dialog.result();
}

bool RecordingWindowSystem::createModeless(hostwin::Dialog &dialog) {
    calls.push_back("createModeless: " + std::to_string(dialog.state().id));
    dialog.initialize();
    m_modeless.insert(&dialog);
    // A re-created dialog starts hidden.
    m_shown.erase(&dialog);
    return true;
}

void RecordingWindowSystem::showModeless(hostwin::Dialog &dialog, bool show) {
    // Showing or hiding a dialog that was never created or has already ended records no line.
    if (!modelessExists(dialog))
        return;
    calls.push_back("showModeless: " + std::to_string(dialog.state().id) + (show ? " on" : " off"));
    if (show)
        m_shown.insert(&dialog);
    else
        m_shown.erase(&dialog);
}

void RecordingWindowSystem::refreshModeless(hostwin::Dialog &) {}

void RecordingWindowSystem::destroyModeless(hostwin::Dialog &dialog) {
    // Only the first destroy of a registered dialog records a line.
    if (m_modeless.erase(&dialog))
        calls.push_back("destroyModeless: " + std::to_string(dialog.state().id));
    m_shown.erase(&dialog);
}

bool RecordingWindowSystem::modelessExists(const hostwin::Dialog &dialog) const {
    // A modeless dialog that ended (its Cancel) has lost its window.
    return m_modeless.count(&dialog) && dialog.result() < 0;
}

bool RecordingWindowSystem::modelessShown(const hostwin::Dialog &dialog) const {
    return modelessExists(dialog) && m_shown.count(&dialog);
}

// Always reports zero handled events; the test's hook is where anything happens.
int RecordingWindowSystem::pumpEvents(int, hostwin::PumpFilter) {
    ++pumpedCalls;
    if (onPump)
        onPump();
    return 0;
}

int RecordingWindowSystem::messageBox(const std::string &text, const std::string &, unsigned style) {
    calls.push_back("messageBox: " + text);
    if (!messageBoxAnswers.empty()) {
        int answer = messageBoxAnswers.front();
        messageBoxAnswers.pop_front();
        return answer;
    }
    // Only the low four style bits are compared: a Yes/No box defaults to Yes and every other
    // style to OK.
    return (style & 0xF) == hostwin::kMbYesNo ? hostwin::kIdYes : hostwin::kIdOk;
}

void RecordingWindowSystem::alertNote(const std::string &text) { calls.push_back("alertNote: " + text); }

bool RecordingWindowSystem::alertConfirm(const std::string &text) {
    calls.push_back("alertConfirm: " + text);
    if (confirmAnswers.empty())
        return true;
    bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
}

bool RecordingWindowSystem::chooseFiles(const std::string &title, const std::string &filter,
                                        const std::string &initialFolder, bool, std::vector<std::string> &paths) {
    calls.push_back("chooseFiles: " + title);
    lastFilter = filter;
    lastInitialFolder = initialFolder;
    // paths is emptied first, so a false return always leaves it empty.
    paths.clear();
    if (fileChoices.empty())
        return false;
    paths = std::move(fileChoices.front());
    fileChoices.pop_front();
    return !paths.empty();
}

bool RecordingWindowSystem::chooseFolder(const std::string &title, std::string &folder) {
    calls.push_back("chooseFolder: " + title);
    // The folder passed in is remembered as the initial folder. On cancel it is left as it was.
    lastInitialFolder = folder;
    if (folderChoices.empty())
        return false;
    std::string choice = std::move(folderChoices.front());
    folderChoices.pop_front();
    if (choice.empty())
        return false;
    folder = choice;
    return true;
}

bool RecordingWindowSystem::chooseSaveFile(const std::string &title, const std::string &defaultName,
                                           const std::string &, const std::string &filter, std::string &path) {
    calls.push_back("chooseSaveFile: " + title);
    lastFilter = filter;
    lastDefaultName = defaultName;
    if (saveChoices.empty())
        return false;
    std::string choice = std::move(saveChoices.front());
    saveChoices.pop_front();
    if (choice.empty())
        return false;
    path = choice;
    return true;
}

bool RecordingWindowSystem::setClipboardText(const std::string &text) {
    calls.push_back("clipboard: " + text);
    clipboard = text;
    return true;
}

bool RecordingWindowSystem::getClipboardText(std::string &text) {
    text = clipboard;
    // An empty clipboard reads as a failure.
    return !clipboard.empty();
}

void RecordingWindowSystem::setWaitCursor(bool on) { calls.push_back(std::string("waitCursor: ") + (on ? "on" : "off")); }

void RecordingWindowSystem::beep() { calls.push_back("beep"); }

void RecordingWindowSystem::screenSize(int &width, int &height) const {
    width = screenWidth;
    height = screenHeight;
}

} // namespace ui
