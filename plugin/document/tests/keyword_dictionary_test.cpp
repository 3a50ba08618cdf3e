// Keyword dictionaries: entries, their cabinet form (plain, older narrow and enciphered), and
// the page text engine on small PDFs: keyword hits with whole-word rules and letter case, hits
// across line ends, and expression hits cut by location filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/KeywordDictionary.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// One hit as the callback saw it: the matched text, the entry code, start and length in the page
// text, and counts of its characters and quadrilaterals.
struct Hit {
    std::u16string text, code;
    int start, length, characters, quads;
};

// Search callback that appends the hit to the vector passed as list and returns true so the search
// goes on.
bool collect(CAcrobatPage &, const CPageTextHit &hit, const CStringW &text, const CStringW &code, const CStringW &,
             void *list) {
    static_cast<std::vector<Hit> *>(list)->push_back(
        Hit{text.Str(), code.Str(), hit.start, hit.length, hit.characters.GetSize(), hit.quads.GetSize()});
    return true;
}

std::vector<std::u16string> texts(const std::vector<Hit> &hits) {
    std::vector<std::u16string> out;
    for (const Hit &h : hits)
        out.push_back(h.text);
    return out;
}

class DictionaryFixture : public HostFixture {
protected:
    // Writes the PDF under a new temporary path and opens it into m_doc. TearDown closes the
    // document before deleting the file.
    PDDoc open(const TestPdf &pdf) {
        m_path = uniqueTempPath("dict.pdf");
        writeFile(m_path, pdf.bytes());
        EXPECT_TRUE(m_doc.Open(PosixPathToWindowsW(m_path)));
        return m_doc.GetDoc();
    }
    void TearDown() override {
        m_doc.Close();
        ::unlink(m_path.c_str());
    }
    // A document of one page whose content stream is the given text.
    static TestPdf onePage(const std::string &content) {
        TestPdf pdf;
        TestPdfPage page;
        page.content = content;
        pdf.pages = {page};
        return pdf;
    }
    CAcrobatDoc m_doc;
    std::string m_path;
};

} // namespace

TEST_F(DictionaryFixture, EntriesAreNormalised) {
    CKeywordDictionary dict;
    // Word and code are trimmed and inner runs of blanks shrink to one, so '  Acme   Corp  ' is
    // stored as 'Acme Corp' with code 'x'. An all-blank word adds nothing.
    dict.AddEntry(u"  Acme   Corp  ", u" x ");
    dict.AddEntry(u"   ", u"y");
    ASSERT_EQ(dict.m_entries.GetCount(), 1);
    CStringW code;
    ASSERT_TRUE(dict.m_entries.Lookup(u"Acme Corp", code));
    EXPECT_EQ(code, CStringW(u"x"));
    CArray<CStringW> words;
    words.Add(u"one");
    words.Add(u" two ");
    // SetKeywords replaces the entries: the count is 2, not 3, and ' two ' is trimmed as well.
    dict.SetKeywords(words);
    EXPECT_EQ(dict.m_entries.GetCount(), 2);
    EXPECT_TRUE(dict.m_entries.PLookup(u"two"));
}

TEST_F(DictionaryFixture, CabinetFormsReadAndWrite) {
    ASCab cab = gASExtraHFT->ASCabNew();
    ASCab entries = gASExtraHFT->ASCabNew();
    // e0 uses the wide keys word2 and code2, and e1 the older narrow keys word and code. The
    // integer under key 2 is not a cabinet and is skipped.
    ASCab e0 = gASExtraHFT->ASCabNew(), e1 = gASExtraHFT->ASCabNew();
    CabPutStringW("word2", e0, u"Acme");
    CabPutStringW("code2", e0, u"a@example.com");
    CabPutStringA("word", e1, "Older");
    CabPutStringA("code", e1, "o@example.com");
    gASExtraHFT->ASCabPutCab(entries, "0", e0);
    gASExtraHFT->ASCabPutCab(entries, "1", e1);
    gASExtraHFT->ASCabPutInt(entries, "2", 5); // not an entry
    gASExtraHFT->ASCabPutCab(cab, "Entries", entries);

    CKeywordDictionary dict;
    // A null cabinet fails. A cabinet without a name or description gets 'New' and 'New Redacting
    // Dictionary'.
    EXPECT_FALSE(dict.ReadFromCabinet(nullptr));
    ASSERT_TRUE(dict.ReadFromCabinet(cab));
    EXPECT_EQ(dict.m_name, CStringA("New"));
    EXPECT_EQ(dict.m_description, CStringA("New Redacting Dictionary"));
    EXPECT_EQ(dict.m_entries.GetCount(), 2);
    CStringW code;
    EXPECT_TRUE(dict.m_entries.Lookup(u"Older", code));
    EXPECT_EQ(code, CStringW(u"o@example.com"));

    // Enciphered: the stored texts are not the keywords, and they come back under the same
    // pass phrase only.
    dict.m_name = "Clients";
    ASCab secret = gASExtraHFT->ASCabNew();
    // With true, the entries are written enciphered and IsEncrypted is set.
    ASSERT_TRUE(dict.WriteToCabinet(secret, true));
    EXPECT_TRUE(gASExtraHFT->ASCabGetBool(secret, "IsEncrypted", false));
    CStringW stored;
    CabGetStringW(stored, "word2", gASExtraHFT->ASCabGetCab(gASExtraHFT->ASCabGetCab(secret, "Entries"), "0"), CStringW());
    EXPECT_FALSE(stored.IsEmpty());
    EXPECT_NE(stored, CStringW(u"Acme"));
    CKeywordDictionary back;
    ASSERT_TRUE(back.ReadFromCabinet(secret));
    EXPECT_EQ(back.m_name, CStringA("Clients"));
    EXPECT_TRUE(back.m_entries.Lookup(u"Acme", code));
    EXPECT_EQ(code, CStringW(u"a@example.com"));

    // The default pass phrase is static. other is constructed while a different phrase is set, and
    // restoring the default before reading does not change it, so the dictionary keeps the phrase
    // it was constructed with.
    CKeywordDictionary::SetDefaultPassPhrase(u"another phrase");
    CKeywordDictionary other;
    CKeywordDictionary::SetDefaultPassPhrase(u"mbve72lodkwq5rnyzuh0tgix");
    ASSERT_TRUE(other.ReadFromCabinet(secret));
    // Reading under the wrong phrase still succeeds, but the deciphered words differ, so Acme is
    // not found.
    EXPECT_FALSE(other.m_entries.PLookup(u"Acme"));
    gASExtraHFT->ASCabDestroy(secret);
    gASExtraHFT->ASCabDestroy(cab);
}

TEST_F(DictionaryFixture, KeywordHitsFollowWholeWordAndCaseRules) {
    // Line one puts 45 next to various punctuation and hides ann inside other words. Line two has
    // ACME in two letter cases, John alone and in John Smith, and caf before an accented letter.
    PDDoc doc = open(onePage(TextAt(72, 700, 12, "Ref: 45. 12-45 1.45 (45) Joanna ann_x ann") +
                             TextAt(72, 650, 12, "acme John Smith caf\xe9 Acme")));
    CKeywordDictionary dict;
    dict.AddEntry(u"45", u"n");
    dict.AddEntry(u"ann", u"a");
    dict.AddEntry(u"ACME", u"c");
    dict.AddEntry(u"John", u"j");
    dict.AddEntry(u"John Smith", u"js");
    dict.AddEntry(u"caf", u"x");
    ASSERT_TRUE(dict.BeginSearch(doc, 2));
    std::vector<Hit> hits;
    ASSERT_TRUE(dict.SearchPage(0, &collect, &hits));
    // Longest first, then by end; the page text's own letter case.
    // "caf" does not stand alone in "caf\u00e9": the accented letter continues the word.
    std::vector<std::u16string> expected{u"John Smith", u"acme", u"John", u"Acme", u"ann", u"45", u"45"};
    // Of the four 45s, only two count as whole words. Joanna and ann_x give no hit, since a letter
    // or an underscore continues the word.
    EXPECT_EQ(texts(hits), expected);
    EXPECT_EQ(hits[0].code, u"js");
    EXPECT_EQ(hits[0].quads, 9); // the blank between the words has no quadrilateral of its own
    EXPECT_EQ(hits[0].characters, 10);
    EXPECT_TRUE(dict.GetPageText().IsEmpty()); // the page is unloaded again

    // With matchCase set, ACME no longer matches acme or Acme, and the remaining hits keep their
    // order.
    dict.m_matchCase = true;
    ASSERT_TRUE(dict.BeginSearch(doc, 2));
    hits.clear();
    ASSERT_TRUE(dict.SearchPage(0, &collect, &hits));
    EXPECT_EQ(texts(hits), (std::vector<std::u16string>{u"John Smith", u"John", u"ann", u"45", u"45"}));
    // After EndSearch the page can no longer be searched.
    dict.EndSearch();
    EXPECT_FALSE(dict.SearchPage(0, &collect, &hits));
}

TEST_F(DictionaryFixture, PageTextAndHitsAcrossLineEnds) {
    PDDoc doc = open(onePage(TextAt(72, 700, 12, "Acme") + TextAt(72, 680, 12, "Corp pays")));
    CKeywordDictionary dict;
    dict.AddEntry(u"acme corp", u"c");
    ASSERT_TRUE(dict.BeginSearch(doc, 4));
    ASSERT_TRUE(dict.LoadPageText(0));
    // Lines are joined with a blank and the text ends with one. Index 4 is that inserted blank,
    // which belongs to no word.
    EXPECT_EQ(dict.GetPageText(), CStringW(u"Acme Corp pays "));
    EXPECT_EQ(dict.GetCharIndex()[4].word, -1);
    dict.EndPage(0);
    std::vector<Hit> hits;
    ASSERT_TRUE(dict.SearchPage(0, &collect, &hits));
    ASSERT_EQ(hits.size(), 1u);
    // The hit runs over the line end and matches 'acme corp' regardless of letter case.
    EXPECT_EQ(hits[0].text, u"Acme Corp");
    EXPECT_EQ(hits[0].characters, 9); // the inserted blank's empty element included
    // Eight quadrilaterals for the eight letters, since the blank has none.
    EXPECT_EQ(hits[0].quads, 8);

    // With lineFeeds set, each line ends with a line feed instead of a blank, the last one
    // included.
    dict.m_lineFeeds = true;
    ASSERT_TRUE(dict.BeginSearch(doc, 4));
    ASSERT_TRUE(dict.LoadPageText(0));
    EXPECT_EQ(dict.GetPageText(), CStringW(u"Acme\nCorp pays\n"));
}

TEST_F(DictionaryFixture, ExpressionHitsAreCutByLocationFilters) {
    PDDoc doc = open(onePage(TextAt(72, 700, 12, "Invoice 4711") + TextAt(72, 600, 12, "Total 99")));
    CKeywordDictionary dict;
    ASSERT_TRUE(dict.BeginSearch(doc, 4));
    ASSERT_TRUE(dict.LoadPageText(0));
    CRegularExpression expression;
    ASSERT_TRUE(expression.CompilePattern(u"Invoice \\d+", 0));
    CArray<CLocationFilter> filters;
    std::vector<Hit> hits;
    // With no filters, the whole match is reported.
    ASSERT_TRUE(dict.SearchPageRegex(expression, 0, &collect, filters, &hits));
    ASSERT_EQ(texts(hits), std::vector<std::u16string>{u"Invoice 4711"});

    // An include area over the number only: one hit for the second word.
    filters.Add(CLocationFilter{true, ASFixedRect{ASFixed(112 << 16), ASFixed(720 << 16), ASFixed(200 << 16), ASFixed(690 << 16)}});
    hits.clear();
    ASSERT_TRUE(dict.SearchPageRegex(expression, 0, &collect, filters, &hits));
    EXPECT_EQ(texts(hits), std::vector<std::u16string>{u"4711"});
    // The same area as an exclusion keeps the first word only.
    filters[0].include = false;
    hits.clear();
    ASSERT_TRUE(dict.SearchPageRegex(expression, 0, &collect, filters, &hits));
    // The excluded part is cut off, leaving 'Invoice ' with its trailing blank.
    EXPECT_EQ(texts(hits), std::vector<std::u16string>{u"Invoice "});
    int index = 0;
    // An empty filter list accepts any quadrilateral, even an empty one.
    EXPECT_TRUE(dict.MatchLocationFilters(ASFixedQuad{}, CArray<CLocationFilter>(), index));
}
