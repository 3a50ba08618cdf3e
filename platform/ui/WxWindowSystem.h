// The desktop's window services: dialogs as wxWidgets (GTK) windows, message boxes, file and
// folder choosers, the clipboard and the event pump. Needs an initialised wxWidgets application
// (StartDesktop) and a display.
#pragma once

#include <functional>
#include <map>

#include "platform/host/HostWindows.h"

class wxWindow;
class wxString;

namespace platformui {

class DialogView;

class WxWindowSystem : public hostwin::WindowSystem {
public:
    WxWindowSystem();
    ~WxWindowSystem() override;

    // Called (from inside its modal loop) once a modal dialog's window is shown: tests drive
    // dialogs and take pictures of them here.
    std::function<void(DialogView &view)> onModalShown;
    // The view of a modeless dialog, null when it has no window.
    DialogView *modelessView(const hostwin::Dialog &dialog) const;

    bool interactive() const override { return true; }
    int runModal(hostwin::Dialog &dialog) override;
    bool createModeless(hostwin::Dialog &dialog) override;
    void showModeless(hostwin::Dialog &dialog, bool show) override;
    void refreshModeless(hostwin::Dialog &dialog) override;
    void destroyModeless(hostwin::Dialog &dialog) override;
    bool modelessExists(const hostwin::Dialog &dialog) const override;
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

    // The window dialogs are shown over (the active modal dialog, else none).
    wxWindow *parentWindow() const;

private:
    // A message box over the asking dialog; the wx result (wxID_OK, wxID_YES...).
    int showMessage(const wxString &text, const wxString &caption, long flags);

    std::map<const hostwin::Dialog *, DialogView *> m_modeless;
    std::vector<DialogView *> m_modalStack;
    int m_waitCursor = 0;
};

// Starts the wxWidgets application of a desktop program; false (with the reason on standard
// error) when there is no display. StopDesktop ends it.
bool StartDesktop(int argc, char **argv);
void StopDesktop();

// File filter text "description|patterns|...||" in the form of the file dialogs
// ("description|pattern;pattern|..."), with blanks after ";" dropped. anyCase: the patterns'
// letters match either case ("*.[pP][dD][fF]"), for choosing files that exist.
std::string WildcardFromFilter(const std::string &filter, bool anyCase = false);

} // namespace platformui
