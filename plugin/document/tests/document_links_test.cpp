// The walk over link annotations and the rewriting of a split part's links, on a small document
// whose links are page actions.
#include <gtest/gtest.h>

#include <tuple>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/PageRanges.h"
#include "plugin/document/PageSelection.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Builds a link annotation at a fixed rectangle whose action is a Named action with the given
// name, such as NextPage.
std::string namedLink(const char *name) {
    return std::string("<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /A << /S /Named /N /") + name + " >> >>";
}

// Six pages. Page 0 holds a Named link, a text note and a URI link at indexes 0 to 2, pages 2 and
// 3 hold one Named link each, and the others hold none.
class LinkFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        TestPdf pdf;
        pdf.pages.resize(6);
        pdf.pages[0].annots = {namedLink("NextPage"), "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>",
                               "<< /Type /Annot /Subtype /Link /Rect [60 60 90 90] /A << /S /URI /URI (http://x.test/) >> >>"};
        pdf.pages[2].annots = {namedLink("PrevPage")};
        pdf.pages[3].annots = {namedLink("LastPage")};
        ASSERT_TRUE(writeFile(m_file.path(), pdf.bytes()));
        ASSERT_TRUE(m_doc.Open(PosixPathToWindowsW(m_file.path())));
    }
    using Visit = std::tuple<int, int, bool>;
    // Records each visited link as page, annotation index and the highest flag. The callback
    // returns false on the stop page, which ends the walk after that visit.
    std::vector<Visit> walk(const CPageSelection &selection, int stopAtPage = -1, bool *ok = nullptr) {
        struct Data {
            std::vector<Visit> visits;
            int stop;
        } data{{}, stopAtPage};
        bool result = m_doc.EnumLinkAnnots(
            selection,
            [](int page, int index, bool highest, PDAnnot, void *d) {
                auto *data = static_cast<Data *>(d);
                data->visits.emplace_back(page, index, highest);
                return page != data->stop;
            },
            nullptr, &data);
        if (ok)
            *ok = result;
        return data.visits;
    }
    TempFile m_file{"links.pdf"};
    CAcrobatDoc m_doc;
};

} // namespace

TEST_F(LinkFixture, WalkVisitsLinksFromTheHighestIndexAndStops) {
    CPageSelection all;
    bool ok = false;
    // The text note at index 1 is skipped. On page 0 the URI link at index 2 comes first and is
    // the only one marked highest, then index 0 follows.
    std::vector<Visit> every = {{0, 2, true}, {0, 0, false}, {2, 0, true}, {3, 0, true}};
    EXPECT_EQ(walk(all, -1, &ok), every);
    EXPECT_TRUE(ok);
    CPageSelection window;
    window.selectionMode = 1; // no window shows the document: every page
    EXPECT_EQ(walk(window), every);
    // Stopping at page 2 still records that page's link, and nothing after it.
    EXPECT_EQ(walk(all, 2), (std::vector<Visit>{{0, 2, true}, {0, 0, false}, {2, 0, true}}));
    CPageSelection tail;
    tail.selectionMode = 2;
    tail.firstPage = 2;
    // A last page of 40, beyond the six pages, still yields the links of pages 2 and 3.
    tail.lastPage = 40;
    EXPECT_EQ(walk(tail), (std::vector<Visit>{{2, 0, true}, {3, 0, true}}));
    tail.pageSubset = 2; // even page numbers: indexes 1, 3, 5
    EXPECT_EQ(walk(tail), (std::vector<Visit>{{3, 0, true}}));
    tail.firstPage = 6;
    // Starting at 6 visits nothing, and the walk reports false.
    EXPECT_TRUE(walk(tail, -1, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(LinkFixture, PartLinksLeadIntoThePartOrToOtherParts) {
    CArray<CGroupOfPageRanges> parts;
    for (int i = 0; i < 2; ++i) {
        CGroupOfPageRanges g;
        g.Filename = PosixPathToWindowsW("/tmp/out/part" + std::to_string(i) + ".pdf");
        CRangeOfPages r;
        // Part 0 covers input pages 0 to 2 and part 1 covers pages 3 to 5, under file names in one
        // folder.
        r.StartPage = 3 * i;
        r.NumPages = 3;
        r.Options = kRangeOddPages | kRangeEvenPages;
        r.UpdateActualPages();
        g.AddRange(r);
        parts.Add(g);
    }
    // Parts as page extraction builds them: an extra first page, then the part's input pages
    // with their links.
    auto open = [&](CAcrobatDoc &doc, TempFile &file, std::vector<std::vector<std::string>> annots, int index) {
        TestPdf pdf;
        pdf.pages.resize(annots.size());
        for (size_t i = 0; i < annots.size(); ++i)
            pdf.pages[i].annots = annots[i];
        ASSERT_TRUE(writeFile(file.path(), pdf.bytes()));
        ASSERT_TRUE(doc.Open(PosixPathToWindowsW(file.path())));
        doc.m_name = parts[index].Filename;
    };
    // Reads the action of one annotation on one page of a part into a, bound to that part's
    // document.
    auto actionOn = [](CAcrobatDoc &doc, int pageIndex, int annotIndex, CAcrobatAction &a) {
        CAcrobatPage page;
        ASSERT_TRUE(doc.AcquirePage(page, pageIndex));
        a.m_doc = doc.GetDoc();
        a.m_action = gPDModelHFT->PDLinkAnnotGetAction(gPDModelHFT->PDPageGetAnnot(page.GetPage(), annotIndex));
    };
    TempFile firstFile("part0.pdf"), secondFile("part1.pdf");
    CAcrobatDoc first, second;
    // In the first part, page 1 is input page 0 with NextPage and a URI link, and page 3 is input
    // page 2 with PrevPage and LastPage.
    open(first, firstFile,
         {{}, {namedLink("NextPage"), "<< /Type /Annot /Subtype /Link /Rect [60 60 90 90] /A << /S /URI /URI (http://x.test/) >> >>"},
          {}, {namedLink("PrevPage"), namedLink("LastPage")}},
         0);
    // In the second part, page 1 is input page 3 with LastPage and FirstPage, and page 3 is input
    // page 5 with NextPage.
    open(second, secondFile, {{}, {namedLink("LastPage"), namedLink("FirstPage")}, {}, {namedLink("NextPage")}}, 1);
    // The input document rewrites each part's Named links by part index. Targets inside the part
    // become GoTo actions counted with the extra first page. Targets in the other part become
    // GoToR actions naming that part's file and the page's position in it.
    ASSERT_TRUE(m_doc.UpdatePartLinks(first, 0, parts));
    ASSERT_TRUE(m_doc.UpdatePartLinks(second, 1, parts));

    struct Case {
        CAcrobatDoc *doc;
        int page, annot;
        const char *subtype;
        int target;
        const char *file;
    } cases[] = {
        {&first, 1, 0, "GoTo", 2, nullptr},        // input 0 -> 1: position 1, page 2 with the extra page
        {&first, 1, 1, "URI", -1, nullptr},        // left alone
        {&first, 3, 0, "GoTo", 2, nullptr},        // input 2 -> 1
        {&first, 3, 1, "GoToR", 2, "part1.pdf"},   // input 5 is position 2 of part 1
        {&second, 1, 0, "GoTo", 3, nullptr},       // input 3 -> 5: position 2
        {&second, 1, 1, "GoToR", 0, "part0.pdf"},  // input 0
        {&second, 3, 0, "GoTo", 3, nullptr},       // the last input page stays the last
    };
    // Each case checks the action subtype, then the target page only where one is given, and the
    // file only for remote jumps.
    for (const Case &c : cases) {
        CAcrobatAction a;
        actionOn(*c.doc, c.page, c.annot, a);
        SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.annot));
        EXPECT_STREQ(gCoreHFT->ASAtomGetString(gPDModelHFT->PDActionGetSubtype(a.m_action)), c.subtype);
        int target = -1;
        if (c.target >= 0) {
            ASSERT_TRUE(a.GetTargetPage(target));
            EXPECT_EQ(target, c.target);
        }
        if (c.file) {
            // The F dictionary of the action holds only the file name, such as part1.pdf, without
            // the folder of the part's full name.
            EXPECT_EQ(std::string(GetCosTextA(gCosHFT->CosDictGet(a.GetEntry("F"), gCoreHFT->ASAtomFromString("F")))), c.file);
        }
    }
}

TEST_F(HostFixture, LinksGetNamedDestinationsAfterTheirText) {
    TestPdf pdf;
    pdf.pages.resize(6);
    // Page 0 shows Chapter twice, at y 700 and 600. Links a and b lie over those words, c over an
    // empty area, and a fourth link already jumps to the named destination Known.
    pdf.pages[0].content = TextAt(72, 700, 12, "Chapter") + TextAt(72, 600, 12, "Chapter");
    const char *link = "<< /Type /Annot /Subtype /Link /Rect [%d %d %d %d] >>";
    char a[128], b[128], c[128];
    std::snprintf(a, sizeof a, link, 70, 695, 130, 712);
    std::snprintf(b, sizeof b, link, 70, 595, 130, 612);
    std::snprintf(c, sizeof c, link, 300, 300, 340, 340);
    pdf.pages[0].annots = {a, b, c, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A << /S /GoTo /D (Known) >> >>"};
    TempFile file("naming.pdf");
    ASSERT_TRUE(writeFile(file.path(), pdf.bytes()));
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(file.path())));
    PDDoc d = doc.GetDoc();
    auto fit = gCoreHFT->ASAtomFromString("Fit");
    ASSERT_TRUE(AddNamedDest(d, u"Known", MakeViewDest(d, 1, fit, ASFixedRect{}, 0), true));
    CAcrobatPage page;
    ASSERT_TRUE(doc.AcquirePage(page, 0));
    // Links 0 to 2 get plain GoTo actions to zero-based pages 4, 2 and 4, while the fourth keeps
    // its named jump.
    int targets[] = {4, 2, 4};
    for (int i = 0; i < 3; ++i) {
        CAcrobatAction go;
        ASSERT_TRUE(go.SetGoToPage(d, targets[i], fit, ASFixedRect{}, 0));
        dynamic_cast<PDBookmarkTable *>(gPDModelHFT)->PDLinkAnnotSetAction(gPDModelHFT->PDPageGetAnnot(page.GetPage(), i), go.m_action);
    }
    CAcrobatDoc::LinkNamingCounts counts;
    // The default selection covers the whole document. All four links are GoTo, three are
    // converted, and the one already naming Known is only counted.
    ASSERT_TRUE(doc.ConvertLinksToNamedDests(CPageSelection(), counts));
    EXPECT_EQ(counts.goToLinks, 4);
    EXPECT_EQ(counts.converted, 3);
    EXPECT_EQ(counts.alreadyNamed, 1);
    // Links are visited from the highest index: the blank link first, then the lower "Chapter".
    const char16_t *names[] = {u"Chapter+", u"Chapter", u"Page 5"};
    // Each converted link now holds a name that resolves to the page its action had. The blank
    // link's 'Page 5' is one-based for page index 4, and the upper link, visited last, gets
    // 'Chapter+' because 'Chapter' is taken by then.
    for (int i = 0; i < 3; ++i) {
        CStringW name;
        ASSERT_TRUE(GetNamedDestNameW(gPDModelHFT->PDLinkAnnotGetAction(gPDModelHFT->PDPageGetAnnot(page.GetPage(), i)), name));
        EXPECT_EQ(name, CStringW(names[i])) << i;
        PDViewDest dest = nullptr;
        ASSERT_TRUE(GetNamedDestW(d, name, dest));
        ASInt32 p = -1;
        // Only the page of the destination is read, to compare it with the link's target.
        HostActions()->PDViewDestGetAttr(dest, &p, nullptr, nullptr, nullptr);
        EXPECT_EQ(p, targets[i]);
    }
}
