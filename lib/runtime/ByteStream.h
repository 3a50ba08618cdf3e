// The write side of a byte stream: one producer hands bytes to a sink file, to a sink object, or
// into a reference-counted stream buffer that a reader on another thread drains. The buffer
// wakes a waiting reader through a semaphore; a writer that fills it past 4 MiB waits (at most
// about two seconds per append) for the reader to catch up.
// OutputStream is the output sink that lets any writer of the library write into a stream.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/XString.h"
#include "lib/runtime/ClsBase.h"
#include "lib/runtime/Output.h"

#include <atomic>
#include <cstdint>

namespace vorlane {

class LogBase;
class OutputFile;
class _voIoParams;
class _voSemaphore;

class _voStreamBuf : public RefCountedObject {
public:
    static constexpr uint32_t kValidity = 0x3CD10F88;
    static constexpr uint32_t kFullThreshold = 4194304;
    static constexpr int32_t kMaxFullWaits = 2000;

    // A new buffer holding one reference; null when memory runs out.
    static _voStreamBuf *create();
    ~_voStreamBuf() override;

    bool append(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log);
    void markEnded(LogBase &log);
    bool ensureSemaphore(LogBase &log);

    // ---- reader side (the reader itself lives outside this module) ----
    // Moves the unread bytes to out and lets a waiting writer go on.
    void takeUnread(DataBuffer &out);
    void setReaderWaiting(bool on);
    bool isEnded();
    _voSemaphore *getSemaphore() const { return m_semaphore; }

    bool m_waitWhenFull = true;

private:
    _voStreamBuf() = default;

    uint32_t m_validity = kValidity;
    DataBuffer m_unreadData;
    bool m_ended = false;
    bool m_readerWaiting = false;
    _voSemaphore *m_semaphore = nullptr;
    std::atomic<bool> m_isFull{false};
};

class _voStreamBufHolder : public VorlaneCritSec {
public:
    static constexpr uint32_t kHolderValidity = 0x72AF91C4;

    _voStreamBufHolder() = default;
    ~_voStreamBufHolder() override;

    // The buffer with one more reference for the caller, or null.
    _voStreamBuf *get();
    // Drops the current buffer, makes a new one and returns it with a reference for the caller.
    _voStreamBuf *createNew();
    // Drops the caller's reference (the holder keeps its own).
    void releaseRef(_voStreamBuf *buf);
    void clear();
    bool hasBuffer();

private:
    uint32_t m_holderValidity = kHolderValidity;
    _voStreamBuf *m_buf = nullptr;
};

// Receives the bytes of a stream in pieces.
class StreamChunkSink {
public:
    virtual ~StreamChunkSink() = default;
    virtual bool writeChunk(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log) = 0;
};

class ByteStream : public ClsBase {
public:
    enum Status : int32_t { kOk = 0, kTimedOut = 1, kAborted = 2, kClosedOrEnded = 3, kNoSink = 4, kInternal = 5 };
    static constexpr uint32_t kDefaultChunk = 65536;
    static constexpr int32_t kReaderWaitTries = 2500;

    static ByteStream *createNewCls();
    ~ByteStream() override;

    bool beginWrite(bool waitWhenFull, LogBase &log);
    bool writeBytes(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log);
    bool writeToSink(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log);
    void endWrite(LogBase &log);
    bool hasSink();

    // The reader's buffer (the reader takes it with get()).
    _voStreamBufHolder &readerBuffer() { return m_readerBuf; }
    _voStreamBufHolder &writerBuffer() { return m_writerBuf; }

    XString m_sinkPath;
    bool m_appendToSink = false;
    StreamChunkSink *m_sinkObject = nullptr;
    uint32_t m_chunkSize = 0;
    bool m_closed = false;
    bool m_ended = false;
    bool m_bufferAllWrites = false;
    int32_t m_lastStatus = kOk;
    uint64_t m_bytesToSink = 0;
    uint64_t m_bytesWritten = 0;

private:
    ByteStream() = default;
    // The writer's buffer with a reference for the caller, made (with its semaphore) if needed.
    _voStreamBuf *writerBufferOrNew(LogBase &log);

    _voStreamBufHolder m_readerBuf;
    _voStreamBufHolder m_writerBuf;
    bool m_writeBegun = false;
    // Made on the first write to the sink path.
    OutputFile *m_sinkOutput = nullptr;
};

// Lets any writer of the library write into a stream; holds one reference to it.
class OutputStream : public _voOutput {
public:
    explicit OutputStream(ByteStream *stream);
    ~OutputStream() override;

    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override;

private:
    ByteStream *m_stream;
};

} // namespace vorlane
