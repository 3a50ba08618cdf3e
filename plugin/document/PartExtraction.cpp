// Building the parts of a split: each part a new document with its page ranges, watermarks,
// rewritten links, cover page, bookmarks, properties and security, saved under its path.
#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/Bookmarks.h"
#include "plugin/document/PageSelection.h"
#include "plugin/document/SecuritySettings.h"
#include "plugin/document/SplitSettings.h"
#include "plugin/document/Watermark.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/LanguageTable.h"
#include "plugin/shell/PathUtils.h"

namespace {

constexpr const char *kCancelledText = "Processing has been canceled by user.";

// The text of a host error code, at most 255 bytes.
CStringA hostErrorText(ASErrorCode code) {
    // The buffer is zeroed and the host gets a limit of 255 for 256 bytes, so the last byte stays
    // a terminating zero.
    char buffer[256] = {};
    HostGuard([&] { gCoreHFT->ASGetErrorString(code, buffer, 255); });
    return CStringA(buffer);
}

// Registers the text as a new error string on every call and raises it, so control leaves through
// the enclosing HostGuard and the loop in ExtractParts stops there.
void raiseText(const char *text) {
    gCoreHFT->ASRaise(gCoreHFT->ASRegisterErrorString(1, text));
}

// Does nothing when there is no monitor or it has no setText; the host text exists only for this
// one call and is destroyed right after it.
void setMonitorText(ASProgressMonitor monitor, void *clientData, const CStringA &text) {
    if (!monitor || !monitor->setText)
        return;
    HostGuard([&] {
        ASText hostText = HostTextFromStringA(text);
        monitor->setText(hostText, clientData);
        gAcroSupportHFT->ASTextDestroy(hostText);
    });
}

} // namespace

// Makes text fit between the quotes of a script string literal. Backslash, both quote marks, CR,
// LF and the line separators U+2028 and U+2029 (which also end a script line) become escapes, and
// other controls below 0x20 become \xNN, so a tab becomes \x09.
CStringW EscapeJavaScriptStringW(const CStringW &text) {
    CStringW out;
    for (char16_t c : text.Str()) {
        switch (c) {
        case u'\\': out += u"\\\\"; break;
        case u'\'': out += u"\\'"; break;
        case u'"': out += u"\\\""; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case 0x2028: out += u"\\u2028"; break;
        case 0x2029: out += u"\\u2029"; break;
        default:
            if (c < 0x20) {
                CStringW hex;
                hex.Format(u"\\x%02x", unsigned(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

namespace {

// Deletes the PageLabels entry from the part's catalog when there is one; when the entry is absent
// the catalog is left as it is.
void removePageLabels(CAcrobatDoc &part) {
    HostGuard([&] {
        CosObj root = gCosHFT->CosDocGetRoot(part.GetCosDoc());
        ASAtom key = gCoreHFT->ASAtomFromString("PageLabels");
        if (gCosHFT->CosDictKnown(root, key))
            HostCosEdit()->CosDictRemove(root, key);
    });
}

} // namespace

// Builds one part per group, in order, and stops at the first cancel or failed part; nothing here
// removes parts that were already saved.
bool CAcrobatDoc::ExtractParts(CArray<CGroupOfPageRanges> &groups, const CSplitOutputSettings &settings,
                               const CSecuritySettings &security) {
    int n = groups.GetSize();
    ASProgressMonitor monitor = GetProgressMonitor();
    void *clientData = reinterpret_cast<void *>(m_progressClientData);
    void *cancelData = nullptr;
    AVCancelProc cancel = nullptr;
    // The host's cancel check is fetched once and then polled before each part.
    HostGuard([&] { cancel = gAcroViewHFT->AVAppGetCancelProc(&cancelData); });
    if (monitor && monitor->beginOperation)
        monitor->beginOperation(clientData);
    ASErrorCode code = 0;
    bool result = HostGuard(
        [&] {
            for (int i = 0; i < n; ++i) {
                // Merges the caller's groups in place, so they stay merged after the call, and
                // ExtractPart reads the merged form.
                groups[i].MergeAdjacentRanges();
                int total = groups[i].GetTotalPages();
                CStringA text;
                // The format receives the group's page total, the part number counting from 1 and
                // the part count; with 3 groups, the second part passes 2 and 3.
                text.Format(GetLanguageText("IDS_EXTRACTING_PAGES_PROGRESS", ""), total, i + 1, n);
                if (monitor) {
                    // setDuration is called again for every part, always with the same count n.
                    if (monitor->setDuration)
                        monitor->setDuration(n, clientData);
                    setMonitorText(monitor, clientData, text);
                    // The value goes to a monitor the caller set, not to the host's own.
                    if (m_progressMonitor)
                        ReportPageProgress(m_progressMonitor, i, clientData);
                }
                // A cancel raises before the part is built, so that part never starts and
                // HostGuard reports failure.
                if (cancel && cancel(cancelData))
                    raiseText(kCancelledText);
                // ExtractPart leaves its reason in m_lastPartError; after a false return on bad
                // input that text is empty and only the general sentence remains.
                if (!ExtractPart(i, groups, settings, security, text, monitor)) {
                    CStringA message = CStringA("An error occured while splitting a document.\n") + m_lastPartError;
                    raiseText(message);
                }
            }
        },
        &code);
    // The code stored by HostGuard, whether it came from a cancel, a failed part or a host raise,
    // becomes the text callers read from m_lastHostErrorText.
    if (!result)
        m_lastHostErrorText = hostErrorText(code);
    // endOperation follows beginOperation on both the success and the failure path, because every
    // raise in the loop ends inside HostGuard.
    if (monitor && monitor->endOperation)
        monitor->endOperation(clientData);
    return result;
}

// Builds group k as a new document, applies the settings in a fixed order and saves it under the
// group's file name. It returns false on bad input or on a security or save failure; problems that
// do not stop the part are only added through AddErrorA.
bool CAcrobatDoc::ExtractPart(int k, const CArray<CGroupOfPageRanges> &groups, const CSplitOutputSettings &settings,
                              const CSecuritySettings &security, const CStringA &, ASProgressMonitor monitor) {
    // Cleared first, so an early false return carries no stale reason from the previous part.
    m_lastPartError.Empty();
    if (k < 0 || k >= groups.GetSize())
        return false;
    // Works on a copy of the group; an empty file name or a group with no ranges returns false
    // with no error text.
    CGroupOfPageRanges group;
    group.Copy(groups[k]);
    if (group.Filename.IsEmpty() || group.GetSize() == 0)
        return false;
    CAcrobatDoc part;
    if (!part.CreateNew())
        return false;
    part.m_name = group.Filename;
    for (int r = 0; r < group.GetSize(); ++r) {
        const CRangeOfPages &range = group[r];
        // The page count before copying marks where this range's pages begin.
        int before = part.GetNumPages();
        if (range.NumPages > 0) {
            if (!CopyPagesTo(part, range.StartPage, range.NumPages, range.Options, monitor))
                return false;
            // Only the pages just added by this range are stamped; opacity is (100 -
            // TransparencyLevel) / 100, so a level of 30 draws at 0.7.
            if (range.Options & kRangeWatermarked) {
                int after = part.GetNumPages();
                // The first range's extra first page gets the watermark as well.
                for (int p = r == 0 ? 0 : before; p < after; ++p)
                    part.DrawTextStamp(false, p, range.Watermark, range.WatermarkFontSize, 45, 1,
                                       float(100 - range.TransparencyLevel) / 100.0f, range.WatermarkBehindText);
            }
        }
        // Padding is decided per range from the range's own NumActualPages, not from the part's
        // count: a range of 5 actual pages gets one blank page, and a range with NumPages 0 copies
        // nothing but can still pad.
        if (range.PadToEvenNumberOfPages && (range.NumActualPages % 2) != 0)
            part.InsertBlankPage(-1);
    }
    // Links are rewritten while all groups are known and before the extra first page is removed
    // below.
    if (settings.UpdateLinks)
        UpdatePartLinks(part, k, groups);
    // Records a failure. Null text stands for the host's document-save error string; the text is
    // kept in m_lastPartError for ExtractParts and is also added to the error list.
    auto fail = [&](const char *text) {
        m_lastPartError = text ? CStringA(text) : hostErrorText(hostErrDocSave);
        AddErrorA(m_lastPartError);
        return false;
    };
    // A part that has no document, is not owned or has no pages returns true without being saved.
    if (!part.GetDoc() || !part.IsOwned() || part.GetNumPages() < 1)
        return true;
    // Removes page 0, the extra first page that the watermark loop also covered; a failure here is
    // reported as a save error.
    if (!part.DeletePages(0, 0))
        return fail(nullptr);
    // The cover page takes the media box of the current first page. The title is drawn on page 0
    // at full opacity, with no rotation and font size 10, and only when the group's title is not
    // empty.
    if (settings.CreateCoverPage && part.GetNumPages() > 0) {
        CAcrobatPage first;
        ASFixedRect box;
        if (part.AcquirePage(first, 0) && first.GetMediaBox(box)) {
            first.Release();
            CAcrobatPage cover;
            if (part.CreatePage(cover, -1, box)) {
                cover.Release();
                CWatermark title;
                title.SetText(group.Title);
                title.m_fillOpacity = 1.0;
                title.m_strokeOpacity = 1.0;
                title.m_renderMode = 0;
                title.m_angle = 0;
                title.m_fontSize = 10;
                if (!title.IsTextEmpty())
                    title.Draw(part.GetDoc(), 0, false);
            }
        }
    }
    // Bookmarks are transferred after the cover page exists and before the empty-part check below.
    if (settings.TransferBookmarks)
        TransferBookmarks(part, *this, k, groups, true, 0);
    // Checked again after the cover page and bookmarks; an empty part is left unsaved and still
    // counts as success.
    if (part.GetNumPages() < 1)
        return true;
    // The source's properties are copied first, so the group's Properties map written next wins on
    // any shared key, and the overwrite block then sets the four standard keys last.
    part.CopyDocumentProperties(*this);
    if (group.IsDocPropsCopy()) {
        POSITION pos = group.Properties.GetStartPosition();
        while (pos) {
            CStringA key, value;
            group.Properties.GetNextAssoc(pos, key, value);
            part.SetDocInfo(key, value);
        }
    }
    if (group.IsDocPropsOverwrite()) {
        const char *pairs[][2] = {{"Title", "docprops:title"},
                                  {"Author", "docprops:author"},
                                  {"Subject", "docprops:subject"},
                                  {"Keywords", "docprops:keywords"}};
        for (const auto &pair : pairs) {
            CStringA value;
            // value starts empty for each key and is written to the part whatever GetProperty
            // finds.
            group.GetProperty(pair[1], value);
            part.SetDocInfo(pair[0], value);
        }
    }
    if (settings.RemovePageLabels)
        removePageLabels(part);
    // Both deletions need at least two pages, so neither empties the part; a failed first-page
    // delete is ignored, while a failed last-page delete only adds an error.
    if (settings.DeletFirstPage && part.GetNumPages() > 1)
        part.DeletePages(0, 0);
    if (settings.DeleteLastPage && part.GetNumPages() > 1 && !part.DeletePages(part.GetNumPages() - 1, part.GetNumPages() - 1))
        AddErrorA("An error occured while trying to delete pages from the document.");
    // A missing or failing cover or append document adds an error, and the part is still saved.
    if (settings.InsertCoverDocument) {
        CStringA message;
        if (!PathExistsA(settings.CoverDocumentPath))
            message.Format("Cannot insert a cover document. File does not exist: %s.", settings.CoverDocumentPath.GetString());
        else if (!part.InsertDocumentFile(settings.CoverDocumentPath, -1))
            message = "Cannot insert cover page document.";
        if (!message.IsEmpty())
            AddErrorA(message);
    }
    // The appended document goes after the current last page index, GetNumPages() - 1.
    if (settings.AppendDocument) {
        CStringA message;
        if (!PathExistsA(settings.AppendDocumentPath))
            message.Format("Cannot append a document. File %s does not exist.", settings.AppendDocumentPath.GetString());
        else if (!part.InsertDocumentFile(settings.AppendDocumentPath, part.GetNumPages() - 1))
            message.Format("Cannot append document %s.", settings.AppendDocumentPath.GetString());
        if (!message.IsEmpty())
            AddErrorA(message);
    }
    // This padding counts the whole part after covers and appends, so 7 pages become 8.
    if (settings.PadToEvenNumberOfPages && part.GetNumPages() % 2 != 0)
        part.InsertBlankPage(-1);
    // The script first gets two variables: the escaped full path and the escaped file name of the
    // part, with each backslash in the path doubled inside the literal. It runs before dead
    // bookmarks are removed, security is set and the part is saved.
    if (settings.ExecuteCode && !settings.JavaScriptCode.IsEmpty()) {
        CStringW script;
        script.Format(u"var _PartivoreOutputFilePath='%s';\nvar _PartivoreOutputFileName='%s';\n",
                      EscapeJavaScriptStringW(group.Filename).GetString(),
                      EscapeJavaScriptStringW(::GetFileNameW(group.Filename)).GetString());
        script += CStringW(settings.JavaScriptCode);
        RunJavaScript(part, script);
    }
    if (settings.DeleteNonLocalBookmarks)
        part.RemoveDeadBookmarks();
    // Security is applied after every change to the content and before saving; its failure stops
    // the part with a fixed message.
    if (!part.SetStandardSecurity(security))
        return fail("The security settings cannot be applied: restricted permissions need a password.");
    // Folders that the part's name asks for are made first.
    AcroCreateParentFolderW(group.Filename);
    bool saved = false;
    // The part is saved in the source document's version, starting from 1.7 when GetVersion leaves
    // the pair unchanged.
    if (settings.PreserveFileVersion) {
        ASInt16 major = 1, minor = 7;
        GetVersion(major, minor);
        saved = part.SaveAsVersion(group.Filename, major, minor);
    } else {
        saved = part.SaveAs(group.Filename);
    }
    // A failed save becomes the host's save error text through fail.
    return saved ? true : fail(nullptr);
}
