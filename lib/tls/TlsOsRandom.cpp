/*
 * Appends count bytes from getEntropy into reserved tail space of out; a zero count succeeds
 * without touching out.
 */
#include "lib/tls/TlsOsRandom.h"

#include "lib/core/DataBuffer.h"

namespace vorlane {

bool TlsOsRandom::genRandom(uint32_t count, DataBuffer &out, LogBase &log)
{
    if (count == 0)
        return true;
    unsigned char *p = out.getAppendSpace(count);
    if (p == nullptr || !getEntropy(static_cast<int32_t>(count), p, log))
        return false;
    return out.addToSize(count);
}

} // namespace vorlane
