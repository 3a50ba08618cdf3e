// Arithmetic in GF(2^255 - 19), shared by X25519 and Ed25519. Elements are five 51-bit limbs
// in 64-bit words (products in 128 bits), so a field multiplication is 25 word products.
// Every routine runs in time independent of the values; nothing is allocated.
#pragma once

#include <cstdint>

namespace vorlane {

struct Fe25519 {
    uint64_t v[5];
};

void feZero(Fe25519 &h);
void feOne(Fe25519 &h);
// 32 little-endian octets; bit 255 is ignored (RFC 7748 and RFC 8032 both mask it).
void feFromBytes(Fe25519 &h, const unsigned char s[32]);
// The canonical value below p as 32 little-endian octets.
void feToBytes(unsigned char s[32], const Fe25519 &h);
void feAdd(Fe25519 &h, const Fe25519 &f, const Fe25519 &g);
void feSub(Fe25519 &h, const Fe25519 &f, const Fe25519 &g);
void feNeg(Fe25519 &h, const Fe25519 &f);
// Products and squares are inline: they are most of the work, and the callers' formulas run
// as straight code around them. Inputs may carry up to 2^54 per limb (sums and differences
// left uncarried); the outputs are carried to 51 bits plus a small excess in the lowest limbs.
inline void fe25519CarryWide(Fe25519 &h, unsigned __int128 r0, unsigned __int128 r1, unsigned __int128 r2,
                             unsigned __int128 r3, unsigned __int128 r4)
{
    constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;
    uint64_t c;
    c = uint64_t(r0 >> 51); h.v[0] = uint64_t(r0) & kMask51; r1 += c;
    c = uint64_t(r1 >> 51); h.v[1] = uint64_t(r1) & kMask51; r2 += c;
    c = uint64_t(r2 >> 51); h.v[2] = uint64_t(r2) & kMask51; r3 += c;
    c = uint64_t(r3 >> 51); h.v[3] = uint64_t(r3) & kMask51; r4 += c;
    c = uint64_t(r4 >> 51); h.v[4] = uint64_t(r4) & kMask51;
    h.v[0] += c * 19;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
}

inline void feMul(Fe25519 &h, const Fe25519 &f, const Fe25519 &g)
{
    using u128 = unsigned __int128;
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    const uint64_t g1_19 = g1 * 19, g2_19 = g2 * 19, g3_19 = g3 * 19, g4_19 = g4 * 19;
    const u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
    const u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
    const u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
    const u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
    const u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
    fe25519CarryWide(h, r0, r1, r2, r3, r4);
}

inline void feSq(Fe25519 &h, const Fe25519 &f)
{
    using u128 = unsigned __int128;
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t f0_2 = f0 * 2, f1_2 = f1 * 2, f3_19 = f3 * 19, f4_19 = f4 * 19;
    const u128 r0 = (u128)f0 * f0 + (u128)f1_2 * f4_19 + (u128)(f2 * 2) * f3_19;
    const u128 r1 = (u128)f0_2 * f1 + (u128)(f2 * 2) * f4_19 + (u128)f3 * f3_19;
    const u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)(f3 * 2) * f4_19;
    const u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4 * f4_19;
    const u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
    fe25519CarryWide(h, r0, r1, r2, r3, r4);
}

// Sum and difference without the carry pass, for operands that are outputs of feMul, feSq or
// feMulSmall (limbs below 2^52): the results (below 2^54) may only go on into feMul or feSq.
inline void feAddLazy(Fe25519 &h, const Fe25519 &f, const Fe25519 &g)
{
    for (int i = 0; i < 5; ++i)
        h.v[i] = f.v[i] + g.v[i];
}

inline void feSubLazy(Fe25519 &h, const Fe25519 &f, const Fe25519 &g)
{
    // Adding 4p keeps every limb positive.
    h.v[0] = f.v[0] + 0x1FFFFFFFFFFFB4ULL - g.v[0];
    for (int i = 1; i < 5; ++i)
        h.v[i] = f.v[i] + 0x1FFFFFFFFFFFFCULL - g.v[i];
}
void feMulSmall(Fe25519 &h, const Fe25519 &f, uint32_t n);
// f^(p-2): the inverse (0 for 0).
void feInvert(Fe25519 &out, const Fe25519 &z);
// The fixed addition chain behind both exponentiations below, for any representation: Ops
// supplies sq(h, f) and mul(h, f, g) on Fe, and sqTimes(h, f, n) where it has a run of squarings
// faster than one call each. z250 = z^(2^250 - 1), z11 = z^11.
template <class Ops, class Fe> void fe25519SqTimes(Fe &h, const Fe &f, int n)
{
    if constexpr (requires { Ops::sqTimes(h, f, n); }) {
        Ops::sqTimes(h, f, n);
    } else {
        Ops::sq(h, f);
        for (int i = 1; i < n; ++i)
            Ops::sq(h, h);
    }
}

template <class Ops, class Fe> void fe25519Pow250(Fe &z250, Fe &z11, const Fe &z)
{
    Fe t0, t1, t2, t3;
    Ops::sq(t0, z);                        // 2
    fe25519SqTimes<Ops>(t1, t0, 2);        // 8
    Ops::mul(t1, z, t1);                   // 9
    Ops::mul(z11, t0, t1);                 // 11
    Ops::sq(t2, z11);                      // 22
    Ops::mul(t1, t1, t2);                  // 2^5 - 1
    fe25519SqTimes<Ops>(t2, t1, 5);
    Ops::mul(t1, t2, t1);                  // 2^10 - 1
    fe25519SqTimes<Ops>(t2, t1, 10);
    Ops::mul(t2, t2, t1);                  // 2^20 - 1
    fe25519SqTimes<Ops>(t3, t2, 20);
    Ops::mul(t2, t3, t2);                  // 2^40 - 1
    fe25519SqTimes<Ops>(t2, t2, 10);
    Ops::mul(t1, t2, t1);                  // 2^50 - 1
    fe25519SqTimes<Ops>(t2, t1, 50);
    Ops::mul(t2, t2, t1);                  // 2^100 - 1
    fe25519SqTimes<Ops>(t3, t2, 100);
    Ops::mul(t2, t3, t2);                  // 2^200 - 1
    fe25519SqTimes<Ops>(t2, t2, 50);
    Ops::mul(z250, t2, t1);                // 2^250 - 1
}

// z^(p-2) = z^(2^255 - 21): 254 squarings and 11 multiplications.
template <class Ops, class Fe> void fe25519InvertChain(Fe &out, const Fe &z)
{
    Fe z250, z11;
    fe25519Pow250<Ops>(z250, z11, z);
    fe25519SqTimes<Ops>(z250, z250, 5);
    Ops::mul(out, z250, z11);
}

// f^((p-5)/8), the square-root helper of point decoding.
void fePow22523(Fe25519 &out, const Fe25519 &z);
// Swap or copy when flag is 1, by mask (flag is 0 or 1).
void feCswap(Fe25519 &f, Fe25519 &g, uint64_t flag);
void feCmov(Fe25519 &f, const Fe25519 &g, uint64_t flag);
// Low bit of the canonical value.
int feIsNegative(const Fe25519 &f);
int feIsZero(const Fe25519 &f);

} // namespace vorlane
