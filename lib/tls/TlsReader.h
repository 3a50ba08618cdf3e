// Bounds-checked reading of TLS wire structures: every read fails (and leaves the reader
// failed) instead of running past the end.
#pragma once

#include "lib/core/DataBuffer.h"

#include <cstdint>

namespace vorlane {

class TlsReader {
public:
    TlsReader(const unsigned char *p, uint32_t n) : m_p(p), m_n(p != nullptr ? n : 0) {}

    uint32_t left() const { return m_n - m_pos; }
    bool ok() const { return m_ok; }
    const unsigned char *here() const { return m_p + m_pos; }

    bool u8(uint32_t &v) { return uN(1, v); }
    bool u16(uint32_t &v) { return uN(2, v); }
    bool u24(uint32_t &v) { return uN(3, v); }
    bool u32(uint32_t &v) { return uN(4, v); }
    // Points at the next n bytes and moves past them.
    bool bytes(uint32_t n, const unsigned char *&out)
    {
        if (!m_ok || n > left())
            return fail();
        out = m_p + m_pos;
        m_pos += n;
        return true;
    }
    bool skip(uint32_t n)
    {
        const unsigned char *unused = nullptr;
        return bytes(n, unused);
    }
    // A vector with a lengthBytes-byte length prefix; a sub-reader over its contents.
    bool vec(uint32_t lengthBytes, TlsReader &sub)
    {
        uint32_t len = 0;
        const unsigned char *p = nullptr;
        if (!uN(lengthBytes, len) || !bytes(len, p))
            return false;
        sub = TlsReader(p, len);
        return true;
    }

private:
    bool uN(uint32_t k, uint32_t &v)
    {
        if (!m_ok || k > left())
            return fail();
        v = 0;
        for (uint32_t i = 0; i < k; ++i)
            v = (v << 8) | m_p[m_pos + i];
        m_pos += k;
        return true;
    }
    bool fail()
    {
        m_ok = false;
        return false;
    }

    const unsigned char *m_p;
    uint32_t m_n;
    uint32_t m_pos = 0;
    bool m_ok = true;
};

// Appends a field read from the wire to a message's buffer, reserving exactly its size first:
// a fresh buffer would otherwise take a bulk growth step for a few bytes.
inline bool appendField(DataBuffer &to, const unsigned char *p, uint32_t n)
{
    return n == 0 || (to.ensureCapacity(to.getSize() + n) && to.append(p, n));
}

} // namespace vorlane
