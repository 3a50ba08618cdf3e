/*
 * Builds and inspects PDF actions through the host's function tables: GoTo and GoToR actions,
 * their targets and file paths, and the named destinations in a document's "Dests" name tree. Host
 * calls run inside HostGuard lambdas, and callers that test its result treat false as failure.
 * CAcrobatAction keeps an action (m_action) and its document (m_doc): a Set method first creates
 * m_action, then writes the "D" entry through putDest, which marks the Cos document dirty.
 * Destination names are stored either as UTF-16 bytes or as narrow bytes, and lookups by wide name
 * try the UTF-16 key before the narrow one.
 */
#include "plugin/document/AcrobatAction.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/PathUtils.h"

namespace {

// Marker for a coordinate or zoom with no value: GetTarget fills the rectangle with it before
// reading, and ViewDestsEqual counts an unset zoom as zero.
constexpr ASFixed kUnset = ASFixed(0x80000000u);

ASAtom atom(const char *text) { return gCoreHFT->ASAtomFromString(text); }
// Atoms are interned, so comparing atoms compares the strings they were made from.
bool isAtom(ASAtom a, const char *text) { return a == atom(text); }

CosObj nullObject() { return gCosHFT->CosNewNull(); }
// A null handle and a Cos null object both count as null, so callers can test host results either
// way.
bool isNull(CosObj obj) { return !obj || gCosHFT->CosObjGetType(obj) == CosNull; }

// A host path name of the plug-in's path with its doubled separators collapsed.
ASPathName collapsedPathName(const CStringW &path) {
    CStringW collapsed = path;
    CollapseDoubledSeparators(collapsed);
    return MakeHostPathName(collapsed);
}

// Accepts null so callers can release unconditionally, as finishGoToR does with a base that may be
// nullptr.
void releasePath(ASPathName path) {
    if (path)
        HostGuard([&] { gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), path); });
}

// The document's own file as a host path name (null when it has no file).
ASPathName documentPathName(PDDoc doc) {
    // Stays null if the guarded call does not complete; a non-null result must be handed to
    // releasePath by the caller.
    ASPathName path = nullptr;
    HostGuard([&] { path = gCoreHFT->ASFileAcquirePathName(gPDModelHFT->PDDocGetFile(doc)); });
    return path;
}

std::string utf16Key(const CStringW &name) {
    int length = 0;
    // The key is built from the byte count the converter reports, so the zero bytes inside UTF-16
    // text survive; a C-string copy would stop at the first one. The host buffer is freed once
    // copied.
    char *bytes = ToUtf16BEWithBom(name.GetString(), name.GetLength(), &length);
    std::string key(bytes, size_t(length));
    gCoreHFT->ASfree(bytes);
    return key;
}

std::string ansiKey(const CStringW &name) {
    CStringA narrow(name);
    return std::string(narrow.GetString(), size_t(narrow.GetLength()));
}

// The "Dests" tree's value for the key, or null.
CosObj namedDestValue(PDDoc doc, const std::string &key) {
    // Callers run this inside HostGuard, since HostActions throws when the action services are
    // missing.
    PDActionTable *actions = HostActions();
    PDNameTree tree = actions->PDDocGetNameTree(doc, atom("Dests"));
    if (!actions->PDNameTreeIsValid(tree))
        return nullptr;
    CosObj value = actions->PDNameTreeGet(tree, key.data(), ASInt32(key.size()));
    // A missing tree and an entry holding a Cos null both come back as nullptr.
    return isNull(value) ? nullptr : value;
}

// The tree value may be a dictionary whose "D" entry holds the destination, or the destination
// array itself; anything else is rejected and dest is left untouched.
bool getNamedDest(PDDoc doc, const std::string &key, PDViewDest &dest) {
    bool found = false;
    HostGuard([&] {
        CosObj value = namedDestValue(doc, key);
        if (!value)
            return;
        CosType type = gCosHFT->CosObjGetType(value);
        if (type == CosDict) {
            CosObj d = gCosHFT->CosDictGet(value, atom("D"));
            if (isNull(d))
                return;
            value = d;
        } else if (type != CosArray) {
            return;
        }
        dest = HostActions()->PDViewDestFromCosObj(value);
        found = true;
    });
    return found;
}

} // namespace

// Throws HostError rather than returning null, so callers never check the pointer.
PDActionTable *HostActions() {
    auto *table = dynamic_cast<PDActionTable *>(gPDModelHFT);
    if (!table)
        throw HostError(hostErrBadTable, "the host has no action services");
    return table;
}

CosEditTable *HostCosEdit() {
    auto *table = dynamic_cast<CosEditTable *>(gCosHFT);
    if (!table)
        throw HostError(hostErrBadTable, "the host has no Cos editing services");
    return table;
}

// Free functions.

ASAtom GetActionTypeAtom(int code) {
    // Index 0 and any code outside 1 to 12 give "GoTo"; for example code 2 gives "GoToR", the code
    // finishGoToR passes, and code 12 gives "GoToE".
    static const char *const kTypes[] = {"GoTo", "GoTo", "GoToR", "Launch", "Thread", "Sound", "Movie",
                                         "URI",  "Hide", "ImportData", "JavaScript", "Named", "GoToE"};
    return atom(code >= 1 && code <= 12 ? kTypes[code] : "GoTo");
}

PDAction NewActionFromFileSpec(PDDoc doc, int code, PDFileSpec fileSpec) {
    return HostActions()->PDActionNewFromFileSpec(doc, GetActionTypeAtom(code), fileSpec);
}

// Returns null when the guarded body does not complete.
PDViewDest MakeViewDest(PDDoc doc, int page, ASAtom fitType, const ASFixedRect &rect, ASFixed zoom) {
    PDViewDest dest = nullptr;
    HostGuard([&] {
        PDActionTable *actions = HostActions();
        CosEditTable *cos = HostCosEdit();
        PDPage p = gPDModelHFT->PDDocAcquirePage(doc, page);
        // The acquired page is released on both the failing and the normal path; the catch
        // rethrows so the failure still reaches HostGuard.
        try {
            dest = actions->PDViewDestCreate(doc, p, fitType, &rect, zoom, 0);
        } catch (const HostError &) {
            gPDModelHFT->PDPageRelease(p);
            throw;
        }
        gPDModelHFT->PDPageRelease(p);
        // The coordinates go in exactly as given, unset markers included.
        CosObj array = actions->PDViewDestGetCosObj(dest);
        ASInt32 n = cos->CosArrayLength(array);
        CosDoc cosDoc = gPDModelHFT->PDDocGetCosDoc(doc);
        auto put = [&](int index, ASFixed value) { cos->CosArrayPut(array, index, cos->CosNewFixed(cosDoc, false, value)); };
        // Slot 0 is the page and slot 1 the fit name, so arguments start at slot 2: left for FitV
        // and FitBV, top for FitH and FitBH, and left, top, zoom for a five-element XYZ. The
        // length checks keep writes inside the array.
        if ((isAtom(fitType, "FitV") || isAtom(fitType, "FitBV")) && n > 2) {
            put(2, rect.left);
        } else if ((isAtom(fitType, "FitH") || isAtom(fitType, "FitBH")) && n > 2) {
            put(2, rect.top);
        } else if (isAtom(fitType, "XYZ") && n == 5) {
            put(2, rect.left);
            put(3, rect.top);
            put(4, zoom);
        }
    });
    return dest;
}

bool ViewDestsEqual(PDDoc doc, PDViewDest a, PDViewDest b) {
    bool equal = false;
    HostGuard([&] {
        PDActionTable *actions = HostActions();
        // Resolving turns both destinations into explicit ones, so a named destination can equal
        // an explicit one.
        PDViewDest ra = actions->PDViewDestResolve(a, doc), rb = actions->PDViewDestResolve(b, doc);
        if (!actions->PDViewDestIsValid(ra) || !actions->PDViewDestIsValid(rb))
            return;
        ASInt32 pa = 0, pb = 0;
        ASAtom fa = ASAtomNull, fb = ASAtomNull;
        ASFixedRect ka, kb;
        ASFixed za = 0, zb = 0;
        actions->PDViewDestGetAttr(ra, &pa, &fa, &ka, &za);
        actions->PDViewDestGetAttr(rb, &pb, &fb, &kb, &zb);
        if (za == kUnset)
            za = 0;
        if (zb == kUnset)
            zb = 0;
        // After page and fit type match, only the coordinates each fit type uses are compared;
        // Fit, FitB and other types match on page and type alone. An unset zoom and a zero zoom
        // compare equal.
        if (pa != pb || fa != fb)
            return;
        if (isAtom(fa, "XYZ"))
            equal = za == zb && (za == 0 || ka.left == kb.left) && ka.top == kb.top;
        else if (isAtom(fa, "FitR"))
            equal = ka.left == kb.left && ka.right == kb.right && ka.top == kb.top && ka.bottom == kb.bottom;
        else if (isAtom(fa, "FitH") || isAtom(fa, "FitBH"))
            equal = ka.top == kb.top;
        else if (isAtom(fa, "FitV") || isAtom(fa, "FitBV"))
            equal = ka.left == kb.left;
        else
            equal = true;
    });
    return equal;
}

bool GetNextActions(PDAction action, CArray<PDAction> &actions) {
    // Clearing first means a false result always leaves the array empty; the wrapper has no
    // document and serves only for the validity check.
    actions.RemoveAll();
    CAcrobatAction wrapper;
    wrapper.m_action = action;
    if (!wrapper.IsValid())
        return false;
    HostGuard([&] {
        CosObj next = gCosHFT->CosDictGet(HostActions()->PDActionGetCosObj(action), atom("Next"));
        CosType type = gCosHFT->CosObjGetType(next);
        // "Next" may be a single action dictionary or an array of them; any other type adds
        // nothing.
        if (type == CosDict) {
            actions.Add(HostActions()->PDActionFromCosObj(next));
        } else if (type == CosArray) {
            ASInt32 n = HostCosEdit()->CosArrayLength(next);
            for (ASInt32 i = 0; i < n; ++i)
                actions.Add(HostActions()->PDActionFromCosObj(HostCosEdit()->CosArrayGet(next, i)));
        }
    });
    return actions.GetSize() > 0;
}

namespace {

// The name or string that names the action's destination, or null.
CosObj namedDestObject(PDAction action) {
    CosObj dest = HostActions()->PDActionGetDest(action);
    CosType type = gCosHFT->CosObjGetType(dest);
    // From a dictionary the "D" entry may be a name or a string; otherwise only a string is
    // returned.
    if (type == CosDict) {
        dest = gCosHFT->CosDictGet(dest, atom("D"));
        type = gCosHFT->CosObjGetType(dest);
        return type == CosName || type == CosString ? dest : nullptr;
    }
    return type == CosString ? dest : nullptr;
}

} // namespace

bool GetNamedDestNameA(PDAction action, CStringA &name) {
    bool found = false;
    HostGuard([&] {
        CosObj obj = namedDestObject(action);
        if (!obj)
            return;
        // A name comes from its atom; a string goes through the conversion, whose failure leaves
        // found false.
        if (gCosHFT->CosObjGetType(obj) == CosName)
            name = gCoreHFT->ASAtomGetString(gCosHFT->CosNameValue(obj));
        else if (!CosStringToStringA(obj, name, true, true))
            return;
        found = true;
    });
    return found;
}

bool GetNamedDestNameW(PDAction action, CStringW &name) {
    bool found = false;
    HostGuard([&] {
        CosObj obj = namedDestObject(action);
        if (!obj)
            return;
        if (gCosHFT->CosObjGetType(obj) == CosName)
            name = CStringW(CStringA(gCoreHFT->ASAtomGetString(gCosHFT->CosNameValue(obj))));
        else if (!CosObjToStringW(obj, name, true))
            return;
        found = true;
    });
    return found;
}

bool NamedDestExistsA(PDDoc doc, const char *name) {
    if (!name)
        return false;
    bool found = false;
    HostGuard([&] {
        ASInt32 length = 0;
        // The narrow name is translated to PDF text first; a null translation gives an empty key.
        char *text = XlateToPDFText(name, false, &length);
        std::string key(text ? text : "", text ? size_t(length) : 0);
        if (text)
            gCoreHFT->ASfree(text);
        found = namedDestValue(doc, key) != nullptr;
    });
    return found;
}

bool NamedDestExistsW(PDDoc doc, const CStringW &name, bool tryNarrow) {
    bool found = false;
    // The UTF-16 key is tried first; the translated narrow form only when tryNarrow is set.
    HostGuard([&] { found = namedDestValue(doc, utf16Key(name)) != nullptr; });
    if (!found && tryNarrow)
        found = NamedDestExistsA(doc, CStringA(name).GetString());
    return found;
}

bool GetNamedDestA(PDDoc doc, const char *name, PDViewDest &dest) {
    // Unlike NamedDestExistsA, the narrow key is the raw bytes without translation.
    return name && getNamedDest(doc, std::string(name), dest);
}

bool GetNamedDestW(PDDoc doc, const CStringW &name, PDViewDest &dest) {
    // The narrow lookup runs only when the UTF-16 key finds nothing.
    return getNamedDest(doc, utf16Key(name), dest) || GetNamedDestA(doc, CStringA(name).GetString(), dest);
}

bool NamedDestMatches(PDDoc doc, const CStringW &name, PDViewDest dest) {
    PDViewDest found = nullptr;
    // False both when the name is unknown and when its destination differs.
    return GetNamedDestW(doc, name, found) && ViewDestsEqual(doc, found, dest);
}

bool AddNamedDest(PDDoc doc, const CStringW &name, PDViewDest dest, bool narrowName) {
    bool added = false;
    HostGuard([&] {
        PDActionTable *actions = HostActions();
        PDNameTree tree = actions->PDDocGetNameTree(doc, atom("Dests"));
        // A document without a "Dests" tree gets one created before the put.
        if (!actions->PDNameTreeIsValid(tree))
            tree = actions->PDDocCreateNameTree(doc, atom("Dests"));
        CosObj array = dest ? actions->PDViewDestGetCosObj(dest) : nullptr;
        // Nothing is added for an empty name, a null destination or a tree that could not be made.
        if (!actions->PDNameTreeIsValid(tree) || name.IsEmpty() || isNull(array))
            return;
        CosDoc cosDoc = gPDModelHFT->PDDocGetCosDoc(doc);
        CosObj value = array;
        // An array destination is wrapped in a dictionary under "D", the form getNamedDest reads
        // back.
        if (gCosHFT->CosObjGetType(array) == CosArray) {
            value = HostCosEdit()->CosNewDict(cosDoc, true, 1);
            gCosHFT->CosDictPut(value, atom("D"), array);
        }
        // narrowName picks the narrow bytes; otherwise the UTF-16 key, matching the forms the
        // lookups try.
        std::string key = narrowName ? ansiKey(name) : utf16Key(name);
        actions->PDNameTreePut(tree, gCosHFT->CosNewString(cosDoc, false, key.data(), ASInt32(key.size())), value);
        added = true;
    });
    return added;
}

// Returns true only when a result was written; with no base the result stays empty.
bool MakeRelativeDIPath(const CStringW &path, ASPathName base, CStringW &result) {
    result.Empty();
    HostGuard([&] {
        PDActionTable *actions = HostActions();
        ASFileSys fs = gCoreHFT->ASGetDefaultFileSys();
        std::string posix = WindowsPathToPosix(path);
        ASPathName name = actions->ASFileSysCreatePathFromDIPathText(fs, posix.c_str(), base);
        if (!name || !base)
            return;
        CStringW nameText, baseText;
        HostPathToStringW(name, nameText);
        HostPathToStringW(base, baseText);
        // When the path names the base itself (compared without case), the result is just its file
        // name; otherwise it is the base-relative path text, decoded from UTF-8.
        if (nameText.CompareNoCase(baseText.GetString()) != 0) {
            char *text = actions->ASFileSysDIPathTextFromPath(fs, name, base);
            Utf8ToStringW(text, int(std::strlen(text)), result);
            gCoreHFT->ASfree(text);
        } else {
            result = GetFileNameW(nameText);
        }
        gCoreHFT->ASFileSysReleasePath(fs, name);
    });
    return !result.IsEmpty();
}

// The pointer refers to host-owned text and is not copied; types other than name and string give
// null.
const char *GetCosTextA(CosObj obj) {
    const char *text = nullptr;
    HostGuard([&] {
        CosType type = gCosHFT->CosObjGetType(obj);
        if (type == CosName)
            text = gCoreHFT->ASAtomGetString(gCosHFT->CosNameValue(obj));
        else if (type == CosString)
            text = gCosHFT->CosStringValue(obj, nullptr);
    });
    return text;
}

// For "this.pageNum=7" the text after the first '=' parses as 7. For "this.pageNum==3" the scan
// starts at "=3" and fails, leaving page unchanged.
bool ParsePageNumAssignment(const char *text, int &page) {
    if (!text)
        return false;
    const char *at = std::strstr(text, "this.pageNum");
    if (!at)
        return false;
    const char *equals = std::strchr(at, '=');
    return equals && std::sscanf(equals + 1, "%d", &page) == 1;
}

// The wrapper.

CosObj CAcrobatAction::dictionary() {
    CosObj dict = HostActions()->PDActionGetCosObj(m_action);
    return dict && gCosHFT->CosObjGetType(dict) == CosDict ? dict : nullptr;
}

bool CAcrobatAction::SetGoToPage(PDDoc doc, int page, ASAtom fitType, const ASFixedRect &rect, ASFixed zoom) {
    // m_doc is set before building, so it changes even when creation fails.
    m_doc = doc;
    PDViewDest dest = MakeViewDest(doc, page, fitType, rect, zoom);
    return dest && HostGuard([&] { m_action = HostActions()->PDActionNewFromDest(doc, dest, doc); });
}

bool CAcrobatAction::SetGoToNamedDest(PDDoc doc, const CStringW &name) {
    m_doc = doc;
    // An empty GoTo action is created first; its "D" entry is then written as a name string.
    if (!HostGuard([&] { m_action = HostActions()->PDActionNew(doc, atom("GoTo")); }))
        return false;
    return SetDestName(name);
}

// Takes ownership of both paths and releases them on every path, including a null target. Code 2
// selects "GoToR".
bool CAcrobatAction::finishGoToR(PDDoc doc, ASPathName target, ASPathName base) {
    m_doc = doc;
    bool valid = false;
    if (target)
        HostGuard([&] {
            PDActionTable *actions = HostActions();
            PDFileSpec spec = actions->PDFileSpecNewFromASPath(doc, gCoreHFT->ASGetDefaultFileSys(), target, base);
            if (!actions->PDFileSpecIsValid(spec))
                return;
            m_action = NewActionFromFileSpec(doc, 2, spec);
            valid = gPDModelHFT->PDActionIsValid(m_action);
        });
    releasePath(target);
    releasePath(base);
    return valid;
}

bool CAcrobatAction::SetGoToRNamed(const CStringW &filePath, PDDoc doc, const CStringW &name) {
    return finishGoToR(doc, collapsedPathName(filePath), nullptr) && SetDestName(name);
}

bool CAcrobatAction::SetGoToRFromDest(const CStringW &targetPath, const CStringW &basePath, PDDoc doc,
                                      PDViewDest dest, int page) {
    // The destination is copied with its page slot replaced, since a remote destination carries a
    // page number instead of a page of this document.
    return finishGoToR(doc, collapsedPathName(targetPath), collapsedPathName(basePath)) && SetDestPage(dest, page);
}

bool CAcrobatAction::SetGoToRPage(PDDoc doc, const CStringW &targetPath, const CStringW &basePath, int page,
                                  ASAtom fitType, const ASFixedRect &rect, ASFixed zoom) {
    // Page 0 of this document only serves as a template for fit type and coordinates; SetDestPage
    // copies the entries, so the template is destroyed afterwards.
    PDViewDest dest = MakeViewDest(doc, 0, fitType, rect, zoom);
    if (!dest)
        return false;
    bool made = SetGoToRFromDest(targetPath, basePath, doc, dest, page);
    HostGuard([&] { HostActions()->PDViewDestDestroy(dest); });
    return made;
}

bool CAcrobatAction::SetGoToRNamedRelative(PDDoc doc, const CStringW &targetPath, const CStringW &name) {
    // The target is stored relative to the document's own file.
    if (!finishGoToR(doc, collapsedPathName(targetPath), documentPathName(doc)))
        return false;
    ASText text = nullptr;
    if (!HostGuard([&] { text = gAcroSupportHFT->ASTextFromSizedUnicode(name.GetString(), name.GetLength()); }))
        return false;
    // The name goes in as PDF text, so non-ASCII names become UTF-16 whatever the document already
    // holds.
    bool set = SetDestNameText(text);
    HostGuard([&] { gAcroSupportHFT->ASTextDestroy(text); });
    return set;
}

bool CAcrobatAction::IsValid() {
    bool valid = false;
    HostGuard([&] { valid = m_action && gPDModelHFT->PDActionIsValid(m_action); });
    return valid;
}

bool CAcrobatAction::GetTarget(int &page, ASFixedRect &rect) {
    // Page is -1 and the rectangle all unset unless a target is found; other subtypes return true
    // with page -1.
    page = -1;
    if (!IsValid())
        return false;
    rect = {kUnset, kUnset, kUnset, kUnset};
    ASAtom subtype = ASAtomNull;
    if (!HostGuard([&] { subtype = gPDModelHFT->PDActionGetSubtype(m_action); }))
        return false;
    if (isAtom(subtype, "GoTo") || isAtom(subtype, "GoToR")) {
        // Only a GoTo is resolved against m_doc; a GoToR destination refers to another file and is
        // read as stored.
        bool resolve = isAtom(subtype, "GoTo");
        bool found = false;
        HostGuard([&] {
            PDActionTable *actions = HostActions();
            PDViewDest dest = actions->PDActionGetDest(m_action);
            if (resolve) {
                dest = actions->PDViewDestResolve(dest, m_doc);
                if (!actions->PDViewDestIsValid(dest))
                    return;
            }
            ASInt32 p = -1;
            actions->PDViewDestGetAttr(dest, &p, nullptr, &rect, nullptr);
            page = p;
            found = true;
        });
        return found;
    }
    // A JavaScript action counts only when its script assigns this.pageNum.
    if (isAtom(subtype, "JavaScript")) {
        CosObj dict = nullptr, js = nullptr;
        HostGuard([&] {
            dict = dictionary();
            if (dict)
                js = gCosHFT->CosDictGet(dict, atom("JS"));
        });
        return dict && !isNull(js) && ParsePageNumAssignment(GetCosTextA(js), page);
    }
    return true;
}

bool CAcrobatAction::GetTargetPage(int &page) {
    ASFixedRect rect;
    return GetTarget(page, rect);
}

// An error text is set only when the action or its file specification is missing; other subtypes
// return false with an empty error.
bool CAcrobatAction::GetFilePath(CStringW &path, CStringW &error) {
    path.Empty();
    error.Empty();
    if (!IsValid()) {
        error = u"No action specified.";
        return false;
    }
    ASAtom subtype = ASAtomNull;
    HostGuard([&] { subtype = gPDModelHFT->PDActionGetSubtype(m_action); });
    if (!isAtom(subtype, "GoToR") && !isAtom(subtype, "Launch"))
        return false;
    PDFileSpec spec = nullptr;
    bool valid = false;
    HostGuard([&] {
        spec = HostActions()->PDActionGetFileSpec(m_action);
        valid = HostActions()->PDFileSpecIsValid(spec);
    });
    if (!valid) {
        error = u"Destination file is not specified.";
        return false;
    }
    ASPathName base = m_doc ? documentPathName(m_doc) : nullptr;
    ASPathName target = nullptr;
    // The path is resolved against the document's own file when m_doc is set.
    HostGuard([&] { target = HostActions()->PDFileSpecAcquireASPath(spec, base); });
    if (target) {
        HostPathToStringW(target, path);
        releasePath(target);
    } else {
        HostGuard([&] {
            // The first call reports the length; the second fills a buffer with two spare bytes so
            // the text stays terminated.
            ASInt32 length = HostActions()->PDFileSpecGetDIPath(spec, nullptr, 0);
            std::string buffer(size_t(length) + 2, '\0');
            HostActions()->PDFileSpecGetDIPath(spec, buffer.data(), length + 2);
            path = CStringW(CStringA(buffer.c_str()));
        });
    }
    releasePath(base);
    return true;
}

// Returns a Cos null object, not nullptr, for a missing key or dictionary, so isNull covers both;
// it stays nullptr only if the guarded call does not complete.
CosObj CAcrobatAction::GetEntry(const char *key) {
    CosObj value = nullptr;
    HostGuard([&] {
        CosObj dict = key ? dictionary() : nullptr;
        value = dict ? gCosHFT->CosDictGet(dict, atom(key)) : nullObject();
    });
    return value;
}

bool CAcrobatAction::PutEntry(const char *key, CosObj value) {
    bool put = false;
    HostGuard([&] {
        CosObj dict = key ? dictionary() : nullptr;
        if (!dict)
            return;
        gCosHFT->CosDictPut(dict, atom(key), value);
        put = true;
    });
    return put;
}

bool CAcrobatAction::putDest(CosObj value) {
    bool put = PutEntry("D", value);
    if (put)
        HostGuard([&] { HostCosEdit()->CosDocSetDirty(gPDModelHFT->PDDocGetCosDoc(m_doc), true); });
    return put;
}

bool CAcrobatAction::SetDestName(const CStringW &name) {
    // The wide form only when the document already knows the name that way.
    std::string bytes = NamedDestExistsW(m_doc, name, false) ? utf16Key(name) : ansiKey(name);
    CosObj value = nullptr;
    if (!HostGuard([&] {
            value = gCosHFT->CosNewString(gPDModelHFT->PDDocGetCosDoc(m_doc), false, bytes.data(), ASInt32(bytes.size()));
        }))
        return false;
    return putDest(value);
}

bool CAcrobatAction::SetDestNameText(ASText name) {
    CStringW wide;
    HostTextToStringW(wide, name);
    bool plain = true;
    for (int i = 0; i < wide.GetLength(); ++i)
        plain = plain && wide[i] < 0x80;
    // A PDF text string: plain ASCII as it is, anything else as UTF-16 with its byte-order mark.
    std::string bytes = plain ? ansiKey(wide) : utf16Key(wide);
    CosObj value = nullptr;
    if (!HostGuard([&] {
            value = gCosHFT->CosNewString(gPDModelHFT->PDDocGetCosDoc(m_doc), false, bytes.data(), ASInt32(bytes.size()));
        }))
        return false;
    return putDest(value);
}

bool CAcrobatAction::SetDestPage(PDViewDest dest, int page) {
    CosObj array = nullptr;
    bool made = HostGuard([&] {
        PDActionTable *actions = HostActions();
        CosEditTable *cos = HostCosEdit();
        // An invalid or empty destination writes nothing; the source array is never changed.
        if (!dest || !actions->PDViewDestIsValid(dest))
            return;
        CosObj source = actions->PDViewDestGetCosObj(dest);
        ASInt32 n = cos->CosArrayLength(source);
        if (n < 1)
            return;
        CosDoc cosDoc = gPDModelHFT->PDDocGetCosDoc(m_doc);
        array = cos->CosNewArray(cosDoc, false, n);
        // Slot 0 becomes the integer page; slots from 1 on are copied from the source, fit name
        // and coordinates included.
        cos->CosArrayPut(array, 0, cos->CosNewInteger(cosDoc, false, page));
        for (ASInt32 i = 1; i < n; ++i)
            cos->CosArrayPut(array, i, cos->CosArrayGet(source, i));
    });
    return made && array && putDest(array);
}

bool CAcrobatAction::SetNewWindow(int code) {
    // Code 0 removes "NewWindow", code 1 sets it true and code 2 false; other codes return false.
    if (code < 0 || code > 2 || !IsValid())
        return false;
    bool set = false;
    HostGuard([&] {
        CosObj dict = dictionary();
        if (!dict)
            return;
        if (code == 0)
            HostCosEdit()->CosDictRemove(dict, atom("NewWindow"));
        else
            gCosHFT->CosDictPut(dict, atom("NewWindow"),
                                HostCosEdit()->CosNewBoolean(gPDModelHFT->PDDocGetCosDoc(m_doc), false, code == 1));
        set = true;
    });
    return set;
}

bool CAcrobatAction::SetFileName(const CStringW &path) {
    CStringA narrow(path);
    bool set = false;
    HostGuard([&] {
        CosObj f = GetEntry("F");
        if (isNull(f))
            return;
        CosDoc cosDoc = gPDModelHFT->PDDocGetCosDoc(m_doc);
        // The new string is indirect exactly when the object it replaces is.
        auto newString = [&](CosObj like) {
            return gCosHFT->CosNewString(cosDoc, HostCosEdit()->CosObjIsIndirect(like), narrow.GetString(), narrow.GetLength());
        };
        CosType type = gCosHFT->CosObjGetType(f);
        // A plain string entry is replaced whole.
        if (type == CosString) {
            set = PutEntry("F", newString(f));
            return;
        }
        if (type != CosDict)
            return;
        // In a file specification dictionary only the first present of these keys is replaced,
        // together with "UF" when present; a dictionary with none of them leaves set false.
        for (const char *key : {"F", "DOS", "Mac", "Unix"}) {
            CosObj old = gCosHFT->CosDictGet(f, atom(key));
            if (isNull(old))
                continue;
            gCosHFT->CosDictPut(f, atom(key), newString(old));
            CosObj uf = gCosHFT->CosDictGet(f, atom("UF"));
            if (!isNull(uf))
                gCosHFT->CosDictPut(f, atom("UF"), newString(uf));
            set = true;
            return;
        }
    });
    return set;
}

bool CAcrobatAction::SetFilePathRelative(const CStringW &path) {
    if (!m_doc || path.IsEmpty())
        return false;
    CStringW collapsed = path;
    CollapseDoubledSeparators(collapsed);
    ASPathName base = documentPathName(m_doc);
    CStringW relative;
    if (base)
        MakeRelativeDIPath(collapsed, base, relative);
    releasePath(base);
    // Falls back to the collapsed path as given when no relative form could be made, for example
    // when the document has no file.
    return SetFileName(relative.IsEmpty() ? collapsed : relative);
}
