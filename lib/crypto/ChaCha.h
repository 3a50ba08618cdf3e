// ChaCha20 (RFC 8439 layout: 32-bit block counter, 96-bit nonce) as a cipher of the framework
// (ids 12 and 444), and the ChaCha20-Poly1305 AEAD when the settings' mode is 7.
#pragma once

#include <cstdint>

#include "lib/crypto/Cipher.h"
#include "lib/crypto/Poly1305.h"

namespace vorlane {

class _voCryptChaCha : public _voCrypt {
public:
    explicit _voCryptChaCha(int32_t id = kCryptChaCha);
    ~_voCryptChaCha() override;

    bool initCrypt(bool encrypt, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log) override;
    bool encryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                       LogBase &log) override;
    bool decryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                       LogBase &log) override;
    bool aead_encrypt_setup(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log) override;
    bool aead_encrypt_finalize(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log) override;
    bool aead_decrypt_setup(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log) override;
    bool aead_decrypt_finalize(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log) override;

    // The ChaCha20 block function: 20 rounds over the input words, added back, serialised.
    static void block(const uint32_t *input, unsigned char *out64);
    // XORs n bytes with the key stream from the state's block counter (words 12 and 13, as
    // one 64-bit counter) on, several blocks at a time where the processor allows; the
    // counter moves past every block begun.
    static void xorBlocks(uint32_t *state, const unsigned char *src, unsigned char *dst, uint32_t n);

private:
    bool transform(bool encrypt, _voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out);
    bool aeadSetup(_voSymSettings &settings, LogBase &log);
    bool aeadTag(_voSymSettings &settings, unsigned char *tag);

    bool m_aead = false;
    uint64_t m_textLength = 0;
    _voPoly1305 m_poly;
    [[maybe_unused]] uint32_t m_nonceBits = 96;
};

} // namespace vorlane
