// Page searches by lists of patterns, text inside rectangles, and range queries that replace
// page ranges by the pages their texts or attributes find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/PageQueries.h"
#include "plugin/document/PageRanges.h"
#include "plugin/document/TextSearchRule.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

class QueryFixture : public HostFixture {
protected:
    // One line of text per page ("" gives a page without text).
    void open(const std::vector<std::string> &lines) {
        TestPdf pdf;
        for (const std::string &line : lines) {
            TestPdfPage page;
            // An empty line gives a page with a filled square and no text, so that page has
            // content but nothing to match.
            page.content = line.empty() ? std::string("0 g 10 10 5 5 re f\n") : TextAt(72, 700, 12, line);
            pdf.pages.push_back(page);
        }
        m_path = uniqueTempPath("queries.pdf");
        writeFile(m_path, pdf.bytes());
        ASSERT_TRUE(m_doc.Open(PosixPathToWindowsW(m_path)));
    }
    void TearDown() override {
        // The document is closed before its file is unlinked.
        m_doc.Close();
        ::unlink(m_path.c_str());
    }
    // Builds a group with one range whose enabled query has the given target. Both patterns are
    // regular expressions, and the last pattern is empty unless given.
    static CGroupOfPageRanges queried(int target, const char16_t *first, const char16_t *last = u"") {
        CGroupOfPageRanges g;
        CRangeOfPages r;
        r.Query.Enable = true;
        r.Query.Target = target;
        r.Query.FirstPageQuery.Pattern = first;
        r.Query.FirstPageQuery.UseRegExp = true;
        r.Query.LastPageQuery.Pattern = last;
        r.Query.LastPageQuery.UseRegExp = true;
        g.AddRange(r);
        return g;
    }
    static std::vector<std::pair<int, int>> ranges(const CArray<CGroupOfPageRanges> &groups) {
        std::vector<std::pair<int, int>> out;
        for (const CGroupOfPageRanges &g : groups)
            for (const CRangeOfPages &r : g)
                out.emplace_back(r.StartPage, r.StartPage + r.NumPages - 1);
        return out;
    }
    CAcrobatDoc m_doc;
    std::string m_path;
};

} // namespace

TEST_F(QueryFixture, PatternListsFindEveryMatchInOrder) {
    open({"To: a@example.com and b@example.com", "", "Subject: Offer To: c@example.com"});
    CArray<CSearchString> list;
    int tag = 0;
    // The tag pointer travels with every hit of this pattern as its userData.
    list.Add(CSearchString{u"[a-z]+@example\\.com", false, false, &tag});
    list.Add(CSearchString{u"", false, false, nullptr});
    // The empty pattern and the unclosed group produce no hits, yet patternIndex still counts
    // them. That is why the fourth entry reports 3.
    list.Add(CSearchString{u"(unclosed", false, false, nullptr}); // skipped, the others still run
    list.Add(CSearchString{u"subject: \\w+", false, false, nullptr});
    CArray<CFindTextEntryW> hits;
    // Pages 0 to 2 are both inclusive. The empty page 1 gives no hits.
    ASSERT_TRUE(m_doc.FindTextMatches(0, 2, nullptr, false, list, hits));
    std::vector<std::tuple<int, std::u16string, int>> got;
    for (const CFindTextEntryW &h : hits)
        got.emplace_back(h.page, h.text.Str(), h.patternIndex);
    // The lowercase "subject: \w+" matches "Subject: Offer", so this search ignores case with
    // these flags. Hits come page by page and, within a page, pattern by pattern.
    EXPECT_EQ(got, (std::vector<std::tuple<int, std::u16string, int>>{{0, u"a@example.com", 0},
                                                                      {0, u"b@example.com", 0},
                                                                      {2, u"c@example.com", 0},
                                                                      {2, u"Subject: Offer", 3}}));
    EXPECT_EQ(hits[0].userData, &tag);
    EXPECT_EQ(hits[0].source, CStringW(u"[a-z]+@example\\.com"));

    // Inside an area (from the displayed top-left corner) only its text is searched.
    ASFixedRect left{0, ASFixed(80 << 16), ASFixed(190 << 16), ASFixed(100 << 16)};
    ASSERT_TRUE(m_doc.FindTextMatches(0, 0, &left, false, list, hits));
    ASSERT_EQ(hits.GetSize(), 1);
    EXPECT_EQ(hits[0].text, CStringW(u"a@example.com"));
    CStringW text;
    EXPECT_TRUE(m_doc.GetTextInRect(0, left, text, false));
    // The words found inside the area are returned with a trailing space.
    EXPECT_EQ(text, CStringW(u"To: a@example.com "));
    // The document has only three pages, so page 3 fails.
    EXPECT_FALSE(m_doc.GetTextInRect(3, left, text, false));

    CAcrobatDoc empty;
    // An unopened document cannot be searched.
    EXPECT_FALSE(empty.FindTextMatches(0, 0, nullptr, false, list, hits));
}

TEST_F(QueryFixture, RangeQueriesFindPages) {
    // This layout gives three starts and two ends. Target 0 keeps the first match only, target 1
    // makes each match a one-page range, and target 3 runs from each start to the next end. "Start
    // C" has no end and is dropped. ExcludeLastPage stops one page before each end.
    open({"Start A", "body", "End A", "Start B", "body", "body", "End B", "Start C"});
    struct Case {
        CGroupOfPageRanges group;
        bool excludeLast;
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        {queried(0, u"Start"), false, {{0, 0}}},
        {queried(1, u"Start"), false, {{0, 0}, {3, 3}, {7, 7}}},
        {queried(3, u"Start", u"End"), false, {{0, 2}, {3, 6}}},
        {queried(3, u"Start", u"End"), true, {{0, 1}, {3, 5}}},
    };
    for (Case &c : cases) {
        CArray<CGroupOfPageRanges> groups;
        // The cases change the range inside their own group, so each loop pass uses its own
        // setting.
        c.group[0].Query.ExcludeLastPage = c.excludeLast;
        groups.Add(c.group);
        // A first page of 0 and a last of -1 query the whole document.
        ASSERT_TRUE(m_doc.ApplyRangeQueries(groups, 0, -1));
        EXPECT_EQ(ranges(groups), c.expected) << c.group[0].Query.Target;
    }

    // A group whose queries found nothing disappears; a range without a query stays; a first
    // page beyond the document changes nothing.
    CArray<CGroupOfPageRanges> groups;
    groups.Add(queried(1, u"Nowhere"));
    CGroupOfPageRanges fixed = queried(1, u"End");
    CRangeOfPages plain;
    plain.StartPage = 4;
    plain.NumPages = 2;
    fixed.AddRange(plain);
    fixed.Filename = u"part";
    groups.Add(fixed);
    ASSERT_TRUE(m_doc.ApplyRangeQueries(groups, 0, -1));
    ASSERT_EQ(groups.GetSize(), 1);
    EXPECT_EQ(groups[0].Filename, CStringW(u"part"));
    // The found pages 2 and 6 replace the queried range, and the plain range 4..5 follows them
    // unchanged. The group's Filename survives, while the group with no matches is removed.
    EXPECT_EQ(ranges(groups), (std::vector<std::pair<int, int>>{{2, 2}, {6, 6}, {4, 5}}));
    CArray<CGroupOfPageRanges> late;
    late.Add(queried(1, u"Start"));
    ASSERT_TRUE(m_doc.ApplyRangeQueries(late, 20, -1));
    // Starting at page 20 of eight, nothing is searched and the range is left with no pages.
    EXPECT_EQ(late[0][0].NumPages, 0);

    // Padding: the last of an odd number of found pages is padded.
    CArray<CGroupOfPageRanges> padded;
    padded.Add(queried(1, u"Start"));
    padded[0][0].PadToEvenNumberOfPages = true;
    ASSERT_TRUE(m_doc.ApplyRangeQueries(padded, 0, -1));
    ASSERT_EQ(padded[0].GetSize(), 3);
    EXPECT_FALSE(padded[0][1].PadToEvenNumberOfPages);
    // Three pages are found, an odd count, so only the last of the resulting ranges is padded.
    EXPECT_TRUE(padded[0][2].PadToEvenNumberOfPages);
}
