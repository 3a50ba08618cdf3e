#include "lib/pubkey/P256.h"

#include "lib/pubkey/Curve256.h"
#include "lib/pubkey/MpInt.h"

#include <cstring>

namespace vorlane {

namespace {

using field256::W4;

struct P256Params {
    static constexpr W4 p = {{0xFFFFFFFFFFFFFFFFULL, 0x00000000FFFFFFFFULL, 0, 0xFFFFFFFF00000001ULL}};
    static constexpr W4 n = {
        {0xF3B9CAC2FC632551ULL, 0xBCE6FAADA7179E84ULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000000ULL}};
    static constexpr W4 b = {
        {0x3BCE3C3E27D2604BULL, 0x651D06B0CC53B0F6ULL, 0xB3EBBD55769886BCULL, 0x5AC635D8AA3A93E7ULL}};
    static constexpr W4 gx = {
        {0xF4A13945D898C296ULL, 0x77037D812DEB33A0ULL, 0xF8BCE6E563A440F2ULL, 0x6B17D1F2E12C4247ULL}};
    static constexpr W4 gy = {
        {0xCBB6406837BF51F5ULL, 0x2BCE33576B315ECEULL, 0x8EE7EB4A7C0F9E16ULL, 0x4FE342E2FE1A7F9BULL}};
    static constexpr bool aIsMinus3 = true;
};

using Portable = curve256::Curve<P256Params>;
using WithMulx = curve256::Curve<P256Params, true>;

bool useMulx() { return field256::hasMulxAdx(); }

// The value as a 256-bit word array; false when it needs more than 32 octets.
bool wordsOf(const mp_int &v, W4 &out)
{
    unsigned char padded[32];
    if (v.isNegative() || !mp_int::toBigEndianFixed(v, padded, 32))
        return false;
    out = field256::fromBytes(padded);
    memset(padded, 0, sizeof padded);
    return true;
}

bool toMp(const W4 &v, mp_int &out)
{
    unsigned char b[32];
    field256::toBytes(b, v);
    return out.setFromBigEndianBytes(b, 32);
}

// k mod n as words (k of any size).
bool reducedScalar(const mp_int &k, W4 &out)
{
    W4 words;
    if (wordsOf(k, words)) {
        Portable::S::reduceOnce(out, words);
        return true;
    }
    mp_int n, r;
    return toMp(P256Params::n, n) && mp_mod(k.raw(), n.raw(), r.raw()) == MP_OKAY && wordsOf(r, out);
}

template <class Curve>
bool multiply(const mp_int &k, const mp_int *px, const mp_int *py, mp_int &outX, mp_int &outY)
{
    W4 scalar;
    if (!reducedScalar(k, scalar))
        return false;
    typename Curve::Jac r;
    if (px == nullptr || py == nullptr) {
        Curve::mulBase(r, scalar);
    } else {
        W4 x, y;
        typename Curve::Jac p;
        if (!wordsOf(*px, x) || !wordsOf(*py, y) || !Curve::loadPoint(p, x, y))
            return false;
        Curve::mulPoint(r, scalar, p);
    }
    memset(&scalar, 0, sizeof scalar);
    if (Curve::isInfinity(r))
        return false;
    W4 x, y;
    Curve::toAffine(r, x, &y);
    return toMp(x, outX) && toMp(y, outY);
}

template <class Curve>
bool mulAdd(const mp_int &u1, const mp_int &u2, const mp_int &qx, const mp_int &qy, mp_int &outX)
{
    W4 k1, k2, x, y;
    typename Curve::Jac q, sum;
    if (!wordsOf(u1, k1) || !wordsOf(u2, k2) || !wordsOf(qx, x) || !wordsOf(qy, y) || !Curve::loadPoint(q, x, y))
        return false;
    Curve::mulAddVar(sum, k1, k2, q);
    if (Curve::isInfinity(sum))
        return false;
    Curve::toAffine(sum, x, nullptr);
    return toMp(x, outX);
}

template <class Curve>
bool sharedX(const unsigned char k[32], const unsigned char px[32], const unsigned char py[32], unsigned char x[32])
{
    typename Curve::Jac p, r;
    if (!Curve::loadPoint(p, field256::fromBytes(px), field256::fromBytes(py)))
        return false;
    W4 scalar = field256::fromBytes(k), xw;
    Curve::S::reduceOnce(scalar, scalar);
    Curve::mulPoint(r, scalar, p);
    memset(&scalar, 0, sizeof scalar);
    if (Curve::isInfinity(r))
        return false;
    Curve::toAffine(r, xw, nullptr);
    field256::toBytes(x, xw);
    return true;
}

// The top octet of r's shortest big-endian form has its high bit set (r is public).
bool needsPadOctet(const W4 &r)
{
    for (int i = 3; i >= 0; --i) {
        if (r.v[i] == 0)
            continue;
        int shift = 56;
        while ((r.v[i] >> shift) == 0)
            shift -= 8;
        return ((r.v[i] >> shift) & 0x80) != 0;
    }
    return false;
}

template <class Curve>
int sign(const unsigned char d[32], const unsigned char e[32], const unsigned char k[32], unsigned char r[32],
         unsigned char s[32], bool redrawPaddedR)
{
    W4 dw = field256::fromBytes(d), kw = field256::fromBytes(k), rw, sw;
    const int result = Curve::sign(dw, field256::fromBytes(e), kw, rw, sw, redrawPaddedR ? needsPadOctet : nullptr);
    memset(&dw, 0, sizeof dw);
    memset(&kw, 0, sizeof kw);
    if (result == 1) {
        field256::toBytes(r, rw);
        field256::toBytes(s, sw);
    }
    return result;
}

template <class Curve>
bool verify(const unsigned char qx[32], const unsigned char qy[32], const unsigned char e[32],
            const unsigned char r[32], const unsigned char s[32])
{
    return Curve::verify(field256::fromBytes(qx), field256::fromBytes(qy), field256::fromBytes(e),
                         field256::fromBytes(r), field256::fromBytes(s));
}

} // namespace

bool p256Multiply(const mp_int &k, const mp_int *px, const mp_int *py, mp_int &outX, mp_int &outY)
{
    return useMulx() ? multiply<WithMulx>(k, px, py, outX, outY) : multiply<Portable>(k, px, py, outX, outY);
}

bool p256MulAdd(const mp_int &u1, const mp_int &u2, const mp_int &qx, const mp_int &qy, mp_int &outX)
{
    return useMulx() ? mulAdd<WithMulx>(u1, u2, qx, qy, outX) : mulAdd<Portable>(u1, u2, qx, qy, outX);
}

bool p256SharedX(const unsigned char k[32], const unsigned char px[32], const unsigned char py[32],
                 unsigned char x[32])
{
    return useMulx() ? sharedX<WithMulx>(k, px, py, x) : sharedX<Portable>(k, px, py, x);
}

int p256Sign(const unsigned char d[32], const unsigned char e[32], const unsigned char k[32], unsigned char r[32],
             unsigned char s[32], bool redrawPaddedR)
{
    return useMulx() ? sign<WithMulx>(d, e, k, r, s, redrawPaddedR) : sign<Portable>(d, e, k, r, s, redrawPaddedR);
}

bool p256Verify(const unsigned char qx[32], const unsigned char qy[32], const unsigned char e[32],
                const unsigned char r[32], const unsigned char s[32])
{
    return useMulx() ? verify<WithMulx>(qx, qy, e, r, s) : verify<Portable>(qx, qy, e, r, s);
}

bool p256InRange(const unsigned char v[32])
{
    const W4 w = field256::fromBytes(v);
    return !field256::isZeroBit(w) && field256::lessBit(w, P256Params::n);
}

bool p256OnCurve(const unsigned char x[32], const unsigned char y[32])
{
    if (useMulx()) {
        WithMulx::Jac p;
        return WithMulx::loadPoint(p, field256::fromBytes(x), field256::fromBytes(y));
    }
    Portable::Jac p;
    return Portable::loadPoint(p, field256::fromBytes(x), field256::fromBytes(y));
}

} // namespace vorlane
