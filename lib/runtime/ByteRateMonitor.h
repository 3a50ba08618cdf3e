// What an output sink's byte-rate meter reports to while bytes are written: a chunk begins,
// bytes are counted, the chunk ends. The network layer's transfer monitor implements it, so
// sinks below the network layer can feed it without knowing it.
#pragma once

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;

class ByteRateMonitor {
public:
    virtual ~ByteRateMonitor() = default;
    virtual void beginChunk(LogBase &log) = 0;
    virtual void endChunk(ProgressMonitor *monitor, LogBase &log) = 0;
    virtual void update(uint64_t n, ProgressMonitor *monitor, LogBase &log) = 0;
};

} // namespace vorlane
