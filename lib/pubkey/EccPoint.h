// A point of a prime curve and the general big-integer point arithmetic (Jacobian
// coordinates in Montgomery form over LibTomMath), which serves every table curve except
// secp256k1. A loaded or exported point is affine with z = 1; z = 0 inside the arithmetic is
// the point at infinity.
#pragma once

#include "lib/pubkey/MpInt.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class _voEccCurve;

class _voEccPoint {
public:
    _voEccPoint();
    virtual ~_voEccPoint();

    // An ANSI X9.63 point: 04 || X || Y (06 and 07 read the same way), optionally behind
    // the zero octet of a BIT STRING's content. Compressed points are refused.
    bool loadEccPoint(const unsigned char *bytes, uint32_t n, LogBase &log);
    // Appends 04 || X || Y, each coordinate padded to size octets; false when a coordinate
    // needs more than size octets.
    bool exportEccPoint(int32_t size, DataBuffer &out, LogBase &log) const;
    void copyFrom(const _voEccPoint &other);
    // Zero coordinates, format 4.
    void clear();
    // True for an affine point (z = 1) with coordinates below p that satisfies the curve's
    // equation; the point at infinity has no affine form and is refused.
    bool isOnCurve(const _voEccCurve &curve) const;

    uint32_t m_format = 4;
    mp_int m_x;
    mp_int m_y;
    mp_int m_z;
};

// R = k * P; P affine; a null a means a = -3. The ladder runs from the top set bit of k with
// the same work for every later bit and swaps by mask; callers holding a secret k pad it to a
// fixed bit length first (eccLadderScalar). With map, R is returned affine.
bool pointMultiply(const mp_int &k, const _voEccPoint &P, _voEccPoint &R, const mp_int *a, const mp_int &p, bool map,
                   LogBase &log);
bool pointDouble(const _voEccPoint &P, _voEccPoint &R, const mp_int *a, const mp_int &p, mp_digit rho);
bool pointAdd(const _voEccPoint &P, const _voEccPoint &Q, _voEccPoint &R, const mp_int *a, const mp_int &p,
              mp_digit rho);
// Jacobian Montgomery form to affine normal form; false for the point at infinity.
bool pointMap(_voEccPoint &P, const mp_int &p, mp_digit rho);
// C = kA * A + kB * B (public scalars, variable time), affine.
bool pointMul2Add(const _voEccPoint &A, const mp_int &kA, const _voEccPoint &B, const mp_int &kB, _voEccPoint &C,
                  const mp_int *a, const mp_int &p);
// k + n, or k + 2n when that has the same bit length as n: a scalar with the same multiple
// of the point and always bitlen(n) + 1 bits, so the ladder's length tells nothing about k.
bool eccLadderScalar(const mp_int &k, const mp_int &n, mp_int &out);

} // namespace vorlane
