// Comparison, search, case mapping, trimming, filters and extraction of StringBuffer.
#include "lib/core/DataBuffer.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringCoding.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlane {

namespace {

int compareNoCase(const char *a, const char *b)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; ++p, ++q) {
        // When a ends before b, its 0 minus b's folded byte is negative, so the shorter string
        // sorts first before the end test is reached.
        int d = foldAscii(*p) - foldAscii(*q);
        if (d != 0 || *p == 0)
            return d;
    }
}

int compareNoCaseN(const char *a, const char *b, size_t n)
{
    // Same as compareNoCase but limited to n bytes. With n 0 the result is 0, so an empty prefix
    // matches anything.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (; n != 0; --n, ++p, ++q) {
        int d = foldAscii(*p) - foldAscii(*q);
        if (d != 0 || *p == 0)
            return d;
    }
    return 0;
}

const char *findNoCase(const char *hay, const char *needle)
{
    // An empty needle matches at the start of hay. Otherwise a folded first-byte test screens each
    // place before the full compare, and the scan stops at hay's first NUL.
    size_t n = std::strlen(needle);
    if (n == 0)
        return hay;
    unsigned char first = foldAscii(static_cast<unsigned char>(*needle));
    for (const char *p = hay; *p != '\0'; ++p) {
        if (foldAscii(static_cast<unsigned char>(*p)) == first && compareNoCaseN(p, needle, n) == 0)
            return p;
    }
    return nullptr;
}

// Appends n bytes of source, starting at offset, to target as one raw append. The source
// may be the target itself: the append re-finds its source when growth moves the text.
inline bool appendPiece(const StringBuffer &source, uint32_t offset, uint32_t n, StringBuffer &target)
{
    return target.appendN(source.getString() + offset, n);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Comparison and equality

int StringBuffer::compare(const char *text) const { return std::strcmp(m_text, orEmpty(text)); }

// A null text compares as the empty string.
int StringBuffer::compareIgnoreCase(const char *text) const { return compareNoCase(m_text, orEmpty(text)); }

bool StringBuffer::equals(const char *text) const
{
    // A null text equals only an empty buffer. The first-byte test is a cheap exit before strcmp,
    // which stops at the first NUL.
    if (text == nullptr)
        return m_length == 0;
    if (m_text[0] != text[0])
        return false;
    return std::strcmp(m_text, text) == 0;
}

bool StringBuffer::equalsIgnoreCase(const char *text) const
{
    if (text == nullptr)
        return m_length == 0;
    return compareNoCase(m_text, text) == 0;
}

bool StringBuffer::equalsSb(const StringBuffer &other) const
{
    // A length mismatch decides at once. After that, the byte comparison follows the C-string rule
    // and stops at the first NUL.
    if (m_length != other.m_length)
        return false;
    if (m_text[0] != other.m_text[0])
        return false;
    return std::strcmp(m_text, other.m_text) == 0;
}

bool StringBuffer::equalsIgnoreCaseSb(const StringBuffer &other) const
{
    if (m_length != other.m_length)
        return false;
    return compareNoCase(m_text, other.m_text) == 0;
}

bool StringBuffer::equalsIgnoreCaseLen(const char *text, uint32_t n) const
{
    // n must equal the buffer's length first. Then a null text matches only when both are 0, and
    // with a non-null text an empty buffer never matches.
    if (n != m_length)
        return false;
    if (text == nullptr)
        return m_length == 0;
    if (m_length == 0)
        return false;
    return compareNoCase(m_text, text) == 0;
}

// ---------------------------------------------------------------------------------------
// Prefix and suffix

bool StringBuffer::beginsWith(const char *text) const
{
    if (text == nullptr)
        return false;
    // A null prefix never matches. An empty prefix compares zero bytes and always matches.
    return std::strncmp(m_text, text, std::strlen(text)) == 0;
}

bool StringBuffer::beginsWithIgnoreCase(const char *text) const
{
    if (text == nullptr)
        return false;
    return compareNoCaseN(m_text, text, std::strlen(text)) == 0;
}

bool StringBuffer::beginsWithN(const char *text, uint32_t n) const
{
    if (text == nullptr)
        return false;
    // n may exceed both lengths because strncmp stops at a shared NUL, so "ab" with text "ab" and
    // n 5 is a match.
    return std::strncmp(m_text, text, n) == 0;
}

bool StringBuffer::beginsWithIgnoreCaseN(const char *text, uint32_t n) const
{
    if (text == nullptr)
        return false;
    return compareNoCaseN(m_text, text, n) == 0;
}

namespace {
// Whether `text` (length bytes) ends with `tail`, its last bytes compared by `same`; the empty
// tail ends every text, a null one none.
template <class Same>
bool textEndsWith(const char *text, uint32_t length, const char *tail, Same same)
{
    if (tail == nullptr)
        return false;
    size_t n = std::strlen(tail);
    if (n == 0)
        return true;
    if (n > length)
        return false;
    // Example: text "file.TXT" (length 8) and tail ".txt" (n 4) compare from offset 4, which
    // matches only in the ignore-case form.
    return same(text + (length - n), tail);
}
} // namespace

bool StringBuffer::endsWith(const char *text) const
{
    return textEndsWith(m_text, m_length, text,
                        [](const char *end, const char *tail) { return std::strcmp(end, tail) == 0; });
}

bool StringBuffer::endsWithIgnoreCase(const char *text) const
{
    return textEndsWith(m_text, m_length, text,
                        [](const char *end, const char *tail) { return compareNoCase(end, tail) == 0; });
}

// ---------------------------------------------------------------------------------------
// Search

const char *StringBuffer::findFirstChar(char b) const
{
    if (m_length == 0)
        return nullptr;
    // memchr covers the whole length, so unlike containsChar it finds bytes after an embedded NUL,
    // and NUL itself.
    return static_cast<const char *>(std::memchr(m_text, static_cast<unsigned char>(b), m_length));
}

const char *StringBuffer::findLastChar(char b) const
{
    // Walks back from the last byte of the length, past embedded NULs. An empty buffer gives null.
    for (uint32_t i = m_length; i != 0; --i) {
        if (m_text[i - 1] == b)
            return m_text + (i - 1);
    }
    return nullptr;
}

const char *StringBuffer::findSubstr(const char *text) const
{
    if (text == nullptr)
        return nullptr;
    // An empty text is found at the very start. The search ends at the buffer's first NUL.
    return std::strstr(m_text, text);
}

bool StringBuffer::containsChar(char b) const
{
    // NUL is never reported, and strchr stops at the first NUL, so bytes after an embedded NUL are
    // not searched.
    if (m_length == 0 || b == '\0')
        return false;
    return std::strchr(m_text, b) != nullptr;
}

bool StringBuffer::containsAnyChar(const char *set) const
{
    if (set == nullptr || *set == '\0')
        return false;
    // A 256-entry table built from the set turns each text byte into one lookup. The scan covers
    // the full length.
    bool inSet[256] = {};
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(set); *p != 0; ++p)
        inSet[*p] = true;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(m_text);
    for (uint32_t i = 0; i < m_length; ++i) {
        if (inSet[t[i]])
            return true;
    }
    return false;
}

bool StringBuffer::containsSubstring(const char *text) const
{
    if (text == nullptr)
        return false;
    return std::strstr(m_text, text) != nullptr;
}

bool StringBuffer::containsSubstringIgnoreCase(const char *text) const
{
    // An empty buffer contains nothing, not even an empty needle. For a non-empty buffer an empty
    // needle matches.
    if (text == nullptr || m_length == 0)
        return false;
    return findNoCase(m_text, text) != nullptr;
}

uint32_t StringBuffer::countChar(char b) const
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        if (m_text[i] == b)
            ++count;
    }
    return count;
}

bool StringBuffer::matches(const char *pattern, bool caseSensitive) const
{
    if (pattern == nullptr)
        return false;
    // The pattern is matched against the text up to its first NUL. A null pattern never matches.
    return wildcardMatch(m_text, pattern, caseSensitive);
}

// ---------------------------------------------------------------------------------------
// Case mapping

void StringBuffer::toLowerCase()
{
    for (unsigned char *p = reinterpret_cast<unsigned char *>(m_text); *p != 0; ++p) {
        // Only bytes before the first NUL are mapped. Example: 'A' (0x41) becomes 0x61, and 0xC9
        // becomes 0xE9.
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 0xC0 && *p <= 0xDF))
            *p = static_cast<unsigned char>(*p + 0x20);
    }
}

void StringBuffer::toUpperCase()
{
    for (unsigned char *p = reinterpret_cast<unsigned char *>(m_text); *p != 0; ++p) {
        // Example: 'a' (0x61) becomes 0x41, and 0xE9 becomes 0xC9. Every byte from 0xE0 up is
        // lowered by 0x20.
        if ((*p >= 'a' && *p <= 'z') || *p >= 0xE0)
            *p = static_cast<unsigned char>(*p - 0x20);
    }
}

// ---------------------------------------------------------------------------------------
// Trimming and truncation

uint32_t StringBuffer::trimWhitespace()
{
    uint32_t lead = 0;
    // The leading run goes in one memmove that carries the terminator too; the trailing run is cut
    // from the end. Example: "  ab " gives lead 2 and trail 1, returns 3 and leaves "ab".
    while (lead < m_length && isAsciiBlank(m_text[lead]))
        ++lead;
    if (lead != 0) {
        std::memmove(m_text, m_text + lead, static_cast<size_t>(m_length - lead) + 1);
        m_length -= lead;
    }
    uint32_t trail = 0;
    while (m_length != 0 && isAsciiBlank(m_text[m_length - 1])) {
        m_text[--m_length] = '\0';
        ++trail;
    }
    return lead + trail;
}

uint32_t StringBuffer::trimTrailingCrLf()
{
    uint32_t count = 0;
    // CR and LF are removed in any order and number.
    while (m_length != 0 && (m_text[m_length - 1] == '\r' || m_text[m_length - 1] == '\n')) {
        m_text[--m_length] = '\0';
        ++count;
    }
    return count;
}

uint32_t StringBuffer::collapseWhitespace()
{
    // Only text up to the first NUL survives. TAB, CR and LF count as spaces, and each run keeps
    // one space. Example: "a\r\n\tb" becomes "a b" and returns 2.
    uint32_t end = cStringLength();
    uint32_t write = 0;
    uint32_t removed = 0;
    bool lastWasSpace = false;
    for (uint32_t read = 0; read < end; ++read) {
        char c = m_text[read];
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
        if (c == ' ') {
            if (lastWasSpace) {
                ++removed;
                continue;
            }
            lastWasSpace = true;
        } else {
            lastWasSpace = false;
        }
        m_text[write++] = c;
    }
    m_text[write] = '\0';
    m_length = write;
    return removed;
}

namespace {
// Ends the text at `cut` (a place inside it); false, and nothing changed, when there is none.
bool cutTextAt(char *text, uint32_t &length, const char *cut)
{
    if (cut == nullptr)
        return false;
    // The cut byte itself becomes the terminator, so it is removed along with everything after it.
    length = static_cast<uint32_t>(cut - text);
    text[length] = '\0';
    return true;
}
} // namespace

// findFirstChar scans the full length, so the cut may fall after an embedded NUL.
bool StringBuffer::truncateAtFirstChar(char b) { return cutTextAt(m_text, m_length, findFirstChar(b)); }

bool StringBuffer::truncateAtLastChar(char b) { return cutTextAt(m_text, m_length, findLastChar(b)); }

bool StringBuffer::truncateAtSubstr(const char *text, bool afterMatch)
{
    if (text == nullptr || *text == '\0')
        return false;
    // Example: "ab--cd" with "--" becomes "ab--" with afterMatch and "ab" without. The length is
    // then recounted up to the first NUL.
    const char *p = std::strstr(m_text, text);
    if (p == nullptr)
        return false;
    size_t cut = static_cast<size_t>(p - m_text);
    if (afterMatch)
        cut += std::strlen(text);
    m_text[cut] = '\0';
    m_length = static_cast<uint32_t>(std::strlen(m_text));
    return true;
}

uint32_t StringBuffer::truncateTo(uint32_t n)
{
    // Each dropped byte is zeroed, not only the new terminator. An n at or above the length
    // changes nothing.
    while (m_length > n)
        m_text[--m_length] = '\0';
    return m_length;
}

void StringBuffer::shorten(uint32_t n)
{
    // Drops up to n bytes from the end, zeroing each one, and stops when the text is empty.
    for (; n != 0 && m_length != 0; --n)
        m_text[--m_length] = '\0';
}

// ---------------------------------------------------------------------------------------
// Filters

uint32_t StringBuffer::removeChar(char b) { return removeCharFrom(b, 0); }

uint32_t StringBuffer::removeCharFrom(char b, uint32_t start)
{
    // A start at or past the end removes nothing. Example: "a,b,,c" with ',' from 2 becomes "a,bc"
    // and returns 2; bytes before start are kept.
    if (start >= m_length)
        return 0;
    uint32_t write = start;
    for (uint32_t read = start; read < m_length; ++read) {
        if (m_text[read] != b)
            m_text[write++] = m_text[read];
    }
    uint32_t removed = m_length - write;
    m_text[write] = '\0';
    m_length = write;
    return removed;
}

bool StringBuffer::removeRange(uint32_t start, uint32_t n)
{
    // The 64-bit sum stops start plus n from wrapping into range. An n of 0 inside the text
    // returns true with nothing changed.
    if (start >= m_length || static_cast<uint64_t>(start) + n > m_length)
        return false;
    std::memmove(m_text + start, m_text + start + n, static_cast<size_t>(m_length - start - n) + 1);
    m_length -= n;
    return true;
}

bool StringBuffer::removeUpToChar(char b, bool alsoTheByte)
{
    const char *p = findFirstChar(b);
    if (p == nullptr)
        return false;
    // Example: "key:val" with ':' becomes "val" with alsoTheByte, or ":val" without it.
    uint32_t cut = static_cast<uint32_t>(p - m_text) + (alsoTheByte ? 1 : 0);
    std::memmove(m_text, m_text + cut, static_cast<size_t>(m_length - cut) + 1);
    m_length -= cut;
    return true;
}

namespace {
template <typename Keep> uint32_t keepOnly(char *text, uint32_t end, Keep keep)
{
    // A stable in-place compaction of the first end bytes. It writes the terminator and returns
    // the new length, which each caller stores in m_length.
    uint32_t write = 0;
    for (uint32_t read = 0; read < end; ++read) {
        if (keep(static_cast<unsigned char>(text[read])))
            text[write++] = text[read];
    }
    text[write] = '\0';
    return write;
}

inline bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
} // namespace

void StringBuffer::remove8bitChars()
{
    m_length = keepOnly(m_text, cStringLength(), [](unsigned char c) { return c < 0x80; });
}

void StringBuffer::keepDigitsAndSpaces()
{
    m_length = keepOnly(m_text, cStringLength(), [](unsigned char c) { return (c >= '0' && c <= '9') || c == ' '; });
}

void StringBuffer::keepNameChars()
{
    m_length = keepOnly(m_text, cStringLength(), [](unsigned char c) {
        // Keeps ASCII letters and digits, every byte from 0x80 up, and ! - . : _.
        return isAsciiAlnum(c) || c >= 0x80 || c == '!' || c == '-' || c == '.' || c == ':' || c == '_';
    });
}

void StringBuffer::cleanPathChars()
{
    uint32_t end = cStringLength();
    // Backslashes become slashes before the filter runs. Example: "a\b?.txt" becomes "a/b.txt".
    for (uint32_t i = 0; i < end; ++i) {
        if (m_text[i] == '\\')
            m_text[i] = '/';
    }
    m_length = keepOnly(m_text, end,
                        [](unsigned char c) { return c != '*' && c != '<' && c != '>' && c != '?' && c != '|'; });
}

void StringBuffer::foldToAlnum()
{
    // Every byte of the length, NUL included: the input is typically random bytes.
    unsigned char *t = reinterpret_cast<unsigned char *>(m_text);
    for (uint32_t i = 0; i < m_length; ++i) {
        unsigned char c = t[i];
        if (isAsciiAlnum(c))
            continue;
        // Example: 0xC1 becomes 'A', 0xE1 becomes 'a' and 0xB5 becomes '5'. Every other
        // non-alphanumeric byte, NUL included, becomes '0', so the length never changes.
        if ((c >= 0xB0 && c <= 0xB9) || (c >= 0xC1 && c <= 0xDA) || (c >= 0xE1 && c <= 0xFA))
            t[i] = static_cast<unsigned char>(c - 0x80);
        else
            t[i] = '0';
    }
}

// ---------------------------------------------------------------------------------------
// Extraction

uint32_t StringBuffer::setFromFirstLine(const char *text, bool trim, bool lower)
{
    // A source inside this buffer is copied first because clearing and appending would overwrite
    // the bytes being read. The copy is another buffer, so the recursion happens once. A failed
    // copy returns 0 and leaves the buffer unchanged.
    if (text != nullptr && pointsIntoText(text)) {
        StringBuffer copy;
        if (!copy.append(text))
            return 0;
        return setFromFirstLine(copy.getString(), trim, lower);
    }
    clearKeepMemory();
    if (text == nullptr)
        return 0;
    // The line ends at the first CR, LF or NUL. n is its length before trimming: "  Host\r\n" with
    // trim gives "Host" and returns 6.
    uint32_t n = static_cast<uint32_t>(std::strcspn(text, "\r\n"));
    appendN(text, n);
    if (trim)
        trimWhitespace();
    if (lower)
        toLowerCase();
    return n;
}

uint32_t StringBuffer::appendWord(const char *text)
{
    if (text == nullptr)
        return 0;
    // The word ends at SP, TAB, CR, LF or NUL, so a text that starts with one of these appends
    // nothing and returns 0.
    uint32_t n = static_cast<uint32_t>(std::strcspn(text, " \t\r\n"));
    appendN(text, n); // a text inside this buffer is re-found if growth moves it
    return n;
}

int64_t StringBuffer::appendUntilPairFrom(const char *marker, uint32_t start, uint32_t done, StringBuffer &target) const
{
#if defined(__SSE2__)
    // Sixteen places at a time, and each block searched is stored to the target as it is:
    // the piece is copied by the loads that found its end. Loads stay inside the text; stores
    // go past the target's end only into its free room.
    const __m128i first = _mm_set1_epi8(marker[0]);
    const __m128i second = _mm_set1_epi8(marker[1]);
    const char *const from = m_text + start;
    char *const out = target.m_text + target.m_length;
    // A block and the one a byte further both end inside the text.
    for (; m_length - start - done >= 17 && target.hasRoomFor(done + 16); done += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + done));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + done + 1));
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        // On a hit, the bytes stored past distance stay in the target's free room beyond the new
        // terminator.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), a);
        if (mask != 0) {
            const uint32_t distance = done + static_cast<uint32_t>(__builtin_ctz(mask));
            target.m_length += distance;
            target.m_text[target.m_length] = '\0';
            // A piece ending in NUL is trimmed, as appendN would trim it.
            if (distance != 0 && from[distance - 1] == '\0')
                target.trimTrailingNuls();
            return distance;
        }
    }
#else
    (void)done;
#endif
    // The blocks stored so far overwrote the target's terminator; a marker that is not found
    // must leave the target as it was.
    target.m_text[target.m_length] = '\0';
    // The general search starts again from start, not from done, and it re-copies the whole piece.
    return appendUntilSubstrAnyMarker(marker, start, target);
}

int64_t StringBuffer::appendUntilSubstrAnyMarker(const char *marker, uint32_t start, StringBuffer &target) const
{
    // A null marker or a start at or past the end gives -1, even when the marker is empty.
    if (marker == nullptr || start >= m_length)
        return -1;
    // The search runs over the known length (first byte by memchr), and a piece that fits is
    // copied in place.
    const char *from = m_text + start;
    const char *found = from;
    // An empty marker matches at start: distance 0, nothing is appended, and the call succeeds.
    if (marker[0] != '\0') {
        uint32_t markerLength = 1;
        while (marker[markerLength] != '\0')
            ++markerLength;
        // The search covers the full remaining length, so embedded NULs do not stop it.
        found = reinterpret_cast<const char *>(DataBuffer::findBytesIn(from, m_length - start, marker, markerLength));
        if (found == nullptr)
            return -1;
    }
    const uint32_t distance = static_cast<uint32_t>(found - from);
    // With distance 0, or without room, appendPiece takes over; it grows the target and copes with
    // the source being the target.
    if (distance != 0 && target.hasRoomFor(distance)) {
        // Even with target == this the piece lies before the end it is copied to.
        // The trailing NUL test reads the source: reading back the bytes just stored would
        // stall on the store.
        const bool endsInNul = from[distance - 1] == '\0';
        moveBytes(target.m_text + target.m_length, from, distance);
        target.m_length += distance;
        target.m_text[target.m_length] = '\0';
        if (endsInNul)
            target.trimTrailingNuls();
    } else {
        appendPiece(*this, start, distance, target);
    }
    return distance;
}

bool StringBuffer::getBetween(const char *begin, const char *end, StringBuffer &target) const
{
    if (begin == nullptr || *begin == '\0' || end == nullptr || *end == '\0')
        return false;
    // Both markers must be non-empty, and the end is searched only after the begin marker.
    // Example: "x<a>yz</a>" with "<a>" and "</a>" appends "yz".
    const char *p = std::strstr(m_text, begin);
    if (p == nullptr)
        return false;
    p += std::strlen(begin);
    const char *q = std::strstr(p, end);
    if (q == nullptr)
        return false;
    appendPiece(*this, static_cast<uint32_t>(p - m_text), static_cast<uint32_t>(q - p), target);
    return true;
}

bool StringBuffer::getParamValue(const char *name, StringBuffer &target) const
{
    // When the target is this buffer, a copy serves as the source, because clearing the target
    // would wipe the text being searched.
    if (&target == this) {
        StringBuffer copy;
        if (!copy.setFromSb(*this))
            return false;
        return copy.getParamValue(name, target);
    }
    target.clearKeepMemory();
    if (name == nullptr)
        return false;
    StringBuffer key;
    if (!key.append(name))
        return false;
    // The trimmed name plus '=' is searched anywhere in the text, and the value runs to the next
    // ';' or the end. Example: "text/plain; charset=utf-8; x=1" with "charset" gives "utf-8".
    key.trimWhitespace();
    if (!key.appendChar('='))
        return false;
    const char *p = std::strstr(m_text, key.getString());
    if (p == nullptr)
        return false;
    p += key.getSize();
    uint32_t n = static_cast<uint32_t>(std::strcspn(p, ";"));
    appendPiece(*this, static_cast<uint32_t>(p - m_text), n, target);
    return true;
}

bool StringBuffer::popAfterLastChar(char b, StringBuffer &target)
{
    // Appending the tail to this very buffer and then cutting it has no sensible result.
    if (&target == this)
        return false;
    const char *p = findLastChar(b);
    if (p == nullptr)
        return false;
    // Example: "a/b/c" with '/' appends "c" to the target and leaves "a/b"; the byte b itself is
    // dropped.
    uint32_t pos = static_cast<uint32_t>(p - m_text);
    appendPiece(*this, pos + 1, m_length - pos - 1, target);
    m_length = pos;
    m_text[m_length] = '\0';
    return true;
}

bool StringBuffer::splitAtFirstChar(char b, StringBuffer &before, StringBuffer &after) const
{
    const char *p = findFirstChar(b);
    if (p == nullptr)
        return false;
    uint32_t pos = static_cast<uint32_t>(p - m_text);
    // The length is taken before the appends, because before or after may be this buffer, which
    // the first append lengthens.
    uint32_t length = m_length;
    appendPiece(*this, 0, pos, before);
    appendPiece(*this, pos + 1, length - pos - 1, after);
    return true;
}

void StringBuffer::stripDirectory()
{
    // Only the first 2,048 bytes of the path are examined.
    char work[2049];
    uint32_t n = cStringLength();
    // Example: "C:\dir\file.txt" becomes "file.txt". A separator only past byte 2,048 is not seen,
    // and a path without one is left as it is.
    if (n > 2048)
        n = 2048;
    std::memcpy(work, m_text, n);
    work[n] = '\0';
    const char *sep = nullptr;
    for (uint32_t i = n; i != 0; --i) {
        if (work[i - 1] == '/' || work[i - 1] == '\\') {
            sep = work + (i - 1);
            break;
        }
    }
    if (sep == nullptr)
        return;
    setString(sep + 1);
}

} // namespace vorlane
