#include "lib/crypto/Random.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "platform/posix/System.h"

namespace vorlane {

bool getEntropy(int32_t count, unsigned char *buffer, LogBase &log)
{
    if (count < 0 || buffer == nullptr)
        return false;
    LogContextExitor lc(log, "getEntropy");
    if (count == 0)
        return true;
    return platform::osRandomBytes(buffer, static_cast<size_t>(count));
}

_voPrng::_voPrng() = default;
_voPrng::~_voPrng() = default;

bool _voPrng::resetState(LogBase &) { return false; }
bool _voPrng::addEntropy(const unsigned char *, uint32_t, LogBase &) { return false; }
bool _voPrng::reseed(LogBase &) { return false; }
bool _voPrng::genRandom(uint32_t, DataBuffer &, LogBase &) { return false; }
bool _voPrng::importEntropy(const StringBuffer &, LogBase &) { return false; }
bool _voPrng::exportEntropy(StringBuffer &out, LogBase &)
{
    out.clear();
    return false;
}

} // namespace vorlane
