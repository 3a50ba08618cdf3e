/*
 * Holds one TLS connection's protocol state and the setup that comes before a handshake. A numeric
 * setting code chooses the version range, and the AllowedCiphers text is turned into an ordered,
 * de-duplicated list of offered suite ids. Secret buffers are marked secure at construction and
 * wiped by resetConnectionState, which also releases reference-counted credentials and server
 * certificates. The reset and the certificate and session accessors run under the object's own
 * lock. Parsed handshake messages wait in a FIFO queue that callers peek at by type and then
 * dequeue.
 */
#include "lib/tls/TlsProtocol.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/VorlaneDh.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/TlsSecurityParams.h"
#include "lib/tls/TlsSessionInfo.h"
#include "lib/text/LogResultJson.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace vorlane {

namespace {

// helloMinor is the minor version written in the hello; minMinor..maxMinor is the accepted range;
// tls13 says whether TLS 1.3 may be enabled.
struct VersionCode {
    int32_t code;
    const char *name;
    int32_t helloMinor, minMinor, maxMinor;
    bool exact, tls13;
};

// For example, code 332 sends hello minor 3, accepts minors 2..4 and permits TLS 1.3.
const VersionCode kVersionCodes[] = {
    {30, "SSL 3.0 exact", 0, 0, 0, true, false},
    {31, "TLS 1.0 exact", 1, 1, 1, true, false},
    {32, "TLS 1.1 exact", 2, 2, 2, true, false},
    {33, "TLS 1.2 exact", 3, 3, 3, true, false},
    {34, "TLS 1.3 exact", 3, 4, 4, true, true},
    {100, "TLS 1.0 or lower", 1, 0, 1, false, false},
    {111, "TLS 1.1 or lower", 2, 1, 2, false, false},
    {112, "TLS 1.2 or lower", 3, 1, 3, false, false},
    {331, "TLS 1.0 or higher", 3, 1, 4, false, true},
    {332, "TLS 1.1 or higher", 3, 2, 4, false, true},
    {333, "TLS 1.2 or higher", 3, 3, 4, false, true},
    {334, "TLS 1.3 or higher", 3, 4, 4, true, true},
};

// Strips leading and trailing whitespace; an all-space string becomes empty.
std::string trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

} // namespace

// The four TlsSecurityParams objects created here are owned by this object and deleted in the
// destructor.
TlsProtocol::TlsProtocol() : m_suite(TlsSuites::nullSuite())
{
    m_jsonPrefix.setString("tls");
    for (DataBuffer *b : {&m_preMasterSecret, &m_masterSecret, &m_handshakeSecret, &m_clientTrafficSecret,
                          &m_serverTrafficSecret, &m_x25519Private, &m_clientVerifyData, &m_serverVerifyData,
                          &m_record, &m_appData, &m_partialHandshake})
        b->setSecure(true);
    // Secrets, randoms and the record header are small: room for them once per connection.
    for (DataBuffer *b : {&m_preMasterSecret, &m_masterSecret, &m_handshakeSecret, &m_clientTrafficSecret,
                          &m_serverTrafficSecret, &m_x25519Private, &m_x25519Public, &m_clientVerifyData,
                          &m_serverVerifyData, &m_clientSessionId})
        b->ensureCapacity(64);
    m_recordHeader.ensureCapacity(8);
    m_readParams = new TlsSecurityParams();
    m_writeParams = new TlsSecurityParams();
    m_pendingReadParams = new TlsSecurityParams();
    m_pendingWriteParams = new TlsSecurityParams();
}

// The reset runs first because it calls reset() on the params objects, which must still exist at
// that point.
TlsProtocol::~TlsProtocol()
{
    resetConnectionState();
    clearAcceptableClientCas();
    delete m_readParams;
    delete m_writeParams;
    delete m_pendingReadParams;
    delete m_pendingWriteParams;
}

// An unknown code falls back to kDefault. Only codes 30 and 100 have minMinor 0, so only they set
// m_allowSsl3. m_tls13Blocked stops a TLS 1.3 code from enabling TLS 1.3, and any other code turns
// it off.
void TlsProtocol::setProtocolVersion(int32_t code, LogBase &log)
{
    const VersionCode *v = nullptr;
    for (const VersionCode &c : kVersionCodes)
        if (c.code == code)
            v = &c;
    // The default ("SSL 3.0 or higher" in name) starts at TLS 1.0: SSL 3.0 is broken and is
    // used only when a setting names it.
    static const VersionCode kDefault = {0, "SSL 3.0 or higher", 3, 1, 4, false, true};
    if (v == nullptr)
        v = &kDefault;
    m_reqMajorVersion = 3;
    m_reqMinorVersion = v->helloMinor;
    m_minMinorVersion = v->minMinor;
    m_maxMinorVersion = v->maxMinor;
    m_exactVersion = v->exact;
    m_allowSsl3 = v->minMinor == 0;
    if (v->tls13) {
        if (!m_tls13Blocked)
            m_tls13Allowed = true;
    } else {
        m_tls13Allowed = false;
    }
    if (log.isVerbose())
        log.logData("tlsProtocol", v->name);
    StringBuffer prefix;
    prefix.setString(m_jsonPrefix.getString());
    prefix.append(".params");
    // The chosen version name is also written to the result JSON under "<prefix>.params".
    resultJsonUpdateStringAt(log, prefix, "allowConnectionOnlyIfServerChooses", v->name);
}

// Any major version other than 3, or any minor version outside 0..4, gives "NONE".
const char *TlsProtocol::versionName(int32_t major, int32_t minor)
{
    if (major != 3)
        return "NONE";
    switch (minor) {
    case 0:
        return "SSL 3.0";
    case 1:
        return "TLS 1.0";
    case 2:
        return "TLS 1.1";
    case 3:
        return "TLS 1.2";
    case 4:
        return "TLS 1.3";
    default:
        return "NONE";
    }
}

void TlsProtocol::recordNegotiatedNames(_clsTls &settings) const
{
    settings.negotiatedTlsVersion.setString(versionName(m_majorVersion, m_minorVersion));
    settings.negotiatedCipherSuite.setString(m_suite.name);
}

// Builds the suite ids to offer. The second flag marks the retried TLS 1.3 ClientHello. The
// TLS_NO_ options permanently turn off GCM, DHE or ECDHE on this object. Entries are added in
// first-seen order and duplicates are dropped.
bool TlsProtocol::buildOfferedSuites(bool second, _clsTls &settings, std::vector<uint16_t> &out, LogBase &log)
{
    out.clear();
    if (log.hasOption("TLS_NO_")) {
        if (log.hasOption("TLS_NO_GCM"))
            m_allowGcm = false;
        if (log.hasOption("TLS_NO_DHE"))
            m_allowDhe = false;
        if (log.hasOption("TLS_NO_ECDHE"))
            m_allowEcdhe = false;
    }
    std::string text = trimmed(settings.AllowedCiphers.getUtf8());
    if (log.isVerbose())
        log.logData("AllowedCiphers", text.c_str());
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const bool tls12 = m_reqMinorVersion >= 3;
    auto allowed = [&](const TlsCipherSuiteInfo &s) {
        // GCM is offered only when the hello version is TLS 1.2 or later.
        if (s.mode == TlsSuites::kModeGcm && (!tls12 || !m_allowGcm))
            return false;
        if (TlsSuites::isDhe(s.keyExchange) && !m_allowDhe)
            return false;
        if (TlsSuites::isEcdhe(s.keyExchange) && !m_allowEcdhe)
            return false;
        return true;
    };
    auto add = [&](const TlsCipherSuiteInfo &s) {
        if (std::find(out.begin(), out.end(), s.id) != out.end())
            return;
        out.push_back(s.id);
        if (log.isVerbose())
            log.logData("cipherSuite", s.name);
    };
    const TlsCipherSuiteInfo *table = TlsSuites::table();
    const uint32_t count = TlsSuites::count();

    bool best = false;
    // With empty text, "ALL" or "BEST-PRACTICES", suites are taken in table order.
    if (usesDefaultSuites(upper, best, settings, log)) {
        for (uint32_t i = 0; i < count; ++i) {
            const TlsCipherSuiteInfo &s = table[i];
            if (!allowed(s))
                continue;
            if (second && s.mode == TlsSuites::kModeCbc)
                continue;
            // Best-practices and second hellos also drop cipher ids 7, 8, 9 and 777; 9 and 777 are
            // the ids the RC4 and 3DES items select below.
            if ((best || second) && (s.cipher == 7 || s.cipher == 8 || s.cipher == 9 || s.cipher == 777))
                continue;
            // ARC4 and single DES are broken; only a named setting brings them back.
            if (TlsSuites::isWeakCipher(s))
                continue;
            add(s);
        }
        return !out.empty();
    }

    log.logData("allowedTlsCiphers", text.c_str());
    int32_t minRsa = 0;
    auto addMatching = [&](int32_t cipher, int32_t keyLen) {
        for (uint32_t i = 0; i < count; ++i)
            if (table[i].cipher == cipher && table[i].keyLen == keyLen && allowed(table[i]))
                add(table[i]);
    };
    size_t start = 0;
    // Walks comma-separated items. The loop ends because start passes size() after the last item,
    // and empty items such as those in "AES,,GCM" are skipped.
    while (start <= upper.size()) {
        size_t comma = upper.find(',', start);
        if (comma == std::string::npos)
            comma = upper.size();
        const std::string item = trimmed(upper.substr(start, comma - start));
        start = comma + 1;
        if (item.empty())
            continue;
        if (item.rfind("TLS_", 0) == 0) {
            const TlsCipherSuiteInfo *s = TlsSuites::findByName(item.c_str());
            if (s != nullptr && allowed(*s))
                add(*s);
            else if (s == nullptr)
                log.logData("unrecognizedAllowedCipher", item.c_str());
        } else if (item == "RC4" || item == "ARC4" || item == "ARCFOUR") {
            // RC4 and 3DES are never added on a retried hello.
            if (!second)
                addMatching(9, 16);
        } else if (item == "3DES-CBC" || item == "3DES") {
            if (!second)
                addMatching(777, 24);
        } else if (item == "AES128-CBC" || item == "AES128") {
            addMatching(2, 16);
        } else if (item == "AES256-CBC" || item == "AES256") {
            addMatching(2, 32);
        } else if (item == "AES") {
            // Plain "AES" adds 256-bit suites before 128-bit ones, so the offer prefers them.
            addMatching(2, 32);
            addMatching(2, 16);
        } else if (item == "CHACHA20") {
            addMatching(12, 32);
        } else if (item == "GCM") {
            for (uint32_t i = 0; i < count; ++i)
                if (table[i].mode == TlsSuites::kModeGcm && allowed(table[i]))
                    add(table[i]);
        } else if (item == "RSA512" || item == "RSA1024" || item == "RSA2048") {
            const int32_t bits = item == "RSA512" ? 512 : item == "RSA1024" ? 1024 : 2048;
            // The smallest named RSA size wins: "RSA2048,RSA1024" sets 1024.
            if (minRsa == 0 || bits < minRsa)
                minRsa = bits;
        } else if (item == "SECURE-RENEGOTIATION") {
            settings.requireSecureRenegotiation = true;
        } else {
            log.logData("unrecognizedAllowedCipher", item.c_str());
        }
    }
    if (minRsa != 0)
        settings.minRsaKeyBits = minRsa;
    // CBC suites and ids unknown to the table are removed, even when a TLS_ name put them there.
    if (second) {
        // The retried ClientHello of TLS 1.3 offers only what TLS 1.3 can use.
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [](uint16_t id) {
                                     const TlsCipherSuiteInfo *s = TlsSuites::findById(id);
                                     return s == nullptr || s->mode == TlsSuites::kModeCbc;
                                 }),
                  out.end());
    }
    return !out.empty();
}

// Returns true for empty text, "ALL" or "BEST-PRACTICES". Only best-practices also requires secure
// renegotiation and a 1024-bit RSA minimum.
bool TlsProtocol::usesDefaultSuites(const std::string &upperText, bool &bestPractices, _clsTls &settings,
                                    LogBase &log)
{
    bestPractices = upperText == "BEST-PRACTICES";
    if (!upperText.empty() && !bestPractices && upperText != "ALL")
        return false;
    if (bestPractices) {
        log.logInfo("Using best-practices for TLS cipher suites.");
        settings.requireSecureRenegotiation = true;
        settings.minRsaKeyBits = 1024;
    } else if (log.isVerbose()) {
        log.logInfo("Allowing all default SSL/TLS cipher suites.");
    }
    return true;
}

// Only the first reason is kept, so later failures do not overwrite the original cause.
void TlsProtocol::failReason(SocketParams &params, int32_t reason) const
{
    if (params.connectFailReason == 0)
        params.connectFailReason = reason;
}

// Always returns false so callers can return its result directly. A null text skips logging and
// alert 0 sends no alert.
bool TlsProtocol::failHandshake(const char *text, int32_t alert, int32_t reason, TlsEndpoint &endpoint,
                                SocketParams &params, LogBase &log)
{
    if (text != nullptr)
        log.logError(text);
    if (alert != 0)
        sendFatalAlert(params, alert, endpoint, log);
    failReason(params, reason);
    return false;
}

void TlsProtocol::releaseHandshakeMessages()
{
    m_serverHello.reset();
    m_serverCertificates.reset();
    m_serverKeyExchange.reset();
    m_certificateRequest.reset();
    m_certificateRequested = false;
}

// Runs under the lock. Secret buffers are wiped rather than just emptied, and credentials and the
// server chain are released with decRefCount rather than deleted.
void TlsProtocol::resetConnectionState()
{
    CritSecExitor lock(this);
    releaseHandshakeMessages();
    m_handshakeQueue.clear();
    m_heldOutput.clear();
    m_holdOutput = false;
    m_partialHandshake.secureClear();
    m_appData.secureClear();
    m_record.secureClear();
    m_handshakeTranscript.clear();
    m_preMasterSecret.secureClear();
    m_masterSecret.secureClear();
    m_handshakeSecret.secureClear();
    m_clientTrafficSecret.secureClear();
    m_serverTrafficSecret.secureClear();
    m_x25519Private.secureClear();
    m_x25519Public.clear();
    m_clientVerifyData.secureClear();
    m_serverVerifyData.secureClear();
    delete m_keyShareP256;
    delete m_keyShareP384;
    delete m_keyShareP521;
    m_keyShareP256 = m_keyShareP384 = m_keyShareP521 = nullptr;
    for (TlsSecurityParams *p : {m_readParams, m_writeParams, m_pendingReadParams, m_pendingWriteParams})
        p->reset();
    if (m_clientCreds != nullptr) {
        m_clientCreds->decRefCount();
        m_clientCreds = nullptr;
    }
    if (m_serverCertChain != nullptr) {
        m_serverCertChain->decRefCount();
        m_serverCertChain = nullptr;
    }
    m_clientHello.reset();
    m_clientCertificates.reset();
    m_clientKeyExchange.reset();
    delete m_dh;
    m_dh = nullptr;
    delete m_ecdhKey;
    m_ecdhKey = nullptr;
    m_settings.reset();
    m_isServer = false;
    m_serverCertKeyType = 0;
    m_serverCertCurve = 0;
    // The null suite is restored so no stale suite id or name survives into the next connection.
    m_suite = TlsSuites::nullSuite();
    m_majorVersion = m_minorVersion = 0;
    m_changeCipherSpecReceived = false;
    m_closeNotifyReceived = false;
    m_lastAlertLevel = m_lastAlertDescription = 0;
    m_handshakeComplete = false;
    m_resumingSession = false;
    m_helloRetried = false;
    m_secureRenegotiation = false;
    m_extendedMasterSecretUsed = false;
    m_encryptThenMac = false;
    m_renegotiating = false;
    m_keyUpdatesReceived = 0;
    m_warningAlertsInRow = 0;
    m_alpn.clear();
}

int TlsProtocol::numServerCerts()
{
    CritSecExitor lock(this);
    return m_serverCertificates ? static_cast<int>(m_serverCertificates->certs.size()) : 0;
}

// Adds a reference to the returned certificate, which the caller must release. Out-of-range
// indexes log an error and return null.
VorlaneX509 *TlsProtocol::getServerCert(int index, LogBase &log)
{
    CritSecExitor lock(this);
    if (!m_serverCertificates || index < 0 || index >= static_cast<int>(m_serverCertificates->certs.size())) {
        log.logError("Certificate not available in TlsCertificates object.");
        return nullptr;
    }
    VorlaneX509 *c = m_serverCertificates->certs[static_cast<size_t>(index)];
    c->incRefCount();
    return c;
}

// Copies only the pointer vector and adds no references, so the pointers stay owned by
// m_serverCertificates.
std::vector<VorlaneX509 *> TlsProtocol::serverCerts()
{
    CritSecExitor lock(this);
    if (!m_serverCertificates)
        return {};
    return m_serverCertificates->certs;
}

bool TlsProtocol::getServerCertPublicKey(DataBuffer &spki, LogBase &log)
{
    // Uses the leaf certificate, index 0.
    if (!m_serverCertificates) {
        log.logError("No server certificate.");
        return false;
    }
    if (m_serverCertificates->certs.empty()) {
        log.logError("Failed to get server certificate at index 0.");
        log.logDataInt("numServerCertsReceived", 0);
        return false;
    }
    if (!m_serverCertificates->certs[0]->x509_getPublicKey(spki, log)) {
        log.logError("Failed to get public key from certificate.");
        return false;
    }
    return true;
}

// Returns false before a ServerHello or under TLS 1.3 (minor 4). The session id comes from the
// ServerHello, and the secret and options come from this connection.
bool TlsProtocol::getSessionInfo(TlsSessionInfo &info)
{
    CritSecExitor lock(this);
    if (!m_serverHello || m_minorVersion == 4)
        return false;
    info.clear();
    info.m_sessionId.appendDb(m_serverHello->sessionId);
    info.m_masterSecret.appendDb(m_masterSecret);
    info.m_cipherSuite = m_suite.id;
    info.m_minorVersion = m_minorVersion;
    info.m_extendedMasterSecret = m_serverHello->extendedMasterSecret;
    info.m_encryptThenMac = m_encryptThenMac;
    info.m_hostName.assign(m_peerName.getString(), m_peerName.getString() + m_peerName.getSize());
    if (m_serverCertificates)
        info.setServerCerts(m_serverCertificates->certs);
    return true;
}

int32_t TlsProtocol::nextHandshakeMessageType() const
{
    // -1 means the queue is empty; otherwise returns the front message's type without removing it.
    return m_handshakeQueue.empty() ? -1 : m_handshakeQueue.front()->type;
}

// Transfers ownership of the front message to the caller, or returns null when the queue is empty.
std::unique_ptr<TlsHandshakeMessage> TlsProtocol::dequeueAny()
{
    if (m_handshakeQueue.empty())
        return nullptr;
    std::unique_ptr<TlsHandshakeMessage> m = std::move(m_handshakeQueue.front());
    m_handshakeQueue.pop_front();
    return m;
}

} // namespace vorlane
