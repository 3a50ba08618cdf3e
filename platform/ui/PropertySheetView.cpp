#include "platform/ui/PropertySheetView.h"

#include <algorithm>
#include <map>

#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include "platform/host/HostPropertySheet.h"

namespace platformui {

namespace {

std::map<int, PageViewBuilder> &pageBuilders() {
    static std::map<int, PageViewBuilder> builders;
    return builders;
}

const char kNotebookName[] = "sheetNotebook";

// The page the sheet shows, from its tab list.
int activeTab(DialogView &view) {
    const hostwin::Control *tabs = hostwin::findControl(view.dialog().state(), hostwin::kSheetTabs);
    return tabs ? tabs->selection : -1;
}

// A page without a builder of its own: its controls top to bottom.
void plainPage(FormLayout &layout, int page) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    for (const hostwin::Control &c : layout.view().dialog().state().controls)
        if (hostwin::SheetPageOf(c.id) == page && c.kind != hostwin::ControlKind::Group)
            top->Add(layout.c(hostwin::PageControlId(c.id)), 0, wxEXPAND | wxALL, 3);
    layout.parent()->SetSizer(top);
}

} // namespace

void RegisterPageView(int pageTemplateId, PageViewBuilder builder) { pageBuilders()[pageTemplateId] = std::move(builder); }

void BuildPropertySheetView(DialogView &view) {
    const hostwin::Control *tabs = hostwin::findControl(view.dialog().state(), hostwin::kSheetTabs);
    auto *notebook = new wxNotebook(&view, wxID_ANY);
    notebook->SetName(kNotebookName);
    if (tabs)
        for (size_t i = 0; i < tabs->items.size(); ++i) {
            auto *panel = new wxPanel(notebook, wxID_ANY);
            panel->SetName("page" + std::to_string(i));
            FormLayout layout(view, int(i), panel);
            const int pageId = i < tabs->itemData.size() ? int(tabs->itemData[i]) : 0;
            auto builder = pageBuilders().find(pageId);
            if (builder != pageBuilders().end())
                builder->second(layout);
            else
                plainPage(layout, int(i));
            // Controls of tabs not shown yet get their places now, not a size of nothing.
            panel->SetSize(panel->GetBestSize());
            panel->Layout();
            notebook->AddPage(panel, wxString::FromUTF8(tabs->items[i]));
        }
    // Every tab shows its whole caption.
    int tabsWidth = 0;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        tabsWidth += notebook->GetTextExtent(notebook->GetPageText(i)).x + 40;
    notebook->SetMinSize(wxSize(std::max(notebook->GetBestSize().x, tabsWidth), -1));
    const int active = activeTab(view);
    if (active >= 0 && size_t(active) < notebook->GetPageCount())
        notebook->ChangeSelection(size_t(active));
    // A tab the user picks is the sheet's choice; a page that refuses to be left stays.
    notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, [&view](wxBookCtrlEvent &e) {
        const int wanted = e.GetSelection();
        view.dispatch(hostwin::Event{hostwin::EventKind::SelectionChanged, hostwin::kSheetTabs, wanted});
        if (view.dialog().result() >= 0 || activeTab(view) != wanted)
            e.Veto();
    });
    // The sheet may change the page itself (OK on a page that is not ready shows that page).
    notebook->Bind(wxEVT_IDLE, [&view, notebook](wxIdleEvent &e) {
        e.Skip();
        const int active = activeTab(view);
        if (view.dialog().result() < 0 && active >= 0 && active != notebook->GetSelection())
            notebook->ChangeSelection(size_t(active));
    });
    FormLayout sheet(view, -1, &view);
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(notebook, 1, wxEXPAND | wxALL, 8);
    top->Add(sheet.buttons({hostwin::kIdOk, hostwin::kIdCancel}), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    view.SetSizerAndFit(top);
}

wxNotebook *SheetNotebook(wxWindow *view) { return dynamic_cast<wxNotebook *>(wxWindow::FindWindowByName(kNotebookName, view)); }

wxWindow *SheetPage(wxWindow *view, int index) {
    wxNotebook *notebook = SheetNotebook(view);
    return notebook && index >= 0 && size_t(index) < notebook->GetPageCount() ? notebook->GetPage(size_t(index)) : nullptr;
}

} // namespace platformui
