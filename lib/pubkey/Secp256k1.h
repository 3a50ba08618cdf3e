// secp256k1 (y^2 = x^3 + 7 over p = 2^256 - 2^32 - 977) on fixed-width 256-bit integers:
// fixed iteration counts and masked selections, so the sequence of operations does not
// depend on the scalar or on intermediate values. Signing, verification and point
// multiplication run on the faster Curve256 engine; the classes below remain for callers that
// work on single field and point operations.
#pragma once

#include <cstdint>

namespace vorlane {

class mp_int;

class Secp256k1Int {
public:
    uint32_t limb[8] = {0, 0, 0, 0, 0, 0, 0, 0}; // least significant first

    // Exactly 64 hex digits, most significant first.
    static bool fromHex(const char *hex, Secp256k1Int &out);
    static Secp256k1Int fromBigEndian(const unsigned char bytes[32]);
    // False when the value needs more than 32 octets.
    static bool fromMpInt(const mp_int &value, Secp256k1Int &out);
    void toBigEndian(unsigned char bytes[32]) const;
    bool toMpInt(mp_int &out) const;

    bool isZero() const;
    bool equals(const Secp256k1Int &other) const;
    bool lessThan(const Secp256k1Int &other) const;
    // Adds other; returns the carry.
    uint32_t add(const Secp256k1Int &other);
    // Subtracts m when flag is 1, with the same operations either way; returns the borrow.
    uint32_t condSub(const Secp256k1Int &m, uint32_t flag);
    void condSwap(Secp256k1Int &other, uint32_t flag);
    void condCopy(const Secp256k1Int &other, uint32_t flag);
    void condHalve(uint32_t flag);

    void mulModP(const Secp256k1Int &other);
    void doubleModP();
    void addModP(const Secp256k1Int &other);
    void subModP(const Secp256k1Int &other);
    void mulModN(const Secp256k1Int &other);
    // this^-1 mod m (m is p or n) in 512 fixed iterations; the inverse of 0 is 0.
    void invMod(const Secp256k1Int &m);

    static const Secp256k1Int &P();
    static const Secp256k1Int &N();
};

// Homogeneous projective coordinates; the point at infinity is (0, 1, 0).
class Secp256k1Point {
public:
    Secp256k1Int X, Y, Z;

    static const Secp256k1Point &G();
    static Secp256k1Point infinity();

    bool isInfinity() const;
    // An affine point (Z = 1) on the curve.
    bool isOnCurve() const;
    void condCopy(const Secp256k1Point &other, uint32_t flag);
    void dbl();
    // Complete addition: every special case is computed and chosen by masks.
    void add(const Secp256k1Point &other);
    // this = k * this with a fixed 4-bit window: 13 + 64 additions and 1 + 252 doublings.
    void mulScalar(const Secp256k1Int &k);
    void toAffine();
};

// ECDSA with the nonce given; s is made low (s <= (n-1)/2). False for a nonce of 0 or not
// below n, or r = 0 or s = 0.
bool secp256k1Sign(const Secp256k1Int &d, const unsigned char hash[32], const Secp256k1Int &nonce, Secp256k1Int &r,
                   Secp256k1Int &s);
// True for a valid signature: r and s in [1, n-1], Q affine, on the curve and of order n.
bool secp256k1Verify(const Secp256k1Point &Q, const unsigned char hash[32], const Secp256k1Int &r,
                     const Secp256k1Int &s);
// (outX, outY) = k * P, with P = G when px is null; false when a value does not fit, P is not
// on the curve or the result is the point at infinity.
bool secp256k1Multiply(const mp_int &k, const mp_int *px, const mp_int *py, mp_int &outX, mp_int &outY);

} // namespace vorlane
