// The traditional ZIP stream cipher as a byte transform: three 32-bit keys driven by the
// plain bytes, and the 12-byte encryption header that precedes an entry's data. It knows
// nothing of ZIP records; the entry code attaches one per entry. The cipher is weak by
// today's measure and is kept for archives other programs must read.
#pragma once

#include "lib/core/VorlaneObject.h"
#include "lib/runtime/DataTransform.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class XString;

class PwdProtect : public DataTransform, public VorlaneObject {
public:
    static constexpr uint32_t kHeaderSize = 12;

    // A new transform, or null when memory runs out.
    static PwdProtect *create();

    // Keys from the password converted to the named charset (no byte-order mark). False when
    // the password has no form in that charset; the keys then hold what was converted.
    bool initKeys(const char *charsetName, XString &password);
    // initKeys, then the encrypted 12-byte header for an entry of this CRC-32; the keys are
    // left where the entry data continues.
    bool makeEncryptionHeader(const char *charsetName, XString &password, uint32_t crc32,
                              unsigned char out[kHeaderSize]);
    // Decrypts a copy of the stored header (the keys advance past it) and compares its last
    // byte with the DOS time's high byte (data-descriptor entries) or the CRC's top byte.
    bool checkEncryptionHeader(const unsigned char stored[kHeaderSize], uint16_t dosTime, uint32_t crc32,
                               bool dataDescriptor, LogBase &log);

    // Any split of a stream into calls gives the same bytes; a null buffer is left alone.
    bool decodeInPlace(unsigned char *bytes, uint32_t n) override;
    bool encodeInPlace(unsigned char *bytes, uint32_t n) override;

    uint32_t key0() const { return m_key0; }
    uint32_t key1() const { return m_key1; }
    uint32_t key2() const { return m_key2; }

private:
    PwdProtect() = default;
    void resetKeys();
    void updateKeys(unsigned char plain);
    unsigned char keyStreamByte() const;

    uint32_t m_key0 = 0;
    uint32_t m_key1 = 0;
    uint32_t m_key2 = 0;
};

} // namespace vorlane
