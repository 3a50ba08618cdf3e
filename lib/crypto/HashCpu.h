// Which processor instructions the digests may use. The SHA extensions are detected once;
// tests can turn them off to run the portable code on the same machine.
#pragma once

namespace vorlane {

namespace HashCpu {

// True when the processor has the SHA extensions (with SSSE3 and SSE4.1) and they are allowed.
bool useShaNi();
// True when the processor has BMI2 (rotations without flags) and it is allowed.
bool useBmi2();
// True when the processor and the operating system support AVX2 (with BMI1/BMI2) and it is allowed.
bool useAvx2();
// True when the processor and the operating system support AVX-512 F and VL (with AVX2) and
// it is allowed.
bool useAvx512();
// True when the processor offers the SHA extensions, whether or not they are allowed.
bool hasShaNi();
// Allows or forbids every accelerated path (allowed by default).
void allowAcceleration(bool allowed);
// Allows or forbids the AVX-512 paths alone (allowed by default), so that tests can run the
// AVX2 code on a processor that has both.
void allowAvx512(bool allowed);

} // namespace HashCpu

} // namespace vorlane
