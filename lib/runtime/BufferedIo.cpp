#include "lib/runtime/BufferedIo.h"

#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"

#include <cstring>

namespace vorlane {

BufferedOutput::BufferedOutput() { pendingData.ensureCapacity(5000); }

void BufferedOutput::setOutput(_voOutput *target)
{
    if (target != targetOutput)
        errorFlag = false;
    targetOutput = target;
}

void BufferedOutput::moveStaged()
{
    if (m_staged == 0)
        return;
    if (!pendingData.append(m_stage, m_staged))
        errorFlag = true;
    m_staged = 0;
}

void BufferedOutput::writeOut(_voIoParams &io, LogBase &log)
{
    const bool failedBefore = errorFlag;
    moveStaged();
    if (targetOutput != nullptr && !failedBefore && !errorFlag && pendingData.getSize() != 0 &&
        !targetOutput->writeDbWithParams(pendingData, io, log))
        errorFlag = true;
    pendingData.clear();
}

void BufferedOutput::addBytes(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    moveStaged();
    if (!pendingData.append(bytes, n))
        errorFlag = true;
    if (pendingData.getSize() > flushThreshold)
        writeOut(io, log);
    totalAccepted += n;
}

bool BufferedOutput::putByteMovingStage(uint8_t b, _voIoParams &io)
{
    m_stage[m_staged++] = b;
    moveStaged();
    if (pendingData.getSize() > flushThreshold)
        writeOut(io, m_nullLog);
    ++totalAccepted;
    return !errorFlag;
}

uint32_t BufferedOutput::writeItems(const void *bytes, uint32_t itemSize, uint32_t itemCount, _voIoParams &io)
{
    if (itemSize == 0 || itemCount == 0 || bytes == nullptr)
        return 0;
    const uint64_t n = uint64_t(itemSize) * itemCount;
    if (n > 0xFFFFFFFFu) {
        errorFlag = true;
        return 0;
    }
    addBytes(static_cast<const unsigned char *>(bytes), uint32_t(n), io, m_nullLog);
    return itemCount;
}

bool BufferedOutput::writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    if (bytes != nullptr && n != 0)
        addBytes(bytes, n, io, log);
    return true;
}

bool BufferedOutput::flush(_voIoParams &io)
{
    writeOut(io, m_nullLog);
    return !errorFlag;
}

// ---- BufferedSource --------------------------------------------------------------------------

BufferedSource::BufferedSource() { m_buffer.ensureCapacity(5000); }

void BufferedSource::setSource(_voDataSource *source)
{
    if (source != dataSource) {
        readFailed = false;
        endOfData = false;
    }
    dataSource = source;
}

int32_t BufferedSource::getByte(LogBase &log, _voIoParams &io)
{
    if (readIndex < m_buffer.getSize()) {
        ++bytesDelivered;
        return m_buffer.getData()[readIndex++];
    }
    if (dataSource == nullptr || !m_buffer.ensureCapacity(bufferSize + 32)) {
        readFailed = true;
        endOfData = true;
        return -1;
    }
    m_buffer.clear();
    readIndex = 0;
    uint32_t n = 0;
    if (!dataSource->readSourceChunk(m_buffer.getBufferAt(0), bufferSize, n, io.monitor, log)) {
        readFailed = true;
        endOfData = true;
        return -1;
    }
    if (n == 0) {
        endOfData = true;
        return -1;
    }
    m_buffer.setDataSize(n);
    readIndex = 1;
    ++bytesDelivered;
    return m_buffer.getData()[0];
}

const unsigned char *BufferedSource::takeBuffered(uint32_t &countOut)
{
    countOut = m_buffer.getSize() - readIndex;
    const unsigned char *held = m_buffer.getData() + readIndex;
    readIndex += countOut;
    bytesDelivered += countOut;
    return held;
}

bool BufferedSource::readBytes(unsigned char *bytes, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &io,
                               LogBase &log)
{
    countOut = 0;
    endOut = false;
    if (bytes == nullptr)
        return false;
    if (n == 0)
        return true;
    const uint32_t held = m_buffer.getSize() - readIndex;
    const uint32_t first = held < n ? held : n;
    if (first != 0) {
        std::memcpy(bytes, m_buffer.getData() + readIndex, first);
        readIndex += first;
        countOut = first;
        if (first == n)
            return true;
    }
    m_buffer.clear();
    readIndex = 0;
    if (dataSource == nullptr)
        return false;
    uint32_t got = 0;
    bool end = false;
    const bool ok = dataSource->readChunkTracked(bytes + first, n - first, got, end, io, 0, log);
    countOut += got;
    if (!ok)
        readFailed = true;
    endOfData = end;
    endOut = end;
    return ok;
}

} // namespace vorlane
