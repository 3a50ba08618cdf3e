// Streaming encryption: a source is read in chunks of 64,000 bytes and encrypted through
// the cipher framework into a sink, carrying less than one segment unit from chunk to chunk.
//
// The source and sink are small interfaces so that any data source or output (files,
// memory, the runtime's stream objects) can be adapted to them.
#pragma once

#include <cstdint>

#include "lib/crypto/Cipher.h"

namespace vorlane {

class CryptStreamSource {
public:
    virtual ~CryptStreamSource() = default;
    // True once the source has delivered its last byte.
    virtual bool atEnd() = 0;
    // Reads up to capacity bytes; false on a read error or an abort. At the end of the data
    // it succeeds with zero bytes.
    virtual bool readChunk(unsigned char *buffer, uint32_t capacity, uint32_t &bytesRead, LogBase &log) = 0;
};

class CryptStreamSink {
public:
    virtual ~CryptStreamSink() = default;
    // Writes the bytes; false on a write failure or an abort.
    virtual bool writeBytes(const unsigned char *data, uint32_t n, LogBase &log) = 0;
};

// A source over bytes in memory, and a sink that appends to a buffer.
class MemoryCryptSource : public CryptStreamSource {
public:
    MemoryCryptSource(const unsigned char *data, uint64_t n) : m_data(data), m_size(n) {}
    bool atEnd() override { return m_pos >= m_size; }
    bool readChunk(unsigned char *buffer, uint32_t capacity, uint32_t &bytesRead, LogBase &log) override;

private:
    const unsigned char *m_data;
    uint64_t m_size;
    uint64_t m_pos = 0;
};

class BufferCryptSink : public CryptStreamSink {
public:
    explicit BufferCryptSink(DataBuffer &out) : m_out(out) {}
    bool writeBytes(const unsigned char *data, uint32_t n, LogBase &log) override;

private:
    DataBuffer &m_out;
};

} // namespace vorlane
