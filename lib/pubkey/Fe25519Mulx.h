// Arithmetic in GF(2^255 - 19) on four 64-bit words, for x86-64 processors with BMI2 and ADX:
// MULX multiplies without touching the flags, and ADCX / ADOX run two carry chains side by
// side, so a product's rows are summed as they come. Values stay below 2^256 but not always
// below p; since 2^256 = 38 (mod p), an overflow of the top word folds back as 38 times it, and
// only feToBytes reduces fully. Every routine runs in time independent of the values.
//
// The routines are inline so the ladder that uses them compiles to one straight body.
#pragma once

#include <cstdint>

namespace vorlane {

struct Fe25519x4 {
    uint64_t v[4];
};

// True on x86-64 when the processor has BMI2 and ADX.
bool fe25519MulxPresent();

#if defined(__x86_64__)
#define VO_HAVE_FE25519_MULX 1

inline void fe4FromBytes(Fe25519x4 &h, const unsigned char s[32])
{
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        for (int j = 7; j >= 0; --j)
            w = (w << 8) | s[8 * i + j];
        h.v[i] = w;
    }
    h.v[3] &= 0x7FFFFFFFFFFFFFFFULL;
}

// The canonical value below p as 32 little-endian octets.
inline void fe4ToBytes(unsigned char s[32], const Fe25519x4 &f)
{
    using u128 = unsigned __int128;
    // Fold bit 255 (times 19), leaving h below 2^255 + 19 ...
    uint64_t h[4] = {f.v[0], f.v[1], f.v[2], f.v[3] & 0x7FFFFFFFFFFFFFFFULL};
    u128 c = (u128)h[0] + 19 * (f.v[3] >> 63);
    for (int i = 0; i < 4; ++i) {
        c += i == 0 ? 0 : (u128)h[i];
        h[i] = uint64_t(c);
        c >>= 64;
    }
    // ... then h + 19 reaches 2^255 exactly when h >= p, and its low 255 bits are h - p.
    uint64_t t[4];
    c = (u128)h[0] + 19;
    for (int i = 0; i < 4; ++i) {
        c += i == 0 ? 0 : (u128)h[i];
        t[i] = uint64_t(c);
        c >>= 64;
    }
    const uint64_t mask = 0 - (t[3] >> 63);
    t[3] &= 0x7FFFFFFFFFFFFFFFULL;
    for (int i = 0; i < 4; ++i) {
        const uint64_t w = h[i] ^ ((h[i] ^ t[i]) & mask);
        for (int j = 0; j < 8; ++j)
            s[8 * i + j] = static_cast<unsigned char>(w >> (8 * j));
    }
}

inline void fe4Cswap(Fe25519x4 &f, Fe25519x4 &g, uint64_t flag)
{
    const uint64_t mask = 0 - flag;
    for (int i = 0; i < 4; ++i) {
        uint64_t x = (f.v[i] ^ g.v[i]) & mask;
        // Kept in a general register: the swapped words go straight into the sums that follow,
        // and vector registers would add a transfer to each of them.
        __asm__("" : "+r"(x));
        f.v[i] ^= x;
        g.v[i] ^= x;
    }
}

// g added to the words r0..r3 (operand names), t scratch. A carry out of the top word is worth
// 38; adding it back can carry once more, after which the low word is small, so the last 38
// lands without a carry.
#define VO_FE4_ADD_G(r0, r1, r2, r3, t)                                                                                \
    "addq 0(%[g]), %[" r0 "]\n\t"                                                                                      \
    "adcq 8(%[g]), %[" r1 "]\n\t"                                                                                      \
    "adcq 16(%[g]), %[" r2 "]\n\t"                                                                                     \
    "adcq 24(%[g]), %[" r3 "]\n\t"                                                                                     \
    "sbbq %[" t "], %[" t "]\n\t"                                                                                      \
    "andq $38, %[" t "]\n\t"                                                                                           \
    "addq %[" t "], %[" r0 "]\n\t"                                                                                     \
    "adcq $0, %[" r1 "]\n\t"                                                                                           \
    "adcq $0, %[" r2 "]\n\t"                                                                                           \
    "adcq $0, %[" r3 "]\n\t"                                                                                           \
    "sbbq %[" t "], %[" t "]\n\t"                                                                                      \
    "andq $38, %[" t "]\n\t"                                                                                           \
    "addq %[" t "], %[" r0 "]\n\t"

// g taken from the words r0..r3. A borrow out of the top word is made good by taking 38 more
// (2^256 - 38 = 0 mod p).
#define VO_FE4_SUB_G(r0, r1, r2, r3, t)                                                                                \
    "subq 0(%[g]), %[" r0 "]\n\t"                                                                                      \
    "sbbq 8(%[g]), %[" r1 "]\n\t"                                                                                      \
    "sbbq 16(%[g]), %[" r2 "]\n\t"                                                                                     \
    "sbbq 24(%[g]), %[" r3 "]\n\t"                                                                                     \
    "sbbq %[" t "], %[" t "]\n\t"                                                                                      \
    "andq $38, %[" t "]\n\t"                                                                                           \
    "subq %[" t "], %[" r0 "]\n\t"                                                                                     \
    "sbbq $0, %[" r1 "]\n\t"                                                                                           \
    "sbbq $0, %[" r2 "]\n\t"                                                                                           \
    "sbbq $0, %[" r3 "]\n\t"                                                                                           \
    "sbbq %[" t "], %[" t "]\n\t"                                                                                      \
    "andq $38, %[" t "]\n\t"                                                                                           \
    "subq %[" t "], %[" r0 "]\n\t"

inline void fe4Sub(Fe25519x4 &h, const Fe25519x4 &f, const Fe25519x4 &g)
{
    uint64_t r0 = f.v[0], r1 = f.v[1], r2 = f.v[2], r3 = f.v[3], t;
    __asm__ volatile(VO_FE4_SUB_G("r0", "r1", "r2", "r3", "t")
            : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [t] "=&r"(t)
            : [g] "r"(g.v), "m"(g)
            : "cc");
    h.v[0] = r0;
    h.v[1] = r1;
    h.v[2] = r2;
    h.v[3] = r3;
}

// s = f + g and d = f - g together, f and g read once (the ladder takes both of each pair).
inline void fe4AddSub(Fe25519x4 &s, Fe25519x4 &d, const Fe25519x4 &f, const Fe25519x4 &g)
{
    uint64_t s0 = f.v[0], s1 = f.v[1], s2 = f.v[2], s3 = f.v[3], d0 = s0, d1 = s1, d2 = s2, d3 = s3, t, u;
    __asm__ volatile(VO_FE4_ADD_G("s0", "s1", "s2", "s3", "t") VO_FE4_SUB_G("d0", "d1", "d2", "d3", "u")
            : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [d0] "+&r"(d0), [d1] "+&r"(d1),
              [d2] "+&r"(d2), [d3] "+&r"(d3), [t] "=&r"(t), [u] "=&r"(u)
            : [g] "r"(g.v), "m"(g)
            : "cc");
    s.v[0] = s0;
    s.v[1] = s1;
    s.v[2] = s2;
    s.v[3] = s3;
    d.v[0] = d0;
    d.v[1] = d1;
    d.v[2] = d2;
    d.v[3] = d3;
}

// Folds the upper four words of a product (r4..r7) into the lower four times 38, then the
// word that overflows (at most 39) times 38 again. Expects r0..r7 and the scratch t0 / t1, and
// the name of a register that holds zero once `zero` (an instruction, or none) has run.
#define VO_FE4_REDUCE(zero, z)                                                                                         \
    "movl $38, %%edx\n\t"                                                                                              \
    "xorl %k[t0], %k[t0]\n\t"                                                                                          \
    "mulxq %[r4], %[t0], %[t1]\n\t"                                                                                    \
    "adoxq %[t0], %[r0]\n\t"                                                                                           \
    "adcxq %[t1], %[r1]\n\t"                                                                                           \
    "mulxq %[r5], %[t0], %[t1]\n\t"                                                                                    \
    "adoxq %[t0], %[r1]\n\t"                                                                                           \
    "adcxq %[t1], %[r2]\n\t"                                                                                           \
    "mulxq %[r6], %[t0], %[t1]\n\t"                                                                                    \
    "adoxq %[t0], %[r2]\n\t"                                                                                           \
    "adcxq %[t1], %[r3]\n\t"                                                                                           \
    "mulxq %[r7], %[t0], %[r4]\n\t"                                                                                    \
    "adoxq %[t0], %[r3]\n\t" zero                                                                                      \
    "adcxq %[" z "], %[r4]\n\t"                                                                                        \
    "adoxq %[" z "], %[r4]\n\t"                                                                                        \
    "imulq $38, %[r4], %[r4]\n\t"                                                                                      \
    "addq %[r4], %[r0]\n\t"                                                                                            \
    "adcq %[" z "], %[r1]\n\t"                                                                                         \
    "adcq %[" z "], %[r2]\n\t"                                                                                         \
    "adcq %[" z "], %[r3]\n\t"                                                                                         \
    "sbbq %[t0], %[t0]\n\t"                                                                                            \
    "andq $38, %[t0]\n\t"                                                                                              \
    "addq %[t0], %[r0]\n\t"

// One row of a schoolbook product: adds rdx times g into r(i)..r(i+4), where r(i+4) is fresh
// (z holds zero).
// The low halves ride the overflow-flag chain, the high halves the carry-flag chain.
#define VO_FE4_ROW(ri, ri1, ri2, ri3, ri4)                                                                             \
    "xorl %k[t0], %k[t0]\n\t"                                                                                          \
    "mulxq 0(%[g]), %[t0], %[t1]\n\t"                                                                                  \
    "adoxq %[t0], %[" ri "]\n\t"                                                                                       \
    "adcxq %[t1], %[" ri1 "]\n\t"                                                                                      \
    "mulxq 8(%[g]), %[t0], %[t1]\n\t"                                                                                  \
    "adoxq %[t0], %[" ri1 "]\n\t"                                                                                      \
    "adcxq %[t1], %[" ri2 "]\n\t"                                                                                      \
    "mulxq 16(%[g]), %[t0], %[t1]\n\t"                                                                                 \
    "adoxq %[t0], %[" ri2 "]\n\t"                                                                                      \
    "adcxq %[t1], %[" ri3 "]\n\t"                                                                                      \
    "mulxq 24(%[g]), %[t0], %[" ri4 "]\n\t"                                                                            \
    "adoxq %[t0], %[" ri3 "]\n\t"                                                                                      \
    "adcxq %[z], %[" ri4 "]\n\t"                                                                                       \
    "adoxq %[z], %[" ri4 "]\n\t"

// The product needs twelve registers besides RDX, so it reads its operands through the
// pointers; the memory operands tell the compiler which words it reads. Every statement here is
// volatile: with loops peeled (-O3) the optimiser once treated two squarings of the same value
// as one.
inline void fe4Mul(Fe25519x4 &h, const Fe25519x4 &f, const Fe25519x4 &g)
{
    uint64_t r0, r1, r2, r3, r4, r5, r6, r7, t0, t1;
    __asm__ volatile("movq 0(%[f]), %%rdx\n\t"
            "mulxq 0(%[g]), %[r0], %[r1]\n\t"
            "mulxq 8(%[g]), %[t0], %[r2]\n\t"
            "addq %[t0], %[r1]\n\t"
            "mulxq 16(%[g]), %[t0], %[r3]\n\t"
            "adcq %[t0], %[r2]\n\t"
            "mulxq 24(%[g]), %[t0], %[r4]\n\t"
            "adcq %[t0], %[r3]\n\t"
            "adcq $0, %[r4]\n\t"
            "movq 8(%[f]), %%rdx\n\t" VO_FE4_ROW("r1", "r2", "r3", "r4", "r5")
            "movq 16(%[f]), %%rdx\n\t" VO_FE4_ROW("r2", "r3", "r4", "r5", "r6")
            "movq 24(%[f]), %%rdx\n\t" VO_FE4_ROW("r3", "r4", "r5", "r6", "r7") VO_FE4_REDUCE("", "z")
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
              [r6] "=&r"(r6), [r7] "=&r"(r7), [t0] "=&r"(t0), [t1] "=&r"(t1)
            : [f] "r"(f.v), [g] "r"(g.v), [z] "r"(uint64_t(0))
            : "rdx", "cc", "memory");
    h.v[0] = r0;
    h.v[1] = r1;
    h.v[2] = r2;
    h.v[3] = r3;
}

// f squared n times (n >= 1), the value kept in registers from one squaring to the next: the
// inversion's addition chain is mostly runs of these. Each squaring forms the six cross
// products once, doubles them and adds the four squares on the diagonal; the product's lowest
// word lands in the register of f's lowest word and its top word in that of f's top word.
inline void fe4SqTimes(Fe25519x4 &h, const Fe25519x4 &f, unsigned n)
{
    uint64_t r0 = f.v[0], a1 = f.v[1], a2 = f.v[2], r7 = f.v[3], r1, r2, r3, r4, r5, r6, t0, t1;
    __asm__ volatile("1:\n\t"
        // Cross products f0*f1..f3, f1*f2..f3, f2*f3 into r1..r6.
        "movq %[r0], %%rdx\n\t"
        "mulxq %[a1], %[r1], %[r2]\n\t"
        "mulxq %[a2], %[t0], %[r3]\n\t"
        "addq %[t0], %[r2]\n\t"
        "mulxq %[r7], %[t0], %[r4]\n\t"
        "adcq %[t0], %[r3]\n\t"
        "movq %[a1], %%rdx\n\t"
        "mulxq %[r7], %[t0], %[r5]\n\t"
        "adcq %[t0], %[r4]\n\t"
        "adcq $0, %[r5]\n\t"
        "mulxq %[a2], %[t0], %[t1]\n\t"
        "addq %[t0], %[r3]\n\t"
        "adcq %[t1], %[r4]\n\t"
        "movq %[a2], %%rdx\n\t"
        "mulxq %[r7], %[t0], %[r6]\n\t"
        "adcq %[t0], %[r5]\n\t"
        "adcq $0, %[r6]\n\t"
        // Doubled (the top word takes the last carry) while the diagonal squares are added in.
        "movq %[r0], %%rdx\n\t"
        "xorl %k[t0], %k[t0]\n\t"
        "mulxq %%rdx, %[r0], %[t0]\n\t"
        "adcxq %[r1], %[r1]\n\t"
        "adoxq %[t0], %[r1]\n\t"
        "movq %[a1], %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[t1]\n\t"
        "adcxq %[r2], %[r2]\n\t"
        "adoxq %[t0], %[r2]\n\t"
        "adcxq %[r3], %[r3]\n\t"
        "adoxq %[t1], %[r3]\n\t"
        "movq %[a2], %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[t1]\n\t"
        "adcxq %[r4], %[r4]\n\t"
        "adoxq %[t0], %[r4]\n\t"
        "adcxq %[r5], %[r5]\n\t"
        "adoxq %[t1], %[r5]\n\t"
        "movq %[r7], %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[t1]\n\t"
        "adcxq %[r6], %[r6]\n\t"
        "adoxq %[t0], %[r6]\n\t"
        "movl $0, %k[r7]\n\t"
        "adcxq %[r7], %[r7]\n\t"
        "adoxq %[t1], %[r7]\n\t" VO_FE4_REDUCE("movl $0, %k[t1]\n\t", "t1")
        // The result is the next round's operand.
        "movq %[r1], %[a1]\n\t"
        "movq %[r2], %[a2]\n\t"
        "movq %[r3], %[r7]\n\t"
        "decl %k[n]\n\t"
        "jnz 1b\n\t"
        : [r0] "+&r"(r0), [a1] "+&r"(a1), [a2] "+&r"(a2), [r7] "+&r"(r7), [n] "+&r"(n), [r1] "=&r"(r1),
          [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5), [r6] "=&r"(r6), [t0] "=&r"(t0),
          [t1] "=&r"(t1)
        :
        : "rdx", "cc");
    h.v[0] = r0;
    h.v[1] = a1;
    h.v[2] = a2;
    h.v[3] = r7;
}

inline void fe4Sq(Fe25519x4 &h, const Fe25519x4 &f) { fe4SqTimes(h, f, 1); }

// f times a constant below 2^32 (the curve's 121665), plus g.
inline void fe4MulSmallAdd(Fe25519x4 &h, const Fe25519x4 &f, uint32_t n, const Fe25519x4 &g)
{
    uint64_t r0, r1, r2, r3, r4, t0;
    __asm__ volatile("movl %[n], %%edx\n\t"
            "mulxq 0(%[f]), %[r0], %[r1]\n\t"
            "mulxq 8(%[f]), %[t0], %[r2]\n\t"
            "addq %[t0], %[r1]\n\t"
            "mulxq 16(%[f]), %[t0], %[r3]\n\t"
            "adcq %[t0], %[r2]\n\t"
            "mulxq 24(%[f]), %[t0], %[r4]\n\t"
            "adcq %[t0], %[r3]\n\t"
            "adcq $0, %[r4]\n\t"
            "addq 0(%[g]), %[r0]\n\t"
            "adcq 8(%[g]), %[r1]\n\t"
            "adcq 16(%[g]), %[r2]\n\t"
            "adcq 24(%[g]), %[r3]\n\t"
            "adcq $0, %[r4]\n\t"
            "imulq $38, %[r4], %[r4]\n\t"
            "addq %[r4], %[r0]\n\t"
            "adcq $0, %[r1]\n\t"
            "adcq $0, %[r2]\n\t"
            "adcq $0, %[r3]\n\t"
            "sbbq %[t0], %[t0]\n\t"
            "andq $38, %[t0]\n\t"
            "addq %[t0], %[r0]\n\t"
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [t0] "=&r"(t0)
            : [f] "r"(f.v), [g] "r"(g.v), [n] "r"(n), "m"(f), "m"(g)
            : "rdx", "cc");
    h.v[0] = r0;
    h.v[1] = r1;
    h.v[2] = r2;
    h.v[3] = r3;
}

#undef VO_FE4_ADD_G
#undef VO_FE4_SUB_G
#undef VO_FE4_ROW
#undef VO_FE4_REDUCE

#endif

} // namespace vorlane
