// The handshake messages a TLS server receives from its client (ClientHello and
// ClientKeyExchange as parsed values; Certificate, CertificateVerify and Finished share the
// client's forms) and the parser that turns a message body into them.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/tls/TlsHandshakeMessages.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vorlane {

class LogBase;

class TlsClientHello : public TlsHandshakeMessage {
public:
    TlsClientHello() : TlsHandshakeMessage(kHsClientHello) {}
    int32_t major = 0;
    int32_t minor = 0;
    unsigned char random[32] = {0};
    DataBuffer sessionId;
    // Two bytes per suite, big-endian, as offered.
    DataBuffer cipherSuites;
    DataBuffer compressionMethods;
    // supported_groups was sent; without it any curve may be used (RFC 4492 section 4).
    bool supportedGroups = false;
    bool secp256r1 = false;
    bool secp384r1 = false;
    bool secp521r1 = false;
    bool secp256k1 = false;
    bool statusRequest = false;
    bool renegotiationInfo = false;
    DataBuffer renegotiatedConnection;
    bool signatureAlgorithms = false;
    // TLS 1.2 (hash, signature) pairs from signature_algorithms.
    std::vector<std::pair<uint8_t, uint8_t>> sigAndHash;
    bool emptyRenegotiationInfoScsv = false;
    // TLS_FALLBACK_SCSV: the client retries with a lower version than it could speak (RFC 7507).
    bool fallbackScsv = false;
    bool ecPointFormats = false;
    bool extendedMasterSecret = false;

    // Whether the (hash, signature) pair of a TLS 1.2 scheme was offered in signature_algorithms.
    bool offersScheme(uint16_t scheme) const;
    bool offersSuite(uint16_t id) const;
    bool offersCompression(uint8_t method) const;
};

class TlsClientKeyExchange : public TlsHandshakeMessage {
public:
    TlsClientKeyExchange() : TlsHandshakeMessage(kHsClientKeyExchange) { body.setSecure(true); }
    // The body as received; its form depends on the suite's key exchange.
    DataBuffer body;
};

// "secp256r1" ... for the named-curve codes 23, 24, 25 and 22; null for another code.
const char *tlsNamedCurveName(int32_t namedCurve);

class TlsClientMessageParser {
public:
    // Refusals log their reason and give null; alert (when given) receives the alert that fits
    // (47, or 50 for a field beyond its range).
    static std::unique_ptr<TlsClientHello> parseClientHello(const unsigned char *body, uint32_t n, LogBase &log,
                                                            int32_t *alert = nullptr);
    // Any message a server accepts, by type; null for another type or a malformed body.
    static std::unique_ptr<TlsHandshakeMessage> parseAny(int32_t type, const unsigned char *body, uint32_t n,
                                                         int minor, LogBase &log, int32_t *alert = nullptr);
};

} // namespace vorlane
