#include "lib/crypto/Poly1305.h"

#include <cstring>

#include "lib/core/MemUtils.h"
#include "lib/crypto/HashBytes.h"

namespace vorlane {

namespace {

// Carries the five column sums into 26-bit limbs; the carry out of the top limb wraps
// round times 5 (2^130 = 5 mod p), which leaves the result partially carried.
__attribute__((always_inline)) inline void carryLimbs(uint64_t d0, uint64_t d1, uint64_t d2, uint64_t d3,
                                                      uint64_t d4, uint32_t &h0, uint32_t &h1, uint32_t &h2,
                                                      uint32_t &h3, uint32_t &h4)
{
    uint32_t c = static_cast<uint32_t>(d0 >> 26);
    h0 = static_cast<uint32_t>(d0) & 0x3ffffff;
    d1 += c;
    c = static_cast<uint32_t>(d1 >> 26);
    h1 = static_cast<uint32_t>(d1) & 0x3ffffff;
    d2 += c;
    c = static_cast<uint32_t>(d2 >> 26);
    h2 = static_cast<uint32_t>(d2) & 0x3ffffff;
    d3 += c;
    c = static_cast<uint32_t>(d3 >> 26);
    h3 = static_cast<uint32_t>(d3) & 0x3ffffff;
    d4 += c;
    c = static_cast<uint32_t>(d4 >> 26);
    h4 = static_cast<uint32_t>(d4) & 0x3ffffff;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= 0x3ffffff;
    h1 += c;
}

// The five 26-bit limbs of a 16-byte block, the pad bit (hibit) on top.
__attribute__((always_inline)) inline void loadLimbs(const unsigned char *m, uint32_t hibit, uint32_t &l0,
                                                     uint32_t &l1, uint32_t &l2, uint32_t &l3, uint32_t &l4)
{
    l0 = loadLe32(m) & 0x3ffffff;
    l1 = (loadLe32(m + 3) >> 2) & 0x3ffffff;
    l2 = (loadLe32(m + 6) >> 4) & 0x3ffffff;
    l3 = (loadLe32(m + 9) >> 6) & 0x3ffffff;
    l4 = (loadLe32(m + 12) >> 8) | hibit;
}

// out = a * r mod 2^130 - 5 on 26-bit limbs (s5 = r1..r4 times 5), partially carried.
void mulLimbs(const uint32_t *a, const uint32_t *r, const uint32_t *s5, uint32_t *out)
{
    const uint64_t d0 = uint64_t(a[0]) * r[0] + uint64_t(a[1]) * s5[3] + uint64_t(a[2]) * s5[2] +
                        uint64_t(a[3]) * s5[1] + uint64_t(a[4]) * s5[0];
    const uint64_t d1 = uint64_t(a[0]) * r[1] + uint64_t(a[1]) * r[0] + uint64_t(a[2]) * s5[3] +
                        uint64_t(a[3]) * s5[2] + uint64_t(a[4]) * s5[1];
    const uint64_t d2 = uint64_t(a[0]) * r[2] + uint64_t(a[1]) * r[1] + uint64_t(a[2]) * r[0] +
                        uint64_t(a[3]) * s5[3] + uint64_t(a[4]) * s5[2];
    const uint64_t d3 = uint64_t(a[0]) * r[3] + uint64_t(a[1]) * r[2] + uint64_t(a[2]) * r[1] +
                        uint64_t(a[3]) * r[0] + uint64_t(a[4]) * s5[3];
    const uint64_t d4 = uint64_t(a[0]) * r[4] + uint64_t(a[1]) * r[3] + uint64_t(a[2]) * r[2] +
                        uint64_t(a[3]) * r[1] + uint64_t(a[4]) * r[0];
    carryLimbs(d0, d1, d2, d3, d4, out[0], out[1], out[2], out[3], out[4]);
}

} // namespace

_voPoly1305::_voPoly1305()
{
    std::memset(m_rKey, 0, sizeof m_rKey);
    std::memset(m_sKey, 0, sizeof m_sKey);
    std::memset(m_r, 0, sizeof m_r);
    std::memset(m_s5, 0, sizeof m_s5);
    std::memset(m_r2, 0, sizeof m_r2);
    std::memset(m_s25, 0, sizeof m_s25);
    std::memset(m_h, 0, sizeof m_h);
    std::memset(m_buffer, 0, sizeof m_buffer);
}

_voPoly1305::~_voPoly1305()
{
    wipeKey();
    secureWipe(m_buffer, sizeof m_buffer);
}

void _voPoly1305::wipeKey()
{
    secureWipe(m_rKey, sizeof m_rKey);
    secureWipe(m_sKey, sizeof m_sKey);
    secureWipe(m_r, sizeof m_r);
    secureWipe(m_s5, sizeof m_s5);
    secureWipe(m_r2, sizeof m_r2);
    secureWipe(m_s25, sizeof m_s25);
    secureWipe(m_h, sizeof m_h);
}

bool _voPoly1305::setKey(const unsigned char *key)
{
    if (key == nullptr)
        return false;
    std::memcpy(m_rKey, key, 16);
    std::memcpy(m_sKey, key + 16, 16);
    // Clamp r and split it into 26-bit limbs.
    m_r[0] = loadLe32(key) & 0x3ffffff;
    m_r[1] = (loadLe32(key + 3) >> 2) & 0x3ffff03;
    m_r[2] = (loadLe32(key + 6) >> 4) & 0x3ffc0ff;
    m_r[3] = (loadLe32(key + 9) >> 6) & 0x3f03fff;
    m_r[4] = (loadLe32(key + 12) >> 8) & 0x00fffff;
    for (int i = 0; i < 4; ++i)
        m_s5[i] = m_r[i + 1] * 5;
    mulLimbs(m_r, m_r, m_s5, m_r2);
    for (int i = 0; i < 4; ++i)
        m_s25[i] = m_r2[i + 1] * 5;
    std::memset(m_h, 0, sizeof m_h);
    m_pending = 0;
    return true;
}

void _voPoly1305::blocks(const unsigned char *m, uint32_t n, uint32_t hibit)
{
    const uint32_t r0 = m_r[0], r1 = m_r[1], r2 = m_r[2], r3 = m_r[3], r4 = m_r[4];
    const uint32_t s1 = m_s5[0], s2 = m_s5[1], s3 = m_s5[2], s4 = m_s5[3];
    uint32_t h0 = m_h[0], h1 = m_h[1], h2 = m_h[2], h3 = m_h[3], h4 = m_h[4];
    // Two blocks per step: h = (h + m1) r^2 + m2 r, one carry chain for both.
    const uint32_t q0 = m_r2[0], q1 = m_r2[1], q2 = m_r2[2], q3 = m_r2[3], q4 = m_r2[4];
    const uint32_t t1 = m_s25[0], t2 = m_s25[1], t3 = m_s25[2], t4 = m_s25[3];
    while (n >= 32) {
        uint32_t a0, a1, a2, a3, a4, b0, b1, b2, b3, b4;
        loadLimbs(m, hibit, a0, a1, a2, a3, a4);
        loadLimbs(m + 16, hibit, b0, b1, b2, b3, b4);
        a0 += h0;
        a1 += h1;
        a2 += h2;
        a3 += h3;
        a4 += h4;
        const uint64_t d0 = uint64_t(a0) * q0 + uint64_t(a1) * t4 + uint64_t(a2) * t3 + uint64_t(a3) * t2 +
                            uint64_t(a4) * t1 + uint64_t(b0) * r0 + uint64_t(b1) * s4 + uint64_t(b2) * s3 +
                            uint64_t(b3) * s2 + uint64_t(b4) * s1;
        uint64_t d1 = uint64_t(a0) * q1 + uint64_t(a1) * q0 + uint64_t(a2) * t4 + uint64_t(a3) * t3 +
                      uint64_t(a4) * t2 + uint64_t(b0) * r1 + uint64_t(b1) * r0 + uint64_t(b2) * s4 +
                      uint64_t(b3) * s3 + uint64_t(b4) * s2;
        uint64_t d2 = uint64_t(a0) * q2 + uint64_t(a1) * q1 + uint64_t(a2) * q0 + uint64_t(a3) * t4 +
                      uint64_t(a4) * t3 + uint64_t(b0) * r2 + uint64_t(b1) * r1 + uint64_t(b2) * r0 +
                      uint64_t(b3) * s4 + uint64_t(b4) * s3;
        uint64_t d3 = uint64_t(a0) * q3 + uint64_t(a1) * q2 + uint64_t(a2) * q1 + uint64_t(a3) * q0 +
                      uint64_t(a4) * t4 + uint64_t(b0) * r3 + uint64_t(b1) * r2 + uint64_t(b2) * r1 +
                      uint64_t(b3) * r0 + uint64_t(b4) * s4;
        uint64_t d4 = uint64_t(a0) * q4 + uint64_t(a1) * q3 + uint64_t(a2) * q2 + uint64_t(a3) * q1 +
                      uint64_t(a4) * q0 + uint64_t(b0) * r4 + uint64_t(b1) * r3 + uint64_t(b2) * r2 +
                      uint64_t(b3) * r1 + uint64_t(b4) * r0;
        carryLimbs(d0, d1, d2, d3, d4, h0, h1, h2, h3, h4);
        m += 32;
        n -= 32;
    }
    while (n >= 16) {
        uint32_t l0, l1, l2, l3, l4;
        loadLimbs(m, hibit, l0, l1, l2, l3, l4);
        h0 += l0;
        h1 += l1;
        h2 += l2;
        h3 += l3;
        h4 += l4;
        const uint64_t d0 = uint64_t(h0) * r0 + uint64_t(h1) * s4 + uint64_t(h2) * s3 + uint64_t(h3) * s2 +
                            uint64_t(h4) * s1;
        uint64_t d1 = uint64_t(h0) * r1 + uint64_t(h1) * r0 + uint64_t(h2) * s4 + uint64_t(h3) * s3 +
                      uint64_t(h4) * s2;
        uint64_t d2 = uint64_t(h0) * r2 + uint64_t(h1) * r1 + uint64_t(h2) * r0 + uint64_t(h3) * s4 +
                      uint64_t(h4) * s3;
        uint64_t d3 = uint64_t(h0) * r3 + uint64_t(h1) * r2 + uint64_t(h2) * r1 + uint64_t(h3) * r0 +
                      uint64_t(h4) * s4;
        uint64_t d4 = uint64_t(h0) * r4 + uint64_t(h1) * r3 + uint64_t(h2) * r2 + uint64_t(h3) * r1 +
                      uint64_t(h4) * r0;
        carryLimbs(d0, d1, d2, d3, d4, h0, h1, h2, h3, h4);
        m += 16;
        n -= 16;
    }
    m_h[0] = h0;
    m_h[1] = h1;
    m_h[2] = h2;
    m_h[3] = h3;
    m_h[4] = h4;
}

bool _voPoly1305::update(const unsigned char *data, uint32_t n)
{
    if (data == nullptr || n == 0)
        return true;
    if (m_pending) {
        uint32_t take = 16 - m_pending;
        if (take > n)
            take = n;
        std::memcpy(m_buffer + m_pending, data, take);
        m_pending += take;
        data += take;
        n -= take;
        if (m_pending < 16)
            return true;
        blocks(m_buffer, 16, 1u << 24);
        m_pending = 0;
    }
    const uint32_t whole = n & ~15u;
    if (whole) {
        blocks(data, whole, 1u << 24);
        data += whole;
        n -= whole;
    }
    if (n) {
        std::memcpy(m_buffer, data, n);
        m_pending = n;
    }
    return true;
}

bool _voPoly1305::finish(unsigned char *tag)
{
    if (tag == nullptr)
        return false;
    if (m_pending) {
        m_buffer[m_pending] = 1;
        for (uint32_t i = m_pending + 1; i < 16; ++i)
            m_buffer[i] = 0;
        blocks(m_buffer, 16, 0);
        m_pending = 0;
    }
    uint32_t h0 = m_h[0], h1 = m_h[1], h2 = m_h[2], h3 = m_h[3], h4 = m_h[4];
    uint32_t c = h1 >> 26;
    h1 &= 0x3ffffff;
    h2 += c;
    c = h2 >> 26;
    h2 &= 0x3ffffff;
    h3 += c;
    c = h3 >> 26;
    h3 &= 0x3ffffff;
    h4 += c;
    c = h4 >> 26;
    h4 &= 0x3ffffff;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= 0x3ffffff;
    h1 += c;
    // g = h + 5 - 2^130; take g when it does not underflow, without branches.
    uint32_t g0 = h0 + 5;
    c = g0 >> 26;
    g0 &= 0x3ffffff;
    uint32_t g1 = h1 + c;
    c = g1 >> 26;
    g1 &= 0x3ffffff;
    uint32_t g2 = h2 + c;
    c = g2 >> 26;
    g2 &= 0x3ffffff;
    uint32_t g3 = h3 + c;
    c = g3 >> 26;
    g3 &= 0x3ffffff;
    uint32_t g4 = h4 + c - (1u << 26);
    uint32_t mask = (g4 >> 31) - 1; // all ones when g4 did not go negative
    g0 &= mask;
    g1 &= mask;
    g2 &= mask;
    g3 &= mask;
    g4 &= mask;
    mask = ~mask;
    h0 = (h0 & mask) | g0;
    h1 = (h1 & mask) | g1;
    h2 = (h2 & mask) | g2;
    h3 = (h3 & mask) | g3;
    h4 = (h4 & mask) | g4;
    // h mod 2^128, then + s
    h0 = (h0 | (h1 << 26));
    h1 = ((h1 >> 6) | (h2 << 20));
    h2 = ((h2 >> 12) | (h3 << 14));
    h3 = ((h3 >> 18) | (h4 << 8));
    uint64_t f = uint64_t(h0) + loadLe32(m_sKey);
    h0 = static_cast<uint32_t>(f);
    f = uint64_t(h1) + loadLe32(m_sKey + 4) + (f >> 32);
    h1 = static_cast<uint32_t>(f);
    f = uint64_t(h2) + loadLe32(m_sKey + 8) + (f >> 32);
    h2 = static_cast<uint32_t>(f);
    f = uint64_t(h3) + loadLe32(m_sKey + 12) + (f >> 32);
    h3 = static_cast<uint32_t>(f);
    const uint32_t out[4] = {h0, h1, h2, h3};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            tag[4 * i + b] = static_cast<unsigned char>(out[i] >> (8 * b));
    wipeKey();
    return true;
}

} // namespace vorlane
