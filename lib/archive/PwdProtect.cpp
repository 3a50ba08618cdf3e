/*
 * Implements the traditional ZIP cipher. Every byte that passes through, whether being encrypted
 * or decrypted, is fed as plain text into updateKeys, which advances the three keys. keyStreamByte
 * derives the next mask from key2 alone. initKeys resets the keys and feeds in the password bytes.
 * The header methods then run the 12 header bytes through the same transform, so one object
 * carries its key state from the header straight into that entry's data.
 */
#include "lib/archive/PwdProtect.h"

#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/GlobalRandom.h"

#include <cstring>
#include <new>

namespace vorlane {

PwdProtect *PwdProtect::create() { return new (std::nothrow) PwdProtect(); }

void PwdProtect::resetKeys()
{
    // Every key setup starts from these fixed values, so the same password bytes always produce
    // the same keys.
    m_key0 = 0x12345678u;
    m_key1 = 0x23456789u;
    m_key2 = 0x34567890u;
}

// key0 and key2 are CRC-32 registers advanced by one byte each.
void PwdProtect::updateKeys(unsigned char plain)
{
    m_key0 = ZipCRC::updateRegister(m_key0, &plain, 1);
    // key1 adds the low byte of the new key0 and steps a linear congruential generator; uint32
    // arithmetic wraps modulo 2^32, and only the top byte of the result reaches key2.
    m_key1 = (m_key1 + (m_key0 & 0xFFu)) * 134775813u + 1u;
    unsigned char high = static_cast<unsigned char>(m_key1 >> 24);
    m_key2 = ZipCRC::updateRegister(m_key2, &high, 1);
}

unsigned char PwdProtect::keyStreamByte() const
{
    // Setting bit 1 makes t at least 2; for example, a key2 whose low half is 0 gives t = 2, t^1 =
    // 3, product 6, and a mask byte of 0.
    uint32_t t = (m_key2 & 0xFFFFu) | 2u;
    return static_cast<unsigned char>((t * (t ^ 1u)) >> 8);
}

bool PwdProtect::initKeys(const char *charsetName, XString &password)
{
    resetKeys();
    DataBuffer bytes;
    bytes.setSecure(true);
    // A null charset name falls back to ansi; the keys absorb every converted byte even when the
    // conversion reports failure.
    bool ok = password.getConvertedToCharsetName(charsetName != nullptr ? charsetName : "ansi", false, bytes);
    const unsigned char *p = bytes.getData();
    for (uint32_t i = 0; p != nullptr && i < bytes.getSize(); ++i)
        updateKeys(p[i]);
    return ok;
}

bool PwdProtect::makeEncryptionHeader(const char *charsetName, XString &password, uint32_t crc32,
                                      unsigned char out[kHeaderSize])
{
    bool ok = initKeys(charsetName, password);
    for (uint32_t i = 0; i < 10; ++i) {
        uint32_t r = GlobalRandom::nextUint32();
        // Each random byte is bits 6 to 13 of the draw; when those are zero, the low byte of the
        // draw is used instead.
        unsigned char b = static_cast<unsigned char>(r >> 6);
        out[i] = b != 0 ? b : static_cast<unsigned char>(r);
    }
    // Bytes 10 and 11 carry the CRC's third and top bytes; encrypting all twelve bytes advances
    // the keys past the header.
    out[10] = static_cast<unsigned char>(crc32 >> 16);
    out[11] = static_cast<unsigned char>(crc32 >> 24);
    encodeInPlace(out, kHeaderSize);
    return ok;
}

bool PwdProtect::checkEncryptionHeader(const unsigned char stored[kHeaderSize], uint16_t dosTime, uint32_t crc32,
                                       bool dataDescriptor, LogBase &log)
{
    unsigned char plain[kHeaderSize];
    std::memcpy(plain, stored, kHeaderSize);
    decodeInPlace(plain, kHeaderSize);
    // Writers that stream (data descriptor) do not know the CRC yet and check the time instead.
    unsigned char expected = dataDescriptor ? static_cast<unsigned char>(dosTime >> 8)
                                            : static_cast<unsigned char>(crc32 >> 24);
    bool match = plain[11] == expected;
    // The decrypted header is wiped before anything is logged.
    std::memset(plain, 0, sizeof(plain));
    if (!match && log.isVerbose()) {
        log.logDataInt("isDataDescriptor", dataDescriptor ? 1 : 0);
        log.logDataHexInt("crc32", crc32);
        log.logDataHex("PwdProtectData", stored, kHeaderSize);
    }
    return match;
}

bool PwdProtect::decodeInPlace(unsigned char *bytes, uint32_t n)
{
    if (bytes == nullptr)
        return true;
    for (uint32_t i = 0; i < n; ++i) {
        // Decoding XORs first and then feeds the recovered plain byte, while encoding takes the
        // mask before feeding the plain byte; both drive the keys with the plain text, so the two
        // directions stay in step.
        unsigned char p = static_cast<unsigned char>(bytes[i] ^ keyStreamByte());
        bytes[i] = p;
        updateKeys(p);
    }
    return true;
}

bool PwdProtect::encodeInPlace(unsigned char *bytes, uint32_t n)
{
    if (bytes == nullptr)
        return true;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char k = keyStreamByte();
        unsigned char p = bytes[i];
        updateKeys(p);
        bytes[i] = static_cast<unsigned char>(p ^ k);
    }
    return true;
}

} // namespace vorlane
