/*
 * Builds sizer layouts from a DialogView's controls, either the dialog's own or those of one
 * property page, as chosen by the page index given at construction. Every lookup by id goes
 * through sheetId, which turns a page's own id into the sheet-wide id the view knows. On a page,
 * c() then gives the window back its page id. label() finds controls by their text in the dialog
 * state and falls back to a new static text when none matches. grid, row, buttons and group
 * combine c() and label() into sizers that the caller adds to its own.
 */
#include "platform/ui/FormLayout.h"

#include <wx/statbox.h>
#include <wx/stattext.h>

#include "platform/host/HostPropertySheet.h"

namespace platformui {

FormLayout::FormLayout(DialogView &view, int page, wxWindow *parent) : m_view(view), m_page(page), m_parent(parent) {}

// With page -1 ids pass through unchanged; on a page SheetControlId combines the page index and
// the id.
int FormLayout::sheetId(int id) const { return m_page < 0 ? id : hostwin::SheetControlId(m_page, id); }

wxWindow *FormLayout::c(int id) {
    wxWindow *w = m_view.control(sheetId(id), m_parent);
    // On a page the window carries the page's own id, so that it is found by it on its tab.
    if (w && m_page >= 0 && id > 0)
        w->SetId(id);
    return w;
}

wxWindow *FormLayout::label(const std::string &text, int nth) {
    // Controls are scanned in template order, and nth counts down only on matches on this page. So
    // label("Name", 1) returns the second control with that text.
    for (const hostwin::Control &ctl : m_view.dialog().state().controls) {
        const bool mine = m_page < 0 ? hostwin::SheetPageOf(ctl.id) < 0 : hostwin::SheetPageOf(ctl.id) == m_page;
        if (mine && ctl.text == text && nth-- == 0)
            return m_page < 0 ? m_view.control(ctl.id, m_parent) : c(hostwin::PageControlId(ctl.id));
    }
    // A label the template does not have shows plainly (a layout slip, not a failure).
    return new wxStaticText(m_parent, wxID_ANY, wxString::FromUTF8(text));
}

wxWindow *FormLayout::wrapped(const std::string &text, int width) {
    wxWindow *w = label(text);
    // Only static text is wrapped; a picture or group box found by that text comes back unchanged.
    if (auto *t = dynamic_cast<wxStaticText *>(w))
        t->Wrap(width);
    return w;
}

wxStaticBoxSizer *FormLayout::group(int id, int orient) { return m_view.group(sheetId(id), orient, m_parent); }

wxStaticBoxSizer *FormLayout::group(const std::string &caption, int orient) {
    auto *box = dynamic_cast<wxStaticBox *>(label(caption));
    // When no static box carries the caption, the sizer makes its own box in m_parent.
    return box ? new wxStaticBoxSizer(box, orient) : new wxStaticBoxSizer(orient, m_parent, wxString::FromUTF8(caption));
}

wxFlexGridSizer *FormLayout::grid(std::initializer_list<std::pair<const char *, int>> rows) {
    // Two columns, 4 px between rows and 8 px between columns; column 1 grows, so fields take the
    // spare width.
    auto *g = new wxFlexGridSizer(2, 4, 8);
    g->AddGrowableCol(1, 1);
    for (const auto &[text, id] : rows) {
        g->Add(label(text), 0, wxALIGN_CENTER_VERTICAL);
        g->Add(c(id), 1, wxEXPAND);
    }
    return g;
}

wxBoxSizer *FormLayout::row(std::initializer_list<wxWindow *> windows) {
    auto *r = new wxBoxSizer(wxHORIZONTAL);
    bool first = true;
    for (wxWindow *w : windows) {
        // Null windows, such as unknown ids, are skipped, and the first window actually added gets
        // no left gap.
        if (!w)
            continue;
        r->Add(w, 0, wxALIGN_CENTER_VERTICAL | (first ? 0 : wxLEFT), 6);
        first = false;
    }
    return r;
}

wxSizer *FormLayout::buttons(std::initializer_list<int> ids) {
    auto *r = new wxBoxSizer(wxHORIZONTAL);
    // The spacer pushes the buttons to the right edge; ids with no control are left out.
    r->AddStretchSpacer();
    for (int id : ids)
        if (wxWindow *w = c(id))
            r->Add(w, 0, wxLEFT, 6);
    return r;
}

} // namespace platformui
