#include "lib/tls/TlsHandshakeMessages.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/tls/TlsReader.h"

#include <cstring>

namespace vorlane {

namespace {

// SHA-256("HelloRetryRequest"), the random of a HelloRetryRequest (RFC 8446 section 4.1.3).
const unsigned char kHelloRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                             0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                             0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

bool shortMessage(LogBase &log, const char *text)
{
    log.logError(text);
    return false;
}

} // namespace

const char *tlsHandshakeTypeName(int32_t type)
{
    switch (type) {
    case 0:
        return "HelloRequest";
    case 1:
        return "ClientHello";
    case 2:
        return "ServerHello";
    case 3:
        return "HelloVerifyRequest";
    case 4:
        return "NewSessionTicket";
    case 5:
        return "EndOfEarlyData";
    case 8:
        return "EncryptedExtensions";
    case 11:
        return "Certificate";
    case 12:
        return "ServerKeyExchange";
    case 13:
        return "CertificateRequest";
    case 14:
        return "ServerHelloDone";
    case 15:
        return "CertificateVerify";
    case 16:
        return "ClientKeyExchange";
    case 20:
        return "Finished";
    case 21:
        return "CertificateUrl";
    case 22:
        return "CertificateStatus";
    case 24:
        return "KeyUpdate";
    default:
        return nullptr;
    }
}

TlsCertificates::~TlsCertificates() { clearCerts(); }

void TlsCertificates::add(VorlaneX509 *cert)
{
    if (cert == nullptr)
        return;
    cert->incRefCount();
    certs.push_back(cert);
}

void TlsCertificates::clearCerts()
{
    for (VorlaneX509 *c : certs)
        c->decRefCount();
    certs.clear();
}

std::unique_ptr<TlsServerHello> TlsMessageParser::parseServerHello(const unsigned char *body, uint32_t n,
                                                                   bool tls13Allowed, LogBase &log)
{
    if (n == 0) {
        log.logError("Zero-length ServerHello");
        return nullptr;
    }
    auto sh = std::make_unique<TlsServerHello>();
    TlsReader r(body, n);
    uint32_t major = 0, minor = 0;
    const unsigned char *random = nullptr;
    if (!r.u8(major) || !r.u8(minor) || !r.bytes(32, random)) {
        shortMessage(log, "ServerHello too short (1).");
        return nullptr;
    }
    sh->major = static_cast<int32_t>(major);
    sh->minor = static_cast<int32_t>(minor);
    std::memcpy(sh->random, random, 32);
    if (tls13Allowed && std::memcmp(random, kHelloRetryRandom, 32) == 0)
        sh->helloRetryRequest = true;
    if (std::memcmp(random + 24, "DOWNGRD", 7) == 0 && (random[31] == 0 || random[31] == 1))
        sh->downgradeMarker = random[31];
    TlsReader sid(nullptr, 0);
    if (!r.vec(1, sid) || sid.left() > 32) {
        shortMessage(log, "ServerHello too short (3).");
        return nullptr;
    }
    appendField(sh->sessionId, sid.here(), sid.left());
    uint32_t suite = 0, compression = 0;
    if (!r.u16(suite) || !r.u8(compression)) {
        shortMessage(log, "ServerHello too short (4).");
        return nullptr;
    }
    sh->cipherSuite = static_cast<uint16_t>(suite);
    sh->compression = static_cast<uint8_t>(compression);
    if (r.left() == 0)
        return sh;
    if (r.left() < 2) {
        shortMessage(log, "ServerHello too long.");
        return nullptr;
    }
    TlsReader exts(nullptr, 0);
    if (!r.vec(2, exts)) {
        shortMessage(log, "ServerHello extensions length too long.");
        return nullptr;
    }
    if (exts.left() < 4) {
        shortMessage(log, "ServerHello extensions length too short.");
        return nullptr;
    }
    if (r.left() != 0) {
        shortMessage(log, "ServerHello too long.");
        return nullptr;
    }
    std::vector<uint32_t> seen;
    while (exts.left() != 0) {
        uint32_t type = 0;
        TlsReader data(nullptr, 0);
        if (!exts.u16(type) || !exts.vec(2, data)) {
            shortMessage(log, "Specific ServerHello extension length too long.");
            return nullptr;
        }
        for (uint32_t t : seen)
            if (t == type) {
                shortMessage(log, "Duplicate ServerHello extension.");
                return nullptr;
            }
        seen.push_back(type);
        sh->extensionTypes.push_back(static_cast<uint16_t>(type));
        uint32_t v = 0;
        switch (type) {
        case 5:
            sh->statusRequest = true;
            break;
        case 13:
            sh->signatureAlgorithms = true;
            break;
        case 22:
            sh->encryptThenMac = true;
            break;
        case 23:
            sh->extendedMasterSecret = true;
            break;
        case 16: {
            TlsReader list(nullptr, 0), proto(nullptr, 0);
            if (!data.vec(2, list) || !list.vec(1, proto) || proto.left() == 0) {
                shortMessage(log, "Invalid ALPN extension.");
                return nullptr;
            }
            appendField(sh->alpn, proto.here(), proto.left());
            break;
        }
        case 43:
            if (!data.u16(v) || data.left() != 0) {
                shortMessage(log, "Invalid supported_versions extension.");
                return nullptr;
            }
            sh->supportedVersions = true;
            sh->major = static_cast<int32_t>(v >> 8);
            sh->minor = static_cast<int32_t>(v & 0xFF);
            break;
        case 44: {
            TlsReader cookie(nullptr, 0);
            if (!data.vec(2, cookie) || cookie.left() == 0) {
                shortMessage(log, "Invalid cookie extension.");
                return nullptr;
            }
            appendField(sh->cookie, cookie.here(), cookie.left());
            break;
        }
        case 51: {
            if (!data.u16(v)) {
                shortMessage(log, "Invalid key_share extension");
                return nullptr;
            }
            sh->keyShareGroup = static_cast<int32_t>(v);
            if (v != 23 && v != 24 && v != 25 && v != 29) {
                log.logError("Unexpected key_share group");
                log.logDataInt("serverRequestedKeyShareGroup", static_cast<int32_t>(v));
                return nullptr;
            }
            if (sh->helloRetryRequest)
                break;
            TlsReader key(nullptr, 0);
            if (!data.vec(2, key)) {
                shortMessage(log, "key_share extension remaining msgLen too small.");
                return nullptr;
            }
            appendField(sh->keyShare, key.here(), key.left());
            break;
        }
        case 0xFF01: {
            sh->renegotiationInfo = true;
            TlsReader info(nullptr, 0);
            if (!data.vec(1, info) || data.left() != 0)
                log.logError("Error in renegotiate extension data.");
            else
                appendField(sh->renegotiatedConnection, info.here(), info.left());
            break;
        }
        default:
            break;
        }
    }
    return sh;
}

std::unique_ptr<TlsCertificates> TlsMessageParser::parseCertificates(const unsigned char *body, uint32_t n,
                                                                     int minor, LogBase &log)
{
    const bool tls13 = minor == 4;
    if (n < (tls13 ? 4u : 3u)) {
        log.logError("Zero-length Certificate message");
        return nullptr;
    }
    auto msg = std::make_unique<TlsCertificates>();
    TlsReader r(body, n);
    if (tls13) {
        TlsReader ctx(nullptr, 0);
        if (!r.vec(1, ctx)) {
            log.logError("Invalid Certificate handshake message.");
            return nullptr;
        }
        appendField(msg->requestContext, ctx.here(), ctx.left());
    }
    TlsReader list(nullptr, 0);
    if (!r.vec(3, list) || r.left() != 0) {
        log.logError("Total certificate message length is incorrect.");
        return nullptr;
    }
    while (list.left() != 0) {
        TlsReader der(nullptr, 0);
        if (list.left() < 3) {
            log.logError("Certificate message too short (1)");
            return nullptr;
        }
        if (!list.vec(3, der)) {
            log.logError("Certificate message too short (2)");
            return nullptr;
        }
        if (tls13) {
            TlsReader exts(nullptr, 0);
            if (!list.vec(2, exts)) {
                log.logError("Certificate message too short (4)");
                return nullptr;
            }
        }
        VorlaneX509 *cert = VorlaneX509::create();
        if (cert == nullptr)
            return nullptr;
        DataBuffer db;
        appendField(db, der.here(), der.left());
        if (!cert->loadX509Der(db, log)) {
            log.logError("Failed to parse certificate in Certificate message.");
            cert->decRefCount();
            return nullptr;
        }
        msg->add(cert);
        cert->decRefCount();
        if (msg->certs.size() > 32) {
            log.logError("Too many certificates in Certificate message.");
            return nullptr;
        }
    }
    if (msg->certs.empty())
        log.logInfo("Warning, no certificates were received!");
    return msg;
}

std::unique_ptr<TlsServerKeyExchange> TlsMessageParser::parseServerKeyExchange(const unsigned char *body, uint32_t n,
                                                                               bool ecdhe, int minor, LogBase &log)
{
    if (n <= 2) {
        log.logError("Invalid ServerKeyExchange message");
        return nullptr;
    }
    auto ske = std::make_unique<TlsServerKeyExchange>();
    TlsReader r(body, n);
    if (ecdhe) {
        uint32_t curveType = 0, curve = 0;
        TlsReader point(nullptr, 0);
        if (!r.u8(curveType) || curveType != 3) {
            log.logError("Unsupported curve type.");
            return nullptr;
        }
        if (!r.u16(curve) || (curve != 23 && curve != 24 && curve != 25 && curve != 29)) {
            log.logError("Unsupported named curve.");
            return nullptr;
        }
        if (!r.vec(1, point) || point.left() == 0) {
            log.logError("ServerKeyExchange message too short");
            return nullptr;
        }
        ske->ecdhe = true;
        ske->namedCurve = static_cast<int32_t>(curve);
        appendField(ske->point, point.here(), point.left());
    } else {
        TlsReader p(nullptr, 0), g(nullptr, 0), ys(nullptr, 0);
        if (!r.vec(2, p) || !r.vec(2, g) || !r.vec(2, ys) || p.left() == 0 || g.left() == 0 || ys.left() == 0) {
            log.logError("ServerKeyExchange message too short");
            return nullptr;
        }
        appendField(ske->p, p.here(), p.left());
        appendField(ske->g, g.here(), g.left());
        appendField(ske->ys, ys.here(), ys.left());
    }
    appendField(ske->signedParams, body, n - r.left());
    if (minor >= 3) {
        uint32_t h = 0, s = 0;
        if (!r.u8(h) || !r.u8(s)) {
            log.logError("ServerKeyExchange message too short");
            return nullptr;
        }
        ske->hashAlg = static_cast<int32_t>(h);
        ske->sigAlg = static_cast<int32_t>(s);
    }
    TlsReader sig(nullptr, 0);
    if (!r.vec(2, sig) || r.left() != 0 || sig.left() == 0) {
        log.logError(ecdhe ? "Invalid ECDHE signature length." : "Invalid signature length.");
        return nullptr;
    }
    appendField(ske->signature, sig.here(), sig.left());
    return ske;
}

namespace {

bool readCaNames(TlsReader list, TlsCertificateRequest &req, LogBase &log)
{
    while (list.left() != 0) {
        TlsReader dn(nullptr, 0);
        if (!list.vec(2, dn)) {
            log.logError("CertificateRequest message too short");
            return false;
        }
        DataBuffer der;
        appendField(der, dn.here(), dn.left());
        DistinguishedName name;
        XString text;
        if (!name.loadDer(der, log) || !name.toDnString(text, log)) {
            log.logError("Invalid DistinguishedName DER");
            return false;
        }
        req.caNames.emplace_back(text.getUtf8());
        if (req.caNames.size() > 1024)
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<TlsCertificateRequest> TlsMessageParser::parseCertificateRequest(const unsigned char *body,
                                                                                 uint32_t n, int minor, LogBase &log)
{
    if (n <= 2) {
        log.logError("Invalid CertificateRequest message");
        return nullptr;
    }
    auto req = std::make_unique<TlsCertificateRequest>();
    TlsReader r(body, n);
    if (minor == 4) {
        TlsReader ctx(nullptr, 0), exts(nullptr, 0);
        if (!r.vec(1, ctx) || !r.vec(2, exts) || r.left() != 0) {
            log.logError("CertificateRequest message too short");
            return nullptr;
        }
        appendField(req->context, ctx.here(), ctx.left());
        while (exts.left() != 0) {
            uint32_t type = 0;
            TlsReader data(nullptr, 0);
            if (!exts.u16(type) || !exts.vec(2, data)) {
                log.logError("Specific CertificateRequest extension length too long.");
                return nullptr;
            }
            if (type == 13) {
                TlsReader list(nullptr, 0);
                if (!data.vec(2, list))
                    return nullptr;
                uint32_t a = 0, b = 0;
                while (list.u8(a) && list.u8(b))
                    req->sigAndHash.emplace_back(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
            } else if (type == 47) {
                TlsReader list(nullptr, 0);
                if (data.vec(2, list))
                    readCaNames(list, *req, log);
            }
        }
        return req;
    }
    TlsReader types(nullptr, 0);
    if (!r.vec(1, types)) {
        log.logError("CertificateRequest message too short");
        return nullptr;
    }
    uint32_t t = 0;
    while (types.u8(t))
        req->certTypes.push_back(static_cast<uint8_t>(t));
    if (minor >= 3) {
        TlsReader pairs(nullptr, 0);
        if (!r.vec(2, pairs)) {
            log.logError("CertificateRequest message too short");
            return nullptr;
        }
        uint32_t h = 0, s = 0;
        while (pairs.u8(h) && pairs.u8(s))
            req->sigAndHash.emplace_back(static_cast<uint8_t>(h), static_cast<uint8_t>(s));
    }
    TlsReader cas(nullptr, 0);
    if (!r.vec(2, cas) || r.left() != 0) {
        log.logError("CertificateRequest message too short");
        return nullptr;
    }
    if (!readCaNames(cas, *req, log))
        return nullptr;
    return req;
}

std::unique_ptr<TlsCertificateVerify> TlsMessageParser::parseCertificateVerify(const unsigned char *body, uint32_t n,
                                                                               int minor, LogBase &log)
{
    if (n == 0) {
        log.logError("Zero-length CertificateVerify message");
        return nullptr;
    }
    auto cv = std::make_unique<TlsCertificateVerify>();
    TlsReader r(body, n);
    if (minor >= 3) {
        uint32_t a = 0, b = 0;
        if (!r.u8(a) || !r.u8(b)) {
            log.logError("Certificate verify message too short (a)");
            return nullptr;
        }
        cv->alg[0] = static_cast<uint8_t>(a);
        cv->alg[1] = static_cast<uint8_t>(b);
        cv->hasAlg = true;
    }
    TlsReader sig(nullptr, 0);
    if (!r.vec(2, sig) || r.left() != 0 || sig.left() == 0) {
        log.logError("Invalid certificate verify signature length.");
        return nullptr;
    }
    appendField(cv->signature, sig.here(), sig.left());
    return cv;
}

std::unique_ptr<TlsFinished> TlsMessageParser::parseFinished(const unsigned char *body, uint32_t n, LogBase &log)
{
    if (n > 64) {
        log.logError("Finished message data is too long");
        log.logDataInt("msgLen", static_cast<int32_t>(n));
        return nullptr;
    }
    auto f = std::make_unique<TlsFinished>();
    appendField(f->verifyData, body, n);
    return f;
}

std::unique_ptr<TlsNewSessionTicket> TlsMessageParser::parseNewSessionTicket(const unsigned char *body, uint32_t n,
                                                                             int minor, LogBase &log)
{
    auto t = std::make_unique<TlsNewSessionTicket>();
    TlsReader r(body, n);
    TlsReader ticket(nullptr, 0);
    bool ok;
    if (minor == 4) {
        uint32_t ageAdd = 0;
        TlsReader nonce(nullptr, 0), exts(nullptr, 0);
        ok = r.u32(t->lifetime) && r.u32(ageAdd) && r.vec(1, nonce) && r.vec(2, ticket) && r.vec(2, exts) &&
             r.left() == 0 && ticket.left() != 0;
    } else {
        ok = r.u32(t->lifetime) && r.vec(2, ticket) && r.left() == 0;
    }
    if (!ok) {
        log.logError("Invalid NewSessionTicket handshake message.");
        return nullptr;
    }
    appendField(t->ticket, ticket.here(), ticket.left());
    return t;
}

std::unique_ptr<TlsEncryptedExtensions> TlsMessageParser::parseEncryptedExtensions(const unsigned char *body,
                                                                                   uint32_t n, LogBase &log)
{
    auto ee = std::make_unique<TlsEncryptedExtensions>();
    TlsReader r(body, n);
    TlsReader exts(nullptr, 0);
    if (!r.vec(2, exts) || r.left() != 0) {
        log.logError("Invalid EncrytpedExtensions handshake message.");
        return nullptr;
    }
    while (exts.left() != 0) {
        uint32_t type = 0;
        TlsReader data(nullptr, 0);
        if (!exts.u16(type) || !exts.vec(2, data)) {
            log.logError("Incomplete EncrytpedExtensions handshake message.");
            return nullptr;
        }
        if (type == 16) {
            TlsReader list(nullptr, 0), proto(nullptr, 0);
            if (data.vec(2, list) && list.vec(1, proto))
                appendField(ee->alpn, proto.here(), proto.left());
        }
    }
    return ee;
}

std::unique_ptr<TlsKeyUpdate> TlsMessageParser::parseKeyUpdate(const unsigned char *body, uint32_t n, LogBase &log)
{
    if (n != 1 || body[0] > 1) {
        log.logError("Invalid KeyUpdate message.");
        return nullptr;
    }
    auto k = std::make_unique<TlsKeyUpdate>();
    k->updateRequested = body[0] == 1;
    return k;
}

std::unique_ptr<TlsHandshakeMessage> TlsMessageParser::parseBare(int32_t type, const unsigned char *body, uint32_t n,
                                                                 LogBase &log)
{
    if (type == kHsCertificateStatus && (n <= 2 || body[0] != 1)) {
        log.logError("Invalid CertificateStatus message");
        return nullptr;
    }
    if ((type == kHsHelloRequest || type == kHsServerHelloDone) && n != 0) {
        log.logError("Unexpected handshake message body.");
        return nullptr;
    }
    return std::make_unique<TlsHandshakeMessage>(type);
}

std::unique_ptr<TlsHandshakeMessage> TlsMessageParser::parseAny(int32_t type, const unsigned char *body, uint32_t n,
                                                                bool ecdheSuite, int minor, bool tls13Allowed,
                                                                LogBase &log)
{
    if (n == 0 && type != kHsHelloRequest && type != kHsServerHelloDone && type != kHsFinished) {
        log.logDataInt("EmptyMessageType", type);
        log.logError("Empty handshake message.");
        return nullptr;
    }
    switch (type) {
    case kHsServerHello:
        return parseServerHello(body, n, tls13Allowed, log);
    case kHsCertificate:
        return parseCertificates(body, n, minor, log);
    case kHsServerKeyExchange:
        return parseServerKeyExchange(body, n, ecdheSuite, minor, log);
    case kHsCertificateRequest:
        return parseCertificateRequest(body, n, minor, log);
    case kHsCertificateVerify:
        return parseCertificateVerify(body, n, minor, log);
    case kHsFinished:
        return parseFinished(body, n, log);
    case kHsNewSessionTicket:
        return parseNewSessionTicket(body, n, minor, log);
    case kHsEncryptedExtensions:
        return parseEncryptedExtensions(body, n, log);
    case kHsKeyUpdate:
        return parseKeyUpdate(body, n, log);
    case kHsHelloRequest:
    case kHsServerHelloDone:
    case kHsCertificateUrl:
    case kHsCertificateStatus:
        return parseBare(type, body, n, log);
    default:
        log.logError("Unexpected handshake message type.");
        log.logDataInt("MessageType", type);
        return nullptr;
    }
}

} // namespace vorlane
