// Split runs on generated documents, the parts read back by pikepdf and drawn by pdftoppm: part
// names and pages, properties, links and named destinations rewritten, annotations carried with
// their pages, watermarks and cover titles visible.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "plugin/document/AcrobatAction.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/SplitCommand.h"
#include "plugin/document/Watermark.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Labels page i as "Page i+1" (i=4 gives "Page 5"), drawn at 72,700 in size 24. The scripts read
// the first parenthesised string of each page, so this label shows which source page ended up
// where.
std::string pageText(int i) { return TextAt(72, 700, 24, "Page " + std::to_string(i + 1)); }

class SplitInterop : public HostFixture {
protected:
    // A document of n pages, each saying which page it is.
    std::string makeInput(const std::string &name, int n, const std::function<void(TestPdf &)> &more = {}) {
        TestPdf pdf;
        pdf.pages.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            pdf.pages[size_t(i)].content = pageText(i);
        // Each part is expected to carry this Title ("Quarterly") in its document info.
        pdf.info = "<< /Title (Quarterly) /Author (Accounts) >>";
        // The hook runs after the page texts are set and before the bytes are written, so it can
        // add annotations or a rotation to the generated file.
        if (more)
            more(pdf);
        // The input goes into the same folder that recipientSettings uses for output, so the parts
        // and any older part file sit beside it.
        std::string path = dir.path() + "/" + name;
        EXPECT_TRUE(writeFile(path, pdf.bytes()));
        return path;
    }
    // Each pair is a zero-based start page and a page count, and the ranges are added in the
    // listed order. The first test relies on that order: {{4,1},{0,2}} gives a part reading Page
    // 5, Page 1, Page 2.
    CGroupOfPageRanges group(std::initializer_list<std::pair<int, int>> ranges) {
        CGroupOfPageRanges g;
        for (auto [start, count] : ranges) {
            CRangeOfPages r;
            r.StartPage = start;
            r.NumPages = count;
            r.Options = 3;
            r.UpdateActualPages();
            g.AddRange(r);
        }
        return g;
    }
    // The settings a mail job's split by recipient uses.
    void recipientSettings(CSplitCommand &run) {
        // With split by groups, each entry of m_outputDocuments becomes one part. FileAutoPrefix 1
        // with one default name part produces names such as invoiceDoc1.pdf. Because overwriting
        // is off, a name that is already taken gets a suffix, as in invoiceDoc1_1.pdf.
        run.SplitMode = kSplitByGroups;
        run.m_filenameSettings.FileAutoPrefix = 1;
        run.m_filenameSettings.OverwriteExistingFiles = false;
        run.m_filenameSettings.OutPutFolder = PosixPathToWindowsW(dir.path());
        run.m_filenameSettings.CreateFolders = true;
        CFileNamePart number;
        run.m_filenameSettings.NameParts.Add(number);
        // The first test expects these parts to report version 1.6 when pikepdf reads them.
        run.m_outputSettings.Linearize = true;
        run.m_outputSettings.PreserveFileVersion = true;
    }
    // Writes the script to a temporary file and runs python3 on it. The caller supplies args
    // already quoted. A non-zero exit fails the test and prints the output.
    std::string python(const std::string &script, const std::string &args) {
        TempFile file("check.py");
        EXPECT_TRUE(writeFile(file.path(), script));
        CommandResult r = runCommand("/usr/bin/python3 '" + file.path() + "' " + args);
        EXPECT_EQ(r.exit, 0) << r.out;
        return r.out;
    }
    // One folder per test, holding the input, the parts and the renders.
    TempDir dir{"split"};
};

// For each path the script prints the file name, the PDF version, each page's first parenthesised
// string ('-' if a page has none), the Title, and the recipient property from the document info.
const char *kPagesAndInfo = R"(
import sys, pikepdf
for path in sys.argv[1:]:
    pdf = pikepdf.open(path)
    texts = []
    for p in pdf.pages:
        data = b''.join(c.read_bytes() for c in (p.Contents if isinstance(p.Contents, pikepdf.Array) else [p.Contents]))
        texts.append(data.split(b'(')[1].split(b')')[0].decode() if b'(' in data else '-')
    info = pdf.docinfo
    print(path.rsplit('/', 1)[-1], pdf.pdf_version, texts, str(info.get('/Title')), str(info.get('/DISPATCHERY_EMAIL_ONLY_TO')))
)";

} // namespace

TEST_F(SplitInterop, RecipientPartsAreNamedAfterTheInputAndCarryTheirPagesAndProperties) {
    std::string input = makeInput("invoice.pdf", 6);
    // A part from an earlier run is kept: the new first part takes the next free name.
    ASSERT_TRUE(writeFile(dir.path() + "/invoiceDoc1.pdf", std::string("older part")));
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(input)));
    CSplitCommand run;
    recipientSettings(run);
    // a holds source page 5 followed by pages 1 and 2; b holds page 4 alone.
    CGroupOfPageRanges a = group({{4, 1}, {0, 2}}), b = group({{3, 1}});
    // The script reads these group properties back from each part's document info.
    a.SetProperty("DISPATCHERY_EMAIL_ONLY_TO", "ann@example.com");
    a.SetProperty("docprops:copy", "yes");
    b.SetProperty("DISPATCHERY_EMAIL_ONLY_TO", "bob@example.com");
    b.SetProperty("docprops:copy", "yes");
    run.m_outputDocuments.Add(a);
    run.m_outputDocuments.Add(b);
    ASSERT_TRUE(run.Run(doc));
    // Run writes each part's chosen name back into its group's Filename.
    EXPECT_EQ(run.m_outputDocuments[0].Filename, PosixPathToWindowsW(dir.path() + "/invoiceDoc1_1.pdf"));
    EXPECT_EQ(run.m_outputDocuments[1].Filename, PosixPathToWindowsW(dir.path() + "/invoiceDoc2.pdf"));
    EXPECT_EQ(readFile(dir.path() + "/invoiceDoc1.pdf"), "older part");
    EXPECT_EQ(python(kPagesAndInfo, "'" + dir.path() + "/invoiceDoc1_1.pdf' '" + dir.path() + "/invoiceDoc2.pdf'"),
              "invoiceDoc1_1.pdf 1.6 ['Page 5', 'Page 1', 'Page 2'] Quarterly ann@example.com\n"
              "invoiceDoc2.pdf 1.6 ['Page 4'] Quarterly bob@example.com\n");
    // A clean run records no errors and writes no split error file next to the input.
    EXPECT_TRUE(doc.m_errors.IsEmpty());
    EXPECT_FALSE(PathExistsW(PosixPathToWindowsW(dir.path() + "/invoice_split_errors.txt")));
}

TEST_F(SplitInterop, LinksAndNamedDestinationsLeadIntoTheRightPartAndNotesTravelWithTheirPage) {
    // Page 1 links to page 2 (same part) and page 3 (the other part), and carries a note. The
    // test writer numbers objects in order: catalog, pages, font, page 1's three annotations and
    // content, page 1 (8), then content and page for each further page (10, 12, 14).
    std::string input = makeInput("book.pdf", 4, [](TestPdf &pdf) {
        // The first link targets object 10 (page 2) with /XYZ, and the second targets object 12
        // (page 3) with /Fit. The third annotation is a plain note.
        pdf.pages[0].annots = {"<< /Type /Annot /Subtype /Link /Rect [72 690 200 730] /A << /S /GoTo /D [10 0 R /XYZ 0 792 0] >> >>",
                               "<< /Type /Annot /Subtype /Link /Rect [72 500 200 520] /A << /S /GoTo /D [12 0 R /Fit] >> >>",
                               "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Check totals) >>"};
    });
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(input)));
    CSplitCommand run;
    recipientSettings(run);
    // With the automatic prefix off, parts are named from BaseFilename plus a number: part1.pdf
    // and part2.pdf.
    run.m_filenameSettings.FileAutoPrefix = 0;
    run.m_filenameSettings.BaseFilename = u"part";
    // The expected output shows the rewriting. The link to page 2 becomes a GoTo to the named
    // destination "Page 1", which resolves to index 1 of part1. The link to page 3 becomes a GoToR
    // to part2.pdf page 0 and keeps /Fit.
    run.m_outputSettings.UpdateLinks = true;
    // Part 1 holds pages 1 and 2, and part 2 holds pages 3 and 4, so source page 3 is page index 0
    // of part2.
    run.m_outputDocuments.Add(group({{0, 2}}));
    run.m_outputDocuments.Add(group({{2, 2}}));
    ASSERT_TRUE(run.Run(doc));
    // The script maps page objects to indices, finds each annotation's page through /P, and
    // resolves GoTo names through the Dests name tree.
    const char *script = R"(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
pages = [p.obj.objgen for p in pdf.pages]
dests = pikepdf.NameTree(pdf.Root.Names.Dests) if '/Names' in pdf.Root else {}
for annot in pdf.pages[0].Annots:
    line = str(annot.Subtype) + ' on page %d' % pages.index(annot.P.objgen)
    if annot.Subtype == '/Link':
        a = annot.A
        if a.S == '/GoTo':
            d = dests[str(a.D)]
            line += ' GoTo %s -> page %d' % (a.D, pages.index(d.D[0].objgen))
        else:
            line += ' GoToR %s page %d %s' % (a.F.F, int(a.D[0]), a.D[1])
    else:
        line += ' ' + str(annot.Contents)
    print(line)
)";
    EXPECT_EQ(python(script, "'" + dir.path() + "/part1.pdf'"),
              "/Link on page 0 GoTo Page 1 -> page 1\n"
              "/Link on page 0 GoToR part2.pdf page 0 /Fit\n"
              "/Text on page 0 Check totals\n");
}

TEST_F(SplitInterop, WatermarksAndCoverTitlesAreVisible) {
    // Two source pages. With a cover page added, the part has three pages and the cover is page 1.
    std::string input = makeInput("stamp.pdf", 2);
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(input)));
    CSplitCommand run;
    recipientSettings(run);
    run.m_outputSettings.CreateCoverPage = true;
    CGroupOfPageRanges g = group({{0, 2}});
    // kRangeWatermarked is set on the range's Options. The stamp is opaque (TransparencyLevel 0)
    // and drawn over the text.
    g[0].Options |= kRangeWatermarked;
    g[0].Watermark = "WWWWWWWW";
    g[0].WatermarkFontSize = 60;
    g[0].TransparencyLevel = 0;
    g[0].WatermarkBehindText = false;
    // The group's Title is the text expected on the cover; pdftotext checks it on page 1 only.
    g.Title = u"Cover title for the accounts";
    run.m_outputDocuments.Add(g);
    ASSERT_TRUE(run.Run(doc));
    std::string part = dir.path() + "/stampDoc1.pdf";
    // Pixels across the middle of page 2 (the first content page after the cover): the red stamp.
    std::string prefix = dir.path() + "/render";
    // Renders at 36 dpi to prefix-1.png through prefix-3.png, one file per page of the part.
    ASSERT_EQ(runCommand("pdftoppm -r 36 -png '" + part + "' '" + prefix + "'").exit, 0);
    // The script decodes each PNG with zlib alone, undoing row filters 1 to 4. It reads 3 bytes
    // per pixel for colour type 2 and 4 otherwise. It counts red pixels (r>150, g<100, b<100) and
    // dark pixels (every channel below 160). It reports "red" above 20 red pixels and "dark" if
    // any pixel is dark.
    const char *pixels = R"(
import sys, zlib, struct
def load(path):
    data = open(path, 'rb').read()
    w, h, depth, kind = struct.unpack('>IIBB', data[16:26])
    idat = b''
    i = 8
    while i < len(data):
        n = struct.unpack('>I', data[i:i+4])[0]
        if data[i+4:i+8] == b'IDAT': idat += data[i+8:i+8+n]
        i += 12 + n
    raw = zlib.decompress(idat)
    bpp = 3 if kind == 2 else 4
    rows, prev, stride = [], bytearray(w * bpp), w * bpp
    pos = 0
    for y in range(h):
        f = raw[pos]; line = bytearray(raw[pos+1:pos+1+stride]); pos += 1 + stride
        for x in range(stride):
            a = line[x-bpp] if x >= bpp else 0; b = prev[x]; c = prev[x-bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line); prev = line
    return w, h, bpp, rows
for path in sys.argv[1:]:
    w, h, bpp, rows = load(path)
    red = dark = 0
    for y in range(h):
        for x in range(w):
            r, g, b = rows[y][x*bpp:x*bpp+3]
            if r > 150 and g < 100 and b < 100: red += 1
            if r < 160 and g < 160 and b < 160: dark += 1
    print(path.rsplit('-', 1)[-1], 'red' if red > 20 else 'no red', 'dark' if dark > 0 else 'blank')
)";
    // The cover shows dark text but no red. Both content pages show the red stamp over their text.
    EXPECT_EQ(python(pixels, "'" + prefix + "-1.png' '" + prefix + "-2.png' '" + prefix + "-3.png'"),
              "1.png no red dark\n2.png red dark\n3.png red dark\n");
    CommandResult text = runCommand("pdftotext -f 1 -l 1 '" + part + "' -");
    EXPECT_NE(text.out.find("Cover title for the accounts"), std::string::npos) << text.out;
}

TEST_F(SplitInterop, StampBehindTheTextBeginsThePageContent) {
    std::string input = makeInput("behind.pdf", 1);
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(input)));
    // The stamp drawn behind the text must open the page's first content stream: the script
    // expects its first line to be "q", with a colour operator and the word BEHIND in the same
    // stream.
    EXPECT_TRUE(doc.DrawTextStamp(true, 0, "BEHIND", 40, 90, 3, 1.5f, true));
    EXPECT_FALSE(doc.LastDrawingFailed());
    // The script finds exactly one ExtGState, with fill opacity 1.0, so this empty stamp adds no
    // graphics state of its own.
    EXPECT_TRUE(doc.DrawTextStamp(false, 0, "", 40, 0, 1, 1, false)); // nothing to draw
    ASSERT_TRUE(doc.SaveAs(PosixPathToWindowsW(dir.path() + "/out.pdf")));
    const char *script = R"(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
first = page.Contents[0].read_bytes().decode()
print(first.splitlines()[0], 'rg' in first, 'BEHIND' in first)
gs = [v for k, v in page.Resources.ExtGState.items()]
print([float(g.ca) for g in gs])
)";
    EXPECT_EQ(python(script, "'" + dir.path() + "/out.pdf'"), "q True True\n[1.0]\n");

    // Text beyond ASCII is drawn in the font's Windows-1252 codes and reads back as written.
    CAcrobatDoc accented;
    ASSERT_TRUE(accented.Open(PosixPathToWindowsW(input)));
    // pdftotext must return the umlauts exactly as written.
    EXPECT_TRUE(accented.DrawTextStamp(false, 0, "Prüfung für Müller", 30, 0, 0, 1, false));
    ASSERT_TRUE(accented.SaveAs(PosixPathToWindowsW(dir.path() + "/accented.pdf")));
    CommandResult text = runCommand("pdftotext '" + dir.path() + "/accented.pdf' -");
    EXPECT_NE(text.out.find("Prüfung für Müller"), std::string::npos) << text.out;
}

TEST_F(SplitInterop, FormFieldsAndNotePopupsTravelWithTheirPage) {
    // Page 2's annotations are objects 6 (note), 7 (its pop-up) and 8 (a text field).
    std::string input = makeInput("form.pdf", 2, [](TestPdf &pdf) {
        // The note points to its pop-up as object 7, and the pop-up points back to the note as
        // object 6. The widget is a text field named "amount" with value 42.00.
        pdf.pages[1].annots = {"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (note) /Popup 7 0 R >>",
                               "<< /Type /Annot /Subtype /Popup /Rect [40 40 200 100] /Parent 6 0 R >>",
                               "<< /Type /Annot /Subtype /Widget /FT /Tx /T (amount) /V (42.00) /Rect [72 400 200 420] >>"};
    });
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(input)));
    // ExtractParts takes groups whose Filename is already set, so no naming settings are involved.
    // Default output and security settings are used.
    CArray<CGroupOfPageRanges> parts;
    parts.Add(group({{1, 1}}));
    parts[0].Filename = PosixPathToWindowsW(dir.path() + "/form-part.pdf");
    ASSERT_TRUE(doc.ExtractParts(parts, CSplitOutputSettings(), CSecuritySettings()));
    // The part must hold one page whose three annotations keep their order. The pop-up and parent
    // pointers must refer to each other's copies, every /P must point at the new page, and the
    // form's only field must be the widget object itself.
    const char *script = R"(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
a = list(page.Annots)
print(len(pdf.pages), [str(x.Subtype) for x in a])
print(a[0].Popup.objgen == a[1].objgen, a[1].Parent.objgen == a[0].objgen, all(x.P.objgen == page.obj.objgen for x in a))
print([(str(f.T), str(f.V)) for f in pdf.Root.AcroForm.Fields], pdf.Root.AcroForm.Fields[0].objgen == a[2].objgen)
)";
    EXPECT_EQ(python(script, "'" + dir.path() + "/form-part.pdf'"),
              "1 ['/Text', '/Popup', '/Widget']\nTrue True True\n[('amount', '42.00')] True\n");
}

TEST_F(SplitInterop, WatermarkTurnsWithThePageAndLiesBehindInItsContainer) {
    // The page is turned by 90 degrees, so the watermark's angle is expected to include the page
    // turn.
    std::string input = makeInput("turned.pdf", 1, [](TestPdf &pdf) { pdf.pages[0].rotate = 90; });
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(input)));
    CWatermark mark;
    mark.SetText(u"DRAFT");
    mark.m_behind = true;
    // Both opacities are out of range. The expected ca 1.0 and CA 0.0 show they are held to the
    // range 0 to 1.
    mark.m_fillOpacity = 1.2;
    mark.m_strokeOpacity = -0.5;
    mark.m_font = 4;
    // A stamp drawn first keeps its own font when the watermark adds another.
    ASSERT_TRUE(doc.DrawTextStamp(false, 0, "FIRST", 20, 0, 2, 1, false));
    // Draws on page 0. The script later compares the page's last ExtGState by sorted key, which is
    // expected to be the watermark's.
    ASSERT_TRUE(mark.Draw(doc.GetDoc(), 0, true));
    ASSERT_TRUE(doc.SaveAs(PosixPathToWindowsW(dir.path() + "/turned-out.pdf")));
    // The script expects the first content stream to be wrapped in BMC /Watermark ... EMC. It
    // takes the angle as atan2(b, a) of Tm and the scale as hypot(a, b). It prints Tr (1 is
    // stroke-only text), the shown string, the opacities, and the base fonts of /Tlv resources,
    // one from the stamp and one from the watermark.
    const char *script = R"(
import sys, math, pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
ops = pikepdf.parse_content_stream(page.Contents[0])
print(ops[0].operator, ops[0].operands[0], ops[-1].operator)
tm = [op for op in ops if str(op.operator) == 'Tm'][0].operands
angle = math.degrees(math.atan2(float(tm[1]), float(tm[0])))
print(round(angle), round(math.hypot(float(tm[0]), float(tm[1]))))
print([op.operands[0] for op in ops if str(op.operator) == 'Tr'], [str(op.operands[0]) for op in ops if str(op.operator) == 'Tj'])
gs = [page.Resources.ExtGState[k] for k in sorted(page.Resources.ExtGState.keys())][-1]
print(float(gs.ca), float(gs.CA))
print(sorted(str(page.Resources.Font[k].BaseFont) for k in page.Resources.Font.keys() if k.startswith('/Tlv')))
)";
    // 135 degrees turned with 3.14 for pi: 134.9.
    EXPECT_EQ(python(script, "'" + dir.path() + "/turned-out.pdf'"), "BMC /Watermark EMC\n135 96\n[1] ['DRAFT']\n1.0 0.0\n['/Helvetica', '/Times-Roman']\n");
}
