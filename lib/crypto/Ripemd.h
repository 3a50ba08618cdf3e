// RIPEMD-128, RIPEMD-160, RIPEMD-256 and RIPEMD-320 as published by their designers.
#pragma once

#include "lib/crypto/DigestInput.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

// The four widths share one block engine; Words is the number of 32-bit chaining words.
template <unsigned Words>
class RipemdContext {
public:
    static constexpr uint32_t kDigestLength = Words * 4;

    RipemdContext() = default;
    virtual ~RipemdContext() = default;

    void reset();
    void update(const void *data, uint32_t length);
    // Pads, compresses and writes the chaining words little-endian; reset before reuse.
    void finalDigest(unsigned char *out);
    // reset, update, finalDigest.
    void digestBytes(const void *data, uint32_t length, unsigned char *out);
    // Writes the digest of what was read into out even when it fails (abort or failed read).
    bool digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log, unsigned char *out,
                          DataBuffer *copy);

private:
    uint64_t m_bitLength = 0;
    unsigned char m_block[64] = {};
    uint32_t m_pending = 0;
    uint32_t m_state[Words] = {};
};

using Ripemd128 = RipemdContext<4>;
using Ripemd160 = RipemdContext<5>;
using Ripemd256 = RipemdContext<8>;
using Ripemd320 = RipemdContext<10>;

extern template class RipemdContext<4>;
extern template class RipemdContext<5>;
extern template class RipemdContext<8>;
extern template class RipemdContext<10>;

} // namespace vorlane
