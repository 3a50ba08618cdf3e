// The raw and SSH forms of _voEccKey: raw private scalars and X9.63 points, SSH public-key
// blobs, PuTTY and OpenSSH private parts, and the SSH fingerprint line.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Md5.h"
#include "lib/pubkey/EccKey.h"

#include <cstring>

namespace vorlane {

namespace {

// Reads one SSH string (32-bit big-endian length, then the octets) at pos.
bool readSshString(const DataBuffer &blob, uint32_t &pos, const unsigned char *&data, uint32_t &length)
{
    // The second test catches pos + 4 wrapping around uint32_t, which would otherwise pass the
    // first test.
    if (pos + 4 > blob.getSize() || pos + 4 < pos)
        return false;
    const unsigned char *p = blob.getData() + pos;
    length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    // Written as a subtraction so the test itself cannot overflow. For a 10-octet blob at pos 0, a
    // length of 7 fails because only 6 octets follow the prefix.
    if (length > blob.getSize() - pos - 4)
        return false;
    data = p + 4;
    // On success pos moves past the string, so consecutive calls read consecutive fields.
    pos += 4 + length;
    return true;
}

bool appendSshBytes(const void *data, uint32_t length, DataBuffer &out)
{
    return out.appendUint32Be(length) && out.append(data, length);
}

} // namespace

bool _voEccKey::loadEccPrivateRaw(const unsigned char *bytes, uint32_t n, bool secp256k1, LogBase &log)
{
    LogContextExitor ctx(log, "loadEccPrivateRaw");
    clear();
    // k is parsed before the size is checked; a bad size still fails, and clear() has already run
    // at the start.
    if (bytes == nullptr || n == 0 || !m_k.setFromBigEndianBytes(bytes, n)) {
        log.logError("Failed to parse K");
        return false;
    }
    const char *oid = nullptr;
    // The curve is chosen by the octet count alone, so leading zeros have to be kept. A P-256
    // scalar given as 31 octets is refused, and 32 octets mean P-256 unless the secp256k1 flag is
    // set.
    if (n == 32)
        oid = secp256k1 ? "1.3.132.0.10" : "1.2.840.10045.3.1.7";
    else if (n == 48)
        oid = "1.3.132.0.34";
    else if (n == 66)
        oid = "1.3.132.0.35";
    if (oid == nullptr) {
        log.logError("Invalid ECC key size.");
        return false;
    }
    if (!m_curve.loadCurveByOid(oid, log))
        return false;
    if (!genPubKey(log)) {
        log.logError("Failed to generate EC public key from private.");
        return false;
    }
    m_isPrivate = 1;
    return true;
}

bool _voEccKey::_loadEccPublicRaw(const unsigned char *bytes, uint32_t n, LogBase &log)
{
    LogContextExitor ctx(log, "loadEccPublicRaw");
    clear();
    if (bytes == nullptr || n == 0)
        return false;
    if (bytes[0] != 0x04) {
        log.logError("Not a raw ECC public key.");
        return false;
    }
    log.logDataUInt32("szRawPublicKey", n);
    // The count includes the 04 prefix: 65 = 1 + 2 * 32, 97 = 1 + 2 * 48 and 133 = 1 + 2 * 66. No
    // other size is accepted, and no secp256k1 point can be loaded through this path.
    const char *oid = n == 65 ? "1.2.840.10045.3.1.7" : n == 97 ? "1.3.132.0.34" : n == 133 ? "1.3.132.0.35" : nullptr;
    if (oid == nullptr) {
        log.logError("Invalid ECC public key size.");
        return false;
    }
    if (!m_curve.loadCurveByOid(oid, log))
        return false;
    if (!m_pub.loadEccPoint(bytes, n, log)) {
        log.logError("Failed to load ECC point.");
        return false;
    }
    m_isPrivate = 0;
    return true;
}

bool _voEccKey::loadSshPubKey(const char *curveName, const unsigned char *point, uint32_t pointLength, LogBase &log)
{
    LogContextExitor ctx(log, "loadSshPubKey");
    clear();
    if (!m_curve.loadCurveByName(curveName, log))
        return false;
    if (!m_pub.loadEccPoint(point, pointLength, log)) {
        log.logError("Failed to load ECC point.");
        return false;
    }
    m_isPrivate = 0;
    return true;
}

bool _voEccKey::loadPrivateFromPuttySsh(const char *curveName, const unsigned char *point, uint32_t pointLength,
                                        DataBuffer &privateBlob, LogBase &log)
{
    LogContextExitor ctx(log, "loadPrivateFromPuttySsh");
    clear();
    // An empty blob makes a public-only key: neither branch below runs, and only the point is
    // loaded.
    m_isPrivate = privateBlob.getSize() != 0 ? 1 : 0;
    if (!m_curve.loadCurveByName(curveName, log))
        return false;
    privateBlob.setSecure(true);
    uint32_t pos = 0;
    const unsigned char *data = nullptr;
    uint32_t length = 0;
    // The 57-octet threshold alone chooses the layout: a shorter blob is read as one PuTTY mpint,
    // and a longer one as the four OpenSSH fields.
    if (privateBlob.getSize() != 0 && privateBlob.getSize() < 57) {
        // PuTTY: one mpint, the private scalar.
        if (!readSshString(privateBlob, pos, data, length) || !m_k.setFromBigEndianBytes(data, length)) {
            log.logError("Failed to parse private key mp_int");
            return false;
        }
    } else if (privateBlob.getSize() >= 57) {
        // OpenSSH: key type, curve identifier, point, scalar.
        if (!readSshString(privateBlob, pos, data, length)) {
            log.logError("no long curve name");
            return false;
        }
        StringBuffer name;
        name.appendN(data, length);
        log.logDataSb("curveName", name);
        // The two names are read and logged only; the curve stays the one given by curveName.
        if (!readSshString(privateBlob, pos, data, length)) {
            log.logError("no alt curve name");
            return false;
        }
        name.clear();
        name.appendN(data, length);
        log.logDataSb("altCurveName", name);
        // The embedded point is skipped; m_pub comes from the point argument below.
        if (!readSshString(privateBlob, pos, data, length)) {
            log.logError("no embedded ecc point");
            return false;
        }
        if (!readSshString(privateBlob, pos, data, length)) {
            log.logError("no private key within ecdsa private key blob");
            return false;
        }
        if (!m_k.setFromBigEndianBytes(data, length)) {
            log.logError("Failed to parse private key bytes");
            return false;
        }
    }
    if (!m_pub.loadEccPoint(point, pointLength, log)) {
        log.logError("Failed to load ECC point");
        return false;
    }
    return true;
}

bool _voEccKey::toSshKeyBlob(DataBuffer &out, LogBase &log) const
{
    // Blob: string "ecdsa-sha2-" followed by the curve identifier, then string identifier, then
    // string point at the curve size (04 || x || y).
    out.clear();
    StringBuffer type;
    type.append("ecdsa-sha2-");
    type.append(m_curve.sshCurveName());
    const char *id = m_curve.sshCurveName();
    DataBuffer point;
    return appendSshBytes(type.getString(), type.getSize(), out) &&
           appendSshBytes(id, static_cast<uint32_t>(strlen(id)), out) &&
           m_pub.exportEccPoint(m_curve.m_size, point, log) && appendSshBytes(point.getData(), point.getSize(), out);
}

bool _voEccKey::toSshFingerprint(StringBuffer &out, LogBase &log) const
{
    DataBuffer blob;
    if (!toSshKeyBlob(blob, log))
        return false;
    unsigned char digest[16];
    // The MD5 digest covers the whole blob from toSshKeyBlob, including its length prefixes.
    _voMd5::digestOf(blob.getData(), blob.getSize(), digest);
    out.clear();
    out.append("ecdsa-sha2-");
    out.append(m_curve.sshCurveName());
    out.append(" ");
    // The bit count is m_size * 8, so a 32-octet curve prints 256.
    out.appendInt(getCurveBits());
    out.append(" ");
    for (int i = 0; i < 16; ++i) {
        if (i != 0)
            out.append(":");
        appendLowerHex(digest + i, 1, out);
    }
    // Lowercases the whole line, including the key-type text, not only the hex pairs.
    out.toLowerCase();
    return true;
}

} // namespace vorlane
