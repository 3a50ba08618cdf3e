// Actions and destinations on small hand-written PDFs: building jumps into the document and into
// other files, reading where actions lead, editing their entries, and the named destinations.
#include <gtest/gtest.h>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// The fixed value with only the top bit set, used to mark a coordinate that is not given.
constexpr ASFixed kUnset = ASFixed(0x80000000u);
ASAtom atom(const char *t) { return gCoreHFT->ASAtomFromString(t); }

// Each test gets a fresh three-page document on disk, opened before the test and deleted after.
class ActionFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        TestPdf pdf;
        pdf.pages.resize(3);
        m_path = uniqueTempPath("actions.pdf");
        writeFile(m_path, pdf.bytes());
        ASSERT_TRUE(m_doc.Open(PosixPathToWindowsW(m_path)));
        m_cos = gPDModelHFT->PDDocGetCosDoc(m_doc.GetDoc());
    }
    void TearDown() override { ::unlink(m_path.c_str()); }

    // An action dictionary of that subtype with the further entries given.
    PDAction action(const char *subtype) {
        PDAction a = HostActions()->PDActionNew(m_doc.GetDoc(), atom(subtype));
        return a;
    }
    // The string takes an explicit length, so bytes after an embedded zero are kept.
    CosObj string(const std::string &bytes) { return gCosHFT->CosNewString(m_cos, false, bytes.data(), ASInt32(bytes.size())); }
    CosObj dict() { return HostCosEdit()->CosNewDict(m_cos, false, 4); }

    std::string m_path;
    CAcrobatDoc m_doc;
    CosDoc m_cos = nullptr;
};

// Uses the reported length, not a terminator, so UTF-16 strings with zero bytes compare whole.
std::string stringOf(CosObj obj) {
    ASInt32 n = 0;
    const char *bytes = gCosHFT->CosStringValue(obj, &n);
    return std::string(bytes, size_t(n));
}

} // namespace

TEST(ActionFunctions, TypeAtomsAndPageAssignments) {
    // Atoms need a host.
    HostApplication host;
    std::string reason;
    ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason));
    // Codes 0, 1 and 13 all give GoTo, and the unknown code -1 also falls back to GoTo.
    struct { int code; const char *type; } types[] = {{0, "GoTo"}, {1, "GoTo"}, {2, "GoToR"}, {7, "URI"}, {12, "GoToE"}, {13, "GoTo"}, {-1, "GoTo"}};
    for (auto &t : types)
        EXPECT_STREQ(gCoreHFT->ASAtomGetString(GetActionTypeAtom(t.code)), t.type) << t.code;

    struct { const char *text; bool ok; int page; } scripts[] = {
        {"this.pageNum   = 5;", true, 5}, {"this.pageNum=-2", true, -2}, {"this.pageNum;", false, 0},
        {"pageNum = 3", false, 0},        {"this.pageNum =", false, 0},  {nullptr, false, 0}};
    for (auto &s : scripts) {
        int page = 0;
        EXPECT_EQ(ParsePageNumAssignment(s.text, page), s.ok) << (s.text ? s.text : "null");
        if (s.ok) {
            EXPECT_EQ(page, s.page);
        }
    }
}

TEST_F(ActionFixture, GoToPageWritesCoordinatesAsGivenAndReadsBack) {
    PDDoc doc = m_doc.GetDoc();
    CAcrobatAction a;
    ASFixedRect unset{kUnset, kUnset, kUnset, kUnset};
    // XYZ writes an array of five: the page, the fit name, left, top and zoom.
    ASSERT_TRUE(a.SetGoToPage(doc, 1, atom("XYZ"), unset, 0));
    CosObj d = a.GetEntry("D");
    ASSERT_EQ(HostCosEdit()->CosArrayLength(d), 5);
    // Preset values show that GetTarget overwrites both outputs.
    int page = -5;
    ASFixedRect rect{1, 2, 3, 4};
    ASSERT_TRUE(a.GetTarget(page, rect));
    EXPECT_EQ(page, 1);
    EXPECT_EQ(rect.left, kUnset); // the marker survives the trip through the file's number
    EXPECT_EQ(rect.top, kUnset);

    CAcrobatAction fitH;
    ASSERT_TRUE(fitH.SetGoToPage(doc, 2, atom("FitH"), ASFixedRect{0, 500 << 16, 0, 0}, 0));
    ASSERT_TRUE(fitH.GetTarget(page, rect));
    EXPECT_EQ(page, 2);
    EXPECT_EQ(rect.top, 500 << 16);
    // FitH stores only a top, so the left comes back as the unset marker.
    EXPECT_EQ(rect.left, kUnset);

    // XYZ with zoom 0: lefts do not matter, tops do.
    PDViewDest x1 = MakeViewDest(doc, 0, atom("XYZ"), ASFixedRect{10 << 16, 700 << 16, 0, 0}, 0);
    PDViewDest x2 = MakeViewDest(doc, 0, atom("XYZ"), ASFixedRect{90 << 16, 700 << 16, 0, 0}, 0);
    PDViewDest x3 = MakeViewDest(doc, 0, atom("XYZ"), ASFixedRect{10 << 16, 600 << 16, 0, 0}, 0);
    // With zoom 2 the left counts, so z1 and z2, which differ only in left, are not equal.
    PDViewDest z2 = MakeViewDest(doc, 0, atom("XYZ"), ASFixedRect{90 << 16, 700 << 16, 0, 0}, 2 << 16);
    PDViewDest z1 = MakeViewDest(doc, 0, atom("XYZ"), ASFixedRect{10 << 16, 700 << 16, 0, 0}, 2 << 16);
    PDViewDest p1 = MakeViewDest(doc, 1, atom("XYZ"), ASFixedRect{10 << 16, 700 << 16, 0, 0}, 0);
    EXPECT_TRUE(ViewDestsEqual(doc, x1, x2));
    EXPECT_FALSE(ViewDestsEqual(doc, x1, x3));
    EXPECT_FALSE(ViewDestsEqual(doc, z1, z2));
    EXPECT_FALSE(ViewDestsEqual(doc, x1, p1));
    EXPECT_FALSE(ViewDestsEqual(doc, x1, fitH.GetEntry("D")));
}

TEST_F(ActionFixture, TargetsOfOtherKindsAndScripts) {
    int page = 0;
    // An action with no page target still succeeds, with page -1 and every side unset.
    CAcrobatAction launch;
    launch.m_doc = m_doc.GetDoc();
    launch.m_action = action("Launch");
    ASFixedRect rect{};
    EXPECT_TRUE(launch.GetTarget(page, rect));
    EXPECT_EQ(page, -1);
    EXPECT_EQ(rect.left, kUnset);
    EXPECT_EQ(rect.bottom, kUnset);

    CAcrobatAction js;
    js.m_doc = m_doc.GetDoc();
    js.m_action = action("JavaScript");
    ASSERT_TRUE(js.PutEntry("JS", string("app.alert(1);")));
    // A script with no page assignment yields no target page.
    EXPECT_FALSE(js.GetTargetPage(page));
    ASSERT_TRUE(js.PutEntry("JS", string("this.pageNum = 2;")));
    EXPECT_TRUE(js.GetTargetPage(page));
    EXPECT_EQ(page, 2);

    // An action with no dictionary fails on every call, and the file-path error names the cause.
    CAcrobatAction empty;
    EXPECT_FALSE(empty.GetTarget(page, rect));
    EXPECT_EQ(page, -1);
    EXPECT_FALSE(empty.PutEntry("X", string("x")));
    CStringW path, error;
    EXPECT_FALSE(empty.GetFilePath(path, error));
    EXPECT_EQ(error, CStringW(u"No action specified."));
    EXPECT_FALSE(launch.GetFilePath(path, error));
    EXPECT_EQ(error, CStringW(u"Destination file is not specified."));
}

TEST_F(ActionFixture, NextActionsNewWindowAndFileNames) {
    CAcrobatAction a;
    a.m_doc = m_doc.GetDoc();
    a.m_action = action("Launch");
    CArray<PDAction> next;
    // An empty Next array yields no actions and returns false.
    ASSERT_TRUE(a.PutEntry("Next", HostCosEdit()->CosNewArray(m_cos, false, 0)));
    EXPECT_FALSE(GetNextActions(a.m_action, next));
    EXPECT_EQ(next.GetSize(), 0);
    CosObj list = HostCosEdit()->CosNewArray(m_cos, false, 2);
    HostCosEdit()->CosArrayPut(list, 0, action("URI"));
    HostCosEdit()->CosArrayPut(list, 1, action("Named"));
    ASSERT_TRUE(a.PutEntry("Next", list));
    ASSERT_TRUE(GetNextActions(a.m_action, next));
    ASSERT_EQ(next.GetSize(), 2);
    EXPECT_STREQ(gCoreHFT->ASAtomGetString(gPDModelHFT->PDActionGetSubtype(next[1])), "Named");

    // NewWindow: 0 removes (nothing to remove is fine), 1 true, 2 false, others refused.
    EXPECT_TRUE(a.SetNewWindow(0));
    EXPECT_EQ(gCosHFT->CosObjGetType(a.GetEntry("NewWindow")), CosNull);
    EXPECT_TRUE(a.SetNewWindow(2));
    EXPECT_EQ(gCosHFT->CosObjGetType(a.GetEntry("NewWindow")), CosBoolean);
    EXPECT_TRUE(a.SetNewWindow(0));
    EXPECT_EQ(gCosHFT->CosObjGetType(a.GetEntry("NewWindow")), CosNull);
    EXPECT_FALSE(a.SetNewWindow(3));

    // A filespec with "DOS" and "UF" but no "F": both change.
    EXPECT_FALSE(a.SetFileName(u"x.pdf")); // no "F" yet
    CosObj spec = dict();
    gCosHFT->CosDictPut(spec, atom("DOS"), string("old.pdf"));
    gCosHFT->CosDictPut(spec, atom("UF"), string("old.pdf"));
    ASSERT_TRUE(a.PutEntry("F", spec));
    ASSERT_TRUE(a.SetFileName(u"new.pdf"));
    EXPECT_EQ(stringOf(gCosHFT->CosDictGet(spec, atom("DOS"))), "new.pdf");
    EXPECT_EQ(stringOf(gCosHFT->CosDictGet(spec, atom("UF"))), "new.pdf");
    // A filespec without an "F" entry does not gain one when the name changes.
    EXPECT_FALSE(gCosHFT->CosDictKnown(spec, atom("F")));
    // When "F" is a plain string, the whole entry is replaced.
    ASSERT_TRUE(a.PutEntry("F", string("plain.pdf")));
    ASSERT_TRUE(a.SetFileName(u"other.pdf"));
    EXPECT_EQ(stringOf(a.GetEntry("F")), "other.pdf");
}

TEST_F(ActionFixture, NamedDestinationsWideAndNarrow) {
    PDDoc doc = m_doc.GetDoc();
    EXPECT_FALSE(NamedDestExistsW(doc, u"Chapter", true)); // no tree yet
    PDViewDest onTwo = MakeViewDest(doc, 1, atom("Fit"), ASFixedRect{}, 0);
    ASSERT_TRUE(AddNamedDest(doc, u"Chapter", onTwo, true)); // creates the tree
    ASSERT_TRUE(AddNamedDest(doc, u"Zw\u00f6lf", onTwo, false));
    // An empty name is refused.
    EXPECT_FALSE(AddNamedDest(doc, u"", onTwo, false));

    // The name added with the flag true is found only when looked up the same way, or through the
    // narrow-string lookup.
    EXPECT_FALSE(NamedDestExistsW(doc, u"Chapter", false));
    EXPECT_TRUE(NamedDestExistsW(doc, u"Chapter", true));
    EXPECT_TRUE(NamedDestExistsA(doc, "Chapter"));
    EXPECT_TRUE(NamedDestExistsW(doc, u"Zw\u00f6lf", false));
    PDViewDest found = nullptr;
    ASSERT_TRUE(GetNamedDestW(doc, u"Chapter", found));
    // A match needs the same page and fit; page 0 instead of 1 fails.
    EXPECT_TRUE(NamedDestMatches(doc, u"Chapter", MakeViewDest(doc, 1, atom("Fit"), ASFixedRect{}, 0)));
    EXPECT_FALSE(NamedDestMatches(doc, u"Chapter", MakeViewDest(doc, 0, atom("Fit"), ASFixedRect{}, 0)));

    // The name known only narrowly is stored narrowly; the wide one as UTF-16.
    CAcrobatAction narrow;
    ASSERT_TRUE(narrow.SetGoToNamedDest(doc, u"Chapter"));
    EXPECT_EQ(stringOf(narrow.GetEntry("D")), "Chapter");
    int page = -1;
    EXPECT_TRUE(narrow.GetTargetPage(page));
    EXPECT_EQ(page, 1);
    CStringW name;
    ASSERT_TRUE(GetNamedDestNameW(narrow.m_action, name));
    EXPECT_EQ(name, CStringW(u"Chapter"));
    CAcrobatAction wide;
    ASSERT_TRUE(wide.SetGoToNamedDest(doc, u"Zw\u00f6lf"));
    // The byte-order mark plus five UTF-16 code units give 2 + 10 = 12 bytes.
    EXPECT_EQ(stringOf(wide.GetEntry("D")), std::string("\xFE\xFF\0Z\0w\0\xF6\0l\0f", 12));
    ASSERT_TRUE(GetNamedDestNameW(wide.m_action, name));
    EXPECT_EQ(name, CStringW(u"Zw\u00f6lf"));
}

TEST_F(ActionFixture, JumpsIntoOtherFilesAreRelative) {
    PDDoc doc = m_doc.GetDoc();
    std::string folder = m_path.substr(0, m_path.rfind('/'));
    CStringW base = PosixPathToWindowsW(folder + "/in.pdf");
    CStringW target = PosixPathToWindowsW(folder + "/parts/part1.pdf");
    CAcrobatAction a;
    // The target lies in a subfolder of the base file's folder, so the stored path is relative:
    // "parts/part1.pdf".
    ASSERT_TRUE(a.SetGoToRPage(doc, target, base, 3, atom("FitH"), ASFixedRect{0, 300 << 16, 0, 0}, 0));
    CosObj spec = a.GetEntry("F");
    EXPECT_EQ(stringOf(gCosHFT->CosDictGet(spec, atom("F"))), "parts/part1.pdf");
    int page = -1;
    ASFixedRect rect;
    ASSERT_TRUE(a.GetTarget(page, rect)); // a page of the other file, not resolved here
    EXPECT_EQ(page, 3);
    EXPECT_EQ(rect.top, 300 << 16);
    CStringW path, error;
    ASSERT_TRUE(a.GetFilePath(path, error)) << CStringA(error).GetString();
    EXPECT_EQ(path, target); // the document's own folder is the base here too

    CAcrobatAction named;
    // A target one folder up is stored with a leading "../".
    ASSERT_TRUE(named.SetGoToRNamedRelative(doc, PosixPathToWindowsW(folder + "/../up.pdf"), u"Start"));
    EXPECT_EQ(stringOf(gCosHFT->CosDictGet(named.GetEntry("F"), atom("F"))), "../up.pdf");
    EXPECT_EQ(stringOf(named.GetEntry("D")), "Start");

    // The doubled slash collapses, and the change shows through spec because it is the same
    // filespec object.
    ASSERT_TRUE(a.SetFilePathRelative(PosixPathToWindowsW(folder + "/sub//x.pdf")));
    EXPECT_EQ(stringOf(gCosHFT->CosDictGet(spec, atom("F"))), "sub/x.pdf");
    CStringW relative;
    ASPathName self = MakeHostPathName(PosixPathToWindowsW(m_path));
    EXPECT_TRUE(MakeRelativeDIPath(PosixPathToWindowsW(m_path), self, relative));
    EXPECT_EQ(relative, GetFileNameW(PosixPathToWindowsW(m_path))); // the same file: its name alone
    // The host path made above is released here.
    gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), self);
}
