// Deflate compression (zlib's compressor) and decompression (the library's own inflater), for
// whole sources and, in VorlaneDeflate, packet by packet for the SSH transport. Both can add or
// expect the zlib wrapper: the header 78 9C and a big-endian Adler-32 trailer.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class InflateState;
class LogBase;
class ProgressMonitor;
class _voDataSource;
class _voIoParams;
class _voOutput;

bool deflateFromSource(bool zlibWrapper, _voDataSource &source, _voOutput &output, int32_t level, _voIoParams &io,
                       LogBase &log);
bool deflateDataBuffer(bool zlibWrapper, const DataBuffer &input, DataBuffer &output, int32_t level,
                       ProgressMonitor *monitor, LogBase &log);
// A source that ends before the deflate stream does is a failure, as is (with the wrapper) a
// trailer that does not match the data.
bool inflateFromSource(bool zlibWrapper, _voDataSource &source, _voOutput &output, bool deflate64, _voIoParams &io,
                       uint32_t timeoutMs, LogBase &log);
bool inflateDataBuffer(bool zlibWrapper, const DataBuffer &input, DataBuffer &output, bool deflate64,
                       ProgressMonitor *monitor, LogBase &log);
bool inflateToOutput(bool zlibWrapper, _voDataSource &source, _voOutput &output, bool deflate64,
                     ProgressMonitor *monitor, LogBase &log);

class VorlaneDeflate {
public:
    VorlaneDeflate();
    virtual ~VorlaneDeflate();
    VorlaneDeflate(const VorlaneDeflate &) = delete;
    VorlaneDeflate &operator=(const VorlaneDeflate &) = delete;

    void setLevel(int32_t level) { m_level = level; }

    bool beginCompress(DataBuffer &output, LogBase &log);
    bool moreCompress(const DataBuffer &input, int32_t flush, DataBuffer &output, LogBase &log,
                      ProgressMonitor *monitor);
    bool beginDecompress(bool zlibWrapper, const unsigned char *bytes, uint32_t length, DataBuffer &output,
                         LogBase &log, ProgressMonitor *monitor);
    bool beginDecompressDb(bool zlibWrapper, const DataBuffer &input, DataBuffer &output, LogBase &log,
                           ProgressMonitor *monitor);
    bool moreDecompress(const DataBuffer &input, DataBuffer &output, LogBase &log, ProgressMonitor *monitor);

private:
    bool inflateInto(const unsigned char *bytes, uint32_t length, DataBuffer &output, LogBase &log,
                     ProgressMonitor *monitor);

    int32_t m_level = 6;
    void *m_stream = nullptr; // the compressor's stream state
    InflateState *m_inflater = nullptr;
    unsigned char *m_work = nullptr;
    uint32_t m_workSize = 0;
};

} // namespace vorlane
