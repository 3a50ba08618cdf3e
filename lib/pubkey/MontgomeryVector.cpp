#include "lib/pubkey/MontgomeryVector.h"

// GCC 12's vector intrinsics start some results from a deliberately undefined register value,
// which its uninitialised-use warning reports once they are inlined here (clang has no
// "maybe" form of the warning, and would report the unknown name).
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "lib/core/MemUtils.h"
#include "lib/pubkey/MontgomeryExp.h"
#include "lib/pubkey/MpInt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vorlane {

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

constexpr unsigned kLimbBits = 52;
constexpr u64 kLimbMask = (static_cast<u64>(1) << kLimbBits) - 1;
constexpr unsigned kLanes = 8;
// Up to ten registers a number: moduli to 4158 bits (the Montgomery radix must exceed 4m).
constexpr unsigned kMaxVectors = 10;
constexpr unsigned kVectorWindow = 5;
constexpr unsigned kVectorTableSize = 1u << kVectorWindow;

#define VO_VECTOR_TARGET __attribute__((target("avx512f,avx512ifma,avx512vl")))

// Limb storage, 64-byte aligned for whole-register loads and wiped when it goes.
class Limbs {
public:
    explicit Limbs(size_t count) : m_count(count)
    {
        m_v = static_cast<u64 *>(std::aligned_alloc(64, (count * sizeof(u64) + 63) / 64 * 64));
        if (m_v != nullptr)
            std::memset(m_v, 0, count * sizeof(u64));
    }
    ~Limbs()
    {
        if (m_v != nullptr) {
            secureWipe(m_v, m_count * sizeof(u64));
            std::free(m_v);
        }
    }
    Limbs(const Limbs &) = delete;
    Limbs &operator=(const Limbs &) = delete;
    bool ok() const { return m_v != nullptr; }
    u64 *data() { return m_v; }

private:
    u64 *m_v = nullptr;
    size_t m_count;
};

bool toLimbs(const mp_int &a, u64 *out, size_t count)
{
    const ::mp_int *v = a.raw();
    if (v->used < 0 || static_cast<size_t>(mp_count_bits(v)) > count * kLimbBits)
        return false;
    montRepack(v->dp, static_cast<size_t>(v->used), MP_DIGIT_BIT, out, count, kLimbBits);
    return true;
}

bool fromLimbs(const u64 *in, size_t count, mp_int &out) { return montFromLimbs(in, count, kLimbBits, out); }

// Bits 52 to 103 of x·y for x, y below 2^52 (a shifted x keeps the product's top in one word).
inline u64 highHalf(u64 x, u64 y) { return static_cast<u64>((static_cast<u128>(x << 12) * y) >> 64); }

// One almost-Montgomery multiplication r = a·b·2^(-52n) mod m (see ammul).
struct Product {
    u64 *r;
    const u64 *a, *b, *m;
    u64 k0;
};

// The accumulator (lowest limb in low) back to 52-bit limbs, stored at r. Lanes hold less than
// 2^61, so one pass of carries leaves each limb below 2^52 + 2^9: at most a carry of one more,
// which the masks below ripple through in one addition (a limb of all ones passes a carry on)
// without a data-dependent branch.
template <unsigned V>
VO_VECTOR_TARGET inline void normalizeInto(u64 *r, __m512i *acc, u64 low)
{
    acc[0] = _mm512_mask_set1_epi64(acc[0], 1, static_cast<long long>(low));
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kLimbMask));
    __m512i carries[V];
    for (unsigned v = 0; v < V; ++v) {
        carries[v] = _mm512_srli_epi64(acc[v], kLimbBits);
        acc[v] = _mm512_and_si512(acc[v], mask);
    }
    acc[0] = _mm512_add_epi64(acc[0], _mm512_alignr_epi64(carries[0], _mm512_setzero_si512(), kLanes - 1));
    for (unsigned v = 1; v < V; ++v)
        acc[v] = _mm512_add_epi64(acc[v], _mm512_alignr_epi64(carries[v], carries[v - 1], kLanes - 1));
    u128 generate = 0, propagate = 0;
    for (unsigned v = 0; v < V; ++v) {
        generate |= static_cast<u128>(_mm512_cmpgt_epu64_mask(acc[v], mask)) << (kLanes * v);
        propagate |= static_cast<u128>(_mm512_cmpeq_epu64_mask(acc[v], mask)) << (kLanes * v);
    }
    const u128 carryIn = ((generate << 1) + propagate) ^ propagate;
    const __m512i one = _mm512_set1_epi64(1);
    for (unsigned v = 0; v < V; ++v) {
        const __mmask8 in = static_cast<__mmask8>(carryIn >> (kLanes * v));
        acc[v] = _mm512_and_si512(_mm512_mask_add_epi64(acc[v], in, acc[v], one), mask);
        _mm512_store_si512(r + kLanes * v, acc[v]);
    }
}

// The scalar part of a round of ammul: this round's q, and the exact lowest limb (low) for the
// next round, from the second limb as the vector holds it before this round's products. The
// a·b[i] terms are off the chain from one round's q to the next. The high half of a 52-bit
// product x·y is the top word of (x·2^12)·y.
inline u64 roundScalar(u64 &low, u64 second, u64 a0, u64 a1, u64 m0, u64 m1, u64 k0, u64 bi)
{
    const u64 nextBase = second + ((a1 * bi) & kLimbMask) + highHalf(a0, bi);
    const u64 t = low + ((a0 * bi) & kLimbMask);
    const u64 q = (t * k0) & kLimbMask;
    // q makes t + m0·q a multiple of 2^52, so what carries out of the low 52 bits is t's part
    // above them plus one unless t's low 52 bits are zero (then q is zero).
    const u64 carry = (t >> kLimbBits) + (((t & kLimbMask) + kLimbMask) >> kLimbBits);
    low = nextBase + ((m1 * q) & kLimbMask) + highHalf(m0, q) + carry;
    return q;
}

// The scalar side of one product in ammul's rounds: the two lowest limbs of a and m, and the
// exact lowest limb of the running sum.
struct ScalarLimbs {
    u64 a0, a1, m0, m1, low;
    u64 round(u64 second, u64 k0, u64 bi) { return roundScalar(low, second, a0, a1, m0, m1, k0, bi); }
};

inline ScalarLimbs scalarLimbsOf(const Product &p) { return {p.a[0], p.a[1], p.m[0], p.m[1], 0}; }

// Almost-Montgomery multiplication of K independent products of n limbs each, in lockstep:
// r = a·b·2^(-52n) mod m, up to one m too many, for a, b below 2m whose n limbs are each below
// 2^52; r comes back the same way. 2^(52n) > 4m keeps every result below 2m. Lanes from n up
// hold zero in a, b and m.
//
// Each round adds a·b[i] and q·m (q chosen so the lowest limb becomes zero) and drops that limb.
// The lowest limb, on which q depends, is kept in a scalar register: the vector holds the sums
// of the limbs above it without carries, which are folded into the scalar as a limb moves down.
// Each round waits on the one before through q, so the K products (the two halves of an RSA
// private operation) run side by side to keep the multipliers busy. r may alias a or b.
template <unsigned V, unsigned K>
VO_VECTOR_TARGET void ammul(const Product *job, size_t n)
{
    __m512i acc[K][V], av[K][V], mv[K][V];
    ScalarLimbs limbs[K];
    for (unsigned k = 0; k < K; ++k) {
        for (unsigned v = 0; v < V; ++v) {
            acc[k][v] = _mm512_setzero_si512();
            av[k][v] = _mm512_load_si512(job[k].a + kLanes * v);
            mv[k][v] = _mm512_load_si512(job[k].m + kLanes * v);
        }
        limbs[k] = scalarLimbsOf(job[k]);
    }
    const __m512i zero = _mm512_setzero_si512();
    for (size_t i = 0; i < n; ++i) {
        for (unsigned k = 0; k < K; ++k) {
            const u64 bi = job[k].b[i];
            const u64 second = static_cast<u64>(_mm_extract_epi64(_mm512_castsi512_si128(acc[k][0]), 1));
            const u64 q = limbs[k].round(second, job[k].k0, bi);

            const __m512i bv = _mm512_set1_epi64(static_cast<long long>(bi));
            const __m512i qv = _mm512_set1_epi64(static_cast<long long>(q));
            if constexpr (K > 1) {
                // With products side by side the accumulator's chain of four multiply-adds and
                // the shift is covered by the other's work: fewest instructions.
                for (unsigned v = 0; v < V; ++v)
                    acc[k][v] = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(acc[k][v], av[k][v], bv), mv[k][v], qv);
                for (unsigned v = 0; v + 1 < V; ++v)
                    acc[k][v] = _mm512_alignr_epi64(acc[k][v + 1], acc[k][v], 1);
                acc[k][V - 1] = _mm512_alignr_epi64(zero, acc[k][V - 1], 1);
                for (unsigned v = 0; v < V; ++v)
                    acc[k][v] = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(acc[k][v], av[k][v], bv), mv[k][v], qv);
                continue;
            }
            // Alone, the products are summed apart and added in after, so that the
            // accumulator's own chain of dependencies is only additions and the shift.
            __m512i high[V];
            for (unsigned v = 0; v < V; ++v) {
                const __m512i lowSum = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(zero, av[k][v], bv), mv[k][v], qv);
                high[v] = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(zero, av[k][v], bv), mv[k][v], qv);
                acc[k][v] = _mm512_add_epi64(acc[k][v], lowSum);
            }
            // Down one limb; the high halves of the products belong one limb up, where they
            // now are.
            for (unsigned v = 0; v + 1 < V; ++v)
                acc[k][v] = _mm512_add_epi64(_mm512_alignr_epi64(acc[k][v + 1], acc[k][v], 1), high[v]);
            acc[k][V - 1] = _mm512_add_epi64(_mm512_alignr_epi64(zero, acc[k][V - 1], 1), high[V - 1]);
        }
    }
    for (unsigned k = 0; k < K; ++k)
        normalizeInto<V>(job[k].r, acc[k], limbs[k].low);
}

// ammul for products whose limbs fit V - 1 registers and half of one more (n at most
// 8(V - 1) + 4), side by side: the last four limbs ride in a 256-bit register, whose
// multiply-adds cost half of a 512-bit one's where the processor splits those in two. The
// rounds are ammul's, the accumulator handed on to the same normalisation.
template <unsigned V, unsigned K>
VO_VECTOR_TARGET void ammulHalfTail(const Product *job, size_t n)
{
    static_assert(V >= 2 && K > 1, "a full register first, products side by side");
    constexpr unsigned F = V - 1; // full registers
    __m512i acc[K][F], av[K][F], mv[K][F];
    __m256i accT[K], avT[K], mvT[K];
    ScalarLimbs limbs[K];
    for (unsigned k = 0; k < K; ++k) {
        for (unsigned v = 0; v < F; ++v) {
            acc[k][v] = _mm512_setzero_si512();
            av[k][v] = _mm512_load_si512(job[k].a + kLanes * v);
            mv[k][v] = _mm512_load_si512(job[k].m + kLanes * v);
        }
        accT[k] = _mm256_setzero_si256();
        avT[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(job[k].a + kLanes * F));
        mvT[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(job[k].m + kLanes * F));
        limbs[k] = scalarLimbsOf(job[k]);
    }
    const __m256i zeroT = _mm256_setzero_si256();
    for (size_t i = 0; i < n; ++i) {
        for (unsigned k = 0; k < K; ++k) {
            const u64 bi = job[k].b[i];
            const u64 second = static_cast<u64>(_mm_extract_epi64(_mm512_castsi512_si128(acc[k][0]), 1));
            const u64 q = limbs[k].round(second, job[k].k0, bi);

            const __m512i bv = _mm512_set1_epi64(static_cast<long long>(bi));
            const __m512i qv = _mm512_set1_epi64(static_cast<long long>(q));
            const __m256i bt = _mm256_set1_epi64x(static_cast<long long>(bi));
            const __m256i qt = _mm256_set1_epi64x(static_cast<long long>(q));
            for (unsigned v = 0; v < F; ++v)
                acc[k][v] = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(acc[k][v], av[k][v], bv), mv[k][v], qv);
            accT[k] = _mm256_madd52lo_epu64(_mm256_madd52lo_epu64(accT[k], avT[k], bt), mvT[k], qt);
            for (unsigned v = 0; v + 1 < F; ++v)
                acc[k][v] = _mm512_alignr_epi64(acc[k][v + 1], acc[k][v], 1);
            // Only the lowest lane of the first operand moves in: the cast's upper half is unread.
            acc[k][F - 1] = _mm512_alignr_epi64(_mm512_castsi256_si512(accT[k]), acc[k][F - 1], 1);
            accT[k] = _mm256_alignr_epi64(zeroT, accT[k], 1);
            for (unsigned v = 0; v < F; ++v)
                acc[k][v] = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(acc[k][v], av[k][v], bv), mv[k][v], qv);
            accT[k] = _mm256_madd52hi_epu64(_mm256_madd52hi_epu64(accT[k], avT[k], bt), mvT[k], qt);
        }
    }
    for (unsigned k = 0; k < K; ++k) {
        __m512i whole[V];
        for (unsigned v = 0; v < F; ++v)
            whole[v] = acc[k][v];
        whole[F] = _mm512_zextsi256_si512(accT[k]);
        normalizeInto<V>(job[k].r, whole, limbs[k].low);
    }
}

// out = the table entry at index, every entry read.
template <unsigned V>
VO_VECTOR_TARGET void selectVectorEntry(u64 *out, const u64 *table, unsigned index)
{
    __m512i sel[V];
    for (unsigned v = 0; v < V; ++v)
        sel[v] = _mm512_setzero_si512();
    const __m512i wanted = _mm512_set1_epi64(index);
    for (unsigned e = 0; e < kVectorTableSize; ++e) {
        const __mmask8 hit = _mm512_cmpeq_epu64_mask(_mm512_set1_epi64(e), wanted);
        const u64 *entry = table + static_cast<size_t>(e) * kLanes * V;
        for (unsigned v = 0; v < V; ++v)
            sel[v] = _mm512_mask_mov_epi64(sel[v], hit, _mm512_load_si512(entry + kLanes * v));
    }
    for (unsigned v = 0; v < V; ++v)
        _mm512_store_si512(out + kLanes * v, sel[v]);
}

// Exponent bits [bit, bit + width) from its n 60-bit digits (zero above them).
unsigned bitsAt(const u64 *e, size_t n, size_t bit, unsigned width)
{
    const size_t digit = bit / MP_DIGIT_BIT, shift = bit % MP_DIGIT_BIT;
    u64 v = digit < n ? e[digit] >> shift : 0;
    if (shift + width > MP_DIGIT_BIT && digit + 1 < n)
        v |= e[digit + 1] << (MP_DIGIT_BIT - shift);
    return static_cast<unsigned>(v & ((1u << width) - 1));
}

// r = v - m when v >= m, else v, chosen by mask (v below 2m, both n limbs).
void reduceOnce(u64 *v, const u64 *m, size_t n, u64 *diff)
{
    u64 borrow = 0;
    for (size_t j = 0; j < n; ++j) {
        const u64 d = v[j] - m[j] - borrow;
        borrow = d >> 63;
        diff[j] = d & kLimbMask;
    }
    const u64 takeDifference = static_cast<u64>(0) - (borrow ^ 1);
    for (size_t j = 0; j < n; ++j)
        v[j] = (diff[j] & takeDifference) | (v[j] & ~takeDifference);
}

// The numbers of one exponentiation: m, R^2 mod m, 1, the base, the accumulator, scratch and the
// window table, each in W limbs, in storage wiped when it goes.
class Workspace {
public:
    Workspace(size_t w, unsigned tableEntries) : m_w(w), m_store(w * (6 + tableEntries)) {}
    bool ok() const { return m_store.ok(); }
    u64 *m() { return m_store.data(); }
    u64 *rr() { return m() + m_w; }
    u64 *one() { return m() + 2 * m_w; }
    u64 *base() { return m() + 3 * m_w; }
    u64 *acc() { return m() + 4 * m_w; }
    u64 *scratch() { return m() + 5 * m_w; }
    u64 *table(unsigned i = 0) { return m() + (6 + i) * m_w; }

private:
    size_t m_w;
    Limbs m_store;
};

bool prepare(Workspace &w, const mp_int &base, const MontgomeryModulus &modulus)
{
    const size_t n = modulus.limbCount();
    if (!w.ok())
        return false;
    std::memcpy(w.m(), modulus.limbs(), n * sizeof(u64));
    std::memcpy(w.rr(), modulus.rSquared(), n * sizeof(u64));
    w.one()[0] = 1;
    return toLimbs(base, w.base(), n);
}

// K secret-exponent exponentiations side by side, moduli of the same limb count.
template <unsigned V, unsigned K, bool HalfTail = false>
VO_VECTOR_TARGET bool exptmodSecret(const mp_int *const *base, const mp_int *const *exponent,
                                    const MontgomeryModulus *const *modulus, mp_int *const *out)
{
    constexpr size_t W = kLanes * V;
    const size_t n = modulus[0]->limbCount();
    Workspace w0(W, kVectorTableSize), w1(K > 1 ? W : 0, kVectorTableSize);
    Workspace *w[2] = {&w0, &w1};
    // The exponents in a fixed number of digits (one more than the widest modulus takes), so
    // reading a window never depends on an exponent's own length.
    const size_t digits = W * kLimbBits / MP_DIGIT_BIT + 1;
    Limbs exponentDigits(K * digits);
    if (!exponentDigits.ok())
        return false;
    Product job[K];
    size_t bits = 0;
    for (unsigned k = 0; k < K; ++k) {
        if (!prepare(*w[k], *base[k], *modulus[k]) ||
            !montCopyDigits(*exponent[k], exponentDigits.data() + k * digits, digits))
            return false;
        job[k].m = w[k]->m();
        job[k].k0 = montNegInverse(w[k]->m()[0], kLimbBits);
        const size_t b = static_cast<size_t>(mp_count_bits(modulus[k]->modulus().raw()));
        bits = b > bits ? b : bits;
    }
    auto run = [&](auto &&operands) {
        for (unsigned k = 0; k < K; ++k)
            operands(k, job[k]);
        if constexpr (HalfTail)
            ammulHalfTail<V, K>(job, n);
        else
            ammul<V, K>(job, n);
    };
    // table[0] = R mod m, table[i] = base^i·R mod m (each below 2m).
    run([&](unsigned k, Product &p) { p.r = w[k]->table(0), p.a = w[k]->rr(), p.b = w[k]->one(); });
    run([&](unsigned k, Product &p) { p.r = w[k]->table(1), p.a = w[k]->base(), p.b = w[k]->rr(); });
    for (unsigned i = 2; i < kVectorTableSize; ++i)
        run([&](unsigned k, Product &p) { p.r = w[k]->table(i), p.a = w[k]->table(i - 1), p.b = w[k]->table(1); });
    // Every window over the modulus width (the wider of the two), whatever the exponent's own
    // length.
    size_t bit = (bits + kVectorWindow - 1) / kVectorWindow * kVectorWindow;
    for (unsigned k = 0; k < K; ++k)
        std::memcpy(w[k]->acc(), w[k]->table(0), W * sizeof(u64));
    while (bit > 0) {
        bit -= kVectorWindow;
        for (unsigned s = 0; s < kVectorWindow; ++s)
            run([&](unsigned k, Product &p) { p.r = w[k]->acc(), p.a = w[k]->acc(), p.b = w[k]->acc(); });
        for (unsigned k = 0; k < K; ++k)
            selectVectorEntry<V>(w[k]->scratch(), w[k]->table(),
                           bitsAt(exponentDigits.data() + k * digits, digits, bit, kVectorWindow));
        run([&](unsigned k, Product &p) { p.r = w[k]->acc(), p.a = w[k]->acc(), p.b = w[k]->scratch(); });
    }
    // Out of Montgomery form: a·1·R^-1 is at most m, equal only for a multiple of m.
    run([&](unsigned k, Product &p) { p.r = w[k]->acc(), p.a = w[k]->acc(), p.b = w[k]->one(); });
    for (unsigned k = 0; k < K; ++k) {
        reduceOnce(w[k]->acc(), w[k]->m(), n, w[k]->scratch());
        if (!fromLimbs(w[k]->acc(), n, *out[k]))
            return false;
    }
    return true;
}

// Square and multiply, most significant bit first: the exponent is public.
template <unsigned V>
VO_VECTOR_TARGET bool exptmodPublic(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus,
                                    mp_int &out)
{
    constexpr size_t W = kLanes * V;
    const size_t n = modulus.limbCount();
    Workspace w(W, 1);
    if (!prepare(w, base, modulus))
        return false;
    const u64 k0 = montNegInverse(w.m()[0], kLimbBits);
    auto mul = [&](u64 *r, const u64 *a, const u64 *b) {
        const Product p{r, a, b, w.m(), k0};
        ammul<V, 1>(&p, n);
    };
    u64 *bm = w.table();
    mul(bm, w.base(), w.rr());
    const int top = mp_count_bits(exponent.raw());
    if (top == 0) {
        mul(w.acc(), w.rr(), w.one());
    } else {
        std::memcpy(w.acc(), bm, W * sizeof(u64));
        for (int bit = top - 2; bit >= 0; --bit) {
            mul(w.acc(), w.acc(), w.acc());
            if (bitsAt(exponent.raw()->dp, static_cast<size_t>(exponent.raw()->used), static_cast<size_t>(bit), 1) != 0)
                mul(w.acc(), w.acc(), bm);
        }
    }
    mul(w.acc(), w.acc(), w.one());
    reduceOnce(w.acc(), w.m(), n, w.scratch());
    return fromLimbs(w.acc(), n, out);
}

// a·b mod m for a, b below m: (a·b·R^-1)·R^2·R^-1.
template <unsigned V>
VO_VECTOR_TARGET bool mulmod(const mp_int &a, const mp_int &b, const MontgomeryModulus &modulus, mp_int &out)
{
    constexpr size_t W = kLanes * V;
    const size_t n = modulus.limbCount();
    Workspace w(W, 0);
    if (!prepare(w, a, modulus) || !toLimbs(b, w.scratch(), n))
        return false;
    const u64 k0 = montNegInverse(w.m()[0], kLimbBits);
    const Product first{w.acc(), w.base(), w.scratch(), w.m(), k0};
    ammul<V, 1>(&first, n);
    const Product second{w.acc(), w.acc(), w.rr(), w.m(), k0};
    ammul<V, 1>(&second, n);
    reduceOnce(w.acc(), w.m(), n, w.scratch());
    return fromLimbs(w.acc(), n, out);
}

template <unsigned V>
bool exptmodOne(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, bool secret,
                mp_int &out)
{
    if (!secret)
        return exptmodPublic<V>(base, exponent, modulus, out);
    const mp_int *b[1] = {&base}, *e[1] = {&exponent};
    const MontgomeryModulus *m[1] = {&modulus};
    mp_int *o[1] = {&out};
    return exptmodSecret<V, 1>(b, e, m, o);
}

} // namespace

bool montVectorAvailable()
{
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma") &&
                                  __builtin_cpu_supports("avx512vl");
    return available;
}

size_t montVectorLimbCount(const mp_int &modulus)
{
    if (!montVectorAvailable())
        return 0;
    // Limbs enough that 2^(52n) > 4m, and at least two (the scalar part reads two).
    const size_t bits = static_cast<size_t>(mp_count_bits(modulus.raw()));
    const size_t n = (bits + 2 + kLimbBits - 1) / kLimbBits;
    if (n > kMaxVectors * kLanes)
        return 0;
    return n < 2 ? 2 : n;
}

bool montVectorToLimbs(const mp_int &value, uint64_t *out, size_t n) { return toLimbs(value, out, n); }

bool montVectorExptmod(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, bool secret,
                       mp_int &out)
{
    if (!montVectorAvailable() || !modulus.usesVector())
        return false;
    switch ((modulus.limbCount() + kLanes - 1) / kLanes) {
    case 1: return exptmodOne<1>(base, exponent, modulus, secret, out);
    case 2: return exptmodOne<2>(base, exponent, modulus, secret, out);
    case 3: return exptmodOne<3>(base, exponent, modulus, secret, out);
    case 4: return exptmodOne<4>(base, exponent, modulus, secret, out);
    case 5: return exptmodOne<5>(base, exponent, modulus, secret, out);
    case 6: return exptmodOne<6>(base, exponent, modulus, secret, out);
    case 7: return exptmodOne<7>(base, exponent, modulus, secret, out);
    case 8: return exptmodOne<8>(base, exponent, modulus, secret, out);
    case 9: return exptmodOne<9>(base, exponent, modulus, secret, out);
    case 10: return exptmodOne<10>(base, exponent, modulus, secret, out);
    default: return false;
    }
}

bool montVectorMulmod(const mp_int &a, const mp_int &b, const MontgomeryModulus &modulus, mp_int &out)
{
    if (!montVectorAvailable() || !modulus.usesVector())
        return false;
    switch ((modulus.limbCount() + kLanes - 1) / kLanes) {
    case 1: return mulmod<1>(a, b, modulus, out);
    case 2: return mulmod<2>(a, b, modulus, out);
    case 3: return mulmod<3>(a, b, modulus, out);
    case 4: return mulmod<4>(a, b, modulus, out);
    case 5: return mulmod<5>(a, b, modulus, out);
    case 6: return mulmod<6>(a, b, modulus, out);
    case 7: return mulmod<7>(a, b, modulus, out);
    case 8: return mulmod<8>(a, b, modulus, out);
    case 9: return mulmod<9>(a, b, modulus, out);
    case 10: return mulmod<10>(a, b, modulus, out);
    default: return false;
    }
}

bool montVectorExptmodPair(const mp_int &base1, const mp_int &exponent1, const MontgomeryModulus &modulus1,
                           const mp_int &base2, const mp_int &exponent2, const MontgomeryModulus &modulus2,
                           mp_int &out1, mp_int &out2)
{
    if (!montVectorAvailable() || !modulus1.usesVector() || !modulus2.usesVector() ||
        modulus1.limbCount() != modulus2.limbCount())
        return false;
    const mp_int *b[2] = {&base1, &base2}, *e[2] = {&exponent1, &exponent2};
    const MontgomeryModulus *m[2] = {&modulus1, &modulus2};
    mp_int *o[2] = {&out1, &out2};
    // Limbs that end in the lower half of a register: that half on its own.
    const size_t n = modulus1.limbCount();
    const bool halfTail = n > kLanes && n % kLanes != 0 && n % kLanes <= kLanes / 2;
    switch ((n + kLanes - 1) / kLanes) {
    case 1: return exptmodSecret<1, 2>(b, e, m, o);
    case 2: return halfTail ? exptmodSecret<2, 2, true>(b, e, m, o) : exptmodSecret<2, 2>(b, e, m, o);
    case 3: return halfTail ? exptmodSecret<3, 2, true>(b, e, m, o) : exptmodSecret<3, 2>(b, e, m, o);
    case 4: return halfTail ? exptmodSecret<4, 2, true>(b, e, m, o) : exptmodSecret<4, 2>(b, e, m, o);
    case 5: return halfTail ? exptmodSecret<5, 2, true>(b, e, m, o) : exptmodSecret<5, 2>(b, e, m, o);
    default: return false;
    }
}

#else

bool montVectorAvailable() { return false; }

size_t montVectorLimbCount(const mp_int &) { return 0; }

bool montVectorToLimbs(const mp_int &, uint64_t *, size_t) { return false; }

bool montVectorExptmod(const mp_int &, const mp_int &, const MontgomeryModulus &, bool, mp_int &) { return false; }

bool montVectorMulmod(const mp_int &, const mp_int &, const MontgomeryModulus &, mp_int &) { return false; }

bool montVectorExptmodPair(const mp_int &, const mp_int &, const MontgomeryModulus &, const mp_int &, const mp_int &,
                           const MontgomeryModulus &, mp_int &, mp_int &)
{
    return false;
}

#endif

} // namespace vorlane
