// The server side of the TLS engine (SSL 3.0 to TLS 1.2): the state machine, the ClientHello,
// the client's certificate, key exchange and CertificateVerify, and the Finished exchange (the
// version, suite and first flight are built in TlsServerHello.cpp). Every handshake is a full
// one (the ServerHello's session id stays empty); a client that offers TLS 1.3 gets TLS 1.2.
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Random.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/VorlaneBignum.h"
#include "lib/pubkey/VorlaneDh.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/TlsClientCertCheck.h"
#include "lib/tls/TlsEndpoint.h"
#include "lib/tls/TlsKeySchedule.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsReader.h"
#include "lib/tls/TlsSecurityParams.h"
#include "lib/tls/TlsSignatureCheck.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

namespace vorlane {

// Takes a reference on the CA under the object's lock, which clearAcceptableClientCas releases. A
// non-empty list makes serverHandshake2 demand a client certificate and svrProcessCertificate
// validate it against the list. Null is ignored, and a CA added twice is held twice.
void TlsProtocol::addAcceptableClientCa(VorlaneX509 *ca)
{
    if (ca == nullptr)
        return;
    CritSecExitor lock(this);
    ca->incRefCount();
    m_acceptableCas.push_back(ca);
}

void TlsProtocol::clearAcceptableClientCas()
{
    CritSecExitor lock(this);
    // Releases the reference taken for each entry, once per addition.
    for (VorlaneX509 *c : m_acceptableCas)
        c->decRefCount();
    m_acceptableCas.clear();
}

// Returns a copy of the pointer list, empty when no Certificate message is held. No incRefCount is
// taken on the pointers.
std::vector<VorlaneX509 *> TlsProtocol::clientCerts()
{
    CritSecExitor lock(this);
    return m_clientCertificates ? m_clientCertificates->certs : std::vector<VorlaneX509 *>();
}

bool TlsProtocol::serverHandshake(bool renegotiation, bool noHelloRequest, _clsTls &settings, TlsEndpoint &endpoint,
                                  uint32_t timeoutMs, SocketParams &params, TlsClientCredentials *chain,
                                  LogBase &log)
{
    if (!isValidObject())
        return false;
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "serverHandshake");
    // The new chain is referenced before the old one is released, and passing the current chain
    // changes nothing.
    if (chain != nullptr && chain != m_serverCertChain) {
        chain->incRefCount();
        if (m_serverCertChain != nullptr)
            m_serverCertChain->decRefCount();
        m_serverCertChain = chain;
    }
    // The suite must fit what the certificate's key can do: decrypt and sign with RSA, sign
    // with ECDSA or RSA-PSS.
    readServerCertKeyType(log);
    settings.negotiatedTlsVersion.clear();
    settings.negotiatedCipherSuite.clear();
    setProtocolVersion(settings.sslProtocol, log);
    m_minRsaKeyBits = settings.minRsaKeyBits;
    m_requireSecureRenegotiation = settings.requireSecureRenegotiation;
    // m_settings becomes a private copy of settings, including the certificate request name and
    // value, unless it already points at settings.
    if (m_settings.get() != &settings) {
        auto copy = std::make_unique<_clsTls>();
        copy->copyTlsSettings(settings);
        copy->certReqName.setString(settings.certReqName.getString());
        copy->certReqValue.setString(settings.certReqValue.getString());
        m_settings = std::move(copy);
    }
    m_isServer = true;
    const bool ok =
        serverHandshake2(renegotiation, renegotiation && !noHelloRequest, endpoint, settings, timeoutMs, params, log);
    // serverHandshake2 wrote the negotiated names into the caller's settings; this also records
    // them in the private copy.
    if (ok && m_settings.get() != &settings)
        recordNegotiatedNames(*m_settings);
    // The transcript is dropped after every attempt, whether it succeeded or failed.
    m_handshakeTranscript.clear();
    m_transcriptLenAtCertVerify = 0;
    return ok;
}

// Runs one full server handshake in this order: ClientHello; the flight up to ServerHelloDone; an
// optional client Certificate; ClientKeyExchange; an optional CertificateVerify; the client's
// ChangeCipherSpec; a switch of the read keys; the client's Finished, checked; and last the
// server's ChangeCipherSpec and Finished.
bool TlsProtocol::serverHandshake2(bool renegotiation, bool sendHelloRequest, TlsEndpoint &endpoint,
                                   _clsTls &settings, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "serverHandshake2");
    const bool detail = log.isVerbose();
    // Every failure clears m_renegotiating before failHandshake reports it.
    auto fail = [&](const char *text, int32_t alert, int32_t reason) {
        m_renegotiating = false;
        return failHandshake(text, alert, reason, endpoint, params, log);
    };
    m_isServer = true;
    m_handshakeComplete = false;
    m_lastAlertLevel = 0;
    releaseHandshakeMessages();
    m_clientCertificates.reset();
    m_clientKeyExchange.reset();
    m_renegotiating = renegotiation;
    // A ClientHello that is already queued keeps the transcript bytes that include it. Otherwise
    // the transcript and its recorded lengths start from zero.
    if (nextHandshakeMessageType() != kHsClientHello) {
        m_handshakeTranscript.clear();
        m_transcriptLenAtCertVerify = m_transcriptLenAtKeyExchange = 0;
    }
    m_closeNotifyReceived = false;
    params.closeNotifyReceived = false;
    m_changeCipherSpecReceived = false;

    if (sendHelloRequest) {
        if (detail)
            log.logInfo("Sending HelloRequest...");
        // A HelloRequest is not part of the handshake transcript.
        const unsigned char hr[4] = {kHsHelloRequest, 0, 0, 0};
        if (!writeRecord(22, hr, 4, endpoint, timeoutMs, params, log))
            return fail("Failed to send HelloRequest.", 0, 0);
    }
    if (detail)
        log.logDataBool("bInitialHandshake", !renegotiation);

    if (!svrReadClientHello(!renegotiation, endpoint, timeoutMs, params, log)) {
        failReason(params, 119);
        return fail("Failed to receive ClientHello.", 0, 0);
    }
    if (!svrChooseProtocolVersion(endpoint, params, log))
        return fail("Unable to agree on a TLS protocol version.", 0, 117);
    // 80 is the alert used unless buildServerHello sets another.
    int32_t helloAlert = 80;
    if (!buildServerHello(settings, helloAlert, log))
        return fail(nullptr, helloAlert, 118);
    recordNegotiatedNames(settings);

    DataBuffer flight;
    flight.setSecure(true);
    // The certificates and the key exchange with room to spare, reserved once.
    uint32_t chainBytes = 0;
    if (m_serverCertChain != nullptr)
        for (const DataBuffer *der : m_serverCertChain->m_certDer)
            chainBytes += der->getSize() + 3;
    flight.ensureCapacity(chainBytes + 4096);
    if (!compileToServerHelloDone(flight, log))
        return fail(nullptr, 80, 100);
    if (!sendServerFlight(flight, endpoint, timeoutMs, params, log))
        return fail(nullptr, 0, 120);
    flight.secureClear();
    if (detail)
        log.logInfo("Sent handshake messages up to and including ServerHelloDone.");

    TlsIncomingSummary summary;
    // With stopAtCcs true, reading stops at the client's ChangeCipherSpec and leaves Finished for
    // after the key switch.
    auto read = [&](bool stopAtCcs) { return readHandshakeMessages(summary, stopAtCcs, endpoint, params, timeoutMs, log); };
    if (!read(false))
        return fail(nullptr, 0, 109);

    if (nextHandshakeMessageType() == kHsCertificate) {
        LogContextExitor cc(log, "handleClientCert");
        if (!svrProcessCertificate(endpoint, settings, params, log))
            return fail(nullptr, 0, 121);
        if (!read(false))
            return fail(nullptr, 0, 109);
    } else if (nextHandshakeMessageType() == kHsCertificateUrl) {
        LogContextExitor cc(log, "handleClientCertUrl");
        dequeueAny();
        if (detail)
            log.logInfo("Logging received client certificate URL....");
        if (!read(false))
            return fail(nullptr, 0, 109);
    }
    const bool clientSentCert = m_clientCertificates && !m_clientCertificates->certs.empty();
    if (!clientSentCert && !m_acceptableCas.empty())
        return fail("The server requires a valid client cert, but the client provided none.", 40, 121);

    if (nextHandshakeMessageType() != kHsClientKeyExchange)
        return fail("Expected to receive the ClientKeyExchange message.", 10, 102);
    if (!svrProcessClientKeyExchange(endpoint, params, log))
        return fail(nullptr, 0, 123);
    if (!read(true))
        return fail(nullptr, 0, 109);

    // After ClientKeyExchange, reading stopped at ChangeCipherSpec. Any message still queued must
    // be CertificateVerify, and only when the client sent a certificate.
    if (!m_handshakeQueue.empty()) {
        if (nextHandshakeMessageType() != kHsCertificateVerify) {
            log.logDataInt("handshakeMessageType", nextHandshakeMessageType());
            return fail("Expected CertificateVerify or ChangeCipherSpec.", 10, 102);
        }
        if (!clientSentCert)
            return fail("CertificateVerify without a client certificate.", 10, 102);
        if (!svrProcessCertificateVerify(endpoint, params, log))
            return fail(nullptr, 0, 124);
        if (!read(true))
            return fail(nullptr, 0, 109);
        if (!m_handshakeQueue.empty())
            return fail("Did not receive the expected ChangeCipherSpec", 10, 102);
    } else if (clientSentCert) {
        // A certificate proves nothing without the signature of its key.
        return fail("The client sent a certificate but no CertificateVerify.", 10, 124);
    }
    if (!summary.changeCipherSpec)
        return fail("Did not receive the expected ChangeCipherSpec", 10, 102);
    // Keys change at ChangeCipherSpec, so a handshake message may not start before it and end
    // after it.
    if (m_partialHandshake.getSize() != 0)
        return fail("Handshake message split across the ChangeCipherSpec.", 10, 102);
    if (detail)
        log.logInfo("ChangeCipherSpec has been received.");

    if (!deriveKeys(log))
        return fail("Failed to derive keys.", 80, 100);
    if (detail)
        log.logInfo("Derived keys.");
    // Switches reading to the new keys. This must come before Finished is read, because the client
    // sends Finished protected.
    promotePending(true);
    if (detail)
        log.logInfo("Installed new incoming security params.");

    // The flag is cleared so that a second ChangeCipherSpec would show up in the next read.
    summary.changeCipherSpec = false;
    if (!read(false)) {
        log.logError("Failed to read the HANDSHAKE_FINISHED message.");
        return fail(nullptr, 0, 109);
    }
    if (nextHandshakeMessageType() != kHsFinished) {
        log.logDataInt("handshakeMessageType", nextHandshakeMessageType());
        return fail("Expected FINISHED message from client, but received something else.", 10, 102);
    }
    if (detail)
        log.logInfo("Dequeue the FINISHED message...");
    std::unique_ptr<TlsFinished> fin = dequeue<TlsFinished>(kHsFinished);
    if (!fin)
        return fail("Failed to dequeue the FINISHED message.", 10, 102);
    DataBuffer expected;
    expected.setSecure(true);
    // Computes the verify data the client should have sent over the transcript so far. It is
    // compared in constant time, and a length mismatch also fails.
    if (!calcFinished(true, false, expected, log))
        return fail("Failed to calculate expected FINISHED verify data.", 80, 100);
    // A Finished that does not verify is a decrypt_error (RFC 5246 section 7.2.2); SSL 3.0
    // has no such alert and keeps handshake_failure.
    if (expected.getSize() != fin->verifyData.getSize() ||
        !constantTimeEquals(expected.getData(), fin->verifyData.getData(), expected.getSize()))
        return fail("Verify data in client FINISHED message is invalid.", m_minorVersion == 0 ? 40 : 51, 116);
    if (!m_handshakeQueue.empty())
        return fail("Unexpected handshake message after Finished.", 10, 102);
    // The client's verify data is kept because svrReadClientHello compares it with
    // renegotiation_info on the next handshake.
    m_clientVerifyData.secureClear();
    m_clientVerifyData.appendDb(fin->verifyData);

    if (detail)
        log.logInfo("Sending ChangeCipherSpec and FINISHED message..");
    // The server's Finished is built and sent only after the client's Finished has verified.
    if (!sendServerFinished(endpoint, timeoutMs, params, log))
        return fail(nullptr, 0, 114);
    if (detail) {
        log.logInfo("Sent FINISHED message..");
        log.logInfo("Handshake completed successfully.");
    }
    // Secure renegotiation holds when the client sent the extension or the SCSV.
    // svrReadClientHello then refuses a later insecure renegotiation, and
    // m_extendedMasterSecretUsed refuses one that drops the extended master secret.
    m_secureRenegotiation = m_clientHello->renegotiationInfo || m_clientHello->emptyRenegotiationInfoScsv;
    m_extendedMasterSecretUsed = m_serverHello->extendedMasterSecret;
    m_handshakeComplete = true;
    m_renegotiating = false;
    return true;
}

bool TlsProtocol::sendServerFlight(const DataBuffer &flight, TlsEndpoint &endpoint, uint32_t timeoutMs,
                                   SocketParams &params, LogBase &log)
{
    // One message per record, as most servers send them: a client may then act on the
    // ServerHello before it reads what depends on it.
    m_handshakeTranscript.appendDb(flight);
    // All records of the flight are sealed and sent under m_writeLock, so no other write can
    // interleave or advance the write sequence in between.
    std::lock_guard<std::mutex> guard(m_writeLock);
    DataBuffer records;
    const unsigned char *p = flight.getData();
    uint32_t pos = 0;
    while (pos + 4 <= flight.getSize()) {
        // Each message begins with a type byte and a 24-bit length. For example, 16 00 01 00 gives
        // len 4 + 256 = 260.
        const uint32_t len = 4 + ((static_cast<uint32_t>(p[pos + 1]) << 16) | (p[pos + 2] << 8) | p[pos + 3]);
        for (uint32_t off = 0; off < len;) {
            // Messages longer than 16384 bytes, the TLS fragment limit, are split over several
            // records.
            const uint32_t n = len - off < 16384 ? len - off : 16384;
            if (!sealRecord(*m_writeParams, 22, p + pos + off, n, records, log))
                return false;
            off += n;
        }
        pos += len;
    }
    // A non-zero timeout below 3000 ms is raised to 3000; 0 passes through unchanged.
    if (timeoutMs != 0 && timeoutMs < 3000)
        timeoutMs = 3000;
    return endpoint.sendBytes(records.getData(), records.getSize(), timeoutMs, params, log);
}

bool TlsProtocol::sendServerFinished(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    DataBuffer verify;
    verify.setSecure(true);
    // The server's verify data is computed over a transcript that does not yet hold its own
    // Finished, and is kept for the renegotiation check.
    if (!calcFinished(false, true, verify, log)) {
        log.logError("Failed to build server Finished message");
        return false;
    }
    m_serverVerifyData.secureClear();
    m_serverVerifyData.appendDb(verify);
    DataBuffer msg;
    msg.setSecure(true);
    msg.appendByte(kHsFinished);
    tlsAppendUint24(msg, verify.getSize());
    msg.appendDb(verify);
    // ChangeCipherSpec and Finished leave in one send: two small sends in a row would wait
    // for the peer's delayed acknowledgement.
    std::lock_guard<std::mutex> guard(m_writeLock);
    DataBuffer records;
    const unsigned char one = 1;
    // ChangeCipherSpec is sealed under the old write keys. promotePending(false) then switches
    // writing, so Finished goes out under the new keys.
    if (!sealRecord(*m_writeParams, 20, &one, 1, records, log)) {
        log.logError("Failed to send ChangeCipherSpec");
        return false;
    }
    promotePending(false);
    // Finished joins the transcript only after its verify data was computed.
    m_handshakeTranscript.appendDb(msg);
    if (!sealRecord(*m_writeParams, 22, msg.getData(), msg.getSize(), records, log) ||
        !endpoint.sendBytes(records.getData(), records.getSize(), timeoutMs != 0 && timeoutMs < 3000 ? 3000 : timeoutMs,
                            params, log)) {
        log.logError("Failed to send server Finished message.");
        return false;
    }
    return true;
}

bool TlsProtocol::svrReadClientHello(bool firstHandshake, TlsEndpoint &endpoint, uint32_t timeoutMs,
                                     SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "svrReadClientHello");
    // Reads from the connection only when the ClientHello is not already queued.
    if (nextHandshakeMessageType() != kHsClientHello) {
        TlsIncomingSummary summary;
        if (!readHandshakeMessages(summary, false, endpoint, params, timeoutMs, log))
            return false;
    }
    // A ChangeCipherSpec before ClientHello is fatal.
    if (m_changeCipherSpecReceived) {
        log.logError("Received ChangeCipherSpec while trying to read ClientHello.");
        sendFatalAlert(params, 10, endpoint, log);
        return false;
    }
    m_clientHello = dequeue<TlsClientHello>(kHsClientHello);
    if (!m_clientHello) {
        log.logError("Expected ClientHello but did not receive it.");
        sendFatalAlert(params, 10, endpoint, log);
        return false;
    }
    if (log.isVerbose())
        log.logInfo("Dequeued ClientHello message.");
    TlsClientHello &ch = *m_clientHello;
    if (!firstHandshake && ch.emptyRenegotiationInfoScsv) {
        // RFC 5746 section 3.7: the SCSV belongs to an initial ClientHello only.
        log.logError("TLS_EMPTY_RENEGOTIATION_INFO_SCSV in a renegotiation ClientHello.");
        sendFatalAlert(params, 40, endpoint, log);
        return false;
    }
    if (firstHandshake) {
        // RFC 5746: the first handshake carries an empty renegotiated_connection.
        if (ch.renegotiationInfo && ch.renegotiatedConnection.getSize() != 0) {
            log.logError("Non-empty renegotiation_info in the initial ClientHello.");
            sendFatalAlert(params, 40, endpoint, log);
            return false;
        }
    } else if (m_extendedMasterSecretUsed && !ch.extendedMasterSecret) {
        // RFC 7627 section 5.3: a connection bound to its handshake by the extended master
        // secret must not fall back to the old derivation on a new handshake.
        log.logError("The renegotiation ClientHello drops the extended master secret.");
        sendFatalAlert(params, 40, endpoint, log);
        return false;
    } else if (!ch.renegotiationInfo) {
        log.logInfo("Client does not support the secure renegotiation_info extension.");
        // A connection made securely stays so; an insecure renegotiation could splice an
        // attacker's prefix onto the client's data.
        if (m_secureRenegotiation || m_requireSecureRenegotiation) {
            log.logError("Refusing an insecure renegotiation.");
            sendFatalAlert(params, 40, endpoint, log);
            return false;
        }
    } else if (ch.renegotiatedConnection.equalsDb(m_clientVerifyData) && m_clientVerifyData.getSize() != 0) {
        log.logInfo("Client renegotiation verify data is correct.");
    } else {
        log.logError("Client renegotiation verify data does not match.");
        log.logDataInt("receivedVerifyDataSize", static_cast<int32_t>(ch.renegotiatedConnection.getSize()));
        sendFatalAlert(params, 40, endpoint, log);
        return false;
    }
    // The client random is kept for key derivation, and the offered version for the RSA pre-master
    // fallback.
    for (int i = 0; i < 32; ++i)
        m_clientRandom[i] = ch.random[i];
    m_clientHelloMajor = ch.major;
    m_clientHelloMinor = ch.minor;
    if (log.isVerbose())
        log.logInfo("Received ClientHello!");
    return true;
}

bool TlsProtocol::svrProcessCertificate(TlsEndpoint &endpoint, _clsTls & /*settings*/, SocketParams &params,
                                        LogBase &log)
{
    LogContextExitor ctx(log, "svrProcessCertificate");
    m_clientCertificates = dequeue<TlsCertificates>(kHsCertificate);
    if (!m_clientCertificates) {
        log.logError("Expected Certificates, but did not receive it..");
        sendFatalAlert(params, 10, endpoint, log);
        return false;
    }
    // With an empty CA list, any certificate list, even an empty one, is accepted here without
    // validation.
    if (m_acceptableCas.empty()) {
        log.logInfo("The acceptable client cert DN authorities is empty.  Client certs from any authority will be "
                    "accepted.");
        return true;
    }
    if (m_clientCertificates->certs.empty()) {
        log.logError("The server requires a valid client cert, but the client provided none.");
        sendFatalAlert(params, 40, endpoint, log);
        return false;
    }
    // validate returns 0 on success, or the alert to send.
    const int32_t alert =
        TlsClientCertCheck::validate(m_clientCertificates->certs, m_acceptableCas, m_minRsaKeyBits, log);
    if (alert != 0) {
        log.logError("Client certificate not verified.");
        sendFatalAlert(params, alert, endpoint, log);
        return false;
    }
    return true;
}

std::shared_ptr<const _voPublicKey> TlsProtocol::loadServerPrivateKey(LogBase &log)
{
    if (m_serverCertChain == nullptr || m_serverCertChain->m_certDer.empty()) {
        log.logError("No server cert chain.");
        return nullptr;
    }
    if (m_serverCertChain->m_keyDer.getSize() == 0) {
        log.logError("Server certificate does not have a private key.");
        return nullptr;
    }
    // The shared pointer keeps the key alive while the caller uses it. Every failure logs its
    // reason and returns null.
    std::shared_ptr<const _voPublicKey> key = m_serverCertChain->sharedPrivateKey(log);
    if (key == nullptr)
        log.logError("Invalid private key DER.");
    return key;
}

bool TlsProtocol::svrProcessClientKeyExchange(TlsEndpoint &endpoint, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "svrProcessClientKeyExchange");
    auto fail = [&](const char *text, int32_t alert) { return failHandshake(text, alert, 0, endpoint, params, log); };
    if (!m_clientHello)
        return fail("Cannot process the ClientKeyExchange without a previous ClientHello.", 10);
    m_clientKeyExchange = dequeue<TlsClientKeyExchange>(kHsClientKeyExchange);
    if (!m_clientKeyExchange)
        return fail("Expected ClientKeyExchange, but did not receive it..", 10);
    const bool detail = log.isVerbose();
    if (detail)
        log.logInfo("Dequeued ClientKeyExchange message.");
    m_preMasterSecret.secureClear();
    const DataBuffer &body = m_clientKeyExchange->body;
    const int32_t kex = m_suite.keyExchange;
    // DHE: the client's value is a vector with a 2-byte length that must fill the body and be
    // non-empty. The shared K becomes the pre-master secret.
    if (TlsSuites::isDhe(kex)) {
        if (!m_serverKeyExchange || m_dh == nullptr)
            return fail("Missing server key exchange info.", 80);
        TlsReader r(body.getData(), body.getSize());
        TlsReader yc(nullptr, 0);
        VorlaneBignum f;
        // Trailing bytes after the vector, or an empty value, are a decoding failure.
        if (!r.vec(2, yc) || r.left() != 0 || yc.left() == 0)
            return fail("Invalid ClientKeyExchange.", 50);
        if (!f.setFromBytes(yc.here(), yc.left()))
            return fail("Invalid DH public value from the client.", 47);
        if (!m_dh->computeSharedK(f))
            return fail("Invalid DH public value from the client.", 47);
        m_dh->m_K.appendBytes(m_preMasterSecret);
        m_rsaPreMaster = false;
    } else if (TlsSuites::isEcdhe(kex)) {
        if (!m_serverKeyExchange || m_ecdhKey == nullptr)
            return fail("Missing server ECC key exchange info.", 80);
        TlsReader r(body.getData(), body.getSize());
        TlsReader point(nullptr, 0);
        _voEccKey peer;
        const char *curve = tlsNamedCurveName(m_serverKeyExchange->namedCurve);
        // ECDHE: the point is a vector with a 1-byte length that must fill the body and be
        // non-empty.
        if (!r.vec(1, point) || r.left() != 0 || point.left() == 0)
            return fail("Invalid ClientKeyExchange.", 50);
        // RFC 8422 section 5.1.2: only the uncompressed form was agreed; a compressed or
        // hybrid point is refused here, not taken on to a handshake that cannot finish.
        const uint32_t coordinate = (static_cast<uint32_t>(m_ecdhKey->getCurveBits()) + 7) / 8;
        if (point.here()[0] != 4 || point.left() != 1 + 2 * coordinate) {
            log.logDataInt("pointForm", point.here()[0]);
            return fail("The client's ECDH point is not in uncompressed form.", 47);
        }
        // The peer key must be on a curve of the same size as the server's ephemeral key.
        if (curve == nullptr || !peer.loadSshPubKey(curve, point.here(), point.left(), log) ||
            peer.getCurveBits() != m_ecdhKey->getCurveBits())
            return fail("Failed to load clients's ECDH public key.", 47);
        if (!m_ecdhKey->sharedSecret(peer, m_preMasterSecret, log))
            return fail("Failed to compute the ECDH shared secret.", 47);
        m_rsaPreMaster = false;
    } else {
        const std::shared_ptr<const _voPublicKey> held = loadServerPrivateKey(log);
        if (held == nullptr)
            return fail(nullptr, 80);
        const _voPublicKey &key = *held;
        if (!key.isRsa())
            return fail("Non-RSA keys not supported.", 80);
        if (m_settings && !m_settings->checkRsaKeySize(static_cast<int32_t>(key.getRsa()->getModulusBits()), log))
            return fail(nullptr, 71);
        const unsigned char *ct = body.getData();
        uint32_t ctLen = body.getSize();
        // SSL 3.0 sends the encrypted block bare; TLS wraps it in a vector with a 2-byte length.
        if (m_minorVersion != 0) {
            TlsReader r(body.getData(), body.getSize());
            TlsReader v(nullptr, 0);
            if (!r.vec(2, v) || r.left() != 0)
                return fail("Invalid ClientKeyExchange.", 50);
            ct = v.here();
            ctLen = v.left();
        }
        if (detail)
            log.logDataInt("EncryptedPreMasterSecretLen", static_cast<int32_t>(ctLen));
        // RFC 5246 section 7.4.7.1: a block that does not decrypt to 48 bytes starting with
        // the client's version gets a random pre-master secret instead, chosen without a
        // branch, so that the client learns nothing from the outcome but a failed Finished.
        unsigned char fallback[48];
        // The fallback starts with the version offered in ClientHello, as a correct pre-master
        // secret would.
        fallback[0] = static_cast<unsigned char>(m_clientHelloMajor);
        fallback[1] = static_cast<unsigned char>(m_clientHelloMinor);
        if (!getEntropy(46, fallback + 2, log))
            return fail("Failed to generate random bytes.", 80);
        unsigned char premaster[48];
        // Errors from the decryption are kept out of log.
        LogNull quiet(log);
        // A block that cannot be decrypted at all (wrong length, not below the modulus) says
        // nothing about the padding: it goes on with the fallback alone.
        const bool decrypted = RsaOps::decryptTlsPremaster(ct, ctLen, *key.getRsa(), fallback, premaster, quiet);
        m_preMasterSecret.ensureCapacity(48);
        // Either way, 48 bytes go into the pre-master secret, and both stack copies are wiped
        // afterwards.
        m_preMasterSecret.append(decrypted ? premaster : fallback, 48);
        secureWipe(fallback, sizeof fallback);
        secureWipe(premaster, sizeof premaster);
        m_rsaPreMaster = true;
    }
    // The master secret is derived here, while the ClientKeyExchange is still being processed.
    if (!computeMasterSecret(log))
        return fail("Failed to compute the master secret.", 80);
    return true;
}

bool TlsProtocol::svrProcessCertificateVerify(TlsEndpoint &endpoint, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "svrProcessCertificateVerify");
    auto fail = [&](const char *text, int32_t alert) { return failHandshake(text, alert, 0, endpoint, params, log); };
    std::unique_ptr<TlsCertificateVerify> cv = dequeue<TlsCertificateVerify>(kHsCertificateVerify);
    if (!cv)
        return fail("Expected CertifificateVerify, but did not receive it..", 10);
    if (!m_clientCertificates)
        return fail("Unable to check CertificateVerify message: did not receive client certificate.", 10);
    if (m_clientCertificates->certs.empty())
        return fail("Unable to check CertificateVerify message: no client certificate.", 46);
    DataBuffer spki;
    // The key comes from the first certificate of the client's list.
    if (!m_clientCertificates->certs[0]->x509_getPublicKey(spki, log))
        return fail("Failed to get public key from client certificate.", 46);
    _voPublicKey key;
    if (!key.loadAnyDer(spki, log))
        return fail("Invalid public key DER.", 46);
    if (log.isVerbose())
        log.logDataInt("sigLen", static_cast<int32_t>(cv->signature.getSize()));
    DataBuffer signedPart;
    signedPart.setSecure(true);
    // The signed data is the first m_transcriptLenAtCertVerify bytes of the handshake transcript.
    signedPart.append(m_handshakeTranscript.getData(), m_transcriptLenAtCertVerify);
    const uint32_t minRsa = static_cast<uint32_t>(m_minRsaKeyBits);
    bool valid = false;
    if (m_minorVersion == 3) {
        if (!cv->hasAlg)
            return fail("unsupportedHashAlg", 10);
        // The two algorithm bytes form the scheme. For example, 04 01 gives 0x0401, and a scheme
        // without a known hash is refused.
        const uint16_t scheme = static_cast<uint16_t>((cv->alg[0] << 8) | cv->alg[1]);
        if (TlsSignatureCheck::schemeHash(scheme) < 0)
            return fail("unsupportedHashAlg", 47);
        // The DigestInfo inside an RSA signature must name the scheme's hash.
        valid = TlsSignatureCheck::verifyScheme(key, scheme, signedPart, cv->signature, minRsa, log);
    } else if (m_minorVersion == 0) {
        // SSL 3.0 signs the SSL 3.0 handshake hash keyed with the master secret and an empty
        // sender, and accepts RSA only.
        DataBuffer expected;
        if (!key.isRsa() ||
            !TlsKeySchedule::ssl3HandshakeHash(m_masterSecret, signedPart.getData(), signedPart.getSize(), "",
                                               expected))
            return fail("Non-RSA keys not supported.", 46);
        if (!RsaOps::verifySslSig(cv->signature.getData(), cv->signature.getSize(), expected.getData(),
                                  expected.getSize(), valid, *key.getRsa(), log))
            valid = false;
    } else {
        // TLS 1.0 and 1.1 carry no algorithm field and use the legacy check.
        valid = TlsSignatureCheck::verifyLegacy(key, signedPart, cv->signature, minRsa, log);
    }
    // A signature that does not verify is reported with alert 51.
    if (!valid)
        return fail("CertificateVerify signature is invalid.", 51);
    if (log.isVerbose())
        log.logInfo("CertificateVerify signature is valid.");
    return true;
}

} // namespace vorlane
