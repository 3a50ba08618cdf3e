// Named destinations and jumps written by the host, read back by an independent PDF library
// (pikepdf): the tree's keys and values, and the pages the destinations lead to.
#include <gtest/gtest.h>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

using ActionInteropFixture = HostFixture;

// Three blank pages carry named destinations, an open action and a chained remote jump, and an
// outside Python script reads them back.
TEST_F(ActionInteropFixture, DestinationsAndJumpsReadByPikepdf) {
    TestPdf pdf;
    pdf.pages.resize(3);
    TempFile input("in.pdf"), output("out.pdf"), script("check.py");
    ASSERT_TRUE(writeFile(input.path(), pdf.bytes()));
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(input.path())));
    PDDoc d = doc.GetDoc();
    auto atom = [](const char *t) { return gCoreHFT->ASAtomFromString(t); };
    // Keys out of order, so the tree must sort them.
    ASSERT_TRUE(AddNamedDest(d, u"Zeta", MakeViewDest(d, 2, atom("Fit"), ASFixedRect{}, 0), true));
    // FitH keeps only the top, so pikepdf sees [100.0]; 100 << 16 is 100 in 16.16 fixed point.
    ASSERT_TRUE(AddNamedDest(d, u"Alpha", MakeViewDest(d, 0, atom("FitH"), ASFixedRect{0, 100 << 16, 0, 0}, 0), true));
    // Flag false stores the key as UTF-16 with a byte-order mark, so it sorts after both ASCII
    // keys and prints last.
    ASSERT_TRUE(AddNamedDest(d, u"\u00c4rger", MakeViewDest(d, 1, atom("XYZ"), ASFixedRect{20 << 16, 30 << 16, 0, 0}, 0), false));
    CAcrobatAction open;
    // A zoom of 1 << 16 is 1.0, the last number of the expected GoTo line.
    ASSERT_TRUE(open.SetGoToPage(d, 1, atom("XYZ"), ASFixedRect{72 << 16, 700 << 16, 0, 0}, 1 << 16));
    CAcrobatAction remote;
    ASSERT_TRUE(remote.SetGoToRNamed(PosixPathToWindowsW(output.path()), d, u"Alpha"));
    // The remote jump is chained after the open action through its Next entry.
    ASSERT_TRUE(open.PutEntry("Next", remote.m_action));
    ASSERT_TRUE(HostGuard([&] {
        CosObj root = gCosHFT->CosDocGetRoot(gPDModelHFT->PDDocGetCosDoc(d));
        gCosHFT->CosDictPut(root, atom("OpenAction"), open.m_action);
        ASPathName path = MakeHostPathName(PosixPathToWindowsW(output.path()));
        gPDModelHFT->PDDocSave(d, PDSaveFull, path, gCoreHFT->ASGetDefaultFileSys());
        gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), path);
    }));

    // Prints each tree key with its page index, fit type and numbers, then the open action, then
    // the chained jump's file name and destination.
    ASSERT_TRUE(writeFile(script.path(), R"(
import sys, pikepdf
from pikepdf import NameTree
pdf = pikepdf.open(sys.argv[1])
pages = [p.obj.objgen for p in pdf.pages]
tree = NameTree(pdf.Root.Names.Dests)
for key in tree.keys():
    value = tree[key]
    d = value.D if isinstance(value, pikepdf.Dictionary) else value
    print(repr(key), pages.index(d[0].objgen), str(d[1]), [float(x) for x in list(d)[2:]])
oa = pdf.Root.OpenAction
print(str(oa.S), pages.index(oa.D[0].objgen), str(oa.D[1]), [float(x) for x in list(oa.D)[2:]])
nx = oa.Next
print(str(nx.S), str(nx.F.F).rsplit('/', 1)[-1], str(nx.D))
)"));
    CommandResult r = runCommand("/usr/bin/python3 '" + script.path() + "' '" + output.path() + "'");
    ASSERT_EQ(r.exit, 0);
    // Only the last path segment is compared because the script prints just that.
    std::string name = output.path().substr(output.path().rfind('/') + 1);
    EXPECT_EQ(r.out, "'Alpha' 0 /FitH [100.0]\n"
                     "'Zeta' 2 /Fit []\n"
                     "'Ärger' 1 /XYZ [20.0, 30.0, 0.0]\n"
                     "/GoTo 1 /XYZ [72.0, 700.0, 1.0]\n"
                     "/GoToR " + name + " Alpha\n");
}
