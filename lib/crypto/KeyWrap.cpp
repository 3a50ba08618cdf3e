#include "lib/crypto/KeyWrap.h"

#include <cstring>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Aes.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

namespace {

void keyAes(_voCryptAes2 &aes, const DataBuffer &kek, LogBase &log)
{
    _voSymSettings s;
    s.m_cipherMode = kModeEcb;
    s.m_keyLength = static_cast<int32_t>(kek.getSize() * 8);
    s.setKeyBytes(kek.getData(), kek.getSize());
    aes.initCrypt(true, s, nullptr, log);
}

} // namespace

bool aesKeyWrap(const DataBuffer &kek, const DataBuffer &keyData, DataBuffer &out, LogBase &log)
{
    out.clear();
    _voCryptAes2 aes;
    keyAes(aes, kek, log);
    const uint32_t len = keyData.getSize();
    if (len < 8 || len % 8 != 0) {
        log.logError("Key data must be a multiple of 8 bytes in length.");
        log.logDataInt("keyDataLen", static_cast<int32_t>(len));
        return false;
    }
    const uint32_t n = len / 8;
    if (!out.appendCharN(0xA6, 8) || !out.appendDb(keyData))
        return false;
    unsigned char *a = out.getData();
    unsigned char b[16];
    for (uint32_t j = 0; j <= 5; ++j) {
        for (uint32_t i = 1; i <= n; ++i) {
            unsigned char *r = out.getData() + 8 * i;
            std::memcpy(b, a, 8);
            std::memcpy(b + 8, r, 8);
            aes.encryptBlock(b, b);
            uint64_t t = static_cast<uint64_t>(n) * j + i;
            for (int k = 7; k >= 0; --k) {
                b[k] ^= static_cast<unsigned char>(t);
                t >>= 8;
            }
            std::memcpy(a, b, 8);
            std::memcpy(r, b + 8, 8);
        }
    }
    std::memset(b, 0, sizeof b);
    if (out.getSize() != len + 8) {
        log.logError("Output is not the expected size.");
        log.logDataInt("outNumBytes", static_cast<int32_t>(out.getSize()));
        return false;
    }
    return true;
}

bool aesKeyUnwrap(const DataBuffer &kek, const DataBuffer &wrapped, DataBuffer &out, LogBase &log)
{
    out.clear();
    _voCryptAes2 aes;
    keyAes(aes, kek, log);
    const uint32_t len = wrapped.getSize();
    if (len < 16 || len % 8 != 0) {
        log.logError("Key data must be a multiple of 8 bytes in length.");
        log.logDataInt("keyDataLen", static_cast<int32_t>(len));
        return false;
    }
    const uint32_t n = len / 8 - 1;
    unsigned char a[8];
    std::memcpy(a, wrapped.getData(), 8);
    if (!out.append(wrapped.getData() + 8, len - 8))
        return false;
    unsigned char b[16];
    for (int j = 5; j >= 0; --j) {
        for (uint32_t i = n; i >= 1; --i) {
            unsigned char *r = out.getData() + 8 * (i - 1);
            uint64_t t = static_cast<uint64_t>(n) * static_cast<uint32_t>(j) + i;
            std::memcpy(b, a, 8);
            for (int k = 7; k >= 0; --k) {
                b[k] ^= static_cast<unsigned char>(t);
                t >>= 8;
            }
            std::memcpy(b + 8, r, 8);
            aes.decryptBlock(b, b);
            std::memcpy(a, b, 8);
            std::memcpy(r, b + 8, 8);
        }
    }
    std::memset(b, 0, sizeof b);
    if (out.getSize() != n * 8) {
        log.logError("Output is not the expected size.");
        log.logDataInt("outNumBytes", static_cast<int32_t>(out.getSize()));
        return false;
    }
    unsigned char diff = 0;
    for (int k = 0; k < 8; ++k)
        diff |= static_cast<unsigned char>(a[k] ^ 0xA6);
    if (diff != 0) {
        log.logError("KEK is not the correct key.");
        // Unchecked key bytes are not handed out.
        out.secureClear();
        return false;
    }
    return true;
}

} // namespace vorlane
