// Arithmetic modulo an odd 256-bit number in Montgomery form on four 64-bit words: the field
// and scalar arithmetic of the fixed-width curves (P-256, secp256k1). Every operation runs the
// same instructions whatever the values, so it may carry secrets. The modulus is a template
// argument and the Montgomery constants are computed by the compiler.
#pragma once

#include <cstdint>
#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace vorlane::field256 {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Add and subtract with carry: the x86-64 intrinsics give straight adc/sbb chains; other
// targets use the 128-bit type.
inline unsigned char addCarry(unsigned char c, u64 a, u64 b, u64 &out)
{
#if defined(__x86_64__)
    unsigned long long r;
    c = _addcarry_u64(c, a, b, &r);
    out = r;
    return c;
#else
    const u128 s = (u128)a + b + c;
    out = static_cast<u64>(s);
    return static_cast<unsigned char>(s >> 64);
#endif
}

inline unsigned char subBorrow(unsigned char c, u64 a, u64 b, u64 &out)
{
#if defined(__x86_64__)
    unsigned long long r;
    c = _subborrow_u64(c, a, b, &r);
    out = r;
    return c;
#else
    const u128 d = (u128)a - b - c;
    out = static_cast<u64>(d);
    return static_cast<unsigned char>((d >> 64) & 1);
#endif
}

// hi:lo = a * b.
inline u64 mulWide(u64 a, u64 b, u64 &hi)
{
    const u128 p = (u128)a * b;
    hi = static_cast<u64>(p >> 64);
    return static_cast<u64>(p);
}

// Least significant word first. Inside a field, values are kept fully reduced.
struct W4 {
    u64 v[4];
};

// The value of 32 big-endian octets.
inline W4 fromBytes(const unsigned char b[32])
{
    W4 r{};
    for (int i = 0; i < 4; ++i) {
        u64 w = 0;
        for (int j = 0; j < 8; ++j)
            w = (w << 8) | b[24 - 8 * i + j];
        r.v[i] = w;
    }
    return r;
}

inline void toBytes(unsigned char b[32], const W4 &a)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            b[31 - 8 * i - j] = static_cast<unsigned char>(a.v[i] >> (8 * j));
}

// All ones when flag is 1, zero when it is 0.
inline u64 maskOf(u64 flag) { return 0 - flag; }

// 1 when a is zero, else 0, without a branch.
inline u64 isZeroBit(const W4 &a)
{
    const u64 x = a.v[0] | a.v[1] | a.v[2] | a.v[3];
    return ((x | (0 - x)) >> 63) ^ 1;
}

// All ones when a = b (small public or secret words), else zero.
inline u64 equalMask(u64 a, u64 b)
{
    const u64 x = a ^ b;
    return ((x | (0 - x)) >> 63) - 1;
}

inline u64 equalBit(const W4 &a, const W4 &b)
{
    const W4 d = {{a.v[0] ^ b.v[0], a.v[1] ^ b.v[1], a.v[2] ^ b.v[2], a.v[3] ^ b.v[3]}};
    return isZeroBit(d);
}

// r = b where mask is all ones, else a.
inline void select(W4 &r, const W4 &a, const W4 &b, u64 mask)
{
    for (int i = 0; i < 4; ++i)
        r.v[i] = a.v[i] ^ ((a.v[i] ^ b.v[i]) & mask);
}

// a - b; returns the borrow.
inline u64 subWords(W4 &r, const W4 &a, const W4 &b)
{
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = (u128)a.v[i] - b.v[i] - borrow;
        r.v[i] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1;
    }
    return borrow;
}

// 1 when a < b.
inline u64 lessBit(const W4 &a, const W4 &b)
{
    W4 t;
    return subWords(t, a, b);
}

#if defined(__x86_64__)
// Words 1 and 3 of P-256's p as memory operands of the kernels below (internal linkage, so
// the instructions address them directly).
static constexpr u64 kP1 = 0x00000000FFFFFFFFULL;
static constexpr u64 kP3 = 0xFFFFFFFF00000001ULL;

// The four words of w as the memory operands N0..N3 of an asm statement: each gets a whole
// address of its own, where an offset written before one operand would meet a bare register.
#define VO_W4_WORDS(N, w) [N##0] "m"((w).v[0]), [N##1] "m"((w).v[1]), [N##2] "m"((w).v[2]), [N##3] "m"((w).v[3])
#endif

// Montgomery multiplication with the BMI2/ADX instructions (two carry chains and a flag-free
// multiply); callers check the processor first (hasMulxAdx).
struct MulxKernel {
    static constexpr W4 kP = {{0xFFFFFFFFFFFFFFFFULL, 0x00000000FFFFFFFFULL, 0, 0xFFFFFFFF00000001ULL}};

#if defined(__x86_64__)

    // The asm statements name the words they read as memory operands (no memory clobber,
    // so the callers' values may stay in registers) and write only their register outputs.
    //
    // A value the kernels read. Optimised gcc code addresses the caller's words directly.
    // Elsewhere the words of one value may each take an address register, more than the
    // kernels leave free: unoptimised code reloads a reference for every operand that names it,
    // and clang runs short of registers in some callers (the table of base-point multiples).
    // There the kernels read a copy in the frame, which takes none.
#if defined(__OPTIMIZE__) && !defined(__clang__)
    using In = const W4 &;
#else
    using In = const W4;
#endif

    // Shared steps of mulP256 and sqrP256 (they name the operands lo, hi, p1 and p3).
    // W1..W3 += W0 p / 2^64 below the fourth word; W0 becomes the fourth word.
#define VO_P256_HALF_REDUCE(W0, W1, W2, W3)                                                                        \
    "movq %[" W0 "], %%rdx\n\t"                                                                                    \
    "mulxq %[p3], %[lo], %[hi]\n\t"                                                                                \
    "shlq $32, %%rdx\n\t"                                                                                          \
    "shrq $32, %[" W0 "]\n\t"                                                                                      \
    "addq %%rdx, %[" W1 "]\n\t"                                                                                    \
    "adcq %[" W0 "], %[" W2 "]\n\t"                                                                                \
    "adcq %[lo], %[" W3 "]\n\t"                                                                                    \
    "adcq $0, %[hi]\n\t"                                                                                           \
    "movq %[hi], %[" W0 "]\n\t"
    // (R0..R3) += (H0..H3), the carry in lo; then (lo R3..R0) - p kept unless it borrows (cmov),
    // the H registers serving as scratch.
#define VO_P256_ADD_HIGH_AND_REDUCE(R0, R1, R2, R3, H0, H1, H2, H3)                                                \
    "addq %[" H0 "], %[" R0 "]\n\t"                                                                                \
    "adcq %[" H1 "], %[" R1 "]\n\t"                                                                                \
    "adcq %[" H2 "], %[" R2 "]\n\t"                                                                                \
    "adcq %[" H3 "], %[" R3 "]\n\t"                                                                                \
    "movl $0, %k[lo]\n\t"                                                                                          \
    "adcq $0, %[lo]\n\t"                                                                                           \
    "movq %[" R0 "], %[" H0 "]\n\t"                                                                                \
    "movq %[" R1 "], %[" H1 "]\n\t"                                                                                \
    "movq %[" R2 "], %[" H2 "]\n\t"                                                                                \
    "movq %[" R3 "], %[" H3 "]\n\t"                                                                                \
    "subq $-1, %[" H0 "]\n\t"                                                                                      \
    "sbbq %[p1], %[" H1 "]\n\t"                                                                                    \
    "sbbq $0, %[" H2 "]\n\t"                                                                                       \
    "sbbq %[p3], %[" H3 "]\n\t"                                                                                    \
    "sbbq $0, %[lo]\n\t"                                                                                           \
    "cmovncq %[" H0 "], %[" R0 "]\n\t"                                                                             \
    "cmovncq %[" H1 "], %[" R1 "]\n\t"                                                                             \
    "cmovncq %[" H2 "], %[" R2 "]\n\t"                                                                             \
    "cmovncq %[" H3 "], %[" R3 "]\n\t"

    // a * b / 2^256 mod p, fully reduced: the whole product first (rows of a * b[i] on two
    // carry chains, adcx/adox), then its low half reduced word by word and the high half added
    // as in sqrP256, so the reduction does not wait on the rows.
    __attribute__((always_inline)) static inline void mulP256(W4 &r, In a, In b)
    {
        u64 c0, c1, c2, c3, c4, c5, c6, c7, lo, hi;
        // W1..W4 += a * B (a word of b, through rdx), the top word into W5.
#define VO_P256_ROW(B, W1, W2, W3, W4, W5)                                                                         \
    "movq %[" B "], %%rdx\n\t"                                                                                     \
    "xorl %k[hi], %k[hi]\n\t"                                                                                      \
    "mulxq %[a0], %[lo], %[hi]\n\t"                                                                                \
    "adcxq %[lo], %[" W1 "]\n\t"                                                                                   \
    "adoxq %[hi], %[" W2 "]\n\t"                                                                                   \
    "mulxq %[a1], %[lo], %[hi]\n\t"                                                                                \
    "adcxq %[lo], %[" W2 "]\n\t"                                                                                   \
    "adoxq %[hi], %[" W3 "]\n\t"                                                                                   \
    "mulxq %[a2], %[lo], %[hi]\n\t"                                                                                \
    "adcxq %[lo], %[" W3 "]\n\t"                                                                                   \
    "adoxq %[hi], %[" W4 "]\n\t"                                                                                   \
    "mulxq %[a3], %[lo], %[" W5 "]\n\t"                                                                            \
    "adcxq %[lo], %[" W4 "]\n\t"                                                                                   \
    "movl $0, %k[hi]\n\t"                                                                                          \
    "adoxq %[hi], %[" W5 "]\n\t"                                                                                   \
    "adcxq %[hi], %[" W5 "]\n\t"
        __asm__ volatile(
            "movq %[b0], %%rdx\n\t"
            "mulxq %[a0], %[c0], %[c1]\n\t"
            "mulxq %[a1], %[lo], %[c2]\n\t"
            "addq %[lo], %[c1]\n\t"
            "mulxq %[a2], %[lo], %[c3]\n\t"
            "adcq %[lo], %[c2]\n\t"
            "mulxq %[a3], %[lo], %[c4]\n\t"
            "adcq %[lo], %[c3]\n\t"
            "adcq $0, %[c4]\n\t"
            VO_P256_ROW("b1", "c1", "c2", "c3", "c4", "c5")
            VO_P256_ROW("b2", "c2", "c3", "c4", "c5", "c6")
            VO_P256_ROW("b3", "c3", "c4", "c5", "c6", "c7")
            VO_P256_HALF_REDUCE("c0", "c1", "c2", "c3")
            VO_P256_HALF_REDUCE("c1", "c2", "c3", "c0")
            VO_P256_HALF_REDUCE("c2", "c3", "c0", "c1")
            VO_P256_HALF_REDUCE("c3", "c0", "c1", "c2")
            VO_P256_ADD_HIGH_AND_REDUCE("c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7")
            : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4), [c5] "=&r"(c5),
              [c6] "=&r"(c6), [c7] "=&r"(c7), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : VO_W4_WORDS(a, a), VO_W4_WORDS(b, b), [p1] "m"(kP1), [p3] "m"(kP3)
            : "rdx", "cc");
#undef VO_P256_ROW
        r.v[0] = c0;
        r.v[1] = c1;
        r.v[2] = c2;
        r.v[3] = c3;
    }

    // a^2 / 2^256 mod p, fully reduced: the six cross products once, doubled, plus the squares;
    // the low half reduced word by word (the factor is the word itself, as -p^-1 mod 2^64 is 1;
    // it stays within four words, at most p),
    // then the high half (below p) added, and one subtraction of p under cmov.
    __attribute__((always_inline)) static inline void sqrP256(W4 &r, In a)
    {
        u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
        __asm__ volatile(
            "movq %[a0], %%rdx\n\t"
            "mulxq %[a1], %[t1], %[t2]\n\t"
            "mulxq %[a2], %[lo], %[t3]\n\t"
            "addq %[lo], %[t2]\n\t"
            "mulxq %[a3], %[lo], %[t4]\n\t"
            "adcq %[lo], %[t3]\n\t"
            "movq %[a1], %%rdx\n\t"
            "mulxq %[a3], %[lo], %[t5]\n\t"
            "adcq %[lo], %[t4]\n\t"
            "adcq $0, %[t5]\n\t"
            "mulxq %[a2], %[lo], %[hi]\n\t"
            "addq %[lo], %[t3]\n\t"
            "adcq %[hi], %[t4]\n\t"
            "movq %[a2], %%rdx\n\t"
            "mulxq %[a3], %[lo], %[t6]\n\t"
            "adcq %[lo], %[t5]\n\t"
            "adcq $0, %[t6]\n\t"
            // doubled
            "xorl %k[t7], %k[t7]\n\t"
            "addq %[t1], %[t1]\n\t"
            "adcq %[t2], %[t2]\n\t"
            "adcq %[t3], %[t3]\n\t"
            "adcq %[t4], %[t4]\n\t"
            "adcq %[t5], %[t5]\n\t"
            "adcq %[t6], %[t6]\n\t"
            "adcq $0, %[t7]\n\t"
            // plus the squares
            "movq %[a0], %%rdx\n\t"
            "mulxq %%rdx, %[t0], %[lo]\n\t"
            "addq %[lo], %[t1]\n\t"
            "movq %[a1], %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcq %[lo], %[t2]\n\t"
            "adcq %[hi], %[t3]\n\t"
            "movq %[a2], %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcq %[lo], %[t4]\n\t"
            "adcq %[hi], %[t5]\n\t"
            "movq %[a3], %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcq %[lo], %[t6]\n\t"
            "adcq %[hi], %[t7]\n\t"
            VO_P256_HALF_REDUCE("t0", "t1", "t2", "t3")
            VO_P256_HALF_REDUCE("t1", "t2", "t3", "t0")
            VO_P256_HALF_REDUCE("t2", "t3", "t0", "t1")
            VO_P256_HALF_REDUCE("t3", "t0", "t1", "t2")
            VO_P256_ADD_HIGH_AND_REDUCE("t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7")
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : VO_W4_WORDS(a, a), [p1] "m"(kP1), [p3] "m"(kP3)
            : "rdx", "cc");
        r.v[0] = t0;
        r.v[1] = t1;
        r.v[2] = t2;
        r.v[3] = t3;
    }

#undef VO_P256_HALF_REDUCE
#undef VO_P256_ADD_HIGH_AND_REDUCE

    // The same for any odd modulus m with n0 = -m^-1 mod 2^64: a full row of m * m-word per
    // product row.
    static inline void mulMont(u64 out[5], In a, In b, In m, const u64 &n0)
    {
        u64 t0, t1, t2, t3, t4, t5, lo, hi;
        __asm__ volatile(
            "xorl %k[t0], %k[t0]\n\t"
            "xorl %k[t1], %k[t1]\n\t"
            "xorl %k[t2], %k[t2]\n\t"
            "xorl %k[t3], %k[t3]\n\t"
            "xorl %k[t4], %k[t4]\n\t"
            "xorl %k[t5], %k[t5]\n\t"
            "movq %[b0], %%rdx\n\t"
            "movq $0, %[t5]\n\t"
            "xorl %k[lo], %k[lo]\n\t"
            "mulxq %[a0], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t0]\n\t"
            "adoxq %[hi], %[t1]\n\t"
            "mulxq %[a1], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "adoxq %[hi], %[t2]\n\t"
            "mulxq %[a2], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "mulxq %[a3], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "movq $0, %[lo]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[lo], %[t5]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "movq %[t0], %%rdx\n\t"
            "imulq %[n0], %%rdx\n\t"
            "xorl %k[lo], %k[lo]\n\t"
            "mulxq %[m0], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t0]\n\t"
            "adoxq %[hi], %[t1]\n\t"
            "mulxq %[m1], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "adoxq %[hi], %[t2]\n\t"
            "mulxq %[m2], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "mulxq %[m3], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "movq $0, %[lo]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[lo], %[t5]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "movq %[b1], %%rdx\n\t"
            "movq $0, %[t0]\n\t"
            "xorl %k[lo], %k[lo]\n\t"
            "mulxq %[a0], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "adoxq %[hi], %[t2]\n\t"
            "mulxq %[a1], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "mulxq %[a2], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq %[a3], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "movq $0, %[lo]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "adoxq %[lo], %[t0]\n\t"
            "adcxq %[lo], %[t0]\n\t"
            "movq %[t1], %%rdx\n\t"
            "imulq %[n0], %%rdx\n\t"
            "xorl %k[lo], %k[lo]\n\t"
            "mulxq %[m0], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "adoxq %[hi], %[t2]\n\t"
            "mulxq %[m1], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "mulxq %[m2], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq %[m3], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "movq $0, %[lo]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "adoxq %[lo], %[t0]\n\t"
            "adcxq %[lo], %[t0]\n\t"
            "movq %[b2], %%rdx\n\t"
            "movq $0, %[t1]\n\t"
            "xorl %k[lo], %k[lo]\n\t"
            "mulxq %[a0], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "mulxq %[a1], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq %[a2], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "mulxq %[a3], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "adoxq %[hi], %[t0]\n\t"
            "movq $0, %[lo]\n\t"
            "adcxq %[lo], %[t0]\n\t"
            "adoxq %[lo], %[t1]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "movq %[t2], %%rdx\n\t"
            "imulq %[n0], %%rdx\n\t"
            "xorl %k[lo], %k[lo]\n\t"
            "mulxq %[m0], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "mulxq %[m1], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq %[m2], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "mulxq %[m3], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "adoxq %[hi], %[t0]\n\t"
            "movq $0, %[lo]\n\t"
            "adcxq %[lo], %[t0]\n\t"
            "adoxq %[lo], %[t1]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "movq %[b3], %%rdx\n\t"
            "movq $0, %[t2]\n\t"
            "xorl %k[lo], %k[lo]\n\t"
            "mulxq %[a0], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq %[a1], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "mulxq %[a2], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "adoxq %[hi], %[t0]\n\t"
            "mulxq %[a3], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t0]\n\t"
            "adoxq %[hi], %[t1]\n\t"
            "movq $0, %[lo]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "adoxq %[lo], %[t2]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "movq %[t3], %%rdx\n\t"
            "imulq %[n0], %%rdx\n\t"
            "xorl %k[lo], %k[lo]\n\t"
            "mulxq %[m0], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq %[m1], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "mulxq %[m2], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "adoxq %[hi], %[t0]\n\t"
            "mulxq %[m3], %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t0]\n\t"
            "adoxq %[hi], %[t1]\n\t"
            "movq $0, %[lo]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "adoxq %[lo], %[t2]\n\t"
            "adcxq %[lo], %[t2]\n\t"

            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [lo] "=&r"(lo), [hi] "=&r"(hi)
            : VO_W4_WORDS(a, a), VO_W4_WORDS(b, b), [n0] "m"(n0), VO_W4_WORDS(m, m)
            : "rdx", "cc");
        out[0] = t4;
        out[1] = t5;
        out[2] = t0;
        out[3] = t1;
        out[4] = t2;
    }
#endif
};

// For tests: the portable arithmetic even where the processor has BMI2 and ADX.
inline bool &portableOnly()
{
    static bool on = false;
    return on;
}

inline bool hasMulxAdx()
{
#if defined(__x86_64__)
    static const bool yes = [] {
        // CPUID leaf 7: BMI2 is bit 8 of EBX, ADX bit 19.
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
            return false;
        return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;
    }();
    return yes && !portableOnly();
#else
    return false;
#endif
}

// Mulx selects the BMI2/ADX multiplication (only after hasMulxAdx()).
template <W4 M, bool Mulx = false>
struct Field {
    using Fe = W4;

    static constexpr W4 modulus = M;

    // -M^-1 mod 2^64, by Newton's iteration on the low word.
    static constexpr u64 n0()
    {
        u64 inv = 1;
        for (int i = 0; i < 7; ++i)
            inv *= 2 - M.v[0] * inv;
        return 0 - inv;
    }

    // 2^bits mod M by doubling.
    static constexpr W4 powerOfTwo(int bits)
    {
        W4 x = {{1, 0, 0, 0}};
        for (int k = 0; k < bits; ++k) {
            const u64 top = x.v[3] >> 63;
            W4 d = {{x.v[0] << 1, (x.v[1] << 1) | (x.v[0] >> 63), (x.v[2] << 1) | (x.v[1] >> 63),
                     (x.v[3] << 1) | (x.v[2] >> 63)}};
            W4 s{};
            u64 borrow = 0;
            for (int i = 0; i < 4; ++i) {
                const u128 t = (u128)d.v[i] - M.v[i] - borrow;
                s.v[i] = static_cast<u64>(t);
                borrow = static_cast<u64>(t >> 64) & 1;
            }
            x = (top != 0 || borrow == 0) ? s : d;
        }
        return x;
    }

    static constexpr u64 kN0 = n0();
    static constexpr W4 kOne = powerOfTwo(256); // 1 in Montgomery form
    static constexpr W4 kRR = powerOfTwo(512);
    static constexpr bool kIsP256 = M.v[0] == MulxKernel::kP.v[0] && M.v[1] == MulxKernel::kP.v[1] &&
                                    M.v[2] == MulxKernel::kP.v[2] && M.v[3] == MulxKernel::kP.v[3];

    // (t4:t0..t3), below 2M, reduced to below M: t - M unless that borrows.
    static inline void finalSubtract(Fe &r, u64 t0, u64 t1, u64 t2, u64 t3, u64 t4)
    {
        u64 s0, s1, s2, s3, s4;
        unsigned char b = subBorrow(0, t0, M.v[0], s0);
        b = subBorrow(b, t1, M.v[1], s1);
        b = subBorrow(b, t2, M.v[2], s2);
        b = subBorrow(b, t3, M.v[3], s3);
        b = subBorrow(b, t4, 0, s4);
        const u64 keep = maskOf(b);
        r.v[0] = s0 ^ ((s0 ^ t0) & keep);
        r.v[1] = s1 ^ ((s1 ^ t1) & keep);
        r.v[2] = s2 ^ ((s2 ^ t2) & keep);
        r.v[3] = s3 ^ ((s3 ^ t3) & keep);
    }

    // (t0 .. t5) += m * M for the m that clears t0, then everything moves down one word
    // (t5 is at most 1).
    static inline void reduceStep(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4, u64 t5)
    {
        const u64 m = t0 * kN0;
        u64 h0, l1, h1, l2 = 0, h2 = 0, l3, h3;
        if constexpr (M.v[0] == ~u64(0)) {
            h0 = m; // N0 = 1, so m = t0 and m (2^64 - 1) + t0 = m 2^64
        } else {
            u64 dummy;
            const u64 l0 = mulWide(m, M.v[0], h0);
            const unsigned char c0 = addCarry(0, l0, t0, dummy);
            h0 += c0; // no overflow: the high word of a product is at most 2^64 - 2
        }
        l1 = mulWide(m, M.v[1], h1);
        if constexpr (M.v[2] != 0)
            l2 = mulWide(m, M.v[2], h2);
        l3 = mulWide(m, M.v[3], h3);
        // low words into t1..t3, then the high words one place up
        unsigned char c = addCarry(0, t1, l1, t1);
        c = addCarry(c, t2, l2, t2);
        c = addCarry(c, t3, l3, t3);
        c = addCarry(c, t4, 0, t4);
        u64 top = t5 + c;
        c = addCarry(0, t1, h0, t1);
        c = addCarry(c, t2, h1, t2);
        c = addCarry(c, t3, h2, t3);
        c = addCarry(c, t4, h3, t4);
        top += c;
        t0 = t1;
        t1 = t2;
        t2 = t3;
        t3 = t4;
        t4 = top;
    }

    // a * b / 2^256 mod M: one row of the product and one word of reduction at a time, all in
    // registers.
    __attribute__((always_inline)) static inline void mul(Fe &r, const Fe &a, const Fe &b)
    {
#if defined(__x86_64__)
        if constexpr (Mulx) {
            if constexpr (kIsP256) {
                MulxKernel::mulP256(r, a, b);
            } else {
                u64 t[5];
                MulxKernel::mulMont(t, a, b, modulus, kN0);
                finalSubtract(r, t[0], t[1], t[2], t[3], t[4]);
            }
            return;
        }
#endif
        const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
        u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const u64 bi = b.v[i];
            u64 h0, h1, h2, h3;
            const u64 l0 = mulWide(a0, bi, h0), l1 = mulWide(a1, bi, h1), l2 = mulWide(a2, bi, h2),
                      l3 = mulWide(a3, bi, h3);
            unsigned char c = addCarry(0, t0, l0, t0);
            c = addCarry(c, t1, l1, t1);
            c = addCarry(c, t2, l2, t2);
            c = addCarry(c, t3, l3, t3);
            c = addCarry(c, t4, 0, t4);
            u64 t5 = c;
            c = addCarry(0, t1, h0, t1);
            c = addCarry(c, t2, h1, t2);
            c = addCarry(c, t3, h2, t3);
            c = addCarry(c, t4, h3, t4);
            t5 += c;
            reduceStep(t0, t1, t2, t3, t4, t5);
        }
        finalSubtract(r, t0, t1, t2, t3, t4);
    }

    // a^2 / 2^256 mod M: the six cross products once, doubled, plus the squares.
    __attribute__((always_inline)) static inline void sqr(Fe &r, const Fe &a)
    {
#if defined(__x86_64__)
        if constexpr (Mulx) {
            if constexpr (kIsP256) {
                MulxKernel::sqrP256(r, a);
            } else {
                mul(r, a, a);
            }
            return;
        }
#endif
        const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
        u64 h01, h02, h03, h12, h13, h23;
        const u64 l01 = mulWide(a0, a1, h01), l02 = mulWide(a0, a2, h02), l03 = mulWide(a0, a3, h03);
        const u64 l12 = mulWide(a1, a2, h12), l13 = mulWide(a1, a3, h13), l23 = mulWide(a2, a3, h23);
        // cross sum: words 1..6
        u64 t1 = l01, t2, t3, t4, t5, t6, t7;
        unsigned char c = addCarry(0, h01, l02, t2);
        c = addCarry(c, h02, l03, t3);
        c = addCarry(c, h03, 0, t4);
        c = addCarry(0, t3, l12, t3);
        c = addCarry(c, t4, h12, t4);
        t5 = c;
        c = addCarry(0, t4, l13, t4);
        c = addCarry(c, t5, h13, t5);
        t6 = c;
        c = addCarry(0, t5, l23, t5);
        c = addCarry(c, t6, h23, t6);
        // doubled
        t7 = t6 >> 63;
        t6 = (t6 << 1) | (t5 >> 63);
        t5 = (t5 << 1) | (t4 >> 63);
        t4 = (t4 << 1) | (t3 >> 63);
        t3 = (t3 << 1) | (t2 >> 63);
        t2 = (t2 << 1) | (t1 >> 63);
        t1 <<= 1;
        // plus the squares
        u64 s0h, s1h, s2h, s3h;
        const u64 t0 = mulWide(a0, a0, s0h);
        const u64 s1l = mulWide(a1, a1, s1h), s2l = mulWide(a2, a2, s2h), s3l = mulWide(a3, a3, s3h);
        c = addCarry(0, t1, s0h, t1);
        c = addCarry(c, t2, s1l, t2);
        c = addCarry(c, t3, s1h, t3);
        c = addCarry(c, t4, s2l, t4);
        c = addCarry(c, t5, s2h, t5);
        c = addCarry(c, t6, s3l, t6);
        addCarry(c, t7, s3h, t7);
        // The low half reduced comes to at most M; adding the high half (below M) leaves
        // less than 2M.
        u64 r0 = t0, r1 = t1, r2 = t2, r3 = t3, r4 = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            reduceStep(r0, r1, r2, r3, r4, 0);
        c = addCarry(0, r0, t4, r0);
        c = addCarry(c, r1, t5, r1);
        c = addCarry(c, r2, t6, r2);
        c = addCarry(c, r3, t7, r3);
        finalSubtract(r, r0, r1, r2, r3, r4 + c);
    }

    __attribute__((always_inline)) static inline void add(Fe &r, const Fe &a, const Fe &b)
    {
#if defined(__x86_64__)
        if constexpr (Mulx) {
            // a + b, and a + b - M kept unless that borrows (cmov, no branch).
            MulxKernel::In x = a, y = b, m = modulus;
            u64 t0, t1, t2, t3, s0, s1, s2, s3, top;
            __asm__ volatile(
                "xorl %k[top], %k[top]\n\t"
                "movq %[a0], %[t0]\n\t"
                "movq %[a1], %[t1]\n\t"
                "movq %[a2], %[t2]\n\t"
                "movq %[a3], %[t3]\n\t"
                "addq %[b0], %[t0]\n\t"
                "adcq %[b1], %[t1]\n\t"
                "adcq %[b2], %[t2]\n\t"
                "adcq %[b3], %[t3]\n\t"
                "adcq $0, %[top]\n\t"
                "movq %[t0], %[s0]\n\t"
                "movq %[t1], %[s1]\n\t"
                "movq %[t2], %[s2]\n\t"
                "movq %[t3], %[s3]\n\t"
                "subq %[m0], %[s0]\n\t"
                "sbbq %[m1], %[s1]\n\t"
                "sbbq %[m2], %[s2]\n\t"
                "sbbq %[m3], %[s3]\n\t"
                "sbbq $0, %[top]\n\t"
                "cmovncq %[s0], %[t0]\n\t"
                "cmovncq %[s1], %[t1]\n\t"
                "cmovncq %[s2], %[t2]\n\t"
                "cmovncq %[s3], %[t3]\n\t"
                : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [s0] "=&r"(s0), [s1] "=&r"(s1),
                  [s2] "=&r"(s2), [s3] "=&r"(s3), [top] "=&r"(top)
                : VO_W4_WORDS(a, x), VO_W4_WORDS(b, y), VO_W4_WORDS(m, m)
                : "cc");
            r.v[0] = t0;
            r.v[1] = t1;
            r.v[2] = t2;
            r.v[3] = t3;
            return;
        }
#endif
        u64 t0, t1, t2, t3;
        unsigned char c = addCarry(0, a.v[0], b.v[0], t0);
        c = addCarry(c, a.v[1], b.v[1], t1);
        c = addCarry(c, a.v[2], b.v[2], t2);
        c = addCarry(c, a.v[3], b.v[3], t3);
        finalSubtract(r, t0, t1, t2, t3, c);
    }

    __attribute__((always_inline)) static inline void sub(Fe &r, const Fe &a, const Fe &b)
    {
#if defined(__x86_64__)
        if constexpr (Mulx) {
            // a - b, plus M under the mask of the borrow.
            MulxKernel::In x = a, y = b, m = modulus;
            u64 t0, t1, t2, t3, s0, s1, s2, s3;
            __asm__ volatile(
                "movq %[a0], %[t0]\n\t"
                "movq %[a1], %[t1]\n\t"
                "movq %[a2], %[t2]\n\t"
                "movq %[a3], %[t3]\n\t"
                "subq %[b0], %[t0]\n\t"
                "sbbq %[b1], %[t1]\n\t"
                "sbbq %[b2], %[t2]\n\t"
                "sbbq %[b3], %[t3]\n\t"
                "sbbq %[s0], %[s0]\n\t"
                "movq %[s0], %[s1]\n\t"
                "movq %[s0], %[s2]\n\t"
                "movq %[s0], %[s3]\n\t"
                "andq %[m0], %[s0]\n\t"
                "andq %[m1], %[s1]\n\t"
                "andq %[m2], %[s2]\n\t"
                "andq %[m3], %[s3]\n\t"
                "addq %[s0], %[t0]\n\t"
                "adcq %[s1], %[t1]\n\t"
                "adcq %[s2], %[t2]\n\t"
                "adcq %[s3], %[t3]\n\t"
                : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [s0] "=&r"(s0), [s1] "=&r"(s1),
                  [s2] "=&r"(s2), [s3] "=&r"(s3)
                : VO_W4_WORDS(a, x), VO_W4_WORDS(b, y), VO_W4_WORDS(m, m)
                : "cc");
            r.v[0] = t0;
            r.v[1] = t1;
            r.v[2] = t2;
            r.v[3] = t3;
            return;
        }
#endif
        u64 t0, t1, t2, t3;
        unsigned char c = subBorrow(0, a.v[0], b.v[0], t0);
        c = subBorrow(c, a.v[1], b.v[1], t1);
        c = subBorrow(c, a.v[2], b.v[2], t2);
        c = subBorrow(c, a.v[3], b.v[3], t3);
        const u64 m = maskOf(c);
        c = addCarry(0, t0, M.v[0] & m, r.v[0]);
        c = addCarry(c, t1, M.v[1] & m, r.v[1]);
        c = addCarry(c, t2, M.v[2] & m, r.v[2]);
        addCarry(c, t3, M.v[3] & m, r.v[3]);
    }

    // a / 2: a + M when a is odd (under a mask), then one place right with the carry on top.
    __attribute__((always_inline)) static inline void half(Fe &r, const Fe &a)
    {
        const u64 m = maskOf(a.v[0] & 1);
        u64 t0, t1, t2, t3;
        unsigned char c = addCarry(0, a.v[0], M.v[0] & m, t0);
        c = addCarry(c, a.v[1], M.v[1] & m, t1);
        c = addCarry(c, a.v[2], M.v[2] & m, t2);
        c = addCarry(c, a.v[3], M.v[3] & m, t3);
        r.v[0] = (t0 >> 1) | (t1 << 63);
        r.v[1] = (t1 >> 1) | (t2 << 63);
        r.v[2] = (t2 >> 1) | (t3 << 63);
        r.v[3] = (t3 >> 1) | (static_cast<u64>(c) << 63);
    }

    static inline void neg(Fe &r, const Fe &a)
    {
        const Fe zero = {{0, 0, 0, 0}};
        sub(r, zero, a);
    }

    static inline void toMont(Fe &r, const Fe &a) { mul(r, a, kRR); }

    static inline void fromMont(Fe &r, const Fe &a)
    {
        const Fe one = {{1, 0, 0, 0}};
        mul(r, a, one);
    }

    // a^e for a public exponent, in Montgomery form, by sliding windows of up to 5 bits over
    // the odd powers: the operations depend on the exponent only.
    static void pow(Fe &r, const Fe &a, const W4 &e)
    {
        Fe odd[16], a2;
        odd[0] = a;
        sqr(a2, a);
        for (int i = 1; i < 16; ++i)
            mul(odd[i], odd[i - 1], a2);
        auto bit = [&e](int i) { return static_cast<unsigned>(e.v[i / 64] >> (i % 64)) & 1; };
        Fe acc = kOne;
        bool started = false;
        int i = 255;
        while (i >= 0) {
            if (bit(i) == 0) {
                if (started)
                    sqr(acc, acc);
                --i;
                continue;
            }
            int j = i - 4 < 0 ? 0 : i - 4;
            while (bit(j) == 0)
                ++j;
            unsigned value = 0;
            for (int b = i; b >= j; --b)
                value = (value << 1) | bit(b);
            if (started) {
                for (int b = i; b >= j; --b)
                    sqr(acc, acc);
                mul(acc, acc, odd[value / 2]);
            } else {
                acc = odd[value / 2];
                started = true;
            }
            i = j - 1;
        }
        r = acc;
    }

    // a^(2^n) into r.
    static inline void sqrTimes(Fe &r, const Fe &a, int n)
    {
        sqr(r, a);
        for (int i = 1; i < n; ++i)
            sqr(r, r);
    }

    // a^(p-2) for P-256's p by a fixed chain (255 squarings, 12 multiplications): the exponent
    // is 32 ones, 31 zeros, a one, 96 zeros, 32 ones, 62 ones, a zero and a one, so it is built
    // from the runs x_k = a^(2^k - 1).
    static void invertP256(Fe &r, const Fe &a)
    {
        Fe x2, x3, x6, x12, x15, x30, x32, t;
        sqr(t, a);
        mul(x2, t, a);
        sqr(t, x2);
        mul(x3, t, a);
        sqrTimes(t, x3, 3);
        mul(x6, t, x3);
        sqrTimes(t, x6, 6);
        mul(x12, t, x6);
        sqrTimes(t, x12, 3);
        mul(x15, t, x3);
        sqrTimes(t, x15, 15);
        mul(x30, t, x15);
        sqrTimes(t, x30, 2);
        mul(x32, t, x2);
        sqrTimes(t, x32, 32);
        mul(t, t, a);
        sqrTimes(t, t, 128);
        mul(t, t, x32);
        sqrTimes(t, t, 32);
        mul(t, t, x32);
        sqrTimes(t, t, 30);
        mul(t, t, x30);
        sqrTimes(t, t, 2);
        mul(r, t, a);
    }

    // a^-1 (Montgomery form in and out) by Fermat's little theorem (M prime); 0 gives 0.
    static void invert(Fe &r, const Fe &a)
    {
        if constexpr (kIsP256) {
            invertP256(r, a);
            return;
        }
        W4 e = M;
        e.v[0] -= 2; // M is odd and above 2, so no borrow
        pow(r, a, e);
    }

    // a^-1 mod M for a plain a (plain out) by the binary extended Euclid algorithm: its steps
    // depend on a, so public data only; a = 0 mod M gives 0.
    static void invertVar(Fe &r, const Fe &a)
    {
        W4 u;
        reduceOnce(u, a);
        if (isZeroBit(u)) {
            r = u;
            return;
        }
        // u = x1 a and v = x2 a (mod M) throughout.
        W4 v = M, x1 = {{1, 0, 0, 0}}, x2 = {{0, 0, 0, 0}};
        const W4 one = {{1, 0, 0, 0}};
        auto shiftDown = [](W4 &w) {
            w.v[0] = (w.v[0] >> 1) | (w.v[1] << 63);
            w.v[1] = (w.v[1] >> 1) | (w.v[2] << 63);
            w.v[2] = (w.v[2] >> 1) | (w.v[3] << 63);
            w.v[3] >>= 1;
        };
        while (!equalBit(u, one) && !equalBit(v, one)) {
            while ((u.v[0] & 1) == 0) {
                shiftDown(u);
                half(x1, x1);
            }
            while ((v.v[0] & 1) == 0) {
                shiftDown(v);
                half(x2, x2);
            }
            if (!lessBit(u, v)) {
                subWords(u, u, v);
                sub(x1, x1, x2);
            } else {
                subWords(v, v, u);
                sub(x2, x2, x1);
            }
        }
        r = equalBit(u, one) ? x1 : x2;
    }

    // A value below 2^256 reduced once (enough when M > 2^255).
    static inline void reduceOnce(Fe &r, const W4 &a) { finalSubtract(r, a.v[0], a.v[1], a.v[2], a.v[3], 0); }
};

#undef VO_W4_WORDS

} // namespace vorlane::field256
