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

// Both directions start alike: an empty output, the cipher keyed with the KEK, and input
// of whole 8-byte blocks, at least `least` bytes of it (its length is read after the output
// is cleared, as the two may be one buffer).
bool startWrap(_voCryptAes2 &aes, const DataBuffer &kek, const DataBuffer &in, uint32_t least, DataBuffer &out,
               LogBase &log, uint32_t &len)
{
    out.clear();
    keyAes(aes, kek, log);
    len = in.getSize();
    if (len < least || len % 8 != 0) {
        log.logError("Key data must be a multiple of 8 bytes in length.");
        log.logDataInt("keyDataLen", static_cast<int32_t>(len));
        return false;
    }
    return true;
}

// XORs the step number t, big-endian, into the 8-byte integrity register.
void xorStep(unsigned char *a, uint64_t t)
{
    for (int k = 7; k >= 0; --k) {
        a[k] ^= static_cast<unsigned char>(t);
        t >>= 8;
    }
}

bool outputSizeIs(const DataBuffer &out, uint32_t expected, LogBase &log)
{
    if (out.getSize() == expected)
        return true;
    log.logError("Output is not the expected size.");
    log.logDataInt("outNumBytes", static_cast<int32_t>(out.getSize()));
    return false;
}

} // namespace

bool aesKeyWrap(const DataBuffer &kek, const DataBuffer &keyData, DataBuffer &out, LogBase &log)
{
    _voCryptAes2 aes;
    uint32_t len = 0;
    if (!startWrap(aes, kek, keyData, 8, out, log, len))
        return false;
    const uint32_t n = len / 8;
    if (!out.appendCharN(0xA6, 8) || !out.appendDb(keyData))
        return false;
    unsigned char *a = out.getData();
    if (n == 1) {
        // One block is wrapped by a single encryption of the IV and the block, the form
        // peers produce and expect (the six-step loop is defined for two blocks or more).
        aes.encryptBlock(a, a);
        return outputSizeIs(out, len + 8, log);
    }
    unsigned char b[16];
    for (uint32_t j = 0; j <= 5; ++j) {
        for (uint32_t i = 1; i <= n; ++i) {
            unsigned char *r = out.getData() + 8 * i;
            std::memcpy(b, a, 8);
            std::memcpy(b + 8, r, 8);
            aes.encryptBlock(b, b);
            xorStep(b, static_cast<uint64_t>(n) * j + i);
            std::memcpy(a, b, 8);
            std::memcpy(r, b + 8, 8);
        }
    }
    std::memset(b, 0, sizeof b);
    return outputSizeIs(out, len + 8, log);
}

bool aesKeyUnwrap(const DataBuffer &kek, const DataBuffer &wrapped, DataBuffer &out, LogBase &log)
{
    _voCryptAes2 aes;
    uint32_t len = 0;
    if (!startWrap(aes, kek, wrapped, 16, out, log, len))
        return false;
    const uint32_t n = len / 8 - 1;
    unsigned char a[8];
    std::memcpy(a, wrapped.getData(), 8);
    if (!out.append(wrapped.getData() + 8, len - 8))
        return false;
    unsigned char b[16];
    if (n == 1) {
        // The single-block form: one decryption of the whole 16 bytes.
        std::memcpy(b, wrapped.getData(), 16);
        aes.decryptBlock(b, b);
        std::memcpy(a, b, 8);
        std::memcpy(out.getData(), b + 8, 8);
    }
    for (int j = 5; j >= 0 && n > 1; --j) {
        for (uint32_t i = n; i >= 1; --i) {
            unsigned char *r = out.getData() + 8 * (i - 1);
            std::memcpy(b, a, 8);
            xorStep(b, static_cast<uint64_t>(n) * static_cast<uint32_t>(j) + i);
            std::memcpy(b + 8, r, 8);
            aes.decryptBlock(b, b);
            std::memcpy(a, b, 8);
            std::memcpy(r, b + 8, 8);
        }
    }
    std::memset(b, 0, sizeof b);
    if (!outputSizeIs(out, n * 8, log))
        return false;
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
