// Parsing what a TLS client sends to a server: the ClientHello with the extensions a server of
// SSL 3.0 to TLS 1.2 reads, and the ClientKeyExchange body.
#include "lib/core/LogBase.h"
#include "lib/tls/TlsCipherSuites.h"
#include "lib/tls/TlsReader.h"
#include "lib/tls/TlsServerMessages.h"

namespace vorlane {

namespace {

const char *extensionName(uint32_t type)
{
    switch (type) {
    case 0:
        return "server_name";
    case 5:
        return "status_request";
    case 10:
        return "supported_groups";
    case 11:
        return "ec_point_formats";
    case 13:
        return "signature_algorithms";
    case 16:
        return "application_layer_protocol_negotiation";
    case 22:
        return "encrypt_then_mac";
    case 23:
        return "extended_master_secret";
    case 35:
        return "session_ticket";
    case 43:
        return "supported_versions";
    case 51:
        return "key_share";
    case 0xFF01:
        return "renegotiation_info";
    default:
        return "unknown";
    }
}

std::unique_ptr<TlsClientHello> refuse(LogBase &log, const char *text)
{
    log.logError(text);
    return nullptr;
}

} // namespace

bool TlsClientHello::offersSuite(uint16_t id) const
{
    const unsigned char *p = cipherSuites.getData();
    for (uint32_t i = 0; i + 1 < cipherSuites.getSize(); i += 2)
        if (((static_cast<uint16_t>(p[i]) << 8) | p[i + 1]) == id)
            return true;
    return false;
}

bool TlsClientHello::offersScheme(uint16_t scheme) const
{
    for (const auto &pair : sigAndHash)
        if (pair.first == (scheme >> 8) && pair.second == (scheme & 0xFF))
            return true;
    return false;
}

bool TlsClientHello::offersCompression(uint8_t method) const
{
    for (uint32_t i = 0; i < compressionMethods.getSize(); ++i)
        if (compressionMethods.getData()[i] == method)
            return true;
    return false;
}

std::unique_ptr<TlsClientHello> TlsClientMessageParser::parseClientHello(const unsigned char *body, uint32_t n,
                                                                         LogBase &log, int32_t *alert)
{
    if (alert != nullptr)
        *alert = 47;
    if (n == 0)
        return refuse(log, "Zero-length ClientHello");
    const bool verbose = log.isVerbose();
    auto hello = std::make_unique<TlsClientHello>();
    if (n < 34)
        return refuse(log, "ClientHello too short (1)");
    if (n == 34)
        return refuse(log, "ClientHello too short (2)");
    hello->major = body[0];
    hello->minor = body[1];
    if (verbose) {
        log.logDataInt("MajorVersion", hello->major);
        log.logDataInt("MinorVersion", hello->minor);
    }
    for (int i = 0; i < 32; ++i)
        hello->random[i] = body[2 + i];
    TlsReader r(body + 34, n - 34);
    uint32_t sidLen = 0;
    const unsigned char *sid = nullptr;
    r.u8(sidLen);
    if (verbose)
        log.logDataInt("SessionIdLen", static_cast<int32_t>(sidLen));
    if (!r.bytes(sidLen, sid))
        return refuse(log, "ClientHello too short (3)");
    if (sidLen > 32) {
        if (alert != nullptr)
            *alert = 50;
        return refuse(log, "ClientHello session id longer than 32 bytes.");
    }
    appendField(hello->sessionId, sid, sidLen);
    if (r.left() < 2)
        return refuse(log, "ClientHello too short (4)");
    TlsReader suites(nullptr, 0);
    if (!r.vec(2, suites))
        return refuse(log, "ClientHello too short (5)");
    appendField(hello->cipherSuites, suites.here(), suites.left());
    if (verbose)
        log.enterContext("clientHelloCipherSuites", true);
    uint32_t id = 0;
    while (suites.left() >= 2 && suites.u16(id)) {
        if (id == 0x00FF) {
            hello->emptyRenegotiationInfoScsv = true;
            if (verbose)
                log.logData("cipherSuite", "TLS_EMPTY_RENEGOTIATION_INFO_SCSV");
        } else if (id == 0x5600) {
            hello->fallbackScsv = true;
            if (verbose)
                log.logData("cipherSuite", "TLS_FALLBACK_SCSV");
        } else if (verbose) {
            if (const TlsCipherSuiteInfo *s = TlsSuites::findById(static_cast<uint16_t>(id)))
                log.logData("cipherSuite", s->name);
        }
    }
    if (verbose)
        log.leaveContext();
    if (hello->emptyRenegotiationInfoScsv)
        log.logInfo("Client sent TLS_EMPTY_RENEGOTIATION_INFO_SCSV");
    TlsReader methods(nullptr, 0);
    if (!r.vec(1, methods))
        return refuse(log, "ClientHello too short (6)");
    if (verbose)
        log.logDataInt("numCompressionMethods", static_cast<int32_t>(methods.left()));
    appendField(hello->compressionMethods, methods.here(), methods.left());
    if (r.left() < 3)
        return hello;

    uint32_t extLen = 0;
    r.u16(extLen);
    if (verbose)
        log.logDataInt("clientHelloExtensionsLen", static_cast<int32_t>(extLen));
    if (extLen > r.left())
        return refuse(log, "ClientHello extensions length too long.");
    if (extLen < 4)
        return refuse(log, "ClientHello extensions length too short.");
    TlsReader exts(r.here(), extLen);
    while (exts.left() >= 4) {
        uint32_t type = 0, len = 0;
        exts.u16(type);
        exts.u16(len);
        if (verbose)
            log.logData("clientHelloExtension", extensionName(type));
        const unsigned char *data = nullptr;
        if (!exts.bytes(len, data))
            return refuse(log, "Specific ClientHello extension length too long.");
        TlsReader e(data, len);
        switch (type) {
        case 5:
            hello->statusRequest = true;
            break;
        case 11:
            hello->ecPointFormats = true;
            break;
        case 23:
            hello->extendedMasterSecret = true;
            break;
        case 0xFF01:
            hello->renegotiationInfo = true;
            if (len != 0) {
                if (data[0] == len - 1)
                    appendField(hello->renegotiatedConnection, data + 1, len - 1);
                else
                    log.logError("Error in renegotiate extension data.");
            }
            break;
        case 13: {
            hello->signatureAlgorithms = true;
            TlsReader list(nullptr, 0);
            if (e.vec(2, list)) {
                uint32_t h = 0, s = 0;
                while (list.left() >= 2 && list.u8(h) && list.u8(s))
                    hello->sigAndHash.emplace_back(static_cast<uint8_t>(h), static_cast<uint8_t>(s));
            }
            break;
        }
        case 10: {
            uint32_t listLen = 0, group = 0;
            hello->supportedGroups = true;
            if (!e.u16(listLen))
                break;
            for (uint32_t i = 0; i < listLen / 2 && e.u16(group); ++i) {
                hello->secp256r1 |= group == 23;
                hello->secp384r1 |= group == 24;
                hello->secp521r1 |= group == 25;
                hello->secp256k1 |= group == 22;
            }
            break;
        }
        default:
            break;
        }
    }
    return hello;
}

std::unique_ptr<TlsHandshakeMessage> TlsClientMessageParser::parseAny(int32_t type, const unsigned char *body,
                                                                      uint32_t n, int minor, LogBase &log,
                                                                      int32_t *alert)
{
    switch (type) {
    case kHsClientHello:
        return parseClientHello(body, n, log, alert);
    case kHsCertificate:
        return TlsMessageParser::parseCertificates(body, n, minor == 4 ? 3 : minor, log);
    case kHsCertificateVerify:
        return TlsMessageParser::parseCertificateVerify(body, n, minor, log);
    case kHsFinished:
        return TlsMessageParser::parseFinished(body, n, log);
    case kHsCertificateUrl:
        return TlsMessageParser::parseBare(type, body, n, log);
    case kHsClientKeyExchange: {
        if (n == 0) {
            log.logError("Empty handshake message.");
            return nullptr;
        }
        auto cke = std::make_unique<TlsClientKeyExchange>();
        appendField(cke->body, body, n);
        return cke;
    }
    default:
        log.logError("Unexpected handshake message type.");
        log.logDataInt("MessageType", type);
        return nullptr;
    }
}

} // namespace vorlane
