// The SSH data types of RFC 4251 section 5 as the writers produce and the readers take them,
// with the readers' limits and their cursor rules.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/SshWire.h"
#include "lib/pubkey/VorlaneBignum.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

namespace vorlane {

namespace {

using vorlane::testsupport::hexOf;

DataBuffer &fill(DataBuffer &d, const std::string &hex)
{
    const auto b = testsupport::hexBytes(hex);
    d.clear();
    d.append(b.data(), static_cast<uint32_t>(b.size()));
    return d;
}

TEST(SshWire, MpintWriterTable)
{
    struct Case {
        const char *magnitude, *wire;
    } cases[] = {{"00008001", "00000003008001"}, {"0000", "00000000"}, {"", "00000000"},
                 {"7f", "000000017f"},           {"80", "000000020080"}, {"0102", "000000020102"}};
    for (const Case &c : cases) {
        const auto m = testsupport::hexBytes(c.magnitude);
        DataBuffer out;
        ASSERT_TRUE(sshPackMpint(m.data(), static_cast<uint32_t>(m.size()), out));
        EXPECT_EQ(hexOf(out), c.wire) << c.magnitude;
    }
    VorlaneBignum n;
    const unsigned char v[] = {0x80, 0x01};
    ASSERT_TRUE(n.setFromBytes(v, 2));
    DataBuffer out;
    EXPECT_TRUE(sshPackBignum(n, out));
    EXPECT_EQ(hexOf(out), "00000003008001");
    VorlaneBignum zero;
    DataBuffer z;
    EXPECT_FALSE(sshPackBignum(zero, z));
    EXPECT_EQ(hexOf(z), "00000000");
}

TEST(SshWire, OtherWriters)
{
    DataBuffer out;
    sshPackByte(0x14, out);
    sshPackUint32(0x01020304, out);
    sshPackString("ab", out);
    sshPackString(nullptr, out);
    StringBuffer sb("c");
    sshPackSb(sb, out);
    sshPackBinaryString("\0\1", 2, out);
    EXPECT_EQ(hexOf(out), "14010203040000000261620000000000000001630000000200" "01");
}

TEST(SshWire, Uint32AndByteReadsAtTheEnd)
{
    DataBuffer d;
    fill(d, "0000000000000a");
    uint32_t at = 3, v = 7;
    EXPECT_TRUE(sshParseUint32(d, at, v));
    EXPECT_EQ(v, 10u);
    EXPECT_EQ(at, 7u);
    at = 4;
    v = 7;
    EXPECT_FALSE(sshParseUint32(d, at, v));
    uint8_t b = 0;
    at = 6;
    EXPECT_TRUE(sshParseByte(d, at, b));
    EXPECT_EQ(b, 10);
    EXPECT_FALSE(sshParseByte(d, at, b));
    bool flag = false;
    at = 6;
    EXPECT_TRUE(sshParseBool(d, at, flag));
    EXPECT_TRUE(flag);
}

TEST(SshWire, StringLimitsAndCursor)
{
    testsupport::RecordingLog log;
    DataBuffer d, out;
    // A zero-length string whose length field ends the buffer reads; a read with the cursor
    // at the end fails even for nothing.
    fill(d, "0000000000");
    uint32_t at = 1;
    EXPECT_TRUE(sshParseBinaryString(d, at, out, log));
    EXPECT_EQ(at, 5u);
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_FALSE(sshParseBinaryString(d, at, out, log));
    EXPECT_TRUE(log.hasError("Error 1 parsing binary string"));
    at = 2;
    EXPECT_FALSE(sshParseBinaryString(d, at, out, log));
    EXPECT_TRUE(log.hasError("Error 2 parsing binary string"));

    // Text reads: 65,000 bytes read, 65,001 do not; trailing NULs are dropped.
    for (uint32_t n : {65000u, 65001u}) {
        DataBuffer big;
        big.appendUint32Be(n);
        big.appendCharN('x', n);
        StringBuffer text;
        uint32_t c = 0;
        EXPECT_EQ(sshParseString(big, c, text), n == 65000u) << n;
    }
    fill(d, "0000000561626300007a");
    StringBuffer text;
    at = 0;
    ASSERT_TRUE(sshParseString(d, at, text));
    EXPECT_STREQ(text.getString(), "abc");
    EXPECT_EQ(at, 9u);
    XString x;
    at = 0;
    ASSERT_TRUE(sshParseXString(d, at, x));
    EXPECT_STREQ(x.getUtf8(), "abc");

    // Binary reads: over 99,000,000 is refused by its length alone; a body past the end fails.
    fill(d, "05e69ec1ff");
    at = 0;
    EXPECT_FALSE(sshParseBinaryString(d, at, out, log));
    EXPECT_TRUE(log.hasError("Error 3 parsing binary string"));
    fill(d, "0000000aff");
    at = 0;
    EXPECT_FALSE(sshParseBinaryString(d, at, out, log));
    EXPECT_TRUE(log.hasError("Error 4 parsing binary string"));

    DataBuffer raw;
    fill(d, "0102030405");
    at = 1;
    ASSERT_TRUE(sshParseBytes(d, at, 3, raw));
    EXPECT_EQ(hexOf(raw), "020304");
    EXPECT_FALSE(sshParseBytes(d, at, 2, raw));
}

TEST(SshWire, MpintReader)
{
    LogNull log;
    DataBuffer d;
    fill(d, "00000003008001" "00000000");
    uint32_t at = 0;
    mp_int v, zero;
    ASSERT_TRUE(sshParseMpint(d, at, v, log));
    ASSERT_TRUE(sshParseMpint(d, at, zero, log));
    VorlaneBignum back;
    ASSERT_TRUE(back.setFromMpInt(v));
    DataBuffer out;
    sshPackBignum(back, out);
    EXPECT_EQ(hexOf(out), "00000003008001");
    EXPECT_TRUE(zero.isZero());
}

} // namespace

} // namespace vorlane
