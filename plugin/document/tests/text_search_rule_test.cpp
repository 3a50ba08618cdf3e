// Text search rules over small PDFs: page selections, stop-on-match between rules, areas on
// turned pages, formats and format directives, progress, and the rule's cabinet form; page
// expressions and page selections on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/PageSelection.h"
#include "plugin/document/TextSearchRule.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// The monitor callbacks are captureless lambdas that become plain function pointers, so they write
// to a static instance of this struct.
struct Progress {
    std::vector<int> values;
    std::vector<std::string> texts;
    int begins = 0, ends = 0;
};

class RuleFixture : public HostFixture {
protected:
    // Page i (zero-based) reads "Page i+1 Invoice No. 10i", so page 0 holds "Invoice No. 100". The
    // extra text goes only on page 0, and the rotation only on page 1.
    void open(int pages, const std::string &extraOnPage0 = std::string(), int rotateSecond = 0) {
        TestPdf pdf;
        for (int i = 0; i < pages; ++i) {
            TestPdfPage page;
            page.content = TextAt(72, 700, 12, "Page " + std::to_string(i + 1) + " Invoice No. 10" + std::to_string(i));
            if (i == 0)
                page.content += extraOnPage0;
            if (i == 1)
                page.rotate = rotateSecond;
            pdf.pages.push_back(page);
        }
        m_path = uniqueTempPath("rules.pdf");
        writeFile(m_path, pdf.bytes());
        ASSERT_TRUE(m_doc.Open(PosixPathToWindowsW(m_path)));
    }
    // The document is closed before its file is unlinked.
    void TearDown() override {
        m_doc.Close();
        ::unlink(m_path.c_str());
    }
    static CTextSearchRule rule(const char16_t *pattern) {
        CTextSearchRule r;
        r.m_pattern = pattern;
        return r;
    }
    // Pairs each hit's zero-based page with its formatted text.
    static std::vector<std::pair<int, std::u16string>> hits(const CTextSearchRule &r) {
        std::vector<std::pair<int, std::u16string>> out;
        for (const CFindTextEntryW &h : r.m_hits)
            out.emplace_back(h.page, h.text.Str());
        return out;
    }
    CAcrobatDoc m_doc;
    std::string m_path;
};

} // namespace

TEST_F(RuleFixture, SelectionsStopOnMatchAndFormats) {
    open(3);
    CArray<CTextSearchRule> rules;
    // An empty rule list makes SearchRules return false.
    EXPECT_FALSE(m_doc.SearchRules(rules, false));

    // The format \1 keeps only the captured digits, so page 0 yields "100".
    CTextSearchRule number = rule(u"Invoice No\\. (\\d+)");
    number.m_format = u"\\1";
    // Once this rule matches on a page, the later rules are not tried on that page.
    number.m_stopSearchOnMatch = true;
    CTextSearchRule odd = rule(u"Page \\d");
    // Mode 1 applies the subset. Subset 1 keeps one-based odd pages, which are zero-based 0 and 2.
    odd.m_pageSelection.selectionMode = 1;
    odd.m_pageSelection.pageSubset = 1;
    // The format directive inside the pattern wins over m_format: "#\1#" gives "#100#" and
    // "ignored" is never used.
    CTextSearchRule directive = rule(u"(?#format=#\\1#)No\\. (\\d+)");
    directive.m_format = u"ignored";
    rules.Add(number);
    rules.Add(odd);
    rules.Add(directive);
    ASSERT_TRUE(m_doc.SearchRules(rules, false));
    using Hits = std::vector<std::pair<int, std::u16string>>;
    EXPECT_EQ(hits(rules[0]), (Hits{{0, u"100"}, {1, u"101"}, {2, u"102"}}));
    EXPECT_TRUE(rules[1].m_hits.IsEmpty()); // the first rule stopped the search on each page
    EXPECT_TRUE(rules[2].m_hits.IsEmpty());
    CStringW path;
    m_doc.GetFilePathW(path);
    EXPECT_EQ(rules[0].m_hits[0].source, path);
    // The hit records the document's file path as its source, and patternIndex is -1.
    EXPECT_EQ(rules[0].m_hits[0].patternIndex, -1);
    EXPECT_GT(rules[0].m_hits[0].bounds.right, rules[0].m_hits[0].bounds.left);

    rules[0].m_stopSearchOnMatch = false;
    for (CTextSearchRule &r : rules)
        r.m_hits.RemoveAll();
    ASSERT_TRUE(m_doc.SearchRules(rules, false));
    EXPECT_EQ(hits(rules[1]), (Hits{{0, u"Page 1"}, {2, u"Page 3"}}));
    EXPECT_EQ(hits(rules[2]), (Hits{{0, u"#100#"}, {1, u"#101#"}, {2, u"#102#"}}));

    // With mode 0 the stored subset does not count.
    rules[1].m_pageSelection.selectionMode = 0;
    rules[1].m_hits.RemoveAll();
    ASSERT_TRUE(m_doc.SearchRules(rules, false));
    EXPECT_EQ(rules[1].m_hits.GetSize(), 3);
}

TEST_F(RuleFixture, ProgressAndTheWordFinderOfLongDocuments) {
    open(17);
    // Static, so the captureless callbacks can reach it; it is reset for each run.
    static Progress progress;
    progress = Progress();
    ASProgressMonitorRec monitor;
    monitor.beginOperation = [](void *) { ++progress.begins; };
    monitor.endOperation = [](void *) { ++progress.ends; };
    // Expected values are 1, 5, 9, 13, 17: every fourth page from page one, and the last page is
    // included.
    monitor.setCurrValue = [](ASInt32 v, void *) { progress.values.push_back(v); };
    monitor.setText = [](ASText t, void *) {
        char *s = HostTextToStringA(t);
        progress.texts.push_back(s);
        // The converted text is released with the host's ASfree after it is copied into the
        // vector.
        gCoreHFT->ASfree(s);
    };
    // The monitor lives on the stack and is only used during the SearchRules call below.
    m_doc.m_progressMonitor = &monitor;
    CArray<CTextSearchRule> rules;
    rules.Add(rule(u"Invoice No\\. \\d+"));
    ASSERT_TRUE(m_doc.SearchRules(rules, false));
    EXPECT_EQ(rules[0].m_hits.GetSize(), 17); // pages after the renewal at 15 are searched too
    EXPECT_EQ(progress.values, (std::vector<int>{1, 5, 9, 13, 17}));
    ASSERT_GE(progress.texts.size(), 2u);
    EXPECT_EQ(progress.texts[0], "Searching text...");
    EXPECT_EQ(progress.texts[1], "Processing page 1 out of 17");
    EXPECT_EQ(progress.begins, 1);
    EXPECT_EQ(progress.ends, 1);
}

TEST_F(RuleFixture, AreaOnATurnedPage) {
    open(2, "", 90);
    // The second page is turned by 90 degrees: its text line runs up the displayed page's left
    // side. An area over the displayed bottom-left corner finds it; one over the top does not.
    CArray<CTextSearchRule> rules;
    CTextSearchRule inArea = rule(u"Invoice");
    inArea.m_useArea = true;
    // The coordinates are 16.16 fixed point, so 792 << 16 is 792.0 points. Mode 1 with firstPage 1
    // (zero-based) limits the search to the turned page only.
    inArea.m_area = ASFixedRect{ASFixed(0), ASFixed(0), ASFixed(792 << 16), ASFixed(612 << 16)};
    inArea.m_pageSelection.selectionMode = 1;
    inArea.m_pageSelection.firstPage = 1;
    CTextSearchRule outside = inArea;
    // The same rule copied, with only the fourth coordinate changed from 612 to 100; this area
    // misses the text.
    outside.m_area = ASFixedRect{ASFixed(0), ASFixed(0), ASFixed(792 << 16), ASFixed(100 << 16)};
    rules.Add(inArea);
    rules.Add(outside);
    ASSERT_TRUE(m_doc.SearchRules(rules, false));
    EXPECT_EQ(rules[0].m_hits.GetSize(), 1);
    EXPECT_EQ(rules[1].m_hits.GetSize(), 0);
}

TEST_F(RuleFixture, RuleCabinetAndCopies) {
    ASCab cab = gASExtraHFT->ASCabNew();
    CabPutStringW("RegExp", cab, u"abc");
    // The expected "aA <b>" shows that &#65;, the \x0b control character and &lt;/&gt; are decoded
    // when the rule is read.
    CabPutStringW("ActionCode", cab, u"a&#65;\x0b&lt;b&gt;");
    gASExtraHFT->ASCabPutBool(cab, "UseRegExp", false);
    ASCab range = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(range, "PageSelection", 1);
    gASExtraHFT->ASCabPutInt(range, "FirstPage", 2);
    gASExtraHFT->ASCabPutCab(cab, "PageRange", range);
    ASCab custom = gASExtraHFT->ASCabNew();
    gASExtraHFT->ASCabPutInt(custom, "x", 1);
    gASExtraHFT->ASCabPutCab(cab, "CustomFields", custom);
    ASCab parent = gASExtraHFT->ASCabNew();
    // The rule cab is stored under the key "Rule" in a parent cab, and ReadFromCabKey reads it by
    // that key.
    gASExtraHFT->ASCabPutCab(parent, "Rule", cab);

    CTextSearchRule r;
    EXPECT_FALSE(r.ReadFromCabKey(parent, "Missing"));
    ASSERT_TRUE(r.ReadFromCabKey(parent, "Rule"));
    EXPECT_EQ(r.m_pattern, CStringW(u"abc"));
    EXPECT_FALSE(r.m_useRegExp);
    EXPECT_EQ(r.m_actionCode, CStringW(u"aA <b>"));
    EXPECT_EQ(r.m_pageSelection.selectionMode, 1);
    EXPECT_EQ(r.m_pageSelection.firstPage, 2);
    // A page range with no LastPage is read as -1.
    EXPECT_EQ(r.m_pageSelection.lastPage, -1);
    ASSERT_TRUE(r.GetCustomFields());
    {
        // A copied rule gets its own custom-fields cab (a different pointer), and destroying the
        // copy leaves the original's cab intact.
        CTextSearchRule copy(r);
        ASSERT_TRUE(copy.GetCustomFields());
        EXPECT_NE(copy.GetCustomFields(), r.GetCustomFields());
    }
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(r.GetCustomFields(), "x", 0), 1);
    gASExtraHFT->ASCabDestroy(parent); // the rule's own copy stays
    EXPECT_EQ(gASExtraHFT->ASCabGetInt(r.GetCustomFields(), "x", 0), 1);
}

TEST_F(RuleFixture, PageExpressionsAndSelections) {
    open(10);
    struct Case {
        const char *expression;
        bool ok;
        int page;
    } cases[] = {
        {"last", true, 9},    {"LaSt", true, 9},   {"BeforeFirst", true, -1}, {"before first", true, -1},
        {"asfirst", true, -1}, {"3", true, 2},     {"0", false, -1},          {"-1", true, 9},
        {"-100", true, 0},    {"11", false, -1},   {"r:1", true, 9},          {"r:0", true, 10},
        {"r:x", false, -1},   {"x", false, -1},    {"d:nowhere", false, -1},  {"b:none>>2", false, 1},
    };
    for (const Case &c : cases) {
        // 99 marks the starting value. Failing cases still write the page: "0" leaves -1 and
        // "b:none>>2" leaves 1.
        int page = 99;
        // Keywords are case-insensitive, and "beforefirst"/"asfirst" give -1. Numbers are
        // one-based ("3" gives 2). Negative numbers count back from the end ("-1" gives 9), and
        // "-100" is held to 0. "11" is past 10 pages and fails. "r:0" gives 10, one past the last
        // page.
        EXPECT_EQ(m_doc.ParseInsertPosition(c.expression, page), c.ok) << c.expression;
        EXPECT_EQ(page, c.page) << c.expression;
    }

    CPageSelection s;
    s.selectionMode = 1;
    // "last" sets lastPage to 9 and replaces the stored 2; firstPage 7 stays.
    s.lastPageExpression = "last";
    s.firstPage = 7;
    s.lastPage = 2;
    EXPECT_TRUE(ResolvePageSelection(s, m_doc.GetDoc()));
    EXPECT_EQ(s.firstPage, 7);
    EXPECT_EQ(s.lastPage, 9);
    // With 10 pages, "-4" gives page 6. The stored lastPage 2 then lies before it, so the range
    // becomes 2 to 6.
    s.firstPageExpression = "-4";
    s.lastPageExpression = "";
    s.lastPage = 2;
    EXPECT_TRUE(ResolvePageSelection(s, m_doc.GetDoc()));
    EXPECT_EQ(s.firstPage, 2); // a stored last page before the first: the range between them
    EXPECT_EQ(s.lastPage, 6);
    // When an expression cannot be read, resolving fails and the selection then picks no page.
    s.lastPageExpression = "nonsense";
    EXPECT_FALSE(ResolvePageSelection(s, m_doc.GetDoc()));
    for (int p = 0; p < 10; ++p)
        EXPECT_FALSE(IsPageSelected(s, p));
    CPageSelection odd;
    // Subset 1 picks one-based pages 1, 3, 5, which are zero-based 0, 2, 4.
    odd.pageSubset = 1;
    std::vector<bool> picked;
    for (int p = 0; p < 6; ++p)
        picked.push_back(IsPageSelected(odd, p));
    EXPECT_EQ(picked, (std::vector<bool>{true, false, true, false, true, false}));
}
