/*
 * Wraps one open file, held either as a descriptor in m_fd or as a stdio stream in m_stream, and
 * offers reads, writes, seeks, size and time queries over whichever is set. Attaching a
 * descriptor, a stream or another handle's file first closes the current one, and the destructor
 * closes it too, so each handle owns what it holds. Reads go in pieces of at most 65536 bytes and
 * writes in pieces of at most 10,000,000; file times are available only through a descriptor.
 */
#include "lib/runtime/VorlaneHandle.h"

#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "platform/posix/PosixFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {

namespace {
constexpr uint32_t kReadPiece = 65536;
constexpr uint32_t kWritePiece = 10000000;

void setTime(UnixTime64 &t, int64_t seconds)
{
    // The whole value is reset before seconds is set, so no field from an earlier time is left
    // behind.
    t = UnixTime64();
    t.m_seconds = seconds;
}
} // namespace

VorlaneHandle::~VorlaneHandle() { closeHandle(); }

VorlaneHandle *VorlaneHandle::create() { return new (std::nothrow) VorlaneHandle(); }

void VorlaneHandle::closeHandle()
{
    if (m_fd >= 0)
        platform::fileClose(m_fd);
    if (m_stream != nullptr)
        std::fclose(m_stream);
    // Both fields are reset, so a second call, or the destructor after an explicit close, closes
    // nothing again.
    m_fd = -1;
    m_stream = nullptr;
}

void VorlaneHandle::takeFrom(VorlaneHandle &other)
{
    // Without this check closeHandle would close the very file about to be taken.
    if (&other == this)
        return;
    closeHandle();
    m_fd = other.m_fd;
    m_stream = other.m_stream;
    other.m_fd = -1;
    other.m_stream = nullptr;
}

void VorlaneHandle::attachDescriptor(int fd)
{
    closeHandle();
    m_fd = fd;
}

void VorlaneHandle::attachStream(FILE *stream)
{
    closeHandle();
    m_stream = stream;
}

bool VorlaneHandle::readBytes(void *buffer, uint32_t n, uint32_t &countOut, bool &endOut, LogBase &log)
{
    countOut = 0;
    endOut = false;
    if (buffer == nullptr) {
        log.logError("NULL buf pointer.");
        return false;
    }
    if (n == 0)
        return true;
    if (!isOpen()) {
        log.logError("No file is open.");
        return false;
    }
    unsigned char *p = static_cast<unsigned char *>(buffer);
    while (countOut < n) {
        // For n = 100000 the pieces are 65536 and then 34464 bytes.
        const uint32_t want = n - countOut < kReadPiece ? n - countOut : kReadPiece;
        uint32_t got = 0;
        if (m_fd >= 0) {
            if (!platform::fileRead(m_fd, p + countOut, want, got)) {
                log.logLastWindowsError();
                return false;
            }
        } else {
            got = uint32_t(std::fread(p + countOut, 1, want, m_stream));
            // On a stream error the bytes of this piece already read are counted before failing; a
            // failing descriptor read adds none.
            if (got < want && std::ferror(m_stream)) {
                countOut += got;
                log.logLastWindowsError();
                return false;
            }
        }
        countOut += got;
        // A piece shorter than asked is taken as the end of the file: if the second piece above
        // brings 1000 bytes, countOut is 66536, endOut is true and the call still succeeds.
        if (got < want) {
            endOut = true;
            break;
        }
    }
    return true;
}

bool VorlaneHandle::writeBytes(const void *buffer, uint32_t n, uint32_t *writtenOut, LogBase &log)
{
    if (!isOpen()) {
        log.logError("Failed to write because file is not open.");
        return false;
    }
    // writtenOut is zeroed only after the open check, so a write to a closed handle leaves it
    // untouched.
    if (writtenOut != nullptr)
        *writtenOut = 0;
    if (n == 0)
        return true;
    if (buffer == nullptr)
        return false;
    const unsigned char *p = static_cast<const unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < n) {
        const uint32_t piece = n - done < kWritePiece ? n - done : kWritePiece;
        uint32_t written = 0;
        if (m_fd >= 0) {
            if (!platform::fileWrite(m_fd, p + done, piece, written)) {
                LogContextExitor ctx(log, "WriteFileError");
                log.logLastWindowsError();
                // A failed descriptor write reports the bytes done including any part of this
                // piece; a failed fwrite, which writes the piece as one item, leaves writtenOut at
                // the bytes done before the piece.
                done += written;
                if (writtenOut != nullptr)
                    *writtenOut = done;
                return false;
            }
        } else if (std::fwrite(p + done, piece, 1, m_stream) != 1) {
            log.logError("fwrite failed.");
            return false;
        }
        done += piece;
        if (writtenOut != nullptr)
            *writtenOut = done;
    }
    return true;
}

bool VorlaneHandle::seekAbsolute(int64_t position, LogBase &log)
{
    if (m_fd >= 0) {
        // Origin codes 0, 1 and 2 are passed where the stream branch uses SEEK_SET, SEEK_CUR and
        // SEEK_END.
        if (platform::fileSeek(m_fd, position, 0) < 0) {
            log.logLastWindowsError();
            log.logError("Failed to SetFilePointer to absolute file position");
            log.logDataInt64("position", position);
            return false;
        }
        return true;
    }
    if (m_stream == nullptr)
        return false;
    if (::fseeko(m_stream, off_t(position), SEEK_SET) != 0) {
        log.logError("Failed to fseek to absolute file position");
        log.logDataInt64("position", position);
        return false;
    }
    return true;
}

bool VorlaneHandle::seekRelative(int64_t distance, LogBase &log, bool fromEnd)
{
    if (m_fd >= 0) {
        if (platform::fileSeek(m_fd, distance, fromEnd ? 2 : 1) < 0) {
            log.logError("Failed to SetFilePointer to relative file position");
            log.logLastWindowsError();
            log.logDataInt64("position", distance);
            return false;
        }
        return true;
    }
    if (m_stream == nullptr)
        return false;
    if (::fseeko(m_stream, off_t(distance), fromEnd ? SEEK_END : SEEK_CUR) != 0) {
        log.logError("Failed to fseek to relative file position");
        log.logDataInt64("position", distance);
        return false;
    }
    return true;
}

bool VorlaneHandle::seekToEnd(LogBase &log)
{
    if (m_fd >= 0) {
        if (platform::fileSeek(m_fd, 0, 2) < 0) {
            log.logError("Failed to SetFilePointer to end of file.");
            log.logLastWindowsError();
            return false;
        }
        return true;
    }
    if (m_stream == nullptr)
        return false;
    if (::fseeko(m_stream, 0, SEEK_END) != 0) {
        log.logError("Failed to fseek to end of file");
        return false;
    }
    return true;
}

int64_t VorlaneHandle::getPosition(LogBase &log)
{
    if (m_fd >= 0) {
        // The position is read by moving 0 bytes from the current one; a negative result is logged
        // and returned as is.
        const int64_t p = platform::fileSeek(m_fd, 0, 1);
        if (p < 0) {
            log.logError("Failed to get file position (2)");
            log.logLastWindowsError();
        }
        return p;
    }
    if (m_stream == nullptr)
        return -1;
    return int64_t(::ftello(m_stream));
}

int64_t VorlaneHandle::getFileSize32(LogBase &log)
{
    const int64_t size = getFileSize64(log);
    if (size < 0 || size > int64_t(0xFFFFFFFEu)) {
        // The 32-bit form cannot tell a size of 4 GB or more.
        log.logError("Failed to get file size (32)");
        return -1;
    }
    return size;
}

int64_t VorlaneHandle::getFileSize64(LogBase &log)
{
    int fd = m_fd;
    if (fd < 0 && m_stream != nullptr) {
        // Buffered stream output is flushed first, so the size read through the descriptor
        // includes it.
        std::fflush(m_stream);
        fd = ::fileno(m_stream);
    }
    if (fd < 0)
        return -1;
    const int64_t size = platform::fileSize(fd);
    if (size < 0) {
        log.logLastWindowsError();
        log.logError("Failed to get file size (64)");
    }
    return size;
}

bool VorlaneHandle::scanForUint32(uint32_t marker, int64_t &markerOffset, LogBase &log)
{
    constexpr uint32_t kChunk = 20000;
    unsigned char buf[3 + kChunk];
    // Up to three bytes are carried from one chunk to the next, which is why buf has 3 spare
    // bytes: a marker split across two reads is still found.
    uint32_t carried = 0;
    int64_t bufStart = getPosition(log);
    if (bufStart < 0)
        return false;
    for (;;) {
        uint32_t got = 0;
        bool end = false;
        if (!readBytes(buf + carried, kChunk, got, end, log))
            return false;
        const uint32_t total = carried + got;
        // Every byte offset is tried as the start of a little-endian value, so marker 0x11223344
        // matches the bytes 44 33 22 11.
        for (uint32_t i = 0; i + 4 <= total; ++i) {
            const uint32_t v = uint32_t(buf[i]) | uint32_t(buf[i + 1]) << 8 | uint32_t(buf[i + 2]) << 16 |
                               uint32_t(buf[i + 3]) << 24;
            if (v == marker) {
                // The offset is absolute in the file; the file position is left after the last
                // chunk read, not at the marker.
                markerOffset = bufStart + i;
                return true;
            }
        }
        if (end || got == 0)
            return false;
        const uint32_t keep = total < 3 ? total : 3;
        std::memmove(buf, buf + total - keep, keep);
        // After a full 20000-byte first chunk, keep is 3 and bufStart moves ahead 19997, so the
        // next read lands at buf + 3, right after the carried bytes.
        bufStart += total - keep;
        carried = keep;
    }
}

bool VorlaneHandle::getLastModTime(UnixTime64 &timeOut, LogBase &log)
{
    int64_t c = 0, a = 0, m = 0;
    // A stream-backed handle has no times here and fails.
    if (m_fd < 0 || !platform::fileTimes(m_fd, c, a, m)) {
        log.logError("Failed to get file last modification time.");
        log.logLastWindowsError();
        return false;
    }
    setTime(timeOut, m);
    return true;
}

bool VorlaneHandle::getFileTimes(UnixTime64 &createdOut, UnixTime64 &accessedOut, UnixTime64 &modifiedOut)
{
    int64_t c = 0, a = 0, m = 0;
    if (m_fd < 0 || !platform::fileTimes(m_fd, c, a, m))
        return false;
    setTime(createdOut, c);
    setTime(accessedOut, a);
    setTime(modifiedOut, m);
    return true;
}

bool VorlaneHandle::setFileTime(const UnixTime64 &time, LogBase &log)
{
    if (m_fd < 0) {
        log.logError("Cannot set file time because file is not open.");
        return false;
    }
    // Only the seconds of time are passed on.
    if (!platform::fileSetTimes(m_fd, time.m_seconds)) {
        log.logLastWindowsError();
        return false;
    }
    return true;
}

} // namespace vorlane
