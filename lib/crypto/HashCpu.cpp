/*
 * Detects once, on first query, which x86 extensions the processor and operating system support
 * for the digests; other architectures report none. Each query combines those cached flags with
 * two atomic switches. The switches are read on every call, so flipping them takes effect on the
 * next query.
 */
#include "lib/crypto/HashCpu.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vorlane {

namespace {

struct CpuFlags {
    bool shaNi = false;
    bool bmi2 = false;
    bool avx2 = false;
    bool avx512 = false;
};

CpuFlags detectHashCpu()
{
    CpuFlags flags;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Without CPUID leaf 7 every flag stays false.
    if (__get_cpuid_max(0, nullptr) < 7)
        return flags;
    __cpuid(1, a, b, c, d);
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    // The wide registers are usable only when the operating system saves them.
    bool ymmSaved = false;
    bool zmmSaved = false;
    // xgetbv is executed only when the OSXSAVE bit shows the OS has enabled it.
    if ((c & (1u << 27)) != 0) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // XCR0 bits 1 and 2 mean the OS saves the SSE and AVX register state.
        ymmSaved = (lo & 6u) == 6u;
        // The mask registers and both halves of the 32 wide registers.
        zmmSaved = (lo & 0xe6u) == 0xe6u;
    }
    __cpuid_count(7, 0, a, b, c, d);
    flags.shaNi = ssse3 && sse41 && (b & (1u << 29)) != 0;
    // BMI2 is accepted only together with BMI1.
    flags.bmi2 = (b & (1u << 8)) != 0 && (b & (1u << 3)) != 0;
    flags.avx2 = ymmSaved && flags.bmi2 && (b & (1u << 5)) != 0;
    // AVX-512 F with the 128/256-bit forms (VL).
    flags.avx512 = zmmSaved && flags.avx2 && (b & (1u << 16)) != 0 && (b & (1u << 31)) != 0;
#endif
    return flags;
}

const CpuFlags &cpuFlags()
{
    // Function-local static: initialised once, thread-safely, on the first call.
    static const CpuFlags flags = detectHashCpu();
    return flags;
}

// Relaxed order suffices because each switch is an independent flag that guards no other data.
std::atomic<bool> g_allowed{true};
std::atomic<bool> g_avx512Allowed{true};

} // namespace

bool HashCpu::hasShaNi() { return cpuFlags().shaNi; }

bool HashCpu::useShaNi() { return cpuFlags().shaNi && g_allowed.load(std::memory_order_relaxed); }

bool HashCpu::useAvx2() { return cpuFlags().avx2 && g_allowed.load(std::memory_order_relaxed); }

bool HashCpu::useAvx512()
{
    return cpuFlags().avx512 && g_allowed.load(std::memory_order_relaxed) &&
           g_avx512Allowed.load(std::memory_order_relaxed);
}

bool HashCpu::useBmi2() { return cpuFlags().bmi2 && g_allowed.load(std::memory_order_relaxed); }

void HashCpu::allowAcceleration(bool allowed) { g_allowed.store(allowed, std::memory_order_relaxed); }

void HashCpu::allowAvx512(bool allowed) { g_avx512Allowed.store(allowed, std::memory_order_relaxed); }

} // namespace vorlane
