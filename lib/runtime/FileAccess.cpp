/*
 * Reads one file at given offsets through a VorlaneHandle, with m_position mirroring the handle's
 * position so that a read which continues where the last one ended needs no seek. Each read seeks
 * through seekTo, reads, then advances m_position by the bytes actually read. findUint32 instead
 * reads the position back from the handle after its scan.
 */
#include "lib/runtime/FileAccess.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/runtime/FileSystem.h"

#include <cstring>

namespace vorlane {

bool FileAccess::openFile(const char *utf8Path, bool exclusive, LogBase &log)
{
    if (utf8Path == nullptr || *utf8Path == '\0')
        return false;
    // Closing first drops any earlier handle and zeroes m_position, keeping the cache in step with
    // the new file.
    close();
    XString path;
    path.setFromUtf8(utf8Path);
    int32_t kind = 0;
    return FileSys::openFileForReading(m_handle, path, exclusive, kind, &log);
}

void FileAccess::close()
{
    m_handle.closeHandle();
    m_position = 0;
}

bool FileAccess::seekTo(int64_t offset, LogBase &log)
{
    // Reading 100 bytes at offset 0 and then asking for offset 100 takes this shortcut and makes
    // no handle call.
    if (offset == m_position)
        return true;
    if (!m_handle.seekAbsolute(offset, log))
        return false;
    m_position = offset;
    return true;
}

bool FileAccess::readBytesAt(int64_t offset, uint32_t n, DataBuffer &out, LogBase &log)
{
    if (!m_handle.isOpen() || !seekTo(offset, log))
        return false;
    out.clear();
    if (!out.ensureCapacity(n + 1)) {
        log.logAllocFailure("1060", n);
        return false;
    }
    unsigned char *p = out.getBufferAt(0);
    if (p == nullptr) {
        log.logError("File access error: no data available.");
        return false;
    }
    uint32_t got = 0;
    bool end = false;
    const bool ok = m_handle.readBytes(p, n, got, end, log);
    out.setDataSize(got);
    // The position advances even on a short or failed read, so the cache still equals the handle's
    // real position.
    m_position += got;
    if (!ok || got != n) {
        log.logError("File access error: did not read full requested amount of data.");
        return false;
    }
    return true;
}

bool FileAccess::readAvailableAt(int64_t offset, uint32_t n, DataBuffer &out, LogBase &log)
{
    if (!m_handle.isOpen()) {
        log.logError("File handle is already closed.");
        return false;
    }
    if (!seekTo(offset, log)) {
        log.logError("Failed to set file pointer.");
        return false;
    }
    out.clear();
    if (!out.ensureCapacity(n + 1))
        return false;
    uint32_t got = 0;
    bool end = false;
    if (!m_handle.readBytes(out.getBufferAt(0), n, got, end, log)) {
        log.logError("Failed to read file bytes to buffer.");
        return false;
    }
    out.setDataSize(got);
    m_position += got;
    return true;
}

bool FileAccess::findUint32(int64_t &positionInOut, uint32_t marker, DataBuffer &out)
{
    LogNull quiet;
    if (!m_handle.isOpen() || !seekTo(positionInOut, quiet))
        return false;
    int64_t found = 0;
    const bool ok = m_handle.scanForUint32(marker, found, quiet);
    m_position = m_handle.getPosition(quiet);
    if (!ok)
        return false;
    positionInOut = found;
    // Little-endian byte order: marker 0x11223344 is stored as 44 33 22 11.
    unsigned char bytes[4] = {uint8_t(marker), uint8_t(marker >> 8), uint8_t(marker >> 16), uint8_t(marker >> 24)};
    out.clear();
    return out.append(bytes, 4);
}

} // namespace vorlane
