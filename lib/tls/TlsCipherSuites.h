// The built-in cipher-suite table of the TLS engine, in the order suites are offered, and the
// lookups over it. Codes in the rows:
//   key exchange 1 RSA, 3 DHE_RSA, 8 ECDHE_RSA, 10 ECDHE_ECDSA, 20 TLS 1.3;
//   cipher (the cipher factory's ids) 2 AES, 7 DES, 9 ARC4, 12 ChaCha20, 777 triple DES;
//   mode 0 CBC, 6 GCM, 7 ChaCha20-Poly1305, 99 stream;
//   hashes 1 SHA-1, 2 SHA-384, 5 MD5, 7 SHA-256 (a PRF hash of 0 acts as SHA-256).
#pragma once

#include <cstdint>

namespace vorlane {

struct TlsCipherSuiteInfo {
    uint16_t id;
    const char *name;
    int32_t keyExchange;
    int32_t cipher;
    int32_t mode;
    int32_t macHash;
    int32_t prfHash;
    int32_t macLen;
    int32_t keyLen;
    int32_t fixedIvLen;
    int32_t recordIvLen;
    int32_t tagLen;
    int32_t verifyDataLen;
};

class TlsSuites {
public:
    static constexpr int32_t kKexRsa = 1;
    static constexpr int32_t kKexDheRsa = 3;
    static constexpr int32_t kKexDheDss = 5;
    static constexpr int32_t kKexEcdheRsa = 8;
    static constexpr int32_t kKexEcdheEcdsa = 10;
    static constexpr int32_t kKexTls13 = 20;

    static constexpr int32_t kModeCbc = 0;
    static constexpr int32_t kModeGcm = 6;
    static constexpr int32_t kModeChaChaPoly = 7;
    static constexpr int32_t kModeStream = 99;

    // Rows in preference order; the row after the last has id 0 ("TLS_NULL_WITH_NULL_NULL").
    static const TlsCipherSuiteInfo *table();
    static uint32_t count();
    // The null row: what an engine holds before a suite is chosen.
    static const TlsCipherSuiteInfo &nullSuite();
    static const TlsCipherSuiteInfo *findById(uint16_t id);
    // Exact name, already upper-cased and trimmed by the caller.
    static const TlsCipherSuiteInfo *findByName(const char *name);

    static bool isDhe(int32_t keyExchange) { return keyExchange == kKexDheRsa || keyExchange == kKexDheDss; }
    static bool isEcdhe(int32_t keyExchange)
    {
        return keyExchange == kKexEcdheRsa || keyExchange == kKexEcdheEcdsa;
    }
    static bool isAead(const TlsCipherSuiteInfo &s) { return s.mode == kModeGcm || s.mode == kModeChaChaPoly; }
    // The TLS 1.2 PRF / TLS 1.3 HKDF hash id: SHA-384 for PRF hash 2, SHA-256 otherwise.
    static int32_t prfHashId(const TlsCipherSuiteInfo &s);
    // Ciphers that stay off unless a setting names them: ARC4 and single DES.
    static bool isWeakCipher(const TlsCipherSuiteInfo &s) { return s.cipher == 9 || s.cipher == 7; }
};

} // namespace vorlane
