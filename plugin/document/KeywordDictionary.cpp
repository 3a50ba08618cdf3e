/*
 * Keeps keywords with their codes, stores them in a host cabinet (optionally encrypted with a pass
 * phrase) and finds them in page text. BeginSearch creates a word finder and builds a keyword tree
 * from the entries. Loading a page enumerates its words through wordProc and addWord, which build
 * the page text and a parallel index from each character to its word and character position.
 * SearchPage loads a page itself and calls back with each tree match's quads. SearchPageRegex
 * works on text already loaded by LoadPageText and splits hits by location filters. EndSearch
 * releases everything.
 */
#include "plugin/document/KeywordDictionary.h"

#include <mutex>

#include "plugin/document/RectFunctions.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/StringCipher.h"

namespace {

// Guards the default pass phrase, which every dictionary reads when it is constructed.
std::mutex gPassPhraseLock;
// New dictionaries copy this value at construction, so SetDefaultPassPhrase affects only
// dictionaries made afterwards.
CStringW gDefaultPassPhrase(u"mbve72lodkwq5rnyzuh0tgix");

constexpr int kCharIndexGrowth = 10240;

// Gives the key names of the Entries sub-cabinet: 0, 1, 2 and so on.
CStringA decimalKey(int i) {
    CStringA key;
    key.Format("%d", i);
    return key;
}

// Letters, digits and "_" stand inside a word; "." and "-" join the digits of a number.
bool isWordChar(char16_t c) { return c == u'_' || framework::IsAlnumW(c); }
bool isNumberJoin(char16_t c) { return c == u'.' || c == u'-'; }

// Trims the ends and squeezes runs of spaces to one. Each pass turns every pair of spaces into
// one, so three spaces take two passes.
void normaliseKeyword(CStringW &keyword) {
    keyword.Trim();
    while (keyword.Find(u"  ") >= 0)
        keyword.Replace(u"  ", u" ");
}

} // namespace

// Returns the union of the bounding rectangles of all character quads. With no quads, the cleared
// rectangle comes back.
ASFixedRect CPageTextHit::GetBounds() const {
    ASFixedRect bounds;
    ClearRect(bounds);
    for (int i = 0; i < quads.GetSize(); ++i) {
        ASFixedRect r;
        QuadBoundingRect(quads[i], r);
        if (i == 0)
            bounds = r;
        else
            UnionRect(bounds, r, bounds);
    }
    return bounds;
}

void CKeywordDictionary::SetDefaultPassPhrase(const CStringW &passPhrase) {
    std::lock_guard<std::mutex> lock(gPassPhraseLock);
    gDefaultPassPhrase = passPhrase;
}

CStringW CKeywordDictionary::GetDefaultPassPhrase() {
    std::lock_guard<std::mutex> lock(gPassPhraseLock);
    return gDefaultPassPhrase;
}

CKeywordDictionary::CKeywordDictionary() : m_passPhrase(GetDefaultPassPhrase()) { m_entries.InitHashTable(1021); }

// Ending the search destroys the word finder and releases any acquired page.
CKeywordDictionary::~CKeywordDictionary() { EndSearch(); }

// The keyword is trimmed and its inner spaces squeezed, and the code is trimmed. An empty keyword
// is dropped, and a repeated keyword replaces the earlier code.
void CKeywordDictionary::AddEntry(const CStringW &keyword, const CStringW &code) {
    CStringW word(keyword), value(code);
    normaliseKeyword(word);
    value.Trim();
    if (!word.IsEmpty())
        m_entries.SetAt(word, value);
}

// Replaces all entries with these keywords, each with an empty code.
void CKeywordDictionary::SetKeywords(const CArray<CStringW> &keywords) {
    m_entries.RemoveAll();
    for (const CStringW &k : keywords)
        AddEntry(k, CStringW());
}

// Replaces the entries and exclusions from the cabinet. Entry sub-cabinets that have word2 are
// read as wide strings, others through the narrow word and code keys. When IsEncrypted is set,
// both strings are decrypted with this dictionary's pass phrase before AddEntry. Returns true
// whenever a cabinet is given, even one with no Entries.
bool CKeywordDictionary::ReadFromCabinet(ASCab cab) {
    if (!cab)
        return false;
    m_entries.RemoveAll();
    CabGetStringA(m_name, "Name", cab, "New");
    CabGetStringA(m_description, "Desc", cab, "New Redacting Dictionary");
    bool encrypted = gASExtraHFT->ASCabGetBool(cab, "IsEncrypted", false);
    if (ASCab entries = gASExtraHFT->ASCabGetCab(cab, "Entries")) {
        struct Reader {
            CKeywordDictionary *self;
            bool encrypted;
        } reader{this, encrypted};
        gASExtraHFT->ASCabEnum(
            entries,
            [](ASCab parent, const char *key, ASCabValueType type, void *data) {
                auto &r = *static_cast<Reader *>(data);
                // Values that aren't cabinets are skipped; returning true keeps the enumeration
                // going.
                if (type != kASValueCabinet)
                    return true;
                ASCab entry = gASExtraHFT->ASCabGetCab(parent, key);
                CStringW word, code;
                if (gASExtraHFT->ASCabKnown(entry, "word2")) {
                    CabGetStringW(word, "word2", entry, CStringW());
                    CabGetStringW(code, "code2", entry, CStringW());
                } else {
                    CStringA narrowWord, narrowCode;
                    CabGetStringA(narrowWord, "word", entry, "");
                    CabGetStringA(narrowCode, "code", entry, "");
                    word = CStringW(narrowWord);
                    code = CStringW(narrowCode);
                }
                if (r.encrypted) {
                    CCryptString cipher;
                    CStringW plainWord, plainCode;
                    cipher.DecryptBase64W(word, plainWord, r.self->m_passPhrase);
                    cipher.DecryptBase64W(code, plainCode, r.self->m_passPhrase);
                    word = plainWord;
                    code = plainCode;
                }
                if (!word.IsEmpty())
                    r.self->AddEntry(word, code);
                return true;
            },
            &reader);
    }
    m_exclusions.RemoveAll();
    CabGetStringMapW("ExcludeWords", cab, m_exclusions);
    return true;
}

// Builds a fresh Entries sub-cabinet in the wide word2/code2 form, puts it in place of the old
// one, then writes the name, description, encryption flag and exclusions. The counter advances for
// skipped entries too, so keys can have gaps such as 0 and 2. A keyword whose encryption fails is
// emptied and so left out.
bool CKeywordDictionary::WriteToCabinet(ASCab cab, bool encrypt) {
    if (!cab)
        return false;
    ASCab entries = gASExtraHFT->ASCabNew();
    HostGuard([&] {
        int counter = 0;
        POSITION pos = m_entries.GetStartPosition();
        while (pos) {
            CStringW word, code;
            m_entries.GetNextAssoc(pos, word, code);
            int number = counter++;
            if (encrypt) {
                CCryptString cipher;
                CStringW cipherWord, cipherCode;
                if (!cipher.EncryptToBase64W(word, cipherWord, m_passPhrase))
                    cipherWord.Empty();
                if (!cipher.EncryptToBase64W(code, cipherCode, m_passPhrase))
                    cipherCode.Empty();
                word = cipherWord;
                code = cipherCode;
            }
            if (word.IsEmpty())
                continue;
            ASCab entry = gASExtraHFT->ASCabNew();
            CabPutStringW("word2", entry, word);
            CabPutStringW("code2", entry, code);
            gASExtraHFT->ASCabPutCab(entries, decimalKey(number), entry);
        }
    });
    // The old Entries is removed before the new one is put in its place.
    gASExtraHFT->ASCabRemove(cab, "Entries");
    gASExtraHFT->ASCabPutCab(cab, "Entries", entries);
    CabPutStringA("Name", cab, m_name);
    CabPutStringA("Desc", cab, m_description);
    gASExtraHFT->ASCabPutBool(cab, "IsEncrypted", encrypt);
    CabPutStringMapW("ExcludeWords", cab, m_exclusions);
    return true;
}

// Ends any previous search, creates the word finder with the given flags and feeds each keyword to
// the tree, lowercased unless m_matchCase is set. A failed word finder still returns true, but
// later page loads then return false. The tree keeps pointers into m_entries, so the entries must
// not change before EndSearch. m_matchCase must also stay the same, since keys are folded here and
// page text is folded at search time.
bool CKeywordDictionary::BeginSearch(PDDoc doc, ASUns32 wordFinderFlags) {
    EndSearch();
    if (!doc)
        return false;
    m_doc = doc;
    m_wordProc = &CKeywordDictionary::wordProc;
    if (!HostGuard([&] { m_wordFinder = gPDModelHFT->PDDocCreateWordFinderUCS(doc, wordFinderFlags); }))
        m_wordFinder = nullptr;
    m_tree.Clear();
    POSITION pos = m_entries.GetStartPosition();
    while (pos) {
        CStringW word, code;
        m_entries.GetNextAssoc(pos, word, code);
        CStringW key(word);
        if (!m_matchCase)
            key.MakeLower();
        // The reference is the entry's keyword itself: the tree hands it back with each match.
        m_tree.AddKeyword(key, reinterpret_cast<uintptr_t>(m_entries.PLookup(word)));
    }
    m_tree.Build();
    return true;
}

// Clears the page, then releases it, then destroys the finder. With no search running, it only
// resets the fields.
bool CKeywordDictionary::EndSearch() {
    clearPage();
    m_page.Release();
    if (m_wordFinder) {
        PDWordFinder finder = m_wordFinder;
        HostGuard([&] { gPDModelHFT->PDWordFinderDestroy(finder); });
    }
    m_wordFinder = nullptr;
    m_doc = nullptr;
    m_hitList = nullptr;
    m_tree.Clear();
    return true;
}

void CKeywordDictionary::clearPage() {
    m_pageText.Empty();
    m_charIndex.RemoveAll();
    m_words.clear();
}

// Static trampoline for PDWordFinderEnumWords: clientData is the dictionary, and returning true
// asks for the next word.
bool CKeywordDictionary::wordProc(PDWordFinder, PDWord word, ASInt32, void *clientData) {
    static_cast<CKeywordDictionary *>(clientData)->addWord(word);
    return true;
}

// Keeps m_pageText and m_charIndex parallel, so text index k is described by m_charIndex[k].
// Separators pass word -1 and are stored with character 0.
void CKeywordDictionary::appendChar(int32_t word, int32_t position, char16_t c) {
    m_pageText += c;
    m_charIndex.Add(CWordCharIndex{word, position, word < 0 ? char16_t(0) : c});
}

// When the font filter rejects the whole word, nothing is added, not even a separator. Otherwise
// the word's record is pushed even if no character is kept, so character indexes always match
// entries of m_words.
void CKeywordDictionary::addWord(PDWord word) {
    CPageWord record;
    record.fontName = gPDModelHFT->PDWordGetFontName(word);
    record.fontSize = gPDModelHFT->PDWordGetFontSize(word);
    // Only the characters of the wanted font and size come into the page text.
    int acceptedStart = 0, acceptedEnd = -1;
    if (m_fontFilter.IsActive() && !m_fontFilter.GetAcceptedRange(m_wordFinder, word, acceptedStart, acceptedEnd))
        return;
    ASUns32 attributes = gPDModelHFT->PDWordGetAttr(word);
    CStringW text;
    WordTextToStringW(word, 0, text);
    int length = gPDModelHFT->PDWordGetLength(word);
    // This is the index the record gets once it is pushed below.
    int32_t wordIndex = int32_t(m_words.size());
    record.charQuads.resize(size_t(std::max(length, 0)));
    int textIndex = 0;
    // textIndex advances with every position, soft hyphens included, so each character is read
    // from the word text at its own position. Positions past the text's length give no character.
    for (int position = 0; position < length; ++position) {
        gPDModelHFT->PDWordGetCharQuad(word, position, &record.charQuads[size_t(position)]);
        ASUns16 type = gPDModelHFT->PDWordGetCharType(word, position);
        // A hyphen that only breaks the word at a line end is not part of the text.
        bool accepted = position >= acceptedStart && (acceptedEnd < 0 || position < acceptedEnd);
        if (type != WXE_CHAR_SOFT_HYPHEN && textIndex < text.GetLength() && accepted)
            appendChar(wordIndex, position, text[textIndex]);
        ++textIndex;
    }
    m_words.push_back(std::move(record));
    bool spaceAdded = false;
    // Example: a word at a line end that also touches a space, with m_lineFeeds off, gets exactly
    // one space.
    if (attributes & WXE_ADJACENT_TO_SPACE) {
        appendChar(-1, 0, u' ');
        spaceAdded = true;
    }
    if (attributes & WXE_LAST_WORD_ON_LINE) {
        if (m_lineFeeds)
            appendChar(-1, 0, u'\n');
        else if (!spaceAdded)
            appendChar(-1, 0, u' ');
    }
}

// Acquires the page and enumerates its words into the page text. m_pageText isn't emptied here, so
// callers clear the page first. A host error goes to error and gives false.
bool CKeywordDictionary::loadPage(int pageIndex, ASErrorCode *error) {
    return HostGuard(
        [&] {
            m_page.Attach(gPDModelHFT->PDDocAcquirePage(m_doc, pageIndex));
            m_charIndex.RemoveAll();
            if (m_wordProc)
                gPDModelHFT->PDWordFinderEnumWords(m_wordFinder, pageIndex, m_wordProc, this);
        },
        error);
}

// The page stays acquired until EndPage or the next load. A failed load leaves no partial text and
// no page.
bool CKeywordDictionary::LoadPageText(int pageIndex, ASErrorCode *error) {
    clearPage();
    if (!m_doc || !m_wordFinder)
        return false;
    if (!loadPage(pageIndex, error)) {
        clearPage();
        m_page.Release();
        return false;
    }
    return true;
}

bool CKeywordDictionary::EndPage(int) {
    clearPage();
    m_page.Release();
    return true;
}

// Checks whether the inclusive range start..end is not part of a longer word or number. A word
// character just before or after it fails the range, as does a digit joined by . or - to a digit
// outside it. Example: in 3.14 the keyword 14 fails, since its 1 follows a . after 3; in 12-34 the
// keyword 12 fails the same way at its end.
bool CKeywordDictionary::standsAlone(int start, int end) const {
    const CStringW &t = m_pageText;
    int n = t.GetLength();
    if (start > 0 && isWordChar(t[start - 1]))
        return false;
    if (start > 1 && framework::IsDigitW(t[start]) && isNumberJoin(t[start - 1]) && framework::IsDigitW(t[start - 2]))
        return false;
    if (end + 1 < n && isWordChar(t[end + 1]))
        return false;
    if (end + 2 < n && framework::IsDigitW(t[end]) && isNumberJoin(t[end + 1]) && framework::IsDigitW(t[end + 2]))
        return false;
    return true;
}

// The first filter whose area takes the character decides: an include filter accepts it and an
// exclude filter rejects it. If no filter takes it, filterIndex is the last filter and the answer
// is the opposite of that filter's include. Example: with two include filters and a character
// outside both, the index is 1 and the result false. With no filters the result is true and the
// index -1.
bool CKeywordDictionary::MatchLocationFilters(const ASFixedQuad &quad, const CArray<CLocationFilter> &filters,
                                              int &filterIndex) const {
    filterIndex = -1;
    if (filters.IsEmpty())
        return true;
    ASFixedRect box;
    QuadBoundingRect(quad, box);
    for (int i = 0; i < filters.GetSize(); ++i) {
        const CLocationFilter &f = filters[i];
        // A threshold of 1 or more needs the character box wholly inside the area; below that, the
        // overlapping share must reach the threshold.
        bool takes = m_locationThreshold >= 1.0 ? RectInsideRect(box, f.area)
                                                : RectOverlapRatio(box, f.area) >= m_locationThreshold;
        if (takes) {
            filterIndex = i;
            return f.include;
        }
    }
    filterIndex = filters.GetSize() - 1;
    return !filters[filterIndex].include;
}

// Gathers the characters of the inclusive range start..end that pass the filters, with their
// quads, and sets hit.start and hit.length from the first and last kept positions. Separators are
// kept only right after the last kept position. When positions is given, separators go only into
// positions, tagged with the preceding character's filter. Returns false when nothing is kept.
bool CKeywordDictionary::locate(int start, int end, const CArray<CLocationFilter> &filters, CPageTextHit &hit,
                                std::vector<std::pair<int, int>> *positions) const {
    hit.characters.RemoveAll();
    hit.quads.RemoveAll();
    hit.words = &m_words;
    int first = -1, last = -1;
    int lastFilter = -1;
    for (int p = std::max(start, 0); p <= end && p < m_charIndex.GetSize(); ++p) {
        const CWordCharIndex &element = m_charIndex[p];
        if (element.word >= 0) {
            const CPageWord &word = m_words[size_t(element.word)];
            if (size_t(element.position) >= word.charQuads.size()) {
                // No quadrilateral for it: the position alone counts.
                if (positions)
                    positions->emplace_back(p, -1);
                first = first < 0 ? p : first;
                last = p;
                lastFilter = -1;
                continue;
            }
            const ASFixedQuad &quad = word.charQuads[size_t(element.position)];
            int filterIndex = -1;
            if (!MatchLocationFilters(quad, filters, filterIndex))
                continue;
            if (positions)
                positions->emplace_back(p, filterIndex);
            hit.characters.Add(element);
            hit.quads.Add(quad);
            first = first < 0 ? p : first;
            last = p;
            lastFilter = filterIndex;
        } else if (last >= 0 && p == last + 1) {
            if (positions)
                positions->emplace_back(p, lastFilter);
            else
                hit.characters.Add(element);
            last = p;
        }
    }
    if (first < 0)
        return false;
    hit.start = first;
    hit.length = last - first + 1;
    return true;
}

// Loads the page itself and calls back for each tree match that stands alone (when m_wholeWords is
// set) and isn't an exclusion, in the order SortSearchMatches gives. The page text and page are
// dropped at the end, so text loaded by LoadPageText doesn't survive this call. Returns false
// without a document, word finder or callback, or on a host error.
bool CKeywordDictionary::SearchPage(int pageIndex, PageTextHitCallback callback, void *hitList, ASErrorCode *error) {
    if (!m_doc || !m_wordFinder || !callback)
        return false;
    m_hitList = hitList;
    clearPage();
    bool ok = loadPage(pageIndex, error);
    if (ok && !m_pageText.IsEmpty()) {
        CStringW copy(m_pageText);
        if (!m_matchCase)
            copy.MakeLower();
        CArray<CSearchMatch> matches;
        m_tree.Search(copy, matches);
        SortSearchMatches(matches, false);
        const CArray<CLocationFilter> noFilters;
        ok = HostGuard([&] {
            for (const CSearchMatch &match : matches) {
                const CStringW *code = reinterpret_cast<const CStringW *>(match.reference);
                // Matches carry an inclusive end: end 9 with length 4 starts at 6.
                int start = std::max(match.end - match.length + 1, 0);
                if (m_wholeWords && !standsAlone(start, match.end))
                    continue;
                CPageTextHit hit;
                if (!locate(start, match.end, noFilters, hit, nullptr))
                    continue;
                hit.origin = start;
                CStringW hitText = m_pageText.Mid(hit.start, hit.length);
                // Exclusions are looked up by the hit's own text, in its original case.
                if (m_applyExclusions && m_exclusions.PLookup(hitText))
                    continue;
                callback(m_page, hit, hitText, code ? *code : CStringW(), m_pageText, m_hitList);
            }
        });
    }
    clearPage();
    m_page.Release();
    return ok;
}

// Searches the text already loaded by LoadPageText; it neither loads nor releases a page, and
// empty text gives true with no hits. Each match is located through the filters and cut into runs,
// and each run is one callback, with origin set to the offset the search started from.
bool CKeywordDictionary::SearchPageRegex(const CRegularExpression &expression, int, PageTextHitCallback callback,
                                         const CArray<CLocationFilter> &filters, void *hitList) {
    if (!m_doc || !m_wordFinder || !callback)
        return false;
    m_hitList = hitList;
    if (m_pageText.IsEmpty())
        return true;
    return HostGuard([&] {
        int from = 0, o = -1, m = 0;
        // A zero-length match ends the loop, since from would not advance.
        while (from <= m_pageText.GetLength() && expression.Find(m_pageText, from, 0, o, m) && m > 0) {
            CPageTextHit whole;
            std::vector<std::pair<int, int>> positions;
            if (locate(o, o + m - 1, filters, whole, &positions)) {
                // Runs: a gap, or a change between two known filters, starts a new hit.
                size_t runStart = 0;
                // Example: positions 10 and 11 under filter 0 and position 12 under filter 1 give
                // two hits, 10 to 11 and 12. A filter of -1 on either side never splits a run.
                for (size_t i = 1; i <= positions.size(); ++i) {
                    bool split = i == positions.size() || positions[i].first > positions[i - 1].first + 1 ||
                                 (positions[i].second >= 0 && positions[i - 1].second >= 0 &&
                                  positions[i].second != positions[i - 1].second);
                    if (!split)
                        continue;
                    CPageTextHit hit;
                    // Each run's hit carries the characters and quads of the whole match.
                    hit.characters = whole.characters;
                    hit.quads = whole.quads;
                    hit.words = whole.words;
                    hit.start = positions[runStart].first;
                    hit.length = positions[i - 1].first - hit.start + 1;
                    hit.origin = from;
                    callback(m_page, hit, m_pageText.Mid(hit.start, hit.length), CStringW(), m_pageText, m_hitList);
                    runStart = i;
                }
            }
            // The next search starts just after this match.
            from = o + m;
        }
    });
}
