// Blowfish as a cipher of the framework: `_voCryptBlowfish` (id 6) reads the block halves
// big-endian as published; `_voCryptOldBlowfish` (id 3) reads them little-endian and always
// runs in ECB.
#pragma once

#include <cstdint>

#include "lib/crypto/Cipher.h"

namespace vorlane {

class _voCryptBlowfishBase : public _voCrypt {
public:
    ~_voCryptBlowfishBase() override;
    bool initCrypt(bool encrypt, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log) override;
    void encryptBlock(const unsigned char *in, unsigned char *out) override;
    void decryptBlock(const unsigned char *in, unsigned char *out) override;

    // Encrypts or decrypts the word pair in place with the current tables.
    void encryptWords(uint32_t &l, uint32_t &r) const;
    void decryptWords(uint32_t &l, uint32_t &r) const;

protected:
    _voCryptBlowfishBase(int32_t id, const char *name, bool bigEndianHalves, bool loadsCounter);

private:
    uint32_t *m_p = nullptr; // 18 words
    uint32_t *m_s = nullptr; // 4 x 256 words
    bool m_bigEndianHalves;
    bool m_loadsCounter;
};

class _voCryptBlowfish : public _voCryptBlowfishBase {
public:
    _voCryptBlowfish() : _voCryptBlowfishBase(kCryptBlowfish, "blowfish2", true, true) {}
};

class _voCryptOldBlowfish : public _voCryptBlowfishBase {
public:
    _voCryptOldBlowfish() : _voCryptBlowfishBase(kCryptOldBlowfish, "blowfish", false, false) {}
};

// The initial tables for the bcrypt key derivation: 18 words (72 bytes) and 1024 words.
const uint32_t *blowfishInitialP();
const uint32_t *blowfishInitialS();

} // namespace vorlane
