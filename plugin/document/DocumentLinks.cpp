// The walk over link annotations and the rewriting of a split part's links: a jump to a page
// leads to the part that now holds the page, or back to the input file.
#include <algorithm>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/Bookmarks.h"
#include "plugin/document/PageRanges.h"
#include "plugin/document/PageSelection.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/StringUtils.h"

namespace {

// Fills all four coordinates of the rectangle UpdateLink starts from. Only GoTo links overwrite it
// from their destination, so a rewritten Named link passes this value on to its new action.
constexpr ASFixed kUnsetCoord = ASFixed(0x80000000u);

ASAtom linkAtom(const char *text) { return gCoreHFT->ASAtomFromString(text); }

// Only Link and Widget annotations are walked or rewritten. An annotation the host reports as
// invalid counts as neither.
bool isLinkOrWidget(PDAnnot annot) {
    if (!gPDModelHFT->PDAnnotIsValid(annot))
        return false;
    ASAtom subtype = gPDModelHFT->PDAnnotGetSubtype(annot);
    return subtype == linkAtom("Link") || subtype == linkAtom("Widget");
}

// Does nothing without a monitor or its setText hook. The host text made for the call is destroyed
// right after it.
void setText(ASProgressMonitor monitor, void *clientData, const CStringA &text) {
    if (!monitor || !monitor->setText)
        return;
    ASText hostText = HostTextFromStringA(text);
    monitor->setText(hostText, clientData);
    gAcroSupportHFT->ASTextDestroy(hostText);
}

} // namespace

// Calls the callback for each Link or Widget annotation on the selected pages that pass the parity
// test and the optional filter, and reports progress along the way. Returns false when there is no
// document or callback, when the start page lies past the last page (so also for an empty
// document), or when HostGuard reports failure. A callback returning false stops the walk but
// doesn't by itself make the result false.
bool CAcrobatDoc::EnumLinkAnnots(const CPageSelection &selection, LinkCallback callback, PageFilter filter, void *data) {
    if (!m_doc || !callback)
        return false;
    ASProgressMonitor monitor = GetProgressMonitor();
    void *clientData = reinterpret_cast<void *>(m_progressClientData);
    int n = GetNumPages();
    // A negative first page becomes 0. A last page below 0 or past the end becomes the last page,
    // e.g. 10 pages with lastPage -1 give pages 0 to 9.
    int first = std::max(selection.firstPage, 0), last = selection.lastPage;
    // Mode 1 asks for the page a window shows; this host opens documents in no window.
    if (selection.selectionMode == 0 || selection.selectionMode == 1) {
        first = 0;
        last = n - 1;
    }
    if (first >= n)
        return false;
    if (last < 0 || last >= n)
        last = n - 1;
    // The page count sets the progress duration. A reversed range (last < first) still gives 1,
    // and the loop then visits no page.
    int m = std::max(last - first + 1, 1);
    if (monitor) {
        if (monitor->beginOperation)
            monitor->beginOperation(clientData);
        if (monitor->setDuration)
            monitor->setDuration(m, clientData);
        if (monitor->setCurrValue)
            monitor->setCurrValue(0, clientData);
        setText(monitor, clientData, "Processing links...");
    }
    bool ok = HostGuard([&] {
        bool go = true;
        for (int p = first; p <= last && go; ++p) {
            // Progress is reported on page indexes divisible by 4, counted from the document
            // start, while the shown number counts from the first selected page: with first = 2,
            // pages 4 and 8 report 3 and 7.
            if (p % 4 == 0) {
                CStringA text;
                text.Format("Processing page: %d out of %d", p - first + 1, m);
                setText(monitor, clientData, text);
                ReportPageProgress(monitor, p - first + 1, clientData);
            }
            if (!PageMatchesParity(p, selection.pageSubset) || (filter && !filter(p, data)))
                continue;
            CAcrobatPage page;
            // A page that can't be acquired is skipped, not treated as failure.
            if (!AcquirePage(page, p))
                continue;
            // Annotations run from the last index down, so highest is true only for the first link
            // or widget met on a page, the one with the highest index.
            bool highest = true;
            for (int j = gPDModelHFT->PDPageGetNumAnnots(page.GetPage()) - 1; j >= 0 && go; --j) {
                PDAnnot annot = gPDModelHFT->PDPageGetAnnot(page.GetPage(), j);
                if (!isLinkOrWidget(annot))
                    continue;
                // A false from the callback ends both loops.
                go = callback(p, j, highest, annot, data);
                highest = false;
            }
        }
    });
    // The operation is ended even when HostGuard caught an error.
    if (monitor && monitor->endOperation)
        monitor->endOperation(clientData);
    return ok;
}

// Hands every annotation of every page of the part to UpdateLink. Returns false at the first page
// it can't acquire; earlier pages keep their rewritten links. A failed annotation read only skips
// that annotation.
bool CAcrobatDoc::UpdatePartLinks(CAcrobatDoc &part, int partIndex, const CArray<CGroupOfPageRanges> &parts) {
    int count = part.GetNumPages();
    for (int i = 0; i < count; ++i) {
        CAcrobatPage page;
        if (!part.AcquirePage(page, i))
            return false;
        int annots = 0;
        // The count is read once. UpdateLink swaps actions, not annotations, so the indexes stay
        // valid.
        HostGuard([&] { annots = gPDModelHFT->PDPageGetNumAnnots(page.GetPage()); });
        for (int j = 0; j < annots; ++j) {
            PDAnnot annot = nullptr;
            if (HostGuard([&] { annot = gPDModelHFT->PDPageGetAnnot(page.GetPage(), j); }) && annot)
                UpdateLink(part, i, annot, partIndex, parts);
        }
    }
    return true;
}

// Rewrites one link of a part made from this document, the input. A GoTo target, or a Named
// NextPage, PrevPage, FirstPage or LastPage, is turned into an input page index, and
// FindGroupOfPage then tells which part holds that page and at which position. The old action is
// destroyed, and the new one is a GoTo inside the part, a GoToR to another part's file, or a GoToR
// back to the input file. Other actions, invalid actions, unresolved targets and an out-of-range
// partIndex leave the link as it is.
void CAcrobatDoc::UpdateLink(CAcrobatDoc &part, int pageIndex, PDAnnot annot, int partIndex,
                             const CArray<CGroupOfPageRanges> &parts) {
    HostGuard([&] {
        if (!isLinkOrWidget(annot) || partIndex < 0 || partIndex >= parts.GetSize())
            return;
        PDActionTable *actions = HostActions();
        PDAction action = gPDModelHFT->PDLinkAnnotGetAction(annot);
        if (!gPDModelHFT->PDActionIsValid(action))
            return;
        ASAtom subtype = gPDModelHFT->PDActionGetSubtype(action);
        // This counts the pages of the input document, not of the part.
        int sourceCount = GetNumPages();
        ASInt32 target = -1;
        ASAtom fit = linkAtom("XYZ");
        ASFixedRect rect{kUnsetCoord, kUnsetCoord, kUnsetCoord, kUnsetCoord};
        ASFixed zoom = 0;
        PDViewDest resolved = nullptr;
        bool goTo = subtype == linkAtom("GoTo");
        if (goTo) {
            // The destination is resolved against the input document, m_doc.
            resolved = actions->PDViewDestResolve(actions->PDActionGetDest(action), m_doc);
            if (!actions->PDViewDestIsValid(resolved))
                return;
            actions->PDViewDestGetAttr(resolved, &target, &fit, &rect, &zoom);
            // A jump to a page that came into the part with it names the part's page: back to
            // the input's page (the part's first page is the extra page).
            CosEditTable *cos = HostCosEdit();
            // The first element of an explicit destination array is the page object.
            CosObj page = cos->CosArrayGet(actions->PDViewDestGetCosObj(resolved), 0);
            if (gCosHFT->CosObjGetType(page) == CosDict && cos->CosObjGetDoc(page) == part.GetDoc())
                target = parts[partIndex].PageAtPosition(target - 1, sourceCount);
        } else if (subtype == linkAtom("Named")) {
            CosObj n = GetActionEntry(action, "N");
            if (gCosHFT->CosObjGetType(n) != CosName)
                return;
            std::string name = gCoreHFT->ASAtomGetString(gCosHFT->CosNameValue(n));
            // The part's first page is the extra page, so its position i holds part page i - 1.
            int s = parts[partIndex].PageAtPosition(pageIndex - 1, sourceCount);
            // With sourceCount 10, NextPage from input page 9 stays at 9 and PrevPage from 0 stays
            // at 0. When the link's page has no input page (s < 0), or the name is any other,
            // target stays -1 and the link is left untouched.
            if (name == "NextPage")
                target = s >= 0 ? (s + 1 < sourceCount ? s + 1 : s) : -1;
            else if (name == "PrevPage")
                target = s >= 0 ? std::max(s - 1, 0) : -1;
            else if (name == "FirstPage")
                target = 0;
            else if (name == "LastPage")
                target = sourceCount - 1;
        } else {
            return;
        }
        if (target < 0)
            return;
        CStringW destName;
        // The destination name must be read here, before the action it comes from is destroyed
        // below.
        if (goTo)
            GetNamedDestNameW(action, destName);
        // From here on the link has no action. If none is made below, it stays without one.
        HostBookmarks()->PDActionDestroy(action);
        HostBookmarks()->PDLinkAnnotSetAction(annot, nullptr);
        // d starts as this part's index. FindGroupOfPage fills in the part holding the target and
        // the target's position in it.
        int position = -1, d = partIndex;
        FindGroupOfPage(parts, target, sourceCount, position, d);
        PDDoc partDoc = part.GetDoc();
        CStringW partName;
        part.GetNameW(partName);
        CAcrobatAction made;
        // Within the same part the page is position + 1, past the extra first page, so position 0
        // gives page 1. A named destination is added to the part when missing, and the link then
        // jumps by that name.
        if (d == partIndex) {
            if (!destName.IsEmpty()) {
                if (!NamedDestExistsW(partDoc, destName, true))
                    AddNamedDest(partDoc, destName, MakeViewDest(partDoc, position + 1, fit, rect, zoom), false);
                made.SetGoToNamedDest(partDoc, destName);
            } else {
                made.SetGoToPage(partDoc, position + 1, fit, rect, zoom);
            }
        } else if (d >= 0) {
            // GoTo links build the remote jump from the resolved destination; Named links build it
            // from the position and the view values.
            if (goTo)
                made.SetGoToRFromDest(parts[d].Filename, partName, partDoc, resolved, position);
            else
                made.SetGoToRPage(partDoc, parts[d].Filename, partName, position, fit, rect, zoom);
        } else {
            // No part holds the target, so the link leads back to the input file: by name when the
            // old action had one, else to input page target.
            CStringW sourcePath;
            GetFilePathW(sourcePath);
            if (!destName.IsEmpty())
                made.SetGoToRNamed(sourcePath, partDoc, destName);
            else
                made.SetGoToRPage(partDoc, sourcePath, partName, target, fit, rect, zoom);
        }
        if (made.m_action)
            HostBookmarks()->PDLinkAnnotSetAction(annot, made.m_action);
    });
}

namespace {

// The page-space rectangle as the area form of the page's text reader: x0, y0, x1, y1 from the
// displayed top-left corner (the inverse of the reader's own mapping).
bool displayArea(CAcrobatPage &page, const ASFixedRect &r, ASFixedRect &area) {
    ASFixedRect b;
    if (!page.GetCropBox(b))
        return false;
    // Unrotated example: a crop box with left 0, bottom 0 and top 792, and a link with left 100,
    // right 200, bottom 700 and top 720, give x0 100, y0 72, x1 200, y1 92. Without a crop box
    // nothing is computed and no link text is read.
    switch (page.GetRotate()) {
    case 90: area = ASFixedRect{r.bottom - b.bottom, r.left - b.left, r.top - b.bottom, r.right - b.left}; break;
    case 180: area = ASFixedRect{b.right - r.right, r.bottom - b.bottom, b.right - r.left, r.top - b.bottom}; break;
    case 270: area = ASFixedRect{b.top - r.top, b.right - r.right, b.top - r.bottom, b.right - r.left}; break;
    default: area = ASFixedRect{r.left - b.left, b.top - r.top, r.right - b.left, b.top - r.bottom}; break;
    }
    return true;
}

// State shared by all nameLink calls of one ConvertLinksToNamedDests run: the word finder that
// reads link text, the document, and the tallies handed back.
struct NamingContext {
    PDWordFinder finder;
    PDDoc doc;
    CAcrobatDoc::LinkNamingCounts counts;
};

// Turns a GoTo link that has no named destination into one that jumps by name, taking the name
// from the text under the link. It counts every GoTo link, the ones already named and the ones
// converted; other actions are left alone. It always returns true, so EnumLinkAnnots keeps walking
// even after a host error on one link.
bool nameLink(int pageIndex, int, bool, PDAnnot annot, void *data) {
    auto *c = static_cast<NamingContext *>(data);
    HostGuard([&] {
        PDActionTable *actions = HostActions();
        PDAction action = gPDModelHFT->PDLinkAnnotGetAction(annot);
        if (!gPDModelHFT->PDActionIsValid(action) || gPDModelHFT->PDActionGetSubtype(action) != linkAtom("GoTo"))
            return;
        ++c->counts.goToLinks;
        CStringW existing;
        if (GetNamedDestNameW(action, existing)) {
            ++c->counts.alreadyNamed;
            return;
        }
        PDViewDest dest = actions->PDViewDestResolve(actions->PDActionGetDest(action), c->doc);
        if (!actions->PDViewDestIsValid(dest))
            return;
        ASInt32 page = -1;
        ASAtom fit = ASAtomNull;
        ASFixedRect rect;
        ASFixed zoom = 0;
        actions->PDViewDestGetAttr(dest, &page, &fit, &rect, &zoom);
        CStringW name;
        CAcrobatDoc doc(c->doc, true);
        CAcrobatPage linkPage;
        if (doc.AcquirePage(linkPage, pageIndex)) {
            ASFixedRect linkRect, area;
            gPDModelHFT->PDAnnotGetRect(annot, &linkRect);
            if (displayArea(linkPage, linkRect, area))
                linkPage.GetTextInArea(c->finder, area, true, name, false, 0.5);
        }
        name.Trim();
        if (!name.IsEmpty())
            CutAtFirstLineBreakW(name);
        // Only the first line of the text is kept. With no text under the link the name is Page N,
        // N being the 1-based target, e.g. target index 4 gives Page 5.
        if (name.IsEmpty())
            name.Format(u"Page %d", page + 1);
        // A name taken by another place gets "+" until it is free or names this same place.
        while (NamedDestExistsW(c->doc, name, true) && !NamedDestMatches(c->doc, name, dest))
            name += u"+";
        // Example: if Intro already names another place, the loop tries Intro+, then Intro++, and
        // the first free name is added. A name that already names this same place is reused
        // without adding anything.
        if (!NamedDestExistsW(c->doc, name, true))
            AddNamedDest(c->doc, name, MakeViewDest(c->doc, page, fit, rect, zoom), false);
        CAcrobatAction named;
        // The old action is destroyed only after the new one is on the link. If the named action
        // can't be made, the link keeps its old action.
        if (named.SetGoToNamedDest(c->doc, name)) {
            ++c->counts.converted;
            HostBookmarks()->PDLinkAnnotSetAction(annot, named.m_action);
            HostBookmarks()->PDActionDestroy(action);
        }
    });
    return true;
}

} // namespace

// Gives each GoTo link on the selected pages a named destination through nameLink. The word finder
// lives for the whole walk and is destroyed afterwards. Counts are copied out even when the walk
// reports failure. Returns false without a document or when the finder can't be created.
bool CAcrobatDoc::ConvertLinksToNamedDests(const CPageSelection &selection, LinkNamingCounts &counts) {
    NamingContext context{nullptr, m_doc, {}};
    if (!m_doc || !HostGuard([&] { context.finder = gPDModelHFT->PDDocCreateWordFinderUCS(m_doc, 4); }))
        return false;
    bool ok = EnumLinkAnnots(selection, nameLink, nullptr, &context);
    counts = context.counts;
    PDWordFinder finder = context.finder;
    HostGuard([&] { gPDModelHFT->PDWordFinderDestroy(finder); });
    return ok;
}
