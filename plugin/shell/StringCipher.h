// The keyed string cipher of stored settings (RC4 under the MD5 of a pass phrase, cipher bytes
// kept as base64 text), the plug-in's base64 codec, and MD5 digests in hexadecimal.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkString.h"

namespace vorlane {
class _voMd5;
}

// Enciphers and deciphers texts under a pass phrase. Narrow texts are taken as their bytes in the
// ANSI code page, wide texts as their UTF-16 little-endian bytes; no terminator is enciphered.
class CCryptString {
public:
    CCryptString();
    virtual ~CCryptString() = default;

    bool IsReady() const { return m_ready != 0; }

    bool EncryptToBase64A(const char *plain, CStringA &base64, const char *passPhrase);
    bool EncryptToBase64W(const char16_t *plain, CStringW &base64, const char16_t *passPhrase);
    bool DecryptBase64A(const char *base64, CStringA &plain, const char *passPhrase);
    bool DecryptBase64W(const char16_t *base64, CStringW &plain, const char16_t *passPhrase);
    // DecryptBase64A for a text stored enciphered, which the cipher keeps without a check value:
    // false (plain empty) when what comes out cannot be that text, the mark of another pass
    // phrase: a zero byte before its end, a control character, or (where narrow text is UTF-8)
    // bytes that are not UTF-8. Random bytes pass rarely, and the shorter the text the likelier.
    bool DecryptStoredTextA(const char *base64, CStringA &plain, const char *passPhrase);
    // The older stored form: raw cipher bytes up to the first zero byte. The buffer holds at
    // least twice the input length plus two bytes.
    bool DecryptA(const char *cipherText, char *plainBuffer, const char *passPhrase);

    // The cipher primitive: capacity is the output room in, the cipher length out; false when the
    // room is too small.
    bool EncryptBytesA(const char *plain, unsigned char *out, uint32_t &capacity, const char *passPhrase);
    bool EncryptBytesW(const char16_t *plain, unsigned char *out, uint32_t &capacity, const char16_t *passPhrase);
    // The decipher primitive: the output (at least 2 * count + 2 bytes) receives the plain text up to
    // its first zero byte (narrow) or zero character (wide), terminated.
    bool DecryptBytesA(const unsigned char *cipher, uint32_t count, char *out, const char *passPhrase);
    bool DecryptBytesW(const unsigned char *cipher, uint32_t count, char16_t *out, const char16_t *passPhrase);

private:
    int m_ready = 1;
};

// Holds one MD5 context for a digest of a text or a file.
class CZKQMD5 {
public:
    CZKQMD5();
    virtual ~CZKQMD5();
    CZKQMD5(const CZKQMD5 &) = delete;
    CZKQMD5 &operator=(const CZKQMD5 &) = delete;

    bool IsValid() const { return m_md5 != nullptr; }
    void Begin();
    void Update(const void *data, uint32_t length);
    void Final(unsigned char digest[16]);

private:
    vorlane::_voMd5 *m_md5;
};

// Base64 flags: no "=" padding; no line breaks (otherwise CR LF after every 76 characters).
constexpr int kBase64NoPadding = 1;
constexpr int kBase64NoLineBreaks = 2;

// Characters (line breaks included) that Base64Encode writes for count bytes.
uint32_t Base64EncodedLength(uint32_t count, int flags);
// Standard base64 into the caller's buffer (no terminator); 0 for null pointers, else 1.
int Base64Encode(const unsigned char *data, uint32_t count, char *out, uint32_t *outLength, int flags);
// Decodes, skipping every character outside the alphabet; the buffer holds at least
// three quarters of the text length plus three bytes. 0 for null pointers, else 1.
int Base64Decode(const char *text, uint32_t length, unsigned char *out, uint32_t *count);

bool MD5HexOfString(const char *text, CStringA &hex);
void MD5ToHex(const unsigned char digest[16], CStringA &hex, bool upperCase);
