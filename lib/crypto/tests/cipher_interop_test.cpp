// Random cases against `openssl enc` and python3's cryptography package: every mode and key
// size of AES, DES and triple DES, RC2, RC4, Blowfish, ChaCha20, AES-GCM, ChaCha20-Poly1305,
// XTS and AES key wrap give the same bytes, and our ciphertext decrypts back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "lib/crypto/Aes.h"
#include "lib/crypto/KeyWrap.h"
#include "lib/crypto/tests/CipherTestUtil.h"
#include "testsupport/Process.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// A single generator with a fixed seed makes the random cases the same on every run. Tests draw
// from it in order, so any extra draw earlier changes all later cases.
std::mt19937 &rng()
{
    static std::mt19937 r(20261212);
    return r;
}

// The low 8 bits of each generator draw fill one byte.
Bytes randomBytes(size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<unsigned char>(rng()());
    return b;
}

// Encrypts with `openssl enc`; empty optional on failure.
bool opensslEncrypt(const std::string &cipher, const Bytes &key, const Bytes &iv, const Bytes &plain, bool legacy,
                    bool nopad, Bytes &out)
{
    // The plaintext goes in through a temporary file. Key and IV are passed in hex with -K and
    // -iv, so openssl uses them as raw bytes rather than deriving them from a password. The IV
    // flag is left out when the IV is empty, as in the ECB and RC4 rows. `legacy` adds the
    // provider flags the legacy algorithm rows need.
    testsupport::TempFile in("cipher_in"), res("cipher_out");
    testsupport::writeFile(in.path(), plain);
    std::string cmd = "openssl enc -e -" + cipher + " -K " + toHex(key);
    if (!iv.empty())
        cmd += " -iv " + toHex(iv);
    if (nopad)
        cmd += " -nopad";
    if (legacy)
        cmd += " -provider legacy -provider default";
    cmd += " -in " + in.path() + " -out " + res.path() + " 2>&1";
    const testsupport::CommandResult r = testsupport::runCommand(cmd);
    // The output file is read even when the command fails. A nonzero exit also records a test
    // failure showing the command and openssl's merged output.
    out = testsupport::readFileBytes(res.path());
    if (r.exit != 0)
        ADD_FAILURE() << cmd << ": " << r.out;
    return r.exit == 0;
}

// A row holds the openssl cipher name, our algorithm and mode, the key and IV lengths in bytes,
// whether the legacy provider is needed, whether the mode takes any length, and the RC2
// effective-key bits (0 outside RC2).
struct EncCase {
    const char *openssl;
    int32_t alg, mode;
    size_t keyLen, ivLen;
    bool legacy, anyLength;
    uint32_t rc2Bits;
};

// The two-key triple DES row uses a 16-byte key. The RC2 40- and 64-bit rows use 5- and 8-byte
// keys with matching effective bits. The RC4 rows carry kModeCbc and no IV.
const EncCase kEncCases[] = {
    {"aes-128-ecb", kCryptAes, kModeEcb, 16, 0, false, false, 0},
    {"aes-192-ecb", kCryptAes, kModeEcb, 24, 0, false, false, 0},
    {"aes-256-ecb", kCryptAes, kModeEcb, 32, 0, false, false, 0},
    {"aes-128-cbc", kCryptAes, kModeCbc, 16, 16, false, false, 0},
    {"aes-192-cbc", kCryptAes, kModeCbc, 24, 16, false, false, 0},
    {"aes-256-cbc", kCryptAes, kModeCbc, 32, 16, false, false, 0},
    {"aes-128-cfb", kCryptAes, kModeCfb, 16, 16, false, true, 0},
    {"aes-192-cfb", kCryptAes, kModeCfb, 24, 16, false, true, 0},
    {"aes-256-cfb", kCryptAes, kModeCfb, 32, 16, false, true, 0},
    {"aes-128-ofb", kCryptAes, kModeOfb, 16, 16, false, true, 0},
    {"aes-192-ofb", kCryptAes, kModeOfb, 24, 16, false, true, 0},
    {"aes-256-ofb", kCryptAes, kModeOfb, 32, 16, false, true, 0},
    {"aes-128-ctr", kCryptAes, kModeCtr, 16, 16, false, true, 0},
    {"aes-192-ctr", kCryptAes, kModeCtr, 24, 16, false, true, 0},
    {"aes-256-ctr", kCryptAes, kModeCtr, 32, 16, false, true, 0},
    {"des-ecb", kCryptDes, kModeEcb, 8, 0, true, false, 0},
    {"des-cbc", kCryptDes, kModeCbc, 8, 8, true, false, 0},
    {"des-cfb", kCryptDes, kModeCfb, 8, 8, true, true, 0},
    {"des-ofb", kCryptDes, kModeOfb, 8, 8, true, true, 0},
    {"des-ede-cbc", kCryptTripleDes, kModeCbc, 16, 8, false, false, 0},
    {"des-ede3-ecb", kCryptTripleDes, kModeEcb, 24, 0, false, false, 0},
    {"des-ede3-cbc", kCryptTripleDes, kModeCbc, 24, 8, false, false, 0},
    {"des-ede3-cfb", kCryptTripleDes, kModeCfb, 24, 8, false, true, 0},
    {"des-ede3-ofb", kCryptTripleDes, kModeOfb, 24, 8, false, true, 0},
    {"rc2-cbc", kCryptRc2, kModeCbc, 16, 8, true, false, 128},
    {"rc2-ecb", kCryptRc2, kModeEcb, 16, 0, true, false, 128},
    {"rc2-40-cbc", kCryptRc2, kModeCbc, 5, 8, true, false, 40},
    {"rc2-64-cbc", kCryptRc2, kModeCbc, 8, 8, true, false, 64},
    {"rc2-cfb", kCryptRc2, kModeCfb, 16, 8, true, true, 128},
    {"rc2-ofb", kCryptRc2, kModeOfb, 16, 8, true, true, 128},
    {"rc4", kCryptArc4, kModeCbc, 16, 0, true, true, 0},
    {"rc4-40", kCryptArc4, kModeCbc, 5, 0, true, true, 0},
    {"bf-ecb", kCryptBlowfish, kModeEcb, 16, 0, true, false, 0},
    {"bf-cbc", kCryptBlowfish, kModeCbc, 16, 8, true, false, 0},
    {"bf-cfb", kCryptBlowfish, kModeCfb, 16, 8, true, true, 0},
    {"bf-ofb", kCryptBlowfish, kModeOfb, 16, 8, true, true, 0},
};

TEST(OpensslInterop, EveryModeAndKeySize)
{
    for (const auto &c : kEncCases) {
        for (int round = 0; round < 3; ++round) {
            // Three lengths per row: 0 in round 0, 1 to 300 in round 1, and 1000 to 1299 in round
            // 2. Scheme 0 must match openssl's default padding, so an empty CBC input gives one
            // full block on both sides.
            const size_t len = round == 0 ? 0 : (rng()() % 300) + (round == 2 ? 1000 : 1);
            SCOPED_TRACE(std::string(c.openssl) + " length " + std::to_string(len));
            Bytes key = randomBytes(c.keyLen), iv = randomBytes(c.ivLen), plain = randomBytes(len);
            // The key bit length given to the settings is keyLen times 8, for example 128 for a
            // 16-byte AES key.
            CipherSpec spec{c.alg, c.mode, 0, key, static_cast<int32_t>(c.keyLen * 8), iv};
            Bytes theirs;
            ASSERT_TRUE(opensslEncrypt(c.openssl, key, iv, plain, c.legacy, false, theirs));
            _voCrypt *crypt = _voCrypt::createNewCrypt(c.alg);
            _voSymSettings s;
            fillSettings(s, spec);
            // The RC2 effective bits are applied only for RC2 rows, after fillSettings has run.
            if (c.rc2Bits)
                s.m_rc2EffectiveBits = c.rc2Bits;
            DataBuffer in, out, back;
            setDb(in, plain);
            LogNull log;
            ASSERT_TRUE(crypt->encryptAll(s, in, out, log));
            EXPECT_EQ(toHex(out), toHex(theirs));
            setDb(in, theirs);
            // The settings are refilled from the spec before decrypting openssl's ciphertext, so
            // decryption starts from the same settings that encryption did.
            fillSettings(s, spec);
            ASSERT_TRUE(crypt->decryptAll(s, in, back, log));
            EXPECT_EQ(toHex(back), toHex(plain));
            delete crypt;
        }
    }
}

TEST(OpensslInterop, ChaCha20)
{
    for (int round = 0; round < 4; ++round) {
        Bytes key = randomBytes(32), nonce = randomBytes(12), plain = randomBytes(rng()() % 2500 + 1);
        // Round 3 starts the counter at 0xFFFFFFF0, so a plaintext longer than 16 blocks (1024
        // bytes) runs it past 0xFFFFFFFF. The other rounds start below 1000.
        const uint32_t counter = round == 3 ? 0xFFFFFFF0u : rng()() % 1000;
        // openssl takes a 16-byte IV for chacha20: the 4-byte counter, low byte first, followed by
        // the 12-byte nonce. Our side receives the nonce in the settings and the counter in
        // m_initialCounter.
        Bytes iv = {static_cast<unsigned char>(counter), static_cast<unsigned char>(counter >> 8),
                    static_cast<unsigned char>(counter >> 16), static_cast<unsigned char>(counter >> 24)};
        iv.insert(iv.end(), nonce.begin(), nonce.end());
        Bytes theirs;
        ASSERT_TRUE(opensslEncrypt("chacha20", key, iv, plain, false, false, theirs));
        _voCrypt *crypt = _voCrypt::createNewCrypt(kCryptChaCha);
        _voSymSettings s;
        fillSettings(s, CipherSpec{kCryptChaCha, kModeCbc, 0, key, 256, nonce});
        s.m_initialCounter = counter;
        DataBuffer in, out;
        setDb(in, plain);
        LogNull log;
        ASSERT_TRUE(crypt->encryptAll(s, in, out, log));
        EXPECT_EQ(toHex(out), toHex(theirs));
        delete crypt;
    }
}

// ---- python3 cryptography ----

std::string runCipherScript(const std::string &script, const std::string &input)
{
    // The script is written to a temporary file and run with python3, with `input` on stdin.
    // stderr is merged into the returned text. A nonzero exit is recorded as a failure, but the
    // output is still returned.
    testsupport::TempFile file("cipher_script.py");
    testsupport::writeFile(file.path(), script);
    const testsupport::CommandResult r = testsupport::runCommand("python3 '" + file.path() + "' 2>&1", input);
    EXPECT_EQ(r.exit, 0) << r.out;
    return r.out;
}

// The script reads one request per line: a kind, then hex fields, with "-" standing for an empty
// field. It prints one hex line per request, or "-" when the result is empty, so results match
// cases by order. For gcm and chachapoly the output is the ciphertext followed by the tag. The
// 8-byte wrap branch must come before the general wrap branch.
const char *kCipherScript = R"PY(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_wrap
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    kind = f[0]
    args = [bytes.fromhex(x) if x != '-' else b'' for x in f[1:]]
    if kind == 'gcm':
        key, nonce, aad, pt = args
        print(AESGCM(key).encrypt(nonce, pt, aad or None).hex() or '-')
    elif kind == 'chachapoly':
        key, nonce, aad, pt = args
        print(ChaCha20Poly1305(key).encrypt(nonce, pt, aad or None).hex() or '-')
    elif kind == 'xts':
        key, tweak, pt = args
        e = Cipher(algorithms.AES(key), modes.XTS(tweak)).encryptor()
        print((e.update(pt) + e.finalize()).hex())
    elif kind == 'wrap' and len(args[1]) == 8:
        # One block: a single encryption of the default IV and the block.
        kek, key = args
        e = Cipher(algorithms.AES(kek), modes.ECB()).encryptor()
        print((e.update(b'\xa6' * 8 + key) + e.finalize()).hex())
    elif kind == 'wrap':
        kek, key = args
        print(aes_key_wrap(kek, key).hex())
)PY";

// Empty values are written as "-" so that split() in the script keeps each field in its position.
std::string hexOrDash(const Bytes &b) { return b.empty() ? "-" : toHex(b); }

// All requests are built first and the script runs once. Each case is then checked against the
// output line at the same position, so the cases vector and the input lines must stay in the same
// order.
TEST(PythonInterop, AeadXtsAndKeyWrap)
{
    struct Case {
        std::string kind;
        Bytes key, nonce, aad, plain, key2;
        uint64_t unit = 0;
    };
    std::vector<Case> cases;
    std::ostringstream input;
    for (int i = 0; i < 36; ++i) {
        Case c;
        c.kind = "gcm";
        // GCM keys cycle through 16, 24 and 32 bytes. The nonce is 8 bytes when i % 6 is 5, 16
        // bytes when it is 4, and 12 bytes otherwise. Every fourth case has an empty AAD and every
        // fifth an empty plaintext.
        c.key = randomBytes(16 + 8 * (i % 3));
        c.nonce = randomBytes(i % 6 == 5 ? 8 : (i % 6 == 4 ? 16 : 12));
        c.aad = randomBytes(i % 4 == 0 ? 0 : rng()() % 70);
        c.plain = randomBytes(i % 5 == 0 ? 0 : rng()() % 600);
        input << c.kind << " " << toHex(c.key) << " " << toHex(c.nonce) << " " << hexOrDash(c.aad) << " "
              << hexOrDash(c.plain) << "\n";
        cases.push_back(c);
    }
    for (int i = 0; i < 12; ++i) {
        Case c;
        c.kind = "chachapoly";
        c.key = randomBytes(32);
        c.nonce = randomBytes(12);
        // ChaCha20-Poly1305 always uses a 32-byte key and a 12-byte nonce. Every third case has an
        // empty AAD and every fourth an empty plaintext.
        c.aad = randomBytes(i % 3 == 0 ? 0 : rng()() % 40);
        c.plain = randomBytes(i % 4 == 0 ? 0 : rng()() % 2000);
        input << c.kind << " " << toHex(c.key) << " " << toHex(c.nonce) << " " << hexOrDash(c.aad) << " "
              << hexOrDash(c.plain) << "\n";
        cases.push_back(c);
    }
    for (int i = 0; i < 12; ++i) {
        Case c;
        c.kind = "xts";
        const size_t half = i % 2 ? 32 : 16;
        c.key = randomBytes(half);
        c.key2 = randomBytes(half);
        // The 64-bit data unit number comes from two draws. The tweak sent to Python is that
        // number with its low byte first, in the first 8 bytes of 16 zero bytes. Python receives
        // key and key2 joined as one key.
        c.unit = (static_cast<uint64_t>(rng()()) << 32) | rng()();
        c.plain = randomBytes(16 + rng()() % 200);
        Bytes tweak(16, 0);
        for (int k = 0; k < 8; ++k)
            tweak[k] = static_cast<unsigned char>(c.unit >> (8 * k));
        Bytes both = c.key;
        both.insert(both.end(), c.key2.begin(), c.key2.end());
        input << "xts " << toHex(both) << " " << toHex(tweak) << " " << toHex(c.plain) << "\n";
        cases.push_back(c);
    }
    for (int i = 0; i < 9; ++i) {
        Case c;
        c.kind = "wrap";
        c.key = randomBytes(16 + 8 * (i % 3));
        // KEK sizes cycle through 16, 24 and 32 bytes. The key to wrap is 8 bytes when i % 4 is 3,
        // otherwise 16 to 48 bytes in steps of 8.
        c.plain = randomBytes(i % 4 == 3 ? 8 : 16 + 8 * (rng()() % 5));
        input << "wrap " << toHex(c.key) << " " << toHex(c.plain) << "\n";
        cases.push_back(c);
    }
    std::istringstream results(runCipherScript(kCipherScript, input.str()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind + " key " + toHex(c.key) + " length " + std::to_string(c.plain.size()));
        std::string line;
        ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
        Bytes expected = line == "-" ? Bytes() : hexBytes(line);
        LogNull log;
        if (c.kind == "gcm" || c.kind == "chachapoly") {
            const bool gcm = c.kind == "gcm";
            CipherSpec spec{gcm ? kCryptAes : kCryptChaCha, gcm ? kModeGcm : kModeAead, 0, c.key,
                            static_cast<int32_t>(c.key.size() * 8), c.nonce};
            Bytes ct, tag, back;
            ASSERT_TRUE(encryptWhole(spec, c.plain, ct, &tag, c.aad));
            Bytes mine = ct;
            mine.insert(mine.end(), tag.begin(), tag.end());
            EXPECT_EQ(toHex(mine), toHex(expected));
            // The Python output is ciphertext with a 16-byte tag appended. Splitting it lets their
            // ciphertext and tag also be decrypted here.
            Bytes theirCt(expected.begin(), expected.end() - 16), theirTag(expected.end() - 16, expected.end());
            ASSERT_TRUE(decryptWhole(spec, theirCt, back, theirTag, c.aad));
            EXPECT_EQ(back, c.plain);
        } else if (c.kind == "xts") {
            _voCryptAes2 aes;
            _voSymSettings s;
            // XTS settings are built by hand: the mode, the key length and the first key come from
            // the setters, and the second key and data unit number are written into their fields
            // directly. No IV is used. Our ciphertext is decrypted again to check the round trip.
            s.m_cipherMode = kModeXts;
            s.setKeyLength(static_cast<int32_t>(c.key.size() * 8), kCryptAes);
            s.setKeyBytes(c.key.data(), static_cast<uint32_t>(c.key.size()));
            std::memcpy(s.m_xtsKey2, c.key2.data(), c.key2.size());
            s.m_xtsDataUnitNumber = c.unit;
            DataBuffer in, out, back;
            setDb(in, c.plain);
            ASSERT_TRUE(aes.encryptAll(s, in, out, log));
            EXPECT_EQ(toHex(out), toHex(expected));
            ASSERT_TRUE(aes.decryptAll(s, out, back, log));
            EXPECT_EQ(toHex(back), toHex(c.plain));
        } else {
            DataBuffer kek, key, wrapped;
            setDb(kek, c.key);
            setDb(key, c.plain);
            // The wrapped key must equal Python's output byte for byte, and unwrapping it must
            // restore the original key.
            ASSERT_TRUE(aesKeyWrap(kek, key, wrapped, log));
            EXPECT_EQ(toHex(wrapped), toHex(expected));
            DataBuffer back;
            ASSERT_TRUE(aesKeyUnwrap(kek, wrapped, back, log));
            EXPECT_EQ(toHex(back), toHex(c.plain));
        }
    }
}

// Every path the processor has, on lengths that reach each group size of the vector code
// (and the pieces left over).
TEST(PythonInterop, OtherPathsAgreeToo)
{
    // At every hardware level, both AEAD kinds run at 1000, 5441 and 70001 bytes, with a 33-byte
    // AAD and a 32-byte key passed as 256 bits. setLevel(kBest) runs after the loop.
    for (int level : {CipherHardware::kWidest, CipherHardware::kWide, CipherHardware::kAesNi,
                      CipherHardware::kPortable}) {
        CipherHardware::setLevel(level);
        struct Case {
            bool gcm;
            Bytes key, nonce, aad, plain;
        };
        std::vector<Case> cases;
        std::ostringstream input;
        for (bool gcm : {true, false}) {
            for (size_t n : {1000u, 5441u, 70001u}) {
                Case c{gcm, randomBytes(32), randomBytes(12), randomBytes(33), randomBytes(n)};
                input << (gcm ? "gcm " : "chachapoly ") << toHex(c.key) << " " << toHex(c.nonce) << " "
                      << toHex(c.aad) << " " << toHex(c.plain) << "\n";
                cases.push_back(c);
            }
        }
        std::istringstream results(runCipherScript(kCipherScript, input.str()));
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.gcm ? "gcm " : "chachapoly ") + std::to_string(level) + " " +
                         std::to_string(c.plain.size()));
            std::string line;
            ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
            const CipherSpec spec{c.gcm ? kCryptAes : kCryptChaCha, c.gcm ? kModeGcm : kModeAead, 0, c.key, 256,
                                  c.nonce};
            Bytes ct, tag, back;
            ASSERT_TRUE(encryptWhole(spec, c.plain, ct, &tag, c.aad));
            Bytes both = ct;
            both.insert(both.end(), tag.begin(), tag.end());
            // The script line is the hex of ciphertext plus tag, so it is compared with our joined
            // output directly.
            EXPECT_EQ(toHex(both), line);
            ASSERT_TRUE(decryptWhole(spec, ct, back, tag, c.aad));
            EXPECT_EQ(back, c.plain);
        }
    }
    CipherHardware::setLevel(CipherHardware::kBest);
}

} // namespace
