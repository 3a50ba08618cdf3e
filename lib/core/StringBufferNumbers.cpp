// StringBuffer: numbers, hexadecimal, base64, UUIDs and Windows error texts.
#include "lib/core/StringBuffer.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/StringCoding.h"
#include "lib/core/WindowsErrorCodes.h"
#include "platform/posix/System.h"

#include <cstring>

namespace vorlane {

namespace {

// The texts of the system message table for the codes the library reports. Codes not listed
// have no text, as on a system whose table lacks them.
struct WindowsErrorText {
    uint32_t code;
    const char *text;
};

// appendWindowsError searches this table from the top and takes the first entry whose code
// matches; each text ends in CR LF, which that method's trim removes again.
const WindowsErrorText kWindowsErrors[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {16, "The directory cannot be removed.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {18, "There are no more files.\r\n"},
    {19, "The media is write protected.\r\n"},
    {21, "The device is not ready.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {10054, "An existing connection was forcibly closed by the remote host.\r\n"},
    {10060, "A connection attempt failed because the connected party did not properly respond after a "
            "period of time, or established connection failed because connected host has failed to respond.\r\n"},
    {10061, "No connection could be made because the target machine actively refused it.\r\n"},
};

// The bytes appendWindowsError strips from both ends of the buffer: space, tab, CR and LF.
bool isTrimByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Digit value as the hex decoder reads it: no validation, modulo 256.
inline unsigned char hexDigitValue(unsigned char c)
{
    // Upper-case letters fall through to the third test: 'A' is 65, and 65 - 55 = 10. Every other
    // byte above '9' takes that path as well, so 'g' (103) gives 48, and a byte below '0' wraps in
    // the unsigned subtraction.
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c > '9')
        return static_cast<unsigned char>(c - 55);
    return static_cast<unsigned char>(c - 48);
}

} // namespace

// Widths 2, 4 and 8 print exactly that many of the lowest digits, zero-padded and cutting off
// higher ones; any other width prints without leading zeros but at least one digit. For 0x1A3 in
// upper case, width 2 gives "A3", width 4 gives "01A3" and width 0 gives "1A3"; value 0 with width
// 0 gives "0".
bool StringBuffer::appendHex(uint32_t value, bool lowerCase, int width)
{
    const char *digits = lowerCase ? kHexDigitsLower : kHexDigitsUpper;
    char text[9];
    int n = 0;
    if (width == 2 || width == 4 || width == 8) {
        for (int i = width - 1; i >= 0; --i)
            text[n++] = digits[(value >> (4 * i)) & 15];
    } else {
        bool started = false;
        for (int i = 7; i >= 0; --i) {
            uint32_t d = (value >> (4 * i)) & 15;
            if (d != 0 || started || i == 0) {
                text[n++] = digits[d];
                started = true;
            }
        }
    }
    return appendRaw(text, static_cast<uint32_t>(n));
}

bool StringBuffer::appendNameIntValue(const char *name, int32_t value)
{
    if (!append(name) || !appendChar('='))
        return false;
    return appendInt(value);
}

// Writes name="value", putting a backslash before each double quote in value and copying every
// other byte unchanged; a null value gives name="". For name k and value a"b the text gains
// k="a\"b".
bool StringBuffer::appendNameValueQuoted(const char *name, const char *value)
{
    // Built aside: name or value may point into this very text, which growth moves.
    StringBuffer pair;
    if (!pair.append(name) || !pair.appendChar2('=', '"'))
        return false;
    for (const char *p = value; p != nullptr && *p != '\0'; ++p) {
        if (*p == '"' ? !pair.appendChar2('\\', '"') : !pair.appendChar(*p))
            return false;
    }
    return pair.appendChar('"') && appendSb(pair);
}

bool StringBuffer::appendWindowsError(uint32_t code)
{
    const char *text = "x";
    for (const WindowsErrorText &e : kWindowsErrors) {
        if (e.code == code) {
            text = e.text;
            break;
        }
    }
    if (!append(text))
        return false;
    // The whole buffer, not only the message, loses its surrounding white space.
    uint32_t end = m_length;
    while (end != 0 && isTrimByte(m_text[end - 1]))
        --end;
    uint32_t start = 0;
    while (start < end && isTrimByte(m_text[start]))
        ++start;
    // Cutting the end first bounds the leading scan, so a buffer of only blanks ends with start
    // equal to end and becomes empty; the memmove runs only when there are leading blanks.
    if (start != 0)
        std::memmove(m_text, m_text + start, end - start);
    m_length = end - start;
    m_text[m_length] = '\0';
    return true;
}

bool StringBuffer::appendLastError() { return appendWindowsError(lastWindowsErrorCode()); }

// Reads optional spaces or tabs, one optional sign, then digits up to the first other byte: "-12x"
// gives -12 and "abc" gives 0. Digits gather in unsigned 32-bit arithmetic, so a longer number
// wraps modulo 2^32 before the cast to signed.
int32_t StringBuffer::intValue() const
{
    const char *p = m_text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = v * 10u + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(negative ? 0u - v : v);
}

// Same scan as intValue, but a leading minus gives 0 whatever follows, and "+7" gives 7; digits
// past the 32-bit range wrap the same way.
uint32_t StringBuffer::uintValue() const
{
    const char *p = m_text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '-')
        return 0;
    if (*p == '+')
        ++p;
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = v * 10u + static_cast<uint32_t>(*p - '0');
    return v;
}

// Each byte becomes two upper-case digits, with a space before each when spaceBefore is set:
// {0x0A, 0xFF} gives " 0A FF". Null or empty input appends nothing and succeeds.
bool StringBuffer::appendHexBytes(const void *bytes, uint32_t n, bool spaceBefore)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    if (b == nullptr || n == 0)
        return true;
    char block[255];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A byte adds at most three characters, so the block is flushed before those could pass
        // its 255 bytes.
        if (k + 3 > sizeof(block)) {
            if (!appendRaw(block, k))
                return false;
            k = 0;
        }
        if (spaceBefore)
            block[k++] = ' ';
        block[k++] = kHexDigitsUpper[b[i] >> 4];
        block[k++] = kHexDigitsUpper[b[i] & 15];
    }
    return appendRaw(block, k);
}

// Upper-case pairs with a space after every second byte and a newline after every sixteenth: bytes
// 00 01 02 03 give "0001 0203 " with a trailing space, and sixteen bytes end in a newline instead.
bool StringBuffer::appendHexDump(const void *bytes, uint32_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    if (b == nullptr || n == 0)
        return true;
    char block[128];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (k + 3 > sizeof(block)) {
            if (!appendRaw(block, k))
                return false;
            k = 0;
        }
        block[k++] = kHexDigitsUpper[b[i] >> 4];
        block[k++] = kHexDigitsUpper[b[i] & 15];
        uint32_t position = i + 1;
        if (position % 16 == 0)
            block[k++] = '\n';
        else if (position % 2 == 0)
            block[k++] = ' ';
    }
    return appendRaw(block, k);
}

// Appends to db the bytes a hex text stands for; null, zero length or an empty C string append
// nothing. A leading "0x" (lower-case x only) is skipped, and for an odd count the first digit
// forms a byte alone: "0xabc" gives 0x0A then 0xBC. Output gathers in 500-byte blocks, each handed
// to db.append when full.
bool StringBuffer::decodeHexInto(const char *text, uint32_t n, DataBuffer &db)
{
    if (text == nullptr || n == 0 || *text == '\0')
        return true;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    if (n > 1 && p[0] == '0' && p[1] == 'x') {
        p += 2;
        n -= 2;
    }
    if (n == 0)
        return true;
    unsigned char block[500];
    uint32_t k = 0;
    if (n & 1) {
        // A text of one digit gives nothing; otherwise the odd digit is a byte on its own.
        if (n == 1)
            return true;
        block[k++] = hexDigitValue(p[0]);
        ++p;
        --n;
    }
    for (uint32_t i = 0; i < n; i += 2) {
        block[k++] = static_cast<unsigned char>(16 * hexDigitValue(p[i]) + hexDigitValue(p[i + 1]));
        if (k == sizeof(block)) {
            if (!db.append(block, k))
                return false;
            k = 0;
        }
    }
    return db.append(block, k);
}

bool StringBuffer::decodeHex(DataBuffer &db) const { return decodeHexInto(m_text, m_length, db); }

// Makes an odd-length hex text even with a leading zero, so "ABC" becomes "0ABC" and decodes to
// 0x0A, 0xBC.
bool StringBuffer::prependZeroIfOdd()
{
    if ((m_length & 1) == 0)
        return true;
    return prepend("0");
}

bool StringBuffer::appendBase64(const void *bytes, uint32_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    if (b == nullptr || n == 0)
        return true;
    // Four characters per started group of three bytes, padding included: n = 5 gives (5 + 2) / 3
    // * 4 = 8. The 64-bit arithmetic keeps a large n from wrapping before the limit test.
    uint64_t textLength = (static_cast<uint64_t>(n) + 2) / 3 * 4;
    if (textLength > 0xFFFFFFF0u || !ensureRoom(static_cast<uint32_t>(textLength)))
        return false;
    // The encoder returns its character count and writes no terminator, hence the next line.
    m_length += base64EncodeGroups(b, n, kBase64Alphabet, m_text + m_length);
    m_text[m_length] = '\0';
    return true;
}

// Maps only the two characters in which the URL alphabet differs; no '=' padding is added, so an
// unpadded input stays unpadded.
void StringBuffer::base64UrlToStd()
{
    for (uint32_t i = 0; i < m_length; ++i) {
        if (m_text[i] == '-')
            m_text[i] = '+';
        else if (m_text[i] == '_')
            m_text[i] = '/';
    }
}

bool StringBuffer::appendRandomUuid()
{
    unsigned char b[16];
    // The identifiers are not secrets, but the kernel generator is the best source at hand;
    // a second try, then zeros, keep the call from ever failing.
    if (!platform::osRandomBytes(b, sizeof(b)) && !platform::osRandomBytes(b, sizeof(b)))
        std::memset(b, 0, sizeof(b));
    // Sets the version 4 layout: the top two bits of byte 8 become 10 and the high nibble of byte
    // 6 becomes 4.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    char text[37];
    uint32_t k = 0;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form, 36 characters; appendRaw
        // takes the count, so the 37th byte of text stays unused.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[k++] = '-';
        text[k++] = kHexDigitsLower[b[i] >> 4];
        text[k++] = kHexDigitsLower[b[i] & 15];
    }
    appendRaw(text, k);
    return true;
}

} // namespace vorlane
