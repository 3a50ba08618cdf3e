// The handshake messages a TLS client receives, as parsed values, and the parsers that turn a
// message body into them. Parsers are pure: they read only the bytes given (and the negotiated
// version where the form depends on it) and refuse malformed input with an error line.
#pragma once

#include "lib/core/DataBuffer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlane {

class LogBase;
class VorlaneX509;

enum TlsHandshakeType : int32_t {
    kHsHelloRequest = 0,
    kHsClientHello = 1,
    kHsServerHello = 2,
    kHsNewSessionTicket = 4,
    kHsEndOfEarlyData = 5,
    kHsEncryptedExtensions = 8,
    kHsCertificate = 11,
    kHsServerKeyExchange = 12,
    kHsCertificateRequest = 13,
    kHsServerHelloDone = 14,
    kHsCertificateVerify = 15,
    kHsClientKeyExchange = 16,
    kHsFinished = 20,
    kHsCertificateUrl = 21,
    kHsCertificateStatus = 22,
    kHsKeyUpdate = 24,
};

// Appends a 24-bit big-endian length (handshake headers, certificate lists).
inline void tlsAppendUint24(DataBuffer &b, uint32_t v)
{
    b.appendByte(static_cast<uint8_t>(v >> 16));
    b.appendByte(static_cast<uint8_t>(v >> 8));
    b.appendByte(static_cast<uint8_t>(v));
}

// "ServerHello", "Certificate" ... or null for a type without a name.
const char *tlsHandshakeTypeName(int32_t type);

class TlsHandshakeMessage {
public:
    explicit TlsHandshakeMessage(int32_t t) : type(t) {}
    virtual ~TlsHandshakeMessage() = default;
    int32_t type;
};

class TlsServerHello : public TlsHandshakeMessage {
public:
    TlsServerHello() : TlsHandshakeMessage(kHsServerHello) {}
    int32_t major = 0;
    int32_t minor = 0;
    unsigned char random[32] = {0};
    DataBuffer sessionId;
    uint16_t cipherSuite = 0;
    uint8_t compression = 0;
    int32_t keyShareGroup = 0;
    DataBuffer keyShare;
    DataBuffer cookie;
    DataBuffer alpn;
    bool helloRetryRequest = false;
    bool supportedVersions = false;
    bool extendedMasterSecret = false;
    bool encryptThenMac = false;
    bool statusRequest = false;
    bool signatureAlgorithms = false;
    bool renegotiationInfo = false;
    DataBuffer renegotiatedConnection;
    // Random bytes 24..31 carry the "DOWNGRD" marker of RFC 8446: 1 for TLS 1.2, 0 for 1.1 and below.
    int32_t downgradeMarker = -1;
    // Every extension type, in the order received.
    std::vector<uint16_t> extensionTypes;
};

class TlsCertificates : public TlsHandshakeMessage {
public:
    TlsCertificates() : TlsHandshakeMessage(kHsCertificate) {}
    ~TlsCertificates() override;
    TlsCertificates(const TlsCertificates &) = delete;
    TlsCertificates &operator=(const TlsCertificates &) = delete;
    // Each holds one reference; leaf first.
    std::vector<VorlaneX509 *> certs;
    DataBuffer requestContext;
    // Adds a reference.
    void add(VorlaneX509 *cert);
    void clearCerts();
};

class TlsServerKeyExchange : public TlsHandshakeMessage {
public:
    TlsServerKeyExchange() : TlsHandshakeMessage(kHsServerKeyExchange)
    {
        p.setSecure(true);
        g.setSecure(true);
        ys.setSecure(true);
    }
    DataBuffer signedParams;
    DataBuffer p, g, ys;
    bool ecdhe = false;
    int32_t namedCurve = 0;
    DataBuffer point;
    int32_t hashAlg = -1; // TLS 1.2 only
    int32_t sigAlg = -1;
    DataBuffer signature;
};

class TlsCertificateRequest : public TlsHandshakeMessage {
public:
    TlsCertificateRequest() : TlsHandshakeMessage(kHsCertificateRequest) {}
    DataBuffer context; // TLS 1.3
    std::vector<uint8_t> certTypes;
    // TLS 1.2 pairs as (hash, signature); TLS 1.3 schemes as (first byte, second byte).
    std::vector<std::pair<uint8_t, uint8_t>> sigAndHash;
    std::vector<std::string> caNames;
};

class TlsCertificateVerify : public TlsHandshakeMessage {
public:
    TlsCertificateVerify() : TlsHandshakeMessage(kHsCertificateVerify) {}
    uint8_t alg[2] = {0, 0};
    bool hasAlg = false;
    DataBuffer signature;
};

class TlsFinished : public TlsHandshakeMessage {
public:
    TlsFinished() : TlsHandshakeMessage(kHsFinished) { verifyData.setSecure(true); }
    DataBuffer verifyData;
};

class TlsNewSessionTicket : public TlsHandshakeMessage {
public:
    TlsNewSessionTicket() : TlsHandshakeMessage(kHsNewSessionTicket) {}
    uint32_t lifetime = 0;
    DataBuffer ticket;
};

class TlsKeyUpdate : public TlsHandshakeMessage {
public:
    TlsKeyUpdate() : TlsHandshakeMessage(kHsKeyUpdate) {}
    bool updateRequested = false;
};

class TlsEncryptedExtensions : public TlsHandshakeMessage {
public:
    TlsEncryptedExtensions() : TlsHandshakeMessage(kHsEncryptedExtensions) {}
    DataBuffer alpn;
};

class TlsMessageParser {
public:
    // tls13Allowed: whether a HelloRetryRequest random is recognised.
    static std::unique_ptr<TlsServerHello> parseServerHello(const unsigned char *body, uint32_t n, bool tls13Allowed,
                                                            LogBase &log);
    // minor is the negotiated minor version (4 for TLS 1.3).
    static std::unique_ptr<TlsCertificates> parseCertificates(const unsigned char *body, uint32_t n, int minor,
                                                              LogBase &log);
    static std::unique_ptr<TlsServerKeyExchange> parseServerKeyExchange(const unsigned char *body, uint32_t n,
                                                                        bool ecdhe, int minor, LogBase &log);
    static std::unique_ptr<TlsCertificateRequest> parseCertificateRequest(const unsigned char *body, uint32_t n,
                                                                          int minor, LogBase &log);
    static std::unique_ptr<TlsCertificateVerify> parseCertificateVerify(const unsigned char *body, uint32_t n,
                                                                        int minor, LogBase &log);
    static std::unique_ptr<TlsFinished> parseFinished(const unsigned char *body, uint32_t n, LogBase &log);
    static std::unique_ptr<TlsNewSessionTicket> parseNewSessionTicket(const unsigned char *body, uint32_t n,
                                                                      int minor, LogBase &log);
    static std::unique_ptr<TlsEncryptedExtensions> parseEncryptedExtensions(const unsigned char *body, uint32_t n,
                                                                            LogBase &log);
    static std::unique_ptr<TlsKeyUpdate> parseKeyUpdate(const unsigned char *body, uint32_t n, LogBase &log);
    // A bare message of any type (HelloRequest, ServerHelloDone, CertificateStatus ...).
    static std::unique_ptr<TlsHandshakeMessage> parseBare(int32_t type, const unsigned char *body, uint32_t n,
                                                          LogBase &log);
    // Any message by type; null for a type a client does not accept or a malformed body.
    static std::unique_ptr<TlsHandshakeMessage> parseAny(int32_t type, const unsigned char *body, uint32_t n,
                                                         bool ecdheSuite, int minor, bool tls13Allowed,
                                                         LogBase &log);
};

} // namespace vorlane
