// One gzip member (RFC 1952) around raw deflate data: the header writer and reader,
// compression of a memory buffer, decompression of a member in memory, and the in-place
// decompression of a file that holds a member after an optional prefix.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class ProgressMonitor;
class StringBuffer;
class XString;
class _voDataSource;
class _voIoParams;

class Gzip {
public:
    static constexpr unsigned char kId1 = 0x1F;
    static constexpr unsigned char kId2 = 0x8B;
    static constexpr unsigned char kMethodDeflate = 8;
    static constexpr unsigned char kFlagHeaderCrc = 2;
    static constexpr unsigned char kFlagExtra = 4;
    static constexpr unsigned char kFlagName = 8;
    static constexpr unsigned char kFlagComment = 16;
    static constexpr unsigned char kOsCode = 11;

    // Appends a header. A null or empty name, comment or extra field is left out; the time is
    // written only when includeTime is set (else 0).
    static bool writeGzipHeader(const char *fileName, bool includeTime, uint32_t unixTime, const DataBuffer *extra,
                                const char *comment, DataBuffer &out, LogBase &log);
    // Appends one whole member holding the input deflated at the level.
    static bool gzipSource(const DataBuffer &input, int32_t level, DataBuffer &out, LogBase &log,
                           ProgressMonitor *progress);
    // Reads a header from the source; its length in bytes, 0 when it is not a gzip header.
    static uint32_t consumeGzipHeader(_voDataSource &source, _voIoParams &io, LogBase &log);
    // The uncompressed content of the member(s) in the input; the output is cleared first.
    // The trailer's CRC-32 and length are checked: a bad or truncated member is a failure.
    // Output past maxDecoded bytes (0: no limit) stops the decoding with a failure.
    static bool unGzipSource(const DataBuffer &input, DataBuffer &out, LogBase &log, ProgressMonitor *progress,
                             uint64_t maxDecoded = 0);
    // Replaces the file by its uncompressed content, keeping the first gzipStart bytes in
    // front of it. On any failure the file stays as it was and the result is false.
    static bool inPlaceUnGzipFile(const char *path, int64_t gzipStart, LogBase &log, ProgressMonitor *progress,
                                  uint64_t maxDecoded = 0);
};

} // namespace vorlane
