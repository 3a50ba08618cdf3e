#include "lib/pubkey/P256.h"

#include "lib/core/DataBuffer.h"
#include "lib/pubkey/MpInt.h"

#include <cstring>

namespace vorlane {

namespace {

using u128 = unsigned __int128;

struct Fe {
    uint64_t v[4];
};

// Jacobian coordinates in Montgomery form; Z = 0 is the point at infinity.
struct Jac {
    Fe X, Y, Z;
};

const uint64_t kP[4] = {0xFFFFFFFFFFFFFFFFULL, 0x00000000FFFFFFFFULL, 0, 0xFFFFFFFF00000001ULL};

void feSelect(Fe &r, const Fe &a, const Fe &b, uint64_t useB)
{
    const uint64_t m = 0 - useB;
    for (int i = 0; i < 4; ++i)
        r.v[i] = (a.v[i] & ~m) | (b.v[i] & m);
}

// t (with a carry word) minus p when t >= p.
void reduceOnce(Fe &r, const uint64_t t[4], uint64_t carry)
{
    Fe s;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = (u128)t[i] - kP[i] - borrow;
        s.v[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    Fe tt;
    memcpy(tt.v, t, sizeof tt.v);
    feSelect(r, tt, s, carry | (borrow ^ 1));
}

void feAdd(Fe &r, const Fe &a, const Fe &b)
{
    uint64_t t[4];
    u128 c = 0;
    for (int i = 0; i < 4; ++i) {
        c += (u128)a.v[i] + b.v[i];
        t[i] = static_cast<uint64_t>(c);
        c >>= 64;
    }
    reduceOnce(r, t, static_cast<uint64_t>(c));
}

void feSub(Fe &r, const Fe &a, const Fe &b)
{
    uint64_t t[4];
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = (u128)a.v[i] - b.v[i] - borrow;
        t[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    const uint64_t m = 0 - borrow;
    u128 c = 0;
    for (int i = 0; i < 4; ++i) {
        c += (u128)t[i] + (kP[i] & m);
        r.v[i] = static_cast<uint64_t>(c);
        c >>= 64;
    }
}

// Montgomery product a * b / 2^256 mod p (-p^-1 mod 2^64 is 1).
void feMul(Fe &r, const Fe &a, const Fe &b)
{
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        u128 c = 0;
        for (int j = 0; j < 4; ++j) {
            c += (u128)a.v[j] * b.v[i] + t[j];
            t[j] = static_cast<uint64_t>(c);
            c >>= 64;
        }
        c += t[4];
        t[4] = static_cast<uint64_t>(c);
        t[5] = static_cast<uint64_t>(c >> 64);
        // m * p from the prime's shape (2^256 - 2^224 + 2^192 + 2^96 - 1): shifts in place of
        // the word products.
        const uint64_t m = t[0];
        const u128 wide = (u128)m << 64;
        c = wide - m + t[0];
        c >>= 64;
        c += ((u128)m << 32) - m + t[1];
        t[0] = static_cast<uint64_t>(c);
        c >>= 64;
        c += t[2];
        t[1] = static_cast<uint64_t>(c);
        c >>= 64;
        c += wide - ((u128)m << 32) + m + t[3];
        t[2] = static_cast<uint64_t>(c);
        c >>= 64;
        c += t[4];
        t[3] = static_cast<uint64_t>(c);
        t[4] = t[5] + static_cast<uint64_t>(c >> 64);
    }
    reduceOnce(r, t, t[4]);
}

void feSq(Fe &r, const Fe &a) { feMul(r, a, a); }

uint64_t feIsZero(const Fe &a)
{
    const uint64_t x = a.v[0] | a.v[1] | a.v[2] | a.v[3];
    return ((x | (0 - x)) >> 63) ^ 1;
}

struct Consts {
    Fe rr;  // 2^512 mod p
    Fe one; // 2^256 mod p
    Jac comb[64][16]; // comb[i][j] = j * 16^i * G
    Consts();
};

const Consts &consts();

void feFromBytes(Fe &r, const unsigned char b[32])
{
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j)
            w = (w << 8) | b[31 - 8 * i - 7 + j];
        r.v[i] = w;
    }
}

void feToBytes(unsigned char b[32], const Fe &a)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            b[31 - 8 * i - j] = static_cast<unsigned char>(a.v[i] >> (8 * j));
}

bool bytesOf(const mp_int &v, unsigned char out[32])
{
    DataBuffer b;
    b.setSecure(true);
    if (!mp_int::toBigEndianBytes(v, b) || b.getSize() > 32)
        return false;
    memset(out, 0, 32);
    if (b.getSize() != 0)
        memcpy(out + 32 - b.getSize(), b.getData(), b.getSize());
    return true;
}

void toMont(Fe &r, const Fe &a, const Consts &c) { feMul(r, a, c.rr); }

void fromMont(Fe &r, const Fe &a)
{
    Fe one = {{1, 0, 0, 0}};
    feMul(r, a, one);
}

// a^(p-2) in Montgomery form: a fixed chain of squarings and multiplications.
void feInvert(Fe &r, const Fe &a)
{
    // p - 2 = ffffffff 00000001 00000000 00000000 00000000 ffffffff ffffffff fffffffd
    Fe x2, x4, x8, x16, x32, t;
    feSq(t, a);
    feMul(x2, t, a); // 2^2 - 1
    feSq(t, x2);
    feSq(t, t);
    feMul(x4, t, x2); // 2^4 - 1
    t = x4;
    for (int i = 0; i < 4; ++i)
        feSq(t, t);
    feMul(x8, t, x4);
    t = x8;
    for (int i = 0; i < 8; ++i)
        feSq(t, t);
    feMul(x16, t, x8);
    t = x16;
    for (int i = 0; i < 16; ++i)
        feSq(t, t);
    feMul(x32, t, x16); // 2^32 - 1
    // ffffffff 00000001
    t = x32;
    for (int i = 0; i < 32; ++i)
        feSq(t, t);
    feMul(t, t, a);
    // 00000000 00000000 00000000
    for (int i = 0; i < 96; ++i)
        feSq(t, t);
    // ffffffff ffffffff
    for (int i = 0; i < 32; ++i)
        feSq(t, t);
    feMul(t, t, x32);
    for (int i = 0; i < 32; ++i)
        feSq(t, t);
    feMul(t, t, x32);
    // fffffffd = 2^32 - 3: 30 ones, then 0, then 1
    for (int i = 0; i < 16; ++i)
        feSq(t, t);
    feMul(t, t, x16);
    for (int i = 0; i < 8; ++i)
        feSq(t, t);
    feMul(t, t, x8);
    for (int i = 0; i < 4; ++i)
        feSq(t, t);
    feMul(t, t, x4);
    for (int i = 0; i < 2; ++i)
        feSq(t, t);
    feMul(t, t, x2); // ... 111111111111111111111111111111 (30 ones)
    feSq(t, t);      // 0
    feSq(t, t);
    feMul(r, t, a); // 1
}

void jacDouble(Jac &r, const Jac &p)
{
    Fe delta, gamma, beta, alpha, t1, t2, x3, y3, z3;
    feSq(delta, p.Z);
    feSq(gamma, p.Y);
    feMul(beta, p.X, gamma);
    feSub(t1, p.X, delta);
    feAdd(t2, p.X, delta);
    feMul(alpha, t1, t2);
    feAdd(t1, alpha, alpha);
    feAdd(alpha, t1, alpha);
    feSq(x3, alpha);
    feAdd(t1, beta, beta);
    feAdd(t1, t1, t1);
    feAdd(t2, t1, t1); // 8 beta
    feSub(x3, x3, t2);
    feAdd(z3, p.Y, p.Z);
    feSq(z3, z3);
    feSub(z3, z3, gamma);
    feSub(z3, z3, delta);
    feSub(t1, t1, x3); // 4 beta - X3
    feMul(y3, alpha, t1);
    feSq(t2, gamma);
    feAdd(t2, t2, t2);
    feAdd(t2, t2, t2);
    feAdd(t2, t2, t2);
    feSub(y3, y3, t2);
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
}

// The general sum; h and rr tell the caller whether the inputs had the same x (h = 0).
void jacAddRaw(Jac &out, const Jac &p, const Jac &q, Fe &h, Fe &rr)
{
    Fe z1z1, z2z2, u1, u2, s1, s2, i, j, v, t;
    feSq(z1z1, p.Z);
    feSq(z2z2, q.Z);
    feMul(u1, p.X, z2z2);
    feMul(u2, q.X, z1z1);
    feMul(s1, p.Y, q.Z);
    feMul(s1, s1, z2z2);
    feMul(s2, q.Y, p.Z);
    feMul(s2, s2, z1z1);
    feSub(h, u2, u1);
    feAdd(i, h, h);
    feSq(i, i);
    feMul(j, h, i);
    feSub(rr, s2, s1);
    feAdd(rr, rr, rr);
    feMul(v, u1, i);
    Jac r;
    feSq(r.X, rr);
    feSub(r.X, r.X, j);
    feSub(r.X, r.X, v);
    feSub(r.X, r.X, v);
    feSub(t, v, r.X);
    feMul(r.Y, rr, t);
    feMul(t, s1, j);
    feAdd(t, t, t);
    feSub(r.Y, r.Y, t);
    feAdd(t, p.Z, q.Z);
    feSq(t, t);
    feSub(t, t, z1z1);
    feSub(t, t, z2z2);
    feMul(r.Z, t, h);
    out = r;
}

void jacSelect(Jac &r, const Jac &a, const Jac &b, uint64_t useB)
{
    feSelect(r.X, a.X, b.X, useB);
    feSelect(r.Y, a.Y, b.Y, useB);
    feSelect(r.Z, a.Z, b.Z, useB);
}

// Sum for the window methods, where the inputs are never equal or opposite unless one is
// the point at infinity; those cases are chosen by masks.
void jacAddCt(Jac &r, const Jac &p, const Jac &q)
{
    Jac sum;
    Fe h, rr;
    jacAddRaw(sum, p, q, h, rr);
    const uint64_t pInf = feIsZero(p.Z), qInf = feIsZero(q.Z);
    jacSelect(sum, sum, q, pInf);
    jacSelect(sum, sum, p, qInf & (pInf ^ 1));
    r = sum;
}

// Reads entry index of a 16-entry row touching every entry.
void selectEntry(Jac &r, const Jac row[16], uint32_t index)
{
    r = row[0];
    for (uint32_t i = 1; i < 16; ++i) {
        const uint32_t x = i ^ index;
        const uint64_t equal = ((uint64_t(x) | (0 - uint64_t(x))) >> 63) ^ 1;
        jacSelect(r, r, row[i], equal);
    }
}

uint32_t nibble(const unsigned char k[32], int window)
{
    // window 0 is the least significant nibble
    const unsigned char b = k[31 - window / 2];
    return (window & 1) ? b >> 4 : b & 15;
}

void combBase(Jac &r, const unsigned char k[32])
{
    const Consts &c = consts();
    Jac acc = {}, entry;
    for (int w = 0; w < 64; ++w) {
        selectEntry(entry, c.comb[w], nibble(k, w));
        jacAddCt(acc, acc, entry);
    }
    r = acc;
}

void windowMultiply(Jac &r, const unsigned char k[32], const Jac &p)
{
    Jac table[16];
    table[0] = Jac{};
    table[1] = p;
    for (int i = 2; i < 16; ++i) {
        if (i % 2 == 0)
            jacDouble(table[i], table[i / 2]);
        else
            jacAddCt(table[i], table[i - 1], p);
    }
    Jac acc = {}, entry;
    for (int w = 63; w >= 0; --w) {
        for (int d = 0; d < 4; ++d)
            jacDouble(acc, acc);
        selectEntry(entry, table, nibble(k, w));
        jacAddCt(acc, acc, entry);
    }
    r = acc;
}

Consts::Consts()
{
    // rr = 2^512 mod p, one = 2^256 mod p, via the big-integer library once.
    mp_int p, x;
    static const char kPHex[] = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
    unsigned char b[32];
    if (mp_read_radix(p.raw(), kPHex, 16) == MP_OKAY && mp_2expt(x.raw(), 512) == MP_OKAY &&
        mp_mod(x.raw(), p.raw(), x.raw()) == MP_OKAY && bytesOf(x, b))
        feFromBytes(rr, b);
    if (mp_2expt(x.raw(), 256) == MP_OKAY && mp_mod(x.raw(), p.raw(), x.raw()) == MP_OKAY && bytesOf(x, b))
        feFromBytes(one, b);
    static const unsigned char gx[32] = {0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6,
                                         0xE5, 0x63, 0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB,
                                         0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
    static const unsigned char gy[32] = {0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB,
                                         0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31,
                                         0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
    Jac base;
    Fe t;
    feFromBytes(t, gx);
    feMul(base.X, t, rr);
    feFromBytes(t, gy);
    feMul(base.Y, t, rr);
    base.Z = one;
    for (int w = 0; w < 64; ++w) {
        comb[w][0] = Jac{};
        comb[w][1] = base;
        for (int j = 2; j < 16; ++j) {
            if (j % 2 == 0)
                jacDouble(comb[w][j], comb[w][j / 2]);
            else
                jacAddCt(comb[w][j], comb[w][j - 1], base);
        }
        jacDouble(base, comb[w][8]); // 16 * base
    }
}

const Consts &consts()
{
    static const Consts c;
    return c;
}

bool toAffine(const Jac &p, mp_int &x, mp_int *y)
{
    if (feIsZero(p.Z))
        return false;
    Fe zi, zi2, t;
    feInvert(zi, p.Z);
    feSq(zi2, zi);
    feMul(t, p.X, zi2);
    fromMont(t, t);
    unsigned char b[32];
    feToBytes(b, t);
    if (!x.setFromBigEndianBytes(b, 32))
        return false;
    if (y != nullptr) {
        feMul(zi2, zi2, zi);
        feMul(t, p.Y, zi2);
        fromMont(t, t);
        feToBytes(b, t);
        if (!y->setFromBigEndianBytes(b, 32))
            return false;
    }
    return true;
}

bool loadPoint(Jac &r, const mp_int &x, const mp_int &y)
{
    unsigned char bx[32], by[32];
    if (!bytesOf(x, bx) || !bytesOf(y, by))
        return false;
    const Consts &c = consts();
    Fe t;
    feFromBytes(t, bx);
    toMont(r.X, t, c);
    feFromBytes(t, by);
    toMont(r.Y, t, c);
    r.Z = c.one;
    return true;
}

bool reducedScalar(const mp_int &k, unsigned char out[32])
{
    static const char kNHex[] = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
    mp_int n, r;
    if (mp_read_radix(n.raw(), kNHex, 16) != MP_OKAY || mp_mod(k.raw(), n.raw(), r.raw()) != MP_OKAY)
        return false;
    return bytesOf(r, out);
}

} // namespace

bool p256Multiply(const mp_int &k, const mp_int *px, const mp_int *py, mp_int &outX, mp_int &outY)
{
    unsigned char scalar[32];
    if (!reducedScalar(k, scalar))
        return false;
    Jac r;
    if (px == nullptr || py == nullptr) {
        combBase(r, scalar);
    } else {
        Jac p;
        if (!loadPoint(p, *px, *py))
            return false;
        windowMultiply(r, scalar, p);
    }
    memset(scalar, 0, sizeof scalar);
    return toAffine(r, outX, &outY);
}

bool p256MulAdd(const mp_int &u1, const mp_int &u2, const mp_int &qx, const mp_int &qy, mp_int &outX)
{
    unsigned char k1[32], k2[32];
    Jac q, a, b, sum;
    if (!bytesOf(u1, k1) || !bytesOf(u2, k2) || !loadPoint(q, qx, qy))
        return false;
    combBase(a, k1);
    windowMultiply(b, k2, q);
    if (feIsZero(a.Z))
        return toAffine(b, outX, nullptr);
    if (feIsZero(b.Z))
        return toAffine(a, outX, nullptr);
    Fe h, rr;
    jacAddRaw(sum, a, b, h, rr);
    if (feIsZero(h)) {
        if (!feIsZero(rr))
            return false; // a = -b
        jacDouble(sum, a);
    }
    return toAffine(sum, outX, nullptr);
}

} // namespace vorlane
