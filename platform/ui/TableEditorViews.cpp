/*
 * Lays out five table-editor dialogs from the controls a DialogView creates for their ids. Three
 * shared helpers build the parts the dialogs have in common: informationBox for the picture and
 * notes, layoutTextEditor for the box with the editor and its buttons, and okCancel for the bottom
 * row. Controls inside a group are created with the group's static box as their parent. Every
 * dialog ends with SetSizerAndFit followed by SetMinSize(GetSize()), so the user can make it
 * larger but never smaller than its fitted size.
 */
#include "platform/ui/TableEditorViews.h"

#include <initializer_list>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/ui/DialogView.h"

namespace platformui {

namespace {

// Template ids and the control ids the layouts name (the dialogs' own).
enum : int {
    // The first five values are template ids used by RegisterTableEditorViews; the rest are
    // control ids.
    kBlockedEmails = 4017,
    kEditAttachments = 4033,
    kMapFilenames = 4034,
    kPasswordAssociation = 4040,
    kMapKeywords = 4041,
    kOk = 1,
    kCancel = 2,
    kEditor = 4133,
    kReadMore = 4135,
    kPaste = 4138,
    kSave = 4060,
    kShowPasswords = 4151,
};

// Width of wrapped notes, in dialog units.
constexpr int kNoteWidth = 250;

// Only a static text is wrapped, at width dialog units converted to pixels by units. Any other
// control is returned as it is.
wxWindow *wrapped(DialogView &view, int id, int width = kNoteWidth) {
    wxWindow *w = view.control(id);
    if (auto *text = dynamic_cast<wxStaticText *>(w))
        text->Wrap(view.units(width, 0).x);
    return w;
}

// OK and Cancel at the bottom right.
wxBoxSizer *okCancel(DialogView &view) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(view.control(kOk), 0, wxRIGHT, 6);
    row->Add(view.control(kCancel), 0);
    return row;
}

// The "Information" box: a picture beside notes (the first wrapped), with an optional button
// under them at the right.
wxStaticBoxSizer *informationBox(DialogView &view, int group, int picture, std::initializer_list<int> notes,
                                 int button = 0) {
    wxStaticBoxSizer *box = view.group(group, wxHORIZONTAL);
    box->Add(view.control(picture, box->GetStaticBox()), 0, wxALL, 6);
    auto *column = new wxBoxSizer(wxVERTICAL);
    // Only the first note is wrapped. It also gets 6 pixels below it, and the notes after it get
    // 2.
    bool first = true;
    for (int id : notes) {
        wxWindow *w = view.control(id, box->GetStaticBox());
        if (first)
            if (auto *text = dynamic_cast<wxStaticText *>(w))
                text->Wrap(view.units(kNoteWidth, 0).x);
        column->Add(w, 0, wxBOTTOM, first ? 6 : 2);
        first = false;
    }
    // A button id of 0 means the box has no button.
    if (button)
        column->Add(view.control(button, box->GetStaticBox()), 0, wxALIGN_RIGHT | wxTOP, 4);
    box->Add(column, 1, wxEXPAND | wxALL, 6);
    return box;
}

// The text editors: information, then the editor with its buttons, then OK and Cancel.
void layoutTextEditor(DialogView &view, wxStaticBoxSizer *information, int mappingGroup, int label,
                      std::initializer_list<int> buttons) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(information, 0, wxEXPAND | wxALL, 8);
    wxStaticBoxSizer *mapping = view.group(mappingGroup, wxVERTICAL);
    wxWindow *parent = mapping->GetStaticBox();
    // A label id of 0 leaves out the label; buildMapKeywords passes 0.
    if (label)
        mapping->Add(view.control(label, parent), 0, wxALL, 4);
    wxWindow *editor = view.control(kEditor, parent);
    editor->SetMinSize(view.units(280, 110));
    mapping->Add(editor, 1, wxEXPAND | wxLEFT | wxRIGHT, 4);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    for (int id : buttons)
        row->Add(view.control(id, parent), 0, wxRIGHT, 6);
    row->AddStretchSpacer();
    // The show-passwords control is placed at the right end of the row only when control returns a
    // window for it.
    if (wxWindow *reveal = view.control(kShowPasswords, parent))
        row->Add(reveal, 0, wxALIGN_CENTER_VERTICAL);
    mapping->Add(row, 0, wxEXPAND | wxALL, 4);
    top->Add(mapping, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    top->Add(okCancel(view), 0, wxEXPAND | wxALL, 8);
    view.SetSizerAndFit(top);
    view.SetMinSize(view.GetSize());
}

void buildBlockedEmails(DialogView &view) {
    enum { kAddress = 4041, kAdd = 4022, kList = 4056, kRemove = 4004, kRemoveAll = 4058, kLoad = 4059 };
    auto *top = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer *listBox = view.group(-1, wxVERTICAL);
    wxWindow *parent = listBox->GetStaticBox();
    auto *entry = new wxBoxSizer(wxHORIZONTAL);
    entry->Add(view.control(-2, parent), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    entry->Add(view.control(kAddress, parent), 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    entry->Add(view.control(kAdd, parent), 0);
    listBox->Add(entry, 0, wxEXPAND | wxALL, 6);
    auto *body = new wxBoxSizer(wxHORIZONTAL);
    wxWindow *list = view.control(kList, parent);
    list->SetMinSize(view.units(170, 90));
    body->Add(list, 1, wxEXPAND | wxRIGHT, 6);
    auto *side = new wxBoxSizer(wxVERTICAL);
    // The ints are needed because the local enumerators and kSave have different enum types, and
    // one braced list must have a single element type.
    for (int id : {int(kRemove), int(kRemoveAll), int(kLoad), int(kSave)})
        side->Add(view.control(id, parent), 0, wxEXPAND | wxBOTTOM, 4);
    body->Add(side, 0);
    listBox->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    top->Add(listBox, 1, wxEXPAND | wxALL, 8);
    top->Add(informationBox(view, -3, -4, {-5, -6}), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    top->Add(okCancel(view), 0, wxEXPAND | wxALL, 8);
    // The second note is wrapped here because informationBox wraps only the first. This has to
    // come before SetSizerAndFit so the fitted size uses the wrapped height.
    wrapped(view, -6);
    view.SetSizerAndFit(top);
    view.SetMinSize(view.GetSize());
}

void buildEditAttachments(DialogView &view) {
    enum { kList = 4001, kAddFile = 4022, kRemove = 4004, kRemoveAll = 4005 };
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(informationBox(view, -1, -2, {-3}), 0, wxEXPAND | wxALL, 8);
    wxStaticBoxSizer *files = view.group(-4, wxHORIZONTAL);
    wxWindow *parent = files->GetStaticBox();
    wxWindow *list = view.control(kList, parent);
    list->SetMinSize(view.units(190, 90));
    files->Add(list, 1, wxEXPAND | wxALL, 6);
    auto *side = new wxBoxSizer(wxVERTICAL);
    for (int id : {int(kAddFile), int(kRemove), int(kRemoveAll)})
        side->Add(view.control(id, parent), 0, wxEXPAND | wxBOTTOM, 4);
    files->Add(side, 0, wxTOP | wxRIGHT, 6);
    top->Add(files, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    top->Add(okCancel(view), 0, wxEXPAND | wxALL, 8);
    view.SetSizerAndFit(top);
    view.SetMinSize(view.GetSize());
}

void buildMapFilenames(DialogView &view) {
    // This editor has four notes with a read-more button, a label above the editor, and three
    // buttons under it.
    layoutTextEditor(view, informationBox(view, -1, -2, {-3, -4, -5, -6}, kReadMore), -7, -8, {kPaste, 4139, kSave});
}

void buildPasswordAssociation(DialogView &view) {
    layoutTextEditor(view, informationBox(view, -1, -2, {-3, -4, -5, -6}), -7, -8, {kPaste, 4140, kSave});
}

void buildMapKeywords(DialogView &view) {
    // There is no label above the editor (0), and the notes are controls 4141 and 4142.
    layoutTextEditor(view, informationBox(view, -1, -2, {4141, 4142}, kReadMore), -3, 0, {4139, kSave});
}

} // namespace

void RegisterTableEditorViews() {
    RegisterView(kBlockedEmails, buildBlockedEmails);
    RegisterView(kEditAttachments, buildEditAttachments);
    RegisterView(kMapFilenames, buildMapFilenames);
    RegisterView(kPasswordAssociation, buildPasswordAssociation);
    RegisterView(kMapKeywords, buildMapKeywords);
}

} // namespace platformui
