/*
 * Converts IPv4 and IPv6 addresses between their 4- or 16-byte form and text. Formatting splits
 * IPv6 into eight big-endian groups. It writes IPv4-mapped and IPv4-compatible addresses with a
 * dotted tail through ipv4ToText; otherwise it compresses the longest zero run. Parsing of IPv6
 * reads hex groups into a buffer, hands a dotted tail to parseIpv4, and expands a "::" by moving
 * the bytes after it to the end and zero-filling the middle. isIpv4Address defers entirely to the
 * platform parser.
 */
#include "lib/net/AddressText.h"

#include "lib/core/StringBuffer.h"
#include "platform/posix/Sockets.h"

#include <cstring>

namespace vorlane {

void ipv4ToText(const unsigned char *bytes, StringBuffer &out)
{
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            out.appendChar('.');
        out.appendUint(bytes[i]);
    }
}

void ipv6ToText(const unsigned char *bytes, StringBuffer &out)
{
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    bool firstFiveZero = true;
    for (int i = 0; i < 5; ++i)
        firstFiveZero = firstFiveZero && groups[i] == 0;
    // Example: the first five groups zero and the sixth ffff gives ::ffff: followed by the last
    // four bytes as decimal.
    if (firstFiveZero && groups[5] == 0xFFFF) {
        out.append("::ffff:");
        ipv4ToText(bytes + 12, out);
        return;
    }
    if (firstFiveZero && groups[5] == 0) {
        static const unsigned char zero[4] = {0, 0, 0, 0};
        static const unsigned char one[4] = {0, 0, 0, 1};
        if (std::memcmp(bytes + 12, zero, 4) != 0 && std::memcmp(bytes + 12, one, 4) != 0) {
            out.append("::");
            ipv4ToText(bytes + 12, out);
            return;
        }
    }
    // Finds the longest zero run; the strict > keeps the first of equal runs. A single zero group
    // is also compressed.
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > bestLen) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    for (int i = 0; i < 8; ++i) {
        // Example: 2001:db8:0:0:1:0:0:1 has its best run at 2 with length 2 and prints
        // 2001:db8::1:0:0:1. All zero groups print just ::.
        if (i == bestStart) {
            out.append("::");
            i += bestLen - 1;
            continue;
        }
        // Adds no colon right after "::", since the :: already separates the groups.
        if (i > 0 && i != bestStart + bestLen)
            out.appendChar(':');
        out.appendHex(groups[i], true, 0);
    }
}

bool parseIpv4(const char *text, unsigned char *out)
{
    if (text == nullptr)
        return false;
    unsigned char bytes[4];
    int part = 0;
    uint32_t value = 0;
    bool haveDigit = false;
    for (const char *p = text;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint32_t>(c - '0');
            // Fails as soon as a part passes 255, so value cannot overflow. Leading zeros are read
            // as decimal, so 010 is 10.
            if (value > 255)
                return false;
            haveDigit = true;
        } else if (c == '.' || c == '\0') {
            // Rejects an empty part, as in 1..2 or a trailing dot, and a fifth part.
            if (!haveDigit || part > 3)
                return false;
            bytes[part++] = static_cast<unsigned char>(value);
            value = 0;
            haveDigit = false;
            if (c == '\0')
                break;
        } else {
            return false;
        }
    }
    if (part != 4)
        return false;
    std::memcpy(out, bytes, 4);
    return true;
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool parseIpv6(const char *text, unsigned char *out)
{
    if (text == nullptr)
        return false;
    unsigned char bytes[16] = {0};
    const char *p = text;
    // A leading colon is accepted only as the start of "::".
    if (p[0] == ':') {
        if (p[1] != ':')
            return false;
    }
    int pos = 0;       // bytes written
    int gap = -1;      // where "::" stands
    while (*p != '\0') {
        if (p[0] == ':' && p[1] == ':') {
            if (gap >= 0)
                return false;
            gap = pos;
            p += 2;
            continue;
        }
        if (*p == ':') {
            // A single ':' separates groups; one after the last group is accepted.
            ++p;
            if (*p == ':' && gap >= 0)
                return false;
            continue;
        }
        // A group, or a dotted IPv4 tail.
        const char *start = p;
        uint32_t value = 0;
        int digits = 0;
        while (hexValue(*p) >= 0) {
            value = value << 4 | static_cast<uint32_t>(hexValue(*p));
            if (value > 0xFFFF)
                return false;
            ++p;
            ++digits;
        }
        // A dot means the current group starts a dotted IPv4 tail. It is parsed from the group's
        // start to the end of the text, so it must end the address and needs 4 free bytes.
        if (*p == '.') {
            if (pos > 12)
                return false;
            unsigned char v4[4];
            if (!parseIpv4(start, v4))
                return false;
            std::memcpy(bytes + pos, v4, 4);
            pos += 4;
            p = start + std::strlen(start);
            break;
        }
        // No hex digits means an unexpected character. pos > 14 means there is no room for two
        // more bytes.
        if (digits == 0 || pos > 14)
            return false;
        if (*p != '\0' && *p != ':')
            return false;
        bytes[pos++] = static_cast<unsigned char>(value >> 8);
        bytes[pos++] = static_cast<unsigned char>(value);
    }
    if (gap < 0) {
        if (pos != 16)
            return false;
    } else {
        // With "::" at least two bytes must be left for it to stand for.
        if (pos > 14)
            return false;
        // Example: "1::2" gives bytes 00 01 00 02 with gap 2 and pos 4. The tail of 2 bytes moves
        // to 14 and 15, and bytes 2 to 13 become zero.
        const int tail = pos - gap;
        std::memmove(bytes + 16 - tail, bytes + gap, static_cast<size_t>(tail));
        std::memset(bytes + gap, 0, static_cast<size_t>(16 - tail - gap));
    }
    std::memcpy(out, bytes, 16);
    return true;
}

bool isIpv4Address(const StringBuffer &text) { return platform::inetAddr(text.getString()) != 0xFFFFFFFFu; }

} // namespace vorlane
