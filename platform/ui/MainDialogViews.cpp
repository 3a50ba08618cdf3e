// Layouts of the main command's dialogs: the main dialog and its unreadable-files question, the
// password prompt, the progress window, the about box.
#include <wx/listctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "platform/ui/DialogView.h"
#include "platform/ui/Views.h"

namespace platformui {

namespace {

// Each control is added in the order given with an 8 px gap on its left; the caller decides where
// the row sits.
wxSizer *ButtonRow(DialogView &v, std::initializer_list<int> ids, int flags = wxALIGN_RIGHT) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    for (int id : ids)
        row->Add(v.control(id), 0, wxLEFT, 8);
    (void)flags;
    return row;
}

// After wrapping, the best size is recomputed and made the minimum, so the sizer reserves the
// wrapped height instead of one long line.
void Wrap(DialogView &v, int id, int width) {
    if (auto *t = dynamic_cast<wxStaticText *>(v.control(id))) {
        t->Wrap(width);
        t->InvalidateBestSize();
        t->SetMinSize(t->GetBestSize());
    }
}

// Three bands stacked top to bottom: an info group, the documents group with its list and buttons,
// and the dialog buttons. Controls inside a group are made as children of its static box.
void MainDialog(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *info = v.group(-1, wxHORIZONTAL);
    info->Add(v.control(-2, info->GetStaticBox()), 0, wxALL, 6);
    auto *texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(v.control(-3, info->GetStaticBox()), 0, wxEXPAND | wxBOTTOM, 6);
    texts->Add(v.control(4154, info->GetStaticBox()), 0, wxALIGN_CENTRE_HORIZONTAL);
    info->Add(texts, 1, wxEXPAND | wxALL, 6);
    top->Add(info, 0, wxEXPAND | wxALL, 10);

    auto *docs = v.group(-4, wxVERTICAL);
    wxWindow *box = docs->GetStaticBox();
    auto *list = v.control(4001, box);
    // The sizes are in dialog units, so the list grows with the dialog font.
    list->SetMinSize(v.units(420, 150));
    docs->Add(list, 1, wxEXPAND | wxALL, 6);
    auto *listButtons = new wxBoxSizer(wxHORIZONTAL);
    listButtons->Add(v.control(4002, box), 0, wxRIGHT, 8);
    listButtons->Add(v.control(4004, box), 0, wxRIGHT, 8);
    listButtons->Add(v.control(4005, box), 0);
    listButtons->AddStretchSpacer();
    listButtons->Add(v.control(-5, box), 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    auto *combo = v.control(4104, box);
    // Only the width is fixed; -1 keeps the combo box's own height.
    combo->SetMinSize(wxSize(v.units(110, 0).x, -1));
    listButtons->Add(combo, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    listButtons->Add(v.control(4006, box), 0);
    docs->Add(listButtons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    top->Add(docs, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto *bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(v.control(4131), 0, wxRIGHT, 8);
    bottom->Add(v.control(4013), 0, wxRIGHT, 8);
    bottom->Add(v.control(4015), 0);
    bottom->AddStretchSpacer();
    bottom->Add(v.control(1), 0, wxRIGHT, 8);
    bottom->Add(v.control(2), 0);
    top->Add(bottom, 0, wxEXPAND | wxALL, 10);
    // Wrapping comes before SetSizerAndFit, so the fit uses the wrapped height.
    Wrap(v, -3, v.units(380, 0).x);
    v.SetSizerAndFit(top);
    // The columns share the list's width: nine tenths for the path, one tenth for the pages.
    if (auto *l = dynamic_cast<wxListCtrl *>(list)) {
        // The client width is only known after the fit. w - w/10 keeps the sum exact: for 505 px
        // the columns get 455 and 50.
        int w = l->GetClientSize().x;
        l->SetColumnWidth(0, w - w / 10);
        l->SetColumnWidth(1, w / 10);
    }
    // The fitted size becomes the minimum, so the window cannot shrink below its layout.
    v.SetMinSize(v.GetSize());
}

void ConfirmFiles(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(v.control(-1), 0, wxRIGHT, 10);
    head->Add(v.control(-2), 1, wxEXPAND);
    top->Add(head, 0, wxEXPAND | wxALL, 10);
    auto *list = v.control(4116);
    list->SetMinSize(v.units(250, 110));
    top->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(v.control(-3), 0, wxEXPAND | wxALL, 10);
    top->Add(ButtonRow(v, {1, 2}), 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    v.SetSizer(top);
    // The labels are wrapped after the sizer is set and before Fit, so Fit sees their wrapped
    // sizes.
    Wrap(v, -2, v.units(220, 0).x);
    Wrap(v, -3, v.units(250, 0).x);
    v.Fit();
}

void Progress(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *frame = v.group(-1, wxHORIZONTAL);
    wxWindow *box = frame->GetStaticBox();
    frame->Add(v.control(-2, box), 0, wxALL, 8);
    auto *lines = new wxBoxSizer(wxVERTICAL);
    // All three text lines get the same minimum width of 220 dialog units. The bar below is 10
    // units high and takes its width from the sizer.
    for (int id : {1109, 1110, 1111}) {
        wxWindow *line = v.control(id, box);
        line->SetMinSize(wxSize(v.units(220, 0).x, -1));
        lines->Add(line, 0, wxEXPAND | wxBOTTOM, 4);
    }
    auto *bar = v.control(4016, box);
    bar->SetMinSize(wxSize(-1, v.units(0, 10).y));
    lines->Add(bar, 0, wxEXPAND | wxTOP, 4);
    frame->Add(lines, 1, wxEXPAND | wxALL, 8);
    top->Add(frame, 1, wxEXPAND | wxALL, 10);
    auto *bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(v.control(-3), 0, wxALIGN_CENTRE_VERTICAL);
    bottom->AddStretchSpacer();
    bottom->Add(v.control(2), 0);
    top->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    v.SetSizerAndFit(top);
}

void About(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *group = v.group(1107, wxVERTICAL);
    wxWindow *box = group->GetStaticBox();
    for (int id : {-1, -2, 1097})
        group->Add(v.control(id, box), 0, wxEXPAND | wxALL, 4);
    top->Add(group, 0, wxEXPAND | wxALL, 10);
    auto *lower = v.group(-3, wxVERTICAL);
    for (int id : {-4, -5})
        lower->Add(v.control(id, lower->GetStaticBox()), 0, wxEXPAND | wxALL, 4);
    top->Add(lower, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(v.control(1), 0, wxALIGN_CENTRE_HORIZONTAL | wxALL, 10);
    v.SetSizer(top);
    Wrap(v, -4, v.units(200, 0).x);
    // The width has a floor of 234 dialog units; Fit takes the height from the contents.
    v.SetMinSize(wxSize(v.units(234, 0).x, -1));
    v.Fit();
}

} // namespace

// Each template id is mapped to its builder; FindView gives the plain layout for any template not
// registered here.
void RegisterMainCommandViews() {
    RegisterView(4005, MainDialog);
    RegisterView(4038, ConfirmFiles);
    RegisterView(4010, Progress);
    RegisterView(4000, About);
}

} // namespace platformui
