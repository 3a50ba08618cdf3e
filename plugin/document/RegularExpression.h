// Pattern matching for the plug-in over PCRE 8: a leading "!" negates a pattern (for IsMatch),
// literal search texts are escaped, whole words are wrapped, and replacement templates expand
// group references with case modifiers. Wide texts are matched as UTF-8; character positions
// count code points (a character outside the basic plane counts once), lengths count UTF-16
// units of the matched text.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"

struct real_pcre;

constexpr int kRegexCaseless = 0x0001;
constexpr int kRegexMultiline = 0x0002;
constexpr int kRegexUtf8 = 0x0800;

// One match of FindAllMatches.
struct CRegexpMatchW {
    int start = -1;
    int length = 0;
    CStringW text;
};

class CRegularExpression {
public:
    CRegularExpression() = default;
    // A copy compiles the pattern text again and so owns its own compiled pattern.
    CRegularExpression(const CRegularExpression &other);
    CRegularExpression &operator=(const CRegularExpression &other);
    virtual ~CRegularExpression();

    // Compiles with the options plus UTF-8 and multi-line; a leading "!" negates.
    bool CompilePattern(const CStringW &pattern, int options);
    bool CompileNoCase(const CStringW &pattern) { return CompilePattern(pattern, kRegexCaseless); }
    // From a search text: escaped unless it is a regular expression, "\b" around it for whole
    // words, caseless unless match-case.
    bool Compile(const CStringW &searchText, bool isRegularExpression, bool matchCase, bool wholeWords);
    // The page-search form: whole words bounded by white space or the text's ends.
    bool CompileSearch(const CStringW &patternText, bool isRegularExpression, bool wholeWords, bool matchCase);
    // Narrow twins: the bytes as they are, multi-line added, no UTF-8 option.
    bool CompilePatternA(const CStringA &pattern, int options);
    bool CompileNoCaseA(const CStringA &pattern) { return CompilePatternA(pattern, kRegexCaseless); }
    bool CompileA(const CStringA &searchText, bool isRegularExpression, bool matchCase, bool wholeWords);
    bool CompileSearchA(const CStringA &patternText, bool isRegularExpression, bool wholeWords, bool matchCase);

    bool IsCompiled() const { return m_pcre != nullptr; }
    bool IsNegated() const { return m_negated; }
    const CStringW &GetPatternText() const { return m_patternText; }
    const CStringA &GetErrorText() const { return m_errorText; }

    // True when the text contains a match, inverted for a negated pattern.
    bool IsMatch(const CStringW &text, int execOptions) const;
    // The first non-empty match at or after the start position (an empty leftmost match counts
    // as no match); false with start -1 and length 0 when there is none.
    bool Find(const CStringW &text, int start, int execOptions, int &matchStart, int &matchLength,
              CStringW *matchText = nullptr) const;
    bool FindAll(const CStringW &text, CArray<CStringW> &matches) const;
    bool FindAllMatches(const CStringW &text, CArray<CRegexpMatchW> &matches) const;
    // Byte offsets and lengths.
    bool MatchA(const CStringA &text, int startByte, int execOptions, int &matchStart, int &matchLength) const;
    // One group of the first match; true when the pattern matched (a group that did not take part
    // leaves the output empty).
    bool ExtractGroup(const CStringW &text, int execOptions, int group, CStringW &out) const;
    bool ExtractGroupAt(const CStringW &text, int start, int execOptions, int group, CStringW &out) const;
    bool ExtractGroupA(const CStringA &text, int execOptions, int group, CStringA &out) const;
    // Every match replaced by the expanded template, each remainder matched as a text of its
    // own; true when a match was found and the result is not empty.
    bool ReplaceAll(const CStringW &replacementTemplate, const CStringW &text, CStringW &result) const;
    // The first match only.
    bool ReplaceFirst(const CStringW &replacementTemplate, const CStringW &text, CStringW &result) const;

private:
    void release();
    bool compileBytes(const std::string &bytes, int options, const CStringW &fullText, bool negated);
    // pcre_exec on subject[0, length) from a byte offset; the result of pcre_exec.
    int exec(const char *subject, int length, int startByte, int options, int *ovector) const;

    real_pcre *m_pcre = nullptr;
    CStringW m_patternText;
    bool m_negated = false;
    CStringA m_errorText;
    int m_compileOptions = 0; // as given, for copies
    bool m_narrow = false;
};

CStringW EscapeRegexW(const CStringW &text);
CStringA EscapeRegexA(const CStringA &text);
bool RegexExtractGroup(const CStringW &pattern, const CStringW &text, int group, CStringW &out);
bool RegexExtractGroupA(const CStringA &pattern, const CStringA &text, int group, CStringA &out);
// The value of the first "(?#format=...)" directive in the text.
bool GetRegexFormatSpec(const CStringW &text, CStringW &out);
bool RegexReplaceFirst(const CStringW &pattern, const CStringW &replacementTemplate, int options, const CStringW &text,
                       CStringW &out);
// True when the text is not empty and contains an e-mail address anywhere.
bool IsValidEmailAddressW(const CStringW &text);
bool IsValidRegularExpressionW(const CStringW &text);
