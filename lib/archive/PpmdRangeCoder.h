// The carry-less range coder of PPMd variant I: 32-bit low and range, renormalised byte by byte
// while the top bytes of low and low + range agree or while the range is below 2^15.
#pragma once

#include <cstdint>

namespace vorlane {

class PpmdByteSink {
public:
    virtual ~PpmdByteSink() = default;
    virtual void putByte(uint8_t b) = 0;
};

// Hands out bytes from a block it holds, inline, so the decoder keeps its state in registers;
// only an empty block costs a call.
class PpmdByteSource {
public:
    virtual ~PpmdByteSource() = default;
    // Past the end of the data: 0xFF, so the code word reads as all one bits.
    uint8_t getByte() { return m_next != m_end ? *m_next++ : refill(); }

protected:
    // Points m_next/m_end at the next block and returns its first byte (0xFF past the end).
    virtual uint8_t refill() = 0;

    const uint8_t *m_next = nullptr;
    const uint8_t *m_end = nullptr;
};

namespace ppmd {
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

// True while another byte must move: the top bytes of low and low + range agree, or the range
// is too small (it is then cut to what remains below the next 2^15 boundary of low).
inline bool needsShift(uint32_t low, uint32_t &range)
{
    if ((low ^ (low + range)) < kTop)
        return true;
    if (range >= kBot)
        return false;
    range = (0 - low) & (kBot - 1);
    return true;
}
} // namespace ppmd

class PpmdRangeEncoder {
public:
    explicit PpmdRangeEncoder(PpmdByteSink &sink) : m_sink(sink) {}

    void encode(uint32_t start, uint32_t size, uint32_t total)
    {
        m_low += start * (m_range /= total);
        m_range *= size;
        normalize();
    }
    void flush()
    {
        for (int i = 0; i < 4; ++i, m_low <<= 8)
            m_sink.putByte(static_cast<uint8_t>(m_low >> 24));
    }

private:
    void normalize()
    {
        while (ppmd::needsShift(m_low, m_range)) {
            m_sink.putByte(static_cast<uint8_t>(m_low >> 24));
            m_range <<= 8;
            m_low <<= 8;
        }
    }

    PpmdByteSink &m_sink;
    uint32_t m_low = 0;
    uint32_t m_range = 0xFFFFFFFF;
};

class PpmdRangeDecoder {
public:
    explicit PpmdRangeDecoder(PpmdByteSource &source) : m_source(source)
    {
        for (int i = 0; i < 4; ++i)
            m_code = (m_code << 8) | m_source.getByte();
    }

    // The count within total that the code word falls on; false when the range cannot be
    // divided any more (only a corrupt stream gets there).
    bool threshold(uint32_t total, uint32_t &count)
    {
        m_range /= total;
        if (m_range == 0)
            return false;
        count = m_code / m_range;
        return true;
    }
    void decode(uint32_t start, uint32_t size)
    {
        start *= m_range;
        m_low += start;
        m_code -= start;
        m_range *= size;
        normalize();
    }

private:
    void normalize()
    {
        // Worked on in locals: the members would otherwise be stored and reloaded per byte.
        uint32_t low = m_low;
        uint32_t range = m_range;
        uint32_t code = m_code;
        while (ppmd::needsShift(low, range)) {
            code = (code << 8) | m_source.getByte();
            range <<= 8;
            low <<= 8;
        }
        m_low = low;
        m_range = range;
        m_code = code;
    }

    PpmdByteSource &m_source;
    uint32_t m_low = 0;
    uint32_t m_range = 0xFFFFFFFF;
    uint32_t m_code = 0;
};

} // namespace vorlane
