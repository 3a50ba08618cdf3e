// The TLS engine of one connection, client side for SSL 3.0 to TLS 1.3: version limits and
// the offered suites, the handshake (hello messages, key exchange, key schedule, Finished),
// the record layer with alerts, the handshake intake and application data.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"
#include "lib/tls/TlsCipherSuites.h"
#include "lib/tls/TlsHandshakeMessages.h"
#include "lib/tls/TlsServerMessages.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlane {

class LogBase;
class SocketParams;
class TlsClientCredentials;
class TlsEndpoint;
class TlsSecurityParams;
class TlsSessionInfo;
class VorlaneDh;
class VorlaneX509;
class _clsTls;
class _voEccKey;
class _voPublicKey;

// What record reading has seen since the caller cleared it.
struct TlsIncomingSummary {
    bool changeCipherSpec = false;
    bool fatalAlert = false;
    bool warningAlert = false;
    bool closeNotify = false;
};

class TlsProtocol : public VorlaneCritSec, public VorlaneObject {
public:
    TlsProtocol();
    ~TlsProtocol() override;
    TlsProtocol(const TlsProtocol &) = delete;
    TlsProtocol &operator=(const TlsProtocol &) = delete;

    // ---- versions and suites ----
    // Applies a protocol-version code (the settings' sslProtocol).
    void setProtocolVersion(int32_t code, LogBase &log);
    static const char *versionName(int32_t major, int32_t minor);
    void recordNegotiatedNames(_clsTls &settings) const;
    // The suite ids the next ClientHello offers (built from the settings' AllowedCiphers).
    bool buildOfferedSuites(bool second, _clsTls &settings, std::vector<uint16_t> &out, LogBase &log);

    // ---- handshake ----
    bool clientHandshake(bool renegotiate, const StringBuffer &host, TlsEndpoint &endpoint, _clsTls &settings,
                         uint32_t timeoutMs, SocketParams &params, LogBase &log);
    // The first (or, with second, the retried) ClientHello as sent: type, length and body.
    bool buildClientHello(bool second, _clsTls &settings, SocketParams *params, DataBuffer &out, LogBase &log);

    // ---- server side (SSL 3.0 to TLS 1.2) ----
    // Answers a client's ClientHello on endpoint. A given chain (leaf first, with its private
    // key) replaces the one held; renegotiation runs a new handshake on a connection that has
    // one, sending a HelloRequest first unless noHelloRequest is set.
    bool serverHandshake(bool renegotiation, bool noHelloRequest, _clsTls &settings, TlsEndpoint &endpoint,
                         uint32_t timeoutMs, SocketParams &params, TlsClientCredentials *chain, LogBase &log);
    // A CA certificate that client certificates must chain to (a reference is added). With
    // at least one, the server asks for a client certificate and requires it.
    void addAcceptableClientCa(VorlaneX509 *ca);
    void clearAcceptableClientCas();
    bool isServer() const { return m_isServer; }
    // The client's certificates of the last server handshake (leaf first), no references added.
    std::vector<VorlaneX509 *> clientCerts();

    // ---- application data ----
    bool sendApplicationData(const unsigned char *data, uint32_t n, TlsEndpoint &endpoint, uint32_t timeoutMs,
                             SocketParams &params, LogBase &log);
    // Reads records until application data arrives (appended to out) or the peer closes.
    bool receiveApplicationData(DataBuffer &out, TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                                LogBase &log);
    // The same, answering a renegotiation the peer starts (a HelloRequest to a client, a new
    // ClientHello to a server). With returnAfterRenegotiation the call returns true right
    // after one, renegotiated set, possibly without data. After the peer's close-notify the
    // call returns true (with any data before it); the next call fails.
    bool receiveApplicationData(DataBuffer &out, TlsEndpoint &endpoint, uint32_t timeoutMs,
                                bool returnAfterRenegotiation, bool &renegotiated, SocketParams &params, LogBase &log);
    bool hasBufferedAppData() const { return m_appData.getSize() != 0; }
    bool sendCloseNotify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    // Reads records until a close-notify arrives.
    bool readCloseNotify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool sendAlert(int32_t level, int32_t description, TlsEndpoint &endpoint, uint32_t timeoutMs,
                   SocketParams &params, LogBase &log);

    // ---- state ----
    void resetConnectionState();
    bool handshakeComplete() const { return m_handshakeComplete; }
    bool closeNotifyReceived() const { return m_closeNotifyReceived; }
    bool isRenegotiating() const { return m_renegotiating; }
    bool isTls13Allowed() const { return m_tls13Allowed; }
    void setTls13Allowed(bool on)
    {
        m_tls13Allowed = on;
        m_tls13Blocked = !on;
    }
    int32_t negotiatedMinor() const { return m_minorVersion; }
    const TlsCipherSuiteInfo &currentSuite() const { return m_suite; }
    bool resumedSession() const { return m_resumingSession; }
    int32_t lastAlertDescription() const { return m_lastAlertDescription; }
    const DataBuffer &negotiatedAlpn() const { return m_alpn; }

    int numServerCerts();
    // With a reference added; null when out of range.
    VorlaneX509 *getServerCert(int index, LogBase &log);
    // The certificates of the last handshake (leaf first), without references added.
    std::vector<VorlaneX509 *> serverCerts();
    bool getServerCertPublicKey(DataBuffer &spki, LogBase &log);
    // Fills a session record for later resumption; false without a ServerHello.
    bool getSessionInfo(TlsSessionInfo &info);

    // Runs as soon as the server's certificates have arrived (before any key is used): 0 to go
    // on, else the alert to send. Set by the channel that wants the server verified.
    using ServerCertCheck = std::function<int32_t(TlsProtocol &, LogBase &)>;
    void setServerCertCheck(ServerCertCheck check) { m_serverCertCheck = std::move(check); }
    // The peer's host name as the handshake used it (after the server-name rules).
    const StringBuffer &sniHostname() const { return m_sniHostname; }


private:
    // Lets the loopback tests plant faults a real peer cannot be made to produce.
    friend class TlsProtocolTestAccess;

    // ---- server handshake ----
    bool serverHandshake2(bool renegotiation, bool sendHelloRequest, TlsEndpoint &endpoint, _clsTls &settings,
                          uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool svrReadClientHello(bool firstHandshake, TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                            LogBase &log);
    bool svrChooseProtocolVersion(TlsEndpoint &endpoint, SocketParams &params, LogBase &log);
    // alert receives the alert for a failure: handshake_failure when no suite fits.
    bool buildServerHello(_clsTls &settings, int32_t &alert, LogBase &log);
    bool chooseServerSuite(_clsTls &settings, LogBase &log);
    // The scheme that signs the ServerKeyExchange with the certificate's key: one the client
    // offered (RFC 5246 section 7.4.1.4.1: SHA-1 when it named none); 0 when there is none.
    // Before TLS 1.2 any RSA or ECDSA key signs (1), an RSA-PSS key cannot (0).
    uint16_t chooseServerSignatureScheme() const;
    // The certificate's key type and curve, from the server chain's end certificate.
    void readServerCertKeyType(LogBase &log);
    bool compileServerHello(DataBuffer &out, LogBase &log);
    bool compileToServerHelloDone(DataBuffer &out, LogBase &log);
    bool svrProcessCertificate(TlsEndpoint &endpoint, _clsTls &settings, SocketParams &params, LogBase &log);
    bool svrProcessClientKeyExchange(TlsEndpoint &endpoint, SocketParams &params, LogBase &log);
    bool svrProcessCertificateVerify(TlsEndpoint &endpoint, SocketParams &params, LogBase &log);
    // ChangeCipherSpec (the new write keys go in) and the server's Finished, in one send.
    bool sendServerFinished(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    // Sends handshake messages (whole, one after the other) with one record each, in one send.
    bool sendServerFlight(const DataBuffer &flight, TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                          LogBase &log);
    // The server certificate's private key, parsed once for all handshakes; null (logged) when
    // there is none.
    std::shared_ptr<const _voPublicKey> loadServerPrivateKey(LogBase &log);
    // ServerKeyExchange for DHE and ECDHE: params signed with the certificate's key, the
    // whole message appended to out.
    bool addServerDheEx(DataBuffer &out, LogBase &log);
    bool addServerEcDheEx(DataBuffer &out, LogBase &log);
    bool signAndAppendServerKeyExchange(DataBuffer &params, DataBuffer &out, LogBase &log);

    // ---- record layer ----
    bool readRecord(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log,
                    uint8_t &type, DataBuffer &payload);
    bool writeRecord(uint8_t type, const unsigned char *data, uint32_t n, TlsEndpoint &endpoint, uint32_t timeoutMs,
                     SocketParams &params, LogBase &log);
    // Appends one protected record (header included) to out.
    bool sealRecord(TlsSecurityParams &state, uint8_t type, const unsigned char *data, uint32_t n, DataBuffer &out,
                    LogBase &log);
    bool writeRecordWith(TlsSecurityParams &state, uint8_t type, const unsigned char *data, uint32_t n,
                         TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool sendFatalAlert(SocketParams &params, int32_t description, TlsEndpoint &endpoint, LogBase &log);
    // The pending state of one direction becomes the current one; the old current, wiped,
    // waits as the next pending.
    void promotePending(bool read);
    // Sends the records held back while a flight of handshake messages was being written.
    bool flushOutput(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    // Reads and dispatches one record.
    bool readIncomingMessages(bool handshakeMode, TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                              TlsIncomingSummary &summary, LogBase &log);
    bool processAlert(const DataBuffer &payload, SocketParams &params, TlsIncomingSummary &summary,
                      TlsEndpoint &endpoint, LogBase &log);
    bool processHandshakeRecord(const DataBuffer &payload, TlsEndpoint &endpoint, SocketParams &params,
                                LogBase &log);
    bool processPostHandshake(std::unique_ptr<TlsHandshakeMessage> msg, TlsEndpoint &endpoint, SocketParams &params,
                              LogBase &log);
    bool readHandshakeMessages(TlsIncomingSummary &summary, bool stopAtCcs, TlsEndpoint &endpoint,
                               SocketParams &params, uint32_t timeoutMs, LogBase &log);
    bool sendHandshakeMessage(const DataBuffer &msg, TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                              LogBase &log);
    int32_t nextHandshakeMessageType() const;
    template <class T> std::unique_ptr<T> dequeue(int32_t type);
    std::unique_ptr<TlsHandshakeMessage> dequeueAny();
    void failReason(SocketParams &params, int32_t reason) const;
    // True when the AllowedCiphers text (trimmed, upper-cased) asks for the built-in list:
    // empty, "ALL" or "BEST-PRACTICES" (which also tightens the settings).
    static bool usesDefaultSuites(const std::string &upperText, bool &bestPractices, _clsTls &settings,
                                  LogBase &log);
    // Ends a handshake: the error line (when given), the fatal alert (when not 0) and the
    // connect-failure reason (unless one is set); always false.
    bool failHandshake(const char *text, int32_t alert, int32_t reason, TlsEndpoint &endpoint, SocketParams &params,
                       LogBase &log);

    // ---- client handshake ----
    bool clientHandshake2(bool renegotiate, TlsEndpoint &endpoint, _clsTls &settings, uint32_t timeoutMs,
                          SocketParams &params, LogBase &log);
    bool initClientHello(bool second, _clsTls &settings, SocketParams *params, LogBase &log);
    bool checkServerHello(TlsServerHello &sh, _clsTls &settings, SocketParams &params, TlsEndpoint &endpoint,
                          LogBase &log);
    bool clientHandshake12(TlsEndpoint &endpoint, _clsTls &settings, uint32_t timeoutMs, SocketParams &params,
                           LogBase &log);
    bool finishResumedHandshake(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, bool &reverted,
                                LogBase &log);
    bool clientHandshake13(TlsEndpoint &endpoint, _clsTls &settings, uint32_t timeoutMs, SocketParams &params,
                           LogBase &log);
    bool checkPins(_clsTls &settings, TlsEndpoint &endpoint, SocketParams &params, LogBase &log);
    void releaseHandshakeMessages();
    bool runServerCertCheck(TlsEndpoint &endpoint, SocketParams &params, LogBase &log);

    // ---- key schedule (TLS 1.2 and earlier) ----
    bool computeMasterSecret(LogBase &log);
    bool deriveKeys(LogBase &log);
    bool calcFinished(bool clientLabel, bool wholeTranscript, DataBuffer &out, LogBase &log);
    bool sendChangeCipherSpec(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool sendFinished12(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool checkServerFinished12(LogBase &log);

    // ---- key exchange (TLS 1.2 and earlier) ----
    bool loadServerPublicKey(_voPublicKey &key, LogBase &log);
    bool verifyServerKeyExchange(_clsTls &settings, LogBase &log);
    bool buildClientKeyExchange(_clsTls &settings, DataBuffer &body, LogBase &log);

    // ---- TLS 1.3 ----
    bool generateKeyShares(bool x25519, bool p256, bool p384, bool p521, DataBuffer &ext, LogBase &log);
    bool computeTls13SharedSecret(const TlsServerHello &sh, LogBase &log);
    bool deriveTls13HandshakeKeys(LogBase &log);
    bool installTls13Keys(bool read, bool write, LogBase &log);
    bool deriveTls13ApplicationKeys(LogBase &log);
    bool tls13CheckCertificateVerify(const TlsCertificateVerify &cv, LogBase &log);
    bool tls13UpdateReadKey(LogBase &log);
    bool tls13UpdateWriteKey(LogBase &log);

    // ---- client certificates ----
    bool sendClientCertificates(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool sendCertificateVerify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log);

    // Version limits and result.
    int32_t m_reqMajorVersion = 3;
    int32_t m_reqMinorVersion = 3;
    int32_t m_minMinorVersion = 1;
    int32_t m_maxMinorVersion = 4;
    bool m_exactVersion = false;
    bool m_tls13Allowed = true;
    bool m_tls13Blocked = false;
    int32_t m_majorVersion = 0;
    int32_t m_minorVersion = 0;
    bool m_allowDhe = true;
    bool m_allowEcdhe = true;
    bool m_allowGcm = true;
    // SSL 3.0, ARC4 and single DES stay off unless a setting names them.
    bool m_allowSsl3 = false;

    TlsCipherSuiteInfo m_suite;
    std::vector<uint16_t> m_offeredSuites;
    // The extension types of the last ClientHello sent.
    std::vector<uint16_t> m_offeredExtensions;
    int32_t m_minRsaKeyBits = 1024;
    bool m_requireSecureRenegotiation = false;
    StringBuffer m_sniHostname;
    // The host as the caller named it; sessions are resumed only with the same host.
    StringBuffer m_peerName;
    StringBuffer m_jsonPrefix;
    bool m_renegotiating = false;
    TlsClientCredentials *m_clientCreds = nullptr;

    // Handshake messages.
    int32_t m_clientHelloMajor = 3;
    int32_t m_clientHelloMinor = 3;
    unsigned char m_clientRandom[32] = {0};
    DataBuffer m_clientSessionId;
    std::unique_ptr<TlsServerHello> m_serverHello;
    std::unique_ptr<TlsCertificates> m_serverCertificates;
    std::unique_ptr<TlsServerKeyExchange> m_serverKeyExchange;
    std::unique_ptr<TlsCertificateRequest> m_certificateRequest;
    bool m_certificateRequested = false;
    DataBuffer m_clientVerifyData;
    DataBuffer m_serverVerifyData;
    bool m_secureRenegotiation = false;
    // The server's last completed handshake used the extended master secret.
    bool m_extendedMasterSecretUsed = false;
    DataBuffer m_alpn;

    // Secrets and transcript.
    DataBuffer m_preMasterSecret;
    bool m_rsaPreMaster = true;
    DataBuffer m_masterSecret;
    DataBuffer m_handshakeSecret;
    DataBuffer m_clientTrafficSecret;
    DataBuffer m_serverTrafficSecret;
    DataBuffer m_x25519Private;
    DataBuffer m_x25519Public;
    _voEccKey *m_keyShareP256 = nullptr;
    _voEccKey *m_keyShareP384 = nullptr;
    _voEccKey *m_keyShareP521 = nullptr;
    DataBuffer m_handshakeTranscript;
    uint32_t m_transcriptLenAtServerHello = 0;
    uint32_t m_transcriptLenAtCertVerify = 0;
    uint32_t m_transcriptLenAtFinished = 0;
    // Through the client's ClientKeyExchange: what the extended master secret hashes (the
    // server may have read the client's next messages before it computes it).
    uint32_t m_transcriptLenAtKeyExchange = 0;
    bool m_helloRetried = false;
    bool m_encryptThenMac = false;

    // Cipher states.
    TlsSecurityParams *m_readParams = nullptr;
    TlsSecurityParams *m_writeParams = nullptr;
    TlsSecurityParams *m_pendingReadParams = nullptr;
    TlsSecurityParams *m_pendingWriteParams = nullptr;
    std::mutex m_writeLock;
    // While set, records are collected in m_heldOutput and leave together (one flight, one
    // send) before the next read.
    bool m_holdOutput = false;
    DataBuffer m_heldOutput;
    DataBuffer m_sendBuffer;

    // Incoming side.
    std::deque<std::unique_ptr<TlsHandshakeMessage>> m_handshakeQueue;
    DataBuffer m_partialHandshake;
    DataBuffer m_record;
    DataBuffer m_recordHeader;
    DataBuffer m_appData;
    // The caller's buffer while a receive runs: application data goes straight into it.
    DataBuffer *m_appDataSink = nullptr;
    bool m_changeCipherSpecReceived = false;
    bool m_closeNotifyReceived = false;
    int32_t m_lastAlertLevel = 0;
    int32_t m_lastAlertDescription = 0;
    uint32_t m_keyUpdatesReceived = 0;
    // Warning alerts since the last handshake or application record; a peer reaching the
    // limit is cut off.
    static constexpr int32_t kMaxWarningAlertsInRow = 5;
    int32_t m_warningAlertsInRow = 0;

    bool m_resumingSession = false;
    bool m_handshakeComplete = false;
    ServerCertCheck m_serverCertCheck;
    // The settings of the last handshake, for a renegotiation the peer starts later.
    std::unique_ptr<_clsTls> m_settings;

    // Server side.
    bool m_isServer = false;
    // 1 RSA, 2 DSA, 3 ECDSA, 4 RSA-PSS (an RSA key for PSS signatures only), 0 unknown: the
    // key type of the server certificate.
    int32_t m_serverCertKeyType = 0;
    // The named curve (TLS code) of an ECDSA server certificate; 0 when unknown.
    int32_t m_serverCertCurve = 0;
    // The TLS 1.2 scheme that signs the ServerKeyExchange (0 before TLS 1.2).
    uint16_t m_serverSigScheme = 0;
    std::unique_ptr<TlsClientHello> m_clientHello;
    std::unique_ptr<TlsCertificates> m_clientCertificates;
    std::unique_ptr<TlsClientKeyExchange> m_clientKeyExchange;
    TlsClientCredentials *m_serverCertChain = nullptr;
    std::vector<VorlaneX509 *> m_acceptableCas;
    VorlaneDh *m_dh = nullptr;
    _voEccKey *m_ecdhKey = nullptr;
};

template <class T> std::unique_ptr<T> TlsProtocol::dequeue(int32_t type)
{
    if (m_handshakeQueue.empty() || m_handshakeQueue.front()->type != type)
        return nullptr;
    T *p = static_cast<T *>(m_handshakeQueue.front().release());
    m_handshakeQueue.pop_front();
    return std::unique_ptr<T>(p);
}

} // namespace vorlane
