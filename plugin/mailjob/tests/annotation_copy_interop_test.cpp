// Copying annotations between documents, read back by pikepdf: each lands after the page's last
// annotation, names its new page, brings the objects it reaches (an attached file's data) and
// never the source's pages.
#include <gtest/gtest.h>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/Preprocessing.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "testsupport/Process.h"

using vorlane::testsupport::runCommand;

namespace {

class AnnotationCopy : public MailjobFixture {
protected:
    CStringW write(const std::string &name, const TestPdf &pdf) {
        folder.write(name, pdf.bytes());
        return folder.win() + CStringW(name.c_str());
    }
};

} // namespace

TEST_F(AnnotationCopy, AnnotationsLandAfterTheLastWithWhatTheyReach) {
    // Objects 1 to 3 are the catalog, the page tree and the font; 4 the attached file's data; the
    // first page's annotations are 5 and 6 and the page itself 8.
    TestPdf source;
    source.objects = {StreamObject("/Type /EmbeddedFile", "attached data")};
    source.pages.resize(2);
    source.pages[0].annots = {
        "<< /Type /Annot /Subtype /FileAttachment /Rect [10 10 30 30] /P 8 0 R /FS << /Type /Filespec /F (a.txt) "
        "/EF << /F 4 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Text /Rect [40 40 60 60] /P 8 0 R /Contents (first note) >>"};
    source.pages[1].annots = {"<< /Type /Annot /Subtype /Ink /Rect [0 0 9 9] /InkList [[1 1 5 5]] >>"};
    TestPdf targetPdf;
    targetPdf.pages.resize(2);
    targetPdf.pages[1].annots = {"<< /Type /Annot /Subtype /Square /Rect [0 0 5 5] >>"};

    CAcrobatDoc from, target;
    ASSERT_TRUE(from.Open(write("source.pdf", source)));
    ASSERT_TRUE(target.Open(write("target.pdf", targetPdf)));
    struct Case {
        int sourcePage, annot, targetPage;
    } cases[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 0}};
    for (const Case &c : cases) {
        CAcrobatPage page;
        ASSERT_TRUE(from.AcquirePage(page, c.sourcePage));
        EXPECT_TRUE(CopyAnnotationToPage(target, page.GetAnnot(c.annot), c.targetPage, true))
            << c.sourcePage << " " << c.annot;
    }
    // A page the target does not have takes nothing; no annotation at all is a host error.
    CAcrobatPage first;
    ASSERT_TRUE(from.AcquirePage(first, 0));
    EXPECT_TRUE(CopyAnnotationToPage(target, first.GetAnnot(0), 7, true));
    EXPECT_FALSE(CopyAnnotationToPage(target, nullptr, 0, true));
    const CStringW saved = folder.win() + u"copied.pdf";
    ASSERT_TRUE(target.SaveAs(saved));

    const auto r = runCommand("/usr/bin/python3 -c \"import sys, pikepdf\n"
                              "pdf = pikepdf.open(sys.argv[1])\n"
                              "for n, page in enumerate(pdf.pages):\n"
                              "  for a in page.obj.get('/Annots', []):\n"
                              "    line = '%d %s' % (n, a.Subtype)\n"
                              "    if '/P' in a: line += ' own page %s' % (a.P.objgen == page.obj.objgen)\n"
                              "    if '/Contents' in a: line += ' ' + str(a.Contents)\n"
                              "    if '/FS' in a: line += ' ' + a.FS.EF.F.read_bytes().decode()\n"
                              "    print(line)\n"
                              "print(sum(1 for o in pdf.objects if isinstance(o, pikepdf.Dictionary) and o.get('/Type') == '/Page'))\n"
                              "\" '" + folder.posix() + "/copied.pdf'");
    ASSERT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "0 /Ink own page True\n"
                     "1 /Square\n"
                     "1 /FileAttachment own page True attached data\n"
                     "1 /Text own page True first note\n"
                     "2\n");
    // The source is left as it was.
    CAcrobatPage again;
    ASSERT_TRUE(from.AcquirePage(again, 0));
    EXPECT_EQ(again.GetNumAnnots(), 2);
}
