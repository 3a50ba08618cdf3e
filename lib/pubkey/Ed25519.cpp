/*
 * Signs, verifies and derives public keys for Ed25519, with field arithmetic from Fe25519 and
 * scalar routines from Ed25519Scalar. Points move between extended, completed and projective
 * forms, plus the precomputed or cached forms used as the second operand of an addition. Each
 * addition or doubling yields a completed point, which is converted back before the next step. A
 * lazily built Constants object holds d, 2d, sqrt(-1), the base point and a table of its
 * multiples. Secret scalars go through the masked baseMultiply; verification uses the
 * variable-time doubleScalarMultiply on public values.
 */
#include "lib/pubkey/Ed25519.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Sha2.h"
#include "lib/pubkey/Ed25519Scalar.h"
#include "lib/pubkey/Fe25519.h"
#include "lib/core/MemUtils.h"

#include <cstring>

namespace vorlane {

namespace {

// Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct GeP3 {
    Fe25519 X, Y, Z, T;
};
// Completed form, the output of an addition or doubling.
struct GeP1P1 {
    Fe25519 X, Y, Z, T;
};
struct GeP2 {
    Fe25519 X, Y, Z;
};
// An affine point ready for mixed addition: y + x, y - x, 2*d*x*y.
struct GePrecomp {
    Fe25519 yPlusX, yMinusX, xy2d;
};
// A projective point ready for addition.
struct GeCached {
    Fe25519 YPlusX, YMinusX, Z, T2d;
};

// Built once, on the first call to constants(); every point routine reads d2, the base point or
// the table from it.
struct Constants {
    Fe25519 d, d2, sqrtm1;
    GeP3 base;
    // window i, entry j: (j + 1) * 8^i * B, for the 85 three-bit windows of a scalar.
    GePrecomp table[85][4];
    Constants();
};

const Constants &constants();

// The neutral element (0, 1, 1, 0).
void p3Zero(GeP3 &h)
{
    feZero(h.X);
    feOne(h.Y);
    feOne(h.Z);
    feZero(h.T);
}

// The neutral element in precomputed form: y + x = 1, y - x = 1, 2dxy = 0, so selectPrecomp can
// start from it when the digit is zero.
void precompZero(GePrecomp &h)
{
    feOne(h.yPlusX);
    feOne(h.yMinusX);
    feZero(h.xy2d);
}

// Skips the T product that p1p1ToP3 computes; that saves a multiplication when the next step is a
// doubling, which needs no T.
void p1p1ToP2(GeP2 &r, const GeP1P1 &p)
{
    feMul(r.X, p.X, p.T);
    feMul(r.Y, p.Y, p.Z);
    feMul(r.Z, p.Z, p.T);
}

void p1p1ToP3(GeP3 &r, const GeP1P1 &p)
{
    feMul(r.X, p.X, p.T);
    feMul(r.Y, p.Y, p.Z);
    feMul(r.Z, p.Z, p.T);
    feMul(r.T, p.X, p.Y);
}

void p3ToP2(GeP2 &r, const GeP3 &p)
{
    r.X = p.X;
    r.Y = p.Y;
    r.Z = p.Z;
}

void p3ToCached(GeCached &r, const GeP3 &p, const Fe25519 &d2)
{
    feAdd(r.YPlusX, p.Y, p.X);
    feSub(r.YMinusX, p.Y, p.X);
    r.Z = p.Z;
    feMul(r.T2d, p.T, d2);
}

// Doubles using only X, Y and Z and leaves a completed point; callers convert it to P2 or P3.
void p2Dbl(GeP1P1 &r, const GeP2 &p)
{
    Fe25519 t0;
    feSq(r.X, p.X);
    feSq(r.Z, p.Y);
    feSq(r.T, p.Z);
    feAdd(r.T, r.T, r.T);
    feAdd(r.Y, p.X, p.Y);
    feSq(t0, r.Y);
    feAdd(r.Y, r.Z, r.X);
    feSub(r.Z, r.Z, r.X);
    feSub(r.X, t0, r.Y);
    feSub(r.T, r.T, r.Z);
}

void p3Dbl(GeP1P1 &r, const GeP3 &p)
{
    GeP2 q;
    p3ToP2(q, p);
    p2Dbl(r, q);
}

// Adds a cached point so the 2d factor and Y±X of q are not recomputed; the sum is completed.
void geAdd(GeP1P1 &r, const GeP3 &p, const GeCached &q)
{
    Fe25519 t0;
    feAdd(r.X, p.Y, p.X);
    feSub(r.Y, p.Y, p.X);
    feMul(r.Z, r.X, q.YPlusX);
    feMul(r.Y, r.Y, q.YMinusX);
    feMul(r.T, q.T2d, p.T);
    feMul(r.X, p.Z, q.Z);
    feAdd(t0, r.X, r.X);
    feSub(r.X, r.Z, r.Y);
    feAdd(r.Y, r.Z, r.Y);
    feAdd(r.Z, t0, r.T);
    feSub(r.T, t0, r.T);
}

// q is affine (Z = 1), so 2*Z1 replaces the Z product of geAdd.
void geMadd(GeP1P1 &r, const GeP3 &p, const GePrecomp &q)
{
    Fe25519 t0;
    feAdd(r.X, p.Y, p.X);
    feSub(r.Y, p.Y, p.X);
    feMul(r.Z, r.X, q.yPlusX);
    feMul(r.Y, r.Y, q.yMinusX);
    feMul(r.T, q.xy2d, p.T);
    feAdd(t0, p.Z, p.Z);
    feSub(r.X, r.Z, r.Y);
    feAdd(r.Y, r.Z, r.Y);
    feAdd(r.Z, t0, r.T);
    feSub(r.T, t0, r.T);
}

void p3Add(GeP3 &r, const GeP3 &p, const GeP3 &q)
{
    GeCached c;
    GeP1P1 t;
    p3ToCached(c, q, constants().d2);
    geAdd(t, p, c);
    p1p1ToP3(r, t);
}

// Normalises to affine with one inversion per entry; it runs only while building the table.
void toPrecomp(GePrecomp &r, const GeP3 &p, const Fe25519 &d2)
{
    Fe25519 zi, x, y;
    feInvert(zi, p.Z);
    feMul(x, p.X, zi);
    feMul(y, p.Y, zi);
    feAdd(r.yPlusX, y, x);
    feSub(r.yMinusX, y, x);
    feMul(r.xy2d, x, y);
    feMul(r.xy2d, r.xy2d, d2);
}

// Writes y as 32 little-endian octets and puts the sign bit of x into the top bit of the last
// octet.
void encode(unsigned char s[32], const GeP2 &h)
{
    Fe25519 recip, x, y;
    feInvert(recip, h.Z);
    feMul(x, h.X, recip);
    feMul(y, h.Y, recip);
    feToBytes(s, y);
    s[31] ^= static_cast<unsigned char>(feIsNegative(x) << 7);
}

void encodeP3(unsigned char s[32], const GeP3 &h)
{
    GeP2 p;
    p3ToP2(p, h);
    encode(s, p);
}

// Decodes a point and negates it (verification needs -A); false when y gives no x.
bool decodeNegate(GeP3 &h, const unsigned char s[32], const Constants &c)
{
    // Solves x^2 = u / v with one exponentiation. If v*x^2 equals -u, the root is multiplied by
    // sqrt(-1); if it equals neither u nor -u, y lies on no point. The sign is flipped when it
    // matches the encoded bit, so the result is the negated point.
    Fe25519 u, v, v3, vxx, check;
    feFromBytes(h.Y, s);
    feOne(h.Z);
    feSq(u, h.Y);
    feMul(v, u, c.d);
    feSub(u, u, h.Z); // y^2 - 1
    feAdd(v, v, h.Z); // d*y^2 + 1
    feSq(v3, v);
    feMul(v3, v3, v); // v^3
    feSq(h.X, v3);
    feMul(h.X, h.X, v);
    feMul(h.X, h.X, u); // u*v^7
    fePow22523(h.X, h.X);
    feMul(h.X, h.X, v3);
    feMul(h.X, h.X, u); // u*v^3*(u*v^7)^((p-5)/8)
    feSq(vxx, h.X);
    feMul(vxx, vxx, v);
    feSub(check, vxx, u);
    if (!feIsZero(check)) {
        feAdd(check, vxx, u);
        if (!feIsZero(check))
            return false;
        feMul(h.X, h.X, c.sqrtm1);
    }
    if (feIsNegative(h.X) == (s[31] >> 7))
        feNeg(h.X, h.X);
    feMul(h.T, h.X, h.Y);
    return true;
}

// Returns 1 when a equals b and 0 otherwise without a branch: x = 0 wraps 0 - 1 to all ones, whose
// top bit shifts down to 1, while any x from 1 to 255 leaves the top bit clear.
uint64_t equalMask(int8_t a, int8_t b)
{
    const uint8_t x = static_cast<uint8_t>(a ^ b);
    return (uint64_t(x) - 1) >> 63;
}

void cmovPrecomp(GePrecomp &t, const GePrecomp &u, uint64_t flag)
{
    feCmov(t.yPlusX, u.yPlusX, flag);
    feCmov(t.yMinusX, u.yMinusX, flag);
    feCmov(t.xy2d, u.xy2d, flag);
}

// Picks |digit| * 8^window * B by reading all four entries, then negates it by mask.
void selectPrecomp(GePrecomp &t, const GePrecomp row[4], int8_t digit)
{
    // absolute is computed without a branch. Example digit -3: negative = 1, (-1 & -3) << 1 = -6,
    // and -3 - (-6) = 3.
    const uint64_t negative = static_cast<uint8_t>(digit) >> 7;
    const int8_t absolute = static_cast<int8_t>(digit - ((-static_cast<int>(negative) & digit) << 1));
    precompZero(t);
    for (int j = 0; j < 4; ++j)
        cmovPrecomp(t, row[j], equalMask(absolute, static_cast<int8_t>(j + 1)));
    // Negating a precomputed point swaps y + x with y - x and negates 2dxy, because only x changes
    // sign.
    GePrecomp minus;
    minus.yPlusX = t.yMinusX;
    minus.yMinusX = t.yPlusX;
    feNeg(minus.xy2d, t.xy2d);
    cmovPrecomp(t, minus, negative);
}

// h = a * B for a 32-octet scalar below 2^253, in constant time: 85 signed 3-bit digits,
// each window's point taken from the table by masks and added without doublings.
void baseMultiply(GeP3 &h, const unsigned char a[32])
{
    const Constants &c = constants();
    int8_t e[85];
    int carry = 0;
    for (int i = 0; i < 85; ++i) {
        const int bit = 3 * i;
        int v = a[bit >> 3] >> (bit & 7);
        // Windows starting at bit offset 6 or 7 spill into the next octet; the second condition
        // keeps the read inside the 32 octets.
        if ((bit & 7) > 5 && (bit >> 3) + 1 < 32)
            v |= a[(bit >> 3) + 1] << (8 - (bit & 7));
        // Recodes to digits in -4..3. v = three bits plus carry; v of 4 or more carries 1 and
        // becomes v - 8. Example: v = 5 gives digit -3, carry 1. With a below 2^253 the last
        // window holds at most 1 + carry, so no carry is lost.
        v = (v & 7) + carry;
        carry = (v + 4) >> 3;
        e[i] = static_cast<int8_t>(v - (carry << 3));
    }
    p3Zero(h);
    GePrecomp t;
    GeP1P1 r;
    // No doublings are needed because row i already holds multiples of 8^i * B.
    for (int i = 0; i < 85; ++i) {
        selectPrecomp(t, c.table[i], e[i]);
        geMadd(r, h, t);
        p1p1ToP3(h, r);
    }
    secureWipe(e, sizeof e);
}

Constants::Constants()
{
    Fe25519 num, den;
    // d = -121665 / 121666
    feZero(num);
    num.v[0] = 121665;
    feNeg(num, num);
    feZero(den);
    den.v[0] = 121666;
    feInvert(den, den);
    feMul(d, num, den);
    feAdd(d2, d, d);
    // sqrt(-1) = 2^((p - 1) / 4) = (2^((p - 5) / 8))^2 * 2
    Fe25519 two;
    feZero(two);
    two.v[0] = 2;
    // fePow22523 computes 2^((p - 5) / 8); squaring it and multiplying by 2 gives 2^((p - 1) / 4),
    // whose square is -1.
    fePow22523(sqrtm1, two);
    feSq(sqrtm1, sqrtm1);
    feMul(sqrtm1, sqrtm1, two);
    // B: y = 4/5 with x even; decodeNegate gives -B, so negate back.
    unsigned char enc[32];
    feZero(num);
    num.v[0] = 4;
    feZero(den);
    den.v[0] = 5;
    feInvert(den, den);
    feMul(num, num, den);
    feToBytes(enc, num);
    decodeNegate(base, enc, *this);
    feNeg(base.X, base.X);
    feNeg(base.T, base.T);

    GeP3 windowBase = base;
    // Each row stores windowBase, 2, 3 and 4 times windowBase by repeated addition, then
    // windowBase is multiplied by 8 for the next row.
    for (int i = 0; i < 85; ++i) {
        GeP3 multiple = windowBase;
        for (int j = 0; j < 4; ++j) {
            toPrecomp(table[i][j], multiple, d2);
            GeCached cached;
            GeP1P1 sum;
            p3ToCached(cached, windowBase, d2);
            geAdd(sum, multiple, cached);
            p1p1ToP3(multiple, sum);
        }
        // 8 * windowBase: three doublings.
        for (int k = 0; k < 3; ++k) {
            GeP1P1 dbl;
            p3Dbl(dbl, windowBase);
            p1p1ToP3(windowBase, dbl);
        }
    }
}

const Constants &constants()
{
    // A function-local static, so the table is built once on first use.
    static const Constants c;
    return c;
}

// The secret scalar a (clamped, reduced) and the nonce prefix from a seed.
void expandSeed(const unsigned char *seed, unsigned char a[32], unsigned char prefix[32])
{
    unsigned char h[64];
    _voSha2::digestSha512Bytes(seed, 32, h);
    // Clamping clears the low three bits and bit 255, and sets bit 254.
    h[0] &= 248;
    h[31] &= 63;
    h[31] |= 64;
    unsigned char wide[64] = {0};
    memcpy(wide, h, 32);
    // Reducing through a 64-octet buffer with a zero upper half keeps a below 2^253, as
    // baseMultiply requires.
    scReduce64(wide);
    memcpy(a, wide, 32);
    memcpy(prefix, h + 32, 32);
    secureWipe(h, sizeof h);
    secureWipe(wide, sizeof wide);
}

// r = k*A + s*B for public k and s (variable time): two-bit digits of both scalars index a
// table of i*A + j*B, and every round doubles twice and adds at most once.
void doubleScalarMultiply(GeP2 &r, const unsigned char k[32], const GeP3 &A, const unsigned char s[32])
{
    // multiples[i + 4*j] = i*A + j*B; entries in row 0 or column 0 copy A, B or their multiples,
    // and cached holds the addition-ready form of every entry.
    const Constants &c = constants();
    GeP3 multiples[16];
    GeP3 a2, a3, b2, b3;
    p3Zero(multiples[0]);
    p3Add(a2, A, A);
    p3Add(a3, a2, A);
    p3Add(b2, c.base, c.base);
    p3Add(b3, b2, c.base);
    const GeP3 *aRow[4] = {&multiples[0], &A, &a2, &a3};
    const GeP3 *bRow[4] = {&multiples[0], &c.base, &b2, &b3};
    GeCached cached[16];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            if (i == 0 && j == 0)
                continue;
            if (j == 0)
                multiples[i] = *aRow[i];
            else if (i == 0)
                multiples[4 * j] = *bRow[j];
            else
                p3Add(multiples[i + 4 * j], *aRow[i], *bRow[j]);
            p3ToCached(cached[i + 4 * j], multiples[i + 4 * j], c.d2);
        }

    GeP3 acc;
    p3Zero(acc);
    GeP1P1 t;
    bool started = false;
    // 127 rounds of two bits cover bits 0..253 of both scalars. The two doublings stay in
    // projective form, and only the last one produces the extended form that geAdd needs.
    for (int round = 126; round >= 0; --round) {
        const int bit = 2 * round;
        const int i = (k[bit >> 3] >> (bit & 7)) & 3;
        const int j = (s[bit >> 3] >> (bit & 7)) & 3;
        if (started) {
            GeP2 p2;
            p3ToP2(p2, acc);
            p2Dbl(t, p2);
            p1p1ToP2(p2, t);
            p2Dbl(t, p2);
            p1p1ToP3(acc, t);
        }
        if (i != 0 || j != 0) {
            if (!started) {
                acc = multiples[i + 4 * j];
                started = true;
            } else {
                geAdd(t, acc, cached[i + 4 * j]);
                p1p1ToP3(acc, t);
            }
        }
    }
    p3ToP2(r, acc);
}

} // namespace

// Builds R || S || message in signedOut. The message is placed first, with memmove, so the prefix
// and then the 32 octets after the seed can sit directly before it and each hash runs over one
// contiguous range.
int ed25519Sign(unsigned char *signedOut, uint64_t *signedLength, const unsigned char *message,
                uint64_t messageLength, const unsigned char *secretKey)
{
    unsigned char a[32], prefix[32], r[64], k[64];
    expandSeed(secretKey, a, prefix);

    *signedLength = messageLength + 64;
    if (messageLength != 0)
        memmove(signedOut + 64, message, messageLength);
    memcpy(signedOut + 32, prefix, 32);
    // The nonce r is the hash of prefix || message, reduced; R = r*B goes into the first 32
    // octets.
    _voSha2::digestSha512Bytes(signedOut + 32, static_cast<uint32_t>(messageLength + 32), r);
    scReduce64(r);
    GeP3 R;
    baseMultiply(R, r);
    encodeP3(signedOut, R);

    memcpy(signedOut + 32, secretKey + 32, 32);
    // k is the hash of R || the key octets after the seed || message; scMulAdd then writes S over
    // those key octets.
    _voSha2::digestSha512Bytes(signedOut, static_cast<uint32_t>(messageLength + 64), k);
    scReduce64(k);
    scMulAdd(signedOut + 32, k, a, r);

    secureWipe(a, sizeof a);
    secureWipe(prefix, sizeof prefix);
    secureWipe(r, sizeof r);
    secureWipe(&R, sizeof R);
    return 1;
}

// prefix is prepended to the hash input. With preHash, the message is first replaced by its
// SHA-512 digest.
bool ed25519Verify(const unsigned char *signature, const unsigned char *message, uint64_t messageLength,
                   const unsigned char *publicKey, const DataBuffer &prefix, bool preHash, LogBase &log)
{
    if (signature == nullptr || publicKey == nullptr || (message == nullptr && messageLength != 0))
        return false;
    // S must be a reduced scalar: an S + L twin of a valid signature would be a second,
    // different signature of the same message.
    if (!scIsCanonical(signature + 32)) {
        log.logError("Invalid Ed25519 signature");
        return false;
    }
    const Constants &c = constants();
    GeP3 negA;
    // The key is decoded as -A, so the check below needs one combined multiplication and no
    // subtraction.
    if (!decodeNegate(negA, publicKey, c)) {
        log.logError("Failed to verify Ed25519 signature (A)");
        return false;
    }

    DataBuffer work;
    unsigned char digest[64];
    work.append(prefix.getData(), prefix.getSize());
    work.append(signature, 32);
    work.append(publicKey, 32);
    if (preHash) {
        _voSha2::digestSha512Bytes(message, static_cast<uint32_t>(messageLength), digest);
        work.append(digest, 64);
    } else if (!work.append(message, static_cast<uint32_t>(messageLength))) {
        return false;
    }
    unsigned char k[64];
    _voSha2::digestSha512Bytes(work.getData(), work.getSize(), k);
    scReduce64(k);

    GeP2 R;
    // Computes k*(-A) + S*B, which equals R for a valid signature because S*B = R + k*A.
    doubleScalarMultiply(R, k, negA, signature + 32);
    unsigned char check[32];
    encode(check, R);
    unsigned char diff = 0;
    // All 32 octets are compared without an early exit.
    for (int i = 0; i < 32; ++i)
        diff |= check[i] ^ signature[i];
    return diff == 0;
}

// seedCopy receives the seed; the public key is the encoding of a*B from the expanded seed, and
// the temporaries are wiped.
bool ed25519PublicFromPrivate(const unsigned char *seed, unsigned char *publicKey, unsigned char *seedCopy)
{
    if (seed == nullptr || publicKey == nullptr || seedCopy == nullptr)
        return false;
    unsigned char a[32], prefix[32];
    expandSeed(seed, a, prefix);
    memmove(seedCopy, seed, 32);
    GeP3 A;
    baseMultiply(A, a);
    encodeP3(publicKey, A);
    secureWipe(a, sizeof a);
    secureWipe(prefix, sizeof prefix);
    secureWipe(&A, sizeof A);
    return true;
}

} // namespace vorlane
