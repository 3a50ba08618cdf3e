// The window of a property sheet: a notebook with one tab per page (each page laid out by the
// builder registered for the page's template) and the sheet's OK and Cancel. Choosing a tab asks
// the sheet, which may keep the page shown.
#pragma once

#include <functional>

#include "platform/ui/FormLayout.h"

class wxNotebook;

namespace platformui {

// Lays out one page's controls on its tab (layout.parent() is the tab's panel).
using PageViewBuilder = std::function<void(FormLayout &layout)>;
void RegisterPageView(int pageTemplateId, PageViewBuilder builder);

// The view builder of a sheet template (register it with RegisterView for the sheet's id).
void BuildPropertySheetView(DialogView &view);

// The notebook of a sheet's window and the panel of its tab (tests look controls up there).
wxNotebook *SheetNotebook(wxWindow *view);
wxWindow *SheetPage(wxWindow *view, int index);

} // namespace platformui
