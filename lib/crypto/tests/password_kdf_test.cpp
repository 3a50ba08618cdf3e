/*
 * Checks PBKDF2 against published vectors, PBKDF1 against a SHA-1 chain built by hand, and the
 * PBES2, PBES1 and triple-DES password schemes for round trips and refusals. Inputs are wrapped
 * with BufferOf and results are compared as hex through hexOf. A RecordingLog is used where the
 * exact error message matters, and LogNull is used elsewhere.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/PasswordKdf.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;
using vorlane::testsupport::toHex;

namespace {

using vorlane::testsupport::BufferOf;

using vorlane::testsupport::hexOf;

} // namespace

TEST(Pbkdf2, PublishedVectors)
{
    // RFC 6070 (HMAC-SHA-1) and RFC 7914 section 11 (HMAC-SHA-256).
    struct Case {
        std::string password, salt;
        const char *hash;
        uint32_t iterations, length;
        const char *expected;
    } cases[] = {
        {"password", "salt", "sha1", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", "sha1", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", "sha1", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", "sha1", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), "sha1", 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
        {"passwd", "salt", "sha256", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd"
         "509112041d3a19783"},
        {"password", "salt", "no-such-hash", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", "sha1", 0, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", "sha1", 1, 0, ""},
    };
    // The last three rows expect an unknown hash name to give the SHA-1 result, zero iterations to
    // act as one and a zero length to give no bytes. Each of these calls still returns true.
    for (const Case &c : cases) {
        DataBuffer out;
        LogNull log;
        EXPECT_TRUE(Pbkdf2_bin(BufferOf(c.password), c.hash, BufferOf(c.salt), c.iterations, c.length, out, log));
        EXPECT_EQ(hexOf(out), c.expected) << c.password << " " << c.iterations;
    }
    DataBuffer text;
    LogNull log;
    // The text-password entry point must agree with Pbkdf2_bin on the same bytes, here the
    // two-iteration SHA-1 row.
    Pbkdf2("password", "sha1", BufferOf("salt"), 2, 20, text, log);
    EXPECT_EQ(hexOf(text), "ea600e44311f192490414fa62d3027f05da0c066");
}

TEST(Pbkdf1, IteratedDigestCutToTheKeyLength)
{
    // SHA-1("password" "salt") = c88e9c67041a74e0357befdff93f87dde0904214, hashed again for two rounds.
    DataBuffer out;
    // Only the first 16 of SHA-1's 20 digest bytes are kept.
    Pbkdf1("password", "sha1", BufferOf("salt"), 1, 16, out);
    EXPECT_EQ(hexOf(out), "c88e9c67041a74e0357befdff93f87dd");
    // Zero iterations act as one. A request for 24 bytes still yields only the 20 bytes of one
    // digest.
    Pbkdf1("password", "sha1", BufferOf("salt"), 0, 24, out);
    EXPECT_EQ(hexOf(out), "c88e9c67041a74e0357befdff93f87dde0904214");
    // Two iterations must equal the SHA-1 of the one-round digest, which is rebuilt by hand below
    // with hashToBuffer.
    Pbkdf1("password", "sha1", BufferOf("salt"), 2, 20, out);
    DataBuffer once, twice;
    _voHash::hashToBuffer("passwordsalt", 12, _voHash::kSha1, once);
    _voHash::hashToBuffer(once.getData(), once.getSize(), _voHash::kSha1, twice);
    EXPECT_EQ(hexOf(out), hexOf(twice));
}

TEST(PasswordEncryption, Pbes2RoundTripAndRefusals)
{
    BufferOf salt("12345678"), iv("abcdefghijklmnop"), plain("secret key bytes!");
    DataBuffer encrypted, decrypted;
    LogNull log;
    // Algorithm IDs 2, 777 and 8 are paired with key sizes 256, 192 and 128 bits. Only ID 2 gets a
    // 16-byte IV; the other two get 8 bytes.
    for (int32_t alg : {2, 777, 8}) {
        int32_t bits = alg == 2 ? 256 : alg == 777 ? 192 : 128;
        BufferOf ivUsed(alg == 2 ? "abcdefghijklmnop" : "abcdefgh");
        ASSERT_TRUE(pbes2Encrypt("pw", "sha256", alg, bits, 128, salt, 1000, ivUsed, plain, encrypted, log)) << alg;
        ASSERT_TRUE(pbes2Decrypt("pw", "sha256", alg, bits, 128, salt, 1000, ivUsed, encrypted, decrypted, log));
        EXPECT_TRUE(decrypted.equalsDb(plain)) << alg;
        EXPECT_FALSE(pbes2Decrypt("wrong", "sha256", alg, bits, 128, salt, 1000, ivUsed, encrypted, decrypted, log) &&
                     decrypted.equalsDb(plain));
    }
    RecordingLog rec;
    // ID 9999 is refused in both PBES2 directions, and ID 2 is refused by PBES1. Each refusal logs
    // its own message.
    EXPECT_FALSE(pbes2Decrypt("pw", "sha1", 9999, 128, 0, salt, 1, iv, plain, decrypted, rec));
    EXPECT_TRUE(rec.hasError("Encryption algorithm ID is invalid for PBES2 decrypt"));
    EXPECT_FALSE(pbes2Encrypt("pw", "sha1", 9999, 128, 0, salt, 1, iv, plain, decrypted, rec));
    EXPECT_TRUE(rec.hasError("Encryption algorithm ID is invalid for PBES2 encrypt"));
    EXPECT_FALSE(pbes1Decrypt("pw", "md5", 2, salt, 1, plain, decrypted, rec));
    EXPECT_TRUE(rec.hasError("Encryption algorithm ID is invalid for PBES1 decrypt"));
}

TEST(PasswordEncryption, TripleDesSchemeRefusesBadSaltsAndCounts)
{
    // Salts one byte short and one byte long are both refused with the same message.
    for (const char *salt : {"1234567", "123456789"}) {
        RecordingLog log;
        DataBuffer out;
        EXPECT_FALSE(PBEWithMD5AndTripleDES_decrypt("pw", BufferOf(salt), 10, BufferOf("12345678"), out, log));
        EXPECT_TRUE(log.hasError("Salt must be 8 bytes."));
    }
    RecordingLog log;
    DataBuffer out;
    // An iteration count of zero is refused even with a valid 8-byte salt.
    EXPECT_FALSE(PBEWithMD5AndTripleDES_decrypt("pw", BufferOf("12345678"), 0, BufferOf("12345678"), out, log));
}
