// RSA operations over fixed keys: signing and verifying, encryption, the private-key result
// check, the tolerances for reversed and short inputs, and the key's SSH pieces.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/Pkcs1Encoding.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/pubkey/tests/RsaTestKeys.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vorlane {

namespace {

using testsupport::RecordingLog;

class RsaOpsTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { ASSERT_TRUE(testkeys::loadOpensslText(GetParam(), key)); }

    std::vector<unsigned char> sha256Of(const std::string &text)
    {
        std::vector<unsigned char> h(32);
        _voHash::hashToBytes(text.data(), static_cast<uint32_t>(text.size()), _voHash::kSha256, h.data());
        return h;
    }

    rsa_key key;
};

TEST_P(RsaOpsTest, SignAndVerifyBothPaddings)
{
    const auto h = sha256Of("message");
    const auto other = sha256Of("other");
    for (int padding : {1, 3}) {
        RecordingLog log;
        DataBuffer sig;
        ASSERT_TRUE(RsaOps::padAndSignHash(h.data(), 32, padding, _voHash::kSha256, -1, key, 1, true, sig, log))
            << padding;
        EXPECT_EQ(sig.getSize(), key.getModulusBytes());
        bool valid = false;
        EXPECT_TRUE(RsaOps::verifyHash(sig.getData(), sig.getSize(), h.data(), 32, _voHash::kSha256, padding,
                                       _voHash::kSha256, valid, key, 0, log));
        EXPECT_TRUE(valid) << padding;
        RecordingLog wrongLog;
        const bool ran = RsaOps::verifyHash(sig.getData(), sig.getSize(), other.data(), 32, _voHash::kSha256,
                                            padding, _voHash::kSha256, valid, key, 0, wrongLog);
        EXPECT_FALSE(valid);
        // Version 1.5 reports a mismatch as a completed check; PSS as a failure.
        EXPECT_EQ(ran, padding == 1);
        if (padding == 1) {
            EXPECT_TRUE(wrongLog.hasError("Hashes do not match!"));
        }
    }
    RecordingLog log;
    DataBuffer sig;
    ASSERT_TRUE(RsaOps::signPss(h.data(), 32, key, _voHash::kSha256, 20, sig, log));
    EXPECT_TRUE(RsaOps::verifyRsaPss(sig.getData(), sig.getSize(), h.data(), 32, _voHash::kSha256, _voHash::kSha256,
                                     key, log));
    EXPECT_TRUE(RsaOps::unsignSslSig(sig.getData(), sig.getSize(), h.data(), 32, key, 3, _voHash::kSha256, sig, log));
}

// A PSS signature with zero octets in front is another octet string for the same number: it
// is refused by every PSS verifier; the k-octet one and one missing a leading zero pass.
TEST_P(RsaOpsTest, PssSignatureLongerThanTheModulusIsRefused)
{
    const auto h = sha256Of("longer");
    RecordingLog log;
    DataBuffer sig, longer;
    ASSERT_TRUE(RsaOps::signPss(h.data(), 32, key, _voHash::kSha256, 32, sig, log));
    longer.appendByte(0);
    longer.appendDb(sig);
    EXPECT_TRUE(RsaOps::verifyRsaPss(sig.getData(), sig.getSize(), h.data(), 32, _voHash::kSha256, _voHash::kSha256,
                                     key, log));
    RecordingLog refused;
    EXPECT_FALSE(RsaOps::verifyRsaPss(longer.getData(), longer.getSize(), h.data(), 32, _voHash::kSha256,
                                      _voHash::kSha256, key, refused));
    EXPECT_TRUE(refused.hasError("Signature longer than the modulus."));
    bool valid = true;
    EXPECT_FALSE(RsaOps::verifyHash(longer.getData(), longer.getSize(), h.data(), 32, _voHash::kSha256, 3,
                                    _voHash::kSha256, valid, key, 0, log));
    EXPECT_FALSE(valid);
    DataBuffer out;
    EXPECT_FALSE(RsaOps::unsignSslSig(longer.getData(), longer.getSize(), h.data(), 32, key, 3, _voHash::kSha256, out,
                                      log));
}

TEST_P(RsaOpsTest, ReversedSignatureVerifiesExceptOverSsh)
{
    const auto h = sha256Of("reversed");
    RecordingLog log;
    DataBuffer sig, flipped;
    ASSERT_TRUE(RsaOps::padAndSignHash(h.data(), 32, 1, _voHash::kSha256, 0, key, 1, true, sig, log));
    flipped.appendWithOrder(sig.getData(), sig.getSize(), true);
    bool valid = false;
    EXPECT_TRUE(RsaOps::verifyHash(flipped.getData(), flipped.getSize(), h.data(), 32, _voHash::kSha256, 1, 0, valid,
                                   key, 0, log));
    EXPECT_TRUE(valid);
    EXPECT_TRUE(RsaOps::verifyHashSsh(sig.getData(), sig.getSize(), h.data(), 32, valid, key, log));
    EXPECT_TRUE(valid);
    valid = true;
    const bool ssh = RsaOps::verifyHashSsh(flipped.getData(), flipped.getSize(), h.data(), 32, valid, key, log);
    EXPECT_FALSE(ssh && valid);
}

TEST_P(RsaOpsTest, DigestInfoAlgorithmIsCompared)
{
    // The right 32 digest octets under another algorithm's identifier do not verify: the whole
    // DigestInfo must be the one of the hash the caller expects.
    const auto h = sha256Of("any");
    for (int named : {_voHash::kSha1, _voHash::kSha3_256, _voHash::kSha256}) {
        RecordingLog log;
        DataBuffer info, block, sig;
        ASSERT_TRUE(RsaDigestInfo::encode(named, h.data(), 32, info));
        ASSERT_TRUE(
            Pkcs1Encoding::Pkcs1_5_encode(info.getData(), info.getSize(), 1, key.getModulusBits(), block, log));
        ASSERT_TRUE(RsaOps::rsaExptmod(block.getData(), block.getSize(), 1, key, true, sig, log));
        bool valid = !(named == _voHash::kSha256);
        EXPECT_TRUE(RsaOps::verifyHash(sig.getData(), sig.getSize(), h.data(), 32, _voHash::kSha256, 1, 0, valid,
                                       key, 0, log));
        EXPECT_EQ(valid, named == _voHash::kSha256) << named;
        valid = !(named == _voHash::kSha256);
        EXPECT_TRUE(RsaOps::verifyHashSsh(sig.getData(), sig.getSize(), h.data(), 32, valid, key, log));
        EXPECT_EQ(valid, named == _voHash::kSha256) << named;
        if (named != _voHash::kSha256) {
            EXPECT_TRUE(log.hasError("The DigestInfo is not the one of the expected hash algorithm."));
        }
    }
}

TEST_P(RsaOpsTest, EncryptDecryptAndTheirTolerances)
{
    const std::string secret = "premaster secret of 48 octets, more or less....";
    const auto *m = reinterpret_cast<const unsigned char *>(secret.data());
    const uint32_t k = key.getModulusBytes();
    for (int padding : {1, 2}) {
        RecordingLog log;
        DataBuffer ct, pt;
        ASSERT_TRUE(RsaOps::rsaEncryptPadded(m, static_cast<uint32_t>(secret.size()), nullptr, 0, _voHash::kSha1,
                                             _voHash::kSha1, padding, key, 0, ct, log));
        EXPECT_EQ(ct.getSize(), k);
        // Asked for SHA-256 OAEP, the SHA-1 block is still found through the retry list.
        ASSERT_TRUE(RsaOps::rsaDecryptPadded(ct.getData(), k, nullptr, 0, _voHash::kSha256, _voHash::kSha256, padding,
                                             key, 1, pt, log))
            << padding;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(pt.getData()), pt.getSize()), secret);
    }
    RecordingLog log;
    DataBuffer out;
    // No ciphertext is a failure, not an empty message; an empty message encrypted is one.
    for (int padding : {1, 2}) {
        EXPECT_FALSE(RsaOps::rsaDecryptPadded(nullptr, 0, nullptr, 0, 0, 0, padding, key, 1, out, log));
        EXPECT_FALSE(RsaOps::rsaDecryptPadded(m, 0, nullptr, 0, 0, 0, padding, key, 1, out, log));
        EXPECT_TRUE(log.hasError("Nothing to RSA decrypt."));
        DataBuffer ct;
        ASSERT_TRUE(RsaOps::rsaEncryptPadded(m, 0, nullptr, 0, _voHash::kSha1, _voHash::kSha1, padding, key, 0, ct,
                                             log))
            << padding;
        EXPECT_TRUE(RsaOps::rsaDecryptPadded(ct.getData(), ct.getSize(), nullptr, 0, _voHash::kSha1, _voHash::kSha1,
                                             padding, key, 1, out, log))
            << padding;
    }
    EXPECT_EQ(out.getSize(), 0u);
    const auto shortInput = std::vector<unsigned char>(k - 3, 1);
    EXPECT_FALSE(RsaOps::rsaDecryptPadded(shortInput.data(), k - 3, nullptr, 0, 0, 0, 1, key, 1, out, log));
    EXPECT_TRUE(log.hasError("Input length not equal to modulus length"));
}

TEST_P(RsaOpsTest, FailedDecryptionSaysTheSameAndShowsNothing)
{
    // Random ciphertexts decrypt to garbage with different faults; all must look alike.
    for (int i = 0; i < 8; ++i) {
        std::vector<unsigned char> ct(key.getModulusBytes(), static_cast<unsigned char>(17 * i + 1));
        ct[0] = 0x01;
        RecordingLog log;
        DataBuffer out;
        EXPECT_FALSE(RsaOps::rsaDecryptPadded(ct.data(), static_cast<uint32_t>(ct.size()), nullptr, 0, 0, 0, 1, key,
                                              1, out, log));
        EXPECT_EQ(log.errors, std::vector<std::string>{"Invalid PKCS v1.5 padding."});
        EXPECT_FALSE(log.hasDataTag("Packet"));
        EXPECT_EQ(out.getSize(), 0u);
    }
}

TEST_P(RsaOpsTest, TlsPremasterDecryptsOrFallsBackAlike)
{
    std::vector<unsigned char> secret(48), fallback(48);
    for (size_t i = 0; i < 48; ++i) {
        secret[i] = static_cast<unsigned char>(i * 7 + 1);
        fallback[i] = static_cast<unsigned char>(0xF0 ^ i);
    }
    secret[0] = fallback[0] = 3;
    secret[1] = fallback[1] = 3;
    const uint32_t k = key.getModulusBytes();
    auto encrypt = [&](const std::vector<unsigned char> &m) {
        RecordingLog log;
        DataBuffer ct;
        EXPECT_TRUE(RsaOps::rsaEncryptPadded(m.data(), static_cast<uint32_t>(m.size()), nullptr, 0, 0, 0, 1, key, 0,
                                             ct, log));
        return std::vector<unsigned char>(ct.getData(), ct.getData() + ct.getSize());
    };
    auto otherVersion = secret;
    otherVersion[1] = 1;
    const std::vector<unsigned char> longer(49, 3);
    std::vector<unsigned char> garbage(k, 0x35);
    garbage[0] = 0;
    struct Case {
        const char *name;
        std::vector<unsigned char> ct;
        bool taken;
    } cases[] = {
        {"the secret", encrypt(secret), true},
        {"another version", encrypt(otherVersion), false},
        {"49 octets", encrypt(longer), false},
        {"not a padded block", garbage, false},
    };
    for (const Case &c : cases) {
        RecordingLog log;
        std::vector<unsigned char> out(48, 0);
        ASSERT_TRUE(RsaOps::decryptTlsPremaster(c.ct.data(), static_cast<uint32_t>(c.ct.size()), key,
                                                fallback.data(), out.data(), log))
            << c.name;
        EXPECT_EQ(out, c.taken ? secret : fallback) << c.name;
        // Whichever it was, the log says nothing about it.
        EXPECT_TRUE(log.errors.empty()) << c.name;
    }
    // What is public fails outright and leaves out alone: a block too short, one not below n,
    // a key without its private half.
    RecordingLog log;
    std::vector<unsigned char> out(48, 0x11);
    const std::vector<unsigned char> tooShort(k - 3, 1), allOnes(k, 0xFF);
    EXPECT_FALSE(RsaOps::decryptTlsPremaster(tooShort.data(), k - 3, key, fallback.data(), out.data(), log));
    EXPECT_TRUE(log.hasError("Input length not equal to modulus length"));
    EXPECT_FALSE(RsaOps::decryptTlsPremaster(allOnes.data(), k, key, fallback.data(), out.data(), log));
    rsa_key pub;
    ASSERT_TRUE(pub.setPublic(key.n, key.e));
    const auto ct = encrypt(secret);
    EXPECT_FALSE(RsaOps::decryptTlsPremaster(ct.data(), k, pub, fallback.data(), out.data(), log));
    EXPECT_TRUE(log.hasError("Private key required, but not provided"));
    EXPECT_EQ(out, std::vector<unsigned char>(48, 0x11));
}

TEST_P(RsaOpsTest, KeyChoiceAndRangeChecks)
{
    rsa_key pub;
    ASSERT_TRUE(pub.setPublic(key.n, key.e));
    const auto h = sha256Of("x");
    RecordingLog log;
    DataBuffer sig;
    EXPECT_FALSE(RsaOps::padAndSignHash(h.data(), 32, 1, _voHash::kSha256, 0, pub, 1, true, sig, log));
    EXPECT_TRUE(log.hasError("Private key required, but not provided"));
    EXPECT_FALSE(RsaOps::padAndSignHash(h.data(), 20, 1, _voHash::kRipemd160, 0, key, 1, true, sig, log));
    EXPECT_TRUE(log.hasError("No OID available for selected hash algorithm"));
    EXPECT_TRUE(RsaOps::padAndSignHash(h.data(), 20, 3, _voHash::kRipemd160, 0, key, 1, true, sig, log));
    // n itself is out of range.
    DataBuffer nBytes, out;
    mp_int::toBigEndianBytes(key.n, nBytes);
    EXPECT_FALSE(RsaOps::rsaExptmod(nBytes.getData(), nBytes.getSize(), 0, key, false, out, log));
}

TEST_P(RsaOpsTest, DamagedKeyIsCaughtByTheResultCheck)
{
    // A wrong CRT exponent gives a wrong signature from which the primes would follow.
    rsa_key damaged;
    damaged.copyFrom(key);
    ASSERT_TRUE(damaged.dP.addSmall(2));
    const auto h = sha256Of("fault");
    RecordingLog log;
    DataBuffer sig;
    EXPECT_FALSE(RsaOps::padAndSignHash(h.data(), 32, 1, _voHash::kSha256, 0, damaged, 1, true, sig, log));
    EXPECT_TRUE(log.hasError("RSA private-key result check failed"));
    EXPECT_EQ(sig.getSize(), 0u);
}

TEST_P(RsaOpsTest, NumbersChangedInPlaceAreUsedAfresh)
{
    // The key keeps per-number constants from its first use; numbers assigned straight into it
    // afterwards (no setter, so nothing is reset) must still be the ones used.
    const auto h = sha256Of("changed");
    RecordingLog log;
    DataBuffer sig;
    ASSERT_TRUE(RsaOps::padAndSignHash(h.data(), 32, 1, _voHash::kSha256, 0, key, 1, true, sig, log));
    rsa_key other;
    ASSERT_TRUE(testkeys::loadOpensslText(GetParam() == testkeys::kKey1024 ? testkeys::kKey1025 : testkeys::kKey1024,
                                          other));
    key.n = other.n;
    key.p = other.p;
    key.q = other.q;
    key.d = other.d;
    key.dP = other.dP;
    key.dQ = other.dQ;
    key.qInv = other.qInv;
    key.setModulusBits(other.getModulusBits());
    ASSERT_TRUE(RsaOps::padAndSignHash(h.data(), 32, 1, _voHash::kSha256, 0, key, 1, true, sig, log));
    bool valid = false;
    EXPECT_TRUE(RsaOps::verifyHash(sig.getData(), sig.getSize(), h.data(), 32, _voHash::kSha256, 1, 0, valid, other,
                                   0, log));
    EXPECT_TRUE(valid);
}

TEST_P(RsaOpsTest, SetFromPrimesRebuildsTheKey)
{
    rsa_key rebuilt;
    ASSERT_TRUE(rebuilt.setFromPrimes(key.p, key.q, 65537, key.d, key.qInv));
    for (auto pair : {std::make_pair(&rebuilt.n, &key.n), std::make_pair(&rebuilt.dP, &key.dP),
                      std::make_pair(&rebuilt.dQ, &key.dQ)})
        EXPECT_EQ(mp_cmp(pair.first->raw(), pair.second->raw()), MP_EQ);
    StringBuffer fp;
    ASSERT_TRUE(rebuilt.toSshFingerprint(fp));
    const std::string text = fp.getString();
    const std::string prefix = "ssh-rsa " + std::to_string(key.getModulusBits()) + " ";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(text.size(), prefix.size() + 47);
}

TEST_P(RsaOpsTest, OneKeySignsOnSeveralThreads)
{
    // The blinding pair lives in the key: threads sharing a key must each get a sound pair.
    const auto h = sha256Of("threads");
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                RecordingLog log;
                DataBuffer sig;
                bool valid = false;
                if (RsaOps::padAndSignHash(h.data(), 32, 1, _voHash::kSha256, 0, key, 1, true, sig, log) &&
                    RsaOps::verifyHash(sig.getData(), sig.getSize(), h.data(), 32, _voHash::kSha256, 1, 0, valid, key,
                                       0, log) &&
                    valid)
                    ++good;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(good.load(), 160);
}

INSTANTIATE_TEST_SUITE_P(Keys, RsaOpsTest, ::testing::Values(testkeys::kKey1024, testkeys::kKey1025),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.index == 0 ? "Bits1024" : "Bits1025");
                         });

TEST(SshMpInt, LengthsAndLeadingZero)
{
    mp_int v;
    DataBuffer out;
    ASSERT_TRUE(v.setFromDecimal("65537"));
    ASSERT_TRUE(sshAppendMpInt(v, out));
    EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()), "00000003010001");
    out.clear();
    ASSERT_TRUE(v.setFromDecimal("128"));
    ASSERT_TRUE(sshAppendMpInt(v, out));
    EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()), "000000020080");
    out.clear();
    ASSERT_TRUE(v.setFromDecimal("0"));
    ASSERT_TRUE(sshAppendMpInt(v, out));
    EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()), "0000000100");
}

} // namespace

} // namespace vorlane
