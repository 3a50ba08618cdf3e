// Page ranges and the groups of them that describe the parts of a split: which pages go into a
// part and in what order, the text queries that can find a range's pages, the part's name,
// title and properties, and the position lookups between input pages and part pages.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

// A text that finds a page.
struct CPageTextQuery {
    CStringW Pattern;
    bool UseRegExp = false;
    bool WholeWords = false;
    bool MatchCase = false;
    bool PrevBreakPage = false;
    bool UseAreaFilter = false;
    ASFixedRect Area;
    bool ExcludeSeparatorPages = false;
    bool CombineIntoOneDocumentBasedOnText = false;
    bool IncludePagesBeforeFirstMatch = true;
    bool AllowDuplicateSplitPages = false;

    bool ReadFromCabinet(ASCab cab);
};

// Target values of a range query.
constexpr int32_t kRangeQueryFirstMatch = 0;
constexpr int32_t kRangeQueryEveryMatch = 1;
constexpr int32_t kRangeQueryAttributes = 2;
constexpr int32_t kRangeQueryFromTo = 3;
constexpr int kMaxPageAttributes = 100;

struct CRangeQuery {
    bool Enable = false;
    int32_t Target = 1;
    CArray<int> FoundPages;
    CPageTextQuery FirstPageQuery;
    CPageTextQuery LastPageQuery;
    bool ExcludeLastPage = false;
    CArray<uint32_t> PageAttributeArray;

    bool ReadFromCabinet(ASCab cab);
    bool IsDefined() const;
};

// Options bits of a range.
constexpr int32_t kRangeOddPages = 0x01;
constexpr int32_t kRangeEvenPages = 0x02;
constexpr int32_t kRangeReverse = 0x04;
constexpr int32_t kRangeWatermarked = 0x08;
constexpr int32_t kRangeFromEnd = 0x10;

struct CRangeOfPages {
    int32_t StartPage = 0;
    int32_t NumPages = 0;
    int32_t Options = 0;
    CStringA Watermark;
    int32_t TransparencyLevel = 50;
    bool WatermarkBehindText = true;
    int32_t WatermarkFontSize = 45;
    CStringA SubTitle;
    CRangeQuery Query;
    bool PadToEvenNumberOfPages = false;
    int32_t FirstPage = 0;
    int32_t LastPage = 0;
    int32_t NumActualPages = 0;
    int32_t Step = 0;

    CRangeOfPages() {
        Clear();
        SetWatermarkDefaults();
    }
    void Clear();
    void SetWatermarkDefaults();
    void UpdateActualPages();
    int PositionOfPage(int page, int pageCount) const;
    int PageAtPosition(int position, int pageCount) const;
    bool Overlaps(const CRangeOfPages &other) const;
    bool ReadFromCabinet(ASCab cab);

private:
    // First and last input page as the lookups count them; false for a start outside the document.
    bool span(int pageCount, int &first, int &last) const;
};

class CGroupOfPageRanges : public CArray<CRangeOfPages> {
public:
    CStringW Filename;
    CStringW Title;
    CMapStringToString Properties;

    void Clear();
    void Copy(const CGroupOfPageRanges &other);
    int AddRange(const CRangeOfPages &range) { return Add(range); }
    bool RemoveRange(int index);

    void SetProperty(const char *key, const char *value);
    bool GetProperty(const char *key, CStringA &value) const;
    bool GetBoolProperty(const char *key) const;
    bool GetEmailTo(CStringA &v) const { return GetProperty("email:to", v); }
    bool GetEmailCc(CStringA &v) const { return GetProperty("email:cc", v); }
    bool GetEmailBcc(CStringA &v) const { return GetProperty("email:bcc", v); }
    bool GetEmailSubject(CStringA &v) const { return GetProperty("email:subject", v); }
    bool GetEmailBody(CStringA &v) const { return GetProperty("email:body", v); }
    bool GetDocPropsAuthor(CStringA &v) const { return GetProperty("docprops:author", v); }
    bool GetDocPropsKeywords(CStringA &v) const { return GetProperty("docprops:keywords", v); }
    bool GetDocPropsSubject(CStringA &v) const { return GetProperty("docprops:subject", v); }
    bool GetDocPropsTitle(CStringA &v) const { return GetProperty("docprops:title", v); }
    bool IsEmailGui() const { return GetBoolProperty("email:gui"); }
    bool IsEmailEnabled() const { return GetBoolProperty("email:enable"); }
    bool IsDocPropsCopy() const { return GetBoolProperty("docprops:copy"); }
    bool IsDocPropsOverwrite() const { return GetBoolProperty("docprops:overwrite"); }
    void SetDocPropsCopy(bool copy) { SetProperty("docprops:copy", copy ? "yes" : "no"); }

    int GetTotalPages() const;
    CStringA GetPartName() const;
    int PositionOfPage(int page, int pageCount) const;
    int PageAtPosition(int position, int pageCount) const;
    bool RemoveOverlappingRanges(const CGroupOfPageRanges &other);
    void MergeAdjacentRanges();
    bool ReadFromCabinet(ASCab cab);
    void ReadFromSubCabinet(ASCab parent, const char *key);
};

// The group that holds the page and its position there; the preferred group (index in) wins,
// otherwise the last group that holds it. The index becomes -1 when none does.
bool FindGroupOfPage(const CArray<CGroupOfPageRanges> &groups, int page, int pageCount, int &position, int &groupIndex);
