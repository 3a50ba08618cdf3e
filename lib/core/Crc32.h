// CRC-32 in the form of ZIP and gzip, and Adler-32 of the zlib format.
#pragma once

#include <cstdint>

namespace vorlane {

// A running CRC-32 (reflected polynomial 0x04C11DB7, start 0xFFFFFFFF, final inversion).
class ZipCRC {
public:
    ZipCRC() = default;
    virtual ~ZipCRC() = default;

    void resetCrc() { m_register = 0xFFFFFFFFu; }
    // Feeds bytes; a null pointer or a zero length does nothing.
    void updateCrc(const void *bytes, uint32_t length);
    // The finished CRC; the register stays, so updates may continue afterwards.
    uint32_t getCrc() const { return ~m_register; }

    // CRC-32 of a buffer in one call (0 for no bytes). With looksBinary given, it also tells
    // whether the bytes look binary: more bytes of 0..6 and 128..255 than a quarter of the
    // bytes of 7..127.
    static uint32_t bufferCrc32(const void *bytes, uint32_t length, bool *looksBinary = nullptr);

    // Continues a register over bytes (no inversion at either end).
    static uint32_t updateRegister(uint32_t reg, const unsigned char *p, uint32_t length);

private:
    uint32_t m_register = 0xFFFFFFFFu;
};

// Adler-32 continued from adler over the bytes (start with 1).
uint32_t computeAdler32(uint32_t adler, const void *bytes, uint32_t length);

} // namespace vorlane
