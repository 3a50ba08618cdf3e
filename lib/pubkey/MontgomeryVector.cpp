#include "lib/pubkey/MontgomeryVector.h"

// GCC 12's vector intrinsics start some results from a deliberately undefined register value,
// which its uninitialised-use warning reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "lib/core/MemUtils.h"
#include "lib/pubkey/MontgomeryExp.h"
#include "lib/pubkey/MpInt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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
constexpr unsigned kWindow = 5;
constexpr unsigned kTableSize = 1u << kWindow;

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

// Regroups little-endian digits of inBits bits into digits of outBits bits (outCount of them,
// zero-filled above the value).
void repack(const u64 *in, size_t inCount, unsigned inBits, u64 *out, size_t outCount, unsigned outBits)
{
    const u64 outMask = (static_cast<u64>(1) << outBits) - 1;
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

bool toLimbs(const mp_int &a, u64 *out, size_t count)
{
    const ::mp_int *v = a.raw();
    if (v->used < 0 || static_cast<size_t>(mp_count_bits(v)) > count * kLimbBits)
        return false;
    repack(v->dp, static_cast<size_t>(v->used), MP_DIGIT_BIT, out, count, kLimbBits);
    return true;
}

bool fromLimbs(const u64 *in, size_t count, mp_int &out)
{
    const size_t digits = (count * kLimbBits + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT;
    ::mp_int *v = out.raw();
    if (mp_grow(v, static_cast<int>(digits)) != MP_OKAY)
        return false;
    repack(in, count, kLimbBits, v->dp, digits, MP_DIGIT_BIT);
    for (int i = static_cast<int>(digits); i < v->alloc; ++i)
        v->dp[i] = 0;
    v->used = static_cast<int>(digits);
    v->sign = MP_ZPOS;
    mp_clamp(v);
    return true;
}

// -m^-1 mod 2^52 for odd m (Newton's iteration doubles the correct bits each step).
u64 negInverse(u64 m0)
{
    u64 x = m0;
    for (int i = 0; i < 6; ++i)
        x *= 2 - m0 * x;
    return (~x + 1) & kLimbMask;
}

// Almost-Montgomery multiplication: r = a·b·2^(-52n) mod m, up to one m too many, for a, b below
// 2m whose n limbs are each below 2^52; r comes back the same way. 2^(52n) > 4m keeps every
// result below 2m. Lanes from n up hold zero in a, b and m.
//
// Each round adds a·b[i] and q·m (q chosen so the lowest limb becomes zero) and drops that limb.
// The lowest limb, on which q depends, is kept in a scalar register: the vector holds the sums
// of the limbs above it without carries, which are folded into the scalar as a limb moves down.
// r may alias a or b.
template <unsigned V>
VO_VECTOR_TARGET void ammul(u64 *r, const u64 *a, const u64 *b, const u64 *m, u64 k0, size_t n)
{
    __m512i acc[V], av[V], mv[V];
    for (unsigned v = 0; v < V; ++v) {
        acc[v] = _mm512_setzero_si512();
        av[v] = _mm512_load_si512(a + kLanes * v);
        mv[v] = _mm512_load_si512(m + kLanes * v);
    }
    const u64 a0 = a[0], a1 = a[1], m0 = m[0], m1 = m[1];
    u64 low = 0; // the exact lowest limb of the running sum
    for (size_t i = 0; i < n; ++i) {
        const u64 bi = b[i];
        const u128 a0b = static_cast<u128>(a0) * bi;
        const u64 t = low + (static_cast<u64>(a0b) & kLimbMask);
        const u64 q = (t * k0) & kLimbMask;
        const u128 m0q = static_cast<u128>(m0) * q;
        const u64 carry = (t + (static_cast<u64>(m0q) & kLimbMask)) >> kLimbBits;
        // The second limb as the vector holds it before this round's products.
        const u64 second = static_cast<u64>(_mm_extract_epi64(_mm512_castsi512_si128(acc[0]), 1));
        low = second + ((static_cast<u64>(static_cast<u128>(a1) * bi)) & kLimbMask) +
              ((static_cast<u64>(static_cast<u128>(m1) * q)) & kLimbMask) + static_cast<u64>(a0b >> kLimbBits) +
              static_cast<u64>(m0q >> kLimbBits) + carry;

        const __m512i bv = _mm512_set1_epi64(static_cast<long long>(bi));
        const __m512i qv = _mm512_set1_epi64(static_cast<long long>(q));
        for (unsigned v = 0; v < V; ++v) {
            acc[v] = _mm512_madd52lo_epu64(acc[v], av[v], bv);
            acc[v] = _mm512_madd52lo_epu64(acc[v], mv[v], qv);
        }
        // Down one limb; the high halves of the products belong one limb up, where they now are.
        for (unsigned v = 0; v + 1 < V; ++v)
            acc[v] = _mm512_alignr_epi64(acc[v + 1], acc[v], 1);
        acc[V - 1] = _mm512_alignr_epi64(_mm512_setzero_si512(), acc[V - 1], 1);
        for (unsigned v = 0; v < V; ++v) {
            acc[v] = _mm512_madd52hi_epu64(acc[v], av[v], bv);
            acc[v] = _mm512_madd52hi_epu64(acc[v], mv[v], qv);
        }
    }
    acc[0] = _mm512_mask_set1_epi64(acc[0], 1, static_cast<long long>(low));

    // Back to 52-bit limbs. Lanes hold less than 2^60, so one pass of carries leaves each limb
    // below 2^52 + 2^8: at most a carry of one more, which the masks below ripple through in
    // one addition (a limb of all ones passes a carry on) without a data-dependent branch.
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

// out = the table entry at index, every entry read.
template <unsigned V>
VO_VECTOR_TARGET void selectEntry(u64 *out, const u64 *table, unsigned index)
{
    __m512i sel[V];
    for (unsigned v = 0; v < V; ++v)
        sel[v] = _mm512_setzero_si512();
    const __m512i wanted = _mm512_set1_epi64(index);
    for (unsigned e = 0; e < kTableSize; ++e) {
        const __mmask8 hit = _mm512_cmpeq_epu64_mask(_mm512_set1_epi64(e), wanted);
        const u64 *entry = table + static_cast<size_t>(e) * kLanes * V;
        for (unsigned v = 0; v < V; ++v)
            sel[v] = _mm512_mask_mov_epi64(sel[v], hit, _mm512_load_si512(entry + kLanes * v));
    }
    for (unsigned v = 0; v < V; ++v)
        _mm512_store_si512(out + kLanes * v, sel[v]);
}

// Exponent bits [bit, bit + width) from 60-bit digits.
unsigned bitsAt(const ::mp_int *e, size_t bit, unsigned width)
{
    const size_t digit = bit / MP_DIGIT_BIT, shift = bit % MP_DIGIT_BIT;
    const size_t used = static_cast<size_t>(e->used);
    u64 v = digit < used ? e->dp[digit] >> shift : 0;
    if (shift + width > MP_DIGIT_BIT && digit + 1 < used)
        v |= e->dp[digit + 1] << (MP_DIGIT_BIT - shift);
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

template <unsigned V>
VO_VECTOR_TARGET bool exptmod(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus,
                              bool secret, mp_int &out)
{
    constexpr size_t W = kLanes * V;
    const size_t n = modulus.limbCount();
    // m, R^2 mod m, 1, base, the accumulator, scratch, and the window table.
    Limbs store(W * (6 + (secret ? kTableSize : 1)));
    if (!store.ok())
        return false;
    u64 *m = store.data(), *rr = m + W, *one = rr + W, *b = one + W, *acc = b + W, *scratch = acc + W,
        *table = scratch + W;
    std::memcpy(m, modulus.limbs(), n * sizeof(u64));
    std::memcpy(rr, modulus.rSquared(), n * sizeof(u64));
    if (!toLimbs(base, b, n))
        return false;
    one[0] = 1;
    const u64 k0 = negInverse(m[0]);
    const size_t bits = static_cast<size_t>(mp_count_bits(modulus.modulus().raw()));

    if (!secret) {
        // Square and multiply, most significant bit first; the exponent is public.
        u64 *bm = table;
        ammul<V>(bm, b, rr, m, k0, n);
        const int top = mp_count_bits(exponent.raw());
        if (top == 0) {
            ammul<V>(acc, rr, one, m, k0, n);
        } else {
            std::memcpy(acc, bm, W * sizeof(u64));
            for (int bit = top - 2; bit >= 0; --bit) {
                ammul<V>(acc, acc, acc, m, k0, n);
                if (bitsAt(exponent.raw(), static_cast<size_t>(bit), 1) != 0)
                    ammul<V>(acc, acc, bm, m, k0, n);
            }
        }
    } else {
        // table[0] = R mod m, table[i] = base^i·R mod m (each below 2m).
        ammul<V>(table, rr, one, m, k0, n);
        ammul<V>(table + W, b, rr, m, k0, n);
        for (unsigned i = 2; i < kTableSize; ++i)
            ammul<V>(table + i * W, table + (i - 1) * W, table + W, m, k0, n);
        // Every window over the modulus width, whatever the exponent's own length.
        size_t bit = (bits + kWindow - 1) / kWindow * kWindow;
        std::memcpy(acc, table, W * sizeof(u64));
        while (bit > 0) {
            bit -= kWindow;
            for (unsigned s = 0; s < kWindow; ++s)
                ammul<V>(acc, acc, acc, m, k0, n);
            selectEntry<V>(scratch, table, bitsAt(exponent.raw(), bit, kWindow));
            ammul<V>(acc, acc, scratch, m, k0, n);
        }
    }
    // Out of Montgomery form: a·1·R^-1 is at most m, equal only for a multiple of m.
    ammul<V>(acc, acc, one, m, k0, n);
    reduceOnce(acc, m, n, scratch);
    return fromLimbs(acc, n, out);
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
    case 1: return exptmod<1>(base, exponent, modulus, secret, out);
    case 2: return exptmod<2>(base, exponent, modulus, secret, out);
    case 3: return exptmod<3>(base, exponent, modulus, secret, out);
    case 4: return exptmod<4>(base, exponent, modulus, secret, out);
    case 5: return exptmod<5>(base, exponent, modulus, secret, out);
    case 6: return exptmod<6>(base, exponent, modulus, secret, out);
    case 7: return exptmod<7>(base, exponent, modulus, secret, out);
    case 8: return exptmod<8>(base, exponent, modulus, secret, out);
    case 9: return exptmod<9>(base, exponent, modulus, secret, out);
    case 10: return exptmod<10>(base, exponent, modulus, secret, out);
    default: return false;
    }
}

#else

bool montVectorAvailable() { return false; }

size_t montVectorLimbCount(const mp_int &) { return 0; }

bool montVectorToLimbs(const mp_int &, uint64_t *, size_t) { return false; }

bool montVectorExptmod(const mp_int &, const mp_int &, const MontgomeryModulus &, bool, mp_int &) { return false; }

#endif

} // namespace vorlane
