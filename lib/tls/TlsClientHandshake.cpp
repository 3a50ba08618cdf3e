// The client handshake driver: preparation from the settings, the hello exchange with
// HelloRetryRequest, the checks of the server's choices, then the TLS 1.2 or TLS 1.3 flow.
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pki/CertChain.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/TlsEndpoint.h"
#include "lib/tls/TlsKeySchedule.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsSecurityParams.h"
#include "lib/tls/TlsSessionInfo.h"
#include "lib/text/LogResultJson.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace vorlane {

namespace {

bool isIpAddress(const char *host)
{
    if (std::strchr(host, ':') != nullptr)
        return true;
    int dots = 0;
    for (const char *p = host; *p != '\0'; ++p) {
        if (*p == '.')
            ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    }
    return dots == 3;
}

} // namespace

bool TlsProtocol::clientHandshake(bool renegotiate, const StringBuffer &host, TlsEndpoint &endpoint,
                                  _clsTls &settings, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (!isValidObject())
        return false;
    CritSecExitor lock(this);
    log.enterContext("clientHandshake", true);
    m_minRsaKeyBits = settings.minRsaKeyBits;
    settings.negotiatedTlsVersion.clear();
    settings.negotiatedCipherSuite.clear();

    StringBuffer name;
    name.setString(host.getString());
    name.trimWhitespace();
    // A host of "*" leaves both the peer name and the SNI name as the previous handshake left
    // them. An empty host clears the SNI name.
    if (!name.equals("*"))
        m_peerName.setString(name.getString());
    if (name.getSize() == 0) {
        m_sniHostname.clear();
    } else if (!name.equals("*")) {
        // IP literals never go in SNI, and localhost goes in only with the TlsAllowSniLocalhost
        // option. In those cases the SNI name from the settings is used if one is set.
        if (isIpAddress(name.getString()) || (name.equals("localhost") && !log.hasOption("TlsAllowSniLocalhost")))
            m_sniHostname.clear();
        else
            m_sniHostname.setString(name.getString());
    }
    if (m_sniHostname.getSize() == 0 && settings.sniHostname.getUtf8Sb().getSize() != 0)
        m_sniHostname.setString(settings.sniHostname.getUtf8());
    StringBuffer resultPrefix;
    resultPrefix.setString(m_jsonPrefix.getString());
    resultPrefix.append(".params");
    if (m_sniHostname.getSize() != 0)
        resultJsonUpdateStringAt(log, resultPrefix, "sniHostname", m_sniHostname.getString());

    // Drops the reference kept from an earlier handshake before taking what the settings hold now.
    // A client-certificate object of any other type leaves no credentials.
    if (m_clientCreds != nullptr)
        m_clientCreds->decRefCount();
    m_clientCreds = nullptr;
    RefCountedObject *clientCert = settings.getClientCertObject();
    if (auto *chain = dynamic_cast<CertChainRef *>(clientCert)) {
        // A chain from the certificate repository: its certificates and the leaf's key.
        logCertChain(chain, log);
        chain->addChainInfo((std::string(m_jsonPrefix.getString()) + ".params").c_str(), log);
        m_clientCreds = TlsClientCredentials::createFromChain(*chain, log);
        if (m_clientCreds == nullptr) {
            // A chain was asked for: going on without it would only fail later, or worse,
            // proceed without the identity the caller chose.
            failReason(params, 112);
            log.leaveContext();
            return false;
        }
    } else if (auto *creds = dynamic_cast<TlsClientCredentials *>(clientCert)) {
        m_clientCreds = creds;
        // The object is the caller's, so the protocol takes its own reference; it is dropped when
        // the next handshake replaces it.
        m_clientCreds->incRefCount();
    }

    setProtocolVersion(settings.sslProtocol, log);
    m_requireSecureRenegotiation = settings.requireSecureRenegotiation;
    // Copies only when the settings passed are not already the stored copy, as when m_settings
    // itself is passed back in.
    if (m_settings.get() != &settings) {
        // Kept for a renegotiation the server asks for later.
        auto copy = std::make_unique<_clsTls>();
        copy->copyTlsSettings(settings);
        m_settings = std::move(copy);
    }
    m_lastAlertLevel = m_lastAlertDescription = 0;
    // m_tls13Allowed is narrowed only for this handshake and restored at the end, on success or
    // failure.
    const bool tls13Before = m_tls13Allowed;
    // Client certificates are answered with CertificateVerify in TLS 1.2 and earlier.
    if (m_clientCreds != nullptr)
        m_tls13Allowed = false;
    if (m_maxMinorVersion < 4)
        m_tls13Allowed = false;

    // Output is held while the exchange runs and flushed once afterwards. A failed flush fails the
    // handshake even when the exchange itself succeeded.
    m_holdOutput = true;
    bool ok = clientHandshake2(renegotiate, endpoint, settings, timeoutMs, params, log);
    m_holdOutput = false;
    if (!flushOutput(endpoint, timeoutMs, params, log))
        ok = false;
    // Handshake messages left by a failed attempt are released so that none carry into the next
    // one.
    if (!ok)
        releaseHandshakeMessages();
    m_tls13Allowed = tls13Before;
    log.leaveContext();
    return ok;
}

// With no callback set the check passes. A nonzero result is the alert sent to the server before
// failing with reason 106.
bool TlsProtocol::runServerCertCheck(TlsEndpoint &endpoint, SocketParams &params, LogBase &log)
{
    if (!m_serverCertCheck)
        return true;
    const int32_t alert = m_serverCertCheck(*this, log);
    if (alert == 0)
        return true;
    sendFatalAlert(params, alert, endpoint, log);
    failReason(params, 106);
    return false;
}

// An empty pin set turns pinning off. Otherwise only the leaf's SPKI is compared, and both a
// missing certificate and a mismatch end with alert 40.
bool TlsProtocol::checkPins(_clsTls &settings, TlsEndpoint &endpoint, SocketParams &params, LogBase &log)
{
    const StringBuffer &pins = settings.tlsPinSet.getUtf8Sb();
    if (pins.getSize() == 0)
        return true;
    if (!m_serverCertificates || m_serverCertificates->certs.empty()) {
        log.logError("No server certificate.");
        sendFatalAlert(params, 40, endpoint, log);
        failReason(params, 102);
        return false;
    }
    if (m_serverCertificates->certs[0]->matchesPinSet(pins.getString(), log))
        return true;
    log.logError("Server certificate does not match any SPKI fingerprints in the TlsPinSet");
    sendFatalAlert(params, 40, endpoint, log);
    failReason(params, 126);
    return false;
}

bool TlsProtocol::checkServerHello(TlsServerHello &sh, _clsTls &settings, SocketParams &params,
                                   TlsEndpoint &endpoint, LogBase &log)
{
    // Each refusal logs, sends a fatal alert, records the reason and returns false, so every check
    // below is a single return.
    auto refuse = [&](const char *text, int32_t alert, int32_t reason) {
        log.logError(text);
        sendFatalAlert(params, alert, endpoint, log);
        failReason(params, reason);
        return false;
    };
    // The version checks run in this order. Minor 4 needs supported_versions and must be allowed.
    // An exact-version setting must match m_minMinorVersion. Anything below the minimum fails, as
    // does SSL 3.0 when not allowed and anything above the maximum.
    if (sh.major != 3)
        return refuse("Unexpected major version number received from server.", 10, 105);
    const int32_t v = sh.minor;
    if (v == 4 && !sh.supportedVersions)
        return refuse("Server chose TLS 1.3 without the supported_versions extension.", 47, 107);
    if (v == 4 && !m_tls13Allowed)
        return refuse("Server chose a higher version of SSL/TLS than what we want", 40, 107);
    if (m_exactVersion && v != m_minMinorVersion)
        return refuse("Server did not choose the exact version of SSL/TLS that is required.", 40, 107);
    if (v < m_minMinorVersion || (v == 0 && !m_allowSsl3))
        return refuse("Server did not choose a high enough version of SSL/TLS.", 40, 107);
    if (v > m_maxMinorVersion || v > 4)
        return refuse("Server chose a higher version of SSL/TLS than what we want", 40, 107);
    // RFC 8446 section 4.1.3: a server that could do better but was pushed down says so in
    // its random; an active attacker is the usual cause.
    const int32_t offeredMax = m_tls13Allowed ? 4 : std::min<int32_t>(m_maxMinorVersion, 3);
    // The marker counts only below TLS 1.3. If TLS 1.3 was offered, any marker refuses the hello.
    // If at most TLS 1.2 was offered, only marker 0 refuses, so a TLS 1.1 choice with marker 1
    // passes.
    if (v < 4 && sh.downgradeMarker >= 0 && ((offeredMax == 4) || (offeredMax == 3 && sh.downgradeMarker == 0)))
        return refuse("TLS downgrade detected: the server's random carries the downgrade marker.", 47, 107);
    if (sh.compression != 0)
        return refuse("Server chose a compression method that was not offered.", 47, 105);
    // RFC 5246 section 7.4.1.4, RFC 8446 section 4.2: nothing comes back that was not asked
    // for (but the cookie of a HelloRetryRequest, which the server starts).
    for (uint16_t type : sh.extensionTypes)
        if (std::find(m_offeredExtensions.begin(), m_offeredExtensions.end(), type) == m_offeredExtensions.end() &&
            !(sh.helloRetryRequest && type == 44)) {
            log.logDataInt("extensionType", type);
            return refuse("Server sent an extension that was not offered.", 110, 105);
        }
    // The suite must be one the client offered and one the table knows. TLS 1.3 suites (key
    // exchange 20) go with version 4, and version 4 goes only with them.
    if (std::find(m_offeredSuites.begin(), m_offeredSuites.end(), sh.cipherSuite) == m_offeredSuites.end()) {
        log.logDataHexInt("cipherSuiteId", sh.cipherSuite);
        return refuse("Server chose a cipher suite that was not offered.", 47, 103);
    }
    const TlsCipherSuiteInfo *suite = TlsSuites::findById(sh.cipherSuite);
    if (suite == nullptr)
        return refuse("Did not find cipher suite!", 47, 103);
    if ((v == 4) != (suite->keyExchange == TlsSuites::kKexTls13))
        return refuse("Server chose a cipher suite that does not fit the version.", 47, 103);
    // AEAD suites and those with SHA-256/384 MACs exist from TLS 1.2 on.
    if (v < 3 && (TlsSuites::isAead(*suite) || suite->macHash == 7 || suite->macHash == 2))
        return refuse("Server chose a TLS 1.2 cipher suite for an older version.", 47, 103);
    // Below TLS 1.3, a first handshake accepts only an empty renegotiation_info. A renegotiation
    // needs exactly the client's and then the server's verify data, and the settings may demand
    // the extension. In TLS 1.3 the session id must equal the one the client sent.
    if (v < 4) {
        if (sh.renegotiationInfo && (sh.renegotiatedConnection.getSize() != 0 && !m_renegotiating))
            return refuse("Invalid renegotiation_info from server.", 40, 103);
        if (m_renegotiating) {
            // RFC 5746: the server proves it is the peer of the first handshake by echoing
            // both Finished values.
            DataBuffer expected;
            expected.appendDb(m_clientVerifyData);
            expected.appendDb(m_serverVerifyData);
            if (!sh.renegotiationInfo || !sh.renegotiatedConnection.equalsDb(expected))
                return refuse("Server renegotiation verify data does not match.", 40, 103);
        }
        if (!sh.renegotiationInfo && m_requireSecureRenegotiation)
            return refuse("Server does not support secure renegotiation, which the settings require.", 40, 103);
        if (sh.supportedVersions)
            return refuse("supported_versions in a TLS 1.2 ServerHello.", 47, 103);
    } else if (!sh.sessionId.equalsDb(m_clientSessionId)) {
        return refuse("TLS 1.3 server did not echo the session id.", 47, 103);
    }
    // State is set only after every check passes. Encrypt-then-MAC is kept only for CBC suites
    // below TLS 1.3 when the server agreed to it.
    m_suite = *suite;
    m_majorVersion = 3;
    m_minorVersion = v;
    m_encryptThenMac = v < 4 && sh.encryptThenMac && suite->mode == TlsSuites::kModeCbc;
    recordNegotiatedNames(settings);
    resultJsonUpdateStringAt(log, m_jsonPrefix, "negotiatedTlsVersion", versionName(3, v));
    if (log.isVerbose()) {
        log.logData("negotiatedTlsVersion", versionName(3, v));
        log.logData("negotiatedCipherSuite", suite->name);
    }
    return true;
}

bool TlsProtocol::clientHandshake2(bool renegotiate, TlsEndpoint &endpoint, _clsTls &settings, uint32_t timeoutMs,
                                   SocketParams &params, LogBase &log)
{
    // Every per-handshake field is reset first, because the same object runs renegotiations and
    // later handshakes.
    m_handshakeComplete = false;
    releaseHandshakeMessages();
    m_handshakeQueue.clear();
    m_partialHandshake.clear();
    m_handshakeTranscript.clear();
    m_transcriptLenAtServerHello = m_transcriptLenAtCertVerify = m_transcriptLenAtFinished = 0;
    m_closeNotifyReceived = false;
    params.closeNotifyReceived = false;
    m_changeCipherSpecReceived = false;
    m_helloRetried = false;
    m_resumingSession = false;
    m_renegotiating = renegotiate;
    // A renegotiation's records keep the version of the connection.
    if (!renegotiate)
        m_majorVersion = m_minorVersion = 0;

    DataBuffer hello;
    if (!buildClientHello(false, settings, &params, hello, log)) {
        log.logError("Failed to build ClientHello");
        sendFatalAlert(params, 80, endpoint, log);
        failReason(params, 100);
        return false;
    }
    if (!sendHandshakeMessage(hello, endpoint, timeoutMs, params, log)) {
        log.logError("Failed to send ClientHello");
        failReason(params, 101);
        return false;
    }
    TlsIncomingSummary summary;
    if (!readHandshakeMessages(summary, false, endpoint, params, timeoutMs, log)) {
        failReason(params, 103);
        return false;
    }
    // HelloRequest messages ahead of the ServerHello are dropped, and more records are read
    // whenever the queue runs dry.
    while (nextHandshakeMessageType() == kHsHelloRequest) {
        dequeueAny();
        if (m_handshakeQueue.empty() && !readHandshakeMessages(summary, false, endpoint, params, timeoutMs, log)) {
            failReason(params, 103);
            return false;
        }
    }
    m_serverHello = dequeue<TlsServerHello>(kHsServerHello);
    if (!m_serverHello) {
        log.logError("Did not receive the ServerHello.");
        sendFatalAlert(params, 10, endpoint, log);
        failReason(params, 103);
        return false;
    }

    if (m_serverHello->helloRetryRequest) {
        if (log.isVerbose())
            log.logInfo("This is actually a TLS 1.3 HelloRetryRequest");
        TlsServerHello &hrr = *m_serverHello;
        // Checking the HelloRetryRequest also sets m_suite, and the transcript rewrite below takes
        // its hash from that suite's PRF.
        if (!checkServerHello(hrr, settings, params, endpoint, log))
            return false;
        if (hrr.minor != 4) {
            log.logError("HelloRetryRequest for a version other than TLS 1.3.");
            sendFatalAlert(params, 47, endpoint, log);
            failReason(params, 127);
            return false;
        }
        const bool sentX = m_x25519Private.getSize() != 0, sent256 = m_keyShareP256 != nullptr;
        const int32_t g = hrr.keyShareGroup;
        // The retry must name group 29, 23, 24 or 25. It may not name 29 when m_x25519Private
        // already holds a share, nor 23 when m_keyShareP256 is set. Without such a group, only a
        // cookie makes the retry worth answering.
        const bool groupOk = (g == 29 || g == 23 || g == 24 || g == 25) && !(g == 29 && sentX) &&
                             !(g == 23 && sent256);
        if (!groupOk && hrr.cookie.getSize() == 0) {
            log.logError("HelloRetryRequest would change nothing.");
            sendFatalAlert(params, 47, endpoint, log);
            failReason(params, 127);
            return false;
        }
        // A retry with no group keeps the share already sent: 29 when m_x25519Private holds one,
        // else 23.
        if (hrr.keyShareGroup == 0)
            hrr.keyShareGroup = sentX ? 29 : 23;
        // The transcript restarts with message_hash(ClientHello1), then the HelloRetryRequest.
        const int hashId = TlsSuites::prfHashId(m_suite);
        DataBuffer digest;
        // The bytes up to m_transcriptLenAtServerHello are the first ClientHello. They are
        // replaced by a message of type 254 with a three-byte length holding the digest size. With
        // SHA-256 that is 254, 0, 0, 32 and 32 digest bytes, followed by the retry request bytes
        // kept in rest.
        TlsKeySchedule::hash(hashId, m_handshakeTranscript.getData(), m_transcriptLenAtServerHello, digest);
        DataBuffer rest;
        rest.append(m_handshakeTranscript.getData() + m_transcriptLenAtServerHello,
                    m_handshakeTranscript.getSize() - m_transcriptLenAtServerHello);
        m_handshakeTranscript.clear();
        m_handshakeTranscript.appendByte(254);
        m_handshakeTranscript.appendByte(0);
        m_handshakeTranscript.appendByte(0);
        m_handshakeTranscript.appendByte(static_cast<uint8_t>(digest.getSize()));
        m_handshakeTranscript.appendDb(digest);
        m_handshakeTranscript.appendDb(rest);
        if (!buildClientHello(true, settings, &params, hello, log)) {
            log.logError("Failed to build 2nd TLS 1.3 ClientHello");
            sendFatalAlert(params, 80, endpoint, log);
            failReason(params, 100);
            return false;
        }
        if (!sendHandshakeMessage(hello, endpoint, timeoutMs, params, log)) {
            log.logError("Failed to send 2nd TLS 1.3 ClientHello");
            failReason(params, 101);
            return false;
        }
        m_helloRetried = true;
        // The retry's suite is saved before the hello is released, because the second ServerHello
        // must repeat it.
        const uint16_t hrrSuite = hrr.cipherSuite;
        m_serverHello.reset();
        if (!readHandshakeMessages(summary, false, endpoint, params, timeoutMs, log)) {
            failReason(params, 103);
            return false;
        }
        m_serverHello = dequeue<TlsServerHello>(kHsServerHello);
        // A second retry request is refused; only one is allowed per handshake.
        if (!m_serverHello || m_serverHello->helloRetryRequest) {
            log.logError("Did not receive the 2nd ServerHello.");
            sendFatalAlert(params, 10, endpoint, log);
            failReason(params, 103);
            return false;
        }
        if (m_serverHello->cipherSuite != hrrSuite) {
            log.logError("The 2nd ServerHello changed the cipher suite.");
            sendFatalAlert(params, 47, endpoint, log);
            failReason(params, 103);
            return false;
        }
    }

    // The final ServerHello is checked in full. After a retry, this checks the second hello on its
    // own.
    if (!checkServerHello(*m_serverHello, settings, params, endpoint, log))
        return false;
    // TLS 1.3 does not resume a saved session here, so the resume request is cleared before the
    // TLS 1.3 flow.
    if (m_minorVersion == 4) {
        params.resumeSession = false;
        return clientHandshake13(endpoint, settings, timeoutMs, params, log);
    }
    // Resumption is tried only when it was asked for, a saved session was supplied and a session
    // id was sent. A server that echoes the id must keep the saved suite, version and extended
    // master secret.
    if (params.resumeSession && params.sessionToResume != nullptr && m_clientSessionId.getSize() != 0) {
        auto *info = static_cast<TlsSessionInfo *>(params.sessionToResume);
        if (m_serverHello->sessionId.equalsDb(info->m_sessionId)) {
            // Resumption must repeat what the session had.
            if (info->m_cipherSuite != m_suite.id || info->m_minorVersion != m_minorVersion ||
                info->m_extendedMasterSecret != m_serverHello->extendedMasterSecret) {
                log.logError("Resumed session does not match the saved one.");
                sendFatalAlert(params, 47, endpoint, log);
                failReason(params, 102);
                return false;
            }
            if (log.isVerbose())
                log.logInfo("Reusing SSL/TLS session...");
            m_resumingSession = true;
            bool reverted = false;
            // reverted is set when the server echoed the id but then did not resume; that case is
            // refused rather than continued.
            if (!finishResumedHandshake(endpoint, timeoutMs, params, reverted, log))
                return false;
            if (!reverted) {
                if (log.isVerbose())
                    log.logInfo("TLS handshake with session reuse successfully completed.");
                return true;
            }
            log.logError("Server did not resume the session it echoed.");
            sendFatalAlert(params, 10, endpoint, log);
            failReason(params, 102);
            return false;
        }
        if (log.isVerbose())
            log.logInfo("Session ID from server hello does not match, won't reuse TLS session...");
    }
    // Every path that reaches here runs a full handshake, so resumeSession is cleared where the
    // caller can see it.
    params.resumeSession = false;
    return clientHandshake12(endpoint, settings, timeoutMs, params, log);
}

} // namespace vorlane
