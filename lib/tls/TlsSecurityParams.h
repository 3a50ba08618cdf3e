// The cipher state of one direction of a TLS connection: suite row, keys, fixed IV, the 64-bit
// sequence number and the cipher object with its context. It protects (seal) and unprotects
// (open) one record fragment for every record form the engine speaks: TLS 1.3 AEAD, TLS 1.2
// GCM and ChaCha20-Poly1305, CBC with MAC-then-encrypt or encrypt-then-MAC, and stream ciphers.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/SymSettings.h"
#include "lib/tls/TlsCipherSuites.h"

#include <cstdint>
#include <memory>

namespace vorlane {

class LogBase;

class TlsSecurityParams {
public:
    TlsSecurityParams();
    ~TlsSecurityParams();
    TlsSecurityParams(const TlsSecurityParams &) = delete;
    TlsSecurityParams &operator=(const TlsSecurityParams &) = delete;

    // Keys this state. iv is the key block's IV (TLS 1.0 CBC), the 4-byte GCM salt, or the
    // 12-byte AEAD IV (ChaCha20-Poly1305 and TLS 1.3). minorVersion is the negotiated one.
    bool install(const TlsCipherSuiteInfo &suite, bool encrypt, int minorVersion, const DataBuffer &macKey,
                 const DataBuffer &key, const DataBuffer &iv, LogBase &log);

    // Back to the state of a new object: keys wiped, no cipher. The cipher context (a large
    // block) stays for the next install.
    void reset();

    bool isActive() const { return m_active; }
    const TlsCipherSuiteInfo &suite() const { return m_suite; }

    // Appends the protected fragment of one record (header not included) to out.
    bool seal(uint8_t contentType, uint8_t major, uint8_t minor, const unsigned char *data, uint32_t n,
              DataBuffer &out, LogBase &log);
    // Replaces payload by its plaintext. header is the record's 5 bytes as received; in TLS 1.3
    // contentType takes the inner type. False with the alert to send (20 or 47).
    bool open(const unsigned char header[5], uint8_t &contentType, DataBuffer &payload, int &alert, LogBase &log);

    uint64_t m_seq = 0;
    // RFC 7366, negotiated for CBC suites.
    bool m_encryptThenMac = false;

private:
    void clearKeys();
    bool aeadNonce(const unsigned char *explicitPart, unsigned char nonce[12]) const;
    void macHeader(uint8_t type, uint8_t major, uint8_t minor, uint32_t len, unsigned char out[13]) const;
    bool computeMac(const unsigned char header[13], const unsigned char *a, uint32_t aLen, const unsigned char *b,
                    uint32_t bLen, unsigned char *mac, LogBase &log) const;
    bool openAead(const unsigned char header[5], uint8_t &contentType, DataBuffer &payload, int &alert,
                  LogBase &log);
    bool openCbcOrStream(const unsigned char header[5], DataBuffer &payload, int &alert, LogBase &log);

    TlsCipherSuiteInfo m_suite;
    bool m_active = false;
    bool m_encrypt = false;
    bool m_tls13 = false;
    int m_minor = 3;
    DataBuffer m_macKey;
    DataBuffer m_fixedIv;
    _voCrypt *m_cipher = nullptr;
    _voSymSettings m_sym;
    // Made by the first install and reused by later ones: a context is large, and a
    // connection rekeys several times per handshake.
    std::unique_ptr<_voCryptContext> m_ctx;
    DataBuffer m_work;
    // Scratch of the record MAC (m_work may hold the record meanwhile).
    DataBuffer m_macInput;
};

} // namespace vorlane
