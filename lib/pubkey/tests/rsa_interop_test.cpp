// RSA against openssl both ways: version 1.5 and PSS signatures, version 1.5 and OAEP
// encryption, for whole-octet moduli (2048 to 16,384 bits) and one of 8n+1 bits (openssl rounds odd
// sizes from 2048 up down).
#include "lib/core/DataBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/Pkcs1Encoding.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/pubkey/tests/RsaTestKeys.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;
using testsupport::runCommand;

std::string bytesOf(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }
const unsigned char *u8(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

class RsaInterop : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        if (GetParam() >= 8192) {
            // Keys this large take openssl minutes to make: made by it once, kept here.
            keyPath = std::string(VO_TEST_DATA_DIR) + "/rsa" + std::to_string(GetParam()) + ".pem";
        } else {
            keyPath = dir.file("key.pem");
            ASSERT_EQ(runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                                 std::to_string(GetParam()) + " -out '" + keyPath + "' 2>/dev/null")
                          .exit,
                      0);
        }
        const auto text = runCommand("openssl rsa -in '" + keyPath + "' -text -noout 2>/dev/null");
        ASSERT_TRUE(testkeys::loadOpensslText(text.out, key));
        ASSERT_EQ(key.getModulusBits(), static_cast<uint32_t>(GetParam()));
        hash = std::string(32, '\0');
        const std::string msg = "interop message";
        _voHash::hashToBytes(msg.data(), static_cast<uint32_t>(msg.size()), _voHash::kSha256,
                             reinterpret_cast<unsigned char *>(hash.data()));
        testsupport::writeFile(dir.file("hash.bin"), hash);
    }

    std::string pkeyutl(const std::string &args)
    {
        return "openssl pkeyutl -inkey '" + keyPath + "' " + args + " 2>/dev/null";
    }

    testsupport::TempDir dir{"rsa_interop"};
    std::string keyPath;
    rsa_key key;
    std::string hash;
};

const char *kPssOpts = "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:";

TEST_P(RsaInterop, SignaturesBothWays)
{
    struct Case {
        int padding;
        int salt;
        std::string opts;
    } cases[] = {{1, 0, "-pkeyopt digest:sha256"},
                 {3, 32, std::string(kPssOpts) + "32"},
                 {3, 0, std::string(kPssOpts) + "0"},
                 {3, 20, std::string(kPssOpts) + "20"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opts);
        // Theirs, checked here.
        ASSERT_EQ(runCommand(pkeyutl("-sign -in '" + dir.file("hash.bin") + "' -out '" + dir.file("theirs.sig") +
                                     "' " + c.opts))
                      .exit,
                  0);
        const std::string theirs = testsupport::readFile(dir.file("theirs.sig"));
        RecordingLog log;
        bool valid = false;
        EXPECT_TRUE(RsaOps::verifyHash(u8(theirs), static_cast<uint32_t>(theirs.size()), u8(hash), 32,
                                       _voHash::kSha256, c.padding, _voHash::kSha256, valid, key, 0, log));
        EXPECT_TRUE(valid);
        // Ours, checked there.
        DataBuffer ours;
        ASSERT_TRUE(RsaOps::padAndSignHash(u8(hash), 32, c.padding, _voHash::kSha256, c.salt, key, 1, true, ours, log));
        testsupport::writeFile(dir.file("ours.sig"), bytesOf(ours));
        EXPECT_EQ(runCommand(pkeyutl("-verify -in '" + dir.file("hash.bin") + "' -sigfile '" + dir.file("ours.sig") +
                                     "' " + c.opts + " >/dev/null"))
                      .exit,
                  0);
        // Without a salt, PSS is deterministic: the two must agree octet for octet.
        if (c.padding == 1 || c.salt == 0) {
            EXPECT_EQ(bytesOf(ours), theirs);
        }
    }
}

TEST_P(RsaInterop, EncryptionBothWays)
{
    const std::string secret = "a content-encryption key, 32 o.";
    testsupport::writeFile(dir.file("msg.bin"), secret);
    struct Case {
        int padding;
        int oaepHash;
        int mgfHash;
        std::string opts;
    } cases[] = {
        {1, 0, 0, "-pkeyopt rsa_padding_mode:pkcs1"},
        {2, _voHash::kSha1, _voHash::kSha1, "-pkeyopt rsa_padding_mode:oaep"},
        {2, _voHash::kSha256, _voHash::kSha256,
         "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"},
        {2, _voHash::kSha384, _voHash::kSha1,
         "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha384 -pkeyopt rsa_mgf1_md:sha1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opts);
        ASSERT_EQ(runCommand(pkeyutl("-encrypt -in '" + dir.file("msg.bin") + "' -out '" + dir.file("theirs.ct") +
                                     "' " + c.opts))
                      .exit,
                  0);
        const std::string theirs = testsupport::readFile(dir.file("theirs.ct"));
        RecordingLog log;
        DataBuffer plain, ours;
        ASSERT_TRUE(RsaOps::rsaDecryptPadded(u8(theirs), static_cast<uint32_t>(theirs.size()), nullptr, 0, c.oaepHash,
                                             c.mgfHash, c.padding, key, 1, plain, log));
        EXPECT_EQ(bytesOf(plain), secret);
        ASSERT_TRUE(RsaOps::rsaEncryptPadded(u8(secret), static_cast<uint32_t>(secret.size()), nullptr, 0, c.oaepHash,
                                             c.mgfHash, c.padding, key, 0, ours, log));
        testsupport::writeFile(dir.file("ours.ct"), bytesOf(ours));
        const auto back = runCommand(pkeyutl("-decrypt -in '" + dir.file("ours.ct") + "' " + c.opts));
        EXPECT_EQ(back.exit, 0);
        EXPECT_EQ(back.out, secret);
    }
}

// 8,192 and 16,384 bits: moduli, and for 16,384 the primes too, wider than 7,200 bits.
INSTANTIATE_TEST_SUITE_P(Sizes, RsaInterop, ::testing::Values(2048, 1537, 4096, 8192, 16384),
                         [](const ::testing::TestParamInfo<int> &info) { return "Bits" + std::to_string(info.param); });

} // namespace

} // namespace vorlane
