// Legacy encrypted private-key PEM: what we write, openssl decrypts with the pass phrase.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/tests/RsaTestKeys.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;
using testsupport::runCommand;

TEST(KeyExportInterop, LegacyEncryptedPemOpensInOpenssl)
{
    rsa_key rsa;
    ASSERT_TRUE(testkeys::loadOpensslText(testkeys::kKey1024, rsa));
    RecordingLog log;
    DataBuffer der;
    ASSERT_TRUE(rsa.toRsaPkcs1PrivateKeyDer(der, log));
    _voPublicKey key;
    ASSERT_TRUE(key.loadAnyDerPw(der, "", log));
    StringBuffer pem;
    ASSERT_TRUE(key.toPrivateKeyEncryptedPem(true, "pass phrase", 7, 168, 8, pem, log));
    const std::string text = pem.getString();
    EXPECT_EQ(text.find("-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: DES-EDE3-CBC,"), 0u);
    testsupport::TempDir dir("export");
    ASSERT_TRUE(testsupport::writeFile(dir.file("enc.pem"), text));
    const auto plain =
        runCommand("openssl rsa -traditional -outform DER -passin 'pass:pass phrase' -in '" + dir.file("enc.pem") + "' 2>/dev/null");
    EXPECT_EQ(plain.exit, 0);
    EXPECT_EQ(plain.out, std::string(reinterpret_cast<const char *>(der.getData()), der.getSize()));
    EXPECT_NE(runCommand("openssl rsa -passin pass:wrong -in '" + dir.file("enc.pem") + "' >/dev/null 2>&1").exit, 0);
}

} // namespace

} // namespace vorlane
