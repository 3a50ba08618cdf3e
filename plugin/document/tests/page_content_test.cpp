// The content walk of a page, the Bates number stamped on it, and its attribute counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Objects 4..: a Bates form (MacRoman font, ligature byte 0xDE), a plain form, the MacRoman
// and WinAnsi fonts, and an appearance stream for a BatesN annotation.
const std::string kMacFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacRomanEncoding >>";
const std::string kWinFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";

TestPdf contentSample() {
    TestPdf pdf;
    pdf.objects = {
        // 4: the Bates form
        StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /M 6 0 R >> >> "
                     "/PieceInfo << /ADBE_CompoundType << /Private /BatesN >> >>",
                     "BT /M 10 Tf 0 0 Td (BATES\\336x-0001) Tj ET"),
        // 5: a plain form holding a path and a text
        StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 10 20] "
                     "/Resources << /Font << /W 7 0 R >> >>",
                     "0 0 10 10 re f BT /W 10 Tf (Plain\\336) Tj ET"),
        kMacFont, // 6
        kWinFont, // 7
        // 8: a BatesN annotation's appearance
        StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /M 6 0 R >> >>",
                     "BT /M 10 Tf (ANNOT-7) Tj ET"),
    };
    TestPdfPage stamped; // page 0: the Bates form and a BatesN annotation
    stamped.resources = "/XObject << /Fm1 4 0 R /Fm2 5 0 R >>";
    stamped.content = "q /Fm2 Do Q q /Fm1 Do Q " + TextAt(72, 700, 12, "Body");
    stamped.annots = {"<< /Type /Annot /Subtype /BatesN /Rect [0 0 10 10] /AP << /N 8 0 R >> >>"};
    TestPdfPage annotated; // page 1: the annotation alone
    annotated.annots = stamped.annots;
    annotated.content = TextAt(72, 700, 12, "Nothing");
    TestPdfPage plain; // page 2: neither; a container of two images, a widget, a link, a transition
    plain.rotate = 180;
    plain.extra = "/Trans << /S /Wipe >>";
    plain.content = "/Tag BMC BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI BI /W 1 /H 1 /CS /G /BPC 8 ID \x40 EI EMC "
                    "0 0 5 5 re S";
    plain.annots = {"<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Btn >>",
                    "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.org) >> >>",
                    "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (x) >>"};
    pdf.pages = {stamped, annotated, plain};
    return pdf;
}

class PageContent : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        m_path = uniqueTempPath("content.pdf");
        writeFile(m_path, contentSample().bytes());
        ASSERT_TRUE(doc.Open(PosixPathToWindowsW(m_path)));
    }
    void TearDown() override { ::unlink(m_path.c_str()); }
    CAcrobatDoc doc;
    std::string m_path;
};

bool record(const CElementRecord &r, PDEElement, int type, void *clientData) {
    auto &seen = *static_cast<std::vector<std::string> *>(clientData);
    seen.push_back(std::to_string(type) + "@" + std::to_string(r.index) + "/" + std::to_string(r.matrix.a >> 16));
    return true;
}

} // namespace

TEST_F(PageContent, WalkReportsFormInsidesFirstWithTheFormsMatrix) {
    CAcrobatPage page;
    ASSERT_TRUE(doc.AcquirePage(page, 0));
    std::vector<std::string> seen;
    ASSERT_TRUE(page.EnumContent(&record, &seen));
    // Fm2 (scale 2): its path and text, then Fm2; Fm1: its text, then Fm1; the body text.
    EXPECT_EQ(seen, (std::vector<std::string>{"2@0/2", "1@1/2", "4@0/1", "1@0/1", "4@1/1", "1@2/1"}));
}

TEST_F(PageContent, BatesNumberFromTheFormBeforeTheAnnotation) {
    const struct {
        int page;
        const char *bates;
    } cases[] = {{0, "BATESfix-0001"}, {1, "ANNOT-7"}, {2, ""}};
    for (const auto &c : cases) {
        CAcrobatPage page;
        ASSERT_TRUE(doc.AcquirePage(page, c.page));
        CStringA bates;
        EXPECT_EQ(page.GetBatesNumber(bates), *c.bates != 0) << c.page;
        EXPECT_EQ(bates, CStringA(c.bates)) << c.page;
    }
    CStringW widened;
    EXPECT_TRUE(doc.GetBatesNumber(0, widened));
    EXPECT_EQ(widened, CStringW(u"BATESfix-0001"));
}

TEST_F(PageContent, LigatureBytesFollowTheRunFontsEncoding) {
    // In the WinAnsi form the byte 0xDE stays a byte of its own (the letter thorn).
    CAcrobatPage page;
    ASSERT_TRUE(doc.AcquirePage(page, 0));
    ASSERT_TRUE(page.AcquireContent());
    struct Found {
        CStringA text;
    } found;
    page.EnumContent(
        [](const CElementRecord &, PDEElement element, int type, void *data) {
            if (type == kPDEForm && ((Found *)data)->text.IsEmpty()) {
                AppendFormText(element, ((Found *)data)->text);
                return false;
            }
            return true;
        },
        &found);
    EXPECT_EQ(found.text, CStringA("Plain\xC3\x9E"));
    page.ReleaseContent();
}

TEST_F(PageContent, AttributeCounters) {
    CAcrobatPage page;
    ASSERT_TRUE(doc.AcquirePage(page, 2));
    CArray<uint32_t> counters;
    ASSERT_TRUE(page.GetPageAttributes(counters));
    ASSERT_EQ(counters.GetSize(), kPageAttributeCount);
    EXPECT_EQ(GetPageAttributeCount(counters, kPDEImage), 2u);
    EXPECT_EQ(GetPageAttributeCount(counters, kPDEContainer), 0u);
    EXPECT_EQ(GetPageAttributeCount(counters, kPDEPath), 1u);
    EXPECT_EQ(GetPageAttributeCount(counters, 4), 1u);  // the widget
    EXPECT_EQ(GetPageAttributeCount(counters, 37), 1u); // the note
    EXPECT_EQ(GetPageAttributeCount(counters, 43), 1u); // the URI action
    EXPECT_EQ(GetPageAttributeCount(counters, 40), 1u); // the transition
    EXPECT_EQ(GetPageAttributeCount(counters, 42), 1u); // turned
    EXPECT_EQ(GetPageAttributeCount(counters, 53), 0u);
    EXPECT_EQ(GetPageAttributeCount(counters, -1), 0u);

    ASSERT_TRUE(doc.AcquirePage(page, 0));
    ASSERT_TRUE(page.GetPageAttributes(counters));
    EXPECT_EQ(GetPageAttributeCount(counters, 4), 2u); // two forms, counted and not entered
    EXPECT_EQ(GetPageAttributeCount(counters, kPDEText), 1u);
    EXPECT_EQ(GetPageAttributeCount(counters, 42), 0u);
    CAcrobatPage empty;
    EXPECT_FALSE(empty.GetPageAttributes(counters));
    EXPECT_EQ(counters.GetSize(), kPageAttributeCount);
}
