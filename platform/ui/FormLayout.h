// Laying out a dialog's controls (or one property page's) with sizers: controls by their
// template ids, labels by their text, label-and-field grids and rows.
#pragma once

#include <initializer_list>
#include <string>

#include <wx/sizer.h>

#include "platform/ui/DialogView.h"

namespace platformui {

class FormLayout {
public:
    // page: the property page whose controls are laid out (-1: the dialog's own controls);
    // parent: the window the controls are made in.
    FormLayout(DialogView &view, int page, wxWindow *parent);

    // The control of the template id (on a page: the page's own id, which the window then carries).
    wxWindow *c(int id);
    // A label, picture or group box by its text (the nth of that text, from 0).
    wxWindow *label(const std::string &text, int nth = 0);
    // A long label broken into lines of at most width pixels.
    wxWindow *wrapped(const std::string &text, int width);
    // A group box (by id or by its caption) as a sizer.
    wxStaticBoxSizer *group(int id, int orient = wxVERTICAL);
    wxStaticBoxSizer *group(const std::string &caption, int orient = wxVERTICAL);
    // Two columns: each label (by text) beside its field (by id); fields stretch.
    wxFlexGridSizer *grid(std::initializer_list<std::pair<const char *, int>> rows);
    // Windows side by side, centred vertically, with a small gap.
    wxBoxSizer *row(std::initializer_list<wxWindow *> windows);
    // OK and Cancel (those of the ids that exist) at the right.
    wxSizer *buttons(std::initializer_list<int> ids);

    DialogView &view() { return m_view; }
    wxWindow *parent() { return m_parent; }

private:
    int sheetId(int id) const;

    DialogView &m_view;
    int m_page;
    wxWindow *m_parent;
};

} // namespace platformui
