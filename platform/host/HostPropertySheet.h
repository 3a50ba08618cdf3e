// A property sheet as the window services see it: one dialog whose template holds the sheet's own
// buttons, a tab list, and the controls of every page. A page's control ids are moved into the
// page's own range so that ids repeated between pages stay apart; the window shows each page's
// controls on its tab under their own ids again.
#pragma once

#include <cstdlib>

namespace hostwin {

// The tab list: a list-box control whose items are the tab captions and whose selection is the
// page shown. A user's choice of tab arrives as its SelectionChanged event; the sheet may keep
// the page shown (the page refused to be left), which the window then shows again.
constexpr int kSheetTabs = 0x3020;
constexpr int kSheetPageRange = 100000;

// The sheet's id of a page's control (labels keep their negative sign).
inline int SheetControlId(int page, int id) {
    const int base = (page + 1) * kSheetPageRange;
    return id < 0 ? -(base - id) : base + id;
}
// The page a sheet control belongs to; -1 for the sheet's own controls.
inline int SheetPageOf(int sheetId) { return std::abs(sheetId) / kSheetPageRange - 1; }
// The page's own id of a sheet control.
inline int PageControlId(int sheetId) {
    const int id = std::abs(sheetId) % kSheetPageRange;
    return sheetId < 0 ? -id : id;
}

} // namespace hostwin
