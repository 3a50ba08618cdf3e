// Random-access reads of one file at given offsets, remembering the file position so that
// reads in sequence do not seek.
#pragma once

#include "lib/runtime/VorlaneHandle.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

class FileAccess {
public:
    FileAccess() = default;
    virtual ~FileAccess() = default;
    FileAccess(const FileAccess &) = delete;
    FileAccess &operator=(const FileAccess &) = delete;

    bool openFile(const char *utf8Path, bool exclusive, LogBase &log);
    void close();
    bool isOpen() const { return m_handle.isOpen(); }

    // Exactly n bytes at an offset.
    bool readBytesAt(int64_t offset, uint32_t n, DataBuffer &out, LogBase &log);
    // Up to n bytes at an offset.
    bool readAvailableAt(int64_t offset, uint32_t n, DataBuffer &out, LogBase &log);
    // Finds the next little-endian 32-bit marker at or after a position; on a match the
    // position is the marker's offset and out holds its 4 bytes.
    bool findUint32(int64_t &positionInOut, uint32_t marker, DataBuffer &out);

private:
    bool seekTo(int64_t offset, LogBase &log);

    VorlaneHandle m_handle;
    int64_t m_position = 0;
};

} // namespace vorlane
