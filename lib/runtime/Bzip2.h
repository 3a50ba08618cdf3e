// bzip2 compression and decompression between data sources and output sinks, and the small
// packed blocks (magic, length, bzip2 data) the built-in code-page tables are kept in.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class ProgressMonitor;
class _voDataSource;
class _voOutput;

class VorlaneBzip2 {
public:
    static constexpr uint32_t kBlockMagic = 0xB394A7E1u;
    // Far above any packed table, far below what a forged length could make us allocate.
    static constexpr uint32_t kMaxBlockLength = 64u * 1024 * 1024;

    VorlaneBzip2() = default;
    virtual ~VorlaneBzip2() = default;
    VorlaneBzip2(const VorlaneBzip2 &) = delete;
    VorlaneBzip2 &operator=(const VorlaneBzip2 &) = delete;

    bool compressStream(_voDataSource &source, _voOutput &output, LogBase &log, ProgressMonitor *monitor);
    // A source that ends before the bzip2 stream does is a failure.
    bool decompressStream(_voDataSource &source, _voOutput &output, LogBase &log, ProgressMonitor *monitor);
    // Unpacks a packed block: 4 bytes magic, 4 bytes length (both little-endian), bzip2 data.
    bool unBzip2Block(const DataBuffer &block, DataBuffer &output);
};

} // namespace vorlane
