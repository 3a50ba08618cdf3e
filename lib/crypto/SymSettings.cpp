/*
 * Setters for the symmetric settings and the pass-phrase key derivation they use. setKeyLength
 * rounds a requested key size to one the named algorithm accepts. The IV is kept as exactly 16
 * bytes, zero-padded or cut, while m_ivLength remembers the length the caller gave. Key and IV
 * buffers are marked secure from construction, and each setter clears the old contents before
 * appending. passphraseToKey32 builds a 32-byte key from two MD5 digests, one of the raw pass
 * phrase and one of its Base64 text.
 */
#include "lib/crypto/SymSettings.h"

#include <cstring>

#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/Md5.h"

namespace vorlane {

_voSymSettings::_voSymSettings()
{
    m_key.setSecure(true);
    m_iv.setSecure(true);
    std::memset(m_xtsKey2, 0, sizeof m_xtsKey2);
    std::memset(m_xtsTweak, 0, sizeof m_xtsTweak);
}

_voSymSettings::~_voSymSettings()
{
    secureWipe(m_xtsKey2, sizeof m_xtsKey2);
}

int32_t _voSymSettings::setKeyLength(int32_t bits, int32_t id)
{
    switch (id) {
    case kCryptAes:
    case kCryptTwofish:
        // Rounds up to the next permitted size and caps at 256: for example 100 → 128, 160 → 192
        // and 300 → 256.
        bits = bits <= 128 ? 128 : (bits <= 192 ? 192 : 256);
        break;
    case kCryptOldBlowfish:
    case kCryptBlowfish:
        if (bits > 448)
            bits = 448;
        // Cuts to a whole number of bytes within 32..448 bits: 100 → 96, and 20 → 16, which the
        // next step then lifts to 32.
        bits -= bits % 8;
        if (bits < 32)
            bits = 32;
        break;
    case kCryptDes:
    case kCryptTripleDes:
        // 100 → 56, 150 → 112, 200 → 168.
        bits = bits < 112 ? 56 : (bits < 168 ? 112 : 168);
        break;
    default:
        break;
    }
    m_keyLength = bits;
    return bits;
}

void _voSymSettings::setIvBytes(const unsigned char *iv, uint32_t n)
{
    m_iv.secureClear();
    // The length is recorded even for a null IV, in which case m_iv stays empty.
    m_ivLength = n;
    if (iv == nullptr)
        return;
    // A longer IV keeps only its first 16 bytes, while m_ivLength still holds n; a 12-byte IV
    // becomes those 12 bytes plus 4 zero bytes.
    if (n >= 16) {
        m_iv.append(iv, 16);
    } else {
        m_iv.append(iv, n);
        m_iv.appendCharN(0, 16 - n);
    }
}

void _voSymSettings::setIv(const DataBuffer &iv) { setIvBytes(iv.getData(), iv.getSize()); }

const unsigned char *_voSymSettings::getIvPadded(uint32_t n)
{
    if (n < 2)
        return nullptr;
    // The IV only grows here: with 16 bytes stored, n = 8 returns the data unchanged, and n = 20
    // appends 4 zero bytes.
    if (m_iv.getSize() < n && !m_iv.appendCharN(0, n - m_iv.getSize()))
        return nullptr;
    return m_iv.getData();
}

void _voSymSettings::setKeyBytes(const unsigned char *key, uint32_t n)
{
    m_key.secureClear();
    m_key.append(key, n);
}

void _voSymSettings::setKeyFromPassphrase(const char *passphrase)
{
    DataBuffer pw;
    pw.setSecure(true);
    if (passphrase != nullptr)
        pw.append(passphrase, static_cast<uint32_t>(std::strlen(passphrase)));
    // A null pass phrase leaves pw empty, so the key becomes the digests of empty input.
    passphraseToKey32(pw, m_key);
}

} // namespace vorlane

namespace vorlane {

void passphraseToKey32(const DataBuffer &passphrase, DataBuffer &out)
{
    out.secureClear();
    unsigned char digest[32];
    // The first 16 bytes are the MD5 of the raw pass phrase; the second 16 bytes are the MD5 of
    // its Base64 text.
    _voMd5::digestOf(passphrase.getData(), passphrase.getSize(), digest);
    StringBuffer b64;
    b64.setSecure(true);
    b64.appendBase64(passphrase.getData(), passphrase.getSize());
    _voMd5::digestOf(b64.getString(), b64.getSize(), digest + 16);
    b64.secureClear();
    out.append(digest, 32);
    // Wipes the stack copy now that the key lives in out.
    secureWipe(digest, 32);
}

} // namespace vorlane
