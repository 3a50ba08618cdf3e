/*
 * Tests PwdProtect, the traditional ZIP stream cipher, whose three keys start at 0x12345678,
 * 0x23456789 and 0x34567890. Keys come from a password turned into bytes by a named charset. After
 * that, each encode or decode call advances the keys, so each test needs fresh instances to
 * reproduce a stream. The tests check that splitting data into pieces does not change the result,
 * that the 12-byte encryption header is made and checked, that only byte 11 is compared, and that
 * the password never appears in the log.
 */
#include "lib/archive/PwdProtect.h"

#include "lib/core/Crc32.h"
#include "lib/core/XString.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

std::unique_ptr<PwdProtect> keyed(const char *password, const char *charset = "utf-8")
{
    // Ownership of the new instance passes to the unique_ptr.
    std::unique_ptr<PwdProtect> p(PwdProtect::create());
    XString pw;
    pw.setFromUtf8(password);
    // The charset decides which bytes of the password feed the keys.
    EXPECT_TRUE(p->initKeys(charset, pw));
    return p;
}

std::vector<unsigned char> pwdSample(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    return v;
}

// Encrypts and decrypts in pieces of the given size.
std::vector<unsigned char> throughPieces(PwdProtect &p, std::vector<unsigned char> data, size_t piece, bool encode)
{
    // Keys carry over from one call to the next, so the output must not depend on where the pieces
    // are split.
    for (size_t off = 0; off < data.size(); off += piece) {
        uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - off));
        EXPECT_TRUE(encode ? p.encodeInPlace(data.data() + off, n) : p.decodeInPlace(data.data() + off, n));
    }
    return data;
}

} // namespace

TEST(PwdProtect, EmptyPasswordLeavesInitialKeys)
{
    auto p = keyed("");
    EXPECT_EQ(p->key0(), 0x12345678u);
    EXPECT_EQ(p->key1(), 0x23456789u);
    EXPECT_EQ(p->key2(), 0x34567890u);
}

TEST(PwdProtect, AnySplitGivesTheSameBytesAndDecodeRestoresThem)
{
    const auto plain = pwdSample(5000);
    // One call over all 5000 bytes is the reference result.
    auto whole = throughPieces(*keyed("secret"), plain, plain.size(), true);
    EXPECT_NE(whole, plain);
    // 333 does not divide 5000: fifteen pieces cover 4995 bytes, and the last piece is 5 bytes.
    for (size_t piece : {size_t(1), size_t(2048), size_t(333)}) {
        SCOPED_TRACE(piece);
        // A fresh keyed instance is needed each time, since earlier calls have moved the keys on.
        EXPECT_EQ(throughPieces(*keyed("secret"), plain, piece, true), whole);
        EXPECT_EQ(throughPieces(*keyed("secret"), whole, piece, false), plain);
    }
}

TEST(PwdProtect, HeaderRoundTripChecksTheCrcTopByte)
{
    const uint32_t crc = 0xA1B2C3D4u;
    unsigned char header[PwdProtect::kHeaderSize];
    std::unique_ptr<PwdProtect> writer(PwdProtect::create());
    XString pw;
    pw.setFromUtf8("pass");
    // The writer's keys move past the 12 header bytes, so the data that follows is encrypted in
    // the state a reader reaches after checking the header.
    ASSERT_TRUE(writer->makeEncryptionHeader("utf-8", pw, crc, header));
    auto data = pwdSample(100);
    auto encrypted = throughPieces(*writer, data, 100, true);

    RecordingLog log;
    auto reader = keyed("pass");
    // A copy is kept to show the check works on the bytes without altering them.
    const std::vector<unsigned char> stored(header, header + 12);
    // Without a data descriptor, the time 0x1234 plays no part: the CRC's top byte, 0xA1, is what
    // is compared.
    EXPECT_TRUE(reader->checkEncryptionHeader(header, 0x1234, crc, false, log));
    EXPECT_EQ(std::vector<unsigned char>(header, header + 12), stored); // stored bytes untouched
    // The reader's keys have moved past the header, so the data decodes even in 7-byte pieces.
    EXPECT_EQ(throughPieces(*reader, encrypted, 7, false), data);
}

// Byte 11 alone decides; for data-descriptor entries it is the DOS time's high byte.
TEST(PwdProtect, CheckByteRules)
{
    struct Case {
        unsigned char byte10, byte11;
        bool dataDescriptor;
        bool expect;
    };
    const uint32_t crc = 0x11223344u;
    const uint16_t dosTime = 0x5A6B;
    // The CRC's top byte is 0x11 and the time's high byte is 0x5A. 0x6B, the time's low byte, must
    // not be accepted.
    const Case cases[] = {
        {0x22, 0x11, false, true},  {0x00, 0x11, false, true}, // byte 10 plays no part
        {0x22, 0x12, false, false}, {0x22, 0x5A, true, true},
        {0x22, 0x11, true, false},  {0x22, 0x6B, true, false},
    };
    for (const auto &c : cases) {
        unsigned char header[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, c.byte10, c.byte11};
        // Separate fresh instances encrypt and check, so both start from the same keys.
        keyed("pw")->encodeInPlace(header, 12);
        RecordingLog log;
        // Verbose logging; the PwdProtectData tag is expected only when the check fails.
        log.setVerbose(true);
        EXPECT_EQ(keyed("pw")->checkEncryptionHeader(header, dosTime, crc, c.dataDescriptor, log), c.expect)
            << int(c.byte11) << " " << c.dataDescriptor;
        EXPECT_EQ(log.hasDataTag("PwdProtectData"), !c.expect);
    }
}

TEST(PwdProtect, WrongPasswordFailsTheCheckWithoutLoggingThePassword)
{
    unsigned char header[12];
    std::unique_ptr<PwdProtect> writer(PwdProtect::create());
    XString pw;
    pw.setFromUtf8("right-one");
    writer->makeEncryptionHeader("utf-8", pw, 0xDEADBEEFu, header);
    int passed = 0;
    RecordingLog log;
    log.setVerbose(true);
    // The wrong passwords differ by case, by a missing or added character, or by being empty.
    for (const char *wrong : {"wrong", "Right-one", "right-on", "right-one ", ""})
        passed += keyed(wrong)->checkEncryptionHeader(header, 0, 0xDEADBEEFu, false, log) ? 1 : 0;
    EXPECT_LE(passed, 1); // one byte is compared: a rare wrong password may pass
    EXPECT_FALSE(log.mentions("right-one"));
    EXPECT_FALSE(log.mentions("wrong"));
}

TEST(PwdProtect, CharsetDecidesThePasswordBytes)
{
    // The same UTF-8 input gives two bytes for the second character under utf-8 but one under
    // iso-8859-1, so the keys differ.
    auto utf8 = keyed("p\xC3\xA4ss", "utf-8");
    auto latin1 = keyed("p\xC3\xA4ss", "iso-8859-1");
    EXPECT_NE(utf8->key0(), latin1->key0());
}

TEST(PwdProtect, NullBufferChangesNoKey)
{
    auto p = keyed("x");
    const uint32_t k0 = p->key0(), k1 = p->key1(), k2 = p->key2();
    // A null buffer returns true even with a nonzero length, and like a zero length it leaves all
    // three keys unchanged.
    EXPECT_TRUE(p->decodeInPlace(nullptr, 10));
    EXPECT_TRUE(p->encodeInPlace(nullptr, 10));
    unsigned char b = 0;
    EXPECT_TRUE(p->encodeInPlace(&b, 0));
    EXPECT_EQ(p->key0(), k0);
    EXPECT_EQ(p->key1(), k1);
    EXPECT_EQ(p->key2(), k2);
}
