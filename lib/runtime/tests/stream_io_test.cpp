// Data sources, output sinks and the buffered front ends on memory and real files.
#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/BufferedIo.h"
#include "lib/runtime/ByteRateMonitor.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/DataTransform.h"
#include "lib/runtime/FileDataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/OutputFile.h"
#include "lib/runtime/ProgressMonitor.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

std::string bytesOf(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

std::string streamPattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + i / 13) & 0xFF);
    return s;
}

// XORs with a running counter, so the result depends on the stream position, not the pieces.
class RunningXor : public DataTransform {
public:
    bool decodeInPlace(unsigned char *b, uint32_t n) override { return encodeInPlace(b, n); }
    bool encodeInPlace(unsigned char *b, uint32_t n) override
    {
        for (uint32_t i = 0; i < n; ++i)
            b[i] ^= uint8_t(m_pos++ * 29);
        pieces.push_back(n);
        return true;
    }
    std::vector<uint32_t> pieces;

private:
    uint32_t m_pos = 0;
};

// Counts the writes that reach it.
class CountingSink : public _voOutput {
public:
    bool writeRaw(const unsigned char *b, uint32_t n, _voIoParams &, LogBase &) override
    {
        writes.push_back(n);
        data.append(reinterpret_cast<const char *>(b), n);
        return true;
    }
    std::vector<uint32_t> writes;
    std::string data;
};

} // namespace

TEST(DataSources, CopiesCountsAndCrc)
{
    TempDir dir("sources");
    ASSERT_TRUE(dir.ok());
    const std::string content = streamPattern(30000);
    ASSERT_TRUE(writeFile(dir.file("f"), content));
    ASSERT_TRUE(writeFile(dir.file("empty"), ""));
    RecordingLog log;
    {
        _voFileDataSource src;
        src.computeCrc = true;
        ASSERT_TRUE(src.openDataSourceFileUtf8(dir.file("f").c_str(), log));
        DataBuffer out;
        OutputDataBuffer sink(out);
        int64_t total = 0;
        ASSERT_TRUE(src.copyAllToOutput(sink, total, nullptr, log));
        EXPECT_EQ(total, 30000);
        EXPECT_TRUE(bytesOf(out) == content);
        EXPECT_EQ(src.getCrc32(), ZipCRC::bufferCrc32(content.data(), 30000));
        EXPECT_EQ(src.byteCount, 30000u);
    }
    {
        _voFileDataSource src;
        ASSERT_TRUE(src.openDataSourceFileUtf8(dir.file("f").c_str(), log));
        DataBuffer out;
        OutputDataBuffer sink(out);
        RecordingLog shortLog;
        EXPECT_FALSE(src.copyNToOutputPM(sink, 50000, nullptr, shortLog));
        EXPECT_TRUE(shortLog.hasError("Data source did not contain the full amount expected."));
        EXPECT_EQ(out.getSize(), 30000u);
        EXPECT_EQ(src.getCrc32(), 0u); // the CRC was off
    }
    {
        _voFileDataSource src;
        ASSERT_TRUE(src.openDataSourceFileUtf8(dir.file("empty").c_str(), log));
        DataBuffer out;
        OutputDataBuffer sink(out);
        int64_t total = -1;
        EXPECT_TRUE(src.copyAllToOutput(sink, total, nullptr, log));
        EXPECT_EQ(total, 0);
        EXPECT_EQ(out.getSize(), 0u);
    }
    {
        // A decryptor sees the stream, whatever the read sizes.
        _voMemoryDataSource src(content.data(), content.size());
        RunningXor *x = new RunningXor();
        src.setTransform(x);
        DataBuffer out;
        OutputDataBuffer sink(out);
        ASSERT_TRUE(src.copyNToOutputPM(sink, 30000, nullptr, log));
        RunningXor again;
        std::string expected = content;
        again.encodeInPlace(reinterpret_cast<unsigned char *>(expected.data()), uint32_t(expected.size()));
        EXPECT_TRUE(bytesOf(out) == expected);
    }
}

TEST(DataSources, MemorySourceBounds)
{
    RecordingLog log;
    _voMemoryDataSource empty(nullptr, 0);
    EXPECT_TRUE(empty.atEnd());
    const std::string text = streamPattern(5000);
    _voMemoryDataSource src(text.data(), text.size());
    EXPECT_TRUE(src.seekAbsolute(-5, log));
    EXPECT_EQ(src.getPosition(), 0);
    EXPECT_TRUE(src.seekAbsolute(99999, log));
    EXPECT_EQ(src.getPosition(), 5000);
    src.rewind();
    DataBuffer db;
    bool end = false;
    _voIoParams io(nullptr);
    ASSERT_TRUE(src.readSourceDb(db, end, io, 0, 0, log));
    EXPECT_EQ(db.getSize(), 1024u);
    EXPECT_FALSE(end);
    std::string m = std::string(100, 'a') + "\x11\x22\x33\x44" + "rest";
    _voMemoryDataSource ms(m.data(), m.size());
    EXPECT_TRUE(ms.seekPastMarker32(0x44332211u, log));
    EXPECT_EQ(ms.getPosition(), 104);
    EXPECT_FALSE(ms.seekPastMarker32(0x44332211u, log));
    EXPECT_TRUE(ms.atEnd());
}

TEST(OutputSinks, EncryptorAdlerAndIntegers)
{
    RecordingLog log;
    _voIoParams io(nullptr);
    const std::string data = streamPattern(5000);
    CountingSink whole, pieces;
    RunningXor *a = new RunningXor(), *b = new RunningXor();
    whole.setEncryptor(a);
    pieces.setEncryptor(b);
    ASSERT_TRUE(whole.writeBytes(data.data(), 5000, io, log));
    EXPECT_EQ(a->pieces, (std::vector<uint32_t>{2048, 2048, 904}));
    for (size_t i = 0; i < data.size(); i += 333)
        ASSERT_TRUE(pieces.writeBytes(data.data() + i, uint32_t(std::min<size_t>(333, data.size() - i)), io, log));
    EXPECT_TRUE(whole.data == pieces.data);
    EXPECT_FALSE(whole.data == data);

    CountingSink plain;
    plain.computeCrc = true;
    ASSERT_TRUE(plain.writeBytes("abc", 3, io, log));
    EXPECT_EQ(plain.adler32, 0x024D0127u);
    ASSERT_TRUE(plain.writeUint32Le(0x01020304u, nullptr, log));
    ASSERT_TRUE(plain.writeUint16Le(0xA0B0, nullptr, log));
    EXPECT_EQ(plain.data, std::string("abc\x04\x03\x02\x01\xB0\xA0", 9));
    EXPECT_EQ(plain.byteCount, 9);
}

// Records what a sink's rate meter reports.
struct RecordingRateMonitor : ByteRateMonitor {
    void beginChunk(LogBase &) override { calls.push_back("begin"); }
    void endChunk(ProgressMonitor *, LogBase &) override { calls.push_back("end"); }
    void update(uint64_t n, ProgressMonitor *, LogBase &) override { calls.push_back(std::to_string(n)); }
    std::vector<std::string> calls;
};

TEST(OutputSinks, RateMeterCountsAndFeedsTheMonitorOnlyWithAProgressMonitor)
{
    RecordingLog log;
    ProgressMonitor pm(nullptr, 0, 100, 0);
    RecordingRateMonitor rate;
    int64_t soFar = -1;
    uint32_t perSec = 7, percent = 7;
    CountingSink sink;
    sink.perfMon = &rate;
    sink.bytesSoFarOut = &soFar;
    sink.bytesPerSecOut = &perSec;
    sink.percentOut = &percent;
    sink.expectedTotal = 3000000000LL; // scaled down before the percentage so nothing overflows
    sink.beginRateMeasure(&pm, log);
    EXPECT_EQ(soFar, 0);
    EXPECT_EQ(perSec, 0u);
    EXPECT_EQ(percent, 0u);
    const std::string data = streamPattern(3000);
    ASSERT_TRUE(sink.writeBytesPM(data.data(), 3000, &pm, log));
    sink.endRateMeasure(&pm, log);
    EXPECT_EQ(rate.calls, (std::vector<std::string>{"begin", "3000", "end"}));
    EXPECT_EQ(soFar, 3000);

    sink.expectedTotal = 6000;
    rate.calls.clear();
    sink.beginRateMeasure(nullptr, log);
    ASSERT_TRUE(sink.writeBytesPM(data.data(), 3000, nullptr, log));
    sink.endRateMeasure(nullptr, log);
    EXPECT_TRUE(rate.calls.empty());
    EXPECT_EQ(soFar, 3000);
    EXPECT_EQ(percent, 50u);
}

TEST(OutputSinks, DataBufferPositionsAndGrowth)
{
    RecordingLog log;
    _voIoParams io(nullptr);
    DataBuffer db;
    db.append("0123456789", 10);
    OutputDataBuffer sink(db);
    ASSERT_TRUE(sink.writeBytes("AB", 2, io, log));
    EXPECT_EQ(bytesOf(db), "0123456789AB");
    ASSERT_TRUE(sink.seekTo(4, log));
    ASSERT_TRUE(sink.writeBytes("xy", 2, io, log));
    EXPECT_EQ(bytesOf(db), "0123xy6789AB");
    ASSERT_TRUE(sink.seekTo(20, log));
    ASSERT_TRUE(sink.writeBytes("!", 1, io, log));
    EXPECT_EQ(db.getSize(), 21u);
    EXPECT_EQ(bytesOf(db).substr(12, 8), std::string(8, '\0'));
}

TEST(OutputSinks, RerouteToFileOnceItGrows)
{
    TempDir dir("reroute");
    ASSERT_TRUE(dir.ok());
    RecordingLog log;
    _voIoParams io(nullptr);
    DataBuffer db;
    OutputDataBuffer sink(db);
    sink.rerouteSize = 1000;
    sink.reroutePath.setFromUtf8(dir.file("spill.bin").c_str());
    const std::string first = streamPattern(990), more = streamPattern(100);
    ASSERT_TRUE(sink.writeBytes(first.data(), 990, io, log));
    EXPECT_FALSE(sink.isRerouted());
    ASSERT_TRUE(sink.writeBytes(more.data(), 100, io, log));
    EXPECT_TRUE(sink.isRerouted());
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_TRUE(log.hasData("rerouteSize=1000"));

    DataBuffer db2;
    OutputDataBuffer stays(db2);
    stays.rerouteSize = 1000;
    stays.reroutePath.setFromUtf8(dir.file("no/such/dir/x.bin").c_str());
    ASSERT_TRUE(stays.writeBytes(first.data(), 990, io, log));
    ASSERT_TRUE(stays.writeBytes(more.data(), 100, io, log));
    ASSERT_TRUE(stays.writeBytes(more.data(), 100, io, log));
    EXPECT_FALSE(stays.isRerouted());
    EXPECT_EQ(db2.getSize(), 1190u);
    // The sink closes its file when it goes; the bytes are all there.
    {
        DataBuffer d3;
        OutputDataBuffer s3(d3);
        s3.rerouteSize = 1000;
        s3.reroutePath.setFromUtf8(dir.file("s3.bin").c_str());
        ASSERT_TRUE(s3.writeBytes(first.data(), 990, io, log));
        ASSERT_TRUE(s3.writeBytes(more.data(), 100, io, log));
    }
    EXPECT_TRUE(readFile(dir.file("s3.bin")) == first + more);
}

TEST(OutputSinks, FileModesAndReset)
{
    TempDir dir("outfile");
    ASSERT_TRUE(dir.ok());
    RecordingLog log;
    _voIoParams io(nullptr);
    const std::string f = dir.file("o.txt");
    ASSERT_TRUE(writeFile(f, "old"));
    bool ok = false;
    int32_t kind = 0;
    {
        OutputFile append(f.c_str(), 2, ok, kind, log);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(append.writeBytes("+new", 4, io, log));
    }
    EXPECT_EQ(readFile(f), "old+new");
    {
        OutputFile replace(f.c_str(), 1, ok, kind, log);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(replace.writeBytes("fresh", 5, io, log));
        ASSERT_TRUE(replace.resetOutput(log));
    }
    EXPECT_EQ(readFile(f), "");
    OutputFile missing(dir.file("no/dir/x").c_str(), 1, ok, kind, log);
    EXPECT_FALSE(ok);
    EXPECT_EQ(kind, 2);
}

TEST(BufferedIo, BlocksAndSingleBytes)
{
    CountingSink target;
    BufferedOutput out;
    out.setOutput(&target);
    _voIoParams io(nullptr);
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(out.putByte(uint8_t(i), io));
    EXPECT_EQ(target.writes, (std::vector<uint32_t>{4096}));
    ASSERT_TRUE(out.flush(io));
    EXPECT_EQ(target.writes, (std::vector<uint32_t>{4096, 904}));
    EXPECT_EQ(out.getTotalAccepted(), 5000u);

    const std::string text = streamPattern(10);
    _voMemoryDataSource empty(nullptr, 0);
    BufferedSource in;
    RecordingLog log;
    in.setSource(&empty);
    EXPECT_EQ(in.getByte(log, io), -1);
    EXPECT_TRUE(in.isEndOfData());
    EXPECT_FALSE(in.hasReadFailed());

    const std::string big = streamPattern(9000);
    _voMemoryDataSource src(big.data(), big.size());
    in.setSource(&src);
    std::string got;
    for (int i = 0; i < 3997; ++i)
        got += char(in.getByte(log, io));
    unsigned char buf[10];
    uint32_t n = 0;
    bool end = false;
    ASSERT_TRUE(in.readBytes(buf, 10, n, end, io, log)); // 3 buffered + 7 read directly
    EXPECT_EQ(n, 10u);
    got.append(reinterpret_cast<char *>(buf), n);
    EXPECT_TRUE(got == big.substr(0, 4007));
}
