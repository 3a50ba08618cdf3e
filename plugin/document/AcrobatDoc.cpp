/*
 * Implements CAcrobatDoc's life cycle and its document-level queries on top of the host's calls,
 * most of which run inside HostGuard so that a host error becomes a false, 0 or empty result. Open
 * and CreateNew set m_owned, and only m_owned lets Close and the destructor close the document.
 * The active-document constructor and the PDDoc constructor can mark the document borrowed
 * instead. Info entries pass through a fixed 1024-byte buffer, catalog entries are copied as Cos
 * objects, and file names come from the host path of the document's file.
 */
#include "plugin/document/AcrobatDoc.h"

#include <cstring>
#include <vector>

#include "plugin/document/AcrobatPage.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/PathUtils.h"

namespace {

// Fixed size of the buffer that readInfo hands to PDDocGetInfo, whatever the key.
constexpr ASInt32 kInfoBufferSize = 1024;

// Reads an info entry into the buffer; its byte count, or -1 after a host error.
ASInt32 readInfo(PDDoc doc, const char *key, std::vector<char> &buffer) {
    // The zero fill means a call that writes nothing leaves an empty C string, which GetDocInfoA
    // tests through buffer[0].
    buffer.assign(kInfoBufferSize, 0);
    ASInt32 length = -1;
    if (!HostGuard([&] { length = gPDModelHFT->PDDocGetInfo(doc, key, buffer.data(), kInfoBufferSize); }))
        return -1;
    return length;
}

} // namespace

// With useActiveDoc the object borrows the host's active document, so the destructor leaves it
// open; when no document is active, or without the flag, m_doc stays null.
CAcrobatDoc::CAcrobatDoc(bool useActiveDoc) {
    if (!useActiveDoc)
        return;
    HostGuard([&] { m_doc = gAcroViewHFT->AVAppGetActiveDoc(); });
    m_borrowed = m_doc != nullptr;
}

CAcrobatDoc::CAcrobatDoc(PDDoc doc, bool borrowed) : m_doc(doc), m_borrowed(borrowed) {}

// Close only closes an owned document, so a document passed in with borrowed false, but never
// opened here, is not closed either.
CAcrobatDoc::~CAcrobatDoc() {
    if (!m_borrowed)
        Close();
}

bool CAcrobatDoc::Open(const CStringW &path) {
    // Runs first, so a document this object owned is closed before the next one replaces it.
    Close();
    m_owned = false;
    // m_openError is set stage by stage, so an early return leaves the code of the stage that
    // failed: file not found, then bad path, then the host's own open error.
    m_openError = hostErrFileNotFound;
    if (!PathExistsW(path))
        return false;
    m_openError = hostErrBadPath;
    ASPathName name = MakeHostPathName(path);
    if (!name)
        return false;
    ASErrorCode code = hostErrDocOpen;
    // code starts as hostErrDocOpen and HostGuard fills it with the host's error; it is kept in
    // m_openError only when no document was opened.
    HostGuard(
        [&] {
            m_doc = gPDModelHFT->PDDocOpen(name, gCoreHFT->ASGetDefaultFileSys(), nullptr, true);
            m_owned = m_doc != nullptr;
        },
        &code); // a document that cannot be opened is not reported here; its code is kept
    // The host path name is released whether or not the open worked.
    HostGuard([&] { gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), name); });
    m_openError = m_owned ? 0 : code;
    if (!m_owned)
        m_doc = nullptr;
    m_borrowed = false;
    return m_owned;
}

bool CAcrobatDoc::OpenA(const CStringA &path) { return Open(CStringW(path)); }

// A borrowed document is only forgotten, never closed; either way m_doc ends null.
void CAcrobatDoc::Close() {
    if (m_owned && m_doc)
        HostGuard([&] { gPDModelHFT->PDDocClose(m_doc); });
    m_doc = nullptr;
    m_owned = false;
}

// Replaces any owned document with a new empty one; the result is true whatever the host did, so
// GetDoc tells whether a document was made.
bool CAcrobatDoc::CreateNew() {
    Close();
    HostGuard([&] { m_doc = gPDModelHFT->PDDocCreate(); });
    m_owned = m_doc != nullptr;
    m_borrowed = false;
    return true;
}

int CAcrobatDoc::GetNumPages() {
    int n = 0;
    if (m_doc)
        HostGuard([&] { n = gPDModelHFT->PDDocGetNumPages(m_doc); });
    return n;
}

bool CAcrobatDoc::AcquirePage(CAcrobatPage &page, int pageIndex, ASErrorCode *error) {
    if (!m_doc)
        return false;
    // The page is attached inside the guard; when the host raises, the page object is left as it
    // was and the host's code goes to error when one is given.
    return HostGuard([&] { page.Attach(gPDModelHFT->PDDocAcquirePage(m_doc, pageIndex)); }, error);
}

// The page is held only for this call and released when the page object leaves scope; false means
// no document, a page that cannot be loaded, or no Bates text.
bool CAcrobatDoc::GetBatesNumber(int pageIndex, CStringW &text) {
    text.Empty();
    if (!m_doc)
        return false;
    CAcrobatPage page;
    if (!AcquirePage(page, pageIndex))
        return false;
    CStringA bates;
    bool found = page.GetBatesNumber(bates);
    text = CStringW(bates);
    return found;
}

// Unlike most members, this calls the host with no HostGuard and no null check.
CosDoc CAcrobatDoc::GetCosDoc() { return gPDModelHFT->PDDocGetCosDoc(m_doc); }

ASInt32 CAcrobatDoc::GetFlags() {
    ASInt32 flags = 0;
    if (m_doc)
        HostGuard([&] { flags = gPDModelHFT->PDDocGetFlags(m_doc); });
    return flags;
}

bool CAcrobatDoc::IsModified() { return (GetFlags() & PDDocNeedsSave) != 0; }

bool CAcrobatDoc::GetVersion(ASInt16 &major, ASInt16 &minor) {
    major = minor = 0;
    return m_doc && HostGuard([&] { gPDModelHFT->PDDocGetVersion(m_doc, &major, &minor); });
}

// The host's monitor is not stored in m_progressMonitor, so each call made while none is set asks
// the host again and overwrites m_progressClientData.
ASProgressMonitor CAcrobatDoc::GetProgressMonitor() {
    if (m_progressMonitor)
        return m_progressMonitor;
    ASProgressMonitor monitor = nullptr;
    void *clientData = nullptr;
    HostGuard([&] { monitor = gAcroViewHFT->AVAppGetDocProgressMonitor(&clientData); });
    m_progressClientData = reinterpret_cast<uintptr_t>(clientData);
    return monitor;
}

bool CAcrobatDoc::GetPageLabel(int pageIndex, CStringW &label) {
    label.Empty();
    if (!m_doc)
        return false;
    // The text object is made outside the guard and destroyed after it, so it is freed even when
    // the host raises inside.
    ASText text = gAcroSupportHFT->ASTextNew();
    HostGuard([&] {
        gPDModelHFT->PDDocGetLabelForPageNumEx(m_doc, pageIndex, text);
        HostTextToStringW(label, text);
    });
    gAcroSupportHFT->ASTextDestroy(text);
    // True only for a non-empty label, so a page without a label counts as failure.
    return !label.IsEmpty();
}

bool CAcrobatDoc::FindPageByLabel(const char *label, int &pageIndex) {
    pageIndex = -1;
    if (!m_doc || !label)
        return false;
    ASText text = HostTextFromStringA(label);
    // pageIndex stays -1 when the host raises or finds no page.
    HostGuard([&] { pageIndex = gPDModelHFT->PDDocFindPageNumForLabelEx(m_doc, text); });
    gAcroSupportHFT->ASTextDestroy(text);
    return pageIndex >= 0;
}

bool CAcrobatDoc::GetDocInfoA(const char *key, CStringA &value) {
    value.Empty();
    std::vector<char> buffer;
    // A host error and an empty value both count as no entry.
    if (readInfo(m_doc, key, buffer) < 0 || buffer[0] == 0)
        return false;
    value = buffer.data();
    return true;
}

bool CAcrobatDoc::GetDocInfoW(const char *key, CStringW &value) {
    value.Empty();
    std::vector<char> buffer;
    ASInt32 length = readInfo(m_doc, key, buffer);
    // Uses the returned byte count rather than a terminator, because the value is decoded as sized
    // PDF text; zero bytes counts as missing.
    if (length <= 0)
        return false;
    HostGuard([&] {
        ASText text = gAcroSupportHFT->ASTextFromSizedPDText(buffer.data(), length);
        HostTextToStringW(value, text);
        gAcroSupportHFT->ASTextDestroy(text);
    });
    return true;
}

bool CAcrobatDoc::SetDocInfo(const char *key, const char *value) {
    if (!value)
        return false;
    std::string copy(value);
    return HostGuard([&] { gPDModelHFT->PDDocSetInfo(m_doc, key, copy.data(), ASInt32(copy.size())); });
}

bool CAcrobatDoc::CopyDocumentProperties(CAcrobatDoc &source) {
    if (!m_doc)
        return false;
    // Info entries present in the source overwrite the same keys here; entries that are absent or
    // empty leave this document's values alone.
    for (const char *key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate"}) {
        CStringA value;
        if (source.GetDocInfoA(key, value))
            SetDocInfo(key, value);
    }
    for (const char *key : {"URI", "Lang", "AA", "OutputIntent", "OpenAction", "PageMode", "PageLayout", "MarkInfo",
                            "SpiderInfo", "ViewerPreferences", "Metadata"}) {
        // Each catalog key runs in its own guard, so one key that fails does not stop the rest.
        HostGuard([&] {
            CosObj from = gCosHFT->CosDocGetRoot(source.GetCosDoc());
            CosObj to = gCosHFT->CosDocGetRoot(GetCosDoc());
            ASAtom atom = gCoreHFT->ASAtomFromString(key);
            CosObj value = gCosHFT->CosDictGet(from, atom);
            // An entry missing from the source catalog reads as the null object and is skipped, so
            // this document keeps its own value.
            if (gCosHFT->CosObjEqual(value, gCosHFT->CosNewNull()))
                return;
            // The value is copied into this document's Cos document before it is put, because the
            // source's objects belong to another Cos document.
            gCosHFT->CosDictPut(to, atom, gCosHFT->CosObjCopy(value, GetCosDoc(), true));
        });
    }
    return true;
}

void CAcrobatDoc::GetFilePathW(CStringW &path) {
    path.Empty();
    // The path stays empty when the host raises.
    HostGuard([&] {
        ASPathName name = gCoreHFT->ASFileAcquirePathName(gPDModelHFT->PDDocGetFile(m_doc));
        HostPathToStringW(name, path);
        gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), name);
    });
}

void CAcrobatDoc::GetFilePathA(CStringA &path) {
    CStringW wide;
    GetFilePathW(wide);
    path = CStringA(wide);
}

void CAcrobatDoc::GetFileNameA(CStringA &name, bool withExtension) {
    CStringA path;
    GetFilePathA(path);
    SplitFileNameA(path, name, withExtension);
}

void CAcrobatDoc::GetFileNameW(CStringW &name, bool withExtension) {
    CStringW path;
    GetFilePathW(path);
    // The :: prefix reaches the free path helpers rather than this member of the same name.
    name = withExtension ? ::GetFileNameW(path) : ::GetFileNameNoExtW(path);
}

// A name set in m_name wins over the file path.
void CAcrobatDoc::GetNameW(CStringW &name) {
    if (!m_name.IsEmpty())
        name = m_name;
    else
        GetFilePathW(name);
}

// Each error is kept in m_errors and is also passed at once to the sink when one is set.
void CAcrobatDoc::AddError(const CStringW &text) {
    m_errors.Add(text);
    if (m_errorSink)
        m_errorSink(text, m_errorSinkUserData);
}

void CAcrobatDoc::AddErrorA(const CStringA &text) { AddError(CStringW(text)); }

bool OpenInViewer(const CStringW &path) {
    if (!PathExistsW(path))
        return false;
    ASPathName name = MakeHostPathName(path);
    if (!name)
        return false;
    // The result only reflects whether opening raised; the host path name is released afterwards
    // either way.
    bool ok = HostGuard([&] { gAcroViewHFT->AVDocOpenFromFile(name, nullptr, nullptr); });
    HostGuard([&] { gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), name); });
    return ok;
}
