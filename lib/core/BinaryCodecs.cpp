#include "lib/core/BinaryCodecs.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringCoding.h"
#include "lib/core/XString.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/MemUtils.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vorlane {

const char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
const char kBase43Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ(),-./=";

namespace {

// Collects output in a fixed block and appends it in pieces.
class TextBlock {
public:
    explicit TextBlock(StringBuffer &out) : m_out(out) {}
    bool put(char c)
    {
        m_buf[m_used++] = c;
        return m_used < sizeof m_buf || flush();
    }
    bool flush()
    {
        const bool ok = m_used == 0 || m_out.appendN(m_buf, m_used);
        m_used = 0;
        return ok;
    }

private:
    StringBuffer &m_out;
    char m_buf[400];
    uint32_t m_used = 0;
};

class ByteBlock {
public:
    explicit ByteBlock(DataBuffer &out) : m_out(out) {}
    bool put(unsigned char b)
    {
        m_buf[m_used++] = b;
        return m_used < sizeof m_buf || flush();
    }
    bool flush()
    {
        const bool ok = m_used == 0 || m_out.append(m_buf, m_used);
        m_used = 0;
        return ok;
    }

private:
    DataBuffer &m_out;
    unsigned char m_buf[256];
    uint32_t m_used = 0;
};

} // namespace

// ---- base32 -----------------------------------------------------------------------------------

bool encodeBase32(const void *bytes, uint32_t n, StringBuffer &out)
{
    if (bytes == nullptr || n == 0)
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    TextBlock block(out);
    for (uint32_t i = 0; i < n; i += 5) {
        const uint32_t k = n - i < 5 ? n - i : 5;
        uint64_t v = 0;
        for (uint32_t j = 0; j < 5; ++j)
            v = (v << 8) | (j < k ? b[i + j] : 0);
        static const uint32_t kChars[6] = {0, 2, 4, 5, 7, 8};
        const uint32_t chars = kChars[k];
        for (uint32_t c = 0; c < 8; ++c) {
            const char ch = c < chars ? kBase32Alphabet[(v >> (35 - 5 * c)) & 31] : '=';
            if (!block.put(ch))
                return false;
        }
    }
    return block.flush();
}

bool decodeBase32(const char *text, DataBuffer &out, LogBase & /*log*/)
{
    if (text == nullptr || *text == '\0')
        return true;
    std::string s;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p != ' ' && *p != '\r' && *p != '\t' && *p != '\n')
            s += *p;
    while (s.size() % 8 != 0)
        s += '=';
    // Values by the low 7 bits: letters of either case, '2'-'7', '=' as padding (-1); anything
    // else contributes all ones.
    int8_t table[128];
    for (int i = 0; i < 128; ++i)
        table[i] = 31;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<int8_t>(i);
        table['a' + i] = static_cast<int8_t>(i);
    }
    for (int i = 0; i < 6; ++i)
        table['2' + i] = static_cast<int8_t>(26 + i);
    table[static_cast<unsigned char>('=')] = -1;
    ByteBlock block(out);
    for (size_t g = 0; g < s.size(); g += 8) {
        const char *c = s.data() + g;
        uint64_t v = 0;
        for (int j = 0; j < 8; ++j) {
            const int8_t val = table[static_cast<unsigned char>(c[j]) & 0x7F];
            v = (v << 5) | static_cast<uint64_t>(val < 0 ? 0 : val);
        }
        uint32_t count;
        if (c[7] != '=')
            count = 5;
        else if (c[5] != '=')
            count = 4;
        else if (c[4] != '=')
            count = 3;
        else if (c[2] != '=')
            count = 2;
        else
            count = 1;
        for (uint32_t j = 0; j < count; ++j)
            if (!block.put(static_cast<unsigned char>(v >> (32 - 8 * j))))
                return false;
    }
    return block.flush();
}

// ---- base58 -----------------------------------------------------------------------------------

bool encodeBase58(const void *bytes, uint32_t n, StringBuffer &out, LogBase &log)
{
    if (bytes == nullptr || n == 0)
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    uint32_t zeros = 0;
    while (zeros < n && b[zeros] == 0)
        ++zeros;
    const size_t size = static_cast<size_t>(n - zeros) * 138 / 100 + 1;
    std::vector<uint8_t> digits(size, 0);
    size_t high = size - 1; // first digit in use
    for (uint32_t i = zeros; i < n; ++i) {
        uint32_t carry = b[i];
        size_t j = size - 1;
        for (;;) {
            carry += 256u * digits[j];
            digits[j] = static_cast<uint8_t>(carry % 58);
            carry /= 58;
            if ((j <= high && carry == 0) || j == 0)
                break;
            --j;
        }
        if (carry != 0) {
            log.logError("Internal error 1");
            return false;
        }
        high = j;
    }
    size_t first = 0;
    while (first < size && digits[first] == 0)
        ++first;
    if (!out.appendCharN('1', zeros) && zeros != 0)
        return false;
    TextBlock block(out);
    for (size_t j = first; j < size; ++j) {
        if (digits[j] >= 58) {
            log.logError("index out of bounds 2");
            return false;
        }
        if (!block.put(kBase58Alphabet[digits[j]]))
            return false;
    }
    return block.flush();
}

bool decodeBase58(const char *text, DataBuffer &out, LogBase &log)
{
    if (text == nullptr || *text == '\0')
        return true;
    int8_t map[128];
    memset(map, -1, sizeof map);
    for (int i = 0; i < 58; ++i)
        map[static_cast<unsigned char>(kBase58Alphabet[i])] = static_cast<int8_t>(i);
    const size_t len = strlen(text);
    size_t ones = 0;
    while (ones < len && text[ones] == '1')
        ++ones;
    const size_t size = (len - ones) * 733 / 1000 + 1;
    const size_t wordCount = (size + 3) / 4;
    std::vector<uint32_t> words(wordCount, 0); // most significant first
    const uint32_t topMask = size % 4 != 0 ? 0xFFFFFFFFu << (8 * (size % 4)) : 0;
    for (size_t i = ones; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            log.logError("base58 decode error 1");
            return false;
        }
        if (map[c] < 0) {
            log.logError("base58 decode error 2");
            return false;
        }
        uint64_t carry = static_cast<uint64_t>(map[c]);
        for (size_t w = wordCount; w-- > 0;) {
            const uint64_t t = static_cast<uint64_t>(words[w]) * 58 + carry;
            words[w] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (carry != 0) {
            log.logError("base58 decode error 3");
            return false;
        }
        if ((words[0] & topMask) != 0) {
            log.logError("base58 decode error 4");
            return false;
        }
    }
    if (ones != 0 && !out.appendCharN(0, static_cast<uint32_t>(ones)))
        return false;
    ByteBlock block(out);
    bool started = false;
    for (size_t w = 0; w < wordCount; ++w)
        for (int s = 24; s >= 0; s -= 8) {
            const unsigned char byte = static_cast<unsigned char>(words[w] >> s);
            if (byte == 0 && !started)
                continue;
            started = true;
            if (!block.put(byte))
                return false;
        }
    return block.flush();
}

// ---- eda (base 43) --------------------------------------------------------------------------

bool encodeBase43(const void *bytes, uint32_t n, StringBuffer &out)
{
    if (bytes == nullptr || n == 0)
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    TextBlock block(out);
    uint32_t i = 0;
    for (; i + 1 < n; i += 2) {
        const uint32_t v = (static_cast<uint32_t>(b[i]) << 8) | b[i + 1];
        block.put(kBase43Alphabet[v / 1849]);
        block.put(kBase43Alphabet[(v % 1849) / 43]);
        block.put(kBase43Alphabet[v % 43]);
    }
    if (i < n) {
        block.put(kBase43Alphabet[b[i] / 43]);
        block.put(kBase43Alphabet[b[i] % 43]);
    }
    block.flush();
    return true;
}

bool decodeBase43(const char *text, uint32_t n, DataBuffer &out)
{
    if (text == nullptr || n == 0)
        return true;
    auto value = [](char c) -> uint32_t {
        const char *at = c != '\0' ? strchr(kBase43Alphabet, c) : nullptr;
        if (at != nullptr)
            return static_cast<uint32_t>(at - kBase43Alphabet);
        return c >= '(' && c <= 'Z' ? 0 : 36;
    };
    ByteBlock block(out);
    uint32_t i = 0;
    for (; i + 2 < n; i += 3) {
        const uint32_t v = (value(text[i]) * 1849 + value(text[i + 1]) * 43 + value(text[i + 2])) % 65536;
        block.put(static_cast<unsigned char>(v >> 8));
        block.put(static_cast<unsigned char>(v));
    }
    if (n - i == 2)
        block.put(static_cast<unsigned char>((value(text[i]) * 43 + value(text[i + 1])) % 256));
    block.flush();
    return true;
}

// ---- ascii85 ----------------------------------------------------------------------------------

bool encodeAscii85(const void *bytes, uint32_t n, StringBuffer &out, LogBase & /*log*/)
{
    if (bytes == nullptr || n == 0)
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    TextBlock block(out);
    for (uint32_t i = 0; i < n; i += 4) {
        const uint32_t k = n - i < 4 ? n - i : 4;
        uint32_t v = 0;
        for (uint32_t j = 0; j < 4; ++j)
            v = (v << 8) | (j < k ? b[i + j] : 0);
        if (k == 4 && v == 0) {
            if (!block.put('z'))
                return false;
            continue;
        }
        char digits[5];
        for (int j = 4; j >= 0; --j) {
            digits[j] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        for (uint32_t j = 0; j < k + 1; ++j)
            if (!block.put(digits[j]))
                return false;
    }
    return block.flush();
}

bool decodeAscii85(const StringBuffer &text, DataBuffer &out, LogBase &log)
{
    const char *p = text.getString();
    const char *end = p + text.getSize();
    while (p < end && isAsciiBlank(*p))
        ++p;
    if (end - p >= 2 && p[0] == '<' && p[1] == '~')
        p += 2;
    // The data ends at "~>"; everything before must be from the alphabet.
    const char *dataEnd = end;
    for (const char *q = p; q < end; ++q) {
        const char c = *q;
        if (c == '~' && q + 1 < end && q[1] == '>') {
            dataEnd = q;
            break;
        }
        if (!(isAsciiBlank(c) || (c >= '!' && c <= 'u') || c == 'z')) {
            log.logError("Invalid ascii85 input: char not in ascii85 alphabet.");
            return false;
        }
    }
    ByteBlock block(out);
    const char *q = p;
    while (q < dataEnd) {
        if (*q == 'z') {
            for (int j = 0; j < 4; ++j)
                block.put(0);
            ++q;
            continue;
        }
        uint32_t vals[5];
        int k = 0;
        while (q < dataEnd && k < 5) {
            if (!isAsciiBlank(*q))
                vals[k++] = static_cast<uint32_t>(static_cast<unsigned char>(*q) - 33);
            ++q;
        }
        if (k == 0)
            break;
        const bool final = k < 5;
        for (int j = k; j < 5; ++j)
            vals[j] = 84;
        uint64_t d = 0;
        for (int j = 0; j < 4; ++j)
            d = d * 85 + vals[j];
        if (d > 50529027u) {
            log.logError(final ? "Invalid ascii85 input in final chunk: integer overflow."
                               : "Invalid ascii85 input: integer overflow.");
            return false;
        }
        const uint64_t v = d * 85 + vals[4];
        if (v > 0xFFFFFFFFu) {
            log.logError(final ? "Invalid ascii85 input in final chunk: integer overflow.."
                               : "Invalid ascii85 input: integer overflow..");
            return false;
        }
        const int count = final ? k - 1 : 4;
        for (int j = 0; j < count; ++j)
            if (!block.put(static_cast<unsigned char>(v >> (24 - 8 * j))))
                return false;
    }
    return block.flush();
}

// ---- base64url --------------------------------------------------------------------------------

bool encodeBase64Url(const void *bytes, uint32_t n, StringBuffer &out)
{
    if (bytes == nullptr || n == 0)
        return true;
    return encodeBase64WithAlphabet(bytes, n, kBase64UrlAlphabet, out);
}

// ---- decimal ----------------------------------------------------------------------------------

bool decodeDecimal(const char *text, DataBuffer &out)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (*p == '-' || *p == '+')
        ++p;
    std::vector<unsigned char> value; // big-endian, no leading zeros
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint32_t carry = static_cast<uint32_t>(*p - '0');
        for (size_t i = value.size(); i-- > 0;) {
            uint32_t v = value[i] * 10u + carry;
            value[i] = static_cast<unsigned char>(v);
            carry = v >> 8;
        }
        if (carry != 0)
            value.insert(value.begin(), static_cast<unsigned char>(carry));
        else if (!value.empty() && value[0] == 0)
            value.erase(value.begin());
    }
    return value.empty() || out.append(value.data(), static_cast<uint32_t>(value.size()));
}

bool encodeDecimal(const void *bytes, uint32_t n, StringBuffer &out)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    std::vector<unsigned char> number(b, b + n);
    std::vector<uint32_t> chunks; // base 10^9, least significant first
    size_t start = 0;
    while (start < number.size() && number[start] == 0)
        ++start;
    while (start < number.size()) {
        uint64_t remainder = 0;
        for (size_t i = start; i < number.size(); ++i) {
            uint64_t v = (remainder << 8) | number[i];
            number[i] = static_cast<unsigned char>(v / 1000000000u);
            remainder = v % 1000000000u;
        }
        chunks.push_back(static_cast<uint32_t>(remainder));
        while (start < number.size() && number[start] == 0)
            ++start;
    }
    if (chunks.empty())
        return out.appendChar('0');
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%u", chunks.back());
    if (!out.append(digits))
        return false;
    for (size_t i = chunks.size() - 1; i-- > 0;) {
        std::snprintf(digits, sizeof(digits), "%09u", chunks[i]);
        if (!out.append(digits))
            return false;
    }
    return true;
}

bool encodeHex(const unsigned char *bytes, uint32_t n, bool lower, const char *separator, StringBuffer &out)
{
    const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    char block[256];
    uint32_t k = 0;
    uint32_t sepLength = separator == nullptr ? 0 : static_cast<uint32_t>(std::strlen(separator));
    for (uint32_t i = 0; i < n; ++i) {
        if (k + 2 + sepLength > sizeof(block)) {
            if (!out.appendN(block, k))
                return false;
            k = 0;
        }
        if (i != 0 && sepLength != 0) {
            std::memcpy(block + k, separator, sepLength);
            k += sepLength;
        }
        block[k++] = digits[bytes[i] >> 4];
        block[k++] = digits[bytes[i] & 15];
    }
    return out.appendN(block, k);
}

} // namespace vorlane
