// Words, their breaks and positions on PDFs that reportlab writes, against pdftotext -bbox;
// opening damaged and encrypted files.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "platform/host/HostApplication.h"
#include "platform/host/WordFinder.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

const char kScript[] = R"(
import sys
from reportlab.pdfgen import canvas
from reportlab.lib.pdfencrypt import StandardEncryption
out, kind = sys.argv[1], sys.argv[2]
enc = None
if kind == 'locked':
    enc = StandardEncryption('user', 'owner')
elif kind == 'permissions':
    enc = StandardEncryption('', 'owner', canPrint=0)
c = canvas.Canvas(out, pagesize=(612, 792), encrypt=enc)
c.setFont('Helvetica', 12)
c.drawString(72, 700, 'Invoice number 4711 for Smith')
c.setFont('Times-Bold', 20)
c.drawString(72, 650, 'Total due: 99.50 EUR')
c.setFont('Courier', 10)
c.drawString(72, 600, 'Please pay by trans-')
c.drawString(72, 588, 'fer within ten days.')
c.showPage()
c.setPageRotation(90)
c.setFont('Helvetica', 14)
c.drawString(100, 500, 'Rotated page text')
c.showPage()
c.save()
)";

std::string makePdf(const std::string &kind) {
    std::string path = uniqueTempPath(kind + ".pdf");
    TempFile script("make.py");
    writeFile(script.path(), kScript);
    CommandResult r = runCommand("/usr/bin/python3 '" + script.path() + "' '" + path + "' " + kind);
    return r.exit == 0 ? path : std::string();
}

struct BoxWord {
    std::string text;
    double xMin, yMin, xMax, yMax;
};

std::vector<BoxWord> pdftotextWords(const std::string &pdf, int page) {
    CommandResult r = runCommand("pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                                 pdf + "' -");
    std::vector<BoxWord> words;
    std::regex re(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it)
        words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return words;
}

std::string utf8(const std::u16string &s) { return std::string(s.begin(), s.end()); } // ASCII texts here

} // namespace

TEST(WordFinderInterop, WordsAndPositionsAgreeWithPdftotext) {
    if (!haveCommand("pdftotext"))
        GTEST_SKIP() << "pdftotext missing";
    std::string pdf = makePdf("plain");
    ASSERT_FALSE(pdf.empty());
    auto doc = HostDocument::open(pdf);
    HostWordFinder finder(doc.get(), 4);
    const auto &words = finder.words(0);
    std::vector<BoxWord> expected = pdftotextWords(pdf, 1);
    ASSERT_EQ(words.size(), expected.size());
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(utf8(words[i].text), expected[i].text);
        // pdftotext measures from the top of the page; the word finder in page space.
        EXPECT_NEAR(words[i].quad.tl.h / 65536.0, expected[i].xMin, 0.5);
        EXPECT_NEAR(words[i].quad.tr.h / 65536.0, expected[i].xMax, 0.5);
        EXPECT_NEAR(words[i].quad.bl.v / 65536.0, 792 - expected[i].yMax, 3.0);
        ASSERT_EQ(words[i].charQuads.size(), words[i].text.size());
        EXPECT_NEAR(words[i].charQuads.front().tl.h / 65536.0, expected[i].xMin, 0.5);
    }
    // Breaks: spaces inside lines, line ends, a hyphen that breaks "transfer".
    auto find = [&](const char *t) -> const HostWord & {
        for (const auto &w : words)
            if (utf8(w.text) == t)
                return w;
        throw std::runtime_error(t);
    };
    EXPECT_TRUE(find("Invoice").attributes & WXE_ADJACENT_TO_SPACE);
    EXPECT_TRUE(find("Smith").attributes & WXE_LAST_WORD_ON_LINE);
    EXPECT_FALSE(find("Invoice").attributes & WXE_LAST_WORD_ON_LINE);
    const HostWord &broken = find("trans-");
    EXPECT_TRUE(broken.attributes & WXE_HAS_SOFT_HYPHEN);
    EXPECT_EQ(broken.charTypes.back(), WXE_CHAR_SOFT_HYPHEN);
    EXPECT_EQ(find("Invoice").fontName, "Helvetica");
    EXPECT_FLOAT_EQ(find("Invoice").fontSize, 12);
    EXPECT_EQ(find("Total").fontName, "Times-Bold");
    EXPECT_FLOAT_EQ(find("Total").fontSize, 20);
    ::unlink(pdf.c_str());
}

TEST(WordFinderInterop, RotatedPageKeepsPageSpaceAndText) {
    std::string pdf = makePdf("plain");
    ASSERT_FALSE(pdf.empty());
    auto doc = HostDocument::open(pdf);
    HostPage page(doc.get(), 1);
    EXPECT_EQ(page.rotation(), 90);
    HostWordFinder finder(doc.get(), 4);
    const auto &words = finder.words(1);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(utf8(words[0].text), "Rotated");
    // Unrotated page space: the text starts at x 100 on the baseline y 500.
    EXPECT_NEAR(words[0].quad.bl.h / 65536.0, 100, 0.5);
    EXPECT_NEAR(words[0].quad.bl.v / 65536.0, 500, 0.35 * 14); // the glyph box reaches below the baseline
    ::unlink(pdf.c_str());
}

TEST(DocumentOpenInterop, EncryptionAndRepair) {
    std::string locked = makePdf("locked"), permissions = makePdf("permissions"), plain = makePdf("plain");
    ASSERT_FALSE(locked.empty());
    try {
        HostDocument::open(locked);
        ADD_FAILURE() << "a document that needs a password opened";
    } catch (const HostError &e) {
        EXPECT_EQ(e.code(), hostErrNeedsPassword);
    }
    auto open = HostDocument::open(permissions);
    HostWordFinder finder(open.get(), 4);
    EXPECT_EQ(utf8(finder.words(0)[0].text), "Invoice");

    // A file whose cross-reference table is gone is repaired while it opens.
    std::string bytes = readFile(plain);
    size_t xref = bytes.rfind("xref");
    ASSERT_NE(xref, std::string::npos);
    std::string damaged = uniqueTempPath("damaged.pdf");
    writeFile(damaged, bytes.substr(0, xref) + "garbage\n");
    auto repaired = HostDocument::open(damaged);
    EXPECT_EQ(repaired->pageCount(), 2);
    writeFile(damaged, std::string("not a pdf at all"));
    EXPECT_THROW(HostDocument::open(damaged), HostError);
    for (const std::string &p : {locked, permissions, plain, damaged})
        ::unlink(p.c_str());
}
