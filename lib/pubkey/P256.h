// Point multiplication and ECDSA on P-256 (secp256r1) with fixed-width 4 x 64-bit Montgomery
// arithmetic: the hot path of TLS and SSH key exchange and signatures. Secret scalars go
// through signed fixed windows with masked table reads; the base point uses a precomputed
// affine comb.
#pragma once

namespace vorlane {

class mp_int;

// (outX, outY) = k * P, with P = G when px is null. k is reduced modulo n first. False for
// a result at infinity (k = 0 mod n), a point off the curve or a value that does not fit.
bool p256Multiply(const mp_int &k, const mp_int *px, const mp_int *py, mp_int &outX, mp_int &outY);

// outX = x(u1 * G + u2 * Q) for public u1, u2 below n; false when the sum is the point at
// infinity or Q is not on the curve.
bool p256MulAdd(const mp_int &u1, const mp_int &u2, const mp_int &qx, const mp_int &qy, mp_int &outX);

// ECDH: x(k * P) for the private scalar k (reduced modulo n) and the peer's point P, all as
// 32-octet big-endian values; false for P off the curve or a result at infinity.
bool p256SharedX(const unsigned char k[32], const unsigned char px[32], const unsigned char py[32],
                 unsigned char x[32]);

// ECDSA on 32-octet big-endian integers: d the private key, e the hash as an integer, k the
// nonce. 1 with (r, s) written, 0 when k is 0 or not below n or r or s comes out 0, and with
// redrawPaddedR also when r's DER INTEGER would need a pad octet (s is then not computed).
int p256Sign(const unsigned char d[32], const unsigned char e[32], const unsigned char k[32], unsigned char r[32],
             unsigned char s[32], bool redrawPaddedR = false);

// True when (r, s) is a valid signature of e by the public point (qx, qy); false too for r or
// s outside [1, n-1] or a point off the curve.
bool p256Verify(const unsigned char qx[32], const unsigned char qy[32], const unsigned char e[32],
                const unsigned char r[32], const unsigned char s[32]);

// Whether a 32-octet big-endian value lies in [1, n-1].
bool p256InRange(const unsigned char v[32]);

// Whether (x, y), 32-octet big-endian coordinates, is a point on the curve (coordinates below p).
bool p256OnCurve(const unsigned char x[32], const unsigned char y[32]);

} // namespace vorlane
