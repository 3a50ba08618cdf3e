#include "lib/pubkey/X25519.h"

#include "lib/pubkey/Fe25519.h"

#include <cstring>
#include <initializer_list>

namespace vorlane {

namespace {

void wipe(void *p, size_t n)
{
    volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
    while (n-- != 0)
        *b++ = 0;
}

} // namespace

void curve25519ScalarMult(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32])
{
    unsigned char e[32];
    memcpy(e, scalar, 32);
    e[0] &= 248;
    e[31] &= 127;
    e[31] |= 64;

    Fe25519 x1, x2, z2, x3, z3, a, aa, b, bb, ee, c, d, da, cb;
    feFromBytes(x1, u);
    feOne(x2);
    feZero(z2);
    x3 = x1;
    feOne(z3);

    uint64_t swap = 0;
    for (int t = 254; t >= 0; --t) {
        const uint64_t bit = (e[t >> 3] >> (t & 7)) & 1;
        swap ^= bit;
        feCswap(x2, x3, swap);
        feCswap(z2, z3, swap);
        swap = bit;

        feAdd(a, x2, z2);
        feSq(aa, a);
        feSub(b, x2, z2);
        feSq(bb, b);
        feSub(ee, aa, bb);
        feAdd(c, x3, z3);
        feSub(d, x3, z3);
        feMul(da, d, a);
        feMul(cb, c, b);
        feAdd(x3, da, cb);
        feSq(x3, x3);
        feSub(z3, da, cb);
        feSq(z3, z3);
        feMul(z3, z3, x1);
        feMul(x2, aa, bb);
        feMulSmall(z2, ee, 121665);
        feAdd(z2, z2, aa);
        feMul(z2, z2, ee);
    }
    feCswap(x2, x3, swap);
    feCswap(z2, z3, swap);

    feInvert(z2, z2);
    feMul(x2, x2, z2);
    feToBytes(out, x2);
    // The ladder's state reveals the scalar; leave none of it on the stack.
    wipe(e, sizeof e);
    for (Fe25519 *v : {&x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &ee, &c, &d, &da, &cb})
        wipe(v, sizeof *v);
}

bool x25519PublicFromPrivate(const unsigned char *privateKey, unsigned char *publicKey, unsigned char *privateCopy)
{
    if (privateKey == nullptr || publicKey == nullptr || privateCopy == nullptr)
        return false;
    static const unsigned char kBase[32] = {9};
    unsigned char key[32];
    memcpy(key, privateKey, 32);
    memcpy(privateCopy, key, 32);
    memset(publicKey, 0, 32);
    curve25519ScalarMult(publicKey, key, kBase);
    wipe(key, sizeof key);
    return true;
}

bool x25519SharedSecret(const unsigned char *privateKey, const unsigned char *peerPublic, unsigned char *out)
{
    if (privateKey == nullptr || peerPublic == nullptr || out == nullptr)
        return false;
    memset(out, 0, 32);
    curve25519ScalarMult(out, privateKey, peerPublic);
    unsigned char acc = 0;
    for (int i = 0; i < 32; ++i)
        acc |= out[i];
    return acc != 0;
}

} // namespace vorlane
