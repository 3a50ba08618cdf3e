// The plug-in's handle on one PDF document of the host: owned (opened or created here, closed
// here) or borrowed (the host's or a caller's, never closed here). Operations report failure as
// false, 0 or an empty text; texts the user must see go to the error list.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/DestinationTables.h"

class CAcrobatPage;
class CGroupOfPageRanges;
struct CPageSelection;
class CTextSearchRule;
struct CSearchString;
struct CFindTextEntryW;
class CGroupOfPageRanges;
class CSecuritySettings;
class CSplitOutputSettings;
struct CPageTextQuery;

class CAcrobatDoc {
public:
    using ErrorSink = void (*)(const CStringW &text, uintptr_t userData);

    explicit CAcrobatDoc(bool useActiveDoc = false);
    CAcrobatDoc(PDDoc doc, bool borrowed);
    virtual ~CAcrobatDoc();
    CAcrobatDoc(const CAcrobatDoc &) = delete;
    CAcrobatDoc &operator=(const CAcrobatDoc &) = delete;

    bool Open(const CStringW &path);
    bool OpenA(const CStringA &path);
    // The host's error code of the last Open that failed (0 after one that succeeded).
    ASErrorCode GetOpenError() const { return m_openError; }
    void Close();
    bool CreateNew();

    PDDoc GetDoc() const { return m_doc; }
    bool IsOwned() const { return m_owned; }
    bool IsBorrowed() const { return m_borrowed; }
    int GetNumPages();
    // False (and the host's error, when asked for) when the page cannot be loaded.
    bool AcquirePage(CAcrobatPage &page, int pageIndex, ASErrorCode *error = nullptr);
    bool GetBatesNumber(int pageIndex, CStringW &text);
    CosDoc GetCosDoc();
    ASInt32 GetFlags();
    bool IsModified();
    bool GetVersion(ASInt16 &major, ASInt16 &minor);
    // The monitor page loops drive: the one set here, else the host's document monitor (whose
    // client data goes to m_progressClientData).
    ASProgressMonitor GetProgressMonitor();
    bool GetPageLabel(int pageIndex, CStringW &label);
    bool FindPageByLabel(const char *label, int &pageIndex);
    // A page expression ("last", "3", "-1", "r:2", "b:Title>>1", ...) as a page index; -1 is
    // before the first page.
    bool ParseInsertPosition(const char *expression, int &page);
    bool FindPageByBookmarkTitle(const CStringW &title, int &page);
    bool FindPageByNamedDest(const char *name, int &page);

    bool GetDocInfoA(const char *key, CStringA &value);
    bool GetDocInfoW(const char *key, CStringW &value);
    bool SetDocInfo(const char *key, const char *value);
    bool CopyDocumentProperties(CAcrobatDoc &source);

    void GetFilePathA(CStringA &path);
    void GetFilePathW(CStringW &path);
    void GetFileNameA(CStringA &name, bool withExtension);
    void GetFileNameW(CStringW &name, bool withExtension);
    void GetNameW(CStringW &name);

    // Runs every rule over every page; the hits land in each rule's hit array. False when the
    // pages cannot be read (the hits found before stay).
    bool SearchRules(CArray<CTextSearchRule> &rules, bool lineEnds);
    // Every match of every search string on the pages first..last (inside the area when given).
    // False when the pages cannot be read (the hits found before stay).
    bool FindTextMatches(int firstPage, int lastPage, const ASFixedRect *area, bool withAnnots,
                         const CArray<CSearchString> &searchStrings, CArray<CFindTextEntryW> &hits);
    bool GetTextInRect(int pageIndex, const ASFixedRect &rect, CStringW &text, bool withAnnots);
    // Replaces the ranges whose query is enabled by the pages the queries find; a host error in
    // the page loop is raised again after clean-up.
    bool ApplyRangeQueries(CArray<CGroupOfPageRanges> &groups, int firstPage, int lastPage);

    // Saving: the plain save reports its failures in the error list; the others only return false.
    bool SaveAs(const CStringW &path);
    bool SaveAsVersion(const CStringW &path, ASInt16 major, ASInt16 minor);
    bool SaveAsSameVersion(const CStringW &path);
    bool SaveAsSameVersionA(const CStringA &path);
    // Puts password security on the document; it takes effect at the next save. True without
    // change when the settings ask for no security; false when no password can be applied.
    bool SetStandardSecurity(const CSecuritySettings &settings);

    // Pages: after = -1 inserts before the first page, -2 after the last.
    bool CreatePage(CAcrobatPage &page, int after, const ASFixedRect &box);
    bool DeletePages(int first, int last);
    bool InsertPagesFrom(CAcrobatDoc &source, int after, int start, int count);
    // Options: 0x01 odd page numbers, 0x02 even ones, 0x04 reverse order, 0x10 start counted
    // from the end; 0 and 3 copy the range as it is.
    bool CopyPagesTo(CAcrobatDoc &target, int start, int count, int options, void *progress);
    bool InsertBlankPage(int after);
    bool InsertDocumentFile(const CStringA &path, int after);
    // Removes the Text, Popup and FreeText annotations of every page.
    bool RemoveTextAnnotations();

    // Bookmarks (Bookmarks.cpp).
    bool GetBookmarkPage(PDBookmark bookmark, int &page);
    // The document's bookmark root; false when the host raised an error.
    bool GetBookmarkRoot(PDBookmark &root);
    bool SplitByBookmarks(int firstLevel, int secondLevel, CArray<CGroupOfPageRanges> &groups);
    bool RemoveDeadBookmarks();

    // Links (walk and rewriting for split parts).
    using LinkCallback = bool (*)(int pageIndex, int annotIndex, bool highestOnPage, PDAnnot annot, void *data);
    using PageFilter = bool (*)(int pageIndex, void *data);
    bool EnumLinkAnnots(const CPageSelection &selection, LinkCallback callback, PageFilter filter, void *data);
    bool UpdatePartLinks(CAcrobatDoc &part, int partIndex, const CArray<CGroupOfPageRanges> &parts);
    // Counters of ConvertLinksToNamedDests.
    struct LinkNamingCounts {
        int32_t goToLinks = 0;
        int32_t converted = 0;
        int32_t alreadyNamed = 0;
    };
    // Every link that jumps to an explicit place gets a named destination, named after its text.
    bool ConvertLinksToNamedDests(const CPageSelection &selection, LinkNamingCounts &counts);
    void UpdateLink(CAcrobatDoc &part, int pageIndex, PDAnnot annot, int partIndex, const CArray<CGroupOfPageRanges> &parts);

    // Parts from separator pages and page counts (Separators.cpp).
    bool SplitEveryNPages(CArray<CGroupOfPageRanges> &groups, int pagesPerPart, int options);
    // Separator types: 0 blank (exact), 1 blank (threshold), 2 pattern, 3 text change in an area,
    // 4 pattern change, 5 page size change, 6 stamp text, 7 keywords.
    bool FindSeparatorPages(CArray<uint32_t> &pages, CArray<CStringA> &texts, int type, double threshold,
                            const CPageTextQuery &query);
    bool SplitBySeparators(CArray<CGroupOfPageRanges> &groups, int type, double threshold, const CPageTextQuery &query,
                           bool allowDuplicates);

    // Building and saving the parts of a split (PartExtraction.cpp).
    bool ExtractParts(CArray<CGroupOfPageRanges> &groups, const CSplitOutputSettings &settings,
                      const CSecuritySettings &security);
    bool ExtractPart(int partIndex, const CArray<CGroupOfPageRanges> &groups, const CSplitOutputSettings &settings,
                     const CSecuritySettings &security, const CStringA &progressText, ASProgressMonitor monitor);

    // One line of text across the middle of one page or of every page, as page content
    // (TextStamp.cpp). Colour: 0 black, 1 red, 2 green, 3 blue. False only when the font cannot
    // be made; a drawing failure is shown in an alert and kept for LastDrawingFailed.
    bool DrawTextStamp(bool allPages, int page, const char *text, int fontSize, int angle, int colour, float opacity,
                       bool behind);
    bool LastDrawingFailed() const { return m_drawingFailed; }
    // The host error text that ended the last ExtractParts ("" when it ended well).
    const CStringA &GetLastHostErrorText() const { return m_lastHostErrorText; }

    void AddError(const CStringW &text);
    void AddErrorA(const CStringA &text);

    ErrorSink m_errorSink = nullptr;
    uintptr_t m_errorSinkUserData = 0;
    uintptr_t m_progressClientData = 0;
    ASProgressMonitor m_progressMonitor = nullptr;
    CStringW m_name;
    uint16_t m_saveFlags = 0x25;
    CArray<CStringW> m_errors;

private:
    bool saveTo(const CStringW &path, int kind, ASInt16 major, ASInt16 minor);

    PDDoc m_doc = nullptr;
    bool m_drawingFailed = false;
    CStringA m_lastHostErrorText;
    CStringA m_lastPartError;
    bool m_owned = false;
    bool m_borrowed = false;
    ASErrorCode m_openError = 0;
};

// The status of a command that could not be made or failed inside the host (the host has no
// script engine, so document JavaScript always ends with it: not run).
constexpr ASInt32 kCommandStatusNotRun = 4;
// Runs the script on the document through the host's "JavaScript" batch command; its status.
ASInt32 RunJavaScript(CAcrobatDoc &doc, const CStringW &script);
// The text as the body of a single- or double-quoted JavaScript string literal.
CStringW EscapeJavaScriptStringW(const CStringW &text);

// Shows the file in a document window of the host; false when it does not exist or the host
// cannot show it.
bool OpenInViewer(const CStringW &path);
