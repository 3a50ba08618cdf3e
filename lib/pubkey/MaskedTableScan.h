// Constant-time table lookup: every entry of a table is read and the wanted one kept under a
// mask, so neither the memory addresses nor the branches depend on the (secret) index. AVX2
// reads an entry in two 32-octet loads where the processor has it; the portable scan stays for
// the others (and for tests).
#pragma once

#include "lib/pubkey/Field256.h"

namespace vorlane::field256 {

inline bool hasAvx2()
{
#if defined(__x86_64__)
    static const bool yes = [] {
        __builtin_cpu_init(); // may run before the library's own constructors did
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes && !portableOnly();
#else
    return false;
#endif
}

// out = entry index - 1 of count entries of Words words each; index 0 gives all zeros.
template <int Words>
inline void maskedScanPortable(u64 out[Words], const u64 *table, int count, u64 index)
{
    u64 acc[Words] = {};
    for (int j = 0; j < count; ++j) {
        const u64 m = equalMask(index, u64(j + 1));
        for (int w = 0; w < Words; ++w)
            acc[w] |= table[j * Words + w] & m;
    }
    for (int w = 0; w < Words; ++w)
        out[w] = acc[w];
}

#if defined(__x86_64__)
template <int Words>
__attribute__((target("avx2"))) inline void maskedScanAvx2(u64 out[Words], const u64 *table, int count, u64 index)
{
    static_assert(Words % 4 == 0, "whole 32-octet lanes");
    constexpr int kLanes = Words / 4;
    __m256i acc[kLanes];
    for (int l = 0; l < kLanes; ++l)
        acc[l] = _mm256_setzero_si256();
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(index));
    const __m256i step = _mm256_set1_epi64x(1);
    __m256i at = step;
    for (int j = 0; j < count; ++j) {
        const __m256i m = _mm256_cmpeq_epi64(at, want);
        for (int l = 0; l < kLanes; ++l) {
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + j * Words + 4 * l));
            acc[l] = _mm256_or_si256(acc[l], _mm256_and_si256(e, m));
        }
        at = _mm256_add_epi64(at, step);
    }
    for (int l = 0; l < kLanes; ++l)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * l), acc[l]);
}
#endif

// The AVX2 scan when wide is set (only after hasAvx2()), else the portable one.
template <int Words>
inline void maskedScan(u64 out[Words], const u64 *table, int count, u64 index, bool wide)
{
#if defined(__x86_64__)
    if (wide) {
        maskedScanAvx2<Words>(out, table, count, index);
        return;
    }
#else
    (void)wide;
#endif
    maskedScanPortable<Words>(out, table, count, index);
}

} // namespace vorlane::field256
