// The "decimal" named encoding through the converter this module installs.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pubkey/DecimalEncoding.h"
#include "lib/core/EncodingNames.h"
#include "lib/core/NamedEncoding.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vorlane {

TEST(DecimalEncoding, EncodesAndDecodesBigNumbers)
{
    // The decimal converter is installed before encoding id 19 is used. The next test checks that
    // 19 is the id of the name "decimal".
    registerDecimalEncoding();
    LogNull log;
    _clsEncode enc;
    enc.m_encodingId = 19;
    // Worked values: 0x0abc is 2748. The bytes 00 01 00 give 256 because leading zero bytes are
    // ignored. Twenty 0xff bytes give 2^160 - 1.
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
        // Decoding gives the shortest big-endian bytes, so the expected value drops leading zero
        // bytes: 00 01 00 comes back as 01 00.
        expected.erase(0, expected.find_first_not_of('\0'));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.getData()), back.getSize()), expected);
    }
    // A non-digit makes decoding fail and leaves the output buffer's existing four bytes as they
    // were.
    XString bad;
    bad.appendUtf8("12x4");
    DataBuffer keep;
    keep.appendStr("keep");
    EXPECT_FALSE(enc.decodeString(bad, keep, false, log));
    EXPECT_EQ(keep.getSize(), 4u);
}

namespace {

using ErrorLog = testsupport::RecordingLog;

std::string bytesOf(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

} // namespace

TEST(DecimalEncoding, RegisteredFromManyThreadsAndUsedByName)
{
    // Unregistered, the named path fails and says why.
    setDecimalCodec(nullptr);
    const uint32_t id = encodingNameToId("decimal");
    ASSERT_EQ(id, 19u);
    ErrorLog log;
    _clsEncode enc;
    enc.m_encodingId = id;
    DataBuffer one;
    one.appendStr("\x01");
    XString text;
    EXPECT_FALSE(enc.encodeBinary(one, text, false, log));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("registerDecimalEncoding"), std::string::npos);

    // Each thread registers (the same codec, any number of times) and then relies on it; the
    // text module's own byte-buffer decimal form is the reference.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread seeds its generator with its own index, so every thread's inputs are
        // reproducible. The failure count is shared, hence atomic.
        threads.emplace_back([t, id, &failures] {
            registerDecimalEncoding();
            std::mt19937 rng(static_cast<unsigned>(t));
            LogNull quiet;
            _clsEncode named;
            named.m_encodingId = id;
            for (int i = 0; i < 200; ++i) {
                std::string bytes(1 + rng() % 64, '\0');
                for (char &c : bytes)
                    c = static_cast<char>(rng());
                // Setting the low bit keeps the first byte nonzero, so the shortest form that
                // decoding returns equals the input.
                bytes[0] = static_cast<char>(bytes[0] | 1); // no leading zero byte
                DataBuffer data;
                data.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
                StringBuffer reference;
                XString out;
                DataBuffer back;
                // The chain stops at the first failing step and counts the round once. The steps
                // are the reference encoding, the named encoding, matching text, decoding, and
                // getting the same bytes back.
                if (!DataBuffer::encodeData("decimal", bytes.data(), static_cast<uint32_t>(bytes.size()), reference) ||
                    !named.encodeBinary(data, out, false, quiet) || reference.getString() != std::string(out.getUtf8()) ||
                    !named.decodeString(out, back, false, quiet) || bytesOf(back) != bytes)
                    ++failures;
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Once the threads are done, a codec must still be installed.
    EXPECT_NE(getDecimalCodec(), nullptr);
}

} // namespace vorlane
