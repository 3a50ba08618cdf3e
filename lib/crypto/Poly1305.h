// The Poly1305 one-time authenticator (RFC 8439).
#pragma once

#include <cstdint>

namespace vorlane {

class _voPoly1305 {
public:
    _voPoly1305();
    virtual ~_voPoly1305();

    // Starts a computation with the 32-byte one-time key; false for a null key.
    bool setKey(const unsigned char *key);
    // Absorbs bytes; a null pointer or count 0 does nothing.
    bool update(const unsigned char *data, uint32_t n);
    // Writes the 16-byte tag and wipes the key; false for a null output.
    bool finish(unsigned char *tag);

private:
    void blocks(const unsigned char *m, uint32_t n, uint32_t hibit);
    // Wipes the key and the running state (not the pending input).
    void wipeKey();

    unsigned char m_rKey[16];
    unsigned char m_sKey[16];
    uint32_t m_r[5];
    uint32_t m_s5[4];
    // r^2, for two blocks per step.
    uint32_t m_r2[5];
    uint32_t m_s25[4];
    uint32_t m_h[5];
    unsigned char m_buffer[16];
    uint32_t m_pending = 0;
};

} // namespace vorlane
