// Random-access bytes of an archive for the reading code: a block in memory or a file read
// through one reusable window, so that a large archive is never read whole.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"
#include "lib/runtime/FileAccess.h"

#include <cstdint>

namespace vorlane {

class LogBase;

class MemoryData : public VorlaneObject {
public:
    // A new, empty, memory-backed object, or null when memory runs out.
    static MemoryData *create();
    ~MemoryData() override;

    bool setDataFromFile(const char *utf8Path, LogBase &log);
    // Copies the bytes (so the caller's block may go away).
    bool setDataFromMemory(const void *bytes, uint64_t n);

    int64_t getSize();
    // Exactly n bytes at the position, or null. Valid until the next call on this object.
    const unsigned char *getBytesAt(int64_t position, uint32_t n, LogBase &log);
    // Up to n bytes at the position; countOut holds how many. Null and 0 when nothing is there.
    const unsigned char *getAvailableAt(int64_t position, uint32_t n, uint32_t &countOut, LogBase &log);
    // The next little-endian 32-bit value equal to value at or after the position.
    const unsigned char *findUint32(int64_t &positionInOut, uint32_t value);

    bool isFileBacked() const { return m_fileBacked; }
    const StringBuffer &path() const { return m_path; }

    uint32_t ownerId = 0;

private:
    MemoryData() = default;

    bool m_fileBacked = false;
    bool m_ownsData = true;
    unsigned char *m_bytes = nullptr;
    uint64_t m_size = 0;
    int64_t m_windowPos = -1;
    uint32_t m_windowLen = 0;
    DataBuffer m_window;
    StringBuffer m_path;
    FileAccess m_file;
    int64_t m_fileSize = 0;
};

} // namespace vorlane
