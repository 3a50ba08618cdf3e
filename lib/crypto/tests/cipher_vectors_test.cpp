// Published test vectors for every block and stream cipher and mode, run on the processor's
// AES instructions and on the portable code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lib/crypto/Aes.h"
#include "lib/crypto/Arc4.h"
#include "lib/crypto/Blowfish.h"
#include "lib/crypto/Des.h"
#include "lib/crypto/Twofish.h"
#include "lib/crypto/ChaCha.h"
#include "lib/crypto/KeyWrap.h"
#include "lib/crypto/Poly1305.h"
#include "lib/crypto/tests/CipherTestUtil.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Every path: 512-bit and 256-bit vectors, the 128-bit AES instructions, portable.
class HardwareChoice : public ::testing::TestWithParam<int> {
protected:
    // Forces the hardware path named by the test parameter before each test body runs, so every
    // TEST_P below runs its vectors once per path.
    void SetUp() override { CipherHardware::setLevel(GetParam()); }
    // Puts the level back to kBest after each parameterized test, even when an ASSERT ends the
    // body early, so later tests do not inherit a forced path.
    void TearDown() override { CipherHardware::setLevel(CipherHardware::kBest); }
};

// The four-block (64-byte) plaintext shared by every kSp38a entry; each expected ciphertext there
// is 128 hex digits, one block for each block of this input.
const Bytes kSp38aPlain = hexBytes("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

// One AES mode case: key, IV and expected ciphertext as hex strings, with an empty IV for ECB;
// name is only used as the SCOPED_TRACE label.
struct ModeVector {
    const char *name;
    int32_t mode;
    const char *key;
    const char *iv;
    const char *cipher;
};

// CFB128 and OFB use the same key and IV, and both start by XORing the encrypted IV with the first
// plaintext block. Their first 16 ciphertext bytes therefore match (3b3fd92e…fb4a) and differ only
// from block two on.
const ModeVector kSp38a[] = {
    {"ECB-AES128", kModeEcb, "2b7e151628aed2a6abf7158809cf4f3c", "",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"ECB-AES192", kModeEcb, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "",
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"CBC-AES128", kModeCbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"CBC-AES256", kModeCbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"CFB128-AES128", kModeCfb, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"OFB-AES128", kModeOfb, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed8259740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    {"CTR-AES128", kModeCtr, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"CTR-AES256", kModeCtr, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// Encrypts one fixed block under 128-, 192- and 256-bit keys, then decrypts it again. This checks
// the single-block primitive and its inverse on the current path.
TEST_P(HardwareChoice, AesFips197Blocks)
{
    struct {
        const char *key, *cipher;
    } v[] = {{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
             {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
             {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"}};
    const Bytes plain = hexBytes("00112233445566778899aabbccddeeff");
    for (const auto &t : v) {
        // A new object is used for each key size, so each case runs its own setKey from scratch.
        _voCryptAes2 aes;
        Bytes key = hexBytes(t.key);
        aes.setKey(key.data(), static_cast<uint32_t>(key.size()));
        // usesAesNi must be true exactly when the forced level is not kPortable and the processor
        // reports the instructions. On a processor without them, every parameter expects false.
        EXPECT_EQ(aes.usesAesNi(), GetParam() != CipherHardware::kPortable && CipherHardware::aesNiPresent());
        unsigned char out[16], back[16];
        aes.encryptBlock(plain.data(), out);
        EXPECT_EQ(toHex(out, 16), t.cipher);
        // Decrypting the expected ciphertext must give the plaintext back, which checks the
        // decryption side of the key schedule as well.
        aes.decryptBlock(out, back);
        EXPECT_EQ(toHex(back, 16), toHex(plain));
    }
}

// Runs every kSp38a entry through the whole-message helpers in both directions on the current
// path.
TEST_P(HardwareChoice, Sp800_38aModes)
{
    for (const auto &v : kSp38a) {
        // Names the failing mode and key size in the test output, since all entries share one
        // loop.
        SCOPED_TRACE(v.name);
        CipherSpec c{kCryptAes, v.mode, 3, hexBytes(v.key), 0, hexBytes(v.iv)};
        Bytes out, back;
        // ASSERT ends the test here, because the comparisons below would be meaningless against an
        // empty out.
        ASSERT_TRUE(encryptWhole(c, kSp38aPlain, out));
        EXPECT_EQ(toHex(out), v.cipher);
        // Decryption with the same spec must restore all 64 bytes. For CFB, OFB and CTR this runs
        // the same keystream generation used for encryption.
        ASSERT_TRUE(decryptWhole(c, out, back));
        EXPECT_EQ(toHex(back), toHex(kSp38aPlain));
    }
}

// All fields are hex. An empty plain, aad or cipher string stands for zero-length input or output.
struct GcmVector {
    const char *key, *iv, *plain, *aad, *cipher, *tag;
};

// The set covers several cases. The first two and the sixth and seventh use all-zero keys (16 and
// 32 bytes). The fourth uses a 60-byte plaintext, which is not a whole number of blocks, plus 20
// bytes of AAD. The fifth has an 8-byte IV (16 hex digits) rather than 12 bytes. The last uses a
// 32-byte key with AAD.
const GcmVector kGcm[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbad",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// Checks ciphertext and tag separately for each GCM vector, then checks that the computed tag
// authenticates on decryption.
TEST_P(HardwareChoice, GcmPublishedVectors)
{
    for (const auto &v : kGcm) {
        // The tag is used as the trace label because no two vectors share one.
        SCOPED_TRACE(v.tag);
        CipherSpec c{kCryptAes, kModeGcm, 0, hexBytes(v.key), 0, hexBytes(v.iv)};
        Bytes out, tag, back;
        // The tag comes back through the pointer, and the AAD is passed as its own input, so it
        // affects only the tag, never the ciphertext.
        ASSERT_TRUE(encryptWhole(c, hexBytes(v.plain), out, &tag, hexBytes(v.aad)));
        EXPECT_EQ(toHex(out), v.cipher);
        EXPECT_EQ(toHex(tag), v.tag);
        // Decryption is given the tag just produced. For vectors with an empty plaintext, back
        // must come out as the empty string too.
        ASSERT_TRUE(decryptWhole(c, out, back, tag, hexBytes(v.aad)));
        EXPECT_EQ(toHex(back), v.plain);
    }
}

// One XTS case: key1 and key2 are the two XTS keys, and unit is the data-unit number that feeds
// the tweak.
struct XtsVector {
    const char *key1, *key2;
    uint64_t unit;
    const char *plain, *cipher;
};

TEST_P(HardwareChoice, XtsIeee1619Vectors)
{
    // The first two cases are 32 bytes, exactly two blocks. The third is 17 bytes, one full block
    // plus one byte, so the last block must be handled by ciphertext stealing.
    const XtsVector v[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", 0,
         "0000000000000000000000000000000000000000000000000000000000000000",
         "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e"},
        {"11111111111111111111111111111111", "22222222222222222222222222222222", 0x3333333333ULL,
         "4444444444444444444444444444444444444444444444444444444444444444",
         "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
        {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", 0x9a78563412ULL,
         // partial last block (ciphertext stealing); value cross-checked with python3-cryptography
         "000102030405060708090a0b0c0d0e0f10", "641610679dcbf92e505c41333fb06c2a95"},
    };
    for (const auto &t : v) {
        SCOPED_TRACE(t.cipher);
        // dir 0 encrypts the plaintext and expects the ciphertext; dir 1 decrypts the ciphertext
        // and expects the plaintext. Each direction gets a new cipher object and new settings.
        for (int dir = 0; dir < 2; ++dir) {
            _voCryptAes2 aes;
            _voSymSettings s;
            s.m_cipherMode = kModeXts;
            Bytes k1 = hexBytes(t.key1), k2 = hexBytes(t.key2);
            // The key length comes from key1 alone, so two 16-byte keys give 128 bits; key2 is
            // supplied separately through m_xtsKey2.
            s.setKeyLength(static_cast<int32_t>(k1.size() * 8), kCryptAes);
            s.setKeyBytes(k1.data(), static_cast<uint32_t>(k1.size()));
            // m_xtsKey2 must have room for k2.size() bytes, 16 in every case here.
            std::memcpy(s.m_xtsKey2, k2.data(), k2.size());
            // For example, the second case uses unit 0x3333333333, so its tweak differs from the
            // first case's even apart from the keys.
            s.m_xtsDataUnitNumber = t.unit;
            DataBuffer in, out;
            setDb(in, hexBytes(dir == 0 ? t.plain : t.cipher));
            LogNull log;
            // The whole input goes in a single call, so the 17-byte case reaches the
            // partial-last-block path instead of being split by the caller.
            ASSERT_TRUE(dir == 0 ? aes.encryptAll(s, in, out, log) : aes.decryptAll(s, in, out, log));
            EXPECT_EQ(toHex(out), dir == 0 ? t.cipher : t.plain);
        }
    }
}

// Every TEST_P above runs four times, once per level in this list, with the lambda supplying a
// readable suffix for each test name.
INSTANTIATE_TEST_SUITE_P(Paths, HardwareChoice,
                         ::testing::Values(CipherHardware::kWidest, CipherHardware::kWide, CipherHardware::kAesNi,
                                           CipherHardware::kPortable),
                         [](const auto &info) {
                             // Maps the int parameter to a name. Any value other than the three
                             // tested first falls through to "Portable".
                             return info.param == CipherHardware::kWidest ? "Widest"
                                    : info.param == CipherHardware::kWide  ? "Wide"
                                    : info.param == CipherHardware::kAesNi ? "AesNi"
                                                                           : "Portable";
                         });

// Long messages reach the many-block paths (eight and sixteen blocks at a time); every path
// must give the same bytes as the portable code.
TEST(AesPaths, LongMessagesAgreeAcrossPaths)
{
    // The sizes sit around the eight- and sixteen-block batches: 240 bytes is 15 blocks, 261 is 16
    // blocks plus 5 bytes, 528 is 33 blocks, 1607 is 100 blocks plus 7, and 5000 is 312 blocks
    // plus 8. Several of them leave a partial final block.
    const size_t sizes[] = {16 * 15, 16 * 16 + 5, 16 * 33, 16 * 100 + 7, 5000};
    // For modes without a tag, the tag from each level is still compared with the portable one, so
    // every path must agree on that output too.
    const int32_t modes[] = {kModeCtr, kModeGcm, kModeCbc, kModeEcb, kModeCfb};
    for (int32_t mode : modes) {
        for (size_t n : sizes) {
            for (size_t keyLen : {16u, 32u}) {
                SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(n) + "/" + std::to_string(keyLen));
                // The IV and AAD start out all zero; only the IV's last byte is set below.
                Bytes key(keyLen), iv(12), plain(n), aad(20);
                // Key bytes depend on n, so each size runs under a different key. For example,
                // with n = 240 the key begins 240, 253, 10 (266 mod 256).
                for (size_t i = 0; i < keyLen; ++i)
                    key[i] = static_cast<unsigned char>(i * 13 + n);
                // Plaintext bytes are i*7+1 truncated to a byte: 1, 8, 15, …
                for (size_t i = 0; i < n; ++i)
                    plain[i] = static_cast<unsigned char>(i * 7 + 1);
                iv[11] = 0xF0; // the 32-bit counter passes a byte boundary inside the message
                CipherSpec c{kCryptAes, mode, 3, key, 0, iv};
                std::string reference, referenceTag;
                // Portable comes first in this list, so the reference is set before any other
                // level is compared against it.
                for (int level : {CipherHardware::kPortable, CipherHardware::kAesNi, CipherHardware::kWide}) {
                    CipherHardware::setLevel(level);
                    Bytes out, tag, back;
                    ASSERT_TRUE(encryptWhole(c, plain, out, &tag, aad));
                    // The reference is taken only on the portable pass, so that pass compares
                    // equal to itself and each later level must reproduce the same bytes and tag.
                    if (level == CipherHardware::kPortable) {
                        reference = toHex(out);
                        referenceTag = toHex(tag);
                    }
                    EXPECT_EQ(toHex(out), reference) << level;
                    EXPECT_EQ(toHex(tag), referenceTag) << level;
                    // Each level must also decrypt its own output with its own tag.
                    ASSERT_TRUE(decryptWhole(c, out, back, tag, aad));
                    // Only the first n bytes of back are compared with the plaintext.
                    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(n)), plain);
                }
            }
        }
    }
    // Restores the default level. This TEST is outside the HardwareChoice fixture, whose TearDown
    // would otherwise do it.
    CipherHardware::setLevel(CipherHardware::kBest);
}

TEST(ChaChaPaths, LongMessagesAgreeAcrossPaths)
{
    // The 20000-byte plaintext is built once, and each size below takes a prefix of it.
    Bytes key(32), nonce(12), plain(20000);
    for (size_t i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 5 + 3);
    // Bytes are i*11 truncated to a byte, so the pattern repeats every 256 bytes.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 11);
    // Both mode values run through the same loop with a tag pointer. Outputs and tags from every
    // path are compared with the portable ones.
    for (int32_t mode : {kModeCbc, kModeAead}) {
        // Sizes relative to the 64-byte ChaCha block: 63 is one byte short of a block, 256 and 512
        // are exactly 4 and 8 blocks, 777 is 12 blocks plus 9, 1861 is 29 plus 5, 4097 is 64 plus
        // 1, and 20000 is 312 plus 32.
        for (size_t n : {63u, 256u, 511u, 512u, 777u, 1024u, 1861u, 3000u, 4097u, 20000u}) {
            Bytes p(plain.begin(), plain.begin() + static_cast<long>(n)), reference, referenceTag;
            for (int level : {CipherHardware::kPortable, CipherHardware::kAesNi, CipherHardware::kWide,
                              CipherHardware::kWidest}) {
                CipherHardware::setLevel(level);
                Bytes out, tag;
                // A new CipherSpec is built for each call, so every level starts from the same key
                // and nonce.
                ASSERT_TRUE(encryptWhole(CipherSpec{kCryptChaCha, mode, 0, key, 256, nonce}, p, out, &tag));
                if (level == CipherHardware::kPortable) {
                    reference = out;
                    referenceTag = tag;
                }
                // Comparing hex strings makes a mismatch readable, and the streamed n shows which
                // size failed.
                EXPECT_EQ(toHex(out), toHex(reference)) << n;
                EXPECT_EQ(toHex(tag), toHex(referenceTag)) << n;
            }
        }
    }
    // The vector code against the one-block code across the counter wrap, which carries into
    // word 13.
    CipherHardware::setLevel(CipherHardware::kBest);
    // Two identical setups are built so the two encryptions share nothing but their inputs.
    _voSymSettings s1, s2;
    fillSettings(s1, CipherSpec{kCryptChaCha, kModeCbc, 0, key, 256, nonce});
    fillSettings(s2, CipherSpec{kCryptChaCha, kModeCbc, 0, key, 256, nonce});
    // Starting at 0xFFFFFFF0, the 32 blocks of 64 bytes use counters F0 through FF for the first
    // 16 blocks, and the count wraps at block 16.
    s1.m_initialCounter = 0xFFFFFFF0u;
    s2.m_initialCounter = 0xFFFFFFF0u;
    _voCryptChaCha a, b;
    _voCryptContext ca, cb;
    LogNull log;
    // Each context keeps its running counter between encryptStream calls, so ca and cb must stay
    // separate.
    a.initCrypt(true, s1, &ca, log);
    b.initCrypt(true, s2, &cb, log);
    DataBuffer whole, pieces;
    // One 2048-byte call lets the multi-block code run straight across the wrap.
    a.encryptStream(&ca, plain.data(), 2048, whole, log);
    for (int k = 0; k < 32; ++k)
        b.encryptStream(&cb, plain.data() + 64 * k, 64, pieces, log);
    EXPECT_EQ(toHex(whole), toHex(pieces));
}

// ---- other block ciphers (ECB, one block) ----

struct BlockVector {
    // Used as the trace label.
    const char *name;
    int32_t algorithm;
    int32_t keyBits;
    // Zero leaves the settings' effective-bits value untouched; any other value is copied into
    // m_rc2EffectiveBits.
    uint32_t rc2Effective;
    const char *key, *plain, *cipher;
};

// des-parity differs from des-now only in the low bit of each key byte (01→00, 23→22, …), which
// DES ignores, so both give 3fa40e8a984d4815. 3des-id7 passes kCryptDes with 192 key bits and must
// match the 3des entry. rc2-6 and rc2-7 share a key and differ only in effective bits, 64 against
// 128.
const BlockVector kBlocks[] = {
    {"des", kCryptDes, 56, 0, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"des-now", kCryptDes, 56, 0, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"des-parity", kCryptDes, 56, 0, "0022446688aaccee", "4e6f772069732074", "3fa40e8a984d4815"},
    {"3des", kCryptTripleDes, 168, 0, "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
     "a826fd8ce53b855f"},
    {"3des-id7", kCryptDes, 192, 0, "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
     "a826fd8ce53b855f"},
    {"rc2-1", kCryptRc2, 64, 63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
    {"rc2-2", kCryptRc2, 64, 64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
    {"rc2-3", kCryptRc2, 64, 64, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
    {"rc2-4", kCryptRc2, 8, 64, "88", "0000000000000000", "61a8a244adacccf0"},
    {"rc2-5", kCryptRc2, 56, 64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
    {"rc2-6", kCryptRc2, 128, 64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
    {"rc2-7", kCryptRc2, 128, 128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
    {"rc2-8", kCryptRc2, 264, 129, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e",
     "0000000000000000", "5b78d3a43dfff1f1"},
    {"blowfish-zero", kCryptBlowfish, 64, 0, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"blowfish-ones", kCryptBlowfish, 64, 0, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"blowfish-3", kCryptBlowfish, 64, 0, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"twofish-128", kCryptTwofish, 128, 0, "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {"twofish-192", kCryptTwofish, 192, 0, "0123456789abcdeffedcba98765432100011223344556677",
     "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
    {"twofish-256", kCryptTwofish, 256, 0, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
};

// Each entry is encrypted as one ECB block, and the result is decrypted back.
TEST(BlockCipherVectors, PublishedCiphertexts)
{
    for (const auto &v : kBlocks) {
        SCOPED_TRACE(v.name);
        // The factory returns a heap object that the loop deletes itself at the end of each pass.
        _voCrypt *c = _voCrypt::createNewCrypt(v.algorithm);
        ASSERT_NE(c, nullptr);
        _voSymSettings s;
        s.m_cipherMode = kModeEcb;
        s.setKeyLength(v.keyBits, v.algorithm);
        Bytes key = hexBytes(v.key);
        s.setKeyBytes(key.data(), static_cast<uint32_t>(key.size()));
        if (v.rc2Effective)
            s.m_rc2EffectiveBits = v.rc2Effective;
        LogNull log;
        // A null context is passed, since only single blocks are processed.
        ASSERT_TRUE(c->initCrypt(true, s, nullptr, log));
        Bytes plain = hexBytes(v.plain);
        // Buffers are sized from the plaintext: 8 bytes for DES, RC2 and Blowfish, 16 for Twofish.
        std::vector<unsigned char> out(plain.size()), back(plain.size());
        c->encryptBlock(plain.data(), out.data());
        EXPECT_EQ(toHex(out), v.cipher);
        c->decryptBlock(out.data(), back.data());
        EXPECT_EQ(toHex(back), v.plain);
        delete c;
    }
}

// Uses blowfish-3's key. The input is blowfish-3's plaintext with the bytes of each 4-byte half
// reversed, and the expected output is blowfish-3's ciphertext 7d856f9a613063f2 treated the same
// way: 9a6f857d then f2633061.
TEST(BlockCipherVectors, OldBlowfishReversesHalves)
{
    _voCrypt *c = _voCrypt::createNewCrypt(kCryptOldBlowfish);
    _voSymSettings s;
    s.setKeyLength(64, kCryptOldBlowfish);
    Bytes key = hexBytes("3000000000000000");
    s.setKeyBytes(key.data(), 8);
    LogNull log;
    ASSERT_TRUE(c->initCrypt(true, s, nullptr, log));
    // 10 00 00 00 00 00 00 01 with each half reversed
    Bytes in = hexBytes("0000001001000000");
    unsigned char out[8];
    c->encryptBlock(in.data(), out);
    EXPECT_EQ(toHex(out, 8), "9a6f857df2633061");
    delete c;
}

TEST(BlockCipherVectors, BlowfishInitialTables)
{
    // Checks the first word of the initial P and S tables against fixed constants, so a damaged
    // table fails here rather than only through the ciphertext vectors.
    EXPECT_EQ(blowfishInitialP()[0], 0x243F6A88u);
    EXPECT_EQ(blowfishInitialS()[0], 0xD1310BA6u);
}

// When every DES key in triple DES is the same, encrypt-decrypt-encrypt reduces to a single
// encryption. So two or three copies of the des-now key must give des-now's ciphertext.
TEST(BlockCipherVectors, TripleDesDegenerateKeysEqualSingleDes)
{
    Bytes k1 = hexBytes("0123456789abcdef");
    Bytes plain = hexBytes("4e6f772069732074");
    for (int bits : {112, 168}) {
        _voCryptDes des(kCryptTripleDes);
        _voSymSettings s;
        s.setKeyLength(bits, kCryptTripleDes);
        Bytes key;
        // bits / 56 gives 2 copies for 112 bits and 3 for 168, so the key is 16 or 24 bytes long.
        for (int i = 0; i < bits / 56; ++i)
            key.insert(key.end(), k1.begin(), k1.end());
        s.setKeyBytes(key.data(), static_cast<uint32_t>(key.size()));
        LogNull log;
        des.initCrypt(true, s, nullptr, log);
        // The object must still report triple mode even though the keys are equal.
        EXPECT_TRUE(des.isTriple());
        unsigned char out[8];
        des.encryptBlock(plain.data(), out);
        EXPECT_EQ(toHex(out, 8), "3fa40e8a984d4815");
        // The stored key keeps exactly the bytes supplied, 16 or 24 here.
        EXPECT_EQ(s.m_key.getSize(), key.size());
    }
}

// Key-length rules: short keys are extended with zero bytes, long ones cut, and the
// effective-bits and key-length extremes behave as their neighbours.
TEST(BlockCipherVectors, KeyLengthRules)
{
    // Encrypts a fixed 16-byte block and returns only getBlockSize() bytes of hex, so 8-byte
    // ciphers report just their first block.
    auto encryptEcb = [](int32_t alg, int32_t bits, const Bytes &key, uint32_t rc2Bits) {
        _voCrypt *c = _voCrypt::createNewCrypt(alg);
        _voSymSettings s;
        s.setKeyLength(bits, alg);
        s.setKeyBytes(key.data(), static_cast<uint32_t>(key.size()));
        s.m_rc2EffectiveBits = rc2Bits;
        LogNull log;
        c->initCrypt(true, s, nullptr, log);
        unsigned char in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, out[16] = {0};
        c->encryptBlock(in, out);
        std::string r = toHex(out, c->getBlockSize());
        delete c;
        return r;
    };
    // k10 is 10 bytes, k16 is k10 zero-extended to 16 bytes, and k20 is 20 bytes.
    Bytes k10 = hexBytes("00112233445566778899"), k16 = k10, k20 = hexBytes("00112233445566778899aabbccddeeff01234567");
    k16.resize(16, 0);
    // A 10-byte key with a 128-bit length must behave as if padded with six zero bytes.
    EXPECT_EQ(encryptEcb(kCryptBlowfish, 128, k10, 0), encryptEcb(kCryptBlowfish, 128, k16, 0));
    // A 20-byte key with a 128-bit length must behave as its first 16 bytes.
    EXPECT_EQ(encryptEcb(kCryptBlowfish, 128, k20, 0),
              encryptEcb(kCryptBlowfish, 128, Bytes(k20.begin(), k20.begin() + 16), 0));
    // Effective bits of 0 must give the same result as 1024.
    EXPECT_EQ(encryptEcb(kCryptRc2, 128, k16, 0), encryptEcb(kCryptRc2, 128, k16, 1024));
    // Effective bits of 128 must differ from 1024, so the setting is not ignored.
    EXPECT_NE(encryptEcb(kCryptRc2, 128, k16, 128), encryptEcb(kCryptRc2, 128, k16, 1024));
    // A key length of 0 must behave as 8 bits over the first key byte.
    EXPECT_EQ(encryptEcb(kCryptRc2, 0, k16, 64), encryptEcb(kCryptRc2, 8, Bytes(k16.begin(), k16.begin() + 1), 64));
    Bytes k32 = k20;
    // k32 is k20 plus twelve 0x5A bytes; Twofish at 128 bits must use only the first 16.
    k32.resize(32, 0x5A);
    EXPECT_EQ(encryptEcb(kCryptTwofish, 128, k32, 0),
              encryptEcb(kCryptTwofish, 128, Bytes(k32.begin(), k32.begin() + 16), 0));
    // DES: key length 168 with a 16-byte key runs three keys with K3 all zero.
    Bytes k24 = k16;
    // k24 is k16 with eight zero bytes appended, which forms the all-zero third key.
    k24.resize(24, 0);
    EXPECT_EQ(encryptEcb(kCryptTripleDes, 168, k16, 0), encryptEcb(kCryptTripleDes, 168, k24, 0));
    // Two-key length 112 with the same 16 bytes must give a different result, so 168 bits with a
    // short key is not treated as the two-key form.
    EXPECT_NE(encryptEcb(kCryptTripleDes, 168, k16, 0), encryptEcb(kCryptTripleDes, 112, k16, 0));
}

TEST(StreamCipherVectors, Arc4KeyLengthRules)
{
    // Byte values run 1 to 300 truncated to a byte, so byte 255 is 0 and the pattern restarts
    // there.
    Bytes key(300);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i + 1);
    Bytes zeros(32, 0);
    // 0 bits uses one key byte; more than 2048 bits uses 256 bytes.
    _voCryptArc4 arc4;
    auto run = [&](int32_t bits, const Bytes &k) {
        _voSymSettings s;
        // Only the bit length is set here; the bytes are always the full buffer passed to the
        // lambda.
        s.m_keyLength = bits;
        s.setKeyBytes(k.data(), static_cast<uint32_t>(k.size()));
        DataBuffer in, out;
        in.append(zeros.data(), 32);
        LogNull log;
        arc4.encryptAll(s, in, out, log);
        return toHex(out);
    };
    // For instance, run(0, key) hands in all 300 bytes, yet must match an 8-bit key holding only
    // byte 1.
    EXPECT_EQ(run(0, key), run(8, Bytes(key.begin(), key.begin() + 1)));
    EXPECT_EQ(run(4000, key), run(2048, Bytes(key.begin(), key.begin() + 256)));
}

TEST(BlockCipherVectors, TwofishNeedsEnoughKey)
{
    // A 256-bit length with only 16 key bytes must be refused and logged. Unlike Blowfish's short
    // keys in KeyLengthRules, no zero-extension is expected here.
    _voCryptTwofish tf;
    _voSymSettings s;
    s.setKeyLength(256, kCryptTwofish);
    Bytes key(16, 0);
    s.setKeyBytes(key.data(), 16);
    CapturingLog log;
    EXPECT_FALSE(tf.initCrypt(true, s, nullptr, log));
    EXPECT_TRUE(log.hasError("Not enough key material for twofish."));
}

// ---- stream ciphers and Poly1305 ----

TEST(StreamCipherVectors, Arc4)
{
    DataBuffer out;
    const char *pt = "Plaintext";
    // The static transform takes the raw key and data directly, with no settings object.
    ASSERT_TRUE(_voCryptArc4::arc4Transform(reinterpret_cast<const unsigned char *>("Key"), 3,
                                            reinterpret_cast<const unsigned char *>(pt), 9, out));
    EXPECT_EQ(toHex(out), "bbf316e8d940af0ad3");
    // RFC 6229: key 0102030405, key stream at offset 0 and 1536.
    CipherSpec c{kCryptArc4, 0, 0, hexBytes("0102030405"), 40, {}};
    // 1552 zero bytes is 1536 plus one 16-byte block. Encrypting zeros yields the raw keystream,
    // so ks can be checked at offset 0 and reused at offset 1536.
    Bytes zeros(1552, 0), ks;
    ASSERT_TRUE(encryptWhole(c, zeros, ks));
    EXPECT_EQ(toHex(ks.data(), 16), "b2396305f03dc027ccc3524a0a1118a8");
    _voCryptArc4 arc4;
    _voSymSettings s;
    fillSettings(s, c);
    // With m_arc4Drop set, 16 zero bytes must yield the keystream at offset 1536, meaning the
    // first 1536 keystream bytes are skipped.
    s.m_arc4Drop = true;
    DataBuffer in, dropped;
    in.appendCharN(0, 16);
    LogNull log;
    ASSERT_TRUE(arc4.encryptAll(s, in, dropped, log));
    EXPECT_EQ(toHex(dropped), toHex(ks.data() + 1536, 16));
}

// Checks ciphertext and tag for a fixed key, nonce and AAD, then checks that a changed tag is
// refused.
TEST_P(HardwareChoice, ChaCha20Poly1305Aead)
{
    const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                             "future, sunscreen would be it.";
    CipherSpec c{kCryptChaCha, kModeAead, 0,
                 hexBytes("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"), 256,
                 hexBytes("070000004041424344454647")};
    Bytes plain(text.begin(), text.end()), out, tag, back;
    Bytes aad = hexBytes("50515253c0c1c2c3c4c5c6c7");
    ASSERT_TRUE(encryptWhole(c, plain, out, &tag, aad));
    EXPECT_EQ(toHex(out), "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
                          "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                          "3ff4def08e4b7a9de576d26586cec64b6116");
    EXPECT_EQ(toHex(tag), "1ae10b594f09e26a7e902ecbd0600691");
    ASSERT_TRUE(decryptWhole(c, out, back, tag, aad));
    // Decryption with the correct tag must restore the exact plaintext bytes.
    EXPECT_EQ(back, plain);
    // The good tag is kept so the log can be searched for it after the failed attempt.
    const Bytes good = tag;
    // Flips the low bit of tag byte 3, a single-bit change.
    tag[3] ^= 1;
    CapturingLog log;
    // The failing decrypt must return false, log the mismatch, leave back empty, and never write
    // the correct tag bytes into the log.
    EXPECT_FALSE(decryptWhole(c, out, back, tag, aad, &log));
    EXPECT_TRUE(log.hasError("AEAD chacha20_poly1305 decrypt authentication tag not equal to the expected value."));
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(logShowsBytes(log, good));
}

// The long text of the RFC 8439 examples (375 bytes).
const char *kIetfText =
    "Any submission to the IETF intended by the Contributor for publication as all or part of an IETF "
    "Internet-Draft or RFC and any statement made within the context of an IETF activity is considered an \"IETF "
    "Contribution\". Such statements include oral statements in IETF sessions, as well as written and electronic "
    "communications made at any time or place, which are addressed to";

// RFC 8439's ChaCha20 examples: the block function (64 zero bytes) and the long text.
TEST_P(HardwareChoice, ChaCha20Vectors)
{
    // Copying into a std::string lets the case table hold it by value beside the 64 zero bytes.
    const std::string ietf(kIetfText);
    struct {
        const char *key, *nonce;
        std::string plain;
        const char *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "000000090000004a00000000",
         std::string(64, '\0'),
         "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
         "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
        {"0000000000000000000000000000000000000000000000000000000000000001", "000000000000000000000002", ietf,
         "a3fbf07df3fa2fde4f376ca23e82737041605d9f4f4f57bd8cff2c1d4b7955ec2a97948bd3722915c8f3d337f7d37005"
         "0e9e96d647b7c39f56e031ca5eb6250d4042e02785ececfa4b4bb5e8ead0440e20b6e8db09d881a7c6132f420e527950"
         "42bdfa7773d8a9051447b3291ce1411c680465552aa6c405b7764d5e87bea85ad00f8449ed8f72d0d662ab052691ca66"
         "424bc86d2df80ea41f43abf937d3259dc4b2d0dfb48a6c9139ddd7f76966e928e635553ba76c5c879d7b35d49eb2e62b"
         "0871cdac638939e25e8a1e0ef9d5280fa8ca328b351c3c765989cbcf3daa8b6ccc3aaf9f3979c92b3720fc88dc95ed84"
         "a1be059c6499b9fda236e7e818b04b0bc39c1e876b193bfe5569753f88128cc08aaa9b63d1a16f80ef2554d7189c411f"
         "5869ca52c5b83fa36ff216b9c1d30062bebcfd2dc5bce0911934fda79a86f6e698ced759c3ff9b6477338f3da4f9cd85"
         "14ea9982ccafb341b2384dd902f3d1ab7ac61dd29c6f21ba5b862f3730e37cfdc4fd806c22f221"},
    };
    // Case one encrypts 64 zero bytes, so its output is one raw keystream block.
    for (const auto &c : cases) {
        _voCryptChaCha chacha;
        _voSymSettings s;
        // A mode value of 0 and a 256 in the fifth field are used for both cases.
        fillSettings(s, CipherSpec{kCryptChaCha, 0, 0, hexBytes(c.key), 256, hexBytes(c.nonce)});
        // Both cases start the block counter at 1.
        s.m_initialCounter = 1;
        DataBuffer in, out;
        in.append(c.plain.data(), static_cast<uint32_t>(c.plain.size()));
        LogNull log;
        ASSERT_TRUE(chacha.encryptAll(s, in, out, log));
        EXPECT_EQ(toHex(out), c.cipher);
    }
}

// RFC 8439's Poly1305 examples, the reduction edge cases among them; each message is fed
// whole and in uneven pieces.
TEST_P(HardwareChoice, Poly1305)
{
    // The long text is turned into hex so it fits the same hex-string case table as the other
    // messages.
    const std::string ietf = toHex(reinterpret_cast<const unsigned char *>(kIetfText), std::strlen(kIetfText));
    // zero is 16 zero bytes. two and one are 16-byte little-endian values whose first byte is 02
    // or 01.
    const std::string r = "36e5f6b5c5e06070f0efca96227a863e", zero = std::string(32, '0');
    // With two as the first key half, r is 2, which makes each case below easy to trace by hand.
    const std::string two = "02" + std::string(30, '0'), one = "01" + std::string(30, '0');
    const std::string ff = std::string(32, 'f');
    // The key is 32 bytes, r followed by s. The expected tag is (accumulated value mod 2^130−5 +
    // s) mod 2^128.
    struct {
        std::string key, message, tag;
    } cases[] = {
        {"85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
         toHex(reinterpret_cast<const unsigned char *>("Cryptographic Forum Research Group"), 34),
         "a8061dc1305136c6c22b8baf0c0127a9"},
        {zero + zero, zero + zero + zero + zero, zero},
        {zero + r, ietf, r},
        {r + zero, ietf, "f3477e7cd95417af89a6b8794c310cf0"},
        {two + zero, ff, "03" + std::string(30, '0')},
        {two + ff, two, "03" + std::string(30, '0')},
        {one + zero, ff + "f0" + std::string(30, 'f') + "11" + std::string(30, '0'), "05" + std::string(30, '0')},
        {one + zero, ff + "fbfefefefefefefefefefefefefefefe" + "01010101010101010101010101010101", zero},
        {two + zero, "fd" + std::string(30, 'f'), "fa" + std::string(30, 'f')},
        {"01000000000000000400000000000000" + zero,
         "e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000000000"
         "01000000000000000000000000000000",
         "14000000000000005500000000000000"},
        {"01000000000000000400000000000000" + zero,
         "e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000000000",
         "13000000000000000000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.substr(0, 40));
        const Bytes key = hexBytes(c.key), msg = hexBytes(c.message);
        // Piece 0 feeds the message in one update, piece 1 feeds a byte at a time, and piece 17
        // crosses each 16-byte boundary. Piece 300 covers most messages in one update, but the
        // 375-byte text takes two.
        for (uint32_t piece : {0u, 1u, 17u, 300u}) {
            _voPoly1305 p;
            ASSERT_TRUE(p.setKey(key.data()));
            // For piece 0 the step is size+1, so the loop runs once with the whole message. As an
            // example of the other steps, the 375-byte text at step 17 gives 22 pieces of 17 bytes
            // and a final single byte.
            const uint32_t step = piece ? piece : static_cast<uint32_t>(msg.size() + 1);
            for (size_t off = 0; off < msg.size(); off += step)
                p.update(msg.data() + off, static_cast<uint32_t>(std::min<size_t>(step, msg.size() - off)));
            unsigned char tag[16];
            ASSERT_TRUE(p.finish(tag));
            EXPECT_EQ(toHex(tag, 16), c.tag) << piece;
        }
    }
    // finish without update gives s.
    _voPoly1305 p;
    Bytes key = hexBytes("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    ASSERT_TRUE(p.setKey(key.data()));
    unsigned char tag[16];
    ASSERT_TRUE(p.finish(tag));
    // The expected value is exactly the key's last 16 bytes, since nothing was added to the
    // accumulator.
    EXPECT_EQ(toHex(tag, 16), "0103808afb0db2fd4abff6af4149f51b");
}

// ---- key wrap ----

TEST(KeyWrap, Rfc3394Vectors)
{
    // Each case has a KEK, the key to wrap, and the expected wrapped form. The wrapped output is
    // always 8 bytes longer than the key: 16→24, 32→40 and 8→16.
    struct {
        const char *kek, *key, *wrapped;
    } v[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
         "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
        // One block: AES-ECB of A6A6A6A6A6A6A6A6 || block (python3-cryptography).
        {"000102030405060708090a0b0c0d0e0f", "0011223344556677", "f4740052e82a225174ce86fbd7b805e7"},
    };
    // Each key is wrapped, compared with the expected form, then unwrapped under the same KEK and
    // compared with the original key.
    for (const auto &t : v) {
        DataBuffer kek, key, wrapped, unwrapped;
        setDb(kek, hexBytes(t.kek));
        setDb(key, hexBytes(t.key));
        LogNull log;
        ASSERT_TRUE(aesKeyWrap(kek, key, wrapped, log));
        EXPECT_EQ(toHex(wrapped), t.wrapped);
        ASSERT_TRUE(aesKeyUnwrap(kek, wrapped, unwrapped, log));
        EXPECT_EQ(toHex(unwrapped), t.key);
    }
}

TEST(KeyWrap, RejectsBadLengthsAndWrongKek)
{
    DataBuffer kek, data, out;
    setDb(kek, hexBytes("000102030405060708090a0b0c0d0e0f"));
    // Eight bytes of value 7 form one block, which wraps to 16 bytes.
    data.appendCharN(7, 8);
    LogNull nolog;
    ASSERT_TRUE(aesKeyWrap(kek, data, out, nolog));
    EXPECT_EQ(out.getSize(), 16u);
    DataBuffer twelve;
    twelve.appendCharN(1, 12);
    CapturingLog log;
    // Twelve bytes is not a multiple of 8, so the wrap is refused.
    EXPECT_FALSE(aesKeyWrap(kek, twelve, out, log));
    EXPECT_TRUE(log.hasError("Key data must be a multiple of 8 bytes in length."));
    CapturingLog log2;
    DataBuffer eight;
    eight.appendCharN(1, 8);
    // An 8-byte wrapped input is refused with the same length message as the 12-byte key.
    EXPECT_FALSE(aesKeyUnwrap(kek, eight, out, log2));
    EXPECT_TRUE(log2.hasError("Key data must be a multiple of 8 bytes in length."));
    DataBuffer wrapped, otherKek;
    setDb(wrapped, hexBytes("1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"));
    // This KEK differs from the right one only in its first byte (00→10), so the integrity check
    // after unwrapping fails.
    setDb(otherKek, hexBytes("100102030405060708090a0b0c0d0e0f"));
    CapturingLog log3;
    EXPECT_FALSE(aesKeyUnwrap(otherKek, wrapped, out, log3));
    EXPECT_TRUE(log3.hasError("KEK is not the correct key."));
    // After a failed unwrap, out must be empty, with no partly unwrapped bytes left in it.
    EXPECT_EQ(out.getSize(), 0u);
    // A single block wrapped by the six-step loop is not the standard form: refused.
    setDb(wrapped, hexBytes("b82669ca42cb86233b5e5cfeacee620b"));
    CapturingLog log4;
    EXPECT_FALSE(aesKeyUnwrap(kek, wrapped, out, log4));
    EXPECT_TRUE(log4.hasError("KEK is not the correct key."));
}

} // namespace
