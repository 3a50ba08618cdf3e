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
void feMul(Fe25519 &h, const Fe25519 &f, const Fe25519 &g);
void feSq(Fe25519 &h, const Fe25519 &f);
void feMulSmall(Fe25519 &h, const Fe25519 &f, uint32_t n);
// f^(p-2): the inverse (0 for 0).
void feInvert(Fe25519 &out, const Fe25519 &z);
// The fixed addition chain behind both exponentiations below, for any representation: Ops
// supplies sq(h, f) and mul(h, f, g) on Fe. z250 = z^(2^250 - 1), z11 = z^11.
template <class Ops, class Fe> void fe25519SqTimes(Fe &h, const Fe &f, int n)
{
    Ops::sq(h, f);
    for (int i = 1; i < n; ++i)
        Ops::sq(h, h);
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
