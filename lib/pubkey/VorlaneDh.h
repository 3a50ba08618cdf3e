// One finite-field Diffie-Hellman exchange (SSH fixed groups and group exchange, TLS DHE):
// the group, a private exponent x, the public value e = g^x mod p and the shared secret K.
#pragma once

#include "lib/core/VorlaneObject.h"
#include "lib/pubkey/VorlaneBignum.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

class VorlaneDh : public VorlaneObject {
public:
    VorlaneDh();
    ~VorlaneDh() override;

    // The MODP group 14, 16 or 18 of RFC 3526; any other number gives group 2 of RFC 2409.
    bool useOakleyGroup(int group);
    bool setGroup(const VorlaneBignum &p, const VorlaneBignum &g);
    // False when either is empty.
    bool setGroupBytes(const unsigned char *p, uint32_t pLength, const unsigned char *g, uint32_t gLength);
    // Draws x (1 < x < q) from the OS generator and computes e; bits is 1 to 60000.
    bool create_E(int32_t bits, LogBase &log);
    // K = f^x mod p. False when f is outside [2, p - 2]: 0, 1 and p - 1 would force K to
    // a value the peer knows.
    bool computeSharedK(const VorlaneBignum &f);
    // p, g and e as big-endian bytes (the outputs are emptied first).
    bool getServerParams(DataBuffer &p, DataBuffer &g, DataBuffer &e) const;

    VorlaneBignum m_g;
    VorlaneBignum m_p;
    VorlaneBignum m_q; // (p - 1) / 2
    VorlaneBignum m_exponentMask; // 2^bitlen(q) - 1
    VorlaneBignum m_x;
    VorlaneBignum m_e;
    VorlaneBignum m_K;

private:
    bool deriveQAndMask();
};

} // namespace vorlane
