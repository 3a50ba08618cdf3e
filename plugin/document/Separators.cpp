// Parts of a fixed number of pages, and parts cut at separator pages found by one of eight tests.
#include <algorithm>
#include <cmath>
#include <utility>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/KeywordDictionary.h"
#include "plugin/document/PageRanges.h"
#include "plugin/document/PageSelection.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/document/Separators.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/LanguageTable.h"
#include "plugin/shell/StringUtils.h"

namespace {

// Points per millimetre: 72 points to the inch divided by 25.4 millimetres to the inch.
constexpr double kPointsPerMillimetre = 2.83464567;

// Carries the output array through the untyped data pointer of the keyword search callback.
struct KeywordHits {
    CArray<CStringA> *keywords;
};

// Records the keyword entry's code, or the hit text when the code is empty, narrowed to a byte
// string. It returns true each time.
bool onKeyword(CAcrobatPage &, const CPageTextHit &, const CStringW &hitText, const CStringW &code, const CStringW &,
               void *data) {
    static_cast<KeywordHits *>(data)->keywords->Add(CStringA(code.IsEmpty() ? hitText : code));
    return true;
}

// Used by the uniform-page split, whose groups carry no SearchText property.
void addGroup(CArray<CGroupOfPageRanges> &groups, int first, int count) {
    CGroupOfPageRanges group;
    AddPageRange(group, first, count, 3);
    groups.Add(group);
}

// Does nothing without a monitor or a setText callback. The host text made here is destroyed right
// after the call.
void setSeparatorText(ASProgressMonitor monitor, void *clientData, const char *text) {
    if (!monitor || !monitor->setText)
        return;
    ASText hostText = HostTextFromStringA(text);
    monitor->setText(hostText, clientData);
    gAcroSupportHFT->ASTextDestroy(hostText);
}

} // namespace

// A negative first page, or a count below one, leaves that field at the CRangeOfPages default. The
// actual pages are recomputed after all fields are set and before the range is added.
void AddPageRange(CGroupOfPageRanges &group, int firstPage, int pageCount, int options) {
    CRangeOfPages range;
    if (firstPage >= 0)
        range.StartPage = firstPage;
    if (pageCount >= 1)
        range.NumPages = pageCount;
    range.Options = options;
    range.UpdateActualPages();
    group.AddRange(range);
}

// With combine, the first group whose SearchText equals the text ignoring case takes the span as a
// further range. For example, a span with "INVOICE" joins a group already holding "Invoice". An
// empty text never combines and always starts a group.
bool AddTextGroup(CArray<CGroupOfPageRanges> &groups, int first, int last, int pageCount, const CStringA &text,
                  bool combine) {
    if (first < 0 || first > last || last >= pageCount)
        return false;
    if (combine && !text.IsEmpty()) {
        for (int i = 0; i < groups.GetSize(); ++i) {
            CStringA existing;
            if (groups[i].GetProperty("SearchText", existing) && existing.CompareNoCase(text) == 0) {
                AddPageRange(groups[i], first, last - first + 1, 3);
                return true;
            }
        }
    }
    CGroupOfPageRanges group;
    AddPageRange(group, first, last - first + 1, 3);
    group.SetProperty("SearchText", text);
    groups.Add(group);
    return true;
}

// Clears the groups, then cuts the pages into consecutive groups of n, and the last group takes
// the rest. With 10 pages and n 4 the groups are pages 0–3, 4–7 and 8–9. A document without pages
// gives no groups and true.
bool CAcrobatDoc::SplitEveryNPages(CArray<CGroupOfPageRanges> &groups, int n, int options) {
    if (!m_doc || n < 1)
        return false;
    groups.RemoveAll();
    int count = GetNumPages();
    for (int start = 0; start < count; start += n) {
        CGroupOfPageRanges group;
        AddPageRange(group, start, std::min(n, count - start), options);
        groups.Add(group);
    }
    return true;
}

// Fills two parallel arrays with one entry per separator found: the zero-based page and its text.
// Types 0 and 1 test for uniform pages, 2 and 4 a pattern, 3 area text, 5 page size, 6 stamp
// annotations and 7 keywords. Types 3 to 5 record a page only where its value changes.
bool CAcrobatDoc::FindSeparatorPages(CArray<uint32_t> &pages, CArray<CStringA> &texts, int type, double threshold,
                                     const CPageTextQuery &query) {
    pages.RemoveAll();
    texts.RemoveAll();
    if (type < 0 || type > 7)
        return false;
    CRegularExpression pattern;
    // A pattern that fails to compile ends the search before the progress operation begins, so no
    // endOperation is owed.
    if ((type == 2 || type == 4) &&
        !pattern.CompileSearchA(CStringA(query.Pattern), query.UseRegExp, query.WholeWords, query.MatchCase))
        return false;
    int n = GetNumPages();
    ASProgressMonitor monitor = GetProgressMonitor();
    void *clientData = reinterpret_cast<void *>(m_progressClientData);
    if (monitor && monitor->beginOperation)
        monitor->beginOperation(clientData);
    if (monitor && monitor->setDuration)
        monitor->setDuration(n, clientData);
    setSeparatorText(monitor, clientData, GetLanguageText("IDS_SEARCHING_PAGES_", ""));
    PDWordFinder finder = nullptr;
    // Only the text-based types 2 to 4 need a word finder, and the Cleanup below destroys it.
    if (type >= 2 && type <= 4)
        finder = gPDModelHFT->PDDocCreateWordFinderUCS(m_doc, 4);
    CKeywordDictionary keywords;
    // Type 7 reads one keyword per line of the pattern and keeps the search open until Cleanup
    // ends it.
    if (type == 7) {
        CArray<CStringW> list;
        SplitStringW(query.Pattern, u"\r\n", list);
        // Each keyword is its own code, so a hit names the keyword as the list spells it.
        for (int i = 0; i < list.GetSize(); ++i)
            keywords.AddEntry(list[i], list[i]);
        keywords.m_matchCase = query.MatchCase;
        keywords.m_wholeWords = query.WholeWords;
        keywords.BeginSearch(m_doc, 4);
    }
    // The size tolerance: the threshold times 10000, taken as millimetres, in points to two decimals.
    double tolerance = std::round(threshold * 10000 * kPointsPerMillimetre * 100) / 100;
    // Width and height start at zero, so the first page whose size exceeds the tolerance is
    // recorded. With threshold 0.0005: 5 mm times 2.83464567 is 14.1732, which rounds to 14.17
    // points.
    double lastWidth = 0, lastHeight = 0;
    CStringA remembered;
    // Records a page only when its trimmed text is not empty and differs, ignoring case, from the
    // last non-empty text. An empty text neither records a page nor resets the memory. Texts "A",
    // "", "a", "B" on pages 0–3 record page 0 with "A" and page 3 with "B".
    auto noteChange = [&](int p, CStringA text) {
        text.Trim();
        if (text.IsEmpty())
            return;
        if (p == 0 || remembered.CompareNoCase(text) != 0) {
            pages.Add(uint32_t(p));
            texts.Add(text);
        }
        remembered = text;
    };
    // MatchA gives byte positions, which Mid applies to the same narrow text, and no match leaves
    // the result empty. UseAreaFilter decides whether only the query's area is read.
    auto firstMatch = [&](CAcrobatPage &page, CStringA &match) {
        CStringA text;
        page.GetTextInAreaA(finder, query.Area, query.UseAreaFilter, text, true);
        int start = 0, length = 0;
        match.Empty();
        if (pattern.MatchA(text, 0, 0, start, length))
            match = text.Mid(start, length);
        match.Trim();
    };
    // Its destructor runs on every way out of the function. It destroys the word finder, ends the
    // keyword search only when type 7 began one, and ends the progress operation.
    struct Cleanup {
        PDWordFinder finder;
        CKeywordDictionary *keywords;
        bool searching;
        ASProgressMonitor monitor;
        void *clientData;
        ~Cleanup() {
            if (finder)
                HostGuard([&] { gPDModelHFT->PDWordFinderDestroy(finder); });
            if (searching)
                keywords->EndSearch();
            if (monitor && monitor->endOperation)
                monitor->endOperation(clientData);
        }
    } cleanup{finder, &keywords, type == 7, monitor, clientData};
    for (int p = 0; p < n; ++p) {
        ReportPageProgress(monitor, p, clientData);
        CAcrobatPage page;
        // A page that cannot be acquired is skipped and never counts as a separator.
        if (!AcquirePage(page, p))
            continue;
        switch (type) {
        case 0:
        case 1:
            // Type 0 allows only a near-zero difference and type 1 the given threshold. Uniform
            // pages are recorded with empty text.
            if (page.IsUniform(type == 0 ? 1e-9 : threshold)) {
                pages.Add(uint32_t(p));
                texts.Add(CStringA());
            }
            break;
        case 2: {
            CStringA match;
            firstMatch(page, match);
            if (!match.IsEmpty()) {
                pages.Add(uint32_t(p));
                texts.Add(match);
            }
            break;
        }
        case 3: {
            CStringA text;
            // Unlike firstMatch, this always reads only the area, whatever UseAreaFilter says.
            page.GetTextInAreaA(finder, query.Area, true, text, true);
            noteChange(p, text);
            break;
        }
        case 4: {
            CStringA match;
            firstMatch(page, match);
            noteChange(p, match);
            break;
        }
        case 5: {
            ASFixedRect box;
            page.GetCropBox(box);
            // The crop box is in fixed 16.16 units, hence the division by 65536. A rotation of 90
            // or 270 swaps the sides, so the size is as viewed.
            double width = std::fabs(box.right - box.left) / 65536.0, height = std::fabs(box.top - box.bottom) / 65536.0;
            int rotate = page.GetRotate();
            if (rotate == 90 || rotate == 270)
                std::swap(width, height);
            if (std::fabs(width - lastWidth) > tolerance || std::fabs(height - lastHeight) > tolerance) {
                // A zero tolerance (threshold 0) would divide by zero: the size is then given in points.
                double unit = tolerance > 0 ? tolerance : 1;
                CStringA text;
                // The size is written in tolerance units and truncated: an A4 page of 595 by 842
                // points with a 14.17 tolerance reads "Size 41 by 59".
                text.Format("Size %d by %d", int(width / unit), int(height / unit));
                pages.Add(uint32_t(p));
                texts.Add(text);
            }
            // The last size is updated on every page, so each page is compared with the page just
            // before it, not with the last recorded one.
            lastWidth = width;
            lastHeight = height;
            break;
        }
        case 6: {
            CStringA text;
            CArray<ASAtom> kinds;
            // Only annotations of the Stamp kind are read.
            kinds.Add(gCoreHFT->ASAtomFromString("Stamp"));
            ASFixedRect none;
            page.GetAnnotsTextOfKinds(text, none, false, kinds);
            if (!text.IsEmpty()) {
                pages.Add(uint32_t(p));
                texts.Add(text);
            }
            break;
        }
        case 7: {
            CArray<CStringA> found;
            KeywordHits hits{&found};
            // Every keyword hit adds its own entry, so one page can appear several times in a row.
            // SplitBySeparators can fold these entries.
            keywords.SearchPage(p, onKeyword, &hits);
            for (int i = 0; i < found.GetSize(); ++i) {
                pages.Add(uint32_t(p));
                texts.Add(found[i]);
            }
            break;
        }
        default: break;
        }
    }
    return true;
}

// Turns the separator pages into groups appended to the caller's array, which is not cleared here.
// Types above 7 are refused here, and negative ones by FindSeparatorPages.
bool CAcrobatDoc::SplitBySeparators(CArray<CGroupOfPageRanges> &groups, int type, double threshold,
                                    const CPageTextQuery &query, bool allowDuplicates) {
    if (type > 7)
        return false;
    CArray<uint32_t> pages;
    CArray<CStringA> texts;
    if (!FindSeparatorPages(pages, texts, type, threshold, query))
        return false;
    int n = GetNumPages();
    // For uniform pages the separators themselves are dropped: with 10 pages and separators 3 and
    // 4, the groups are 0–2 and 5–9.
    if (type <= 1) {
        int start = 0;
        for (int i = 0; i < pages.GetSize(); ++i) {
            int separator = int(pages[i]);
            if (separator > start)
                addGroup(groups, start, separator - start);
            start = separator + 1;
        }
        if (start < n)
            addGroup(groups, start, n - start);
        return true;
    }
    // Walking backwards keeps the indices valid and keeps the first text of each run of equal
    // pages.
    if (!allowDuplicates)
        for (int i = pages.GetSize() - 1; i > 0; --i)
            if (pages[i] == pages[i - 1]) {
                pages.RemoveAt(i);
                texts.RemoveAt(i);
            }
    // No separator gives one group for the whole document with empty text. With no pages,
    // AddTextGroup refuses the span and nothing is added.
    if (pages.IsEmpty()) {
        AddTextGroup(groups, 0, n - 1, n, CStringA(), false);
        return true;
    }
    bool combine = query.CombineIntoOneDocumentBasedOnText;
    // run counts separators whose spans came out empty, so all their texts are given to the next
    // non-empty span.
    int run = 1;
    // The texts of the run of separators that ends at index k, last first.
    auto addRun = [&](int first, int last, int k) {
        for (int j = 0; j < run && k - j >= 0; ++j)
            AddTextGroup(groups, first, last, n, texts[k - j], combine);
        run = 1;
    };
    int count = pages.GetSize();
    // Here a part is the pages strictly between two separators. With 10 pages and separators 2
    // (A), 3 (B) and 7 (C), the span between 2 and 3 is empty. Pages 4–6 therefore get groups for
    // B and then A, and pages 8–9 get one for C.
    if (query.ExcludeSeparatorPages) {
        // Pages before the first separator form a group only when at least two of them precede it.
        if (query.IncludePagesBeforeFirstMatch && int(pages[0]) >= 2)
            AddTextGroup(groups, 0, int(pages[0]) - 1, n, CStringA(), false);
        for (int k = 1; k < count; ++k) {
            int first = int(pages[k - 1]) + 1, last = int(pages[k]) - 1;
            if (first > last)
                ++run;
            else
                addRun(first, last, k - 1);
        }
        if (int(pages[count - 1]) + 1 <= n - 1)
            addRun(int(pages[count - 1]) + 1, n - 1, count - 1);
        return true;
    }
    // Each separator moves one page later and page 0 is added with the first text, so parts end at
    // a separator page rather than start at one. Separators 3 and 6 in 10 pages become 0, 4 and 7,
    // giving parts 0–3, 4–6 and 7–9.
    if (query.PrevBreakPage) {
        for (int k = 0; k < count; ++k)
            pages[k] = pages[k] + 1;
        pages.InsertAt(0, 0);
        texts.InsertAt(0, texts[0]);
        count = pages.GetSize();
    } else if (query.IncludePagesBeforeFirstMatch && int(pages[0]) >= 2) {
        AddTextGroup(groups, 0, int(pages[0]) - 1, n, CStringA(), false);
    }
    // Without exclusion, a part runs from one separator up to the page before the next. Two equal
    // pages, kept with allowDuplicates, give an empty span that joins the run.
    for (int k = 1; k < count; ++k) {
        int first = int(pages[k - 1]), last = int(pages[k]) - 1;
        if (first > last)
            ++run;
        else
            addRun(first, last, k - 1);
    }
    // The last separator's part runs to the end of the document.
    addRun(int(pages[count - 1]), n - 1, count - 1);
    return true;
}
