/*
 * Hashes a byte run with the hash named by hashName, encodes the digest as text in the named
 * encoding and logs it as a data line under tag; a muted log skips the hashing and reports
 * success.
 */
#include "lib/crypto/LogBaseHash.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"

namespace vorlane {

bool logDataHashOfBytes(LogBase &log, const char *tag, const char *hashName, const char *encodingName,
                        const void *bytes, uint32_t n)
{
    if (log.isMuted())
        return true;
    int id = _voHash::hashIdFromName(hashName);
    DataBuffer digest;
    if (!_voHash::hashToBuffer(bytes, n, id, digest))
        return false;
    StringBuffer sb;
    if (!DataBuffer::encodeData(encodingName, digest.getData(), digest.getSize(), sb))
        return false;
    return log.logData(tag, sb.getString());
}

} // namespace vorlane
