// The output sink that writes to a file.
#pragma once

#include "lib/core/VorlaneCritSec.h"
#include "lib/core/XString.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/VorlaneHandle.h"

#include <functional>

namespace vorlane {

class OutputFile : public _voOutput, public VorlaneCritSec {
public:
    // mode 1: an existing file is replaced and the new one held exclusively; 4: replaced,
    // shared; 2: opened shared and appended to; any other: opened for appending.
    OutputFile(const char *utf8Path, int32_t mode, bool &okOut, int32_t &kindOut, LogBase &log);
    // Takes over an open handle.
    OutputFile(const char *utf8Path, VorlaneHandle &handle);
    ~OutputFile() override;

    // A new file (an existing one is deleted first); null on any failure.
    static OutputFile *createNewOutputFile(const char *utf8Path, LogBase &log);
    static OutputFile *openAppendOutputFile(const char *utf8Path, LogBase &log);
    static OutputFile *createWriteOutputFile(const char *utf8Path, bool hidden, int32_t &kindOut, LogBase &log);

    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override;
    bool seekToEnd(LogBase &log) override;
    bool seekTo(int64_t position, LogBase &log) override;
    int64_t getPosition() override;
    bool resetOutput(LogBase &log) override;

    void closeOutputFile();
    bool isOpen();
    bool setFileTime(const UnixTime64 &time, LogBase &log);
    uint64_t getBytesWritten() const { return bytesWritten; }

private:
    OutputFile();
    // A heap sink with its path set, kept only when open succeeds on it.
    static OutputFile *makeOpened(const char *utf8Path, const char *outOfMemory, LogBase &log,
                                  const std::function<bool(OutputFile &)> &open);

    VorlaneHandle m_handle;
    XString m_path;
    uint64_t bytesWritten = 0;
};

} // namespace vorlane
