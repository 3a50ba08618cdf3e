// Encrypted private keys written by openssl pkcs8 under every scheme it offers decrypt here,
// and ours decrypt in openssl.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/Pkcs8Encryption.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Scratch directory for the openssl runs: made by the constructor and removed with its contents by
// the destructor, so no test sees files another left.
class Workdir {
public:
    Workdir() : path(uniqueTempPath("pkcs8")) { runCommand("mkdir -p '" + path + "'"); }
    ~Workdir() { runCommand("rm -rf '" + path + "'"); }
    // Runs command inside the directory with stderr merged into the output, so openssl's messages
    // reach the failure text through made.out and back.out.
    CommandResult run(const std::string &command) { return runCommand("cd '" + path + "' && " + command + " 2>&1"); }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

// Parses der into an Asn1 tree for pkcs8DecryptKey; a parse failure returns false and leaves
// exitPoint as the caller set it.
bool decrypt(const std::string &der, const char *password, std::string &plain, int32_t &exitPoint)
{
    LogNull log;
    uint32_t consumed = 0;
    Asn1 *tree = DecodeToAsn(reinterpret_cast<const unsigned char *>(der.data()), static_cast<uint32_t>(der.size()),
                             consumed, log);
    if (tree == nullptr)
        return false;
    XString pw;
    pw.appendUtf8(password);
    DataBuffer out;
    bool ok = pkcs8DecryptKey(*tree, pw, false, out, exitPoint, log);
    tree->decRefCount();
    // out is copied into plain whether or not decryption succeeded.
    plain.assign(reinterpret_cast<const char *>(out.getData()), out.getSize());
    return ok;
}

} // namespace

TEST(Pkcs8Interop, OpensslSchemesDecrypt)
{
    Workdir w;
    ASSERT_EQ(w.run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem").exit, 0);
    // plain is the unencrypted PKCS #8 DER of the same key, which each decryption below must
    // reproduce byte for byte.
    ASSERT_EQ(w.run("openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out plain.der").exit, 0);
    const std::string plain = readFile(w.file("plain.der"));
    struct Case {
        const char *options;
        int32_t exitPoint;
    } cases[] = {
        {"-v2 aes-256-cbc", 64},
        {"-v2 aes-128-cbc -v2prf hmacWithSHA1", 64},
        {"-v2 aes-192-cbc -v2prf hmacWithSHA512", 64},
        {"-v2 des3", 64},
        {"-v2 des-cbc -provider legacy -provider default", 64},
        {"-v2 rc2-cbc -provider legacy -provider default", 64},
        {"-v1 PBE-SHA1-3DES", 63},
        {"-v1 PBE-SHA1-2DES", 63},
        {"-v1 PBE-SHA1-RC2-40 -provider legacy -provider default", 63},
        {"-v1 PBE-SHA1-RC2-128 -provider legacy -provider default", 63},
        {"-v1 PBE-SHA1-RC4-128 -provider legacy -provider default", 63},
        {"-v1 PBE-MD5-DES -provider legacy -provider default", 63},
        {"-v1 PBE-SHA1-DES -provider legacy -provider default", 63},
        {"-v1 PBE-SHA1-RC2-64 -provider legacy -provider default", 63},
    };
    // The table expects exit point 64 for each -v2 scheme and 63 for each -v1 one; legacy ciphers
    // need openssl's legacy provider, and default is named again because naming a provider
    // replaces the default set.
    for (const Case &c : cases) {
        CommandResult made = w.run(std::string("openssl pkcs8 -topk8 -in key.pem -outform DER -out enc.der ") +
                                   c.options + " -passout pass:S3cret-pw");
        ASSERT_EQ(made.exit, 0) << c.options << made.out;
        std::string der = readFile(w.file("enc.der"));
        std::string out;
        // -1 so a success that never sets the exit point fails the comparison.
        int32_t exitPoint = -1;
        EXPECT_TRUE(decrypt(der, "S3cret-pw", out, exitPoint)) << c.options << " exit " << exitPoint;
        EXPECT_EQ(exitPoint, c.exitPoint) << c.options;
        EXPECT_EQ(out, plain) << c.options;
        std::string wrong;
        // Fails only if the wrong pass phrase both succeeds and yields the original key; a success
        // with other bytes is tolerated.
        EXPECT_FALSE(decrypt(der, "wrong", wrong, exitPoint) && wrong == plain) << c.options;
    }
}

TEST(Pkcs8Interop, OursDecryptInOpenssl)
{
    Workdir w;
    ASSERT_EQ(w.run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem").exit, 0);
    ASSERT_EQ(w.run("openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out plain.der").exit, 0);
    const std::string plain = readFile(w.file("plain.der"));
    DataBuffer key;
    key.append(plain.data(), static_cast<uint32_t>(plain.size()));
    struct Case {
        int32_t algorithmId, bits;
        uint32_t ivLength;
    } cases[] = {{2, 128, 16}, {2, 192, 16}, {2, 256, 16}, {7, 192, 8}};
    for (const Case &c : cases) {
        XString pw;
        // A pass phrase with non-ASCII UTF-8 octets; openssl receives the same octets through the
        // shell, so the keys match only if both sides derive from those bytes.
        pw.appendUtf8("p\xC3\xA4ss");
        DataBuffer out;
        LogNull log;
        ASSERT_TRUE(getPkcs8Encrypted(key, pw, c.algorithmId, c.bits, c.ivLength, out, log));
        writeFile(w.file("ours.der"), out.getData(), out.getSize());
        // openssl pkey decrypts our file and pkcs8 -nocrypt rewrites it unencrypted, so back.der
        // equals plain only if openssl recovered the same key.
        CommandResult back = w.run("openssl pkey -inform DER -in ours.der -passin pass:p\xC3\xA4ss | openssl pkcs8 -topk8 -nocrypt -outform DER -out back.der");
        EXPECT_EQ(back.exit, 0) << back.out;
        EXPECT_EQ(readFile(w.file("back.der")), plain) << c.algorithmId << "/" << c.bits;
        std::string again;
        int32_t exitPoint = 0;
        // Our own decryptor must also read the file, at exit point 64 like the -v2 files openssl
        // wrote.
        EXPECT_TRUE(decrypt(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), "p\xC3\xA4ss",
                            again, exitPoint));
        EXPECT_EQ(exitPoint, 64);
        EXPECT_EQ(again, plain);
    }
}
