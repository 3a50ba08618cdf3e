/*
 * Implements an elliptic-curve key: key generation, ECDSA signing in DER, fixed-width and SSH
 * forms, verification, and the shared x coordinate for key agreement. On each call readCurve turns
 * the hex texts of m_curve into big integers. secp256k1 goes to its own routines (eccSignHashK,
 * eccVerifyHashK, secp256k1Multiply). P-256 uses fixed 32-octet routines when the values fit.
 * Other curves use the ladder scalar with the generic point multiply. Signing draws nonces by
 * rejection sampling and retries while signAttempt reports no usable r and s; verification and the
 * TLS wrapper first split a signature with unpackDsaSig.
 */
#include "lib/pubkey/EccKey.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Random.h"
#include "lib/pubkey/DsaSignatureDer.h"
#include "lib/pubkey/P256.h"
#include "lib/pubkey/Secp256k1.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Turns the big-integer status into a bool, so a run of steps can be chained with || and stop at
// the first failure.
bool eccOk(int err) { return err == MP_OKAY; }

// The big-integer forms of one curve; hasA tells the point routines to use a instead of the
// implied -3.
struct CurveNumbers {
    mp_int p, n, a;
    bool hasA = false;
    _voEccPoint g;
};

// The base point is given in projective form with z = 1. a is read only when the curve text gives
// it explicitly.
bool readCurve(const _voEccCurve &curve, CurveNumbers &c, LogBase &log)
{
    if (!eccOk(mp_read_radix(c.p.raw(), curve.m_p.getString(), 16)) ||
        !eccOk(mp_read_radix(c.n.raw(), curve.m_n.getString(), 16)) ||
        !eccOk(mp_read_radix(c.g.m_x.raw(), curve.m_gx.getString(), 16)) ||
        !eccOk(mp_read_radix(c.g.m_y.raw(), curve.m_gy.getString(), 16))) {
        log.logError("Big integer calculations failed.");
        return false;
    }
    mp_set_u32(c.g.m_z.raw(), 1);
    // secp256k1 has a = 0, not the implied -3 of the other named curves.
    c.hasA = curve.m_aExplicit || curve.isSecp256k1();
    if (curve.m_aExplicit && !eccOk(mp_read_radix(c.a.raw(), curve.m_a.getString(), 16))) {
        log.logError("Failed to decode curve A.");
        return false;
    }
    return true;
}

// The integer padded with zeros in front to width octets.
bool appendPadded(const mp_int &v, uint32_t width, DataBuffer &out)
{
    // Fails rather than truncating when the value is wider than width; e.g. a 31-octet r with
    // width 32 gets one leading zero octet.
    DataBuffer bytes;
    if (!mp_int::toBigEndianBytes(v, bytes) || bytes.getSize() > width)
        return false;
    return out.appendCharN(0, width - bytes.getSize()) && out.appendDb(bytes);
}

// True when the big-endian form starts with 0x80 or more, which as a DER INTEGER would need a 0x00
// pad octet.
bool firstOctetHigh(const mp_int &v)
{
    DataBuffer bytes;
    return mp_int::toBigEndianBytes(v, bytes) && bytes.getSize() > 0 && bytes.byteAt(0) >= 0x80;
}

// The integer as exactly 32 big-endian octets; false when negative or too large.
bool fixed32(const mp_int &v, unsigned char out[32])
{
    return !v.isNegative() && mp_int::toBigEndianFixed(v, out, 32);
}

// SSH wire string: a 4-octet big-endian length, then the body.
bool appendSshString(const DataBuffer &body, DataBuffer &out)
{
    return out.appendUint32Be(body.getSize()) && out.appendDb(body);
}

} // namespace

_voEccKey::_voEccKey() = default;
_voEccKey::~_voEccKey() = default;

// Returns null instead of throwing when allocation fails.
_voEccKey *_voEccKey::createNew() { return new (std::nothrow) _voEccKey(); }

// Besides the curve and the public point, it wipes the private scalar and marks the key public.
void _voEccKey::clear()
{
    m_curve.clear();
    m_pub.clear();
    clearKeyAttributes();
    m_k.wipeToZero();
    m_isPrivate = 0;
}

void _voEccKey::copyFrom(const _voEccKey &other)
{
    m_isPrivate = other.m_isPrivate;
    m_k = other.m_k;
    copyKeyAttributes(other);
    m_curve.copyFrom(other.m_curve);
    m_pub.copyFrom(other.m_pub);
}

// Reads n from the curve text and draws a scalar in [1, n-1] from prng; false when n cannot be
// read or the generator fails.
bool _voEccKey::drawScalar(_voPrng &prng, mp_int &out, LogBase &log) const
{
    mp_int n;
    if (!eccOk(mp_read_radix(n.raw(), m_curve.m_n.getString(), 16)))
        return false;
    const int bits = mp_count_bits(n.raw());
    const uint32_t octets = static_cast<uint32_t>((bits + 7) / 8);
    // Rejection sampling: a candidate of exactly bitlen(n) bits is kept only when it lies in
    // [1, n-1], so every scalar is equally likely (no reduction bias).
    for (int attempt = 0; attempt < 1000; ++attempt) {
        DataBuffer random;
        random.setSecure(true);
        if (!prng.genRandom(octets, random, log) || random.getSize() != octets)
            return false;
        // Masks the top surplus bits of the first octet, so a candidate has at most bitlen(n)
        // bits; e.g. a 521-bit n needs 66 octets (528 bits), so excess is 7 and the first octet is
        // masked with 0x01.
        const int excess = static_cast<int>(octets) * 8 - bits;
        random.getData()[0] &= static_cast<unsigned char>(0xFF >> excess);
        if (!out.setFromBigEndianBytes(random.getData(), octets))
            return false;
        if (!out.isZero() && mp_cmp(out.raw(), n.raw()) == MP_LT)
            return true;
    }
    // After 1000 candidates, each refused only when zero or not below n, it gives up with false.
    return false;
}

// Clears the key, loads the named curve, draws the private scalar, then derives the public point
// with genPubKey.
bool _voEccKey::generateNewKey_ecc(const StringBuffer &curveName, _voPrng &prng, LogBase &log)
{
    LogContextExitor ctx(log, "generateNewKey_ecc");
    clear();
    m_isPrivate = 1;
    if (!m_curve.loadCurveByName(curveName.getString(), log)) {
        log.logError("Failed to load curve by name.");
        return false;
    }
    if (!drawScalar(prng, m_k, log)) {
        log.logError("Failed to generate random private key.");
        return false;
    }
    return genPubKey(log);
}

// Derives the public point Q = k*G. On secp256k1 and P-256 the null coordinates make the multiply
// use the curve's own base point; other curves multiply c.g by the ladder form of k. The P-256 and
// secp256k1 results get z = 1.
bool _voEccKey::genPubKey(LogBase &log)
{
    LogContextExitor ctx(log, "genPubKey");
    if (m_curve.isSecp256k1()) {
        if (!secp256k1Multiply(m_k, nullptr, nullptr, m_pub.m_x, m_pub.m_y))
            return false;
        mp_set_u32(m_pub.m_z.raw(), 1);
        m_pub.m_format = 4;
        return true;
    }
    CurveNumbers c;
    if (!readCurve(m_curve, c, log))
        return false;
    // A scalar of n or more is reduced mod n first, so k = n + 5 gives the same point as 5; a
    // scalar that reduces to zero is refused below.
    if (mp_cmp(m_k.raw(), c.n.raw()) != MP_LT && !eccOk(mp_mod(m_k.raw(), c.n.raw(), m_k.raw()))) {
        log.logError("Big integer calculations failed.");
        return false;
    }
    mp_int ladder;
    if (m_curve.isP256()) {
        if (m_k.isZero() || !p256Multiply(m_k, nullptr, nullptr, m_pub.m_x, m_pub.m_y)) {
            log.logError("point multiply failed.");
            return false;
        }
        mp_set_u32(m_pub.m_z.raw(), 1);
    } else if (m_k.isZero() || !eccLadderScalar(m_k, c.n, ladder) ||
               !pointMultiply(ladder, c.g, m_pub, c.hasA ? &c.a : nullptr, c.p, true, log)) {
        log.logError("point multiply failed.");
        return false;
    }
    m_pub.m_format = 4;
    return true;
}

bool _voEccKey::exportPublicPoint(DataBuffer &out, LogBase &log) const
{
    return m_pub.exportEccPoint(m_curve.m_size, out, log);
}

// Reads the hash as a big-endian integer, then drops low bits to the bit length of n; e.g. a
// 64-octet hash with a 256-bit n has excess 512 - 256 = 256, so only its first 32 octets count.
bool _voEccKey::hashToInteger(const unsigned char *hash, uint32_t hashLength, mp_int &e) const
{
    mp_int n;
    if (!eccOk(mp_read_radix(n.raw(), m_curve.m_n.getString(), 16)) || !e.setFromBigEndianBytes(hash, hashLength))
        return false;
    const int excess = static_cast<int>(hashLength) * 8 - mp_count_bits(n.raw());
    return excess <= 0 || eccOk(mp_div_2d(e.raw(), excess, e.raw(), nullptr));
}

// Signs with a nonce the caller chose, with no redraw when r starts with a high octet.
int _voEccKey::signWithNonce(const mp_int &e, const mp_int &nonce, mp_int &r, mp_int &s, LogBase &log) const
{
    return signAttempt(e, nonce, false, r, s, log);
}

// Returns 1 with r and s set, 0 when this nonce gives no usable signature (out of range, or r or s
// zero) so the caller should draw another, and -1 on a failed computation. On P-256, when m_k and
// e fit 32 octets, p256Sign does the work; otherwise r = (nonce*G).x mod n and s = nonce^-1 (e +
// m_k r) mod n are computed step by step.
int _voEccKey::signAttempt(const mp_int &e, const mp_int &nonce, bool redrawPaddedR, mp_int &r, mp_int &s,
                           LogBase &log) const
{
    if (m_curve.isP256()) {
        unsigned char d[32], eb[32], k[32], rb[32], sb[32];
        if (fixed32(m_k, d) && fixed32(e, eb)) {
            if (!fixed32(nonce, k))
                return 0; // not below n
            const int result = p256Sign(d, eb, k, rb, sb, redrawPaddedR);
            // The stack copies of the private scalar and nonce are wiped whatever p256Sign
            // returned.
            memset(d, 0, sizeof d);
            memset(k, 0, sizeof k);
            if (result != 1)
                return result;
            return r.setFromBigEndianBytes(rb, 32) && s.setFromBigEndianBytes(sb, 32) ? 1 : -1;
        }
        // d may still hold the private scalar when only e failed to fit, so it is wiped before the
        // generic path.
        memset(d, 0, sizeof d);
    }
    CurveNumbers c;
    if (!readCurve(m_curve, c, log))
        return -1;
    // Checked here too, because the generic path is reached with any nonce.
    if (nonce.isZero() || mp_cmp(nonce.raw(), c.n.raw()) != MP_LT)
        return 0;
    _voEccPoint R;
    mp_int ladder, kinv, t;
    if (m_curve.isP256()) {
        if (!p256Multiply(nonce, nullptr, nullptr, R.m_x, R.m_y))
            return -1;
    } else if (!eccLadderScalar(nonce, c.n, ladder) ||
               !pointMultiply(ladder, c.g, R, c.hasA ? &c.a : nullptr, c.p, true, log)) {
        return -1;
    }
    if (!eccOk(mp_mod(R.m_x.raw(), c.n.raw(), r.raw())))
        return -1;
    // With r = 0 the term m_k r vanishes, so s would not depend on the key; the caller draws a new
    // nonce.
    if (r.isZero())
        return 0;
    if (!eccOk(mp_invmod(nonce.raw(), c.n.raw(), kinv.raw()))) {
        log.logError("ecc calc error 1");
        return -1;
    }
    if (!eccOk(mp_mulmod(m_k.raw(), r.raw(), c.n.raw(), t.raw()))) {
        log.logError("ecc calc error 2");
        return -1;
    }
    if (!eccOk(mp_add(e.raw(), t.raw(), t.raw()))) {
        log.logError("ecc calc error 3");
        return -1;
    }
    if (!eccOk(mp_mod(t.raw(), c.n.raw(), t.raw()))) {
        log.logError("ecc calc error 4");
        return -1;
    }
    if (!eccOk(mp_mulmod(t.raw(), kinv.raw(), c.n.raw(), s.raw()))) {
        log.logError("ecc calc error 5");
        return -1;
    }
    return s.isZero() ? 0 : 1;
}

// Needs a private key. It retries with a fresh nonce, up to 1000 times, while signAttempt returns
// 0, or when retryOnHighOctet is set and r or s starts with a high octet; a result of -1 stops at
// once.
bool _voEccKey::signRaw(const unsigned char *hash, uint32_t hashLength, _voPrng &prng, bool retryOnHighOctet,
                        mp_int &r, mp_int &s, LogBase &log)
{
    if (m_isPrivate != 1) {
        log.logError("Must be a private key.");
        return false;
    }
    mp_int e;
    if (!hashToInteger(hash, hashLength, e)) {
        log.logError("Failed to get e");
        return false;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        mp_int nonce;
        if (!drawScalar(prng, nonce, log)) {
            log.logData("curveName", m_curve.m_name.getString());
            log.logError("Failed to generate point on curve.");
            return false;
        }
        const int result = signAttempt(e, nonce, retryOnHighOctet, r, s, log);
        if (result < 0)
            return false;
        if (result == 0)
            continue;
        // DER INTEGERs of the signatures made here never need a pad octet.
        if (retryOnHighOctet && (firstOctetHigh(r) || firstOctetHigh(s)))
            continue;
        if (r.isNegative() || s.isNegative()) {
            log.logError("R or S is negative");
            return false;
        }
        return true;
    }
    return false;
}

// DER output comes from encodeDsaSignatureDer; fixed-width output is r then s, each padded to the
// curve size, e.g. 64 octets for a 32-octet curve. An empty or null hash is refused.
bool _voEccKey::eccSignHash(const unsigned char *hash, uint32_t hashLength, _voPrng &prng, bool derOut,
                            DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "eccSignHash");
    out.clear();
    if (log.isVerbose()) {
        log.logDataBool("bAsn", derOut);
        log.logDataUInt32("inlen", hashLength);
    }
    if (hash == nullptr || hashLength == 0)
        return false;
    // effective cuts the hash to the field size for sizes below 64, e.g. a 48-octet hash on a
    // 32-octet curve gives 32; only the secp256k1 path takes it, and the other curves are cut in
    // hashToInteger.
    uint32_t effective = hashLength;
    if (hashLength > static_cast<uint32_t>(m_curve.m_size) && m_curve.m_size < 64)
        effective = static_cast<uint32_t>(m_curve.m_size);
    if (m_curve.isSecp256k1())
        return eccSignHashK(hash, effective, prng, derOut, out, log);

    mp_int r, s;
    if (!signRaw(hash, hashLength, prng, true, r, s, log))
        return false;
    if (derOut) {
        if (!encodeDsaSignatureDer(r, s, out)) {
            log.logError("Failed to encode final ASN.1");
            return false;
        }
        if (log.isVerbose())
            log.logDataUInt32("eccAsnSigLen", out.getSize());
        return true;
    }
    const uint32_t size = static_cast<uint32_t>(m_curve.m_size);
    return appendPadded(r, size, out) && appendPadded(s, size, out);
}

// Writes r and s, each as an SSH string holding its mpint body. For secp256k1 the first 32 hash
// octets are signed into a 64-octet r then s and split back; a hash shorter than 32 octets is
// refused.
bool _voEccKey::eccSignHash_forSsh(const unsigned char *hash, uint32_t hashLength, _voPrng &prng, DataBuffer &out,
                                   LogBase &log)
{
    LogContextExitor ctx(log, "eccSignHash_forSsh");
    if (hash == nullptr || hashLength == 0)
        return false;
    mp_int r, s;
    if (m_curve.isSecp256k1()) {
        DataBuffer raw;
        if (hashLength < 32 || !eccSignHashK(hash, 32, prng, false, raw, log) ||
            !r.setFromBigEndianBytes(raw.getData(), 32) || !s.setFromBigEndianBytes(raw.getData() + 32, 32))
            return false;
    } else if (!signRaw(hash, hashLength, prng, false, r, s, log)) {
        return false;
    }
    DataBuffer rb, sb;
    return mp_int::appendMpintBody(r, rb) && mp_int::appendMpintBody(s, sb) && appendSshString(rb, out) &&
           appendSshString(sb, out);
}

// Returns false when the check could not run (null input, bad encoding, r or s out of range,
// public point off the curve) and true with valid set otherwise. It computes w = s^-1, u1 = e w
// and u2 = r w mod n, and accepts when the x of u1*G + u2*Q, taken mod n, equals r.
bool _voEccKey::eccVerifyHash(const unsigned char *signature, uint32_t signatureLength, bool allowSplit,
                              const unsigned char *hash, uint32_t hashLength, bool &valid, LogBase &log,
                              uint32_t rLength)
{
    LogContextExitor ctx(log, "eccVerifyHash");
    // valid starts false, so every early return reports the signature as not valid.
    valid = false;
    uint32_t effective = hashLength;
    if (hashLength > static_cast<uint32_t>(m_curve.m_size) && m_curve.m_size < 64)
        effective = static_cast<uint32_t>(m_curve.m_size);
    if (m_curve.isSecp256k1())
        return eccVerifyHashK(signature, signatureLength, allowSplit, hash, effective, valid, log, rLength);
    if (signature == nullptr || signatureLength == 0 || hash == nullptr || effective == 0) {
        log.logError("null inputs.");
        return false;
    }
    mp_int r, s;
    if (!unpackDsaSig(signature, signatureLength, allowSplit, r, s, log, rLength)) {
        log.logError("Failed to unpack ASN.1 DSA/ECDSA signature.");
        return false;
    }
    // P-256 leaves before the generic range checks; verifyP256 makes its own checks.
    if (m_curve.isP256())
        return verifyP256(r, s, hash, hashLength, valid, log);
    CurveNumbers c;
    if (!readCurve(m_curve, c, log))
        return false;
    // r and s must lie in [1, n-1]; zero, n itself or anything larger is refused.
    if (r.isZero() || s.isZero() || mp_cmp(r.raw(), c.n.raw()) != MP_LT || mp_cmp(s.raw(), c.n.raw()) != MP_LT) {
        log.logDataInt("EccVerifyError", 1);
        return false;
    }
    // A public point off the curve could put the check in a small subgroup.
    if (!m_pub.isOnCurve(m_curve)) {
        log.logError("The ECC public key is not a point on the curve.");
        return false;
    }
    mp_int e, w, u1, u2, v;
    if (!hashToInteger(hash, hashLength, e)) {
        log.logDataInt("EccVerifyError", 2);
        return false;
    }
    if (!eccOk(mp_invmod(s.raw(), c.n.raw(), w.raw()))) {
        log.logDataInt("EccVerifyError", 3);
        return false;
    }
    if (!eccOk(mp_mulmod(e.raw(), w.raw(), c.n.raw(), u1.raw()))) {
        log.logDataInt("EccVerifyError", 4);
        return false;
    }
    if (!eccOk(mp_mulmod(r.raw(), w.raw(), c.n.raw(), u2.raw()))) {
        log.logDataInt("EccVerifyError", 5);
        return false;
    }
    _voEccPoint result;
    const bool summed = m_curve.isP256() ? p256MulAdd(u1, u2, m_pub.m_x, m_pub.m_y, result.m_x)
                                         : pointMul2Add(c.g, u1, m_pub, u2, result, c.hasA ? &c.a : nullptr, c.p);
    if (!summed) {
        // The sum is the point at infinity: no valid signature gives that.
        return true;
    }
    if (!eccOk(mp_mod(result.m_x.raw(), c.n.raw(), v.raw()))) {
        log.logDataInt("EccVerifyError", 12);
        return false;
    }
    valid = mp_cmp(v.raw(), r.raw()) == MP_EQ;
    return true;
}

// Works on 32-octet values. r and s must pass p256InRange, Q must be affine (z = 1) and on the
// curve, and e must fit 32 octets before p256Verify decides.
bool _voEccKey::verifyP256(const mp_int &r, const mp_int &s, const unsigned char *hash, uint32_t hashLength,
                           bool &valid, LogBase &log) const
{
    // Values over 32 octets (or negative) are out of range like zero.
    unsigned char rb[32], sb[32], qx[32], qy[32], eb[32];
    if (!fixed32(r, rb) || !fixed32(s, sb) || !p256InRange(rb) || !p256InRange(sb)) {
        log.logDataInt("EccVerifyError", 1);
        return false;
    }
    // A public point off the curve could put the check in a small subgroup.
    if (mp_cmp_d(m_pub.m_z.raw(), 1) != MP_EQ || !fixed32(m_pub.m_x, qx) || !fixed32(m_pub.m_y, qy) ||
        !p256OnCurve(qx, qy)) {
        log.logError("The ECC public key is not a point on the curve.");
        return false;
    }
    mp_int e;
    if (!hashToInteger(hash, hashLength, e) || !fixed32(e, eb)) {
        log.logDataInt("EccVerifyError", 2);
        return false;
    }
    valid = p256Verify(qx, qy, eb, rb, sb);
    return true;
}

// Computes the x coordinate of m_k times the peer's public point, padded to the field size. Both
// keys must name the same curve, and this key must be private.
bool _voEccKey::sharedSecret(const _voEccKey &peer, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "sharedSecret");
    out.clear();
    if (m_isPrivate != 1) {
        log.logError("Must be a private key.");
        return false;
    }
    if (!m_curve.m_name.equalsSb(peer.m_curve.m_name)) {
        log.logError("ECC curves are different");
        log.logData("privKeyCurve", m_curve.m_name.getString());
        log.logData("pubKeyCurve", peer.m_curve.m_name.getString());
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(m_curve.m_size);
    out.setSecure(true);
    // An invalid point would let the peer learn the private key bit by bit: both branches refuse
    // a point off the curve.
    unsigned char k[32], px[32], py[32], x[32];
    // The P-256 fast path needs the private scalar to fit 32 octets; any other value goes on to
    // the general path below.
    if (m_curve.isP256() && fixed32(m_k, k)) {
        const bool onCurve = mp_cmp_d(peer.m_pub.m_z.raw(), 1) == MP_EQ && fixed32(peer.m_pub.m_x, px) &&
                             fixed32(peer.m_pub.m_y, py) && p256OnCurve(px, py);
        const bool multiplied = onCurve && p256SharedX(k, px, py, x);
        // The scalar copy is wiped before any of the returns that follow.
        memset(k, 0, sizeof k);
        if (!onCurve) {
            log.logError("The peer's ECC point is not on the curve.");
            return false;
        }
        if (!multiplied) {
            log.logError("Point multiply failed.");
            return false;
        }
        const bool appended = out.append(x, 32);
        memset(x, 0, sizeof x);
        return appended;
    }
    // k may hold a copy of the scalar from a P-256 attempt, so it is wiped before the general
    // path.
    memset(k, 0, sizeof k);
    if (!peer.m_pub.isOnCurve(m_curve)) {
        log.logError("The peer's ECC point is not on the curve.");
        return false;
    }
    // secp256k1 multiplies the peer's coordinates directly, and the x result is padded to the
    // field size.
    if (m_curve.isSecp256k1()) {
        mp_int x, y;
        if (!secp256k1Multiply(m_k, &peer.m_pub.m_x, &peer.m_pub.m_y, x, y)) {
            log.logError("Point multiply failed.");
            return false;
        }
        return appendPadded(x, size, out);
    }
    CurveNumbers c;
    if (!readCurve(m_curve, c, log))
        return false;
    _voEccPoint R;
    mp_int ladder;
    const bool multiplied =
        m_curve.isP256() ? p256Multiply(m_k, &peer.m_pub.m_x, &peer.m_pub.m_y, R.m_x, R.m_y)
                         : eccLadderScalar(m_k, c.n, ladder) &&
                               pointMultiply(ladder, peer.m_pub, R, c.hasA ? &c.a : nullptr, c.p, true, log);
    if (!multiplied) {
        log.logError("Point multiply failed.");
        return false;
    }
    return appendPadded(R.m_x, size, out);
}

// Accepts DER or raw r then s. DER is recognized only by its header: tag 0x30, a one-octet or 0x81
// length equal to the rest, an INTEGER r of length c, then an INTEGER s whose length ends the
// buffer. decodeDsaSignatureDer then does the full parse.
bool unpackDsaSig(const unsigned char *signature, uint32_t length, bool allowSplit, mp_int &r, mp_int &s,
                  LogBase &log, uint32_t rLength)
{
    if (signature == nullptr || length == 0)
        return false;
    bool isDer = false;
    if (length > 5 && signature[0] == 0x30) {
        uint32_t h = 0;
        if (signature[1] == length - 2)
            h = 2;
        else if (signature[1] == 0x81 && signature[2] == length - 3)
            h = 3;
        if (h != 0 && signature[h] == 0x02) {
            const uint32_t c = signature[h + 1];
            // e.g. 70 octets 30 44 02 20 ... 02 20 ...: 0x44 = 68 = 70 - 2 gives h = 2, and c =
            // 0x20 = 32, so the s tag sits at 2 + 32 + 2 = 36, and 0x20 + 2 + 32 + 4 = 70 matches
            // the length.
            isDer = h + c + 3 < length && signature[h + c + 2] == 0x02 && length == signature[h + c + 3] + h + c + 4;
        }
    }
    if (log.isVerbose()) {
        log.logDataUInt32("siglen", length);
        log.logDataBool("isAsnSig", isDer);
        if (length <= 600)
            log.logDataHex("sig", signature, length);
    }
    if (isDer)
        return decodeDsaSignatureDer(signature, length, r, s, log);
    uint32_t half = 0;
    // With allowSplit and a caller-given rLength, r takes the first rLength octets and s the rest,
    // so r and s may differ in width.
    if (allowSplit && rLength > 0 && rLength < length) {
        return r.setFromBigEndianBytes(signature, rLength) &&
               s.setFromBigEndianBytes(signature + rLength, length - rLength);
    }
    // Otherwise the length must be one of the listed sizes and is split in equal halves, e.g. 64
    // octets give a 32-octet r and s; any other length is refused and logged.
    switch (length) {
    case 48: case 64: case 96: case 128: case 132:
        half = length / 2;
        break;
    default:
        log.logError("Unexpected size for R,S signature.");
        log.logDataHex("sig", signature, length);
        return false;
    }
    return r.setFromBigEndianBytes(signature, half) && s.setFromBigEndianBytes(signature + half, half);
}

// Converts a signature in any form unpackDsaSig accepts with no rLength (raw r then s, or DER)
// into canonical DER; DER input is decoded and re-encoded.
bool eccWrapSigAsn_forTls(const DataBuffer &raw, const DataBuffer * /*unused*/, DataBuffer &out, LogBase &log)
{
    mp_int r, s;
    if (!unpackDsaSig(raw.getData(), raw.getSize(), true, r, s, log, 0))
        return false;
    if (!encodeDsaSignatureDer(r, s, out)) {
        log.logError("Failed to encode final ASN.1");
        return false;
    }
    if (log.isVerbose())
        log.logDataUInt32("eccAsnSigLen", out.getSize());
    return true;
}

} // namespace vorlane
