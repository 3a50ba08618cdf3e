/*
 * UTF-8 checking, encoding and decoding, plus conversion between UTF-8 and either UTF-32 or the
 * GSM 7-bit alphabet, plus UTF-16 case mapping. The anonymous-namespace helpers validate and
 * decode a single multi-byte sequence; utf8SequenceLength, utf8ToUtf32 and utf8ToGsm share them.
 * The UTF-32 converters fill fixed local blocks and flush them into a DataBuffer, while the GSM
 * paths write through BlockOut. Invalid input is mostly skipped or ends the conversion rather than
 * raising an error.
 */
#include "lib/core/UnicodeHelpers.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringCoding.h"
#include "lib/core/BlockOut.h"

namespace vorlane {

namespace {


// Checks a whole sequence of n = trailing + 1 bytes; true when well-formed.
inline bool sequenceWellFormed(const unsigned char *p, uint32_t trailing)
{
    unsigned char lead = p[0];
    if (trailing == 0)
        return lead < 0x80;
    // C0 and C1 could only start overlong two-byte forms, and leads above F4 would exceed
    // U+10FFFF, so both fail at once.
    if ((lead >= 0x80 && lead <= 0xC1) || lead > 0xF4 || trailing > 3)
        return false;
    unsigned char second = p[1];
    // The allowed range for the second byte depends on the lead. After E0 it starts at A0 and
    // after F0 at 90, which rules out overlong forms. After F4 it ends at 8F, which keeps the
    // value at most U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead == 0xE0)
        lo = 0xA0;
    else if (lead == 0xF0)
        lo = 0x90;
    else if (lead == 0xF4)
        hi = 0x8F;
    if (second < lo || second > hi)
        return false;
    for (uint32_t i = 2; i <= trailing; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return false;
    return true;
}

inline uint32_t decodeSequence(const unsigned char *p, uint32_t trailing)
{
    // The mask keeps the lead's payload bits: 7, 5, 4 or 3 bits for 0 to 3 trailing bytes. Each
    // trailing byte then adds six bits.
    static const unsigned char kLeadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
    uint32_t v = p[0] & kLeadMask[trailing];
    for (uint32_t i = 1; i <= trailing; ++i)
        v = (v << 6) | (p[i] & 0x3F);
    return v;
}

// GSM 03.38 default alphabet, septet -> code point (0x1B, the escape, maps to nothing).
const char16_t kGsmDefault[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D,
    0x00C5, 0x00E5, 0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E, 0x0000,
    0x00C6, 0x00E6, 0x00DF, 0x00C9, 0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7, 0x00BF, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1,
    0x00FC, 0x00E0};

struct GsmExtension {
    unsigned char septet;
    char16_t codePoint;
};
// Septets that follow the 0x1B escape, each paired with the code point it stands for; both GSM
// directions search this table.
const GsmExtension kGsmExtension[10] = {{0x0A, 0x000C}, {0x14, 0x005E}, {0x28, 0x007B}, {0x29, 0x007D},
                                        {0x2F, 0x005C}, {0x3C, 0x005B}, {0x3D, 0x007E}, {0x3E, 0x005D},
                                        {0x40, 0x007C}, {0x65, 0x20AC}};

// Latin-1 letters outside the GSM alphabet that are written as their plain letter.
struct GsmFold {
    char16_t codePoint;
    char letter;
};
const GsmFold kGsmFolds[] = {
    {0xC0, 'A'}, {0xC1, 'A'}, {0xC2, 'A'}, {0xC3, 'A'}, {0xC8, 'E'}, {0xCA, 'E'}, {0xCB, 'E'}, {0xCC, 'I'},
    {0xCD, 'I'}, {0xCE, 'I'}, {0xCF, 'I'}, {0xD2, 'O'}, {0xD3, 'O'}, {0xD4, 'O'}, {0xD5, 'O'}, {0xD9, 'U'},
    {0xDA, 'U'}, {0xDB, 'U'}, {0xD0, 'Y'}, {0xD7, 'Y'}, {0xDD, 'Y'}, {0xE1, 'a'}, {0xE2, 'a'}, {0xE3, 'a'},
    {0xEA, 'e'}, {0xEB, 'e'}, {0xED, 'i'}, {0xEE, 'i'}, {0xEF, 'i'}, {0xF0, 'o'}, {0xF3, 'o'}, {0xF4, 'o'},
    {0xF5, 'o'}, {0xFA, 'u'}, {0xFB, 'u'}, {0xFD, 'y'}, {0xFF, 'y'}, {0xDE, 'c'}, {0xE7, 'c'}};

inline char16_t lookupCase(const char16_t *const *buckets, char16_t unit)
{
    // Buckets are chosen by unit % 100. Each bucket is a run of (unit, mapped) pairs ended by a
    // zero, and a return of 0 means no mapping.
    for (const char16_t *p = buckets[unit % 100]; *p != 0; p += 2)
        if (*p == unit)
            return p[1];
    return 0;
}

} // namespace

uint32_t utf8SequenceLength(const unsigned char *bytes, uint32_t remaining)
{
    if (bytes == nullptr || remaining == 0)
        return 0;
    uint32_t trailing = utf8TrailingCount(bytes[0]);
    // A sequence cut off by the buffer's end reports all remaining bytes, so a caller skips them
    // in one step.
    if (remaining < trailing + 1)
        return remaining;
    if (bytes[0] < 0x80)
        return 1;
    // A malformed multi-byte sequence counts as a single byte, which lets the caller resynchronise
    // on the next one.
    return sequenceWellFormed(bytes, trailing) ? trailing + 1 : 1;
}

bool isValidUtf8(const unsigned char *bytes, uint32_t length, uint32_t maxBytes)
{
    if (bytes == nullptr || length == 0)
        return true;
    // Zero selects the default cap of 131072 bytes; bytes past the cap are not examined.
    if (maxBytes == 0)
        maxBytes = 131072;
    uint32_t i = 0;
    // A leading UTF-8 byte-order mark is skipped rather than checked.
    if (length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        i = 3;
    uint32_t limit = length < maxBytes ? length : maxBytes;
    while (i < limit) {
        unsigned char b = bytes[i];
        uint32_t trailing;
        if (b <= 0x7E) {
            ++i;
            continue;
        }
        // Lead bytes are judged only by range, and trailing bytes only by their 10xxxxxx form; the
        // stricter sequenceWellFormed is not used here.
        if (b >= 0xF0 && b <= 0xF7)
            trailing = 3;
        else if (b >= 0xE0 && b <= 0xEF)
            trailing = 2;
        else if (b >= 0xC0 && b <= 0xDF)
            trailing = 1;
        else
            return false; // 0x7F, a lone continuation byte, F8 to FF
        // A sequence that would run past length fails the whole check.
        if (length - i < trailing + 1)
            return false;
        for (uint32_t k = 1; k <= trailing; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        i += trailing + 1;
    }
    return true;
}

bool utf8EncodeCodePoint(uint32_t cp, unsigned char *out, uint32_t *outCount)
{
    if (out == nullptr) {
        if (outCount != nullptr)
            *outCount = 0;
        return false;
    }
    uint32_t n;
    // For example, U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F
    // is 0x29, giving 0xA9.
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp <= 0xFFFF || cp > 0x1FFFFF) {
        // Values above 0x1FFFFF cannot be written in four bytes, so they become U+FFFD and are
        // encoded as three bytes.
        if (cp > 0x1FFFFF)
            cp = 0xFFFD;
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (outCount != nullptr)
        *outCount = n;
    return true;
}

// Reads one character at pos and advances pos past it. A zero continuation byte ends the read
// early and returns 0, with pos already past that zero. A four-byte character comes back as a
// UTF-16 surrogate pair, with the lead unit in the low 16 bits and the trail unit in the high 16
// bits.
uint32_t utf8DecodeNext(const unsigned char *text, uint32_t &pos)
{
    uint32_t lead = text[pos++];
    if (lead < 0x80)
        return lead;
    uint32_t b1 = text[pos++];
    if (b1 == 0)
        return 0;
    if ((lead & 0x20) == 0)
        return ((lead & 0x1F) << 6) | (b1 & 0x3F);
    uint32_t b2 = text[pos++];
    if (b2 == 0)
        return 0;
    if ((lead & 0x10) == 0)
        return (((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)) & 0xFFFF;
    uint32_t b3 = text[pos++];
    if (b3 == 0)
        return 0;
    uint32_t v = ((lead & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
    // For example, with U+1F600, v >> 10 is 0x7D, so the lead is 0xD83D; v & 0x3FF is 0x200, so
    // the trail is 0xDE00 and the result is 0xDE00D83D.
    uint32_t leadUnit = (0xD7C0 + (v >> 10)) & 0xFFFF;
    uint32_t trailUnit = 0xDC00 + (v & 0x3FF);
    return leadUnit | (trailUnit << 16);
}

bool utf32ToUtf8(const uint32_t *units, uint32_t count, DataBuffer &out)
{
    // Each code point adds at most four bytes and the block is flushed at 200, so 204 bytes always
    // suffice.
    unsigned char block[204];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t written = 0;
        utf8EncodeCodePoint(units[i], block + n, &written);
        n += written;
        if (n >= 200) {
            out.append(block, n);
            n = 0;
        }
    }
    if (n != 0)
        out.append(block, n);
    return true;
}

bool convertUtf32BufferToUtf8(const DataBuffer &in, DataBuffer &out)
{
    uint32_t size = in.getSize();
    if (size == 0)
        return true;
    if (size < 4)
        return false;
    const unsigned char *p = in.getData();
    uint32_t units[64];
    // Units are read little-endian in groups of 64; bytes past the last multiple of four are
    // ignored.
    uint32_t count = size / 4;
    for (uint32_t i = 0; i < count;) {
        uint32_t n = 0;
        for (; n < 64 && i < count; ++n, ++i) {
            const unsigned char *q = p + i * 4;
            units[n] = q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24);
        }
        utf32ToUtf8(units, n, out);
    }
    return true;
}

bool utf8ToUtf32(bool bigEndian, const unsigned char *bytes, uint32_t length, DataBuffer &out)
{
    if (bytes == nullptr || length == 0)
        return true;
    unsigned char block[128 * 4];
    uint32_t n = 0;
    bool ok = true;
    uint32_t i = 0;
    while (i < length) {
        uint32_t trailing = utf8TrailingCount(bytes[i]);
        // The first truncated or malformed sequence stops the conversion. What was converted
        // before it is still appended, and the result is false.
        if (length - i < trailing + 1 || (bytes[i] >= 0x80 && !sequenceWellFormed(bytes + i, trailing))) {
            ok = false;
            break;
        }
        uint32_t v = bytes[i] < 0x80 ? bytes[i] : decodeSequence(bytes + i, trailing);
        i += trailing + 1;
        unsigned char *q = block + n;
        if (bigEndian) {
            q[0] = static_cast<unsigned char>(v >> 24);
            q[1] = static_cast<unsigned char>(v >> 16);
            q[2] = static_cast<unsigned char>(v >> 8);
            q[3] = static_cast<unsigned char>(v);
        } else {
            q[0] = static_cast<unsigned char>(v);
            q[1] = static_cast<unsigned char>(v >> 8);
            q[2] = static_cast<unsigned char>(v >> 16);
            q[3] = static_cast<unsigned char>(v >> 24);
        }
        n += 4;
        // The block holds 128 units; since each step adds four bytes, it is flushed exactly when
        // full.
        if (n == sizeof(block)) {
            out.append(block, n);
            n = 0;
        }
    }
    if (n != 0)
        out.append(block, n);
    return ok;
}

bool utf8ToUtf32Db(bool bigEndian, const DataBuffer &in, DataBuffer &out)
{
    if (in.getSize() == 0)
        return true;
    return utf8ToUtf32(bigEndian, in.getData(), in.getSize(), out);
}

bool gsmToUtf8(const unsigned char *septets, uint32_t count, DataBuffer &out, LogBase &)
{
    BlockOut w(out);
    unsigned char enc[4];
    uint32_t n;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char s = septets[i];
        // Bytes with the high bit set are not septets and are skipped.
        if (s >= 0x80)
            continue;
        if (s == 0x1B) {
            // An escape with nothing after it ends the output.
            if (i + 1 >= count)
                break;
            unsigned char e = septets[++i];
            // An escaped septet missing from the extension table is dropped together with its
            // escape.
            for (const GsmExtension &x : kGsmExtension) {
                if (x.septet == e) {
                    utf8EncodeCodePoint(x.codePoint, enc, &n);
                    w.put(enc, n);
                    break;
                }
            }
            continue;
        }
        utf8EncodeCodePoint(kGsmDefault[s], enc, &n);
        w.put(enc, n);
    }
    return true;
}

bool utf8ToGsm(const unsigned char *utf8, uint32_t length, DataBuffer &out, LogBase &)
{
    BlockOut w(out);
    uint32_t i = 0;
    while (i < length) {
        unsigned char b = utf8[i];
        if (b < 0x80) {
            ++i;
            // Letters, digits, space, CR, LF and the punctuation from 0x21 to 0x3F other than '$'
            // are written as the same byte value.
            if (b == 0x0A || b == 0x0D || b == 0x20 || (b >= 0x21 && b <= 0x3F && b != '$') ||
                (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
                w.put(b);
            } else if (b == '@') {
                w.put(0x00);
            } else if (b == '$') {
                w.put(0x02);
            } else if (b == '_') {
                w.put(0x11);
            } else {
                // Form feed and ^ { } \ [ ~ ] | go through the extension table; the grave accent
                // and other controls have no GSM form and are dropped.
                for (const GsmExtension &x : kGsmExtension) {
                    if (x.codePoint == b) {
                        w.put(0x1B);
                        w.put(x.septet);
                        break;
                    }
                }
            }
            continue;
        }
        // A whole well-formed character is consumed at a time, so a character the alphabet
        // lacks never swallows the byte after it; a malformed byte is dropped on its own.
        uint32_t len = utf8SequenceLength(utf8 + i, length - i);
        if (len <= 1 || !sequenceWellFormed(utf8 + i, len - 1)) {
            ++i;
            continue;
        }
        uint32_t cp = decodeSequence(utf8 + i, len - 1);
        i += len;
        // U+20AC has an extension-table entry, but it is matched here directly and written as
        // escape 0x1B followed by 0x65.
        if (cp == 0x20AC) {
            w.put(0x1B);
            w.put(0x65);
            continue;
        }
        bool done = false;
        for (unsigned char s = 0; s < 128 && !done; ++s) {
            // Only code points of 0x80 and above are searched, since ASCII was handled above; the
            // escape position is never emitted.
            if (s != 0x1B && kGsmDefault[s] == cp && cp >= 0x80) {
                w.put(s);
                done = true;
            }
        }
        // Letters with no septet of their own fall back to a plain letter; anything still
        // unmatched is dropped.
        for (const GsmFold &f : kGsmFolds) {
            if (done)
                break;
            if (f.codePoint == cp) {
                w.put(static_cast<unsigned char>(f.letter));
                done = true;
            }
        }
    }
    return true;
}

// Case mapping: ASCII and Latin-1 by arithmetic, then the Unicode tables; the Cyrillic
// Supplement pairs past the tables' version (U+0514 to U+052F) by their even/odd rule.
char16_t toLowerUtf16(char16_t u)
{
    if (u < 0x80)
        return (u >= 'A' && u <= 'Z') ? static_cast<char16_t>(u + 0x20) : u;
    // Latin-1 capitals U+00C0 to U+00DE lie 0x20 below their lower-case forms; U+00D7, the
    // multiplication sign, is skipped. For example, U+00C9 becomes U+00E9.
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7)
        return static_cast<char16_t>(u + 0x20);
    if (char16_t t = lookupCase(kLowerCaseBuckets, u))
        return t;
    // For example, U+0514 becomes U+0515.
    if (u >= 0x514 && u <= 0x52E && (u & 1) == 0)
        return static_cast<char16_t>(u + 1);
    return u;
}

char16_t toUpperUtf16(char16_t u)
{
    if (u < 0x80)
        return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 0x20) : u;
    // Mirrors the Latin-1 rule in toLowerUtf16, skipping U+00F7, the division sign. U+00FF lies
    // outside the range and is left to the tables.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7)
        return static_cast<char16_t>(u - 0x20);
    if (char16_t t = lookupCase(kUpperCaseBuckets, u))
        return t;
    // For example, U+0515 becomes U+0514.
    if (u >= 0x515 && u <= 0x52F && (u & 1) == 1)
        return static_cast<char16_t>(u - 1);
    return u;
}

} // namespace vorlane
