/*
 * Portable arithmetic in GF(2^255 - 19) on five 51-bit limbs. Values are unpacked by feFromBytes,
 * carried after each add, subtract or small multiply, and packed to canonical bytes by feToBytes.
 * Inversion and the square-root power share the header's addition chain through LimbOps. The swap,
 * move and predicate routines use masks or canonical bytes, never branches.
 */
#include "lib/pubkey/Fe25519.h"

#include <cstring>

namespace vorlane {

namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

uint64_t load64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Brings every limb below 2^51 plus a small excess (the top carry folds back times 19).
void carry(Fe25519 &h)
{
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= kMask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= kMask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= kMask51; h.v[4] += c;
    // The top carry is multiplied by 19 because 2^255 = 19 mod p.
    c = h.v[4] >> 51; h.v[4] &= kMask51; h.v[0] += c * 19;
}

} // namespace

void feZero(Fe25519 &h) { memset(h.v, 0, sizeof h.v); }

void feOne(Fe25519 &h)
{
    feZero(h);
    h.v[0] = 1;
}

void feFromBytes(Fe25519 &h, const unsigned char s[32])
{
    // Limb k takes bits 51k to 51k + 50. Limb 4 takes bits 204 to 254, so masking drops bit 255.
    const uint64_t w0 = load64(s), w1 = load64(s + 8), w2 = load64(s + 16), w3 = load64(s + 24);
    h.v[0] = w0 & kMask51;
    h.v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
    h.v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
    h.v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
    h.v[4] = (w3 >> 12) & kMask51;
}

void feToBytes(unsigned char s[32], const Fe25519 &f)
{
    Fe25519 h = f;
    // Two passes are needed because the fold back times 19 in the first pass can push limb 0 over
    // 51 bits again.
    carry(h);
    carry(h);
    // h < 2^255 + small: q is 1 exactly when h >= p.
    uint64_t q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= kMask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= kMask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= kMask51; h.v[4] += c;
    h.v[4] &= kMask51;
    // Packs the five 51-bit limbs into four 64-bit words, least significant first.
    const uint64_t w[4] = {h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38), (h.v[2] >> 26) | (h.v[3] << 25),
                           (h.v[3] >> 39) | (h.v[4] << 12)};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            s[8 * i + j] = static_cast<unsigned char>(w[i] >> (8 * j));
}

void feAdd(Fe25519 &h, const Fe25519 &f, const Fe25519 &g)
{
    for (int i = 0; i < 5; ++i)
        h.v[i] = f.v[i] + g.v[i];
    // Unlike feAddLazy, the result is carried, so it can feed any routine.
    carry(h);
}

void feSub(Fe25519 &h, const Fe25519 &f, const Fe25519 &g)
{
    // Adding 4p keeps every limb positive for inputs below 2^53.
    h.v[0] = f.v[0] + 0x1FFFFFFFFFFFB4ULL - g.v[0];
    for (int i = 1; i < 5; ++i)
        h.v[i] = f.v[i] + 0x1FFFFFFFFFFFFCULL - g.v[i];
    carry(h);
}

void feNeg(Fe25519 &h, const Fe25519 &f)
{
    Fe25519 zero;
    feZero(zero);
    feSub(h, zero, f);
}

void feMulSmall(Fe25519 &h, const Fe25519 &f, uint32_t n)
{
    fe25519CarryWide(h, (u128)f.v[0] * n, (u128)f.v[1] * n, (u128)f.v[2] * n, (u128)f.v[3] * n, (u128)f.v[4] * n);
}

namespace {

// No sqTimes is given, so fe25519SqTimes falls back to one sq call per squaring.
struct LimbOps {
    static void sq(Fe25519 &h, const Fe25519 &f) { feSq(h, f); }
    static void mul(Fe25519 &h, const Fe25519 &f, const Fe25519 &g) { feMul(h, f, g); }
};

} // namespace

void feInvert(Fe25519 &out, const Fe25519 &z) { fe25519InvertChain<LimbOps>(out, z); }

void fePow22523(Fe25519 &out, const Fe25519 &z)
{
    Fe25519 z250, z11;
    fe25519Pow250<LimbOps>(z250, z11, z);
    // Squaring z^(2^250 - 1) twice gives z^(2^252 - 4).
    fe25519SqTimes<LimbOps>(z250, z250, 2);
    feMul(out, z250, z);     // 2^252 - 3
}

void feCswap(Fe25519 &f, Fe25519 &g, uint64_t flag)
{
    // flag 1 gives an all-ones mask and flag 0 a zero mask, so the same operations run either way.
    const uint64_t mask = 0 - flag;
    for (int i = 0; i < 5; ++i) {
        const uint64_t x = (f.v[i] ^ g.v[i]) & mask;
        f.v[i] ^= x;
        g.v[i] ^= x;
    }
}

void feCmov(Fe25519 &f, const Fe25519 &g, uint64_t flag)
{
    const uint64_t mask = 0 - flag;
    for (int i = 0; i < 5; ++i)
        f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

int feIsNegative(const Fe25519 &f)
{
    unsigned char s[32];
    feToBytes(s, f);
    // The parity is read from the canonical bytes, because an unreduced limb form can have the
    // opposite low bit.
    return s[0] & 1;
}

int feIsZero(const Fe25519 &f)
{
    unsigned char s[32];
    feToBytes(s, f);
    // All bytes are ORed together with no early exit, so the time does not depend on where a
    // nonzero byte sits.
    unsigned char acc = 0;
    for (unsigned char b : s)
        acc |= b;
    return acc == 0;
}

} // namespace vorlane
