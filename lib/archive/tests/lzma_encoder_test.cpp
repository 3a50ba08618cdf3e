/*
 * Tests lzmaCompressSourceToOutput. The empty input must give an exact byte sequence. Repetitive
 * text and noise must decode both through liblzma's raw decoder and through this project's
 * decoder. A failed write to the output must make compression return false. compress and xzDecode
 * carry data in one direction each, so the two directions are checked separately.
 */
#include "lib/archive/LzmaDecoder.h"
#include "lib/archive/LzmaEncoder.h"

#include "lib/core/DataBuffer.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <string>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;
using vorlane::testsupport::toHex;

namespace {

std::vector<unsigned char> compress(const std::vector<unsigned char> &plain)
{
    _voMemoryDataSource source(plain.data(), plain.size());
    DataBuffer target;
    OutputDataBuffer output(target);
    RecordingLog log;
    EXPECT_TRUE(lzmaCompressSourceToOutput(source, output, nullptr, log));
    return {target.getData(), target.getData() + target.getSize()};
}

// Decoded by xz's own decoder, given the size.
std::vector<unsigned char> xzDecode(const std::vector<unsigned char> &stream, size_t size)
{
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Reads the five property bytes into a newly allocated options struct, which is freed once
    // decoding is done.
    EXPECT_EQ(lzma_properties_decode(&filters[0], nullptr, stream.data(), 5), LZMA_OK);
    // Switching to the LZMA1EXT filter lets the exact size be set, so a stream with no end marker
    // can still end.
    filters[0].id = LZMA_FILTER_LZMA1EXT; // the size is known and there is no end marker
    auto *opt = static_cast<lzma_options_lzma *>(filters[0].options);
    opt->ext_flags = 0;
    lzma_set_ext_size(*opt, size);
    std::vector<unsigned char> out(size);
    // Input starts past the five property bytes.
    size_t inPos = 5, outPos = 0;
    lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, stream.data(), &inPos, stream.size(), out.data(),
                                          &outPos, out.size());
    free(opt);
    EXPECT_TRUE(ret == LZMA_OK || ret == LZMA_STREAM_END) << int(ret);
    out.resize(outPos);
    return out;
}

class FailingOutput : public _voOutput {
public:
    bool writeRaw(const unsigned char *, uint32_t n, _voIoParams &, LogBase &) override
    {
        written += n;
        // Write counts add up: the first write that brings the total past 5 bytes fails, and every
        // write after it fails too.
        return written <= 5;
    }
    uint32_t written = 0;
};

} // namespace

TEST(LzmaEncoder, PropertiesAndEmptyStream)
{
    // Expected bytes: 0x5D, then dictionary bytes 0, 0, 0, 1, which read little-endian give
    // 0x01000000 = 16 MiB, then five zero bytes that code the empty payload.
    EXPECT_EQ(toHex(compress({})), toHex(std::vector<unsigned char>{0x5D, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(LzmaEncoder, RoundTripsThroughBothDecoders)
{
    std::vector<unsigned char> text, noise(200000);
    for (int i = 0; text.size() < 400000; ++i) {
        std::string line = "record " + std::to_string(i % 997) + " status ok\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    uint32_t x = 12345;
    for (auto &b : noise) {
        // A linear congruential generator. The byte comes from bits 23 and up of the state, giving
        // noise that barely compresses.
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 23);
    }
    for (const auto *plain : {&text, &noise}) {
        auto stream = compress(*plain);
        if (plain == &text)
            EXPECT_LT(stream.size(), plain->size() / 10);
        else
            EXPECT_LT(stream.size(), plain->size() + plain->size() / 50 + 64); // stays a valid stream
        EXPECT_EQ(xzDecode(stream, plain->size()), *plain);
        _voMemoryDataSource source(stream.data(), stream.size());
        DataBuffer target;
        OutputDataBuffer output(target);
        _voIoParams io(nullptr);
        RecordingLog log;
        ASSERT_TRUE(lzmaDecompressToOutput(output, source, false, plain->size(), io, log));
        // Checks both contents and length, since target could hold a different number of bytes.
        EXPECT_TRUE(std::equal(plain->begin(), plain->end(), target.getData()) && target.getSize() == plain->size());
    }
}

TEST(LzmaEncoder, FailingOutputStopsWithFalse)
{
    std::vector<unsigned char> plain(300000, 'a');
    // Every third byte varies, so the input is not a single run and compresses to more than the 5
    // bytes FailingOutput accepts.
    for (size_t i = 0; i < plain.size(); i += 3)
        plain[i] = static_cast<unsigned char>(i * 31);
    _voMemoryDataSource source(plain.data(), plain.size());
    FailingOutput output;
    RecordingLog log;
    EXPECT_FALSE(lzmaCompressSourceToOutput(source, output, nullptr, log));
}
