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
// f^((p-5)/8), the square-root helper of point decoding.
void fePow22523(Fe25519 &out, const Fe25519 &z);
// Swap or copy when flag is 1, by mask (flag is 0 or 1).
void feCswap(Fe25519 &f, Fe25519 &g, uint64_t flag);
void feCmov(Fe25519 &f, const Fe25519 &g, uint64_t flag);
// Low bit of the canonical value.
int feIsNegative(const Fe25519 &f);
int feIsZero(const Fe25519 &f);

} // namespace vorlane
