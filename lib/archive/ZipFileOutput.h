// The file output an archive is written through: writes are gathered in memory, and a seek
// back into the gathered bytes (the writer completing a local header) rewrites them there, so
// an archive of many small entries costs few system calls.
#pragma once

#include "lib/runtime/Output.h"

#include <cstdint>
#include <vector>

namespace vorlane {

class OutputFile;

class ZipFileOutput : public _voOutput {
public:
    explicit ZipFileOutput(OutputFile &file);
    ~ZipFileOutput() override = default;

    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override;
    bool seekTo(int64_t position, LogBase &log) override;
    int64_t getPosition() override { return m_bufferStart + int64_t(m_index); }
    // Writes what is gathered; the caller flushes before closing the file.
    bool flush(LogBase &log);

private:
    static constexpr size_t kCapacity = 1u << 20;

    OutputFile &m_file;
    std::vector<unsigned char> m_buffer;
    int64_t m_bufferStart = 0; // file position of the buffer's first byte
    size_t m_index = 0;        // write position inside the buffer
    size_t m_used = 0;         // bytes of the buffer that hold data
};

} // namespace vorlane
