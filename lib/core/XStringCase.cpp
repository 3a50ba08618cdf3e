// XString: case-insensitive comparison, case mapping, replacement, CESU-8 and output in a
// named code page.
#include "lib/core/XString.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringCoding.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/NamedEncoding.h"
#include "lib/core/UnicodeHelpers.h"
#include "platform/posix/CodePage.h"

#include <cstring>

namespace vorlane {

namespace {


// True for an empty string; false at the first byte of 0x80 or above.
bool is7bitText(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p >= 0x80)
            return false;
    }
    return true;
}


// Moves p past a lead byte and its announced continuation bytes; false when a zero byte
// comes first.
bool skipCharacter(const unsigned char *&p)
{
    // Continuation bytes are checked only for the terminator, not for their 10xxxxxx pattern, so a
    // sequence cut short stops at the zero byte instead of running past it.
    uint32_t n = utf8TrailingCount(*p);
    ++p;
    for (uint32_t i = 0; i < n; ++i, ++p) {
        if (*p == 0)
            return false;
    }
    return true;
}

uint32_t unitLength(const char16_t *units)
{
    uint32_t n = 0;
    while (units[n] != 0)
        ++n;
    return n;
}

// Units are compared one at a time, so a case pair whose two forms differ in unit count never
// matches.
bool unitsEqualIgnoreCase(char16_t a, char16_t b) { return a == b || toLowerUtf16(a) == toLowerUtf16(b); }

} // namespace

// The walk is driven by the argument. ASCII bytes are compared through foldAscii. Multi-byte
// characters are decoded on both sides and compared first as code points, then through
// toLowerUtf16 on their low 16 bits. For example "Äb" and "äB" match: U+00C4 lowers to U+00E4,
// then b and B fold alike. The whole loop runs without converting either text.
bool XString::equalsIgnoreCaseUtf8Impl(const char *mineText, const char *argText) const
{
    // The same pointer, as when a value's UTF-8 form is compared with itself, is equal without a
    // scan.
    if (mineText == argText)
        return true;
    const unsigned char *mine = reinterpret_cast<const unsigned char *>(mineText);
    const unsigned char *arg = reinterpret_cast<const unsigned char *>(argText);
    while (*arg != 0) {
        if (*arg < 0x80) {
            if (*mine >= 0x80 || foldAscii(*mine) != foldAscii(*arg))
                return false;
            ++mine;
            ++arg;
            continue;
        }
        // A non-ASCII argument character against an ASCII byte or the terminator fails, so a
        // shorter text ends up here.
        if (*mine < 0x80)
            return false;
        uint32_t pm = 0;
        uint32_t pa = 0;
        uint32_t cm = utf8DecodeNext(mine, pm);
        uint32_t ca = utf8DecodeNext(arg, pa);
        if (cm != ca && toLowerUtf16(static_cast<char16_t>(cm & 0xFFFF)) != toLowerUtf16(static_cast<char16_t>(ca & 0xFFFF)))
            return false;
        if (!skipCharacter(mine) || !skipCharacter(arg))
            return false;
    }
    // The argument is exhausted, so the texts are equal only if this text ends too; a longer text
    // is unequal.
    return *mine == 0;
}

bool XString::equalsIgnoreCaseUtf8(const char *text)
{
    // Null compares like the empty string.
    if (text == nullptr)
        text = "";
    text = skipUtf8Bom(text);
    return equalsIgnoreCaseUtf8Impl(getUtf8(), text);
}

bool XString::equalsIgnoreCaseUtf16(const char16_t *units)
{
    // A leading mark of either byte order is skipped, but only as the first unit.
    if (units != nullptr && (units[0] == 0xFEFF || units[0] == 0xFFFE))
        ++units;
    if (units == nullptr || units[0] == 0)
        return isEmpty();
    const char16_t *mine = getUtf16();
    uint32_t i = 0;
    // getUtf16 never returns null, so the units are walked in lockstep. The value's text ending
    // first fails, and after the loop it must end at the same unit.
    for (; units[i] != 0; ++i) {
        if (mine[i] == 0 || !unitsEqualIgnoreCase(mine[i], units[i]))
            return false;
    }
    return mine[i] == 0;
}

bool XString::equalsIgnoreCaseXs(const XString &other)
{
    if (&other == this)
        return true;
    // other is const, so its missing forms cannot be produced in place. Its current forms are used
    // directly where they fit, and otherwise a local copy is converted.
    if (other.m_utf8Valid)
        return equalsIgnoreCaseUtf8Impl(getUtf8(), other.m_utf8.getString());
    if (m_utf8Valid) {
        XString copy;
        copy.copyFromXs(other);
        return equalsIgnoreCaseUtf8Impl(getUtf8(), copy.getUtf8());
    }
    // Reached only when neither UTF-8 form is current; two ANSI forms compare without any
    // conversion.
    if (m_ansiValid && other.m_ansiValid)
        return m_ansi.equalsIgnoreCaseSb(other.m_ansi);
    if ((m_wideValid && m_wideIsUtf16) || (other.m_wideValid && other.m_wideIsUtf16)) {
        if (other.m_wideValid && other.m_wideIsUtf16)
            return equalsIgnoreCaseUtf16(reinterpret_cast<const char16_t *>(other.m_wide.getData()));
        XString copy;
        copy.copyFromXs(other);
        return equalsIgnoreCaseUtf16(copy.getUtf16());
    }
    XString copy;
    copy.copyFromXs(other);
    return equalsIgnoreCaseUtf8Impl(getUtf8(), copy.getUtf8());
}

namespace {

bool ansiCaseMapsInPlace(uint32_t codePage)
{
    // Only in these four ANSI code pages is the case mapped byte by byte in the ANSI form; any
    // other code page goes through UTF-16.
    return codePage == 1250 || codePage == 1252 || codePage == 28591 || codePage == 28592;
}

} // namespace

void XString::mapCase(bool upper)
{
    if (m_ansiValid && ansiCaseMapsInPlace(platform::ansiCodePage())) {
        if (upper)
            m_ansi.toUpperCase();
        else
            m_ansi.toLowerCase();
        // The UTF-8 and wide forms still hold the old case, so they are dropped.
        keepOnlyAnsi();
        return;
    }
    // getUtf16 leaves the wide form as UTF-16, which is why halving its byte size below gives the
    // unit count.
    getUtf16();
    const uint32_t units = m_wide.getSize() / 2;
    char16_t *p = reinterpret_cast<char16_t *>(m_wide.getData());
    for (uint32_t i = 0; p != nullptr && i < units; ++i)
        p[i] = upper ? toUpperUtf16(p[i]) : toLowerUtf16(p[i]);
    keepOnlyWide();
}

void XString::toLowerCase() { mapCase(false); }

void XString::toUpperCase() { mapCase(true); }

uint32_t XString::replaceAllUtf8(const char *find, const char *replacement, bool ignoreCase)
{
    if (find == nullptr || *find == '\0')
        return 0;
    if (replacement == nullptr)
        replacement = "";
    getUtf8();
    uint32_t count = 0;
    if (!ignoreCase || (is7bitText(find) && is7bitText(replacement))) {
        // The in-place path is used when case matters or every character is ASCII. When nothing
        // matched, the value is left unchanged and all its current forms stay. old + 1 covers the
        // old terminator, so a shorter result has every stale byte zeroed.
        const uint32_t old = m_utf8.getSize();
        count = ignoreCase ? m_utf8.replaceAllIgnoreCase(find, replacement) : m_utf8.replaceAll(find, replacement);
        if (count != 0) {
            wipeSbTail(m_utf8, old + 1);
            keepOnlyUtf8();
        }
        return count;
    }
    // Non-ASCII text ignoring case: matched unit by unit through the Unicode case table.
    XString findXs;
    findXs.setFromUtf8(find);
    XString replacementXs;
    replacementXs.setFromUtf8(replacement);
    // A find string that was only a byte-order mark converts to empty and matches nothing.
    const char16_t *needle = findXs.getUtf16();
    const uint32_t needleLength = unitLength(needle);
    const char16_t *repl = replacementXs.getUtf16();
    const uint32_t replLength = unitLength(repl);
    const char16_t *hay = getUtf16();
    const uint32_t hayLength = unitLength(hay);
    if (needleLength == 0 || needleLength > hayLength)
        return 0;
    DataBuffer result;
    prepareTemp(result);
    uint32_t copiedTo = 0;
    // Matches are leftmost and never overlap: a miss advances one unit, and a hit jumps past the
    // match. For example, "ééé" with find "éé" and replacement "x" gives one replacement and "xé".
    for (uint32_t i = 0; i + needleLength <= hayLength;) {
        uint32_t k = 0;
        while (k < needleLength && unitsEqualIgnoreCase(hay[i + k], needle[k]))
            ++k;
        if (k < needleLength) {
            ++i;
            continue;
        }
        result.append(hay + copiedTo, (i - copiedTo) * 2);
        result.append(repl, replLength * 2);
        ++count;
        i += needleLength;
        copiedTo = i;
    }
    if (count == 0)
        return 0;
    result.append(hay + copiedTo, (hayLength - copiedTo) * 2);
    // Two zero bytes terminate the new UTF-16 form, as the wide buffer expects.
    result.appendTwoBytes(0, 0);
    // The old wide text is dropped before the buffer takes over the result, so in secure mode it
    // is wiped.
    dropWide();
    m_wide.takeDb(result);
    m_wideIsUtf16 = true;
    keepOnlyWide();
    // UTF-8 is regenerated and left as the only current form, the same state the in-place path
    // leaves.
    getUtf8();
    keepOnlyUtf8();
    return count;
}

bool XString::replaceFirstUtf8(const char *find, const char *replacement, bool ignoreCase)
{
    if (find == nullptr || *find == '\0')
        return false;
    getUtf8();
    const uint32_t old = m_utf8.getSize();
    // There is no UTF-16 path here; the StringBuffer does any case-insensitive matching itself.
    bool ok = m_utf8.replaceFirst(find, replacement != nullptr ? replacement : "", ignoreCase);
    if (ok) {
        wipeSbTail(m_utf8, old + 1);
        keepOnlyUtf8();
    }
    return ok;
}

bool XString::replaceLastUtf8(const char *find, const char *replacement)
{
    if (find == nullptr || *find == '\0')
        return false;
    getUtf8();
    const uint32_t old = m_utf8.getSize();
    bool ok = m_utf8.replaceLast(find, replacement != nullptr ? replacement : "");
    if (ok) {
        wipeSbTail(m_utf8, old + 1);
        keepOnlyUtf8();
    }
    return ok;
}

bool XString::substituteVars(const _voHashMap &values, int encodingCode)
{
    if (m_xsValidity != kValidity)
        return false;
    getUtf8();
    const uint32_t old = m_utf8.getSize();
    bool ok = m_utf8.substituteVars(values, encodingCode);
    // The tail is wiped and UTF-8 kept as the sole form whatever substituteVars returns.
    wipeSbTail(m_utf8, old + 1);
    keepOnlyUtf8();
    return ok;
}

bool XString::replaceChar(char from, char to)
{
    // With ANSI current the bytes are swapped directly, and the call reports success even when no
    // byte matched.
    if (m_ansiValid) {
        m_ansi.replaceChar(from, to);
        keepOnlyAnsi();
        return true;
    }
    char fromText[2] = {from, '\0'};
    char toText[2] = {to, '\0'};
    XString fromXs;
    fromXs.setFromAnsi(fromText);
    XString toXs;
    toXs.setFromAnsi(toText);
    // Each byte goes through the ANSI code page to its UTF-16 unit, so the swap in the wide form
    // matches the ANSI meaning of the byte.
    char16_t fromUnit = fromXs.getUtf16()[0];
    char16_t toUnit = toXs.getUtf16()[0];
    getUtf16();
    bool ok = m_wide.replaceUtf16Unit(fromUnit, toUnit);
    keepOnlyWide();
    return ok;
}

const char *XString::getCesu8()
{
    if (!m_utf8Valid)
        return getUtf8();
    bool hasFourByte = false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(m_utf8.getString()); *p != 0; ++p) {
        // Lead bytes F0 to F7 start four-byte sequences; without them the UTF-8 form already is
        // CESU-8.
        if (*p >= 0xF0 && *p <= 0xF7) {
            hasFourByte = true;
            break;
        }
    }
    if (!hasFourByte)
        return m_utf8.getString();
    // Through UTF-16, written back with each surrogate encoded on its own.
    DataBuffer utf16;
    prepareTemp(utf16);
    DataBuffer cesu;
    prepareTemp(cesu);
    LogNull log;
    EncodingConvert toUtf16;
    toUtf16.EncConvert(kCodePageUtf8, kCodePageUtf16Le, reinterpret_cast<const unsigned char *>(m_utf8.getString()),
                       m_utf8.getSize(), utf16, log);
    EncodingConvert toCesu;
    // With surrogates kept apart, U+1F600 (F0 9F 98 80) becomes D83D DE00 and then ED A0 BD ED B8
    // 80.
    toCesu.m_combineSurrogates = false;
    if (!toCesu.convertFromUnicode(utf16.getData(), utf16.getSize(), cesu, log))
        return m_utf8.getString();
    cesu.appendByte(0);
    // From here the UTF-8 form itself holds the CESU-8 bytes, so later getUtf8 calls return them
    // too.
    adoptBytes(m_utf8, cesu);
    if (m_secureMode)
        utf16.wipeAndFree();
    keepOnlyUtf8();
    return m_utf8.getString();
}

bool XString::getConvertedToCodePage(int32_t codePage, DataBuffer &out)
{
    if (codePage >= 1 && codePage <= 99) {
        // Not a code page: the number of a binary-to-text encoding, whose decoded bytes are wanted.
        LogNull log;
        // The value's own text is decoded as the encoded input.
        return decodeTextByEncodingId(static_cast<uint32_t>(codePage), *this, out, true, log);
    }
    // Nothing is converted here: the bytes are appended without a terminator.
    if (codePage == kCodePageUtf8 && m_utf8Valid)
        return out.append(m_utf8.getString(), m_utf8.getSize());
    if (m_wideValid && ((codePage == kHostUtf16 && m_wideIsUtf16) || (codePage == kHostUtf32 && !m_wideIsUtf16))) {
        const uint32_t unit = m_wideIsUtf16 ? 2 : 4;
        const uint32_t size = m_wide.getSize();
        // The terminating unit is left out. A UTF-16 "ab" has 6 bytes and appends 4; an empty
        // value appends nothing and succeeds.
        return size > unit ? out.append(m_wide.getData(), size - unit) : true;
    }
    if (m_wideValid) {
        const uint32_t unit = m_wideIsUtf16 ? 2 : 4;
        const uint32_t size = m_wide.getSize();
        if (size <= unit)
            return true;
        // The wide form is preferred as the source over regenerating UTF-8.
        return convertText(m_wideIsUtf16 ? kHostUtf16 : kHostUtf32, codePage, m_wide.getData(), size - unit, out);
    }
    getUtf8();
    return convertText(kCodePageUtf8, codePage, m_utf8.getString(), m_utf8.getSize(), out);
}

} // namespace vorlane
