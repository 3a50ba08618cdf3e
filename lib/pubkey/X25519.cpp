/*
 * Computes X25519 on Curve25519 with one Montgomery ladder template that runs over either of two
 * field representations, Ops51 or, when built in, OpsMulx; each supplies the same static field
 * operations. curve25519ScalarMult chooses the representation at run time from fe25519MulxPresent,
 * while curve25519ScalarMultPortable always takes Ops51. x25519PublicFromPrivate multiplies the
 * base point u = 9, and x25519SharedSecret multiplies the peer's u and rejects an all-zero result.
 */
#include "lib/pubkey/X25519.h"

#include "lib/pubkey/Fe25519.h"
#include "lib/pubkey/Fe25519Mulx.h"
#include "lib/core/MemUtils.h"

#include <cstring>
#include <initializer_list>

namespace vorlane {

namespace {

// The field operations of each representation, for the one ladder below.
struct Ops51 {
    using Fe = Fe25519;
    static void fromBytes(Fe &h, const unsigned char s[32]) { feFromBytes(h, s); }
    static void toBytes(unsigned char s[32], const Fe &f) { feToBytes(s, f); }
    static void one(Fe &h) { feOne(h); }
    static void zero(Fe &h) { feZero(h); }
    // In the ladder every sum and difference goes straight into a product or a square, and
    // every operand of one is a product's output, so neither needs its carry pass.
    static void sub(Fe &h, const Fe &f, const Fe &g) { feSubLazy(h, f, g); }
    static void addSub(Fe &s, Fe &d, const Fe &f, const Fe &g)
    {
        feAddLazy(s, f, g);
        feSubLazy(d, f, g);
    }
    static void mul(Fe &h, const Fe &f, const Fe &g) { feMul(h, f, g); }
    static void sq(Fe &h, const Fe &f) { feSq(h, f); }
    // h = f * n + g, with the sum left without its carry pass like the other sums.
    static void mulSmallAdd(Fe &h, const Fe &f, uint32_t n, const Fe &g)
    {
        feMulSmall(h, f, n);
        feAddLazy(h, h, g);
    }
    static void cswap(Fe &f, Fe &g, uint64_t flag) { feCswap(f, g, flag); }
    static void invert(Fe &h, const Fe &z) { feInvert(h, z); }
};

#if VO_HAVE_FE25519_MULX
struct OpsMulx {
    using Fe = Fe25519x4;
    static void fromBytes(Fe &h, const unsigned char s[32]) { fe4FromBytes(h, s); }
    static void toBytes(unsigned char s[32], const Fe &f) { fe4ToBytes(s, f); }
    static void one(Fe &h) { h = Fe{{1, 0, 0, 0}}; }
    static void zero(Fe &h) { h = Fe{{0, 0, 0, 0}}; }
    static void sub(Fe &h, const Fe &f, const Fe &g) { fe4Sub(h, f, g); }
    static void addSub(Fe &s, Fe &d, const Fe &f, const Fe &g) { fe4AddSub(s, d, f, g); }
    static void mul(Fe &h, const Fe &f, const Fe &g) { fe4Mul(h, f, g); }
    static void sq(Fe &h, const Fe &f) { fe4Sq(h, f); }
    static void sqTimes(Fe &h, const Fe &f, int n) { fe4SqTimes(h, f, unsigned(n)); }
    static void mulSmallAdd(Fe &h, const Fe &f, uint32_t n, const Fe &g) { fe4MulSmallAdd(h, f, n, g); }
    static void cswap(Fe &f, Fe &g, uint64_t flag) { fe4Cswap(f, g, flag); }
    static void invert(Fe &h, const Fe &z) { fe25519InvertChain<OpsMulx>(h, z); }
};
#endif

template <class Ops> void ladder(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32])
{
    using Fe = typename Ops::Fe;
    unsigned char e[32];
    memcpy(e, scalar, 32);
    // 248 clears bits 0 to 2 so the scalar is a multiple of 8, 127 clears bit 255, and 64 sets bit
    // 254, so the ladder's first bit is always one.
    e[0] &= 248;
    e[31] &= 127;
    e[31] |= 64;

    // (x2:z2) starts as (1:0), the point at infinity, and (x3:z3) as the input point (u:1). x1
    // keeps u for the differential addition.
    Fe x1, x2, z2, x3, z3, a, aa, b, bb, ee, c, d, da, cb;
    Ops::fromBytes(x1, u);
    Ops::one(x2);
    Ops::zero(z2);
    x3 = x1;
    Ops::one(z3);

    uint64_t swap = 0;
    // Runs bits 254 down to 0, which is 255 steps, read from little-endian bytes: bit t is bit t &
    // 7 of byte t >> 3.
    for (int t = 254; t >= 0; --t) {
        const uint64_t bit = (e[t >> 3] >> (t & 7)) & 1;
        // swap holds the previous bit, so the pair is exchanged only when the current bit differs
        // from it. With bits 1 then 1, the first step swaps, and the second, with swap 0, leaves
        // the pair as it is.
        swap ^= bit;
        Ops::cswap(x2, x3, swap);
        Ops::cswap(z2, z3, swap);
        swap = bit;

        // Ordered so that each operation is a few away from the ones it waits for, letting
        // the processor overlap neighbours.
        Ops::addSub(c, d, x3, z3);
        Ops::addSub(a, b, x2, z2);
        Ops::mul(da, d, a);
        Ops::mul(cb, c, b);
        Ops::sq(aa, a);
        Ops::sq(bb, b);
        Ops::addSub(x3, z3, da, cb);
        Ops::sub(ee, aa, bb);
        Ops::mul(x2, aa, bb);
        Ops::sq(z3, z3);
        // z2 becomes ee * 121665 + aa here and is multiplied by ee in the last step of the
        // iteration.
        Ops::mulSmallAdd(z2, ee, 121665, aa);
        Ops::sq(x3, x3);
        Ops::mul(z3, z3, x1);
        Ops::mul(z2, z2, ee);
    }
    // Settles the swap still pending from bit 0, so the result sits in (x2:z2).
    Ops::cswap(x2, x3, swap);
    Ops::cswap(z2, z3, swap);

    // The affine u is X / Z, found with one inversion and one product.
    Ops::invert(z2, z2);
    Ops::mul(x2, x2, z2);
    Ops::toBytes(out, x2);
    // The ladder's state reveals the scalar; leave none of it on the stack.
    secureWipe(e, sizeof e);
    for (Fe *v : {&x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &ee, &c, &d, &da, &cb})
        secureWipe(v, sizeof *v);
}

} // namespace

void curve25519ScalarMult(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32])
{
#if VO_HAVE_FE25519_MULX
    if (fe25519MulxPresent()) {
        ladder<OpsMulx>(out, scalar, u);
        return;
    }
#endif
    ladder<Ops51>(out, scalar, u);
}

void curve25519ScalarMultPortable(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32])
{
    ladder<Ops51>(out, scalar, u);
}

bool x25519PublicFromPrivate(const unsigned char *privateKey, unsigned char *publicKey, unsigned char *privateCopy)
{
    if (privateKey == nullptr || publicKey == nullptr || privateCopy == nullptr)
        return false;
    // This is u = 9 as 32 little-endian bytes: the first byte is 9 and the rest are zero.
    static const unsigned char kBase[32] = {9};
    unsigned char key[32];
    // The scalar is worked on from a local copy, which is wiped after the multiplication.
    memcpy(key, privateKey, 32);
    memcpy(privateCopy, key, 32);
    memset(publicKey, 0, 32);
    curve25519ScalarMult(publicKey, key, kBase);
    secureWipe(key, sizeof key);
    return true;
}

bool x25519SharedSecret(const unsigned char *privateKey, const unsigned char *peerPublic, unsigned char *out)
{
    if (privateKey == nullptr || peerPublic == nullptr || out == nullptr)
        return false;
    memset(out, 0, 32);
    curve25519ScalarMult(out, privateKey, peerPublic);
    // ORs every byte with no early exit, so acc is zero only when all 32 bytes are zero.
    unsigned char acc = 0;
    for (int i = 0; i < 32; ++i)
        acc |= out[i];
    return acc != 0;
}

} // namespace vorlane
