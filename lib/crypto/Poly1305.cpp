#include "lib/crypto/Poly1305.h"

#include <cstring>

#include "lib/core/MemUtils.h"
#include "lib/crypto/CipherHardware.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/VectorIntrinsics.h"

namespace vorlane {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kMask44 = (uint64_t(1) << 44) - 1;
constexpr uint64_t kMask42 = (uint64_t(1) << 42) - 1;

// h = h * r mod 2^130 - 5, partially reduced: h2 below 16 on entry, at most 4 after.
// rs = r1 + r1 / 4 folds the products at 2^128 and above back by 2^130 = 5.
__attribute__((always_inline)) inline void mulR(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t r0, uint64_t r1,
                                                uint64_t rs)
{
    const u128 d0 = u128(h0) * r0 + u128(h1) * rs;
    u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * rs;
    uint64_t d2 = h2 * r0;
    d1 += d0 >> 64;
    d2 += static_cast<uint64_t>(d1 >> 64);
    h0 = static_cast<uint64_t>(d0);
    h1 = static_cast<uint64_t>(d1);
    // Bits from 2^130 up come back times 5.
    const uint64_t c = (d2 >> 2) + (d2 & ~uint64_t(3));
    h2 = d2 & 3;
    const u128 t0 = u128(h0) + c;
    h0 = static_cast<uint64_t>(t0);
    const u128 t1 = u128(h1) + static_cast<uint64_t>(t0 >> 64);
    h1 = static_cast<uint64_t>(t1);
    h2 += static_cast<uint64_t>(t1 >> 64);
}

// The three limbs of 44, 44 and 42 bits (the top one may run over) of h.
inline void toLimbs44(uint64_t h0, uint64_t h1, uint64_t h2, uint64_t *l)
{
    l[0] = h0 & kMask44;
    l[1] = ((h0 >> 44) | (h1 << 20)) & kMask44;
    l[2] = (h1 >> 24) | (h2 << 40);
}

// Back from limbs of any size below 2^63 to the 64-bit form, carried but not reduced.
inline void fromLimbs44(uint64_t l0, uint64_t l1, uint64_t l2, uint64_t &h0, uint64_t &h1, uint64_t &h2)
{
    uint64_t c = l0 >> 44;
    l0 &= kMask44;
    l1 += c;
    c = l1 >> 44;
    l1 &= kMask44;
    l2 += c;
    c = l2 >> 42;
    l2 &= kMask42;
    l0 += c * 5;
    const u128 t0 = u128(l0) + (u128(l1) << 44);
    const u128 t1 = (u128(l2) << 24) + (t0 >> 64);
    h0 = static_cast<uint64_t>(t0);
    h1 = static_cast<uint64_t>(t1);
    h2 = static_cast<uint64_t>(t1 >> 64);
}

#define VO_IFMA __attribute__((target("avx512f,avx512ifma")))

// a = a * r lane by lane, on 44-bit limbs with the 52-bit multiply-add: the low halves of
// the products land at their limb, the high halves (2^52 up) eight bits into the next
// limb; what passes 2^132 comes back times 20.
VO_IFMA __attribute__((always_inline)) inline void mulLanes(__m512i *a, const __m512i *r, const __m512i *s)
{
    // Limb i of the product gathers a_j times r_(i-j), or times s_(i-j+3) = 20 r_(i-j+3)
    // where i - j runs below zero (that part passed 2^132).
    __m512i lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        lo[i] = hi[i] = _mm512_setzero_si512();
        for (int j = 0; j < 3; ++j) {
            const __m512i f = j <= i ? r[i - j] : s[i - j + 3];
            lo[i] = _mm512_madd52lo_epu64(lo[i], a[j], f);
            hi[i] = _mm512_madd52hi_epu64(hi[i], a[j], f);
        }
    }
    const __m512i &lo0 = lo[0], &lo1 = lo[1], &lo2 = lo[2], &hi0 = hi[0], &hi1 = hi[1], &hi2 = hi[2];
    const __m512i m44 = _mm512_set1_epi64(static_cast<long long>(kMask44));
    const __m512i m42 = _mm512_set1_epi64(static_cast<long long>(kMask42));
    // hi2 sits at 2^140 = 2^130 * 2^10, that is 5 * 2^10 at limb 0.
    __m512i d0 = _mm512_add_epi64(lo0, _mm512_add_epi64(_mm512_slli_epi64(hi2, 12), _mm512_slli_epi64(hi2, 10)));
    __m512i d1 = _mm512_add_epi64(lo1, _mm512_slli_epi64(hi0, 8));
    __m512i d2 = _mm512_add_epi64(lo2, _mm512_slli_epi64(hi1, 8));
    // One carry step per limb, all three side by side: the limbs end a few bits over
    // 44 (42), which the next multiplication takes (its inputs may have 52 bits).
    const __m512i c0 = _mm512_srli_epi64(d0, 44), c1 = _mm512_srli_epi64(d1, 44), c2 = _mm512_srli_epi64(d2, 42);
    a[0] = _mm512_add_epi64(_mm512_and_si512(d0, m44), _mm512_add_epi64(c2, _mm512_slli_epi64(c2, 2)));
    a[1] = _mm512_add_epi64(_mm512_and_si512(d1, m44), c0);
    a[2] = _mm512_add_epi64(_mm512_and_si512(d2, m42), c1);
}

// Groups of eight blocks (128 bytes): lane j takes block j of every group, so lane j's sum
// runs in powers of r^8; the last group multiplies lane j by r^(8 - j) and the lanes add
// up to the sequential result. h is in 44-bit limbs, in and out.
VO_IFMA void ifmaBlocks(uint64_t *h, const uint64_t (*pw)[8], const unsigned char *m, uint32_t groups, uint64_t hibit)
{
    const __m512i m44 = _mm512_set1_epi64(static_cast<long long>(kMask44));
    const __m512i pad = _mm512_set1_epi64(static_cast<long long>(hibit << 40));
    const __m512i idxLo = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i idxHi = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    // r^8 in every lane for all groups but the last, r^(8 - lane) for the last; s[0] is
    // not used.
    __m512i r[3], s[3], lastR[3], lastS[3], a[3];
    for (int k = 0; k < 3; ++k) {
        r[k] = _mm512_set1_epi64(static_cast<long long>(pw[k][0]));
        lastR[k] = _mm512_load_si512(pw[k]);
        a[k] = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(h[k]));
    }
    s[0] = lastS[0] = _mm512_setzero_si512();
    for (int k = 1; k < 3; ++k) {
        s[k] = _mm512_set1_epi64(static_cast<long long>(pw[2 + k][0]));
        lastS[k] = _mm512_load_si512(pw[2 + k]);
    }
    for (uint32_t g = 0; g < groups; ++g, m += 128) {
        const __m512i v0 = _mm512_loadu_si512(m), v1 = _mm512_loadu_si512(m + 64);
        const __m512i lo = _mm512_permutex2var_epi64(v0, idxLo, v1);
        const __m512i hi = _mm512_permutex2var_epi64(v0, idxHi, v1);
        a[0] = _mm512_add_epi64(a[0], _mm512_and_si512(lo, m44));
        a[1] = _mm512_add_epi64(
            a[1], _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 44), _mm512_slli_epi64(hi, 20)), m44));
        a[2] = _mm512_add_epi64(a[2], _mm512_or_si512(_mm512_srli_epi64(hi, 24), pad));
        if (g + 1 < groups)
            mulLanes(a, r, s);
        else
            mulLanes(a, lastR, lastS);
    }
    for (int k = 0; k < 3; ++k)
        h[k] = static_cast<uint64_t>(_mm512_reduce_add_epi64(a[k]));
}

constexpr uint64_t kMask26 = (uint64_t(1) << 26) - 1;

// The five 26-bit limbs of h (the top one may run a little over).
inline void toLimbs26(uint64_t h0, uint64_t h1, uint64_t h2, uint64_t *l)
{
    l[0] = h0 & kMask26;
    l[1] = (h0 >> 26) & kMask26;
    l[2] = ((h0 >> 52) | (h1 << 12)) & kMask26;
    l[3] = (h1 >> 14) & kMask26;
    l[4] = (h1 >> 40) | (h2 << 24);
}

// Back from 26-bit limbs of any size below 2^62 to the 64-bit form, carried.
inline void fromLimbs26(uint64_t *l, uint64_t &h0, uint64_t &h1, uint64_t &h2)
{
    for (int i = 0; i < 4; ++i) {
        l[i + 1] += l[i] >> 26;
        l[i] &= kMask26;
    }
    l[0] += (l[4] >> 26) * 5;
    l[4] &= kMask26;
    const u128 t0 = u128(l[0]) + (u128(l[1]) << 26) + (u128(l[2]) << 52);
    const u128 t1 = (t0 >> 64) + (u128(l[3]) << 14) + (u128(l[4]) << 40);
    h0 = static_cast<uint64_t>(t0);
    h1 = static_cast<uint64_t>(t1);
    h2 = static_cast<uint64_t>(t1 >> 64);
}

#define VO_AVX2 __attribute__((target("avx2")))

// a = a * r lane by lane on 26-bit limbs (s = 5 r folds what passes 2^130), then one
// carry pass in two interleaved chains; the limbs end at most a few bits over 26.
VO_AVX2 __attribute__((always_inline)) inline void mulLanes26(__m256i *a, const __m256i *r, const __m256i *s)
{
    // Limb i gathers a_j times r_(i-j), or times 5 r_(i-j+5) where i - j runs below zero.
    __m256i d[5];
    for (int i = 0; i < 5; ++i) {
        d[i] = _mm256_mul_epu32(a[0], r[i]);
        for (int j = 1; j < 5; ++j)
            d[i] = _mm256_add_epi64(d[i], _mm256_mul_epu32(a[j], j <= i ? r[i - j] : s[i - j + 5]));
    }
    // Two carry chains side by side (3 to 4 to 0, 0 to 1 to 2 to 3 to 4); what passes
    // 2^130 comes back times 5.
    const __m256i m = _mm256_set1_epi64x(static_cast<long long>(kMask26));
    static constexpr int kCarryOrder[] = {3, 0, 4, 1, 2, 0, 3};
    for (int from : kCarryOrder) {
        const __m256i c = _mm256_srli_epi64(d[from], 26);
        d[from] = _mm256_and_si256(d[from], m);
        if (from == 4)
            d[0] = _mm256_add_epi64(d[0], _mm256_add_epi64(c, _mm256_slli_epi64(c, 2)));
        else
            d[from + 1] = _mm256_add_epi64(d[from + 1], c);
    }
    for (int i = 0; i < 5; ++i)
        a[i] = d[i];
}

// Groups of four blocks (64 bytes) as in ifmaBlocks: the lanes take blocks 0, 2, 1, 3 of
// each group, so lane j's sum runs in powers of r^4 and the last group multiplies the
// lanes by r^4, r^2, r^3 and r^1. h is in 26-bit limbs, in and out.
VO_AVX2 void avx2Blocks(uint64_t *h, const uint64_t (*pw)[4], const unsigned char *m, uint32_t groups, uint64_t hibit)
{
    const __m256i m26 = _mm256_set1_epi64x(static_cast<long long>(kMask26));
    const __m256i pad = _mm256_set1_epi64x(static_cast<long long>(hibit << 24));
    __m256i r[5], s[5], lastR[5], lastS[5], a[5];
    for (int k = 0; k < 5; ++k) {
        r[k] = _mm256_set1_epi64x(static_cast<long long>(pw[k][0]));
        lastR[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(pw[k]));
        a[k] = _mm256_set_epi64x(0, 0, 0, static_cast<long long>(h[k]));
    }
    s[0] = lastS[0] = _mm256_setzero_si256();
    for (int k = 1; k < 5; ++k) {
        s[k] = _mm256_set1_epi64x(static_cast<long long>(pw[4 + k][0]));
        lastS[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(pw[4 + k]));
    }
    for (uint32_t g = 0; g < groups; ++g, m += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m + 32));
        const __m256i lo = _mm256_unpacklo_epi64(v0, v1), hi = _mm256_unpackhi_epi64(v0, v1);
        a[0] = _mm256_add_epi64(a[0], _mm256_and_si256(lo, m26));
        a[1] = _mm256_add_epi64(a[1], _mm256_and_si256(_mm256_srli_epi64(lo, 26), m26));
        a[2] = _mm256_add_epi64(
            a[2], _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), m26));
        a[3] = _mm256_add_epi64(a[3], _mm256_and_si256(_mm256_srli_epi64(hi, 14), m26));
        a[4] = _mm256_add_epi64(a[4], _mm256_or_si256(_mm256_srli_epi64(hi, 40), pad));
        if (g + 1 < groups)
            mulLanes26(a, r, s);
        else
            mulLanes26(a, lastR, lastS);
    }
    for (int k = 0; k < 5; ++k) {
        alignas(32) uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), a[k]);
        h[k] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
}

// The lane paths pay for their set-up and the final lane sum; below this they lose.
constexpr uint32_t kLaneMinimum = 256;

} // namespace

_voPoly1305::_voPoly1305()
{
    std::memset(m_rKey, 0, sizeof m_rKey);
    std::memset(m_sKey, 0, sizeof m_sKey);
    std::memset(m_r, 0, sizeof m_r);
    m_rs = 0;
    std::memset(m_h, 0, sizeof m_h);
    std::memset(m_powers, 0, sizeof m_powers);
    std::memset(m_powers26, 0, sizeof m_powers26);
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
    secureWipe(&m_rs, sizeof m_rs);
    secureWipe(m_h, sizeof m_h);
    if (m_powersReady) {
        secureWipe(m_powers, sizeof m_powers);
        secureWipe(m_powers26, sizeof m_powers26);
    }
    m_powersReady = false;
}

bool _voPoly1305::setKey(const unsigned char *key)
{
    if (key == nullptr)
        return false;
    if (m_powersReady) {
        secureWipe(m_powers, sizeof m_powers);
        secureWipe(m_powers26, sizeof m_powers26);
    }
    m_powersReady = false;
    std::memcpy(m_rKey, key, 16);
    std::memcpy(m_sKey, key + 16, 16);
    // Clamp r: the top four bits of bytes 3, 7, 11, 15 and the low two of bytes 4, 8, 12.
    m_r[0] = loadLe64(key) & 0x0ffffffc0fffffffULL;
    m_r[1] = loadLe64(key + 8) & 0x0ffffffc0ffffffcULL;
    m_rs = m_r[1] + (m_r[1] >> 2);
    std::memset(m_h, 0, sizeof m_h);
    m_pending = 0;
    m_useIfma = CipherHardware::useIfma();
    m_useAvx2 = CipherHardware::useAvx2();
    return true;
}

void _voPoly1305::preparePowers()
{
    uint64_t p0 = m_r[0], p1 = m_r[1], p2 = 0;
    for (int k = 1; k <= 8; ++k) {
        if (k > 1)
            mulR(p0, p1, p2, m_r[0], m_r[1], m_rs);
        uint64_t l[3];
        toLimbs44(p0, p1, p2, l);
        const int lane = 8 - k;
        m_powers[0][lane] = l[0];
        m_powers[1][lane] = l[1];
        m_powers[2][lane] = l[2];
        m_powers[3][lane] = 20 * l[1];
        m_powers[4][lane] = 20 * l[2];
        if (k <= 4) {
            // Lanes 0 to 3 of the four-lane path hold r^4, r^2, r^3, r^1.
            static const int kLaneOfPower[5] = {0, 3, 1, 2, 0};
            uint64_t l26[5];
            toLimbs26(p0, p1, p2, l26);
            for (int i = 0; i < 5; ++i)
                m_powers26[i][kLaneOfPower[k]] = l26[i];
            for (int i = 1; i < 5; ++i)
                m_powers26[4 + i][kLaneOfPower[k]] = 5 * l26[i];
        }
    }
    m_powersReady = true;
}

void _voPoly1305::blocks(const unsigned char *m, uint32_t n, uint64_t hibit)
{
    uint64_t h0 = m_h[0], h1 = m_h[1], h2 = m_h[2];
    if ((m_useIfma || m_useAvx2) && n >= kLaneMinimum) {
        if (!m_powersReady)
            preparePowers();
        // Whole groups of eight blocks (AVX-512) or four (AVX2) through the lanes.
        const uint32_t groupBytes = m_useIfma ? 128 : 64, groups = n / groupBytes;
        uint64_t l[5];
        if (m_useIfma) {
            toLimbs44(h0, h1, h2, l);
            ifmaBlocks(l, m_powers, m, groups, hibit);
            fromLimbs44(l[0], l[1], l[2], h0, h1, h2);
        } else {
            toLimbs26(h0, h1, h2, l);
            avx2Blocks(l, m_powers26, m, groups, hibit);
            fromLimbs26(l, h0, h1, h2);
        }
        m += groupBytes * groups;
        n -= groupBytes * groups;
    }
    const uint64_t r0 = m_r[0], r1 = m_r[1], rs = m_rs;
    for (; n >= 16; m += 16, n -= 16) {
        const u128 t0 = u128(h0) + loadLe64(m);
        const u128 t1 = u128(h1) + loadLe64(m + 8) + static_cast<uint64_t>(t0 >> 64);
        h0 = static_cast<uint64_t>(t0);
        h1 = static_cast<uint64_t>(t1);
        h2 += static_cast<uint64_t>(t1 >> 64) + hibit;
        mulR(h0, h1, h2, r0, r1, rs);
    }
    m_h[0] = h0;
    m_h[1] = h1;
    m_h[2] = h2;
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
        blocks(m_buffer, 16, 1);
        m_pending = 0;
    }
    const uint32_t whole = n & ~15u;
    if (whole) {
        blocks(data, whole, 1);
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
    uint64_t h0 = m_h[0], h1 = m_h[1], h2 = m_h[2];
    // Fold the bits from 2^130 up, leaving h below 2^130 + 2^64.
    const uint64_t c = (h2 >> 2) * 5;
    h2 &= 3;
    u128 t = u128(h0) + c;
    h0 = static_cast<uint64_t>(t);
    t = u128(h1) + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    h2 += static_cast<uint64_t>(t >> 64);
    // g = h + 5 - 2^130; take g when it does not underflow, without branches.
    t = u128(h0) + 5;
    const uint64_t g0 = static_cast<uint64_t>(t);
    t = u128(h1) + static_cast<uint64_t>(t >> 64);
    const uint64_t g1 = static_cast<uint64_t>(t);
    const uint64_t g2 = h2 + static_cast<uint64_t>(t >> 64);
    const uint64_t useG = uint64_t(0) - (g2 >> 2); // all ones when h + 5 reached 2^130
    h0 = (h0 & ~useG) | (g0 & useG);
    h1 = (h1 & ~useG) | (g1 & useG);
    // h + s mod 2^128
    t = u128(h0) + loadLe64(m_sKey);
    storeLe64(tag, static_cast<uint64_t>(t));
    storeLe64(tag + 8, h1 + loadLe64(m_sKey + 8) + static_cast<uint64_t>(t >> 64));
    wipeKey();
    return true;
}

} // namespace vorlane
