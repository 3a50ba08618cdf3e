/*
 * Tests WinZip AES entry encryption through two helpers that mirror each other. encryptEntry
 * initialises a WinZipAes object, which writes salt and password verifier to the output, then
 * encodes the data in place in pieces, writes it and lets writeMac append the authentication code.
 * decryptEntry reads salt and verifier through a source that stops before that code, decodes the
 * rest in pieces and checks the trailing code. Both sides keep the order: init, then all data,
 * then the code. The remaining tests check key derivation and HMAC against known vectors, the
 * keystream counter, the key-size tables, and how wrong, tampered, truncated or null input fails.
 */
#include "lib/archive/WinZipAes.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::hexBytes;
using vorlane::testsupport::RecordingLog;
using vorlane::testsupport::toHex;

namespace {

std::vector<unsigned char> bytesOf(const std::string &s) { return {s.begin(), s.end()}; }

// Lowercases so hex comparisons do not depend on letter case; the unsigned char cast keeps
// tolower's argument in range for bytes above 127.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Byte i is i*13 + i/128 truncated to 8 bits; for example, i = 128 gives 1664 + 1 = 1665, stored
// as 129.
std::vector<unsigned char> aesSample(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 13 + (i >> 7));
    return v;
}

// salt | verifier | encrypted data | MAC, as an entry stores it.
std::vector<unsigned char> encryptEntry(const std::string &password, int32_t keyBits,
                                        const std::vector<unsigned char> &plain, size_t piece = 4096)
{
    RecordingLog log;
    DataBuffer stored;
    OutputDataBuffer out(stored);
    std::unique_ptr<WinZipAes> aes(WinZipAes::create());
    XString pw;
    pw.setFromUtf8(password.c_str());
    // Init writes the salt and the two-byte verifier into stored before any data; keyBits sets the
    // salt size, as the mode test shows.
    EXPECT_TRUE(wzEncryptInit(*aes, pw, keyBits, out, nullptr, log));
    std::vector<unsigned char> data = plain;
    // Encodes a copy in pieces of piece bytes, the last one shorter: 10,000 bytes in pieces of 999
    // are ten full pieces and one of 10, so the cipher has to carry its position across calls.
    for (size_t off = 0; off < data.size(); off += piece) {
        uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - off));
        EXPECT_TRUE(aes->encodeInPlace(data.data() + off, n));
    }
    // The data is written only after every piece is encoded, and the authentication code goes
    // last.
    EXPECT_TRUE(out.writeBytesPM(data.data(), static_cast<uint32_t>(data.size()), nullptr, log));
    EXPECT_TRUE(aes->writeMac(out, nullptr, log, false));
    return {stored.getData(), stored.getData() + stored.getSize()};
}

// Fields stay false, and plain stays empty, for each stage that was not reached.
struct Decrypted {
    bool initOk = false;
    bool wrongPassword = false;
    bool macOk = false;
    std::vector<unsigned char> plain;
};

Decrypted decryptEntry(const std::string &password, int32_t keyBits, const std::vector<unsigned char> &entry,
                       size_t piece = 4096, RecordingLog *logIn = nullptr)
{
    RecordingLog own;
    RecordingLog &log = logIn != nullptr ? *logIn : own;
    Decrypted d;
    // An entry too short to hold the code leaves every field false.
    if (entry.size() < WinZipAes::kMacSize)
        return d;
    const size_t dataEnd = entry.size() - WinZipAes::kMacSize;
    // The source ends where the code starts, so init can read only salt and verifier, and a
    // truncated entry runs out there.
    _voMemoryDataSource source(entry.data(), dataEnd);
    std::unique_ptr<WinZipAes> aes(WinZipAes::create());
    XString pw;
    pw.setFromUtf8(password.c_str());
    d.initOk = wzDecryptInit(*aes, source, pw, keyBits, nullptr, log, d.wrongPassword);
    if (!d.initOk)
        return d;
    // byteCount tells how much init consumed; for 256 bits that is 16 salt bytes plus 2 verifier
    // bytes, so the data starts at 18.
    const size_t start = static_cast<size_t>(source.byteCount);
    d.plain.assign(entry.begin() + static_cast<long>(start), entry.begin() + static_cast<long>(dataEnd));
    for (size_t off = 0; off < d.plain.size(); off += piece) {
        uint32_t n = static_cast<uint32_t>(std::min(piece, d.plain.size() - off));
        EXPECT_TRUE(aes->decodeInPlace(d.plain.data() + off, n));
    }
    // The code is checked only after every data byte has gone through decodeInPlace, against the
    // entry's last kMacSize bytes.
    d.macOk = aes->verifyMac(entry.data() + dataEnd, log);
    return d;
}

} // namespace

// RFC 6070 (PBKDF2-HMAC-SHA1) and RFC 3962 (a password longer than the HMAC block).
TEST(WinZipAes, DeriveKeyMatchesPublishedVectors)
{
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        std::string expected;
    };
    const Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string(64, 'X'), "pass phrase equals block size", 1200,
         "139c30c0966bc32ba55fdbf212530ac9c5ec59f1a452f5cc9ad940fea0598ed1"},
        {std::string(65, 'X'), "pass phrase exceeds block size", 1200,
         "9ccad6d468770cd51b10e6a68721be611a8b4d282601db3b36be9246915ec82a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password + "/" + c.salt);
        auto pw = bytesOf(c.password), salt = bytesOf(c.salt);
        // The output length follows the expected hex: 20, 25 or 32 bytes.
        std::vector<unsigned char> out(c.expected.size() / 2);
        RecordingLog log;
        ASSERT_TRUE(ZipAes_derive_key(pw.data(), static_cast<uint32_t>(pw.size()), salt.data(),
                                      static_cast<uint32_t>(salt.size()), c.iterations, out.data(),
                                      static_cast<uint32_t>(out.size()), log, true));
        EXPECT_EQ(lower(toHex(out)), c.expected);
        // The log may hold neither the password nor the first 16 hex digits of the derived key.
        EXPECT_FALSE(log.mentions(c.password));
        EXPECT_FALSE(log.mentions(lower(c.expected.substr(0, 16))));
    }
}

// RFC 2202 HMAC-SHA1 cases, with key and data fed in pieces.
TEST(WinZipAes, HmacContextMatchesRfc2202)
{
    struct Case {
        std::vector<unsigned char> key;
        std::string data;
        std::string expected;
    };
    const Case cases[] = {
        {std::vector<unsigned char>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytesOf("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<unsigned char>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto &c : cases) {
        ZipAesHmac_Context h;
        // Only the 80-byte key is longer than 30, so only it arrives in two pieces; the data
        // always arrives as 3 bytes and then the rest.
        h.addKey(c.key.data(), 30 < c.key.size() ? 30 : static_cast<uint32_t>(c.key.size()));
        if (c.key.size() > 30)
            h.addKey(c.key.data() + 30, static_cast<uint32_t>(c.key.size() - 30));
        auto data = bytesOf(c.data);
        h.addData(data.data(), 3);
        h.addData(data.data() + 3, static_cast<uint32_t>(data.size() - 3));
        EXPECT_EQ(h.addKey(data.data(), 1), -1); // the key is closed once data has come
        unsigned char mac[20];
        h.finish(mac, 20);
        EXPECT_EQ(lower(toHex(mac, 20)), c.expected);
    }
}

TEST(WinZipAes, KeyBitsChooseModeAndSalt)
{
    const struct {
        int32_t bits, mode;
        uint32_t salt;
    } cases[] = {{0, 1, 8}, {100, 1, 8}, {128, 1, 8}, {192, 2, 12}, {256, 3, 16}, {-1, 1, 8}};
    for (const auto &c : cases) {
        // An entry of 5 data bytes then measures salt + 2 + 5 + 10, for example 16 + 2 + 5 + 10 =
        // 33 bytes at 256 bits.
        EXPECT_EQ(WinZipAes::modeForKeyBits(c.bits), c.mode) << c.bits;
        EXPECT_EQ(WinZipAes::saltLengthForMode(c.mode), c.salt);
        // salt + verifier + 5 data bytes + MAC
        EXPECT_EQ(encryptEntry("pw", c.bits, aesSample(5)).size(), c.salt + 2 + 5 + 10) << c.bits;
    }
}

// The first keystream block is AES of counter 1 (little-endian); block 256 carries into byte 1.
TEST(WinZipAes, CounterIsLittleEndianFromOne)
{
    const auto pw = bytesOf("counter");
    const auto salt = aesSample(16);
    unsigned char material[66];
    RecordingLog log;
    // 66 bytes of material from 1000 iterations: the first 32 key the reference cipher, and bytes
    // 64 and 65 are the verifier checked below.
    ASSERT_TRUE(ZipAes_derive_key(pw.data(), 7, salt.data(), 16, 1000, material, 66, log, false));
    _voCryptAes2 reference;
    reference.setKey(material, 32);

    std::unique_ptr<WinZipAes> aes(WinZipAes::create());
    unsigned char verifier[2];
    // Mode 3 with the same password and salt has to reach the same material, which the equal
    // verifier bytes show.
    ASSERT_TRUE(fcrypt_init(*aes, 3, pw.data(), 7, salt.data(), verifier, log));
    EXPECT_EQ(verifier[0], material[64]);
    EXPECT_EQ(verifier[1], material[65]);
    // Encoding zeros leaves the bare keystream; 257 blocks reach past block 255 so the carry is
    // covered.
    std::vector<unsigned char> stream(16 * 257, 0);
    ASSERT_TRUE(aes->encodeInPlace(stream.data(), static_cast<uint32_t>(stream.size())));
    for (uint32_t block : {1u, 2u, 255u, 256u, 257u}) {
        unsigned char counter[16] = {};
        // Block 256 gives counter[0] = 0 and counter[1] = 1; block 257 gives 1 and 1.
        counter[0] = static_cast<unsigned char>(block);
        counter[1] = static_cast<unsigned char>(block >> 8);
        unsigned char expected[16];
        reference.encryptBlock(counter, expected);
        // Block n sits at offset 16 * (n - 1), because counting starts at 1.
        EXPECT_EQ(toHex(stream.data() + 16 * (block - 1), 16), toHex(expected, 16)) << block;
    }
}

TEST(WinZipAes, RoundTripInAnyPiecesForEveryStrength)
{
    const auto plain = aesSample(10000);
    for (int32_t bits : {128, 192, 256}) {
        // Encoded in 999-byte pieces and decoded in pieces of 1, 16 and 4096 bytes, so piece
        // borders never line up between the two sides.
        const auto entry = encryptEntry("s3cret", bits, plain, 999);
        for (size_t piece : {size_t(1), size_t(16), size_t(4096)}) {
            SCOPED_TRACE(std::to_string(bits) + "/" + std::to_string(piece));
            auto d = decryptEntry("s3cret", bits, entry, piece);
            ASSERT_TRUE(d.initOk);
            EXPECT_TRUE(d.macOk);
            EXPECT_EQ(d.plain, plain);
        }
    }
}

TEST(WinZipAes, WrongPasswordIsReportedAndNotLogged)
{
    const auto entry = encryptEntry("right horse", 256, aesSample(100));
    RecordingLog log;
    log.setVerbose(true);
    auto d = decryptEntry("wrong horse", 256, entry, 4096, &log);
    if (d.initOk) { // the verifier matched by chance: the MAC catches it
        EXPECT_FALSE(d.macOk);
    } else {
        EXPECT_TRUE(d.wrongPassword);
        EXPECT_TRUE(log.hasError("Invalid password for WinZip AES decryption;"));
    }
    // Neither password, nor the word they share, may reach the verbose log.
    EXPECT_FALSE(log.mentions("horse"));
}

TEST(WinZipAes, TamperedDataOrMacFailsTheCheck)
{
    const auto entry = encryptEntry("pw", 128, aesSample(64));
    // At 128 bits the entry is 8 salt + 2 verifier + 64 data + 10 code = 84 bytes; the flips hit
    // the first data byte (10), the last data byte (73), the first code byte (74) and the last
    // code byte (83).
    for (size_t at : {size_t(8 + 2), size_t(8 + 2 + 63), entry.size() - 10, entry.size() - 1}) {
        auto bad = entry;
        bad[at] ^= 0x01;
        RecordingLog log;
        auto d = decryptEntry("pw", 128, bad, 4096, &log);
        // Salt and verifier are untouched, so init still passes and only the code check fails.
        ASSERT_TRUE(d.initOk) << at;
        EXPECT_FALSE(d.macOk) << at;
        EXPECT_TRUE(log.hasError("WZ AES authentication code mismatch.")) << at;
    }
}

TEST(WinZipAes, TruncatedHeaderFailsCleanly)
{
    // 256 bits with no data give 16 + 2 + 10 = 28 bytes.
    const auto entry = encryptEntry("pw", 256, {});
    struct Case {
        size_t keep;
        const char *error;
    };
    // decryptEntry first sets aside 10 bytes as the code: keeping 25 leaves 15 bytes, one short of
    // the salt; keeping 27 leaves 17, the salt and half the verifier.
    for (const Case &c : {Case{10 + 15, "Failed to read salt value for AES decryption"},
                          Case{10 + 17, "Failed to read pwd verification for AES decryption"}}) {
        std::vector<unsigned char> cut(entry.begin(), entry.begin() + static_cast<long>(c.keep));
        RecordingLog log;
        auto d = decryptEntry("pw", 256, cut, 4096, &log);
        EXPECT_FALSE(d.initOk);
        EXPECT_TRUE(log.hasError(c.error)) << c.keep;
    }
}

TEST(WinZipAes, PasswordLengthLimitAndEmptyPassword)
{
    const auto salt = aesSample(16);
    unsigned char verifier[2];
    RecordingLog log;
    log.setVerbose(true);
    std::unique_ptr<WinZipAes> aes(WinZipAes::create());
    const std::string p128(128, 'p'), p129(129, 'p');
    // 128 bytes are accepted and 129 refused, with the same object reused between the calls.
    EXPECT_TRUE(fcrypt_init(*aes, 1, reinterpret_cast<const unsigned char *>(p128.data()), 128, salt.data(),
                            verifier, log));
    EXPECT_FALSE(fcrypt_init(*aes, 1, reinterpret_cast<const unsigned char *>(p129.data()), 129, salt.data(),
                             verifier, log));
    EXPECT_TRUE(log.hasError("Password too long"));
    // Mode 4 is refused whatever the password.
    EXPECT_FALSE(fcrypt_init(*aes, 4, nullptr, 0, salt.data(), verifier, log));
    EXPECT_TRUE(log.hasError("Bad mode"));
    // A run of 20 'p's in the log would mean part of the long password was written there.
    EXPECT_FALSE(log.mentions(std::string(20, 'p')));

    // An empty password still round-trips, with a matching code.
    const auto entry = encryptEntry("", 192, aesSample(40));
    auto d = decryptEntry("", 192, entry);
    EXPECT_TRUE(d.initOk && d.macOk);
    EXPECT_EQ(d.plain, aesSample(40));
}

TEST(WinZipAes, NullBufferIsRefused)
{
    std::unique_ptr<WinZipAes> aes(WinZipAes::create());
    RecordingLog log;
    // On a fresh object that was never initialised, each null buffer is refused with false.
    EXPECT_FALSE(aes->decodeInPlace(nullptr, 4));
    EXPECT_FALSE(aes->encodeInPlace(nullptr, 4));
    EXPECT_FALSE(aes->verifyMac(nullptr, log));
}
