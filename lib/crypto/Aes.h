// AES (128-, 192- and 256-bit keys) as a cipher of the framework, with the pair of helpers
// that keep a buffer under AES-CBC with a key given as bytes or a pass phrase.
//
// The block operations use the AES instructions when the processor has them (checked at
// run time) and 32-bit table lookups otherwise; both give the same bytes.
#pragma once

#include <cstdint>

#include "lib/crypto/Cipher.h"
#include "lib/crypto/CipherHardware.h"

namespace vorlane {

class _voCryptAes2 : public _voCrypt {
public:
    _voCryptAes2();
    ~_voCryptAes2() override;

    bool cbcEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                    LogBase &log) override;
    bool initCrypt(bool encrypt, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log) override;
    void encryptBlock(const unsigned char *in, unsigned char *out) override;
    void decryptBlock(const unsigned char *in, unsigned char *out) override;

    // Encrypts (decrypts) the bytes under AES-CBC with PKCS#7 padding and a zero IV; the key
    // is the pass-phrase key when a pass phrase is given, else the key bytes.
    static bool encryptWithKey(int32_t keyBits, const char *passphrase, const DataBuffer &key,
                               const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    static bool decryptWithKey(int32_t keyBits, const char *passphrase, const DataBuffer &key,
                               const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);

    // Keys the cipher directly from bytes (16, 24 or 32); both directions.
    void setKey(const unsigned char *key, uint32_t keyBytes);
    int32_t getRounds() const { return m_rounds; }
    bool usesAesNi() const { return m_useNi; }
    bool usesWide() const { return m_useWide; }

protected:
    void encryptBlocks(const unsigned char *in, unsigned char *out, uint32_t blocks) override;
    void decryptBlocks(const unsigned char *in, unsigned char *out, uint32_t blocks) override;
    void cbcDecryptBlocks(unsigned char *chain, const unsigned char *in, unsigned char *out,
                          uint32_t blocks) override;
    void ctrKeyStreamXor(unsigned char *counter, const unsigned char *in, unsigned char *out,
                         uint32_t blocks) override;
    void gcmCtr32Xor(unsigned char *y, const unsigned char *in, unsigned char *out, uint32_t blocks) override;

public:
    // The round keys in the byte layout of the AES instructions (used by the GCM code).
    const unsigned char *niEncKeys() const { return m_niEnc; }

private:
    uint32_t m_encKeys[60];
    uint32_t m_decKeys[60];
    int32_t m_rounds = 14;
    bool m_useNi = false;
    bool m_useWide = false;
    alignas(16) unsigned char m_niEnc[15 * 16];
    alignas(16) unsigned char m_niDec[15 * 16];
};

} // namespace vorlane
