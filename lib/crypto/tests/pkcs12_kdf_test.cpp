/*
 * Checks the PKCS#12 key derivation through derive, which builds an XString password, runs
 * deriveKey_pfx with SHA-1 and returns uppercase hex for comparison with published vectors.
 * Further tests cover absent versus empty passwords, the 64-byte truncation option, and the
 * process-wide iteration cap that checkKeyFileIterations enforces. They also cover the salt, SHA-1
 * stream and check-value layout that jksDecrypt undoes, built here by hand.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace vorlane;
using vorlane::testsupport::fromHex;
using vorlane::testsupport::RecordingLog;

namespace {

using vorlane::testsupport::BufferOf;

// Upper-cases the hex so results compare directly with the uppercase vector strings.
std::string upperHex(const DataBuffer &db)
{
    std::string h = vorlane::testsupport::toHex(db.getData(), db.getSize());
    for (char &c : h)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
}

// A null password leaves pw empty. Note that deriveKey_pfx takes truncate before absent, the
// reverse of this helper's parameter order.
std::string derive(const char *password, bool absent, bool truncate, const std::string &saltHex, uint8_t id,
                   int32_t iterations, uint32_t n)
{
    XString pw;
    if (password != nullptr)
        pw.appendUtf8(password);
    DataBuffer out;
    LogNull log;
    // A failed derivation is recorded by EXPECT_TRUE, but the helper still returns whatever hex is
    // in out.
    EXPECT_TRUE(deriveKey_pfx(pw, truncate, absent, BufferOf(fromHex(saltHex)), id, iterations, "sha1", n, out, log));
    return upperHex(out);
}

} // namespace

TEST(Pkcs12Kdf, PublishedVectors)
{
    struct Case {
        const char *password, *salt;
        uint8_t id;
        int32_t iterations;
        uint32_t n;
        const char *expected;
    } cases[] = {
        {"smeg", "0A58CF64530D823F", 1, 1, 24, "8AAAE6297B6CB04642AB5B077851284EB7128F1A2A7FBCA3"},
        {"smeg", "0A58CF64530D823F", 2, 1, 8, "79993DFE048D3B76"},
        {"smeg", "3D83C0E4546AC140", 3, 1, 20, "8D967D88F6CAA9D714800AB3D48051D63F73A312"},
        {"queeg", "05DEC959ACFF72F7", 1, 1000, 24, "ED2034E36328830FF09DF1E1A07DD357185DAC0D4F9EB3D4"},
        {"queeg", "05DEC959ACFF72F7", 2, 1000, 8, "11DEDAD7758D4860"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(derive(c.password, false, false, c.salt, c.id, c.iterations, c.n), c.expected) << c.password;
}

TEST(Pkcs12Kdf, AbsentEmptyAndTruncatedPasswords)
{
    // The absent password has no bytes at all; the empty one is the two-byte terminator.
    EXPECT_NE(derive("", true, false, "0102030405060708", 1, 1, 16), derive("", false, false, "0102030405060708", 1, 1, 16));
    // Truncation keeps the first 64 bytes: 32 characters and no terminator, so 40 and 32 equal
    // characters derive alike, while 31 characters (64 bytes with the terminator) are untouched.
    const std::string forty(40, 'p'), thirtyTwo(32, 'p'), thirtyOne(31, 'p');
    const char *salt = "0102030405060708";
    std::string cut = derive(forty.c_str(), false, true, salt, 1, 1, 16);
    EXPECT_NE(cut, derive(forty.c_str(), false, false, salt, 1, 1, 16));
    EXPECT_EQ(cut, derive(thirtyTwo.c_str(), false, true, salt, 1, 1, 16));
    EXPECT_EQ(derive(thirtyOne.c_str(), false, true, salt, 1, 1, 16), derive(thirtyOne.c_str(), false, false, salt, 1, 1, 16));
}

TEST(Pkcs12Kdf, IterationCapIsASetting)
{
    RecordingLog log;
    // The cap is inclusive: the default value itself passes and one above it fails with the logged
    // message.
    EXPECT_TRUE(checkKeyFileIterations(2048, log));
    EXPECT_TRUE(checkKeyFileIterations(kDefaultMaxKeyFileIterations, log));
    EXPECT_FALSE(checkKeyFileIterations(kDefaultMaxKeyFileIterations + 1, log));
    EXPECT_TRUE(log.hasError("Iteration count exceeds the allowed maximum."));
    // Lowering the cap to 100 makes 2048 fail. The default is set back afterwards so later checks
    // in the same process see it.
    setMaxKeyFileIterations(100);
    EXPECT_FALSE(checkKeyFileIterations(2048, log));
    setMaxKeyFileIterations(kDefaultMaxKeyFileIterations);
}

TEST(JksProtection, RoundTripAndWrongPassword)
{
    // Build a protected key the way the key store does: salt, key XOR SHA-1 stream, check value.
    const std::string salt(20, '\x5A'), plain = "a private key that is longer than twenty bytes";
    // fromHex yields five bytes, and pop_back drops the fifth, leaving the four-byte form.
    std::string p = fromHex("0070007700"); // "pw" as UTF-16BE without terminator
    p.pop_back();
    // d starts as the 20-byte salt, and each round takes the SHA-1 of the password bytes followed
    // by the previous d. The 46-byte plaintext needs three 20-byte rounds (60 bytes), of which the
    // first 46 are XORed in.
    std::string stream, d = salt;
    while (stream.size() < plain.size()) {
        DataBuffer digest;
        std::string in = p + d;
        _voHash::hashToBuffer(in.data(), static_cast<uint32_t>(in.size()), _voHash::kSha1, digest);
        d.assign(reinterpret_cast<const char *>(digest.getData()), 20);
        stream += d;
    }
    std::string encrypted;
    for (size_t i = 0; i < plain.size(); ++i)
        encrypted += static_cast<char>(plain[i] ^ stream[i]);
    DataBuffer check;
    // The check value is SHA-1 over the password bytes followed by the plaintext. The finished key
    // is 20 + 46 + 20 = 86 bytes.
    std::string checkIn = p + plain;
    _voHash::hashToBuffer(checkIn.data(), static_cast<uint32_t>(checkIn.size()), _voHash::kSha1, check);
    std::string protectedKey = salt + encrypted + std::string(reinterpret_cast<const char *>(check.getData()), 20);

    XString pw;
    pw.appendUtf8("pw");
    DataBuffer out;
    LogNull log;
    ASSERT_TRUE(jksDecrypt(pw, BufferOf(protectedKey), out, log));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), plain);

    XString wrong;
    wrong.appendUtf8("px");
    RecordingLog rec;
    // The wrong password fails the check value. The expected result is a logged message and an
    // emptied output buffer.
    EXPECT_FALSE(jksDecrypt(wrong, BufferOf(protectedKey), out, rec));
    EXPECT_TRUE(rec.hasError("Password is incorrect."));
    EXPECT_EQ(out.getSize(), 0u);
    RecordingLog shortLog;
    // A 56-byte input of filler is refused without any error being logged.
    EXPECT_FALSE(jksDecrypt(pw, BufferOf(std::string(56, 'x')), out, shortLog));
    EXPECT_TRUE(shortLog.errors.empty());
}
