// The library's one wrapper of an open file: a system descriptor (the Windows handle of the
// design) or a C run-time stream, with the same reads, writes, seeks, sizes and times on both.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vorlane {

class LogBase;
class UnixTime64;

class VorlaneHandle {
public:
    VorlaneHandle() = default;
    virtual ~VorlaneHandle();
    VorlaneHandle(const VorlaneHandle &) = delete;
    VorlaneHandle &operator=(const VorlaneHandle &) = delete;

    // A heap handle; null when memory is short.
    static VorlaneHandle *create();

    void closeHandle();
    bool isOpen() const { return m_fd >= 0 || m_stream != nullptr; }
    // Closes this handle and takes the other's file, leaving the other closed.
    void takeFrom(VorlaneHandle &other);
    // Adopt an open descriptor or stream (the open routines of the file layer use these).
    void attachDescriptor(int fd);
    void attachStream(FILE *stream);
    int descriptor() const { return m_fd; }

    // Reads up to n bytes, in pieces of at most 65,536, until n bytes or the end of the file.
    bool readBytes(void *buffer, uint32_t n, uint32_t &countOut, bool &endOut, LogBase &log);
    // Writes n bytes in pieces of at most 10,000,000.
    bool writeBytes(const void *buffer, uint32_t n, uint32_t *writtenOut, LogBase &log);

    bool seekAbsolute(int64_t position, LogBase &log);
    bool seekRelative(int64_t distance, LogBase &log, bool fromEnd);
    bool seekToEnd(LogBase &log);
    int64_t getPosition(LogBase &log);
    int64_t getFileSize32(LogBase &log);
    int64_t getFileSize64(LogBase &log);

    // Reads on from the current position, 20,000 bytes at a time, for the next little-endian
    // 32-bit marker (also across two reads); markerOffset receives its file offset. The file
    // position is left wherever the reading stopped. False at the end of the file or on a
    // failed read.
    bool scanForUint32(uint32_t marker, int64_t &markerOffset, LogBase &log);

    bool getLastModTime(UnixTime64 &timeOut, LogBase &log);
    bool getFileTimes(UnixTime64 &createdOut, UnixTime64 &accessedOut, UnixTime64 &modifiedOut);
    bool setFileTime(const UnixTime64 &time, LogBase &log);

private:
    int m_fd = -1;
    FILE *m_stream = nullptr;
};

} // namespace vorlane
