// StringBuffer: XML escaping and entity decoding, percent-encoding, JSON escaping and
// {$name} variable substitution.
#include "lib/core/StringBuffer.h"

#include "lib/core/HashMap.h"
#include "lib/core/StringCoding.h"

#include <cstring>
#include <initializer_list>

namespace vorlane {

namespace {

// Named references that escapeXmlKeepEntities leaves alone.
const char *const kExactEntities[] = {
    "amp",   "apos",  "lt",     "gt",     "quot",   "acute", "brkbar", "bull",  "deg",  "divide",
    "frac12", "frac14", "frac34", "hibar", "micro", "middot", "nbsp",  "not",   "ntilde", "para",
    "plusmn", "pound", "raquo", "reg",   "sect",   "shy",   "sup1",   "sup2",  "sup3", "szlig",
};
// The first letter in either case, the rest as written.
const char *const kFirstLetterEntities[] = {
    "aacute", "acirc",  "agrave", "aring",  "atilde", "auml",   "ccedil", "cedil", "cent",   "copy",
    "curren", "eacute", "ecirc",  "egrave", "euml",   "iacute", "icirc",  "iexcl", "igrave", "iquest",
    "iuml",   "oacute", "ocirc",  "ograve", "ordf",   "ordm",   "oslash", "otilde", "ouml",  "uacute",
    "ucirc",  "ugrave", "uml",    "utilde", "uuml",   "yacute", "yen",    "yuml",
};

// Flips the case of an ASCII letter by moving it 32 code points, so 'a' (97) becomes 'A' (65) and
// back; any other byte is returned unchanged.
inline char otherCase(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 32);
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c + 32);
    return c;
}

// name is the up to seven bytes after '&' (NUL-terminated); true when it starts with a
// recognised reference name immediately followed by ';'.
bool startsWithKnownEntity(const char *name)
{
    // Compares each byte of entity against name, where the first foldedLetters positions may also
    // match in the other case. It fails if name ends early, and succeeds only when the byte right
    // after the entity is ';'. For example, "Eacute;" matches "eacute" with one folded letter, but
    // "Eacute" without the semicolon does not.
    auto matchesWith = [name](const char *entity, int foldedLetters) {
        size_t n = std::strlen(entity);
        for (size_t i = 0; i < n; ++i) {
            char c = name[i];
            if (c == '\0')
                return false;
            if (c != entity[i] && !(static_cast<int>(i) < foldedLetters && c == otherCase(entity[i])))
                return false;
        }
        return name[n] == ';';
    };
    // Reference names are at most six bytes, so name[n] still falls inside the seven collected
    // bytes or on their terminating NUL.
    for (const char *e : kExactEntities)
        if (matchesWith(e, 0))
            return true;
    for (const char *e : kFirstLetterEntities)
        if (matchesWith(e, 1))
            return true;
    // Two folded letters accept "aelig", "Aelig", "aElig" and "AElig", each followed by ';'.
    if (matchesWith("aelig", 2) || matchesWith("oelig", 2))
        return true;
    // eth and thorn: the first letter in either case, the rest all lower or all upper case.
    for (const char *e : {"eth", "thorn"}) {
        if (matchesWith(e, 1))
            return true;
        // Builds "eTH" or "tHORN": the first letter is kept and the rest are flipped. With the
        // first letter folded, this then matches "ETH;" and "THORN;". Eight bytes hold "thorn"
        // plus its NUL.
        char upper[8];
        size_t n = std::strlen(e);
        for (size_t i = 0; i <= n; ++i)
            upper[i] = (i == 0) ? e[0] : (e[i] == '\0' ? '\0' : otherCase(e[i]));
        if (matchesWith(upper, 1))
            return true;
    }
    return false;
}

// Only '&', '<' and '>' have replacements; nullptr tells callers to copy the byte as it is, so
// quotes pass through unescaped here.
const char *xmlEscapeOf(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

// The JSON escape of a byte below 0x80: 0 when it stays, 1 for a two-character escape, 5
// for a \u00XX escape (the growth in bytes).
inline uint32_t jsonGrowth(unsigned char c)
{
    if (c == '"' || c == '\\' || c == 8 || c == 9 || c == 10 || c == 12 || c == 13)
        return 1;
    return c < 0x20 ? 5 : 0;
}

// Writes cp as one to three UTF-8 bytes and returns the count. For example, 0xE9 gives C3 A9. Its
// caller reads at most four hex digits, so cp never exceeds 0xFFFF.
uint32_t writeUtf8Bmp(uint32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

} // namespace

// ---- XML ------------------------------------------------------------------------------------

bool StringBuffer::appendXmlEscaped(const char *bytes, uint32_t n)
{
    // A null source appends nothing and counts as success.
    if (bytes == nullptr)
        return true;
    // A zero length means bytes is NUL-terminated and is measured here.
    if (n == 0)
        n = static_cast<uint32_t>(std::strlen(bytes));
    // Growing this buffer can move its storage, so a source inside it is first copied to a
    // separate buffer.
    if (pointsIntoText(bytes)) {
        // The source would move when this text grows.
        StringBuffer copy;
        return copy.appendRaw(bytes, n) && appendXmlEscaped(copy.getString(), n);
    }
    // Reserves the worst case up front, where every byte becomes the five-byte "&amp;". The 64-bit
    // product rejects lengths whose reservation would pass 0xFFFFFFF0.
    if (uint64_t(n) * 5 > 0xFFFFFFF0u || !ensureRoom(n * 5))
        return false;
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < n; ++i) {
        char c = bytes[i];
        // An embedded NUL ends the input early; n is cut there so the final run stops at it.
        if (c == '\0') {
            n = i;
            break;
        }
        const char *escape = xmlEscapeOf(c);
        if (escape == nullptr)
            continue;
        // Flushes the unescaped run before this byte, then writes its entity.
        appendRaw(bytes + runStart, i - runStart);
        append(escape);
        runStart = i + 1;
    }
    return appendRaw(bytes + runStart, n - runStart);
}

bool StringBuffer::escapeXmlFrom(uint32_t start)
{
    if (start >= m_length)
        return true;
    uint32_t extra = 0;
    // Counts the growth: '&' adds four bytes and '<' or '>' add three each. For example, "a<b&"
    // gives 3 + 4 = 7.
    for (uint32_t i = start; i < m_length; ++i)
        extra += m_text[i] == '&' ? 4 : (m_text[i] == '<' || m_text[i] == '>') ? 3 : 0;
    // With nothing to escape, the buffer is left untouched.
    if (extra == 0)
        return true;
    StringBuffer rebuilt;
    // The temporary inherits the wipe setting, so secret text is handled the same way in the copy.
    rebuilt.setSecure(m_wipe);
    if (uint64_t(m_length) + extra > 0xFFFFFFF0u || !rebuilt.ensureRoom(m_length + extra))
        return false;
    // Bytes before start are copied unchanged.
    rebuilt.appendRaw(m_text, start);
    uint32_t runStart = start;
    for (uint32_t i = start; i < m_length; ++i) {
        const char *escape = xmlEscapeOf(m_text[i]);
        if (escape == nullptr)
            continue;
        rebuilt.appendRaw(m_text + runStart, i - runStart);
        rebuilt.append(escape);
        runStart = i + 1;
    }
    rebuilt.appendRaw(m_text + runStart, m_length - runStart);
    // The rebuilt text replaces this buffer's contents only after the whole pass succeeds.
    takeSb(rebuilt);
    return true;
}

// Returns the number of bytes escaped. It returns 0 both when nothing needed escaping and when an
// append fails, and in either case the buffer keeps its old text.
uint32_t StringBuffer::escapeXmlKeepEntities()
{
    uint32_t count = 0;
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        char c = m_text[i];
        if (c != '&' && c != '<' && c != '>')
            continue;
        if (c == '&') {
            char name[8];
            uint32_t k = 0;
            // Collects at most seven bytes after the '&', stopping at the end of the text or at a
            // NUL.
            while (k < 7 && i + 1 + k < m_length && m_text[i + 1 + k] != '\0') {
                name[k] = m_text[i + 1 + k];
                ++k;
            }
            name[k] = '\0';
            // Numeric references ('#') and recognised names stay as they are. For example, "&lt;"
            // is kept, while "&ltx" becomes "&amp;ltx".
            if (name[0] == '#' || startsWithKnownEntity(name))
                continue;
        }
        if (!rebuilt.appendRaw(m_text + runStart, i - runStart) || !rebuilt.append(xmlEscapeOf(c)))
            return 0;
        runStart = i + 1;
        ++count;
    }
    if (count == 0)
        return 0;
    if (!rebuilt.appendRaw(m_text + runStart, m_length - runStart))
        return 0;
    takeSb(rebuilt);
    return count;
}

// '&' must be replaced first; otherwise the '&' inserted by "&lt;", "&gt;" and "&quot;" would be
// escaped a second time. Only the count of replaced quotes is returned.
uint32_t StringBuffer::escapeXmlQuotes()
{
    replaceAll("&", "&amp;");
    replaceAll("<", "&lt;");
    replaceAll(">", "&gt;");
    return replaceAll("\"", "&quot;");
}

// Decodes the five basic entities in place from start and returns how many were decoded. Each
// decode shrinks the text, so the write index k never passes the read index i.
uint32_t StringBuffer::decodeXmlEntities(uint32_t start)
{
    if (start >= m_length)
        return 0;
    static const struct {
        const char *name;
        uint32_t length;
        char c;
    } kEntities[] = {{"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}};
    uint32_t count = 0;
    uint32_t k = start;
    uint32_t i = start;
    while (i < m_length) {
        if (m_text[i] == '&') {
            bool decoded = false;
            for (const auto &e : kEntities) {
                // The length check keeps memcmp inside the text. An '&' that starts no listed
                // entity is copied as a plain byte.
                if (m_length - i >= e.length && std::memcmp(m_text + i, e.name, e.length) == 0) {
                    // Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded
                    // again.
                    m_text[k++] = e.c;
                    i += e.length;
                    ++count;
                    decoded = true;
                    break;
                }
            }
            if (decoded)
                continue;
        }
        m_text[k++] = m_text[i++];
    }
    // In secure mode, the bytes left behind by the shrink are wiped before the length is cut.
    if (m_wipe && k < m_length)
        wipeBytes(m_text + k, m_length - k);
    m_length = k;
    m_text[k] = '\0';
    return count;
}

// ---- percent-encoding ------------------------------------------------------------------------

bool StringBuffer::percentEncodeWithSet(const bool *keep, bool plusForSpace)
{
    // Counting pass: a multi-byte sequence is encoded byte by byte whatever the set says.
    uint64_t extra = 0;
    // A nonzero utf8LeadTable entry marks a multi-byte lead and gives its number of continuation
    // bytes.
    for (uint32_t i = 0; i < m_length; ++i) {
        unsigned char b = static_cast<unsigned char>(m_text[i]);
        uint32_t follow = utf8LeadTable[b];
        if (follow != 0) {
            uint32_t n = follow + 1;
            // A sequence cut off by the end of the text is clamped to the bytes that remain.
            if (n > m_length - i)
                n = m_length - i;
            extra += 2ull * n;
            i += n - 1;
        } else if (b >= 0x80 || !(keep[b] || (plusForSpace && b == ' '))) {
            // A non-lead byte at or above 0x80 is always escaped. Checking it first keeps keep[]
            // indexed below 0x80.
            extra += 2;
        }
    }
    // If no byte needs escaping, only the same-length swap of spaces to '+' remains to be done.
    if (extra == 0) {
        if (plusForSpace)
            replaceChar(' ', '+');
        return true;
    }
    if (uint64_t(m_length) + extra + 4 > 0xFFFFFFF0u)
        return false;
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    if (!rebuilt.ensureRoom(m_length + static_cast<uint32_t>(extra) + 4))
        return false;
    // Output is written straight into the reserved storage, so the length and terminator are set
    // by hand below.
    char *out = rebuilt.m_text;
    uint32_t k = 0;
    auto escape = [&](unsigned char b) {
        out[k++] = '%';
        out[k++] = kHexDigitsUpper[b >> 4];
        out[k++] = kHexDigitsUpper[b & 15];
    };
    // For example, "a b/é" under percentEncodeKeepSlash becomes "a%20b/%C3%A9": the space and both
    // bytes of é are escaped.
    for (uint32_t i = 0; i < m_length; ++i) {
        unsigned char b = static_cast<unsigned char>(m_text[i]);
        uint32_t follow = utf8LeadTable[b];
        if (follow != 0) {
            uint32_t n = follow + 1;
            if (n > m_length - i)
                n = m_length - i;
            for (uint32_t j = 0; j < n; ++j)
                escape(static_cast<unsigned char>(m_text[i + j]));
            i += n - 1;
        } else if (plusForSpace && b == ' ') {
            out[k++] = '+';
        } else if (b < 0x80 && keep[b]) {
            out[k++] = static_cast<char>(b);
        } else {
            escape(b);
        }
    }
    out[k] = '\0';
    rebuilt.m_length = k;
    takeSb(rebuilt);
    return true;
}

// Each of the four variants builds its keep set once, as a function-local static, from the
// punctuation listed. They differ only in that string and in whether spaces become '+'.
bool StringBuffer::percentEncodeKeepQuery()
{
    static const PercentKeepSet set = makePercentKeepSet("%&-./=?_~");
    return percentEncodeWithSet(set.keep, false);
}

bool StringBuffer::percentEncodeKeepSlash()
{
    static const PercentKeepSet set = makePercentKeepSet("%-./_~");
    return percentEncodeWithSet(set.keep, false);
}

bool StringBuffer::percentEncodePlusSpace()
{
    // This is the only variant where a space is written as '+' rather than escaped.
    static const PercentKeepSet set = makePercentKeepSet("!$%&'()-./:<=>?@_~");
    return percentEncodeWithSet(set.keep, true);
}

bool StringBuffer::percentEncodeKeepSubDelims()
{
    static const PercentKeepSet set = makePercentKeepSet("!$%'()*+,-./:<=>@_~");
    return percentEncodeWithSet(set.keep, false);
}

// ---- JSON --------------------------------------------------------------------------------------

bool StringBuffer::jsonEscape()
{
    // Multi-byte sequences are skipped whole in this pass. The clamp stops i at the last byte when
    // a sequence is cut off by the end of the text.
    uint64_t extra = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        unsigned char b = static_cast<unsigned char>(m_text[i]);
        uint32_t follow = utf8LeadTable[b];
        if (follow != 0)
            i += follow < m_length - i ? follow : m_length - i - 1;
        else if (b < 0x80)
            extra += jsonGrowth(b);
    }
    // Text with no quote, backslash or control byte is left as it is.
    if (extra == 0)
        return true;
    // Four spare bytes are reserved beyond the counted growth, which is enough for the terminating
    // NUL.
    if (uint64_t(m_length) + extra + 4 > 0xFFFFFFF0u)
        return false;
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    if (!rebuilt.ensureRoom(m_length + static_cast<uint32_t>(extra) + 4))
        return false;
    char *out = rebuilt.m_text;
    uint32_t k = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        unsigned char b = static_cast<unsigned char>(m_text[i]);
        uint32_t follow = utf8LeadTable[b];
        if (follow != 0) {
            // The whole sequence is copied, continuation bytes included.
            uint32_t n = follow + 1;
            if (n > m_length - i)
                n = m_length - i;
            std::memcpy(out + k, m_text + i, n);
            k += n;
            i += n - 1;
            continue;
        }
        switch (b) {
        case 8: out[k++] = '\\'; out[k++] = 'b'; break;
        case 9: out[k++] = '\\'; out[k++] = 't'; break;
        case 10: out[k++] = '\\'; out[k++] = 'n'; break;
        case 12: out[k++] = '\\'; out[k++] = 'f'; break;
        case 13: out[k++] = '\\'; out[k++] = 'r'; break;
        case '"': out[k++] = '\\'; out[k++] = '"'; break;
        case '\\': out[k++] = '\\'; out[k++] = '\\'; break;
        default:
            if (b < 0x20) {
                std::memcpy(out + k, "\\u00", 4);
                k += 4;
                out[k++] = kHexDigitsUpper[b >> 4];
                out[k++] = kHexDigitsUpper[b & 15];
            } else {
                out[k++] = static_cast<char>(b);
            }
        }
    }
    out[k] = '\0';
    rebuilt.m_length = k;
    takeSb(rebuilt);
    return true;
}

// Decodes JSON escapes into target through a 208-byte stack block. The block is flushed once it
// holds 200 bytes, and one step adds at most three bytes, so the block never overflows.
bool StringBuffer::appendJsonDecoded(const char *bytes, uint32_t n, StringBuffer &target)
{
    if (bytes == nullptr || n == 0)
        return true;
    char block[208];
    uint32_t k = 0;
    auto flush = [&]() {
        bool ok = target.appendN(block, k);
        k = 0;
        return ok;
    };
    uint32_t i = 0;
    while (i < n) {
        if (k >= 200 && !flush())
            return false;
        char c = bytes[i];
        if (c != '\\') {
            block[k++] = c;
            ++i;
            continue;
        }
        if (i + 1 >= n)
            break; // a final backslash is dropped
        char e = bytes[i + 1];
        switch (e) {
        // An escaped quote, slash or backslash stands for itself; the others map to their control
        // bytes.
        case '"': case '/': case '\\': block[k++] = e; i += 2; continue;
        case 'b': block[k++] = 8; i += 2; continue;
        case 'f': block[k++] = 12; i += 2; continue;
        case 'n': block[k++] = 10; i += 2; continue;
        case 'r': block[k++] = 13; i += 2; continue;
        case 't': block[k++] = 9; i += 2; continue;
        case 'u':
            break;
        default:
            i += 2; // an unknown escape drops both bytes
            continue;
        }
        // n - i - 2 counts the bytes left after the backslash and the 'u'.
        if (n - i - 2 < 4) {
            // Too short for \uXXXX: the backslash and the u go, the rest is copied.
            i += 2;
            continue;
        }
        const unsigned char *h = reinterpret_cast<const unsigned char *>(bytes + i + 2);
        uint32_t j = 0;
        while (j < 4 && (h[j] == ' ' || h[j] == '\t'))
            ++j;
        uint32_t cp = 0;
        for (; j < 4 && checkedHexDigitValue(h[j]) >= 0; ++j)
            cp = cp * 16 + static_cast<uint32_t>(checkedHexDigitValue(h[j]));
        k += writeUtf8Bmp(cp, block + k);
        i += 6;
    }
    // Flushes whatever is left in the block after the last byte.
    return k == 0 || flush();
}

// ---- variables ------------------------------------------------------------------------------

bool StringBuffer::substituteVars(const _voHashMap &map, int encodingCode)
{
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    StringBuffer value;
    // Placeholders are searched for only within cStringLength(), not within m_length.
    uint32_t length = cStringLength();
    uint32_t runStart = 0;
    uint32_t i = 0;
    while (i < length) {
        // A placeholder starts with "{$"; any other byte stays in the current run.
        if (m_text[i] != '{' || i + 1 >= length || m_text[i + 1] != '$') {
            ++i;
            continue;
        }
        // Looks for the closing '}' after "{$". Without one, the loop stops and the rest of the
        // text is copied unchanged.
        const char *close = static_cast<const char *>(std::memchr(m_text + i + 2, '}', length - i - 2));
        if (close == nullptr)
            break; // "{$" and the rest are copied as they are
        rebuilt.appendRaw(m_text + runStart, i - runStart);
        uint32_t nameStart = i + 2;
        uint32_t nameEnd = static_cast<uint32_t>(close - m_text);
        // A one-byte prefix followed by a dot is dropped from the name, so "{$v.name}" looks up
        // "name".
        if (nameEnd - nameStart >= 2 && m_text[nameStart + 1] == '.')
            nameStart += 2;
        StringBuffer name;
        name.appendRaw(m_text + nameStart, nameEnd - nameStart);
        // A found value is escaped for JSON or percent-encoded, depending on encodingCode, before
        // it is inserted. An unknown name is replaced by nothing. For example, "Hi {$user}!" with
        // user set to Bob becomes "Hi Bob!".
        if (map.hashLookupString(name.getString(), value)) {
            if (encodingCode == encodingCodeJson)
                value.jsonEscape();
            else if (encodingCode == encodingCodeUrl)
                percentEncodeInPlace(value);
            rebuilt.appendSb(value);
        }
        i = nameEnd + 1;
        runStart = i;
    }
    // Copies the text after the last placeholder, then swaps the result in.
    rebuilt.appendRaw(m_text + runStart, length - runStart);
    takeSb(rebuilt);
    return true;
}

} // namespace vorlane
