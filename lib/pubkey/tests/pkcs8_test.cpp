/*
 * Checks PKCS #8 private-key encryption against its own decryptor: getPkcs8Encrypted or
 * encapsulatePbes2 output is parsed with DecodeToAsn and handed to pkcs8DecryptKey through the
 * local decrypt helper, whose exit point the tests compare. One test also walks the written PBES2
 * structure for its salt length and iteration count; the other feeds an unencrypted structure, an
 * unknown scheme and an iteration count over the cap. setMaxKeyFileIterations sets a limit that
 * persists after the call, so the test sets it back to the default before it ends.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/Pkcs8Encryption.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// Lets a string be passed where a DataBuffer is expected, as in getPkcs8Encrypted(Bytes(kPlain),
// ...).
struct Bytes : DataBuffer {
    explicit Bytes(const std::string &s) { append(s.data(), static_cast<uint32_t>(s.size())); }
};

// A PrivateKeyInfo-shaped structure: SEQUENCE { INTEGER 0, SEQUENCE { OID }, OCTET STRING }.
const std::string kPlain("\x30\x12\x02\x01\x00\x30\x05\x06\x03\x2a\x03\x04\x04\x06secret", 20);

// A parse failure returns false without touching exitPoint; otherwise the tree is released after
// pkcs8DecryptKey and its result returned.
bool decrypt(const DataBuffer &der, const char *password, DataBuffer &out, int32_t &exitPoint, LogBase &log)
{
    uint32_t consumed = 0;
    Asn1 *tree = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
    if (tree == nullptr)
        return false;
    XString pw;
    pw.appendUtf8(password);
    bool ok = pkcs8DecryptKey(*tree, pw, false, out, exitPoint, log);
    tree->decRefCount();
    return ok;
}

} // namespace

TEST(Pkcs8Encryption, WrittenKeysReadBack)
{
    for (int32_t bits : {128, 192, 256}) {
        XString pw;
        pw.appendUtf8("pw");
        DataBuffer enc, out;
        LogNull log;
        ASSERT_TRUE(getPkcs8Encrypted(Bytes(kPlain), pw, 2, bits, 16, enc, log));
        int32_t exitPoint = 0;
        ASSERT_TRUE(decrypt(enc, "pw", out, exitPoint, log));
        EXPECT_EQ(exitPoint, 64);
        EXPECT_TRUE(out.equalsBytes(kPlain.data(), static_cast<uint32_t>(kPlain.size())));

        // The PBKDF2 parameters hold an 8-byte salt and 2048 iterations.
        uint32_t consumed = 0;
        Asn1 *tree = DecodeToAsn(enc.getData(), enc.getSize(), consumed, log);
        // EncryptedPrivateKeyInfo, then its algorithm identifier, the PBES2 parameters, the key
        // derivation function and finally the PBKDF2 parameters holding salt and iteration count.
        Asn1 *kdfParams = tree->getPart(0)->getPart(1)->getPart(0)->getPart(1);
        EXPECT_EQ(kdfParams->getPart(0)->contentLength(), 8u);
        EXPECT_EQ(kdfParams->getPart(1)->getIntLocked(), 2048u);
        tree->decRefCount();

        RecordingLog wrongLog;
        // kPlain is 20 octets; only a success that returns those exact octets counts as a failure.
        EXPECT_FALSE(decrypt(enc, "wrong", out, exitPoint, wrongLog) && out.equalsBytes(kPlain.data(), 20));
    }
}

TEST(Pkcs8Encryption, RefusalsAndExitPoints)
{
    LogNull log;
    DataBuffer out;
    int32_t exitPoint = -1;
    // Not encrypted: no key object to load it into, so false at exit point 0.
    EXPECT_FALSE(decrypt(Bytes(kPlain), "pw", out, exitPoint, log));
    EXPECT_EQ(exitPoint, 0);

    // An unknown scheme.
    RecordingLog unknown;
    const std::string unknownScheme("\x30\x0d\x30\x07\x06\x05\x2a\x03\x04\x05\x06\x04\x02\x00\x00", 15);
    EXPECT_FALSE(decrypt(Bytes(unknownScheme), "pw", out, exitPoint, unknown));
    EXPECT_EQ(exitPoint, 48);
    EXPECT_TRUE(unknown.hasError("Unrecognized OID"));

    // Iteration counts above the key-file cap are refused before any derivation runs.
    DataBuffer enc;
    // 3000 iterations, one more than the cap set next, so the same blob is refused under the cap
    // and read once the default returns.
    ASSERT_TRUE(encapsulatePbes2(Bytes(kPlain), "pw", 2, 128, 0, Bytes(std::string(16, '\1')), Bytes("saltsalt"), 3000,
                                 enc, log));
    setMaxKeyFileIterations(2999);
    RecordingLog capped;
    EXPECT_FALSE(decrypt(enc, "pw", out, exitPoint, capped));
    EXPECT_EQ(exitPoint, 29);
    EXPECT_TRUE(capped.hasError("Iteration count exceeds the allowed maximum."));
    // EXPECT rather than ASSERT above keeps this reset running even after a failed check, and the
    // final decrypt depends on it.
    setMaxKeyFileIterations(kDefaultMaxKeyFileIterations);
    EXPECT_TRUE(decrypt(enc, "pw", out, exitPoint, log));
}
