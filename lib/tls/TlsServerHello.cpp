// The server's answer to a ClientHello: the protocol version, the cipher suite (by the
// settings, the negotiated version and what the certificate's key can do), the ServerHello
// and the first flight up to ServerHelloDone.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Random.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/tls/TlsClientCertCheck.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsServerMessages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

namespace vorlane {

namespace {


// Suites whose record protection or PRF exists only in TLS 1.2: AEAD and the SHA-256/SHA-384
// CBC suites.
bool tls12Only(const TlsCipherSuiteInfo &s) { return TlsSuites::isAead(s) || s.macHash == 7 || s.macHash == 2; }

// The TLS code of a named curve given by its OID; 0 for another curve.
int32_t tlsCurveCode(const std::string &oid)
{
    // Each OID is mapped to the TLS curve code that offersCurve checks against the ClientHello's
    // curve flags; an OID not listed here, or an empty string from a key that is not on a curve,
    // gives 0, which callers read as "no curve to check".
    if (oid == "1.2.840.10045.3.1.7")
        return 23;
    if (oid == "1.3.132.0.34")
        return 24;
    if (oid == "1.3.132.0.35")
        return 25;
    if (oid == "1.3.132.0.10")
        return 22;
    return 0;
}

// Reports whether the ClientHello permits ECDHE or ECDSA on the given curve code, using the
// per-curve flags parsed from supported_groups.
bool offersCurve(const TlsClientHello &ch, int32_t curve)
{
    // Without supported_groups any curve may be used (RFC 4492 section 4).
    if (!ch.supportedGroups)
        return true;
    // With supported_groups present, a code outside the four known ones is never accepted, and
    // that includes 0.
    switch (curve) {
    case 23:
        return ch.secp256r1;
    case 24:
        return ch.secp384r1;
    case 25:
        return ch.secp521r1;
    case 22:
        return ch.secp256k1;
    default:
        return false;
    }
}

// A null pointer yields an empty string; leading and trailing whitespace is cut before
// upper-casing, so " tls_x , aes " comparisons work on "TLS_X" and "AES".
std::string upperTrimmed(const char *text)
{
    std::string s(text != nullptr ? text : "");
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    s = s.substr(b, e - b);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

} // namespace

// Sets m_majorVersion and m_minorVersion only on success; on every failure a fatal alert has
// already been sent, so the caller just stops the handshake.
bool TlsProtocol::svrChooseProtocolVersion(TlsEndpoint &endpoint, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "svrChooseProtocolVersion");
    if (!m_clientHello) {
        log.logError("No ClientHello available.");
        sendFatalAlert(params, 80, endpoint, log);
        return false;
    }
    // RFC 5246 appendix E.1: a client offering more than this server speaks (a later major
    // version included) is answered with the highest version the server speaks.
    const int32_t clientMinor = m_clientHello->major > 3 ? 4 : m_clientHello->minor;
    // Below SSL 3.0 there is no version to agree on: protocol_version, as for any client too
    // old for this server.
    if (m_clientHello->major < 3) {
        log.logError("Unexpected SSL/TLS major version number.");
        sendFatalAlert(params, 70, endpoint, log);
        return false;
    }
    // Shared refusal path for both modes: logs the configured limit and the client's maximum, then
    // sends alert 70 and returns false.
    auto refuse = [&](const char *limitTag, int32_t limit) {
        log.logError("Server requires higher TLS version than what client can accept.");
        log.logDataInt(limitTag, limit);
        log.logDataInt("clientMaxMinorVersion", clientMinor);
        sendFatalAlert(params, 70, endpoint, log);
        return false;
    };
    // This server speaks up to TLS 1.2, and no higher than its settings allow.
    const int32_t serverMax = std::min<int32_t>(m_maxMinorVersion, 3);
    int32_t chosen;
    // In the normal mode the result is the lower of the client's and server's maxima, e.g. client
    // minor 4 and m_maxMinorVersion 3 give 3; with the exact flag the server accepts only
    // m_minMinorVersion.
    if (!m_exactVersion) {
        // A client whose maximum is SSL 3.0 (minor 0) is refused unless m_allowSsl3 is set, even
        // when m_minMinorVersion is 0.
        if (clientMinor < m_minMinorVersion || (clientMinor == 0 && !m_allowSsl3))
            return refuse("minMinorVersion", m_minMinorVersion);
        chosen = std::min(clientMinor, serverMax);
        // Catches the case where the server's own maximum is below its minimum, e.g. min 3 and max
        // 2 yield chosen 2.
        if (chosen < m_minMinorVersion)
            return refuse("minMinorVersion", m_minMinorVersion);
    } else {
        // Exact mode cannot ask for anything above TLS 1.2, since this code speaks no higher.
        if (m_minMinorVersion > 3 || clientMinor < m_minMinorVersion)
            return refuse("reqMinorVersion", m_minMinorVersion);
        chosen = m_minMinorVersion;
    }
    // RFC 7507: a client that retries with less than it could have offered, while this server
    // speaks more, is being pushed down by someone in between.
    const int32_t highest = m_exactVersion ? m_minMinorVersion : serverMax;
    // Example: a client offering only TLS 1.1 (minor 2) with the fallback SCSV, against serverMax
    // 3, gets alert 86 instead of a TLS 1.1 handshake.
    if (m_clientHello->fallbackScsv && clientMinor < highest) {
        log.logError("The client signals a fallback below the highest version this server supports.");
        log.logDataInt("clientMaxMinorVersion", clientMinor);
        log.logDataInt("serverMaxMinorVersion", highest);
        sendFatalAlert(params, 86, endpoint, log);
        return false;
    }
    m_majorVersion = 3;
    m_minorVersion = chosen;
    return true;
}

// Fills m_serverCertKeyType (1 RSA key, 3 EC key, 4 when the leaf's algorithm OID overrides it, 0
// unknown) and m_serverCertCurve (a TLS curve code or 0), and caches both on the chain.
void TlsProtocol::readServerCertKeyType(LogBase &log)
{
    m_serverCertKeyType = 0;
    m_serverCertCurve = 0;
    if (m_serverCertChain == nullptr)
        return;
    // A chain that already holds cached facts skips parsing altogether.
    if (m_serverCertChain->recallKeyFacts(m_serverCertKeyType, m_serverCertCurve))
        return;
    // The destructor stores the results on the chain on every exit below this point, including the
    // early return when the chain has no certificate, so the work is done once per chain.
    struct Remember {
        TlsProtocol &p;
        ~Remember() { p.m_serverCertChain->rememberKeyFacts(p.m_serverCertKeyType, p.m_serverCertCurve); }
    } remember{*this};
    LogNull quiet(log);
    _voPublicKey key;
    // The key type comes from the private key first; the certificate can only refine it
    // afterwards.
    if (key.loadAnyDer(m_serverCertChain->m_keyDer, quiet))
        m_serverCertKeyType = key.isRsa() ? 1 : key.isEcc() ? 3 : 0;
    if (m_serverCertChain->m_certDer.empty())
        return;
    VorlaneX509 *leaf = VorlaneX509::create();
    VorlaneX509::KeyFacts facts;
    if (leaf != nullptr && leaf->loadX509Der(*m_serverCertChain->m_certDer[0], quiet) &&
        leaf->getKeyFacts(facts, quiet)) {
        if (facts.algorithmOid == "1.2.840.113549.1.1.10")
            m_serverCertKeyType = 4;
        // Non-EC keys and unlisted curves leave the curve at 0, which chooseServerSuite treats as
        // no curve restriction.
        m_serverCertCurve = tlsCurveCode(facts.ecCurveOid);
    }
    // The object from create is released here on both the success and failure paths.
    if (leaf != nullptr)
        leaf->decRefCount();
}

// Returns 0 when the certificate's key cannot sign for this handshake, so chooseServerSuite uses
// the result as a yes/no test as well as the TLS 1.2 scheme to send.
uint16_t TlsProtocol::chooseServerSignatureScheme() const
{
    const int32_t kt = m_serverCertKeyType;
    // Below TLS 1.2 no scheme is negotiated; 1 only marks that an RSA or EC key can sign, and a
    // key of type 4 or 0 cannot.
    if (m_minorVersion != 3)
        return kt == 1 || kt == 3 ? 1 : 0;
    static const uint16_t kRsa[] = {0x0401, 0x0501, 0x0601, 0x0804, 0x0805, 0x0806, 0x0201};
    static const uint16_t kPss[] = {0x0809, 0x080A, 0x080B};
    static const uint16_t kEcdsa[] = {0x0403, 0x0503, 0x0603, 0x0203};
    const TlsClientHello &ch = *m_clientHello;
    // Returns the first entry of the server's fixed preference list that the client offers, so
    // list order decides the scheme.
    auto first = [&](const uint16_t *list, size_t n) -> uint16_t {
        for (size_t i = 0; i < n; ++i)
            if (ch.offersScheme(list[i]))
                return list[i];
        return 0;
    };
    // Without a signature_algorithms extension, RSA and EC keys fall back to a fixed scheme, while
    // a key of type 4 has none and gets 0.
    switch (kt) {
    case 1:
        return ch.signatureAlgorithms ? first(kRsa, std::size(kRsa)) : 0x0201;
    case 4:
        return ch.signatureAlgorithms ? first(kPss, std::size(kPss)) : 0;
    case 3:
        return ch.signatureAlgorithms ? first(kEcdsa, std::size(kEcdsa)) : 0x0203;
    default:
        return 0;
    }
}

// On success m_suite holds the chosen entry copied from the suite table; requires m_clientHello,
// m_minorVersion and the cert facts from readServerCertKeyType to be set already.
bool TlsProtocol::chooseServerSuite(_clsTls &settings, LogBase &log)
{
    const TlsClientHello &ch = *m_clientHello;
    const bool tls12 = m_minorVersion == 3;
    // True when the client allows at least one of the four known curves, or sends no
    // supported_groups at all.
    const bool anyCurve = ch.secp256r1 || ch.secp384r1 || ch.secp521r1 || ch.secp256k1 || !ch.supportedGroups;
    // A key that signs needs a scheme the client accepts; an ECDSA key, a curve it accepts.
    const bool canSign = chooseServerSignatureScheme() != 0;
    // Trace for key type 0: chooseServerSignatureScheme returns 0, canSign is false, so only the
    // plain RSA key-exchange case below can pass.
    const bool certCurveOffered = m_serverCertCurve == 0 || offersCurve(ch, m_serverCertCurve);
    // What the certificate's key and the negotiated version allow, whatever the settings say.
    auto usable = [&](const TlsCipherSuiteInfo &s) {
        // TLS 1.3 suites and a zero id are never chosen by this TLS 1.2-or-lower server.
        if (s.keyExchange == TlsSuites::kKexTls13 || s.id == 0)
            return false;
        if (!tls12 && tls12Only(s))
            return false;
        const int32_t kt = m_serverCertKeyType;
        switch (s.keyExchange) {
        case TlsSuites::kKexRsa:
            // An RSA-PSS key signs only; it cannot decrypt a pre-master secret.
            if (kt != 1 && kt != 0)
                return false;
            break;
        case TlsSuites::kKexDheRsa:
            if ((kt != 1 && kt != 4 && kt != 0) || !canSign)
                return false;
            break;
        case TlsSuites::kKexEcdheRsa:
            if ((kt != 1 && kt != 4 && kt != 0) || !anyCurve || !canSign)
                return false;
            break;
        case TlsSuites::kKexEcdheEcdsa:
            if ((kt != 3 && kt != 0) || !anyCurve || !canSign || !certCurveOffered)
                return false;
            break;
        default:
            return false;
        }
        return ch.offersSuite(s.id);
    };
    // In both paths the table is searched front to back and the first usable match wins, so table
    // order is the server's preference.
    const TlsCipherSuiteInfo *table = TlsSuites::table();
    const uint32_t count = TlsSuites::count();
    const std::string text = upperTrimmed(settings.AllowedCiphers.getUtf8());
    bool best = false;
    // usesDefaultSuites decides whether the text selects the built-in list and may set best, which
    // also drops suites with cipher codes 7, 8, 9 and 777.
    if (usesDefaultSuites(text, best, settings, log)) {
        for (uint32_t i = 0; i < count; ++i) {
            const TlsCipherSuiteInfo &s = table[i];
            if (best && (s.cipher == 7 || s.cipher == 8 || s.cipher == 9 || s.cipher == 777))
                continue;
            // ARC4 and single DES are broken; only a named setting brings them back.
            if (TlsSuites::isWeakCipher(s))
                continue;
            // The m_allowDhe, m_allowEcdhe and m_allowGcm switches apply only to this default
            // list, not to suites named in the setting.
            if (TlsSuites::isDhe(s.keyExchange) && !m_allowDhe)
                continue;
            if (TlsSuites::isEcdhe(s.keyExchange) && !m_allowEcdhe)
                continue;
            if (s.mode == TlsSuites::kModeGcm && !m_allowGcm)
                continue;
            if (usable(s)) {
                m_suite = s;
                return true;
            }
        }
        log.logError("Unable to select suitable cipher suite.");
        return false;
    }
    if (log.isVerbose())
        log.logData("allowedTlsCiphers", text.c_str());
    // Picks the first usable table entry with the given cipher code and key length, e.g.
    // byCipher(2, 32) for "AES256".
    auto byCipher = [&](int32_t cipher, int32_t keyLen) {
        for (uint32_t i = 0; i < count; ++i)
            if (table[i].cipher == cipher && table[i].keyLen == keyLen && usable(table[i])) {
                m_suite = table[i];
                return true;
            }
        return false;
    };
    // Items are tried in the order written and the first one that yields a usable suite ends the
    // search; later items are not looked at.
    size_t start = 0;
    // The loop ends once start passes the end; with empty text one empty item is seen and skipped,
    // and empty items from ",," or a trailing comma are skipped the same way.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        // Each item is trimmed again so spaces around commas do not stop a name from matching.
        std::string item = upperTrimmed(text.substr(start, comma - start).c_str());
        start = comma + 1;
        if (item.empty())
            continue;
        bool found = false;
        // A full suite name that is unknown or not usable for this client simply fails and the
        // next item is tried.
        if (item.rfind("TLS_", 0) == 0) {
            const TlsCipherSuiteInfo *s = TlsSuites::findByName(item.c_str());
            if (s != nullptr && usable(*s)) {
                m_suite = *s;
                found = true;
            }
        } else if (item == "RC4" || item == "ARC4" || item == "ARCFOUR") {
            found = byCipher(9, 16);
        } else if (item == "3DES-CBC" || item == "3DES") {
            found = byCipher(777, 24);
        } else if (item == "AES128-CBC" || item == "AES128") {
            found = byCipher(2, 16);
        } else if (item == "AES256-CBC" || item == "AES256") {
            found = byCipher(2, 32);
        } else if (item == "AES") {
            // The 32-byte key is tried before the 16-byte one.
            found = byCipher(2, 32) || byCipher(2, 16);
        } else {
            log.logData("unrecognizedAllowedCipher", item.c_str());
        }
        if (found)
            return true;
    }
    log.logError("Unable to select suitable cipher suite.");
    return false;
}

// Builds m_serverHello and records the negotiated suite, signature scheme and key-exchange flags;
// on false, alert holds the alert number the caller should send.
bool TlsProtocol::buildServerHello(_clsTls &settings, int32_t &alert, LogBase &log)
{
    // 80 is the alert for every failure below that does not set its own.
    alert = 80;
    LogContextExitor ctx(log, "buildServerHello");
    switch (m_serverCertKeyType) {
    case 1:
        log.logInfo("Using an RSA-based server certificate...");
        break;
    case 2:
        log.logInfo("Using an DSA-based server certificate...");
        break;
    case 3:
        log.logInfo("Using an ECDSA-based server certificate...");
        break;
    default:
        log.logInfo("Unknown type of server certificate.");
        break;
    }
    if (!m_clientHello) {
        log.logError("Cannot build ServerHello, no ClientHello is available.");
        return false;
    }
    // With major 3 the value is at least 30, so only a major version below 3 is refused here.
    if (10 * m_majorVersion + m_minorVersion <= 29) {
        log.logError("SSL v2.0 not supported.");
        return false;
    }
    // Caps a minor version above TLS 1.2 so the rest of the method only sees 0 to 3.
    if (m_minorVersion > 3)
        m_minorVersion = 3;
    if (log.isVerbose())
        log.logInfo(m_minorVersion == 0   ? "Choosing SSL 3.0"
                    : m_minorVersion == 1 ? "Choosing TLS 1.0"
                    : m_minorVersion == 2 ? "Choosing TLS 1.1"
                                          : "Choosing TLS 1.2");
    m_serverHello = std::make_unique<TlsServerHello>();
    TlsServerHello &sh = *m_serverHello;
    sh.major = 3;
    sh.minor = m_minorVersion;
    // The first 4 random bytes are the current time, big-endian; the other 28 come from
    // getEntropy.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    sh.random[0] = static_cast<unsigned char>(now >> 24);
    sh.random[1] = static_cast<unsigned char>(now >> 16);
    sh.random[2] = static_cast<unsigned char>(now >> 8);
    sh.random[3] = static_cast<unsigned char>(now);
    if (!getEntropy(28, sh.random + 4, log)) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    // RFC 8446 section 4.1.3: a server that could do TLS 1.2 marks a choice of TLS 1.1 or
    // below, whatever the client offered, so that a client able to do more sees it was
    // pushed down. This server tops out at TLS 1.2, so it never marks a TLS 1.2 choice.
    if (m_minorVersion < 3 && m_maxMinorVersion >= 3)
        std::memcpy(sh.random + 24, "DOWNGRD\x00", 8);
    // The suite is chosen only after the version and random are set, because usable suites depend
    // on m_minorVersion; no suite gives alert 40.
    if (!chooseServerSuite(settings, log)) {
        alert = 40;
        return false;
    }
    sh.cipherSuite = m_suite.id;
    if (log.isVerbose())
        log.logData("cipherSuite", m_suite.name);
    // Null compression is the only method this server sends, so a client that does not offer it is
    // refused with alert 47.
    sh.compression = 0;
    if (!m_clientHello->offersCompression(0)) {
        // Every client must offer null compression (RFC 5246 section 7.4.1.2).
        log.logError("Unable to select suitable compression method.");
        alert = 47;
        return false;
    }
    sh.renegotiationInfo = m_clientHello->renegotiationInfo || m_clientHello->emptyRenegotiationInfoScsv;
    // RFC 7627 (TLS 1.0 and up): offered, it is used.
    sh.extendedMasterSecret = m_clientHello->extendedMasterSecret && m_minorVersion >= 1;
    // Stored only for TLS 1.2, where the scheme is sent in ServerKeyExchange; earlier versions
    // leave it 0.
    m_serverSigScheme = m_minorVersion == 3 ? chooseServerSignatureScheme() : 0;
    m_encryptThenMac = false;
    m_rsaPreMaster = m_suite.keyExchange == TlsSuites::kKexRsa;
    return true;
}

// Serializes m_serverHello as a handshake message into out: one type byte, a 24-bit length, then
// the body; requires buildServerHello to have succeeded.
bool TlsProtocol::compileServerHello(DataBuffer &out, LogBase &log)
{
    const TlsServerHello &sh = *m_serverHello;
    DataBuffer body;
    body.ensureCapacity(512);
    body.appendByte(static_cast<uint8_t>(sh.major));
    body.appendByte(static_cast<uint8_t>(sh.minor));
    body.append(sh.random, 32);
    // The session_id length is 0, so no session ID is given to the client.
    body.appendByte(0);
    body.appendUint16Be(sh.cipherSuite);
    body.appendByte(sh.compression);
    DataBuffer exts;
    exts.ensureCapacity(256);
    if (sh.renegotiationInfo) {
        exts.appendUint16Be(0xFF01);
        // On a renegotiation the extension carries both verify_data values; e.g. two 12-byte
        // values give n = 24 and an extension length of 25, otherwise it holds just an empty list
        // byte.
        if (m_renegotiating && m_serverVerifyData.getSize() != 0) {
            const uint32_t n = m_clientVerifyData.getSize() + m_serverVerifyData.getSize();
            exts.appendUint16Be(static_cast<uint16_t>(1 + n));
            exts.appendByte(static_cast<uint8_t>(n));
            exts.appendDb(m_clientVerifyData);
            exts.appendDb(m_serverVerifyData);
        } else {
            exts.appendUint16Be(1);
            exts.appendByte(0);
        }
    }
    // Only what the client offered may come back (RFC 5246 section 7.4.1.4).
    if (m_clientHello->ecPointFormats && TlsSuites::isEcdhe(m_suite.keyExchange)) {
        // These six bytes form a whole extension, header included, appended as they stand.
        const unsigned char pf[6] = {0x00, 0x0B, 0x00, 0x02, 0x01, 0x00};
        exts.append(pf, 6);
    }
    if (sh.extendedMasterSecret) {
        exts.appendUint16Be(23);
        exts.appendUint16Be(0);
    }
    // With no extensions the length field is left out entirely rather than sent as zero.
    if (exts.getSize() != 0) {
        body.appendUint16Be(static_cast<uint16_t>(exts.getSize()));
        body.appendDb(exts);
    }
    if (log.isVerbose())
        log.logDataInt("ServerHelloSize", static_cast<int32_t>(body.getSize()));
    out.appendByte(kHsServerHello);
    tlsAppendUint24(out, body.getSize());
    out.appendDb(body);
    return true;
}

// Appends the whole first flight (ServerHello, Certificate, any key exchange, any
// CertificateRequest, ServerHelloDone) to out; on failure out keeps whatever was appended before
// the error.
bool TlsProtocol::compileToServerHelloDone(DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "compileToServerHelloDone");
    if (!compileServerHello(out, log))
        return false;
    if (m_serverCertChain == nullptr || m_serverCertChain->m_certDer.empty()) {
        log.logError("No server cert chain.");
        return false;
    }
    // Sizes are summed first so the buffer is reserved once; each certificate gets a 3-byte length
    // prefix.
    DataBuffer list;
    uint32_t listBytes = 0;
    for (const DataBuffer *der : m_serverCertChain->m_certDer)
        listBytes += der->getSize() + 3;
    list.ensureCapacity(listBytes);
    for (DataBuffer *der : m_serverCertChain->m_certDer) {
        tlsAppendUint24(list, der->getSize());
        list.appendDb(*der);
    }
    out.appendByte(kHsCertificate);
    // The message length is the list plus its own 3-byte length, e.g. certificates of 1000 and 800
    // bytes give a list of 1806 and a message length of 1809.
    tlsAppendUint24(out, list.getSize() + 3);
    tlsAppendUint24(out, list.getSize());
    out.appendDb(list);
    // Only DHE and ECDHE suites send a ServerKeyExchange; plain RSA key exchange sends none.
    if (TlsSuites::isDhe(m_suite.keyExchange)) {
        if (!addServerDheEx(out, log))
            return false;
    } else if (TlsSuites::isEcdhe(m_suite.keyExchange)) {
        if (!addServerEcDheEx(out, log))
            return false;
    }
    // Client certificates are requested only when acceptable CAs are configured.
    if (!m_acceptableCas.empty()) {
        const bool detail = log.isVerbose();
        if (detail) {
            log.logInfo("Sending a CertificateRequest.");
            log.logDataInt("numAcceptableCAs", static_cast<int32_t>(m_acceptableCas.size()));
        }
        DataBuffer body;
        // Two certificate types follow this count byte.
        body.appendByte(2);
        body.appendByte(1); // rsa_sign
        body.appendByte(64); // ecdsa_sign
        if (m_minorVersion == 3) {
            // For TLS 1.2 only: a 2-byte length of 8 followed by four 2-byte signature schemes.
            const unsigned char algs[] = {0x00, 0x08, 4, 1, 5, 1, 4, 3, 2, 1};
            body.append(algs, sizeof algs);
        }
        DataBuffer names;
        // A CA whose subject name cannot be encoded is left out silently; each name that is sent
        // has its own 2-byte length.
        for (VorlaneX509 *ca : m_acceptableCas) {
            DataBuffer dn;
            if (!TlsClientCertCheck::subjectNameDer(*ca, dn))
                continue;
            if (detail) {
                XString text;
                ca->dn_getDN(true, false, text, log);
                log.logDataXs("AcceptableCA", text);
            }
            names.appendUint16Be(static_cast<uint16_t>(dn.getSize()));
            names.appendDb(dn);
        }
        body.appendUint16Be(static_cast<uint16_t>(names.getSize()));
        body.appendDb(names);
        if (detail)
            log.logDataInt("CertificateRequestSize", static_cast<int32_t>(body.getSize()));
        out.appendByte(kHsCertificateRequest);
        tlsAppendUint24(out, body.getSize());
        out.appendDb(body);
    } else if (log.isVerbose()) {
        log.logInfo("Not sending a CertificateRequest.");
    }
    // ServerHelloDone has an empty body, so its 24-bit length is zero.
    const unsigned char done[4] = {kHsServerHelloDone, 0, 0, 0};
    out.append(done, 4);
    return true;
}

} // namespace vorlane
