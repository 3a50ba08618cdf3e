// Output gathered in a fixed local block and appended to a DataBuffer a block at a time: the
// charset loops write byte by byte, and one append per byte would cost far more.
#pragma once

#include <cstdint>

#include "lib/core/DataBuffer.h"

namespace vorlane {

class BlockOut {
public:
    explicit BlockOut(DataBuffer &out) : m_out(out) {}
    ~BlockOut() { flush(); }
    BlockOut(const BlockOut &) = delete;
    BlockOut &operator=(const BlockOut &) = delete;

    // Room for k more bytes (k <= 8).
    inline unsigned char *room(uint32_t k)
    {
        if (m_n + k > sizeof(m_block))
            flush();
        return m_block + m_n;
    }
    inline void advance(uint32_t k) { m_n += k; }
    inline void put(unsigned char b) { *room(1) = b, advance(1); }
    inline void put2(unsigned char a, unsigned char b)
    {
        unsigned char *p = room(2);
        p[0] = a;
        p[1] = b;
        advance(2);
    }
    inline void put(unsigned char a, unsigned char b) { put2(a, b); }
    inline void put(unsigned char a, unsigned char b, unsigned char c)
    {
        unsigned char *p = room(3);
        p[0] = a;
        p[1] = b;
        p[2] = c;
        advance(3);
    }
    inline void put(const unsigned char *p, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            put(p[i]);
    }
    // One UTF-16LE code unit.
    inline void unit(uint32_t u) { put2(static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8)); }
    // Appends what is gathered; false once an append has failed.
    bool flush()
    {
        if (m_n != 0 && !m_out.append(m_block, m_n))
            m_failed = true;
        m_n = 0;
        return !m_failed;
    }
    bool failed() const { return m_failed; }

private:
    DataBuffer &m_out;
    unsigned char m_block[512];
    uint32_t m_n = 0;
    bool m_failed = false;
};

} // namespace vorlane
