// Modular exponentiation on the processor's 52-bit vector multiply-add instructions (eight
// 64-bit lanes a register), for processors that have them; the portable code in
// MontgomeryExp.cpp serves the others.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane {

class mp_int;
class MontgomeryModulus;

// Limb helpers both kinds of routines use.
// Regroups little-endian digits of inBits bits into outCount digits of outBits bits (zero-filled
// above the value; bit counts up to 64).
void montRepack(const uint64_t *in, size_t inCount, unsigned inBits, uint64_t *out, size_t outCount,
                unsigned outBits);
// a's 60-bit digits zero-padded to n, in time that does not depend on how many are in use;
// false when a has more.
bool montCopyDigits(const mp_int &a, uint64_t *out, size_t n);
// out = the value of count little-endian digits of bits bits each.
bool montFromLimbs(const uint64_t *in, size_t count, unsigned bits, mp_int &out);
// -m^-1 mod 2^bits (bits below 64) for an odd lowest limb m0.
uint64_t montNegInverse(uint64_t m0, unsigned bits);

// True when the processor and the system support the 512-bit 52-bit multiply-add instructions.
bool montVectorAvailable();

// The 52-bit limb count these routines use for an odd modulus (2^(52n) > 4m), 0 when the
// processor lacks the instructions or the modulus is too wide for them.
size_t montVectorLimbCount(const mp_int &modulus);
// value in n 52-bit limbs; false when it does not fit.
bool montVectorToLimbs(const mp_int &value, uint64_t *out, size_t n);

// out = base^exponent mod the modulus (set up for these routines), base below it. secret:
// fixed windows over the whole modulus width and table entries read by a masked scan of the
// whole table, so neither time nor memory access depends on the exponent or base; otherwise a
// plain square-and-multiply over the exponent's bits (for public exponents). False when memory
// runs out.
bool montVectorExptmod(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, bool secret,
                       mp_int &out);
// out = a·b mod the modulus (set up for these routines), a and b below it, in constant time.
bool montVectorMulmod(const mp_int &a, const mp_int &b, const MontgomeryModulus &modulus, mp_int &out);
// Two secret-exponent exponentiations run side by side (the halves of an RSA private
// operation), faster than one after the other. False when the moduli do not both use these
// routines with the same limb count (up to 40), or when memory runs out.
bool montVectorExptmodPair(const mp_int &base1, const mp_int &exponent1, const MontgomeryModulus &modulus1,
                           const mp_int &base2, const mp_int &exponent2, const MontgomeryModulus &modulus2,
                           mp_int &out1, mp_int &out2);

} // namespace vorlane
