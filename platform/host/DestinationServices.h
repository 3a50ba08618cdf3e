// The host's implementation of the Cos editing calls and of the action, destination,
// filespec and name-tree services; the Cos and PDModel tables derive from these.
#pragma once

#include "platform/host/DestinationTables.h"
#include "platform/host/TableBase.h"

// The document that holds a bound object; raises for an object of no open document.
HostDocument *HostOwnerOf(HostApplication::State &s, CosObj obj);
CosObj HostNullObject(HostApplication::State &s);

// Implements the Cos editing calls on the Cos table's base. A CosDoc here is the document's
// HostDocument, which is why CosObjGetDoc can hand back HostOwnerOf's result unchanged.
class CosEditing : public TableBase<CosTable>, public CosEditTable {
public:
    using TableBase::TableBase;
    CosObj CosNewInteger(CosDoc doc, ASBool indirect, ASInt32 value) override;
    CosObj CosNewFixed(CosDoc doc, ASBool indirect, ASFixed value) override;
    CosObj CosNewBoolean(CosDoc doc, ASBool indirect, ASBool value) override;
    CosObj CosNewArray(CosDoc doc, ASBool indirect, ASInt32 capacity) override;
    CosObj CosNewDict(CosDoc doc, ASBool indirect, ASInt32 capacity) override;
    ASBool CosObjIsIndirect(CosObj obj) override;
    ASInt32 CosArrayLength(CosObj array) override;
    CosObj CosArrayGet(CosObj array, ASInt32 index) override;
    void CosArrayPut(CosObj array, ASInt32 index, CosObj value) override;
    void CosDictRemove(CosObj dict, ASAtom key) override;
    void CosDocSetDirty(CosDoc doc, ASBool dirty) override;
    // The value is the same HostDocument pointer that PDDocGetCosDoc gives for a PDDoc, so both
    // ways of reaching a document's object layer meet in one object.
    CosDoc CosObjGetDoc(CosObj obj) override { return HostOwnerOf(m_s, obj); }
};

// The base of the PDModel table. It derives from TableBase<PDModelTable> and adds PDActionTable,
// so the PDModel table object can be cast to PDActionTable.
class PDActions : public TableBase<PDModelTable>, public PDActionTable {
public:
    using TableBase::TableBase;
    PDAction PDActionNew(PDDoc doc, ASAtom type) override;
    PDAction PDActionNewFromDest(PDDoc doc, PDViewDest dest, PDDoc destDoc) override;
    PDAction PDActionNewFromFileSpec(PDDoc doc, ASAtom type, PDFileSpec fileSpec) override;
    // Actions, destinations and bookmarks share the object handle type, so these conversions
    // return the pointer unchanged and check nothing; validity is tested only by the IsValid
    // calls.
    PDAction PDActionFromCosObj(CosObj obj) override { return obj; }
    CosObj PDActionGetCosObj(PDAction action) override { return action; }
    PDViewDest PDActionGetDest(PDAction action) override;
    PDFileSpec PDActionGetFileSpec(PDAction action) override;

    PDViewDest PDViewDestCreate(PDDoc doc, PDPage page, ASAtom fitType, const ASFixedRect *rect, ASFixed zoom,
                                ASInt32 pageNum) override;
    // The same pass-through as for actions: the destination is its array or name object itself.
    PDViewDest PDViewDestFromCosObj(CosObj obj) override { return obj; }
    CosObj PDViewDestGetCosObj(PDViewDest dest) override { return dest; }
    ASBool PDViewDestIsValid(PDViewDest dest) override;
    PDViewDest PDViewDestResolve(PDViewDest dest, PDDoc doc) override;
    void PDViewDestGetAttr(PDViewDest dest, ASInt32 *pageNum, ASAtom *fitType, ASFixedRect *rect, ASFixed *zoom) override;
    void PDViewDestDestroy(PDViewDest) override {} // its object lives with its document

    ASBool PDFileSpecIsValid(PDFileSpec fileSpec) override;
    PDFileSpec PDFileSpecNewFromASPath(PDDoc doc, ASFileSys fs, ASPathName path, ASPathName relativeTo) override;
    ASPathName PDFileSpecAcquireASPath(PDFileSpec fileSpec, ASPathName relativeTo) override;
    ASInt32 PDFileSpecGetDIPath(PDFileSpec fileSpec, char *buffer, ASInt32 size) override;

    PDNameTree PDDocGetNameTree(PDDoc doc, ASAtom name) override;
    PDNameTree PDDocCreateNameTree(PDDoc doc, ASAtom name) override;
    ASBool PDNameTreeIsValid(PDNameTree tree) override;
    CosObj PDNameTreeGet(PDNameTree tree, const char *key, ASInt32 length) override;
    void PDNameTreePut(PDNameTree tree, CosObj key, CosObj value) override;

    ASPathName ASFileSysCreatePathFromDIPathText(ASFileSys fs, const char *text, ASPathName relativeTo) override;
    char *ASFileSysDIPathTextFromPath(ASFileSys fs, ASPathName path, ASPathName relativeTo) override;

};

// Stacks the bookmark calls on PDActions. PDModel derives from this class, so one object answers
// PDModelTable, PDActionTable and PDBookmarkTable.
class PDBookmarks : public PDActions, public PDBookmarkTable {
public:
    using PDActions::PDActions;
    PDBookmark PDDocGetBookmarkRoot(PDDoc doc) override;
    ASBool PDBookmarkIsValid(PDBookmark bookmark) override;
    // Like the other handle conversions, hands back the outline dictionary's handle unchanged.
    CosObj PDBookmarkGetCosObj(PDBookmark bookmark) override { return bookmark; }
    ASInt32 PDBookmarkGetTitle(PDBookmark bookmark, char *buffer, ASInt32 size) override;
    void PDBookmarkSetTitle(PDBookmark bookmark, const char *bytes, ASInt32 length) override;
    PDAction PDBookmarkGetAction(PDBookmark bookmark) override;
    void PDBookmarkSetAction(PDBookmark bookmark, PDAction action) override;
    ASBool PDBookmarkHasChildren(PDBookmark bookmark) override;
    PDBookmark PDBookmarkGetFirstChild(PDBookmark bookmark) override;
    PDBookmark PDBookmarkGetNext(PDBookmark bookmark) override;
    PDBookmark PDBookmarkGetParent(PDBookmark bookmark) override;
    PDBookmark PDBookmarkAddNewChild(PDBookmark parent, const char *title, ASInt32 length) override;
    void PDBookmarkDestroy(PDBookmark bookmark) override;
    ASBool PDBookmarkIsOpen(PDBookmark bookmark) override;
    void PDBookmarkSetOpen(PDBookmark bookmark, ASBool open) override;
    ASInt32 PDBookmarkGetFlags(PDBookmark bookmark) override;
    void PDBookmarkSetFlags(PDBookmark bookmark, ASInt32 flags) override;
    ASBool PDBookmarkGetColor(PDBookmark bookmark, PDColorValueRec *color) override;
    void PDBookmarkSetColor(PDBookmark bookmark, const PDColorValueRec *color) override;
    // This writer of link actions is declared here, while its reader, PDLinkAnnotGetAction, is
    // defined in PDModel itself.
    void PDLinkAnnotSetAction(PDAnnot annot, PDAction action) override;
    void PDActionDestroy(PDAction) override {} // unreferenced objects are dropped when the file is saved

private:
    CosObj entry(PDBookmark bookmark, pdf_obj *key);
    HostDocument *live(PDBookmark bookmark);
};

// Device-independent path texts of POSIX paths: the path relative to a base folder ("../b/x.pdf")
// and back; both take the path with its "." and ".." steps resolved.
std::string RelativeDIPath(const std::string &path, const std::string &baseFolder);
std::string ResolveDIPath(const std::string &text, const std::string &baseFolder);
