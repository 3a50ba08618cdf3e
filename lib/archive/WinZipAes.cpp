/*
 * WinZip AES encryption of ZIP entry data, set up once per entry and then applied as a byte
 * transform. fcrypt_init derives the cipher key, the MAC key and the 2-byte verifier from one
 * PBKDF2-HMAC-SHA1 output and keys the WinZipAes object. wzEncryptInit writes a random salt and
 * the verifier ahead of the data, while wzDecryptInit reads both back and compares the verifier.
 * encodeInPlace and decodeInPlace then run AES in counter mode and feed the HMAC with the
 * ciphertext. Once all the data has passed through, writeMac or verifyMac finishes the HMAC.
 */
#include "lib/archive/WinZipAes.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/PasswordKdf.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Exactly n bytes from the source, or false.
bool readAesExactly(_voDataSource &source, unsigned char *buffer, uint32_t n, ProgressMonitor *monitor, LogBase &log)
{
    _voIoParams io(monitor);
    uint32_t got = 0;
    // A read may return fewer bytes than asked, so this loops; a read of zero bytes fails only
    // when the source reports its end.
    while (got < n) {
        uint32_t count = 0;
        bool end = false;
        if (!source.readChunkTracked(buffer + got, n - got, count, end, io, 0, log))
            return false;
        got += count;
        if (count == 0 && (end || source.atEnd()))
            return false;
    }
    return true;
}

} // namespace

WinZipAes *WinZipAes::create() { return new (std::nothrow) WinZipAes(); }

int32_t WinZipAes::modeForKeyBits(int32_t keyBits)
{
    if (keyBits == 192)
        return 2;
    if (keyBits == 256)
        return 3;
    return 1;
}

// Any mode other than 2 or 3 gets the 8-byte salt of AES-128.
uint32_t WinZipAes::saltLengthForMode(int32_t mode) { return mode == 2 ? 12 : mode == 3 ? 16 : 8; }

bool WinZipAes::decodeInPlace(unsigned char *bytes, uint32_t n)
{
    if (bytes == nullptr)
        return false;
    // The MAC covers ciphertext, so decoding adds the bytes before decrypting and encoding adds
    // them after encrypting; counter, key stream and position are kept in the object across calls.
    m_hmac.addData(bytes, n);
    m_aes.ctrTransformLe(bytes, n, m_counter, 8, m_keyStream, &m_position);
    return true;
}

bool WinZipAes::encodeInPlace(unsigned char *bytes, uint32_t n)
{
    if (bytes == nullptr)
        return false;
    m_aes.ctrTransformLe(bytes, n, m_counter, 8, m_keyStream, &m_position);
    m_hmac.addData(bytes, n);
    return true;
}

bool WinZipAes::writeMac(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    unsigned char mac[kMacSize];
    m_hmac.finish(mac, kMacSize);
    if (verbose)
        log.logDataHex("wzAesMAC", mac, kMacSize);
    return output.writeBytesPM(mac, kMacSize, monitor, log);
}

bool WinZipAes::verifyMac(const unsigned char *stored, LogBase &log)
{
    if (stored == nullptr)
        return false;
    unsigned char mac[kMacSize];
    m_hmac.finish(mac, kMacSize);
    // Every byte is compared, wherever the first difference lies.
    unsigned char diff = 0;
    for (uint32_t i = 0; i < kMacSize; ++i)
        diff |= static_cast<unsigned char>(mac[i] ^ stored[i]);
    if (diff != 0) {
        log.logError("WZ AES authentication code mismatch.");
        return false;
    }
    return true;
}

bool ZipAes_derive_key(const unsigned char *password, uint32_t passwordLength, const unsigned char *salt,
                       uint32_t saltLength, uint32_t iterations, unsigned char *out, uint32_t outLength, LogBase &log,
                       bool verbose)
{
    // The password and the derived keys stay out of the log; lengths and salt are public.
    if (verbose) {
        LogContextExitor ctx(log, "ZipAes_derive_key");
        log.logDataUInt32("pwd_len", passwordLength);
        log.logDataHex("salt", salt, saltLength);
        log.logDataUInt32("salt_len", saltLength);
        log.logDataUInt32("key_len", outLength);
    }
    DataBuffer pwd, saltDb, derived;
    // The password buffer is marked secure; the salt is public.
    pwd.setSecure(true);
    if (!pwd.append(password, passwordLength) || !saltDb.append(salt, saltLength))
        return false;
    // The library's own PBKDF2 logs nothing of its inputs; keep its context out of this log too.
    LogNull quiet;
    // Anything but exactly outLength derived bytes fails, and out is then left untouched.
    if (!Pbkdf2_bin(pwd, "sha1", saltDb, iterations, outLength, derived, quiet) || derived.getSize() != outLength)
        return false;
    std::memcpy(out, derived.getData(), outLength);
    return true;
}

bool fcrypt_init(WinZipAes &aes, int32_t mode, const unsigned char *password, uint32_t passwordLength,
                 const unsigned char *salt, unsigned char *verifierOut, LogBase &log)
{
    const bool verbose = log.isVerbose();
    if (passwordLength > WinZipAes::kMaxPasswordBytes) {
        if (verbose)
            log.logError("Password too long");
        return false;
    }
    if (mode < 1 || mode > 3) {
        if (verbose)
            log.logError("Bad mode");
        return false;
    }
    // 16, 24 or 32 key bytes for modes 1, 2, 3. The derived material holds the AES key, then the
    // HMAC key, then the verifier: 34 bytes for mode 1 and 66, the whole array, for mode 3.
    const uint32_t keyLength = 8u + 8u * static_cast<uint32_t>(mode);
    if (verbose) {
        LogContextExitor ctx(log, "fcrypt_init");
        log.logDataInt("mode", mode);
        log.logDataUInt32("key_length", keyLength);
    }
    unsigned char material[2 * 32 + 2];
    const uint32_t materialLength = 2 * keyLength + WinZipAes::kVerifierSize;
    if (!ZipAes_derive_key(password, passwordLength, salt, WinZipAes::saltLengthForMode(mode),
                           WinZipAes::kIterations, material, materialLength, log, verbose)) {
        // The key material is wiped on both the failure and the success path.
        std::memset(material, 0, sizeof(material));
        return false;
    }
    aes.m_aes.setKey(material, keyLength);
    // Counter, key stream and position return to the values a new object has, so every init
    // restarts the counter stream.
    std::memset(aes.m_counter, 0, sizeof(aes.m_counter));
    std::memset(aes.m_keyStream, 0, sizeof(aes.m_keyStream));
    aes.m_position = 16;
    aes.m_hmac.reset();
    aes.m_hmac.addKey(material + keyLength, keyLength);
    verifierOut[0] = material[2 * keyLength];
    verifierOut[1] = material[2 * keyLength + 1];
    std::memset(material, 0, sizeof(material));
    return true;
}

bool wzEncryptInit(WinZipAes &aes, XString &password, int32_t keyBits, _voOutput &output, ProgressMonitor *monitor,
                   LogBase &log)
{
    const bool verbose = log.isVerbose();
    const int32_t mode = WinZipAes::modeForKeyBits(keyBits);
    const uint32_t saltLength = WinZipAes::saltLengthForMode(mode);
    unsigned char salt[16];
    // Sixteen random bytes are always drawn; only the first saltLength are written and used for
    // the key.
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t r = GlobalRandom::nextUint32();
        for (uint32_t k = 0; k < 4; ++k)
            salt[4 * i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    // The key is derived from the ANSI bytes of the password; a password that cannot be converted
    // fails before anything is written.
    const char *pwd = password.getAnsi();
    if (pwd == nullptr)
        return false;
    if (verbose) {
        LogContextExitor ctx(log, "wzEncryptInit");
        log.logDataInt64("aesSaltLoc", output.getPosition());
    }
    // The stream layout puts the salt first and the verifier after it, both ahead of the encrypted
    // data.
    if (!output.writeBytesPM(salt, saltLength, monitor, log)) {
        log.logError("Failed to write WZ AES salt to output.");
        return false;
    }
    unsigned char verifier[WinZipAes::kVerifierSize];
    if (!fcrypt_init(aes, mode, reinterpret_cast<const unsigned char *>(pwd), password.sizeAnsi(), salt, verifier,
                     log)) {
        log.logError("WinZip AES encrypt initialization failed");
        return false;
    }
    if (verbose)
        log.logDataHex("aesVerificationBytes", verifier, sizeof(verifier));
    return output.writeBytesPM(verifier, sizeof(verifier), monitor, log);
}

bool wzDecryptInit(WinZipAes &aes, _voDataSource &source, XString &password, int32_t keyBits,
                   ProgressMonitor *monitor, LogBase &log, bool &wrongPassword)
{
    // Only a verifier mismatch sets this; read or derivation failures leave it false.
    wrongPassword = false;
    const bool verbose = log.isVerbose();
    const int32_t mode = WinZipAes::modeForKeyBits(keyBits);
    const uint32_t saltLength = WinZipAes::saltLengthForMode(mode);
    if (verbose) {
        LogContextExitor ctx(log, "wzDecryptInit");
        log.logDataInt("mode", mode);
        log.logDataUInt32("saltSize", saltLength);
    }
    unsigned char salt[16];
    // The salt must be read before the keys can be derived, and the stored verifier follows it in
    // the stream.
    if (!readAesExactly(source, salt, saltLength, monitor, log)) {
        log.logError("Failed to read salt value for AES decryption");
        return false;
    }
    const char *pwd = password.getAnsi();
    if (pwd == nullptr)
        return false;
    unsigned char expected[WinZipAes::kVerifierSize];
    if (!fcrypt_init(aes, mode, reinterpret_cast<const unsigned char *>(pwd), password.sizeAnsi(), salt, expected,
                     log)) {
        log.logError("WinZip AES decrypt initialization failed");
        return false;
    }
    unsigned char stored[WinZipAes::kVerifierSize];
    if (!readAesExactly(source, stored, sizeof(stored), monitor, log)) {
        log.logError("Failed to read pwd verification for AES decryption");
        return false;
    }
    if (verbose)
        log.logDataHex("aesVerificationBytes", stored, sizeof(stored));
    if (stored[0] != expected[0] || stored[1] != expected[1]) {
        log.logError("Invalid password for WinZip AES decryption;");
        wrongPassword = true;
        return false;
    }
    return true;
}

} // namespace vorlane
