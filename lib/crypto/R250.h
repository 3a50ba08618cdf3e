// The process-wide generator presented through the generator interface, for the
// elliptic-curve code that takes a `_voPrng`. Its bytes are the process-wide generator's
// random bytes, which come from the OS generator.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/crypto/Random.h"

namespace vorlane {

class _voPrngR250 : public _voPrng {
public:
    _voPrngR250();
    ~_voPrngR250() override;

    bool resetState(LogBase &log) override;
    bool addEntropy(const unsigned char *data, uint32_t n, LogBase &log) override;
    bool reseed(LogBase &log) override;
    bool genRandom(uint32_t count, DataBuffer &out, LogBase &log) override;
    bool importEntropy(const StringBuffer &text, LogBase &log) override;
    bool exportEntropy(StringBuffer &out, LogBase &log) override;

private:
    DataBuffer m_entropy;
};

} // namespace vorlane
