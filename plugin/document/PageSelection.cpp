/*
 * A page selection is read from a cabinet, resolved against a document into page indexes, and then
 * tested page by page. ResolvePageSelection sets valid and overwrites firstPage and lastPage,
 * which IsPageSelected then reads. Page loops report progress here, which also pumps window
 * events.
 */
#include "plugin/document/PageSelection.h"

#include "plugin/shell/WindowServices.h"

#include "plugin/document/AcrobatDoc.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

bool ReadPageSelectionFromCab(CPageSelection &selection, const char *key, ASCab cab) {
    ASCab sub = cab ? gASExtraHFT->ASCabGetCab(cab, key) : nullptr;
    if (!sub)
        return false;
    selection.firstPage = gASExtraHFT->ASCabGetInt(sub, "FirstPage", 0);
    selection.lastPage = gASExtraHFT->ASCabGetInt(sub, "LastPage", -1);
    CabGetStringA(selection.firstPageExpression, "FirstPageExpression", sub, "");
    CabGetStringA(selection.lastPageExpression, "LastPageExpression", sub, "");
    selection.pageSubset = gASExtraHFT->ASCabGetInt(sub, "PageSubset", 0);
    selection.selectionMode = gASExtraHFT->ASCabGetInt(sub, "PageSelection", 0);
    return true;
}

namespace {

// A blank expression keeps the stored index; otherwise a failed parse yields -1.
bool resolveOne(const CStringA &expression, int stored, PDDoc doc, int &page) {
    CStringA trimmed(expression);
    trimmed.Trim();
    if (trimmed.IsEmpty()) {
        page = stored;
        return true;
    }
    CAcrobatDoc wrapper(doc, true);
    bool ok = wrapper.ParseInsertPosition(trimmed, page);
    if (!ok)
        page = -1;
    return ok;
}

} // namespace

// valid ends true only when both sides resolve. A reversed pair is swapped, so 9 and 3 give 3 and
// 9. A negative first takes the last: first failing with last 7 gives first 7, and last -1 runs to
// the end.
bool ResolvePageSelection(CPageSelection &s, PDDoc doc) {
    int first = -1, last = -1;
    bool firstOk = resolveOne(s.firstPageExpression, s.firstPage, doc, first);
    bool lastOk = resolveOne(s.lastPageExpression, s.lastPage, doc, last);
    if (lastOk) {
        s.valid = firstOk;
        if (last >= 0 && last < first)
            std::swap(first, last);
    } else {
        last = -1;
        s.valid = false;
    }
    if (first < 0)
        std::swap(first, last);
    s.firstPage = first;
    s.lastPage = last;
    return firstOk && lastOk;
}

bool PageMatchesParity(int pageIndex, int subset) {
    if (subset == 1)
        return pageIndex % 2 == 0;
    if (subset == 2)
        return pageIndex % 2 == 1;
    return true;
}

// An invalid selection selects nothing. Modes 1 and 2 bound the pages, with a negative lastPage
// leaving the end open. Any other mode takes every page of the right parity.
bool IsPageSelected(const CPageSelection &s, int pageIndex) {
    if (!s.valid || !PageMatchesParity(pageIndex, s.pageSubset))
        return false;
    if (s.selectionMode == 1 || s.selectionMode == 2) {
        if (pageIndex < s.firstPage)
            return false;
        return s.lastPage < 0 || pageIndex <= s.lastPage;
    }
    return true;
}

// Without a monitor nothing is reported and no events are pumped.
void ReportPageProgress(ASProgressMonitor monitor, int value, void *clientData) {
    if (!monitor)
        return;
    if (monitor->setCurrValue)
        monitor->setCurrValue(value, clientData);
    // Keeps windows painted and lets a click reach a cancel button while pages are worked on.
    Windows().pumpEvents(11, hostwin::PumpFilter::Paint);
    Windows().pumpEvents(11, hostwin::PumpFilter::Mouse);
}
