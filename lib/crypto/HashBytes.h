// Byte-order loads and stores shared by the digest and cipher implementations: inline, with no
// null checks, so the block loops keep their speed (lib/core/MemUtils.h has the checked ones).
#pragma once

#include <cstdint>
#include <cstring>

namespace vorlane {

inline uint32_t loadLe32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline uint64_t loadLe64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline uint32_t loadBe32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline uint64_t loadBe64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void storeLe32(unsigned char *p, uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, 4);
}

inline void storeLe64(unsigned char *p, uint64_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    memcpy(p, &v, 8);
}

inline void storeBe32(unsigned char *p, uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, 4);
}

inline void storeBe64(unsigned char *p, uint64_t v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    memcpy(p, &v, 8);
}

// Feeds input through a digest's partial-block buffer: completes the pending block first, hands
// whole blocks straight from the input to compress(blocks, count), keeps the rest in block.
// Returns the new pending count.
template <class Compress>
inline uint32_t absorbBlocks(unsigned char *block, uint32_t blockSize, uint32_t pending, const unsigned char *p,
                             uint32_t length, Compress compress)
{
    if (pending != 0) {
        const uint32_t take = length < blockSize - pending ? length : blockSize - pending;
        memcpy(block + pending, p, take);
        pending += take;
        p += take;
        length -= take;
        if (pending < blockSize)
            return pending;
        compress(static_cast<const unsigned char *>(block), 1u);
    }
    if (length >= blockSize) {
        const uint32_t blocks = length / blockSize;
        compress(p, blocks);
        p += static_cast<size_t>(blocks) * blockSize;
        length -= blocks * blockSize;
    }
    if (length != 0)
        memcpy(block, p, length);
    return length;
}

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << ((32 - n) & 31)); }
inline uint64_t rotl64(uint64_t x, int n) { return (x << n) | (x >> ((64 - n) & 63)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << ((64 - n) & 63)); }

} // namespace vorlane
