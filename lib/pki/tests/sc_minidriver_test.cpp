// The card logic driven through a scripted function table: key blobs to keys, the PIN rules,
// key choice and signing info, and the process-wide RSA padding lock.
#include "lib/core/DataBuffer.h"
#include "lib/pki/ScMinidriver.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "lib/pubkey/PublicKey.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Hex text of a 32-byte coordinate (64 digits). eccBlob turns it into bytes with bytesOf.
const char *const kP256X = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
const char *const kP256Y = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
// Hex text of a 48-byte coordinate (96 digits), used to build the 384-bit key blob.
const char *const kP384X =
    "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7";
const char *const kP384Y =
    "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F";

std::vector<unsigned char> bytesOf(const std::string &hex)
{
    std::vector<unsigned char> out;
    // Two digits are read per byte. Because the loop runs only while i + 1 < size, an odd trailing
    // digit is dropped, and std::stoul throws on a pair that is not hex.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void put32(std::vector<unsigned char> &b, uint32_t v)
{
    // Writes the value least significant byte first. For example, 0x2400 becomes 00 24 00 00.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A CryptoAPI public key blob: BLOBHEADER, RSAPUBKEY, modulus least significant byte first.
std::vector<unsigned char> rsaBlob(const std::vector<unsigned char> &modulusBigEndian, uint32_t exponent,
                                   uint32_t alg = 0xA400)
{
    // The four header bytes are written as they stand. Then come the algorithm id, the magic, the
    // bit length (bytes times 8, so 16 for a 2-byte modulus) and the exponent, each as 32-bit
    // little-endian where numeric.
    std::vector<unsigned char> b = {6, 2, 0, 0};
    put32(b, alg);
    b.insert(b.end(), {'R', 'S', 'A', '1'});
    put32(b, static_cast<uint32_t>(modulusBigEndian.size() * 8));
    put32(b, exponent);
    // Reverse iteration stores the modulus least significant byte first. {0x00, 0xC1} goes into
    // the blob as C1 00.
    b.insert(b.end(), modulusBigEndian.rbegin(), modulusBigEndian.rend());
    return b;
}

// Lays out a 4-byte magic, then the byte length of a single coordinate, then X and Y. The blob is
// therefore 8 + 2 * len bytes, for example 8 + 64 = 72 for the 32-byte coordinates.
std::vector<unsigned char> eccBlob(const char *magic, const char *x, const char *y)
{
    std::vector<unsigned char> b(magic, magic + 4);
    const auto xb = bytesOf(x), yb = bytesOf(y);
    put32(b, static_cast<uint32_t>(xb.size()));
    b.insert(b.end(), xb.begin(), xb.end());
    b.insert(b.end(), yb.begin(), yb.end());
    return b;
}

std::vector<unsigned char> modulus512()
{
    std::vector<unsigned char> m(64, 0x5A);
    m[0] = 0xC3;
    m[63] = 0x01;
    return m;
}

std::string hexOf(const DataBuffer &b)
{
    std::string s;
    char buf[3];
    for (uint32_t i = 0; i < b.getSize(); ++i) {
        // Each byte becomes two upper-case digits. buf holds those two digits plus the terminator,
        // which is why it is 3 bytes long.
        snprintf(buf, sizeof buf, "%02X", b.getData()[i]);
        s += buf;
    }
    return s;
}

using pkitest::has;

TEST(ScMinidriverBlobs, RsaBlobBecomesAnRsaPublicKeyWithItsExponent)
{
    // Modulus 0x00C1 (reversed in the blob), exponent 3: SEQUENCE { INTEGER 00C1, INTEGER 03 }.
    DataBuffer der;
    // isEcc starts out true so that the test can see the call clear it for an RSA blob.
    bool isEcc = true;
    RecordingLog log;
    ASSERT_TRUE(ScMinidriver::containerKeyBlobToKey(rsaBlob({0x00, 0xC1}, 3, 0x2400), der, isEcc, log));
    EXPECT_FALSE(isEcc);
    // The 7 after the SEQUENCE tag is the length of two INTEGERs: 02 02 00 C1 is four bytes and 02
    // 01 03 is three. The 00 is kept because C1 has its high bit set.
    EXPECT_EQ(hexOf(der), "3007020200C1020103");

    _voPublicKey key;
    // A 512-bit modulus with exponent 65537 must survive the trip through DER and load back as RSA
    // with the same bit length.
    ASSERT_TRUE(ScMinidriver::containerKeyBlobToKey(rsaBlob(modulus512(), 65537), der, isEcc, log));
    ASSERT_TRUE(key.loadAnyDer(der, log));
    EXPECT_TRUE(key.isRsa());
    EXPECT_EQ(key.getBitLength(), 512u);
}

TEST(ScMinidriverBlobs, EccBlobsAndRejects)
{
    const struct {
        std::vector<unsigned char> blob;
        bool ok;
        // A null entry means the case checks only the return value and leaves the log unchecked.
        const char *logged; // an error or data line the case must leave
    } cases[] = {
        {eccBlob("ECS1", kP256X, kP256Y), true, "eccKeyType=ecdsa_p256"},
        {eccBlob("ECK3", kP384X, kP384Y), true, "eccKeyType=ecdhe_p384"},
        {eccBlob("ECS3", kP256X, kP256Y), false, "unexpected key data len"},
        {eccBlob("XYZ1", kP256X, kP256Y), false, "unknown key type"},
        {{}, false, nullptr},
    };
    for (const auto &c : cases) {
        DataBuffer out;
        bool isEcc = false;
        RecordingLog log;
        // Each case gets a fresh log and output buffer, so a line left by one case cannot satisfy
        // the next.
        EXPECT_EQ(ScMinidriver::containerKeyBlobToKey(c.blob, out, isEcc, log), c.ok);
        if (c.ok) {
            EXPECT_TRUE(isEcc);
            // An accepted blob becomes an uncompressed point: 0x04 followed by X and Y. The 8
            // header bytes are dropped and one is added, so 72 - 8 + 1 = 65 for a 32-byte
            // coordinate.
            EXPECT_EQ(out.getSize(), c.blob.size() - 8 + 1);
            EXPECT_EQ(out.getData()[0], 0x04);
        }
        if (c.logged != nullptr) {
            // The expected text may land in either the errors list or the data list, so both are
            // searched.
            EXPECT_TRUE(has(log.errors, c.logged) || has(log.data, c.logged)) << c.logged;
        }
    }
}

// The fixture replaces the card's function table with lambdas that capture this. A test can change
// goodPin, blockedPin or attemptsLeft before a call and then inspect pinIds and seen afterwards.
class ScriptedCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        card.cardName.setString("Scripted Card");
        // Container 0 holds only an RSA key-exchange key. Container 1 holds a 256-bit signature
        // key and a 384-bit key-exchange key. Container 2 reports success but holds no keys, and
        // any other index returns an error code.
        card.functions.getContainerInfo = [this](uint8_t index, ScContainerInfo &info) -> uint32_t {
            if (index == 0) { // only a key-exchange RSA key
                info.kexPublicKey = rsaBlob(modulus512(), 65537);
            } else if (index == 1) {
                info.sigPublicKey = eccBlob("ECS1", kP256X, kP256Y);
                info.kexPublicKey = eccBlob("ECK3", kP384X, kP384Y);
            } else if (index == 2) {
                return 0;
            } else {
                return 0x80100004;
            }
            return 0;
        };
        card.functions.authenticateEx = [this](uint32_t id, const unsigned char *p, uint32_t n,
                                                uint32_t &left) -> uint32_t {
            // Every PIN id tried is recorded, so a test can count the attempts and see their
            // order.
            pinIds.push_back(id);
            left = attemptsLeft;
            // The blocked PIN is checked before the good one, so it reports blocked even if the
            // two strings are set equal.
            if (std::string(reinterpret_cast<const char *>(p), n) == blockedPin)
                return ScMinidriver::kScardChvBlocked;
            return std::string(reinterpret_cast<const char *>(p), n) == goodPin ? 0 : ScMinidriver::kScardWrongChv;
        };
        card.functions.signData = [this](ScSigningInfo &info) -> uint32_t {
            // The request fields are copied out because info belongs to the call. seen.data is
            // cleared first so that each signature records only its own input.
            seen.keySpec = info.keySpec;
            seen.hashAlg = info.hashAlg;
            seen.paddingType = info.paddingType;
            seen.data.clear();
            seen.data.appendDb(info.data);
            // A fixed answer, which the signing path must hand back with its byte order reversed.
            info.signature = {1, 2, 3, 4};
            return 0;
        };
    }

    ScMinidriver card;
    std::vector<uint32_t> pinIds;
    std::string goodPin = "4711";
    std::string blockedPin = "0000";
    uint32_t attemptsLeft = 2;
    ScSigningInfo seen;
};

TEST_F(ScriptedCard, JsonRolesGiveTheirPinIds)
{
    RecordingLog log;
    goodPin = "1234";
    XString pins;
    pins.setFromUtf8("{\"user\":\"1234\",\" Admin \":\"1234\",\"4\":\"1234\",\"9\":\"1234\"}");
    // Role keys are trimmed and lower-cased, so " Admin " gives id 2. "user" gives 1, "4" gives 4
    // and "9" gives 1. Each PIN is tried once, in the object's order.
    EXPECT_TRUE(card.multiPinAuthenticate(pins, log));
    EXPECT_EQ(pinIds, (std::vector<uint32_t>{1, 2, 4, 1}));
    EXPECT_TRUE(has(log.data, "role=admin"));
    // None of the error, info or data lines may carry the PIN text.
    for (const auto *lines : {&log.errors, &log.infos, &log.data})
        for (const auto &l : *lines)
            EXPECT_EQ(l.find("1234"), std::string::npos) << l;
}

TEST_F(ScriptedCard, WrongPinWithNoAttemptsLeftFails)
{
    RecordingLog log;
    attemptsLeft = 0;
    XString pin;
    pin.setFromUtf8("{\"user\":\"9999\"}");
    // With a wrong PIN and no attempts left, the card is asked once and not asked again. The whole
    // call fails and leaves the card unauthenticated.
    EXPECT_FALSE(card.multiPinAuthenticate(pin, log));
    EXPECT_EQ(pinIds.size(), 1u); // tried once, not retried
    EXPECT_TRUE(has(log.errors, "Incorrect PIN."));
    EXPECT_TRUE(has(log.data, "numAttemptsRemaining=0"));
    EXPECT_TRUE(has(log.errors, "PIN authentication failed for the role."));
    EXPECT_FALSE(card.authenticated());

    RecordingLog blocked;
    // pinAuthenticate turns the card's blocked code into ScPinStatus::Blocked rather than into a
    // plain failure.
    EXPECT_EQ(card.pinAuthenticate(1, reinterpret_cast<const unsigned char *>("0000"), 4, blocked),
              ScPinStatus::Blocked);

    XString good;
    good.setFromUtf8("4711");
    // Text that is not JSON is taken as the user PIN, so success sets the authenticated role to 1.
    EXPECT_TRUE(card.multiPinAuthenticate(good, log));
    EXPECT_TRUE(card.authenticated());
    EXPECT_EQ(card.authenticatedRole(), 1u);
}

TEST_F(ScriptedCard, OlderCardsAuthenticateByUserName)
{
    // With authenticateEx cleared, multiPinAuthenticate falls back to authenticatePin, which
    // receives the role's user name instead of a PIN id.
    card.functions.authenticateEx = nullptr;
    std::vector<std::string> users;
    card.functions.authenticatePin = [&](const char *user, const unsigned char *, uint32_t, uint32_t &) -> uint32_t {
        users.emplace_back(user);
        return 0;
    };
    RecordingLog log;
    XString pins;
    pins.setFromUtf8("{\"admin\":\"1\",\"user\":\"2\"}");
    EXPECT_TRUE(card.multiPinAuthenticate(pins, log));
    EXPECT_EQ(users, (std::vector<std::string>{"admin", "user"}));
}

TEST_F(ScriptedCard, RsaKeyExchangeKeyServesASignatureRequest)
{
    card.rsaPaddingHash.setFromUtf8("SHA256");
    card.rsaPaddingScheme.setFromUtf8("PKCS");
    DataBuffer data, sig;
    data.appendStr("abc");
    RecordingLog log;
    // Container 0 has no signature key, so a "sig" request is served by the key-exchange key
    // (keySpec 1) and a warning is logged. The PKCS padding with SHA256 sets the card's hash id
    // and a padding type of 2.
    ASSERT_TRUE(card.scSignData(0, "sig", "sha256", data, sig, log));
    EXPECT_TRUE(has(log.infos, "Warning: This key container has only a key-exchange key, so it will be used."));
    EXPECT_EQ(seen.keySpec, 1u);
    EXPECT_EQ(seen.hashAlg, 0x800Cu);
    EXPECT_EQ(seen.paddingType, 2u);
    // The data was hashed with SHA-256 (FIPS 180-2 vector for "abc").
    EXPECT_EQ(hexOf(seen.data), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(hexOf(sig), "04030201"); // the card's little-endian signature, turned around

    card.rsaPaddingScheme.setFromUtf8("rsa-PSS");
    card.rsaPaddingHash.setFromUtf8("none");
    // With the PSS scheme and hash "none", the card gets padding type 4 and hash id 0, and the
    // data goes to it unhashed as the raw bytes of "abc".
    ASSERT_TRUE(card.scSignData(0, "kex", "none", data, sig, log));
    EXPECT_EQ(seen.paddingType, 4u);
    EXPECT_EQ(seen.hashAlg, 0u);
    EXPECT_EQ(hexOf(seen.data), "616263");
}

TEST_F(ScriptedCard, EccKeySpecFollowsTheKeyUsedAndItsSize)
{
    DataBuffer data, sig;
    data.appendStr("digest");
    RecordingLog log;
    // On container 1 the key spec follows the key asked for. "kex" picks the 384-bit key and "sig"
    // the 256-bit key. An ECC request carries no hash id and no padding.
    ASSERT_TRUE(card.scSignData(1, "kex", "none", data, sig, log));
    EXPECT_EQ(seen.keySpec, 7u); // AT_ECDHE_P384
    ASSERT_TRUE(card.scSignData(1, "sig", "none", data, sig, log));
    EXPECT_EQ(seen.keySpec, 3u); // AT_ECDSA_P256
    EXPECT_EQ(seen.hashAlg, 0u);
    EXPECT_EQ(seen.paddingType, 0u);
}

TEST_F(ScriptedCard, ContainerProblemsAndCardErrors)
{
    DataBuffer data, sig;
    data.appendStr("x");
    RecordingLog empty;
    // Container 2's lookup succeeds but finds no key, which is reported differently from a failed
    // lookup.
    EXPECT_FALSE(card.scSignData(2, "sig", "none", data, sig, empty));
    EXPECT_TRUE(has(empty.errors, "The key container exists but does not contain any keys."));
    RecordingLog missing;
    // Index 5 makes the scripted lookup return an error code, so no key information is read.
    EXPECT_FALSE(card.scSignData(5, "sig", "none", data, sig, missing));
    EXPECT_TRUE(has(missing.errors, "Unable to get information about the key container."));

    // A security-violation answer adds a hint about the PIN to the error and logs "Failed." as
    // info.
    card.functions.signData = [](ScSigningInfo &) -> uint32_t { return ScMinidriver::kScardSecurityViolation; };
    RecordingLog refused;
    EXPECT_FALSE(card.scSignData(1, "sig", "none", data, sig, refused));
    EXPECT_TRUE(has(refused.errors, "Did you forget to set the smartcard PIN?"));
    EXPECT_TRUE(has(refused.infos, "Failed."));

    // A missing signData entry is treated as no acquired context, and the card is never called.
    card.functions.signData = nullptr;
    RecordingLog noTable;
    EXPECT_FALSE(card.scSignData(1, "sig", "none", data, sig, noTable));
    EXPECT_TRUE(has(noTable.errors, "Must first AcquireContext."));
}

TEST_F(ScriptedCard, RsaSigningTakesTurnsAndGivesUpAfterTheWait)
{
    ScMinidriver::setPaddingWaitMs(200);
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    // A second object with the same containers. Its signData holds the RSA padding lock until
    // release is set.
    ScMinidriver first;
    first.functions.getContainerInfo = card.functions.getContainerInfo;
    first.functions.signData = [&](ScSigningInfo &info) -> uint32_t {
        entered.set_value();
        releaseFuture.wait();
        info.signature = {9};
        return 0;
    };
    DataBuffer data;
    data.appendStr("x");
    // The holder runs on its own thread. Waiting on entered guarantees the lock is taken before
    // the main thread tries to sign.
    auto holder = std::async(std::launch::async, [&] {
        DataBuffer sig;
        LogNull quiet;
        return first.scSignData(0, "kex", "none", data, sig, quiet);
    });
    entered.get_future().wait();

    RecordingLog log;
    DataBuffer sig;
    // This object must wait on the same process-wide lock, gives up after 200 ms, and never calls
    // its card, so seen.data stays empty.
    EXPECT_FALSE(card.scSignData(0, "kex", "none", data, sig, log));
    EXPECT_TRUE(has(log.errors, "Another thread may have been busy with RSA signing on a smart card."));
    EXPECT_TRUE(has(log.errors, "Timed out in thread safety wait."));
    EXPECT_TRUE(seen.data.getSize() == 0); // the card was never asked

    // EC signing does not wait for the lock.
    EXPECT_TRUE(card.scSignData(1, "sig", "none", data, sig, log));

    // Releasing lets the holder finish with success, which frees the lock for the RSA call that
    // follows.
    release.set_value();
    EXPECT_TRUE(holder.get());
    EXPECT_TRUE(card.scSignData(0, "kex", "none", data, sig, log)); // free again
    ScMinidriver::setPaddingWaitMs(10000);
}

TEST(ScMinidriverLogin, EveryTimeByOptionOrCardName)
{
    ScMinidriver card;
    LogNull log;
    // With no option and no card name, login is not needed every time.
    EXPECT_FALSE(card.needsLoginEveryTime(log));
    // The option is found inside a comma-separated list.
    log.setOptions("Foo, cardlogineverytime");
    EXPECT_TRUE(card.needsLoginEveryTime(log));
    LogNull plain;
    card.cardName.setString("IDPrime MD 840");
    EXPECT_TRUE(card.needsLoginEveryTime(plain));
    card.cardName.setString("idprime md 840");
    EXPECT_FALSE(card.needsLoginEveryTime(plain));
}

} // namespace
