/*
 * Tallies UTF-16 code units by script, then turns the tallies into a charset suggestion.
 * countScripts fills the public counters through classify, where the first matching test wins, so
 * the order of the tests decides where a unit lands. suggestCharset reads those counters, so it
 * must run after countScripts on the same text. When its preferred charset is given and the text
 * converts into it, the counters are never consulted.
 */
#include "lib/text/UnicodeInfo.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/Charset.h"
#include "lib/core/EncodingConvert.h"

namespace vorlane {

namespace {

struct Range {
    uint32_t lo, hi;
};

// Bounds are inclusive at both ends and the table is scanned linearly; n == 0 gives false.
bool inRanges(uint32_t u, const Range *ranges, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (u >= ranges[i].lo && u <= ranges[i].hi)
            return true;
    return false;
}

// Windows-1252 extras beyond ISO 8859-1 count as Latin-1.
const Range kLatin1[] = {{0x80, 0xFF},     {0x152, 0x153},   {0x160, 0x161},   {0x178, 0x178},   {0x192, 0x192},
                         {0x2C6, 0x2C6},   {0x2DC, 0x2DC},   {0x2013, 0x2014}, {0x2018, 0x201A}, {0x201C, 0x201E},
                         {0x2020, 0x2022}, {0x2026, 0x2026}, {0x2030, 0x2030}, {0x2039, 0x203A}, {0x2122, 0x2122}};
// The gaps in these ranges (0x152–0x153, 0x160–0x161, 0x178, 0x192, 0x2C6, 0x2DC) leave out the
// units kLatin1 already claims.
const Range kCentralEuropean[] = {
    {0x102, 0x103}, {0x106, 0x10B}, {0x10E, 0x111}, {0x114, 0x115}, {0x118, 0x11D}, {0x120, 0x121},
    {0x124, 0x129}, {0x12C, 0x12D}, {0x130, 0x135}, {0x138, 0x13A}, {0x13D, 0x140}, {0x145, 0x14B},
    {0x14E, 0x151}, {0x154, 0x159}, {0x15C, 0x15F}, {0x162, 0x169}, {0x16C, 0x171}, {0x174, 0x177},
    {0x17F, 0x191}, {0x193, 0x2C5}, {0x2C7, 0x2DB}, {0x2DD, 0x2FF}};
// A unit in none of these tables and none of the script ranges in classify is counted nowhere,
// e.g. 0x3000, yet it still adds to m_total. The block 0xD800–0xDFFF lies inside 0xD7B0–0xFE1F, so
// each half of a surrogate pair counts as one unknown.
const Range kUnknown[] = {{0x324, 0x36F},   {0x500, 0x58F},   {0x700, 0x8FF},   {0x1200, 0x1DFF}, {0x1F00, 0x2012},
                          {0x2015, 0x2017}, {0x201B, 0x201B}, {0x201F, 0x201F}, {0x2023, 0x2025}, {0x2027, 0x202F},
                          {0x2031, 0x2038}, {0x203B, 0x2121}, {0x2123, 0x259F}, {0x2700, 0x2EFF}, {0x2FE0, 0x2FFF},
                          {0x3100, 0x31FF}, {0x3300, 0x33FF}, {0x4DC0, 0x4DFF}, {0x9FB0, 0xABFF}, {0xD7B0, 0xFE1F},
                          {0xFE70, 0xFEFF}, {0xFFF0, 0xFFFF}};

// Lets classify pass a table without its length; N comes from the array type.
template <size_t N> bool in(uint32_t u, const Range (&r)[N]) { return inRanges(u, r, N); }

} // namespace

void UnicodeInfo::reset()
{
    m_total = m_ascii = m_latin1 = m_centralEuropean = m_greek = m_cyrillic = m_hebrew = m_arabic = m_thai = 0;
    m_japanese = m_korean = m_chinese = m_unknown = 0;
}

void UnicodeInfo::classify(uint32_t u)
{
    // Tests run in this order and the first match wins; a unit that no test matches changes no
    // counter.
    if (u < 0x80)
        ++m_ascii;
    else if (in(u, kLatin1))
        ++m_latin1;
    else if (in(u, kCentralEuropean))
        ++m_centralEuropean;
    else if (u >= 0x370 && u <= 0x3FF)
        ++m_greek;
    else if (u >= 0x400 && u <= 0x4FF)
        ++m_cyrillic;
    else if (u >= 0x590 && u <= 0x5FF)
        ++m_hebrew;
    else if (u >= 0x600 && u <= 0x6FF)
        ++m_arabic;
    else if (u >= 0xE00 && u <= 0xE7F)
        ++m_thai;
    else if ((u >= 0x2F00 && u <= 0x2FDF) || (u >= 0x3040 && u <= 0x30FF))
        ++m_japanese;
    else if ((u >= 0x1100 && u <= 0x11FF) || (u >= 0xAC00 && u <= 0xD7AF))
        ++m_korean;
    else if ((u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FAF))
        ++m_chinese;
    else if (in(u, kUnknown))
        ++m_unknown;
}

void UnicodeInfo::countScripts(const char16_t *units, uint32_t count)
{
    reset();
    // m_total is the unit count, not the sum of the counters, so one uncounted unit keeps the
    // all-ASCII and Latin-only equality checks in suggestCharset from passing.
    m_total = count;
    for (uint32_t i = 0; i < count; ++i)
        classify(units[i]);
}

void UnicodeInfo::suggestCharset(_voCharset &out, const char *preferred, const DataBuffer &utf8, LogBase &log)
{
    if (preferred != nullptr) {
        if (log.isVerbose())
            log.logData("preferredCharset", preferred);
        _voCharset scratch;
        scratch.setByName(preferred);
        if (log.isVerbose())
            log.logDataInt("preferredCodePage", scratch.getCodePage());
        // A name that setByName does not know leaves code page 0 and skips the conversion trial.
        if (scratch.getCodePage() != 0) {
            EncodingConvert conv;
            DataBuffer converted;
            // The converted bytes are thrown away; only success matters, and success picks the
            // preferred code page without looking at the counters.
            if (conv.EncConvert(65001, scratch.getCodePage(), utf8.getData(), utf8.getSize(), converted, log)) {
                out.setByCodePage(scratch.getCodePage());
                return;
            }
        }
    }
    // Empty text and all-ASCII text both clear out, meaning no charset is needed.
    if (m_total == 0 || m_ascii == m_total) {
        out.clear();
        return;
    }
    if (m_ascii + m_latin1 == m_total) {
        out.setByCodePage(28591);
        return;
    }
    if (m_ascii + m_latin1 + m_centralEuropean == m_total) {
        out.setByCodePage(28592);
        return;
    }
    if (log.isVerbose()) {
        LogContextExitor ctx(log, "SuggestCharset");
        const struct {
            const char *tag;
            uint32_t value;
        } counts[] = {{"NumChinese", m_chinese},   {"NumJapanese", m_japanese},
                      {"NumLatin1", m_latin1},     {"NumGreek", m_greek},
                      {"NumHebrew", m_hebrew},     {"NumArabic", m_arabic},
                      {"NumThai", m_thai},         {"NumCyrillic", m_cyrillic},
                      {"NumCentralEuropean", m_centralEuropean}, {"NumAscii", m_ascii},
                      {"NumUnknown", m_unknown}};
        for (const auto &c : counts)
            if (c.value != 0)
                log.logDataInt(c.tag, static_cast<int32_t>(c.value));
    }
    // Counts the scripts that each get a code page of their own. Chinese is left out, so Han text
    // plus one of these scripts still counts as one class.
    int classes = (m_korean != 0) + (m_cyrillic != 0) + (m_thai != 0) + (m_arabic != 0) + (m_hebrew != 0) +
                  (m_greek != 0) + (m_japanese != 0);
    int32_t cp = 65001;
    // With at most one such script, the first match below wins. Japanese kana plus Han gives
    // classes 1 and cp 932, and Han alone gives classes 0 and cp 936. Text of only unknown units
    // matches nothing and keeps 65001.
    if (classes <= 1) {
        if (m_japanese != 0)
            cp = 932;
        else if (m_korean != 0)
            cp = 949;
        else if (m_chinese != 0)
            cp = 936;
        else if (m_hebrew != 0)
            cp = 28598;
        else if (m_arabic != 0)
            cp = 28596;
        else if (m_cyrillic != 0)
            cp = 28595;
        else if (m_greek != 0)
            cp = 28597;
        else if (m_thai != 0)
            cp = 874;
        // Any Latin-1 or Central European unit overrides the choice: Greek plus 'é' first gives
        // 28597, then 65001 here.
        if (m_latin1 != 0 || m_centralEuropean != 0)
            cp = 65001;
    }
    out.setByCodePage(cp);
}

} // namespace vorlane
