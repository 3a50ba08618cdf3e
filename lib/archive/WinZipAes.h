// WinZip AES encryption of ZIP entries (method 99, extra field 0x9901) as a byte transform:
// PBKDF2-HMAC-SHA1 keys from the password and a per-entry salt, AES in counter mode with a
// little-endian counter, a 2-byte password verifier in front of the data and the first 10
// bytes of HMAC-SHA1 over the encrypted data behind it.
#pragma once

#include "lib/archive/ZipAesHmac.h"
#include "lib/core/VorlaneObject.h"
#include "lib/crypto/Aes.h"
#include "lib/runtime/DataTransform.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class XString;
class _voDataSource;
class _voOutput;

class WinZipAes : public DataTransform, public VorlaneObject {
public:
    static constexpr uint32_t kMacSize = 10;
    static constexpr uint32_t kVerifierSize = 2;
    static constexpr uint32_t kMaxPasswordBytes = 128;
    static constexpr uint32_t kIterations = 1000;

    // A new, unkeyed transform, or null when memory runs out.
    static WinZipAes *create();

    // Mode (1, 2, 3) and salt length (8, 12, 16) for the key bits: 192 and 256 choose the
    // larger keys, every other value AES-128.
    static int32_t modeForKeyBits(int32_t keyBits);
    static uint32_t saltLengthForMode(int32_t mode);

    // Decrypts in place after adding the encrypted bytes to the MAC; false for a null buffer.
    bool decodeInPlace(unsigned char *bytes, uint32_t n) override;
    // Encrypts in place, then adds the encrypted bytes to the MAC; false for a null buffer.
    bool encodeInPlace(unsigned char *bytes, uint32_t n) override;

    // Finishes the MAC and writes its 10 bytes (the transform is detached from the output first).
    bool writeMac(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose);
    // Finishes the MAC and compares it with the 10 stored bytes; a null pointer fails.
    bool verifyMac(const unsigned char *stored, LogBase &log);

private:
    WinZipAes() = default;
    friend bool fcrypt_init(WinZipAes &, int32_t, const unsigned char *, uint32_t, const unsigned char *,
                            unsigned char *, LogBase &);

    _voCryptAes2 m_aes;
    unsigned char m_counter[16] = {};
    unsigned char m_keyStream[16] = {};
    ZipAesHmac_Context m_hmac;
    uint32_t m_position = 16;
};

// Writes the salt (random) and then the password verifier to the output, keying the transform
// in between. The caller attaches the transform to the output only afterwards.
bool wzEncryptInit(WinZipAes &aes, XString &password, int32_t keyBits, _voOutput &output, ProgressMonitor *monitor,
                   LogBase &log);
// Reads the salt and the verifier from the source and keys the transform; a verifier that does
// not match sets wrongPassword and fails.
bool wzDecryptInit(WinZipAes &aes, _voDataSource &source, XString &password, int32_t keyBits,
                   ProgressMonitor *monitor, LogBase &log, bool &wrongPassword);
// Derives the keys for mode 1, 2 or 3 from at most 128 password bytes and the salt, keys the
// cipher and the MAC, and returns the 2-byte verifier.
bool fcrypt_init(WinZipAes &aes, int32_t mode, const unsigned char *password, uint32_t passwordLength,
                 const unsigned char *salt, unsigned char *verifierOut, LogBase &log);
// PBKDF2-HMAC-SHA1 of the password and salt into outLength bytes.
bool ZipAes_derive_key(const unsigned char *password, uint32_t passwordLength, const unsigned char *salt,
                       uint32_t saltLength, uint32_t iterations, unsigned char *out, uint32_t outLength, LogBase &log,
                       bool verbose);

} // namespace vorlane
