#include "lib/pubkey/SshWire.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/MpInt.h"

namespace vorlane {

namespace {

constexpr uint32_t kMaxBinaryString = 99000000;
constexpr uint32_t kMaxTextString = 65000;

uint32_t readBe32(const unsigned char *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

} // namespace

bool sshPackDb(const DataBuffer &source, DataBuffer &out)
{
    return out.appendUint32Be(source.getSize()) && out.appendDb(source);
}

bool sshParseUint32(const DataBuffer &blob, uint32_t &offset, uint32_t &value)
{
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
    if (n > blob.getSize() - offset - 4) {
        log.logError("Error 4 parsing binary string");
        return false;
    }
    if (!out.append(blob.getData() + offset + 4, n))
        return false;
    offset += 4 + n;
    return true;
}

bool sshParseString(const DataBuffer &blob, uint32_t &offset, StringBuffer &out)
{
    out.clear();
    uint32_t at = offset, n = 0;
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
    return sshParseBinaryString(blob, offset, bytes, log) &&
           value.setFromBigEndianBytes(bytes.getData(), bytes.getSize());
}

} // namespace vorlane
