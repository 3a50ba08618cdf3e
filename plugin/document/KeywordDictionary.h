// A keyword dictionary (keyword-to-code entries kept in a settings cabinet) that is also the
// page text engine: between BeginSearch and EndSearch it owns a word finder for one document,
// builds one page's text at a time with, for every character, the word and position it came
// from, and finds in it the dictionary's keywords or a regular expression. Each hit is located
// on the page, tested against location filters and handed to a callback.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/FontFilter.h"
#include "plugin/document/KeywordTree.h"
#include "plugin/document/LocationFilter.h"

class CRegularExpression;

// A word of the loaded page as the engine keeps it: the word finder hands words out only while
// it walks them, so their character quadrilaterals and font are copied here.
struct CPageWord {
    std::vector<ASFixedQuad> charQuads; // by position in the word
    CStringA fontName;
    float fontSize = 0;
};

// One page-text character: the word it came from (an index into the engine's words; -1 for a
// space or line feed the engine inserted), its position in the word and the character.
struct CWordCharIndex {
    int32_t word = -1;
    int32_t position = 0;
    char16_t character = 0;
};

struct CPageTextHit {
    int32_t start = 0;
    int32_t length = 0;
    int32_t origin = 0; // keyword hits: the start; expression hits: where the search began
    CArray<CWordCharIndex> characters;
    CArray<ASFixedQuad> quads;
    const std::vector<CPageWord> *words = nullptr; // the engine's words of the page
    // The rectangle that bounds every quadrilateral; all zeros without any.
    ASFixedRect GetBounds() const;
};

class CKeywordDictionary;
// Called once per hit; the result is not used (a search always goes on).
using PageTextHitCallback = bool (*)(CAcrobatPage &page, const CPageTextHit &hit, const CStringW &hitText,
                                     const CStringW &code, const CStringW &pageText, void *hitList);

class CKeywordDictionary {
public:
    CKeywordDictionary();
    ~CKeywordDictionary();
    CKeywordDictionary(const CKeywordDictionary &) = delete;
    CKeywordDictionary &operator=(const CKeywordDictionary &) = delete;

    // The pass phrase of enciphered entries; new dictionaries take the process-wide setting.
    static void SetDefaultPassPhrase(const CStringW &passPhrase);
    static CStringW GetDefaultPassPhrase();

    void AddEntry(const CStringW &keyword, const CStringW &code);
    void SetKeywords(const CArray<CStringW> &keywords);
    bool ReadFromCabinet(ASCab cab);
    bool WriteToCabinet(ASCab cab, bool encrypt);

    bool BeginSearch(PDDoc doc, ASUns32 wordFinderFlags);
    bool EndSearch();
    // Both false when the page cannot be read, with the host's error when asked for.
    bool SearchPage(int pageIndex, PageTextHitCallback callback, void *hitList, ASErrorCode *error = nullptr);
    bool LoadPageText(int pageIndex, ASErrorCode *error = nullptr);
    bool SearchPageRegex(const CRegularExpression &expression, int pageIndex, PageTextHitCallback callback,
                         const CArray<CLocationFilter> &filters, void *hitList);
    bool EndPage(int pageIndex);
    // Whether the filters take the quadrilateral; the deciding filter's index goes out.
    bool MatchLocationFilters(const ASFixedQuad &quad, const CArray<CLocationFilter> &filters, int &filterIndex) const;

    const CStringW &GetPageText() const { return m_pageText; }
    const CArray<CWordCharIndex> &GetCharIndex() const { return m_charIndex; }
    PDWordFinder GetWordFinder() const { return m_wordFinder; }

    bool m_matchCase = false;
    bool m_wholeWords = true;
    bool m_lineFeeds = false;
    CFontFilter m_fontFilter;
    CMapStringToStringW m_exclusions;
    bool m_applyExclusions = false;
    double m_locationThreshold = 1.0;
    CStringA m_name;
    CStringA m_description;
    CMapStringToStringW m_entries;
    CStringW m_passPhrase;

private:
    static bool wordProc(PDWordFinder finder, PDWord word, ASInt32 pageNum, void *clientData);
    void addWord(PDWord word);
    void appendChar(int32_t word, int32_t position, char16_t c);
    bool loadPage(int pageIndex, ASErrorCode *error);
    void clearPage();
    bool standsAlone(int start, int end) const;
    // Records the located characters of start..end; false when none could be located.
    bool locate(int start, int end, const CArray<CLocationFilter> &filters, CPageTextHit &hit,
                std::vector<std::pair<int, int>> *positions) const;

    PDDoc m_doc = nullptr;
    CAcrobatPage m_page;
    PDWordFinder m_wordFinder = nullptr;
    PDWordProc m_wordProc = nullptr;
    void *m_hitList = nullptr;
    CKeywordTree m_tree;
    CStringW m_pageText;
    CArray<CWordCharIndex> m_charIndex;
    std::vector<CPageWord> m_words;
};
