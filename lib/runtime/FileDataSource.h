// The data source that reads a file.
#pragma once

#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/DataSource.h"

#include <string>

namespace vorlane {

class VorlaneHandle;
class XString;

// Owns m_handle, deleted by closeFile, and m_readBuffer, freed by the destructor; the
// VorlaneCritSec base is the lock that the opening, reading and seeking methods take.
class _voFileDataSource : public _voDataSource, public VorlaneCritSec {
public:
    _voFileDataSource() { sourceKind = 2; }
    ~_voFileDataSource() override;

    bool openDataSourceFile(const XString &path, LogBase &log);
    bool openDataSourceFileUtf8(const char *path, LogBase &log);
    void closeFile();
    // The open file's size, -1 when none is open.
    int64_t getFileSize64(LogBase &log);
    bool lastOpenNotFound() const { return m_notFound; }
    bool lastOpenAccessDenied() const { return m_accessDenied; }

    bool readSource(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &io,
                    uint32_t timeoutMs, LogBase &log) override;
    bool readSourceDb(DataBuffer &db, bool &endOut, _voIoParams &io, uint32_t maxBytes, uint32_t timeoutMs,
                      LogBase &log) override;
    // True with no open file, or once a read reached the end or failed.
    bool endOfStream() override;
    bool seekAbsolute(int64_t position, LogBase &log) override;
    bool seekRelative(int64_t delta, LogBase &log) override;
    int64_t getPosition() override;
    void rewind() override;
    bool seekPastMarker32(uint32_t marker, LogBase &log) override;
    bool skipBytes(int64_t n, _voIoParams &io, LogBase &log) override;

private:
    // readSourceDb asks for at most this many bytes per call.
    static constexpr uint32_t kReadBufferSize = 65536;

    unsigned char *m_readBuffer = nullptr;
    // Starts true, so a source that was never opened reports its end.
    bool m_endOfData = true;
    VorlaneHandle *m_handle = nullptr;
    std::string m_path;
    // These describe the latest open attempt only; each open resets both before trying.
    bool m_notFound = false;
    bool m_accessDenied = false;
};

} // namespace vorlane
