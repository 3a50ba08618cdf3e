// Code-page conversion, UTF-8 and high-byte tests, encoded words and text files for
// StringBuffer: the operations that need the converter of this module.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/UnicodeHelpers.h"

#include <cstring>

namespace vorlane {

namespace {

// Replaces the text by converted bytes (trailing NULs dropped), keeping the memory.
void refill(StringBuffer &sb, const DataBuffer &db)
{
    // Keeping the memory means a refill of about the same size usually needs no new block.
    // Trailing NUL bytes of the converter's output are left out of the length. If the append
    // fails, the buffer is left empty.
    sb.clearKeepMemory();
    uint32_t n = db.getSize();
    while (n != 0 && db.getData()[n - 1] == 0)
        --n;
    if (n != 0)
        sb.appendN(db.getData(), n);
}

bool isAsciiSuperset(int32_t cp)
{
    // Target code pages treated as byte-for-byte supersets of the source in convertEncoding's
    // first shortcut. Nothing else uses this list.
    return (cp >= 1250 && cp <= 1258) || (cp >= 28591 && cp <= 28605) || cp == 65001;
}

} // namespace

bool StringBuffer::convertEncoding(int32_t fromCodePage, int32_t toCodePage, LogBase &log)
{
    // An empty text, a zero code page on either side, or equal pages return true and leave the
    // text untouched.
    if (getSize() == 0 || fromCodePage == 0 || toCodePage == 0 || fromCodePage == toCodePage)
        return true;
    if (fromCodePage == 20127 && isAsciiSuperset(toCodePage))
        return true;
    // is7bit(0) scans the whole length, so a single byte at or above 0x80 sends the text through
    // the converter.
    if (fromCodePage == 437 && (toCodePage == 1252 || toCodePage == 28591 || toCodePage == 65001) && is7bit(0))
        return true;
    EncodingConvert conv;
    DataBuffer out;
    // The converter reads the live text. It is replaced only afterwards, and it is replaced even
    // when ok is false, with whatever bytes the converter produced.
    const bool ok = conv.EncConvert(fromCodePage, toCodePage, reinterpret_cast<const unsigned char *>(getString()),
                                    getSize(), out, log);
    refill(*this, out);
    return ok;
}

namespace {

// Converts the text to or from the ANSI code page in place.
bool convertAnsi(StringBuffer &sb, bool fromAnsi, int32_t codePage, LogBase &log)
{
    EncodingConvert conv;
    DataBuffer out;
    // The reserve only spares early growth when the output is about as long as the input; its
    // result is not checked.
    out.ensureCapacity(sb.getSize() + 32);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(sb.getString());
    const bool ok = fromAnsi ? conv.convertFromAnsi(codePage, p, sb.getSize(), out, log)
                             : conv.convertToAnsi(codePage, p, sb.getSize(), out, log);
    refill(sb, out);
    return ok;
}

} // namespace

bool StringBuffer::convertFromAnsi(int32_t codePage)
{
    LogNull log;
    return convertAnsi(*this, true, codePage, log);
}

bool StringBuffer::convertToAnsi(int32_t codePage)
{
    LogNull log;
    return convertAnsi(*this, false, codePage, log);
}

bool StringBuffer::convertAnsiToUtf8(LogBase &log) { return convertAnsi(*this, true, 65001, log); }

bool StringBuffer::convertUtf8ToAnsi()
{
    return convertToAnsi(65001);
}

bool StringBuffer::is7bit(uint32_t n) const
{
    const uint32_t len = getSize();
    // Example: with length 10, n 4 checks bytes 0 to 3, while n 0 or n 20 checks all 10. An empty
    // text gives true.
    const uint32_t count = n == 0 || n > len ? len : n;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(getString());
    for (uint32_t i = 0; i < count; ++i)
        if (p[i] >= 0x80)
            return false;
    return true;
}

bool StringBuffer::isValidUtf8() const
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(getString());
    // DEL is refused only inside the same 131,072-byte window that is passed to the library
    // validator on the next line.
    const uint32_t limit = getSize() < 131072 ? getSize() : 131072;
    for (uint32_t i = 0; i < limit; ++i)
        if (p[i] == 0x7F)
            return false;
    return vorlane::isValidUtf8(p, getSize(), 131072);
}

void StringBuffer::countHighBytes(uint32_t &outHigh, uint32_t &outSubset) const
{
    outHigh = 0;
    outSubset = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(getString());
    for (uint32_t i = 0; i < getSize(); ++i) {
        const unsigned char b = p[i];
        if (b < 0x80)
            continue;
        ++outHigh;
        // Example: the bytes 85 A9 give outHigh 2 and outSubset 1, since 0xA9 falls between the
        // ranges 0xA4-0xA8 and 0xAA-0xAD.
        if (b == 0x81 || b == 0x83 || (b >= 0x85 && b <= 0x8C) || (b >= 0xA4 && b <= 0xA8) ||
            (b >= 0xAA && b <= 0xAD) || (b >= 0xAF && b <= 0xBF))
            ++outSubset;
    }
}

bool StringBuffer::decodeEncodedWords(LogBase &log)
{
    // Without a '?' the text cannot hold an encoded word, so no decoder is built. The result is
    // true on every path.
    if (!containsChar('?'))
        return true;
    ContentCoding coding;
    // A '?' alone is not enough: the decoder runs only on a B or Q marker in either case.
    // Otherwise the text stays as it is.
    if (containsSubstring("?B?") || containsSubstring("?b?"))
        coding.qbDecodeToUtf8(*this, log);
    if (containsSubstring("?Q?") || containsSubstring("?q?"))
        coding.qbDecodeToUtf8(*this, log);
    return true;
}

} // namespace vorlane
