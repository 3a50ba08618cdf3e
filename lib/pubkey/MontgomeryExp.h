// Modular exponentiation for secret exponents: Montgomery arithmetic on fixed-width 64-bit
// limbs, the exponent taken in fixed 5-bit windows over the whole width of the modulus, each
// table entry read by a masked scan of the whole table, and the final subtraction done without
// a branch. Neither the time taken nor the memory touched depends on the exponent or the base.
// Every intermediate value is wiped before it is freed. Used for the RSA private-key halves.
#pragma once

namespace vorlane {

class mp_int;

// out = base^exponent mod modulus. The modulus must be odd and above 1, base and exponent
// below it (the exponent's top bits beyond the modulus width are not read). False otherwise.
bool montExptmodSecret(const mp_int &base, const mp_int &exponent, const mp_int &modulus, mp_int &out);

} // namespace vorlane
