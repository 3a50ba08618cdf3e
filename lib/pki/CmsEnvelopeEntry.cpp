#include "lib/pki/MsCryptoApi.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"

namespace vorlane {

bool createEnvelopedDer(const unsigned char *, uint32_t, ExtPtrArray &, DataBuffer &out, LogBase &log)
{
    out.clear();
    log.logError("CMS enveloping is not available.");
    return false;
}

} // namespace vorlane
