/*
 * Serves archive bytes either from one owned heap copy or from a file, whose requests are read
 * into the single m_window buffer. m_windowPos and m_windowLen record what the window holds, so a
 * repeated request at the same position needs no read. Returned pointers point into the heap copy
 * or into the window, and the window changes with the next file read.
 */
#include "lib/archive/MemoryData.h"

#include "lib/archive/ZipFormat.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/FileSystem.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vorlane {

// The constructor is private, so objects come only from here; null means the allocation failed.
MemoryData *MemoryData::create() { return new (std::nothrow) MemoryData(); }

MemoryData::~MemoryData()
{
    if (m_ownsData)
        std::free(m_bytes);
    m_bytes = nullptr;
    m_file.close();
}

bool MemoryData::setDataFromFile(const char *utf8Path, LogBase &log)
{
    bool sized = false;
    const int64_t size = FileSys::getFileSizeUtf8(utf8Path, log, sized);
    if (!sized || size < 0 || !m_file.openFile(utf8Path, false, log)) {
        log.logError("Failed to set MemoryData from file.");
        log.logData("filePath", utf8Path != nullptr ? utf8Path : "");
        return false;
    }
    // The window is cleared so that no bytes read before the switch are served.
    m_fileBacked = true;
    m_fileSize = size;
    m_path.setString(utf8Path);
    m_windowPos = -1;
    m_windowLen = 0;
    return true;
}

bool MemoryData::setDataFromMemory(const void *bytes, uint64_t n)
{
    // At least one byte is allocated, so an empty block still gets a non-null pointer and null can
    // mean failure.
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(n > 0 ? n : 1));
    if (copy == nullptr)
        return false;
    if (n > 0)
        std::memcpy(copy, bytes, n);
    if (m_ownsData)
        std::free(m_bytes);
    m_bytes = copy;
    m_size = n;
    m_ownsData = true;
    m_fileBacked = false;
    return true;
}

int64_t MemoryData::getSize() { return m_fileBacked ? m_fileSize : int64_t(m_size); }

const unsigned char *MemoryData::getBytesAt(int64_t position, uint32_t n, LogBase &log)
{
    if (!m_fileBacked) {
        if (position < 0 || uint64_t(position) >= m_size) {
            log.logError("Address is beyond data length");
            log.logDataInt64("addr64", position);
            log.logDataInt64("dataLen", int64_t(m_size));
            return nullptr;
        }
        // The request must fit whole: with m_size 100, position 90 and n 16, only 10 bytes remain
        // and null is returned.
        if (m_size - uint64_t(position) < n) {
            log.logError("Not enough bytes remaining to fulfill memory-data request.");
            return nullptr;
        }
        return m_bytes + position;
    }
    if (position < 0)
        return nullptr;
    if (m_windowPos == position && m_windowLen >= n)
        return m_window.getData();
    if (!m_file.readBytesAt(position, n, m_window, log)) {
        m_windowPos = -1;
        m_windowLen = 0;
        return nullptr;
    }
    m_windowPos = position;
    m_windowLen = n;
    return m_window.getData();
}

const unsigned char *MemoryData::getAvailableAt(int64_t position, uint32_t n, uint32_t &countOut, LogBase &log)
{
    countOut = 0;
    if (!m_fileBacked) {
        if (position < 0 || uint64_t(position) >= m_size)
            return nullptr;
        const uint64_t left = m_size - uint64_t(position);
        // Short results are allowed: with m_size 100, position 90 and n 32, countOut is 10.
        countOut = left < n ? uint32_t(left) : n;
        return m_bytes + position;
    }
    if (position < 0)
        return nullptr;
    if (m_windowPos == position && m_windowLen >= n) {
        countOut = n;
        return m_window.getData();
    }
    // File reads here log to a LogNull, not to the caller's log, so a short or failed read near
    // the end of the file leaves no entries.
    LogNull quiet;
    (void)log;
    if (!m_file.readAvailableAt(position, n, m_window, quiet) || m_window.getSize() == 0) {
        m_windowPos = -1;
        m_windowLen = 0;
        return nullptr;
    }
    m_windowPos = position;
    m_windowLen = m_window.getSize();
    countOut = m_windowLen;
    return m_window.getData();
}

const unsigned char *MemoryData::findUint32(int64_t &positionInOut, uint32_t value)
{
    if (!m_fileBacked) {
        if (m_size < 4 || positionInOut < 0)
            return nullptr;
        int64_t p = positionInOut;
        const int64_t last = int64_t(m_size) - 4;
        if (p > last)
            return nullptr;
        // Scans byte by byte up to the last position with four bytes left. On a miss,
        // positionInOut is left one past it: size 10 leaves it at 7.
        for (; p <= last; ++p) {
            if (zipfmt::le32(m_bytes + p) == value) {
                positionInOut = p;
                return m_bytes + p;
            }
        }
        positionInOut = p;
        return nullptr;
    }
    if (!m_file.findUint32(positionInOut, value, m_window))
        return nullptr;
    m_windowPos = positionInOut;
    m_windowLen = 4;
    return m_window.getData();
}

} // namespace vorlane
