/*
 * Gives two ways of doing secp256k1 arithmetic. Secp256k1Int holds a 256-bit value as eight 32-bit
 * limbs, least significant first, reduces modulo P() and N(), and has masked conditional
 * operations driven by 0/1 flags. Secp256k1Point builds point addition, doubling and a 4-bit
 * window scalar multiply on top of it, in homogeneous projective coordinates. The exported
 * secp256k1Sign, secp256k1Verify and secp256k1Multiply do not use that point arithmetic: they
 * repack their operands into four 64-bit words and run curve256::Curve over Secp256k1Params.
 */
#include "lib/pubkey/Secp256k1.h"

#include "lib/core/DataBuffer.h"
#include "lib/pubkey/Curve256.h"
#include "lib/pubkey/MpInt.h"

#include <cstring>

namespace vorlane {

namespace {

// Maps 1 to all ones (0 - 1 wraps) and 0 to zero; any other flag would give a partial mask, so
// callers pass only 0 or 1.
uint32_t mask(uint32_t flag) { return 0u - flag; }

using field256::W4;

// The same p, n and generator as P(), N() and G(), written as little-endian 64-bit words; for
// example the lowest word of p is the last 16 hex digits of P().
struct Secp256k1Params {
    static constexpr W4 p = {
        {0xFFFFFFFEFFFFFC2FULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}};
    static constexpr W4 n = {
        {0xBFD25E8CD0364141ULL, 0xBAAEDCE6AF48A03BULL, 0xFFFFFFFFFFFFFFFEULL, 0xFFFFFFFFFFFFFFFFULL}};
    static constexpr W4 b = {{7, 0, 0, 0}};
    static constexpr W4 gx = {
        {0x59F2815B16F81798ULL, 0x029BFCDB2DCE28D9ULL, 0x55A06295CE870B07ULL, 0x79BE667EF9DCBBACULL}};
    static constexpr W4 gy = {
        {0x9C47D08FFB10D4B8ULL, 0xFD17B448A6855419ULL, 0x5DA4FBFC0E1108A8ULL, 0x483ADA7726A3C465ULL}};
    static constexpr bool aIsMinus3 = false;
};

// The fast paths of secp256k1Sign, secp256k1Verify and secp256k1Multiply, with the BMI2/ADX
// multiplication where the processor has it.
using K1Portable = curve256::Curve<Secp256k1Params>;
using K1WithMulx = curve256::Curve<Secp256k1Params, true>;

// Limbs 2i and 2i+1 become word i, with the lower limb in the low half; intOf reverses this
// exactly.
W4 k1WordsOf(const Secp256k1Int &v)
{
    W4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = uint64_t(v.limb[2 * i]) | (uint64_t(v.limb[2 * i + 1]) << 32);
    return r;
}

Secp256k1Int intOf(const W4 &w)
{
    Secp256k1Int r;
    for (int i = 0; i < 4; ++i) {
        r.limb[2 * i] = static_cast<uint32_t>(w.v[i]);
        r.limb[2 * i + 1] = static_cast<uint32_t>(w.v[i] >> 32);
    }
    return r;
}

// 1 when x is non-zero, without a branch.
uint32_t nonZero(uint32_t x) { return (x | (0u - x)) >> 31; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Secp256k1Int constant(const char *hex)
{
    Secp256k1Int v;
    Secp256k1Int::fromHex(hex, v);
    return v;
}

// t = a - b; returns the borrow.
uint32_t subInto(Secp256k1Int &t, const Secp256k1Int &a, const Secp256k1Int &b)
{
    uint64_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
        const uint64_t d = uint64_t(a.limb[i]) - b.limb[i] - borrow;
        t.limb[i] = static_cast<uint32_t>(d);
        borrow = (d >> 32) & 1;
    }
    return static_cast<uint32_t>(borrow);
}

// this + other mod m for values below m.
void addMod(Secp256k1Int &x, const Secp256k1Int &other, const Secp256k1Int &m)
{
    // With m = 7: 5 + 4 = 9, and 9 - 7 = 2 has no borrow, so x becomes 2. With 3 + 2 = 5,
    // subtracting 7 borrows, so 5 is kept. A carry out of the 256-bit add also selects the
    // difference, because the true sum is then above m.
    const uint32_t carry = x.add(other);
    Secp256k1Int t;
    const uint32_t borrow = subInto(t, x, m);
    x.condCopy(t, carry | (borrow ^ 1));
}

// Adds m back only when x - other borrowed, so inputs below m give a result below m: with m = 7, 2
// - 5 borrows and 2 - 5 + 7 = 4.
void subMod(Secp256k1Int &x, const Secp256k1Int &other, const Secp256k1Int &m)
{
    Secp256k1Int t;
    const uint32_t borrow = subInto(t, x, other);
    Secp256k1Int back = m;
    for (uint32_t &l : back.limb)
        l &= mask(borrow);
    t.add(back);
    x = t;
}

const Secp256k1Int &seven()
{
    static const Secp256k1Int b = constant("0000000000000000000000000000000000000000000000000000000000000007");
    return b;
}

const Secp256k1Int &one()
{
    static const Secp256k1Int v = constant("0000000000000000000000000000000000000000000000000000000000000001");
    return v;
}

} // namespace

const Secp256k1Int &Secp256k1Int::P()
{
    static const Secp256k1Int p = constant("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
    return p;
}

const Secp256k1Int &Secp256k1Int::N()
{
    static const Secp256k1Int n = constant("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    return n;
}

// Needs exactly 64 hex digits, most significant first; a wrong length or a bad digit returns false
// and leaves out unchanged. Digit i goes to nibble 63 - i, so the last character fills bits 0 to 3
// of limb 0.
bool Secp256k1Int::fromHex(const char *hex, Secp256k1Int &out)
{
    if (hex == nullptr || strlen(hex) != 64)
        return false;
    Secp256k1Int v;
    for (int i = 0; i < 64; ++i) {
        const int d = hexDigit(hex[i]);
        if (d < 0)
            return false;
        const int position = 63 - i; // nibble index from the least significant end
        v.limb[position / 8] |= uint32_t(d) << (4 * (position % 8));
    }
    out = v;
    return true;
}

// bytes[31] becomes the low octet of limb 0 and bytes[0] the top octet of limb 7.
Secp256k1Int Secp256k1Int::fromBigEndian(const unsigned char bytes[32])
{
    Secp256k1Int v;
    for (int i = 0; i < 32; ++i)
        v.limb[(31 - i) / 4] |= uint32_t(bytes[i]) << (8 * ((31 - i) % 4));
    return v;
}

// Values of up to 32 octets are padded with zeros on the left, and a longer value returns false;
// there is no reduction modulo P or N here.
bool Secp256k1Int::fromMpInt(const mp_int &value, Secp256k1Int &out)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    if (!mp_int::toBigEndianBytes(value, bytes) || bytes.getSize() > 32)
        return false;
    unsigned char padded[32] = {0};
    if (bytes.getSize() != 0)
        memcpy(padded + 32 - bytes.getSize(), bytes.getData(), bytes.getSize());
    out = fromBigEndian(padded);
    memset(padded, 0, sizeof padded);
    return true;
}

void Secp256k1Int::toBigEndian(unsigned char bytes[32]) const
{
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(limb[(31 - i) / 4] >> (8 * ((31 - i) % 4)));
}

bool Secp256k1Int::toMpInt(mp_int &out) const
{
    unsigned char bytes[32];
    toBigEndian(bytes);
    const bool good = out.setFromBigEndianBytes(bytes, 32);
    memset(bytes, 0, sizeof bytes);
    return good;
}

bool Secp256k1Int::isZero() const
{
    uint32_t acc = 0;
    for (uint32_t l : limb)
        acc |= l;
    return acc == 0;
}

bool Secp256k1Int::equals(const Secp256k1Int &other) const
{
    uint32_t acc = 0;
    for (int i = 0; i < 8; ++i)
        acc |= limb[i] ^ other.limb[i];
    return acc == 0;
}

// True exactly when this - other borrows, that is, when this is the smaller unsigned 256-bit
// number.
bool Secp256k1Int::lessThan(const Secp256k1Int &other) const
{
    Secp256k1Int t;
    return subInto(t, *this, other) == 1;
}

uint32_t Secp256k1Int::add(const Secp256k1Int &other)
{
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        const uint64_t s = uint64_t(limb[i]) + other.limb[i] + carry;
        limb[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    return static_cast<uint32_t>(carry);
}

// With flag 1 the value becomes value - m and the borrow is returned; with flag 0 nothing changes
// and 0 is returned.
uint32_t Secp256k1Int::condSub(const Secp256k1Int &m, uint32_t flag)
{
    Secp256k1Int t;
    const uint32_t borrow = subInto(t, *this, m);
    condCopy(t, flag);
    return borrow & flag;
}

void Secp256k1Int::condSwap(Secp256k1Int &other, uint32_t flag)
{
    const uint32_t m = mask(flag);
    for (int i = 0; i < 8; ++i) {
        const uint32_t t = (limb[i] ^ other.limb[i]) & m;
        limb[i] ^= t;
        other.limb[i] ^= t;
    }
}

void Secp256k1Int::condCopy(const Secp256k1Int &other, uint32_t flag)
{
    const uint32_t m = mask(flag);
    for (int i = 0; i < 8; ++i)
        limb[i] ^= (limb[i] ^ other.limb[i]) & m;
}

// With flag 1 shifts right by one across all limbs; the top bit becomes 0 and the lowest bit is
// dropped.
void Secp256k1Int::condHalve(uint32_t flag)
{
    Secp256k1Int t;
    for (int i = 0; i < 8; ++i)
        t.limb[i] = (limb[i] >> 1) | (i < 7 ? limb[i + 1] << 31 : 0);
    condCopy(t, flag);
}

// Schoolbook product into w, where limbs 0 to 7 are the low half and 8 to 15 the high half.
void Secp256k1Int::mulModP(const Secp256k1Int &other)
{
    uint32_t w[16] = {0};
    for (int i = 0; i < 8; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 8; ++j) {
            const uint64_t t = uint64_t(limb[i]) * other.limb[j] + w[i + j] + carry;
            w[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        w[i + 8] = static_cast<uint32_t>(carry);
    }
    // 2^256 = 2^32 + 977 (mod p): fold the high half in, then the carry word once more.
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        // A high limb w[8+i] folds to 977·w[8+i] at position i plus w[8+i] at position i+1; the
        // w[7+i] term is that second share coming from the previous high limb.
        const uint64_t t = uint64_t(w[i]) + uint64_t(w[8 + i]) * 977 + (i > 0 ? w[7 + i] : 0) + carry;
        limb[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    // The 2^32 share of w[15] belongs at position 8, so it joins the carry. The carry is then
    // folded again as carry·(2^32 + 977), spread over limbs 0 to 2.
    carry += w[15];
    Secp256k1Int fold;
    const uint64_t low = (carry & 0xFFFFFFFFu) * 977;
    const uint64_t high = (carry >> 32) * 977;
    // fold = carry * (2^32 + 977) as limbs
    uint64_t acc = low;
    fold.limb[0] = static_cast<uint32_t>(acc);
    acc = (acc >> 32) + high + (carry & 0xFFFFFFFFu);
    fold.limb[1] = static_cast<uint32_t>(acc);
    acc = (acc >> 32) + (carry >> 32);
    fold.limb[2] = static_cast<uint32_t>(acc);
    // A carry out of this add stands for one more 2^256, which is folded in as 977 in limb 0 and 1
    // in limb 1.
    const uint32_t top = add(fold);
    Secp256k1Int again;
    again.limb[0] = 977 & mask(top);
    again.limb[1] = 1 & top;
    add(again);
    condSub(P(), lessThan(P()) ? 0u : 1u);
}

void Secp256k1Int::doubleModP() { addModP(*this); }

void Secp256k1Int::addModP(const Secp256k1Int &other) { addMod(*this, other, P()); }

void Secp256k1Int::subModP(const Secp256k1Int &other) { subMod(*this, other, P()); }

// Computes the product modulo n bit by bit from the top bit of other down, doubling acc and adding
// this when the bit is set. For other = 5 (binary 101), acc goes a, 2a, 5a over the last three
// bits. This must already be below n.
void Secp256k1Int::mulModN(const Secp256k1Int &other)
{
    const Secp256k1Int &n = N();
    const Secp256k1Int a = *this;
    Secp256k1Int acc;
    for (int bit = 255; bit >= 0; --bit) {
        addMod(acc, acc, n);
        Secp256k1Int term = a;
        const uint32_t m = mask((other.limb[bit / 32] >> (bit % 32)) & 1);
        for (uint32_t &l : term.limb)
            l &= m;
        addMod(acc, term, n);
    }
    *this = acc;
}

// Replaces the value with its inverse modulo the odd m, taken from x2 after a fixed 512 rounds. In
// each round an even u is halved, and x1 is halved modulo m by adding h = (m + 1) / 2 when x1 was
// odd. When u is odd, u and x1 are first swapped with v and x2 if u < v; then v is subtracted from
// u and x2 from x1 modulo m.
void Secp256k1Int::invMod(const Secp256k1Int &m)
{
    Secp256k1Int u = *this, v = m, x1 = one(), x2, h = m;
    h.add(one());
    // (m + 1) / 2; m is odd and below 2^256 - 1, so the sum does not carry.
    h.condHalve(1);
    for (int iteration = 0; iteration < 512; ++iteration) {
        const uint32_t even = (u.limb[0] & 1) ^ 1;
        u.condHalve(even);
        const uint32_t x1Odd = x1.limb[0] & 1;
        x1.condHalve(even);
        Secp256k1Int addH = h;
        for (uint32_t &l : addH.limb)
            l &= mask(even & x1Odd);
        x1.add(addH);

        const uint32_t odd = u.limb[0] & 1;
        const uint32_t swap = odd & (u.lessThan(v) ? 1u : 0u);
        u.condSwap(v, swap);
        x1.condSwap(x2, swap);
        u.condSub(v, odd);
        Secp256k1Int t = x1;
        subMod(t, x2, m);
        x1.condCopy(t, odd);
    }
    *this = x2;
}

const Secp256k1Point &Secp256k1Point::G()
{
    static const Secp256k1Point g = [] {
        Secp256k1Point p;
        p.X = constant("79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798");
        p.Y = constant("483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8");
        p.Z = one();
        return p;
    }();
    return g;
}

// Infinity is (0, 1, 0); isInfinity tests for this shape: X and Z zero, Y non-zero.
Secp256k1Point Secp256k1Point::infinity()
{
    Secp256k1Point o;
    o.Y = one();
    return o;
}

bool Secp256k1Point::isInfinity() const { return X.isZero() && !Y.isZero() && Z.isZero(); }

// Only points with Z = 1 and coordinates below P can pass; the test is Y^2 = X^3 + 7 mod P.
bool Secp256k1Point::isOnCurve() const
{
    if (!Z.equals(one()) || isInfinity() || !X.lessThan(Secp256k1Int::P()) || !Y.lessThan(Secp256k1Int::P()))
        return false;
    Secp256k1Int lhs = Y, rhs = X;
    lhs.mulModP(Y);
    rhs.mulModP(X);
    rhs.mulModP(X);
    rhs.addModP(seven());
    return lhs.equals(rhs);
}

void Secp256k1Point::condCopy(const Secp256k1Point &other, uint32_t flag)
{
    X.condCopy(other.X, flag);
    Y.condCopy(other.Y, flag);
    Z.condCopy(other.Z, flag);
}

// Doubling in homogeneous coordinates (x = X/Z, y = Y/Z, as toAffine shows) for a curve with a =
// 0. Infinity, or a point with Y = 0, is computed like any other point and then replaced by
// infinity.
void Secp256k1Point::dbl()
{
    const uint32_t special = (Z.isZero() ? 1u : 0u) | (Y.isZero() ? 1u : 0u);
    // W = 3X^2, S = YZ, B = XYS, H = W^2 - 8B
    Secp256k1Int w = X, s = Y, b = X, h, t;
    w.mulModP(X);
    t = w;
    w.doubleModP();
    w.addModP(t);
    s.mulModP(Z);
    b.mulModP(Y);
    b.mulModP(s);
    Secp256k1Int b8 = b;
    b8.doubleModP();
    b8.doubleModP();
    Secp256k1Int b4 = b8;
    b8.doubleModP();
    h = w;
    h.mulModP(w);
    h.subModP(b8);
    // X' = 2HS, Y' = W(4B - H) - 8 Y^2 S^2, Z' = 8 S^3
    Secp256k1Int x3 = h, y3 = b4, z3 = s, ys = Y;
    x3.mulModP(s);
    x3.doubleModP();
    y3.subModP(h);
    y3.mulModP(w);
    ys.mulModP(s);
    ys.mulModP(ys);
    ys.doubleModP();
    ys.doubleModP();
    ys.doubleModP();
    y3.subModP(ys);
    z3.mulModP(s);
    z3.mulModP(s);
    z3.doubleModP();
    z3.doubleModP();
    z3.doubleModP();
    X = x3;
    Y = y3;
    Z = z3;
    condCopy(infinity(), special);
}

// The general sum, the double and the two pass-through cases are all computed, and the masked
// copies below pick one; a later copy wins. So P + O gives P, O + Q gives Q, equal points give the
// double, and opposite points keep the infinity that result starts with.
void Secp256k1Point::add(const Secp256k1Point &other)
{
    const uint32_t thisInf = isInfinity() ? 1u : 0u;
    const uint32_t otherInf = other.isInfinity() ? 1u : 0u;
    Secp256k1Int u1 = X, u2 = other.X, s1 = Y, s2 = other.Y;
    u1.mulModP(other.Z);
    u2.mulModP(Z);
    s1.mulModP(other.Z);
    s2.mulModP(Z);
    // Multiplying by the other Z compares coordinates without an inversion: X1/Z1 = X2/Z2 exactly
    // when X1·Z2 = X2·Z1.
    const uint32_t sameX = u1.equals(u2) ? 1u : 0u;
    const uint32_t sameY = s1.equals(s2) ? 1u : 0u;

    Secp256k1Point doubled = *this;
    doubled.dbl();

    // u = S2 - S1, v = U2 - U1, A = u^2 W - v^3 - 2 v^2 U1
    Secp256k1Int u = s2, v = u2, uu, vv, vvv, r, w = Z, a;
    u.subModP(s1);
    v.subModP(u1);
    uu = u;
    uu.mulModP(u);
    vv = v;
    vv.mulModP(v);
    vvv = vv;
    vvv.mulModP(v);
    r = vv;
    r.mulModP(u1);
    w.mulModP(other.Z);
    a = uu;
    a.mulModP(w);
    a.subModP(vvv);
    a.subModP(r);
    a.subModP(r);
    Secp256k1Point sum;
    sum.X = v;
    sum.X.mulModP(a);
    sum.Y = r;
    sum.Y.subModP(a);
    sum.Y.mulModP(u);
    Secp256k1Int t = vvv;
    t.mulModP(s1);
    sum.Y.subModP(t);
    sum.Z = vvv;
    sum.Z.mulModP(w);

    const uint32_t general = (thisInf | otherInf | sameX) ^ 1;
    const uint32_t bothFinite = (thisInf | otherInf) ^ 1;
    Secp256k1Point result = infinity(); // opposite points
    result.condCopy(sum, general);
    result.condCopy(doubled, bothFinite & sameX & sameY);
    result.condCopy(*this, otherInf);
    result.condCopy(other, thisInf);
    *this = result;
}

// Builds table[i] = i·P for i from 0 to 15. It then reads the 64 nibbles of k from the most
// significant end, adding each one's entry to r. Four doublings follow each addition except the
// last.
void Secp256k1Point::mulScalar(const Secp256k1Int &k)
{
    Secp256k1Point table[16];
    table[0] = infinity();
    table[1] = *this;
    table[2] = *this;
    table[2].dbl();
    for (int i = 3; i < 16; ++i) {
        table[i] = table[i - 1];
        table[i].add(*this);
    }
    Secp256k1Point r = infinity();
    for (int window = 63; window >= 0; --window) {
        // Window w is nibble w % 8 of limb w / 8; window 9, for example, is bits 36 to 39 of k.
        const uint32_t digit = (k.limb[window / 8] >> (4 * (window % 8))) & 15;
        Secp256k1Point entry = infinity();
        // Every entry is visited, and only the one where i equals the digit is copied, because
        // nonZero(i ^ digit) ^ 1 is 1 exactly then.
        for (uint32_t i = 0; i < 16; ++i)
            entry.condCopy(table[i], nonZero(i ^ digit) ^ 1);
        r.add(entry);
        if (window != 0)
            for (int d = 0; d < 4; ++d)
                r.dbl();
    }
    *this = r;
}

// Divides X and Y by Z using one inversion modulo P. When Z = 0, X and Y are set to 0 or 1
// according to whether they were zero and Z stays 0, so infinity comes out as (0, 1, 0).
void Secp256k1Point::toAffine()
{
    if (Z.isZero()) {
        const Secp256k1Int zero;
        X = X.isZero() ? zero : one();
        Y = Y.isZero() ? zero : one();
        return;
    }
    Secp256k1Int zinv = Z;
    zinv.invMod(Secp256k1Int::P());
    X.mulModP(zinv);
    Y.mulModP(zinv);
    Z = one();
}

namespace {

// The local copies of d and the nonce are wiped before the result is checked; any result other
// than 1 returns false and leaves r and s untouched.
template <class Curve>
bool signWith(const Secp256k1Int &d, const unsigned char hash[32], const Secp256k1Int &nonce, Secp256k1Int &r,
                   Secp256k1Int &s)
{
    W4 dw = k1WordsOf(d), kw = k1WordsOf(nonce), rw, sw;
    const int result = Curve::sign(dw, field256::fromBytes(hash), kw, rw, sw);
    memset(&dw, 0, sizeof dw);
    memset(&kw, 0, sizeof kw);
    if (result != 1)
        return false;
    // Low s: n - s when that is smaller.
    W4 high;
    field256::subWords(high, Secp256k1Params::n, sw);
    field256::select(sw, sw, high, field256::maskOf(field256::lessBit(high, sw)));
    r = intOf(rw);
    s = intOf(sw);
    return true;
}

template <class Curve>
bool verifyWith(const Secp256k1Point &Q, const unsigned char hash[32], const Secp256k1Int &r,
                     const Secp256k1Int &s)
{
    // The group has cofactor 1: every affine point on the curve has order n.
    if (!Q.Z.equals(one()))
        return false;
    // Only the Z = 1 check is made here; everything else is left to Curve::verify.
    return Curve::verify(k1WordsOf(Q.X), k1WordsOf(Q.Y), field256::fromBytes(hash), k1WordsOf(r), k1WordsOf(s));
}

// k must fit in 32 octets. With both px and py set, that point is multiplied once Curve::loadPoint
// accepts it; otherwise the base point is multiplied. A result at infinity returns false.
template <class Curve>
bool multiplyWith(const mp_int &k, const mp_int *px, const mp_int *py, mp_int &outX, mp_int &outY)
{
    Secp256k1Int scalar;
    if (!Secp256k1Int::fromMpInt(k, scalar))
        return false;
    W4 kw;
    Curve::S::reduceOnce(kw, k1WordsOf(scalar));
    memset(scalar.limb, 0, sizeof scalar.limb);
    typename Curve::Jac result;
    if (px != nullptr && py != nullptr) {
        Secp256k1Int x, y;
        typename Curve::Jac p;
        if (!Secp256k1Int::fromMpInt(*px, x) || !Secp256k1Int::fromMpInt(*py, y) ||
            !Curve::loadPoint(p, k1WordsOf(x), k1WordsOf(y)))
            return false;
        Curve::mulPoint(result, kw, p);
    } else {
        Curve::mulBase(result, kw);
    }
    memset(&kw, 0, sizeof kw);
    if (Curve::isInfinity(result))
        return false;
    W4 x, y;
    Curve::toAffine(result, x, &y);
    return intOf(x).toMpInt(outX) && intOf(y).toMpInt(outY);
}

} // namespace

bool secp256k1Sign(const Secp256k1Int &d, const unsigned char hash[32], const Secp256k1Int &nonce, Secp256k1Int &r,
                   Secp256k1Int &s)
{
    // The choice between the BMI2/ADX instantiation and the portable one is made again on every
    // call.
    return field256::hasMulxAdx() ? signWith<K1WithMulx>(d, hash, nonce, r, s) : signWith<K1Portable>(d, hash, nonce, r, s);
}

bool secp256k1Verify(const Secp256k1Point &Q, const unsigned char hash[32], const Secp256k1Int &r,
                     const Secp256k1Int &s)
{
    return field256::hasMulxAdx() ? verifyWith<K1WithMulx>(Q, hash, r, s) : verifyWith<K1Portable>(Q, hash, r, s);
}

bool secp256k1Multiply(const mp_int &k, const mp_int *px, const mp_int *py, mp_int &outX, mp_int &outY)
{
    return field256::hasMulxAdx() ? multiplyWith<K1WithMulx>(k, px, py, outX, outY)
                                  : multiplyWith<K1Portable>(k, px, py, outX, outY);
}

} // namespace vorlane
