// Modular exponentiation on the processor's 52-bit vector multiply-add instructions (eight
// 64-bit lanes a register), for processors that have them; the portable code in
// MontgomeryExp.cpp serves the others and calls these when they are there.
#pragma once

namespace vorlane {

class mp_int;

// True when the processor and the system support the 512-bit 52-bit multiply-add instructions.
bool montVectorAvailable();

// out = base^exponent mod modulus with the modulus odd and above 1, base and exponent below it
// (the caller checks). secret: fixed windows over the whole modulus width and table entries
// read by a masked scan of the whole table, so neither time nor memory access depends on the
// exponent or base; otherwise a plain square-and-multiply over the exponent's bits (for public
// exponents). False when the processor lacks the instructions, the modulus is too wide for
// these routines, or memory runs out.
bool montVectorExptmod(const mp_int &base, const mp_int &exponent, const mp_int &modulus, bool secret, mp_int &out);

} // namespace vorlane
