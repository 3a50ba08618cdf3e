// The window of one dialog: a wxWidgets dialog whose controls carry the template's ids and show
// the state the plug-in keeps. User input goes to the dialog as events; after each event the
// window takes the new state. A view builder (one per template) only lays the controls out.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <wx/dialog.h>
#include <wx/sizer.h>

#include "platform/host/HostWindows.h"

class wxListBox;
class wxListCtrl;
class wxMenu;

namespace platformui {

class DialogView : public wxDialog {
public:
    DialogView(wxWindow *parent, hostwin::Dialog &dialog, bool modal);
    ~DialogView() override;

    hostwin::Dialog &dialog() { return m_dialog; }
    bool isModal() const { return m_modal; }

    // The window of a control of the template, created on first use (null for an unknown id).
    // Controls are children of `parent` (the dialog when null).
    wxWindow *control(int id, wxWindow *parent = nullptr);
    // A group box of the template as a sizer, with its caption.
    wxStaticBoxSizer *group(int id, int orient, wxWindow *parent = nullptr);
    // The template's menus as a row of menu buttons (dialogs have no menu bar); null without menus.
    wxSizer *menuButtons(wxWindow *parent = nullptr);
    // The popup of the template's menu at that index, its items bound to the dialog; the caller
    // owns it.
    wxMenu *newMenu(size_t index);
    // Dialog units to pixels, for sizes from the template.
    wxSize units(int x, int y) { return ConvertDialogToPixels(wxSize(x, y)); }

    // Passes an event to the dialog, then shows its new state or ends the window.
    void dispatch(const hostwin::Event &event);
    // Shows the dialog's state in the controls (only what changed).
    void refresh();

    // Called when a modeless view loses its window because its dialog ended.
    std::function<void(DialogView &)> onEnded;

private:
    void fitColumns(wxListCtrl *list);
    void bindControl(wxWindow *w, const hostwin::Control &c);
    void apply(const hostwin::Control &c, wxWindow *w, const hostwin::Control *previous);
    void applyList(const hostwin::Control &c, wxListCtrl *list, const hostwin::Control *previous);
    void fillListBox(wxListBox *box, const hostwin::Control &c);
    void endIfDone();

    hostwin::Dialog &m_dialog;
    bool m_modal;
    bool m_syncing = false;
    bool m_ending = false;
    unsigned m_shownRevision = 0;
    std::map<int, wxWindow *> m_windows;
    std::map<int, hostwin::Control> m_shown; // state as last shown
    std::map<int, int> m_wrapWidths;          // list boxes with wrapped lines: the width they fit
};

// Lays out the controls of one template into the view.
using ViewBuilder = std::function<void(DialogView &view)>;
void RegisterView(int templateId, ViewBuilder builder);
// The builder of the template; a plain top-to-bottom layout for one without its own.
ViewBuilder FindView(int templateId);

// The pictures that Icon controls and list images name ("information", "warning", "error",
// "question", "app", "red-dot", "green-dot", "locked", "unlocked", "cross") at a size.
wxBitmap NamedPicture(const std::string &name, int size);

} // namespace platformui
