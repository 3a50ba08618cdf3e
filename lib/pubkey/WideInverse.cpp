#include "lib/pubkey/WideInverse.h"

#include "lib/core/MemUtils.h"
#include "lib/pubkey/Divsteps.h"
#include "lib/pubkey/MontgomeryVector.h"
#include "lib/pubkey/MpInt.h"

#include <cstdint>
#include <vector>

namespace vorlane {

namespace {

using u64 = uint64_t;
using i64 = int64_t;
using i128 = __int128;

constexpr u64 kMask62 = (u64(1) << 62) - 1;

// Signed values in base 2^62: every word but the last in [0, 2^62), the last carries the sign.
// The scratch values are wiped when they go.
class Inversion {
public:
    Inversion(const mp_int &m, size_t words)
        : m_words(words), m_m(words), m_f(words), m_g(words), m_d(words), m_e(words)
    {
        const ::mp_int *v = m.raw();
        montRepack(reinterpret_cast<const u64 *>(v->dp), static_cast<size_t>(v->used), MP_DIGIT_BIT,
                   reinterpret_cast<u64 *>(m_m.data()), words, 62);
        m_inverse62 = (0 - montNegInverse(static_cast<u64>(m_m[0]), 62)) & kMask62;
    }
    ~Inversion()
    {
        for (std::vector<i64> *w : {&m_f, &m_g, &m_d, &m_e})
            secureWipe(w->data(), w->size() * sizeof(i64));
    }
    Inversion(const Inversion &) = delete;
    Inversion &operator=(const Inversion &) = delete;

    bool run(const mp_int &a, size_t bits, mp_int &out)
    {
        const ::mp_int *v = a.raw();
        m_f = m_m;
        montRepack(reinterpret_cast<const u64 *>(v->dp), static_cast<size_t>(v->used), MP_DIGIT_BIT,
                   reinterpret_cast<u64 *>(m_g.data()), m_words, 62);
        m_e[0] = 1;
        // The bound on divsteps that settle any pair below 2^bits with delta starting at 1/2.
        const size_t steps = (45907 * bits + 26313) / 19929;
        i64 delta = 0;
        for (size_t done = 0; done < steps; done += divsteps::kBatchSteps) {
            const divsteps::Matrix t =
                divsteps::batch(delta, static_cast<u64>(m_f[0]) | (static_cast<u64>(m_f[1]) << 62),
                                static_cast<u64>(m_g[0]) | (static_cast<u64>(m_g[1]) << 62));
            combine(m_f, m_g, t, 0, 0); // exact: the matrix clears the low 62 bits
            applyToDe(t);
        }
        // Now g = 0 and f = +-gcd(a, m) = +-d a (mod m): an inverse only for a gcd of one.
        const i64 negate = m_f[m_words - 1] >> 63;
        std::vector<i64> &size = m_e;
        for (size_t i = 0; i < m_words; ++i)
            size[i] = (m_f[i] ^ negate) - negate;
        carry(size);
        i64 other = size[0] ^ 1;
        for (size_t i = 0; i < m_words; ++i)
            other |= m_g[i] | (i != 0 ? size[i] : 0);
        if (other != 0)
            return false;
        normalise(negate);
        return montFromLimbs(reinterpret_cast<const u64 *>(m_d.data()), m_words, 62, out);
    }

private:
    // (a, b) times the matrix plus (ma, mb) times m, divided by 2^62; the caller makes the
    // division exact.
    void combine(std::vector<i64> &a, std::vector<i64> &b, const divsteps::Matrix &t, i64 ma, i64 mb) const
    {
        i128 ca = (i128)t.u * a[0] + (i128)t.v * b[0] + (i128)m_m[0] * ma;
        i128 cb = (i128)t.q * a[0] + (i128)t.r * b[0] + (i128)m_m[0] * mb;
        ca >>= 62;
        cb >>= 62;
        for (size_t i = 1; i < m_words; ++i) {
            const i64 ai = a[i], bi = b[i];
            ca += (i128)t.u * ai + (i128)t.v * bi + (i128)m_m[i] * ma;
            cb += (i128)t.q * ai + (i128)t.r * bi + (i128)m_m[i] * mb;
            a[i - 1] = static_cast<i64>(static_cast<u64>(ca) & kMask62);
            b[i - 1] = static_cast<i64>(static_cast<u64>(cb) & kMask62);
            ca >>= 62;
            cb >>= 62;
        }
        a[m_words - 1] = static_cast<i64>(ca);
        b[m_words - 1] = static_cast<i64>(cb);
    }

    // (d, e) times the matrix, divided by 2^62 modulo m: a multiple of m is added so the low
    // 62 bits clear. Inputs in (-2m, m) give outputs in (-2m, m) (a negative input first
    // gains m through the matrix entry).
    void applyToDe(const divsteps::Matrix &t)
    {
        const i64 sd = m_d[m_words - 1] >> 63, se = m_e[m_words - 1] >> 63;
        i64 md = (t.u & sd) + (t.v & se);
        i64 me = (t.q & sd) + (t.r & se);
        const u64 lowD = static_cast<u64>(t.u) * static_cast<u64>(m_d[0]) + static_cast<u64>(t.v) * static_cast<u64>(m_e[0]);
        const u64 lowE = static_cast<u64>(t.q) * static_cast<u64>(m_d[0]) + static_cast<u64>(t.r) * static_cast<u64>(m_e[0]);
        md -= static_cast<i64>((m_inverse62 * lowD + static_cast<u64>(md)) & kMask62);
        me -= static_cast<i64>((m_inverse62 * lowE + static_cast<u64>(me)) & kMask62);
        combine(m_d, m_e, t, md, me);
    }

    // Every word but the last back into [0, 2^62), the excess carried upwards.
    void carry(std::vector<i64> &a) const
    {
        for (size_t i = 0; i + 1 < m_words; ++i) {
            a[i + 1] += a[i] >> 62;
            a[i] &= static_cast<i64>(kMask62);
        }
    }

    // a + m (mask all ones) or a (mask 0).
    void addModulus(std::vector<i64> &a, i64 mask) const
    {
        for (size_t i = 0; i < m_words; ++i)
            a[i] += m_m[i] & mask;
        carry(a);
    }

    // d in (-2m, m), negated when negate is all ones, brought into [0, m).
    void normalise(i64 negate)
    {
        for (size_t i = 0; i < m_words; ++i)
            m_d[i] = (m_d[i] ^ negate) - negate;
        carry(m_d);
        addModulus(m_d, m_d[m_words - 1] >> 63);
        addModulus(m_d, m_d[m_words - 1] >> 63);
        // Now in [0, 2m): take d - m unless that is negative.
        std::vector<i64> &less = m_e;
        for (size_t i = 0; i < m_words; ++i)
            less[i] = m_d[i] - m_m[i];
        carry(less);
        const i64 keep = less[m_words - 1] >> 63;
        for (size_t i = 0; i < m_words; ++i)
            m_d[i] = less[i] ^ ((less[i] ^ m_d[i]) & keep);
    }

    size_t m_words;
    std::vector<i64> m_m, m_f, m_g, m_d, m_e;
    u64 m_inverse62 = 0;
};

} // namespace

bool wideInverse(const mp_int &a, const mp_int &m, mp_int &out)
{
    const ::mp_int *mv = m.raw();
    if (mp_isodd(mv) != MP_YES || mp_cmp_d(mv, 1) != MP_GT || a.isNegative() || mp_cmp(a.raw(), mv) != MP_LT)
        return false;
    const size_t bits = static_cast<size_t>(mp_count_bits(mv));
    // Room for values in (-2m, 2m) with the sign in the top word.
    const size_t words = (bits + 1 + 61) / 62 + 1;
    Inversion inversion(m, words);
    return inversion.run(a, bits, out);
}

} // namespace vorlane
