// The settings of one symmetric operation: mode, padding, key, IV, additional data, tag and
// the per-algorithm extras. Reusable across operations once IV and tag are set again.
#pragma once

#include <cstdint>

#include "lib/core/DataBuffer.h"

namespace vorlane {

class _voSymSettings {
public:
    _voSymSettings();
    virtual ~_voSymSettings();
    _voSymSettings(const _voSymSettings &) = delete;
    _voSymSettings &operator=(const _voSymSettings &) = delete;

    // Normalises the key length for the algorithm, stores it and returns it.
    int32_t setKeyLength(int32_t bits, int32_t algorithmId);
    // Keeps the first 16 bytes (zero-padded to 16) and records the given length.
    void setIv(const DataBuffer &iv);
    void setIvBytes(const unsigned char *iv, uint32_t n);
    // The IV after zero bytes have made it at least n bytes long; null when n is below 2.
    const unsigned char *getIvPadded(uint32_t n);
    // The key becomes the 32-byte pass-phrase key of the text; the key length stays.
    void setKeyFromPassphrase(const char *passphrase);
    void setKeyBytes(const unsigned char *key, uint32_t n);

    int32_t m_cipherMode = 0;
    int32_t m_paddingScheme = 0;
    int32_t m_keyLength = 256;
    DataBuffer m_key;
    // The length given to setIv/setIvBytes; GCM hashes that many IV bytes (0 means no IV), so
    // set the IV through those setters rather than filling m_iv directly.
    uint32_t m_ivLength = 0;
    DataBuffer m_iv;
    DataBuffer m_aad;
    DataBuffer m_tag;
    uint32_t m_initialCounter = 0;
    unsigned char m_xtsKey2[32];
    bool m_xtsTweakFromUnitNumber = true;
    uint64_t m_xtsDataUnitNumber = 0;
    unsigned char m_xtsTweak[16];
    uint32_t m_rc2EffectiveBits = 128;
    bool m_arc4Drop = false;
};

} // namespace vorlane
