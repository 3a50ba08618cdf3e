#include "lib/pki/TimestampToken.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"

namespace vorlane {

bool getTimestampToken(ClsJsonObject &, const DataBuffer &, _clsCades &, DataBuffer &tokenDer,
                       LogBase &log) {
    tokenDer.clear();
    log.logError("Time-stamp requests are not available.");
    return false;
}

} // namespace vorlane
