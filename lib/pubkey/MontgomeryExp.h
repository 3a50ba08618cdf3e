// Modular exponentiation for RSA. For secret exponents: Montgomery arithmetic on fixed-width
// limbs, the exponent taken in fixed 5-bit windows over the whole width of the modulus, each
// table entry read by a masked scan of the whole table, and the final subtraction done without
// a branch, so neither the time taken nor the memory touched depends on the exponent or the
// base. Every intermediate value is wiped before it is freed. Processors with 52-bit vector
// multiply-add instructions get the vector routines (MontgomeryVector), the others the portable
// ones here.
#pragma once

namespace vorlane {

class mp_int;

// out = base^exponent mod modulus. The modulus must be odd and above 1, base and exponent
// below it (the exponent's top bits beyond the modulus width are not read). False otherwise.
bool montExptmodSecret(const mp_int &base, const mp_int &exponent, const mp_int &modulus, mp_int &out);

// out = base^exponent mod modulus for a public exponent (any size): square and multiply over
// the exponent's bits, its time depending on them. The modulus must be odd and above 1, the
// base below it. False otherwise.
bool montExptmodPublic(const mp_int &base, const mp_int &exponent, const mp_int &modulus, mp_int &out);

// The portable routines alone, whatever the processor offers (secret: as montExptmodSecret,
// else as montExptmodPublic).
bool montExptmodPortable(const mp_int &base, const mp_int &exponent, const mp_int &modulus, bool secret,
                         mp_int &out);

} // namespace vorlane
