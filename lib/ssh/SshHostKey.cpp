// Server authentication after each key exchange: the host key K_S must have signed the
// exchange hash H, and the key must be the one the known-hosts file (or the caller's
// accepted fingerprint) names for this server.
#include "lib/ssh/SshTransport.h"
#include "lib/text/LogResultJson.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/KnownHosts.h"
#include "lib/ssh/SshAlgorithms.h"

namespace vorlane {

namespace {

// Writes the MD5 digest of the whole blob after the prefix as 16 two-digit hex bytes joined by
// colons, which is 47 characters. The whole string, prefix included, is then lowercased.
void md5Fingerprint(const char *prefix, const DataBuffer &blob, StringBuffer &out)
{
    unsigned char digest[16];
    _voHash::hashToBytes(blob.getData(), blob.getSize(), _voHash::kMd5, digest);
    out.clear();
    out.append(prefix);
    for (int i = 0; i < 16; ++i) {
        if (i != 0)
            out.appendChar(':');
        out.appendHex(digest[i], true, 2);
    }
    out.toLowerCase();
}

// Parses the key blob in the order type string, then e, then n. The type name is not checked here,
// because verifyHostKey checks it first. Fails on the first field that does not parse, or if
// setPublic rejects the values.
bool sshParseRsaHostKey(const DataBuffer &blob, rsa_key &key, LogBase &log)
{
    uint32_t at = 0;
    StringBuffer type;
    mp_int e, n;
    return sshParseString(blob, at, type) && sshParseMpint(blob, at, e, log) && sshParseMpint(blob, at, n, log) &&
           key.setPublic(n, e);
}

// After the type string, reads p, q, g and y as binary strings in that order. A component whose
// first byte has the top bit set would be a negative mpint, so it is rejected before conversion.
bool sshParseDssHostKey(const DataBuffer &blob, dsa_key &key, LogBase &log)
{
    if (blob.getSize() == 0) {
        log.logError("DSS key is 0-length");
        return false;
    }
    uint32_t at = 0;
    StringBuffer type;
    if (!sshParseString(blob, at, type)) {
        log.logError("Failed to decode DSS key from binary string.");
        return false;
    }
    DataBuffer parts[4];
    for (DataBuffer &p : parts) {
        if (!sshParseBinaryString(blob, at, p, log)) {
            log.logError("Failed to get DSS key component values.");
            return false;
        }
        if (p.getSize() != 0 && (p.getData()[0] & 0x80) != 0) {
            log.logError("Failed to convert DSS key component values.");
            return false;
        }
    }
    if (log.isVerbose()) {
        log.logDataUInt32("pNumBits", parts[0].getSize() * 8);
        log.logDataUInt32("qNumBits", parts[1].getSize() * 8);
        log.logDataUInt32("gNumBits", parts[2].getSize() * 8);
        log.logDataUInt32("yNumBits", parts[3].getSize() * 8);
    }
    mp_int *fields[4] = {&key.m_p, &key.m_q, &key.m_g, &key.m_y};
    for (int i = 0; i < 4; ++i) {
        if (!fields[i]->setFromBigEndianBytes(parts[i].getData(), parts[i].getSize())) {
            log.logError("Failed to convert DSS key component values.");
            return false;
        }
    }
    key.m_isPrivate = 0;
    // The group order size is q's byte length, with a minimum of 20. A 21-byte q with a leading
    // zero gives 21, and a 20-byte or shorter q gives 20.
    key.m_groupOrderSize = static_cast<int32_t>(parts[1].getSize() > 20 ? parts[1].getSize() : 20);
    return true;
}

// Reads the type, the curve name and the point. The curve name is only logged; the type string is
// what loadSshPubKey receives. An empty point is rejected.
bool sshParseEcdsaHostKey(const DataBuffer &blob, _voEccKey &key, LogBase &log)
{
    if (blob.getSize() == 0) {
        log.logError("ECC key is 0-length");
        return false;
    }
    uint32_t at = 0;
    StringBuffer type, curve;
    if (!sshParseString(blob, at, type)) {
        log.logError("Failed to decode ECC key from binary string.");
        return false;
    }
    log.logDataSb("hostKeyAlg", type);
    if (!sshParseString(blob, at, curve))
        return false;
    log.logDataSb("curveName", curve);
    DataBuffer point;
    if (!sshParseBinaryString(blob, at, point, log) || point.getSize() == 0)
        return false;
    return key.loadSshPubKey(type.getString(), point.getData(), point.getSize(), log);
}

// The signature blob holds an algorithm name followed by the signature bytes. The name picks the
// hash applied to h: rsa-sha2-256 gives SHA-256, rsa-sha2-512 gives SHA-512, and any other name
// gives SHA-1. Success requires both a successful call and valid being set.
bool rsaHostKeyVerify(const rsa_key &key, const DataBuffer &sigBlob, const DataBuffer &h, LogBase &log)
{
    uint32_t at = 0;
    StringBuffer alg;
    DataBuffer s;
    if (!sshParseString(sigBlob, at, alg) || !sshParseBinaryString(sigBlob, at, s, log) || s.getSize() == 0)
        return false;
    log.logDataSb("alg", alg);
    const int hashId = alg.equals("rsa-sha2-256") ? _voHash::kSha256
                       : alg.equals("rsa-sha2-512") ? _voHash::kSha512
                                                    : _voHash::kSha1;
    // 64 bytes fits the largest digest chosen here, SHA-512.
    unsigned char digest[64];
    _voHash::hashToBytes(h.getData(), h.getSize(), hashId, digest);
    if (log.isVerbose())
        log.logDataUInt32("hostKeyNumBits", key.getModulusBits());
    bool valid = false;
    return RsaOps::verifyHashSsh(s.getData(), s.getSize(), digest, _voHash::hashLength(hashId), valid, key, log) &&
           valid;
}

// The signature blob holds a name, then an inner string that itself contains r and s as two binary
// strings.
bool eccVerifySig(_voEccKey &key, const DataBuffer &sigBlob, const DataBuffer &h, LogBase &log)
{
    uint32_t at = 0;
    StringBuffer name;
    DataBuffer inner, r, s;
    if (!sshParseString(sigBlob, at, name) || !sshParseBinaryString(sigBlob, at, inner, log))
        return false;
    uint32_t in = 0;
    if (!sshParseBinaryString(inner, in, r, log) || !sshParseBinaryString(inner, in, s, log) || r.getSize() == 0 ||
        s.getSize() == 0)
        return false;
    // size is the field length in bytes: P-256 gives (256+7)/8 = 32, P-384 gives 48, and P-521
    // gives (521+7)/8 = 66.
    const uint32_t size = static_cast<uint32_t>(key.getCurveBits() + 7) / 8;
    auto trim = [size](DataBuffer &v) {
        // Removes the zero byte that mpint encoding adds when the top bit is set. For P-256, a
        // 33-byte r starting with 00 becomes 32 bytes; anything still longer than size is rejected
        // below.
        if (v.getSize() == size + 1 && v.getData()[0] == 0)
            v.removeFromFront(1);
    };
    trim(r);
    trim(s);
    if (log.isVerbose()) {
        log.logDataUInt32("r_len", r.getSize());
        log.logDataUInt32("s_len", s.getSize());
    }
    if (r.getSize() > size || s.getSize() > size)
        return false;
    // r and s are concatenated without padding, so rLen tells eccVerifyHash where r ends; either
    // may be shorter than size.
    const uint32_t rLen = r.getSize();
    DataBuffer rs;
    rs.appendDb(r);
    rs.appendDb(s);
    // The hash follows the field size: 32 gives SHA-256, 48 gives SHA-384, and 66 gives SHA-512.
    const int hashId = size <= 32 ? _voHash::kSha256 : (size <= 48 ? _voHash::kSha384 : _voHash::kSha512);
    unsigned char digest[64];
    _voHash::hashToBytes(h.getData(), h.getSize(), hashId, digest);
    bool valid = false;
    if (!key.eccVerifyHash(rs.getData(), rs.getSize(), true, digest, _voHash::hashLength(hashId), valid, log, rLen)) {
        log.logError("Failed to verify ECDSA signature hash.");
        return false;
    }
    log.logDataBool("ecdsaSigValid", valid);
    return valid;
}

// Requires a 32-byte public key and a 64-byte signature. The exchange hash is passed to
// ed25519Verify as is, without hashing it first. Both type names are only logged.
bool ed25519VerifyHostKey(const DataBuffer &hostKey, const DataBuffer &sigBlob, const DataBuffer &h, LogBase &log)
{
    uint32_t at = 0;
    StringBuffer keyType, sigName;
    DataBuffer pub, sig;
    if (!sshParseString(hostKey, at, keyType) || !sshParseBinaryString(hostKey, at, pub, log))
        return false;
    log.logDataSb("keyType", keyType);
    log.logDataUInt32("keyLen", pub.getSize());
    at = 0;
    if (!sshParseString(sigBlob, at, sigName) || !sshParseBinaryString(sigBlob, at, sig, log))
        return false;
    log.logDataSb("sigName", sigName);
    log.logDataUInt32("sigLen", sig.getSize());
    if (pub.getSize() != 32 || sig.getSize() != 64)
        return false;
    DataBuffer noPrefix;
    if (!ed25519Verify(sig.getData(), h.getData(), h.getSize(), pub.getData(), noPrefix, false, log)) {
        log.logError("ed25519 host key failed to verify.");
        return false;
    }
    return true;
}

// Maps the negotiated algorithm to the type name expected inside the key blob. Any value not
// listed, including the RSA SHA-2 algorithms, gives "ssh-rsa", because those share that key blob
// type.
const char *keyTypeName(uint32_t hostKeyAlg)
{
    switch (hostKeyAlg) {
    case ssh::kHostKeyDss:
        return "ssh-dss";
    case ssh::kHostKeyEcdsaP256:
        return "ecdsa-sha2-nistp256";
    case ssh::kHostKeyEcdsaP384:
        return "ecdsa-sha2-nistp384";
    case ssh::kHostKeyEcdsaP521:
        return "ecdsa-sha2-nistp521";
    case ssh::kHostKeyEd25519:
        return "ssh-ed25519";
    default:
        return "ssh-rsa";
    }
}

} // namespace

// Checks the blob's type name, parses the key, sets the fingerprint and verifies m_sigH over
// m_exchangeHash. The known-hosts check runs only if the signature verifies. For DSS, ECDSA and
// RSA the fingerprint is set before verification, so it remains after a failure; for Ed25519 it is
// set only on success.
bool SshTransport::verifyHostKey(LogBase &log)
{
    LogContextExitor ctx(log, "verifyHostKey");
    m_hostKeyFingerprint.clear();
    const char *typeName = keyTypeName(m_hostKeyAlg);
    resultJsonUpdateString(log, "hostKeyAlg", typeName);
    // The key in K_S must be of the negotiated type, whatever the signature says.
    {
        uint32_t at = 0;
        StringBuffer blobType;
        // A blob type that fails to parse, or differs from the negotiated name, is rejected before
        // any key parsing.
        if (!sshParseString(m_hostKey, at, blobType) || !blobType.equals(typeName)) {
            log.logError("Host key type does not match the negotiated host key algorithm.");
            log.logDataSb("keyType", blobType);
            return false;
        }
    }
    bool ok = false;
    switch (m_hostKeyAlg) {
    case ssh::kHostKeyDss: {
        dsa_key key;
        if (!sshParseDssHostKey(m_hostKey, key, log)) {
            log.logError("Failed to parse DSS host key");
            return false;
        }
        key.toSshFingerprint(m_hostKeyFingerprint);
        bool valid = false;
        ok = dssVerifySig(key, m_sigH.getData(), m_sigH.getSize(), false, m_exchangeHash.getData(),
                          m_exchangeHash.getSize(), valid, log) &&
             valid;
        if (ok && log.isVerbose())
            log.logInfo("DSS host key signature verification success");
        if (!ok)
            log.logError("DSS host key signature verification failure");
        break;
    }
    case ssh::kHostKeyEcdsaP256:
    case ssh::kHostKeyEcdsaP384:
    case ssh::kHostKeyEcdsaP521: {
        _voEccKey key;
        if (!sshParseEcdsaHostKey(m_hostKey, key, log)) {
            log.logError("Failed to parse ECDSA host key");
            return false;
        }
        key.toSshFingerprint(m_hostKeyFingerprint, log);
        ok = eccVerifySig(key, m_sigH, m_exchangeHash, log);
        if (ok && log.isVerbose())
            log.logInfo("ECDSA host key signature verification success");
        if (!ok)
            log.logError("ECDSA host key signature verification failure");
        break;
    }
    case ssh::kHostKeyEd25519: {
        log.logInfo("SSH_HOSTKEY_ED25519 ...");
        log.logDataHexDb("m_hostKey", m_hostKey);
        log.logDataHexDb("m_sigH", m_sigH);
        ok = ed25519VerifyHostKey(m_hostKey, m_sigH, m_exchangeHash, log);
        if (ok) {
            if (log.isVerbose())
                log.logInfo("ED25519 host key signature verification success");
            LogContextExitor fp(log, "ed25519HostKeyFingerprint");
            // The Ed25519 fingerprint is the MD5 of the full key blob under a fixed prefix, while
            // the other types take theirs from the key object.
            md5Fingerprint("ssh-ed25519 256 ", m_hostKey, m_hostKeyFingerprint);
        } else {
            log.logError("ED25519 host key signature verification failure");
        }
        break;
    }
    default: {
        rsa_key key;
        if (!sshParseRsaHostKey(m_hostKey, key, log)) {
            log.logError("Failed to parse RSA host key");
            return false;
        }
        key.toSshFingerprint(m_hostKeyFingerprint);
        // The negotiated algorithm decides the digest: a server that agreed on rsa-sha2-*
        // may not fall back to an SHA-1 signature.
        uint32_t at = 0;
        StringBuffer sigAlg;
        // If this parse fails, sigAlg stays empty: the SHA-2 algorithms then reject, and plain
        // ssh-rsa goes on to rsaHostKeyVerify, which parses the blob again.
        sshParseString(m_sigH, at, sigAlg);
        const char *expected = m_hostKeyAlg == ssh::kHostKeyRsaSha256   ? "rsa-sha2-256"
                               : m_hostKeyAlg == ssh::kHostKeyRsaSha512 ? "rsa-sha2-512"
                                                                        : nullptr;
        // For plain ssh-rsa, expected is null, so any signature name is accepted and
        // rsaHostKeyVerify picks the digest from that name.
        ok = (expected == nullptr || sigAlg.equals(expected)) && rsaHostKeyVerify(key, m_sigH, m_exchangeHash, log);
        if (ok && log.isVerbose())
            log.logInfo("RSA host key signature verification success.");
        if (!ok)
            log.logError("RSA host key signature verification failure.");
        break;
    }
    }
    // checkKnownHost is skipped entirely when the signature check failed.
    return ok && checkKnownHost(log);
}

// An accepted fingerprint, when set, replaces the known-hosts lookup entirely. It matches the
// SHA-256 fingerprint exactly (case-sensitive), or the MD5 hex case-insensitively, either bare or
// with an "MD5:" prefix. A mismatch sets m_refused.
bool SshTransport::checkKnownHost(LogBase &log)
{
    LogContextExitor ctx(log, "checkKnownHost");
    StringBuffer sha256;
    hostKeyFingerprintSha256(sha256);
    log.logDataSb("hostKeyFingerprint", sha256);
    if (m_acceptedFingerprint.getSize() != 0) {
        StringBuffer md5Hex;
        md5Fingerprint("", m_hostKey, md5Hex);
        StringBuffer md5Prefixed("MD5:");
        md5Prefixed.appendSb(md5Hex);
        if (m_acceptedFingerprint.equalsSb(sha256) || m_acceptedFingerprint.equalsIgnoreCaseSb(md5Hex) ||
            m_acceptedFingerprint.equalsIgnoreCaseSb(md5Prefixed)) {
            log.logInfo("The host key has the accepted fingerprint.");
            return true;
        }
        log.logError("The host key does not have the accepted fingerprint.");
        m_refused = true;
        return false;
    }
    const KnownHostStatus status = vorlane::checkKnownHost(m_knownHostsPath.getString(), m_hostname, m_port,
                                                  keyTypeName(m_hostKeyAlg), m_hostKey, log);
    // Every outcome other than Known sets m_refused, including statuses that reach the default
    // case.
    if (status != KnownHostStatus::Known)
        m_refused = true;
    switch (status) {
    case KnownHostStatus::Known:
        log.logInfo("The host key is in the known-hosts file.");
        return true;
    case KnownHostStatus::Changed:
        log.logError("The server's host key has changed: it differs from the key in the known-hosts file.");
        return false;
    case KnownHostStatus::Revoked:
        log.logError("The server's host key is revoked in the known-hosts file.");
        return false;
    // Covers a key that is absent from the file, and any other status value.
    default:
        log.logError("The server's host key is not in the known-hosts file.");
        return false;
    }
}

} // namespace vorlane
