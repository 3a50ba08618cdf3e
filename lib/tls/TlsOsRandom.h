// A random source for key generation that draws every byte from the operating system's
// generator (key shares and ephemeral keys are secret material).
#pragma once

#include "lib/crypto/Random.h"

namespace vorlane {

class TlsOsRandom : public _voPrng {
public:
    bool genRandom(uint32_t count, DataBuffer &out, LogBase &log) override;
};

} // namespace vorlane
