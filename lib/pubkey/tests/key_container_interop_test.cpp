// Every key kind the container holds crosses to openssl and back: plain and pass-phrase
// encrypted PKCS #8, the algorithms' own PEM forms, and SubjectPublicKeyInfo.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/PublicKey.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

struct KeyKind {
    const char *name;
    const char *genpkey;   // openssl genpkey arguments
    const char *ownTool;   // openssl command for the algorithm's own form, or null
    int typeId;
    uint32_t bits;
    bool deterministicDer; // our DER equals openssl's byte for byte
};

const KeyKind kKinds[] = {
    {"P256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "ec", _voPublicKey::kEcc, 256, false},
    {"P384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "ec", _voPublicKey::kEcc, 384, false},
    {"Secp256k1", "-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1", "ec", _voPublicKey::kEcc, 256, false},
    {"Dsa", "-paramfile dsaparam.pem", "dsa", _voPublicKey::kDsa, 2048, false},
    {"Ed25519", "-algorithm ED25519", nullptr, _voPublicKey::kEd25519, 256, true},
    {"X25519", "-algorithm X25519", nullptr, _voPublicKey::kEd25519, 256, true},
};

class KeyContainerInterop : public ::testing::TestWithParam<KeyKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        if (std::string(GetParam().name) == "Dsa") {
            ASSERT_EQ(run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 "
                          "-pkeyopt dsa_paramgen_q_bits:256 -out dsaparam.pem").exit,
                      0);
        }
        ASSERT_EQ(run(std::string("openssl genpkey ") + GetParam().genpkey + " -out key.pem").exit, 0);
        ASSERT_EQ(run("openssl pkey -in key.pem -outform DER -out key.der").exit, 0);
        ASSERT_EQ(run("openssl pkey -in key.pem -pubout -outform DER -out pub.der").exit, 0);
    }

    CommandResult run(const std::string &command)
    {
        return runCommand("cd '" + dir.path() + "' && " + command + " 2>&1");
    }
    const DataBuffer &fileData(const std::string &name)
    {
        const std::string bytes = readFile(dir.file(name));
        loaded.clear();
        loaded.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return loaded;
    }
    static std::string text(const DataBuffer &db)
    {
        return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
    }
    // openssl's SubjectPublicKeyInfo for a PEM file we wrote.
    std::string opensslPublicOf(const std::string &pem, const std::string &options = "")
    {
        EXPECT_TRUE(writeFile(dir.file("ours.pem"), pem));
        const CommandResult r = run("openssl pkey " + options + " -in ours.pem -pubout -outform DER -out ourpub.der");
        EXPECT_EQ(r.exit, 0) << r.out << pem;
        return readFile(dir.file("ourpub.der"));
    }

    TempDir dir{"keyinterop"};
    LogNull log;
    DataBuffer loaded;
};

TEST_P(KeyContainerInterop, Pkcs8BothWays)
{
    const KeyKind &kind = GetParam();
    _voPublicKey key;
    ASSERT_TRUE(key.loadAnyDer(fileData("key.der"), log));
    EXPECT_EQ(key.getKeyTypeId(), kind.typeId);
    EXPECT_EQ(key.getBitLength(), kind.bits);
    EXPECT_TRUE(key.isPrivate());

    DataBuffer der;
    ASSERT_TRUE(key.toPrivKeyDer(false, der, log));
    if (kind.deterministicDer) {
        EXPECT_EQ(text(der), readFile(dir.file("key.der")));
    }
    StringBuffer pem;
    ASSERT_TRUE(key.toPrivateKeyPem(false, pem, log));
    EXPECT_NE(std::string(pem.getString()).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(opensslPublicOf(pem.getString()), readFile(dir.file("pub.der")));

    // The public key alone: openssl's SPKI loads and pairs with the private key; ours reads in openssl.
    _voPublicKey pub;
    if (kind.typeId == _voPublicKey::kEd25519 && std::string(kind.name) == "X25519") {
        EXPECT_FALSE(pub.loadAnyDer(fileData("pub.der"), log)); // X25519 public keys are not held alone
        // The public key we derived is the X25519 one, not an Ed25519 key of the same seed.
        const std::string spki = readFile(dir.file("pub.der"));
        ASSERT_EQ(spki.size(), 44u);
        EXPECT_EQ(text(key.getEd25519()->m_pubKey), spki.substr(12));
        return;
    }
    ASSERT_TRUE(pub.loadAnyDer(fileData("pub.der"), log));
    EXPECT_FALSE(pub.isPrivate());
    StringBuffer a, b;
    ASSERT_TRUE(key.getPublicPartsBase64(a));
    ASSERT_TRUE(pub.getPublicPartsBase64(b));
    EXPECT_STREQ(a.getString(), b.getString());
    StringBuffer pubPem;
    ASSERT_TRUE(pub.toPublicKeyPem(false, pubPem, log));
    EXPECT_NE(std::string(pubPem.getString()).find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    const std::string readBack = opensslPublicOf(pubPem.getString(), "-pubin");
    if (kind.deterministicDer) {
        EXPECT_EQ(readBack, readFile(dir.file("pub.der")));
    }
}

TEST_P(KeyContainerInterop, EncryptedPkcs8BothWays)
{
    const char *passphrase = "correct horse";
    _voPublicKey plain;
    ASSERT_TRUE(plain.loadAnyDer(fileData("key.der"), log));
    StringBuffer expected;
    ASSERT_TRUE(plain.getPublicPartsBase64(expected));

    ASSERT_EQ(run("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout 'pass:correct horse' -in key.pem -outform DER "
                  "-out enc.der")
                  .exit,
              0);
    _voPublicKey theirs;
    ASSERT_TRUE(theirs.loadAnyDerPw(fileData("enc.der"), passphrase, log));
    StringBuffer got;
    ASSERT_TRUE(theirs.getPublicPartsBase64(got));
    EXPECT_STREQ(got.getString(), expected.getString());
    _voPublicKey wrong;
    EXPECT_FALSE(wrong.loadAnyDerPw(fileData("enc.der"), "wrong", log));
    EXPECT_TRUE(wrong.isEmpty());

    StringBuffer pem;
    ASSERT_TRUE(plain.toPrivateKeyEncryptedPem(false, passphrase, 2, 256, 16, pem, log));
    EXPECT_NE(std::string(pem.getString()).find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(opensslPublicOf(pem.getString(), "-passin 'pass:correct horse'"), readFile(dir.file("pub.der")));
}

TEST_P(KeyContainerInterop, OwnFormsBothWays)
{
    const KeyKind &kind = GetParam();
    if (kind.ownTool == nullptr)
        GTEST_SKIP() << "no form of its own";
    const std::string tool = kind.ownTool;
    ASSERT_EQ(run("openssl " + tool + " -in key.pem -outform DER -out own.der").exit, 0);
    _voPublicKey key;
    ASSERT_TRUE(key.loadAnyDer(fileData("own.der"), log));
    EXPECT_EQ(key.getKeyTypeId(), kind.typeId);
    StringBuffer pem;
    ASSERT_TRUE(key.toPrivateKeyPem(true, pem, log));
    const std::string label = tool == "ec" ? "-----BEGIN EC PRIVATE KEY-----" : "-----BEGIN DSA PRIVATE KEY-----";
    EXPECT_NE(std::string(pem.getString()).find(label), std::string::npos);
    ASSERT_TRUE(writeFile(dir.file("own.pem"), pem.getString()));
    StringBuffer encrypted;
    ASSERT_TRUE(key.toPrivateKeyEncryptedPem(true, "pass phrase", 2, 128, 16, encrypted, log));
    EXPECT_EQ(opensslPublicOf(encrypted.getString(), "-passin 'pass:pass phrase'"), readFile(dir.file("pub.der")));
    const CommandResult r = run("openssl " + tool + " -in own.pem -pubout -outform DER -out ownpub.der");
    ASSERT_EQ(r.exit, 0) << r.out;
    _voPublicKey pub;
    ASSERT_TRUE(pub.loadAnyDer(fileData("ownpub.der"), log));
    StringBuffer a, b;
    ASSERT_TRUE(key.getPublicPartsBase64(a));
    ASSERT_TRUE(pub.getPublicPartsBase64(b));
    EXPECT_STREQ(a.getString(), b.getString());
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeyContainerInterop, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KeyKind> &info) { return std::string(info.param.name); });

} // namespace
