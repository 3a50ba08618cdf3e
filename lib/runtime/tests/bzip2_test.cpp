/*
 * Tests the bzip2 wrapper in three ways: round trips through its stream compressor and
 * decompressor, failures on cut and altered streams, and the unpacking of packed blocks. The
 * helpers wrap strings in memory sources and buffer sinks. packedBlock builds a block with the
 * library's own buffer compressor. The block starts with an eight-byte header: four fixed bytes
 * followed by the plain length, low byte first.
 */
#include "lib/runtime/Bzip2.h"
#include "lib/core/DataBuffer.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

std::string compress(const std::string &plain)
{
    _voMemoryDataSource src(plain.data(), plain.size());
    DataBuffer out;
    OutputDataBuffer sink(out);
    RecordingLog log;
    VorlaneBzip2 bz;
    EXPECT_TRUE(bz.compressStream(src, sink, log, nullptr));
    return std::string(reinterpret_cast<const char *>(out.getData()), out.getSize());
}

bool decompress(const std::string &packed, std::string &plain, RecordingLog &log)
{
    _voMemoryDataSource src(packed.data(), packed.size());
    DataBuffer out;
    OutputDataBuffer sink(out);
    VorlaneBzip2 bz;
    const bool ok = bz.decompressStream(src, sink, log, nullptr);
    plain.assign(reinterpret_cast<const char *>(out.getData()), out.getSize());
    return ok;
}

std::string packedBlock(const std::string &plain)
{
    // The buffer is the input size plus one percent plus 700 bytes; the 44-byte text used below
    // gives 44 + 0 + 700 = 744.
    unsigned int n = unsigned(plain.size() + plain.size() / 100 + 700);
    std::string bz(n, '\0');
    // Block size 3 (300,000 bytes), verbosity 0, work factor 30.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(bz.data(), &n, const_cast<char *>(plain.data()), unsigned(plain.size()), 3, 0, 30),
              BZ_OK);
    bz.resize(n);
    std::string block = vorlane::testsupport::fromHex("E1A794B3");
    // The length goes low byte first, so 44 gives the bytes 2C 00 00 00.
    for (int i = 0; i < 4; ++i)
        block += char((plain.size() >> (8 * i)) & 0xFF);
    return block + bz;
}

} // namespace

TEST(Bzip2, RoundTripsAndEmptySources)
{
    std::string big;
    for (int i = 0; i < 120000; ++i)
        big += char('a' + (i * 31 + i / 7) % 26);
    for (const std::string &plain : {std::string("x"), std::string(1000, '\0'), big}) {
        std::string back;
        RecordingLog log;
        ASSERT_TRUE(decompress(compress(plain), back, log));
        EXPECT_TRUE(back == plain) << plain.size();
    }
    // Empty input compresses to nothing at all, and decompressing nothing succeeds with empty
    // output.
    EXPECT_EQ(compress(""), "");
    std::string back;
    RecordingLog log;
    EXPECT_TRUE(decompress("", back, log));
    EXPECT_EQ(back, "");
}

TEST(Bzip2, CorruptAndTruncatedStreamsFail)
{
    std::string plain;
    for (int i = 0; i < 50000; ++i)
        plain += std::to_string(i % 977);
    const std::string packed = compress(plain);
    // Each cut must fail with the same logged error: at 3 bytes, at 20 bytes, at half the stream
    // and at one byte short of the end.
    for (size_t cut : {size_t(3), size_t(20), packed.size() / 2, packed.size() - 1}) {
        std::string back;
        RecordingLog log;
        EXPECT_FALSE(decompress(packed.substr(0, cut), back, log)) << cut;
        EXPECT_TRUE(log.hasError("Failed to Bzip2 decompress data")) << cut;
    }
    std::string bad = packed;
    // XOR with 0x55 changes bits of one middle byte; the failure must log a BzipErrorCode data
    // tag.
    bad[packed.size() / 2] = char(bad[packed.size() / 2] ^ 0x55);
    std::string back;
    RecordingLog log;
    EXPECT_FALSE(decompress(bad, back, log));
    EXPECT_TRUE(log.hasDataTag("BzipErrorCode"));
}

TEST(Bzip2, PackedBlocks)
{
    VorlaneBzip2 bz;
    DataBuffer block, out;
    // out starts with stale bytes, and the exact comparison below shows that a successful unpack
    // replaces them rather than appending.
    out.append("stale", 5);
    const std::string text = "code page table bytes, code page table bytes";
    const std::string good = packedBlock(text);
    block.append(good.data(), uint32_t(good.size()));
    ASSERT_TRUE(bz.unBzip2Block(block, out));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), text);

    struct Case {
        const char *name;
        std::string bytes;
        bool result;
        bool empty;
    };
    // result is the expected return value, and empty says whether the "old" bytes must be gone
    // afterwards; a short header and a zero length succeed with empty output.
    const Case cases[] = {
        {"shorter than the header", "\xE1\xA7\x94", true, true},
        {"length 0", std::string("\xE1\xA7\x94\xB3\0\0\0\0", 8), true, true},
        {"wrong magic", "\xE1\xA7\x94\xB4" + good.substr(4), false, false},
        {"header only", good.substr(0, 8), false, true},
        {"truncated data", good.substr(0, good.size() - 5), false, false},
        // A forged length must not size a huge output before the data is even looked at.
        {"forged length", std::string("\xE1\xA7\x94\xB3\xF8\xA4\xA4\xA4", 8) + std::string(80, '\xA4'), false, true},
    };
    for (const Case &c : cases) {
        DataBuffer b, o;
        o.append("old", 3);
        b.append(c.bytes.data(), uint32_t(c.bytes.size()));
        EXPECT_EQ(bz.unBzip2Block(b, o), c.result) << c.name;
        if (c.empty) {
            EXPECT_EQ(o.getSize(), 0u) << c.name;
        }
    }
}
