// Constant-time inversion modulo an odd 256-bit number by the greatest-common-divisor divsteps
// of Bernstein and Yang (delta starting at 1/2): 600 divsteps in ten batches of 60, each batch
// worked out on the low words alone and then applied to the full values as one 2x2 matrix.
// Far cheaper than a Fermat exponentiation, and the same instructions run whatever the value,
// so it may carry secrets (nonces). Values are plain integers, not Montgomery forms.
#pragma once

#include "lib/pubkey/Divsteps.h"
#include "lib/pubkey/Field256.h"

namespace vorlane::field256 {

template <W4 M>
struct DivstepInverse {
    using i64 = int64_t;
    using i128 = __int128;

    static constexpr u64 kMask62 = (u64(1) << 62) - 1;
    // 590 divsteps settle any pair of 256-bit values; ten batches of twice 30 cover them.
    static constexpr int kBatches = 10;

    // Signed value in base 2^62: words 0..3 in [0, 2^62), word 4 carries the sign.
    struct Limbs {
        i64 v[5];
    };

    using Matrix = divsteps::Matrix;

    static constexpr Limbs toLimbs(const W4 &a)
    {
        return Limbs{{static_cast<i64>(a.v[0] & kMask62), static_cast<i64>(((a.v[0] >> 62) | (a.v[1] << 2)) & kMask62),
                      static_cast<i64>(((a.v[1] >> 60) | (a.v[2] << 4)) & kMask62),
                      static_cast<i64>(((a.v[2] >> 58) | (a.v[3] << 6)) & kMask62), static_cast<i64>(a.v[3] >> 56)}};
    }

    // For values in [0, 2^256).
    static W4 fromLimbs(const Limbs &a)
    {
        const u64 l0 = static_cast<u64>(a.v[0]), l1 = static_cast<u64>(a.v[1]), l2 = static_cast<u64>(a.v[2]),
                  l3 = static_cast<u64>(a.v[3]), l4 = static_cast<u64>(a.v[4]);
        return W4{{l0 | (l1 << 62), (l1 >> 2) | (l2 << 60), (l2 >> 4) | (l3 << 58), (l3 >> 6) | (l4 << 56)}};
    }

    static constexpr Limbs kModulus = toLimbs(M);

    // M^-1 mod 2^62, by Newton's iteration.
    static constexpr u64 modulusInverse62()
    {
        u64 inv = 1;
        for (int i = 0; i < 6; ++i)
            inv *= 2 - M.v[0] * inv;
        return inv & kMask62;
    }
    static constexpr u64 kModulusInverse62 = modulusInverse62();

    // (a, b) times the matrix plus (ma, mb) times M, divided by 2^62; the caller makes the
    // division exact.
    static void combine(Limbs &a, Limbs &b, const Matrix &t, i64 ma, i64 mb)
    {
        i128 ca = (i128)t.u * a.v[0] + (i128)t.v * b.v[0] + (i128)kModulus.v[0] * ma;
        i128 cb = (i128)t.q * a.v[0] + (i128)t.r * b.v[0] + (i128)kModulus.v[0] * mb;
        ca >>= 62;
        cb >>= 62;
        for (int i = 1; i < 5; ++i) {
            const i64 ai = a.v[i], bi = b.v[i];
            ca += (i128)t.u * ai + (i128)t.v * bi + (i128)kModulus.v[i] * ma;
            cb += (i128)t.q * ai + (i128)t.r * bi + (i128)kModulus.v[i] * mb;
            a.v[i - 1] = static_cast<i64>(static_cast<u64>(ca) & kMask62);
            b.v[i - 1] = static_cast<i64>(static_cast<u64>(cb) & kMask62);
            ca >>= 62;
            cb >>= 62;
        }
        a.v[4] = static_cast<i64>(ca);
        b.v[4] = static_cast<i64>(cb);
    }

    // (d, e) times the matrix, divided by 2^62 modulo M: a multiple of M is added so the low
    // 62 bits clear. Inputs in (-2M, M) give outputs in (-2M, M): a negative input first gains
    // M (through the matrix entry), so the sum stays below 2^62 M in size before the added
    // multiple (below 2^62 M).
    static void applyToDe(Limbs &d, Limbs &e, const Matrix &t)
    {
        const i64 sd = d.v[4] >> 63, se = e.v[4] >> 63;
        i64 md = (t.u & sd) + (t.v & se);
        i64 me = (t.q & sd) + (t.r & se);
        // the low words of the products (wrapping) are all the correction needs
        const u64 lowD = static_cast<u64>(t.u) * static_cast<u64>(d.v[0]) + static_cast<u64>(t.v) * static_cast<u64>(e.v[0]);
        const u64 lowE = static_cast<u64>(t.q) * static_cast<u64>(d.v[0]) + static_cast<u64>(t.r) * static_cast<u64>(e.v[0]);
        md -= static_cast<i64>((kModulusInverse62 * lowD + static_cast<u64>(md)) & kMask62);
        me -= static_cast<i64>((kModulusInverse62 * lowE + static_cast<u64>(me)) & kMask62);
        combine(d, e, t, md, me);
    }

    // Words 0..3 back into [0, 2^62), the excess carried upwards.
    static void carry(Limbs &a)
    {
        for (int i = 0; i < 4; ++i) {
            a.v[i + 1] += a.v[i] >> 62;
            a.v[i] &= static_cast<i64>(kMask62);
        }
    }

    // a + M where mask is all ones.
    static void addModulus(Limbs &a, i64 mask)
    {
        for (int i = 0; i < 5; ++i)
            a.v[i] += kModulus.v[i] & mask;
        carry(a);
    }

    // d in (-2M, M), negated when negate is all ones, brought into [0, M).
    static W4 normalise(Limbs d, i64 negate)
    {
        for (int i = 0; i < 5; ++i)
            d.v[i] = (d.v[i] ^ negate) - negate;
        carry(d);
        addModulus(d, d.v[4] >> 63);
        addModulus(d, d.v[4] >> 63);
        // Now in [0, 2M): take d - M unless that is negative.
        Limbs less = d;
        for (int i = 0; i < 5; ++i)
            less.v[i] -= kModulus.v[i];
        carry(less);
        const i64 keep = less.v[4] >> 63;
        for (int i = 0; i < 5; ++i)
            d.v[i] = less.v[i] ^ ((less.v[i] ^ d.v[i]) & keep);
        return fromLimbs(d);
    }

    // a^-1 mod M for a plain a below M (0 gives 0; M is prime in all our uses).
    static void invert(W4 &r, const W4 &a)
    {
        Limbs f = kModulus, g = toLimbs(a);
        Limbs d = {{0, 0, 0, 0, 0}}, e = {{1, 0, 0, 0, 0}};
        i64 delta = 0;
        for (int i = 0; i < kBatches; ++i) {
            const Matrix t =
                divsteps::batch(delta, static_cast<u64>(f.v[0]) | (static_cast<u64>(f.v[1]) << 62),
                                static_cast<u64>(g.v[0]) | (static_cast<u64>(g.v[1]) << 62));
            combine(f, g, t, 0, 0); // exact: the matrix clears the low 62 bits
            applyToDe(d, e, t);
        }
        // f = +-1 = d a (mod M), so a^-1 = d f.
        r = normalise(d, f.v[4] >> 63);
    }
};

} // namespace vorlane::field256
