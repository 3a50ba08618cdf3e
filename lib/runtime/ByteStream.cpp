#include "lib/runtime/ByteStream.h"

#include "lib/core/LogBase.h"
#include "lib/core/VorlaneSemaphore.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/OutputFile.h"
#include "lib/runtime/ProgressMonitor.h"
#include "platform/posix/System.h"

#include <new>

namespace vorlane {

// ---- stream buffer --------------------------------------------------------------------------

_voStreamBuf *_voStreamBuf::create()
{
    _voStreamBuf *buf = new (std::nothrow) _voStreamBuf();
    if (buf != nullptr)
        buf->incRefCount();
    return buf;
}

_voStreamBuf::~_voStreamBuf()
{
    if (m_validity != kValidity)
        return;
    delete m_semaphore;
    m_semaphore = nullptr;
    m_validity = 0;
}

bool _voStreamBuf::ensureSemaphore(LogBase &log)
{
    CritSecExitor guard(this);
    if (m_semaphore == nullptr)
        m_semaphore = _voSemaphore::create(false, log);
    return m_semaphore != nullptr;
}

bool _voStreamBuf::append(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    if (bytes == nullptr || n == 0)
        return true;
    {
        CritSecExitor guard(this);
        if (!m_unreadData.append(bytes, n))
            return false;
        if (m_readerWaiting && m_semaphore != nullptr && m_semaphore->getSignalCount() == 0)
            m_semaphore->release(log);
        else if (m_waitWhenFull && m_unreadData.getSize() > kFullThreshold)
            m_isFull = true;
    }
    if (!m_waitWhenFull)
        return true;
    // Flow control: give the reader time to drain, but never stall the writer for long.
    for (int32_t turn = 0; turn < kMaxFullWaits && m_isFull.load(); ++turn) {
        platform::sleepMs(1);
        if (io.monitor != nullptr && io.monitor->abortCheck(log))
            return false;
    }
    return true;
}

void _voStreamBuf::markEnded(LogBase &log)
{
    CritSecExitor guard(this);
    m_ended = true;
    if (m_readerWaiting && m_semaphore != nullptr && m_semaphore->getSignalCount() == 0)
        m_semaphore->release(log);
}

void _voStreamBuf::takeUnread(DataBuffer &out)
{
    CritSecExitor guard(this);
    out.appendDb(m_unreadData);
    m_unreadData.clear();
    m_isFull = false;
}

void _voStreamBuf::setReaderWaiting(bool on)
{
    CritSecExitor guard(this);
    m_readerWaiting = on;
}

bool _voStreamBuf::isEnded()
{
    CritSecExitor guard(this);
    return m_ended;
}

// ---- holder ---------------------------------------------------------------------------------

_voStreamBufHolder::~_voStreamBufHolder()
{
    clear();
    m_holderValidity = 0;
}

_voStreamBuf *_voStreamBufHolder::get()
{
    CritSecExitor guard(this);
    if (m_holderValidity != kHolderValidity || m_buf == nullptr)
        return nullptr;
    m_buf->incRefCount();
    return m_buf;
}

_voStreamBuf *_voStreamBufHolder::createNew()
{
    CritSecExitor guard(this);
    if (m_holderValidity != kHolderValidity)
        return nullptr;
    if (m_buf != nullptr)
        m_buf->decRefCount();
    m_buf = _voStreamBuf::create();
    if (m_buf == nullptr)
        return nullptr;
    m_buf->incRefCount();
    return m_buf;
}

void _voStreamBufHolder::releaseRef(_voStreamBuf *buf)
{
    CritSecExitor guard(this);
    if (m_holderValidity != kHolderValidity || buf == nullptr)
        return;
    // The holder keeps its own reference: bytes a writer left in the buffer wait there for a
    // reader that has not taken the buffer yet, until the holder is cleared.
    buf->decRefCount();
}

void _voStreamBufHolder::clear()
{
    CritSecExitor guard(this);
    if (m_holderValidity != kHolderValidity)
        return;
    if (m_buf != nullptr)
        m_buf->decRefCount();
    m_buf = nullptr;
}

bool _voStreamBufHolder::hasBuffer()
{
    CritSecExitor guard(this);
    return m_holderValidity == kHolderValidity && m_buf != nullptr;
}

// ---- stream ---------------------------------------------------------------------------------

ByteStream *ByteStream::createNewCls() { return new (std::nothrow) ByteStream(); }

ByteStream::~ByteStream()
{
    delete m_sinkOutput;
    m_sinkOutput = nullptr;
}

bool ByteStream::hasSink()
{
    return m_sinkObject != nullptr || !m_sinkPath.isEmpty() || m_readerBuf.hasBuffer();
}

_voStreamBuf *ByteStream::writerBufferOrNew(LogBase &log)
{
    _voStreamBuf *buf = m_writerBuf.get();
    if (buf == nullptr) {
        buf = m_writerBuf.createNew();
        if (buf != nullptr)
            buf->ensureSemaphore(log);
    }
    return buf;
}

bool ByteStream::beginWrite(bool waitWhenFull, LogBase &log)
{
    CritSecExitor guard(this);
    m_writeBegun = true;
    if (m_sinkObject != nullptr || !m_sinkPath.isEmpty() || m_readerBuf.hasBuffer())
        return true;
    _voStreamBuf *buf = writerBufferOrNew(log);
    if (buf == nullptr)
        return false;
    buf->m_waitWhenFull = waitWhenFull;
    m_writerBuf.releaseRef(buf);
    return true;
}

bool ByteStream::writeBytes(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    if (!m_bufferAllWrites && (!m_writeBegun || hasSink()))
        return writeToSink(bytes, n, io, log);
    m_lastStatus = kOk;
    if (m_ended) {
        m_lastStatus = kClosedOrEnded;
        log.logError("Stream has already ended.");
        return false;
    }
    _voStreamBuf *buf = writerBufferOrNew(log);
    if (buf == nullptr) {
        m_lastStatus = kInternal;
        log.logError("Fatal internal error.");
        return false;
    }
    if (buf->isEnded()) {
        m_writerBuf.releaseRef(buf);
        m_lastStatus = kClosedOrEnded;
        log.logError("Stream has already ended.");
        return false;
    }
    bool ok = buf->append(bytes, n, io, log);
    m_writerBuf.releaseRef(buf);
    if (ok)
        m_bytesWritten += n;
    return ok;
}

bool ByteStream::writeToSink(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    m_lastStatus = kOk;
    if (m_closed) {
        m_lastStatus = kClosedOrEnded;
        log.logError("Stream already closed.");
        return false;
    }
    if (!m_sinkPath.isEmpty() && m_sinkOutput == nullptr) {
        const char *path = m_sinkPath.getUtf8();
        m_sinkOutput = m_appendToSink ? OutputFile::openAppendOutputFile(path, log)
                                      : OutputFile::createNewOutputFile(path, log);
        if (m_sinkOutput == nullptr) {
            m_lastStatus = kNoSink;
            return false;
        }
    }
    bool ok = true;
    if (m_sinkOutput != nullptr || m_sinkObject != nullptr) {
        if (m_sinkOutput != nullptr) {
            ok = m_sinkOutput->writeBytes(bytes, n, io, log);
        } else {
            uint32_t chunk = m_chunkSize != 0 ? m_chunkSize : kDefaultChunk;
            const auto *p = static_cast<const unsigned char *>(bytes);
            for (uint32_t done = 0; ok && done < n; done += chunk)
                ok = m_sinkObject->writeChunk(p + done, n - done < chunk ? n - done : chunk, io, log);
        }
        if (!ok) {
            m_lastStatus = io.isTimedOut() ? kTimedOut : io.checkAbort(log) ? kAborted : kNoSink;
            return false;
        }
    } else {
        // No sink yet: a reader may still be about to attach its buffer.
        _voStreamBuf *buf = nullptr;
        for (int32_t attempt = 0; attempt < kReaderWaitTries; ++attempt) {
            buf = m_readerBuf.get();
            if (buf != nullptr || (io.monitor != nullptr && io.monitor->abortCheck(log)))
                break;
            platform::sleepMs(2);
        }
        if (buf == nullptr) {
            m_lastStatus = kNoSink;
            log.logError("No stream sink.");
            return false;
        }
        ok = buf->append(bytes, n, io, log);
        m_readerBuf.releaseRef(buf);
        if (!ok) {
            m_lastStatus = kInternal;
            return false;
        }
    }
    m_bytesToSink += n;
    m_bytesWritten += n;
    return true;
}

void ByteStream::endWrite(LogBase &log)
{
    if (m_sinkObject != nullptr || !m_sinkPath.isEmpty())
        return;
    if (_voStreamBuf *reader = m_readerBuf.get()) {
        m_readerBuf.releaseRef(reader);
        return;
    }
    if (_voStreamBuf *buf = m_writerBuf.get()) {
        buf->markEnded(log);
        m_writerBuf.releaseRef(buf);
    }
}

// ---- output sink over a stream ----------------------------------------------------------------

OutputStream::OutputStream(ByteStream *stream) : m_stream(stream)
{
    if (m_stream != nullptr)
        m_stream->incRefCount();
}

OutputStream::~OutputStream()
{
    if (m_stream != nullptr)
        m_stream->decRefCount();
    m_stream = nullptr;
}

bool OutputStream::writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    return m_stream != nullptr && m_stream->writeBytes(bytes, n, io, log);
}

} // namespace vorlane
