// RC2 with an effective key length (RFC 2268) as a cipher of the framework (id 8).
#pragma once

#include <cstdint>

#include "lib/crypto/Cipher.h"

namespace vorlane {

class _voCryptRc2 : public _voCrypt {
public:
    _voCryptRc2();
    ~_voCryptRc2() override;
    bool initCrypt(bool encrypt, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log) override;
    void encryptBlock(const unsigned char *in, unsigned char *out) override;
    void decryptBlock(const unsigned char *in, unsigned char *out) override;

    // Key expansion from raw bytes with the effective key length in bits.
    void expandKey(const unsigned char *key, uint32_t keyBytes, uint32_t effectiveBits);

private:
    uint16_t m_k[64];
};

} // namespace vorlane
