// The TLS 1.2-and-earlier side of the client: the server's flight, key exchange, master
// secret, key block, ChangeCipherSpec and Finished, and the abbreviated (resumed) handshake.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Random.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/pubkey/VorlaneDh.h"
#include "lib/pubkey/X25519.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/TlsEndpoint.h"
#include "lib/tls/TlsKeySchedule.h"
#include "lib/tls/TlsOsRandom.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsSecurityParams.h"
#include "lib/tls/TlsSessionInfo.h"
#include "lib/tls/TlsSignatureCheck.h"

#include <cstring>

namespace vorlane {

namespace {

void randoms(const unsigned char *first, const unsigned char *second, DataBuffer &seed)
{
    // The seed is always exactly 64 bytes: 32 from each argument, in the order given. The master
    // secret passes the client random first and key expansion passes the server random first, so
    // swapping the arguments changes every derived key.
    seed.clear();
    seed.ensureCapacity(64);
    seed.append(first, 32);
    seed.append(second, 32);
}

} // namespace

bool TlsProtocol::computeMasterSecret(LogBase &log)
{
    // ServerHello must be present because both the server random and the extended-master-secret
    // choice are read from it.
    if (!m_serverHello) {
        log.logError("Cannot compute master secret without ServerHello.");
        return false;
    }
    // On resumption the master secret comes from the saved session (see finishResumedHandshake),
    // so there is nothing to compute and the pre-master buffer is left untouched.
    if (m_resumingSession)
        return true;
    // Only an RSA pre-master carries a version prefix. buildClientKeyExchange writes the
    // ClientHello's major and minor version into its first two bytes, so a secret that is not 48
    // bytes or has a different prefix is refused. DHE and ECDHE secrets skip this check.
    if (m_rsaPreMaster && (m_preMasterSecret.getSize() != 48 ||
                           m_preMasterSecret.getData()[0] != static_cast<unsigned char>(m_clientHelloMajor) ||
                           m_preMasterSecret.getData()[1] != static_cast<unsigned char>(m_clientHelloMinor))) {
        log.logError("PreMasterSecret version number does not match what was in the ClientHello.");
        return false;
    }
    bool ok;
    DataBuffer seed;
    randoms(m_clientRandom, m_serverHello->random, seed);
    // Minor version 0 is SSL 3.0. Its expansion counts output in 16-byte blocks, so 3 blocks give
    // the 48-byte master secret.
    if (m_minorVersion == 0) {
        ok = TlsKeySchedule::ssl3Expand(m_preMasterSecret, seed, DataBuffer(), 3, m_masterSecret);
    } else if (m_serverHello->extendedMasterSecret) {
        // The session hash covers the handshake through the ClientKeyExchange (RFC 7627).
        const uint32_t hashed = m_isServer && m_transcriptLenAtKeyExchange != 0 ? m_transcriptLenAtKeyExchange
                                                                                : m_handshakeTranscript.getSize();
        // A server that recorded a transcript length at key exchange hashes only that prefix. A
        // client hashes the whole transcript as it stands; clientHandshake12 calls this right
        // after sending ClientKeyExchange and before CertificateVerify, so the hash ends at
        // ClientKeyExchange.
        DataBuffer sessionHash;
        // TLS 1.2 hashes with the suite's PRF hash. TLS 1.0 and 1.1 use the combined MD5 and SHA-1
        // digest.
        if (m_minorVersion == 3)
            TlsKeySchedule::hash(TlsSuites::prfHashId(m_suite), m_handshakeTranscript.getData(), hashed, sessionHash);
        else
            TlsKeySchedule::md5Sha1(m_handshakeTranscript.getData(), hashed, sessionHash);
        ok = TlsKeySchedule::prf(m_minorVersion, TlsSuites::prfHashId(m_suite), m_preMasterSecret,
                                 "extended master secret", sessionHash, 48, m_masterSecret, log);
    } else {
        ok = TlsKeySchedule::prf(m_minorVersion, TlsSuites::prfHashId(m_suite), m_preMasterSecret, "master secret",
                                 seed, 48, m_masterSecret, log);
    }
    // The pre-master is wiped whether or not derivation succeeded. A failed attempt therefore
    // needs a fresh key exchange.
    m_preMasterSecret.secureClear();
    // The length test also catches a PRF that reported success but produced a short secret.
    return ok && m_masterSecret.getSize() == 48;
}

bool TlsProtocol::deriveKeys(LogBase &log)
{
    if (!m_serverHello || m_masterSecret.getSize() != 48) {
        log.logError("Master secret not set.");
        return false;
    }
    // The three lengths come from the suite. Every component is taken twice, once per direction,
    // so needed = 2 * (m + k + v).
    const uint32_t m = static_cast<uint32_t>(m_suite.macLen);
    const uint32_t k = static_cast<uint32_t>(m_suite.keyLen);
    const uint32_t v = static_cast<uint32_t>(m_suite.fixedIvLen);
    // Only as much of the key block as the two sides' MAC keys, keys and IVs take: each
    // further block of output costs the PRF two more MACs.
    const uint32_t needed = 2 * (m + k + v);
    DataBuffer block;
    DataBuffer seed;
    // Key expansion reverses the seed order used for the master secret: the server random comes
    // first.
    randoms(m_serverHello->random, m_clientRandom, seed);
    bool ok;
    // SSL 3.0 output is rounded up to whole 16-byte blocks. For example m=20, k=16, v=16 gives
    // needed=104, which asks for (104+15)/16 = 7 blocks = 112 bytes; the 8 spare bytes are never
    // read.
    if (m_minorVersion == 0)
        ok = TlsKeySchedule::ssl3Expand(m_masterSecret, seed, DataBuffer(), (needed + 15) / 16, block);
    else
        ok = TlsKeySchedule::prf(m_minorVersion, TlsSuites::prfHashId(m_suite), m_masterSecret, "key expansion",
                                 seed, needed, block, log);
    // A short block would make appendRange read past the derived material, so it is rejected here.
    if (!ok || block.getSize() < needed)
        return false;
    DataBuffer cMac, sMac, cKey, sKey, cIv, sIv;
    for (DataBuffer *b : {&cMac, &sMac, &cKey, &sKey, &cIv, &sIv})
        b->setSecure(true);
    uint32_t off = 0;
    // The block is sliced in a fixed order: client MAC key, server MAC key, client key, server
    // key, client IV, server IV. With m=20, k=16, v=16 the slices start at offsets 0, 20, 40, 56,
    // 72 and 88, and the last one ends at 104.
    for (auto part : {std::make_pair(&cMac, m), std::make_pair(&sMac, m), std::make_pair(&cKey, k),
                      std::make_pair(&sKey, k), std::make_pair(&cIv, v), std::make_pair(&sIv, v)}) {
        part.first->ensureCapacity(part.second);
        part.first->appendRange(block, off, part.second);
        off += part.second;
    }
    // Once sliced, the block is wiped; only the six secure buffers hold key material.
    block.secureClear();
    // A server writes with the server half of the key block and reads with the client half.
    const bool server = m_isServer;
    // The keys go into the pending parameters, not the active ones. Records keep their current
    // protection until promotePending switches the write side at ChangeCipherSpec and the read
    // side when the peer's ChangeCipherSpec arrives.
    if (!m_pendingWriteParams->install(m_suite, true, m_minorVersion, server ? sMac : cMac, server ? sKey : cKey,
                                       server ? sIv : cIv, log) ||
        !m_pendingReadParams->install(m_suite, false, m_minorVersion, server ? cMac : sMac, server ? cKey : sKey,
                                      server ? cIv : sIv, log))
        return false;
    // The encrypt-then-MAC choice is set after install, and the same value is used for both
    // directions.
    m_pendingWriteParams->m_encryptThenMac = m_encryptThenMac;
    m_pendingReadParams->m_encryptThenMac = m_encryptThenMac;
    return true;
}

bool TlsProtocol::calcFinished(bool clientLabel, bool wholeTranscript, DataBuffer &out, LogBase &log)
{
    // Finished depends on the master secret, so this call must come after computeMasterSecret or
    // after the saved secret is loaded on resumption.
    if (m_masterSecret.getSize() != 48) {
        log.logError("Master secret is not ready.");
        return false;
    }
    // wholeTranscript=true hashes everything recorded so far. Otherwise the recorded snapshot
    // length m_transcriptLenAtFinished is used, and a zero snapshot falls back to the whole
    // transcript.
    const uint32_t len = wholeTranscript || m_transcriptLenAtFinished == 0 ? m_handshakeTranscript.getSize()
                                                                           : m_transcriptLenAtFinished;
    const unsigned char *part = m_handshakeTranscript.getData();
    // SSL 3.0 has its own Finished hash keyed by the master secret, with a sender tag in place of
    // a PRF label.
    if (m_minorVersion == 0)
        return TlsKeySchedule::ssl3HandshakeHash(m_masterSecret, part, len, clientLabel ? "CLNT" : "SRVR", out);
    DataBuffer digest;
    if (m_minorVersion == 3)
        TlsKeySchedule::hash(TlsSuites::prfHashId(m_suite), part, len, digest);
    else
        TlsKeySchedule::md5Sha1(part, len, digest);
    // TLS 1.0 and 1.1 always produce 12 bytes of verify data; TLS 1.2 takes the length from the
    // suite.
    const uint32_t outLen = m_minorVersion == 3 ? static_cast<uint32_t>(m_suite.verifyDataLen) : 12;
    return TlsKeySchedule::prf(m_minorVersion, TlsSuites::prfHashId(m_suite), m_masterSecret,
                               clientLabel ? "client finished" : "server finished", digest, outLen, out, log);
}

bool TlsProtocol::sendChangeCipherSpec(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                                       LogBase &log)
{
    // The record body is the single byte 1, and content type 20 is ChangeCipherSpec.
    const unsigned char one = 1;
    // The write lock keeps other records from being interleaved between this record and the switch
    // to the pending write keys.
    std::lock_guard<std::mutex> guard(m_writeLock);
    // The record is written with the current write parameters, before promotion, so
    // ChangeCipherSpec itself still goes out under the old protection.
    if (!writeRecordWith(*m_writeParams, 20, &one, 1, endpoint, timeoutMs, params, log)) {
        log.logError("Failed to send ChangeCipherSpec");
        return false;
    }
    // Our records are protected from here on.
    promotePending(false);
    return true;
}

bool TlsProtocol::sendFinished12(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    DataBuffer verify;
    // The client Finished hashes the whole transcript, which at this point ends with the last
    // message the client sent.
    if (!calcFinished(true, true, verify, log)) {
        log.logError("Failed to build client Finished message");
        return false;
    }
    // A copy of the verify data is kept in m_clientVerifyData; its previous contents are wiped
    // first.
    m_clientVerifyData.secureClear();
    m_clientVerifyData.appendDb(verify);
    DataBuffer msg;
    // Handshake header: a type byte, then a 3-byte length whose high byte is 0. For 12 bytes of
    // verify data the length bytes are 00 00 0C.
    msg.appendByte(kHsFinished);
    msg.appendByte(0);
    msg.appendUint16Be(static_cast<uint16_t>(verify.getSize()));
    msg.appendDb(verify);
    if (!sendHandshakeMessage(msg, endpoint, timeoutMs, params, log)) {
        log.logError("Failed to send client Finished message.");
        return false;
    }
    return true;
}

bool TlsProtocol::checkServerFinished12(LogBase &log)
{
    // dequeue returns null when the next queued message is not of the Finished type, so a wrong
    // message fails here before any computation.
    std::unique_ptr<TlsFinished> fin = dequeue<TlsFinished>(kHsFinished);
    if (!fin) {
        log.logError("Expected FINISHED message from server, but received something else.");
        return false;
    }
    DataBuffer expected;
    // The expected value uses the server label and the snapshot transcript length.
    if (!calcFinished(false, false, expected, log)) {
        log.logError("Failed to calculate expected FINISHED verify data.");
        return false;
    }
    // Sizes are compared first because constantTimeEquals is given the expected length. The
    // constant-time comparison keeps timing from revealing how many leading bytes matched.
    if (expected.getSize() != fin->verifyData.getSize() ||
        !constantTimeEquals(expected.getData(), fin->verifyData.getData(), expected.getSize())) {
        log.logError("Verify data in Server FINISHED message is invalid (2).");
        return false;
    }
    // The server's verify data is kept in m_serverVerifyData, replacing whatever was there before.
    m_serverVerifyData.secureClear();
    m_serverVerifyData.appendDb(fin->verifyData);
    return true;
}

bool TlsProtocol::loadServerPublicKey(_voPublicKey &key, LogBase &log)
{
    DataBuffer spki;
    // The key is the subject public key info taken from the server's certificate. loadAnyDer
    // accepts any key type, so callers must check the type themselves.
    if (!getServerCertPublicKey(spki, log))
        return false;
    if (!key.loadAnyDer(spki, log)) {
        log.logError("Invalid public key DER.");
        return false;
    }
    return true;
}

bool TlsProtocol::verifyServerKeyExchange(_clsTls &settings, LogBase &log)
{
    if (!m_serverKeyExchange) {
        log.logError("No server key exchange.");
        return false;
    }
    _voPublicKey key;
    if (!loadServerPublicKey(key, log))
        return false;
    // ECDSA suites accept an EC or Ed25519 certificate key; every other suite that reaches here
    // needs an RSA key.
    const bool ecdsaSuite = m_suite.keyExchange == TlsSuites::kKexEcdheEcdsa;
    if (ecdsaSuite ? !(key.isEcc() || key.isEd25519()) : !key.isRsa()) {
        log.logError("The server's certificate key does not fit the cipher suite.");
        return false;
    }
    // The signed data is the client random, then the server random, then the raw parameters: 64
    // bytes plus the parameter length.
    DataBuffer data;
    data.append(m_clientRandom, 32);
    data.append(m_serverHello->random, 32);
    data.appendDb(m_serverKeyExchange->signedParams);
    bool ok;
    const uint32_t minRsa = static_cast<uint32_t>(settings.minRsaKeyBits);
    if (m_minorVersion == 3) {
        // The scheme packs the hash byte above the signature byte. For example hash 4 and
        // signature 1 give 0x0401.
        const uint16_t scheme =
            static_cast<uint16_t>((m_serverKeyExchange->hashAlg << 8) | m_serverKeyExchange->sigAlg);
        // A hash identifier of zero is rejected before any verification is attempted.
        if (m_serverKeyExchange->hashAlg == 0) {
            log.logError("Failed to verify server key exchange signature with server certificate's public key.");
            return false;
        }
        ok = TlsSignatureCheck::verifyScheme(key, scheme, data, m_serverKeyExchange->signature, minRsa, log);
    } else {
        // Before TLS 1.2 the message names no algorithm, so the legacy check is used. The RSA
        // minimum from settings applies on both paths.
        ok = TlsSignatureCheck::verifyLegacy(key, data, m_serverKeyExchange->signature, minRsa, log);
    }
    if (!ok) {
        log.logError("Server key exchange signature was not valid.");
        return false;
    }
    if (log.isVerbose())
        log.logInfo("ServerKeyExchange signature is valid.");
    return true;
}

bool TlsProtocol::buildClientKeyExchange(_clsTls &settings, DataBuffer &body, LogBase &log)
{
    body.clear();
    // Any earlier pre-master is wiped, so each call starts with an empty secret.
    m_preMasterSecret.secureClear();
    const int32_t kex = m_suite.keyExchange;
    if (kex == TlsSuites::kKexRsa) {
        // This flag makes computeMasterSecret check the version prefix.
        m_rsaPreMaster = true;
        // The RSA pre-master is 2 version bytes followed by 46 random bytes, 48 bytes in all.
        unsigned char pm[48];
        pm[0] = static_cast<unsigned char>(m_clientHelloMajor);
        pm[1] = static_cast<unsigned char>(m_clientHelloMinor);
        if (!getEntropy(46, pm + 2, log))
            return false;
        m_preMasterSecret.append(pm, 48);
        // The stack copy is zeroed as soon as the bytes are in m_preMasterSecret.
        std::memset(pm, 0, sizeof pm);
        _voPublicKey key;
        if (!loadServerPublicKey(key, log))
            return false;
        if (!key.isRsa()) {
            log.logError("Expected an RSA key here..");
            return false;
        }
        // The modulus size is checked against the configured policy before anything is encrypted
        // to it.
        if (!settings.checkRsaKeySize(static_cast<int32_t>(key.getRsa()->getModulusBits()), log)) {
            log.logError("RSA key size is not correct.");
            return false;
        }
        DataBuffer ct;
        if (!RsaOps::rsaEncryptPadded(m_preMasterSecret.getData(), 48, nullptr, 0, 0, 0, 1, *key.getRsa(), 0, ct,
                                      log)) {
            log.logError("Failed to encrypt with server certificate's public key.");
            return false;
        }
        // SSL 3.0 sends the bare ciphertext. TLS prefixes it with a 2-byte length, e.g. 256 for a
        // 2048-bit modulus.
        if (m_minorVersion != 0)
            body.appendUint16Be(static_cast<uint16_t>(ct.getSize()));
        body.appendDb(ct);
        return true;
    }
    m_rsaPreMaster = false;
    if (!m_serverKeyExchange) {
        log.logError("Cannot build ClientKeyExchange (DH), missing ServerKeyExchange");
        return false;
    }
    // The server's signature is verified before any of its DH or ECDH values are used.
    if (!verifyServerKeyExchange(settings, log))
        return false;
    TlsServerKeyExchange &ske = *m_serverKeyExchange;
    if (TlsSuites::isDhe(kex)) {
        // A DHE suite carrying ECDHE parameters fails without a log entry.
        if (ske.ecdhe)
            return false;
        VorlaneDh dh;
        VorlaneBignum ys;
        if (!dh.setGroupBytes(ske.p.getData(), ske.p.getSize(), ske.g.getData(), ske.g.getSize()) ||
            !ys.setFromBytes(ske.ys.getData(), ske.ys.getSize())) {
            log.logError("Invalid DH parameters.");
            return false;
        }
        // Groups below 1024 bits are broken (RFC 7919 asks for 2048).
        if (dh.m_p.bitLength() < 1024) {
            log.logError("The server's DH group is too small.");
            return false;
        }
        // The private exponent is 512 bits for groups above 2048 bits and 320 bits otherwise. A
        // 2048-bit group gets 320, a 3072-bit group gets 512.
        const uint32_t bits = dh.m_p.bitLength() > 2048 ? 512 : 320;
        // create_E makes the private exponent and the public value e; computeSharedK combines it
        // with the server's Ys. Either failing rejects the exchange.
        if (!dh.create_E(static_cast<int32_t>(bits), log) || !dh.computeSharedK(ys)) {
            log.logError("Invalid DH public value from the server.");
            return false;
        }
        DataBuffer e;
        dh.m_e.appendBytes(e);
        // The shared value K becomes the pre-master, and e is sent to the server behind a 2-byte
        // length.
        dh.m_K.appendBytes(m_preMasterSecret);
        body.appendUint16Be(static_cast<uint16_t>(e.getSize()));
        body.appendDb(e);
        return true;
    }
    if (!ske.ecdhe) {
        log.logError("Unexpected ServerKeyExchange message.");
        return false;
    }
    // Named curve 29 is x25519 and is handled directly on raw 32-byte values.
    if (ske.namedCurve == 29) {
        unsigned char priv[32], pub[32], clamped[32], shared[32];
        // The server's point must be exactly 32 bytes.
        if (ske.point.getSize() != 32) {
            log.logError("Server's x25519 public key is missing or not valid.");
            return false;
        }
        if (!getEntropy(32, priv, log))
            return false;
        // The clamped scalar is a by-product that is not needed afterwards, so it is wiped along
        // with the private key.
        x25519PublicFromPrivate(priv, pub, clamped);
        // The outcome of x25519SharedSecret is kept in ok, and the private key is wiped before it
        // is examined, so no return path leaves it on the stack.
        const bool ok = x25519SharedSecret(priv, ske.point.getData(), shared);
        std::memset(priv, 0, sizeof priv);
        std::memset(clamped, 0, sizeof clamped);
        if (!ok) {
            log.logError("Invalid shared secret.");
            return false;
        }
        m_preMasterSecret.append(shared, 32);
        std::memset(shared, 0, sizeof shared);
        // The client's x25519 key is sent with a one-byte length of 32.
        body.appendByte(32);
        body.append(pub, 32);
        return true;
    }
    // Every other curve must map to a known name; an unmapped identifier means the curve is
    // unsupported.
    const char *name = tlsNamedCurveName(ske.namedCurve);
    if (name == nullptr) {
        log.logError("Unsupported ECDHE curve.");
        return false;
    }
    _voEccKey ours, peer;
    TlsOsRandom rng;
    StringBuffer curve;
    curve.setString(name);
    DataBuffer point;
    // A fresh ephemeral key is made on the server's curve for each handshake.
    if (!ours.generateNewKey_ecc(curve, rng, log) || !ours.exportPublicPoint(point, log)) {
        log.logError("Failed to generate new ECC key.");
        return false;
    }
    // The server's point is loaded under the same curve name, and its size in bits must match ours
    // before the secret is derived.
    if (!peer.loadSshPubKey(name, ske.point.getData(), ske.point.getSize(), log) ||
        peer.getCurveBits() != ours.getCurveBits()) {
        log.logError("Failed to load server's ECDH public key.");
        return false;
    }
    if (!ours.sharedSecret(peer, m_preMasterSecret, log)) {
        log.logError("Invalid shared secret.");
        return false;
    }
    // The client's point is sent behind a one-byte length.
    body.appendByte(static_cast<uint8_t>(point.getSize()));
    body.appendDb(point);
    return true;
}

bool TlsProtocol::clientHandshake12(TlsEndpoint &endpoint, _clsTls &settings, uint32_t timeoutMs,
                                    SocketParams &params, LogBase &log)
{
    // fail reports through failHandshake with the text, alert and reason code given; a null text
    // supplies no message.
    auto fail = [&](const char *text, int32_t alert, int32_t reason) {
        return failHandshake(text, alert, reason, endpoint, params, log);
    };
    TlsIncomingSummary summary;
    // read pulls more records only when called. Each use below is guarded by an empty queue, so
    // queued messages are used before any new read.
    auto read = [&]() { return readHandshakeMessages(summary, false, endpoint, params, timeoutMs, log); };

    // The server flight must arrive in this order: Certificate, optional CertificateStatus,
    // ServerKeyExchange (required unless plain RSA), optional CertificateRequest, then
    // ServerHelloDone.
    if (m_handshakeQueue.empty() && !read())
        return fail(nullptr, 0, 109);
    m_serverCertificates = dequeue<TlsCertificates>(kHsCertificate);
    if (!m_serverCertificates || m_serverCertificates->certs.empty())
        return fail("Expected server certificates, but did not receive it.", 10, 102);
    // Pinning and the certificate check run before any key exchange. Their failures return
    // directly without calling fail.
    if (!checkPins(settings, endpoint, params, log) || !runServerCertCheck(endpoint, params, log))
        return false;
    if (m_handshakeQueue.empty() && !read())
        return fail(nullptr, 0, 109);
    if (nextHandshakeMessageType() == kHsCertificateStatus) {
        // A CertificateStatus message is removed from the queue without being examined.
        dequeueAny();
        if (m_handshakeQueue.empty() && !read())
            return fail(nullptr, 0, 109);
    }
    // Only plain RSA key exchange may omit ServerKeyExchange; all other suites require it, and RSA
    // suites reject one.
    const bool needSke = m_suite.keyExchange != TlsSuites::kKexRsa;
    if (nextHandshakeMessageType() == kHsServerKeyExchange) {
        if (!needSke)
            return fail("Unexpected ServerKeyExchange message.", 10, 102);
        m_serverKeyExchange = dequeue<TlsServerKeyExchange>(kHsServerKeyExchange);
        if (m_handshakeQueue.empty() && !read())
            return fail(nullptr, 0, 109);
    } else if (needSke) {
        return fail("Expected ServerKeyExchange message, but did not receive it.", 10, 102);
    }
    if (nextHandshakeMessageType() == kHsCertificateRequest) {
        // The request is recorded both in params and in m_certificateRequested; the latter decides
        // whether the client sends certificates and CertificateVerify.
        params.clientCertRequested = true;
        log.logInfo("Received CertificateRequest handshake message.");
        m_certificateRequest = dequeue<TlsCertificateRequest>(kHsCertificateRequest);
        m_certificateRequested = true;
        if (m_handshakeQueue.empty() && !read())
            return fail(nullptr, 0, 109);
    }
    if (nextHandshakeMessageType() != kHsServerHelloDone) {
        log.logDataInt("nextHandshakeMessageType", nextHandshakeMessageType());
        return fail("Expected ServerHelloDone, but did not receive it.", 10, 102);
    }
    dequeueAny();
    // Nothing may be queued after ServerHelloDone, because the server must wait for the client's
    // flight.
    if (!m_handshakeQueue.empty())
        return fail("Unexpected handshake message after ServerHelloDone.", 10, 102);

    // Client certificates go before ClientKeyExchange. CertificateVerify waits until after the
    // master secret is computed.
    if (m_certificateRequested && !sendClientCertificates(endpoint, timeoutMs, params, log))
        return fail("Failed to send client certificate.", 0, 110);
    DataBuffer ckeBody;
    if (!buildClientKeyExchange(settings, ckeBody, log))
        return fail("Failed to build ClientKeyExchange", 40, 100);
    DataBuffer cke;
    cke.appendByte(kHsClientKeyExchange);
    // The 3-byte length is written as its high byte, then the low 16 bits. A 258-byte body gives
    // 00 01 02.
    cke.appendByte(static_cast<uint8_t>(ckeBody.getSize() >> 16));
    cke.appendUint16Be(static_cast<uint16_t>(ckeBody.getSize()));
    cke.appendDb(ckeBody);
    if (!sendHandshakeMessage(cke, endpoint, timeoutMs, params, log))
        return fail("Failed to send ClientKeyExchange", 0, 111);
    // This runs after ClientKeyExchange is sent, so the transcript it hashes for the extended
    // master secret ends with that message.
    if (!computeMasterSecret(log))
        return fail("Failed to compute the master secret.", 80, 100);
    // CertificateVerify is sent only when a certificate was requested and the credentials actually
    // hold one.
    if (m_certificateRequested && m_clientCreds != nullptr && !m_clientCreds->m_certDer.empty() &&
        !sendCertificateVerify(endpoint, timeoutMs, params, log))
        return fail("Failed to send client certificate verify message.", 0, 113);
    if (!deriveKeys(log))
        return fail("Failed to derive keys.", 80, 100);
    // A ChangeCipherSpec from the server before the client's own Finished is out of order.
    if (m_changeCipherSpecReceived)
        return fail("Should not have received the ChangeCipherSpec yet...", 10, 100);
    if (!sendChangeCipherSpec(endpoint, timeoutMs, params, log))
        return fail(nullptr, 0, 114);
    if (!sendFinished12(endpoint, timeoutMs, params, log))
        return fail(nullptr, 0, 115);

    // The summary is reset so that the loop waits for a new ChangeCipherSpec.
    summary = TlsIncomingSummary();
    for (;;) {
        if (!readHandshakeMessages(summary, true, endpoint, params, timeoutMs, log))
            return fail(nullptr, 0, 109);
        if (summary.changeCipherSpec)
            break;
        // A session ticket may come before the server's ChangeCipherSpec; nothing else may.
        if (nextHandshakeMessageType() != kHsNewSessionTicket)
            return fail("Did not receive the expected ChangeCipherSpec (3)", 10, 102);
        dequeueAny();
    }
    // Handshake bytes still buffered or queued would have arrived under the old keys, so they must
    // not straddle the switch to the new read keys.
    if (!m_handshakeQueue.empty() || m_partialHandshake.getSize() != 0)
        return fail("Handshake message split across the ChangeCipherSpec.", 10, 102);
    // From here, incoming records are read with the pending keys.
    promotePending(true);
    summary.changeCipherSpec = false;
    if (!read())
        return fail(nullptr, 0, 109);
    if (nextHandshakeMessageType() != kHsFinished)
        return fail("Expected FINISHED message from server, but received something else.", 10, 102);
    if (!checkServerFinished12(log))
        return fail(nullptr, 51, 116);
    if (!m_handshakeQueue.empty())
        return fail("Unexpected handshake message after Finished.", 10, 102);
    // The renegotiation state is taken from the ServerHello only after the server's Finished has
    // verified.
    m_secureRenegotiation = m_serverHello->renegotiationInfo;
    m_handshakeComplete = true;
    m_renegotiating = false;
    if (log.isVerbose())
        log.logInfo("Handshake completed successfully.");
    return true;
}

bool TlsProtocol::finishResumedHandshake(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                                         bool &reverted, LogBase &log)
{
    // reverted tells the caller that the server did not resume the session.
    reverted = false;
    auto *info = static_cast<TlsSessionInfo *>(params.sessionToResume);
    auto fail = [&](const char *text, int32_t alert, int32_t reason) {
        return failHandshake(text, alert, reason, endpoint, params, log);
    };
    // The session's certificates stand for the server again, and pass the same checks.
    m_serverCertificates = std::make_unique<TlsCertificates>();
    // The saved session's certificates are reloaded so the same server check runs as in a full
    // handshake.
    for (VorlaneX509 *c : info->m_serverCerts)
        m_serverCertificates->add(c);
    // An empty list is allowed only when m_serverCertCheck is not set.
    if (m_serverCertificates->certs.empty() && m_serverCertCheck)
        return fail("The saved session has no server certificate.", 40, 102);
    if (!runServerCertCheck(endpoint, params, log))
        return false;
    TlsIncomingSummary summary;
    for (;;) {
        if (!readHandshakeMessages(summary, true, endpoint, params, timeoutMs, log))
            return fail(nullptr, 0, 109);
        if (summary.changeCipherSpec)
            break;
        // Any message other than a ticket before ChangeCipherSpec means the server is running a
        // full handshake. Reverted is set, reason 102 is recorded, and the method returns true
        // instead of failing.
        if (nextHandshakeMessageType() != kHsNewSessionTicket) {
            reverted = true;
            failReason(params, 102);
            return true;
        }
        dequeueAny();
    }
    // The saved master secret replaces any current one; computeMasterSecret skips this case.
    m_masterSecret.secureClear();
    m_masterSecret.appendDb(info->m_masterSecret);
    // Encrypt-then-MAC is used only when the saved session used it and the suite is CBC.
    m_encryptThenMac = info->m_encryptThenMac && m_suite.mode == TlsSuites::kModeCbc;
    if (!deriveKeys(log))
        return fail("Failed to derive keys.", 80, 100);
    // In the abbreviated handshake the server finishes first. Its Finished is read under the new
    // keys, and only then does the client send its ChangeCipherSpec and Finished.
    promotePending(true);
    summary.changeCipherSpec = false;
    if (!readHandshakeMessages(summary, false, endpoint, params, timeoutMs, log))
        return fail(nullptr, 0, 109);
    if (!checkServerFinished12(log))
        return fail(nullptr, 51, 116);
    if (!sendChangeCipherSpec(endpoint, timeoutMs, params, log))
        return fail(nullptr, 0, 114);
    if (!sendFinished12(endpoint, timeoutMs, params, log))
        return fail(nullptr, 0, 115);
    m_secureRenegotiation = m_serverHello->renegotiationInfo;
    m_handshakeComplete = true;
    m_renegotiating = false;
    return true;
}

} // namespace vorlane
