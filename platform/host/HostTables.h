// The host's function tables and the hand-shake records by which a plug-in attaches itself. A
// plug-in gets the Core table at set-up, asks Core for the other tables by name and version, and
// from then on reaches the host only through them. Every call may raise HostError.
#pragma once

#include "platform/host/HostSaveTypes.h"
#include "platform/host/HostTypes.h"

// The plug-in's identity as the host gave it at set-up.
using ExtensionID = void *;

// Every table knows its own version.
class HostTable {
public:
    virtual ~HostTable() = default;
    virtual ASUns32 Version() const = 0;
};

// Atoms, errors, memory, tables, files.
class CoreTable : public HostTable {
public:
    virtual ASAtom ASAtomFromString(const char *text) = 0;
    virtual const char *ASAtomGetString(ASAtom atom) = 0;
    [[noreturn]] virtual void ASRaise(ASErrorCode code) = 0;
    // A new error code whose text is the given one (severity 0 note, 1 error).
    virtual ASErrorCode ASRegisterErrorString(ASInt32 severity, const char *text) = 0;
    // The code's text into the buffer (at most size - 1 bytes and a zero); the buffer.
    virtual char *ASGetErrorString(ASErrorCode code, char *buffer, ASInt32 size) = 0;
    // The table of that name at that version, or null when the host has none.
    virtual HFT ASExtensionMgrGetHFT(ASAtom name, ASUns32 version) = 0;
    virtual void *ASmalloc(size_t size) = 0;
    virtual void ASfree(void *block) = 0;

    virtual ASFileSys ASGetDefaultFileSys() = 0;
    // The file system that takes Unicode path texts (ASTextPath).
    virtual ASFileSys ASGetUnicodeFileSys() = 0;
    // Path types: "Cstring" (pathSpec is a char*) and "ASTextPath" (pathSpec is an ASText).
    virtual ASPathName ASFileSysCreatePathName(ASFileSys fs, ASAtom pathType, const void *pathSpec) = 0;
    virtual void ASFileSysReleasePath(ASFileSys fs, ASPathName path) = 0;
    // 0, or an error code.
    virtual ASErrorCode ASFileSysGetItemProps(ASFileSys fs, ASPathName path, ASFileSysItemProps *props) = 0;
    virtual ASErrorCode ASFileSysDisplayASTextFromPath(ASFileSys fs, ASPathName path, ASText text) = 0;
    // A new text (free with ASfree).
    virtual char *ASFileSysDisplayStringFromPath(ASFileSys fs, ASPathName path) = 0;
    virtual ASPathName ASFileSysGetTempPathName(ASFileSys fs) = 0;
    // Creates the folder, with every missing folder above it when recurse is set.
    virtual void ASFileSysCreateFolder(ASFileSys fs, ASPathName folder, ASBool recurse) = 0;
    // The folder that holds the path (a new path name), or null for a root.
    virtual ASPathName ASFileSysAcquireParent(ASFileSys fs, ASPathName path) = 0;
    // 0 and the open file, or an error code.
    virtual ASErrorCode ASFileSysOpenFile(ASFileSys fs, ASPathName path, ASUns16 mode, ASFile *file) = 0;
    virtual void ASFileClose(ASFile file) = 0;
    virtual ASPathName ASFileAcquirePathName(ASFile file) = 0;
    virtual ASStm ASFileStmRdOpen(ASFile file) = 0;
    virtual ASStm ASFileStmWrOpen(ASFile file) = 0;
    // Closing a write stream replaces the file's content at once (written beside it and renamed,
    // readable by its owner alone).
    virtual void ASStmClose(ASStm stream) = 0;
};

// Table versions, fixed-point arithmetic and host texts.
class AcroSupportTable : public HostTable {
public:
    virtual ASUns32 HFTGetVersion(HFT table) = 0;
    virtual float ASFixedToFloat(ASFixed value) = 0;
    virtual ASFixed ASFloatToFixed(float value) = 0;
    virtual void ASFixedMatrixTransformRect(ASFixedRect *result, const ASFixedMatrix *matrix, const ASFixedRect *rect) = 0;
    // The host encoding of a script: a code page number (script 0, Roman: the process's ANSI
    // code page).
    virtual ASInt32 ASScriptToHostEncoding(ASInt32 script) = 0;

    virtual ASText ASTextNew() = 0;
    virtual void ASTextDestroy(ASText text) = 0;
    virtual ASText ASTextFromEncoded(const char *bytes, ASInt32 encoding) = 0;
    virtual ASText ASTextFromSizedUnicode(const char16_t *units, ASInt32 count) = 0;
    // A PDF text string: UTF-16 big-endian after FE FF, or PDFDocEncoding.
    virtual ASText ASTextFromSizedPDText(const char *bytes, ASInt32 length) = 0;
    virtual void ASTextSetEncoded(ASText text, const char *bytes, ASInt32 encoding) = 0;
    virtual void ASTextSetUnicode(ASText text, const char16_t *units, ASInt32 count) = 0;
    virtual void ASTextCopy(ASText to, ASText from) = 0;
    virtual ASInt32 ASTextLength(ASText text) = 0;
    // New copies (free with ASfree), zero-terminated.
    virtual char16_t *ASTextGetUnicodeCopy(ASText text) = 0;
    virtual char *ASTextGetEncodedCopy(ASText text, ASInt32 encoding) = 0;
};

// Settings cabinets.
class ASExtraTable : public HostTable {
public:
    virtual ASCab ASCabNew() = 0;
    virtual void ASCabDestroy(ASCab cab) = 0;
    virtual ASInt32 ASCabNumEntries(ASCab cab) = 0;
    virtual ASBool ASCabKnown(ASCab cab, const char *key) = 0;
    virtual ASCabValueType ASCabGetType(ASCab cab, const char *key) = 0;
    virtual void ASCabRemove(ASCab cab, const char *key) = 0;
    virtual void ASCabPutInt(ASCab cab, const char *key, ASInt32 value) = 0;
    virtual ASInt32 ASCabGetInt(ASCab cab, const char *key, ASInt32 defValue) = 0;
    virtual void ASCabPutBool(ASCab cab, const char *key, ASBool value) = 0;
    virtual ASBool ASCabGetBool(ASCab cab, const char *key, ASBool defValue) = 0;
    virtual void ASCabPutDouble(ASCab cab, const char *key, double value) = 0;
    virtual double ASCabGetDouble(ASCab cab, const char *key, double defValue) = 0;
    // The cabinet takes the text.
    virtual void ASCabPutText(ASCab cab, const char *key, ASText value) = 0;
    // The cabinet's own text, or null when the key holds none.
    virtual ASText ASCabGetText(ASCab cab, const char *key) = 0;
    // The cabinet takes the sub-cabinet.
    virtual void ASCabPutCab(ASCab cab, const char *key, ASCab value) = 0;
    // The cabinet's own sub-cabinet, or null.
    virtual ASCab ASCabGetCab(ASCab cab, const char *key) = 0;
    // Pointers live with the cabinet only; they are not written to files.
    virtual void ASCabPutPointer(ASCab cab, const char *key, const char *pointerType, void *value) = 0;
    virtual void *ASCabGetPointer(ASCab cab, const char *key, const char *pointerType) = 0;
    // Calls the procedure for every key in key order until it returns false.
    virtual void ASCabEnum(ASCab cab, ASCabEnumProc proc, void *clientData) = 0;
    virtual ASCab ASCabDup(ASCab cab) = 0;
    // Removes every key (the cabinet stays).
    virtual void ASCabMakeEmpty(ASCab cab) = 0;
    // Brings the keys of src into dst (src is left as it was). Without kASCabAddOnly src's
    // values replace dst's; with it only keys dst lacks are added. kASCabRecurse merges
    // sub-cabinets that both hold instead of treating them as one value.
    virtual void ASCabMunge(ASCab dst, ASCab src, ASInt32 action) = 0;
    virtual ASCab ASCabReadFromStream(ASStm stream) = 0;
    virtual void ASCabWriteToStream(ASCab cab, ASStm stream) = 0;
};

// Cos objects (the object layer of a document).
class CosTable : public HostTable {
public:
    virtual CosType CosObjGetType(CosObj obj) = 0;
    virtual ASBool CosObjEqual(CosObj a, CosObj b) = 0;
    // Copies the object into another document, with the objects it refers to when indirect set.
    virtual CosObj CosObjCopy(CosObj obj, CosDoc toDoc, ASBool copyIndirect) = 0;
    // The string's bytes (valid while the object lives) and their count.
    virtual const char *CosStringValue(CosObj obj, ASInt32 *length) = 0;
    virtual ASAtom CosNameValue(CosObj obj) = 0;
    virtual ASInt32 CosIntegerValue(CosObj obj) = 0;
    virtual ASBool CosDictKnown(CosObj dict, ASAtom key) = 0;
    // The value (null object when absent).
    virtual CosObj CosDictGet(CosObj dict, ASAtom key) = 0;
    virtual void CosDictPut(CosObj dict, ASAtom key, CosObj value) = 0;
    virtual CosObj CosStreamDict(CosObj stream) = 0;
    virtual CosObj CosNewNull() = 0;
    virtual CosObj CosNewString(CosDoc doc, ASBool indirect, const char *bytes, ASInt32 length) = 0;
    virtual CosObj CosNewName(CosDoc doc, ASBool indirect, ASAtom name) = 0;
    virtual CosObj CosDocGetRoot(CosDoc doc) = 0;
};

// Documents, pages, annotations, the word finder, rendering.
class PDModelTable : public HostTable {
public:
    // Opens the file (a damaged one is repaired when doRepair is set); raises on failure and for
    // a document that needs a password to be opened.
    virtual PDDoc PDDocOpen(ASPathName path, ASFileSys fs, void *authProc, ASBool doRepair) = 0;
    virtual PDDoc PDDocCreate() = 0;
    virtual void PDDocClose(PDDoc doc) = 0;
    virtual ASInt32 PDDocGetNumPages(PDDoc doc) = 0;
    virtual PDPage PDDocAcquirePage(PDDoc doc, ASInt32 pageNum) = 0;
    // Copies the info entry (as stored) into the buffer, zero-terminated; its byte count.
    virtual ASInt32 PDDocGetInfo(PDDoc doc, const char *key, char *buffer, ASInt32 size) = 0;
    virtual void PDDocSetInfo(PDDoc doc, const char *key, const char *value, ASInt32 length) = 0;
    virtual ASInt32 PDDocGetFlags(PDDoc doc) = 0;
    virtual void PDDocGetVersion(PDDoc doc, ASInt16 *major, ASInt16 *minor) = 0;
    // The page's label into the text; empty when the document gives the page none.
    virtual void PDDocGetLabelForPageNumEx(PDDoc doc, ASInt32 pageNum, ASText label) = 0;
    virtual ASInt32 PDDocFindPageNumForLabelEx(PDDoc doc, ASText label) = 0;
    virtual ASFile PDDocGetFile(PDDoc doc) = 0;
    virtual CosDoc PDDocGetCosDoc(PDDoc doc) = 0;
    virtual ASBool PDDocIsEncrypted(PDDoc doc) = 0;
    // Pages of src from start (count of them) inserted after afterPage (-1: before the first).
    virtual void PDDocInsertPages(PDDoc doc, ASInt32 afterPage, PDDoc src, ASInt32 start, ASInt32 count) = 0;
    // A new empty page after afterPage.
    virtual PDPage PDDocCreatePage(PDDoc doc, ASInt32 afterPage, ASFixedRect mediaBox) = 0;
    virtual void PDDocDeletePages(PDDoc doc, ASInt32 first, ASInt32 last) = 0;
    virtual void PDDocSave(PDDoc doc, ASUns16 flags, ASPathName path, ASFileSys fs) = 0;

    virtual void PDPageRelease(PDPage page) = 0;
    virtual PDDoc PDPageGetDoc(PDPage page) = 0;
    virtual ASInt32 PDPageGetNumber(PDPage page) = 0;
    virtual void PDPageGetMediaBox(PDPage page, ASFixedRect *box) = 0;
    virtual void PDPageGetCropBox(PDPage page, ASFixedRect *box) = 0;
    virtual ASInt32 PDPageGetRotate(PDPage page) = 0;
    virtual void PDPageSetRotate(PDPage page, ASInt32 degrees) = 0;
    virtual CosObj PDPageGetCosObj(PDPage page) = 0;
    virtual ASInt32 PDPageGetNumAnnots(PDPage page) = 0;
    virtual PDAnnot PDPageGetAnnot(PDPage page, ASInt32 index) = 0;
    virtual void PDPageRemoveAnnot(PDPage page, ASInt32 index) = 0;
    // Draws the page into the bitmap with the matrix (page space to bitmap pixels).
    virtual void PDPageDrawContentsToBitmap(PDPage page, const ASFixedMatrix *matrix, HostBitmap *bitmap) = 0;

    virtual ASBool PDAnnotIsValid(PDAnnot annot) = 0;
    virtual ASAtom PDAnnotGetSubtype(PDAnnot annot) = 0;
    virtual void PDAnnotGetRect(PDAnnot annot, ASFixedRect *rect) = 0;
    virtual CosObj PDAnnotGetCosObj(PDAnnot annot) = 0;
    // An annotation handle for a dictionary of the document; it is on no page until added.
    virtual PDAnnot PDAnnotFromCosObj(CosObj obj) = 0;
    // Puts the annotation on the page after the one at the index (-2: after the last).
    virtual void PDPageAddAnnot(PDPage page, ASInt32 addAfter, PDAnnot annot) = 0;

    // A word finder for the document. Words come line by line in the order the page draws
    // its text; the flags are kept for the caller's sake.
    virtual PDWordFinder PDDocCreateWordFinderUCS(PDDoc doc, ASUns32 flags) = 0;
    virtual void PDWordFinderDestroy(PDWordFinder finder) = 0;
    // Calls the procedure for every word of the page until it returns false; true when the
    // whole page was walked.
    virtual ASBool PDWordFinderEnumWords(PDWordFinder finder, ASInt32 pageNum, PDWordProc proc, void *clientData) = 0;
    virtual void PDWordGetASText(PDWord word, ASUns32 flags, ASText text) = 0;
    virtual ASUns32 PDWordGetAttr(PDWord word) = 0;
    virtual ASInt32 PDWordGetNumQuads(PDWord word) = 0;
    virtual void PDWordGetNthQuad(PDWord word, ASInt32 n, ASFixedQuad *quad) = 0;
    // Characters (UTF-16 units) of the word, with a quad and a type each.
    virtual ASInt32 PDWordGetLength(PDWord word) = 0;
    virtual void PDWordGetCharQuad(PDWord word, ASInt32 index, ASFixedQuad *quad) = 0;
    virtual ASUns16 PDWordGetCharType(PDWord word, ASInt32 index) = 0;
    // The font of the word's first character: its name (valid while the word finder lives)
    // and size in points.
    virtual const char *PDWordGetFontName(PDWord word) = 0;
    virtual float PDWordGetFontSize(PDWord word) = 0;
    // Where the word's characters change font or size: character positions (the first at 0)
    // into the array, at most max of them; their count.
    virtual ASInt32 PDWordGetStyleTransitions(PDWord word, ASInt32 *positions, ASInt32 max) = 0;
    // The font name (as PDWordGetFontName gives it) and size of the character at the position;
    // null and 0 past the word's end.
    virtual const char *PDWordGetCharFontName(PDWord word, ASInt32 position) = 0;
    virtual float PDWordGetCharFontSize(PDWord word, ASInt32 position) = 0;

    // The action of a link or widget annotation (its "A" entry), and what kind it is.
    virtual PDAction PDLinkAnnotGetAction(PDAnnot annot) = 0;
    virtual ASBool PDActionIsValid(PDAction action) = 0;
    virtual ASAtom PDActionGetSubtype(PDAction action) = 0;
    // True when the page (and, with includeAnnots, its annotations) draws with transparency.
    virtual ASBool PDPageHasTransparency(PDPage page, ASBool includeAnnots) = 0;

    // Text conversions between Unicode (UTF-16 big-endian with FE FF, when unicode is set) or
    // PDFDocEncoding and the host encoding. Return the byte count written.
    virtual ASInt32 PDXlateToPDFDocEncEx(ASBool unicode, const char *in, ASInt32 inLength, char *out, ASInt32 outSize) = 0;
    virtual ASInt32 PDXlateToHostEx(const char *in, ASInt32 inLength, char *out, ASInt32 outSize) = 0;

    // Saving with parameters (the PDF version among them) and the standard security handler.
    virtual void PDDocSaveWithParams(PDDoc doc, PDDocSaveParams params) = 0;
    virtual void PDDocSetFlags(PDDoc doc, ASInt32 flags) = 0;
    // Only "Standard" is known.
    virtual void PDDocSetNewCryptHandler(PDDoc doc, ASAtom handler) = 0;
    // A new record with the handler's defaults, owned by the host; null without a handler.
    virtual StdSecurityData PDDocNewSecurityData(PDDoc doc) = 0;
    // The next save encrypts with these settings.
    virtual void PDDocSetNewSecurityData(PDDoc doc, StdSecurityData data) = 0;
};

// Menus, toolbar buttons, batch commands, alerts, the viewer.
struct AVCommandHandlerRec;
// A command's report to the host: type 0 note, 1 warning, 2 error; an error code and/or a text.
using AVCommandReportProc = void (*)(AVCommand command, ASInt32 reportType, ASErrorCode error, const char *text,
                                     void *clientData);
// Asked during long operations; true when the user wants them to stop.
using AVCancelProc = ASBool (*)(void *clientData);
class AcroViewTable : public HostTable {
public:
    virtual void AVAppGetVersion(ASInt16 *major, ASInt16 *minor) = 0;
    virtual ASAtom AVAppGetName() = 0;
    // The user's language code ("en", "de"...) into the buffer, zero-terminated.
    virtual void AVAppGetLanguage(char *buffer, ASInt32 size) = 0;
    // True while the host cannot run a modal command (it is shutting down or in a modal loop).
    virtual ASBool AVAppIsModal() = 0;
    virtual AVMenubar AVAppGetMenubar() = 0;
    virtual AVMenu AVMenubarAcquireMenuByName(AVMenubar bar, const char *name) = 0;
    virtual void AVMenuRelease(AVMenu menu) = 0;
    virtual AVMenuItem AVMenuItemNew(const char *title, const char *name, AVMenu submenu, ASBool longMenusOnly,
                                     char shortcut, ASUns32 flags, void *icon, void *extension) = 0;
    virtual void AVMenuItemSetExecuteProc(AVMenuItem item, AVExecuteProc proc, void *clientData) = 0;
    virtual void AVMenuAddMenuItem(AVMenu menu, AVMenuItem item, ASInt32 index) = 0;
    virtual void AVMenuItemRelease(AVMenuItem item) = 0;
    virtual AVToolBar AVToolBarNew(const char *name, const char *title) = 0;
    virtual void AVAppRegisterToolBarPosition(const char *toolBarName, ASBool external, const void *position) = 0;
    virtual AVToolButton AVToolButtonNew(ASAtom name, void *icon, ASBool longOnly, ASBool isSeparator) = 0;
    virtual void AVToolBarAddButton(AVToolBar bar, AVToolButton button, ASBool before, AVToolButton other) = 0;
    virtual void AVToolButtonSetExecuteProc(AVToolButton button, AVExecuteProc proc, void *clientData) = 0;
    virtual void AVToolButtonSetHelpText(AVToolButton button, const char *text) = 0;
    virtual void AVToolButtonSetLabelText(AVToolButton button, ASText text, ASInt32 priority) = 0;
    virtual void AVAlertNote(const char *text) = 0;
    // The host's progress monitor for document work, and the client data to pass to it.
    virtual ASProgressMonitor AVAppGetDocProgressMonitor(void **clientData) = 0;
    // The host's cancel test and the client data to pass to it; null when there is none.
    virtual AVCancelProc AVAppGetCancelProc(void **clientData) = 0;
    // The document of the active window; null when no window is open.
    virtual PDDoc AVAppGetActiveDoc() = 0;
    virtual ASBool AVDocOpenFromFile(ASPathName path, ASFileSys fs, const char *tempTitle) = 0;
    // Registers a batch command type: the host calls the handler's Initialize and then its
    // RegisterCommands. The handler record stays the plug-in's.
    virtual void AVAppRegisterCommandHandler(ASAtom name, AVCommandHandlerRec *handler) = 0;
    // The global command of that name (one the host keeps for the type); null when there is none.
    virtual AVCommand AVAppFindGlobalCommandByName(ASAtom name) = 0;
    virtual void AVAppRegisterGlobalCommand(AVCommand command) = 0;
    // A command's own cabinet of that name: GetCab makes an empty one when it has none; PutCab
    // hands one over to the command (null removes it).
    virtual ASCab AVCommandGetCab(AVCommand command, const char *name) = 0;
    virtual void AVCommandPutCab(AVCommand command, const char *name, ASCab cab) = 0;
    virtual PDDoc AVCommandGetPDDoc(AVCommand command) = 0;
    // The command's document window; null here (the host shows no documents).
    virtual void *AVCommandGetAVDoc(AVCommand command) = 0;
    // A command of a registered type (its handler's Created is called); null for a type the
    // host does not know.
    virtual AVCommand AVCommandNew(ASAtom name) = 0;
    // The cabinets are the caller's; the handler copies what it keeps.
    virtual void AVCommandSetConfig(AVCommand command, ASCab config) = 0;
    // Through the handler's SetParams (0 ready, 4 in error).
    virtual ASInt32 AVCommandSetParams(AVCommand command, ASCab params) = 0;
    // The parameters and properties into the caller's cabinet, through the handler.
    virtual void AVCommandGetParams(AVCommand command, ASCab params) = 0;
    virtual void AVCommandGetProps(AVCommand command, ASCab props) = 0;
    virtual void AVCommandSetInputs(AVCommand command, ASCab inputs) = 0;
    // 0 interactive, 1 errors only, 2 silent.
    virtual ASInt32 AVCommandGetUIPolicy(AVCommand command) = 0;
    virtual ASProgressMonitor AVCommandGetProgressMonitor(AVCommand command, void **clientData) = 0;
    // Where a command reports errors and warnings to the host's batch report.
    virtual AVCommandReportProc AVCommandGetReportProc(AVCommand command, void **clientData) = 0;
    // The handler's ShowDialog: 0 ready, 3 cancelled.
    virtual ASInt32 AVCommandShowDialog(AVCommand command) = 0;
    // Runs the command on its "PDDoc" input; 2 done, 3 cancelled, 4 in error.
    virtual ASInt32 AVCommandExecute(AVCommand command) = 0;
    // The end of a sequence: the handler's Cancel or Reset; the status they give.
    virtual ASInt32 AVCommandCancel(AVCommand command) = 0;
    virtual ASInt32 AVCommandReset(AVCommand command) = 0;
    virtual void AVCommandDestroy(AVCommand command) = 0;
    // The pointer's shape: the current one, a standard one by number (1112: busy), set one.
    virtual AVCursor AVSysGetCursor() = 0;
    virtual AVCursor AVSysGetStdCursor(ASInt32 number) = 0;
    virtual void AVSysSetCursor(AVCursor cursor) = 0;
};

// The window services the host lends its plug-ins (dialogs, message boxes, file choosers, the
// clipboard, the event pump); never null.
namespace hostwin { class WindowSystem; }
class WinTable : public HostTable {
public:
    virtual hostwin::WindowSystem *WinAppGetWindowSystem() = 0;
};

// The page's content as elements, held by the page while acquired.
class PagePDEContentTable : public HostTable {
public:
    virtual PDEContent PDPageAcquirePDEContent(PDPage page, ExtensionID extension) = 0;
    virtual void PDPageReleasePDEContent(PDPage page, ExtensionID extension) = 0;
};

// Reading content elements.
class PDFEditReadTable : public HostTable {
public:
    virtual ASInt32 PDEContentGetNumElems(PDEContent content) = 0;
    virtual PDEElement PDEContentGetElem(PDEContent content, ASInt32 index) = 0;
    virtual ASInt32 PDEObjectGetType(PDEElement element) = 0;
    virtual void PDEFormGetMatrix(PDEForm form, ASFixedMatrix *matrix) = 0;
    virtual PDEContent PDEFormGetContent(PDEForm form) = 0;
    virtual CosObj PDEFormGetCosObj(PDEForm form) = 0;
    // A form of the stream (an appearance, say) with its resources; released with PDERelease.
    virtual PDEForm PDEFormCreateFromCosObj(CosObj stream, CosObj resources, const ASFixedMatrix *matrix) = 0;
    virtual PDEContent PDEContainerGetContent(PDEContainer container) = 0;
    virtual ASInt32 PDETextGetNumRuns(PDEText text) = 0;
    // The run's bytes into the buffer (at most size); their count.
    virtual ASInt32 PDETextGetText(PDEText text, ASInt32 run, char *buffer, ASInt32 size) = 0;
    virtual PDEFont PDETextGetFont(PDEText text, ASInt32 run) = 0;
    virtual void PDEFontGetAttrs(PDEFont font, PDEFontAttrs *attrs) = 0;
    // Bytes in the font's encoding as text.
    virtual void PDEFontTranslateToText(PDEFont font, const char *bytes, ASInt32 length, ASText text) = 0;
    virtual void PDERelease(PDEElement element) = 0;
};

// Tables that the plug-in imports and that no operation of this host fills with calls.
class PlainTable : public HostTable {};

// A batch command type's handler: the host calls these for the type and for each command made
// of it. Every entry may be null.
struct AVCommandHandlerRec {
    ASUns32 size = sizeof(AVCommandHandlerRec);
    ASBool (*Initialize)(AVCommandHandlerRec *handler) = nullptr;
    void (*Terminate)(AVCommandHandlerRec *handler) = nullptr;
    void (*RegisterCommands)(ASAtom name, AVCommandHandlerRec *handler) = nullptr;
    void (*Created)(AVCommand command) = nullptr;
    void (*Destroy)(AVCommand command) = nullptr;
    // Statuses: 0 ready, 2 done, 3 cancelled, 4 in error.
    ASInt32 (*SetParams)(AVCommand command, ASCab params) = nullptr;
    void (*GetParams)(AVCommand command, ASCab params) = nullptr;
    void (*GetProps)(AVCommand command, ASCab props) = nullptr;
    ASInt32 (*ShowDialog)(AVCommand command) = nullptr;
    ASInt32 (*Work)(AVCommand command) = nullptr;
    ASInt32 (*Cancel)(AVCommand command) = nullptr;
    ASInt32 (*Reset)(AVCommand command) = nullptr;
    void *reserved[5] = {};
};

// The hand-shake.
struct PIHandshakeData {
    ASUns32 handshakeVersion = 0;
    ASAtom extensionName = ASAtomNull;
    bool (*exportHFTsCallback)() = nullptr;
    bool (*importReplaceAndRegisterCallback)() = nullptr;
    bool (*initCallback)() = nullptr;
    bool (*unloadCallback)() = nullptr;
};
using PIHandshakeProc = bool (*)(ASUns32 handshakeVersion, PIHandshakeData *data);
struct PISetupData {
    ASUns32 handshakeVersion = 0;
    ExtensionID extensionID = nullptr;
    HFT coreHFT = nullptr;
    PIHandshakeProc handshakeCallback = nullptr; // filled by the plug-in
};
using PISetupProc = bool (*)(ASUns32 handshakeVersion, PISetupData *data);
// The plug-in's one export.
using PIMainProc = bool (*)(ASUns32 appHandshakeVersion, ASUns32 *handshakeVersion, PISetupProc *setupProc,
                            void *hostData);
constexpr const char *kPlugInMainName = "PlugInMain";
constexpr ASUns32 kHandshakeVersion = 0x20000;
