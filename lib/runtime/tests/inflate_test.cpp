#include "lib/core/DataBuffer.h"
#include "lib/runtime/Deflate.h"
#include "lib/runtime/Inflate.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::fromHex;
using vorlane::testsupport::RecordingLog;

namespace {

struct Decoded {
    bool ok = false;
    std::string out;
    uint32_t leftOver = 0;
    int32_t error = 0;
    bool finished = false;
    uint32_t adler = 0;
};

// Feeds the input in pieces of the given size (0: all at once).
Decoded inflatePieces(const std::string &in, bool zlib, size_t piece = 0, RecordingLog *logOut = nullptr,
                      bool deflate64 = false)
{
    InflateState st;
    if (!zlib)
        st.expectRawDeflate();
    if (deflate64)
        st.setDeflate64();
    DataBuffer db;
    OutputDataBuffer sink(db);
    RecordingLog local;
    RecordingLog &log = logOut != nullptr ? *logOut : local;
    Decoded d;
    d.ok = true;
    size_t pos = 0;
    do {
        const size_t n = piece == 0 ? in.size() - pos : std::min(piece, in.size() - pos);
        d.ok = st.inflateBlock(reinterpret_cast<const unsigned char *>(in.data()) + pos, uint32_t(n), d.leftOver, sink,
                               nullptr, log);
        pos += n;
    } while (d.ok && pos < in.size() && !st.isFinished());
    d.out.assign(reinterpret_cast<const char *>(db.getData()), db.getSize());
    d.error = st.lastError();
    d.finished = st.isFinished();
    d.adler = st.getTrailerAdler32();
    return d;
}

std::string deflateBytes(const std::string &plain, bool zlib, int level)
{
    DataBuffer in, out;
    in.append(plain.data(), uint32_t(plain.size()));
    RecordingLog log;
    EXPECT_TRUE(deflateDataBuffer(zlib, in, out, level, nullptr, log));
    return std::string(reinterpret_cast<const char *>(out.getData()), out.getSize());
}

std::string sampleText(size_t n, unsigned seed)
{
    static const char *words[] = {"invoice ", "mail ", "recipient ", "the ", "document ", "\r\n", "page ", "42 "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng() % 8];
    s.resize(n);
    return s;
}

} // namespace

TEST(Inflate, SmallStreamsFromTheFormat)
{
    // A stored block of five bytes, and the empty zlib stream.
    Decoded stored = inflatePieces(fromHex("0105" "00" "FAFF" "68656C6C6F"), false);
    EXPECT_TRUE(stored.ok);
    EXPECT_TRUE(stored.finished);
    EXPECT_EQ(stored.out, "hello");

    Decoded empty = inflatePieces(fromHex("789C030000000001"), true);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.finished);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.adler, 1u);
}

TEST(Inflate, CorruptInputFailsWithItsNumber)
{
    struct Case {
        const char *name;
        const char *hex;
        bool zlib;
        int32_t error;
    };
    const Case cases[] = {
        {"zlib header not a multiple of 31", "789D030000000001", true, 1},
        {"preset dictionary", "78BB", true, 1},
        {"stored LEN and NLEN differ", "0105000000", false, 7},
        {"block type 3", "07", false, 9},
        // Fixed block: a match of length 3 at distance 1 with nothing decoded yet.
        {"distance before the start", "0302000000", false, 10},
        // Dynamic block announcing 287 literal/length codes.
        {"too many length codes", "F50000", false, 3},
        // Dynamic block whose code-length code is over-subscribed (all 19 lengths 1).
        {"over-subscribed code-length code", "05E09324499224499200", false, 2},
    };
    for (const Case &c : cases) {
        RecordingLog log;
        Decoded d = inflatePieces(fromHex(c.hex), c.zlib, 0, &log);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_TRUE(log.hasError("inflate decode error.")) << c.name;
        EXPECT_TRUE(log.hasData("decodeErrNum=" + std::to_string(c.error))) << c.name;
    }
    RecordingLog log;
    inflatePieces(fromHex("789D"), true, 0, &log);
    EXPECT_TRUE(log.hasDataTag("zlib_header"));
}

TEST(Inflate, OneBytePiecesGiveTheSameOutput)
{
    for (int level : {0, 1, 6, 9}) {
        const std::string plain = sampleText(200000, unsigned(level));
        const std::string z = deflateBytes(plain, true, level);
        Decoded whole = inflatePieces(z, true);
        Decoded bytes = inflatePieces(z, true, 1);
        Decoded odd = inflatePieces(z, true, 4093);
        ASSERT_TRUE(whole.ok && bytes.ok && odd.ok) << level;
        EXPECT_TRUE(whole.out == plain) << level;
        EXPECT_TRUE(bytes.out == plain) << level;
        EXPECT_TRUE(odd.out == plain) << level;
    }
}

TEST(Inflate, BytesAfterTheStreamAreLeftOverAndGivenBack)
{
    const std::string z = deflateBytes("left over test", false, 6);
    Decoded d = inflatePieces(z + "TAIL!", false);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.out, "left over test");
    EXPECT_EQ(d.leftOver, 5u);

    // Through a source, the tail is still there to read afterwards.
    const std::string all = z + "TAIL!";
    _voMemoryDataSource src(all.data(), all.size());
    DataBuffer out;
    OutputDataBuffer sink(out);
    _voIoParams io(nullptr);
    RecordingLog log;
    EXPECT_TRUE(inflateFromSource(false, src, sink, false, io, 0, log));
    char tail[8] = {};
    uint32_t n = 0;
    bool end = false;
    EXPECT_TRUE(src.readSource(reinterpret_cast<unsigned char *>(tail), 8, n, end, io, 0, log));
    EXPECT_EQ(std::string(tail, n), "TAIL!");
}

TEST(Inflate, TruncatedStreamsFail)
{
    const std::string plain = sampleText(100000, 7);
    for (bool zlib : {false, true}) {
        const std::string z = deflateBytes(plain, zlib, 6);
        for (size_t cut : {size_t(1), z.size() / 3, z.size() / 2, z.size() - 1}) {
            DataBuffer in, out;
            in.append(z.data(), uint32_t(cut));
            RecordingLog log;
            EXPECT_FALSE(inflateDataBuffer(zlib, in, out, false, nullptr, log)) << zlib << " " << cut;
            EXPECT_TRUE(log.hasData("decodeErrNum=11") || log.hasData("decodeErrNum=1")) << cut;
            EXPECT_TRUE(log.hasError("Inflate from source failed."));
        }
    }
}

TEST(Inflate, DamagedStreamsFailOrDecodeWithinBounds)
{
    // Every single-bit flip in the head of real streams (fixed, dynamic and stored blocks):
    // each decode either fails with a numbered error or finishes; under the sanitizer build
    // none reads or writes out of bounds.
    const std::string text = sampleText(3000, 11);
    const std::string streams[] = {deflateBytes(text, true, 1), deflateBytes(text, true, 9),
                                   deflateBytes(text.substr(0, 40), false, 6), deflateBytes(text, false, 0)};
    for (const std::string &good : streams) {
        const size_t limit = std::min<size_t>(good.size(), 120);
        for (size_t bit = 0; bit < limit * 8; ++bit) {
            std::string bad = good;
            bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
            RecordingLog log;
            Decoded d = inflatePieces(bad, &good == &streams[0] || &good == &streams[1], 0, &log);
            if (!d.ok) {
                EXPECT_GE(d.error, 1) << bit;
                EXPECT_LE(d.error, 12) << bit;
                EXPECT_TRUE(log.hasError("inflate decode error.")) << bit;
            }
        }
    }
}

TEST(Inflate, AbortIsAFailureNotACompleteStream)
{
    // An abort requested while decoding stops it; the caller must not take the part decoded
    // so far for the whole.
    const std::string plain = sampleText(400000, 5);
    const std::string z = deflateBytes(plain, true, 6);
    _voMemoryDataSource src(z.data(), z.size());
    DataBuffer out;
    OutputDataBuffer sink(out);
    ProgressMonitor monitor(nullptr, 0, 100, 0);
    _voIoParams io(&monitor);
    RecordingLog log;
    log.setPendingAbort(true);
    EXPECT_FALSE(inflateFromSource(true, src, sink, false, io, 0, log));
    EXPECT_TRUE(log.hasError("Source read aborted by application callback.") || log.hasData("decodeErrNum=12"));
    EXPECT_LT(out.getSize(), plain.size());
}

TEST(Inflate, Deflate64LongLengthTakesSixteenExtraBits)
{
    // Fixed block: literal 'a', then length code 285 with 16 extra bits (value 997: length
    // 1000) at distance 1, then end of block. Built bit by bit.
    std::string bits;
    auto put = [&](uint32_t v, int n, bool msbFirst) {
        for (int i = 0; i < n; ++i)
            bits += char('0' + (msbFirst ? (v >> (n - 1 - i)) & 1 : (v >> i) & 1));
    };
    put(1, 1, false);           // last block
    put(1, 2, false);           // fixed
    put(0x30 + 'a', 8, true);   // literal 'a'
    put(0xC5, 8, true);         // symbol 285 (280-287: 8-bit codes from 0xC0)
    put(997, 16, false);        // extra bits
    put(0, 5, true);            // distance code 0: distance 1
    put(0, 7, true);            // end of block
    std::string bytes((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            bytes[i / 8] = char(bytes[i / 8] | (1 << (i % 8)));
    Decoded d = inflatePieces(bytes, false, 0, nullptr, true);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.out, std::string(1001, 'a'));
    // Without the 64 KB window the same stream means length 258 and the 16 bits are codes.
    EXPECT_NE(inflatePieces(bytes, false).out, std::string(1001, 'a'));
}

TEST(Deflate, RoundTripsAndChecksTheTrailer)
{
    const std::string samples[] = {std::string(), "x", sampleText(300000, 3), std::string(70000, '\0')};
    for (const std::string &plain : samples) {
        for (int level : {0, 1, 6, 9}) {
            for (bool zlib : {false, true}) {
                const std::string z = deflateBytes(plain, zlib, level);
                DataBuffer in, out;
                in.append(z.data(), uint32_t(z.size()));
                RecordingLog log;
                ASSERT_TRUE(inflateDataBuffer(zlib, in, out, false, nullptr, log)) << plain.size() << " " << level;
                EXPECT_TRUE(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()) == plain)
                    << plain.size() << " " << level << " " << zlib;
            }
        }
    }
    const std::string empty = deflateBytes("", true, 6);
    EXPECT_EQ(empty.substr(0, 2), fromHex("789C"));
    EXPECT_EQ(empty.substr(empty.size() - 4), fromHex("00000001"));

    std::string z = deflateBytes(sampleText(1000, 1), true, 6);
    z[z.size() - 1] = char(z[z.size() - 1] ^ 1);
    DataBuffer in, out;
    in.append(z.data(), uint32_t(z.size()));
    RecordingLog log;
    EXPECT_FALSE(inflateDataBuffer(true, in, out, false, nullptr, log));
    EXPECT_TRUE(log.hasError("Computed and received Adler checksums do NOT match."));
}

TEST(Deflate, StreamingObjectNeedsItsBeginning)
{
    VorlaneDeflate d;
    DataBuffer in, out;
    in.append("abc", 3);
    RecordingLog log;
    EXPECT_FALSE(d.moreDecompress(in, out, log, nullptr));
    EXPECT_TRUE(log.hasError("Inflator not initialized."));
    EXPECT_FALSE(d.moreCompress(in, 0, out, log, nullptr));
    EXPECT_TRUE(log.hasError("Deflate not initialized."));
}

TEST(Deflate, PacketsCompressAndDecompressOneByOne)
{
    // Packets compressed with a sync flush each decompress as they arrive, as on an SSH link.
    VorlaneDeflate tx, rx;
    DataBuffer header;
    RecordingLog log;
    ASSERT_TRUE(tx.beginCompress(header, log));
    DataBuffer plainOut;
    ASSERT_TRUE(rx.beginDecompressDb(true, header, plainOut, log, nullptr));
    for (int i = 0; i < 20; ++i) {
        const std::string packet = sampleText(size_t(100 + i * 997), unsigned(i));
        DataBuffer in, packed, unpacked;
        in.append(packet.data(), uint32_t(packet.size()));
        ASSERT_TRUE(tx.moreCompress(in, 2 /* sync flush */, packed, log, nullptr));
        ASSERT_TRUE(rx.moreDecompress(packed, unpacked, log, nullptr));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(unpacked.getData()), unpacked.getSize()), packet);
    }
}

namespace {

// A source whose every read first deflates another text on the same thread, as a source that
// compresses on its own would.
class NestingSource : public _voMemoryDataSource {
public:
    NestingSource(const std::string &outer, const std::string &inner)
        : _voMemoryDataSource(outer.data(), outer.size()), m_inner(inner)
    {
    }
    bool readSource(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &io,
                    uint32_t timeoutMs, LogBase &log) override
    {
        innerResults.push_back(deflateBytes(m_inner, false, 1));
        return _voMemoryDataSource::readSource(buffer, n, countOut, endOut, io, timeoutMs, log);
    }
    std::vector<std::string> innerResults;

private:
    std::string m_inner;
};

// An output that refuses every write, so a stream stops half-way.
class RefusingOutput : public OutputDataBuffer {
public:
    using OutputDataBuffer::OutputDataBuffer;
    bool writeRaw(const unsigned char *, uint32_t, _voIoParams &, LogBase &) override { return false; }
};

} // namespace

// The deflate state is kept per thread between streams: a stream begun inside another, or after
// one that stopped half-way, must come out exactly as a stream on a fresh state.
TEST(Deflate, KeptStateServesNestedAndAbandonedStreamsAsAFreshOne)
{
    const std::string outer = sampleText(200000, 7), inner = sampleText(50000, 8);
    const std::string expectedOuter = deflateBytes(outer, false, 6), expectedInner = deflateBytes(inner, false, 1);

    NestingSource source(outer, inner);
    DataBuffer out;
    OutputDataBuffer sink(out);
    _voIoParams io(nullptr);
    RecordingLog log;
    ASSERT_TRUE(deflateFromSource(false, source, sink, 6, io, log));
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()) == expectedOuter);
    ASSERT_GT(source.innerResults.size(), 1u);
    for (const std::string &r : source.innerResults)
        EXPECT_TRUE(r == expectedInner);

    DataBuffer refused;
    RefusingOutput refusing(refused);
    _voMemoryDataSource half(outer.data(), outer.size());
    EXPECT_FALSE(deflateFromSource(false, half, refusing, 6, io, log));
    EXPECT_TRUE(deflateBytes(outer, false, 6) == expectedOuter);
}
