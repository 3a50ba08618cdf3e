// Run-time choice between the processor's vector and AES / carry-less multiply instructions
// and the portable code. Tests and benchmarks lower the level to run the other paths; the
// choice applies to ciphers keyed (and GCM messages or MACs set up) afterwards.
#pragma once

namespace vorlane {

class CipherHardware {
public:
    // kAesNi: the 128-bit AES and carry-less multiply instructions; kWide: also 256-bit
    // vectors (AVX2, and the 256-bit AES forms where present); kWidest: also 512-bit vectors
    // (AVX-512 with its rotations, and its 52-bit multiply-add where present).
    enum Level { kPortable = 0, kAesNi = 1, kWide = 2, kWidest = 3, kBest = kWidest };
    static bool aesNiPresent();
    static bool clmulPresent();
    static bool widePresent();
    // The AVX (VEX) encodings of the 128-bit instructions.
    static bool avxPresent();
    // 256-bit integer vectors (AVX2) for the ciphers that need no AES instructions.
    static bool avx2Present();
    // AVX-512 foundation and vector-length forms, with the registers saved by the system.
    static bool avx512Present();
    // The 52-bit integer multiply-add of AVX-512.
    static bool ifmaPresent();
    static void setLevel(int level);
    static int level();
    // true: the best the processor has; false: portable code only.
    static void setAllowed(bool allowed) { setLevel(allowed ? kBest : kPortable); }
    static bool allowed() { return level() != kPortable; }
    static bool useAesNi() { return level() >= kAesNi && aesNiPresent(); }
    static bool useClmul() { return level() >= kAesNi && clmulPresent() && aesNiPresent(); }
    static bool useWide() { return level() >= kWide && widePresent() && useClmul(); }
    static bool useAvx2() { return level() >= kWide && avx2Present(); }
    static bool useAvx512() { return level() >= kWidest && avx512Present(); }
    static bool useIfma() { return useAvx512() && ifmaPresent(); }
};

} // namespace vorlane
