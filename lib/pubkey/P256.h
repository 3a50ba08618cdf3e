// Point multiplication on P-256 (secp256r1) with fixed-width 4 x 64-bit Montgomery
// arithmetic: the hot path of TLS and SSH key exchange and signatures. Secret scalars go
// through fixed windows with masked table reads; the base point uses a precomputed comb.
#pragma once

namespace vorlane {

class mp_int;

// (outX, outY) = k * P, with P = G when px is null. k is reduced modulo n first. False for
// a result at infinity (k = 0 mod n) or a value that does not fit.
bool p256Multiply(const mp_int &k, const mp_int *px, const mp_int *py, mp_int &outX, mp_int &outY);

// outX = x(u1 * G + u2 * Q) for public u1, u2 below n; false when the sum is the point at
// infinity.
bool p256MulAdd(const mp_int &u1, const mp_int &u2, const mp_int &qx, const mp_int &qy, mp_int &outX);

} // namespace vorlane
