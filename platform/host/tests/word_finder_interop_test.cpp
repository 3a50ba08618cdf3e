// Words, their breaks and positions on PDFs that reportlab writes, against pdftotext -bbox;
// opening damaged and encrypted files.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <regex>
#include <unistd.h>

#include "platform/host/HostApplication.h"
#include "platform/host/WordFinder.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Run under reportlab with the output path and a kind: 'locked' needs the user password,
// 'permissions' has an empty user password but forbids printing, and any other kind is
// unencrypted. Page 1 holds three lines in three fonts plus a word split as "trans-" across two
// lines; page 2 is rotated by 90 degrees.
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

// The script is written to a temporary file and run; an empty string means python or reportlab
// failed, which callers check with ASSERT_FALSE. The caller owns the PDF and unlinks it.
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

// Only the 1-based page given is converted, to stdout; each word element is picked out by the
// regex, with group 5 the text and groups 1 to 4 the box in the order of BoxWord.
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

// Draws a line in DejaVu Sans holding two ligature code points, a form "stamp" drawn once, and a
// line in an oblique font; the font path matches the one the test checks before running.
const char kLigatureScript[] = R"(
import sys
from reportlab.pdfgen import canvas
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
pdfmetrics.registerFont(TTFont('DejaVu', '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'))
c = canvas.Canvas(sys.argv[1], pagesize=(612, 792))
c.setFont('DejaVu', 16)
c.drawString(72, 700, 'The \ufb01nance o\ufb03ce')
c.beginForm('stamp')
c.setFont('Helvetica', 9)
c.drawString(400, 50, 'STAMP 000123')
c.endForm()
c.doForm('stamp')
c.setFont('Helvetica-Oblique', 11)
c.drawString(72, 600, 'Plain words here')
c.showPage()
c.save()
)";

// x0 and x1 are the left and right of the character's quad; baseline is already turned into page
// space.
struct StextChar {
    double x0, x1, baseline;
    std::string c;
};

// The characters of page 1 as mutool draw -F stext gives them (ligatures already expanded).
std::vector<StextChar> mutoolChars(const std::string &pdf) {
    CommandResult r = runCommand("mutool draw -q -F stext -o - '" + pdf + "' 1 2>/dev/null");
    std::vector<StextChar> chars;
    // The captures are the quad's first and third numbers (left and right x), the character's y
    // and its text.
    std::regex re(R"re(<char quad="([-\d.]+) [-\d.]+ ([-\d.]+) [^"]*" x="[-\d.]+" y="([-\d.]+)"[^>]* c="([^"]*)"/>)re");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it)
        chars.push_back({std::stod((*it)[1]), std::stod((*it)[2]), 792 - std::stod((*it)[3]), (*it)[4]});
    return chars;
}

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
    // Pairing by index works because page 1 is drawn top to bottom, the same order pdftotext uses.
    ASSERT_EQ(words.size(), expected.size());
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(utf8(words[i].text), expected[i].text);
        // pdftotext measures from the top of the page; the word finder in page space.
        EXPECT_NEAR(words[i].quad.tl.h / 65536.0, expected[i].xMin, 0.5);
        EXPECT_NEAR(words[i].quad.tr.h / 65536.0, expected[i].xMax, 0.5);
        // yMax is the box bottom measured from the top, so 792 minus it is the bottom in page
        // space; a yMax of 100 gives 692. The y tolerance is looser than the x tolerance of 0.5.
        EXPECT_NEAR(words[i].quad.bl.v / 65536.0, 792 - expected[i].yMax, 3.0);
        // There is one quad per UTF-16 unit, and the first quad starts where the word does.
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
    // The hyphen at the line end stays in the word's text and is typed as a soft hyphen in the
    // last character slot.
    const HostWord &broken = find("trans-");
    EXPECT_TRUE(broken.attributes & WXE_HAS_SOFT_HYPHEN);
    EXPECT_EQ(broken.charTypes.back(), WXE_CHAR_SOFT_HYPHEN);
    EXPECT_EQ(find("Invoice").fontName, "Helvetica");
    EXPECT_FLOAT_EQ(find("Invoice").fontSize, 12);
    EXPECT_EQ(find("Total").fontName, "Times-Bold");
    EXPECT_FLOAT_EQ(find("Total").fontSize, 20);
    ::unlink(pdf.c_str());
}

TEST(WordFinderInterop, LigaturesFormsAndCharacterPositionsAgreeWithMutool) {
    if (!haveCommand("mutool") || !haveCommand("pdftotext"))
        GTEST_SKIP() << "mutool or pdftotext missing";
    if (::access("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", R_OK) != 0)
        GTEST_SKIP() << "DejaVu Sans missing";
    std::string pdf = uniqueTempPath("ligatures.pdf");
    TempFile script("lig.py");
    writeFile(script.path(), kLigatureScript);
    ASSERT_EQ(runCommand("/usr/bin/python3 '" + script.path() + "' '" + pdf + "'").exit, 0);
    auto doc = HostDocument::open(pdf);
    HostWordFinder finder(doc.get(), 4);
    const auto &words = finder.words(0);

    // Word breaks as pdftotext finds them, with its ligature glyphs spelt out.
    std::vector<std::string> expected;
    // Each ligature byte sequence is replaced by its paired letters until none is left, so a word
    // written with the three-letter ligature compares as "office".
    for (BoxWord &w : pdftotextWords(pdf, 1)) {
        for (auto [lig, letters] : {std::pair{"\xEF\xAC\x81", "fi"}, std::pair{"\xEF\xAC\x83", "ffi"}})
            for (size_t at; (at = w.text.find(lig)) != std::string::npos;)
                w.text.replace(at, 3, letters);
        expected.push_back(w.text);
    }
    std::vector<std::string> got;
    for (const auto &w : words)
        got.push_back(utf8(w.text));
    // pdftotext orders the page top to bottom; the word finder keeps the drawing order.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    auto find = [&](const char *t) -> const HostWord & {
        for (const auto &w : words)
            if (utf8(w.text) == t)
                return w;
        throw std::runtime_error(t);
    };

    const HostWord &finance = find("finance");
    ASSERT_EQ(utf8(finance.text), "finance");
    EXPECT_TRUE(finance.attributes & WXE_HAS_LIGATURE);
    // The two letters of the fi ligature are both typed as ligature characters, and the following
    // 'n' is normal.
    EXPECT_EQ(finance.charTypes[0], WXE_CHAR_LIGATURE);
    EXPECT_EQ(finance.charTypes[1], WXE_CHAR_LIGATURE);
    EXPECT_EQ(finance.charTypes[2], WXE_CHAR_NORMAL);
    EXPECT_EQ(finance.fontName, "DejaVuSans");
    EXPECT_FLOAT_EQ(finance.fontSize, 16);
    EXPECT_EQ(find("STAMP").fontName, "Helvetica");
    EXPECT_EQ(find("Plain").fontName, "Helvetica-Oblique");
    // "office" ends its line even though the stamp's text is drawn straight after it.
    EXPECT_TRUE(find("office").attributes & WXE_LAST_WORD_ON_LINE);

    // Characters against mutool's, in the order both give them. mutool gives the first letter
    // of a ligature the glyph's width and the others none; here the glyph is shared out, so
    // only where the glyph starts and ends is compared there.
    std::vector<StextChar> theirs;
    // Spaces are dropped because the finder's words carry none; k then walks mutool's characters
    // alongside every word character.
    for (const StextChar &c : mutoolChars(pdf))
        if (c.c != " ")
            theirs.push_back(c);
    size_t k = 0;
    for (const auto &w : words) {
        for (size_t i = 0; i < w.text.size(); ++i, ++k) {
            ASSERT_LT(k, theirs.size());
            SCOPED_TRACE(utf8(w.text) + " char " + std::to_string(i));
            // A single-byte comparison, which holds because every character here is ASCII once
            // ligatures are expanded.
            EXPECT_EQ(std::string(1, char(w.text[i])), theirs[k].c);
            double x0 = w.charQuads[i].tl.h / 65536.0, x1 = w.charQuads[i].tr.h / 65536.0;
            // Normal characters must match both edges to 0.01 pt; for a run of ligature characters
            // only the first one's left edge is compared.
            if (w.charTypes[i] == WXE_CHAR_NORMAL) {
                EXPECT_NEAR(x0, theirs[k].x0, 0.01);
                EXPECT_NEAR(x1, theirs[k].x1, 0.01);
            } else if (i == 0 || w.charTypes[i - 1] != WXE_CHAR_LIGATURE) {
                EXPECT_NEAR(x0, theirs[k].x0, 0.01); // where the glyph starts
            }
        }
    }
    // Every mutool character must be consumed, so neither side has characters the other lacks.
    EXPECT_EQ(k, theirs.size());
    ::unlink(pdf.c_str());
}

TEST(WordFinderInterop, RotatedPageKeepsPageSpaceAndText) {
    std::string pdf = makePdf("plain");
    ASSERT_FALSE(pdf.empty());
    auto doc = HostDocument::open(pdf);
    // Page index 1 is the script's second page, rotated by setPageRotation(90).
    HostPage page(doc.get(), 1);
    EXPECT_EQ(page.rotation(), 90);
    HostWordFinder finder(doc.get(), 4);
    const auto &words = finder.words(1);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(utf8(words[0].text), "Rotated");
    // Unrotated page space: the text starts at x 100 on the baseline y 500.
    EXPECT_NEAR(words[0].quad.bl.h / 65536.0, 100, 0.5);
    // The tolerance is 0.35 times the 14 pt font size, 4.9 pt.
    EXPECT_NEAR(words[0].quad.bl.v / 65536.0, 500, 0.35 * 14); // the glyph box reaches below the baseline
    ::unlink(pdf.c_str());
}

TEST(DocumentOpenInterop, EncryptionAndRepair) {
    std::string locked = makePdf("locked"), permissions = makePdf("permissions"), plain = makePdf("plain");
    ASSERT_FALSE(locked.empty());
    // The locked file must fail with hostErrNeedsPassword, while the permissions file opens with
    // its empty user password and its text is readable even though printing is forbidden.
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
    // Everything from the last "xref" on is replaced by a junk line, so the file no longer ends in
    // its trailer; opening must still find both pages.
    writeFile(damaged, bytes.substr(0, xref) + "garbage\n");
    auto repaired = HostDocument::open(damaged);
    EXPECT_EQ(repaired->pageCount(), 2);
    // The same path is reused for bytes with no PDF structure at all, which must fail rather than
    // be repaired.
    writeFile(damaged, std::string("not a pdf at all"));
    EXPECT_THROW(HostDocument::open(damaged), HostError);
    for (const std::string &p : {locked, permissions, plain, damaged})
        ::unlink(p.c_str());
}
