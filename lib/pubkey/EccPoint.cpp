/*
 * Holds a point of a prime curve as big integers and does its arithmetic: it reads and writes
 * uncompressed X9.63 octets, checks the curve equation, and doubles, adds, multiplies by a scalar
 * and forms a two-scalar sum in Jacobian coordinates. Points enter the arithmetic by
 * multiplication with R mod p (toMontgomery). Every MontField step keeps values in Montgomery
 * form, and pointMap returns a result to affine normal form. pointMultiply and pointMul2Add set up
 * rho themselves. pointDouble, pointAdd and pointMap expect Montgomery-form points and the rho of
 * the same p.
 */
#include "lib/pubkey/EccPoint.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/pubkey/EccCurve.h"

#include <algorithm>
#include <vector>

namespace vorlane {

namespace {

// Maps a LibTomMath status to success; the helpers below chain these calls with && so the first
// failing call ends the chain and yields false.
bool pointOk(int err) { return err == MP_OKAY; }

// Field operations on Montgomery-form values modulo p.
struct MontField {
    // The modulus; it must be odd, both for Montgomery reduction and for the half step below.
    const mp_int &p;
    // Montgomery constant from mp_montgomery_setup for p; reduction divides by the radix R, so the
    // product of xR and yR comes back as xyR.
    mp_digit rho;

    bool mul(mp_int &r, const mp_int &x, const mp_int &y) const
    {
        return pointOk(mp_mul(x.raw(), y.raw(), r.raw())) && pointOk(mp_montgomery_reduce(r.raw(), p.raw(), rho));
    }
    bool sqr(mp_int &r, const mp_int &x) const
    {
        return pointOk(mp_sqr(x.raw(), r.raw())) && pointOk(mp_montgomery_reduce(r.raw(), p.raw(), rho));
    }
    // Inputs must already be below p: their sum is below 2p, so one conditional subtraction
    // restores the range.
    bool add(mp_int &r, const mp_int &x, const mp_int &y) const
    {
        if (!pointOk(mp_add(x.raw(), y.raw(), r.raw())))
            return false;
        return mp_cmp(r.raw(), p.raw()) == MP_LT || pointOk(mp_sub(r.raw(), p.raw(), r.raw()));
    }
    // Inputs below p give a difference above -p, so adding p once brings it back into 0..p-1.
    bool sub(mp_int &r, const mp_int &x, const mp_int &y) const
    {
        if (!pointOk(mp_sub(x.raw(), y.raw(), r.raw())))
            return false;
        return !mp_isneg(r.raw()) || pointOk(mp_add(r.raw(), p.raw(), r.raw()));
    }
    // r / 2: add p when odd, then shift.
    bool half(mp_int &r) const
    {
        // p is odd, so adding it to an odd r gives an even number with the same residue, and the
        // exact halving yields r times the inverse of 2. Example with p = 7, r = 3: 3 + 7 = 10,
        // halved to 5, and 2 * 5 = 10 ≡ 3.
        if (mp_isodd(r.raw()) && !pointOk(mp_add(r.raw(), p.raw(), r.raw())))
            return false;
        return pointOk(mp_div_2(r.raw(), r.raw()));
    }
};

// Infinity is stored as (0, 1, 0); the arithmetic recognises it by z = 0 alone.
bool setInfinity(_voEccPoint &R)
{
    R.m_x.wipeToZero();
    R.m_z.wipeToZero();
    mp_set_u32(R.m_y.raw(), 1);
    return true;
}

// Compares Jacobian coordinates exactly, so the same point with a different Z is not equal here;
// pointAdd reaches that case later through h = 0 and r = 0.
bool equalPoints(const _voEccPoint &P, const _voEccPoint &Q)
{
    return mp_cmp(P.m_x.raw(), Q.m_x.raw()) == MP_EQ && mp_cmp(P.m_y.raw(), Q.m_y.raw()) == MP_EQ &&
           mp_cmp(P.m_z.raw(), Q.m_z.raw()) == MP_EQ;
}

// Exchanges two integers when flag is 1 by masking their digits, so which one moves does
// not show in the memory accessed.
bool maskedSwap(mp_int &x, mp_int &y, mp_digit flag)
{
    // Both digit arrays grow to one common size, so the loop touches the same digits whatever the
    // flag.
    const int size = std::max(x.raw()->alloc, y.raw()->alloc);
    if (!pointOk(mp_grow(x.raw(), size)) || !pointOk(mp_grow(y.raw(), size)))
        return false;
    // flag must be 0 or 1: 0 - 1 wraps to an all-ones mask, while 0 gives a zero mask, so t is
    // either the digit difference or nothing.
    const mp_digit mask = 0 - flag;
    for (int i = 0; i < size; ++i) {
        const mp_digit t = (x.raw()->dp[i] ^ y.raw()->dp[i]) & mask;
        x.raw()->dp[i] ^= t;
        y.raw()->dp[i] ^= t;
    }
    // The used counts are exchanged under the same mask, so each integer's length follows its
    // digits.
    const int usedMask = static_cast<int>(mask);
    const int usedDiff = (x.raw()->used ^ y.raw()->used) & usedMask;
    x.raw()->used ^= usedDiff;
    y.raw()->used ^= usedDiff;
    return true;
}

bool maskedSwapPoints(_voEccPoint &P, _voEccPoint &Q, mp_digit flag)
{
    return maskedSwap(P.m_x, Q.m_x, flag) && maskedSwap(P.m_y, Q.m_y, flag) && maskedSwap(P.m_z, Q.m_z, flag);
}

// mu is R mod p from mp_montgomery_calc_normalization, so each coordinate c becomes c*R mod p, the
// form MontField works on.
bool toMontgomery(const _voEccPoint &P, _voEccPoint &R, const mp_int &mu, const mp_int &p)
{
    return pointOk(mp_mulmod(P.m_x.raw(), mu.raw(), p.raw(), R.m_x.raw())) &&
           pointOk(mp_mulmod(P.m_y.raw(), mu.raw(), p.raw(), R.m_y.raw())) &&
           pointOk(mp_mulmod(P.m_z.raw(), mu.raw(), p.raw(), R.m_z.raw()));
}

} // namespace

_voEccPoint::_voEccPoint() = default;
_voEccPoint::~_voEccPoint() = default;

void _voEccPoint::clear()
{
    m_format = 4;
    m_x.wipeToZero();
    m_y.wipeToZero();
    m_z.wipeToZero();
}

void _voEccPoint::copyFrom(const _voEccPoint &other)
{
    m_format = other.m_format;
    m_x = other.m_x;
    m_y = other.m_y;
    m_z = other.m_z;
}

// One leading zero octet is stripped only when the length is even, since 04 || X || Y has odd
// length. Example: 66 octets 00 04 ... become 65, the format is 04, and each coordinate takes half
// = 32 octets.
bool _voEccPoint::loadEccPoint(const unsigned char *bytes, uint32_t n, LogBase &log)
{
    clear();
    if (bytes == nullptr)
        return false;
    if (n == 0) {
        log.logError("dbX963 is empty.");
        return false;
    }
    const unsigned char *start = bytes;
    uint32_t length = n;
    if (length % 2 == 0 && start[0] == 0x00) {
        ++start;
        --length;
    }
    bool valid = length % 2 == 1;
    if (valid) {
        m_format = start[0];
        if (start[0] != 0x04 && start[0] != 0x06 && start[0] != 0x07) {
            log.logError("First byte of ECC point is invalid.");
            valid = false;
        }
    }
    const uint32_t half = (length - 1) / 2;
    // A lone format octet with no coordinates gives half = 0 and is refused.
    if (valid && half == 0)
        valid = false;
    if (valid)
        valid = m_x.setFromBigEndianBytes(start + 1, half) && m_y.setFromBigEndianBytes(start + 1 + half, half) ;
    // A loaded point is affine, so z = 1 is what isOnCurve and the arithmetic expect.
    if (valid)
        mp_set_u32(m_z.raw(), 1);
    if (!valid) {
        log.logDataHex("eccPoint", bytes, n);
        log.logError("Invalid ANSI X9.63 ECC point.");
        return false;
    }
    return true;
}

bool _voEccPoint::exportEccPoint(int32_t size, DataBuffer &out, LogBase &log) const
{
    DataBuffer x, y;
    if (size <= 0 || !mp_int::toBigEndianBytes(m_x, x) || !mp_int::toBigEndianBytes(m_y, y))
        return false;
    // A coordinate longer than size cannot fit; a shorter one gets leading zero octets. Example:
    // size 32 and a 31-octet x give one zero octet before x.
    if (x.getSize() > static_cast<uint32_t>(size) || y.getSize() > static_cast<uint32_t>(size)) {
        log.logError("ECC point coordinate is larger than the curve size.");
        return false;
    }
    return out.appendByte(0x04) && out.appendCharN(0, size - x.getSize()) && out.appendDb(x) &&
           out.appendCharN(0, size - y.getSize()) && out.appendDb(y);
}

bool _voEccPoint::isOnCurve(const _voEccCurve &curve) const
{
    mp_int p, a, b, lhs, rhs, t;
    // Any z other than 1 fails, including infinity with z = 0.
    if (mp_cmp_d(m_z.raw(), 1) != MP_EQ)
        return false;
    if (!pointOk(mp_read_radix(p.raw(), curve.m_p.getString(), 16)) || !pointOk(mp_read_radix(b.raw(), curve.m_b.getString(), 16)))
        return false;
    if (mp_isneg(m_x.raw()) || mp_isneg(m_y.raw()) || mp_cmp(m_x.raw(), p.raw()) != MP_LT ||
        mp_cmp(m_y.raw(), p.raw()) != MP_LT)
        return false;
    // a is taken from the curve when given explicitly, is zero for secp256k1, and is otherwise p -
    // 3, the residue of -3.
    if (curve.m_aExplicit) {
        if (!pointOk(mp_read_radix(a.raw(), curve.m_a.getString(), 16)))
            return false;
    } else if (curve.isSecp256k1()) {
        a.wipeToZero();
    } else if (!pointOk(mp_sub_d(p.raw(), 3, a.raw()))) {
        return false;
    }
    // y^2 == x^3 + a*x + b (mod p)
    return pointOk(mp_sqrmod(m_y.raw(), p.raw(), lhs.raw())) && pointOk(mp_sqrmod(m_x.raw(), p.raw(), t.raw())) &&
           pointOk(mp_add(t.raw(), a.raw(), t.raw())) && pointOk(mp_mulmod(t.raw(), m_x.raw(), p.raw(), rhs.raw())) &&
           pointOk(mp_add(rhs.raw(), b.raw(), rhs.raw())) && pointOk(mp_mod(rhs.raw(), p.raw(), rhs.raw())) &&
           mp_cmp(lhs.raw(), rhs.raw()) == MP_EQ;
}

// Doubles a Jacobian point in Montgomery form. Results are held in temporaries until every step
// succeeds, so R may be the same object as P (pointMultiply doubles m0 into m0), and R stays
// untouched on failure.
bool pointDouble(const _voEccPoint &P, _voEccPoint &R, const mp_int *a, const mp_int &p, mp_digit rho)
{
    const MontField f{p, rho};
    // Twice infinity is infinity.
    if (mp_iszero(P.m_z.raw()))
        return setInfinity(R);
    mp_int t1, t2, m, y2, xy2, x3, y3, z3;
    bool good = f.sqr(t1, P.m_z); // Z^2
    if (a == nullptr) {
        // M = 3 (X - Z^2)(X + Z^2)
        good = good && f.sub(t2, P.m_x, t1) && f.add(t1, P.m_x, t1) && f.mul(m, t2, t1) && f.add(t2, m, m) &&
               f.add(m, t2, m);
    } else {
        // M = 3 X^2 + a Z^4; a is a plain integer, so a * (Z^4 R) mod p stays in Montgomery form.
        good = good && f.sqr(t1, t1) && pointOk(mp_mulmod(a->raw(), t1.raw(), p.raw(), t1.raw())) && f.sqr(t2, P.m_x) &&
               f.add(m, t2, t2) && f.add(m, m, t2) && f.add(m, m, t1);
    }
    // Z' = 2 Y Z; Y2 = (2Y)^2; X' = M^2 - 2 X Y2; Y' = M (X Y2 - X') - Y2^2 / 2
    good = good && f.mul(z3, P.m_y, P.m_z) && f.add(z3, z3, z3) && f.add(y2, P.m_y, P.m_y) && f.sqr(y2, y2) &&
           f.mul(xy2, P.m_x, y2) && f.sqr(x3, m) && f.sub(x3, x3, xy2) && f.sub(x3, x3, xy2) && f.sub(t1, xy2, x3) &&
           f.mul(y3, m, t1) && f.sqr(t2, y2) && f.half(t2) && f.sub(y3, y3, t2);
    if (!good)
        return false;
    R.m_x = x3;
    R.m_y = y3;
    R.m_z = z3;
    return true;
}

// Adds two Jacobian Montgomery-form points. Infinity, identical inputs and P = -Q are sent to the
// cases below. Results go through temporaries, so R may alias P or Q, as in pointMultiply's
// pointAdd(m0, m1, m1).
bool pointAdd(const _voEccPoint &P, const _voEccPoint &Q, _voEccPoint &R, const mp_int *a, const mp_int &p,
              mp_digit rho)
{
    const MontField f{p, rho};
    if (mp_iszero(P.m_z.raw())) {
        R.copyFrom(Q);
        return true;
    }
    if (mp_iszero(Q.m_z.raw())) {
        R.copyFrom(P);
        return true;
    }
    // Identical coordinates go straight to doubling; other representations of the same point reach
    // it through h = r = 0.
    if (equalPoints(P, Q))
        return pointDouble(P, R, a, p, rho);
    mp_int z1z1, z2z2, u1, u2, s1, s2, h, r, hh, hhh, v, x3, y3, z3, t;
    // U1 and U2 put both x values over Z1^2 Z2^2, and S1 and S2 put both y values over Z1^3 Z2^3;
    // h and r are their differences.
    bool good = f.sqr(z1z1, P.m_z) && f.sqr(z2z2, Q.m_z) && f.mul(u1, P.m_x, z2z2) && f.mul(u2, Q.m_x, z1z1) &&
                f.mul(s1, P.m_y, Q.m_z) && f.mul(s1, s1, z2z2) && f.mul(s2, Q.m_y, P.m_z) && f.mul(s2, s2, z1z1) &&
                f.sub(h, u2, u1) && f.sub(r, s2, s1);
    if (!good)
        return false;
    if (mp_iszero(h.raw())) {
        // Same affine x: the same point in other coordinates, or its negation.
        if (mp_iszero(r.raw()))
            return pointDouble(P, R, a, p, rho);
        return setInfinity(R);
    }
    // X3 = r^2 - h^3 - 2 U1 h^2, Y3 = r (U1 h^2 - X3) - S1 h^3, Z3 = Z1 Z2 h.
    good = f.sqr(hh, h) && f.mul(hhh, h, hh) && f.mul(v, u1, hh) && f.sqr(x3, r) && f.sub(x3, x3, hhh) &&
           f.sub(x3, x3, v) && f.sub(x3, x3, v) && f.sub(t, v, x3) && f.mul(y3, r, t) && f.mul(t, s1, hhh) &&
           f.sub(y3, y3, t) && f.mul(z3, P.m_z, Q.m_z) && f.mul(z3, z3, h);
    if (!good)
        return false;
    R.m_x = x3;
    R.m_y = y3;
    R.m_z = z3;
    return true;
}

// One more reduction of each coordinate divides by R and leaves plain residues; then x = X / Z^2
// and y = Y / Z^3 with a single inversion, and z becomes 1.
bool pointMap(_voEccPoint &P, const mp_int &p, mp_digit rho)
{
    mp_int zinv, zinv2, zinv3;
    // z is tested after it leaves Montgomery form; a zero z is infinity and has no affine form.
    if (!pointOk(mp_montgomery_reduce(P.m_z.raw(), p.raw(), rho)) || mp_iszero(P.m_z.raw()))
        return false;
    if (!pointOk(mp_montgomery_reduce(P.m_x.raw(), p.raw(), rho)) || !pointOk(mp_montgomery_reduce(P.m_y.raw(), p.raw(), rho)))
        return false;
    if (!pointOk(mp_invmod(P.m_z.raw(), p.raw(), zinv.raw())) || !pointOk(mp_sqrmod(zinv.raw(), p.raw(), zinv2.raw())) ||
        !pointOk(mp_mulmod(zinv2.raw(), zinv.raw(), p.raw(), zinv3.raw())))
        return false;
    if (!pointOk(mp_mulmod(P.m_x.raw(), zinv2.raw(), p.raw(), P.m_x.raw())) ||
        !pointOk(mp_mulmod(P.m_y.raw(), zinv3.raw(), p.raw(), P.m_y.raw())))
        return false;
    mp_set_u32(P.m_z.raw(), 1);
    return true;
}

// For k below n, k + n and k + 2n give the same multiple of a point of order n. Example with n =
// 13 (4 bits): k = 2 gives 15, still 4 bits, so the swap picks 28 with 5 bits; k = 5 gives 18,
// already 5 bits, and it is kept.
bool eccLadderScalar(const mp_int &k, const mp_int &n, mp_int &out)
{
    mp_int twice;
    if (!pointOk(mp_add(k.raw(), n.raw(), out.raw())) || !pointOk(mp_add(out.raw(), n.raw(), twice.raw())))
        return false;
    const mp_digit shortOne = mp_count_bits(out.raw()) == mp_count_bits(n.raw()) ? 1 : 0;
    return maskedSwap(out, twice, shortOne);
}

// Ladder with m1 - m0 = P. For each bit b, a masked swap chooses which register is doubled; b = 0
// gives (2m0, m0 + m1) and b = 1 gives (m0 + m1, 2m1). Example k = 5 (binary 101): start (P, 2P);
// bit 1 = 0 gives (2P, 3P); bit 0 = 1 gives (5P, 6P).
bool pointMultiply(const mp_int &k, const _voEccPoint &P, _voEccPoint &R, const mp_int *a, const mp_int &p, bool map,
                   LogBase & /*log*/)
{
    mp_digit rho = 0;
    mp_int mu;
    // Zero or negative k is refused before any work.
    if (mp_iszero(k.raw()) || mp_isneg(k.raw()) || !pointOk(mp_montgomery_setup(p.raw(), &rho)) ||
        !pointOk(mp_montgomery_calc_normalization(mu.raw(), p.raw())))
        return false;
    _voEccPoint m0, m1;
    if (!toMontgomery(P, m0, mu, p) || !pointDouble(m0, m1, a, p, rho))
        return false;
    // The top bit is m0 = P, m1 = 2P; every later bit costs one addition and one doubling.
    for (int bit = mp_count_bits(k.raw()) - 2; bit >= 0; --bit) {
        // Extracts bit number bit of k from its digit array.
        const mp_digit b = (mp_int::digitAt(k, bit / MP_DIGIT_BIT) >> (bit % MP_DIGIT_BIT)) & 1;
        if (!maskedSwapPoints(m0, m1, b) || !pointAdd(m0, m1, m1, a, p, rho) || !pointDouble(m0, m0, a, p, rho) ||
            !maskedSwapPoints(m0, m1, b))
            return false;
    }
    R.copyFrom(m0);
    // Without map, R stays Jacobian in Montgomery form and is meaningful only with this p and rho.
    return !map || pointMap(R, p, rho);
}

// Both scalars are padded to the same big-endian length and read two bits at a time from the top.
// Each round doubles C twice and adds nA*A + nB*B from the table. C starts at the first nonzero
// entry rather than doubling infinity. When both scalars are zero, nothing starts and false is
// returned.
bool pointMul2Add(const _voEccPoint &A, const mp_int &kA, const _voEccPoint &B, const mp_int &kB, _voEccPoint &C,
                  const mp_int *a, const mp_int &p)
{
    DataBuffer bytesA, bytesB;
    if (!mp_int::toBigEndianBytes(kA, bytesA) || !mp_int::toBigEndianBytes(kB, bytesB))
        return false;
    const uint32_t length = std::max(bytesA.getSize(), bytesB.getSize());
    // Scalars longer than 256 octets are refused.
    if (length > 256)
        return false;
    std::vector<unsigned char> ka(length - bytesA.getSize(), 0), kb(length - bytesB.getSize(), 0);
    ka.insert(ka.end(), bytesA.getData(), bytesA.getData() + bytesA.getSize());
    kb.insert(kb.end(), bytesB.getData(), bytesB.getData() + bytesB.getSize());

    mp_digit rho = 0;
    mp_int mu;
    if (!pointOk(mp_montgomery_setup(p.raw(), &rho)) || !pointOk(mp_montgomery_calc_normalization(mu.raw(), p.raw())))
        return false;
    // table[i + 4*j] = i*A + j*B for i, j in 0..3; table[0] is never read because a zero pair is
    // skipped. Example: nA = 2, nB = 3 selects table[14] = 2A + 3B.
    _voEccPoint table[16];
    if (!toMontgomery(A, table[1], mu, p) || !toMontgomery(B, table[4], mu, p) ||
        !pointDouble(table[1], table[2], a, p, rho) || !pointAdd(table[1], table[2], table[3], a, p, rho) ||
        !pointDouble(table[4], table[8], a, p, rho) || !pointAdd(table[4], table[8], table[12], a, p, rho))
        return false;
    for (int j = 1; j < 4; ++j)
        for (int i = 1; i < 4; ++i)
            if (!pointAdd(table[i], table[4 * j], table[i + 4 * j], a, p, rho))
                return false;

    bool started = false;
    setInfinity(C);
    for (uint32_t i = 0; i < length; ++i)
        for (int shift = 6; shift >= 0; shift -= 2) {
            const int nA = (ka[i] >> shift) & 3, nB = (kb[i] >> shift) & 3;
            if (started && (!pointDouble(C, C, a, p, rho) || !pointDouble(C, C, a, p, rho)))
                return false;
            if (nA == 0 && nB == 0)
                continue;
            if (!started) {
                C.copyFrom(table[nA + 4 * nB]);
                started = true;
            } else if (!pointAdd(C, table[nA + 4 * nB], C, a, p, rho)) {
                return false;
            }
        }
    return started && pointMap(C, p, rho);
}

} // namespace vorlane
