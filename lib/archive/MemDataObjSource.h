// A data source over a range of an archive's mapped data (one entry's stored bytes).
#pragma once

#include "lib/runtime/DataSource.h"

#include <cstdint>

namespace vorlane {

class MemoryData;

class MemDataObjSource : public _voDataSource {
public:
    // Keeps a reference to data, which must outlive this source. start is the range's byte offset
    // in data and length is its size.
    MemDataObjSource(MemoryData &data, int64_t start, uint64_t length);
    ~MemDataObjSource() override = default;

    bool readSource(unsigned char *buffer, uint32_t n, uint32_t &countOut, bool &endOut, _voIoParams &io,
                    uint32_t timeoutMs, LogBase &log) override;
    bool endOfStream() override { return m_position >= m_length; }
    bool seekAbsolute(int64_t position, LogBase &log) override;
    bool seekRelative(int64_t delta, LogBase &log) override;
    int64_t getPosition() override { return int64_t(m_position); }
    // Returns to the first byte of the range, not of the whole MemoryData.
    void rewind() override { m_position = 0; }

private:
    MemoryData &m_data;
    int64_t m_start;
    uint64_t m_length;
    // Offset from m_start of the next byte to read, from 0 to m_length.
    uint64_t m_position = 0;
};

} // namespace vorlane
