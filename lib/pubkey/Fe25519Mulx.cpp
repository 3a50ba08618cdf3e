/*
 * Detects BMI2 and ADX once and caches the answer, so callers can choose the four-word routines at
 * run time.
 */
#include "lib/pubkey/Fe25519Mulx.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vorlane {

bool fe25519MulxPresent()
{
#if defined(__x86_64__)
    static const bool present = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // CPUID leaf 7, subleaf 0; its absence means false.
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        const bool bmi2 = (b >> 8) & 1u;
        const bool adx = (b >> 19) & 1u;
        return bmi2 && adx;
    }();
    return present;
#else
    return false;
#endif
}

} // namespace vorlane
