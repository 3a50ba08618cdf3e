// A SoftHSM2 token made for the test (softhsm2-util, keys from pkcs11-tool --keypairgen): logins
// with a PIN and with the JSON form, a wrong PIN, and PKCS#1 v1.5, PSS and ECDSA signatures that
// openssl verifies against the public keys exported from the token.
#include "lib/core/DataBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/Pkcs11Session.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "testsupport/EcdsaDer.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using pkitest::kModule;
// Fixed PINs for the token. The tests check that these strings never appear in any log line.
const char *const kSessionUserPin = "246813";
const char *const kSessionSoPin = "975310";

using pkitest::has;

// True when the text occurs anywhere in the error, info or data lines of the log. The tests use it
// to show a PIN was never logged.
bool mentions(const RecordingLog &log, const std::string &text)
{
    for (const auto *lines : {&log.errors, &log.infos, &log.data})
        for (const auto &l : *lines)
            if (l.find(text) != std::string::npos)
                return true;
    return false;
}

class TokenTest : public ::testing::Test {
protected:
    // Runs once for the suite. It makes a private SoftHSM2 config and token folder, points
    // SOFTHSM2_CONF at it, and makes a token with an RSA-2048 key (id 01) and a P-256 key (id 02).
    // Both public keys are then exported as PEM for openssl. Any failure leaves ready false, and
    // each test then fails in SetUp.
    static void SetUpTestSuite()
    {
        dir = new std::string(uniqueTempPath("softhsm"));
        const std::string d = *dir;
        runCommand("mkdir -p '" + d + "/tokens'");
        writeFile(d + "/softhsm2.conf", "directories.tokendir = " + d + "/tokens\nobjectstore.backend = file\n");
        // The variable stays set for the whole suite until TearDownTestSuite clears it.
        setenv("SOFTHSM2_CONF", (d + "/softhsm2.conf").c_str(), 1);
        const std::string tool = std::string("pkcs11-tool --module ") + kModule + " --login --pin " + kSessionUserPin;
        ready = run("softhsm2-util --init-token --free --label sigtest --pin " + std::string(kSessionUserPin) +
                    " --so-pin " + kSessionSoPin) == 0 &&
                run(tool + " --keypairgen --key-type rsa:2048 --label rsakey --id 01") == 0 &&
                run(tool + " --keypairgen --key-type EC:prime256v1 --label eckey --id 02") == 0 &&
                run(tool + " --read-object --type pubkey --id 01 -o rsa.der") == 0 &&
                run(tool + " --read-object --type pubkey --id 02 -o ec.der") == 0 &&
                run("openssl pkey -pubin -inform DER -in rsa.der -out rsa.pem") == 0 &&
                run("openssl pkey -pubin -inform DER -in ec.der -out ec.pem") == 0;
    }
    static void TearDownTestSuite()
    {
        runCommand("rm -rf '" + *dir + "'");
        unsetenv("SOFTHSM2_CONF");
        delete dir;
        dir = nullptr;
    }
    static int run(const std::string &command)
    {
        return runCommand("cd '" + *dir + "' && (" + command + ") >/dev/null 2>&1").exit;
    }
    static std::string file(const std::string &name) { return *dir + "/" + name; }

    // Each test opens a new session on the token labelled sigtest. Logging in is left to the test
    // itself, so the login cases can be checked.
    void SetUp() override
    {
        ASSERT_TRUE(ready) << "the SoftHSM2 token could not be made";
        session.SharedLibPath.setFromUtf8(kModule);
        ASSERT_TRUE(session.openSession("sigtest", log));
    }

    // Signs the SHA-256 digest of the message with the named key.
    bool signDigest(const char *label, bool pss, bool wrap, DataBuffer &sig)
    {
        unsigned long handle = 0;
        int keyType = 0;
        if (!session.findPrivateKey(label, handle, keyType, log))
            return false;
        DataBuffer digest;
        unsigned char d[32];
        _voHash::hashToBytes(kMessage, sizeof kMessage - 1, _voHash::kSha256, d);
        digest.append(d, 32);
        return session.pkcs11_sign(handle, keyType, 256, pss, _voHash::kSha256, wrap, _voHash::kSha256, digest, sig,
                                   log);
    }

    // The message signed in every test. sizeof minus one leaves out the terminating zero from the
    // hashed bytes.
    static constexpr char kMessage[] = "Invoice 2026-0117 for the token test";
    static std::string *dir;
    static bool ready;
    Pkcs11Session session;
    RecordingLog log;
};

// Static members shared by all tests in the suite. dir is allocated in SetUpTestSuite and freed in
// TearDownTestSuite.
std::string *TokenTest::dir = nullptr;
bool TokenTest::ready = false;

// The ECDSA signature arrives as the raw r and s halves, and openssl expects DER, so the halves
// are re-encoded.
std::string ecdsaDer(const DataBuffer &rs) { return ecdsaRawToDer(rs.getData(), rs.getSize()); }

TEST_F(TokenTest, Pkcs1v15SignatureVerifiesWithOpenssl)
{
    ASSERT_TRUE(session.pkcs11Login(-1, kSessionUserPin, false, log));
    DataBuffer sig;
    ASSERT_TRUE(signDigest("rsakey", false, true, sig));
    // A PKCS#1 v1.5 signature made with a 2048-bit key is exactly 256 bytes.
    EXPECT_EQ(sig.getSize(), 256u);
    writeFile(file("msg"), kMessage);
    writeFile(file("v15.sig"), sig.getData(), sig.getSize());
    EXPECT_EQ(run("openssl dgst -sha256 -verify rsa.pem -signature v15.sig msg"), 0);
    EXPECT_FALSE(mentions(log, kSessionUserPin));
}

TEST_F(TokenTest, PssSignatureVerifiesWithOpenssl)
{
    ASSERT_TRUE(session.pkcs11Login(-1, kSessionUserPin, false, log));
    DataBuffer sig;
    ASSERT_TRUE(signDigest("rsakey", true, true, sig));
    writeFile(file("msg"), kMessage);
    writeFile(file("pss.sig"), sig.getData(), sig.getSize());
    // The salt length of 32 given to openssl equals the SHA-256 digest size.
    EXPECT_EQ(run("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify rsa.pem "
                  "-signature pss.sig msg"),
              0);
}

TEST_F(TokenTest, EcdsaSignatureVerifiesWithOpenssl)
{
    ASSERT_TRUE(session.pkcs11Login(-1, kSessionUserPin, false, log));
    DataBuffer sig;
    ASSERT_TRUE(signDigest("eckey", false, true, sig));
    // 64 bytes: r and s, 32 bytes each for P-256.
    EXPECT_EQ(sig.getSize(), 64u);
    writeFile(file("msg"), kMessage);
    writeFile(file("ec.sig"), ecdsaDer(sig));
    EXPECT_EQ(run("openssl dgst -sha256 -verify ec.pem -signature ec.sig msg"), 0);
}

TEST_F(TokenTest, WrongPinFailsOnceAndStaysOutOfTheLog)
{
    const char *wrong = "135797";
    EXPECT_FALSE(session.pkcs11Login(-1, wrong, false, log));
    // Exactly one C_Login failure line is expected. The token's reason goes to the data lines by
    // name.
    EXPECT_EQ(std::count(log.errors.begin(), log.errors.end(), "C_Login failed."), 1);
    EXPECT_TRUE(has(log.data, "pkcs11_error_code=CKR_PIN_INCORRECT"));
    EXPECT_FALSE(session.userLoggedIn());
    EXPECT_FALSE(mentions(log, wrong));

    DataBuffer sig;
    EXPECT_FALSE(signDigest("rsakey", false, true, sig)); // no key is visible before a login
    EXPECT_TRUE(session.pkcs11Login(-1, kSessionUserPin, false, log)); // the right PIN still works afterwards
}

TEST_F(TokenTest, JsonPinLogsInTheUserMemberOnly)
{
    const std::string json = std::string("{\"so\":\"") + kSessionSoPin + "\",\"user\":\"" + kSessionUserPin + "\"}";
    ASSERT_TRUE(session.pkcs11Login(Pkcs11Session::kUserNormal, json.c_str(), false, log));
    EXPECT_TRUE(session.userLoggedIn());
    EXPECT_FALSE(session.soLoggedIn());
    // Both JSON members are named in the data lines, yet only the user session ends up logged in.
    EXPECT_TRUE(has(log.data, "role=admin"));
    EXPECT_TRUE(has(log.data, "role=user"));
    EXPECT_FALSE(mentions(log, kSessionUserPin));
    EXPECT_FALSE(mentions(log, kSessionSoPin));

    RecordingLog again;
    // A second login is refused while the third argument is false. With it true the call succeeds
    // and notes the existing login.
    EXPECT_FALSE(session.pkcs11Login(-1, kSessionUserPin, false, again));
    EXPECT_TRUE(has(again.errors, "User already logged in.  Must first logout."));
    EXPECT_TRUE(session.pkcs11Login(-1, kSessionUserPin, true, again));
    EXPECT_TRUE(has(again.infos, "C_Login -- already logged in."));
}

TEST_F(TokenTest, CloseEndsTheSession)
{
    ASSERT_TRUE(session.pkcs11Login(-1, kSessionUserPin, false, log));
    // After close the handle is zero and the login state is cleared. Signing must then fail with a
    // no-session error, and a second close returns false.
    EXPECT_TRUE(session.closePkcs11Session(log));
    EXPECT_EQ(session.sessionHandle(), 0u);
    EXPECT_FALSE(session.userLoggedIn());
    DataBuffer data, sig;
    data.appendStr("x");
    RecordingLog after;
    EXPECT_FALSE(session.pkcs11_sign(1, Pkcs11Session::kKeyRsa, 256, false, 0, false, 7, data, sig, after));
    EXPECT_TRUE(has(after.errors, "No PKCS11 session is open."));
    EXPECT_FALSE(session.CloseSession());
}

TEST_F(TokenTest, UnsupportedKeyTypeRefused)
{
    DataBuffer data, sig;
    data.appendStr("x");
    // Key type 9 is not one the signer handles, so signing is refused with this error.
    EXPECT_FALSE(session.pkcs11_sign(1, 9, 256, false, 0, false, 7, data, sig, log));
    EXPECT_TRUE(has(log.errors, "PKCS11 signing not supported for this key type"));
}

} // namespace
