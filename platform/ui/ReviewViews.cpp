// Layouts of the dialogs of a mail job's review and reports: the review of outgoing e-mails, the
// e-mail editor, the document preview, the problem documents, the final report, the error text.
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "platform/ui/DialogView.h"
#include "platform/ui/Views.h"

namespace platformui {

namespace {

// Puts the given controls in one horizontal row, in the order of ids, each with an 8-pixel margin
// on its left (the first one too), and leaves placing the row to the caller.
wxSizer *Buttons(DialogView &v, std::initializer_list<int> ids) {
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    for (int id : ids)
        row->Add(v.control(id), 0, wxLEFT, 8);
    return row;
}

// The layout has an optional row of menu buttons at the top, a label, a list that takes all extra
// height, and a bottom row with one control at the left and three buttons pushed to the right by a
// stretch spacer.
void Confirm(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    // The menu row is added only when menuButtons returns a sizer; a null result leaves it out.
    if (wxSizer *menus = v.menuButtons())
        top->Add(menus, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    auto *label = static_cast<wxStaticText *>(v.control(4012));
    top->Add(label, 0, wxEXPAND | wxALL, 10);
    top->Add(v.control(4000), 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    auto *bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(v.control(4017), 0, wxALIGN_CENTRE_VERTICAL);
    bottom->AddStretchSpacer();
    bottom->Add(Buttons(v, {4105, 1, 2}), 0);
    top->Add(bottom, 0, wxEXPAND | wxALL, 10);
    v.SetSizer(top);
    // The line above the list can be long (a warning that names a document and the setting that
    // avoids it): it wraps to the dialog's width instead of widening the dialog. Wrapped again
    // once the window has shown the dialog's text, and at every new size.
    label->SetMinSize(wxSize(1, -1));
    // Wraps at the client width less the 10-pixel margins on both sides (a 600-pixel client wraps
    // at 580). The text is read again from the dialog's state on each call, because Wrap puts line
    // breaks into the label, and wrapping that text again would keep the old breaks. A width of
    // zero or less, as before the first size is known, leaves the label as it is.
    const auto wrapLabel = [&v, label] {
        const int width = v.GetClientSize().x - 20;
        if (width <= 0)
            return;
        label->SetLabel(wxString::FromUTF8(hostwin::findControl(v.dialog().state(), 4012)->text));
        label->Wrap(width);
        label->InvalidateBestSize();
        // The minimum width of 1 keeps the label from setting the dialog's width, while the
        // minimum height follows the wrapped lines, so the sizer gives the label its full height.
        label->SetMinSize(wxSize(1, label->GetBestSize().y));
    };
    v.Bind(wxEVT_SIZE, [wrapLabel](wxSizeEvent &e) {
        // Skip lets the default size handling still run, so the sizer lays the dialog out at its
        // new size.
        wrapLabel();
        e.Skip();
    });
    // Runs once the event loop gets to it, after the window shows the dialog's text. Layout is
    // needed because the label's minimum height may have changed.
    v.CallAfter([&v, wrapLabel] {
        wrapLabel();
        v.Layout();
    });
    // Never narrower than the row of buttons; the dialog asks for the size it had when it was
    // last closed.
    wxSize fitting = top->ComputeFittingWindowSize(&v);
    // Example: if the fitted height is 120 pixels and 160 vertical units convert to 260 pixels,
    // the minimum height is 260.
    v.SetMinSize(wxSize(fitting.x, std::max(fitting.y, v.units(0, 160).y)));
    // runModal may then replace this size with a stored pixel size, but never one below the
    // minimum set above.
    v.SetSize(v.units(518, 246));
}

void EditEmail(DialogView &v) {
    auto *top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(v.control(-1), 0, wxALL, 10);
    auto *grid = new wxFlexGridSizer(2, 6, 8);
    grid->AddGrowableCol(1);
    // The loop fills rows 0 to 3 with label/field pairs, so row 4 is the row of control -6 and the
    // message control, which takes the extra height.
    grid->AddGrowableRow(4);
    for (auto [label, field] : {std::pair{-2, 4007}, {-3, 4008}, {-4, 4009}, {-5, 4152}}) {
        grid->Add(v.control(label), 0, wxALIGN_RIGHT | wxALIGN_CENTRE_VERTICAL);
        grid->Add(v.control(field), 1, wxEXPAND);
    }
    grid->Add(v.control(-6), 0, wxALIGN_RIGHT | wxTOP, 4);
    auto *message = v.control(4151);
    message->SetMinSize(v.units(300, 140));
    grid->Add(message, 1, wxEXPAND);
    auto *right = new wxBoxSizer(wxVERTICAL);
    right->Add(grid, 1, wxEXPAND);
    right->Add(Buttons(v, {1, 2}), 0, wxALIGN_RIGHT | wxTOP, 10);
    top->Add(right, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 10);
    v.SetSizerAndFit(top);
}

// The view control 4077 takes the extra width and control 4078 stands beside it at its own width,
// stretched to the same height. The bottom row has four controls at the left and three buttons at
// the right.
void Preview(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(v.control(4080), 0, wxEXPAND | wxALL, 10);
    auto *page = new wxBoxSizer(wxHORIZONTAL);
    auto *view = v.control(4077);
    view->SetMinSize(v.units(460, 260));
    page->Add(view, 1, wxEXPAND);
    page->Add(v.control(4078), 0, wxEXPAND);
    top->Add(page, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    auto *bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(v.control(-1), 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    auto *number = v.control(4081);
    // Only the width is fixed, at 30 horizontal units; a height of -1 keeps the control's own
    // height.
    number->SetMinSize(wxSize(v.units(30, 0).x, -1));
    bottom->Add(number, 0, wxALIGN_CENTRE_VERTICAL);
    bottom->Add(v.control(4082), 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    bottom->Add(v.control(4083), 0, wxALIGN_CENTRE_VERTICAL);
    bottom->AddStretchSpacer();
    bottom->Add(Buttons(v, {4079, 4153, 1}), 0);
    top->Add(bottom, 0, wxEXPAND | wxALL, 10);
    v.SetSizerAndFit(top);
}

// Controls are created with the static boxes as their parents so that they sit inside the boxes
// they are added to.
void ProblemDocs(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *info = v.group(-1, wxHORIZONTAL);
    info->Add(v.control(-2, info->GetStaticBox()), 0, wxALL, 6);
    auto *text = v.control(-3, info->GetStaticBox());
    info->Add(text, 1, wxEXPAND | wxALL, 6);
    top->Add(info, 0, wxEXPAND | wxALL, 10);
    auto *problems = v.group(-4, wxVERTICAL);
    auto *list = v.control(1081, problems->GetStaticBox());
    list->SetMinSize(v.units(340, 120));
    problems->Add(list, 1, wxEXPAND | wxALL, 6);
    auto *detail = v.control(4106, problems->GetStaticBox());
    detail->SetMinSize(v.units(340, 40));
    problems->Add(detail, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    problems->Add(v.control(4105, problems->GetStaticBox()), 0, wxALL, 6);
    top->Add(problems, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(Buttons(v, {1, 2}), 0, wxALIGN_RIGHT | wxALL, 10);
    v.SetSizer(top);
    // Only a static text is wrapped; any other kind of control keeps its size. The minimum size is
    // reset after wrapping so that Fit below measures the wrapped height and not one long line.
    if (auto *t = dynamic_cast<wxStaticText *>(text)) {
        t->Wrap(v.units(300, 0).x);
        t->InvalidateBestSize();
        t->SetMinSize(t->GetBestSize());
    }
    v.Fit();
}

// Control -1 and control 1080 share the head row, and 1080 takes the rest of the width. The list
// takes the extra height, and the bottom row puts 1126 at the left and 1 at the right.
void ShowErrors(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(v.control(-1), 0, wxRIGHT, 10);
    head->Add(v.control(1080), 1, wxALIGN_CENTRE_VERTICAL);
    top->Add(head, 0, wxEXPAND | wxALL, 10);
    top->Add(v.control(-2), 0, wxLEFT | wxRIGHT, 10);
    auto *list = v.control(1081);
    list->SetMinSize(v.units(300, 120));
    top->Add(list, 1, wxEXPAND | wxALL, 10);
    auto *bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(v.control(1126), 0);
    bottom->AddStretchSpacer();
    bottom->Add(v.control(1), 0);
    top->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    v.SetSizerAndFit(top);
}

// The text control takes all extra space and has a minimum of 280 by 160 units. The single button
// sits at the bottom right.
void ErrorText(DialogView &v) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *text = v.control(4133);
    text->SetMinSize(v.units(280, 160));
    top->Add(text, 1, wxEXPAND | wxALL, 10);
    top->Add(v.control(1), 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    v.SetSizerAndFit(top);
}

} // namespace

// Maps each dialog template id to its layout function so that FindView can look it up when a
// dialog is shown.
void RegisterReviewViews() {
    RegisterView(4004, Confirm);
    RegisterView(4009, EditEmail);
    RegisterView(4028, Preview);
    RegisterView(4019, ProblemDocs);
    RegisterView(4012, ShowErrors);
    RegisterView(4055, ErrorText);
}

} // namespace platformui
