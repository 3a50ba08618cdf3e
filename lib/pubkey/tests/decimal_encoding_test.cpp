// The "decimal" named encoding through the converter this module installs.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pubkey/DecimalEncoding.h"
#include "lib/text/NamedEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

TEST(DecimalEncoding, EncodesAndDecodesBigNumbers)
{
    registerDecimalEncoding();
    LogNull log;
    _clsEncode enc;
    enc.m_encodingId = 19;
    struct Case {
        std::string bytes;
        const char *text;
    } cases[] = {
        {std::string("\x0a\xbc", 2), "2748"},
        {std::string("\x00\x01\x00", 3), "256"},
        {std::string(20, '\xff'), "1461501637330902918203684832716283019655932542975"},
    };
    for (const Case &c : cases) {
        DataBuffer data;
        data.append(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        XString text;
        ASSERT_TRUE(enc.encodeBinary(data, text, false, log));
        EXPECT_STREQ(text.getUtf8(), c.text);
        DataBuffer back;
        ASSERT_TRUE(enc.decodeString(text, back, false, log));
        std::string expected = c.bytes;
        expected.erase(0, expected.find_first_not_of('\0'));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.getData()), back.getSize()), expected);
    }
    XString bad;
    bad.appendUtf8("12x4");
    DataBuffer keep;
    keep.appendStr("keep");
    EXPECT_FALSE(enc.decodeString(bad, keep, false, log));
    EXPECT_EQ(keep.getSize(), 4u);
}

} // namespace vorlane
