// Output sinks: the base every byte stream is written through, and the sink that writes into a
// DataBuffer (moving itself to a file once it grows past a limit). The file sink is OutputFile.h.
#pragma once

#include "lib/core/XString.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class ByteRateMonitor;
class DataTransform;
class LogBase;
class OutputFile;
class ProgressMonitor;
class StringBuffer;
class _voIoParams;

// Every write goes through writeRaw; on the way the base applies the optional encryptor, keeps
// the Adler-32 when asked, counts the bytes, feeds the byte-rate meter and runs the progress
// step of the caller's monitor.
class _voOutput {
public:
    _voOutput() = default;
    virtual ~_voOutput();
    _voOutput(const _voOutput &) = delete;
    _voOutput &operator=(const _voOutput &) = delete;

    // Writes n bytes to the destination; the base succeeds without writing.
    virtual bool writeRaw(const unsigned char * /*bytes*/, uint32_t /*n*/, _voIoParams & /*io*/, LogBase & /*log*/)
    {
        return true;
    }
    virtual bool seekToEnd(LogBase & /*log*/) { return true; }
    virtual bool seekTo(int64_t /*position*/, LogBase & /*log*/) { return true; }
    virtual int64_t getPosition() { return 0; }
    // Discards what was written.
    virtual bool resetOutput(LogBase & /*log*/) { return true; }

    // The write path; a null pointer or n = 0 succeeds at once.
    bool writeBytes(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log);
    bool writeBytesPM(const void *bytes, uint32_t n, ProgressMonitor *monitor, LogBase &log);
    bool writeDb(const DataBuffer &db, ProgressMonitor *monitor, LogBase &log);
    bool writeSbPM(const StringBuffer &sb, ProgressMonitor *monitor, LogBase &log);
    bool writeDbWithParams(const DataBuffer &db, _voIoParams &io, LogBase &log);
    bool writeSb(const StringBuffer &sb, _voIoParams &io, LogBase &log);
    bool writeStr(const char *text, _voIoParams &io, LogBase &log);
    bool writeBytesThunk(const void *bytes, uint32_t n, _voIoParams &io, LogBase &log)
    {
        return writeBytes(bytes, n, io, log);
    }

    // Little-endian integers: encrypted, metered and checksummed like other bytes, but with no
    // progress step and no log of their own (a failure only sets writeFailed).
    bool writeUint16Le(uint16_t value, ProgressMonitor *monitor, LogBase &log);
    bool writeUint16LeIo(uint16_t value, _voIoParams &io, LogBase &log);
    bool writeUint32Le(uint32_t value, ProgressMonitor *monitor, LogBase &log);
    bool writeUint64Le(uint64_t value, ProgressMonitor *monitor, LogBase &log);

    // Installs the encryptor (owned), deleting a different previous one.
    void setEncryptor(DataTransform *transform);
    // Forgets the encryptor without deleting it.
    void clearEncryptor() { byteTransform = nullptr; }

    void beginRateMeasure(ProgressMonitor *monitor, LogBase &log);
    void endRateMeasure(ProgressMonitor *monitor, LogBase &log);
    void updateRate(uint32_t n, ProgressMonitor *monitor, LogBase &log);

    DataTransform *byteTransform = nullptr;
    int32_t outputKind = 0; // 1 in-memory buffer, 2 file
    bool writeFailed = false;
    int64_t byteCount = 0;
    bool computeCrc = false;
    uint32_t adler32 = 1;
    bool reportProgress = false;
    // Byte-rate meter; the pointers belong to the sink's owner and are optional.
    uint32_t rateStartTick = 0;
    ByteRateMonitor *perfMon = nullptr; // not owned
    int64_t *bytesSoFarOut = nullptr;
    uint32_t *bytesPerSecOut = nullptr;
    int64_t expectedTotal = 0;
    uint32_t *percentOut = nullptr;

protected:
    // The write of already encoded bytes: rate, checksum, writeRaw and the byte count.
    bool writeEncoded(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log);
    bool writeInteger(uint64_t value, uint32_t size, _voIoParams &io, LogBase &log);
    // The progress step after a write; true when the caller asked to abort.
    bool progressStep(uint32_t n, _voIoParams &io, LogBase &log);
};

// Writes into a caller's DataBuffer at a write index (appending by default), past rerouteSize
// moving everything to the file at reroutePath.
class OutputDataBuffer : public _voOutput {
public:
    explicit OutputDataBuffer(DataBuffer &target);
    ~OutputDataBuffer() override;

    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override;
    bool seekToEnd(LogBase &log) override;
    bool seekTo(int64_t position, LogBase &log) override;
    int64_t getPosition() override;
    bool resetOutput(LogBase &log) override;

    // Makes room for n bytes in the target; fails when the target is no longer valid.
    bool reserve(uint32_t n);

    // 0 for never.
    uint32_t rerouteSize = 0;
    XString reroutePath;
    bool isRerouted() const { return rerouted; }

private:
    // The target, dropped when its validity byte is found wrong.
    DataBuffer *validTarget();
    bool rerouteToFile(LogBase &log);
    bool growFor(uint32_t needed, uint32_t n, LogBase &log);

    DataBuffer *m_target;
    uint32_t m_idx = 0;
    bool allocFailed = false;
    bool rerouted = false;
    OutputFile *rerouteFile = nullptr;
    bool rerouteFailed = false;
};

} // namespace vorlane
