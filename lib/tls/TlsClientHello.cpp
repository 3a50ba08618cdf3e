// The ClientHello: its suite list, extensions and TLS 1.3 key shares.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Random.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/X25519.h"
#include "lib/tls/TlsOsRandom.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsSessionInfo.h"

#include <cstring>
#include <ctime>
#include <string>

namespace vorlane {

namespace {

// Room reserved up front for a part of the ClientHello.
constexpr uint32_t kHelloPartRoom = 512;

// Writes one extension as a 2-byte type, a 2-byte data length and the data. An empty data buffer
// yields a 4-byte extension.
void appendExtension(DataBuffer &exts, uint16_t type, const DataBuffer &data)
{
    exts.appendUint16Be(type);
    exts.appendUint16Be(static_cast<uint16_t>(data.getSize()));
    exts.appendDb(data);
}

// Writes a big-endian 24-bit value; for 500 it writes 00 01 F4. Bits above 24 are dropped.
void appendUint24(DataBuffer &b, uint32_t v)
{
    b.appendByte(static_cast<uint8_t>(v >> 16));
    b.appendByte(static_cast<uint8_t>(v >> 8));
    b.appendByte(static_cast<uint8_t>(v));
}

} // namespace

// Builds one extension of type 51 with an entry per requested group: group id, 2-byte length,
// public key. The private halves stay in m_x25519Private and the three ECC slots for
// computeTls13SharedSecret. With x25519 alone, the shares are 36 bytes, the data 38 and the
// extension 42.
bool TlsProtocol::generateKeyShares(bool x25519, bool p256, bool p384, bool p521, DataBuffer &ext, LogBase &log)
{
    DataBuffer shares;
    shares.ensureCapacity(kHelloPartRoom);
    if (x25519) {
        unsigned char priv[32];
        unsigned char pub[32];
        unsigned char clamped[32];
        if (!getEntropy(32, priv, log)) {
            log.logError("Failed to generate 32 random bytes.");
            return false;
        }
        // clamped is only scratch output. It and priv are wiped once the keys are copied.
        x25519PublicFromPrivate(priv, pub, clamped);
        m_x25519Private.secureClear();
        m_x25519Private.append(priv, 32);
        m_x25519Public.clear();
        m_x25519Public.append(pub, 32);
        std::memset(priv, 0, sizeof priv);
        std::memset(clamped, 0, sizeof clamped);
        shares.appendUint16Be(29);
        shares.appendUint16Be(32);
        shares.append(pub, 32);
    }
    struct Curve {
        bool wanted;
        _voEccKey **slot;
        const char *name;
        uint16_t group;
    } curves[3] = {{p256, &m_keyShareP256, "secp256r1", 23},
                   {p384, &m_keyShareP384, "secp384r1", 24},
                   {p521, &m_keyShareP521, "secp521r1", 25}};
    // Each slot is freed and nulled even when not wanted, so a key from an earlier hello cannot
    // answer a group not offered now.
    for (Curve &c : curves) {
        delete *c.slot;
        *c.slot = nullptr;
        if (!c.wanted)
            continue;
        _voEccKey *key = _voEccKey::createNew();
        TlsOsRandom rng;
        StringBuffer curveName;
        curveName.setString(c.name);
        DataBuffer point;
        if (key == nullptr || !key->generateNewKey_ecc(curveName, rng, log) || !key->exportPublicPoint(point, log)) {
            log.logError("Failed to generate new ECC key.");
            delete key;
            return false;
        }
        *c.slot = key;
        shares.appendUint16Be(c.group);
        shares.appendUint16Be(static_cast<uint16_t>(point.getSize()));
        shares.appendDb(point);
    }
    // With no group requested, no extension is written at all.
    if (shares.getSize() == 0)
        return true;
    DataBuffer data;
    data.ensureCapacity(shares.getSize() + 2);
    data.appendUint16Be(static_cast<uint16_t>(shares.getSize()));
    data.appendDb(shares);
    appendExtension(ext, 51, data);
    return true;
}

bool TlsProtocol::initClientHello(bool second, _clsTls &settings, SocketParams *params, LogBase &log)
{
    m_clientHelloMajor = m_reqMajorVersion;
    m_clientHelloMinor = m_reqMinorVersion;
    if (second) {
        // The retried hello keeps the random and session id of the first (RFC 8446 section 4.1.2).
        return buildOfferedSuites(true, settings, m_offeredSuites, log);
    }
    // The first 4 random bytes are the current time in seconds, big-endian; the other 28 come from
    // getEntropy.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    m_clientRandom[0] = static_cast<unsigned char>(now >> 24);
    m_clientRandom[1] = static_cast<unsigned char>(now >> 16);
    m_clientRandom[2] = static_cast<unsigned char>(now >> 8);
    m_clientRandom[3] = static_cast<unsigned char>(now);
    if (!getEntropy(28, m_clientRandom + 4, log)) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    m_clientSessionId.clear();
    // Resumption is tried only if the cached session can resume, has the same host name (compared
    // byte for byte) and used a minor version no lower than our minimum. Otherwise resumeSession
    // is turned off in params.
    if (params != nullptr && params->resumeSession && params->sessionToResume != nullptr &&
        !log.hasOption("TlsNoReuseSession")) {
        auto *info = static_cast<TlsSessionInfo *>(params->sessionToResume);
        const bool sameHost = std::string(info->m_hostName.begin(), info->m_hostName.end()) ==
                              std::string(m_peerName.getString(), m_peerName.getSize());
        if (info->canResume() && sameHost && info->m_minorVersion >= m_minMinorVersion) {
            if (log.isVerbose())
                log.logInfo("Attempting to re-use SSL/TLS session.");
            m_clientSessionId.appendDb(info->m_sessionId);
        } else {
            params->resumeSession = false;
        }
    }
    if (m_clientSessionId.getSize() == 0 && m_clientHelloMinor >= 3 &&
        (m_tls13Allowed || log.hasOption("MiddleBoxCompatibilityMode"))) {
        // A TLS 1.3 offer carries a legacy session id so that middleboxes see a resumable
        // TLS 1.2 hello (RFC 8446 appendix D.4).
        unsigned char sid[32];
        // If entropy fails, the hello goes out without the legacy id.
        if (getEntropy(32, sid, log))
            m_clientSessionId.append(sid, 32);
    }
    if (log.isVerbose()) {
        log.logDataInt("m_reqMajorVersion", m_reqMajorVersion);
        log.logDataInt("m_reqMinorVersion", m_reqMinorVersion);
    }
    if (!buildOfferedSuites(second, settings, m_offeredSuites, log)) {
        log.logError("No cipher suites to offer.");
        return false;
    }
    return true;
}

bool TlsProtocol::buildClientHello(bool second, _clsTls &settings, SocketParams *params, DataBuffer &out,
                                   LogBase &log)
{
    if (!initClientHello(second, settings, params, log))
        return false;
    // The retry needs m_serverHello for the chosen group and any cookie.
    if (second && !m_serverHello) {
        log.logError("No previous ServerHello when trying to build 2nd TLS 1.3 ClientHello");
        return false;
    }
    const bool tls13 = m_tls13Allowed;
    // tls12 holds for any requested minor version of 3 or more.
    const bool tls12 = m_clientHelloMinor >= 3;
    // One reservation per buffer (a hello is about 512 bytes) instead of a bulk step each.
    DataBuffer body;
    body.ensureCapacity(2 * kHelloPartRoom);
    body.appendByte(static_cast<uint8_t>(m_clientHelloMajor));
    body.appendByte(static_cast<uint8_t>(m_clientHelloMinor));
    body.append(m_clientRandom, 32);
    body.appendByte(static_cast<uint8_t>(m_clientSessionId.getSize()));
    body.appendDb(m_clientSessionId);
    // The suite list length is in bytes, two per suite.
    body.appendUint16Be(static_cast<uint16_t>(m_offeredSuites.size() * 2));
    for (uint16_t id : m_offeredSuites)
        body.appendUint16Be(id);
    // Lists one compression method, with value 0.
    body.appendByte(1);
    body.appendByte(0);

    DataBuffer exts;
    DataBuffer d;
    exts.ensureCapacity(2 * kHelloPartRoom);
    d.ensureCapacity(kHelloPartRoom);
    if (tls13) {
        d.clear();
        if (second) {
            // The retried hello lists one version: length byte 2, then 0x0304.
            d.appendByte(2);
            d.appendUint16Be(0x0304);
        } else {
            // Only versions the settings accept are listed.
            DataBuffer list;
            list.ensureCapacity(8);
            // Versions go from newest down, filtered by the settings. For example, min 3 and max 4
            // give 03 04 03 03 with length byte 4.
            for (int minor = 4; minor >= 1; --minor)
                if (minor >= m_minMinorVersion && minor <= m_maxMinorVersion)
                    list.appendUint16Be(static_cast<uint16_t>(0x0300 | minor));
            d.appendByte(static_cast<uint8_t>(list.getSize()));
            d.appendDb(list);
        }
        appendExtension(exts, 43, d);
    }
    if (tls12) {
        static const uint16_t kFirst[] = {0x0401, 0x0501, 0x0601, 0x0804, 0x0805, 0x0806, 0x0807,
                                          0x0201, 0x0403, 0x0503, 0x0603, 0x0203, 0x0101};
        static const uint16_t kSecond[] = {0x0401, 0x0501, 0x0601, 0x0804, 0x0805,
                                           0x0806, 0x0807, 0x0403, 0x0503, 0x0603};
        // The second hello sends the shorter list, 10 entries instead of 13. count divides by 2
        // because each entry is 2 bytes.
        const uint16_t *list = second ? kSecond : kFirst;
        const size_t count = second ? sizeof kSecond / 2 : sizeof kFirst / 2;
        d.clear();
        d.appendUint16Be(static_cast<uint16_t>(count * 2));
        for (size_t i = 0; i < count; ++i)
            d.appendUint16Be(list[i]);
        appendExtension(exts, 13, d);
    }
    if (tls13) {
        bool x = false, p256 = false, p384 = false, p521 = false;
        // The retry offers a share only for the group named in the previous ServerHello. Any group
        // other than 23, 24 or 25 falls back to x25519.
        if (second) {
            const int32_t g = m_serverHello->keyShareGroup;
            p256 = g == 23;
            p384 = g == 24;
            p521 = g == 25;
            x = !p256 && !p384 && !p521;
        } else if (log.isMailConnect() || log.hasOption("Tls13KeyShareSecp256r1")) {
            p256 = true;
        } else {
            x = true;
        }
        if (!generateKeyShares(x, p256, p384, p521, exts, log))
            return false;
    }
    if (m_allowEcdhe) {
        d.clear();
        // The length 8 covers four 2-byte group ids, written in the order shown.
        d.appendUint16Be(8);
        for (uint16_t g : {29, 23, 24, 25})
            d.appendUint16Be(g);
        appendExtension(exts, 10, d);
    }
    if (m_sniHostname.getSize() != 0 && !log.hasOption("NO_TLS_SNI")) {
        const uint32_t n = m_sniHostname.getSize();
        d.clear();
        // The name list is written as list length n + 3, name type 0, a 2-byte name length, then
        // the name itself.
        d.appendUint16Be(static_cast<uint16_t>(n + 3));
        d.appendByte(0);
        d.appendUint16Be(static_cast<uint16_t>(n));
        d.append(m_sniHostname.getString(), n);
        appendExtension(exts, 0, d);
        if (log.isVerbose())
            log.logDataSb("SNI_hostname", m_sniHostname);
    }
    if (!second) {
        d.clear();
        // The same empty d serves both empty extensions.
        appendExtension(exts, 23, d);
        // Encrypt-then-MAC for the CBC suites (RFC 7366).
        appendExtension(exts, 22, d);
    }
    if (tls12 && log.hasOption("TlsSessionTicket")) {
        d.clear();
        appendExtension(exts, 35, d);
    }
    if (!second) {
        d.clear();
        // While renegotiating, it carries our earlier verify data with its length byte. On a first
        // handshake it is a single zero byte.
        if (m_renegotiating) {
            d.appendByte(static_cast<uint8_t>(m_clientVerifyData.getSize()));
            d.appendDb(m_clientVerifyData);
        } else {
            d.appendByte(0);
        }
        appendExtension(exts, 0xFF01, d);
    }
    if (!second && m_allowEcdhe) {
        d.clear();
        // A list of one entry with value 0.
        d.appendByte(1);
        d.appendByte(0);
        appendExtension(exts, 11, d);
    }
    if (!second && (!tls13 || log.hasOption("TLS13_StatusRequestExt"))) {
        d.clear();
        // Status type 1, followed by two empty lists with 2-byte lengths.
        d.appendByte(1);
        d.appendUint16Be(0);
        d.appendUint16Be(0);
        appendExtension(exts, 5, d);
    }
    if (tls13) {
        d.clear();
        // A list length of 1 holding a single mode byte of 1.
        d.appendByte(1);
        d.appendByte(1);
        appendExtension(exts, 45, d);
    }
    // The earlier ServerHello's cookie is echoed back with a 2-byte length.
    if (second && m_serverHello->cookie.getSize() != 0) {
        d.clear();
        d.appendUint16Be(static_cast<uint16_t>(m_serverHello->cookie.getSize()));
        d.appendDb(m_serverHello->cookie);
        appendExtension(exts, 44, d);
    }
    d.clear();
    d.appendUint16Be(0x4001);
    appendExtension(exts, 28, d);
    // soFar is the body length once the 2-byte extensions length and the current extensions are
    // added. The zero-filled extension brings it to exactly 508, or 512 with the handshake header.
    // For example, soFar 300 adds 204 zeros. Nothing is added when soFar exceeds 504.
    const uint32_t soFar = exts.getSize() + body.getSize() + 2;
    if (soFar + 4 <= 508) {
        d.clear();
        d.appendCharN(0, 508 - soFar - 4);
        appendExtension(exts, 21, d);
    }
    body.appendUint16Be(static_cast<uint16_t>(exts.getSize()));
    body.appendDb(exts);
    m_offeredExtensions.clear();
    // Walks the finished block to record each extension type in order, skipping the 4 header bytes
    // plus the stated length.
    for (uint32_t pos = 0; pos + 4 <= exts.getSize();) {
        const unsigned char *e = exts.getData() + pos;
        m_offeredExtensions.push_back(static_cast<uint16_t>(e[0] << 8 | e[1]));
        pos += 4 + (static_cast<uint32_t>(e[2]) << 8 | e[3]);
    }
    // The output is the handshake header (type byte and 24-bit body length) followed by the body.
    out.clear();
    out.ensureCapacity(body.getSize() + 4);
    out.appendByte(kHsClientHello);
    appendUint24(out, body.getSize());
    out.appendDb(body);
    return true;
}

} // namespace vorlane
