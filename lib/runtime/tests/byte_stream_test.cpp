// The write side of byte streams: buffered writes drained by a reader thread, sinks, statuses.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneSemaphore.h"
#include "lib/runtime/ByteStream.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"
#include "platform/posix/Semaphore.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace vorlane;

namespace {

using vorlane::test::kLimitMs;

// Records the size of each chunk handed to it as well as the bytes, so a test can check how writes
// were split.
class CollectingSink : public StreamChunkSink {
public:
    bool writeChunk(const void *bytes, uint32_t n, _voIoParams &, LogBase &) override
    {
        chunks.push_back(n);
        data.append(static_cast<const char *>(bytes), n);
        return true;
    }
    std::vector<uint32_t> chunks;
    std::string data;
};

// A progress sink whose cancel byte is set: every abort check of its monitor says stop.
class AbortingEvent : public ProgressEvent {
public:
    AbortingEvent() { setCancel(true); }
};

// Creates a stream and drops its reference when the holder leaves scope, so each test releases its
// stream the same way.
struct StreamHolder {
    StreamHolder() : stream(ByteStream::createNewCls()) {}
    ~StreamHolder() { stream->decRefCount(); }
    ByteStream *stream;
};

} // namespace

TEST(ByteStream, BufferedWritesReachAReaderOnAnotherThread)
{
    StreamHolder h;
    LogNull log;
    _voIoParams noIo(nullptr);
    ASSERT_TRUE(h.stream->beginWrite(true, log));
    _voStreamBuf *buf = h.stream->writerBuffer().get();
    ASSERT_NE(buf, nullptr);
    buf->setReaderWaiting(true);
    std::string received;
    std::thread reader([&] {
        // Drain until the writer marks the end, waiting on the buffer's semaphore with a limit.
        for (;;) {
            DataBuffer chunk;
            buf->takeUnread(chunk);
            received.append(reinterpret_cast<const char *>(chunk.getData()), chunk.getSize());
            // The loop stops only when the buffer has ended and a take brought nothing, so bytes
            // written just before the end are still drained.
            if (buf->isEnded() && chunk.getSize() == 0)
                break;
            // With nothing to read, it waits on the semaphore for at most 20 ms and then polls
            // again, so a missed signal cannot hang the thread.
            if (chunk.getSize() == 0)
                buf->getSemaphore()->getHandle()->wait(20);
        }
    });
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        std::string piece = "piece " + std::to_string(i) + ";";
        expected += piece;
        ASSERT_TRUE(h.stream->writeBytes(piece.data(), static_cast<uint32_t>(piece.size()), noIo, log));
    }
    h.stream->endWrite(log);
    reader.join();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(h.stream->m_bytesWritten, expected.size());
    // The buffer reference taken above is dropped only here, after the reader thread has finished
    // with it.
    buf->decRefCount();

    // Writing after the end fails with its status.
    testsupport::RecordingLog rec;
    h.stream->m_bufferAllWrites = true;
    EXPECT_FALSE(h.stream->writeBytes("x", 1, noIo, rec));
    EXPECT_EQ(h.stream->m_lastStatus, ByteStream::kClosedOrEnded);
    EXPECT_TRUE(rec.hasError("Stream has already ended."));
}

TEST(ByteStream, FullBufferStopsAWriterWhoseCallerAborts)
{
    StreamHolder h;
    LogNull log;
    _voIoParams noIo(nullptr);
    ASSERT_TRUE(h.stream->beginWrite(true, log));
    std::string block(1 << 20, 'x');
    // Four writes of 1 MiB each fill the buffer to 4 MiB while no reader drains it.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(h.stream->writeBytes(block.data(), static_cast<uint32_t>(block.size()), noIo, log));
    AbortingEvent abort;
    ProgressMonitor monitor(&abort, 0, 100, 0);
    _voIoParams monitorIo(&monitor);
    // Past 4 MiB the writer waits for the reader; the caller's abort ends the wait.
    EXPECT_FALSE(h.stream->writeBytes("y", 1, monitorIo, log));
    _voStreamBuf *buf = h.stream->writerBuffer().get();
    DataBuffer all;
    buf->takeUnread(all);
    // The count shows that the aborted write's single byte was still stored: 4 × 1,048,576 + 1 =
    // 4,194,305 bytes.
    EXPECT_EQ(all.getSize(), 4u * (1u << 20) + 1u);
    buf->decRefCount();
}

TEST(ByteStream, SinksAndMissingSink)
{
    LogNull log;
    _voIoParams noIo(nullptr);
    {
        StreamHolder h;
        CollectingSink sink;
        h.stream->m_sinkObject = &sink;
        // A chunk size of 4 splits the 10 bytes into pieces of 4, 4 and 2.
        h.stream->m_chunkSize = 4;
        EXPECT_TRUE(h.stream->writeBytes("0123456789", 10, noIo, log));
        EXPECT_EQ(sink.data, "0123456789");
        EXPECT_EQ(sink.chunks, (std::vector<uint32_t>{4, 4, 2}));
        EXPECT_EQ(h.stream->m_bytesToSink, 10u);
    }
    testsupport::TempFile file("sink");
    ASSERT_TRUE(testsupport::writeFile(file.path(), "old;"));
    // The same file is written twice: appending "new" to "old;" first, then replacing the content,
    // which leaves just "new".
    for (bool append : {true, false}) {
        StreamHolder h;
        h.stream->m_sinkPath.setFromUtf8(file.path().c_str());
        h.stream->m_appendToSink = append;
        EXPECT_TRUE(h.stream->writeBytes("new", 3, noIo, log));
        EXPECT_EQ(testsupport::readFile(file.path()), append ? "old;new" : "new");
    }
    {
        StreamHolder h;
        // A stream marked closed refuses writes with the same status as one that has ended.
        h.stream->m_closed = true;
        EXPECT_FALSE(h.stream->writeBytes("x", 1, noIo, log));
        EXPECT_EQ(h.stream->m_lastStatus, ByteStream::kClosedOrEnded);
    }
    // This stream has neither a sink object nor a sink path, and even with an aborting monitor the
    // failure reported is the missing sink.
    StreamHolder h;
    AbortingEvent abort;
    ProgressMonitor monitor(&abort, 0, 100, 0);
    _voIoParams monitorIo(&monitor);
    testsupport::RecordingLog rec;
    EXPECT_FALSE(h.stream->writeBytes("x", 1, monitorIo, rec));
    EXPECT_EQ(h.stream->m_lastStatus, ByteStream::kNoSink);
    EXPECT_TRUE(rec.hasError("No stream sink."));
}

TEST(ByteStream, AnyWriterWritesIntoAStreamThroughItsOutputSink)
{
    LogNull log;
    _voIoParams noIo(nullptr);
    StreamHolder h;
    CollectingSink sink;
    h.stream->m_sinkObject = &sink;
    {
        // The output is scoped so that it is destroyed before the checks below.
        OutputStream out(h.stream);
        StringBuffer text("line one\r\n");
        EXPECT_TRUE(out.writeSb(text, noIo, log));
        EXPECT_TRUE(out.writeBytes("tail", 4, noIo, log));
        // 14 is the 10 bytes of "line one\r\n" plus the 4 of "tail".
        EXPECT_EQ(out.byteCount, 14);
    }
    // The sink's reference is gone with it; the stream lives on in its holder.
    EXPECT_EQ(sink.data, "line one\r\ntail");
    EXPECT_EQ(h.stream->m_bytesWritten, 14u);

    // An output over no stream fails every write.
    OutputStream none(nullptr);
    EXPECT_FALSE(none.writeBytes("x", 1, noIo, log));
}
