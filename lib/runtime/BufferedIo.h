// Byte-at-a-time front ends of the stream interfaces for codecs: an output sink that collects
// single bytes and small writes and passes them on in blocks, and a reader that hands out
// single bytes from blocks read from a data source.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/Output.h"

#include <cstdint>

namespace vorlane {

class _voDataSource;

class BufferedOutput : public _voOutput {
public:
    BufferedOutput();
    ~BufferedOutput() override = default;

    // Sets the target; a different target clears the error flag.
    void setOutput(_voOutput *target);
    // False when an earlier move or write failed. Inline while the stage has room: byte-at-a-time
    // writers call it per byte.
    bool putByte(uint8_t b, _voIoParams &io)
    {
        if (m_staged >= kStageSize - 1)
            return putByteMovingStage(b, io);
        m_stage[m_staged++] = b;
        ++totalAccepted;
        return !errorFlag;
    }
    // Returns itemCount (0 when either count is 0).
    uint32_t writeItems(const void *bytes, uint32_t itemSize, uint32_t itemCount, _voIoParams &io);
    // Always succeeds; failures show in hasError().
    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override;
    // Writes everything collected to the target.
    bool flush(_voIoParams &io);

    bool hasError() const { return errorFlag; }
    uint64_t getTotalAccepted() const { return totalAccepted; }

private:
    static constexpr uint32_t kStageSize = 1024;
    void addBytes(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log);
    void moveStaged();
    bool putByteMovingStage(uint8_t b, _voIoParams &io);
    void writeOut(_voIoParams &io, LogBase &log);

    unsigned char m_stage[kStageSize];
    uint32_t m_staged = 0;
    uint32_t flushThreshold = 4000;
    DataBuffer pendingData;
    _voOutput *targetOutput = nullptr;
    LogNull m_nullLog;
    uint64_t totalAccepted = 0;
    bool errorFlag = false;
};

class BufferedSource {
public:
    BufferedSource();
    virtual ~BufferedSource() = default;
    BufferedSource(const BufferedSource &) = delete;
    BufferedSource &operator=(const BufferedSource &) = delete;

    // Sets the source; a different source clears the failure and end flags.
    void setSource(_voDataSource *source);
    // The next byte (0 to 255), or -1 at the end or on failure (readFailed tells which).
    int32_t getByte(LogBase &log, _voIoParams &io);
    bool readBytes(unsigned char *bytes, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &io, LogBase &log);
    // The bytes already buffered, taken as read: valid until the next read. For byte-at-a-time
    // readers that cannot afford a call per byte.
    const unsigned char *takeBuffered(uint32_t &countOut);

    bool isEndOfData() const { return endOfData; }
    bool hasReadFailed() const { return readFailed; }
    uint64_t getBytesDelivered() const { return bytesDelivered; }

private:
    uint32_t bufferSize = 4000;
    uint32_t readIndex = 0;
    DataBuffer m_buffer;
    _voDataSource *dataSource = nullptr;
    bool endOfData = false;
    uint64_t bytesDelivered = 0;
    bool readFailed = false;
};

} // namespace vorlane
