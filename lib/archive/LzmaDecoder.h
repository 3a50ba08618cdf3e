// Decompression of LZMA data (ZIP method 14) from a data source into an output: the framing
// (5 property bytes, optionally an 8-byte size), the limits and the decoding loop around
// liblzma's raw LZMA1 decoder.
#pragma once

#include <cstdint>

namespace vorlane {

class BufferedOutput;
class BufferedSource;
class LogBase;
class _voDataSource;
class _voIoParams;
class _voOutput;

// Result codes of the decoding loop.
enum LzmaResult : int32_t {
    kLzmaOk = 0,
    kLzmaDataError = 1,
    kLzmaReadError = 8,
    kLzmaWriteError = 9,
    kLzmaAborted = 13,
};

// The size that says "not given": the stream must then end with the end marker.
constexpr uint64_t kLzmaUnknownSize = ~uint64_t(0);

// The largest dictionary a stream may ask for before anything is allocated (default 1.5 GiB,
// the largest any common encoder writes). Process-wide.
uint32_t lzmaMaxDictionarySize();
void setLzmaMaxDictionarySize(uint32_t bytes);

bool lzmaDecompressToOutput(_voOutput &output, _voDataSource &source, bool hasSizeField, uint64_t uncompressedSize,
                            _voIoParams &io, LogBase &log);
bool lzmaDecodeBuffered(BufferedOutput &output, BufferedSource &source, bool hasSizeField, uint64_t uncompressedSize,
                        _voIoParams &io, LogBase &log);

} // namespace vorlane
