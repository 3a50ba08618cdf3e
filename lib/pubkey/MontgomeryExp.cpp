#include "lib/pubkey/MontgomeryExp.h"

#include "lib/core/MemUtils.h"
#include "lib/pubkey/MontgomeryVector.h"
#include "lib/pubkey/MpInt.h"

#include <cstdint>
#include <cstring>
#include <vector>

// The unroll counts below are for the fixed widths; clang reports each loop it cannot unroll as
// asked (the runtime width's), where gcc takes the count as a hint.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpass-failed"
#endif

namespace vorlane {

namespace {

// The big-integer library's own digits: 60 bits in a 64-bit word. The 4 spare bits of each
// word and the 8 of a 128-bit accumulator let a whole column of products be summed without a
// carry per product (product scanning), which is what makes this fast.
using u64 = uint64_t;
using u128 = unsigned __int128;
static_assert(MP_DIGIT_BIT == 60, "the Montgomery code works on 60-bit digits");
constexpr unsigned kDigitBits = 60;
constexpr u64 kMask = (static_cast<u64>(1) << kDigitBits) - 1;

constexpr unsigned kWindow = 5;
constexpr unsigned kTableSize = 1u << kWindow;
// Columns sum up to 2n products below 2^120 each: a 128-bit accumulator holds them for n up to
// 120 digits (7200-bit moduli). Wider moduli take WideAccumulator, which counts the carries out
// of the 128 bits in a third word: slower, but the same operations whatever the values.
constexpr size_t kMaxNarrowDigits = 120;

struct WideAccumulator {
    u128 low = 0;
    u64 high = 0;

    WideAccumulator() = default;
    WideAccumulator(u128 v) : low(v) {}
    WideAccumulator &operator+=(u128 v)
    {
        low += v;
        high += static_cast<u64>(low < v);
        return *this;
    }
    WideAccumulator &operator+=(const WideAccumulator &v)
    {
        low += v.low;
        high += v.high + static_cast<u64>(low < v.low);
        return *this;
    }
    WideAccumulator &operator<<=(unsigned s) // s is 1 here
    {
        high = high << s | static_cast<u64>(low >> (128 - s));
        low <<= s;
        return *this;
    }
    WideAccumulator &operator>>=(unsigned s) // s is the digit width here
    {
        low = low >> s | static_cast<u128>(high) << (128 - s);
        high >>= s;
        return *this;
    }
};

inline u64 lowWord(u128 v) { return static_cast<u64>(v); }
inline u64 lowWord(const WideAccumulator &v) { return static_cast<u64>(v.low); }

// Digit storage that is wiped when it goes.
class Digits {
public:
    explicit Digits(size_t n) : m_v(n, 0) {}
    ~Digits() { secureWipe(m_v.data(), m_v.size() * sizeof(u64)); }
    Digits(const Digits &) = delete;
    Digits &operator=(const Digits &) = delete;
    u64 *data() { return m_v.data(); }
    const u64 *data() const { return m_v.data(); }

private:
    std::vector<u64> m_v;
};

// The value's digits, zero-padded to n; false when it does not fit.
bool toDigits(const mp_int &a, u64 *out, size_t n) { return montCopyDigits(a, out, n); }

bool fromDigits(const u64 *in, size_t n, mp_int &out) { return montFromLimbs(in, n, kDigitBits, out); }

u64 negInverse(u64 m0) { return montNegInverse(m0, kDigitBits); }

// r = v - m when v (n digits plus top) >= m, else v, chosen by mask rather than by branch.
// diff is n digits of scratch (wiped with the caller's buffers).
inline void finalSubtract(u64 *r, const u64 *v, u64 top, const u64 *m, size_t n, u64 *diff)
{
    u64 borrow = 0;
    for (size_t j = 0; j < n; ++j) {
        const u64 d = v[j] - m[j] - borrow;
        borrow = d >> 63;
        diff[j] = d & kMask;
    }
    const u64 keepDifference = static_cast<u64>(0) - ((top != 0) | (borrow ^ 1));
    for (size_t j = 0; j < n; ++j)
        r[j] = (diff[j] & keepDifference) | (v[j] & ~keepDifference);
}

// r = a * b * 2^(-60n) mod m for a, b < m (product scanning with the reduction folded into
// each column); q holds n digits of scratch, t 2n. r may alias a or b.
// For a fixed width (N) the loops unroll whole, so every column's bounds are constants: about
// twice as fast as rolled loops for 1024-bit halves. One copy each, called, keeps the code in
// the instruction cache.
template <size_t N, class Acc = u128>
__attribute__((noinline)) void montMul(u64 *r, const u64 *a, const u64 *b, const u64 *m, u64 n0, u64 *q, u64 *t,
                                       size_t nRuntime)
{
    const size_t n = N != 0 ? N : nRuntime;
    Acc acc = 0;
#pragma GCC unroll 40
    for (size_t k = 0; k < n; ++k) {
        Acc s1 = static_cast<u128>(a[k]) * b[0], s2 = 0;
#pragma GCC unroll 40
        for (size_t i = 0; i < k; ++i) {
            s1 += static_cast<u128>(a[i]) * b[k - i];
            s2 += static_cast<u128>(q[i]) * m[k - i];
        }
        acc += s1;
        acc += s2;
        const u64 qk = (lowWord(acc) * n0) & kMask;
        q[k] = qk;
        acc += static_cast<u128>(qk) * m[0];
        acc >>= kDigitBits;
    }
#pragma GCC unroll 40
    for (size_t k = n; k < 2 * n - 1; ++k) {
        Acc s1 = 0, s2 = 0;
#pragma GCC unroll 40
        for (size_t i = k - n + 1; i < n; ++i) {
            s1 += static_cast<u128>(a[i]) * b[k - i];
            s2 += static_cast<u128>(q[i]) * m[k - i];
        }
        acc += s1;
        acc += s2;
        t[k - n] = lowWord(acc) & kMask;
        acc >>= kDigitBits;
    }
    t[n - 1] = lowWord(acc) & kMask;
    acc >>= kDigitBits;
    finalSubtract(r, t, lowWord(acc), m, n, t + n);
}

// r = a^2 * 2^(-60n) mod m, as montMul with each cross product of the square taken once and
// doubled. r may alias a.
template <size_t N, class Acc = u128>
__attribute__((noinline)) void montSqr(u64 *r, const u64 *a, const u64 *m, u64 n0, u64 *q, u64 *t,
                                       size_t nRuntime)
{
    const size_t n = N != 0 ? N : nRuntime;
    Acc acc = 0;
#pragma GCC unroll 80
    for (size_t k = 0; k < 2 * n - 1; ++k) {
        const size_t low = k < n ? 0 : k - n + 1;
        Acc cross = 0, s2 = 0;
#pragma GCC unroll 40
        for (size_t i = low; 2 * i < k; ++i)
            cross += static_cast<u128>(a[i]) * a[k - i];
        cross <<= 1;
        if ((k & 1) == 0)
            cross += static_cast<u128>(a[k / 2]) * a[k / 2];
        const size_t qEnd = k < n ? k : n;
#pragma GCC unroll 40
        for (size_t i = low; i < qEnd; ++i)
            s2 += static_cast<u128>(q[i]) * m[k - i];
        acc += cross;
        acc += s2;
        if (k < n) {
            const u64 qk = (lowWord(acc) * n0) & kMask;
            q[k] = qk;
            acc += static_cast<u128>(qk) * m[0];
        } else {
            t[k - n] = lowWord(acc) & kMask;
        }
        acc >>= kDigitBits;
    }
    t[n - 1] = lowWord(acc) & kMask;
    acc >>= kDigitBits;
    finalSubtract(r, t, lowWord(acc), m, n, t + n);
}

// out = table[index] read by touching every entry.
inline void selectEntry(u64 *out, const u64 *table, unsigned index, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = 0;
    for (unsigned e = 0; e < kTableSize; ++e) {
        const u64 mask = static_cast<u64>(0) - static_cast<u64>(((e ^ index) - 1u) >> 31 & 1u);
        const u64 *entry = table + e * n;
        for (size_t j = 0; j < n; ++j)
            out[j] |= entry[j] & mask;
    }
}

// The window of exponent bits [bit, bit + kWindow).
inline unsigned windowAt(const u64 *e, size_t n, size_t bit)
{
    const size_t digit = bit / kDigitBits, shift = bit % kDigitBits;
    u64 v = e[digit] >> shift;
    if (shift + kWindow > kDigitBits && digit + 1 < n)
        v |= e[digit + 1] << (kDigitBits - shift);
    return static_cast<unsigned>(v & (kTableSize - 1));
}

// The exponent's bit at position bit (60-bit digits, zero above them).
inline unsigned bitAt(const u64 *e, size_t n, size_t bit)
{
    const size_t digit = bit / kDigitBits;
    return digit < n ? static_cast<unsigned>(e[digit] >> (bit % kDigitBits) & 1) : 0;
}

template <size_t N, class Acc = u128>
bool exptmod(const u64 *base, const u64 *exponent, const MontgomeryModulus &modulus, size_t exponentDigits,
             bool secret, mp_int &out)
{
    const size_t n = N != 0 ? N : modulus.limbCount();
    const u64 *m = modulus.limbs(), *rr = modulus.rSquared();
    const u64 n0 = negInverse(m[0]);
    Digits q(n), t(2 * n), table((secret ? kTableSize : 2) * n), acc(n), entry(n), one(n);
    one.data()[0] = 1;
    // table[0] = R mod m (one in Montgomery form), table[i] = base^i·R mod m.
    montMul<N, Acc>(table.data(), rr, one.data(), m, n0, q.data(), t.data(), n);
    montMul<N, Acc>(table.data() + n, base, rr, m, n0, q.data(), t.data(), n);
    if (!secret) {
        // Square and multiply, most significant bit first: the exponent is public.
        size_t bit = exponentDigits * kDigitBits;
        while (bit > 0 && bitAt(exponent, exponentDigits, bit - 1) == 0)
            --bit;
        std::memcpy(acc.data(), table.data() + (bit > 0 ? n : 0), n * sizeof(u64));
        for (; bit > 1; --bit) {
            montSqr<N, Acc>(acc.data(), acc.data(), m, n0, q.data(), t.data(), n);
            if (bitAt(exponent, exponentDigits, bit - 2) != 0)
                montMul<N, Acc>(acc.data(), acc.data(), table.data() + n, m, n0, q.data(), t.data(), n);
        }
    } else {
        for (unsigned i = 2; i < kTableSize; ++i)
            montMul<N, Acc>(table.data() + i * n, table.data() + (i - 1) * n, table.data() + n, m, n0, q.data(),
                       t.data(), n);
        // Every window over the modulus width is taken, whatever the exponent's own length.
        const size_t bits = static_cast<size_t>(mp_count_bits(modulus.modulus().raw()));
        size_t bit = (bits + kWindow - 1) / kWindow * kWindow;
        std::memcpy(acc.data(), table.data(), n * sizeof(u64));
        while (bit > 0) {
            bit -= kWindow;
            for (unsigned s = 0; s < kWindow; ++s)
                montSqr<N, Acc>(acc.data(), acc.data(), m, n0, q.data(), t.data(), n);
            selectEntry(entry.data(), table.data(), windowAt(exponent, n, bit), n);
            montMul<N, Acc>(acc.data(), acc.data(), entry.data(), m, n0, q.data(), t.data(), n);
        }
    }
    // Out of Montgomery form.
    montMul<N, Acc>(acc.data(), acc.data(), one.data(), m, n0, q.data(), t.data(), n);
    return fromDigits(acc.data(), n, out);
}

// The checks every entry point makes: an odd modulus above 1, a base below it, nothing negative.
bool acceptable(const mp_int &base, const mp_int &exponent, const mp_int &modulus)
{
    return !mp_isneg(modulus.raw()) && !mp_iseven(modulus.raw()) && mp_cmp_d(modulus.raw(), 1) == MP_GT &&
           !mp_isneg(base.raw()) && !mp_isneg(exponent.raw()) && mp_cmp(base.raw(), modulus.raw()) == MP_LT;
}

bool portableExptmod(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, bool secret,
                     mp_int &out)
{
    const size_t n = modulus.limbCount();
    // A secret exponent is read over the modulus width only (it is below the modulus for every
    // caller); a public one over its own digits.
    const size_t exponentDigits = secret ? n : static_cast<size_t>(exponent.raw()->used);
    const size_t eDigits = exponentDigits > n ? exponentDigits : n;
    Digits b(n), e(eDigits);
    if (!toDigits(base, b.data(), n) || !toDigits(exponent, e.data(), eDigits))
        return false;
    switch (n) {
    case 18: // 1024-bit halves of RSA-2048
        return exptmod<18>(b.data(), e.data(), modulus, exponentDigits, secret, out);
    case 35: // 2048-bit halves of RSA-4096, RSA-2048 moduli
        return exptmod<35>(b.data(), e.data(), modulus, exponentDigits, secret, out);
    default:
        return n <= kMaxNarrowDigits
                   ? exptmod<0>(b.data(), e.data(), modulus, exponentDigits, secret, out)
                   : exptmod<0, WideAccumulator>(b.data(), e.data(), modulus, exponentDigits, secret, out);
    }
}

bool exptmodWith(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, bool secret,
                 mp_int &out)
{
    if (!acceptable(base, exponent, modulus.modulus()) || modulus.limbCount() == 0)
        return false;
    if (secret && mp_count_bits(exponent.raw()) > mp_count_bits(modulus.modulus().raw()))
        return false;
    return modulus.usesVector() ? montVectorExptmod(base, exponent, modulus, secret, out)
                                : portableExptmod(base, exponent, modulus, secret, out);
}

} // namespace

bool montCopyDigits(const mp_int &a, uint64_t *out, size_t n)
{
    const ::mp_int *v = a.raw();
    if (v->used < 0 || static_cast<size_t>(v->used) > n)
        return false;
    // Every stored digit is read and masked, so the time taken does not tell how many are in use.
    const size_t used = static_cast<size_t>(v->used);
    const size_t stored = static_cast<size_t>(v->alloc) < n ? static_cast<size_t>(v->alloc) : n;
    for (size_t i = 0; i < stored; ++i)
        out[i] = v->dp[i] & (static_cast<u64>(0) - static_cast<u64>(i < used));
    for (size_t i = stored; i < n; ++i)
        out[i] = 0;
    return true;
}

void montRepack(const uint64_t *in, size_t inCount, unsigned inBits, uint64_t *out, size_t outCount,
                unsigned outBits)
{
    const u64 outMask = outBits == 64 ? ~static_cast<u64>(0) : (static_cast<u64>(1) << outBits) - 1;
    u128 buffer = 0;
    unsigned held = 0;
    size_t next = 0;
    for (size_t i = 0; i < outCount; ++i) {
        while (held < outBits && next < inCount) {
            buffer |= static_cast<u128>(in[next++]) << held;
            held += inBits;
        }
        out[i] = static_cast<u64>(buffer) & outMask;
        buffer >>= outBits;
        held = held > outBits ? held - outBits : 0;
    }
}

bool montFromLimbs(const uint64_t *in, size_t count, unsigned bits, mp_int &out)
{
    const size_t digits = (count * bits + kDigitBits - 1) / kDigitBits;
    ::mp_int *v = out.raw();
    if (mp_grow(v, static_cast<int>(digits)) != MP_OKAY)
        return false;
    montRepack(in, count, bits, v->dp, digits, kDigitBits);
    for (int i = static_cast<int>(digits); i < v->alloc; ++i)
        v->dp[i] = 0;
    v->used = static_cast<int>(digits);
    v->sign = MP_ZPOS;
    mp_clamp(v);
    return true;
}

uint64_t montNegInverse(uint64_t m0, unsigned bits)
{
    // Newton's iteration doubles the correct low bits each step: six steps give 64.
    u64 x = m0;
    for (int i = 0; i < 6; ++i)
        x *= 2 - m0 * x;
    return (~x + 1) & ((static_cast<u64>(1) << bits) - 1);
}

MontgomeryModulus::~MontgomeryModulus() { wipe(); }

void MontgomeryModulus::wipe()
{
    if (!m_m.empty())
        secureWipe(m_m.data(), m_m.size() * sizeof(uint64_t));
    if (!m_rr.empty())
        secureWipe(m_rr.data(), m_rr.size() * sizeof(uint64_t));
    m_modulus.wipeToZero();
    m_limbs = 0;
    m_vector = false;
    m_ready = false;
}

bool MontgomeryModulus::set(const mp_int &m, bool portableOnly)
{
    wipe();
    if (mp_isneg(m.raw()) || mp_iseven(m.raw()) || mp_cmp_d(m.raw(), 1) != MP_GT)
        return false;
    const size_t vectorLimbs = portableOnly ? 0 : montVectorLimbCount(m);
    m_vector = vectorLimbs != 0;
    m_limbs = m_vector ? vectorLimbs : static_cast<size_t>(m.raw()->used);
    const unsigned limbBits = m_vector ? 52 : kDigitBits;
    m_m.assign(m_limbs, 0);
    m_rr.assign(m_limbs, 0);
    // R^2 mod m, R = 2^(limb bits · limbs): brings values into Montgomery form.
    mp_int r2;
    if (mp_2expt(r2.raw(), static_cast<int>(2 * limbBits * m_limbs)) != MP_OKAY ||
        mp_mod(r2.raw(), m.raw(), r2.raw()) != MP_OKAY)
        return false;
    const bool converted = m_vector ? montVectorToLimbs(m, m_m.data(), m_limbs) &&
                                          montVectorToLimbs(r2, m_rr.data(), m_limbs)
                                    : toDigits(m, m_m.data(), m_limbs) && toDigits(r2, m_rr.data(), m_limbs);
    r2.wipeToZero();
    if (!converted)
        return false;
    m_modulus = m;
    m_ready = true;
    return true;
}

bool montExptmodPortable(const mp_int &base, const mp_int &exponent, const mp_int &modulus, bool secret,
                         mp_int &out)
{
    MontgomeryModulus mm;
    return mm.set(modulus, true) && exptmodWith(base, exponent, mm, secret, out);
}

bool montExptmodSecret(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, mp_int &out)
{
    return exptmodWith(base, exponent, modulus, true, out);
}

bool montMulmod(const mp_int &a, const mp_int &b, const MontgomeryModulus &modulus, mp_int &out)
{
    const mp_int &m = modulus.modulus();
    if (modulus.limbCount() == 0 || mp_isneg(a.raw()) || mp_isneg(b.raw()) || mp_cmp(a.raw(), m.raw()) != MP_LT ||
        mp_cmp(b.raw(), m.raw()) != MP_LT)
        return false;
    if (modulus.usesVector())
        return montVectorMulmod(a, b, modulus, out);
    const size_t n = modulus.limbCount();
    const u64 *mm = modulus.limbs();
    const u64 n0 = negInverse(mm[0]);
    Digits x(n), y(n), q(n), t(2 * n);
    if (!toDigits(a, x.data(), n) || !toDigits(b, y.data(), n))
        return false;
    if (n <= kMaxNarrowDigits) {
        montMul<0>(x.data(), x.data(), y.data(), mm, n0, q.data(), t.data(), n);
        montMul<0>(x.data(), x.data(), modulus.rSquared(), mm, n0, q.data(), t.data(), n);
    } else {
        montMul<0, WideAccumulator>(x.data(), x.data(), y.data(), mm, n0, q.data(), t.data(), n);
        montMul<0, WideAccumulator>(x.data(), x.data(), modulus.rSquared(), mm, n0, q.data(), t.data(), n);
    }
    return fromDigits(x.data(), n, out);
}

bool montExptmodSecretPair(const mp_int &base1, const mp_int &exponent1, const MontgomeryModulus &modulus1,
                           const mp_int &base2, const mp_int &exponent2, const MontgomeryModulus &modulus2,
                           mp_int &out1, mp_int &out2)
{
    const auto acceptableSecret = [](const mp_int &b, const mp_int &e, const MontgomeryModulus &m) {
        return acceptable(b, e, m.modulus()) && m.limbCount() != 0 &&
               mp_count_bits(e.raw()) <= mp_count_bits(m.modulus().raw());
    };
    if (!acceptableSecret(base1, exponent1, modulus1) || !acceptableSecret(base2, exponent2, modulus2))
        return false;
    if (montVectorExptmodPair(base1, exponent1, modulus1, base2, exponent2, modulus2, out1, out2))
        return true;
    return exptmodWith(base1, exponent1, modulus1, true, out1) && exptmodWith(base2, exponent2, modulus2, true, out2);
}

bool montExptmodSecret(const mp_int &base, const mp_int &exponent, const mp_int &modulus, mp_int &out)
{
    MontgomeryModulus mm;
    return mm.set(modulus) && exptmodWith(base, exponent, mm, true, out);
}

bool montExptmodPublic(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, mp_int &out)
{
    return exptmodWith(base, exponent, modulus, false, out);
}

bool montExptmodPublic(const mp_int &base, const mp_int &exponent, const mp_int &modulus, mp_int &out)
{
    MontgomeryModulus mm;
    return mm.set(modulus) && exptmodWith(base, exponent, mm, false, out);
}

} // namespace vorlane
