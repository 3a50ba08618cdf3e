/*
 * Byte-level helpers over explicit lengths. They search for a needle (exact, or with ASCII case
 * ignored), rewrite line ends into CRLF form, and test for high bytes, a given byte, or UTF-8 lead
 * pairs. Every function takes the text length from its caller, and only the needles are
 * NUL-terminated.
 */
#include "lib/mime/MimeBytes.h"

#include <cstring>

namespace vorlane::mimebytes {

namespace {
inline unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
} // namespace

size_t find(const char *text, size_t n, const char *needle, size_t m, size_t from)
{
    // Besides rejecting empty needles, this guard keeps n - from from wrapping below zero. The
    // result is an offset from text, not from from.
    if (text == nullptr || m == 0 || from >= n || n - from < m)
        return kNone;
    const void *hit = memmem(text + from, n - from, needle, m);
    return hit == nullptr ? kNone : static_cast<size_t>(static_cast<const char *>(hit) - text);
}

size_t find(const char *text, size_t n, const char *needle, size_t from)
{
    return find(text, n, needle, strlen(needle), from);
}

size_t findIgnoreCase(const char *text, size_t n, const char *needle, size_t from)
{
    const size_t m = strlen(needle);
    if (text == nullptr || m == 0 || from >= n || n - from < m)
        return kNone;
    // The first byte is checked against both of its case forms as a quick filter, and the rest is
    // compared through lower. Bytes outside A–Z compare exactly.
    const unsigned char first = lower(static_cast<unsigned char>(needle[0]));
    const unsigned char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<unsigned char>(first - 32) : first;
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = from; i + m <= n; ++i) {
        if (t[i] != first && t[i] != firstUpper)
            continue;
        size_t k = 1;
        while (k < m && lower(t[i + k]) == lower(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == m)
            return i;
    }
    return kNone;
}

bool containsIgnoreCase(const char *text, size_t n, const char *needle)
{
    return findIgnoreCase(text, n, needle) != kNone;
}

// Example: "a\rb\r\nc\nd" becomes "a\r\nb\r\nc\r\nd". A CR followed by LF consumes both bytes, so
// it yields a single CRLF.
std::string normaliseLineEnds(const char *text, size_t n)
{
    std::string out;
    out.reserve(n + n / 32 + 16);
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < n && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Example: "a\rb\r\nc\n" becomes "a\r\nb\r\nc\n".
std::string loneCrToCrlf(const char *text, size_t n)
{
    std::string out;
    out.reserve(n + n / 32 + 16);
    for (size_t i = 0; i < n; ++i) {
        out += text[i];
        if (text[i] == '\r' && !(i + 1 < n && text[i + 1] == '\n'))
            out += '\n';
    }
    return out;
}

bool has8bit(const char *text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return true;
    return false;
}

// The n != 0 test keeps memchr from being handed an empty range, which may come with a null
// pointer.
bool hasByte(const char *text, size_t n, unsigned char b) { return n != 0 && memchr(text, b, n) != nullptr; }

bool is7bitPrefix(const char *text, size_t n, size_t limit) { return !has8bit(text, n < limit ? n : limit); }

// Each pair needs i + 1 < n, so a lone trailing 0xC2 never counts.
bool looksUtf8(const char *text, size_t n)
{
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i + 1 < n; ++i)
        if ((t[i] == 0xC2 || t[i] == 0xC3) && t[i + 1] >= 0x80)
            return true;
    return false;
}

} // namespace vorlane::mimebytes
