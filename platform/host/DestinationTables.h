// Host services for actions, view destinations, filespecs and name trees, and the
// Cos editing calls they need. The Cos and PDModel tables implement these interfaces beside their
// own; a plug-in reaches them by casting the table it imported.
#pragma once

#include "platform/host/HostTables.h"

using PDViewDest = HostCosObject *;  // the destination's array (or, unresolved, its name)
using PDFileSpec = HostCosObject *;  // a string or a filespec dictionary
using PDNameTree = HostCosObject *;  // the tree's root dictionary

// Making and editing Cos objects.
class CosEditTable {
public:
    virtual ~CosEditTable() = default;
    virtual CosObj CosNewInteger(CosDoc doc, ASBool indirect, ASInt32 value) = 0;
    virtual CosObj CosNewFixed(CosDoc doc, ASBool indirect, ASFixed value) = 0;
    virtual CosObj CosNewBoolean(CosDoc doc, ASBool indirect, ASBool value) = 0;
    virtual CosObj CosNewArray(CosDoc doc, ASBool indirect, ASInt32 capacity) = 0;
    virtual CosObj CosNewDict(CosDoc doc, ASBool indirect, ASInt32 capacity) = 0;
    virtual ASBool CosObjIsIndirect(CosObj obj) = 0;
    virtual ASInt32 CosArrayLength(CosObj array) = 0;
    // The element (null object past the end).
    virtual CosObj CosArrayGet(CosObj array, ASInt32 index) = 0;
    // Index at the length appends.
    virtual void CosArrayPut(CosObj array, ASInt32 index, CosObj value) = 0;
    virtual void CosDictRemove(CosObj dict, ASAtom key) = 0;
    virtual void CosDocSetDirty(CosDoc doc, ASBool dirty) = 0;
    // The object layer that holds the object (raises for an object of no document).
    virtual CosDoc CosObjGetDoc(CosObj obj) = 0;
};

// Actions (validity and subtype are PDModel's own), view destinations, filespecs, name trees and device-independent paths.
class PDActionTable {
public:
    virtual ~PDActionTable() = default;
    virtual PDAction PDActionNew(PDDoc doc, ASAtom type) = 0;
    virtual PDAction PDActionNewFromDest(PDDoc doc, PDViewDest dest, PDDoc destDoc) = 0;
    virtual PDAction PDActionNewFromFileSpec(PDDoc doc, ASAtom type, PDFileSpec fileSpec) = 0;
    virtual PDAction PDActionFromCosObj(CosObj obj) = 0;
    virtual CosObj PDActionGetCosObj(PDAction action) = 0;
    // The "D" entry as it stands (an array, or a name or string to be resolved).
    virtual PDViewDest PDActionGetDest(PDAction action) = 0;
    virtual PDFileSpec PDActionGetFileSpec(PDAction action) = 0;

    virtual PDViewDest PDViewDestCreate(PDDoc doc, PDPage page, ASAtom fitType, const ASFixedRect *rect, ASFixed zoom,
                                        ASInt32 pageNum) = 0;
    virtual PDViewDest PDViewDestFromCosObj(CosObj obj) = 0;
    virtual CosObj PDViewDestGetCosObj(PDViewDest dest) = 0;
    virtual ASBool PDViewDestIsValid(PDViewDest dest) = 0;
    // A named destination looked up in the document's destinations; an array as it is.
    virtual PDViewDest PDViewDestResolve(PDViewDest dest, PDDoc doc) = 0;
    // Page index (-1 for a page the document does not hold), fit type, rectangle (unset
    // coordinates 0x80000000) and zoom.
    virtual void PDViewDestGetAttr(PDViewDest dest, ASInt32 *pageNum, ASAtom *fitType, ASFixedRect *rect,
                                   ASFixed *zoom) = 0;
    virtual void PDViewDestDestroy(PDViewDest dest) = 0;

    virtual ASBool PDFileSpecIsValid(PDFileSpec fileSpec) = 0;
    // A description of the path, relative to the folder of relativeTo when one is given.
    virtual PDFileSpec PDFileSpecNewFromASPath(PDDoc doc, ASFileSys fs, ASPathName path, ASPathName relativeTo) = 0;
    // The file it names (a new path name), relative to the folder of relativeTo; null when none.
    virtual ASPathName PDFileSpecAcquireASPath(PDFileSpec fileSpec, ASPathName relativeTo) = 0;
    // The device-independent path into the buffer (when one is given); its length.
    virtual ASInt32 PDFileSpecGetDIPath(PDFileSpec fileSpec, char *buffer, ASInt32 size) = 0;

    // The document's tree of that name ("Dests"); the null object when it has none.
    virtual PDNameTree PDDocGetNameTree(PDDoc doc, ASAtom name) = 0;
    virtual PDNameTree PDDocCreateNameTree(PDDoc doc, ASAtom name) = 0;
    virtual ASBool PDNameTreeIsValid(PDNameTree tree) = 0;
    // The value under the key (null object when absent).
    virtual CosObj PDNameTreeGet(PDNameTree tree, const char *key, ASInt32 length) = 0;
    virtual void PDNameTreePut(PDNameTree tree, CosObj key, CosObj value) = 0;

    // A path name from a device-independent path text, relative to the folder of relativeTo.
    virtual ASPathName ASFileSysCreatePathFromDIPathText(ASFileSys fs, const char *text, ASPathName relativeTo) = 0;
    // The device-independent text of the path, relative to the folder of relativeTo when given
    // (a new text, free with ASfree).
    virtual char *ASFileSysDIPathTextFromPath(ASFileSys fs, ASPathName path, ASPathName relativeTo) = 0;
};

using PDBookmark = HostCosObject *; // an outline item's dictionary; the root is the outline dictionary

// A bookmark's colour: RGB components in 16.16 fixed point.
struct PDColorValueRec {
    ASInt32 space = 1; // RGB
    ASFixed value[4] = {0, 0, 0, 0};
};

// The document's bookmark tree.
class PDBookmarkTable {
public:
    virtual ~PDBookmarkTable() = default;
    // The root, made when the document has none.
    virtual PDBookmark PDDocGetBookmarkRoot(PDDoc doc) = 0;
    virtual ASBool PDBookmarkIsValid(PDBookmark bookmark) = 0;
    virtual CosObj PDBookmarkGetCosObj(PDBookmark bookmark) = 0;
    // The title's bytes (a PDF text string) into the buffer when one is given; their count.
    virtual ASInt32 PDBookmarkGetTitle(PDBookmark bookmark, char *buffer, ASInt32 size) = 0;
    virtual void PDBookmarkSetTitle(PDBookmark bookmark, const char *bytes, ASInt32 length) = 0;
    // The action; a bookmark with a plain destination gives a "GoTo" action to it.
    virtual PDAction PDBookmarkGetAction(PDBookmark bookmark) = 0;
    virtual void PDBookmarkSetAction(PDBookmark bookmark, PDAction action) = 0;
    virtual ASBool PDBookmarkHasChildren(PDBookmark bookmark) = 0;
    // The null object when there is none.
    virtual PDBookmark PDBookmarkGetFirstChild(PDBookmark bookmark) = 0;
    virtual PDBookmark PDBookmarkGetNext(PDBookmark bookmark) = 0;
    virtual PDBookmark PDBookmarkGetParent(PDBookmark bookmark) = 0;
    // A new last child with the title (a PDF text string).
    virtual PDBookmark PDBookmarkAddNewChild(PDBookmark parent, const char *title, ASInt32 length) = 0;
    // Unlinks the bookmark with its children.
    virtual void PDBookmarkDestroy(PDBookmark bookmark) = 0;
    virtual ASBool PDBookmarkIsOpen(PDBookmark bookmark) = 0;
    virtual void PDBookmarkSetOpen(PDBookmark bookmark, ASBool open) = 0;
    virtual ASInt32 PDBookmarkGetFlags(PDBookmark bookmark) = 0;
    virtual void PDBookmarkSetFlags(PDBookmark bookmark, ASInt32 flags) = 0;
    // False when the bookmark has no colour.
    virtual ASBool PDBookmarkGetColor(PDBookmark bookmark, PDColorValueRec *color) = 0;
    virtual void PDBookmarkSetColor(PDBookmark bookmark, const PDColorValueRec *color) = 0;

    // Link annotations' actions.
    virtual void PDLinkAnnotSetAction(PDAnnot annot, PDAction action) = 0;
    // Forgets the action: a dictionary no longer referred to is dropped when the file is saved.
    virtual void PDActionDestroy(PDAction action) = 0;
};
