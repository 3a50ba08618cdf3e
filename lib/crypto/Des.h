// DES and triple DES (encrypt-decrypt-encrypt, two or three keys) as a cipher of the
// framework (ids 7 and 777); the key length in the settings picks the form.
#pragma once

#include <cstdint>

#include "lib/crypto/Cipher.h"

namespace vorlane {

class _voCryptDes : public _voCrypt {
public:
    explicit _voCryptDes(int32_t id = kCryptDes);
    ~_voCryptDes() override;
    bool initCrypt(bool encrypt, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log) override;
    void encryptBlock(const unsigned char *in, unsigned char *out) override;
    void decryptBlock(const unsigned char *in, unsigned char *out) override;
    bool isTriple() const { return m_triple; }

private:
    void run(const uint32_t *keys, const unsigned char *in, unsigned char *out) const;

    // Per pass 16 rounds of two words (the 48-bit round key as eight 6-bit groups).
    uint32_t m_enc[96];
    uint32_t m_dec[96];
    bool m_triple = false;
};

} // namespace vorlane
