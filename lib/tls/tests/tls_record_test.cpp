// Record protection in every form the engine speaks: what one side seals the other opens, and
// any change to a protected record (or a replayed sequence number) fails with bad_record_mac.
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/tls/TlsCipherSuites.h"
#include "lib/tls/TlsSecurityParams.h"

#include <cstdio>
#include <memory>
#include <string>

namespace vorlane {
namespace {

// One record form: suite id, version minor (4 is TLS 1.3 here, which gets a 12-byte IV and outer
// type 23), and whether encrypt-then-MAC is switched on.
struct Form {
    const char *label;
    uint16_t suite;
    int minor;
    bool etm;
};

void PrintTo(const Form &f, std::ostream *os) { *os << f.label; }

class RecordProtection : public ::testing::TestWithParam<Form> {
protected:
    // Writer and reader get identical key material, sized from the suite, so the reader opens what
    // the writer seals. The test calls this again to reset both states.
    void SetUp() override
    {
        const Form &f = GetParam();
        const TlsCipherSuiteInfo *s = TlsSuites::findById(f.suite);
        ASSERT_NE(s, nullptr);
        suite = *s;
        DataBuffer mac, key, iv;
        mac.appendCharN(0x11, static_cast<uint32_t>(suite.macLen));
        key.appendCharN(0x22, static_cast<uint32_t>(suite.keyLen));
        iv.appendCharN(0x33, f.minor == 4 ? 12 : static_cast<uint32_t>(suite.fixedIvLen));
        LogNull log;
        ASSERT_TRUE(writer.install(suite, true, f.minor, mac, key, iv, log));
        ASSERT_TRUE(reader.install(suite, false, f.minor, mac, key, iv, log));
        // Encrypt-then-MAC is set on both sides after install, so the two always agree.
        writer.m_encryptThenMac = reader.m_encryptThenMac = f.etm;
    }
    // One sealed record: header and fragment.
    void seal(const std::string &text, DataBuffer &rec, uint8_t type = 23)
    {
        const Form &f = GetParam();
        // TLS 1.3 records carry 3.3 in their header, and the outer type is 23 whatever the inner
        // type is.
        const uint8_t minor = f.minor == 4 ? 3 : static_cast<uint8_t>(f.minor);
        rec.clear();
        rec.appendByte(f.minor == 4 ? 23 : type);
        rec.appendByte(3);
        rec.appendByte(minor);
        // The length is a placeholder here. It is patched once the sealed fragment size is known.
        rec.appendUint16Be(0);
        LogNull log;
        EXPECT_TRUE(writer.seal(type, 3, minor, reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<uint32_t>(text.size()), rec, log));
        // The sealed fragment follows the 5 header bytes. For example, a 291-byte fragment writes
        // 0x01 and 0x23 into bytes 3 and 4.
        const uint32_t n = rec.getSize() - 5;
        rec.getData()[3] = static_cast<unsigned char>(n >> 8);
        rec.getData()[4] = static_cast<unsigned char>(n);
    }
    bool open(const DataBuffer &rec, std::string &text, int &alert, uint8_t &type)
    {
        DataBuffer payload;
        // Only the fragment goes into payload. The header is passed to open separately, and after
        // the call payload holds the plaintext.
        payload.append(rec.getData() + 5, rec.getSize() - 5);
        LogNull log;
        const bool ok = reader.open(rec.getData(), type, payload, alert, log);
        // The text is copied even when open fails, so callers must check the return value first.
        text.assign(reinterpret_cast<const char *>(payload.getData()), payload.getSize());
        return ok;
    }

    // The suite is held by value, so re-running SetUp replaces it wholesale.
    TlsCipherSuiteInfo suite{};
    TlsSecurityParams writer, reader;
};

TEST_P(RecordProtection, RoundTripOfSeveralSizes)
{
    // The sizes cover empty, one byte, both sides of a 16-byte block boundary, and a full
    // 16384-byte fragment.
    for (const std::string &text : {std::string(), std::string("x"), std::string(15, 'a'), std::string(16, 'b'),
                                    std::string(1000, 'c'), std::string(16384, 'd')}) {
        DataBuffer rec;
        seal(text, rec, 23);
        std::string back;
        int alert = -1;
        uint8_t type = 0;
        ASSERT_TRUE(open(rec, back, alert, type)) << text.size();
        EXPECT_EQ(back, text);
        EXPECT_EQ(type, 23);
        // A successful open leaves alert at 0.
        EXPECT_EQ(alert, 0);
    }
    // The inner type survives (TLS 1.3 hides it inside the protection).
    DataBuffer hs;
    seal("handshake", hs, 22);
    std::string back;
    int alert = 0;
    uint8_t type = 0;
    ASSERT_TRUE(open(hs, back, alert, type));
    EXPECT_EQ(type, 22);
}

TEST_P(RecordProtection, AnyChangedByteFails)
{
    DataBuffer rec;
    seal("a message that must not change", rec);
    // Only fragment bytes are flipped, starting after the 5-byte header, each one on its own copy
    // of the original record.
    for (uint32_t i = 5; i < rec.getSize(); ++i) {
        // Fresh states at the same sequence number for every attempt.
        SetUp();
        DataBuffer again;
        seal("a message that must not change", again);
        DataBuffer bad;
        bad.appendDb(rec);
        bad.getData()[i] ^= 0x01;
        std::string back;
        int alert = 0;
        uint8_t type = 0;
        EXPECT_FALSE(open(bad, back, alert, type)) << "byte " << i;
        // 20 is the bad_record_mac alert.
        EXPECT_EQ(alert, 20) << "byte " << i;
    }
}

TEST_P(RecordProtection, ReplayedRecordFails)
{
    DataBuffer first;
    seal("one", first);
    std::string back;
    int alert = 0;
    uint8_t type = 0;
    ASSERT_TRUE(open(first, back, alert, type));
    // The reader's sequence number has moved past the first record, so the same bytes no longer
    // authenticate.
    EXPECT_FALSE(open(first, back, alert, type));
    EXPECT_EQ(alert, 20);
}

// The suite ids are the TLS registry codes. Minor 4 pairs with the TLS 1.3 suites, and minor 0
// exercises SSL 3.0.
INSTANTIATE_TEST_SUITE_P(
    Forms, RecordProtection,
    ::testing::Values(Form{"tls13_aes128_gcm", 0x1301, 4, false}, Form{"tls13_aes256_gcm", 0x1302, 4, false},
                      Form{"tls13_chacha", 0x1303, 4, false}, Form{"tls12_gcm", 0xC02F, 3, false},
                      Form{"tls12_chacha", 0xCCA8, 3, false}, Form{"tls12_cbc_sha", 0xC013, 3, false},
                      Form{"tls12_cbc_sha384_etm", 0xC028, 3, true}, Form{"tls12_cbc_sha256_etm", 0x003C, 3, true},
                      Form{"tls11_cbc", 0x002F, 2, false}, Form{"tls10_cbc", 0x002F, 1, false},
                      Form{"tls10_3des", 0x000A, 1, false}, Form{"tls10_cbc_etm", 0x0035, 1, true},
                      Form{"ssl3_cbc", 0x002F, 0, false}, Form{"tls12_rc4_md5", 0x0004, 3, false}),
    [](const ::testing::TestParamInfo<Form> &info) { return std::string(info.param.label); });

TEST(RecordProtection, ShortAeadFragmentsFail)
{
    TlsSecurityParams reader;
    DataBuffer none, key, iv;
    key.appendCharN(1, 16);
    iv.appendCharN(2, 4);
    LogNull log;
    // This is a GCM suite with a 4-byte fixed IV and no MAC key, as AEAD suites need none.
    ASSERT_TRUE(reader.install(*TlsSuites::findById(0xC02F), false, 3, none, key, iv, log));
    // The header declares 23 bytes, one less than the 8-byte explicit nonce plus the 16-byte tag
    // that a TLS 1.2 GCM fragment needs.
    const unsigned char hdr[5] = {23, 3, 3, 0, 23};
    DataBuffer payload;
    payload.appendCharN(0, 23);
    uint8_t type = 0;
    int alert = 0;
    EXPECT_FALSE(reader.open(hdr, type, payload, alert, log));
    EXPECT_EQ(alert, 20);
}

} // namespace
} // namespace vorlane

namespace vorlane {
namespace {

// Inputs the record fuzzer found, replayed the way it feeds them.
TEST(RecordFuzzFindings, Replay)
{
    // In each fuzz file, byte 0 picks one of nine suites, byte 1 picks the minor (mod 4) and,
    // through its high bit, encrypt-then-MAC. Bytes 2..6 are the record header and the rest is the
    // fragment.
    for (const char *name : {"record_ssl3_sha384_mac.bin"}) {
        FILE *f = std::fopen((std::string(VO_TEST_DATA_DIR) + "/fuzz/" + name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        std::vector<unsigned char> data(4096);
        // At most 4096 bytes are read, and the vector is shrunk to what fread returned.
        data.resize(std::fread(data.data(), 1, data.size(), f));
        std::fclose(f);
        ASSERT_GE(data.size(), 7u);
        static const uint16_t kSuites[] = {0x1301, 0x1303, 0xC02F, 0xCCA8, 0xC013, 0xC028, 0x002F, 0x0004, 0x000A};
        const TlsCipherSuiteInfo *suite = TlsSuites::findById(kSuites[data[0] % 9]);
        // TLS 1.3 suites always get minor 4, whatever byte 1 says.
        const int minor = suite->keyExchange == TlsSuites::kKexTls13 ? 4 : data[1] % 4;
        DataBuffer mac, key, iv, payload;
        mac.appendCharN(1, static_cast<uint32_t>(suite->macLen));
        key.appendCharN(2, static_cast<uint32_t>(suite->keyLen));
        iv.appendCharN(3, minor == 4 ? 12 : static_cast<uint32_t>(suite->fixedIvLen));
        LogNull log;
        TlsSecurityParams reader;
        ASSERT_TRUE(reader.install(*suite, false, minor, mac, key, iv, log));
        reader.m_encryptThenMac = (data[1] & 0x80) != 0;
        payload.append(data.data() + 7, static_cast<uint32_t>(data.size() - 7));
        uint8_t type = 0;
        int alert = 0;
        // Every replayed input must be refused without the reader crashing.
        EXPECT_FALSE(reader.open(data.data() + 2, type, payload, alert, log));
    }
}

} // namespace
} // namespace vorlane
