// The key-derivation functions of TLS: the TLS 1.0/1.1 PRF (MD5 and SHA-1 halves), the TLS 1.2
// PRF, the SSL 3.0 derivations, and the TLS 1.3 HKDF with its "tls13 " labels. Stateless;
// every output buffer is marked wipe-on-free.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

class TlsKeySchedule {
public:
    // RFC 2246 PRF; outLen bytes replace out. False (nothing written) when label, seed and
    // 20 do not fit in 128 bytes.
    static bool prfTls10(const unsigned char *secret, uint32_t secretLen, const char *label, const unsigned char *seed,
                         uint32_t seedLen, uint32_t outLen, DataBuffer &out, LogBase &log);
    // RFC 5246 PRF with the given hash id (SHA-256 or SHA-384).
    static bool prfTls12(int hashId, const unsigned char *secret, uint32_t secretLen, const char *label,
                         const unsigned char *seed, uint32_t seedLen, uint32_t outLen, DataBuffer &out, LogBase &log);
    // The PRF of a negotiated minor version: 3 TLS 1.2, 1 and 2 TLS 1.0/1.1.
    static bool prf(int minorVersion, int hashId, const DataBuffer &secret, const char *label, const DataBuffer &seed,
                    uint32_t outLen, DataBuffer &out, LogBase &log);

    // SSL 3.0: blocks MD5(secret | SHA1(X | secret | r1 | r2)) for X = "A", "BB", "CCC" ...
    static bool ssl3Expand(const DataBuffer &secret, const DataBuffer &r1, const DataBuffer &r2, uint32_t blocks,
                           DataBuffer &out);
    // SSL 3.0 Finished (36 bytes) and CertificateVerify hash (sender empty).
    static bool ssl3HandshakeHash(const DataBuffer &master, const unsigned char *transcript, uint32_t transcriptLen,
                                  const char *sender, DataBuffer &out);

    // Digest of the bytes with the hash id, replacing out.
    static bool hash(int hashId, const unsigned char *data, uint32_t n, DataBuffer &out);
    // MD5(data) | SHA1(data), 36 bytes.
    static bool md5Sha1(const unsigned char *data, uint32_t n, DataBuffer &out);

    // HKDF-Extract (RFC 5869); a missing salt or empty key material is Hash.length zero bytes.
    static bool hkdfExtract(int hashId, const unsigned char *salt, uint32_t saltLen, const unsigned char *ikm,
                            uint32_t ikmLen, DataBuffer &out, LogBase &log);
    // HKDF-Expand-Label of RFC 8446 ("tls13 " + label).
    static bool hkdfExpandLabel(int hashId, const DataBuffer &secret, const char *label, const unsigned char *context,
                                uint32_t contextLen, uint32_t outLen, DataBuffer &out, LogBase &log);
    // Derive-Secret: Expand-Label with the hash of the messages as context.
    static bool deriveSecret(int hashId, const DataBuffer &secret, const char *label, const unsigned char *messages,
                             uint32_t messagesLen, DataBuffer &out, LogBase &log);
};

} // namespace vorlane
