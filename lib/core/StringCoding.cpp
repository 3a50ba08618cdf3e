/*
 * Encodes bytes and integers as text for StringBuffer. The base64 encoder writes whole
 * four-character groups into memory the caller provides. Percent encoding checks each byte against
 * a 128-entry keep set built beforehand and appends to a StringBuffer in small batches; the
 * in-place form swaps in the result only after the whole encoding succeeded. The integer helpers
 * convert between 64-bit values and decimal or other-base text, one writing into a caller buffer
 * that the StringBuffer wrapper supplies.
 */
#include "lib/core/StringCoding.h"

#include "lib/core/StringBuffer.h"

#include <cstring>

namespace vorlane {

// The first 256 entries are indexed by byte value; replaceCharUtf8 reads an entry at a lead byte
// of 0xC0 or above as how many continuation bytes may follow.
const unsigned char utf8LeadTable[292] = {
    // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0xE0
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
    // base-36 digits
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z',
};

const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64UrlAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each three bytes become four characters. One or two bytes left over give a last group padded
// with '=', or with '==' when one byte is left. Returns the characters written, always a multiple
// of four and with no terminator: n = 4 writes 8. out needs (n + 2) / 3 * 4 bytes.
uint32_t base64EncodeGroups(const unsigned char *bytes, uint32_t n, const char *alphabet, char *out)
{
    char *p = out;
    uint32_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        p[0] = alphabet[v >> 18];
        p[1] = alphabet[(v >> 12) & 63];
        p[2] = alphabet[(v >> 6) & 63];
        p[3] = alphabet[v & 63];
        p += 4;
    }
    uint32_t rest = n - i;
    if (rest == 1) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        p[0] = alphabet[v >> 18];
        p[1] = alphabet[(v >> 12) & 63];
        p[2] = '=';
        p[3] = '=';
        p += 4;
    } else if (rest == 2) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        p[0] = alphabet[v >> 18];
        p[1] = alphabet[(v >> 12) & 63];
        p[2] = alphabet[(v >> 6) & 63];
        p[3] = '=';
        p += 4;
    }
    return static_cast<uint32_t>(p - out);
}

// Letters and digits are kept, plus each byte of extra below 128; bytes of 128 or above in extra
// are ignored.
PercentKeepSet makePercentKeepSet(const char *extra)
{
    PercentKeepSet set{};
    for (int c = 0; c < 128; ++c)
        set.keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (const char *p = extra; p != nullptr && *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 128)
            set.keep[static_cast<unsigned char>(*p)] = true;
    return set;
}

bool appendPercentEncoded(const unsigned char *bytes, uint32_t n, const PercentKeepSet &set, StringBuffer &sb)
{
    if (bytes == nullptr || n == 0)
        return true;
    // Output gathered in small pieces so that the target grows a few times, not per byte.
    char piece[52];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        if (b < 128 && set.keep[b]) {
            piece[k++] = static_cast<char>(b);
        } else {
            piece[k++] = '%';
            piece[k++] = kHexDigitsUpper[b >> 4];
            piece[k++] = kHexDigitsUpper[b & 15];
        }
        // A byte adds at most three characters, so flushing once k passes 47 keeps k at 50 or
        // less, inside the 52-byte piece. A space, for example, becomes "%20".
        if (k > 47) {
            if (!sb.appendN(piece, k))
                return false;
            k = 0;
        }
    }
    return k == 0 || sb.appendN(piece, k);
}

void percentEncodeInPlace(StringBuffer &sb)
{
    // Built once on first use: letters, digits and ",-._~" stay, and every other byte is escaped.
    // On failure sb keeps its text.
    static const PercentKeepSet set = makePercentKeepSet(",-._~");
    StringBuffer encoded;
    if (!appendPercentEncoded(reinterpret_cast<const unsigned char *>(sb.getString()), sb.getSize(), set, encoded))
        return;
    encoded.setSecure(sb.isSecure());
    sb.takeSb(encoded);
}

// A base outside 2 to 36 falls back to 10. Only base 10 prints a minus sign; other bases print the
// 64-bit pattern as unsigned, so -1 in base 16 is "ffffffffffffffff", and base 2 can need 65
// bytes. Digits come out lowest first and are reversed in place. Negating in unsigned arithmetic
// also covers INT64_MIN.
char *int64ToText(int64_t value, char *out, int base)
{
    if (out == nullptr)
        return out;
    if (base < 2 || base > 36)
        base = 10;
    char *p = out;
    uint64_t magnitude;
    if (base == 10 && value < 0) {
        *p++ = '-';
        magnitude = 0 - static_cast<uint64_t>(value);
    } else {
        magnitude = static_cast<uint64_t>(value);
    }
    char *digits = p;
    do {
        uint32_t r = static_cast<uint32_t>(magnitude % static_cast<uint64_t>(base));
        *p++ = static_cast<char>(r < 10 ? '0' + r : 'a' + r - 10);
        magnitude /= static_cast<uint64_t>(base);
    } while (magnitude != 0);
    *p = '\0';
    for (char *a = digits, *b = p - 1; a < b; ++a, --b) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    return out;
}

int64_t int64FromDecimal(const char *text)
{
    if (text == nullptr)
        return 0;
    const char *p = text;
    // Skips white space, then takes one optional sign and digits up to the first other byte; null
    // text or no digits give 0.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Accumulate the magnitude up to 2^63 and saturate like strtoll.
    const uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    uint64_t v = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint32_t d = static_cast<uint32_t>(*p - '0');
        if (saturated)
            continue;
        // v > (limit - d) / 10 tests v * 10 + d > limit without overflow. Past that point the
        // value sticks at the limit, so "9223372036854775808" gives INT64_MAX and the same digits
        // after a minus give INT64_MIN.
        if (v > (limit - d) / 10) {
            saturated = true;
            v = limit;
        } else {
            v = v * 10 + d;
        }
    }
    if (negative)
        return v == 0x8000000000000000ull ? INT64_MIN : -static_cast<int64_t>(v);
    return static_cast<int64_t>(v);
}

bool int64ToDecimalSb(int64_t value, StringBuffer &target)
{
    // 72 bytes cover a sign, 19 digits and the terminator with room to spare.
    char text[72];
    return target.append(int64ToText(value, text, 10));
}

} // namespace vorlane
