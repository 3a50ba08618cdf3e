// The batch step of the Bernstein-Yang greatest-common-divisor divsteps (delta starting at
// 1/2) that both modular inversions use: 60 divsteps worked out on the low words of f and g
// alone, returned as one 2x2 matrix for the caller to apply to its full-width values. Every
// step runs the same instructions whatever the values.
#pragma once

#include <cstdint>

namespace vorlane::divsteps {

// 2^62 times the transition of a batch: (f, g) becomes ((u f + v g), (q f + r g)) / 2^62.
struct Matrix {
    int64_t u, v, q, r;
};

constexpr int kHalfSteps = 30;
// The divsteps of one batch.
constexpr int kBatchSteps = 2 * kHalfSteps;

// kHalfSteps divsteps on the low words of f (odd) and g, which are left as they stand after
// them (exact in their low 34 bits); delta is kept as the integer delta - 1/2. Every step
// runs the same instructions: the swap and the additions are chosen by masks. A step with g
// odd adds f to g, negated first when delta > 0 (then f takes g's old value and delta is
// negated); g is then halved. The rows (u, v) of f and (q, r) of g follow, packed as
// u + v 2^32 and q + r 2^32 (every operation on them is linear, and the entries stay within
// 2^30, so the words unpack exactly), with the halving of g kept as a doubling of f's row.
inline Matrix halfDivsteps(int64_t &delta, uint64_t &f, uint64_t &g)
{
    using u64 = uint64_t;
    using i64 = int64_t;
    u64 uv = 1, qr = u64(1) << 32;
    i64 d = delta;
#pragma GCC unroll 2
    for (int i = 0; i < kHalfSteps; ++i) {
        const u64 odd = 0 - (g & 1);
        const u64 swap = ~static_cast<u64>(d >> 63) & odd; // delta > 0 and g odd
        // swap is within odd, so ((x & odd) ^ swap) - swap is x, -x or 0 as the step needs
        const u64 addG = ((f & odd) ^ swap) - swap;
        const u64 addQr = ((uv & odd) ^ swap) - swap;
        f ^= (f ^ g) & swap;
        uv ^= (uv ^ qr) & swap;
        g = (g + addG) >> 1;
        qr += addQr;
        uv <<= 1;
        d = (d ^ static_cast<i64>(swap)) + 1;
    }
    delta = d;
    const i64 u = static_cast<int32_t>(static_cast<uint32_t>(uv));
    const i64 q = static_cast<int32_t>(static_cast<uint32_t>(qr));
    return Matrix{u, (static_cast<i64>(uv) - u) >> 32, q, (static_cast<i64>(qr) - q) >> 32};
}

// A batch: two halves, their matrices multiplied and scaled from 2^60 to 2^62.
inline Matrix batch(int64_t &delta, uint64_t f, uint64_t g)
{
    const Matrix a = halfDivsteps(delta, f, g);
    const Matrix b = halfDivsteps(delta, f, g);
    return Matrix{(b.u * a.u + b.v * a.q) * 4, (b.u * a.v + b.v * a.r) * 4, (b.q * a.u + b.r * a.q) * 4,
                  (b.q * a.v + b.r * a.r) * 4};
}

} // namespace vorlane::divsteps
