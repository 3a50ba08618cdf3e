// The document's bookmarks for splitting: titles, walks, the page a bookmark leads to, page
// groups from bookmarks, copying the tree into a part with its jumps rewritten, and pruning.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/DestinationTables.h"
#include "plugin/document/PageRanges.h"

class CAcrobatDoc;

struct CBookmarkInfo {
    int32_t page = -1;
    int32_t lastPage = -1;
    int32_t level = 0;
    int32_t order = 0;
    CStringW path;
    CStringW title;
};

// Answers false to stop a walk.
using BookmarkCallback = bool (*)(PDBookmark bookmark, void *data);

// The host's bookmark services (raises a host error when the host has none).
PDBookmarkTable *HostBookmarks();

ASText GetBookmarkTitleText(PDBookmark bookmark);
void GetBookmarkTitleW(PDBookmark bookmark, CStringW &title);
void GetBookmarkTitleA(PDBookmark bookmark, CStringA &title, bool clean);
bool IsGoToBookmark(PDBookmark bookmark);
bool IsBookmarkPresent(PDBookmark bookmark);
bool EnumBookmarksPreOrder(PDBookmark bookmark, BookmarkCallback callback, void *data, bool isRoot);
bool EnumBookmarksPostOrder(PDBookmark bookmark, BookmarkCallback callback, void *data, bool isRoot);
CosObj GetActionEntry(PDAction action, const char *key);
bool FindBookmarkByTitle(PDBookmark root, PDBookmark &found, const CStringW &title, bool matchCase);

// The document that owns the bookmark (null when none of the open ones does).
PDDoc GetBookmarkDoc(PDBookmark bookmark);
// Copies the source's tree into the part; jumps lead into the part, into another part, or (with
// the flag) back into the source file.
bool TransferBookmarks(CAcrobatDoc &target, CAcrobatDoc &source, int partIndex, const CArray<CGroupOfPageRanges> &parts,
                       bool linkToSource, int pageOffset);
