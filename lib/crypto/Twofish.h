// Twofish (128-, 192- and 256-bit keys) as a cipher of the framework (id 4).
#pragma once

#include <cstdint>

#include "lib/crypto/Cipher.h"

namespace vorlane {

class _voCryptTwofish : public _voCrypt {
public:
    _voCryptTwofish();
    ~_voCryptTwofish() override;
    bool initCrypt(bool encrypt, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log) override;
    void encryptBlock(const unsigned char *in, unsigned char *out) override;
    void decryptBlock(const unsigned char *in, unsigned char *out) override;

private:
    uint32_t m_k[40];
    uint32_t m_sbox[4][256]; // key-dependent S-boxes combined with the MDS matrix
};

} // namespace vorlane
