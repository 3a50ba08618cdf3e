/*
 * Reads, walks, copies and prunes a document's bookmark tree through the host's bookmark and
 * action tables, with host calls wrapped in HostGuard. A recursive walk underpins the pre-order
 * and post-order enumerations used for title search and pruning. collect gathers each bookmark
 * that leads to a page, with its level, visit order and a folder-like path, and SplitByBookmarks
 * turns that list into page groups. TransferBookmarks copies a source tree into a part's document
 * and rewrites each GoTo through FindGroupOfPage, so it points into the part, into a sibling part,
 * or back to the source file. Recursion is cut off at kMaxBookmarkDepth.
 */
#include "plugin/document/Bookmarks.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"

namespace {

constexpr int kMaxBookmarkDepth = 64; // deeper trees are damaged or hostile; the walk stops there

ASAtom bookmarkAtom(const char *text) { return gCoreHFT->ASAtomFromString(text); }
// Treats both an empty handle and a Cos null object as the end of a child or sibling chain.
bool isNullObject(CosObj obj) { return !obj || gCosHFT->CosObjGetType(obj) == CosNull; }

// The title's bytes: a zeroed buffer of length + 4 filled with at most length + 3 bytes.
std::string titleBytes(PDBookmark bookmark) {
    PDBookmarkTable *bm = HostBookmarks();
    // The first call passes no buffer and only asks for the title's length.
    ASInt32 length = bm->PDBookmarkGetTitle(bookmark, nullptr, 0);
    // Only the got bytes the second call reports are kept, so a title with embedded zero bytes
    // comes back whole.
    std::vector<char> buffer(size_t(length) + 4, 0);
    ASInt32 got = bm->PDBookmarkGetTitle(bookmark, buffer.data(), length + 3);
    return std::string(buffer.data(), size_t(got));
}

// Visits the children of bookmark depth first, calling callback before them in pre-order and after
// them otherwise; the starting bookmark reaches callback only when isRoot is false. A false from
// any callback unwinds the whole walk with false, while a subtree past kMaxBookmarkDepth is
// skipped and counts as success, so a walk can end true without having seen every bookmark.
bool walk(PDBookmark bookmark, BookmarkCallback callback, void *data, bool isRoot, bool preOrder, int depth) {
    if (depth > kMaxBookmarkDepth)
        return true;
    PDBookmarkTable *bm = HostBookmarks();
    if (preOrder && !isRoot && !callback(bookmark, data))
        return false;
    // A bookmark the host no longer calls valid is still passed to the callback, but its children
    // are not visited.
    if (bm->PDBookmarkIsValid(bookmark) && bm->PDBookmarkHasChildren(bookmark)) {
        PDBookmark child = bm->PDBookmarkGetFirstChild(bookmark);
        while (!isNullObject(child)) {
            // The next sibling first: the callback may destroy the child.
            PDBookmark next = bm->PDBookmarkGetNext(child);
            if (!walk(child, callback, data, false, preOrder, depth + 1))
                return false;
            child = next;
        }
    }
    return preOrder || isRoot ? true : callback(bookmark, data);
}

} // namespace

// Throws instead of returning null; every use in this file sits inside a HostGuard call.
PDBookmarkTable *HostBookmarks() {
    auto *table = dynamic_cast<PDBookmarkTable *>(gPDModelHFT);
    if (!table)
        throw HostError(hostErrBadTable, "the host has no bookmark services");
    return table;
}

// Null for an invalid bookmark or a failed guard; the caller owns a non-null result, as
// GetBookmarkTitleW shows by destroying it after copying it out.
ASText GetBookmarkTitleText(PDBookmark bookmark) {
    ASText text = nullptr;
    HostGuard([&] {
        if (!HostBookmarks()->PDBookmarkIsValid(bookmark))
            return;
        std::string bytes = titleBytes(bookmark);
        text = gAcroSupportHFT->ASTextFromSizedPDText(bytes.data(), ASInt32(bytes.size()));
    });
    return text;
}

// title stays empty when no text comes back; the text is destroyed in its own guard after the
// conversion.
void GetBookmarkTitleW(PDBookmark bookmark, CStringW &title) {
    title.Empty();
    ASText text = GetBookmarkTitleText(bookmark);
    if (!text)
        return;
    HostTextToStringW(title, text);
    HostGuard([&] { gAcroSupportHFT->ASTextDestroy(text); });
}

void GetBookmarkTitleA(PDBookmark bookmark, CStringA &title, bool clean) {
    title.Empty();
    HostGuard([&] {
        if (!HostBookmarks()->PDBookmarkIsValid(bookmark))
            return;
        std::string bytes = titleBytes(bookmark);
        // The output buffer is four bytes per title byte plus 16: a 10-byte title gets 56 bytes,
        // of which at most 55 are offered to the host so the last stays zero.
        size_t size = 4 * bytes.size() + 16;
        std::vector<char> host(size, 0);
        ASInt32 n = gPDModelHFT->PDXlateToHostEx(bytes.data(), ASInt32(bytes.size()), host.data(), ASInt32(size - 1));
        // A negative count gives an empty string; a larger one is held to the buffer.
        std::string text(host.data(), size_t(std::clamp<ASInt32>(n, 0, ASInt32(size - 1))));
        // Cuts at the first zero byte of the translation, so the string matches its C-string view.
        text.resize(std::strlen(text.c_str()));
        // With clean, codes 0 to 31 and 127 become spaces, which the trim below then removes at
        // the ends.
        if (clean)
            for (char &c : text)
                if (static_cast<unsigned char>(c) < 32 || c == 127)
                    c = ' ';
        title = text.c_str();
    });
    // The trim runs even when the guard failed and title is still empty.
    title.Trim();
}

PDDoc GetBookmarkDoc(PDBookmark bookmark) {
    PDDoc doc = nullptr;
    HostGuard([&] {
        CosObj obj = HostBookmarks()->PDBookmarkGetCosObj(bookmark);
        // The host keeps one object layer per document: the layer is the document.
        doc = HostCosEdit()->CosObjGetDoc(obj);
    });
    return doc;
}

bool IsGoToBookmark(PDBookmark bookmark) {
    bool goTo = false;
    HostGuard([&] {
        if (!HostBookmarks()->PDBookmarkIsValid(bookmark))
            return;
        PDAction action = HostBookmarks()->PDBookmarkGetAction(bookmark);
        // Only a valid action whose subtype atom is GoTo counts; JavaScript actions do not, unlike
        // in GetBookmarkPage.
        goTo = gPDModelHFT->PDActionIsValid(action) && gPDModelHFT->PDActionGetSubtype(action) == bookmarkAtom("GoTo");
    });
    return goTo;
}

bool IsBookmarkPresent(PDBookmark bookmark) {
    bool present = false;
    // Present means a non-null handle whose Cos object is not a Cos null; host validity is not
    // checked here.
    HostGuard([&] { present = bookmark && !gCosHFT->CosObjEqual(HostBookmarks()->PDBookmarkGetCosObj(bookmark), gCosHFT->CosNewNull()); });
    return present;
}

// False for no callback or an absent bookmark, false when a callback stopped the walk, true
// otherwise.
bool EnumBookmarksPreOrder(PDBookmark bookmark, BookmarkCallback callback, void *data, bool isRoot) {
    if (!callback || !IsBookmarkPresent(bookmark))
        return false;
    bool result = false;
    HostGuard([&] { result = walk(bookmark, callback, data, isRoot, true, 0); });
    return result;
}

// Each bookmark reaches the callback after all its children, so the callback may destroy a
// bookmark whose subtree is finished.
bool EnumBookmarksPostOrder(PDBookmark bookmark, BookmarkCallback callback, void *data, bool isRoot) {
    if (!callback || !IsBookmarkPresent(bookmark))
        return false;
    bool result = false;
    HostGuard([&] { result = walk(bookmark, callback, data, isRoot, false, 0); });
    return result;
}

CosObj GetActionEntry(PDAction action, const char *key) {
    CosObj value = nullptr;
    HostGuard([&] {
        // value starts as nullptr, so a failing guard hands back a null handle; here it becomes a
        // Cos null, kept when the key or action is missing or the action's object is no
        // dictionary.
        value = gCosHFT->CosNewNull();
        if (!key || !action)
            return;
        CosObj dict = HostActions()->PDActionGetCosObj(action);
        if (!isNullObject(dict) && gCosHFT->CosObjGetType(dict) == CosDict)
            value = gCosHFT->CosDictGet(dict, bookmarkAtom(key));
    });
    return value;
}

// The walk starts with isRoot set, so root's own title is never compared; the callback answers
// false on the first match, which ends the walk at the earliest match in pre-order.
bool FindBookmarkByTitle(PDBookmark root, PDBookmark &found, const CStringW &title, bool matchCase) {
    struct Search {
        const CStringW *title;
        bool matchCase;
        PDBookmark found = nullptr;
    } search{&title, matchCase};
    found = nullptr;
    EnumBookmarksPreOrder(
        root,
        [](PDBookmark bookmark, void *data) {
            auto *s = static_cast<Search *>(data);
            CStringW t;
            GetBookmarkTitleW(bookmark, t);
            bool same = s->matchCase ? t == *s->title : t.CompareNoCase(s->title->GetString()) == 0;
            if (same)
                s->found = bookmark;
            return !same;
        },
        &search, true);
    found = search.found;
    return found != nullptr;
}

bool CAcrobatDoc::GetBookmarkRoot(PDBookmark &root) {
    root = nullptr;
    // The answer is whether the guard ran through; root is set even when the host calls it
    // invalid.
    return HostGuard([&] {
        root = HostBookmarks()->PDDocGetBookmarkRoot(GetDoc());
        // The validity answer is not needed: an empty root is still a root.
        (void)HostBookmarks()->PDBookmarkIsValid(root);
    });
}

bool CAcrobatDoc::GetBookmarkPage(PDBookmark bookmark, int &page) {
    PDDoc doc = m_doc;
    if (!doc)
        return false;
    PDAction action = nullptr;
    ASAtom subtype = ASAtomNull;
    if (!HostGuard([&] {
            if (!HostBookmarks()->PDBookmarkIsValid(bookmark))
                return;
            action = HostBookmarks()->PDBookmarkGetAction(bookmark);
            if (gPDModelHFT->PDActionIsValid(action))
                subtype = gPDModelHFT->PDActionGetSubtype(action);
        }) ||
        subtype == ASAtomNull)
        return false;
    CAcrobatAction wrapper;
    wrapper.m_action = action;
    wrapper.m_doc = doc;
    int p = -1;
    // Only GoTo and JavaScript actions are asked for a target page; page is written only when one
    // is found.
    if ((subtype == bookmarkAtom("GoTo") || subtype == bookmarkAtom("JavaScript")) && wrapper.GetTargetPage(p)) {
        page = p;
        return true;
    }
    return false;
}

namespace {

// State shared by one collect pass: the document for page lookups, the entries found, and a
// counter giving every visited bookmark, recorded or not, a distinct pre-order number.
struct Collector {
    CAcrobatDoc *doc;
    std::vector<CBookmarkInfo> list;
    int order = 0;
};

// Records bookmark, except the root at depth 0, when GetBookmarkPage finds its page, then visits
// its children unless depth has reached maxDepth or kMaxBookmarkDepth; children are visited even
// when their parent is not recorded.
bool collect(Collector &c, const CStringW &parentPath, PDBookmark bookmark, int depth, int maxDepth) {
    int order = c.order++;
    CStringW path;
    // A child's path is its parent's path with dots turned into underscores, a backslash, then its
    // own title through MakeValidFileNameW: under "Part 1.2" a child named "Intro" gets "Part
    // 1_2\Intro" if the name function leaves "Intro" as it is. Children of the root get an empty
    // parent path, so first-level paths are their names alone.
    if (!parentPath.IsEmpty()) {
        path = parentPath;
        path.Replace(u".", u"_");
        path.Trim();
        path += u"\\";
    }
    CStringW title;
    GetBookmarkTitleW(bookmark, title);
    CStringW name = title;
    MakeValidFileNameW(name);
    path += name;
    path.Trim();
    int page = -1;
    if (depth > 0 && c.doc->GetBookmarkPage(bookmark, page)) {
        // An empty path becomes Untitled.
        if (path.IsEmpty())
            path = u"Untitled";
        CBookmarkInfo info;
        info.page = page;
        info.level = depth;
        info.order = order;
        info.path = path;
        info.title = title;
        c.list.push_back(info);
    }
    if (depth >= maxDepth || depth >= kMaxBookmarkDepth)
        return true;
    return HostGuard([&] {
        PDBookmarkTable *bm = HostBookmarks();
        if (!bm->PDBookmarkHasChildren(bookmark))
            return;
        // The first child whose collect answers false raises a host error inside the guard, ending
        // the loop there.
        for (PDBookmark child = bm->PDBookmarkGetFirstChild(bookmark); !isNullObject(child); child = bm->PDBookmarkGetNext(child))
            if (!collect(c, depth == 0 ? CStringW() : path, child, depth + 1, maxDepth))
                throw HostError(hostErrGeneral, "bookmark walk failed");
    });
}

} // namespace

// Appends one group per recorded bookmark whose level lies between the two levels, given in either
// order, running from its page to the page before the next recorded bookmark; groups already in
// the array stay.
bool CAcrobatDoc::SplitByBookmarks(int firstLevel, int secondLevel, CArray<CGroupOfPageRanges> &groups) {
    CAcrobatDoc &doc = *this;
    if (firstLevel < 0 || secondLevel < 0 || !doc.GetDoc())
        return false;
    int minLevel = std::min(firstLevel, secondLevel), maxLevel = std::max(firstLevel, secondLevel);
    Collector c{this, {}, 0};
    PDBookmark root = nullptr;
    if (!HostGuard([&] { root = HostBookmarks()->PDDocGetBookmarkRoot(doc.GetDoc()); }))
        return false;
    if (!collect(c, CStringW(), root, 0, maxLevel))
        return false;
    std::vector<CBookmarkInfo> &list = c.list;
    // Sorting happens only when pages go backwards; the stable sort by page, then visit order,
    // keeps tree order among bookmarks on one page.
    bool unordered = false;
    for (size_t i = 1; i < list.size(); ++i)
        unordered = unordered || list[i].page < list[i - 1].page;
    if (unordered)
        std::stable_sort(list.begin(), list.end(), [](const CBookmarkInfo &a, const CBookmarkInfo &b) {
            return a.page != b.page ? a.page < b.page : a.order < b.order;
        });
    int pageCount = doc.GetNumPages();
    // Each entry ends where the next one starts, counting entries of every collected level, so
    // levels below minLevel still cut deeper ranges: with starts 0, 4, 4, 9 in a 12-page document
    // the last pages are 3, 4, 8 and 11, since an entry followed by one on its own page keeps that
    // single page.
    for (size_t i = list.size(); i-- > 0;) {
        int nextStart = i + 1 == list.size() ? pageCount : list[i + 1].page;
        list[i].lastPage = nextStart == list[i].page ? nextStart : nextStart - 1;
    }
    for (const CBookmarkInfo &info : list) {
        if (info.level < minLevel || info.level > maxLevel)
            continue;
        int count = info.lastPage - info.page + 1;
        // Skips entries with a negative page or no pages.
        if (info.page < 0 || info.lastPage < 0 || count < 1)
            continue;
        CGroupOfPageRanges group;
        group.Filename = info.path;
        group.Title = info.title;
        CRangeOfPages range;
        range.StartPage = info.page;
        range.NumPages = count;
        range.Options = kRangeOddPages | kRangeEvenPages;
        range.UpdateActualPages();
        group.AddRange(range);
        groups.Add(group);
    }
    return true;
}

namespace {

// Context for copying one part's tree: partIndex picks the part in parts, and pageOffset is added
// to each source page before FindGroupOfPage looks it up.
struct Transfer {
    CAcrobatDoc &target;
    CAcrobatDoc &source;
    int partIndex;
    const CArray<CGroupOfPageRanges> &parts;
    bool linkToSource;
    int pageOffset;
};

PDAction translateAction(Transfer &t, PDAction action, int depth);

// Rewrites a GoTo whose destination resolves in the source: within its own part it jumps by name
// or to position, into another part it becomes a remote jump to that part's Filename, outside all
// parts it leads back to the source file when linkToSource is set, and otherwise it becomes a GoTo
// with no destination.
PDAction translateGoTo(Transfer &t, PDAction action) {
    PDActionTable *actions = HostActions();
    PDDoc targetDoc = t.target.GetDoc();
    PDViewDest dest = actions->PDViewDestResolve(actions->PDActionGetDest(action), t.source.GetDoc());
    // An unresolved destination gives a fresh action of the same subtype in the target, with no
    // destination.
    if (!actions->PDViewDestIsValid(dest))
        return actions->PDActionNew(targetDoc, gPDModelHFT->PDActionGetSubtype(action));
    ASInt32 page = -1;
    ASAtom fit = ASAtomNull;
    ASFixedRect rect;
    ASFixed zoom = 0;
    actions->PDViewDestGetAttr(dest, &page, &fit, &rect, &zoom);
    CStringW name;
    GetNamedDestNameW(action, name);
    // group starts as partIndex, so if FindGroupOfPage leaves it untouched the jump stays inside
    // this part.
    int position = -1, group = t.partIndex;
    FindGroupOfPage(t.parts, page + t.pageOffset, t.source.GetNumPages(), position, group);
    CAcrobatAction made;
    if (group == t.partIndex && group >= 0) {
        if (!name.IsEmpty()) {
            // The named destination is added to the target only once, so bookmarks sharing a name
            // reuse it.
            if (!NamedDestExistsW(targetDoc, name, true))
                AddNamedDest(targetDoc, name, MakeViewDest(targetDoc, position, fit, rect, zoom), false);
            made.SetGoToNamedDest(targetDoc, name);
        } else {
            made.SetGoToPage(targetDoc, position, fit, rect, zoom);
        }
    } else if (group >= 0) {
        CStringW self;
        t.target.GetNameW(self);
        if (made.SetGoToRPage(targetDoc, t.parts[group].Filename, self, position, fit, rect, zoom))
            made.SetNewWindow(2);
    } else if (t.linkToSource) {
        CStringW sourcePath;
        t.source.GetFilePathW(sourcePath);
        // The jump back to the source uses the source page number, not position.
        bool ok = name.IsEmpty() ? made.SetGoToRPage(targetDoc, sourcePath, CStringW(), page, fit, rect, zoom)
                                 : made.SetGoToRNamed(sourcePath, targetDoc, name);
        if (ok)
            made.SetNewWindow(2);
    } else {
        made.m_action = actions->PDActionNew(targetDoc, bookmarkAtom("GoTo"));
    }
    // A branch that produced no action falls back to a bare GoTo in the target.
    return made.m_action ? made.m_action : actions->PDActionNew(targetDoc, bookmarkAtom("GoTo"));
}

// Returns a Cos null for an invalid action or past kMaxBookmarkDepth levels of Next, which also
// ends a Next chain that loops back on itself.
PDAction translateAction(Transfer &t, PDAction action, int depth) {
    if (!gPDModelHFT->PDActionIsValid(action) || depth > kMaxBookmarkDepth)
        return gCosHFT->CosNewNull();
    PDActionTable *actions = HostActions();
    CosDoc targetCos = gPDModelHFT->PDDocGetCosDoc(t.target.GetDoc());
    PDAction result;
    if (gPDModelHFT->PDActionGetSubtype(action) == bookmarkAtom("GoTo")) {
        result = translateGoTo(t, action);
    } else {
        // Other subtypes are deep-copied into the target's Cos document; the copy's Next entry is
        // dropped because Next is rebuilt below from translated actions.
        CosObj copy = gCosHFT->CosObjCopy(actions->PDActionGetCosObj(action), targetCos, true);
        if (gCosHFT->CosDictKnown(copy, bookmarkAtom("Next")))
            HostCosEdit()->CosDictRemove(copy, bookmarkAtom("Next"));
        result = actions->PDActionFromCosObj(copy);
    }
    CArray<PDAction> next;
    if (GetNextActions(action, next)) {
        // Translated actions that come back invalid are left out, so the array can be shorter than
        // next, or empty; Next is set either way.
        CosObj array = HostCosEdit()->CosNewArray(targetCos, false, next.GetSize());
        for (int i = 0; i < next.GetSize(); ++i) {
            PDAction translated = translateAction(t, next[i], depth + 1);
            if (gPDModelHFT->PDActionIsValid(translated))
                HostCosEdit()->CosArrayPut(array, HostCosEdit()->CosArrayLength(array), actions->PDActionGetCosObj(translated));
        }
        gCosHFT->CosDictPut(actions->PDActionGetCosObj(result), bookmarkAtom("Next"), array);
    }
    return result;
}

// Adds a copy of source under parent with its title bytes, flags, color and translated action,
// then its children in order; the open state is set last, once the children exist.
void copyTree(Transfer &t, PDBookmark parent, PDBookmark source, int depth) {
    PDBookmarkTable *bm = HostBookmarks();
    if (!bm->PDBookmarkIsValid(source) || depth > kMaxBookmarkDepth)
        return;
    bool open = bm->PDBookmarkIsOpen(source);
    std::string title = titleBytes(source);
    // The child is created with an empty title and then given the raw bytes, so the title is
    // copied byte for byte.
    PDBookmark copy = bm->PDBookmarkAddNewChild(parent, "", 0);
    bm->PDBookmarkSetTitle(copy, title.data(), ASInt32(title.size()));
    bm->PDBookmarkSetFlags(copy, bm->PDBookmarkGetFlags(source));
    PDColorValueRec color;
    if (bm->PDBookmarkGetColor(source, &color))
        bm->PDBookmarkSetColor(copy, &color);
    PDAction action = bm->PDBookmarkGetAction(source);
    if (gPDModelHFT->PDActionIsValid(action))
        bm->PDBookmarkSetAction(copy, translateAction(t, action, 0));
    // This loop ends at the first sibling the host calls invalid.
    if (bm->PDBookmarkHasChildren(source))
        for (PDBookmark child = bm->PDBookmarkGetFirstChild(source); bm->PDBookmarkIsValid(child); child = bm->PDBookmarkGetNext(child))
            copyTree(t, copy, child, depth + 1);
    bm->PDBookmarkSetOpen(copy, open);
}

} // namespace

// Copies only the source root's children, starting at depth 1, under the target root, then gives
// the target root the source root's open state; the answer is whether the guard ran through.
bool TransferBookmarks(CAcrobatDoc &target, CAcrobatDoc &source, int partIndex, const CArray<CGroupOfPageRanges> &parts,
                       bool linkToSource, int pageOffset) {
    Transfer t{target, source, partIndex, parts, linkToSource, pageOffset};
    return HostGuard([&] {
        PDBookmarkTable *bm = HostBookmarks();
        PDBookmark targetRoot = bm->PDDocGetBookmarkRoot(target.GetDoc());
        PDBookmark sourceRoot = bm->PDDocGetBookmarkRoot(source.GetDoc());
        if (bm->PDBookmarkIsValid(sourceRoot) && bm->PDBookmarkHasChildren(sourceRoot))
            for (PDBookmark child = bm->PDBookmarkGetFirstChild(sourceRoot); bm->PDBookmarkIsValid(child);
                 child = bm->PDBookmarkGetNext(child))
                copyTree(t, targetRoot, child, 1);
        bm->PDBookmarkSetOpen(targetRoot, bm->PDBookmarkIsOpen(sourceRoot));
    });
}

// Prunes bottom up: the post-order walk judges a parent after its children, so a parent left
// childless by the walk is removed too unless it holds a GoTo to a page. Answers true once the
// walk has run, whatever the walk itself returned.
bool CAcrobatDoc::RemoveDeadBookmarks() {
    if (!m_doc)
        return false;
    PDDoc pdDoc = m_doc;
    bool result = false;
    HostGuard([&] {
        PDBookmark root = HostBookmarks()->PDDocGetBookmarkRoot(pdDoc);
        if (!HostBookmarks()->PDBookmarkIsValid(root))
            return;
        EnumBookmarksPostOrder(
            root,
            [](PDBookmark bookmark, void *data) {
                PDBookmarkTable *bm = HostBookmarks();
                if (!bm->PDBookmarkIsValid(bookmark)) {
                    // The walk has already read this bookmark's next sibling, so destroying it
                    // does not break the loop.
                    bm->PDBookmarkDestroy(bookmark);
                    return true;
                }
                // A GoTo whose target page resolves to 0 or more is kept with all its children.
                if (IsGoToBookmark(bookmark)) {
                    CAcrobatAction action;
                    action.m_action = bm->PDBookmarkGetAction(bookmark);
                    // The document travels through data because the callback is a plain function
                    // and cannot capture.
                    action.m_doc = static_cast<PDDoc>(data);
                    int page = -1;
                    if (action.GetTargetPage(page) && page >= 0)
                        return true;
                }
                // Any other bookmark is destroyed only when no children are left; one with
                // children stays even without a working action.
                if (!bm->PDBookmarkHasChildren(bookmark) || isNullObject(bm->PDBookmarkGetFirstChild(bookmark)))
                    bm->PDBookmarkDestroy(bookmark);
                return true;
            },
            pdDoc, true);
        result = true;
    });
    return result;
}
