// CHANNEL_DATA parsing: data is appended to what a channel already holds, and malformed
// payloads are refused with the type that was seen.
#include "lib/core/DataBuffer.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/SshTransport.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

void channelData(uint8_t type, uint32_t recipient, const std::string &data, DataBuffer &msg)
{
    sshPackByte(type, msg);
    sshPackUint32(recipient, msg);
    sshPackBinaryString(data.data(), static_cast<uint32_t>(data.size()), msg);
}

std::string text(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

} // namespace

TEST(SshChannelData, AppendsToHeldData)
{
    DataBuffer msg, target;
    channelData(94, 101, "world", msg);
    target.append("hello ", 6);
    RecordingLog log;
    int32_t num = 0;
    uint32_t length = 0;
    ASSERT_TRUE(sshParseChannelData(msg, num, length, false, target, log));
    EXPECT_EQ(num, 101);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(text(target), "hello world");

    DataBuffer untouched;
    ASSERT_TRUE(sshParseChannelData(msg, num, length, true, untouched, log));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(untouched.getSize(), 0u);
}

TEST(SshChannelData, MalformedPayloads)
{
    struct Case {
        uint8_t type;
        bool empty;
        const char *mType;
    } cases[] = {{95, false, "mType=95"}, {0, true, "mType=999999"}};
    for (const Case &c : cases) {
        DataBuffer msg, target;
        if (!c.empty)
            channelData(c.type, 7, "x", msg);
        RecordingLog log;
        int32_t num = 0;
        uint32_t length = 9;
        EXPECT_FALSE(sshParseChannelData(msg, num, length, false, target, log));
        EXPECT_EQ(num, -1);
        EXPECT_EQ(length, 0u);
        EXPECT_TRUE(log.hasError("Parsing MSG_CHANNEL_DATA failed."));
        EXPECT_TRUE(log.hasData(c.mType));
    }
    // A length that runs past the end keeps what the target held.
    DataBuffer msg, target;
    channelData(94, 7, "abcdef", msg);
    msg.shorten(2);
    target.append("kept", 4);
    RecordingLog log;
    int32_t num = 0;
    uint32_t length = 0;
    EXPECT_FALSE(sshParseChannelData(msg, num, length, false, target, log));
    EXPECT_EQ(text(target), "kept");
}
