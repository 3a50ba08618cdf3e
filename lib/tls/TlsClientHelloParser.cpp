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

// RFC 5246 section 7.2.2 and RFC 8446 section 6.2: decode_error where the bytes do not parse,
// illegal_parameter where they parse but a value is wrong.
constexpr int32_t kDecodeError = 50;
constexpr int32_t kIllegalParameter = 47;

// A list with a lengthBytes-byte length prefix that fills an extension's data exactly, holds
// at least one entry and whole entries of entryBytes each.
bool wholeList(const unsigned char *data, uint32_t len, uint32_t lengthBytes, uint32_t entryBytes, TlsReader &list)
{
    TlsReader e(data, len);
    return e.vec(lengthBytes, list) && e.left() == 0 && list.left() != 0 && list.left() % entryBytes == 0;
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
    auto refuse = [&](const char *text, int32_t description = kDecodeError) -> std::unique_ptr<TlsClientHello> {
        if (alert != nullptr)
            *alert = description;
        log.logError(text);
        return nullptr;
    };
    if (n == 0)
        return refuse("Zero-length ClientHello");
    const bool verbose = log.isVerbose();
    auto hello = std::make_unique<TlsClientHello>();
    if (n < 34)
        return refuse("ClientHello too short (1)");
    if (n == 34)
        return refuse("ClientHello too short (2)");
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
        return refuse("ClientHello too short (3)");
    if (sidLen > 32)
        return refuse("ClientHello session id longer than 32 bytes.");
    appendField(hello->sessionId, sid, sidLen);
    if (r.left() < 2)
        return refuse("ClientHello too short (4)");
    TlsReader suites(nullptr, 0);
    if (!r.vec(2, suites))
        return refuse("ClientHello too short (5)");
    if (suites.left() == 0 || suites.left() % 2 != 0)
        return refuse("ClientHello cipher suites length is invalid.");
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
        return refuse("ClientHello too short (6)");
    if (methods.left() == 0)
        return refuse("ClientHello has no compression methods.");
    if (verbose)
        log.logDataInt("numCompressionMethods", static_cast<int32_t>(methods.left()));
    appendField(hello->compressionMethods, methods.here(), methods.left());
    if (r.left() == 0)
        return hello;

    uint32_t extLen = 0;
    if (!r.u16(extLen))
        return refuse("ClientHello extensions length too short.");
    if (verbose)
        log.logDataInt("clientHelloExtensionsLen", static_cast<int32_t>(extLen));
    if (extLen > r.left())
        return refuse("ClientHello extensions length too long.");
    if (extLen < r.left())
        return refuse("ClientHello has bytes after its extensions.");
    TlsReader exts(r.here(), extLen);
    bool uncompressedPoints = false;
    while (exts.left() != 0) {
        uint32_t type = 0, len = 0;
        if (!exts.u16(type) || !exts.u16(len))
            return refuse("ClientHello extensions length too short.");
        if (verbose)
            log.logData("clientHelloExtension", extensionName(type));
        const unsigned char *data = nullptr;
        if (!exts.bytes(len, data))
            return refuse("Specific ClientHello extension length too long.");
        TlsReader list(nullptr, 0);
        switch (type) {
        case 5:
            hello->statusRequest = true;
            break;
        case 11:
            if (!wholeList(data, len, 1, 1, list))
                return refuse("Malformed ec_point_formats extension.");
            hello->ecPointFormats = true;
            for (uint32_t f = 0; list.u8(f);)
                uncompressedPoints |= f == 0;
            break;
        case 23:
            if (len != 0)
                return refuse("Malformed extended_master_secret extension.");
            hello->extendedMasterSecret = true;
            break;
        case 0xFF01:
            if (len == 0 || data[0] != len - 1) {
                log.logError("Error in renegotiate extension data.");
                return refuse("Malformed renegotiation_info extension.");
            }
            hello->renegotiationInfo = true;
            appendField(hello->renegotiatedConnection, data + 1, len - 1);
            break;
        case 13: {
            if (!wholeList(data, len, 2, 2, list))
                return refuse("Malformed signature_algorithms extension.");
            hello->signatureAlgorithms = true;
            uint32_t h = 0, sig = 0;
            while (list.u8(h) && list.u8(sig))
                hello->sigAndHash.emplace_back(static_cast<uint8_t>(h), static_cast<uint8_t>(sig));
            break;
        }
        case 10: {
            if (!wholeList(data, len, 2, 2, list))
                return refuse("Malformed supported_groups extension.");
            hello->supportedGroups = true;
            for (uint32_t group = 0; list.u16(group);) {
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
    // RFC 8422 section 5.1.2: every peer must take uncompressed points; a client that lists
    // formats without it cannot take ours.
    if (hello->ecPointFormats && !uncompressedPoints)
        return refuse("The client does not accept uncompressed EC points.", kIllegalParameter);
    return hello;
}

std::unique_ptr<TlsHandshakeMessage> TlsClientMessageParser::parseAny(int32_t type, const unsigned char *body,
                                                                      uint32_t n, int minor, LogBase &log,
                                                                      int32_t *alert)
{
    // A message of a type the server reads that does not parse is a decode_error; a type it
    // does not read here is unexpected.
    if (alert != nullptr)
        *alert = kDecodeError;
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
        if (alert != nullptr)
            *alert = 10;
        log.logError("Unexpected handshake message type.");
        log.logDataInt("MessageType", type);
        return nullptr;
    }
}

} // namespace vorlane
