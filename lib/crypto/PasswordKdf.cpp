/*
 * Derives keys from passwords with PBKDF1 and PBKDF2, and builds PBES1 decryption, PBES2
 * encryption and decryption, and an MD5-based triple-DES decryption on top of them. Each scheme
 * first derives its key and IV bytes, then hands them to runCbc. runCbc creates a cipher from the
 * framework by algorithm id, fills a settings object and runs the whole buffer through it. Pbkdf2
 * wraps the text password in a buffer for Pbkdf2_bin, and pbes2Decrypt and pbes2Encrypt share one
 * body that only switches the direction and the error text. Derived bytes sit in buffers marked
 * secure, and the stack arrays that hold them are zeroed before return.
 */
#include "lib/crypto/PasswordKdf.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/Md5.h"
#include "lib/crypto/SymSettings.h"

#include <cstring>
#include <memory>

namespace vorlane {

namespace {

// Falls back to SHA-1 when the name gives no id above zero or names an algorithm that is not
// available, so every caller gets a hash id back.
int hashIdOrSha1(const char *hashName)
{
    int id = _voHash::hashIdFromName(hashName);
    return id > 0 && _voHash::hasAlgorithm(id) ? id : _voHash::kSha1;
}

// A null password counts as empty, giving length 0 instead of calling strlen on null.
uint32_t textLength(const char *text) { return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0; }

// Runs a CBC cipher with PKCS #7 padding over the input; the cipher and settings live only
// for this call.
bool runCbc(bool encrypt, int32_t algorithmId, int32_t keyBits, int32_t rc2EffectiveBits, const unsigned char *key,
            uint32_t keyLength, const unsigned char *iv, uint32_t ivLength, const DataBuffer &input, DataBuffer &out,
            const char *noCipherMessage, LogBase &log)
{
    // The unique_ptr frees the cipher on every return path, including a failed encrypt or decrypt.
    std::unique_ptr<_voCrypt> cipher(_voCrypt::createNewCrypt(algorithmId));
    if (!cipher) {
        log.logError(noCipherMessage);
        return false;
    }
    _voSymSettings settings;
    settings.m_cipherMode = 0;
    settings.m_paddingScheme = 0;
    settings.setKeyLength(keyBits, algorithmId);
    settings.m_rc2EffectiveBits = static_cast<uint32_t>(rc2EffectiveBits);
    settings.setKeyBytes(key, keyLength);
    settings.setIvBytes(iv, ivLength);
    DataBuffer copy; // the drivers may pad the input in place; the caller's stays untouched
    copy.setSecure(true);
    copy.appendDb(input);
    return encrypt ? cipher->encryptAll(settings, copy, out, log) : cipher->decryptAll(settings, copy, out, log);
}

} // namespace

bool Pbkdf2_bin(const DataBuffer &password, const char *hashName, const DataBuffer &salt, uint32_t iterations,
                uint32_t keyLength, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "Pbkdf2_bin");
    out.clear();
    out.setSecure(true);
    int id = hashIdOrSha1(hashName);
    uint32_t hLen = _voHash::hashLength(id);
    // A zero key length, or a hash with no digest length, leaves out empty and still reports
    // success.
    if (keyLength == 0 || hLen == 0)
        return true;
    DataBuffer block;
    block.setSecure(true);
    unsigned char u[_voHash::kMaxDigestLength];
    unsigned char t[_voHash::kMaxDigestLength];
    // Ceiling division: for keyLength 32 with SHA-1 (hLen 20), blocks is 2, giving 40 bytes that
    // the final shorten trims by 8 to 32.
    uint32_t blocks = (keyLength + hLen - 1) / hLen;
    for (uint32_t i = 1; i <= blocks; ++i) {
        block.clear();
        block.appendDb(salt);
        // The block index goes in as a 4-byte big-endian counter starting at 1, so block 1 hashes
        // salt || 00 00 00 01.
        block.appendUint32Be(i);
        // U1 = HMAC(password, salt || i), with the password as the HMAC key.
        Hmac::doHmac(block.getData(), block.getSize(), password.getData(), password.getSize(), id, u, log);
        std::memcpy(t, u, hLen);
        // Iteration counts of 0 and 1 both skip this loop, so T is just U1.
        for (uint32_t j = 2; j <= iterations; ++j) {
            // Each further U is the HMAC of the previous U, and T keeps the XOR of all of them.
            Hmac::doHmac(u, hLen, password.getData(), password.getSize(), id, u, log);
            for (uint32_t k = 0; k < hLen; ++k)
                t[k] ^= u[k];
        }
        out.append(t, hLen);
    }
    // Drops the surplus bytes of the last block; this is zero when keyLength is a multiple of
    // hLen.
    out.shorten(blocks * hLen - keyLength);
    // Clears the intermediate digests from the stack.
    std::memset(u, 0, sizeof(u));
    std::memset(t, 0, sizeof(t));
    return true;
}

bool Pbkdf2(const char *password, const char *hashName, const DataBuffer &salt, uint32_t iterations,
            uint32_t keyLength, DataBuffer &out, LogBase &log)
{
    DataBuffer pw;
    pw.setSecure(true);
    // The password's bytes go in as stored, without a terminator.
    pw.append(password, textLength(password));
    return Pbkdf2_bin(pw, hashName, salt, iterations, keyLength, out, log);
}

bool Pbkdf1(const char *password, const char *hashName, const DataBuffer &salt, int32_t iterations,
            uint32_t keyLength, DataBuffer &out)
{
    out.clear();
    out.setSecure(true);
    int id = hashIdOrSha1(hashName);
    DataBuffer input;
    input.setSecure(true);
    input.append(password, textLength(password));
    input.appendDb(salt);
    // T1 = H(password || salt).
    _voHash::hashToBuffer(input.getData(), input.getSize(), id, out);
    // Each further round hashes only the previous digest; out is copied into input before it is
    // cleared because it feeds the next round. Counts of 1 or less keep the single first hash.
    for (int32_t i = 2; i <= iterations; ++i) {
        input.clear();
        input.appendDb(out);
        out.clear();
        _voHash::hashToBuffer(input.getData(), input.getSize(), id, out);
    }
    // Keeps the leading keyLength bytes; SHA-1 with keyLength 16 drops the last 4 of 20.
    if (out.getSize() > keyLength)
        out.shorten(out.getSize() - keyLength);
    return true;
}

bool pbes1Decrypt(const char *password, const char *hashName, int32_t algorithmId, const DataBuffer &salt,
                  int32_t iterations, const DataBuffer &encrypted, DataBuffer &out, LogBase &log)
{
    out.clear();
    DataBuffer dk;
    // Sixteen bytes: the first 8 become the key and the next 8 the IV, as passed to runCbc below.
    Pbkdf1(password, hashName, salt, iterations, 16, dk);
    if (dk.getSize() < 16) {
        log.logError("Encryption algorithm ID is invalid for PBES1 decrypt");
        return false;
    }
    const bool rc2 = algorithmId == 8;
    if (algorithmId != 7 && !rc2) {
        log.logError("Encryption algorithm ID is invalid for PBES1 decrypt");
        return false;
    }
    // Id 8 runs with a 64-bit key length and 64 effective bits, id 7 with 56; both take 8 key
    // bytes and an 8-byte IV from dk.
    return runCbc(false, algorithmId, rc2 ? 64 : 56, 64, dk.getData(), 8, dk.getData() + 8, 8, encrypted, out,
                  "Encryption algorithm ID is invalid for PBES1 decrypt", log);
}

namespace {

bool pbes2(bool encrypt, const char *password, const char *hashName, int32_t algorithmId, int32_t keyBits,
           int32_t rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
           const DataBuffer &input, DataBuffer &out, LogBase &log)
{
    out.clear();
    DataBuffer dk;
    // Derives keyBits / 8 key bytes, so 256 bits gives 32; runCbc then receives dk's actual size.
    Pbkdf2(password, hashName, salt, iterations, static_cast<uint32_t>(keyBits) / 8, dk, log);
    // The IV comes from the caller unchanged, with its own size.
    return runCbc(encrypt, algorithmId, keyBits, rc2EffectiveBits, dk.getData(), dk.getSize(), iv.getData(),
                  iv.getSize(), input, out,
                  encrypt ? "Encryption algorithm ID is invalid for PBES2 encrypt"
                          : "Encryption algorithm ID is invalid for PBES2 decrypt",
                  log);
}

} // namespace

bool pbes2Decrypt(const char *password, const char *hashName, int32_t algorithmId, int32_t keyBits,
                  int32_t rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
                  const DataBuffer &encrypted, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "pbes2Decrypt");
    return pbes2(false, password, hashName, algorithmId, keyBits, rc2EffectiveBits, salt, iterations, iv, encrypted,
                 out, log);
}

bool pbes2Encrypt(const char *password, const char *hashName, int32_t algorithmId, int32_t keyBits,
                  int32_t rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
                  const DataBuffer &plain, DataBuffer &out, LogBase &log)
{
    // Unlike pbes2Decrypt, this opens no log context of its own.
    return pbes2(true, password, hashName, algorithmId, keyBits, rc2EffectiveBits, salt, iterations, iv, plain, out,
                 log);
}

bool PBEWithMD5AndTripleDES_decrypt(const char *password, const DataBuffer &salt, int32_t iterations,
                                    const DataBuffer &encrypted, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "PBEWithMD5AndTripleDES_decrypt");
    out.clear();
    // Only an 8-byte salt is accepted; it splits into two 4-byte halves, one per 16-byte derived
    // block.
    if (salt.getSize() != 8) {
        log.logError("Salt must be 8 bytes.");
        return false;
    }
    if (iterations < 1) {
        // No hashing would take place and the key would hold undefined bytes.
        log.logError("Iteration count must be at least 1.");
        return false;
    }
    unsigned char s[8];
    std::memcpy(s, salt.getData(), 8);
    if (std::memcmp(s, s + 4, 4) == 0) {
        unsigned char first[4] = {s[3], s[0], s[1], s[3]};
        std::memcpy(s, first, 4);
    }
    uint32_t pwLength = textLength(password);
    unsigned char block[32];
    DataBuffer input;
    input.setSecure(true);
    // Each half derives one 16-byte block: round 1 hashes the 4 salt bytes followed by the
    // password, and every later round hashes the 16-byte digest followed by the password.
    for (int half = 0; half < 2; ++half) {
        unsigned char d[16];
        uint32_t dLength = 4;
        std::memcpy(d, s + 4 * half, 4);
        for (int32_t i = 0; i < iterations; ++i) {
            input.clear();
            input.append(d, dLength);
            input.append(password, pwLength);
            _voMd5::digestOf(input.getData(), input.getSize(), d);
            dLength = 16;
        }
        // Half 0 fills bytes 0 to 15 of block, and half 1 fills bytes 16 to 31.
        std::memcpy(block + 16 * half, d, 16);
        std::memset(d, 0, sizeof(d));
    }
    // Bytes 0 to 23 are the key for cipher id 7 with 192 key bits, and bytes 24 to 31 are the IV.
    bool ok = runCbc(false, 7, 192, 0, block, 24, block + 24, 8, encrypted, out,
                     "Encryption algorithm ID is invalid for PBES1 decrypt", log);
    // The 32-byte key block is zeroed whether or not decryption succeeded.
    std::memset(block, 0, sizeof(block));
    return ok;
}

} // namespace vorlane
