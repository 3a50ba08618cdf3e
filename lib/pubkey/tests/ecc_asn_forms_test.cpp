// SubjectPublicKeyInfo, ECPrivateKey and PKCS#8 forms of elliptic-curve keys.
#include "lib/core/DataBuffer.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/R250.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/EccKey.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vorlane {

namespace {

using testsupport::hexBytes;
using testsupport::RecordingLog;

// Decodes DER and hands the root to the key loader. It returns false at once when decoding yields
// no tree.
bool loadDer(_voEccKey &key, const DataBuffer &der, LogBase &log)
{
    uint32_t consumed = 0;
    Asn1 *root = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
    if (root == nullptr)
        return false;
    // The holder releases the tree when this function returns, after loadAnyEccAsn has finished
    // with it.
    RefCountedObjectOwner holder;
    holder.set(root);
    return key.loadAnyEccAsn(root, log);
}

// Generates a key on the named curve. A failed ASSERT only returns from this helper, and the
// caller's later checks then see the ungenerated key.
void generate(_voEccKey &key, const char *curve)
{
    _voPrngR250 prng;
    RecordingLog log;
    StringBuffer name;
    name.setString(curve);
    ASSERT_TRUE(key.generateNewKey_ecc(name, prng, log));
}

} // namespace

TEST(EccKeyAsn, PublicKeyInfoBothForms)
{
    struct Case {
        const char *curve;
        // This field is 0 when the full form is expected to be as long as the short form.
        uint32_t explicitSize; // 0: always the named-curve form
        uint32_t shortSize;
    };
    // Sizes are exact DER lengths. For brainpoolp256r1 both exports must come out 92 octets.
    const Case cases[] = {{"secp256r1", 335, 91}, {"secp384r1", 464, 120}, {"secp521r1", 608, 158},
                          {"secp256k1", 248, 88}, {"brainpoolp256r1", 0, 92}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.curve);
        _voEccKey key;
        generate(key, c.curve);
        RecordingLog log;
        DataBuffer shortDer, fullDer;
        ASSERT_TRUE(key.toPublicKeyDer_shortFmt(shortDer, log));
        ASSERT_TRUE(key.toPublicKeyDer(fullDer, log));
        EXPECT_EQ(shortDer.getSize(), c.shortSize);
        EXPECT_EQ(fullDer.getSize(), c.explicitSize != 0 ? c.explicitSize : c.shortSize);
        // Both encodings must load as a public key on the same curve, with the same x coordinate.
        for (const DataBuffer *der : {&shortDer, &fullDer}) {
            _voEccKey loaded;
            ASSERT_TRUE(loadDer(loaded, *der, log));
            EXPECT_EQ(loaded.m_isPrivate, 0u);
            EXPECT_STREQ(loaded.m_curve.m_name.getString(), c.curve);
            EXPECT_EQ(mp_cmp(loaded.m_pub.m_x.raw(), key.m_pub.m_x.raw()), MP_EQ);
        }
    }
}

TEST(EccKeyAsn, PrivateKeyForms)
{
    _voEccKey key;
    generate(key, "secp384r1");
    RecordingLog log;
    DataBuffer pkcs8, sec1;
    ASSERT_TRUE(key.toEccPkcs8PrivateKeyDer(pkcs8, log));
    ASSERT_TRUE(key.toEccPkcs1PrivateKeyDer(sec1, log));
    // The PKCS#8 output buffer is expected to be marked secure.
    EXPECT_TRUE(pkcs8.isSecure());
    for (const DataBuffer *der : {&pkcs8, &sec1}) {
        _voEccKey loaded;
        ASSERT_TRUE(loadDer(loaded, *der, log));
        EXPECT_EQ(loaded.m_isPrivate, 1u);
        EXPECT_STREQ(loaded.m_curve.m_name.getString(), "secp384r1");
        EXPECT_EQ(mp_cmp(loaded.m_k.raw(), key.m_k.raw()), MP_EQ);
        // No [1] by default: the point is computed again.
        EXPECT_EQ(mp_cmp(loaded.m_pub.m_y.raw(), key.m_pub.m_y.raw()), MP_EQ);
    }

    // With the option word, [1] follows [0].
    RecordingLog withPub;
    // The option word is read from the log object passed to the export, not from the key.
    withPub.setOptions("EMIT_ECC_PKCS1_PUBKEY");
    DataBuffer full;
    ASSERT_TRUE(key.toEccPkcs1PrivateKeyDer(full, withPub));
    // An uncompressed secp384r1 point is 97 octets (1 + 2 × 48). The [1] field adds at least that
    // much on top of its tag and length octets.
    EXPECT_GT(full.getSize(), sec1.getSize() + 97);

    // ECPrivateKey without [0]: loads inside PKCS#8 naming the curve, fails alone.
    Asn1 *bare = Asn1::newSequence();
    RefCountedObjectOwner holder;
    holder.set(bare);
    DataBuffer k;
    ASSERT_TRUE(mp_int::toBigEndianBytes(key.m_k, k));
    bare->appendPart(Asn1::newInteger(1));
    bare->appendPart(Asn1::newOctets(k.getData(), k.getSize()));
    _voEccKey loaded;
    RecordingLog alone;
    // Without [0] and with no outer curve, loading fails and logs both the missing OID and the
    // general error.
    EXPECT_FALSE(loaded.loadAnyEccAsn(bare, alone));
    EXPECT_TRUE(alone.hasError("curve OID not found."));
    EXPECT_TRUE(alone.hasError("Invalid ASN.1 for ECC private key."));
    // Supplying the curve OID as text takes the place of the absent [0]. The point is then
    // recomputed and must match the original's x.
    EXPECT_TRUE(loaded.loadEccPrivateDer(bare, "1.3.132.0.34", log));
    EXPECT_EQ(mp_cmp(loaded.m_pub.m_x.raw(), key.m_pub.m_x.raw()), MP_EQ);

    // Version 2 is refused even with a curve given.
    Asn1 *v2 = Asn1::newSequence();
    RefCountedObjectOwner holder2;
    holder2.set(v2);
    v2->appendPart(Asn1::newInteger(2));
    v2->appendPart(Asn1::newOctets(k.getData(), k.getSize()));
    RecordingLog bad;
    EXPECT_FALSE(loaded.loadEccPrivateDer(v2, "1.3.132.0.34", bad));
    EXPECT_TRUE(bad.hasError("Invalid ASN.1 for ECC private key."));
    // After the refusal the curve size is 0, which shows that no curve was set.
    EXPECT_EQ(loaded.m_curve.m_size, 0);

    // A public key has no PKCS#8 form.
    _voEccKey pub;
    pub.copyFrom(key);
    pub.m_isPrivate = 0;
    RecordingLog pl;
    // Clearing the private flag on a copy is enough to make the PKCS#8 export refuse it.
    EXPECT_FALSE(pub.toEccPkcs8PrivateKeyDer(pkcs8, pl));
    EXPECT_TRUE(pl.hasError("Not a private key."));
}

TEST(EccKeyAsn, ScalarWithLeadingZeroOctet)
{
    _voEccKey key;
    RecordingLog log;
    // The scalar's first octet is 00, so only 31 octets are significant.
    auto d = hexBytes("00afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    ASSERT_TRUE(key.loadEccPrivateRaw(d.data(), 32, false, log));
    DataBuffer sec1;
    ASSERT_TRUE(key.toEccPkcs1PrivateKeyDer(sec1, log));
    // SEQUENCE, INTEGER 1, then OCTET STRING of 31 octets.
    EXPECT_EQ(sec1.byteAt(5), 0x04);
    EXPECT_EQ(sec1.byteAt(6), 31);
}

// A peer key written with explicit parameters is one on the named curve only when every number
// is that curve's: the same key agrees with the named form; a key whose prime, coefficients,
// base point, order or cofactor differ is refused before any ECDH (such a "curve" could hold
// the point in a small group and leak the private key).
TEST(EccKeyAsn, ExplicitParametersMustBeTheNamedCurves)
{
    for (const char *curveName : {"secp256r1", "secp256k1", "secp384r1"}) {
        SCOPED_TRACE(curveName);
        _voEccKey ours, peer;
        generate(ours, curveName);
        generate(peer, curveName);
        RecordingLog log;
        DataBuffer explicitDer, namedDer;
        ASSERT_TRUE(peer.toPublicKeyDer(explicitDer, log));
        ASSERT_TRUE(peer.toPublicKeyDer_shortFmt(namedDer, log));
        _voEccKey named, asExplicit;
        ASSERT_TRUE(loadDer(named, namedDer, log));
        ASSERT_TRUE(loadDer(asExplicit, explicitDer, log));
        DataBuffer s1, s2;
        // Each shared secret is computed against the peer loaded from one of its two encodings.
        // The secrets must match byte for byte, so the explicit form has to resolve to the same
        // curve.
        ASSERT_TRUE(ours.sharedSecret(named, s1, log));
        ASSERT_TRUE(ours.sharedSecret(asExplicit, s2, log));
        EXPECT_TRUE(s1.equalsDb(s2));

        // Each field is found by its encoding in the DER and its last octet changed.
        const _voEccCurve &c = peer.m_curve;
        const std::string hexDer = [&] {
            StringBuffer h;
            explicitDer.appendHexToSb(h);
            return std::string(h.getString());
        }();
        // Upper-cases a curve number's hex and left-pads it with zeros to 2 × m_size digits, the
        // width of the curve's field elements.
        auto padded = [&](const StringBuffer &hex) {
            std::string v = hex.getString();
            for (char &ch : v)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            while (v.size() < static_cast<size_t>(2 * c.m_size))
                v = "0" + v;
            return v;
        };
        // b is written in its minimal octets (secp256k1's is 07).
        auto octetString = [&](const StringBuffer &hex) {
            // Strips leading 00 pairs and then adds the OCTET STRING tag and a one-octet length.
            // For secp256k1, b pads to 62 zeros then 07, which strips to 07 and gives 040107.
            std::string v = padded(hex);
            while (v.size() > 2 && v.compare(0, 2, "00") == 0)
                v.erase(0, 2);
            char length[3];
            snprintf(length, sizeof length, "%02X", static_cast<unsigned>(v.size() / 2));
            return "04" + std::string(length) + v;
        };
        const std::string gx = padded(c.m_gx), gy = padded(c.m_gy);
        struct Change {
            const char *field;
            std::string found; // hex text ending in the octet to change
            int delta;
        } changes[] = {{"prime", padded(c.m_p), -2},
                       {"b", octetString(c.m_b), 1},
                       {"base point", "04" + gx + gy, 1},
                       {"order", padded(c.m_n), -2},
                       {"cofactor", "020101", 1}};
        for (const Change &change : changes) {
            SCOPED_TRACE(change.field);
            // rfind takes the last match. The hex offset at the end of the match is halved to give
            // an octet index.
            const size_t at = hexDer.rfind(change.found);
            ASSERT_NE(at, std::string::npos);
            DataBuffer bad;
            bad.appendDb(explicitDer);
            // For example, a 6-digit match at hex offset 20 covers octets 10 to 12, so last = 26 /
            // 2 - 1 = 12.
            const uint32_t last = static_cast<uint32_t>((at + change.found.size()) / 2 - 1);
            bad.getData()[last] = static_cast<unsigned char>(bad.getData()[last] + change.delta);
            _voEccKey loaded;
            RecordingLog refused;
            // Each single-octet change must be refused with the mismatch error, not loaded as some
            // other curve.
            EXPECT_FALSE(loadDer(loaded, bad, refused));
            EXPECT_TRUE(refused.hasError("Explicit ECC curve parameters differ from the named curve's."));
        }
    }
}

TEST(EccKeyAsn, RefusedShapes)
{
    RecordingLog log;
    _voEccKey key;
    // SEQUENCE { BIT STRING }: no algorithm.
    Asn1 *root = Asn1::newSequence();
    RefCountedObjectOwner holder;
    holder.set(root);
    const unsigned char point[] = {4, 1, 2};
    root->appendPart(Asn1::newBitString(point, 3));
    // A lone BIT STRING has no AlgorithmIdentifier, so no curve OID can be found.
    EXPECT_FALSE(key.loadAnyEccAsn(root, log));
    EXPECT_TRUE(log.hasError("The ECC curve OID is unknown."));

    // An RSA AlgorithmIdentifier.
    Asn1 *rsa = Asn1::newSequence();
    RefCountedObjectOwner holder2;
    holder2.set(rsa);
    Asn1 *alg = Asn1::newSequence();
    alg->appendPart(Asn1::newOid("1.2.840.113549.1.1.1"));
    alg->appendPart(Asn1::newNull());
    rsa->appendPart(alg);
    rsa->appendPart(Asn1::newBitString(point, 3));
    RecordingLog l2;
    EXPECT_FALSE(key.loadAnyEccAsn(rsa, l2));
    // Either message is accepted, since the RSA identifier may be refused while parsing the
    // identifier or at the key-type check.
    EXPECT_TRUE(l2.hasError("Failed to parse AlgorithmIdentifier") || l2.hasError("Not an ECC key."));
}

} // namespace vorlane
