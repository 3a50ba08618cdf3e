/*
 * Copies, resets and loads stored text-search rules, and runs a list of them over a document's
 * pages. SearchRules first prepares each rule: it resolves the page selection, compiles the
 * pattern, and takes a format from the pattern when the pattern carries one. It then walks the
 * pages once, loading a page's text only when some rule selects that page, and passes each hit to
 * onRuleHit. onRuleHit filters the hit by font, applies the format and appends the hit to the
 * rule's own list. Each rule owns its custom-fields cabinet: copying duplicates it, and resetting,
 * reloading or destroying the rule destroys it. SearchRules appends hits without clearing earlier
 * ones.
 */
#include "plugin/document/TextSearchRule.h"

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/KeywordDictionary.h"
#include "plugin/document/PageReadFailures.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/StringUtils.h"

namespace {

// The word finder is ended and begun again at pages 15, 30, 45 and so on; page 0 never triggers
// this.
constexpr int kRenewWordFinderPages = 15;
// Progress is reported on pages 0, 4, 8 and so on, and shown to the user as 1, 5, 9.
constexpr int kProgressEveryPages = 4;

void setDefaultSelection(CPageSelection &s) { s = CPageSelection(); }

// Context passed through the void pointer to onRuleHit. The path is fixed for the whole run, and
// rule is repointed before each rule's regex search.
struct RuleSearch {
    CTextSearchRule *rule;
    CStringW path;
};

// Returns true in every case, including when a hit is dropped. When the font filter is active, a
// hit is dropped as a whole if any of its words has a font name or size the filter rejects.
// Characters with no word (index below 0) are not checked.
bool onRuleHit(CAcrobatPage &page, const CPageTextHit &hit, const CStringW &text, const CStringW &, const CStringW &,
               void *data) {
    auto &search = *static_cast<RuleSearch *>(data);
    CTextSearchRule &rule = *search.rule;
    if (rule.m_fontFilter.IsActive() && hit.words) {
        for (const CWordCharIndex &c : hit.characters)
            if (c.word >= 0) {
                const CPageWord &word = (*hit.words)[size_t(c.word)];
                if (!rule.m_fontFilter.AcceptsStyle(word.fontName, word.fontSize))
                    return true;
            }
    }
    CFindTextEntryW entry;
    entry.page = page.GetPageNumber();
    entry.text = text;
    entry.source = search.path;
    entry.bounds = hit.GetBounds();
    CStringW formatted;
    // The formatted text replaces the match only when a format is set and ReplaceAll succeeds;
    // otherwise the raw matched text is stored.
    if (!rule.m_format.IsEmpty() && rule.m_expression.ReplaceAll(rule.m_format, text, formatted))
        entry.text = formatted;
    rule.m_hits.Add(entry);
    return true;
}

// Does nothing without a monitor or a setText callback. The host text is created and destroyed
// around each call.
void setRuleMonitorText(ASProgressMonitor monitor, void *clientData, const CStringW &text) {
    if (!monitor || !monitor->setText)
        return;
    ASText hostText = HostTextFromStringW(text);
    monitor->setText(hostText, clientData);
    gAcroSupportHFT->ASTextDestroy(hostText);
}

} // namespace

// Members start from their in-class initializers, so m_customFields is null and the
// dropCustomFields call inside operator= does nothing here.
CTextSearchRule::CTextSearchRule(const CTextSearchRule &other) { *this = other; }

CTextSearchRule &CTextSearchRule::operator=(const CTextSearchRule &other) {
    // Needed because dropCustomFields would destroy the cabinet before it could be duplicated from
    // itself.
    if (this == &other)
        return *this;
    m_matchCase = other.m_matchCase;
    m_wholeWords = other.m_wholeWords;
    m_countLineEnds = other.m_countLineEnds;
    m_useRegExp = other.m_useRegExp;
    m_pageSelection = other.m_pageSelection;
    m_pattern = other.m_pattern;
    m_format = other.m_format;
    m_userData = other.m_userData;
    m_description = other.m_description;
    m_fontFilter = other.m_fontFilter;
    m_area = other.m_area;
    m_useArea = other.m_useArea;
    m_actionCode = other.m_actionCode;
    m_executeCode = other.m_executeCode;
    m_stopSearchOnMatch = other.m_stopSearchOnMatch;
    m_copyFile = other.m_copyFile;
    m_copyFolder = other.m_copyFolder;
    m_suffix = other.m_suffix;
    m_prefix = other.m_prefix;
    m_hits = other.m_hits;
    // Never a shared compiled pattern: each search compiles its own.
    m_expression = CRegularExpression();
    // The old cabinet is destroyed before the other rule's is copied, so an assigned-over rule
    // does not keep its previous cabinet. If duplication fails inside HostGuard, m_customFields
    // stays null.
    dropCustomFields();
    if (other.m_customFields)
        HostGuard([&] { m_customFields = gASExtraHFT->ASCabDup(other.m_customFields); });
    return *this;
}

CTextSearchRule::~CTextSearchRule() { dropCustomFields(); }

// The field is cleared even when the host call to destroy the cabinet fails.
void CTextSearchRule::dropCustomFields() {
    if (m_customFields) {
        ASCab cab = m_customFields;
        HostGuard([&] { gASExtraHFT->ASCabDestroy(cab); });
    }
    m_customFields = nullptr;
}

// The compiled expression is not touched here either, so a reset rule keeps its compiled pattern
// until the next search recompiles it.
void CTextSearchRule::Reset() {
    m_matchCase = m_wholeWords = m_countLineEnds = false;
    m_useRegExp = true;
    setDefaultSelection(m_pageSelection);
    m_pattern.Empty();
    m_format.Empty();
    m_userData = 0;
    m_description.Empty();
    m_fontFilter.Reset();
    m_area = ASFixedRect{};
    m_useArea = false;
    m_actionCode.Empty();
    m_executeCode = m_stopSearchOnMatch = m_copyFile = false;
    m_copyFolder.Empty();
    m_suffix.Empty();
    m_prefix.Empty();
    dropCustomFields();
}

// Always returns true, and absent keys take the defaults shown. The area is zeroed first, so a
// missing "Area" leaves an empty rectangle rather than the previous one.
bool CTextSearchRule::ReadFromCab(ASCab cab) {
    m_executeCode = CabGetBool(cab, "ExecuteCode", false);
    m_useRegExp = CabGetBool(cab, "UseRegExp", true);
    m_matchCase = CabGetBool(cab, "MatchCase", false);
    m_wholeWords = CabGetBool(cab, "WholeWords", false);
    m_countLineEnds = CabGetBool(cab, "CountLineEnds", false);
    ReadPageSelectionFromCab(m_pageSelection, "PageRange", cab);
    CabGetStringW(m_pattern, "RegExp", cab, CStringW());
    CabGetStringW(m_format, "Format", cab, CStringW());
    CabGetStringW(m_actionCode, "ActionCode", cab, CStringW());
    // Decoding runs in this order: numeric character references, then every character 11 to a
    // space, then XML entities. Because of this order, an encoded "&#11;" also ends up as a space.
    DecodeNumericCharRefsW(m_actionCode);
    m_actionCode.Replace(char16_t(11), u' ');
    XmlUnescapeW(m_actionCode);
    m_userData = CabGetInt(cab, "UserData", 0);
    CabGetStringW(m_description, "Description", cab, CStringW());
    m_fontFilter.ReadFromCabinet("FontFilter", cab);
    m_area = ASFixedRect{};
    CabGetFixedRect("Area", cab, m_area);
    m_useArea = CabGetBool(cab, "UseArea", false);
    m_copyFile = CabGetBool(cab, "CopyFile", false);
    CabGetStringW(m_copyFolder, "CopyFolder", cab, CStringW());
    CabGetStringW(m_suffix, "Suffix", cab, CStringW());
    CabGetStringW(m_prefix, "Prefix", cab, CStringW());
    m_stopSearchOnMatch = CabGetBool(cab, "StopSearchOnMatch", false);
    dropCustomFields();
    if (ASCab custom = gASExtraHFT->ASCabGetCab(cab, "CustomFields"))
        m_customFields = gASExtraHFT->ASCabDup(custom);
    return true;
}

bool CTextSearchRule::ReadFromCabKey(ASCab cab, const char *key) {
    // A null parent cabinet is treated like a missing key.
    ASCab sub = cab ? gASExtraHFT->ASCabGetCab(cab, key) : nullptr;
    if (!sub) {
        Reset();
        return false;
    }
    return ReadFromCab(sub);
}

// Returns false when there is no document or no rule. Otherwise it returns false when the host
// raised an error during the search or when some page text could not be read.
bool CAcrobatDoc::SearchRules(CArray<CTextSearchRule> &rules, bool lineEnds) {
    if (!m_doc || rules.IsEmpty())
        return false;
    for (CTextSearchRule &rule : rules) {
        // A rule with selection mode 0 is replaced by the default selection before it is resolved
        // against this document.
        if (rule.m_pageSelection.selectionMode == 0)
            setDefaultSelection(rule.m_pageSelection);
        ResolvePageSelection(rule.m_pageSelection, m_doc);
        // Recompiled on every run because copies never carry a compiled pattern. A rule whose
        // pattern does not compile is skipped during the page walk.
        rule.m_expression.Compile(rule.m_pattern, rule.m_useRegExp, rule.m_matchCase, rule.m_wholeWords);
        CStringW directive;
        // A format directive found in the pattern is written into the rule, so it overrides the
        // stored format for this run and for later ones.
        if (GetRegexFormatSpec(rule.m_pattern, directive))
            rule.m_format = directive;
    }
    CKeywordDictionary engine;
    // Case and whole-word matching are left to each rule's compiled expression. The engine itself
    // always matches case and never limits to whole words.
    engine.m_matchCase = true;
    engine.m_wholeWords = false;
    engine.m_lineFeeds = lineEnds;
    ASProgressMonitor monitor = GetProgressMonitor();
    void *clientData = reinterpret_cast<void *>(m_progressClientData);
    int pageCount = GetNumPages();
    CStringA pathA;
    GetFilePathA(pathA);
    RuleSearch search{nullptr, CStringW(pathA)};
    CPageReadFailures failures;
    // Ending the search and ending the progress operation run after this block whether or not the
    // host threw an error.
    bool ok = HostGuard([&] {
        if (monitor) {
            if (monitor->beginOperation)
                monitor->beginOperation(clientData);
            if (monitor->setDuration)
                monitor->setDuration(pageCount, clientData);
            setRuleMonitorText(monitor, clientData, u"Searching text...");
        }
        engine.BeginSearch(m_doc, 4);
        for (int p = 0; p < pageCount; ++p) {
            if (p % kProgressEveryPages == 0) {
                ReportPageProgress(monitor, p + 1, clientData);
                CStringW text;
                text.Format(u"Processing page %d out of %d", p + 1, pageCount);
                setRuleMonitorText(monitor, clientData, text);
            }
            if (p > 0 && p % kRenewWordFinderPages == 0) {
                engine.EndSearch();
                engine.BeginSearch(m_doc, 4);
            }
            // Each page's text is loaded at most once, and only when at least one rule selects
            // that page.
            bool loaded = false, tried = false;
            for (CTextSearchRule &rule : rules) {
                if (!IsPageSelected(rule.m_pageSelection, p))
                    continue;
                if (!tried) {
                    ASErrorCode error = 0;
                    loaded = engine.LoadPageText(p, &error);
                    tried = true;
                    // When failures reports that the search must stop, this return leaves the
                    // whole page loop, not just the current rule.
                    if (!failures.Record(loaded, error))
                        return;
                }
                CArray<CLocationFilter> filters;
                CAcrobatPage page;
                // When the page cannot be acquired, the rule searches the whole page without its
                // area filter.
                if (rule.m_useArea && AcquirePage(page, p)) {
                    CLocationFilter filter;
                    filter.include = true;
                    page.MapAreaToPage(rule.m_area, filter.area);
                    filters.Add(filter);
                }
                int before = rule.m_hits.GetSize();
                if (rule.m_expression.IsCompiled()) {
                    search.rule = &rule;
                    engine.SearchPageRegex(rule.m_expression, p, &onRuleHit, filters, &search);
                }
                // A hit from a stop-on-match rule skips the remaining rules on this page only. For
                // example, with rules A (stop) and B, a hit by A on page 3 means B does not search
                // page 3, but both search page 4.
                if (rule.m_stopSearchOnMatch && rule.m_hits.GetSize() > before)
                    break;
            }
            // Only a page whose text actually loaded is ended.
            if (loaded)
                engine.EndPage(p);
        }
    });
    engine.EndSearch();
    if (monitor && monitor->endOperation)
        monitor->endOperation(clientData);
    return ok && !failures.Unreadable();
}
