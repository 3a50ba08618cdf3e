/*
 * Keeps one secret only as ciphertext, encrypting it with a key buffer the caller holds when
 * storing and decrypting it into a secure output when fetching. A store into an empty key buffer
 * first fills that buffer with 32 random bytes.
 */
#include "lib/crypto/SecureData.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/Aes.h"
#include "lib/crypto/GlobalRandom.h"

namespace vorlane {

voSecureData::voSecureData() { m_cipher.setSecure(true); }

voSecureData::~voSecureData() { m_cipher.secureClear(); }

bool voSecureData::setSecData(DataBuffer &key, const unsigned char *bytes, uint32_t n, LogBase &log)
{
    key.setSecure(true);
    // The generated key stays in the caller's buffer, so that same buffer must be passed unchanged
    // to every later fetch.
    if (key.getSize() == 0 && !GlobalRandom::genRandomBytes(32, key)) {
        log.logError("Failed to generate 32 random bytes.");
        return false;
    }
    // The old ciphertext is wiped before the null check, so storing nothing leaves the object
    // empty.
    m_cipher.secureClear();
    if (bytes == nullptr || n == 0)
        return true;
    const bool ok = _voCryptAes2::encryptWithKey(256, nullptr, key, bytes, n, m_cipher, log);
    if (!ok)
        m_cipher.secureClear();
    return ok;
}

bool voSecureData::setSecDataDb(DataBuffer &key, DataBuffer &data)
{
    data.setSecure(true);
    LogNull log;
    return setSecData(key, data.getData(), data.getSize(), log);
}

bool voSecureData::getSecData(DataBuffer &key, DataBuffer &out, LogBase &log)
{
    key.setSecure(true);
    out.setSecure(true);
    out.secureClear();
    if (m_cipher.getSize() == 0)
        return true;
    if (key.getSize() == 0)
        return false;
    return _voCryptAes2::decryptWithKey(256, nullptr, key, m_cipher.getData(), m_cipher.getSize(), out, log);
}

} // namespace vorlane
