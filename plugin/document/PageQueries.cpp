// Page text searched by lists of patterns, the text inside a rectangle, and page ranges found
// by their text or page attributes.
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/PageQueries.h"
#include "plugin/document/PageReadFailures.h"
#include "plugin/document/PageRanges.h"
#include "plugin/document/PageSelection.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/document/TextSearchRule.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/LanguageTable.h"

namespace {

constexpr double kAreaOverlap = 0.5;

// The word finder of one call, destroyed when the call ends.
class ScopedWordFinder {
public:
    // If the host raises during creation, HostGuard absorbs it and m_finder stays null, so the
    // destructor skips the destroy and get() returns null.
    explicit ScopedWordFinder(PDDoc doc) {
        HostGuard([&] { m_finder = gPDModelHFT->PDDocCreateWordFinderUCS(doc, 4); });
    }
    ~ScopedWordFinder() {
        if (m_finder) {
            PDWordFinder finder = m_finder;
            HostGuard([&] { gPDModelHFT->PDWordFinderDestroy(finder); });
        }
    }
    PDWordFinder get() const { return m_finder; }

private:
    PDWordFinder m_finder = nullptr;
};

} // namespace

// Hits are cleared first. A missing document returns false with no hits. A stop on unreadable
// pages returns false but keeps the hits of the pages before it. Hits come in page order, then
// pattern order, then match order.
bool CAcrobatDoc::FindTextMatches(int firstPage, int lastPage, const ASFixedRect *area, bool withAnnots,
                                  const CArray<CSearchString> &searchStrings, CArray<CFindTextEntryW> &hits) {
    hits.RemoveAll();
    if (!m_doc)
        return false;
    ScopedWordFinder finder(m_doc);
    // Compiled once per call rather than once per page: the same patterns serve every page.
    std::vector<CRegularExpression> expressions(size_t(searchStrings.GetSize()));
    // Empty patterns stay uncompiled and are skipped on every page, but they keep their slot, so
    // patternIndex still equals the caller's array index.
    for (int i = 0; i < searchStrings.GetSize(); ++i)
        if (!searchStrings[i].text.IsEmpty())
            expressions[size_t(i)].Compile(searchStrings[i].text, true, searchStrings[i].matchCase,
                                           searchStrings[i].wholeWords);
    CPageReadFailures failures;
    for (int p = firstPage; p <= lastPage; ++p) {
        CAcrobatPage page;
        CStringW text;
        ASFixedRect noArea{};
        ASErrorCode error = 0;
        auto pageText = [&] {
            page.GetTextInArea(finder.get(), area ? *area : noArea, area != nullptr, text, withAnnots, kAreaOverlap);
        };
        // A failed acquire skips the text read, and either failure leaves its host error for the
        // failure record. One out-of-memory error, or 100 failing pages in a row, ends the search.
        // A failing page that does not end it goes on to the matching below with whatever text was
        // read.
        const bool read = AcquirePage(page, p, &error) && HostGuard(pageText, &error);
        if (!failures.Record(read, error))
            return false;
        if (text.IsEmpty())
            continue;
        for (int i = 0; i < searchStrings.GetSize(); ++i) {
            const CRegularExpression &expression = expressions[size_t(i)];
            if (!expression.IsCompiled())
                continue;
            CArray<CRegexpMatchW> matches;
            expression.FindAllMatches(text, matches);
            for (const CRegexpMatchW &m : matches) {
                CFindTextEntryW hit;
                hit.page = p;
                hit.text = m.text;
                hit.source = searchStrings[i].text;
                hit.patternIndex = i;
                hit.userData = searchStrings[i].userData;
                hits.Add(hit);
            }
        }
    }
    return true;
}

// text is emptied first, so the early false returns for a missing document, an out-of-range index
// or an unacquired page leave it empty.
bool CAcrobatDoc::GetTextInRect(int pageIndex, const ASFixedRect &rect, CStringW &text, bool withAnnots) {
    text.Empty();
    if (!m_doc || pageIndex < 0 || pageIndex >= GetNumPages())
        return false;
    ScopedWordFinder finder(m_doc);
    CAcrobatPage page;
    if (!AcquirePage(page, pageIndex))
        return false;
    bool ok = false;
    HostGuard([&] { ok = page.GetTextInArea(finder.get(), rect, true, text, withAnnots, kAreaOverlap); });
    return ok;
}

namespace {

// Enabled queries that IsDefined rejects (no pattern, or no attributes) are never evaluated, so
// they find no pages.
bool isUsable(const CRangeOfPages &r) { return r.Query.Enable && r.Query.IsDefined(); }

// The page's text, taken once for every query of the page: the first query decides the area.
struct PageText {
    bool taken = false;
    CStringW text;
    bool attributesTaken = false, attributesOk = false;
    CArray<uint32_t> attributes;
};

// The pattern is compiled on every call, once per page and range. A pattern that fails to compile
// returns false before any text is read. So the first query that compiles fixes the area and
// filter flag of the page's text, and later queries reuse that text even with another Area.
// Annotations are always included here.
bool queryMatches(const CPageTextQuery &query, CAcrobatPage &page, PDWordFinder finder, PageText &cache) {
    CRegularExpression expression;
    if (!expression.CompileSearch(query.Pattern, query.UseRegExp, query.WholeWords, query.MatchCase))
        return false;
    if (!cache.taken) {
        page.GetTextInArea(finder, query.Area, query.UseAreaFilter, cache.text, true, kAreaOverlap);
        cache.taken = true;
    }
    return expression.IsMatch(cache.text, 0);
}

// FirstMatch adds at most one page. EveryMatch and any unknown Target add each page the first-page
// query matches. FromTo alternates: with an even count it seeks a start through FirstPageQuery,
// with an odd count an end through LastPageQuery. For example, page 3 matching gives [3], then
// page 7 matching the last query gives [3, 7].
void evaluatePage(CRangeOfPages &r, int p, CAcrobatPage &page, PDWordFinder finder, PageText &cache) {
    CRangeQuery &q = r.Query;
    switch (q.Target) {
    case kRangeQueryFirstMatch:
        if (!q.FoundPages.IsEmpty())
            return;
        [[fallthrough]];
    default:
        if (queryMatches(q.FirstPageQuery, page, finder, cache))
            q.FoundPages.Add(p);
        return;
    case kRangeQueryAttributes: {
        if (!cache.attributesTaken) {
            cache.attributesOk = page.GetPageAttributes(cache.attributes);
            cache.attributesTaken = true;
        }
        if (!cache.attributesOk)
            return;
        // Every listed attribute must occur on the page at least once; one missing attribute
        // rejects the page.
        for (uint32_t attribute : q.PageAttributeArray)
            if (GetPageAttributeCount(cache.attributes, int(attribute)) == 0)
                return;
        q.FoundPages.Add(p);
        return;
    }
    case kRangeQueryFromTo: {
        const CPageTextQuery &query = q.FoundPages.GetSize() % 2 == 0 ? q.FirstPageQuery : q.LastPageQuery;
        if (queryMatches(query, page, finder, cache))
            q.FoundPages.Add(p);
        return;
    }
    }
}

// Both parity bits make UpdateActualPages clear them and use step 1. For example, page 4 gives
// FirstPage 4, LastPage 4 and NumActualPages 1.
CRangeOfPages singlePage(int page) {
    CRangeOfPages r;
    r.StartPage = page;
    r.NumPages = 1;
    r.Options = kRangeOddPages | kRangeEvenPages;
    r.UpdateActualPages();
    return r;
}

// The new ranges take none of the old range's watermark, subtitle or query; only the padding flag
// is carried over.
void appendFoundRanges(const CRangeOfPages &old, CGroupOfPageRanges &group) {
    const CArray<int> &found = old.Query.FoundPages;
    if (old.Query.Target == kRangeQueryFromTo) {
        for (int i = 0; i + 1 < found.GetSize(); i += 2) {
            // Each (start, end) pair becomes one range, and an unpaired trailing start is dropped.
            // For example, (3, 7) gives pages 3 to 7, five pages, or four with ExcludeLastPage.
            int count = found[i + 1] - found[i] + (old.Query.ExcludeLastPage ? 0 : 1);
            if (count < 1)
                continue;
            CRangeOfPages r = singlePage(found[i]);
            r.NumPages = count;
            r.UpdateActualPages();
            r.PadToEvenNumberOfPages = old.PadToEvenNumberOfPages;
            group.AddRange(r);
        }
        return;
    }
    for (int i = 0; i < found.GetSize(); ++i) {
        CRangeOfPages r = singlePage(found[i]);
        // Only the last single page of an odd-sized set takes the padding flag, so the found pages
        // as a whole pad to an even count.
        if (i == found.GetSize() - 1 && old.PadToEvenNumberOfPages && found.GetSize() % 2 == 1)
            r.PadToEvenNumberOfPages = true;
        group.AddRange(r);
    }
}

} // namespace

// Returns false only without a document or groups. A host error during the scan is raised again
// after the monitor ends. On success, every enabled range is replaced by the ranges its found
// pages produce.
bool CAcrobatDoc::ApplyRangeQueries(CArray<CGroupOfPageRanges> &groups, int firstPage, int lastPage) {
    if (!m_doc || groups.IsEmpty())
        return false;
    bool any = false;
    for (CGroupOfPageRanges &g : groups)
        for (CRangeOfPages &r : g)
            if (r.Query.Enable) {
                r.Query.FoundPages.RemoveAll();
                any = true;
            }
    if (!any)
        return true;
    int count = GetNumPages();
    firstPage = std::max(firstPage, 0);
    if (lastPage < 0 || lastPage > count - 1)
        lastPage = count - 1;
    // Returns with the groups not rebuilt, though the enabled queries' found pages were already
    // cleared above.
    if (count < firstPage)
        return true;
    ASProgressMonitor monitor = GetProgressMonitor();
    void *clientData = reinterpret_cast<void *>(m_progressClientData);
    if (monitor) {
        if (monitor->beginOperation)
            monitor->beginOperation(clientData);
        // The duration is the whole document's page count and the current value is the page index,
        // so progress shows the place in the document, not in the scanned span.
        if (monitor->setDuration)
            monitor->setDuration(count, clientData);
        if (monitor->setText) {
            ASText text = HostTextFromStringA(GetLanguageText("IDS_SEARCHING_PAGES_", ""));
            monitor->setText(text, clientData);
            gAcroSupportHFT->ASTextDestroy(text);
        }
    }
    ASErrorCode error = 0;
    bool ok;
    {
        ScopedWordFinder finder(m_doc);
        // One HostGuard covers the whole loop, so a host error on any page stops the scan of every
        // later page.
        ok = HostGuard(
            [&] {
                for (int p = firstPage; p <= lastPage; ++p) {
                    ReportPageProgress(monitor, p, clientData);
                    CAcrobatPage page;
                    page.Attach(gPDModelHFT->PDDocAcquirePage(m_doc, p));
                    // A fresh cache per page is shared by all ranges of all groups, so group and
                    // range order decides which query's area the page text uses.
                    PageText cache;
                    for (CGroupOfPageRanges &g : groups)
                        for (CRangeOfPages &r : g)
                            if (isUsable(r))
                                evaluatePage(r, p, page, finder.get(), cache);
                }
            },
            &error);
    }
    if (monitor && monitor->endOperation)
        monitor->endOperation(clientData);
    if (!ok)
        gCoreHFT->ASRaise(error);
    CArray<CGroupOfPageRanges> result;
    for (const CGroupOfPageRanges &old : groups) {
        CGroupOfPageRanges group;
        group.Copy(old);
        group.RemoveAll();
        for (const CRangeOfPages &r : old) {
            // Ranges without an enabled query stay as they are. Each enabled one is replaced in
            // place by its found ranges, or by nothing.
            if (!r.Query.Enable)
                group.AddRange(r);
            else
                appendFoundRanges(r, group);
        }
        // Groups left with no ranges are dropped, so group indexes after the call can differ from
        // those before it.
        if (!group.IsEmpty())
            result.Add(group);
    }
    groups = result;
    return true;
}
