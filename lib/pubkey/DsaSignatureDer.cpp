#include "lib/pubkey/DsaSignatureDer.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/pubkey/MpInt.h"

namespace vorlane {

namespace {

bool appendLength(uint32_t n, DataBuffer &out)
{
    if (n < 0x80)
        return out.appendByte(static_cast<uint8_t>(n));
    if (n < 0x100)
        return out.appendByte(0x81) && out.appendByte(static_cast<uint8_t>(n));
    return out.appendByte(0x82) && out.appendUint16Be(static_cast<uint16_t>(n));
}

// Reads a tag and a minimal definite length; pos moves to the content.
bool readHeader(const unsigned char *bytes, uint32_t n, uint32_t &pos, uint8_t tag, uint32_t &length)
{
    if (pos + 2 > n || bytes[pos] != tag)
        return false;
    const uint8_t first = bytes[pos + 1];
    pos += 2;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x81) {
        if (pos + 1 > n || bytes[pos] < 0x80)
            return false;
        length = bytes[pos++];
    } else if (first == 0x82) {
        if (pos + 2 > n || bytes[pos] == 0)
            return false;
        length = (uint32_t(bytes[pos]) << 8) | bytes[pos + 1];
        pos += 2;
    } else {
        return false;
    }
    return length <= n - pos;
}

bool readInteger(const unsigned char *bytes, uint32_t n, uint32_t &pos, mp_int &value)
{
    uint32_t length = 0;
    if (!readHeader(bytes, n, pos, 0x02, length) || length == 0)
        return false;
    const unsigned char *c = bytes + pos;
    // Negative, or a pad octet that is not needed.
    if ((c[0] & 0x80) != 0 || (length > 1 && c[0] == 0 && (c[1] & 0x80) == 0))
        return false;
    pos += length;
    return value.setFromBigEndianBytes(c, length);
}

} // namespace

bool encodeDsaSignatureDer(const mp_int &r, const mp_int &s, DataBuffer &out)
{
    DataBuffer rb, sb, body;
    if (!mp_int::appendMpintBody(r, rb) || !mp_int::appendMpintBody(s, sb))
        return false;
    if (rb.getSize() == 0 && !rb.appendByte(0))
        return false;
    if (sb.getSize() == 0 && !sb.appendByte(0))
        return false;
    bool good = body.appendByte(0x02) && appendLength(rb.getSize(), body) && body.appendDb(rb) &&
                body.appendByte(0x02) && appendLength(sb.getSize(), body) && body.appendDb(sb);
    return good && out.appendByte(0x30) && appendLength(body.getSize(), out) && out.appendDb(body);
}

bool decodeDsaSignatureDer(const unsigned char *bytes, uint32_t n, mp_int &r, mp_int &s, LogBase &log)
{
    uint32_t pos = 0, length = 0;
    if (bytes == nullptr || !readHeader(bytes, n, pos, 0x30, length) || pos + length != n) {
        log.logError("Failed to ASN.1 decode DSA signature");
        return false;
    }
    if (!readInteger(bytes, n, pos, r)) {
        log.logError("ASN.1 structure is invalid (2)");
        return false;
    }
    if (!readInteger(bytes, n, pos, s)) {
        log.logError("ASN.1 structure is invalid (4)");
        return false;
    }
    if (pos != n) {
        log.logError("Failed to ASN.1 decode DSA signature");
        return false;
    }
    return true;
}

} // namespace vorlane
