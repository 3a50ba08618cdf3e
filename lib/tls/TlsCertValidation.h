// Checks of a TLS server's certificates: the chain is built from the certificates the server
// sent up to a root of a trusted store (the certificate repository's stores, the system CA
// bundle among them, and the process-wide trusted roots), with every signature, validity
// period, CA flag and the server-authentication usage checked; the leaf must name the host
// (RFC 6125). A root is never trusted because the server sent it.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlane {

class DataBuffer;
class LogBase;
class VorlaneX509;

class TlsCertValidation {
public:
    // 0 when the chain validates; else the TLS alert that fits (45 expired, 48 unknown CA,
    // 43 wrong usage or an unsupported critical extension, 42 bad certificate). Every RSA key
    // of the chain, the root's included, must have at least minRsaKeyBits.
    static int32_t validateChain(const std::vector<VorlaneX509 *> &peerCerts, int32_t minRsaKeyBits, LogBase &log);
    // One DER element at p (n bytes left): tag, contents and the total size; false when malformed.
    static bool readDerElement(const unsigned char *p, uint32_t n, uint8_t &tag, const unsigned char *&content,
                               uint32_t &len, uint32_t &total);
    // RFC 6125 matching of a DNS name or an IP address against the leaf certificate.
    static bool matchesHostname(VorlaneX509 &leaf, const char *host, LogBase &log);
    // The label-wise wildcard rule on its own (exposed for tests).
    static bool dnsNameMatches(const char *pattern, const char *host);
    // Adds a trusted root (process-wide); false for DER that does not parse.
    static bool addTrustedRoot(const DataBuffer &der, LogBase &log);
};

} // namespace vorlane
