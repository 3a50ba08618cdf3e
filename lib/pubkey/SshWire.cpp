/*
 * Reads and writes the SSH wire forms: length-prefixed strings, big-endian 32-bit values, single
 * bytes and mpints. Writers only append to a DataBuffer. Parsers take a blob and an offset, and
 * they move the offset past a field only after its bytes have been read in full, so calls can be
 * chained on one offset. Lengths read from the blob are checked against the bytes that remain
 * before anything is copied, and also against fixed caps for binary and text strings. An mpint
 * travels as an SSH string, so sshPackBignum and sshParseMpint are built on the string routines.
 */
#include "lib/pubkey/SshWire.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pubkey/VorlaneBignum.h"
#include "lib/pubkey/MpInt.h"

#include <cstring>

namespace vorlane {

namespace {

// Checked before the remaining-bytes test, so an absurd length gets its own error number, apart
// from a truncated string.
constexpr uint32_t kMaxBinaryString = 99000000;
// Cap used by sshParseString, so text fields stay far smaller than binary ones.
constexpr uint32_t kMaxTextString = 65000;

// The caller must ensure four readable bytes; for example, 00 00 01 02 gives 258.
uint32_t readBe32(const unsigned char *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

} // namespace

bool sshPackDb(const DataBuffer &source, DataBuffer &out)
{
    // The length is the source's whole size, so an empty source writes only four zero bytes.
    return out.appendUint32Be(source.getSize()) && out.appendDb(source);
}

bool sshPackByte(uint8_t value, DataBuffer &out) { return out.appendByte(value); }

bool sshPackUint32(uint32_t value, DataBuffer &out) { return out.appendUint32Be(value); }

bool sshPackBinaryString(const void *bytes, uint32_t n, DataBuffer &out)
{
    if (!out.appendUint32Be(n))
        return false;
    // A zero-length string is just its four-byte length, so no empty append is attempted.
    return n == 0 || out.append(bytes, n);
}

bool sshPackString(const char *text, DataBuffer &out)
{
    const char *t = text != nullptr ? text : "";
    // The length comes from strlen, so the terminating NUL is not sent.
    return sshPackBinaryString(t, static_cast<uint32_t>(strlen(t)), out);
}

bool sshPackSb(const StringBuffer &text, DataBuffer &out)
{
    return sshPackBinaryString(text.getString(), text.getSize(), out);
}

bool sshPackMpint(const unsigned char *magnitude, uint32_t n, DataBuffer &out)
{
    while (n > 0 && *magnitude == 0) {
        ++magnitude;
        --n;
    }
    if (n == 0)
        return out.appendUint32Be(0);
    // Example: magnitude 00 80 (n 2) loses its zero byte, and 80 has its top bit set, so the
    // output is 00 00 00 02 00 80; the pad keeps a positive value from reading as negative.
    const bool pad = (magnitude[0] & 0x80) != 0;
    if (!out.appendUint32Be(n + (pad ? 1 : 0)))
        return false;
    if (pad && !out.appendByte(0))
        return false;
    return out.append(magnitude, n);
}

bool sshPackBignum(const VorlaneBignum &value, DataBuffer &out)
{
    DataBuffer mpint;
    mpint.setSecure(true);
    // sshPackDb still runs when this fails, writing whatever the mpint buffer holds.
    const bool converted = value.appendSshMpint(mpint);
    // Zero has no magnitude bytes: its empty mpint is written, and the caller told.
    const bool written = sshPackDb(mpint, out);
    return converted && written && mpint.getSize() != 0;
}

bool sshParseByte(const DataBuffer &blob, uint32_t &offset, uint8_t &value)
{
    // An offset at or past the end leaves no byte to read; the offset advances by one only on
    // success.
    if (offset >= blob.getSize())
        return false;
    value = blob.getData()[offset++];
    return true;
}

bool sshParseBool(const DataBuffer &blob, uint32_t &offset, bool &value)
{
    uint8_t b = 0;
    if (!sshParseByte(blob, offset, b))
        return false;
    // Any nonzero byte reads as true, not only 1.
    value = b != 0;
    return true;
}

bool sshParseBytes(const DataBuffer &blob, uint32_t &offset, uint32_t count, DataBuffer &out)
{
    out.clear();
    // The offset test runs first so the subtraction cannot underflow, and count is compared with
    // the remaining size rather than with offset + count, so the sum cannot wrap past the check.
    if (offset > blob.getSize() || count > blob.getSize() - offset)
        return false;
    if (!out.append(blob.getData() + offset, count))
        return false;
    offset += count;
    return true;
}

bool sshParseXString(const DataBuffer &blob, uint32_t &offset, XString &out)
{
    // Cleared first, so a failed parse leaves out empty.
    out.clear();
    StringBuffer text;
    if (!sshParseString(blob, offset, text))
        return false;
    return out.appendUtf8(text.getString());
}

bool sshParseUint32(const DataBuffer &blob, uint32_t &offset, uint32_t &value)
{
    // The first test keeps getSize() - offset from wrapping when offset lies past the end.
    if (offset >= blob.getSize() || blob.getSize() - offset < 4)
        return false;
    value = readBe32(blob.getData() + offset);
    offset += 4;
    return true;
}

bool sshParseBinaryString(const DataBuffer &blob, uint32_t &offset, DataBuffer &out, LogBase &log)
{
    out.clear();
    if (offset >= blob.getSize()) {
        log.logError("Error 1 parsing binary string");
        return false;
    }
    if (blob.getSize() - offset < 4) {
        log.logError("Error 2 parsing binary string");
        return false;
    }
    const uint32_t n = readBe32(blob.getData() + offset);
    if (n > kMaxBinaryString) {
        log.logError("Error 3 parsing binary string");
        return false;
    }
    // Subtracting 4 is sound here because the check above left at least four bytes after offset.
    if (n > blob.getSize() - offset - 4) {
        log.logError("Error 4 parsing binary string");
        return false;
    }
    if (!out.append(blob.getData() + offset + 4, n))
        return false;
    // The offset moves only after the copy succeeds.
    offset += 4 + n;
    return true;
}

bool sshParseString(const DataBuffer &blob, uint32_t &offset, StringBuffer &out)
{
    out.clear();
    // Works on the copy at, so offset changes only when the whole string has been read; a string
    // that is too long or truncated leaves offset where it was.
    uint32_t at = offset, n = 0;
    // After sshParseUint32 succeeds, at is at most the size, so blob.getSize() - at cannot wrap.
    if (!sshParseUint32(blob, at, n) || n > kMaxTextString || n > blob.getSize() - at)
        return false;
    if (!out.appendN(blob.getData() + at, n))
        return false;
    offset = at + n;
    return true;
}

bool sshParseMpint(const DataBuffer &blob, uint32_t &offset, mp_int &value, LogBase &log)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    // The offset is already past the string even when the conversion fails.
    return sshParseBinaryString(blob, offset, bytes, log) &&
           value.setFromBigEndianBytes(bytes.getData(), bytes.getSize());
}

} // namespace vorlane
