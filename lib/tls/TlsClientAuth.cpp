// The client's Certificate and CertificateVerify messages (TLS 1.2 and earlier).
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/net/SocketParams.h"
#include "lib/pki/Certificate.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/TlsKeySchedule.h"
#include "lib/tls/TlsOsRandom.h"
#include "lib/tls/TlsProtocol.h"

namespace vorlane {

namespace {


// The TLS hash code of a hash id (4 SHA-256, 5 SHA-384, 6 SHA-512, 2 SHA-1).
int tlsHashCode(int hashId)
{
    // Ids outside these four give 0; every caller here passes one of the four.
    switch (hashId) {
    case _voHash::kSha256:
        return 4;
    case _voHash::kSha384:
        return 5;
    case _voHash::kSha512:
        return 6;
    case _voHash::kSha1:
        return 2;
    default:
        return 0;
    }
}

} // namespace

// Builds the Certificate message: a type byte, a 24-bit body length, a 24-bit list length, then
// each certificate as a 24-bit length followed by its DER. With one 1000-byte certificate the list
// is 1003 bytes and the body is 1006. Without credentials the list is empty and the body is just
// three zero length bytes, which tells the server no certificate is offered.
bool TlsProtocol::sendClientCertificates(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                                         LogBase &log)
{
    DataBuffer list;
    if (m_clientCreds != nullptr) {
        log.logInfo("Sending client-side certificate(s)...");
        // The NoTlsClientCertChain option sends the leaf alone; the bound in the loop keeps that
        // count of 1 from reading past an empty vector.
        const size_t n = log.hasOption("NoTlsClientCertChain") ? 1 : m_clientCreds->m_certDer.size();
        for (size_t i = 0; i < n && i < m_clientCreds->m_certDer.size(); ++i) {
            tlsAppendUint24(list, m_clientCreds->m_certDer[i]->getSize());
            list.appendDb(*m_clientCreds->m_certDer[i]);
        }
    } else {
        log.logInfo("Sending 0-length certificate (this is normal).");
    }
    DataBuffer msg;
    msg.appendByte(kHsCertificate);
    tlsAppendUint24(msg, list.getSize() + 3);
    tlsAppendUint24(msg, list.getSize());
    msg.appendDb(list);
    return sendHandshakeMessage(msg, endpoint, timeoutMs, params, log);
}

bool TlsProtocol::sendCertificateVerify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params,
                                        LogBase &log)
{
    _voPublicKey key;
    Certificate *keyHolder = m_clientCreds != nullptr ? m_clientCreds->m_keyHolder : nullptr;
    uint32_t keyHolderBits = 0;
    int sigCode = 0;
    // Without key DER, signing goes through the key holder. Certificate key type 1 maps to
    // signature code 1 and type 3 to code 3; any other type gives 0 and is refused below.
    if (keyHolder != nullptr && m_clientCreds->m_keyDer.getSize() == 0) {
        // The key stays where it is kept: its type comes from the certificate.
        const int type = keyHolder->getCertKeyType(keyHolderBits, log);
        sigCode = type == 1 ? 1 : type == 3 ? 3 : 0;
    } else if (m_clientCreds == nullptr || !key.loadAnyDer(m_clientCreds->m_keyDer, log) || !key.isPrivate()) {
        log.logError("Failed to get certificate's private key for sending the CertificateVerify");
        failReason(params, 112);
        return false;
    } else {
        sigCode = key.isRsa() ? 1 : key.isEcc() ? 3 : 0;
    }
    if (sigCode == 0) {
        log.logError("Not a supported private key type.");
        return false;
    }
    // The hash: the strongest-first choice among what the server accepts for our key type,
    // SHA-256 and up before SHA-1.
    int hashId = _voHash::kSha256;
    // Only TLS 1.2 (minor 3) names a hash in the message. The first candidate that the
    // CertificateRequest pairs with our signature code wins. With no CertificateRequest, or no
    // matching pair, hashId stays 0 and the message is not sent.
    if (m_minorVersion == 3) {
        hashId = 0;
        if (m_certificateRequest)
            for (int candidate : {_voHash::kSha256, _voHash::kSha384, _voHash::kSha512, _voHash::kSha1}) {
                for (const auto &pair : m_certificateRequest->sigAndHash)
                    if (pair.second == sigCode && pair.first == tlsHashCode(candidate)) {
                        hashId = candidate;
                        break;
                    }
                if (hashId != 0)
                    break;
            }
        if (hashId == 0) {
            log.logError("No valid hash alg chosen...");
            return false;
        }
    }
    DataBuffer digest;
    // TLS 1.2 signs the chosen hash of the whole transcript. SSL 3.0 (minor 0) signs a handshake
    // hash keyed by the master secret, and TLS 1.0 and 1.1 sign the MD5 and SHA-1 pair.
    if (m_minorVersion == 3)
        TlsKeySchedule::hash(hashId, m_handshakeTranscript.getData(), m_handshakeTranscript.getSize(), digest);
    else if (m_minorVersion == 0)
        TlsKeySchedule::ssl3HandshakeHash(m_masterSecret, m_handshakeTranscript.getData(),
                                          m_handshakeTranscript.getSize(), "", digest);
    else
        TlsKeySchedule::md5Sha1(m_handshakeTranscript.getData(), m_handshakeTranscript.getSize(), digest);
    if (sigCode == 3 && m_minorVersion < 3) {
        // ECDSA before TLS 1.2 signs SHA-1 of the transcript (RFC 4492).
        TlsKeySchedule::hash(_voHash::kSha1, m_handshakeTranscript.getData(), m_handshakeTranscript.getSize(),
                             digest);
    }
    DataBuffer sig;
    bool ok;
    // This is the same test as above, so signing uses the key source that set sigCode. An ECDSA
    // signature from the holder comes back as raw r and s and is wrapped into the DER form TLS
    // sends.
    if (keyHolder != nullptr && m_clientCreds->m_keyDer.getSize() == 0) {
        if (sigCode == 1 && m_minorVersion < 3) {
            ok = keyHolder->msCalcSslCertVerify(digest.getData(), digest.getSize(), 0, sig, log);
        } else if (sigCode == 1) {
            ok = keyHolder->msCngSignWithCert(true, false, hashId, keyHolderBits, digest.getData(), digest.getSize(),
                                              sig, log);
        } else {
            DataBuffer rs;
            ok = keyHolder->msCngSignWithCert(false, false, hashId, keyHolderBits, digest.getData(), digest.getSize(),
                                              rs, log) &&
                 eccWrapSigAsn_forTls(rs, nullptr, sig, log);
        }
    } else if (key.isRsa()) {
        // In TLS 1.2 a local RSA key pads and signs with the negotiated hash id; earlier versions
        // use the SSL signature form over the combined digest.
        ok = m_minorVersion == 3 ? RsaOps::padAndSignHash(digest.getData(), digest.getSize(), 1, hashId, -1,
                                                          *key.getRsa(), 1, true, sig, log)
                                 : RsaOps::signSslSig(digest.getData(), digest.getSize(), *key.getRsa(), sig, log);
    } else {
        // An ECDSA signature needs fresh randomness, which here comes from the OS generator.
        TlsOsRandom rng;
        ok = key.getEcc()->eccSignHash(digest.getData(), digest.getSize(), rng, true, sig, log);
    }
    if (!ok || sig.getSize() == 0) {
        log.logError("Failed to sign the CertificateVerify.");
        return false;
    }
    DataBuffer body;
    // TLS 1.2 prefixes the hash and signature codes; SHA-256 with RSA, for example, gives bytes 4
    // then 1. Earlier versions send only the 16-bit length and the signature.
    if (m_minorVersion == 3) {
        body.appendByte(static_cast<uint8_t>(tlsHashCode(hashId)));
        body.appendByte(static_cast<uint8_t>(sigCode));
    }
    body.appendUint16Be(static_cast<uint16_t>(sig.getSize()));
    body.appendDb(sig);
    DataBuffer msg;
    msg.appendByte(kHsCertificateVerify);
    tlsAppendUint24(msg, body.getSize());
    msg.appendDb(body);
    return sendHandshakeMessage(msg, endpoint, timeoutMs, params, log);
}

} // namespace vorlane
