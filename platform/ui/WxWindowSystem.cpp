/*
 * Carries out the host's window services with wxWidgets. Modal and modeless dialogs run on a
 * DialogView that the layout registered for the dialog's template id fills. Modeless views are
 * kept in m_modeless, keyed by their dialog. Modal views are pushed onto m_modalStack while they
 * run, so parentWindow places message boxes, file choosers and nested dialogs over the dialog on
 * top. StartDesktop has to succeed before any window is made; the constructor then registers the
 * layouts FindView needs, and StopDesktop takes the toolkit down at the end.
 */
#include "platform/ui/WxWindowSystem.h"

#include <cctype>

#include <algorithm>
#include <cstdio>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/utils.h>

#include <glib.h>

#include "platform/ui/DialogView.h"
#include "platform/ui/Views.h"

namespace platformui {

namespace {

// Conversions between UTF-8 std::string and wxString, in both directions.
wxString wxW(const std::string &utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }
std::string wxU(const wxString &s) { return std::string(s.utf8_str()); }

const char kHostCaption[] = "Dispatchery";

class DesktopApp : public wxApp {
public:
    // No main window is made at start-up; windows appear only when a dialog or box is asked for.
    bool OnInit() override { return true; }
};

} // namespace

// Splits the filter at '|' into description and pattern pairs. A trailing part without a pair is
// dropped, as is any pair with an empty description. Spaces after ';' are removed. With anyCase,
// each letter of the patterns becomes a bracket of both cases. Example: "PDF (*.pdf)|*.pdf||"
// gives "PDF (*.pdf)|*.[pP][dD][fF]"; the last pair has an empty description and is skipped.
std::string WildcardFromFilter(const std::string &filter, bool anyCase) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : filter) {
        if (c == '|') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            continue;
        std::string patterns;
        for (size_t k = 0; k < parts[i + 1].size(); ++k) {
            char c = parts[i + 1][k];
            if (c == ' ' && k > 0 && parts[i + 1][k - 1] == ';')
                continue;
            // The desktop's chooser matches patterns by letter case; a file name's extension
            // is found in any case, as the batch command finds it ("INVOICE.PDF").
            if (anyCase && isalpha(static_cast<unsigned char>(c))) {
                patterns += '[';
                patterns += char(tolower(static_cast<unsigned char>(c)));
                patterns += char(toupper(static_cast<unsigned char>(c)));
                patterns += ']';
                continue;
            }
            patterns += c;
        }
        if (!out.empty())
            out += '|';
        out += parts[i] + '|' + patterns;
    }
    return out;
}

WxWindowSystem::WxWindowSystem() { RegisterAllViews(); }

// Destroys the views of modeless dialogs that are still open.
WxWindowSystem::~WxWindowSystem() {
    for (auto &[dialog, view] : m_modeless)
        view->Destroy();
}

// Returns the topmost running modal view if there is one, otherwise the application's top window,
// or null when there is no application.
wxWindow *WxWindowSystem::parentWindow() const {
    if (!m_modalStack.empty())
        return m_modalStack.back();
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

// initialize runs before the layout builder, so the builder sees the dialog's state. A stored
// pixel size is used only when both sides are positive, and never below the layout's minimum. A
// result of 0 or more set before showing is returned without showing the view. The view is on
// m_modalStack only while ShowModal runs. The dialog's own result wins over ShowModal's answer.
int WxWindowSystem::runModal(hostwin::Dialog &dialog) {
    DialogView view(parentWindow(), dialog, true);
    dialog.initialize();
    FindView(dialog.state().id)(view);
    if (dialog.state().pixelWidth > 0 && dialog.state().pixelHeight > 0)
        view.SetSize(wxSize(std::max(dialog.state().pixelWidth, view.GetMinSize().x),
                            std::max(dialog.state().pixelHeight, view.GetMinSize().y)));
    view.refresh();
    if (view.GetParent())
        view.CentreOnParent();
    else
        view.CentreOnScreen();
    if (dialog.result() >= 0)
        return dialog.result();
    m_modalStack.push_back(&view);
    if (onModalShown) {
        auto observer = onModalShown;
        // The observer is copied, so assigning onModalShown again later does not change this call.
        // It runs after ShowModal has started the view's event loop.
        view.CallAfter([observer, &view] { observer(view); });
    }
    int answer = view.ShowModal();
    m_modalStack.pop_back();
    return dialog.result() >= 0 ? dialog.result() : answer;
}

// Destroys any earlier view of the same dialog first, so each dialog has at most one. When the
// view ends itself, onEnded removes its entry.
bool WxWindowSystem::createModeless(hostwin::Dialog &dialog) {
    destroyModeless(dialog);
    auto *view = new DialogView(parentWindow(), dialog, false);
    dialog.initialize();
    FindView(dialog.state().id)(*view);
    view->refresh();
    view->CentreOnScreen();
    view->onEnded = [this](DialogView &v) { m_modeless.erase(&v.dialog()); };
    m_modeless[&dialog] = view;
    return true;
}

// A dialog without a view is ignored. The view is refreshed before it is shown, and raised when
// shown.
void WxWindowSystem::showModeless(hostwin::Dialog &dialog, bool show) {
    if (DialogView *view = modelessView(dialog)) {
        view->refresh();
        view->Show(show);
        if (show)
            view->Raise();
    }
}

void WxWindowSystem::refreshModeless(hostwin::Dialog &dialog) {
    if (DialogView *view = modelessView(dialog))
        view->refresh();
}

void WxWindowSystem::destroyModeless(hostwin::Dialog &dialog) {
    auto it = m_modeless.find(&dialog);
    if (it == m_modeless.end())
        return;
    // The entry is erased and onEnded cleared before Destroy, so the callback cannot erase the
    // entry a second time.
    DialogView *view = it->second;
    m_modeless.erase(it);
    view->onEnded = nullptr;
    view->Destroy();
}

bool WxWindowSystem::modelessExists(const hostwin::Dialog &dialog) const { return modelessView(dialog) != nullptr; }

DialogView *WxWindowSystem::modelessView(const hostwin::Dialog &dialog) const {
    auto it = m_modeless.find(&dialog);
    return it == m_modeless.end() ? nullptr : it->second;
}

// With All, it runs up to maxCount GLib iterations, each of which does not block, and returns how
// many ran. With the other filters it yields only to paint or user-input events and returns 1. It
// returns 0 when there is no application.
int WxWindowSystem::pumpEvents(int maxCount, hostwin::PumpFilter filter) {
    if (!wxTheApp)
        return 0;
    int dispatched = 0;
    if (filter == hostwin::PumpFilter::All) {
        // One pending source at a time, so that a host that keeps posting cannot hold us here.
        while (dispatched < maxCount && g_main_context_pending(nullptr)) {
            g_main_context_iteration(nullptr, FALSE);
            ++dispatched;
        }
        wxTheApp->ProcessPendingEvents();
    } else {
        long categories = filter == hostwin::PumpFilter::Paint ? wxEVT_CATEGORY_UI : wxEVT_CATEGORY_USER_INPUT;
        if (wxEventLoopBase *loop = wxEventLoopBase::GetActive()) {
            loop->YieldFor(categories);
        } else {
            // YieldFor works on the active loop, so a temporary loop is made active for this scope
            // when none is running.
            wxEventLoop temporary;
            wxEventLoopActivator active(&temporary);
            temporary.YieldFor(categories);
        }
        dispatched = 1;
    }
    // Windows of modeless dialogs whose Cancel ended them go now.
    wxTheApp->ProcessIdle();
    return dispatched;
}

// The low 4 bits of style choose the buttons and the next 4 bits choose the icon. Values that
// match nothing give OK only and no icon. An empty caption uses kHostCaption. Any answer other
// than yes, no or cancel maps to kIdOk.
int WxWindowSystem::messageBox(const std::string &text, const std::string &caption, unsigned style) {
    long flags = 0;
    switch (style & 0xF) {
    case hostwin::kMbYesNo:
        flags |= wxYES_NO;
        break;
    case hostwin::kMbOkCancel:
        flags |= wxOK | wxCANCEL;
        break;
    default:
        flags |= wxOK;
    }
    switch (style & 0xF0) {
    case hostwin::kMbIconError:
        flags |= wxICON_ERROR;
        break;
    case hostwin::kMbIconQuestion:
        flags |= wxICON_QUESTION;
        break;
    case hostwin::kMbIconWarning:
        flags |= wxICON_WARNING;
        break;
    case hostwin::kMbIconInformation:
        flags |= wxICON_INFORMATION;
        break;
    }
    switch (showMessage(wxW(text), wxW(caption.empty() ? kHostCaption : caption), flags)) {
    case wxID_YES:
        return hostwin::kIdYes;
    case wxID_NO:
        return hostwin::kIdNo;
    case wxID_CANCEL:
        return hostwin::kIdCancel;
    default:
        return hostwin::kIdOk;
    }
}

// The toolkit's own message box is placed by the window manager, and without one it opens at
// the screen's corner; wx's box is placed over the dialog that asks (the screen's centre when
// none does).
int WxWindowSystem::showMessage(const wxString &text, const wxString &caption, long flags) {
    // It makes its window when shown and centres it there (wxCENTRE).
    wxGenericMessageDialog box(parentWindow(), text, caption, flags | wxCENTRE);
    return box.ShowModal();
}

void WxWindowSystem::alertNote(const std::string &text) { showMessage(wxW(text), kHostCaption, wxOK | wxICON_WARNING); }

bool WxWindowSystem::alertConfirm(const std::string &text) {
    return showMessage(wxW(text), kHostCaption, wxOK | wxCANCEL | wxICON_QUESTION) == wxID_OK;
}

bool WxWindowSystem::chooseFiles(const std::string &title, const std::string &filter, const std::string &initialFolder,
                                 bool several, std::vector<std::string> &paths) {
    // paths is cleared first, so a false result always leaves it empty. An empty filter offers all
    // files. Matching in any case is used here but not in chooseSaveFile.
    paths.clear();
    long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | (several ? wxFD_MULTIPLE : 0);
    std::string wildcard = filter.empty() ? "All Files (*.*)|*" : WildcardFromFilter(filter, true);
    wxFileDialog dialog(parentWindow(), wxW(title), wxW(initialFolder), wxString(), wxW(wildcard), style);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    wxArrayString chosen;
    if (several)
        dialog.GetPaths(chosen);
    else
        chosen.Add(dialog.GetPath());
    for (const wxString &p : chosen)
        paths.push_back(wxU(p));
    return !paths.empty();
}

bool WxWindowSystem::chooseFolder(const std::string &title, std::string &folder) {
    // folder is both the starting folder and the result, and it changes only when the user
    // confirms.
    wxDirDialog dialog(parentWindow(), wxW(title), wxW(folder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    folder = wxU(dialog.GetPath());
    return true;
}

bool WxWindowSystem::chooseSaveFile(const std::string &title, const std::string &defaultName,
                                    const std::string &defaultExtension, const std::string &filter, std::string &path) {
    std::string name = defaultName;
    // The extension is added only when the name has no dot: "report" with "pdf" gives
    // "report.pdf", and "a.b" stays as it is.
    if (!defaultExtension.empty() && name.find('.') == std::string::npos)
        name += "." + defaultExtension;
    wxFileDialog dialog(parentWindow(), wxW(title), wxString(), wxW(name), wxW(WildcardFromFilter(filter)),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = wxU(dialog.GetPath());
    return true;
}

bool WxWindowSystem::setClipboardText(const std::string &text) {
    wxClipboardLocker lock;
    // The result is false when the clipboard cannot be opened. Empty text clears the clipboard and
    // returns true.
    if (!lock)
        return false;
    if (text.empty())
        return wxTheClipboard->Clear(), true;
    return wxTheClipboard->SetData(new wxTextDataObject(wxW(text)));
}

bool WxWindowSystem::getClipboardText(std::string &text) {
    // text is cleared first, so every false result leaves it empty.
    text.clear();
    wxClipboardLocker lock;
    if (!lock || !wxTheClipboard->IsSupported(wxDF_UNICODETEXT))
        return false;
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data))
        return false;
    text = wxU(data.GetText());
    return true;
}

void WxWindowSystem::setWaitCursor(bool on) {
    // The count keeps calls that turn the cursor off from outnumbering the calls that turned it
    // on, so wxEndBusyCursor is never called more often than wxBeginBusyCursor.
    if (on) {
        ++m_waitCursor;
        wxBeginBusyCursor();
    } else if (m_waitCursor > 0) {
        --m_waitCursor;
        wxEndBusyCursor();
    }
}

void WxWindowSystem::beep() { wxBell(); }

void WxWindowSystem::screenSize(int &width, int &height) const {
    // Uses the first display's client area, which leaves out the space the desktop reserves.
    wxRect area = wxDisplay(0u).GetClientArea();
    width = area.width;
    height = area.height;
}

bool StartDesktop(int argc, char **argv) {
    // When neither DISPLAY nor WAYLAND_DISPLAY has a value, it returns false before wxWidgets is
    // touched.
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        std::fprintf(stderr, "dispatchery: no display (DISPLAY is not set); batch commands run without one\n");
        return false;
    }
    // The instance must be set before wxEntryStart so that the toolkit starts with this
    // application object. If OnInit fails, the toolkit is cleaned up again.
    wxApp::SetInstance(new DesktopApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "dispatchery: the display %s cannot be opened\n", display ? display : wayland);
        return false;
    }
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return false;
    }
    return true;
}

void StopDesktop() {
    if (!wxTheApp)
        return;
    // Idle processing runs first, so windows whose destruction is still pending are gone before
    // OnExit and cleanup.
    wxTheApp->ProcessIdle();
    wxTheApp->OnExit();
    wxEntryCleanup();
}

} // namespace platformui
