// OpenSSH private keys from ssh-keygen load (plain and with a pass phrase, in each cipher we
// read); the loaded key, written as PEM, gives ssh-keygen -y the same public key.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;
using testsupport::runCommand;

// The public key line without its comment.
std::string publicOf(const std::string &path)
{
    const auto r = runCommand("ssh-keygen -y -P '' -f '" + path + "' 2>/dev/null | cut -d' ' -f1,2");
    return r.exit == 0 ? r.out : "(failed)";
}

// The binary body of an "OPENSSH PRIVATE KEY" file.
void keyFileBody(const std::string &path, DataBuffer &bytes)
{
    const auto body = runCommand("sed '1d;$d' '" + path + "' | base64 -d");
    bytes.clear();
    bytes.append(body.out.data(), static_cast<uint32_t>(body.out.size()));
}

TEST(OpenSshKeyInterop, SshKeygenKeysLoadAndOurPemLoadsThere)
{
    if (!testsupport::haveCommand("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen (openssh-client) is not installed";
    testsupport::TempDir dir("openssh");
    struct Case {
        const char *name;
        std::string keygenArgs, pass;
    } cases[] = {{"plain", "-N ''", ""},
                 {"aes256-ctr", "-N 'pass phrase' -a 4", "pass phrase"},
                 {"aes128-cbc", "-N 'p' -a 2 -Z aes128-cbc", "p"},
                 {"3des-cbc", "-N 'p' -a 2 -Z 3des-cbc", "p"},
                 {"aes256-gcm", "-N 'p' -a 2 -Z aes256-gcm@openssh.com", "p"},
                 {"chacha20-poly1305", "-N 'p' -a 2 -Z chacha20-poly1305@openssh.com", "p"}};
    // One RSA key is made (the costly part); ssh-keygen writes it again in each case's form.
    const std::string made = dir.file("id_made");
    ASSERT_EQ(runCommand("ssh-keygen -q -t rsa -b 2048 -C 'a comment' -N '' -f '" + made + "' >/dev/null 2>&1").exit, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string keyFile = dir.file(std::string("id_") + c.name);
        ASSERT_EQ(runCommand("cp -p '" + made + "' '" + keyFile + "' && cp -p '" + made + ".pub' '" + keyFile +
                             ".pub' && ssh-keygen -q -p -P '' " + c.keygenArgs + " -f '" + keyFile + "' >/dev/null 2>&1")
                      .exit,
                  0);
        DataBuffer bytes;
        keyFileBody(keyFile, bytes);
        _voPublicKey key;
        RecordingLog log;
        ASSERT_TRUE(loadOpenSshKeyV1(key, bytes, c.pass.c_str(), log));
        EXPECT_TRUE(key.isPrivate());
        EXPECT_STREQ(key.comment().getString(), "a comment");
        for (bool ownForm : {false, true}) {
            StringBuffer pem;
            ASSERT_TRUE(key.toPrivateKeyPem(ownForm, pem, log));
            const std::string ours = dir.file("ours.pem");
            ASSERT_TRUE(testsupport::writeFile(ours, std::string(pem.getString())));
            ::chmod(ours.c_str(), 0600);
            EXPECT_EQ(publicOf(ours), runCommand("cut -d' ' -f1,2 '" + keyFile + ".pub'").out);
        }
        if (!c.pass.empty()) {
            _voPublicKey wrong;
            RecordingLog wrongLog;
            EXPECT_FALSE(loadOpenSshKeyV1(wrong, bytes, "wrong", wrongLog));
            // The AEAD ciphers refuse a wrong key at their tag, the others at the check integers.
            EXPECT_TRUE(wrongLog.hasError("checkint's are not equal.") ||
                        wrongLog.hasError("Failed to decrypt private keys."));
            EXPECT_TRUE(wrong.isEmpty());
        }
    }
}

TEST(OpenSshKeyInterop, EveryKeyKindBothWaysWithAndWithoutPassPhrase)
{
    if (!testsupport::haveCommand("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen (openssh-client) is not installed";
    testsupport::TempDir dir("openssh_kinds");
    const struct {
        const char *args;
        int kind;
    } kinds[] = {{"-t ed25519", _voPublicKey::kEd25519}, {"-t ecdsa -b 256", _voPublicKey::kEcc},
                 {"-t ecdsa -b 384", _voPublicKey::kEcc},  {"-t ecdsa -b 521", _voPublicKey::kEcc},
                 {"-t dsa", _voPublicKey::kDsa},           {"-t rsa -b 2048", _voPublicKey::kRsa}};
    for (const auto &k : kinds) {
        for (const char *pass : {"", "open sesame"}) {
            SCOPED_TRACE(std::string(k.args) + " pass '" + pass + "'");
            const std::string keyFile = dir.file("id_key");
            runCommand("rm -f '" + keyFile + "' '" + keyFile + ".pub'");
            ASSERT_EQ(runCommand("ssh-keygen -q " + std::string(k.args) + " -a 4 -C 'kind test' -N '" + pass +
                                 "' -f '" + keyFile + "' >/dev/null 2>&1")
                          .exit,
                      0);
            const std::string theirPublic = runCommand("cut -d' ' -f1,2 '" + keyFile + ".pub'").out;
            DataBuffer bytes;
            keyFileBody(keyFile, bytes);
            _voPublicKey key;
            RecordingLog log;
            ASSERT_TRUE(loadOpenSshKeyV1(key, bytes, pass, log)) << (log.errors.empty() ? "" : log.errors.back());
            EXPECT_EQ(key.getKeyTypeId(), k.kind);
            EXPECT_TRUE(key.isPrivate());
            EXPECT_STREQ(key.comment().getString(), "kind test");
            DataBuffer blob;
            ASSERT_TRUE(keyToPublicKeyBlob(key, blob, log));
            StringBuffer blob64;
            blob64.appendBase64(blob.getData(), blob.getSize());
            EXPECT_NE(theirPublic.find(blob64.getString()), std::string::npos) << theirPublic;

            // Ours, in the same form, opens in ssh-keygen with the same pass phrase.
            StringBuffer ours;
            ASSERT_TRUE(toOpenSshPrivateKeyPem(key, pass, ours, log));
            const std::string oursFile = dir.file("ours_key");
            ASSERT_TRUE(testsupport::writeFile(oursFile, std::string(ours.getString())));
            ::chmod(oursFile.c_str(), 0600);
            EXPECT_EQ(runCommand("ssh-keygen -y -P '" + std::string(pass) + "' -f '" + oursFile +
                                 "' 2>/dev/null | cut -d' ' -f1,2")
                          .out,
                      theirPublic);
            if (*pass != '\0') {
                _voPublicKey wrong;
                RecordingLog wrongLog;
                EXPECT_FALSE(loadOpenSshKeyV1(wrong, bytes, "wrong", wrongLog));
                EXPECT_TRUE(wrongLog.hasError("checkint's are not equal."));
                EXPECT_TRUE(wrong.isEmpty());
            }
        }
    }
}

TEST(OpenSshKeyInterop, BcryptRoundsFromTheKeyFile)
{
    if (!testsupport::haveCommand("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen (openssh-client) is not installed";
    testsupport::TempDir dir("openssh_rounds");
    for (int rounds : {1, 3, 16, 33}) {
        SCOPED_TRACE(rounds);
        const std::string keyFile = dir.file("id_r" + std::to_string(rounds));
        ASSERT_EQ(runCommand("ssh-keygen -q -t ed25519 -a " + std::to_string(rounds) + " -N 'r pass' -f '" + keyFile +
                             "' >/dev/null 2>&1")
                      .exit,
                  0);
        DataBuffer bytes;
        keyFileBody(keyFile, bytes);
        _voPublicKey key;
        RecordingLog log;
        ASSERT_TRUE(loadOpenSshKeyV1(key, bytes, "r pass", log));
        // An encrypted key with no pass phrase at all is refused by the key derivation.
        _voPublicKey none;
        RecordingLog noneLog;
        EXPECT_FALSE(loadOpenSshKeyV1(none, bytes, "", noneLog));
        EXPECT_TRUE(noneLog.hasError("bcryptPbkdf failed."));
    }
}

} // namespace

} // namespace vorlane
