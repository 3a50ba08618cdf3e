/*
 * Page ranges and their groups are read from host cabinets, each range's actual pages are derived
 * from its start, length and option bits, and a page's position within a group is mapped both
 * ways. A group reads its ranges, each range reads its query, and each query reads its two page
 * text queries. UpdateActualPages fills FirstPage, LastPage, NumActualPages and Step, which the
 * position lookups, Overlaps and GetPartName read, so it must run after StartPage, NumPages or
 * Options change. ReadFromCabinet instead takes those fields as stored.
 */
#include "plugin/document/PageRanges.h"

#include <cstdlib>

#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

namespace {

constexpr int kMaxRanges = 10000;

ASFixed cabFixed(ASCab cab, const char *key) {
    return gAcroSupportHFT->ASFloatToFixed(float(gASExtraHFT->ASCabGetDouble(cab, key, 0)));
}

// The host text under the key, or empty.
CStringA cabHostText(ASCab cab, const char *key) {
    CStringA out;
    if (ASText text = gASExtraHFT->ASCabGetText(cab, key)) {
        char *bytes = HostTextToStringA(text);
        out = bytes;
        gCoreHFT->ASfree(bytes);
    }
    return out;
}

} // namespace

bool CPageTextQuery::ReadFromCabinet(ASCab cab) {
    UseRegExp = CabGetBool(cab, "UseRegExp", false);
    WholeWords = CabGetBool(cab, "WholeWords", false);
    MatchCase = CabGetBool(cab, "MatchCase", false);
    PrevBreakPage = CabGetBool(cab, "PrevBreakPage", false);
    UseAreaFilter = CabGetBool(cab, "UseAreaFilter", false);
    Area.left = cabFixed(cab, "AreaLeft");
    Area.top = cabFixed(cab, "AreaTop");
    Area.right = cabFixed(cab, "AreaRight");
    Area.bottom = cabFixed(cab, "AreaBottom");
    ExcludeSeparatorPages = CabGetBool(cab, "ExcludeSeparatorPages", false);
    CombineIntoOneDocumentBasedOnText = CabGetBool(cab, "CombineIntoOneDocumentBasedOnText", false);
    IncludePagesBeforeFirstMatch = CabGetBool(cab, "IncludePagesBeforeFirstMatch", true);
    AllowDuplicateSplitPages = CabGetBool(cab, "AllowDuplicateSplitPages", false);
    CabGetStringW(Pattern, "Pattern", cab, CStringW());
    return true;
}

// Target defaults to 0 (first match) when absent, unlike the struct's 1. A false return leaves the
// fields read before the failure set.
bool CRangeQuery::ReadFromCabinet(ASCab cab) {
    Enable = CabGetBool(cab, "Enable", false);
    ExcludeLastPage = CabGetBool(cab, "ExcludeLastPage", false);
    Target = CabGetInt(cab, "Target", 0);
    PageAttributeArray.RemoveAll();
    int n = CabGetInt(cab, "NumAttributes", 0);
    if (n > kMaxPageAttributes)
        return false;
    if (n > 0) {
        ASCab attributes = gASExtraHFT->ASCabGetCab(cab, "PageAttributeArray");
        if (!attributes)
            return false;
        for (int i = 0; i < n; ++i) {
            CStringA key;
            key.Format("%d", i);
            // Attribute keys run from "0" to "n-1", and a missing one reads as 0. A negative count
            // reads no attributes.
            PageAttributeArray.Add(uint32_t(CabGetInt(attributes, key, 0)));
        }
    }
    ASCab first = gASExtraHFT->ASCabGetCab(cab, "FirstPageQuery");
    if (!first)
        return false;
    FirstPageQuery.ReadFromCabinet(first);
    ASCab last = gASExtraHFT->ASCabGetCab(cab, "LastPageQuery");
    if (!last)
        return false;
    LastPageQuery.ReadFromCabinet(last);
    return true;
}

bool CRangeQuery::IsDefined() const {
    switch (Target) {
    case kRangeQueryAttributes: return !PageAttributeArray.IsEmpty();
    case kRangeQueryFromTo: return !FirstPageQuery.Pattern.IsEmpty() && !LastPageQuery.Pattern.IsEmpty();
    default: return !FirstPageQuery.Pattern.IsEmpty();
    }
}

// Only the position fields are zeroed; watermark, subtitle, query and padding stay.
void CRangeOfPages::Clear() { StartPage = NumPages = Options = FirstPage = LastPage = NumActualPages = Step = 0; }

void CRangeOfPages::SetWatermarkDefaults() {
    TransparencyLevel = 50;
    WatermarkBehindText = true;
    WatermarkFontSize = 45;
    PadToEvenNumberOfPages = false;
}

// With kRangeFromEnd only the count is set: |StartPage - LastPage| at step 1, with FirstPage and
// LastPage untouched.
void CRangeOfPages::UpdateActualPages() {
    if (Options & kRangeFromEnd) {
        NumActualPages = std::abs(StartPage - LastPage);
        Step = 1;
        return;
    }
    // Both parity bits mean every page, and the bits are cleared from Options for good.
    if ((Options & kRangeOddPages) && (Options & kRangeEvenPages))
        Options &= ~(kRangeOddPages | kRangeEvenPages);
    // d is the 1-based number of the start page, raised to the next even or odd number as the bits
    // ask, and r then trims the end to that step. For example, StartPage 0, NumPages 10, odd: d 1,
    // step 2, r 1, giving indexes 0 to 8, 5 pages. Even: d 2, giving indexes 1 to 9, 5 pages.
    int d = StartPage + 1;
    if (Options & kRangeEvenPages)
        d += d % 2;
    Step = (Options & (kRangeOddPages | kRangeEvenPages)) ? 2 : 1;
    if (Options & kRangeOddPages)
        d = d + 1 - d % 2;
    int last = StartPage + NumPages;
    // When no page has the right parity, the count is 0 and FirstPage keeps the 1-based d. For
    // example, StartPage 0, NumPages 1, even gives FirstPage 2 and LastPage 1.
    if (last < d) {
        LastPage = last;
        NumActualPages = 0;
        FirstPage = d;
        return;
    }
    int r = (last - d) % Step;
    FirstPage = d - 1;
    LastPage = last - r - 1;
    NumActualPages = (Step + LastPage - FirstPage) / Step;
}

// From the end, FirstPage counts back from the last page: 10 pages and FirstPage 2 give first 7,
// and 3 actual pages then give last 9.
bool CRangeOfPages::span(int pageCount, int &first, int &last) const {
    first = FirstPage;
    if (Options & kRangeFromEnd) {
        first = pageCount - FirstPage - 1;
        if (first < 0 || first >= pageCount)
            return false;
        last = NumActualPages + first - 1;
    } else {
        last = LastPage;
    }
    return true;
}

// Step 0, left by a range never updated, finds no page. For example, with first 0, last 8 and step
// 2, page 6 is position 3 and page 5 gives -1; with kRangeReverse, page 6 is position 1.
int CRangeOfPages::PositionOfPage(int page, int pageCount) const {
    int first, last;
    if (!span(pageCount, first, last) || page < first || page > last || Step == 0)
        return -1;
    int x = (Options & kRangeReverse) ? last - page : page - first;
    return x % Step == 0 ? x / Step : -1;
}

int CRangeOfPages::PageAtPosition(int position, int pageCount) const {
    int first, last;
    if (Step == 0 || !span(pageCount, first, last))
        return -1;
    if (position < 0 || position >= NumActualPages)
        return -1;
    return (Options & kRangeReverse) ? last - position * Step : first + position * Step;
}

bool CRangeOfPages::Overlaps(const CRangeOfPages &other) const {
    auto inside = [&](int p) { return p >= other.FirstPage && p <= other.LastPage; };
    return inside(FirstPage) || inside(LastPage);
}

// The derived fields are read as stored, not recomputed. The read fails only when the Query
// cabinet is missing or unreadable.
bool CRangeOfPages::ReadFromCabinet(ASCab cab) {
    StartPage = CabGetInt(cab, "StartPage", 0);
    NumPages = CabGetInt(cab, "NumPages", 0);
    Options = CabGetInt(cab, "Options", 0);
    Watermark = cabHostText(cab, "Watermark");
    SubTitle = cabHostText(cab, "SubTitle");
    FirstPage = CabGetInt(cab, "FirstPage", 0);
    LastPage = CabGetInt(cab, "LastPage", 0);
    NumActualPages = CabGetInt(cab, "NumActualPages", 0);
    Step = CabGetInt(cab, "Step", 0);
    WatermarkFontSize = CabGetInt(cab, "WatermarkFontSize", 45);
    TransparencyLevel = CabGetInt(cab, "TransparencyLevel", 50);
    WatermarkBehindText = CabGetBool(cab, "WatermarkBehindText", true);
    PadToEvenNumberOfPages = CabGetBool(cab, "PadToEvenNumberOfPages", false);
    ASCab query = gASExtraHFT->ASCabGetCab(cab, "Query");
    return query && Query.ReadFromCabinet(query);
}

void CGroupOfPageRanges::Clear() {
    RemoveAll();
    Filename.Empty();
    Title.Empty();
}

void CGroupOfPageRanges::Copy(const CGroupOfPageRanges &other) {
    if (this == &other)
        return;
    Clear();
    Filename = other.Filename;
    Title = other.Title;
    for (const CRangeOfPages &r : other)
        Add(r);
    Properties = other.Properties;
}

bool CGroupOfPageRanges::RemoveRange(int index) {
    if (index < 0 || index >= GetSize())
        return false;
    RemoveAt(index);
    return true;
}

void CGroupOfPageRanges::SetProperty(const char *key, const char *value) { Properties.SetAt(key, value ? value : ""); }

bool CGroupOfPageRanges::GetProperty(const char *key, CStringA &value) const { return Properties.Lookup(key, value); }

// Only "yes" in any case counts as true; a missing key is false.
bool CGroupOfPageRanges::GetBoolProperty(const char *key) const {
    CStringA value;
    return GetProperty(key, value) && value.CompareNoCase("yes") == 0;
}

// Sums NumPages, the span length, not the NumActualPages a parity range keeps.
int CGroupOfPageRanges::GetTotalPages() const {
    int total = 0;
    for (const CRangeOfPages &r : *this)
        total += r.NumPages;
    return total;
}

CStringA CGroupOfPageRanges::GetPartName() const {
    if (IsEmpty())
        return "NoPages";
    CStringA name;
    // Page numbers are 1-based: FirstPage 0 of the first range and LastPage 9 of the last give
    // From_1_To_10.
    name.Format("From_%d_To_%d", GetAt(0).FirstPage + 1, GetAt(GetSize() - 1).LastPage + 1);
    return name;
}

// The first range holding the page wins, offset by the actual pages of the ranges before it. For
// example, position 2 in the second range after a 5-page range gives 7.
int CGroupOfPageRanges::PositionOfPage(int page, int pageCount) const {
    int sum = 0;
    for (const CRangeOfPages &r : *this) {
        int p = r.PositionOfPage(page, pageCount);
        if (p >= 0)
            return sum + p;
        sum += r.NumActualPages;
    }
    return -1;
}

int CGroupOfPageRanges::PageAtPosition(int position, int pageCount) const {
    for (int i = 0; i < GetSize() && position >= 0; ++i) {
        int page = GetAt(i).PageAtPosition(position, pageCount);
        if (page != -1)
            return page;
        position -= GetAt(i).NumActualPages;
    }
    return -1;
}

bool CGroupOfPageRanges::RemoveOverlappingRanges(const CGroupOfPageRanges &other) {
    // Walks backward so RemoveAt does not shift ranges still to be checked. Always returns true.
    for (int i = GetSize() - 1; i >= 0; --i)
        for (const CRangeOfPages &o : other)
            if (GetAt(i).Overlaps(o)) {
                RemoveAt(i);
                break;
            }
    return true;
}

void CGroupOfPageRanges::MergeAdjacentRanges() {
    for (int i = 1; i < GetSize();) {
        CRangeOfPages &prev = GetAt(i - 1);
        const CRangeOfPages &cur = GetAt(i);
        // Ranges merge when their options match, neither counts from the end, any watermark text
        // matches ignoring case, and the first ends where the second starts; for example, 0+5 and
        // 5+3 become 0+8. i stays put after a merge so the grown range can absorb the next one.
        bool merge = prev.Options == cur.Options && !(cur.Options & kRangeFromEnd) &&
                     !((cur.Options & kRangeWatermarked) && prev.Watermark.CompareNoCase(cur.Watermark) != 0) &&
                     prev.StartPage + prev.NumPages == cur.StartPage;
        if (!merge) {
            ++i;
            continue;
        }
        // Values are saved because Clear zeros prev. The second range's other fields are dropped
        // with it.
        int start = prev.StartPage, pages = prev.NumPages, options = cur.Options, curPages = cur.NumPages;
        prev.Clear();
        if (start >= 0)
            prev.StartPage = start;
        if (pages + curPages > 0)
            prev.NumPages = pages + curPages;
        prev.Options = options;
        prev.UpdateActualPages();
        RemoveAt(i);
    }
}

bool CGroupOfPageRanges::ReadFromCabinet(ASCab cab) {
    Clear();
    // A "Filename" key selects the narrow keys; otherwise the wide ones are read.
    if (gASExtraHFT->ASCabKnown(cab, "Filename")) {
        CStringA name, title;
        CabGetStringA(name, "Filename", cab, "");
        CabGetStringA(title, "Title", cab, "");
        Filename = CStringW(name);
        Title = CStringW(title);
    } else {
        CabGetStringW(Filename, "FilenameW", cab, CStringW());
        CabGetStringW(Title, "TitleW", cab, CStringW());
    }
    int n = CabGetInt(cab, "NumRanges", 0);
    if (n > kMaxRanges)
        return false;
    // A missing or bad range ends the read with false, keeping the ranges read so far and the old
    // properties.
    for (int i = 0; i < n; ++i) {
        CStringA key;
        key.Format("Range%d", i);
        ASCab sub = gASExtraHFT->ASCabGetCab(cab, key);
        if (!sub)
            return false;
        CRangeOfPages range;
        if (!range.ReadFromCabinet(sub))
            return false;
        Add(range);
    }
    Properties.RemoveAll();
    CabGetStringMapA("Properties", cab, Properties);
    return true;
}

void CGroupOfPageRanges::ReadFromSubCabinet(ASCab parent, const char *key) {
    Clear();
    if (ASCab sub = gASExtraHFT->ASCabGetCab(parent, key))
        ReadFromCabinet(sub);
}

// position is written for each group holding the page, so it ends as the preferred group's or the
// last holder's. It is left unchanged when no group holds the page.
bool FindGroupOfPage(const CArray<CGroupOfPageRanges> &groups, int page, int pageCount, int &position, int &groupIndex) {
    int found = -1;
    for (int i = 0; i < groups.GetSize(); ++i) {
        int d = groups[i].PositionOfPage(page, pageCount);
        if (d < 0)
            continue;
        position = d;
        if (i == groupIndex)
            return true;
        found = i;
    }
    groupIndex = found;
    return found >= 0;
}
