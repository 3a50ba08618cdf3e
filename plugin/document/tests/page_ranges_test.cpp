// Page ranges and groups: the arithmetic of actual pages, position lookups both ways, merging,
// overlaps, properties, and reading from cabinets with their failures.
#include <gtest/gtest.h>

#include "plugin/document/PageRanges.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/tests/HostFixture.h"

namespace {

CRangeOfPages range(int start, int count, int options) {
    CRangeOfPages r;
    r.StartPage = start;
    r.NumPages = count;
    r.Options = options;
    // UpdateActualPages derives FirstPage, LastPage, NumActualPages and Step from the start, count
    // and options.
    r.UpdateActualPages();
    return r;
}

} // namespace

// StartPage is zero-based. 0x02 keeps even one-based page numbers and 0x01 keeps odd ones. Start 3
// with count 4 covers pages 4..7, whose odd pages 5 and 7 are indexes 4 and 6. When FirstPage
// passes LastPage, as with 6 and 5, there are no actual pages.
TEST(PageRanges, ActualPagesAsTabled) {
    struct Case {
        int start, count, options;
        int first, last, actual, step, optionsAfter;
    } cases[] = {
        {0, 10, 0x02, 1, 9, 5, 2, 0x02},  // pages 2, 4, 6, 8, 10
        {0, 10, 0x01, 0, 8, 5, 2, 0x01},  // 1, 3, 5, 7, 9
        {0, 10, 0x03, 0, 9, 10, 1, 0x00}, // both means all, stored back as none
        {4, 1, 0x02, 6, 5, 0, 2, 0x02},   // only page 5, which is odd: nothing
        {2, 5, 0x00, 2, 6, 5, 1, 0x00},
        {3, 4, 0x01, 4, 6, 2, 2, 0x01},   // pages 5 and 7
    };
    for (const Case &c : cases) {
        CRangeOfPages r = range(c.start, c.count, c.options);
        EXPECT_EQ(r.FirstPage, c.first) << c.start << "+" << c.count << "/" << c.options;
        EXPECT_EQ(r.LastPage, c.last) << c.start << "+" << c.count << "/" << c.options;
        EXPECT_EQ(r.NumActualPages, c.actual) << c.start << "+" << c.count << "/" << c.options;
        EXPECT_EQ(r.Step, c.step);
        EXPECT_EQ(r.Options, c.optionsAfter);
    }
}

TEST(PageRanges, LookupsBothWays) {
    // The even pages reversed are indexes 9, 7, 5, 3, 1. Index 8 is not among them, and position 5
    // is past the five pages.
    CRangeOfPages reverse = range(0, 10, 0x02 | 0x04);
    EXPECT_EQ(reverse.PageAtPosition(0, 10), 9);
    EXPECT_EQ(reverse.PageAtPosition(1, 10), 7);
    EXPECT_EQ(reverse.PositionOfPage(7, 10), 1);
    EXPECT_EQ(reverse.PositionOfPage(8, 10), -1);
    EXPECT_EQ(reverse.PageAtPosition(5, 10), -1);

    // These fields are set directly, without UpdateActualPages. With 0x10, FirstPage counts back
    // from the end, so 0 in ten pages is index 9. A FirstPage of 10 falls before the document, so
    // both lookups fail.
    CRangeOfPages fromEnd;
    fromEnd.Options = 0x10;
    fromEnd.FirstPage = 0;
    fromEnd.NumActualPages = 1;
    fromEnd.Step = 1;
    EXPECT_EQ(fromEnd.PageAtPosition(0, 10), 9);
    EXPECT_EQ(fromEnd.PositionOfPage(9, 10), 0);
    fromEnd.FirstPage = 10;
    EXPECT_EQ(fromEnd.PageAtPosition(0, 10), -1);
    EXPECT_EQ(fromEnd.PositionOfPage(9, 10), -1);

    CGroupOfPageRanges group;
    group.AddRange(range(0, 3, 0));
    group.AddRange(range(10, 4, 0));
    // Positions run through the ranges in order. Positions 0..2 are pages 0..2 and 3..6 are pages
    // 10..13, so position 5 is page 12.
    EXPECT_EQ(group.PageAtPosition(5, 20), 12);
    EXPECT_EQ(group.PositionOfPage(12, 20), 5);
    EXPECT_EQ(group.PositionOfPage(5, 20), -1);
    EXPECT_EQ(group.GetTotalPages(), 7);
    // The part name uses one-based pages, from page 0 + 1 to page 13 + 1.
    EXPECT_EQ(group.GetPartName(), CStringA("From_1_To_14"));
    EXPECT_EQ(CGroupOfPageRanges().GetPartName(), CStringA("NoPages"));

    CArray<CGroupOfPageRanges> groups;
    for (int g = 0; g < 4; ++g) {
        CGroupOfPageRanges part;
        if (g == 1 || g == 3)
            part.AddRange(range(2, 3, 0));
        groups.Add(part);
    }
    int position = -1, index = -1;
    EXPECT_TRUE(FindGroupOfPage(groups, 3, 10, position, index));
    // Starting from -1, the lookup reports group 3, the later of the two groups holding page 3.
    EXPECT_EQ(index, 3);
    index = 1;
    EXPECT_TRUE(FindGroupOfPage(groups, 3, 10, position, index));
    EXPECT_EQ(index, 1);
    // Given index 1, which also holds page 3, the lookup keeps it. Page 3 is second in 2..4, so
    // its position is 1.
    EXPECT_EQ(position, 1);
    EXPECT_FALSE(FindGroupOfPage(groups, 8, 10, position, index));
    // No group holds page 8, so the index is reset to -1.
    EXPECT_EQ(index, -1);
}

TEST(PageRanges, MergingOverlapsAndProperties) {
    CGroupOfPageRanges group;
    group.AddRange(range(0, 2, 0));
    group.AddRange(range(2, 3, 0));
    group.AddRange(range(5, 1, 0));
    group.AddRange(range(7, 1, 0)); // not adjacent
    // 0..1, 2..4 and 5 join into 0..5. Page 6 is missing, so 7 stays apart.
    group.MergeAdjacentRanges();
    ASSERT_EQ(group.GetSize(), 2);
    EXPECT_EQ(group[0].StartPage, 0);
    EXPECT_EQ(group[0].NumPages, 6);
    EXPECT_EQ(group[0].NumActualPages, 6);

    CGroupOfPageRanges marked;
    CRangeOfPages a = range(0, 2, 0x08), b = range(2, 2, 0x08);
    a.Watermark = "Draft";
    b.Watermark = "FINAL";
    marked.AddRange(a);
    marked.AddRange(b);
    marked.MergeAdjacentRanges();
    EXPECT_EQ(marked.GetSize(), 2);
    marked[1].Watermark = "DRAFT";
    marked.MergeAdjacentRanges();
    // "Draft" and "FINAL" keep the ranges apart. Once the watermarks differ only in case, the
    // ranges merge.
    EXPECT_EQ(marked.GetSize(), 1);

    // Overlap compares the stored ends only: an enclosing range does not count.
    EXPECT_TRUE(range(2, 4, 0).Overlaps(range(4, 4, 0)));
    // 2..5 has its end 5 inside 4..7. For 0..9, neither end lies inside 3..4.
    EXPECT_FALSE(range(0, 10, 0).Overlaps(range(3, 2, 0)));
    CGroupOfPageRanges other;
    other.AddRange(range(4, 4, 0));
    CGroupOfPageRanges mine;
    mine.AddRange(range(0, 2, 0));
    mine.AddRange(range(2, 4, 0));
    mine.RemoveOverlappingRanges(other);
    // 2..5 overlaps the other group's 4..7 and is removed, so only 0..1 remains.
    EXPECT_EQ(mine.GetSize(), 1);

    group.SetProperty("email:gui", "YES");
    group.SetProperty("email:enable", "true");
    group.SetDocPropsCopy(true);
    EXPECT_TRUE(group.IsEmailGui());
    // Here "YES" turns the flag on, but "true" does not.
    EXPECT_FALSE(group.IsEmailEnabled());
    EXPECT_TRUE(group.IsDocPropsCopy());
    CStringA to("preset");
    EXPECT_FALSE(group.GetEmailTo(to));
    // When no recipient is set, the out string keeps its earlier value.
    EXPECT_EQ(to, CStringA("preset"));
    CGroupOfPageRanges copy;
    copy.Copy(group);
    // Copy brings both the ranges and the properties.
    EXPECT_EQ(copy.GetSize(), 2);
    EXPECT_TRUE(copy.IsEmailGui());
}

class PageRangeCabinets : public HostFixture {};

TEST_F(PageRangeCabinets, GroupsReadFromCabinets) {
    // Makes a query whose first-page query has a pattern and AreaLeft 1.5, and whose last-page
    // query is empty.
    auto queryCab = [] {
        ASCab q = gASExtraHFT->ASCabNew();
        ASCab first = gASExtraHFT->ASCabNew();
        CabPutStringW("Pattern", first, u"Invoice");
        gASExtraHFT->ASCabPutDouble(first, "AreaLeft", 1.5);
        gASExtraHFT->ASCabPutCab(q, "FirstPageQuery", first);
        gASExtraHFT->ASCabPutCab(q, "LastPageQuery", gASExtraHFT->ASCabNew());
        return q;
    };
    ASCab cab = gASExtraHFT->ASCabNew();
    CabPutStringW("FilenameW", cab, u"part\u00e9");
    gASExtraHFT->ASCabPutInt(cab, "NumRanges", 1);
    ASCab r0 = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(r0, "StartPage", 3);
    gASExtraHFT->ASCabPutInt(r0, "LastPage", 7);
    gASExtraHFT->ASCabPutCab(r0, "Query", queryCab());
    gASExtraHFT->ASCabPutCab(cab, "Range0", r0);
    CMapStringToString props;
    props.SetAt("email:to", "a@example.com");
    CabPutStringMapA("Properties", cab, props);

    CGroupOfPageRanges group;
    ASSERT_TRUE(group.ReadFromCabinet(cab));
    EXPECT_EQ(group.Filename, CStringW(u"part\u00e9"));
    ASSERT_EQ(group.GetSize(), 1);
    EXPECT_EQ(group[0].StartPage, 3);
    EXPECT_EQ(group[0].LastPage, 7); // stored, not recomputed
    // The font size is 45 here, though the cabinet does not set it.
    EXPECT_EQ(group[0].WatermarkFontSize, 45);
    EXPECT_EQ(group[0].Query.Target, 0); // a missing key reads 0, not the constructor's 1
    EXPECT_EQ(group[0].Query.FirstPageQuery.Pattern, CStringW(u"Invoice"));
    // 1.5 in 16.16 fixed point is 1.5 × 65536 = 98304, which is 0x18000.
    EXPECT_EQ(group[0].Query.FirstPageQuery.Area.left, ASFixed(0x18000));
    // This is true here, though the cabinet does not set it.
    EXPECT_TRUE(group[0].Query.FirstPageQuery.IncludePagesBeforeFirstMatch);
    CStringA to;
    EXPECT_TRUE(group.GetEmailTo(to));
    EXPECT_EQ(to, CStringA("a@example.com"));

    // A range without "Query", a missing range, too many ranges or attributes: false.
    gASExtraHFT->ASCabRemove(gASExtraHFT->ASCabGetCab(cab, "Range0"), "Query");
    // A range without its "Query" cabinet makes the whole read fail.
    EXPECT_FALSE(group.ReadFromCabinet(cab));
    gASExtraHFT->ASCabPutInt(cab, "NumRanges", 10001);
    EXPECT_FALSE(group.ReadFromCabinet(cab));
    // The read with 10001 ranges fails and leaves the group with no ranges.
    EXPECT_EQ(group.GetSize(), 0);
    ASCab q = queryCab();
    CRangeQuery query;
    gASExtraHFT->ASCabPutInt(q, "NumAttributes", 2);
    // An attribute count with no "PageAttributeArray" fails.
    EXPECT_FALSE(query.ReadFromCabinet(q));
    ASCab attributes = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(attributes, "0", 37);
    gASExtraHFT->ASCabPutCab(q, "PageAttributeArray", attributes);
    EXPECT_TRUE(query.ReadFromCabinet(q));
    // The array holds only key "0", yet the read succeeds with the declared two entries.
    EXPECT_EQ(query.PageAttributeArray.GetSize(), 2);
    gASExtraHFT->ASCabPutInt(q, "NumAttributes", 101);
    // 101 attributes is too many, so the read fails.
    EXPECT_FALSE(query.ReadFromCabinet(q));
    gASExtraHFT->ASCabDestroy(q);
    gASExtraHFT->ASCabDestroy(cab);

    CRangeQuery defined;
    defined.Target = 3;
    defined.FirstPageQuery.Pattern = u"a";
    // Target 3 counts as defined only when both the first and the last patterns are set.
    EXPECT_FALSE(defined.IsDefined());
    defined.LastPageQuery.Pattern = u"b";
    EXPECT_TRUE(defined.IsDefined());
}
