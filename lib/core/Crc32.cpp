#include "lib/core/Crc32.h"

#include <array>

namespace vorlane {

namespace {

// Built at compile time: nothing to set up or guard when threads race on the first call.
// Row k maps a byte to its CRC contribution k bytes further on, so eight bytes are folded per
// step with eight independent lookups (slicing by eight) instead of one dependent chain.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[0][i] = c;
    }
    for (int row = 1; row < 8; ++row)
        for (uint32_t i = 0; i < 256; ++i)
            t[row][i] = (t[row - 1][i] >> 8) ^ t[0][t[row - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

inline uint32_t crcStep(uint32_t reg, unsigned char b)
{
    return (reg >> 8) ^ kCrcTables[0][(reg ^ b) & 0xFF];
}

inline uint32_t load32le(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint32_t ZipCRC::updateRegister(uint32_t reg, const unsigned char *p, uint32_t length)
{
    while (length >= 8) {
        const uint32_t lo = reg ^ load32le(p);
        const uint32_t hi = load32le(p + 4);
        reg = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^ kCrcTables[5][(lo >> 16) & 0xFF] ^
              kCrcTables[4][lo >> 24] ^ kCrcTables[3][hi & 0xFF] ^ kCrcTables[2][(hi >> 8) & 0xFF] ^
              kCrcTables[1][(hi >> 16) & 0xFF] ^ kCrcTables[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
        reg = crcStep(reg, *p++);
    return reg;
}

void ZipCRC::updateCrc(const void *bytes, uint32_t length)
{
    if (bytes == nullptr || length == 0)
        return;
    m_register = updateRegister(m_register, static_cast<const unsigned char *>(bytes), length);
}

uint32_t ZipCRC::bufferCrc32(const void *bytes, uint32_t length, bool *looksBinary)
{
    if (looksBinary != nullptr)
        *looksBinary = false;
    if (bytes == nullptr || length == 0)
        return 0;
    const auto *p = static_cast<const unsigned char *>(bytes);
    if (looksBinary != nullptr) {
        uint32_t binary = 0;
        uint32_t text = 0;
        for (uint32_t i = 0; i < length; ++i) {
            if (p[i] <= 6 || p[i] >= 128)
                ++binary;
            else
                ++text;
        }
        *looksBinary = binary > text / 4;
    }
    return ~updateRegister(0xFFFFFFFFu, p, length);
}

uint32_t computeAdler32(uint32_t adler, const void *bytes, uint32_t length)
{
    constexpr uint32_t kMod = 65521;
    // The largest run whose sums cannot overflow 32 bits before they are reduced.
    constexpr uint32_t kMaxRun = 5552;
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    if (bytes == nullptr || length == 0)
        return a + (b << 16);
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
        uint32_t run = length < kMaxRun ? length : kMaxRun;
        length -= run;
        while (run-- > 0) {
            a += *p++;
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return a + (b << 16);
}

} // namespace vorlane
