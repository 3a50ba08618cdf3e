// The server's ServerKeyExchange for the DHE and ECDHE suites: a fresh key pair, its
// parameters, and their signature with the certificate's key over client random | server
// random | parameters (RSA; ECDSA for an ECDSA certificate).
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/pubkey/VorlaneDh.h"
#include "lib/tls/TlsKeySchedule.h"
#include "lib/tls/TlsOsRandom.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsReader.h"
#include "lib/tls/TlsServerMessages.h"
#include "lib/tls/TlsSignatureCheck.h"

namespace vorlane {

namespace {

// Room for an uncompressed point of the largest curve, and for a signature of a 4096-bit key.
constexpr uint32_t kPointRoom = 160;
// Used only as the starting capacity given to ensureCapacity for the public point and for the
// signature buffer.
constexpr uint32_t kSignatureRoom = 640;

} // namespace

// addServerEcDheEx chooses its curve only from the four codes in this switch, or returns early
// with code 0, so its two calls here never get null.
const char *tlsNamedCurveName(int32_t namedCurve)
{
    switch (namedCurve) {
    case 23:
        return "secp256r1";
    case 24:
        return "secp384r1";
    case 25:
        return "secp521r1";
    case 22:
        return "secp256k1";
    default:
        return nullptr;
    }
}

// Builds the DHE ServerKeyExchange. It replaces any earlier DH object, makes a fresh 2048-bit key
// pair, and writes p, g and the server's public value Ys as ServerDHParams: each one is a two-byte
// big-endian length followed by its bytes. Signing and framing happen in
// signAndAppendServerKeyExchange.
bool TlsProtocol::addServerDheEx(DataBuffer &out, LogBase &log)
{
    delete m_dh;
    m_dh = new VorlaneDh();
    // The 2048-bit MODP group 14 of RFC 3526 with generator 2.
    if (!m_dh->useOakleyGroup(14) || !m_dh->create_E(2048, log)) {
        log.logError("Failed to create the DH key pair.");
        return false;
    }
    // Created before signing because signAndAppendServerKeyExchange writes the signed params and
    // the signature into this object.
    m_serverKeyExchange = std::make_unique<TlsServerKeyExchange>();
    TlsServerKeyExchange &ske = *m_serverKeyExchange;
    if (!m_dh->getServerParams(ske.p, ske.g, ske.ys))
        return false;
    if (log.isVerbose())
        log.logDataInt("e_numBytes", static_cast<int32_t>(ske.ys.getSize()));
    DataBuffer params;
    // The six extra bytes are the three two-byte length prefixes.
    params.ensureCapacity(ske.p.getSize() + ske.g.getSize() + ske.ys.getSize() + 6);
    for (const DataBuffer *part : {&ske.p, &ske.g, &ske.ys}) {
        // A 2048-bit p takes 256 bytes, so its prefix is 01 00.
        params.appendUint16Be(static_cast<uint16_t>(part->getSize()));
        params.appendDb(*part);
    }
    return signAndAppendServerKeyExchange(params, out, log);
}

// Builds the ECDHE ServerKeyExchange. It picks a curve from the parsed ClientHello, generates a
// fresh key on it, and writes ServerECDHParams: the curve type, the two-byte curve code, then the
// public point after a one-byte length. With no m_clientHello it fails without logging.
bool TlsProtocol::addServerEcDheEx(DataBuffer &out, LogBase &log)
{
    if (!m_clientHello)
        return false;
    const TlsClientHello &ch = *m_clientHello;
    int32_t curve = 0;
    // The order of preference is P-256, P-384, P-521, then secp256k1, and a client that sent no
    // supported_groups gets P-256. Example: a client offering only secp384r1 and secp521r1 gets
    // code 24.
    if (ch.secp256r1 || !ch.supportedGroups)
        curve = 23;
    else if (ch.secp384r1)
        curve = 24;
    else if (ch.secp521r1)
        curve = 25;
    else if (ch.secp256k1)
        curve = 22;
    // Reached only when supported_groups was sent but named none of the four curves.
    if (curve == 0) {
        log.logError("Client does not support any ECC curves supported by this server.");
        return false;
    }
    if (log.isVerbose())
        log.logData("namedCurve", tlsNamedCurveName(curve));
    // Any key left from an earlier call on this object is replaced, and the private part stays in
    // m_ecdhKey.
    delete m_ecdhKey;
    m_ecdhKey = new _voEccKey();
    StringBuffer name;
    name.setString(tlsNamedCurveName(curve));
    TlsOsRandom rng;
    DataBuffer point;
    point.ensureCapacity(kPointRoom);
    if (!m_ecdhKey->generateNewKey_ecc(name, rng, log) || !m_ecdhKey->exportPublicPoint(point, log)) {
        log.logError("Failed to generate new ECC key.");
        return false;
    }
    m_serverKeyExchange = std::make_unique<TlsServerKeyExchange>();
    m_serverKeyExchange->ecdhe = true;
    m_serverKeyExchange->namedCurve = curve;
    // The raw point is kept on the message as well as inside params.
    appendField(m_serverKeyExchange->point, point.getData(), point.getSize());
    DataBuffer params;
    // The four extra bytes are the curve type, the two code bytes and the point's length byte.
    // Example: a 65-byte uncompressed P-256 point gives 69 bytes of params.
    params.ensureCapacity(point.getSize() + 4);
    params.appendByte(3); // named_curve
    params.appendUint16Be(static_cast<uint16_t>(curve));
    params.appendByte(static_cast<uint8_t>(point.getSize()));
    params.appendDb(point);
    return signAndAppendServerKeyExchange(params, out, log);
}

// Signs client random, server random and params with the server's certificate key, then appends
// the whole handshake message to out. Needs m_clientRandom, m_serverHello and m_serverKeyExchange
// already set. Nothing is appended to out before the final step, so a failure leaves out
// unchanged.
bool TlsProtocol::signAndAppendServerKeyExchange(DataBuffer &params, DataBuffer &out, LogBase &log)
{
    // Holding the shared_ptr locally keeps the key alive while the reference below is in use.
    const std::shared_ptr<const _voPublicKey> held = loadServerPrivateKey(log);
    if (held == nullptr)
        return false;
    const _voPublicKey &key = *held;
    if (!key.isRsa() && !key.isEcc()) {
        log.logError("Non-RSA keys not supported.");
        return false;
    }
    // RSA keys are checked against the size policy only when m_settings is present.
    if (key.isRsa() && m_settings &&
        !m_settings->checkRsaKeySize(static_cast<int32_t>(key.getRsa()->getModulusBits()), log))
        return false;
    DataBuffer data;
    data.ensureCapacity(64 + params.getSize());
    data.append(m_clientRandom, 32);
    data.append(m_serverHello->random, 32);
    data.appendDb(params);
    // Minor version 3 is TLS 1.2. Versions 1 and 2 take the legacy path, which puts no scheme
    // bytes in the message.
    const bool tls12 = m_minorVersion == 3;
    const uint16_t scheme = m_serverSigScheme;
    // schemeHash gives 0 for Ed25519 and -1 for an unknown scheme, and both are refused, so
    // Ed25519 never signs here.
    const int hashId = tls12 ? TlsSignatureCheck::schemeHash(scheme) : -1;
    if (tls12 && hashId <= 0) {
        log.logError("No signature scheme in common with the client.");
        return false;
    }
    DataBuffer digest;
    // Legacy RSA signs the 36-byte MD5 and SHA-1 concatenation, and legacy ECDSA signs SHA-1.
    if (tls12)
        TlsKeySchedule::hash(hashId, data.getData(), data.getSize(), digest);
    else if (key.isRsa())
        TlsKeySchedule::md5Sha1(data.getData(), data.getSize(), digest);
    else
        TlsKeySchedule::hash(_voHash::kSha1, data.getData(), data.getSize(), digest);
    DataBuffer sig;
    sig.ensureCapacity(kSignatureRoom);
    bool ok;
    if (key.isRsa()) {
        // rsa_pss_rsae_* and rsa_pss_pss_* (0x08..): PSS with a salt as long as the hash.
        const int padding = (scheme >> 8) == 8 ? 3 : 1;
        // PSS passes the digest length as the salt length, for example 32 for SHA-256, while
        // PKCS#1 v1.5 passes -1.
        ok = tls12 ? RsaOps::padAndSignHash(digest.getData(), digest.getSize(), padding, hashId,
                                            padding == 3 ? static_cast<int>(digest.getSize()) : -1, *key.getRsa(), 1,
                                            true, sig, log)
                   : RsaOps::signSslSig(digest.getData(), digest.getSize(), *key.getRsa(), sig, log);
    } else {
        TlsOsRandom rng;
        ok = key.getEcc()->eccSignHash(digest.getData(), digest.getSize(), rng, true, sig, log);
    }
    // An empty signature counts as a failure even when the signer reported success.
    if (!ok || sig.getSize() == 0) {
        log.logError("Failed to sign the ServerKeyExchange.");
        return false;
    }
    // Stored fields are cleared before they are refilled, so a repeated call keeps no bytes from
    // an earlier one.
    TlsServerKeyExchange &ske = *m_serverKeyExchange;
    ske.signedParams.clear();
    appendField(ske.signedParams, params.getData(), params.getSize());
    DataBuffer body;
    body.ensureCapacity(params.getSize() + sig.getSize() + 4);
    body.appendDb(params);
    if (tls12) {
        // The scheme's high and low bytes become the two algorithm bytes. Example: 0x0804 is
        // written as 08 04.
        ske.hashAlg = scheme >> 8;
        ske.sigAlg = scheme & 0xFF;
        body.appendByte(static_cast<uint8_t>(ske.hashAlg));
        body.appendByte(static_cast<uint8_t>(ske.sigAlg));
    }
    body.appendUint16Be(static_cast<uint16_t>(sig.getSize()));
    body.appendDb(sig);
    ske.signature.clear();
    appendField(ske.signature, sig.getData(), sig.getSize());
    if (log.isVerbose())
        log.logDataInt("ServerKeyExchangeSize", static_cast<int32_t>(body.getSize()));
    // The handshake header is the type byte and then a three-byte big-endian body length, written
    // as the top byte followed by the low 16 bits. Example: a 300-byte body gives 00 01 2C.
    out.appendByte(kHsServerKeyExchange);
    out.appendByte(static_cast<uint8_t>(body.getSize() >> 16));
    out.appendUint16Be(static_cast<uint16_t>(body.getSize()));
    out.appendDb(body);
    return true;
}

} // namespace vorlane
