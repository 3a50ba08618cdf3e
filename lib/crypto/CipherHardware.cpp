/*
 * Probes the processor for the AES, carry-less multiply and vector features the ciphers can use,
 * and holds the process-wide level that caps which of them are used. detectCipherCpu combines the
 * compiler's feature queries with direct cpuid and xgetbv reads. cpu() caches the result in a
 * function-local static, so detection runs on the first query and later calls only read it. The
 * present functions report the cached facts. setLevel and level share one atomic integer across
 * all threads, which starts at the best level.
 */
#include "lib/crypto/CipherHardware.h"

#include <atomic>

#include <cpuid.h>

namespace vorlane {

namespace {

struct CipherCpu {
    bool aesNi = false;
    bool clmul = false;
    bool wide = false;
    bool avx = false;
    bool avx2 = false;
    bool avx512 = false;
    bool ifma = false;
};

// The newer feature bits are read from cpuid directly: not every compiler's
// __builtin_cpu_supports knows their names.
CipherCpu detectCipherCpu()
{
    CipherCpu f;
    __builtin_cpu_init();
    f.aesNi = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    f.clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    f.avx = __builtin_cpu_supports("avx");
    f.avx2 = __builtin_cpu_supports("avx2");
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Without cpuid leaf 7, the wide, AVX-512 and IFMA flags all stay false.
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return f;
    const bool vaes = (c >> 9) & 1u;
    const bool vpclmulqdq = (c >> 10) & 1u;
    f.wide = vaes && vpclmulqdq && f.avx2;
    // The 512-bit registers and mask registers must be saved by the system (XCR0 bits 5-7).
    bool zmmSaved = false;
    unsigned a1 = 0, b1 = 0, c1 = 0, d1 = 0;
    // xgetbv may run only when leaf 1 ECX bit 27 (operating-system XSAVE support) is set;
    // otherwise zmmSaved stays false and AVX-512 is reported absent.
    if (__get_cpuid(1, &a1, &b1, &c1, &d1) && ((c1 >> 27) & 1u)) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        zmmSaved = (lo & 0xE6u) == 0xE6u;
    }
    const bool avx512f = (b >> 16) & 1u;
    const bool avx512vl = (b >> 31) & 1u;
    const bool avx512bw = (b >> 30) & 1u;
    f.avx512 = zmmSaved && f.avx2 && avx512f && avx512vl && avx512bw;
    f.ifma = f.avx512 && ((b >> 21) & 1u);
    return f;
}

const CipherCpu &cpu()
{
    static const CipherCpu flags = detectCipherCpu();
    return flags;
}

std::atomic<int> g_hardwareLevel{CipherHardware::kBest};

} // namespace

bool CipherHardware::aesNiPresent() { return cpu().aesNi; }
bool CipherHardware::clmulPresent() { return cpu().clmul; }
bool CipherHardware::widePresent() { return cpu().wide; }
bool CipherHardware::avxPresent() { return cpu().avx; }
bool CipherHardware::avx2Present() { return cpu().avx2; }
bool CipherHardware::avx512Present() { return cpu().avx512; }
bool CipherHardware::ifmaPresent() { return cpu().ifma; }

void CipherHardware::setLevel(int level) { g_hardwareLevel.store(level); }
int CipherHardware::level() { return g_hardwareLevel.load(); }

} // namespace vorlane
