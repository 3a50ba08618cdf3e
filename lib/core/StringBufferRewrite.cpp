// StringBuffer: replacement, splitting and line endings. Whole-text rewrites that can grow
// the text build it in a temporary buffer and take its memory over, so a failure leaves the
// old text; those that cannot grow it may work in place.
#include "lib/core/StringBuffer.h"

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringCoding.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlane {

namespace {

// Whether p continues as needle does after their equal first bytes. Needles are mostly a few
// bytes long (line ends, markers), where a library call per candidate would cost more than the
// compare itself.
inline bool sameTail(const char *p, const char *needle, uint32_t m)
{
    if (m > 16)
        return std::memcmp(p + 1, needle + 1, m - 1) == 0;
    for (uint32_t j = 1; j < m; ++j)
        if (p[j] != needle[j])
            return false;
    return true;
}

// First occurrence of needle (m bytes, m > 0) in hay (n bytes) at or after from; -1 when none.
// One byte at a time; forEachMatch puts a wider scan in front of it.
int64_t findScalar(const char *hay, uint32_t n, uint32_t from, const char *needle, uint32_t m, bool ignoreCase)
{
    if (m > n)
        return -1;
    if (!ignoreCase) {
        const char *p = hay + from;
        const char *end = hay + n;
        while (static_cast<uint32_t>(end - p) >= m) {
            // The length given to memchr leaves room for the whole needle after any candidate, so
            // sameTail never reads past end: with 10 bytes left and m = 3, only the first 8 places
            // are searched.
            const void *hit = std::memchr(p, needle[0], static_cast<size_t>(end - p) - m + 1);
            if (hit == nullptr)
                return -1;
            p = static_cast<const char *>(hit);
            if (sameTail(p, needle, m))
                return p - hay;
            ++p;
        }
        return -1;
    }
    // With case folded, the first byte has two forms and memchr cannot be used, so each start is
    // compared byte by byte through foldAscii.
    for (uint32_t i = from; i + m <= n; ++i) {
        uint32_t j = 0;
        while (j < m && foldAscii(static_cast<unsigned char>(hay[i + j])) ==
                            foldAscii(static_cast<unsigned char>(needle[j])))
            ++j;
        if (j == m)
            return i;
    }
    return -1;
}

// Calls onHit(position) for each occurrence of needle in hay at or after from, left to right
// and not overlapping, until it returns false. One pass over the text: a scan that starts
// afresh after every hit pays its start-up cost once per hit, which dominates when hits are
// close (line ends, markers).
template <class OnHit>
void forEachMatch(const char *hay, uint32_t n, uint32_t from, const char *needle, uint32_t m, bool ignoreCase,
                  OnHit onHit)
{
#if defined(__SSE2__)
    // Sixteen places at a time whose first and last bytes both match: far fewer false starts
    // than a first-byte scan.
    if (!ignoreCase && m >= 2 && n >= m && from < n) {
        // Only case-sensitive searches for needles of two or more bytes take this path; all others
        // go straight to the scalar loop below.
        const __m128i first = _mm_set1_epi8(needle[0]);
        const __m128i last = _mm_set1_epi8(needle[m - 1]);
        const char *p = hay + from;
        const char *end = hay + n;
        // The second load reads 16 bytes from p + m - 1, ending at p + m + 15, so this bound keeps
        // both loads inside the n bytes.
        while (static_cast<size_t>(end - p) >= size_t(m) - 1 + 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + m - 1));
            // Bit i is set when p[i] equals the needle's first byte and p[i + m - 1] its last. For
            // "abc", bit i needs p[i] == 'a' and p[i + 2] == 'c', which leaves only p[i + 1] for
            // sameTail.
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask != 0) {
                const uint32_t at = static_cast<uint32_t>(p - hay) + static_cast<uint32_t>(__builtin_ctz(mask));
                mask &= mask - 1;
                // Candidates before from lie inside the previous hit and are dropped, which keeps
                // hits apart. A two-byte needle is already fully matched; otherwise sameTail with
                // m - 1 checks bytes 1 to m - 2.
                if (at < from || !(m == 2 || sameTail(hay + at, needle, m - 1)))
                    continue;
                if (!onHit(at))
                    return;
                from = at + m;
            }
            p += 16;
        }
        // Every start before p has been tested, so the scalar tail resumes there unless a hit has
        // already carried from past it.
        if (static_cast<uint32_t>(p - hay) > from)
            from = static_cast<uint32_t>(p - hay);
    }
#endif
    // Each next search starts at the end of the previous hit, so "aaaa" searched for "aa" gives
    // hits at 0 and 2 only.
    for (int64_t at = findScalar(hay, n, from, needle, m, ignoreCase); at >= 0;
         at = findScalar(hay, n, static_cast<uint32_t>(at) + m, needle, m, ignoreCase))
        if (!onHit(static_cast<uint32_t>(at)))
            return;
}

// First hit at or after from, or -1: the callback records it and returns false to stop the scan.
int64_t findIn(const char *hay, uint32_t n, uint32_t from, const char *needle, uint32_t m, bool ignoreCase)
{
    int64_t found = -1;
    forEachMatch(hay, n, from, needle, m, ignoreCase, [&found](uint32_t at) {
        found = at;
        return false;
    });
    return found;
}

bool isNameValueBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends a new heap StringBuffer holding bytes to the array; false when allocation fails.
bool addPiece(ExtPtrArraySb &array, const char *bytes, uint32_t n, bool shrink)
{
    // On success the array holds the new piece; any failure deletes it here, so the caller never
    // has a piece left over.
    StringBuffer *piece = StringBuffer::create();
    if (piece == nullptr)
        return false;
    if (!piece->appendN(bytes, n) || (shrink && !piece->shrinkToFit()) || !array.appendSb(piece)) {
        StringBuffer::deleteSb(piece);
        return false;
    }
    return true;
}

} // namespace

// Returns how many hits were replaced; 0 means no hit, a null or empty find, or a failure, and in
// each of those cases the text is left as it was.
uint32_t StringBuffer::replaceAllImpl(const char *find, const char *replacement, bool ignoreCase)
{
    if (find == nullptr || *find == '\0')
        return 0;
    replacement = orEmpty(replacement);
    // The text is rewritten in place below, so a find or replacement taken from it is copied
    // aside first.
    if (pointsIntoText(find) || pointsIntoText(replacement)) {
        StringBuffer findCopy;
        StringBuffer replacementCopy;
        if (!findCopy.append(find) || !replacementCopy.append(replacement))
            return 0;
        // The copies live in their own blocks, so the call below passes the pointsIntoText test
        // and recurses only once.
        return replaceAllImpl(findCopy.m_text, replacementCopy.m_text, ignoreCase);
    }
    const uint32_t findLength = static_cast<uint32_t>(std::strlen(find));
    const uint32_t replacementLength = static_cast<uint32_t>(std::strlen(replacement));
    const uint32_t length = cStringLength();
    uint32_t count = 0;
    uint32_t read = 0;
    if (replacementLength <= findLength) {
        // The result is never longer than what has been read, so it is built over the text in
        // one pass: no allocation, no failure, and nothing moves before the first hit.
        char *const text = m_text;
        uint32_t write = 0;
        // Example: "a--b--c" with "--" to "+". Hit 1 keeps "a" in place and writes "+", leaving
        // write 2 and read 3; hit 2 moves "b" to 2 and writes "+", leaving write 4 and read 6; the
        // tail moves "c" and the length becomes 4 + 1 = 5, giving "a+b+c". Writes never pass the
        // end of the current hit, which the scan has already left, so bytes still to be searched
        // stay intact.
        forEachMatch(text, length, 0, find, findLength, ignoreCase, [&](uint32_t at) {
            if (write != read)
                moveBytes(text + write, text + read, at - read);
            write += at - read;
            moveBytes(text + write, replacement, replacementLength);
            write += replacementLength;
            read = at + findLength;
            ++count;
            return true;
        });
        if (count == 0)
            return 0;
        if (write != read)
            moveBytes(text + write, text + read, length - read);
        const uint32_t oldLength = m_length;
        m_length = write + (length - read);
        // What the text no longer covers must not keep a secret: the block may be handed on.
        if (m_wipe && m_length < oldLength)
            wipeBytes(m_text + m_length, oldLength - m_length);
        m_text[m_length] = '\0';
        return count;
    }
    // A longer replacement: one pass counts the hits so the result is sized once, a second
    // builds it with plain copies in a new block (a failure leaves the old text).
    forEachMatch(m_text, length, 0, find, findLength, ignoreCase, [&count](uint32_t) {
        ++count;
        return true;
    });
    if (count == 0)
        return 0;
    // Computed in 64 bits: "a-b" with "-" to "--" gives 3 + 1 × (2 - 1) = 4. A result past the
    // limit returns 0 and leaves the text alone.
    const int64_t finalLength = int64_t(length) + int64_t(count) * (int64_t(replacementLength) - int64_t(findLength));
    if (finalLength > 0xFFFFFFF0ll)
        return 0;
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    if (!rebuilt.ensureRoom(static_cast<uint32_t>(finalLength)))
        return 0;
    char *out = rebuilt.m_text;
    // The same search over the same unchanged text finds the same hits, so out ends exactly
    // finalLength bytes in.
    forEachMatch(m_text, length, 0, find, findLength, ignoreCase, [&](uint32_t at) {
        moveBytes(out, m_text + read, at - read);
        out += at - read;
        moveBytes(out, replacement, replacementLength);
        out += replacementLength;
        read = at + findLength;
        return true;
    });
    moveBytes(out, m_text + read, length - read);
    rebuilt.m_length = static_cast<uint32_t>(finalLength);
    rebuilt.m_text[rebuilt.m_length] = '\0';
    takeSb(rebuilt);
    return count;
}

uint32_t StringBuffer::replaceAll(const char *find, const char *replacement)
{
    return replaceAllImpl(find, replacement, false);
}

uint32_t StringBuffer::replaceAllIgnoreCase(const char *find, const char *replacement)
{
    return replaceAllImpl(find, replacement, true);
}

// A one-byte find is swapped in place by replaceChar. A longer one goes through replaceAllImpl
// with a one-byte replacement, which is never longer than the find and so takes the in-place path.
uint32_t StringBuffer::replaceAllWithChar(const char *find, char b)
{
    if (find == nullptr || *find == '\0')
        return 0;
    if (find[1] == '\0')
        return replaceChar(find[0], b);
    char replacement[2] = {b, '\0'};
    return replaceAllImpl(find, replacement, false);
}

// Replaces only the first hit. A null replacement changes nothing but still returns true when find
// occurs, so it doubles as a presence test. The new text is built aside and taken over only once
// it is complete.
bool StringBuffer::replaceFirst(const char *find, const char *replacement, bool ignoreCase)
{
    if (find == nullptr || *find == '\0')
        return false;
    uint32_t findLength = static_cast<uint32_t>(std::strlen(find));
    uint32_t length = cStringLength();
    int64_t at = findIn(m_text, length, 0, find, findLength, ignoreCase);
    if (at < 0)
        return false;
    if (replacement == nullptr)
        return true;
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    if (!rebuilt.appendRaw(m_text, static_cast<uint32_t>(at)) || !rebuilt.append(replacement) ||
        !rebuilt.appendRaw(m_text + at + findLength, length - static_cast<uint32_t>(at) - findLength))
        return false;
    takeSb(rebuilt);
    return true;
}

// Walks the non-overlapping hits from the left and keeps the last start, so in "aaa" the last "aa"
// is at 0, not 1. The search is case-sensitive only, and a null replacement behaves as in
// replaceFirst.
bool StringBuffer::replaceLast(const char *find, const char *replacement)
{
    if (find == nullptr || *find == '\0')
        return false;
    uint32_t findLength = static_cast<uint32_t>(std::strlen(find));
    uint32_t length = cStringLength();
    int64_t last = -1;
    for (int64_t at = findIn(m_text, length, 0, find, findLength, false); at >= 0;
         at = findIn(m_text, length, static_cast<uint32_t>(at) + findLength, find, findLength, false))
        last = at;
    if (last < 0)
        return false;
    if (replacement == nullptr)
        return true;
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    if (!rebuilt.appendRaw(m_text, static_cast<uint32_t>(last)) || !rebuilt.append(replacement) ||
        !rebuilt.appendRaw(m_text + last + findLength, length - static_cast<uint32_t>(last) - findLength))
        return false;
    takeSb(rebuilt);
    return true;
}

// The end marker is looked for only after the begin marker. For "x[a]y" with "[", "]" and "b",
// keeping the markers gives "x[b]y" and dropMarkers gives "xby".
bool StringBuffer::replaceBetween(const char *begin, const char *end, const char *replacement, bool dropMarkers)
{
    if (begin == nullptr || end == nullptr || replacement == nullptr || *begin == '\0' || *end == '\0')
        return false;
    uint32_t beginLength = static_cast<uint32_t>(std::strlen(begin));
    uint32_t endLength = static_cast<uint32_t>(std::strlen(end));
    uint32_t length = cStringLength();
    int64_t b = findIn(m_text, length, 0, begin, beginLength, false);
    if (b < 0)
        return false;
    int64_t e = findIn(m_text, length, static_cast<uint32_t>(b) + beginLength, end, endLength, false);
    if (e < 0)
        return false;
    uint32_t keepTo = dropMarkers ? static_cast<uint32_t>(b) : static_cast<uint32_t>(b) + beginLength;
    uint32_t resumeAt = dropMarkers ? static_cast<uint32_t>(e) + endLength : static_cast<uint32_t>(e);
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    if (!rebuilt.appendRaw(m_text, keepTo) || !rebuilt.append(replacement) ||
        !rebuilt.appendRaw(m_text + resumeAt, length - resumeAt))
        return false;
    takeSb(rebuilt);
    return true;
}

// Counts every byte equal to a, even when b equals a, so the result is the number of hits rather
// than the number of bytes changed.
uint32_t StringBuffer::replaceChar(char a, char b)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        if (m_text[i] == a) {
            m_text[i] = b;
            ++count;
        }
    }
    return count;
}

uint32_t StringBuffer::replaceCharUtf8(char a, char b)
{
    // A text without a returns before the walk. An a of 0x80 or above can never match, since only
    // bytes below 0x80 are compared.
    if (m_length == 0 || a == '\0' || std::memchr(m_text, a, m_length) == nullptr)
        return 0;
    // Stepping by whole characters means only a byte that is itself a character is replaced,
    // never a byte inside a multi-byte sequence.
    uint32_t count = 0;
    uint32_t i = 0;
    while (i < m_length) {
        unsigned char lead = static_cast<unsigned char>(m_text[i]);
        if (lead < 0x80) {
            if (m_text[i] == a) {
                m_text[i] = b;
                ++count;
            }
            ++i;
            continue;
        }
        uint32_t step = 1;
        // A lead byte of 0xC0 or above takes its table entry as how many continuation bytes may
        // follow; a stray continuation byte gets 0 and steps alone. The walk stops at the first
        // byte that is not 10xxxxxx, so a cut-short sequence never hides the ASCII byte after it.
        uint32_t follow = lead >= 0xC0 ? utf8LeadTable[lead] : 0;
        while (step <= follow && i + step < m_length &&
               (static_cast<unsigned char>(m_text[i + step]) & 0xC0) == 0x80)
            ++step;
        i += step;
    }
    return count;
}

uint32_t StringBuffer::replaceAnyOfChars(const char *set, char b)
{
    if (set == nullptr)
        return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        if (std::memchr(set, m_text[i], 5) != nullptr) {
            m_text[i] = b;
            ++count;
        }
    }
    return count;
}

// Splits on any of the numDelimiters bytes. An escaped byte and the backslash before it stay in
// the piece and never split. A double quote toggles a span in which delimiters do not split, and
// the quotes stay too. With ',' and both options, a,"b,c",d\,e gives a, "b,c" and d\,e. Empty text
// gives no pieces.
bool StringBuffer::splitImpl(ExtPtrArraySb &array, const char *delimiters, uint32_t numDelimiters,
                             bool honourQuotes, bool honourEscapes, bool shrink) const
{
    uint32_t length = cStringLength();
    if (length == 0)
        return true;
    // Pieces are built in a separate buffer so that escapes and quotes, kept in place, can
    // still be told from the delimiters that split.
    StringBuffer piece;
    bool escaped = false;
    bool quoted = false;
    for (uint32_t i = 0; i < length; ++i) {
        char c = m_text[i];
        if (honourEscapes) {
            if (escaped) {
                escaped = false;
                if (!piece.appendChar(c))
                    return false;
                continue;
            }
            if (c == '\\') {
                escaped = true;
                if (!piece.appendChar(c))
                    return false;
                continue;
            }
        }
        if (honourQuotes) {
            if (c == '"') {
                quoted = !quoted;
                if (!piece.appendChar(c))
                    return false;
                continue;
            }
            if (quoted) {
                if (!piece.appendChar(c))
                    return false;
                continue;
            }
        }
        if (std::memchr(delimiters, c, numDelimiters) != nullptr) {
            if (!addPiece(array, piece.getString(), piece.getSize(), shrink))
                return false;
            piece.clearKeepMemory();
            continue;
        }
        if (!piece.appendChar(c))
            return false;
    }
    // The last piece is always added, so a trailing delimiter yields an empty last piece: "a,"
    // gives "a" and "".
    return addPiece(array, piece.getString(), piece.getSize(), shrink);
}

bool StringBuffer::split(ExtPtrArraySb &array, char delimiter, bool honourQuotes, bool honourEscapes) const
{
    return splitImpl(array, &delimiter, 1, honourQuotes, honourEscapes, true);
}

bool StringBuffer::splitOnAnyChar(ExtPtrArraySb &array, const char *delimiters, bool honourQuotes,
                                  bool honourEscapes) const
{
    uint32_t n = delimiters == nullptr ? 0 : static_cast<uint32_t>(std::strlen(delimiters));
    // A null or empty set passes zero delimiters, which memchr never matches, so the whole text
    // becomes one piece.
    return splitImpl(array, n == 0 ? "" : delimiters, n, honourQuotes, honourEscapes, false);
}

// Works on a copy because crlfToLf rewrites in place. Once pairs are folded, any lone CR or LF
// still splits: "a\r\nb\rc\n" gives "a", "b", "c" and a final empty piece.
bool StringBuffer::splitLines(ExtPtrArraySb &array) const
{
    StringBuffer copy;
    if (!copy.appendRaw(m_text, cStringLength()))
        return false;
    copy.setSecure(m_wipe);
    copy.crlfToLf();
    return copy.splitImpl(array, "\r\n", 2, false, false, false);
}

// Runs of the delimiter are skipped as a whole, so no piece is empty: "--a----b--" with "--" gives
// "a" and "b". An empty delimiter gives the whole text as one piece. A nonzero maxPieces stops
// once that many pieces are added and drops the rest of the text.
bool StringBuffer::splitOnSubstr(const StringBuffer &delimiter, ExtPtrArraySb &array, uint32_t maxPieces) const
{
    uint32_t length = cStringLength();
    if (length == 0)
        return true;
    char *work = static_cast<char *>(std::malloc(length + 1));
    if (work == nullptr)
        return false;
    std::memcpy(work, m_text, length);
    work[length] = '\0';
    const char *d = delimiter.getString();
    uint32_t dLength = static_cast<uint32_t>(std::strlen(d));
    bool ok = true;
    if (dLength == 0) {
        ok = addPiece(array, work, length, false);
    } else {
        uint32_t position = 0;
        uint32_t pieces = 0;
        while (position < length) {
            while (position + dLength <= length && std::memcmp(work + position, d, dLength) == 0)
                position += dLength;
            if (position >= length)
                break;
            int64_t next = findIn(work, length, position, d, dLength, false);
            uint32_t pieceEnd = next < 0 ? length : static_cast<uint32_t>(next);
            if (!addPiece(array, work + position, pieceEnd - position, false)) {
                ok = false;
                break;
            }
            ++pieces;
            position = next < 0 ? length : pieceEnd + dLength;
            if (maxPieces != 0 && pieces >= maxPieces)
                break;
        }
    }
    // The scratch copy holds the same bytes as the text, so it is wiped before freeing when the
    // buffer is secure.
    if (m_wipe)
        wipeBytes(work, length);
    std::free(work);
    return ok;
}

// name is the text before the first '=', trimmed; without '=' it is the whole trimmed text and
// value stays empty. With unquote, one quote is dropped at each end of value independently: ' key
// = "v a l" ' gives key and v a l, and k="abc gives abc.
bool StringBuffer::splitNameValue(StringBuffer &name, StringBuffer &value, bool unquote) const
{
    name.clearKeepMemory();
    value.clearKeepMemory();
    uint32_t length = cStringLength();
    uint32_t i = 0;
    while (i < length && isNameValueBlank(m_text[i]))
        ++i;
    const char *eq = static_cast<const char *>(std::memchr(m_text + i, '=', length - i));
    uint32_t nameEnd = eq == nullptr ? length : static_cast<uint32_t>(eq - m_text);
    if (!name.appendRaw(m_text + i, nameEnd - i))
        return false;
    name.trimWhitespace();
    if (eq == nullptr)
        return true;
    i = nameEnd + 1;
    while (i < length && isNameValueBlank(m_text[i]))
        ++i;
    if (unquote && i < length && m_text[i] == '"')
        ++i;
    if (!value.appendRaw(m_text + i, length - i))
        return false;
    value.trimWhitespace();
    if (unquote && value.lastChar() == '"')
        value.shorten(1);
    return true;
}

// Turns each lone CR and lone LF into CR LF and leaves CR LF pairs alone; the count is the number
// of bytes added. "a\nb\r\nc\r" counts 2 and grows from 7 to 9 bytes. 0 means there was nothing to
// change or a failure, and both leave the text as it was.
uint32_t StringBuffer::toCrlf()
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        if (m_text[i] == '\r') {
            if (i + 1 < m_length && m_text[i + 1] == '\n')
                ++i;
            else
                ++count;
        } else if (m_text[i] == '\n') {
            ++count;
        }
    }
    if (count == 0)
        return 0;
    if (uint64_t(m_length) + count > 0xFFFFFFF0u)
        return 0;
    StringBuffer rebuilt;
    rebuilt.setSecure(m_wipe);
    if (!rebuilt.ensureRoom(m_length + count))
        return 0;
    char *out = rebuilt.m_text;
    uint32_t k = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        char c = m_text[i];
        if (c == '\r') {
            out[k++] = '\r';
            out[k++] = '\n';
            if (i + 1 < m_length && m_text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out[k++] = '\r';
            out[k++] = '\n';
        } else {
            out[k++] = c;
        }
    }
    rebuilt.m_length = k;
    out[k] = '\0';
    takeSb(rebuilt);
    return count;
}

// Folds CR LF into LF in place: the text only shrinks, so the write index never passes the read
// index. Lone CRs stay, and the count is the number of pairs folded: "a\r\nb\r" becomes "a\nb\r"
// and returns 1.
uint32_t StringBuffer::crlfToLf()
{
    uint32_t k = 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        if (m_text[i] == '\r' && i + 1 < m_length && m_text[i + 1] == '\n') {
            ++count;
            continue;
        }
        m_text[k++] = m_text[i];
    }
    if (m_wipe && k < m_length)
        wipeBytes(m_text + k, m_length - k);
    m_length = k;
    m_text[k] = '\0';
    return count;
}

} // namespace vorlane
