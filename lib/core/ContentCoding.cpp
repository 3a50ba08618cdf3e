// ContentCoding: base64, quoted-printable and percent-encoding.
#include "lib/core/ContentCoding.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringCoding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlane {

namespace {

// Sextet values of the base64 alphabet; kSkip for every other byte, kStop for '=' and NUL.
constexpr unsigned char kSkip = 0x40;
constexpr unsigned char kStop = 0x41;

struct Base64DecodeTable {
    unsigned char v[256];
    Base64DecodeTable()
    {
        std::memset(v, kSkip, sizeof(v));
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<unsigned char>(i);
        v[static_cast<unsigned char>('=')] = kStop;
        v[0] = kStop;
    }
};

const Base64DecodeTable &base64DecodeTable()
{
    static const Base64DecodeTable table;
    return table;
}

// Decodes into out (room for 3n/4 + 3 bytes); returns the number of bytes written.
uint32_t base64DecodeInto(const unsigned char *text, uint32_t n, unsigned char *out)
{
    const unsigned char *v = base64DecodeTable().v;
    unsigned char *p = out;
    uint32_t i = 0;
    // Fast path: whole groups of four alphabet characters.
    while (true) {
        while (i + 4 <= n) {
            unsigned char a = v[text[i]], b = v[text[i + 1]], c = v[text[i + 2]], d = v[text[i + 3]];
            if ((a | b | c | d) & 0xC0)
                break;
            uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
            p[0] = static_cast<unsigned char>(w >> 16);
            p[1] = static_cast<unsigned char>(w >> 8);
            p[2] = static_cast<unsigned char>(w);
            p += 3;
            i += 4;
        }
        // Slow path: gather one group past skipped characters, or stop.
        uint32_t got = 0;
        uint32_t w = 0;
        bool stop = false;
        while (got < 4 && i < n) {
            unsigned char s = v[text[i++]];
            if (s == kStop) {
                stop = true;
                break;
            }
            if (s == kSkip)
                continue;
            w = (w << 6) | s;
            ++got;
        }
        if (got == 4) {
            p[0] = static_cast<unsigned char>(w >> 16);
            p[1] = static_cast<unsigned char>(w >> 8);
            p[2] = static_cast<unsigned char>(w);
            p += 3;
            if (!stop && i < n)
                continue;
            break;
        }
        // A trailing incomplete group yields its complete bytes.
        if (got == 2) {
            *p++ = static_cast<unsigned char>(w >> 4);
        } else if (got == 3) {
            *p++ = static_cast<unsigned char>(w >> 10);
            *p++ = static_cast<unsigned char>(w >> 2);
        }
        break;
    }
    return static_cast<uint32_t>(p - out);
}

bool isBase64Byte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Output gathered in a fixed block and handed on when it fills.
template <uint32_t Size, class Flush> class BlockWriter {
public:
    explicit BlockWriter(Flush flush) : m_flush(flush) {}
    // Room for at least m more bytes, flushing first when needed.
    bool reserve(uint32_t m)
    {
        if (m_k + m <= Size)
            return true;
        bool ok = m_flush(m_block, m_k);
        m_k = 0;
        return ok;
    }
    char *at() { return m_block + m_k; }
    void advance(uint32_t m) { m_k += m; }
    bool put(const char *s, uint32_t m)
    {
        if (!reserve(m))
            return false;
        std::memcpy(m_block + m_k, s, m);
        m_k += m;
        return true;
    }
    bool finish()
    {
        bool ok = m_k == 0 || m_flush(m_block, m_k);
        m_k = 0;
        return ok;
    }

private:
    Flush m_flush;
    char m_block[Size];
    uint32_t m_k = 0;
};

// Output written straight into a string's own memory: no staging block to copy from, and the
// string grows by doubling when the first estimate falls short.
class StringTailWriter {
public:
    explicit StringTailWriter(StringBuffer &out) : m_out(out) {}
    bool reserve(uint32_t m)
    {
        if (m_room - m_used >= m)
            return true;
        m_out.commitAppended(m_used);
        m_used = 0;
        m_at = m_out.appendSpace(m, m_room);
        return m_at != nullptr;
    }
    char *at() { return m_at + m_used; }
    void advance(uint32_t m) { m_used += m; }
    bool put(const char *s, uint32_t m)
    {
        if (!reserve(m))
            return false;
        std::memcpy(at(), s, m);
        m_used += m;
        return true;
    }
    bool finish()
    {
        if (m_at != nullptr)
            m_out.commitAppended(m_used);
        m_used = 0;
        m_room = 0;
        m_at = nullptr;
        return true;
    }

private:
    StringBuffer &m_out;
    char *m_at = nullptr;
    uint32_t m_room = 0;
    uint32_t m_used = 0;
};

// Hex digit values of bytes compared on their low 7 bits; -1 for other bytes.
const struct HexValue7 {
    signed char v[256];
    HexValue7()
    {
        for (int i = 0; i < 256; ++i) {
            int c = i & 0x7F;
            v[i] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                   : -1);
        }
    }
} kHexValue7;

} // namespace

// ---- base64 ---------------------------------------------------------------------------------

template <class Writer>
bool ContentCoding::encodeBase64Lines(const unsigned char *bytes, uint32_t n, Writer &w) const
{
    const uint32_t lineLength = static_cast<uint32_t>(m_lineLength);
    uint32_t column = 0;
    uint32_t i = 0;
    while (i + 3 <= n) {
        // As many whole groups as fit the rest of the line and the block in one call.
        uint32_t groups = (lineLength - column + 3) / 4;
        if (groups > (n - i) / 3)
            groups = (n - i) / 3;
        if (groups > 60)
            groups = 60;
        if (!w.reserve(groups * 4 + 2))
            return false;
        w.advance(base64EncodeGroups(bytes + i, groups * 3, kBase64Alphabet, w.at()));
        i += groups * 3;
        column += groups * 4;
        if (column >= lineLength) {
            w.put("\r\n", 2);
            column = 0;
        }
    }
    if (i < n) {
        if (!w.reserve(4))
            return false;
        w.advance(base64EncodeGroups(bytes + i, n - i, kBase64Alphabet, w.at()));
    }
    return w.put("\r\n", 2) && w.finish();
}

bool ContentCoding::encodeBase64(const void *bytes, uint32_t n, StringBuffer &out) const
{
    if (bytes == nullptr || n == 0)
        return true;
    uint32_t room = base64EncodedSize(n, m_lineLength);
    if (room == 0xFFFFFFFFu || !out.ensureRoom(room))
        return false;
    auto flush = [&out](const char *s, uint32_t m) { return out.appendN(s, m); };
    BlockWriter<256, decltype(flush)> w(flush);
    if (!encodeBase64Lines(static_cast<const unsigned char *>(bytes), n, w))
        return false;
    // An input that filled its last line exactly leaves an empty line; the text ends with one CRLF.
    if (out.endsWith("\r\n\r\n"))
        out.shorten(2);
    return true;
}

bool ContentCoding::encodeBase64ToSink(const void *bytes, uint32_t n, TextSink &sink) const
{
    if (bytes == nullptr || n == 0)
        return true;
    if (StringBuffer *target = sink.appendTarget()) {
        // Straight into the string, sized once from the length: no staging copy.
        const uint32_t room = base64EncodedSize(n, m_lineLength);
        if (room == 0xFFFFFFFFu || !target->ensureRoom(room))
            return false;
        StringTailWriter w(*target);
        return encodeBase64Lines(static_cast<const unsigned char *>(bytes), n, w);
    }
    auto flush = [&sink](const char *s, uint32_t m) { return sink.writeText(s, m); };
    BlockWriter<256, decltype(flush)> w(flush);
    return encodeBase64Lines(static_cast<const unsigned char *>(bytes), n, w);
}

bool ContentCoding::encodeBase64CrEntity(const void *bytes, uint32_t n, StringBuffer &out) const
{
    StringBuffer plain;
    if (!encodeBase64(bytes, n, plain))
        return false;
    if (plain.isEmpty())
        return true;
    // Every line break but the final one gets the entity.
    plain.shorten(2);
    plain.replaceAll("\r\n", "&#xD;\r\n");
    return out.appendSb(plain) && out.append("\r\n");
}

bool ContentCoding::encodeBase64NoCrlf(const void *bytes, uint32_t n, StringBuffer &out)
{
    return out.appendBase64(bytes, n);
}

char *ContentCoding::encodeBase64Raw(const void *bytes, uint32_t n, uint32_t *outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    if (bytes == nullptr || n == 0)
        return nullptr;
    uint64_t size = uint64_t(n) * 5 / 3 + 4;
    if (size > 0xFFFFFFFFu)
        return nullptr;
    char *block = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
    if (block == nullptr)
        return nullptr;
    uint32_t k = base64EncodeGroups(static_cast<const unsigned char *>(bytes), n, kBase64Alphabet, block);
    block[k] = '\0';
    if (outLength != nullptr)
        *outLength = k;
    return block;
}

bool ContentCoding::decodeBase64ToDb(const char *text, uint32_t n, DataBuffer &db)
{
    if (text == nullptr || n == 0) {
        db.clear();
        return true;
    }
    uint32_t decoded = 0;
    unsigned char *block = decodeBase64Raw(text, n, &decoded);
    if (block == nullptr)
        return false;
    return db.adoptDataWithCapacity(block, decoded, decoded + 1) || (std::free(block), false);
}

unsigned char *ContentCoding::decodeBase64Raw(const char *text, uint32_t n, uint32_t *outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    if (text == nullptr || n == 0)
        return nullptr;
    unsigned char *block = static_cast<unsigned char *>(std::malloc(size_t(n) / 4 * 3 + 4));
    if (block == nullptr)
        return nullptr;
    uint32_t k = base64DecodeInto(reinterpret_cast<const unsigned char *>(text), n, block);
    block[k] = 0;
    if (outLength != nullptr)
        *outLength = k;
    return block;
}

bool ContentCoding::decodeBase64ToSb(StringBuffer &out, const char *text)
{
    if (text == nullptr || *text == '\0')
        return true;
    uint32_t decoded = 0;
    unsigned char *block = decodeBase64Raw(text, static_cast<uint32_t>(std::strlen(text)), &decoded);
    if (block == nullptr)
        return false;
    bool ok = out.appendN(block, decoded);
    std::free(block);
    return ok;
}

bool ContentCoding::isBase64(const char *text, uint32_t n)
{
    if (text == nullptr)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!isBase64Byte(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

bool ContentCoding::isBase64Utf16(const void *bytes, uint32_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    if (b == nullptr || n < 3)
        return false;
    for (uint32_t i = 2; i + 1 < n; i += 2)
        if (b[i + 1] != 0 || !isBase64Byte(b[i]))
            return false;
    return true;
}

bool encodeBase64WithAlphabet(const void *bytes, uint32_t n, const char *alphabet, StringBuffer &out)
{
    if (bytes == nullptr || n == 0)
        return true;
    if (alphabet == nullptr || std::strlen(alphabet) < 64)
        return false;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    char block[256];
    for (uint32_t i = 0; i < n; i += 189) {
        uint32_t m = n - i < 189 ? n - i : 189;
        if (!out.appendN(block, base64EncodeGroups(b + i, m, alphabet, block)))
            return false;
    }
    return true;
}

uint32_t base64EncodedSize(uint32_t n, int32_t lineLength)
{
    uint64_t c = (uint64_t(n) * 4 + 8) / 3;
    uint64_t size = c + 3;
    if (lineLength != 0)
        size += 2 * c / static_cast<uint64_t>(lineLength);
    return size > 0xFFFFFFFEu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// ---- quoted-printable --------------------------------------------------------------------------

template <class Writer> bool ContentCoding::encodeQpLines(const unsigned char *b, uint32_t n, Writer &w) const
{
    // Byte classes: 0 written as it is, 1 blank, 2 CR, 3 always escaped.
    static const struct Classes {
        unsigned char c[256];
        Classes()
        {
            for (int i = 0; i < 256; ++i)
                c[i] = ((i >= 0x21 && i <= 0x3C) || (i >= 0x3E && i <= 0x7E)) ? 0 : 3;
            c[uint8_t(' ')] = c[uint8_t('\t')] = 1;
            c[uint8_t('\r')] = 2;
        }
    } classes;
    const int32_t lineLength = m_lineLength;
    int32_t column = 0;
    auto crlfAt = [b, n](uint32_t j) { return j + 1 < n && b[j] == '\r' && b[j + 1] == '\n'; };
    // The decoder reads "=FF" followed by "FFFF" and two more characters as one sign-extended
    // byte, so an 'F' right after an escaped 0xFF is escaped too, or the text would not come back.
    bool afterFF = false;
    for (uint32_t i = 0; i < n; ++i) {
        // Room for a soft break, an escape and a soft break.
        if (!w.reserve(9))
            return false;
        char *o = w.at();
        uint32_t k = 0;
        unsigned char c = b[i];
        unsigned cls = classes.c[c];
        if (afterFF && c == 'F') {
            cls = 3;
        } else if (column == 0 && (c == '.' || (c == 'F' && i + 4 < n && std::memcmp(b + i + 1, "rom ", 4) == 0))) {
            // Guard a line start against SMTP's lone dot and mbox's "From ".
            cls = 3;
        } else if (cls == 1 && (i + 1 == n || crlfAt(i + 1))) {
            cls = 3; // a blank before a line end would be lost in transport
        } else if (cls == 2) {
            if (i + 1 < n && b[i + 1] == '\n') {
                o[0] = '\r';
                o[1] = '\n';
                w.advance(2);
                column = 0;
                ++i;
                continue;
            }
            cls = 3;
        }
        if (cls <= 1) {
            o[k++] = static_cast<char>(c);
            ++column;
        } else {
            if (column != 0 && column >= lineLength - 3) {
                o[k++] = '=';
                o[k++] = '\r';
                o[k++] = '\n';
                column = 0;
            }
            o[k++] = '=';
            o[k++] = kHexDigitsUpper[c >> 4];
            o[k++] = kHexDigitsUpper[c & 15];
            column += 3;
        }
        afterFF = cls > 1 && c == 0xFF;
        if (column >= lineLength - 1 && !crlfAt(i + 1)) {
            o[k++] = '=';
            o[k++] = '\r';
            o[k++] = '\n';
            column = 0;
        }
        w.advance(k);
    }
    return w.finish();
}

bool ContentCoding::encodeQuotedPrintable(const void *bytes, uint32_t n, StringBuffer &out) const
{
    if (bytes == nullptr || n == 0)
        return true;
    if (!out.ensureRoom(n))
        return false;
    // Sized once from a quick count of the bytes that need escaping, with the soft line breaks
    // that follow from it: growing afterwards would copy the whole text again (and a block
    // doubled past the allocator's mapping threshold costs fresh pages every time).
    static const struct Escaped {
        unsigned char e[256];
        Escaped()
        {
            for (int i = 0; i < 256; ++i)
                e[i] = ((i >= 0x20 && i <= 0x3C) || (i >= 0x3E && i <= 0x7E) || i == '\t' || i == '\r' || i == '\n') ? 0 : 1;
        }
    } escaped;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    uint64_t escapes = 0;
    for (uint32_t i = 0; i < n; ++i)
        escapes += escaped.e[b[i]];
    uint64_t estimate = uint64_t(n) + 2 * escapes;
    estimate += 3 * (estimate / static_cast<uint64_t>(m_lineLength > 4 ? m_lineLength - 4 : 1)) + estimate / 64 + 64;
    if (estimate <= 0xFFFFFFF0u)
        out.ensureRoom(static_cast<uint32_t>(estimate));
    StringTailWriter w(out);
    return encodeQpLines(b, n, w);
}

bool ContentCoding::encodeQpToSink(const void *bytes, uint32_t n, TextSink &sink) const
{
    if (bytes == nullptr || n == 0)
        return true;
    if (StringBuffer *target = sink.appendTarget())
        return encodeQuotedPrintable(bytes, n, *target); // the same lines, written in place
    auto flush = [&sink](const char *s, uint32_t m) { return sink.writeText(s, m); };
    BlockWriter<2000, decltype(flush)> w(flush);
    return encodeQpLines(static_cast<const unsigned char *>(bytes), n, w);
}

namespace {

// Where the next eight bytes hold the first byte whose low 7 bits are '=': its index, or 8.
inline uint32_t firstQpEscape8(const unsigned char *p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, 8);
    // A zero byte in x marks an '='; the lowest marked byte is exact (later ones may be
    // false marks left by the borrow), and on little-endian it is the first in memory.
    const uint64_t x = (v & 0x7F7F7F7F7F7F7F7Full) ^ 0x3D3D3D3D3D3D3D3Dull;
    const uint64_t marks = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
    return marks == 0 ? 8u : static_cast<uint32_t>(__builtin_ctzll(marks)) / 8u;
#else
    for (uint32_t j = 0; j < 8; ++j) {
        if ((p[j] & 0x7F) == '=')
            return j;
    }
    return 8;
#endif
}

// Room for m more bytes at the end of out, growing by half again when it must grow, so a
// long input is not reallocated line by line.
unsigned char *qpOutputRoom(DataBuffer &out, uint32_t m)
{
    const uint64_t need = uint64_t(out.getSize()) + m + 1;
    if (need > out.getCapacity()) {
        uint64_t grown = uint64_t(out.getCapacity()) + out.getCapacity() / 2;
        if (grown < need)
            grown = need;
        if (grown > 0xFFFFFFFFu)
            grown = need;
        if (need > 0xFFFFFFFFu || !out.ensureCapacity(static_cast<uint32_t>(grown)))
            return nullptr;
    }
    return out.getAppendSpace(m);
}

} // namespace

bool ContentCoding::decodeQuotedPrintable(const char *text, uint32_t n, DataBuffer &out) const
{
    if (text == nullptr || n == 0)
        return false;
    const void *nul = std::memchr(text, 0, n);
    if (nul != nullptr)
        n = static_cast<uint32_t>(static_cast<const char *>(nul) - text);
    if (n == 0)
        return false;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    const bool entities = m_qpNumericEntities;
    // Decoded text is rarely longer than its input (only bare LF line ends grow), so one
    // reservation up front saves the growth steps.
    uint64_t want = uint64_t(out.getSize()) + n + n / 16 + 16;
    if (want <= 0xFFFFFFFFu)
        out.ensureCapacity(static_cast<uint32_t>(want));
    uint32_t position = 0;
    while (position < n) {
        const void *lf = std::memchr(t + position, '\n', n - position);
        uint32_t lineEnd = lf != nullptr ? static_cast<uint32_t>(static_cast<const unsigned char *>(lf) - t) : n;
        uint32_t e = lineEnd;
        while (e > position && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\r' || t[e - 1] == '\n'))
            --e;
        if (e == position) {
            // A line of blanks keeps its blanks.
            e = lineEnd;
            while (e > position && (t[e - 1] == '\r' || t[e - 1] == '\n'))
                --e;
        }
        // No construct writes more bytes than it reads, so a line needs at most its content,
        // CR LF, and the slack of the eight-byte copies (and of an entity's terminating NUL).
        unsigned char *o = qpOutputRoom(out, e - position + 2 + 8);
        if (o == nullptr)
            return false;
        uint32_t k = 0;
        bool soft = false;
        uint32_t i = position;
        while (i < e) {
            // Runs of plain bytes are copied eight at a time up to the next '='.
            while (i + 8 <= e) {
                std::memcpy(o + k, t + i, 8);
                const uint32_t run = firstQpEscape8(t + i);
                i += run;
                k += run;
                if (run < 8)
                    break;
            }
            if (i >= e)
                break;
            unsigned char c = t[i];
            // Every byte is compared on its low 7 bits (0xBD counts as '=').
            if ((c & 0x7F) != '=') {
                o[k++] = c;
                ++i;
                continue;
            }
            if (i + 1 == e) {
                soft = true;
                break;
            }
            int h1 = i + 2 < e ? kHexValue7.v[t[i + 1]] : -1;
            int h2 = i + 2 < e ? kHexValue7.v[t[i + 2]] : -1;
            bool twoHex = h1 >= 0 && h2 >= 0;
            // The common escape first; the two longer forms below start with "=FF" or "=00".
            if (twoHex && (h1 & h2) != 15 && !(entities && h1 == 0 && h2 == 0)) {
                o[k++] = static_cast<unsigned char>(16 * h1 + h2);
                i += 3;
                continue;
            }
            if (twoHex && h1 == 15 && h2 == 15 && i + 8 < e && (t[i + 3] & 0x7F) == 'F' && (t[i + 4] & 0x7F) == 'F' &&
                (t[i + 5] & 0x7F) == 'F' && (t[i + 6] & 0x7F) == 'F') {
                // "=FFFFFFE9": a sign-extended byte written by some mailers.
                int x = kHexValue7.v[t[i + 7]], y = kHexValue7.v[t[i + 8]];
                o[k++] = static_cast<unsigned char>(16 * (x < 0 ? 0 : x) + (y < 0 ? 0 : y));
                i += 9;
                continue;
            }
            if (entities && i + 7 < e && (t[i + 7] & 0x7F) == ';' && kHexValue7.v[t[i + 1]] <= 0 &&
                kHexValue7.v[t[i + 2]] <= 0) {
                uint32_t value = 0;
                bool ok = true;
                for (uint32_t j = 3; j <= 6; ++j) {
                    int d = kHexValue7.v[t[i + j]];
                    if (d < 0)
                        ok = false;
                    value = value * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
                }
                k += static_cast<uint32_t>(
                    std::snprintf(reinterpret_cast<char *>(o + k), 12, "&#%u;", ok ? value : 0u));
                i += 8;
                continue;
            }
            if (twoHex) {
                o[k++] = static_cast<unsigned char>(16 * h1 + h2);
                i += 3;
            } else {
                o[k++] = c;
                ++i;
            }
        }
        if (lf != nullptr && !soft) {
            o[k++] = '\r';
            o[k++] = '\n';
        }
        out.addToSize(k);
        position = lineEnd + 1;
    }
    return true;
}

// ---- percent-encoding ----------------------------------------------------------------------------

void ContentCoding::percentEncode(const void *bytes, uint32_t n, StringBuffer &out)
{
    static const PercentKeepSet set = makePercentKeepSet(",-._~");
    appendPercentEncoded(static_cast<const unsigned char *>(bytes), n, set, out);
}

void percentEncodeRfc3986(const void *bytes, uint32_t n, StringBuffer &out)
{
    static const PercentKeepSet set = makePercentKeepSet("-._~");
    appendPercentEncoded(static_cast<const unsigned char *>(bytes), n, set, out);
}

void percentEncodeRfc1738(const void *bytes, uint32_t n, StringBuffer &out)
{
    static const PercentKeepSet set = makePercentKeepSet("'!$()*+,-._");
    appendPercentEncoded(static_cast<const unsigned char *>(bytes), n, set, out);
}

void percentEncodeRfc2396(const void *bytes, uint32_t n, StringBuffer &out)
{
    static const PercentKeepSet set = makePercentKeepSet("'!()*-._~");
    appendPercentEncoded(static_cast<const unsigned char *>(bytes), n, set, out);
}

namespace {

inline unsigned char urlHexValue(char c)
{
    // Not checked: below 'A' (bytes from 0x80 up included) counts from '0', the rest folds case.
    if (static_cast<signed char>(c) < 'A')
        return static_cast<unsigned char>(c - '0');
    return static_cast<unsigned char>((c & 0x4F) - 55);
}

// Appends the URL-decoded bytes of a NUL-terminated text through a small block.
template <class Sink> bool urlDecode(const char *text, Sink sink)
{
    char block[50];
    uint32_t k = 0;
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        if (k == sizeof(block)) {
            if (!sink(block, k))
                return false;
            k = 0;
        }
        char c = *p;
        if (c == '+') {
            block[k++] = ' ';
        } else if (c == '%') {
            if (p[1] == '\0' || p[2] == '\0')
                break;
            block[k++] = static_cast<char>(16 * urlHexValue(p[1]) + urlHexValue(p[2]));
            p += 2;
        } else {
            block[k++] = c;
        }
    }
    return k == 0 || sink(block, k);
}

} // namespace

void ContentCoding::urlDecodeInPlace(StringBuffer &sb)
{
    DataBuffer decoded;
    decoded.setSecure(sb.isSecure());
    if (!urlDecode(sb.getString(), [&decoded](const char *s, uint32_t m) { return decoded.append(s, m); }))
        return;
    StringBuffer result;
    result.setSecure(sb.isSecure());
    if (!result.appendN(decoded.getData(), decoded.getSize()))
        return;
    sb.takeSb(result);
}

void urlDecodeToDb(const char *text, DataBuffer &out)
{
    urlDecode(text, [&out](const char *s, uint32_t m) { return out.append(s, m); });
}

} // namespace vorlane
