// The x86 vector intrinsics for the 512-bit code. g++ 12 warns about an uninitialised value
// inside the unmasked forms of several of its own AVX-512 intrinsics; the warning is
// silenced for that header only, not for the code that uses it.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
