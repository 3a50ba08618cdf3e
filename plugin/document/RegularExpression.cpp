/*
 * Wraps a PCRE pattern in CRegularExpression. Wide patterns and subjects go through UTF-8 and are
 * compiled with the UTF-8 and multiline options; narrow ones (the A methods) are compiled as bytes
 * with multiline only, and their offsets stay in bytes. A leading '!' is stripped before compiling
 * and only inverts IsMatch. Wide methods turn character positions into byte offsets before exec
 * and turn match offsets back afterward. The replace methods expand templates in which \0 to \9
 * name groups, a following > or < changes the group's case, and \n, \r and \t give control
 * characters.
 */
#include "plugin/document/RegularExpression.h"

#include <pcre.h>

#include <string>

#include "platform/posix/CodePage.h"

namespace {

constexpr int kOvectorSize = 300; // so at most 99 groups besides the whole match

// Byte offset of the character position: that many UTF-8 sequences from the start.
int byteOffsetOf(const std::string &utf8, int characters) {
    // Example: for "aéb" and 2 characters, 'a' takes one byte and 'é' a lead byte plus one
    // continuation byte, so the offset is 3; a count past the end stops at the text's size.
    size_t i = 0;
    for (int k = 0; k < characters && i < utf8.size(); ++k) {
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80)
            ++i;
    }
    return static_cast<int>(i);
}

// Character position of a byte offset: the UTF-8 sequences before it.
int characterPositionOf(const char *utf8, int byteOffset) {
    // Counts the bytes that are not continuation bytes (10xxxxxx), so offset 3 in "aéb" gives 2.
    int n = 0;
    for (int i = 0; i < byteOffset; ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
            ++n;
    return n;
}

CStringW wideOf(const char *bytes, int length) {
    return CStringW(framework::Utf8ToWide(std::string_view(bytes, static_cast<size_t>(length))));
}

// The text of a group of the match in ovector, or empty when it does not exist or did not take part.
CStringW groupText(const char *subject, const int *ovector, int count, int group) {
    // PCRE marks a group that took no part with offset -1, and count limits reading to the pairs
    // it filled in.
    if (group < 0 || group >= count || ovector[2 * group] < 0)
        return CStringW();
    return wideOf(subject + ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]);
}

// Expands a replacement template for the match in ovector.
CStringW expandTemplate(const CStringW &tmpl, const char *subject, const int *ovector, int rc) {
    // rc 0 means PCRE found the ovector too small; the 100 pairs held in the two thirds of the 300
    // ints that PCRE fills are then read.
    const int count = rc == 0 ? 100 : rc;
    CStringW out;
    const std::u16string &t = tmpl.Str();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != u'\\') {
            out += t[i];
            continue;
        }
        if (++i >= t.size())
            break; // a final backslash gives nothing
        char16_t c = t[i];
        if (c >= u'0' && c <= u'9') {
            CStringW g = groupText(subject, ovector, count, c - u'0');
            // Example: with group 1 holding "ab", the template \1>-x gives "AB-x"; \1< lowers the
            // group instead, and the marker is consumed either way.
            if (i + 1 < t.size() && (t[i + 1] == u'>' || t[i + 1] == u'<')) {
                if (t[i + 1] == u'>')
                    g.MakeUpper();
                else
                    g.MakeLower();
                ++i;
            }
            out += g;
        } else if (c == u'n') {
            out += u'\n';
        } else if (c == u'r') {
            out += u'\r';
        } else if (c == u't') {
            out += u'\t';
        } else {
            out += c; // also the second backslash of a pair
        }
    }
    return out;
}

// The address test's pattern as narrow text; the byte 0xB4 is the acute accent of code page 1252.
const char kEmailPattern[] = "[\"'\xB4`]?([\\p{Pd}a-zA-Z0-9_\\-\\.'`{}^|!?~%$#&+*]+)@([\\p{Pd}a-zA-Z0-9_\\-\\.]+)\\.([a-zA-Z]{2,9})[\"'\xB4`]?";

} // namespace

// Copying goes through assignment, which recompiles rather than sharing the compiled pattern, so
// each object frees only its own.
CRegularExpression::CRegularExpression(const CRegularExpression &other) { *this = other; }

CRegularExpression &CRegularExpression::operator=(const CRegularExpression &other) {
    if (this == &other)
        return *this;
    // m_patternText holds the full text including any leading '!', so recompiling restores the
    // negation; a narrow pattern is first converted back to narrow text.
    release();
    m_patternText = other.m_patternText;
    m_negated = other.m_negated;
    m_errorText = other.m_errorText;
    m_compileOptions = other.m_compileOptions;
    m_narrow = other.m_narrow;
    if (other.m_pcre) {
        if (m_narrow)
            CompilePatternA(CStringA(other.m_patternText), other.m_compileOptions);
        else
            CompilePattern(other.m_patternText, other.m_compileOptions);
    }
    return *this;
}

CRegularExpression::~CRegularExpression() { release(); }

void CRegularExpression::release() {
    if (m_pcre) {
        pcre_free(m_pcre);
        m_pcre = nullptr;
    }
}

// On failure m_pcre stays null and the PCRE message is kept; m_patternText is set only on success,
// while m_negated is set either way.
bool CRegularExpression::compileBytes(const std::string &bytes, int options, const CStringW &fullText, bool negated) {
    m_negated = negated;
    const char *error = nullptr;
    int errorOffset = 0;
    m_pcre = pcre_compile(bytes.c_str(), options, &error, &errorOffset, nullptr);
    if (!m_pcre) {
        m_errorText = error ? error : "";
        return false;
    }
    m_patternText = fullText;
    return true;
}

bool CRegularExpression::CompilePattern(const CStringW &pattern, int options) {
    release();
    m_compileOptions = options;
    m_narrow = false;
    // '!abc' compiles abc and inverts IsMatch; '!' alone compiles an empty pattern.
    const bool negated = pattern.GetLength() > 0 && pattern[0] == u'!';
    const CStringW body = negated ? pattern.Mid(1) : pattern;
    // Multiline is always added, so ^ and $ also match at line breaks.
    return compileBytes(framework::WideToUtf8(body.Str()), options | kRegexUtf8 | kRegexMultiline, pattern, negated);
}

bool CRegularExpression::CompilePatternA(const CStringA &pattern, int options) {
    release();
    m_compileOptions = options;
    m_narrow = true;
    const bool negated = pattern.GetLength() > 0 && pattern[0] == '!';
    const CStringA body = negated ? pattern.Mid(1) : pattern;
    return compileBytes(body.Str(), options | kRegexMultiline, CStringW(pattern), negated);
}

// matchCase comes before wholeWords here but after it in CompileSearch. Whole words use \b, so a
// word that starts or ends with a non-word character, such as C++ followed by a space, does not
// match.
bool CRegularExpression::Compile(const CStringW &searchText, bool isRegularExpression, bool matchCase, bool wholeWords) {
    CStringW built = isRegularExpression ? searchText : EscapeRegexW(searchText);
    if (wholeWords)
        built = CStringW(u"\\b") + built + u"\\b";
    return CompilePattern(built, matchCase ? 0 : kRegexCaseless);
}

// Here whole words mean text bounded by whitespace or by line starts and ends, so C++ between
// spaces does match.
bool CRegularExpression::CompileSearch(const CStringW &patternText, bool isRegularExpression, bool wholeWords, bool matchCase) {
    CStringW built = isRegularExpression ? patternText : EscapeRegexW(patternText);
    if (wholeWords)
        built = CStringW(u"(?<=^|\\s)") + built + u"(?=$|\\s)";
    return CompilePattern(built, matchCase ? 0 : kRegexCaseless);
}

// Builds the same patterns as the wide pair, but on bytes.
bool CRegularExpression::CompileA(const CStringA &searchText, bool isRegularExpression, bool matchCase, bool wholeWords) {
    CStringA built = isRegularExpression ? searchText : EscapeRegexA(searchText);
    if (wholeWords)
        built = CStringA("\\b") + built + "\\b";
    return CompilePatternA(built, matchCase ? 0 : kRegexCaseless);
}

bool CRegularExpression::CompileSearchA(const CStringA &patternText, bool isRegularExpression, bool wholeWords, bool matchCase) {
    CStringA built = isRegularExpression ? patternText : EscapeRegexA(patternText);
    if (wholeWords)
        built = CStringA("(?<=^|\\s)") + built + "(?=$|\\s)";
    return CompilePatternA(built, matchCase ? 0 : kRegexCaseless);
}

int CRegularExpression::exec(const char *subject, int length, int startByte, int options, int *ovector) const {
    // Wide texts reach PCRE through our own conversion, which always gives valid UTF-8, and every
    // start lies on a character boundary: the check of the whole subject per call is skipped.
    if (!m_narrow)
        options |= PCRE_NO_UTF8_CHECK;
    return pcre_exec(m_pcre, nullptr, subject, length, startByte, options, ovector, kOvectorSize);
}

// Without a compiled pattern the result is false, whether negated or not; otherwise any match
// anywhere in the text counts, inverted for a '!' pattern.
bool CRegularExpression::IsMatch(const CStringW &text, int execOptions) const {
    if (!m_pcre)
        return false;
    const std::string utf8 = framework::WideToUtf8(text.Str());
    int ovector[kOvectorSize];
    const bool matched = exec(utf8.data(), static_cast<int>(utf8.size()), 0, execOptions, ovector) >= 0;
    return matched != m_negated;
}

bool CRegularExpression::Find(const CStringW &text, int start, int execOptions, int &matchStart, int &matchLength,
                              CStringW *matchText) const {
    // Outputs are reset first, so every false return leaves matchStart at -1 and length at 0. A
    // negative start counts as 0, and an empty match counts as none.
    matchStart = -1;
    matchLength = 0;
    if (matchText)
        matchText->Empty();
    if (!m_pcre || text.IsEmpty())
        return false;
    const std::string utf8 = framework::WideToUtf8(text.Str());
    int ovector[kOvectorSize];
    int rc = exec(utf8.data(), static_cast<int>(utf8.size()), byteOffsetOf(utf8, std::max(start, 0)), execOptions, ovector);
    if (rc < 0 || ovector[1] <= ovector[0])
        return false;
    CStringW found = wideOf(utf8.data() + ovector[0], ovector[1] - ovector[0]);
    matchStart = characterPositionOf(utf8.data(), ovector[0]);
    matchLength = found.GetLength();
    if (matchText)
        *matchText = found;
    return true;
}

bool CRegularExpression::FindAllMatches(const CStringW &text, CArray<CRegexpMatchW> &matches) const {
    matches.RemoveAll();
    if (!m_pcre || text.IsEmpty())
        return false;
    // The walk goes on from the end of each match in bytes, so that a character outside the basic
    // plane inside a match (counted once in positions, twice in lengths) cannot shift it.
    const std::string utf8 = framework::WideToUtf8(text.Str());
    const int length = static_cast<int>(utf8.size());
    int ovector[kOvectorSize];
    int from = 0;
    int counted = 0, characters = 0; // characters before the byte offset counted
    while (from < length) {
        // The whole text stays the subject, so look-behinds and \b see the text before from; an
        // empty match ends the walk. Example: \d+ on "a1b22" gives "1" at 1 and "22" at 3.
        int rc = exec(utf8.data(), length, from, 0, ovector);
        if (rc < 0 || ovector[1] <= ovector[0])
            break;
        CRegexpMatchW m;
        m.text = wideOf(utf8.data() + ovector[0], ovector[1] - ovector[0]);
        // Only the bytes between the last counted offset and this match are counted, so the walk
        // never rescans from the start.
        characters += characterPositionOf(utf8.data() + counted, ovector[0] - counted);
        counted = ovector[0];
        m.start = characters;
        m.length = m.text.GetLength();
        matches.Add(m);
        from = ovector[1];
    }
    return !matches.IsEmpty();
}

bool CRegularExpression::FindAll(const CStringW &text, CArray<CStringW> &matches) const {
    matches.RemoveAll();
    CArray<CRegexpMatchW> all;
    // '!' negation plays no part here or in FindAllMatches, which use exec results only.
    FindAllMatches(text, all);
    for (const CRegexpMatchW &m : all)
        matches.Add(m.text);
    return !matches.IsEmpty();
}

bool CRegularExpression::MatchA(const CStringA &text, int startByte, int execOptions, int &matchStart, int &matchLength) const {
    matchStart = -1;
    matchLength = 0;
    // startByte may equal the length; only an empty match could start there, and that counts as
    // none.
    if (!m_pcre || text.IsEmpty() || startByte < 0 || startByte > text.GetLength())
        return false;
    int ovector[kOvectorSize];
    int rc = exec(text.GetString(), text.GetLength(), startByte, execOptions, ovector);
    if (rc < 0 || ovector[1] <= ovector[0])
        return false;
    matchStart = ovector[0];
    matchLength = ovector[1] - ovector[0];
    return true;
}

bool CRegularExpression::ExtractGroup(const CStringW &text, int execOptions, int group, CStringW &out) const {
    return ExtractGroupAt(text, 0, execOptions, group, out);
}

bool CRegularExpression::ExtractGroupAt(const CStringW &text, int start, int execOptions, int group, CStringW &out) const {
    out.Empty();
    if (!m_pcre || text.IsEmpty())
        return false;
    const std::string utf8 = framework::WideToUtf8(text.Str());
    int ovector[kOvectorSize];
    int rc = exec(utf8.data(), static_cast<int>(utf8.size()), byteOffsetOf(utf8, std::max(start, 0)), execOptions, ovector);
    if (rc < 0)
        return false;
    // Returns true whenever the pattern matched, even when the group took no part or is out of
    // range; out is then empty.
    out = groupText(utf8.data(), ovector, rc == 0 ? 100 : rc, group);
    return true;
}

bool CRegularExpression::ExtractGroupA(const CStringA &text, int execOptions, int group, CStringA &out) const {
    out.Empty();
    if (!m_pcre || text.IsEmpty())
        return false;
    int ovector[kOvectorSize];
    int rc = exec(text.GetString(), text.GetLength(), 0, execOptions, ovector);
    if (rc < 0)
        return false;
    const int count = rc == 0 ? 100 : rc;
    // As in the wide form: a group that is absent or out of range leaves out empty while the call
    // still returns true.
    if (group >= 0 && group < count && ovector[2 * group] >= 0)
        out = CStringA(text.GetString() + ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]);
    return true;
}

bool CRegularExpression::ReplaceAll(const CStringW &replacementTemplate, const CStringW &text, CStringW &result) const {
    result = text;
    if (!m_pcre || text.IsEmpty())
        return false;
    const std::string utf8 = framework::WideToUtf8(text.Str());
    const int length = static_cast<int>(utf8.size());
    int ovector[kOvectorSize];
    // Each remainder after a match is matched as a text of its own ("^", "\A", look-behinds and
    // "\b" see its start as a text start). Every match is replaced, the last one too, even when
    // that leaves nothing of the text.
    int from = 0;
    CStringW out;
    bool first = true;
    // Example: \d+ with the template # on "a1b22" gives "a#", then the remainder "b22" adds "b#",
    // and from reaches the length, so the result is "a#b#".
    while (first || from < length) {
        const char *subject = utf8.data() + from;
        const int subjectLength = length - from;
        int rc = exec(subject, subjectLength, 0, 0, ovector);
        if (rc < 0 || ovector[1] <= ovector[0]) {
            // When nothing matches at all, the call returns false with result still equal to text.
            if (first)
                return false;
            out += wideOf(subject, subjectLength);
            break;
        }
        out += wideOf(subject, ovector[0]) + expandTemplate(replacementTemplate, subject, ovector, rc);
        from += ovector[1];
        first = false;
    }
    result = out;
    // A text replaced entirely by an empty template returns false, although result holds the empty
    // text.
    return !result.IsEmpty();
}

bool CRegularExpression::ReplaceFirst(const CStringW &replacementTemplate, const CStringW &text, CStringW &result) const {
    result = text;
    if (!m_pcre || text.IsEmpty())
        return false;
    const std::string utf8 = framework::WideToUtf8(text.Str());
    int ovector[kOvectorSize];
    int rc = exec(utf8.data(), static_cast<int>(utf8.size()), 0, 0, ovector);
    if (rc < 0 || ovector[1] <= ovector[0])
        return false;
    // Only the first match is replaced; the text before and after it is kept as it is.
    result = wideOf(utf8.data(), ovector[0]) + expandTemplate(replacementTemplate, utf8.data(), ovector, rc) +
             wideOf(utf8.data() + ovector[1], static_cast<int>(utf8.size()) - ovector[1]);
    return !result.IsEmpty();
}

// ---- Free functions -----------------------------------------------------------------------------

CStringW EscapeRegexW(const CStringW &text) {
    // Each listed character gets a backslash in front, so "a.b(1)" becomes a\.b\(1\).
    const std::u16string_view special(u"[]\\^$.|?*+(){}:");
    CStringW out;
    for (char16_t c : text.Str()) {
        if (special.find(c) != std::u16string_view::npos)
            out += u'\\';
        out += c;
    }
    return out;
}

CStringA EscapeRegexA(const CStringA &text) {
    const std::string_view special("[]\\^$.|?*+(){}:");
    CStringA out;
    for (char c : text.Str()) {
        if (special.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

bool RegexExtractGroup(const CStringW &pattern, const CStringW &text, int group, CStringW &out) {
    out.Empty();
    CRegularExpression re;
    // A fresh pattern is compiled on every call; options 0 means letter case counts.
    return re.CompilePattern(pattern, 0) && re.ExtractGroup(text, 0, group, out);
}

bool RegexExtractGroupA(const CStringA &pattern, const CStringA &text, int group, CStringA &out) {
    out.Empty();
    CRegularExpression re;
    return re.CompilePatternA(pattern, 0) && re.ExtractGroupA(text, 0, group, out);
}

bool GetRegexFormatSpec(const CStringW &text, CStringW &out) {
    // (?#…) is a PCRE comment, so a format note inside a pattern does not change matching;
    // \d+(?#format=000) gives "000".
    return RegexExtractGroup(u"[(][?][#]format=([^)]+)[)]", text, 1, out);
}

bool RegexReplaceFirst(const CStringW &pattern, const CStringW &replacementTemplate, int options, const CStringW &text,
                       CStringW &out) {
    // out stays equal to text when the pattern does not compile or nothing matches.
    out = text;
    CRegularExpression re;
    if (!re.CompilePattern(pattern, options))
        return false;
    return re.ReplaceFirst(replacementTemplate, text, out);
}

// The pattern is compiled as a regular expression without case, and IsMatch searches the whole
// text, so any address-shaped run inside longer text is enough.
bool IsValidEmailAddressW(const CStringW &text) {
    if (text.IsEmpty())
        return false;
    CStringW pattern;
    if (platform::ansiCodePage() == framework::kCodePageUtf8) {
        // The byte 0xB4 stands for the acute accent; alone it is no UTF-8 text.
        CStringA narrow(kEmailPattern);
        narrow.Replace("\xB4", "\xC2\xB4");
        pattern = CStringW(narrow);
    } else {
        pattern = CStringW(kEmailPattern);
    }
    CRegularExpression re;
    return re.Compile(pattern, true, false, false) && re.IsMatch(text, 0);
}

bool IsValidRegularExpressionW(const CStringW &text) {
    CRegularExpression re;
    // Only compilation is tried, and a leading '!' is stripped first, so "!" alone counts as
    // valid.
    return re.CompilePattern(text, 0);
}
