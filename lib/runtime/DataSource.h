// Data sources: the base every byte stream is read through (running CRC-32, byte count,
// optional decryptor, progress and abort), the copy loops into an output sink, and the source
// over bytes in memory. The file source is FileDataSource.h.
#pragma once

#include "lib/core/Crc32.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class DataTransform;
class LogBase;
class ProgressMonitor;
class StringBuffer;
class _voIoParams;
class _voOutput;

class _voDataSource {
public:
    // Bytes moved per pass of the copy loops and skips, and their buffer size.
    static constexpr uint32_t kCopyChunk = 20000;
    static constexpr uint32_t kCopyBuffer = 20008;

    _voDataSource() = default;
    virtual ~_voDataSource();
    _voDataSource(const _voDataSource &) = delete;
    _voDataSource &operator=(const _voDataSource &) = delete;

    // Drops the source's data.
    virtual void releaseSource() {}
    // Reads up to n bytes; the base reports 0 bytes, end of data, success.
    virtual bool readSource(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &io,
                            uint32_t timeoutMs, LogBase &log);
    // Appends up to maxBytes to a buffer; the base reports end of data, success.
    virtual bool readSourceDb(DataBuffer &db, bool &endOut, _voIoParams &io, uint32_t maxBytes, uint32_t timeoutMs,
                              LogBase &log);
    virtual bool endOfStream() { return true; }
    virtual bool seekAbsolute(int64_t /*position*/, LogBase & /*log*/) { return false; }
    virtual bool seekRelative(int64_t /*delta*/, LogBase & /*log*/) { return false; }
    virtual int64_t getPosition() { return 0; }
    virtual void rewind() {}
    // Positions just after the next occurrence of the little-endian 32-bit marker.
    virtual bool seekPastMarker32(uint32_t /*marker*/, LogBase & /*log*/) { return false; }
    // Reads and discards n bytes (file and memory sources seek instead).
    virtual bool skipBytes(int64_t n, _voIoParams &io, LogBase &log);

    bool atEnd() { return endOfStream(); }
    uint32_t getCrc32() const { return runningCrc.getCrc(); }
    // Installs a transform (owned), deleting a different previous one.
    void setTransform(DataTransform *t);
    // Forgets the transform without deleting it.
    void detachTransform() { byteTransform = nullptr; }

    // Counted reads: one readSource, then the byte count, CRC, transform and progress step.
    bool readChunkTracked(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &io,
                          uint32_t timeoutMs, LogBase &log);
    bool readSourceChunk(unsigned char *buffer, uint32_t n, uint32_t &countOut, ProgressMonitor *monitor,
                         LogBase &log);
    // The count read, 0 on failure.
    uint32_t readSourcePM(unsigned char *buffer, uint32_t n, _voIoParams &io, uint32_t timeoutMs, LogBase &log);
    uint32_t readSourceWithMonitor(unsigned char *buffer, uint32_t n, ProgressMonitor *monitor, LogBase &log);

    // Copies the rest of the source; totalInOut is set to the bytes copied.
    bool copyToOutput(_voOutput &output, int64_t &totalInOut, _voIoParams &io, uint32_t timeoutMs, LogBase &log);
    bool copyAllToOutput(_voOutput &output, int64_t &totalInOut, ProgressMonitor *monitor, LogBase &log);
    // Copies exactly n bytes.
    bool copyNToOutput(_voOutput &output, int64_t n, _voIoParams &io, uint32_t timeoutMs, LogBase &log);
    bool copyNToOutputPM(_voOutput &output, int64_t n, ProgressMonitor *monitor, LogBase &log);
    // A separate CRC-32 of the rest of the source (uncounted, untransformed reads).
    bool computeCrc32ToEnd(uint32_t &crcOut, int64_t &countOut, ProgressMonitor *monitor, LogBase &log);

    ZipCRC runningCrc;
    DataTransform *byteTransform = nullptr;
    uint64_t byteCount = 0;
    int32_t sourceKind = 0; // 1 memory, 2 file, 3 archive memory data
    bool computeCrc = false;
    bool reportProgress = false;

protected:
    // Count, CRC and transform of k delivered bytes.
    void accountBytes(unsigned char *bytes, uint32_t k);
    // The progress step after k bytes; true when the caller asked to abort.
    bool progressStep(uint32_t k, _voIoParams &io, LogBase &log);
};

// Reads bytes in memory, borrowed from the caller or owned.
class _voMemoryDataSource : public _voDataSource {
public:
    _voMemoryDataSource() { sourceKind = 1; }
    _voMemoryDataSource(const void *bytes, uint64_t length) : _voMemoryDataSource() { initializeMemSource(bytes, length); }
    ~_voMemoryDataSource() override;

    // Points at caller-owned bytes, position 0.
    void initializeMemSource(const void *bytes, uint64_t length);
    // Takes over the memory of a StringBuffer, which is left empty.
    void takeSb(StringBuffer &sb);

    void releaseSource() override;
    bool readSource(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &io,
                    uint32_t timeoutMs, LogBase &log) override;
    bool readSourceDb(DataBuffer &db, bool &endOut, _voIoParams &io, uint32_t maxBytes, uint32_t timeoutMs,
                      LogBase &log) override;
    bool endOfStream() override { return m_position >= m_length; }
    bool seekAbsolute(int64_t position, LogBase &log) override;
    bool seekRelative(int64_t delta, LogBase &log) override;
    int64_t getPosition() override { return m_position; }
    void rewind() override { m_position = 0; }
    bool seekPastMarker32(uint32_t marker, LogBase &log) override;
    bool skipBytes(int64_t n, _voIoParams &io, LogBase &log) override;

private:
    bool m_owns = false;
    const unsigned char *m_data = nullptr;
    int64_t m_length = 0;
    int64_t m_position = 0;
};

} // namespace vorlane
