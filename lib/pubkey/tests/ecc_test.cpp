// Named curves, points, ECDSA, ECDH and the secp256k1 arithmetic.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/R250.h"
#include "lib/crypto/Sha2.h"
#include "lib/pubkey/DsaSignatureDer.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Field256.h"
#include "lib/pubkey/P256.h"
#include "lib/pubkey/Secp256k1.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {

namespace {

using testsupport::hexBytes;
using testsupport::RecordingLog;
using testsupport::toHex;

// Every curve the sign, verify and ECDH tests loop over. Each name must be one that
// generateNewKey_ecc accepts, or the ASSERT in those loops stops the whole test.
const char *const kAllCurves[] = {"secp256r1", "secp384r1", "secp521r1", "secp256k1", "secp192r1",
                                  "secp224r1", "brainpoolp256r1", "brainpoolp160r1", "brainpoolp192r1",
                                  "brainpoolp224r1", "brainpoolp320r1", "brainpoolp384r1", "brainpoolp512r1"};

// A generator that hands out fixed bytes, for the nonce-rejection cases.
class FixedPrng : public _voPrng {
public:
    // Stores the single byte that every genRandom call repeats.
    explicit FixedPrng(unsigned char b) : m_byte(b) {}
    // Appends count copies of the same byte, so every draw is identical. With 0xFF every candidate
    // scalar is all ones, which is not below a 256-bit order, so a signer that redraws until it is
    // in range can never succeed. The result is whatever appendCharN reports.
    bool genRandom(uint32_t count, DataBuffer &out, LogBase &) override { return out.appendCharN(m_byte, count); }

private:
    // Fixed at construction and never changed.
    unsigned char m_byte;
};

using vorlane::testsupport::hexOf;

// Renders v as hex of its big-endian bytes, so the tests compare integers as strings and a failure
// prints a readable value.
std::string mpHex(const mp_int &v)
{
    DataBuffer db;
    mp_int::toBigEndianBytes(v, db);
    return hexOf(db);
}

// Parses the hex into bytes, then reads them as an unsigned big-endian integer. The status from
// setFromBigEndianBytes is not checked.
mp_int mpFromHex(const std::string &hex)
{
    mp_int v;
    const auto b = hexBytes(hex);
    v.setFromBigEndianBytes(b.data(), static_cast<uint32_t>(b.size()));
    return v;
}

// Builds a private key from a fixed scalar. The order matters: the curve is loaded and m_k and the
// private flag are set first, because genPubKey derives m_pub from that curve and scalar. EXPECT
// rather than ASSERT means a failure is reported but the caller carries on.
void privateKey(_voEccKey &key, const char *curve, const std::string &dHex)
{
    RecordingLog log;
    EXPECT_TRUE(key.m_curve.loadCurveByName(curve, log));
    key.m_k = mpFromHex(dHex);
    key.m_isPrivate = 1;
    EXPECT_TRUE(key.genPubKey(log));
}

// Returns the 32-byte SHA-256 digest of text.
std::vector<unsigned char> sha256(const std::string &text)
{
    std::vector<unsigned char> h(32);
    _voSha2::digestSha256Bytes(text.data(), static_cast<uint32_t>(text.size()), h.data());
    return h;
}

} // namespace

TEST(EccCurve, NamesAliasesAndOids)
{
    // name is the canonical name the loader should store and size its field size in bytes. A null
    // name means the load must fail.
    struct Case {
        const char *input;
        const char *name; // null: refused
        int size;
    };
    // These inputs show that the loader trims spaces and CRLF, takes an OID through the name path,
    // lowercases brainpool names, and maps SSH and alias names. secp521r1 has size 66 because its
    // 521 bits round up to 66 bytes.
    const Case cases[] = {
        {"  P-256\r\n", "secp256r1", 32},       {"1.3.132.0.34", "secp384r1", 48},
        {"brainpoolP256r1", "brainpoolp256r1", 32}, {"ecdsa-bp256r1", "brainpoolp256r1", 32},
        {"ecdsa-sha2-nistp521", "secp521r1", 66}, {"prime192v1", "secp192r1", 24},
        {"nistk256", nullptr, 0},                {"secp256k2", nullptr, 0},
    };
    for (const Case &c : cases) {
        _voEccCurve curve;
        RecordingLog log;
        // The return value must be true exactly when a canonical name is expected.
        EXPECT_EQ(curve.loadCurveByName(c.input, log), c.name != nullptr) << c.input;
        if (c.name != nullptr) {
            EXPECT_STREQ(curve.m_name.getString(), c.name);
            EXPECT_EQ(curve.m_size, c.size);
        } else {
            // A refused name logs this error.
            EXPECT_TRUE(log.hasError("Unsupported ECC curve..")) << c.input;
            // A refused name also leaves m_size at 0, so a failed load is not mistaken for a
            // loaded curve.
            EXPECT_EQ(curve.m_size, 0);
        }
    }
    // Loading by OID is a separate path. Its error text differs from the by-name path, as the
    // check below shows.
    _voEccCurve k1;
    RecordingLog log;
    ASSERT_TRUE(k1.loadCurveByOid("1.3.132.0.10", log));
    // The SSH name for this curve is returned here even though loading it by name is refused
    // above.
    EXPECT_STREQ(k1.sshCurveName(), "nistk256");
    EXPECT_FALSE(k1.loadCurveByOid("1.3.132.0.99", log));
    EXPECT_TRUE(log.hasError("Unsupported ECDSA curve."));
}

TEST(EccPoint, LoadAndExport)
{
    _voEccKey key;
    // The same scalar as the P-256 signing known-answer test, so the exported point is a fixed
    // value.
    privateKey(key, "secp256r1", "C9A33FD42F18C48941B41A0696DA0F935378B36705BD3DBEF819BBB771F86744");
    RecordingLog log;
    DataBuffer point;
    // The exported point is uncompressed: 0x04, then x and y at 32 bytes each, 65 bytes in all.
    ASSERT_TRUE(key.exportPublicPoint(point, log));
    EXPECT_EQ(hexOf(point), "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                            "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");

    _voEccPoint p;
    // m_format keeps the leading format byte, here 4.
    ASSERT_TRUE(p.loadEccPoint(point.getData(), point.getSize(), log));
    EXPECT_EQ(p.m_format, 4u);
    EXPECT_TRUE(p.isOnCurve(key.m_curve));
    DataBuffer bitString;
    // A leading zero octet, like a BIT STRING's unused-bits byte, is skipped. The point must parse
    // to the same x.
    bitString.appendByte(0);
    bitString.appendDb(point);
    _voEccPoint q;
    ASSERT_TRUE(q.loadEccPoint(bitString.getData(), bitString.getSize(), log));
    EXPECT_EQ(mpHex(q.m_x), mpHex(p.m_x));

    RecordingLog bad;
    DataBuffer compressed;
    // Compressed form is 0x02 plus x, 33 bytes. It is refused, and both log messages are written.
    compressed.appendByte(0x02);
    compressed.append(point.getData() + 1, 32);
    EXPECT_FALSE(q.loadEccPoint(compressed.getData(), compressed.getSize(), bad));
    EXPECT_TRUE(bad.hasError("First byte of ECC point is invalid."));
    EXPECT_TRUE(bad.hasError("Invalid ANSI X9.63 ECC point."));
    // The 64 coordinate bytes without the format byte are refused.
    EXPECT_FALSE(q.loadEccPoint(point.getData() + 1, 64, bad));
    // Zero length is refused with its own message.
    EXPECT_FALSE(q.loadEccPoint(point.getData(), 0, bad));
    EXPECT_TRUE(bad.hasError("dbX963 is empty."));

    // A point with y changed is not on the curve.
    point.getData()[64] ^= 1;
    // Parsing does not check the curve equation: the altered point loads, and only isOnCurve
    // rejects it.
    ASSERT_TRUE(q.loadEccPoint(point.getData(), point.getSize(), log));
    EXPECT_FALSE(q.isOnCurve(key.m_curve));
}

TEST(EccPoint, MultiplyEdgeScalars)
{
    // P-256 takes the implicit a = -3, brainpoolp256r1 needs an explicit a, and secp521r1 has a
    // field wider than 256 bits.
    for (const char *name : {"secp256r1", "brainpoolp256r1", "secp521r1"}) {
        _voEccCurve curve;
        RecordingLog log;
        ASSERT_TRUE(curve.loadCurveByName(name, log));
        mp_int p, n, a, nMinus1, one;
        // Curve parameters are held as hex strings and parsed with radix 16.
        ASSERT_EQ(mp_read_radix(p.raw(), curve.m_p.getString(), 16), MP_OKAY);
        ASSERT_EQ(mp_read_radix(n.raw(), curve.m_n.getString(), 16), MP_OKAY);
        // a is read only when the curve states it. Otherwise aa stays null, which the arithmetic
        // takes as a = -3.
        if (curve.m_aExplicit) {
            ASSERT_EQ(mp_read_radix(a.raw(), curve.m_a.getString(), 16), MP_OKAY);
        }
        _voEccPoint g, r;
        ASSERT_EQ(mp_read_radix(g.m_x.raw(), curve.m_gx.getString(), 16), MP_OKAY);
        ASSERT_EQ(mp_read_radix(g.m_y.raw(), curve.m_gy.getString(), 16), MP_OKAY);
        // Z = 1 makes g a projective point equal to its affine coordinates.
        mp_set_u32(g.m_z.raw(), 1);
        const mp_int *aa = curve.m_aExplicit ? &a : nullptr;
        mp_set_u32(one.raw(), 1);
        // 1·G must return G.
        ASSERT_TRUE(pointMultiply(one, g, r, aa, p, true, log)) << name;
        EXPECT_EQ(mpHex(r.m_x), mpHex(g.m_x));
        ASSERT_EQ(mp_sub_d(n.raw(), 1, nMinus1.raw()), MP_OKAY);
        mp_int ladder;
        // eccLadderScalar turns the scalar into the form pointMultiply takes, using the order n.
        ASSERT_TRUE(eccLadderScalar(nMinus1, n, ladder));
        // (n-1)·G equals -G. So x matches G, and y must be p - Gy.
        ASSERT_TRUE(pointMultiply(ladder, g, r, aa, p, true, log)) << name;
        mp_int negY;
        ASSERT_EQ(mp_sub(p.raw(), g.m_y.raw(), negY.raw()), MP_OKAY);
        EXPECT_EQ(mpHex(r.m_x), mpHex(g.m_x)) << name;
        EXPECT_EQ(mpHex(r.m_y), mpHex(negY)) << name;
        // n * G is the point at infinity, which has no affine form.
        EXPECT_FALSE(pointMultiply(n, g, r, aa, p, true, log)) << name;

        // kA = 0: kB * B alone.
        mp_int zero, three;
        mp_set_u32(three.raw(), 3);
        _voEccPoint viaMul2, viaMul;
        // With kA = 0, pointMul2Add reduces to 3·G. Only x is compared with the single
        // multiplication.
        ASSERT_TRUE(pointMul2Add(g, zero, g, three, viaMul2, aa, p));
        ASSERT_TRUE(pointMultiply(three, g, viaMul, aa, p, true, log));
        EXPECT_EQ(mpHex(viaMul2.m_x), mpHex(viaMul.m_x)) << name;
    }
}

// The fixed-width curves against the general arithmetic: scalars at the window edges (5-bit
// signed digits of the variable base, 7-bit ones of the base-point comb), the top of the range (n - 2 meets a doubling in the last window on
// secp256k1) and pseudo-random ones, on the base point and on another point.
TEST(EccPoint, FixedWidthCurvesMatchGeneralArithmetic)
{
    using Multiply = bool (*)(const mp_int &, const mp_int *, const mp_int *, mp_int &, mp_int &);
    // One row per run: the curve, its fixed-width multiply, and whether to force the portable
    // multiplication.
    const struct {
        const char *name;
        Multiply multiply;
        bool portable; // also without the BMI2/ADX multiplication
    } curves[] = {{"secp256r1", p256Multiply, false}, {"secp256r1", p256Multiply, true},
                  {"secp256k1", secp256k1Multiply, false}, {"secp256k1", secp256k1Multiply, true}};
    for (const auto &c : curves) {
        SCOPED_TRACE(std::string(c.name) + (c.portable ? " portable" : ""));
        // portableOnly is a global switch. It is set per row and reset after the loop so later
        // tests use the default path.
        field256::portableOnly() = c.portable;
        _voEccCurve curve;
        RecordingLog log;
        ASSERT_TRUE(curve.loadCurveByName(c.name, log));
        mp_int p, n, a;
        ASSERT_EQ(mp_read_radix(p.raw(), curve.m_p.getString(), 16), MP_OKAY);
        ASSERT_EQ(mp_read_radix(n.raw(), curve.m_n.getString(), 16), MP_OKAY);
        if (curve.m_aExplicit) {
            ASSERT_EQ(mp_read_radix(a.raw(), curve.m_a.getString(), 16), MP_OKAY);
        }
        // secp256k1 has a = 0 (a null a means -3).
        const mp_int *aa = curve.m_aExplicit || curve.isSecp256k1() ? &a : nullptr;
        _voEccPoint g;
        ASSERT_EQ(mp_read_radix(g.m_x.raw(), curve.m_gx.getString(), 16), MP_OKAY);
        ASSERT_EQ(mp_read_radix(g.m_y.raw(), curve.m_gy.getString(), 16), MP_OKAY);
        mp_set_u32(g.m_z.raw(), 1);
        std::vector<mp_int> scalars;
        // Small scalars just below, at and above powers of two, so the signed-digit windows carry
        // across their edges.
        for (uint32_t small : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u, 0x3F80u}) {
            scalars.emplace_back();
            mp_set_u32(scalars.back().raw(), small);
        }
        // 2^252 and 2^255 set the top bits. Both are below n for these curves.
        for (int bits : {252, 255}) {
            scalars.emplace_back();
            ASSERT_EQ(mp_2expt(scalars.back().raw(), bits), MP_OKAY);
        }
        // n minus small values hit the top of the scalar range.
        for (uint32_t below : {1u, 2u, 16u, 17u, 32u, 33u, 64u, 65u}) {
            scalars.emplace_back();
            ASSERT_EQ(mp_sub_d(n.raw(), below, scalars.back().raw()), MP_OKAY);
        }
        // Hashes of fixed words, reduced mod n, give pseudo-random scalars that are the same on
        // every run.
        for (const char *seed : {"one", "two", "three", "four"}) {
            const auto h = sha256(seed);
            scalars.emplace_back();
            ASSERT_TRUE(scalars.back().setFromBigEndianBytes(h.data(), 32));
            ASSERT_EQ(mp_mod(scalars.back().raw(), n.raw(), scalars.back().raw()), MP_OKAY);
        }
        _voEccPoint q; // a second base: 7 * G
        mp_int seven;
        mp_set_u32(seven.raw(), 7);
        // Q = 7·G, computed by the general code, exercises the variable-base path of the
        // fixed-width multiply.
        ASSERT_TRUE(pointMultiply(seven, g, q, aa, p, true, log));
        for (size_t i = 0; i < scalars.size(); ++i) {
            SCOPED_TRACE(mpHex(scalars[i]));
            mp_int ladder;
            // The reference results come from the general ladder on both G and Q.
            ASSERT_TRUE(eccLadderScalar(scalars[i], n, ladder));
            _voEccPoint general, generalQ;
            ASSERT_TRUE(pointMultiply(ladder, g, general, aa, p, true, log));
            ASSERT_TRUE(pointMultiply(ladder, q, generalQ, aa, p, true, log));
            mp_int x, y, xq, yq;
            // Null coordinates select the built-in base point. Passing Q's x and y selects the
            // variable base.
            ASSERT_TRUE(c.multiply(scalars[i], nullptr, nullptr, x, y));
            ASSERT_TRUE(c.multiply(scalars[i], &q.m_x, &q.m_y, xq, yq));
            EXPECT_EQ(mpHex(x), mpHex(general.m_x));
            EXPECT_EQ(mpHex(y), mpHex(general.m_y));
            EXPECT_EQ(mpHex(xq), mpHex(generalQ.m_x));
            EXPECT_EQ(mpHex(yq), mpHex(generalQ.m_y));
            // Only P-256 has p256MulAdd. Each scalar is paired with the one three places later,
            // giving scalars[i]·G + other·Q. Only x is compared because p256MulAdd returns only x.
            if (c.multiply == p256Multiply) {
                const mp_int &other = scalars[(i + 3) % scalars.size()];
                _voEccPoint sum;
                mp_int xs;
                ASSERT_TRUE(pointMul2Add(g, scalars[i], q, other, sum, nullptr, p));
                ASSERT_TRUE(p256MulAdd(scalars[i], other, q.m_x, q.m_y, xs));
                EXPECT_EQ(mpHex(xs), mpHex(sum.m_x));
            }
        }
        // 0 and n give the point at infinity; a point off the curve is refused.
        mp_int x, y, zero;
        // Zero and n both give the point at infinity, which has no affine result, so the multiply
        // must return false.
        EXPECT_FALSE(c.multiply(zero, nullptr, nullptr, x, y));
        EXPECT_FALSE(c.multiply(zero, &q.m_x, &q.m_y, x, y));
        EXPECT_FALSE(c.multiply(n, nullptr, nullptr, x, y));
        EXPECT_FALSE(c.multiply(n, &q.m_x, &q.m_y, x, y));
        mp_int offY;
        // Raising y by one takes Q off the curve, and the fixed-width multiply must refuse it.
        ASSERT_EQ(mp_add_d(q.m_y.raw(), 1, offY.raw()), MP_OKAY);
        EXPECT_FALSE(c.multiply(seven, &q.m_x, &offY, x, y));
    }
    // Restores the default so the code after this and later tests use the fast multiplication when
    // it is available.
    field256::portableOnly() = false;
    // G + (n - 1) * G is the point at infinity; G + G through the sum takes the doubling.
    _voEccCurve curve;
    RecordingLog log;
    ASSERT_TRUE(curve.loadCurveByName("P-256", log));
    mp_int n, nMinus1, one, two, x, x2, y2;
    ASSERT_EQ(mp_read_radix(n.raw(), curve.m_n.getString(), 16), MP_OKAY);
    ASSERT_EQ(mp_sub_d(n.raw(), 1, nMinus1.raw()), MP_OKAY);
    _voEccPoint g;
    ASSERT_EQ(mp_read_radix(g.m_x.raw(), curve.m_gx.getString(), 16), MP_OKAY);
    ASSERT_EQ(mp_read_radix(g.m_y.raw(), curve.m_gy.getString(), 16), MP_OKAY);
    mp_set_u32(one.raw(), 1);
    mp_set_u32(two.raw(), 2);
    // 1·G + (n-1)·G is infinity, so the call fails.
    EXPECT_FALSE(p256MulAdd(one, nMinus1, g.m_x, g.m_y, x));
    // G + G adds two equal points, so the sum must take the doubling branch. It is checked against
    // 2·G.
    ASSERT_TRUE(p256MulAdd(one, one, g.m_x, g.m_y, x));
    ASSERT_TRUE(p256Multiply(two, nullptr, nullptr, x2, y2));
    EXPECT_EQ(mpHex(x), mpHex(x2));
}

TEST(Ecdsa, Rfc6979KnownAnswerP256)
{
    // RFC 6979 A.2.5, SHA-256, message "sample", with the nonce the RFC derives.
    _voEccKey key;
    privateKey(key, "secp256r1", "C9A33FD42F18C48941B41A0696DA0F935378B36705BD3DBEF819BBB771F86744");
    const auto h = sha256("sample");
    mp_int e, r, s;
    // hashToInteger turns the 32-byte digest into the integer e that signWithNonce takes.
    ASSERT_TRUE(key.hashToInteger(h.data(), 32, e));
    RecordingLog log;
    // With the nonce fixed, r and s are deterministic. The int result 1 means success.
    ASSERT_EQ(key.signWithNonce(e, mpFromHex("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60"), r, s,
                                log),
              1);
    EXPECT_EQ(mpHex(r), "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
    EXPECT_EQ(mpHex(s), "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");

    DataBuffer raw;
    // The raw signature is r followed by s, 32 bytes each.
    const auto rb = hexBytes("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                             "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    raw.append(rb.data(), 64);
    _voEccKey verifier;
    // The copy carries the curve and public point, which verification needs.
    verifier.copyFrom(key);
    bool valid = false;
    // false means the signature is not given in split form. The last argument, 0, is the split
    // offset, unused here.
    ASSERT_TRUE(verifier.eccVerifyHash(raw.getData(), 64, false, h.data(), 32, valid, log, 0));
    EXPECT_TRUE(valid);
    // The same on the portable arithmetic, and a changed hash fails.
    field256::portableOnly() = true;
    mp_int r2, s2;
    const int portableSign =
        key.signWithNonce(e, mpFromHex("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60"), r2, s2, log);
    bool validPortable = false;
    const bool checked = verifier.eccVerifyHash(raw.getData(), 64, false, h.data(), 32, validPortable, log, 0);
    field256::portableOnly() = false;
    EXPECT_EQ(portableSign, 1);
    EXPECT_EQ(mpHex(r2), mpHex(r));
    EXPECT_EQ(mpHex(s2), mpHex(s));
    EXPECT_TRUE(checked && validPortable);
    const auto other = sha256("samplf");
    // Verification runs and returns true. Only valid reports the mismatch.
    ASSERT_TRUE(verifier.eccVerifyHash(raw.getData(), 64, false, other.data(), 32, valid, log, 0));
    EXPECT_FALSE(valid);

    // Wrapped for TLS: both INTEGERs need a pad octet.
    DataBuffer der;
    // r starts 0xef and s starts 0xf7, so each INTEGER gets a 0x00 pad. The size is 2 + 2·(2 + 33)
    // = 72.
    ASSERT_TRUE(eccWrapSigAsn_forTls(raw, nullptr, der, log));
    EXPECT_EQ(der.getSize(), 72u);
    ASSERT_TRUE(verifier.eccVerifyHash(der.getData(), der.getSize(), false, h.data(), 32, valid, log, 0));
    EXPECT_TRUE(valid);

    // A 63-octet raw signature only passes through the split form.
    RecordingLog splitLog;
    DataBuffer odd;
    odd.append(rb.data(), 63);
    // Unsplit raw input must be an even r||s length, so 63 bytes is an error.
    EXPECT_FALSE(verifier.eccVerifyHash(odd.getData(), 63, false, h.data(), 32, valid, splitLog, 0));
    EXPECT_TRUE(splitLog.hasError("Unexpected size for R,S signature."));
    // Split at 31 bytes, the call completes. But r is cut short, so the signature is invalid, not
    // an error.
    EXPECT_TRUE(verifier.eccVerifyHash(odd.getData(), 63, true, h.data(), 32, valid, splitLog, 31));
    EXPECT_FALSE(valid);
    DataBuffer fifty;
    fifty.appendCharN(1, 50);
    DataBuffer wrapped;
    // A 50-octet raw signature is refused by the TLS wrapper.
    EXPECT_FALSE(eccWrapSigAsn_forTls(fifty, nullptr, wrapped, splitLog));
}

// Signatures are drawn again until neither r nor s needs a DER pad octet; P-256 refuses r
// before computing s, so check both on many signatures.
TEST(Ecdsa, P256SignaturesNeedNoPadOctet)
{
    _voEccKey key;
    _voPrngR250 prng;
    RecordingLog log;
    StringBuffer curve;
    curve.setString("secp256r1");
    // Key and nonces come from the R250 generator, so each run signs with different nonces.
    ASSERT_TRUE(key.generateNewKey_ecc(curve, prng, log));
    const auto h = sha256("pad");
    for (int i = 0; i < 24; ++i) {
        DataBuffer sig;
        // true asks for the DER form.
        ASSERT_TRUE(key.eccSignHash(h.data(), 32, prng, true, sig, log));
        const unsigned char *d = sig.getData();
        // 8 bytes is the smallest possible SEQUENCE holding two INTEGERs.
        ASSERT_GE(sig.getSize(), 8u);
        // With one-byte lengths the layout is 30 len 02 rLen r 02 sLen s. That puts r's first byte
        // at 4 and s's first byte at 6 + rLen.
        ASSERT_EQ(d[0], 0x30);
        ASSERT_EQ(d[2], 0x02);
        const uint32_t rLen = d[3];
        ASSERT_EQ(d[4 + rLen], 0x02);
        // A first byte below 0x80 needs no pad, and a nonzero first byte has none. Together they
        // show each integer is minimal with no pad octet.
        EXPECT_LT(d[4], 0x80);
        EXPECT_NE(d[4], 0x00);
        EXPECT_LT(d[6 + rLen], 0x80);
        EXPECT_NE(d[6 + rLen], 0x00);
        bool valid = false;
        ASSERT_TRUE(key.eccVerifyHash(d, sig.getSize(), false, h.data(), 32, valid, log, 0));
        EXPECT_TRUE(valid);
    }
}

TEST(Ecdsa, SignAndVerifyOnEveryCurve)
{
    const auto h = sha256("message");
    std::vector<unsigned char> h64(64);
    // A 64-byte SHA-512 digest, used later for the hash-truncation case.
    _voSha2::digestSha512Bytes("message", 7, h64.data());
    for (const char *name : kAllCurves) {
        _voEccKey key;
        _voPrngR250 prng;
        RecordingLog log;
        StringBuffer curve;
        curve.setString(name);
        ASSERT_TRUE(key.generateNewKey_ecc(curve, prng, log)) << name;
        for (bool der : {true, false}) {
            DataBuffer sig;
            ASSERT_TRUE(key.eccSignHash(h.data(), 32, prng, der, sig, log)) << name;
            if (!der) {
                // The raw form is r||s at m_size bytes each, for example 2·66 = 132 on secp521r1.
                EXPECT_EQ(sig.getSize(), 2u * key.m_curve.m_size) << name;
            }
            bool valid = false;
            // Raw signatures are verified in split form with r taking the first m_size bytes. DER
            // passes 0.
            const uint32_t split = der ? 0 : static_cast<uint32_t>(key.m_curve.m_size);
            ASSERT_TRUE(key.eccVerifyHash(sig.getData(), sig.getSize(), !der, h.data(), 32, valid, log, split)) << name;
            EXPECT_TRUE(valid) << name << (der ? " der" : " raw");
            // Another hash does not verify, and that is not an error.
            auto other = h;
            other[5] ^= 0x10;
            // Another hash still returns true from the call, but clears valid.
            ASSERT_TRUE(key.eccVerifyHash(sig.getData(), sig.getSize(), !der, other.data(), 32, valid, log, split));
            EXPECT_FALSE(valid) << name;
        }
        // A 64-octet hash: cut to the curve's order on both sides.
        DataBuffer sig;
        // The hash is longer than every order here, down to 160 bits. Signer and verifier must cut
        // it the same way.
        ASSERT_TRUE(key.eccSignHash(h64.data(), 64, prng, true, sig, log)) << name;
        bool valid = false;
        ASSERT_TRUE(key.eccVerifyHash(sig.getData(), sig.getSize(), false, h64.data(), 64, valid, log, 0));
        EXPECT_TRUE(valid) << name;
    }
}

TEST(Ecdsa, RangeErrorsAndBadKeys)
{
    _voEccKey key;
    _voPrngR250 prng;
    RecordingLog log;
    StringBuffer curve;
    curve.setString("P-256");
    ASSERT_TRUE(key.generateNewKey_ecc(curve, prng, log));
    const auto h = sha256("x");
    // nb has the same value as the P-256 order written as words in the field tests, so s = n is
    // out of range.
    const auto nb = hexBytes("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    struct Case {
        std::vector<unsigned char> r, s;
    };
    // r = 0 and s = n both fall outside [1, n-1]. Each must fail the call, not just be invalid.
    const Case cases[] = {{std::vector<unsigned char>(32, 0), std::vector<unsigned char>(32, 1)},
                          {std::vector<unsigned char>(32, 1), nb}};
    for (const Case &c : cases) {
        std::vector<unsigned char> sig(c.r);
        sig.insert(sig.end(), c.s.begin(), c.s.end());
        RecordingLog l;
        // valid starts true to show that the verifier clears it on failure.
        bool valid = true;
        EXPECT_FALSE(key.eccVerifyHash(sig.data(), 64, false, h.data(), 32, valid, l, 0));
        EXPECT_FALSE(valid);
        // The range failure is recorded in the log as this entry.
        EXPECT_TRUE(l.hasData("EccVerifyError=1"));
    }
    // DER with a needless pad octet, or bytes after the SEQUENCE, is refused.
    DataBuffer good;
    ASSERT_TRUE(key.eccSignHash(h.data(), 32, prng, true, good, log));
    // With no pad octets, r and s are each at most 32 bytes: 2 + 2·(2 + 32) = 70.
    EXPECT_LE(good.getSize(), 70u);
    bool valid = false;
    DataBuffer trailing;
    trailing.appendDb(good);
    trailing.appendByte(0);
    // One byte after the SEQUENCE makes the call fail.
    EXPECT_FALSE(key.eccVerifyHash(trailing.getData(), trailing.getSize(), false, h.data(), 32, valid, log, 0));

    // A public point off the curve is refused before any arithmetic.
    _voEccKey offCurve;
    offCurve.copyFrom(key);
    // y + 1 takes the public point off the curve.
    ASSERT_EQ(mp_add_d(offCurve.m_pub.m_y.raw(), 1, offCurve.m_pub.m_y.raw()), MP_OKAY);
    RecordingLog l;
    EXPECT_FALSE(offCurve.eccVerifyHash(good.getData(), good.getSize(), false, h.data(), 32, valid, l, 0));
    EXPECT_FALSE(valid);

    // A public key cannot sign.
    _voEccKey pub;
    pub.copyFrom(key);
    // With the flag cleared the key counts as public, and signing is refused with this error.
    pub.m_isPrivate = 0;
    DataBuffer sig;
    RecordingLog pl;
    EXPECT_FALSE(pub.eccSignHash(h.data(), 32, prng, true, sig, pl));
    EXPECT_TRUE(pl.hasError("Must be a private key."));
}

TEST(Ecdsa, SshSignatureForm)
{
    _voEccKey key;
    _voPrngR250 prng;
    RecordingLog log;
    StringBuffer curve;
    // The SSH curve name loads secp384r1, so the hash is 48 bytes.
    curve.setString("nistp384");
    ASSERT_TRUE(key.generateNewKey_ecc(curve, prng, log));
    std::vector<unsigned char> h(48, 0x5A);
    DataBuffer out;
    ASSERT_TRUE(key.eccSignHash_forSsh(h.data(), 48, prng, out, log));
    // Two SSH strings: r and s as mpints.
    const uint32_t rLen = (uint32_t(out.byteAt(0)) << 24) | (out.byteAt(1) << 16) | (out.byteAt(2) << 8) | out.byteAt(3);
    // Checks that the s length field lies inside the buffer before reading it.
    ASSERT_LT(rLen + 8, out.getSize());
    const unsigned char *sPart = out.getData() + 4 + rLen;
    const uint32_t sLen = (uint32_t(sPart[0]) << 24) | (sPart[1] << 16) | (sPart[2] << 8) | sPart[3];
    // Exactly two strings, with nothing after them.
    EXPECT_EQ(4 + rLen + 4 + sLen, out.getSize());
    mp_int r, s;
    // An mpint may begin with a zero byte to keep its sign positive. Read as unsigned big-endian,
    // that byte adds nothing.
    r.setFromBigEndianBytes(out.getData() + 4, rLen);
    s.setFromBigEndianBytes(sPart + 4, sLen);
    DataBuffer der;
    // The signature is re-encoded as DER so the ordinary verifier can check it.
    ASSERT_TRUE(encodeDsaSignatureDer(r, s, der));
    bool valid = false;
    ASSERT_TRUE(key.eccVerifyHash(der.getData(), der.getSize(), false, h.data(), 48, valid, log, 0));
    EXPECT_TRUE(valid);
}

TEST(Ecdh, BothSidesAgreeAndBadPeersAreRefused)
{
    for (const char *name : kAllCurves) {
        _voEccKey a, b;
        _voPrngR250 prng;
        RecordingLog log;
        StringBuffer curve;
        curve.setString(name);
        ASSERT_TRUE(a.generateNewKey_ecc(curve, prng, log));
        ASSERT_TRUE(b.generateNewKey_ecc(curve, prng, log));
        DataBuffer s1, s2;
        // Each side combines its own private scalar with the other's public point. Both results
        // must be equal.
        ASSERT_TRUE(a.sharedSecret(b, s1, log)) << name;
        ASSERT_TRUE(b.sharedSecret(a, s2, log)) << name;
        // The secret is a field element, m_size bytes long.
        EXPECT_EQ(s1.getSize(), static_cast<uint32_t>(a.m_curve.m_size));
        EXPECT_TRUE(s1.equalsDb(s2)) << name;

        _voEccKey bad;
        bad.copyFrom(b);
        // x + 1 takes the peer's point off the curve.
        ASSERT_EQ(mp_add_d(bad.m_pub.m_x.raw(), 1, bad.m_pub.m_x.raw()), MP_OKAY);
        RecordingLog badLog;
        EXPECT_FALSE(a.sharedSecret(bad, s1, badLog)) << name;
        // On refusal the output buffer is left empty.
        EXPECT_EQ(s1.getSize(), 0u);
    }
    _voEccKey p256, p384;
    _voPrngR250 prng;
    RecordingLog log;
    StringBuffer c1, c2;
    c1.setString("P-256");
    c2.setString("P-384");
    ASSERT_TRUE(p256.generateNewKey_ecc(c1, prng, log));
    ASSERT_TRUE(p384.generateNewKey_ecc(c2, prng, log));
    DataBuffer out;
    // Keys on different curves cannot agree a secret.
    EXPECT_FALSE(p256.sharedSecret(p384, out, log));
    EXPECT_TRUE(log.hasError("ECC curves are different"));
}

TEST(Secp256k1, FieldScalarAndPointArithmetic)
{
    const Secp256k1Int &n = Secp256k1Int::N();
    Secp256k1Int v, nMinus1 = n;
    // This gives n - 1. The low limb of n is nonzero, so decrementing it alone cannot borrow.
    nMinus1.limb[0] -= 1;
    v = nMinus1;
    // n - 1 is -1 mod n, which is its own inverse.
    v.invMod(n);
    EXPECT_TRUE(v.equals(nMinus1));
    Secp256k1Int zero;
    // Zero has no inverse. invMod leaves it zero and reports nothing.
    zero.invMod(n);
    EXPECT_TRUE(zero.isZero());
    Secp256k1Int one;
    one.limb[0] = 1;
    v = one;
    v.invMod(Secp256k1Int::P());
    EXPECT_TRUE(v.equals(one));

    Secp256k1Point g = Secp256k1Point::G();
    EXPECT_TRUE(g.isOnCurve());
    // n·G is the point at infinity.
    g.mulScalar(n);
    EXPECT_TRUE(g.isInfinity());
    // Infinity in affine form is held as X = 0, Y = 1, Z = 0.
    g.toAffine();
    EXPECT_TRUE(g.X.isZero() && g.Y.equals(one) && g.Z.isZero());

    // 2G computed by doubling and by addition of G to itself.
    Secp256k1Point twice = Secp256k1Point::G(), sum = Secp256k1Point::G();
    twice.dbl();
    // add must handle two equal inputs and give the same 2G as dbl.
    sum.add(Secp256k1Point::G());
    twice.toAffine();
    sum.toAffine();
    EXPECT_TRUE(twice.X.equals(sum.X) && twice.Y.equals(sum.Y));
    unsigned char x[32];
    twice.X.toBigEndian(x);
    // The expected hex is the known x coordinate of 2G.
    EXPECT_EQ(toHex(x, 32), "c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5");
}

TEST(Secp256k1, SignWithKnownNonceAndLowS)
{
    // d = 1, k = 1: r = Gx mod n, s = z + r, replaced by n - s when that is smaller.
    Secp256k1Int d, k, r, s;
    d.limb[0] = 1;
    k.limb[0] = 1;
    const auto z = sha256("abc");
    ASSERT_TRUE(secp256k1Sign(d, z.data(), k, r, s));
    unsigned char rb[32];
    r.toBigEndian(rb);
    EXPECT_EQ(toHex(rb, 32), "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    Secp256k1Int half = Secp256k1Int::N();
    // Halving n gives the low-S bound. s must not exceed it.
    half.condHalve(1);
    EXPECT_FALSE(half.lessThan(s));

    // Both s and n - s verify.
    const Secp256k1Point &q = Secp256k1Point::G();
    EXPECT_TRUE(secp256k1Verify(q, z.data(), r, s));
    Secp256k1Int high = Secp256k1Int::N();
    // condSub with flag 1 turns high into n - s.
    high.condSub(s, 1);
    // Verification accepts both s and n - s.
    EXPECT_TRUE(secp256k1Verify(q, z.data(), r, high));

    // Against the general arithmetic on a larger key and nonce: the same r, and s or n - s.
    _voEccKey key;
    privateKey(key, "secp256k1", "C9A33FD42F18C48941B41A0696DA0F935378B36705BD3DBEF819BBB771F86744");
    const std::string kHex = "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60";
    mp_int e, nonce = mpFromHex(kHex), rg, sg;
    ASSERT_TRUE(key.hashToInteger(z.data(), 32, e));
    RecordingLog log;
    ASSERT_EQ(key.signWithNonce(e, nonce, rg, sg, log), 1);
    // fromMpInt moves the general key and nonce into the fixed-width type.
    ASSERT_TRUE(Secp256k1Int::fromMpInt(key.m_k, d));
    ASSERT_TRUE(Secp256k1Int::fromMpInt(nonce, k));
    ASSERT_TRUE(secp256k1Sign(d, z.data(), k, r, s));
    mp_int rm, sm, nm, other;
    ASSERT_TRUE(r.toMpInt(rm) && s.toMpInt(sm) && Secp256k1Int::N().toMpInt(nm));
    ASSERT_EQ(mp_sub(nm.raw(), sm.raw(), other.raw()), MP_OKAY);
    EXPECT_EQ(mpHex(rm), mpHex(rg));
    // The general signer does not always apply low-S, so either form may come back.
    EXPECT_TRUE(mpHex(sm) == mpHex(sg) || mpHex(other) == mpHex(sg));
    Secp256k1Point pub;
    ASSERT_TRUE(Secp256k1Int::fromMpInt(key.m_pub.m_x, pub.X) && Secp256k1Int::fromMpInt(key.m_pub.m_y, pub.Y));
    // Z = 1 makes the point affine, as secp256k1Verify expects.
    pub.Z.limb[0] = 1;
    EXPECT_TRUE(secp256k1Verify(pub, z.data(), r, s));
    EXPECT_FALSE(secp256k1Verify(pub, sha256("abd").data(), r, s));

    Secp256k1Int zeroNonce;
    // A nonce of 0 or n gives no valid r, so signing fails.
    EXPECT_FALSE(secp256k1Sign(d, z.data(), zeroNonce, r, s));
    EXPECT_FALSE(secp256k1Sign(d, z.data(), Secp256k1Int::N(), r, s));
}

TEST(Secp256k1, KeyLevelRules)
{
    _voEccKey key;
    _voPrngR250 prng;
    RecordingLog log;
    StringBuffer curve;
    curve.setString("secp256k1");
    ASSERT_TRUE(key.generateNewKey_ecc(curve, prng, log));
    std::vector<unsigned char> h20(20, 1), h64(64, 2);
    DataBuffer sig;
    RecordingLog l1;
    // A 20-byte hash is refused when signing.
    EXPECT_FALSE(key.eccSignHash(h20.data(), 20, prng, true, sig, l1));
    EXPECT_TRUE(l1.hasError("secp256k1 must use SHA256"));
    bool valid = true;
    RecordingLog l2;
    // Verification checks the hash length before the signature, which here is just arbitrary
    // bytes.
    EXPECT_FALSE(key.eccVerifyHash(h64.data(), 64, false, h20.data(), 20, valid, l2, 0));
    EXPECT_TRUE(l2.hasError("hash length must be 32"));

    // A 64-byte hash is accepted for both signing and verifying.
    ASSERT_TRUE(key.eccSignHash(h64.data(), 64, prng, true, sig, log));
    ASSERT_TRUE(key.eccVerifyHash(sig.getData(), sig.getSize(), false, h64.data(), 64, valid, log, 0));
    EXPECT_TRUE(valid);

    // r = 0 is an invalid signature here, not an error.
    std::vector<unsigned char> zeroR(64, 0);
    // In raw form this is r = 0 and s = 1. Only the first 32 bytes of h64 serve as the hash.
    zeroR[63] = 1;
    ASSERT_TRUE(key.eccVerifyHash(zeroR.data(), 64, false, h64.data(), 32, valid, log, 0));
    EXPECT_FALSE(valid);

    // A generator that always gives 0xFF..FF (not below n) fails after its attempts.
    FixedPrng stuck(0xFF);
    RecordingLog l3;
    // With every candidate nonce all ones, signing fails.
    EXPECT_FALSE(key.eccSignHash(h64.data(), 32, stuck, true, sig, l3));
}

} // namespace vorlane
