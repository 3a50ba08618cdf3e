// The cipher framework: settings, factory, drivers, padding, segment processing and the
// failure texts; GCM and AEAD tag handling.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "lib/crypto/Aes.h"
#include "lib/crypto/ChaCha.h"
#include "lib/crypto/tests/CipherTestUtil.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Deterministic filler: a Mersenne Twister seeded with `seed` gives the same n bytes on every run,
// so sizes and round trips repeat exactly. Different seeds, such as 7 for the key and 9 for the
// IV, give unrelated buffers.
Bytes pattern(size_t n, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<unsigned char>(rng());
    return b;
}

// Shared 32-byte key and 16-byte IV. Tests slice prefixes of them (8, 12, 16 or 24 bytes) when a
// cipher or mode needs a shorter value.
const Bytes kKey32 = pattern(32, 7);
const Bytes kIv16 = pattern(16, 9);

// Each row is the requested bits, the algorithm id and the expected result. setKeyLength must
// return the normalised length and also store it in m_keyLength. For example, 129 bits for id 2
// becomes 192, 200 bits for id 7 becomes 168, the id 777 row expects 112, and the id 8 row keeps
// 1000 unchanged.
TEST(SymSettings, KeyLengthNormalisation)
{
    struct {
        int32_t bits, id, expected;
    } cases[] = {{100, 2, 128}, {129, 2, 192}, {200, 4, 256}, {500, 6, 448}, {20, 3, 32},
                 {100, 6, 96},  {111, 7, 56},  {150, 777, 112}, {200, 7, 168}, {1000, 8, 1000}};
    for (const auto &c : cases) {
        _voSymSettings s;
        EXPECT_EQ(s.setKeyLength(c.bits, c.id), c.expected) << c.bits << " " << c.id;
        EXPECT_EQ(s.m_keyLength, c.expected);
    }
}

// setIvBytes records the caller's length in m_ivLength, but m_iv is expected to hold exactly 16
// bytes. An 8-byte IV is followed by eight zero bytes, and a 20-byte IV is cut to its first 16.
// getIvPadded(1) is expected to return null.
TEST(SymSettings, IvIsKeptAsSixteenBytes)
{
    _voSymSettings s;
    Bytes eight = pattern(8), twenty = pattern(20);
    s.setIvBytes(eight.data(), 8);
    EXPECT_EQ(s.m_ivLength, 8u);
    EXPECT_EQ(toHex(s.m_iv), toHex(eight) + "0000000000000000");
    s.setIvBytes(twenty.data(), 20);
    EXPECT_EQ(s.m_ivLength, 20u);
    EXPECT_EQ(toHex(s.m_iv), toHex(twenty.data(), 16));
    EXPECT_EQ(s.getIvPadded(1), nullptr);
}

// passphraseToKey32 on an empty buffer must yield 32 bytes whose two 16-byte halves are equal.
// setKeyFromPassphrase must fill a 32-byte key and set the length to 256 bits. Only the first 16
// bytes are compared with a fixed value.
TEST(SymSettings, PassphraseKeyIsTwoMd5Digests)
{
    DataBuffer empty, key;
    passphraseToKey32(empty, key);
    EXPECT_EQ(toHex(key), "d41d8cd98f00b204e9800998ecf8427ed41d8cd98f00b204e9800998ecf8427e");
    _voSymSettings s;
    s.setKeyFromPassphrase("secret");
    // MD5("secret") then MD5("c2VjcmV0")
    EXPECT_EQ(toHex(s.m_key.getData(), 16), "5ebe2294ecd0e0f08eab7690d2a6ee69");
    EXPECT_EQ(s.m_key.getSize(), 32u);
    EXPECT_EQ(s.m_keyLength, 256);
}

// Each row gives an algorithm id, the name the created object reports, its block size and its
// segment unit. Ids 777 and 444 report the same names as 7 and 12 but keep their own id. ChaCha20
// reports a block size of 1 but a segment unit of 64, which matches the later test where segments
// that are not multiples of 64 change its output.
TEST(CipherFactory, IdsNamesAndSizes)
{
    struct {
        int32_t id;
        const char *name;
        uint32_t block, unit;
    } cases[] = {{2, "aes", 16, 16},  {3, "blowfish", 8, 8}, {4, "twofish", 16, 16}, {5, "none", 1, 1},
                 {6, "blowfish2", 8, 8}, {7, "des", 8, 8},    {777, "des", 8, 8},     {8, "rc2", 8, 8},
                 {9, "arc4", 1, 1},   {12, "chacha20", 1, 64}, {444, "chacha20", 1, 64}};
    for (const auto &c : cases) {
        _voCrypt *crypt = _voCrypt::createNewCrypt(c.id);
        ASSERT_NE(crypt, nullptr) << c.id;
        EXPECT_EQ(crypt->getAlgorithmId(), c.id);
        EXPECT_STREQ(crypt->getName().getString(), c.name);
        EXPECT_EQ(crypt->getBlockSize(), c.block);
        EXPECT_EQ(crypt->getSegmentUnit(), c.unit);
        delete crypt;
    }
    // Ids outside the table, including 0, 1, 10, 11 and 13, must make the factory return null.
    for (int32_t id : {0, 1, 10, 11, 13})
        EXPECT_EQ(_voCrypt::createNewCrypt(id), nullptr) << id;
}

// The padding scheme is the third CipherSpec field. Under scheme 0, CBC pads an empty input to one
// full 16-byte block and strips it again on decrypt, while CFB adds nothing. Scheme 3 leaves an
// empty input empty, rounds 5 bytes up to 16, and keeps those fill bytes in the decrypted result.
TEST(CipherDrivers, PaddingEdgeCases)
{
    Bytes out, back;
    CipherSpec cbc{kCryptAes, kModeCbc, 0, kKey32, 0, kIv16};
    ASSERT_TRUE(encryptWhole(cbc, {}, out));
    EXPECT_EQ(out.size(), 16u);
    ASSERT_TRUE(decryptWhole(cbc, out, back));
    EXPECT_TRUE(back.empty());

    CipherSpec cfb{kCryptAes, kModeCfb, 0, kKey32, 0, kIv16};
    ASSERT_TRUE(encryptWhole(cfb, {}, out));
    EXPECT_TRUE(out.empty());

    CipherSpec zeros{kCryptAes, kModeCbc, 3, kKey32, 0, kIv16};
    ASSERT_TRUE(encryptWhole(zeros, {}, out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(encryptWhole(zeros, pattern(5), out));
    ASSERT_TRUE(decryptWhole(zeros, out, back));
    EXPECT_EQ(back.size(), 16u); // zero padding stays in the output

    // Schemes 1, 2 and 4 all turn 21 bytes into 32, which is two AES blocks. Only scheme 1 is
    // expected to strip its padding on decrypt. For schemes 2 and 4 only the first 21 bytes are
    // compared, so padding bytes may remain in the output.
    for (int scheme : {1, 2, 4}) {
        CipherSpec c{kCryptAes, kModeCbc, scheme, kKey32, 0, kIv16};
        Bytes plain = pattern(21);
        ASSERT_TRUE(encryptWhole(c, plain, out));
        EXPECT_EQ(out.size(), 32u);
        ASSERT_TRUE(decryptWhole(c, out, back));
        if (scheme == 1)
            EXPECT_EQ(back, plain);
        else
            EXPECT_EQ(Bytes(back.begin(), back.begin() + 21), plain);
    }
}

// CFB and OFB run the cipher as a keystream, so 20 bytes stay 20 bytes under scheme 0. This holds
// for AES with a 32-byte key and for DES with an 8-byte key prefix, and each output must decrypt
// back to the plaintext.
TEST(CipherDrivers, CfbAndOfbKeepTheInputLength)
{
    for (int32_t mode : {kModeCfb, kModeOfb}) {
        for (int32_t alg : {kCryptAes, kCryptDes}) {
            CipherSpec c{alg, mode, 0, Bytes(kKey32.begin(), kKey32.begin() + (alg == kCryptAes ? 32 : 8)), 0, kIv16};
            Bytes plain = pattern(20), out, back;
            ASSERT_TRUE(encryptWhole(c, plain, out));
            EXPECT_EQ(out.size(), 20u);
            ASSERT_TRUE(decryptWhole(c, out, back));
            EXPECT_EQ(back, plain);
        }
    }
}

TEST(CipherDrivers, BadPkcs7PaddingFailsDecryption)
{
    CipherSpec c{kCryptAes, kModeCbc, 0, kKey32, 0, kIv16};
    // Craft ciphertexts whose plaintext ends in chosen bytes (encrypt with scheme 3, no padding).
    CipherSpec raw{kCryptAes, kModeCbc, 3, kKey32, 0, kIv16};
    struct {
        const char *name;
        Bytes tail;
    } cases[] = {{"0x05 not repeated", {1, 2, 3, 4, 5}}, {"zero", {0}}, {"above the block", {17}}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        // Filler of 32 minus the tail length, plus the tail, makes exactly two AES blocks, so
        // scheme 3 adds nothing and the decrypted plaintext ends in the chosen tail.
        Bytes plain = pattern(32 - t.tail.size());
        plain.insert(plain.end(), t.tail.begin(), t.tail.end());
        Bytes ct, back;
        ASSERT_TRUE(encryptWhole(raw, plain, ct));
        CapturingLog log;
        // Decrypting with scheme 0 reads that tail as PKCS#7 padding. Each case must fail, leave
        // `back` empty and log the padding message: a final 5 not preceded by four more 5s, a
        // final 0, and a final 17, which is larger than the 16-byte block.
        EXPECT_FALSE(decryptWhole(c, ct, back, {}, {}, &log));
        EXPECT_TRUE(back.empty());
        EXPECT_TRUE(log.hasError("Invalid PKCS#7 padding on decrypted data."));
    }
    // An empty ciphertext lacks the padding block that PKCS#7 always adds.
    for (int32_t mode : {kModeCbc, kModeEcb}) {
        CipherSpec empty{kCryptAes, mode, 0, kKey32, 0, kIv16};
        Bytes back;
        CapturingLog log;
        // CBC and ECB must both report the padding error rather than succeeding with an empty
        // result.
        EXPECT_FALSE(decryptWhole(empty, {}, back, {}, {}, &log)) << mode;
        EXPECT_TRUE(log.hasError("Invalid PKCS#7 padding on decrypted data.")) << mode;
    }
}

// Old Blowfish with a 16-byte key and no IV: 8 bytes encrypt to 16, 16 bytes to 32, and 5 bytes to
// 8. A whole multiple of its 8-byte block therefore gains a block, while a short input is only
// rounded up. Every length must round-trip.
TEST(CipherDrivers, OldBlowfishPadsToSixteen)
{
    CipherSpec c{kCryptOldBlowfish, kModeCbc, 0, pattern(16), 128, {}};
    for (size_t n : {8u, 16u, 5u}) {
        Bytes plain = pattern(n), out, back;
        ASSERT_TRUE(encryptWhole(c, plain, out));
        EXPECT_EQ(out.size(), n == 8 ? 16u : n == 16 ? 32u : 8u);
        ASSERT_TRUE(decryptWhole(c, out, back));
        EXPECT_EQ(back, plain);
    }
}

// Old Blowfish ignores the requested mode. CBC, CFB, OFB and CTR with an IV must all produce the
// same bytes as ECB without one. The ECB run turns 21 bytes into 24, the next multiple of 8.
TEST(CipherDrivers, OldBlowfishIsEcbWhateverTheMode)
{
    const Bytes key = pattern(16);
    Bytes plain = pattern(21), ecb, other, back;
    ASSERT_TRUE(encryptWhole(CipherSpec{kCryptOldBlowfish, kModeEcb, 0, key, 128, {}}, plain, ecb));
    EXPECT_EQ(ecb.size(), 24u);
    for (int32_t mode : {kModeCbc, kModeCfb, kModeOfb, kModeCtr}) {
        CipherSpec c{kCryptOldBlowfish, mode, 0, key, 128, kIv16};
        ASSERT_TRUE(encryptWhole(c, plain, other));
        EXPECT_EQ(other, ecb) << mode;
        ASSERT_TRUE(decryptWhole(c, other, back));
        EXPECT_EQ(back, plain) << mode;
    }
}

// The none cipher returns its input unchanged in both directions. The second half drives AES
// directly with kModeCtrLe: after initCrypt, both encryptSegment and decryptSegment must fail with
// their mode-specific messages, and a null context also makes encryptSegment fail.
TEST(CipherDrivers, NoneCopiesAndModeFourFails)
{
    CipherSpec none{kCryptNone, kModeCbc, 0, {}, 0, {}};
    Bytes plain = pattern(13), out, back;
    ASSERT_TRUE(encryptWhole(none, plain, out));
    EXPECT_EQ(out, plain);
    ASSERT_TRUE(decryptWhole(none, plain, back));
    EXPECT_EQ(back, plain);

    _voCryptAes2 aes;
    _voSymSettings s;
    fillSettings(s, CipherSpec{kCryptAes, kModeCtrLe, 0, kKey32, 0, kIv16});
    _voCryptContext ctx;
    CapturingLog log;
    aes.initCrypt(true, s, &ctx, log);
    DataBuffer o;
    EXPECT_FALSE(aes.encryptSegment(&ctx, s, plain.data(), 16, o, log));
    EXPECT_TRUE(log.hasError("No valid cipher mode found for encryption."));
    EXPECT_FALSE(aes.decryptSegment(&ctx, s, plain.data(), 16, o, log));
    EXPECT_TRUE(log.hasError("No valid cipher mode found for decryption."));
    EXPECT_FALSE(aes.encryptSegment(nullptr, s, plain.data(), 16, o, log));
}

// Segment-wise processing equals whole-buffer processing for every mode and cipher.
TEST(CipherSegments, PiecesEqualTheWhole)
{
    // Each case gives the cipher, the mode, the key length in bytes, and whether pieces may be any
    // length. anyLength is true only for the CTR, GCM and ARC4 rows; every other row is fed whole
    // units.
    struct Case {
        int32_t alg, mode;
        size_t keyLen;
        bool anyLength;
    };
    const Case cases[] = {
        {kCryptAes, kModeCbc, 16, false},  {kCryptAes, kModeEcb, 24, false},   {kCryptAes, kModeCfb, 32, false},
        {kCryptAes, kModeOfb, 16, false},  {kCryptAes, kModeCtr, 32, true},    {kCryptAes, kModeGcm, 16, true},
        {kCryptTwofish, kModeCbc, 32, false}, {kCryptTwofish, kModeCtr, 16, true}, {kCryptBlowfish, kModeCbc, 16, false},
        {kCryptDes, kModeCbc, 24, false},  {kCryptRc2, kModeCfb, 16, false},   {kCryptArc4, kModeCbc, 16, true},
        {kCryptChaCha, kModeCbc, 32, false}, {kCryptChaCha, kModeAead, 32, false},
    };
    // Every case runs under each hardware level, from widest to portable, so all implementation
    // paths must produce identical bytes and tags. setAllowed(true) is called once after the loop.
    for (int level : {CipherHardware::kWidest, CipherHardware::kWide, CipherHardware::kAesNi, CipherHardware::kPortable}) {
        const bool hw = level != CipherHardware::kPortable;
        CipherHardware::setLevel(level);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.alg) + "/" + std::to_string(c.mode) + (hw ? " hw" : " portable") + std::to_string(level));
            // The unit is 64 for ChaCha, 16 for AES and Twofish, and 8 otherwise. The plaintext is
            // 37 units long, for example 592 bytes for AES, so it ends exactly on a unit boundary.
            const uint32_t unit = c.alg == kCryptChaCha ? 64 : (c.alg == kCryptAes || c.alg == kCryptTwofish ? 16 : 8);
            Bytes plain = pattern(unit * 37, c.alg * 31 + c.mode);
            Bytes key(kKey32.begin(), kKey32.begin() + c.keyLen);
            // Scheme 3 and a whole-unit length mean no padding is added, so the pieced output can
            // be compared byte for byte with the whole one. The IV is the first 12 bytes of kIv16.
            CipherSpec spec{c.alg, c.mode, 3, key, 0, Bytes(kIv16.begin(), kIv16.begin() + 12)};
            Bytes whole, wholeTag;
            // This is the reference run, with a 19-byte AAD; wholeTag receives the tag in the GCM
            // and AEAD cases.
            ASSERT_TRUE(encryptWhole(spec, plain, whole, &wholeTag, pattern(19)));

            _voCrypt *crypt = _voCrypt::createNewCrypt(c.alg);
            _voSymSettings s;
            fillSettings(s, spec);
            s.m_aad.append(pattern(19).data(), 19);
            _voCryptContext ctx;
            // The manual path follows this order: the AAD is added to the settings, the IV is
            // loaded into the context, and initCrypt runs. The GCM or AEAD setup must run before
            // any segment and the matching finalize after the last one. Finalize leaves the tag in
            // s.m_tag, which is then compared with wholeTag.
            _voCrypt::loadContextIv(ctx, crypt->getBlockSize(), s);
            LogNull log;
            ASSERT_TRUE(crypt->initCrypt(true, s, &ctx, log));
            if (c.mode == kModeGcm) {
                ASSERT_TRUE(crypt->gcm_encrypt_setup(&ctx, s, log));
            }
            if (c.mode == kModeAead) {
                ASSERT_TRUE(crypt->aead_encrypt_setup(&ctx, s, log));
            }
            DataBuffer pieces;
            // Piece sizes: any lengths where the mode allows it, else whole units.
            const size_t steps[] = {5, 16, 30, 1, 64, 200};
            size_t off = 0, k = 0;
            while (off < plain.size()) {
                // For anyLength modes the sizes cycle through 5, 16, 30, 1, 64 and 200 bytes.
                // Otherwise they cycle through 1, 2 and 3 units, for example 16, 32 and 48 bytes
                // for AES. The last piece is cut to the bytes that remain.
                size_t n = c.anyLength ? steps[k++ % 6] : unit * (1 + k++ % 3);
                if (n > plain.size() - off)
                    n = plain.size() - off;
                ASSERT_TRUE(crypt->encryptSegment(&ctx, s, plain.data() + off, static_cast<uint32_t>(n), pieces, log));
                off += n;
            }
            if (c.mode == kModeGcm) {
                ASSERT_TRUE(crypt->gcm_encrypt_finalize(&ctx, s, log));
            }
            if (c.mode == kModeAead) {
                ASSERT_TRUE(crypt->aead_encrypt_finalize(&ctx, s, log));
            }
            EXPECT_EQ(toHex(pieces), toHex(whole));
            EXPECT_EQ(toHex(s.m_tag), toHex(wholeTag));
            Bytes back;
            // Decrypting the reference ciphertext with its tag and AAD confirms that the
            // whole-buffer result itself round-trips.
            ASSERT_TRUE(decryptWhole(spec, whole, back, wholeTag, pattern(19)));
            EXPECT_EQ(back, plain);
            delete crypt;
        }
    }
    CipherHardware::setAllowed(true);
}

TEST(CipherSegments, CtrCounterCarriesAndChaChaStartsFreshBlocks)
{
    // A counter ending in FF FF carries into the byte before.
    _voCryptAes2 aes;
    // The CTR counter block ends in 0e ff ff. Encrypting one 16-byte block must advance it once,
    // with the carry turning the last two bytes to 00 00 and raising the byte before them to 0f.
    _voSymSettings s;
    Bytes iv = hexBytes("000000000000000000000000000effff");
    fillSettings(s, CipherSpec{kCryptAes, kModeCtr, 0, kKey32, 0, iv});
    _voCryptContext ctx;
    LogNull log;
    aes.initCrypt(true, s, &ctx, log);
    DataBuffer out;
    Bytes zeros(16, 0);
    aes.encryptSegment(&ctx, s, zeros.data(), 16, out, log);
    EXPECT_EQ(toHex(ctx.m_ctr.m_counter, 16), "000000000000000000000000000f0000");

    // ChaCha20: calls of 36 and 64 bytes differ from one call of 100.
    CipherSpec cc{kCryptChaCha, 0, 0, kKey32, 256, Bytes(kIv16.begin(), kIv16.begin() + 12)};
    Bytes plain = pattern(100), whole;
    // The reference is a single 100-byte call with counter 256. In the split run the first 36
    // bytes match it but the whole output differs. The second call therefore does not continue
    // with the 28 keystream bytes left over from the first 64-byte block.
    ASSERT_TRUE(encryptWhole(cc, plain, whole));
    _voCryptChaCha chacha;
    _voSymSettings cs;
    fillSettings(cs, cc);
    _voCryptContext c1;
    chacha.initCrypt(true, cs, &c1, log);
    DataBuffer split;
    chacha.encryptSegment(&c1, cs, plain.data(), 36, split, log);
    chacha.encryptSegment(&c1, cs, plain.data() + 36, 64, split, log);
    EXPECT_NE(toHex(split), toHex(whole));
    EXPECT_EQ(toHex(split.getData(), 36), toHex(whole.data(), 36));
}

TEST(ChaChaSettings, KeyAndIvChecks)
{
    _voCryptChaCha c;
    _voSymSettings s;
    _voCryptContext ctx;
    Bytes k24 = pattern(24), iv8 = pattern(8);
    s.setKeyBytes(k24.data(), 24);
    s.setIvBytes(kIv16.data(), 12);
    CapturingLog log;
    // initCrypt must reject a 24-byte key with its key-size message and then accept a 16-byte key.
    // With the 16-byte key, state word 8 is expected to equal word 4, and words 0 and 2 hold the
    // constants checked here.
    EXPECT_FALSE(c.initCrypt(true, s, &ctx, log));
    EXPECT_TRUE(log.hasError("ChaCha20 needs 256-bit or 128-bit secret key."));
    s.setKeyBytes(kKey32.data(), 16);
    ASSERT_TRUE(c.initCrypt(true, s, &ctx, log));
    EXPECT_EQ(ctx.m_chacha[0], 0x61707865u);
    EXPECT_EQ(ctx.m_chacha[2], 0x79622d36u); // "6-by"
    EXPECT_EQ(ctx.m_chacha[8], ctx.m_chacha[4]);
    // The IV setter pads to 16 bytes, so an 8-byte IV is refused only when the stored IV is short.
    s.m_iv.clear();
    s.m_iv.append(iv8.data(), 8);
    EXPECT_FALSE(c.initCrypt(true, s, &ctx, log));
    EXPECT_TRUE(log.hasError("ChaCha20 needs an 12-byte IV."));
    // A null context is refused with its own message.
    EXPECT_FALSE(c.initCrypt(true, s, nullptr, log));
    EXPECT_TRUE(log.hasError("chacha20 needs context for initialization."));

    // Counter 0xFFFFFFFF carries into word 13.
    s.setKeyBytes(kKey32.data(), 32);
    s.setIvBytes(kIv16.data(), 12);
    s.m_initialCounter = 0xFFFFFFFFu;
    ASSERT_TRUE(c.initCrypt(true, s, &ctx, log));
    const uint32_t w13 = ctx.m_chacha[13];
    DataBuffer out;
    Bytes p = pattern(64);
    c.encryptStream(&ctx, p.data(), 64, out, log);
    EXPECT_EQ(ctx.m_chacha[12], 0u);
    EXPECT_EQ(ctx.m_chacha[13], w13 + 1);
}

TEST(Gcm, TagIsAlwaysChecked)
{
    // GCM encryption yields a 16-byte tag, and a 12-byte prefix of it still verifies. The bad tags
    // are empty, all 0xFF, an 8-byte prefix, and the full tag with one bit flipped. Each must fail
    // with empty output and the same message, and the log must not contain the first 12 bytes of
    // the real tag.
    CipherSpec c{kCryptAes, kModeGcm, 0, kKey32, 0, Bytes(kIv16.begin(), kIv16.begin() + 12)};
    Bytes plain = pattern(45), ct, tag, back;
    ASSERT_TRUE(encryptWhole(c, plain, ct, &tag));
    ASSERT_EQ(tag.size(), 16u);
    // Truncated tags of 12 or more bytes are compared on their length.
    ASSERT_TRUE(decryptWhole(c, ct, back, Bytes(tag.begin(), tag.begin() + 12)));
    EXPECT_EQ(back, plain);
    struct {
        const char *name;
        Bytes tag;
    } bad[] = {{"no tag", {}},
               {"sixteen 0xFF", Bytes(16, 0xFF)},
               {"eight bytes", Bytes(tag.begin(), tag.begin() + 8)},
               {"flipped bit", tag}};
    // Flip the high bit of the last byte in the copy stored in bad[3], leaving `tag` itself intact
    // for the log check.
    bad[3].tag[15] ^= 0x80;
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        CapturingLog log;
        EXPECT_FALSE(decryptWhole(c, ct, back, b.tag, {}, &log));
        EXPECT_TRUE(back.empty());
        EXPECT_TRUE(log.hasError("GCM decrypt authentication tag not equal to the expected value."));
        EXPECT_FALSE(logShowsBytes(log, Bytes(tag.begin(), tag.begin() + 12)));
    }
}

TEST(Gcm, EmptyIvAndWrongCipherAndOrder)
{
    CipherSpec empty{kCryptAes, kModeGcm, 0, kKey32, 0, {}};
    CipherSpec zero12{kCryptAes, kModeGcm, 0, kKey32, 0, Bytes(12, 0)};
    Bytes p = pattern(20), a, b, ta, tb, back;
    // Encryption without an IV would reuse one nonce under the key: refused.
    CapturingLog noIv;
    // Encrypting with no IV must fail and leave the output empty. Decrypting with no IV must
    // succeed on data encrypted under twelve zero bytes, which shows an absent IV is read as that
    // value.
    EXPECT_FALSE(encryptWhole(empty, p, a, &ta, {}, &noIv));
    EXPECT_TRUE(noIv.hasError("GCM encryption needs an IV."));
    EXPECT_TRUE(a.empty());
    // Decryption without an IV still reads it as twelve zero bytes.
    ASSERT_TRUE(encryptWhole(zero12, p, b, &tb));
    ASSERT_TRUE(decryptWhole(empty, b, back, tb));
    EXPECT_EQ(back, p);

    _voCrypt *des = _voCrypt::createNewCrypt(kCryptDes);
    _voSymSettings s;
    _voCryptContext ctx;
    CapturingLog log;
    // gcm_encrypt_setup on a DES object is refused as an incompatible algorithm.
    EXPECT_FALSE(des->gcm_encrypt_setup(&ctx, s, log));
    EXPECT_TRUE(log.hasError("Incompatible encryption algorithm"));
    delete des;

    _voCryptAes2 aes;
    fillSettings(s, zero12);
    aes.initCrypt(true, s, &ctx, log);
    ASSERT_TRUE(aes.gcm_encrypt_setup(&ctx, s, log));
    // Calling gcm_encrypt_finalize straight after setup, with no segment in between, must fail
    // with "invalid GCM mode".
    EXPECT_FALSE(aes.gcm_encrypt_finalize(&ctx, s, log));
    EXPECT_TRUE(log.hasError("invalid GCM mode"));
}

TEST(Gcm, IvLongerThanSixteenBytesIsRefused)
{
    // A 20-byte IV must fail, and both the specific IV-length reason and the failing setup step
    // must appear in the log.
    CipherSpec c{kCryptAes, kModeGcm, 0, kKey32, 0, pattern(20)};
    Bytes out, tag;
    CapturingLog log;
    EXPECT_FALSE(encryptWhole(c, pattern(10), out, &tag, {}, &log));
    EXPECT_TRUE(log.hasError("GCM IV longer than 16 bytes is not supported."));
    EXPECT_TRUE(log.hasError("gcm_encrypt_setup failed."));
}

TEST(AesKeyHelpers, KeyExtensionAndPassphrase)
{
    // A 16-byte key with the default length of 256 runs AES-256 over key + 16 zero bytes.
    _voCryptAes2 a, b;
    _voSymSettings s1, s2;
    Bytes k16(kKey32.begin(), kKey32.begin() + 16), k32 = k16;
    k32.resize(32, 0);
    s1.setKeyBytes(k16.data(), 16);
    s2.setKeyBytes(k32.data(), 32);
    LogNull log;
    // initCrypt with a null context still sets the key used by encryptBlock. s1 keeps the default
    // of 256 bits, which gives 14 rounds. The 16-byte key padded with zeros must encrypt a block
    // exactly as the explicit 32-byte key does.
    a.initCrypt(true, s1, nullptr, log);
    b.initCrypt(true, s2, nullptr, log);
    EXPECT_EQ(s1.m_keyLength, 256);
    EXPECT_EQ(a.getRounds(), 14);
    unsigned char x[16], y[16];
    a.encryptBlock(kIv16.data(), x);
    b.encryptBlock(kIv16.data(), y);
    EXPECT_EQ(toHex(x, 16), toHex(y, 16));

    DataBuffer none, ct, back;
    const char *data = "hello";
    // encryptWithKey with 128 bits and a passphrase turns the 5 bytes of "hello" into one 16-byte
    // block, and the same phrase decrypts it back.
    ASSERT_TRUE(_voCryptAes2::encryptWithKey(128, "pass phrase", none, reinterpret_cast<const unsigned char *>(data), 5,
                                             ct, log));
    EXPECT_EQ(ct.getSize(), 16u);
    ASSERT_TRUE(_voCryptAes2::decryptWithKey(128, "pass phrase", none, ct.getData(), ct.getSize(), back, log));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.getData()), back.getSize()), "hello");
    // With the wrong phrase, decryption may fail or return other bytes. The check only requires
    // that it does not return the original five bytes.
    EXPECT_FALSE(_voCryptAes2::decryptWithKey(128, "wrong phrase", none, ct.getData(), ct.getSize(), back, log) &&
                 back.getSize() == 5 && std::memcmp(back.getData(), data, 5) == 0);
}

TEST(XtsMode, LengthsAndCipherChecks)
{
    Bytes k = pattern(32);
    // XTS with a 16-byte key and no IV must keep the input length for 16, 17, 31, 48 and 100
    // bytes. Inputs that end in a partial block therefore round-trip without padding.
    for (size_t n : {16u, 17u, 31u, 48u, 100u}) {
        CipherSpec c{kCryptAes, kModeXts, 0, Bytes(k.begin(), k.begin() + 16), 0, {}};
        Bytes p = pattern(n), out, back;
        ASSERT_TRUE(encryptWhole(c, p, out));
        EXPECT_EQ(out.size(), n);
        ASSERT_TRUE(decryptWhole(c, out, back));
        EXPECT_EQ(back, p);
    }
    CapturingLog log;
    Bytes out;
    CipherSpec c{kCryptAes, kModeXts, 0, Bytes(k.begin(), k.begin() + 16), 0, {}};
    // A 15-byte input is shorter than one block and must be refused. XTS with DES must also be
    // refused with its own message.
    EXPECT_FALSE(encryptWhole(c, pattern(15), out, nullptr, {}, &log));
    EXPECT_TRUE(log.hasError("XTS mode requires at least 1 full block (16 bytes or more)"));
    CipherSpec des{kCryptDes, kModeXts, 0, pattern(8), 0, {}};
    CapturingLog log2;
    EXPECT_FALSE(encryptWhole(des, pattern(32), out, nullptr, {}, &log2));
    EXPECT_TRUE(log2.hasError("XTS mode is only possible with AES encryption."));
}

TEST(CtrLe, CounterRunsLittleEndian)
{
    _voCryptAes2 aes;
    aes.setKey(kKey32.data(), 16);
    unsigned char counter[16] = {0}, ks[16] = {0};
    // A pos of 16 marks the keystream buffer as used up, so the first byte forces a fresh block.
    // Starting from an all-zero counter, the two output blocks equal the encryption of counter
    // blocks whose first byte is 1 and then 2. The counter is therefore raised before use, with
    // its low byte first.
    uint32_t pos = 16;
    Bytes data(32, 0);
    aes.ctrTransformLe(data.data(), 32, counter, 8, ks, &pos);
    unsigned char c1[16] = {1}, c2[16] = {2}, e1[16], e2[16];
    aes.encryptBlock(c1, e1);
    aes.encryptBlock(c2, e2);
    EXPECT_EQ(toHex(data.data(), 16), toHex(e1, 16));
    EXPECT_EQ(toHex(data.data() + 16, 16), toHex(e2, 16));
}

} // namespace
