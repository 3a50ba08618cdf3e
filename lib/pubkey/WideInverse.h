// Inversion modulo an odd number of any width by the greatest-common-divisor divsteps (see
// Divsteps.h): a fixed number of batches for the modulus's width, each applied to the full
// values as one 2x2 matrix. Far cheaper than the big-integer library's bit-by-bit binary
// inversion, and the same instructions run whatever the value inverted.
#pragma once

namespace vorlane {

class mp_int;

// out = a^-1 mod m for an odd m above 1 and a in [0, m). False when a has no inverse (it
// shares a factor with m) or memory runs out.
bool wideInverse(const mp_int &a, const mp_int &m, mp_int &out);

} // namespace vorlane
