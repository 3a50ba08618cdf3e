// Password-based derivation and encryption against python's hashlib and openssl enc.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/PasswordKdf.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/Hex.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using vorlane::testsupport::BufferOf;

using vorlane::testsupport::hexOf;

// Runs the expression through Python with hashlib imported and returns what it writes to stdout. A
// nonzero exit becomes a marker string that cannot match any expected hex, so the comparison fails
// instead of the test stopping.
std::string python(const std::string &expression)
{
    CommandResult r = runPython("import hashlib,sys\nsys.stdout.write(" + expression + ")\n");
    return r.exit == 0 ? r.out : "(python failed)";
}

// openssl enc over the plain text with a given key and IV; the cipher text as hex.
std::string opensslEncrypt(const std::string &cipher, const std::string &keyHex, const std::string &ivHex,
                           const std::string &plain, bool legacy = false)
{
    // The key and IV are given as hex with -K and -iv, so openssl does no password derivation of
    // its own. xxd and tr turn the cipher bytes into one unbroken hex line. The legacy provider
    // flags are added only when legacy is set, which happens for DES below.
    CommandResult r = runCommand("openssl enc " + std::string(legacy ? "-provider legacy -provider default " : "") +
                                     "-" + cipher + " -K " + keyHex + " -iv " + ivHex + " | xxd -p | tr -d '\\n'",
                                 plain);
    return r.exit == 0 ? r.out : "(openssl failed)";
}

} // namespace

TEST(PasswordKdfInterop, Pbkdf2AgreesWithHashlib)
{
    // The lengths 45, 100 and 33 are not multiples of the digest sizes: 45 = 2×20+5 for SHA-1, 100
    // = 2×48+4 for SHA-384 and 33 = 2×16+1 for MD5. This exercises the truncated final block.
    struct Case {
        const char *hash;
        uint32_t iterations, length;
    } cases[] = {{"sha1", 3, 45}, {"sha256", 1000, 32}, {"sha384", 7, 100}, {"sha512", 2, 64}, {"md5", 5, 33}};
    for (const Case &c : cases) {
        DataBuffer out;
        LogNull log;
        // The password holds a non-ASCII character as UTF-8 bytes, and the Python side encodes the
        // same text with str.encode's UTF-8 default. Agreement therefore shows that Pbkdf2 hashes
        // the UTF-8 bytes.
        Pbkdf2("p\xC3\xA4ss", c.hash, BufferOf("NaCl-salt"), c.iterations, c.length, out, log);
        std::string expected = python("hashlib.pbkdf2_hmac('" + std::string(c.hash) + "', 'p\\u00e4ss'.encode(), b'NaCl-salt', " +
                                      std::to_string(c.iterations) + ", " + std::to_string(c.length) + ").hex()");
        EXPECT_EQ(hexOf(out), expected) << c.hash;
    }
}

TEST(PasswordKdfInterop, SchemesDecryptWhatOpensslEncrypts)
{
    const std::string plain = "0123456789 private key material";
    LogNull log;

    // PBES2 with AES-256-CBC: the key is PBKDF2-HMAC-SHA256 of the password.
    std::string key = python("hashlib.pbkdf2_hmac('sha256', b'pw', b'saltsalt', 2048, 32).hex()");
    std::string iv = "000102030405060708090a0b0c0d0e0f";
    std::string cipherHex = opensslEncrypt("aes-256-cbc", key, iv, plain);
    DataBuffer encrypted, out;
    // Each byte is two hex characters, so half the hex length is the byte count to copy from
    // fromHex's result.
    encrypted.append(fromHex(cipherHex).data(), static_cast<uint32_t>(cipherHex.size() / 2));
    // Decrypting openssl's output and then re-encrypting the plaintext with the same salt, count
    // and IV must both reproduce the other side. This checks key derivation and padding in both
    // directions.
    ASSERT_TRUE(pbes2Decrypt("pw", "sha256", 2, 256, 0, BufferOf("saltsalt"), 2048, BufferOf(fromHex(iv)), encrypted, out, log));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), plain);
    DataBuffer ours;
    ASSERT_TRUE(pbes2Encrypt("pw", "sha256", 2, 256, 0, BufferOf("saltsalt"), 2048, BufferOf(fromHex(iv)), BufferOf(plain), ours, log));
    EXPECT_EQ(hexOf(ours), cipherHex);

    // PBES1 with MD5 and DES: key and IV are the two halves of PBKDF1.
    std::string dk = python("(lambda d: d)(hashlib.md5(hashlib.md5(b'pw' + b'12345678').digest()).hexdigest())");
    // dk is 32 hex characters, the 16 bytes of one MD5 digest. The first 16 hex characters become
    // the 8-byte DES key and the last 16 become the 8-byte IV.
    std::string desHex = opensslEncrypt("des-cbc", dk.substr(0, 16), dk.substr(16, 16), plain, true);
    // If openssl cannot run DES, for example without a legacy provider, this part is skipped
    // rather than failing.
    if (desHex != "(openssl failed)") {
        DataBuffer des;
        des.append(fromHex(desHex).data(), static_cast<uint32_t>(desHex.size() / 2));
        ASSERT_TRUE(pbes1Decrypt("pw", "md5", 7, BufferOf("12345678"), 2, des, out, log));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), plain);
    }

    // The Java key-store scheme, with equal and with unequal salt halves.
    for (const std::string saltHex : {"0102030401020304", "0102030401020305"}) {
        // The script hashes each 4-byte salt half three times, appending the password each time,
        // and concatenates the results into 32 bytes. When the halves are equal, as in the first
        // salt, the first half is replaced by a reordering of salt bytes. The first 48 hex
        // characters are the 24-byte triple-DES key and the next 16 are the 8-byte IV.
        std::string script =
            "s = bytes.fromhex('" + saltHex + "')\n"
            "h = [s[:4], s[4:]]\n"
            "if h[0] == h[1]: h[0] = bytes([s[3], s[0], s[1], s[3]])\n"
            "out = b''\n"
            "for d in h:\n"
            "    for i in range(3): d = hashlib.md5(d + b'pw').digest()\n"
            "    out += d\n";
        CommandResult r = runPython("import hashlib,sys\n" + script + "sys.stdout.write(out.hex())\n");
        ASSERT_EQ(r.exit, 0);
        std::string block = r.out;
        std::string tdes = opensslEncrypt("des-ede3-cbc", block.substr(0, 48), block.substr(48, 16), plain);
        DataBuffer enc;
        enc.append(fromHex(tdes).data(), static_cast<uint32_t>(tdes.size() / 2));
        BufferOf salt(fromHex(saltHex));
        // The iteration count 3 matches the script's range(3).
        ASSERT_TRUE(PBEWithMD5AndTripleDES_decrypt("pw", salt, 3, enc, out, log)) << saltHex;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), plain);
        EXPECT_EQ(hexOf(salt), saltHex); // the caller's salt is unchanged
    }
}
