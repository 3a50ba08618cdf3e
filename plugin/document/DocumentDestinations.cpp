// The page of a bookmark title or a named destination, behind the "b:" and "d:" page
// expressions.
#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/Bookmarks.h"
#include "plugin/shell/HostAccess.h"

// Uses only the first bookmark in pre-order whose title matches without regard to case; if it is
// no GoTo or its page lies outside the page count, no further match is tried and the answer is
// false.
bool CAcrobatDoc::FindPageByBookmarkTitle(const CStringW &title, int &page) {
    page = -1;
    PDBookmark root = nullptr, found = nullptr;
    if (!m_doc || !GetBookmarkRoot(root))
        return false;
    bool ok = HostGuard([&] {
        FindBookmarkByTitle(root, found, title, false);
        if (!found || !IsGoToBookmark(found))
            return;
        CAcrobatAction action;
        action.m_doc = m_doc;
        action.m_action = HostBookmarks()->PDBookmarkGetAction(found);
        int target = -1;
        if (action.GetTargetPage(target) && target >= 0 && target < GetNumPages())
            page = target;
    });
    return ok && page >= 0;
}

// The name is widened for the lookup and the destination resolved in this document; only its page
// is read, and it must lie within the page count.
bool CAcrobatDoc::FindPageByNamedDest(const char *name, int &page) {
    page = -1;
    if (!m_doc || !name || !*name)
        return false;
    bool ok = HostGuard([&] {
        PDViewDest dest = nullptr;
        if (!GetNamedDestW(m_doc, CStringW(name), dest))
            return;
        PDActionTable *actions = HostActions();
        PDViewDest resolved = actions->PDViewDestResolve(dest, m_doc);
        if (!actions->PDViewDestIsValid(resolved))
            return;
        ASInt32 target = -1;
        actions->PDViewDestGetAttr(resolved, &target, nullptr, nullptr, nullptr);
        if (target >= 0 && target < GetNumPages())
            page = target;
    });
    return ok && page >= 0;
}
