// The key container: which shapes load, type queries, copies and export dispatch.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/tests/RsaTestKeys.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {

namespace {

using testsupport::RecordingLog;

void sequenceOfIntegers(int count, int first, DataBuffer &der)
{
    RecordingLog log;
    Asn1 *seq = Asn1::newSequence();
    for (int i = 0; i < count; ++i)
        seq->appendPart(Asn1::newInteger(i == 0 ? first : 3 + i));
    seq->encodeToDer(der, false, log);
    seq->decRefCount();
}

void spkiWithOid(const char *oid, DataBuffer &der)
{
    RecordingLog log;
    Asn1 *seq = Asn1::newSequence();
    Asn1 *alg = Asn1::newSequence();
    alg->appendPart(Asn1::newOid(oid));
    seq->appendPart(alg);
    const unsigned char bits[] = {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03};
    seq->appendPart(Asn1::newBitString(bits, sizeof bits));
    seq->encodeToDer(der, false, log);
    seq->decRefCount();
}

TEST(PublicKey, ShapesAndOids)
{
    struct Case {
        const char *name;
        DataBuffer der;
        bool ok;
        const char *error;
    } cases[4] = {{"two INTEGERs: RSA public", {}, true, nullptr},
                  {"five INTEGERs from 0", {}, false, "Invalid ASN.1 for public/private key"},
                  {"SPKI with sha256WithRSAEncryption", {}, true, nullptr},
                  {"GOST", {}, false, "Vorlane does not support Gost34310WithGost34311"}};
    sequenceOfIntegers(2, 5, cases[0].der);
    sequenceOfIntegers(5, 0, cases[1].der);
    spkiWithOid("1.2.840.113549.1.1.11", cases[2].der);
    spkiWithOid("1.2.804.2.1.1.1.1.3.1.1", cases[3].der);
    for (const Case &c : cases) {
        _voPublicKey key;
        RecordingLog log;
        EXPECT_EQ(key.loadAnyDer(c.der, log), c.ok) << c.name;
        EXPECT_EQ(key.isRsa(), c.ok) << c.name;
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error)) << c.name;
            EXPECT_EQ(key.getKeyTypeId(), 0);
            EXPECT_STREQ(key.getKeyTypeName(), "NONE");
        }
    }
}

TEST(PublicKey, QueriesCopiesAndExport)
{
    rsa_key rsa;
    ASSERT_TRUE(testkeys::loadOpensslText(testkeys::kKey1024, rsa));
    RecordingLog log;
    DataBuffer der;
    ASSERT_TRUE(rsa.toRsaPkcs8PrivateKeyDer(der, log));
    _voPublicKey key, copy;
    ASSERT_TRUE(key.loadAnyDer(der, log));
    EXPECT_TRUE(key.isPrivate());
    EXPECT_EQ(key.getKeyTypeId(), 1);
    EXPECT_EQ(key.getBitLength(), 1024u);
    ASSERT_TRUE(copy.copyFrom(key, log));
    DataBuffer own, pkcs8;
    ASSERT_TRUE(copy.toPrivKeyDer(false, pkcs8, log));
    EXPECT_TRUE(pkcs8.equalsDb(der));
    ASSERT_TRUE(copy.toPrivKeyDer(true, own, log));
    EXPECT_EQ(own.byteAt(0), 0x30);

    // A private key asked for its public PEM writes the private block.
    StringBuffer pem;
    ASSERT_TRUE(key.toPublicKeyPem(true, pem, log));
    EXPECT_EQ(std::string(pem.getString()).rfind("-----BEGIN RSA PRIVATE KEY-----\r\n", 0), 0u);

    StringBuffer parts, fp;
    ASSERT_TRUE(key.getPublicPartsBase64(parts));
    EXPECT_GT(parts.getSize(), 100u);
    ASSERT_TRUE(key.toSshFingerprint(fp, log));
    EXPECT_EQ(std::string(fp.getString()).rfind("ssh-rsa 1024 ", 0), 0u);

    key.clearKey();
    EXPECT_EQ(key.getKeyTypeId(), 0);
    EXPECT_EQ(key.getBitLength(), 0u);
    EXPECT_FALSE(key.toPrivateKeyPem(false, pem, log));
    EXPECT_TRUE(log.hasError("No public key."));
    _voPublicKey empty;
    EXPECT_FALSE(copy.copyFrom(empty, log));
    EXPECT_TRUE(log.hasError("Not a recognized key type..."));
}

} // namespace

} // namespace vorlane

namespace vorlane {

namespace {

const DataBuffer &fromHexDer(const std::string &hex, DataBuffer &out)
{
    const std::vector<unsigned char> bytes = testsupport::hexBytes(hex);
    out.clear();
    out.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return out;
}

// The seed and public key of the Ed25519 example key published for these encodings.
const std::string kEdSeed = "d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842";
const std::string kEdPub = "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1";

} // namespace

TEST(PublicKey, Curve25519Pkcs8Forms)
{
    struct Case {
        const char *name;
        std::string der;
        bool ok;
        const char *error;
        const char *data;
    } cases[] = {
        {"Ed25519 seed only", "302e020100300506032b657004220420" + kEdSeed, true, nullptr, nullptr},
        {"Ed25519 with its 33-byte public key", "3051020101300506032b657004220420" + kEdSeed + "81210" + "0" + kEdPub,
         true, nullptr, nullptr},
        {"Ed25519 with another public key",
         "3051020101300506032b657004220420" + kEdSeed + "812100" + std::string(64, 'a'), false,
         "Computed ed25519 public key does not equal the PKCS8 stored public key", nullptr},
        {"X25519 public key alone", "302a300506032b656e032100" + kEdPub, false, "Invalid ed25519 ASN.1",
         "returnPoint"},
        {"Ed25519 seed of 31 bytes", "302d020100300506032b65700421041f" + kEdSeed.substr(2), false,
         "Invalid ed25519 ASN.1", "privKeyNumBytes"},
    };
    DataBuffer in;
    for (const Case &c : cases) {
        _voPublicKey key;
        RecordingLog log;
        EXPECT_EQ(key.loadAnyDer(fromHexDer(c.der, in), log), c.ok) << c.name;
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error)) << c.name;
        }
        if (c.data != nullptr) {
            EXPECT_TRUE(log.hasDataTag(c.data)) << c.name;
        }
        if (!c.ok) {
            EXPECT_TRUE(key.isEmpty()) << c.name;
            continue;
        }
        ASSERT_TRUE(key.isEd25519());
        EXPECT_STREQ(key.getKeyTypeName(), "EDDSA");
        EXPECT_EQ(testsupport::toHex(key.getEd25519()->m_pubKey.getData(), 32), kEdPub) << c.name;
        StringBuffer fp;
        ASSERT_TRUE(key.toSshFingerprint(fp, log));
        EXPECT_EQ(std::string(fp.getString()).rfind("ssh-ed25519  ", 0), 0u);
        // Exported under the Ed25519 identifier, in the form without the public key.
        DataBuffer out;
        ASSERT_TRUE(key.toPrivKeyDer(false, out, log));
        EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()), "302e020100300506032b657004220420" + kEdSeed);
        // A comment travels as an attribute and comes back.
        key.comment().setString("my key");
        ASSERT_TRUE(key.toPrivKeyDer(false, out, log));
        EXPECT_EQ(testsupport::toHex(out.getData(), 3), "306b02");
        _voPublicKey back;
        ASSERT_TRUE(back.loadAnyDer(out, log)) << c.name;
        EXPECT_STREQ(back.comment().getString(), "my key");
        EXPECT_EQ(testsupport::toHex(back.getEd25519()->m_pubKey.getData(), 32), kEdPub);
    }
}

TEST(PublicKey, X25519Pkcs8GetsItsOwnPublicKey)
{
    // The published X25519 key pair of Alice.
    const std::string priv = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
    const std::string der = "302e020100300506032b656e04220420" + priv;
    _voPublicKey key;
    RecordingLog log;
    DataBuffer in;
    ASSERT_TRUE(key.loadAnyDer(fromHexDer(der, in), log));
    EXPECT_EQ(testsupport::toHex(key.getEd25519()->m_pubKey.getData(), 32),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    DataBuffer out;
    ASSERT_TRUE(key.toPrivKeyDer(false, out, log));
    EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()), der);
}

TEST(PublicKey, RawScalarsAndShapes)
{
    const std::string scalar32(64, '1');
    struct Case {
        const char *name;
        std::string hex;
        const char *password;
        int typeId;
        uint32_t bits;
    } cases[] = {
        {"32 bytes, secp256k1 hint in capitals", scalar32, "BITCOIN", _voPublicKey::kEcc, 256},
        {"32 bytes, default curve", scalar32, "", _voPublicKey::kEcc, 256},
        {"48 bytes that are not DER", "1f" + std::string(94, 'f'), "", _voPublicKey::kEcc, 384},
        {"40 bytes that are not DER", "1f" + std::string(78, 'f'), "", _voPublicKey::kNone, 0},
    };
    DataBuffer in;
    for (const Case &c : cases) {
        _voPublicKey key;
        RecordingLog log;
        EXPECT_EQ(key.loadAnyDerPw(fromHexDer(c.hex, in), c.password, log), c.typeId != _voPublicKey::kNone) << c.name;
        EXPECT_EQ(key.getKeyTypeId(), c.typeId) << c.name;
        EXPECT_EQ(key.getBitLength(), c.bits) << c.name;
        if (c.typeId == _voPublicKey::kNone) {
            EXPECT_TRUE(log.errors.empty()) << c.name;
        } else {
            EXPECT_TRUE(key.isPrivate()) << c.name;
        }
    }
    // Six INTEGERs are the DSA private-key form.
    DataBuffer six;
    sequenceOfIntegers(6, 0, six);
    _voPublicKey key;
    RecordingLog log;
    key.loadAnyDer(six, log);
    EXPECT_TRUE(key.isDsa());
}

} // namespace vorlane
