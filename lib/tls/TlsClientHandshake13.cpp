// The TLS 1.3 side of the client: the (EC)DHE shared secret, the key schedule of RFC 8446
// section 7, the encrypted server flight, our Finished, and key updates.
#include "lib/core/LogBase.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/X25519.h"
#include "lib/tls/TlsEndpoint.h"
#include "lib/tls/TlsKeySchedule.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsSecurityParams.h"
#include "lib/tls/TlsSignatureCheck.h"

#include <cstring>

namespace vorlane {

bool TlsProtocol::computeTls13SharedSecret(const TlsServerHello &sh, LogBase &log)
{
    // The buffer is cleared first so a failed call leaves no secret from an earlier exchange. Both
    // branches append the fresh secret here, and deriveTls13HandshakeKeys reads it from this
    // buffer.
    m_preMasterSecret.secureClear();
    // Group 29 is the one generateKeyShares offers with a raw 32-byte x25519 public key. Its
    // private half must still be held in m_x25519Private from that call.
    if (sh.keyShareGroup == 29) {
        if (m_x25519Private.getSize() != 32) {
            log.logError("Missing our auto-generated x25519 private key");
            return false;
        }
        if (sh.keyShare.getSize() != 32) {
            log.logError("ServerHello x25519 public key is missing or not the correct size.");
            return false;
        }
        unsigned char shared[32];
        if (!x25519SharedSecret(m_x25519Private.getData(), sh.keyShare.getData(), shared)) {
            log.logError("Invalid x25519 shared secret.");
            return false;
        }
        m_preMasterSecret.append(shared, 32);
        // The stack copy is wiped once it has been copied into m_preMasterSecret.
        std::memset(shared, 0, sizeof shared);
        return true;
    }
    // Picks the ECC key generated for the group the server chose. A slot is null when that curve
    // was not offered in the last ClientHello, so an unoffered or unknown group fails below. For
    // example, group 24 selects m_keyShareP384 and expects a 97-byte share.
    _voEccKey *ours = sh.keyShareGroup == 23 ? m_keyShareP256
                      : sh.keyShareGroup == 24 ? m_keyShareP384
                      : sh.keyShareGroup == 25 ? m_keyShareP521
                                               : nullptr;
    // Any group other than 23 or 24 gets 133 here. That value only matters for group 25, because
    // an unknown group has already left ours null and fails first.
    const uint32_t pointLen = sh.keyShareGroup == 23 ? 65 : sh.keyShareGroup == 24 ? 97 : 133;
    if (ours == nullptr) {
        log.logError("Invalid ServerHello key_share group");
        log.logDataInt("key_share_group", sh.keyShareGroup);
        return false;
    }
    if (sh.keyShare.getSize() != pointLen) {
        log.logError("ServerHello key share is missing or not the correct size.");
        return false;
    }
    _voEccKey peer;
    if (!peer._loadEccPublicRaw(sh.keyShare.getData(), sh.keyShare.getSize(), log)) {
        log.logError("Failed to load/parse ServerHello public key.");
        return false;
    }
    // The ECDH result is appended to m_preMasterSecret, which was emptied at the top.
    if (!ours->sharedSecret(peer, m_preMasterSecret, log)) {
        log.logError("Failed to calculate ECDH shared secret.");
        return false;
    }
    return true;
}

// Needs m_preMasterSecret from computeTls13SharedSecret. It hashes the transcript as it stands,
// which is why clientHandshake13 calls it straight after the shared secret is computed.
bool TlsProtocol::deriveTls13HandshakeKeys(LogBase &log)
{
    const int h = TlsSuites::prfHashId(m_suite);
    DataBuffer early, derived;
    // The early secret is extracted from an empty salt and empty input, so no pre-shared key
    // enters the schedule.
    if (!TlsKeySchedule::hkdfExtract(h, nullptr, 0, nullptr, 0, early, log)) {
        log.logError("Failed to derive early secret.");
        return false;
    }
    // The handshake secret is extracted with the "derived" secret as salt and the (EC)DHE shared
    // secret as input keying material.
    if (!TlsKeySchedule::deriveSecret(h, early, "derived", nullptr, 0, derived, log) ||
        !TlsKeySchedule::hkdfExtract(h, derived.getData(), derived.getSize(), m_preMasterSecret.getData(),
                                     m_preMasterSecret.getSize(), m_handshakeSecret, log)) {
        log.logError("Failed to handshake secret.");
        return false;
    }
    // The shared secret is wiped as soon as the handshake secret exists. Calling this again
    // without a new computeTls13SharedSecret would extract from an empty input.
    m_preMasterSecret.secureClear();
    // Both traffic secrets hash the same transcript. m_handshakeSecret is kept because
    // deriveTls13ApplicationKeys continues the schedule from it.
    if (!TlsKeySchedule::deriveSecret(h, m_handshakeSecret, "c hs traffic", m_handshakeTranscript.getData(),
                                      m_handshakeTranscript.getSize(), m_clientTrafficSecret, log) ||
        !TlsKeySchedule::deriveSecret(h, m_handshakeSecret, "s hs traffic", m_handshakeTranscript.getData(),
                                      m_handshakeTranscript.getSize(), m_serverTrafficSecret, log)) {
        log.logError("Failed to compute TLS13 keys.");
        return false;
    }
    return true;
}

// read selects the server direction (m_serverTrafficSecret) and write selects the client one. Each
// selected direction gets a suite-length key and a 12-byte IV expanded from its current traffic
// secret.
bool TlsProtocol::installTls13Keys(bool read, bool write, LogBase &log)
{
    const int h = TlsSuites::prfHashId(m_suite);
    const uint32_t keyLen = static_cast<uint32_t>(m_suite.keyLen);
    // noMac stays empty, so install receives no separate MAC key.
    DataBuffer noMac;
    // Side 0 is our write direction and side 1 the read direction. Either may be skipped by the
    // flags.
    for (int side = 0; side < 2; ++side) {
        const bool isWrite = side == 0;
        if ((isWrite && !write) || (!isWrite && !read))
            continue;
        const DataBuffer &secret = isWrite ? m_clientTrafficSecret : m_serverTrafficSecret;
        DataBuffer key, iv;
        if (!TlsKeySchedule::hkdfExpandLabel(h, secret, "key", nullptr, 0, keyLen, key, log) ||
            !TlsKeySchedule::hkdfExpandLabel(h, secret, "iv", nullptr, 0, 12, iv, log))
            return false;
        // Once a direction is protected, later keys replace the current ones in place (the
        // old keys are not needed again); the first keys go through the pending state.
        TlsSecurityParams *current = isWrite ? m_writeParams : m_readParams;
        const bool inPlace = current->isActive();
        TlsSecurityParams *target = inPlace ? current : isWrite ? m_pendingWriteParams : m_pendingReadParams;
        if (!target->install(m_suite, isWrite, 4, noMac, key, iv, log))
            return false;
        if (!inPlace)
            promotePending(!isWrite);
    }
    return true;
}

// Continues from m_handshakeSecret and wipes it, so it can run only once per handshake. The
// results overwrite m_clientTrafficSecret and m_serverTrafficSecret, which is why
// clientHandshake13 copies the client handshake secret before calling it.
bool TlsProtocol::deriveTls13ApplicationKeys(LogBase &log)
{
    const int h = TlsSuites::prfHashId(m_suite);
    DataBuffer derived, master;
    if (!TlsKeySchedule::deriveSecret(h, m_handshakeSecret, "derived", nullptr, 0, derived, log) ||
        !TlsKeySchedule::hkdfExtract(h, derived.getData(), derived.getSize(), nullptr, 0, master, log)) {
        log.logError("Failed to derive master secret.");
        return false;
    }
    m_handshakeSecret.secureClear();
    // Both application secrets hash the transcript as it stands when this is called, so call order
    // decides which messages they cover.
    if (!TlsKeySchedule::deriveSecret(h, master, "c ap traffic", m_handshakeTranscript.getData(),
                                      m_handshakeTranscript.getSize(), m_clientTrafficSecret, log) ||
        !TlsKeySchedule::deriveSecret(h, master, "s ap traffic", m_handshakeTranscript.getData(),
                                      m_handshakeTranscript.getSize(), m_serverTrafficSecret, log)) {
        log.logError("Failed to compute TLS13 traffic keys.");
        return false;
    }
    master.secureClear();
    return true;
}

// Replaces the server secret with its "traffic upd" expansion, one hash output long, and
// reinstalls only the read direction. That direction is already active, so the new keys overwrite
// the current ones in place.
bool TlsProtocol::tls13UpdateReadKey(LogBase &log)
{
    const int h = TlsSuites::prfHashId(m_suite);
    DataBuffer next;
    if (!TlsKeySchedule::hkdfExpandLabel(h, m_serverTrafficSecret, "traffic upd", nullptr, 0,
                                         _voHash::hashLength(h), next, log))
        return false;
    m_serverTrafficSecret.secureClear();
    m_serverTrafficSecret.appendDb(next);
    // Counts updates of the server's keys; the write side keeps no counter.
    ++m_keyUpdatesReceived;
    return installTls13Keys(true, false, log);
}

// The same update for our direction; only the write keys change.
bool TlsProtocol::tls13UpdateWriteKey(LogBase &log)
{
    const int h = TlsSuites::prfHashId(m_suite);
    DataBuffer next;
    if (!TlsKeySchedule::hkdfExpandLabel(h, m_clientTrafficSecret, "traffic upd", nullptr, 0,
                                         _voHash::hashLength(h), next, log))
        return false;
    m_clientTrafficSecret.secureClear();
    m_clientTrafficSecret.appendDb(next);
    return installTls13Keys(false, true, log);
}

// The signed content is 64 space bytes, the context string, one zero byte and the hash of the
// transcript prefix of m_transcriptLenAtCertVerify bytes.
bool TlsProtocol::tls13CheckCertificateVerify(const TlsCertificateVerify &cv, LogBase &log)
{
    // Zero means no prefix length was recorded, so there is nothing to hash.
    if (m_transcriptLenAtCertVerify == 0) {
        log.logError("No handshake data for CertificateVerify hash.");
        return false;
    }
    const int h = TlsSuites::prfHashId(m_suite);
    DataBuffer digest;
    TlsKeySchedule::hash(h, m_handshakeTranscript.getData(), m_transcriptLenAtCertVerify, digest);
    DataBuffer content;
    // Room for the 64 spaces, the 34 bytes of string plus its zero byte, and a digest of up to 64
    // bytes.
    content.ensureCapacity(64 + 34 + 64);
    content.appendCharN(0x20, 64);
    content.appendStr("TLS 1.3, server CertificateVerify");
    content.appendByte(0);
    content.appendDb(digest);
    _voPublicKey key;
    if (!loadServerPublicKey(key, log))
        return false;
    // The two algorithm bytes form a big-endian scheme code.
    const uint16_t scheme = static_cast<uint16_t>((cv.alg[0] << 8) | cv.alg[1]);
    // SHA-1 and MD5 signatures are not allowed in a TLS 1.3 CertificateVerify.
    const int hashId = TlsSignatureCheck::schemeHash(scheme);
    if (hashId == _voHash::kSha1 || hashId == _voHash::kMd5) {
        log.logError("Unsupported CertificateVerify signature algorithm.");
        return false;
    }
    if (!TlsSignatureCheck::verifyScheme(key, scheme, content, cv.signature, static_cast<uint32_t>(m_minRsaKeyBits),
                                         log)) {
        log.logError("The CertificateVerify signature was invalid.");
        return false;
    }
    if (log.isVerbose())
        log.logInfo("CertificateVerify signature is valid.");
    return true;
}

// Runs once a TLS 1.3 ServerHello is held in m_serverHello. It derives handshake keys, then reads
// EncryptedExtensions, an optional CertificateRequest, Certificate, CertificateVerify and Finished
// in that fixed order. After that it switches to application secrets, sends an empty Certificate
// if asked, sends our Finished, and installs application keys in both directions.
bool TlsProtocol::clientHandshake13(TlsEndpoint &endpoint, _clsTls &settings, uint32_t timeoutMs,
                                    SocketParams &params, LogBase &log)
{
    // Every failure goes through failHandshake with the given alert and reason codes.
    auto fail = [&](const char *text, int32_t alert, int32_t reason) {
        return failHandshake(text, alert, reason, endpoint, params, log);
    };
    if (!computeTls13SharedSecret(*m_serverHello, log))
        return fail("Failed to compute TLS 1.3 shared secret.", 47, 127);
    // Both directions switch to handshake keys here, since every later message in this flight is
    // read or written under them.
    if (!deriveTls13HandshakeKeys(log) || !installTls13Keys(true, true, log))
        return fail("Failed to install TLS13 keys after ServerHello.", 40, 127);

    TlsIncomingSummary summary;
    auto read = [&]() { return readHandshakeMessages(summary, false, endpoint, params, timeoutMs, log); };
    // Reads more records only when the queue is empty, then checks the next message type without
    // dequeuing it. Callers dequeue only after a match.
    auto expect = [&](int32_t type) {
        if (m_handshakeQueue.empty() && !read())
            return fail(nullptr, 0, 109);
        if (nextHandshakeMessageType() != type) {
            log.logDataInt("receivedMsgType", nextHandshakeMessageType());
            log.logDataInt("expectedMsgType", type);
            return fail("Dequeued unexpected handshake message.", 10, 102);
        }
        return true;
    };
    if (!expect(kHsEncryptedExtensions))
        return false;
    {
        std::unique_ptr<TlsEncryptedExtensions> ee = dequeue<TlsEncryptedExtensions>(kHsEncryptedExtensions);
        // Replaces any earlier ALPN value with the one carried in EncryptedExtensions, which may
        // be empty.
        m_alpn.clear();
        m_alpn.appendDb(ee->alpn);
    }
    // CertificateRequest is optional, so its type is peeked here instead of going through expect.
    if (m_handshakeQueue.empty() && !read())
        return fail(nullptr, 0, 109);
    if (nextHandshakeMessageType() == kHsCertificateRequest) {
        m_certificateRequest = dequeue<TlsCertificateRequest>(kHsCertificateRequest);
        m_certificateRequested = true;
        params.clientCertRequested = true;
    }
    if (!expect(kHsCertificate))
        return false;
    m_serverCertificates = dequeue<TlsCertificates>(kHsCertificate);
    // The server's Certificate must hold at least one certificate and an empty request context.
    if (m_serverCertificates->certs.empty() || m_serverCertificates->requestContext.getSize() != 0)
        return fail("Expected server certificates, but did not receive it.", 50, 102);
    // Pin and chain checks run before CertificateVerify, so a rejected chain ends the handshake
    // before any signature is checked.
    if (!checkPins(settings, endpoint, params, log) || !runServerCertCheck(endpoint, params, log))
        return false;
    if (!expect(kHsCertificateVerify))
        return false;
    {
        std::unique_ptr<TlsCertificateVerify> cv = dequeue<TlsCertificateVerify>(kHsCertificateVerify);
        if (!tls13CheckCertificateVerify(*cv, log))
            return fail(nullptr, 51, 127);
    }
    if (!expect(kHsFinished))
        return false;
    {
        const int h = TlsSuites::prfHashId(m_suite);
        const uint32_t hLen = _voHash::hashLength(h);
        std::unique_ptr<TlsFinished> fin = dequeue<TlsFinished>(kHsFinished);
        // verify_data must be exactly one hash output long.
        if (fin->verifyData.getSize() != hLen)
            return fail("The verify data is not the expected size.", 50, 127);
        DataBuffer finishedKey, digest;
        unsigned char expected[64];
        // The expected value is an HMAC over the hash of the transcript prefix of
        // m_transcriptLenAtFinished bytes. It is keyed by the "finished" expansion of the server
        // handshake secret.
        if (!TlsKeySchedule::hkdfExpandLabel(h, m_serverTrafficSecret, "finished", nullptr, 0, hLen, finishedKey,
                                             log) ||
            !TlsKeySchedule::hash(h, m_handshakeTranscript.getData(), m_transcriptLenAtFinished, digest) ||
            !Hmac::doHmac(digest.getData(), digest.getSize(), finishedKey.getData(), finishedKey.getSize(), h,
                          expected, log))
            return fail("Failed to compute the Finished verify data.", 80, 127);
        // The comparison runs in constant time, so its duration does not depend on where the first
        // mismatch lies.
        if (!constantTimeEquals(expected, fin->verifyData.getData(), hLen))
            return fail("Finished verify data does not match calculated verify data.", 51, 116);
    }
    // No handshake data may remain queued or half-read after Finished, because the read keys
    // change next.
    if (!m_handshakeQueue.empty() || m_partialHandshake.getSize() != 0)
        return fail("Unexpected handshake message after the server's Finished.", 10, 102);
    // The handshake traffic secrets are still needed for our Finished; keep the client one.
    DataBuffer clientHs;
    // The copy is taken now because deriveTls13ApplicationKeys overwrites m_clientTrafficSecret
    // with the application secret. It is marked secure because it holds key material.
    clientHs.setSecure(true);
    clientHs.ensureCapacity(m_clientTrafficSecret.getSize());
    clientHs.appendDb(m_clientTrafficSecret);
    if (!deriveTls13ApplicationKeys(log))
        return fail(nullptr, 40, 127);

    if (m_certificateRequested) {
        // No client certificate goes out over TLS 1.3: an empty list with the request's context.
        DataBuffer msg;
        const DataBuffer &ctx = m_certificateRequest->context;
        msg.appendByte(kHsCertificate);
        // This zero byte and the uint16 below form the 24-bit handshake length.
        msg.appendByte(0);
        // The body is the context length byte, the context and a 3-byte empty list. With an empty
        // context this is 4, giving an 8-byte message.
        msg.appendUint16Be(static_cast<uint16_t>(1 + ctx.getSize() + 3));
        msg.appendByte(static_cast<uint8_t>(ctx.getSize()));
        msg.appendDb(ctx);
        msg.appendByte(0);
        msg.appendUint16Be(0);
        if (!sendHandshakeMessage(msg, endpoint, timeoutMs, params, log))
            return fail("Failed to send 0-length certificate.", 0, 110);
    }
    {
        const int h = TlsSuites::prfHashId(m_suite);
        const uint32_t hLen = _voHash::hashLength(h);
        DataBuffer finishedKey, digest;
        unsigned char verify[64];
        // Our Finished is keyed from the saved client handshake secret. It hashes the whole
        // current transcript, not a recorded prefix.
        if (!TlsKeySchedule::hkdfExpandLabel(h, clientHs, "finished", nullptr, 0, hLen, finishedKey, log) ||
            !TlsKeySchedule::hash(h, m_handshakeTranscript.getData(), m_handshakeTranscript.getSize(), digest) ||
            !Hmac::doHmac(digest.getData(), digest.getSize(), finishedKey.getData(), finishedKey.getSize(), h,
                          verify, log))
            return fail("Failed to compute our Finished.", 80, 127);
        DataBuffer msg;
        msg.appendByte(kHsFinished);
        msg.appendByte(0);
        // For a 32-byte hash the message is 4 + 32 = 36 bytes.
        msg.appendUint16Be(static_cast<uint16_t>(hLen));
        msg.append(verify, hLen);
        std::memset(verify, 0, sizeof verify);
        // This is sent while the write direction still uses handshake keys; application keys are
        // installed only afterwards.
        if (!sendHandshakeMessage(msg, endpoint, timeoutMs, params, log))
            return fail("Failed to send our TLS 1.3 Finished message.", 0, 127);
    }
    // Both directions are already active, so the application keys replace the handshake ones in
    // place.
    if (!installTls13Keys(true, true, log))
        return fail("Failed to install TLS13 keys after Finished.", 40, 127);
    m_handshakeComplete = true;
    if (log.isVerbose())
        log.logInfo("Handshake completed successfully.");
    return true;
}

} // namespace vorlane
