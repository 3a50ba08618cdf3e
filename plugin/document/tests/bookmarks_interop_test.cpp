// Bookmarks copied into a split part, read back by pikepdf: jumps into the part, into another
// part and back into the input file, and named destinations carried over.
#include <gtest/gtest.h>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/Bookmarks.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

using BookmarkInteropFixture = HostFixture;

TEST_F(BookmarkInteropFixture, TransferredBookmarksReadByPikepdf) {
    TestPdf pdf;
    // Six pages, indexes 0 to 5. The parts built below cover pages 0 to 4, so page 5 exists only
    // in the input file.
    pdf.pages.resize(6);
    TempFile input("in.pdf"), output("part0.pdf"), script("check.py");
    ASSERT_TRUE(writeFile(input.path(), pdf.bytes()));
    CAcrobatDoc source;
    ASSERT_TRUE(source.Open(PosixPathToWindowsW(input.path())));
    PDDoc src = source.GetDoc();
    auto atom = [](const char *t) { return gCoreHFT->ASAtomFromString(t); };
    PDBookmarkTable *bm = HostBookmarks();
    PDBookmark root = bm->PDDocGetBookmarkRoot(src);
    // Adds a child with the given title under the parent and gives it the action's host object.
    // The CAcrobatAction only supplies m_action here.
    auto add = [&](PDBookmark parent, const char *title, CAcrobatAction &a) {
        PDBookmark b = bm->PDBookmarkAddNewChild(parent, title, ASInt32(strlen(title)));
        bm->PDBookmarkSetAction(b, a.m_action);
        return b;
    };
    CAcrobatAction toA, toB, toC, toN;
    // An XYZ view at left 10 and top 700. Coordinates are 16.16 fixed values, so 10 << 16 is 10.0.
    ASSERT_TRUE(toA.SetGoToPage(src, 0, atom("XYZ"), ASFixedRect{10 << 16, 700 << 16, 0, 0}, 0));
    // Page 3 is the first page of the second part, and page 5 is in no part. These targets give
    // the three outcomes the output checks for A, B and C.
    ASSERT_TRUE(toB.SetGoToPage(src, 3, atom("Fit"), ASFixedRect{}, 0));
    ASSERT_TRUE(toC.SetGoToPage(src, 5, atom("Fit"), ASFixedRect{}, 0));
    // The named destination points at page 1, inside the first part, so N must still resolve after
    // the copy.
    ASSERT_TRUE(AddNamedDest(src, u"Start", MakeViewDest(src, 1, atom("Fit"), ASFixedRect{}, 0), true));
    ASSERT_TRUE(toN.SetGoToNamedDest(src, u"Start"));
    PDBookmark a = add(root, "A", toA);
    add(a, "N", toN);
    add(root, "B", toB);
    add(root, "C", toC);
    PDColorValueRec red;
    // 1 << 16 is 1.0 in 16.16 fixed point, and the script prints it as the first colour component.
    red.value[0] = 1 << 16;
    bm->PDBookmarkSetColor(a, &red);
    bm->PDBookmarkSetFlags(a, 2);

    // The part files are named inside the input's temporary folder, and only their last path
    // component is compared.
    std::string folder = input.path().substr(0, input.path().rfind('/'));
    CArray<CGroupOfPageRanges> parts;
    // Part 0 holds input pages 0 to 2 and part 1 holds pages 3 and 4. Both odd and even pages are
    // taken, and the actual pages are computed once the fields are set.
    for (int i = 0; i < 2; ++i) {
        CGroupOfPageRanges g;
        g.Filename = PosixPathToWindowsW(folder + "/split" + std::to_string(i) + ".pdf");
        CRangeOfPages r;
        r.StartPage = i * 3;
        r.NumPages = i == 0 ? 3 : 2;
        r.Options = kRangeOddPages | kRangeEvenPages;
        r.UpdateActualPages();
        g.AddRange(r);
        parts.Add(g);
    }
    CAcrobatDoc part;
    ASSERT_TRUE(part.CreateNew());
    // The part is built by copying input pages 0 to 2, the pages of part 0, into an empty
    // document.
    gPDModelHFT->PDDocInsertPages(part.GetDoc(), -1, src, 0, 3);
    // The part carries the file name of group 0, the group it was built from.
    part.m_name = parts[0].Filename;
    ASSERT_TRUE(TransferBookmarks(part, source, 0, parts, true, 0));
    // Saving runs inside HostGuard, and the path object made for the save is released after it.
    ASSERT_TRUE(HostGuard([&] {
        ASPathName path = MakeHostPathName(PosixPathToWindowsW(output.path()));
        gPDModelHFT->PDDocSave(part.GetDoc(), PDSaveFull, path, gCoreHFT->ASGetDefaultFileSys());
        gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), path);
    }));

    // The script walks the outline through First and Next, one line per item. It prints the title
    // and action type, then a page index for an explicit GoTo, the name and its resolved page for
    // a named GoTo, or, for other actions, the last file name component, page number and
    // NewWindow. Colour and flags appear only for items with /C, and the outline's Count comes
    // last.
    ASSERT_TRUE(writeFile(script.path(), R"(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
pages = [p.obj.objgen for p in pdf.pages]
def show(item, depth):
    while item is not None:
        a = item.A
        line = '  ' * depth + str(item.Title) + ' ' + str(a.S)
        if a.S == '/GoTo' and isinstance(a.D, pikepdf.Array):
            line += ' page %d %s' % (pages.index(a.D[0].objgen), a.D[1])
        elif a.S == '/GoTo':
            line += ' name ' + str(a.D)
            d = pikepdf.NameTree(pdf.Root.Names.Dests)[str(a.D)]
            line += ' -> page %d' % pages.index(d.D[0].objgen)
        else:
            line += ' %s page %d new window %s' % (str(a.F.F).rsplit('/', 1)[-1], int(a.D[0]), bool(a.NewWindow))
        if '/C' in item:
            line += ' colour %s flags %d' % ([float(x) for x in item.C], int(item.F))
        print(line)
        if '/First' in item:
            show(item.First, depth + 1)
        item = item.get('/Next')
show(pdf.Root.Outlines.First, 0)
print(int(pdf.Root.Outlines.Count))
)"));
    // Needs python3 with pikepdf at that path. A nonzero exit fails the test before the output is
    // compared.
    CommandResult r = runCommand("/usr/bin/python3 '" + script.path() + "' '" + output.path() + "'");
    ASSERT_EQ(r.exit, 0);
    std::string inputName = input.path().substr(input.path().rfind('/') + 1);
    // A keeps its XYZ view, colour and flags, and N's name still leads to page 1. B, at input page
    // 3, becomes a remote jump to page 0 of split1.pdf. C, at input page 5 outside both parts,
    // jumps back into the input file at page 5. The Count of 4 includes N under A.
    EXPECT_EQ(r.out, "A /GoTo page 0 /XYZ colour [1.0, 0.0, 0.0] flags 2\n"
                     "  N /GoTo name Start -> page 1\n"
                     "B /GoToR split1.pdf page 0 new window False\n"
                     "C /GoToR " + inputName + " page 5 new window False\n"
                     "4\n");
}
