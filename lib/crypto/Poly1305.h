// The Poly1305 one-time authenticator (RFC 8439).
//
// The arithmetic runs on 64-bit limbs (128-bit products); long inputs go eight blocks at a
// time through the 52-bit multiply-add of AVX-512, or four at a time through AVX2, where
// the processor has them (chosen when the key is set), which gives the same tags.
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
    void blocks(const unsigned char *m, uint32_t n, uint64_t hibit);
    // The powers of r for the lane paths, made on their first use per key.
    void preparePowers();
    // Wipes the key and the running state (not the pending input).
    void wipeKey();

    unsigned char m_rKey[16];
    unsigned char m_sKey[16];
    // Clamped r as two 64-bit limbs, and r1 + r1 / 4 (r1 * 2^128 reduced, r1 being a
    // multiple of 4).
    uint64_t m_r[2];
    uint64_t m_rs;
    // The accumulator: two 64-bit limbs and the bits from 2^128 up.
    uint64_t m_h[3];
    // Limb k (r0, r1, r2, 20 r1, 20 r2) of r^(8 - lane), for lanes 0 to 7.
    alignas(64) uint64_t m_powers[5][8];
    // The four-lane path's 26-bit limbs (r0 .. r4, then 5 r1 .. 5 r4) of r^4, r^2, r^3
    // and r^1, in the lane order its loads give (blocks 0, 2, 1, 3 of a group).
    alignas(32) uint64_t m_powers26[9][4];
    bool m_powersReady = false;
    bool m_useIfma = false;
    bool m_useAvx2 = false;
    unsigned char m_buffer[16];
    uint32_t m_pending = 0;
};

} // namespace vorlane
