// Checking and making the signatures of a TLS handshake (ServerKeyExchange, CertificateVerify)
// by signature scheme: RSA PKCS#1 v1.5, RSA-PSS, ECDSA and Ed25519.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class _voPublicKey;

class TlsSignatureCheck {
public:
    // The hash id of a scheme (0x0401 ... 0x0806, 0x0809 ... 0x080B); 0 for Ed25519; -1 unknown.
    static int schemeHash(uint16_t scheme);
    // Verifies the signature of message (unhashed) under a TLS 1.2/1.3 signature scheme. The
    // key must match the scheme's algorithm. minRsaBits bounds RSA keys.
    static bool verifyScheme(const _voPublicKey &key, uint16_t scheme, const DataBuffer &message,
                             const DataBuffer &signature, uint32_t minRsaBits, LogBase &log);
    // TLS 1.0/1.1 ServerKeyExchange: RSA over MD5|SHA-1 without DigestInfo, ECDSA over SHA-1.
    static bool verifyLegacy(const _voPublicKey &key, const DataBuffer &message, const DataBuffer &signature,
                             uint32_t minRsaBits, LogBase &log);
};

} // namespace vorlane
