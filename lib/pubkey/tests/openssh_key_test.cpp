// OpenSSH key file refusals and the legacy PEM pass-phrase derivation.
#include "lib/core/DataBuffer.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/SshWire.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;

// Packs s as one SSH wire string through sshPackDb; every field of the key files and blobs below
// is built with it.
void packString(const std::string &s, DataBuffer &out)
{
    DataBuffer d;
    d.append(s.data(), static_cast<uint32_t>(s.size()));
    sshPackDb(d, out);
}

// A key file header with the given cipher and KDF "none", one public blob and a section.
void keyFile(const std::string &cipher, const std::string &section, DataBuffer &out)
{
    // Fifteen octets: the fourteen magic characters plus the literal's terminating NUL, which the
    // OpenSSH key format places after the magic.
    out.append("openssh-key-v1", 15);
    packString(cipher, out);
    // KDF "none" with an empty options string, so the empty pass phrase the tests pass is enough
    // to reach the private section.
    packString("none", out);
    packString("", out);
    // One key, so exactly one public blob follows and then the private section as a single string.
    out.appendUint32Be(1);
    DataBuffer pub;
    packString("ssh-rsa", pub);
    packString("xx", pub);
    sshPackDb(pub, out);
    // The section is one length-prefixed string, so its own length bounds what the parser can read
    // as checkints and key data.
    packString(section, out);
}

TEST(OpenSshKey, Refusals)
{
    // "1234" is four octets, too few for two 32-bit checkints, while "12345678" yields checkints
    // "1234" and "5678", which differ; goodMagic false replaces the whole file with text whose
    // magic differs only in its last character.
    struct Case {
        const char *name;
        std::string cipher, section;
        bool goodMagic;
        const char *error;
    } cases[] = {
        {"magic", "none", "", false, "Key must begin with 'openssh-key-v1'"},
        {"cipher", "rot13", "12345678", true, "Unrecognized openssh cipher name"},
        {"checkints missing", "none", "1234", true, "checkints not present."},
        {"checkints differ", "none", "12345678", true, "checkint's are not equal."},
    };
    for (const Case &c : cases) {
        DataBuffer bytes;
        if (c.goodMagic)
            keyFile(c.cipher, c.section, bytes);
        else
            bytes.append("openssh-key-v0 and more", 23);
        _voPublicKey key;
        RecordingLog log;
        EXPECT_FALSE(loadOpenSshKeyV1(key, bytes, "", log)) << c.name;
        EXPECT_TRUE(log.hasError(c.error)) << c.name;
        // A refusal must leave key empty, whichever stage rejected the file.
        EXPECT_TRUE(key.isEmpty());
    }
    // Only the sizes are checked here: chacha20-poly1305 takes a 64-octet key and no IV, and for
    // aes256-gcm just the 12-octet IV is compared.
    uint32_t keyLen = 0, ivLen = 0;
    RecordingLog log;
    ASSERT_TRUE(openSshCipherSizes("3des-cbc", keyLen, ivLen, log));
    EXPECT_EQ(keyLen, 24u);
    EXPECT_EQ(ivLen, 8u);
    ASSERT_TRUE(openSshCipherSizes("chacha20-poly1305@openssh.com", keyLen, ivLen, log));
    EXPECT_EQ(keyLen, 64u);
    EXPECT_EQ(ivLen, 0u);
    ASSERT_TRUE(openSshCipherSizes("aes256-gcm@openssh.com", keyLen, ivLen, log));
    EXPECT_EQ(ivLen, 12u);
}

TEST(OpenSshKey, DamagedKeyBlobsAreRefused)
{
    // Two equal 32-bit checkints, so each case passes the checkint comparison and fails inside the
    // key blob instead.
    const std::string check = "\x01\x02\x03\x04\x01\x02\x03\x04";
    // Joins the fields as SSH strings into one std::string so it can be appended after check to
    // form the private section.
    auto blob = [](std::initializer_list<std::string> fields) {
        DataBuffer b;
        for (const std::string &f : fields)
            packString(f, b);
        return std::string(reinterpret_cast<const char *>(b.getData()), b.getSize());
    };
    const std::string zero32(32, '\0');
    struct Case {
        const char *name;
        std::string section;
        const char *error;
    } cases[] = {
        // The public key is not the one of the seed.
        {"ed25519 pair", check + blob({"ssh-ed25519", zero32, zero32 + zero32}),
         "The ed25519 public key does not belong to the private key."},
        {"ed25519 size", check + blob({"ssh-ed25519", std::string(31, 'a'), zero32}),
         "ed25519 public key size not equal to 32."},
        // y is not g^x mod p (p = 23, q = 11, g = 4, y = 5, x = 3: 4^3 mod 23 = 18).
        {"dsa numbers", check + blob({"ssh-dss", "\x17", "\x0b", "\x04", "\x05", "\x03"}),
         "The DSA private key does not match its public key."},
        {"dsa truncated", check + blob({"ssh-dss", "\x17", "\x0b"}), "Parse failure."},
        {"ecdsa truncated", check + blob({"ecdsa-sha2-nistp256", "nistp256"}), "Parse failure."},
    };
    // Each damaged section goes into an otherwise valid unencrypted file and must be refused with
    // its own error and an empty key.
    for (const Case &c : cases) {
        DataBuffer bytes;
        keyFile("none", c.section, bytes);
        _voPublicKey key;
        RecordingLog log;
        EXPECT_FALSE(loadOpenSshKeyV1(key, bytes, "", log)) << c.name;
        EXPECT_TRUE(log.hasError(c.error)) << c.name;
        EXPECT_TRUE(key.isEmpty()) << c.name;
    }
}

TEST(OpenSshPassword, LegacyPemDerivation)
{
    // openssl enc -aes-256-cbc -md md5 -P -S 0102030405060708 -pass pass:secret
    RecordingLog log;
    DataBuffer iv, key;
    // Ten octets, while the openssl command above uses only the first eight as salt; the expected
    // key is the one openssl derives from those eight.
    const unsigned char salt[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    iv.append(salt, sizeof salt);
    ASSERT_TRUE(setOpenSshPassword("secret", key, iv, log));
    EXPECT_EQ(testsupport::toHex(key.getData(), key.getSize()),
              "c9e5a1bd216dbe1317e230cef48f38ee7f0e17ad64022144bccec4a1aa2879ab");
    // Seven octets, one fewer than the salt needs, is refused with the DEK-Info error.
    iv.clear();
    iv.append(salt, 7);
    EXPECT_FALSE(setOpenSshPassword("secret", key, iv, log));
    EXPECT_TRUE(log.hasError("No IV found in DEK-Info header."));
}

} // namespace

} // namespace vorlane
