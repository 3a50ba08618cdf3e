// The ARC4 stream cipher as a cipher of the framework (id 9), with the optional discard of
// the first 1536 key-stream bytes, and a one-shot helper for callers that need no framework.
#pragma once

#include <cstdint>

#include "lib/crypto/Cipher.h"

namespace vorlane {

class _voCryptArc4 : public _voCrypt {
public:
    _voCryptArc4() : _voCrypt(kCryptArc4, "arc4", 1, 1) {}
    bool initCrypt(bool encrypt, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log) override;
    bool encryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                       LogBase &log) override;
    bool decryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                       LogBase &log) override;

    // Key schedule and key stream on a bare state.
    static void keySchedule(_voArc4Context &state, const unsigned char *key, uint32_t keyBytes);
    static void xorKeyStream(_voArc4Context &state, unsigned char *data, uint32_t n);

    // One-shot ARC4: appends the n bytes transformed under the key (1 to 256 bytes) to out.
    // Encryption and decryption are the same operation. False for an empty or longer key.
    static bool arc4Transform(const unsigned char *key, uint32_t keyBytes, const unsigned char *data, uint32_t n,
                              DataBuffer &out);
};

} // namespace vorlane
