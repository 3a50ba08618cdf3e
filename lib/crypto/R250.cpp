/*
 * Hands the generator interface on to the process-wide generator in GlobalRandom: generation,
 * import and export go straight to it. Entropy added through this object collects in a secure
 * buffer until reseed passes it over.
 */
#include "lib/crypto/R250.h"

#include "lib/core/StringBuffer.h"
#include "lib/crypto/GlobalRandom.h"

namespace vorlane {

_voPrngR250::_voPrngR250() { m_entropy.setSecure(true); }
_voPrngR250::~_voPrngR250() = default;

bool _voPrngR250::resetState(LogBase &) { return true; }

bool _voPrngR250::addEntropy(const unsigned char *data, uint32_t n, LogBase &) { return m_entropy.append(data, n); }

bool _voPrngR250::reseed(LogBase &)
{
    const bool ok = GlobalRandom::reseedFromEntropy(m_entropy);
    // The buffer is wiped whether or not the reseed succeeded, so the same bytes are never passed
    // over a second time.
    m_entropy.secureClear();
    return ok;
}

bool _voPrngR250::genRandom(uint32_t count, DataBuffer &out, LogBase &log)
{
    return GlobalRandom::genRandomBytesLogged(count, out, log);
}

bool _voPrngR250::importEntropy(const StringBuffer &text, LogBase &log)
{
    return GlobalRandom::importEntropyBase64(text, log);
}

bool _voPrngR250::exportEntropy(StringBuffer &out, LogBase &) { return GlobalRandom::exportStateDigest(out); }

} // namespace vorlane
