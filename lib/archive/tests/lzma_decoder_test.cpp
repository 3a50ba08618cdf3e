/*
 * Tests lzmaDecompressToOutput on raw LZMA1 streams made by liblzma. encode puts five property
 * bytes in front of the coded data, and decode feeds the result through a memory source into a
 * buffer output. decode also returns whatever output was written, even on failure. The tests cover
 * streams with and without an end marker, sizes given directly or read from an 8-byte size field,
 * small and oversized header dictionaries, empty input, damaged streams, an abort request, and the
 * dictionary limit as a global setting that is saved and restored around its use.
 */
#include "lib/archive/LzmaDecoder.h"

#include "lib/core/DataBuffer.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <string>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

std::vector<unsigned char> wordSample(size_t n)
{
    std::vector<unsigned char> v;
    // The last word holds control bytes, so the sample is not plain text only.
    std::string words[] = {"alpha ", "beta ", "gamma ", "delta\n", "\x01\x02\x03 "};
    for (size_t i = 0; v.size() < n; ++i) {
        // Mixing in i / 13 breaks up the period-5 cycle: for i = 13 the index is (91 + 1) % 5 = 2
        // rather than 1, giving the encoder matches at varied distances.
        const std::string &w = words[(i * 7 + i / 13) % 5];
        v.insert(v.end(), w.begin(), w.end());
    }
    // Cuts the final word short so the sample is exactly n bytes long.
    v.resize(n);
    return v;
}

// 5 property bytes and a raw LZMA1 stream from xz's own encoder, with or without end marker.
std::vector<unsigned char> encode(const std::vector<unsigned char> &plain, bool endMarker,
                                  uint32_t headerDictionary = 1u << 20)
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 5);
    // The encoder always uses 1 MiB. headerDictionary only changes what the decoder reads, so
    // tests can vary the header while the coded bytes stay valid.
    opt.dict_size = 1u << 20;
    // liblzma writes an end-of-payload marker only when this flag is set. With 0, the decoder must
    // rely on a known size.
    opt.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The extra half plus 1024 bytes is room for input that does not shrink.
    std::vector<unsigned char> out(plain.size() + plain.size() / 2 + 1024);
    size_t pos = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), out.data(), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    // 0x5D is the standard LZMA properties byte (pb * 5 + lp) * 9 + lc for lc = 3, lp = 0, pb = 2:
    // (2 * 5 + 0) * 9 + 3 = 93. It is followed by the dictionary size, little-endian.
    std::vector<unsigned char> stream = {0x5D, static_cast<unsigned char>(headerDictionary),
                                         static_cast<unsigned char>(headerDictionary >> 8),
                                         static_cast<unsigned char>(headerDictionary >> 16),
                                         static_cast<unsigned char>(headerDictionary >> 24)};
    stream.insert(stream.end(), out.begin(), out.end());
    return stream;
}

struct Result {
    bool ok;
    std::vector<unsigned char> out;
};

// With sizeField true, the decoder takes the size from 8 bytes after the properties instead of
// from size.
Result decode(const std::vector<unsigned char> &stream, uint64_t size, RecordingLog &log, bool sizeField = false)
{
    _voMemoryDataSource source(stream.data(), stream.size());
    DataBuffer target;
    OutputDataBuffer output(target);
    _voIoParams io(nullptr);
    Result r;
    r.ok = lzmaDecompressToOutput(output, source, sizeField, size, io, log);
    // Copied whether or not decoding succeeded, so failure tests can check how much output was
    // written.
    r.out.assign(target.getData(), target.getData() + target.getSize());
    return r;
}

} // namespace

TEST(LzmaDecoder, DecodesWithAndWithoutEndMarker)
{
    const auto plain = wordSample(300000);
    struct Case {
        bool endMarker;
        bool sizeGiven;
    };
    // The only case here without a size also has an end marker. The case with neither is among the
    // failures below.
    for (const Case c : {Case{false, true}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.endMarker) + std::to_string(c.sizeGiven));
        RecordingLog log;
        auto r = decode(encode(plain, c.endMarker), c.sizeGiven ? plain.size() : kLzmaUnknownSize, log);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.out, plain);
    }
}

TEST(LzmaDecoder, BytesAfterTheDeclaredSizeAreIgnored)
{
    const auto plain = wordSample(5000);
    auto stream = encode(plain, false);
    // The 100 trailing bytes must never be decoded: decoding stops once the declared size is
    // reached.
    stream.insert(stream.end(), 100, 0xEE);
    RecordingLog log;
    auto r = decode(stream, plain.size(), log);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, plain);
}

TEST(LzmaDecoder, SizeFieldReplacesTheGivenSize)
{
    const auto plain = wordSample(777);
    auto stream = encode(plain, false);
    // Builds the framed layout: 5 property bytes, then the size as 8 little-endian bytes, then the
    // coded data.
    std::vector<unsigned char> framed(stream.begin(), stream.begin() + 5);
    for (int i = 0; i < 8; ++i)
        framed.push_back(static_cast<unsigned char>(uint64_t(plain.size()) >> (8 * i)));
    framed.insert(framed.end(), stream.begin() + 5, stream.end());
    RecordingLog log;
    // The given size is unknown, so only the size field can tell the decoder where the data ends.
    auto r = decode(framed, kLzmaUnknownSize, log, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, plain);
}

TEST(LzmaDecoder, SmallDictionariesAreRaised)
{
    const auto plain = wordSample(3000);
    // All three header values are below the 1 MiB the encoder used, yet decoding must still
    // succeed.
    for (uint32_t dictionary : {0u, 1000u, 4096u}) {
        RecordingLog log;
        auto r = decode(encode(plain, false, dictionary), plain.size(), log);
        EXPECT_TRUE(r.ok) << dictionary;
        EXPECT_EQ(r.out, plain);
    }
}

TEST(LzmaDecoder, EmptyEntry)
{
    RecordingLog log;
    // Even empty input yields coded bytes, namely the range coder's flush, which the decoder must
    // accept with size 0.
    auto r = decode(encode({}, false), 0, log);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out.empty());
}

TEST(LzmaDecoder, BadStreamsFailWithTheirTexts)
{
    const auto plain = wordSample(20000);
    const auto good = encode(plain, false);
    struct Case {
        const char *name;
        std::vector<unsigned char> stream;
        uint64_t size;
        const char *error; // or null for an "LzmaError" code
        int code;
    };
    // Overwrites the properties byte and the header dictionary of an otherwise valid stream.
    auto withProps = [&](unsigned char b0, uint32_t dictionary) {
        auto s = good;
        s[0] = b0;
        for (int i = 0; i < 4; ++i)
            s[1 + i] = static_cast<unsigned char>(dictionary >> (8 * i));
        return s;
    };
    std::vector<unsigned char> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<Case> cases = {
        {"short properties", {0x5D, 0, 0}, 10, "Failed to read LZMA properties bytes.", 0},
        {"property byte 225", withProps(225, 1u << 16), plain.size(), "Failed to allocate for LZMA decoding.", 0},
        {"4 GiB dictionary", withProps(0x5D, 0xFFFFFFFFu), plain.size(),
         "LZMA dictionary size exceeds the allowed maximum.", 0},
        {"truncated", truncated, plain.size(), nullptr, 1},
        {"size beyond the data", good, plain.size() + 100, nullptr, 1},
        {"no size and no end marker", good, kLzmaUnknownSize, nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        auto r = decode(c.stream, c.size, log);
        EXPECT_FALSE(r.ok);
        if (c.error != nullptr)
            EXPECT_TRUE(log.hasError(c.error));
        else
            EXPECT_TRUE(log.hasData("LzmaError=" + std::to_string(c.code)));
        // Whatever the failure, the output never grows past the real plain size.
        EXPECT_LE(r.out.size(), plain.size());
    }
}

TEST(LzmaDecoder, AbortRequestStopsDecoding)
{
    const auto plain = wordSample(200000);
    RecordingLog log;
    // The abort is pending before decoding starts, so decoding stops partway through.
    log.setPendingAbort(true);
    auto r = decode(encode(plain, false), plain.size(), log);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(log.hasError("Aborted by application callback."));
    EXPECT_LT(r.out.size(), plain.size());
}

// The dictionary limit is checked against the stream's own header value.
TEST(LzmaDecoder, LimitIsASetting)
{
    const auto plain = wordSample(10000);
    // The header claims 64 MiB although the data was coded with 1 MiB. The limit is judged only on
    // the header value.
    auto stream = encode(plain, false, 64u << 20);
    // The limit is process-wide, so it is saved here and restored before the second decode to
    // leave other tests unaffected.
    const uint32_t saved = lzmaMaxDictionarySize();
    setLzmaMaxDictionarySize(32u << 20);
    RecordingLog refused;
    EXPECT_FALSE(decode(stream, plain.size(), refused).ok);
    EXPECT_TRUE(refused.hasError("LZMA dictionary size exceeds the allowed maximum."));
    setLzmaMaxDictionarySize(saved);
    RecordingLog accepted;
    auto r = decode(stream, plain.size(), accepted);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, plain);
}
