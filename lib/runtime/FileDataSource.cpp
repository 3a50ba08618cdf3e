/*
 * Serves a file as a data source. Opening gets a handle from the file-system layer, reads and
 * seeks go straight to that handle, and m_endOfData records whether the last operation reached the
 * end or failed. Each reading, seeking and opening method takes the object's own lock through
 * CritSecExitor, so calls on one source are serialised. A failed open records whether the cause
 * was a missing file or refused access, for lastOpenNotFound and lastOpenAccessDenied to report.
 * readSourceDb reads through one heap buffer that is allocated on first use and freed by the
 * destructor.
 */
#include "lib/runtime/FileDataSource.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/VorlaneHandle.h"

#include <cstdlib>
#include <cstring>

namespace vorlane {

_voFileDataSource::~_voFileDataSource()
{
    closeFile();
    std::free(m_readBuffer);
    m_readBuffer = nullptr;
}

bool _voFileDataSource::openDataSourceFile(const XString &path, LogBase &log)
{
    CritSecExitor lock(*this);
    // Closing first drops any earlier handle and sets end-of-data, so a failed open leaves the
    // source closed and at its end.
    closeFile();
    m_notFound = false;
    m_accessDenied = false;
    int32_t kind = 0;
    m_handle = FileSys::openExistingForRead(path, false, true, kind, &log);
    if (m_handle == nullptr) {
        m_accessDenied = kind == kFileErrAccess;
        m_notFound = kind == kFileErrNotFound;
        log.logError("Failed to open file data source.");
        return false;
    }
    m_path = const_cast<XString &>(path).getUtf8();
    m_endOfData = false;
    return true;
}

bool _voFileDataSource::openDataSourceFileUtf8(const char *path, LogBase &log)
{
    XString x;
    x.setFromUtf8(path != nullptr ? path : "");
    return openDataSourceFile(x, log);
}

void _voFileDataSource::closeFile()
{
    CritSecExitor lock(*this);
    m_path.clear();
    delete m_handle;
    m_handle = nullptr;
    m_endOfData = true;
}

int64_t _voFileDataSource::getFileSize64(LogBase &log)
{
    CritSecExitor lock(*this);
    return m_handle == nullptr ? -1 : m_handle->getFileSize64(log);
}

bool _voFileDataSource::readSource(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &,
                                   uint32_t, LogBase &log)
{
    CritSecExitor lock(*this);
    countOut = 0;
    endOut = false;
    if (buffer == nullptr || n == 0 || m_handle == nullptr)
        return false;
    const bool ok = m_handle->readBytes(buffer, n, countOut, endOut, log);
    // A failed read counts as the end, so endOfStream reports true afterwards.
    m_endOfData = ok ? endOut : true;
    return ok;
}

bool _voFileDataSource::readSourceDb(DataBuffer &db, bool &endOut, _voIoParams &, uint32_t maxBytes, uint32_t,
                                     LogBase &log)
{
    CritSecExitor lock(*this);
    endOut = false;
    if (m_handle == nullptr)
        return false;
    if (m_readBuffer == nullptr) {
        m_readBuffer = static_cast<unsigned char *>(std::malloc(kReadBufferSize));
        if (m_readBuffer == nullptr)
            return false;
    }
    // The request is clamped to between 1 and kReadBufferSize: maxBytes 0 asks for one byte,
    // 200000 asks for 65536, and 500 asks for 500.
    const uint32_t want = maxBytes == 0 ? 1 : (maxBytes > kReadBufferSize ? kReadBufferSize : maxBytes);
    uint32_t got = 0;
    if (!m_handle->readBytes(m_readBuffer, want, got, endOut, log)) {
        m_endOfData = true;
        return false;
    }
    m_endOfData = endOut;
    // A zero-byte read succeeds without touching db; otherwise success depends on the append.
    return got == 0 || db.append(m_readBuffer, got);
}

bool _voFileDataSource::endOfStream()
{
    CritSecExitor lock(*this);
    return m_handle == nullptr || m_endOfData;
}

bool _voFileDataSource::seekAbsolute(int64_t position, LogBase &log)
{
    CritSecExitor lock(*this);
    if (m_handle == nullptr || !m_handle->seekAbsolute(position, log))
        return false;
    m_endOfData = false;
    return true;
}

bool _voFileDataSource::seekRelative(int64_t delta, LogBase &log)
{
    CritSecExitor lock(*this);
    if (m_handle == nullptr) {
        log.logError("Cannot fseek relative, file already closed.");
        return false;
    }
    if (!m_handle->seekRelative(delta, log, false)) {
        log.logError("Failed to seek to relative offset in file");
        return false;
    }
    m_endOfData = false;
    return true;
}

int64_t _voFileDataSource::getPosition()
{
    CritSecExitor lock(*this);
    LogNull quiet;
    return m_handle == nullptr ? -1 : m_handle->getPosition(quiet);
}

void _voFileDataSource::rewind()
{
    LogNull quiet;
    // The seek takes and releases the lock itself before this method takes it; with no open file
    // the seek fails and the flag below stays true.
    seekAbsolute(0, quiet);
    CritSecExitor lock(*this);
    m_endOfData = m_handle == nullptr;
}

bool _voFileDataSource::skipBytes(int64_t n, _voIoParams &, LogBase &log) { return seekRelative(n, log); }

bool _voFileDataSource::seekPastMarker32(uint32_t marker, LogBase &log)
{
    CritSecExitor lock(*this);
    if (m_handle == nullptr)
        return false;
    int64_t found = 0;
    if (!m_handle->scanForUint32(marker, found, log)) {
        m_endOfData = true;
        return false;
    }
    m_endOfData = false;
    // The position ends just past the 4-byte marker: a marker found at offset 1000 leaves the
    // position at 1004.
    return m_handle->seekAbsolute(found + 4, log);
}

} // namespace vorlane
