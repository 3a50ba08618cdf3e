// Point arithmetic and ECDSA on a short Weierstrass curve y^2 = x^3 + ax + b over a 256-bit
// prime field with a prime group order (cofactor 1), a = -3 or a = 0, on Field256.
//
// Secret scalars (private keys, nonces) go through the constant-time paths: signed fixed
// windows, every table entry read under a mask, infinities and signs chosen by masks, and
// inversions by a fixed exponentiation. Verification works on public data only and uses
// faster variable-time code (wNAF, skipped zero digits, no final inversion).
#pragma once

#include "lib/pubkey/DivstepInverse.h"
#include "lib/pubkey/Field256.h"
#include "lib/pubkey/MaskedTableScan.h"

namespace vorlane::curve256 {

using field256::u64;
using field256::W4;

// C holds the curve: static constexpr W4 p, n, b, gx, gy and bool aIsMinus3; Mulx picks the
// BMI2/ADX field multiplication (P-256 only).
template <class C, bool Mulx = false>
struct Curve {
    using F = field256::Field<C::p, Mulx>;
    using S = field256::Field<C::n, Mulx>;

    // Jacobian coordinates in Montgomery form, x = X / Z^2, y = Y / Z^3; Z = 0 is infinity.
    struct Jac {
        W4 X, Y, Z;
    };
    // Affine coordinates in Montgomery form.
    struct Aff {
        W4 x, y;
    };

    // The base point comb: signed 7-bit digits, 37 windows of 1..64 times 2^(7i) G (151 KB):
    // fewer additions per signature than narrower windows cost in the longer masked scans.
    static constexpr int kCombBits = 7;
    static constexpr int kCombWindows = (256 + kCombBits) / kCombBits;
    static constexpr int kCombEntries = 1 << (kCombBits - 1);
    // Variable-base windows: signed 5-bit digits over 1..16 times P.
    static constexpr int kWinBits = 5;
    static constexpr int kWinCount = (256 + kWinBits) / kWinBits;
    static constexpr int kWinEntries = 1 << (kWinBits - 1);

    static bool isInfinity(const Jac &p) { return field256::isZeroBit(p.Z) != 0; }

    __attribute__((noinline)) static void dbl(Jac &r, const Jac &p)
    {
        W4 t1, t2, t3, x3, y3, z3;
        if constexpr (C::aIsMinus3) {
            // 4M + 4S with S = 2Y: Z3 = S Z, M = 3 (X - Z^2)(X + Z^2), T = S^2 X (4 X Y^2),
            // X3 = M^2 - 2T, Y3 = M (T - X3) - S^4 / 2; ten additions where the textbook
            // form (Y + Z)^2 - Y^2 - Z^2 and the multiples of 8 take sixteen.
            W4 s, zz, m;
            F::add(s, p.Y, p.Y);
            F::sqr(zz, p.Z);
            F::mul(z3, s, p.Z);
            F::sqr(s, s);
            F::add(m, p.X, zz);
            F::sub(zz, p.X, zz);
            F::mul(m, m, zz);
            F::add(t1, m, m);
            F::add(m, t1, m);
            F::mul(t1, s, p.X);
            F::add(t2, t1, t1);
            F::sqr(x3, m);
            F::sub(x3, x3, t2);
            F::sqr(s, s);
            F::half(s, s);
            F::sub(t1, t1, x3);
            F::mul(y3, m, t1);
            F::sub(y3, y3, s);
        } else {
            // 2M + 5S for a = 0.
            W4 a, b, c, d, e;
            F::sqr(a, p.X);
            F::sqr(b, p.Y);
            F::sqr(c, b);
            F::add(t1, p.X, b);
            F::sqr(t1, t1);
            F::sub(t1, t1, a);
            F::sub(t1, t1, c);
            F::add(d, t1, t1);
            F::add(e, a, a);
            F::add(e, e, a);
            F::mul(z3, p.Y, p.Z);
            F::add(z3, z3, z3);
            F::sqr(x3, e);
            F::add(t2, d, d);
            F::sub(x3, x3, t2);
            F::sub(t3, d, x3);
            F::mul(y3, e, t3);
            F::add(c, c, c);
            F::add(c, c, c);
            F::add(c, c, c);
            F::sub(y3, y3, c);
        }
        r.X = x3;
        r.Y = y3;
        r.Z = z3;
    }

    // p + q for distinct x; h is zero when the x coordinates agree (then rr tells p = q from
    // p = -q) and the result is not the sum.
    __attribute__((noinline)) static void addRaw(Jac &r, const Jac &p, const Jac &q, W4 &h, W4 &rr)
    {
        // 12M + 4S: U1 = X1 Z2^2, U2 = X2 Z1^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3, H = U2 - U1,
        // R = S2 - S1, X3 = R^2 - H^3 - 2 U1 H^2, Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z1 Z2 H
        // (seven additions).
        W4 z1z1, z2z2, u1, u2, s1, s2, hh, hhh, v, t;
        F::sqr(z1z1, p.Z);
        F::sqr(z2z2, q.Z);
        F::mul(u1, p.X, z2z2);
        F::mul(u2, q.X, z1z1);
        F::mul(s1, p.Y, q.Z);
        F::mul(s1, s1, z2z2);
        F::mul(s2, q.Y, p.Z);
        F::mul(s2, s2, z1z1);
        F::sub(h, u2, u1);
        F::sub(rr, s2, s1);
        Jac out;
        finishAdd(out, u1, s1, h, rr, hh, hhh, v, t);
        F::mul(out.Z, p.Z, q.Z);
        F::mul(out.Z, out.Z, h);
        r = out;
    }

    // X3 and Y3 of a sum from U1, S1, H and R (the shared tail of both additions).
    __attribute__((always_inline)) static inline void finishAdd(Jac &out, const W4 &u1, const W4 &s1, const W4 &h,
                                                                const W4 &rr, W4 &hh, W4 &hhh, W4 &v, W4 &t)
    {
        F::sqr(hh, h);
        F::mul(hhh, hh, h);
        F::mul(v, u1, hh);
        F::sqr(out.X, rr);
        F::sub(out.X, out.X, hhh);
        F::add(t, v, v);
        F::sub(out.X, out.X, t);
        F::sub(t, v, out.X);
        F::mul(out.Y, rr, t);
        F::mul(t, s1, hhh);
        F::sub(out.Y, out.Y, t);
    }

    // p + q with q affine (8M + 3S); the same exceptions as addRaw, and p must be finite.
    __attribute__((noinline)) static void addMixedRaw(Jac &r, const Jac &p, const Aff &q, W4 &h, W4 &rr)
    {
        W4 z1z1, u2, s2, hh, hhh, v, t;
        F::sqr(z1z1, p.Z);
        F::mul(u2, q.x, z1z1);
        F::mul(s2, q.y, p.Z);
        F::mul(s2, s2, z1z1);
        F::sub(h, u2, p.X);
        F::sub(rr, s2, p.Y);
        Jac out;
        finishAdd(out, p.X, p.Y, h, rr, hh, hhh, v, t);
        F::mul(out.Z, p.Z, h);
        r = out;
    }

    static void selectJac(Jac &r, const Jac &a, const Jac &b, u64 mask)
    {
        field256::select(r.X, a.X, b.X, mask);
        field256::select(r.Y, a.Y, b.Y, mask);
        field256::select(r.Z, a.Z, b.Z, mask);
    }

    // Constant-time p + q where p and q are never equal unless one is infinity (and when
    // withDoubling is set, any inputs: the doubling is computed and chosen by mask).
    static void addCt(Jac &r, const Jac &p, const Jac &q, bool withDoubling)
    {
        Jac sum;
        W4 h, rr;
        addRaw(sum, p, q, h, rr);
        const u64 pInf = field256::isZeroBit(p.Z), qInf = field256::isZeroBit(q.Z);
        if (withDoubling) {
            Jac twice;
            dbl(twice, p);
            const u64 same = field256::isZeroBit(h) & field256::isZeroBit(rr) & (pInf ^ 1) & (qInf ^ 1);
            selectJac(sum, sum, twice, field256::maskOf(same));
        }
        selectJac(sum, sum, q, field256::maskOf(pInf));
        selectJac(sum, sum, p, field256::maskOf(qInf & (pInf ^ 1)));
        r = sum;
    }

    // Constant-time p + q, q affine and infinity when qInf is 1; p = +-q does not occur.
    static void addMixedCt(Jac &r, const Jac &p, const Aff &q, u64 qInf)
    {
        Jac sum, qj = {q.x, q.y, F::kOne};
        W4 h, rr;
        addMixedRaw(sum, p, q, h, rr);
        const u64 pInf = field256::isZeroBit(p.Z);
        selectJac(sum, sum, qj, field256::maskOf(pInf));
        selectJac(sum, sum, p, field256::maskOf(qInf));
        r = sum;
    }

    // Variable-time sums with every special case (public data only).
    static void addVar(Jac &r, const Jac &p, const Jac &q)
    {
        if (isInfinity(p)) {
            r = q;
            return;
        }
        if (isInfinity(q)) {
            r = p;
            return;
        }
        W4 h, rr;
        Jac sum;
        addRaw(sum, p, q, h, rr);
        settleSum(r, p, sum, h, rr);
    }

    static void addMixedVar(Jac &r, const Jac &p, const Aff &q)
    {
        if (isInfinity(p)) {
            r = Jac{q.x, q.y, F::kOne};
            return;
        }
        W4 h, rr;
        Jac sum;
        addMixedRaw(sum, p, q, h, rr);
        settleSum(r, p, sum, h, rr);
    }

    // The raw formulas fail when both points share x (h = 0): then the sum is 2p when they
    // are equal (rr = 0) and infinity when they are opposite.
    static void settleSum(Jac &r, const Jac &p, const Jac &sum, const W4 &h, const W4 &rr)
    {
        if (field256::isZeroBit(h)) {
            if (field256::isZeroBit(rr))
                dbl(r, p);
            else
                r = Jac{};
            return;
        }
        r = sum;
    }

    // len bits of k from bit pos (pos may be -1, bits past 255 are 0); pos is public.
    static u64 bitsAt(const W4 &k, int pos, int len)
    {
        if (pos < 0)
            return bitsAt(k, 0, len - 1) << 1;
        const int word = pos / 64, shift = pos % 64;
        u64 v = word < 4 ? k.v[word] >> shift : 0;
        if (shift + len > 64 && word + 1 < 4)
            v |= k.v[word + 1] << (64 - shift);
        return v & ((u64(1) << len) - 1);
    }

    // The signed digit of window i (bits i*w-1 .. i*w+w-1): magnitude and sign, no branches.
    static void signedDigit(const W4 &k, int i, int w, u64 &magnitude, u64 &negative)
    {
        const u64 in = bitsAt(k, i * w - 1, w + 1);
        const u64 top = in >> w;
        const u64 mag = (in + 1) >> 1;
        const u64 negMag = (u64(1) << w) - mag;
        magnitude = mag ^ ((mag ^ negMag) & field256::maskOf(top));
        negative = top;
    }

    struct BaseTable {
        Aff entry[kCombWindows][kCombEntries];

        BaseTable()
        {
            constexpr int total = kCombWindows * kCombEntries;
            Jac *points = new Jac[total];
            Jac base = {F::kOne, F::kOne, F::kOne};
            W4 gx = C::gx, gy = C::gy;
            F::toMont(base.X, gx);
            F::toMont(base.Y, gy);
            for (int w = 0; w < kCombWindows; ++w) {
                Jac *row = points + w * kCombEntries;
                row[0] = base;
                dbl(row[1], base);
                for (int j = 2; j < kCombEntries; ++j)
                    addVar(row[j], row[j - 1], base);
                dbl(base, row[kCombEntries - 1]); // 2^w times the window's base
            }
            // One inversion for all: prefix products of the Zs, then back.
            W4 *prefix = new W4[total];
            prefix[0] = points[0].Z;
            for (int i = 1; i < total; ++i)
                F::mul(prefix[i], prefix[i - 1], points[i].Z);
            W4 inv;
            F::invert(inv, prefix[total - 1]);
            for (int i = total - 1; i >= 0; --i) {
                W4 zi = inv, zi2, zi3;
                if (i > 0) {
                    F::mul(zi, inv, prefix[i - 1]);
                    F::mul(inv, inv, points[i].Z);
                }
                F::sqr(zi2, zi);
                F::mul(zi3, zi2, zi);
                Aff &a = entry[i / kCombEntries][i % kCombEntries];
                F::mul(a.x, points[i].X, zi2);
                F::mul(a.y, points[i].Y, zi3);
            }
            delete[] prefix;
            delete[] points;
        }
    };

    static const BaseTable &baseTable()
    {
        static const BaseTable *table = new BaseTable();
        return *table;
    }

    // k * G for k below n, constant time.
    static void mulBase(Jac &r, const W4 &k)
    {
        static_assert(sizeof(Aff) == 8 * sizeof(u64), "table entries are eight plain words");
        const BaseTable &table = baseTable();
        const bool wide = field256::hasAvx2();
        Jac acc = {};
        for (int w = 0; w < kCombWindows; ++w) {
            u64 mag, negative;
            signedDigit(k, w, kCombBits, mag, negative);
            Aff e;
            field256::maskedScan<8>(reinterpret_cast<u64 *>(&e), reinterpret_cast<const u64 *>(table.entry[w]),
                                    kCombEntries, mag, wide);
            W4 ny;
            F::neg(ny, e.y);
            field256::select(e.y, e.y, ny, field256::maskOf(negative));
            if (w == 0) {
                // The first entry is the sum so far (infinity for a zero digit): no addition.
                const W4 zero = {};
                acc = Jac{e.x, e.y, F::kOne};
                field256::select(acc.Z, acc.Z, zero, field256::equalMask(mag, 0));
            } else {
                addMixedCt(acc, acc, e, field256::equalMask(mag, 0) & 1);
            }
        }
        r = acc;
    }

    // e = table[mag - 1], or all zeros for mag = 0, reading every entry under a mask (two words
    // at a time).
    static void lookupJac(Jac &e, const Jac table[kWinEntries], u64 mag)
    {
        typedef u64 Pair __attribute__((vector_size(16)));
        static_assert(sizeof(Jac) == 6 * sizeof(Pair));
        Pair acc[6] = {};
        for (int j = 0; j < kWinEntries; ++j) {
            const u64 m = field256::equalMask(mag, u64(j + 1));
            const Pair mask = {m, m};
            Pair entry[6];
            __builtin_memcpy(entry, &table[j], sizeof entry);
            for (int i = 0; i < 6; ++i)
                acc[i] |= entry[i] & mask;
        }
        __builtin_memcpy(&e, acc, sizeof acc);
    }

    // k * P for k below n and P finite of order n, constant time.
    static void mulPoint(Jac &r, const W4 &k, const Jac &p)
    {
        Jac table[kWinEntries];
        table[0] = p;
        for (int j = 1; j < kWinEntries; ++j) {
            if (j % 2 == 1) {
                dbl(table[j], table[j / 2]);
            } else {
                W4 h, rr;
                addRaw(table[j], table[j - 1], p, h, rr); // (j+1)P with j+1 < n: never exceptional
            }
        }
        Jac acc = {};
        for (int w = kWinCount - 1; w >= 0; --w) {
            if (w != kWinCount - 1)
                for (int d = 0; d < kWinBits; ++d)
                    dbl(acc, acc);
            u64 mag, negative;
            signedDigit(k, w, kWinBits, mag, negative);
            Jac e;
            lookupJac(e, table, mag);
            W4 ny;
            F::neg(ny, e.Y);
            field256::select(e.Y, e.Y, ny, field256::maskOf(negative));
            // Only the last window can meet acc = e (k = 2d mod n for its digit d).
            addCt(acc, acc, e, w == 0);
        }
        r = acc;
    }

    // u1 * G + u2 * Q, variable time (public scalars below n, Q finite).
    static void mulAddVar(Jac &r, const W4 &u1, const W4 &u2, const Jac &q)
    {
        const BaseTable &table = baseTable();
        Jac a = {};
        for (int w = 0; w < kCombWindows; ++w) {
            u64 mag, negative;
            signedDigit(u1, w, kCombBits, mag, negative);
            if (mag == 0)
                continue;
            Aff e = table.entry[w][mag - 1];
            if (negative)
                F::neg(e.y, e.y);
            addMixedVar(a, a, e);
        }
        // wNAF of width 5 over Q, 3Q, ..., 15Q.
        signed char naf[257];
        int top = wnaf(u2, naf);
        Jac odd[8], twice;
        odd[0] = q;
        dbl(twice, q);
        for (int j = 1; j < 8; ++j)
            addVar(odd[j], odd[j - 1], twice);
        Jac b = {};
        for (int i = top; i >= 0; --i) {
            if (!isInfinity(b))
                dbl(b, b);
            const int d = naf[i];
            if (d > 0) {
                addVar(b, b, odd[(d - 1) / 2]);
            } else if (d < 0) {
                Jac e = odd[(-d - 1) / 2];
                F::neg(e.Y, e.Y);
                addVar(b, b, e);
            }
        }
        addVar(r, a, b);
    }

    // Width-5 non-adjacent form of k; returns the index of the top digit (-1 for k = 0).
    static int wnaf(const W4 &k, signed char naf[257])
    {
        u64 v[5] = {k.v[0], k.v[1], k.v[2], k.v[3], 0};
        int top = -1;
        for (int i = 0; i < 257; ++i) {
            int d = 0;
            if (v[0] & 1) {
                d = static_cast<int>(v[0] & 31);
                if (d > 16)
                    d -= 32;
                // v -= d
                if (d > 0) {
                    u64 borrow = static_cast<u64>(d);
                    for (int j = 0; j < 5 && borrow != 0; ++j) {
                        const u64 old = v[j];
                        v[j] -= borrow;
                        borrow = old < borrow ? 1 : 0;
                    }
                } else {
                    u64 carry = static_cast<u64>(-d);
                    for (int j = 0; j < 5 && carry != 0; ++j) {
                        v[j] += carry;
                        carry = v[j] < carry ? 1 : 0;
                    }
                }
            }
            naf[i] = static_cast<signed char>(d);
            if (d != 0)
                top = i;
            for (int j = 0; j < 4; ++j)
                v[j] = (v[j] >> 1) | (v[j + 1] << 63);
            v[4] >>= 1;
        }
        return top;
    }

    // Affine x and y (plain form) of a finite point; constant time. The divstep inversion of Z's
    // Montgomery form gives Z^-1 R^-1, and the powers of R bring the results out of Montgomery
    // form: quicker than a Montgomery inversion by exponent and a conversion back.
    static void toAffine(const Jac &p, W4 &x, W4 *y)
    {
        static constexpr W4 kR4 = F::powerOfTwo(1024);
        static constexpr W4 kR6 = F::powerOfTwo(1536);
        W4 zi, zi2, t;
        field256::DivstepInverse<C::p>::invert(zi, p.Z);
        F::sqr(zi2, zi);     // Z^-2 R^-3
        F::mul(t, p.X, zi2); // x R^-3
        F::mul(x, t, kR4);
        if (y != nullptr) {
            F::mul(zi2, zi2, zi); // Z^-3 R^-5
            F::mul(t, p.Y, zi2);  // y R^-5
            F::mul(*y, t, kR6);
        }
    }

    // A plain affine point with coordinates below p on the curve, in Montgomery Jacobian form.
    static bool loadPoint(Jac &r, const W4 &x, const W4 &y)
    {
        if (!field256::lessBit(x, C::p) || !field256::lessBit(y, C::p))
            return false;
        F::toMont(r.X, x);
        F::toMont(r.Y, y);
        r.Z = F::kOne;
        W4 lhs, rhs, t, bm;
        F::sqr(lhs, r.Y);
        F::sqr(t, r.X);
        F::mul(rhs, t, r.X);
        if constexpr (C::aIsMinus3) {
            F::add(t, r.X, r.X);
            F::add(t, t, r.X);
            F::sub(rhs, rhs, t);
        }
        W4 b = C::b;
        F::toMont(bm, b);
        F::add(rhs, rhs, bm);
        return field256::equalBit(lhs, rhs) != 0;
    }

    // 1 for a signature, 0 when the nonce is out of range or gives r = 0 or s = 0, or r is
    // refused by rejectR (then s is not computed). d, e and k are plain integers below 2^256
    // (d and k are secret).
    static int sign(const W4 &d, const W4 &e, const W4 &k, W4 &r, W4 &s, bool (*rejectR)(const W4 &) = nullptr)
    {
        if ((field256::isZeroBit(k) | (field256::lessBit(k, C::n) ^ 1)) != 0)
            return 0;
        Jac R;
        mulBase(R, k);
        W4 x;
        toAffine(R, x, nullptr);
        S::reduceOnce(r, x);
        if (field256::isZeroBit(r) || (rejectR != nullptr && rejectR(r)))
            return 0;
        W4 dr, dm, er, t, km, kinv;
        S::reduceOnce(dr, d);
        S::toMont(dm, dr);
        S::mul(t, r, dm); // r d (the Montgomery factor cancels)
        S::reduceOnce(er, e);
        S::add(t, t, er);
        field256::DivstepInverse<C::n>::invert(kinv, k);
        S::toMont(km, kinv);
        S::mul(s, t, km); // (e + r d) / k
        return field256::isZeroBit(s) ? 0 : 1;
    }

    // ECDSA check of (r, s) on the integer e of the hash for the plain affine point (qx, qy);
    // false also for a point off the curve or r, s out of range.
    static bool verify(const W4 &qx, const W4 &qy, const W4 &e, const W4 &r, const W4 &s)
    {
        if (field256::isZeroBit(r) || field256::isZeroBit(s) || !field256::lessBit(r, C::n) ||
            !field256::lessBit(s, C::n))
            return false;
        Jac q;
        if (!loadPoint(q, qx, qy))
            return false;
        W4 sinv, w, er, u1, u2;
        S::invertVar(sinv, s); // s is public
        S::toMont(w, sinv);
        S::reduceOnce(er, e);
        S::mul(u1, er, w);
        S::mul(u2, r, w);
        Jac sum;
        mulAddVar(sum, u1, u2, q);
        return xMatches(sum, r);
    }

    // Whether x(p) mod n = r, without leaving Jacobian form: r Z^2 = X, or (r + n) Z^2 = X when
    // r + n is below p.
    static bool xMatches(const Jac &p, const W4 &r)
    {
        if (isInfinity(p))
            return false;
        W4 zz, rm, t;
        F::sqr(zz, p.Z);
        F::toMont(rm, r);
        F::mul(t, rm, zz);
        if (field256::equalBit(t, p.X))
            return true;
        W4 rn;
        u64 carry = 0;
        for (int i = 0; i < 4; ++i) {
            const field256::u128 c = (field256::u128)r.v[i] + C::n.v[i] + carry;
            rn.v[i] = static_cast<u64>(c);
            carry = static_cast<u64>(c >> 64);
        }
        if (carry != 0 || !field256::lessBit(rn, C::p))
            return false;
        F::toMont(rm, rn);
        F::mul(t, rm, zz);
        return field256::equalBit(t, p.X) != 0;
    }
};

} // namespace vorlane::curve256
