// The font test of page text: names without subset tags, sizes within a tolerance, and the part
// of a word whose characters are in the wanted style.
#include <gtest/gtest.h>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/FontFilter.h"
#include "plugin/document/KeywordDictionary.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

TEST(FontFilter, NamesAndSizes) {
    CFontFilter byName;
    byName.m_matchFontName = true;
    byName.m_fontName = "arial";
    struct Case {
        const char *font;
        bool accepted;
    } names[] = {{"ABCDEF+Arial-BoldMT", true}, {"Arial", true}, {"Times-Roman", false}, {"AR+Times", false}};
    for (const Case &c : names)
        EXPECT_EQ(byName.AcceptsStyle(c.font, 10), c.accepted) << c.font;
    byName.m_fontName = "A+B";
    EXPECT_TRUE(byName.AcceptsStyle("A+B", 10)); // a "+" at index 1 is no subset tag

    CFontFilter bySize;
    bySize.m_matchFontSize = true;
    bySize.m_fontSize = 10;
    bySize.m_fontSizeTolerance = 0;
    EXPECT_TRUE(bySize.AcceptsStyle("Any", 10.0005));
    EXPECT_FALSE(bySize.AcceptsStyle("Any", 10.01));
    CFontFilter off;
    EXPECT_FALSE(off.IsActive());
    int start = 5, end = 5;
    EXPECT_TRUE(off.GetAcceptedRange(nullptr, nullptr, start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, -1);
}

class FontFilterText : public HostFixture {};

TEST_F(FontFilterText, OnlyTheWantedPartOfAWordComesIntoThePageText) {
    TestPdf pdf;
    pdf.pages.resize(1);
    // One word in three runs: 12 point, 20 point, 12 point; then a 20-point word.
    pdf.pages[0].content = "BT /F1 12 Tf 72 700 Td (Head) Tj /F1 20 Tf (MID) Tj /F1 12 Tf (tail) Tj ET\n" +
                           TextAt(72, 600, 20, "Large") + TextAt(72, 500, 12, "small");
    TempFile file("fonts.pdf");
    ASSERT_TRUE(writeFile(file.path(), pdf.bytes()));
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(PosixPathToWindowsW(file.path())));
    auto pageText = [&](double size) {
        CKeywordDictionary engine;
        engine.m_fontFilter.m_matchFontSize = true;
        engine.m_fontFilter.m_fontSize = size;
        EXPECT_TRUE(engine.BeginSearch(doc.GetDoc(), 4));
        EXPECT_TRUE(engine.LoadPageText(0));
        CStringW text = engine.GetPageText();
        engine.EndSearch();
        return std::string(CStringA(text).GetString());
    };
    // The 12-point runs: the first one, up to the last run that fails (the third run is cut).
    EXPECT_EQ(pageText(12), "Head small ");
    // The 20-point run in the middle of the word, and the whole large word.
    EXPECT_EQ(pageText(20), "MID Large ");
}
