/*
 * Verifies handshake signatures. schemeHash maps a scheme code to a hash id, and verifyScheme
 * hashes the message with it, then picks Ed25519, RSA PKCS#1 v1.5, RSA-PSS or ECDSA from the
 * scheme's bytes. verifyLegacy handles the TLS 1.0/1.1 forms, which carry no scheme. Both RSA
 * paths first pass rsaKeyOk. PKCS#1 v1.5 is checked by rebuilding the expected padded block and
 * comparing every byte, rather than by parsing the decrypted block.
 */
#include "lib/tls/TlsSignatureCheck.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/tls/TlsKeySchedule.h"

namespace vorlane {

namespace {

// Shared gate for the RSA paths. A key of exactly minRsaBits passes.
bool rsaKeyOk(const _voPublicKey &key, uint32_t minRsaBits, LogBase &log)
{
    if (!key.isRsa()) {
        log.logError("Signature scheme does not fit the server's key.");
        return false;
    }
    if (key.getRsa()->getModulusBits() < minRsaBits) {
        log.logError("RSA key size is not correct.");
        log.logDataInt("rsaKeyBits", static_cast<int32_t>(key.getRsa()->getModulusBits()));
        return false;
    }
    return true;
}

// A version 1.5 signature verifies only when its block is exactly the one we would make:
// 00 01 FF.. 00 and the DigestInfo of the scheme's hash (so a DigestInfo naming another hash
// never passes), compared whole (RFC 8017 section 8.2.2).
bool pkcs1v15Matches(const rsa_key &key, int hashId, const DataBuffer &digest, const DataBuffer &signature,
                     LogBase &log)
{
    // k is the modulus length in whole bytes, rounded up, so a 2047-bit modulus gives 256.
    const uint32_t k = (key.getModulusBits() + 7) / 8;
    DataBuffer info, block;
    // The signature must be exactly k bytes. k must also leave room for 00 01, at least eight FF
    // bytes and 00 ahead of the DigestInfo, which is where the 11 comes from.
    if (signature.getSize() != k || !RsaDigestInfo::encode(hashId, digest.getData(), digest.getSize(), info) ||
        info.getSize() + 11 > k) {
        log.logError("Invalid RSA signature length.");
        return false;
    }
    // Applies the public-key operation to the signature, and a result that is not exactly k bytes
    // is refused.
    if (!RsaOps::rsaExptmod(signature.getData(), signature.getSize(), 0, key, true, block, log) ||
        block.getSize() != k) {
        log.logError("exptMod failed.");
        return false;
    }
    DataBuffer expected;
    expected.appendByte(0);
    expected.appendByte(1);
    // The FF padding fills whatever room remains. Example: with k = 256 and a 51-byte SHA-256
    // DigestInfo, 256 - 3 - 51 = 202 FF bytes.
    for (uint32_t i = 0; i < k - 3 - info.getSize(); ++i)
        expected.appendByte(0xFF);
    expected.appendByte(0);
    expected.appendDb(info);
    // Differences are OR-ed over all k bytes with no early exit, so the loop runs the same steps
    // wherever a mismatch lies.
    unsigned char diff = 0;
    for (uint32_t i = 0; i < k; ++i)
        diff |= static_cast<unsigned char>(expected.getData()[i] ^ block.getData()[i]);
    if (diff != 0) {
        log.logError("Hashes do not match.");
        return false;
    }
    return true;
}

} // namespace

// High byte 8 is the PSS family, mapped by its low byte. Otherwise the high byte alone names the
// hash of a (hash, signature) pair, whatever the low byte is. Example: 0x0503 gives SHA-384 and
// 0x0201 gives SHA-1.
int TlsSignatureCheck::schemeHash(uint16_t scheme)
{
    const int hi = scheme >> 8, lo = scheme & 0xFF;
    // Checked before the high-byte-8 branch, where low byte 7 would otherwise give -1.
    if (scheme == 0x0807)
        return 0;
    if (hi == 8) {
        switch (lo) {
        case 4:
        case 9:
            return _voHash::kSha256;
        case 5:
        case 10:
            return _voHash::kSha384;
        case 6:
        case 11:
            return _voHash::kSha512;
        default:
            return -1;
        }
    }
    switch (hi) {
    case 1:
        return _voHash::kMd5;
    case 2:
        return _voHash::kSha1;
    case 3:
        return -1; // SHA-224 is not offered
    case 4:
        return _voHash::kSha256;
    case 5:
        return _voHash::kSha384;
    case 6:
        return _voHash::kSha512;
    default:
        return -1;
    }
}

// Returns true only for a signature that verifies. Unknown schemes, keys of the wrong type and
// failed primitives all give false.
bool TlsSignatureCheck::verifyScheme(const _voPublicKey &key, uint16_t scheme, const DataBuffer &message,
                                     const DataBuffer &signature, uint32_t minRsaBits, LogBase &log)
{
    const int hashId = schemeHash(scheme);
    const int hi = scheme >> 8, lo = scheme & 0xFF;
    if (hashId < 0) {
        log.logError("Unsupported signature algorithm.");
        log.logDataHexInt("signatureScheme", scheme);
        return false;
    }
    // Ed25519 verifies the message itself, so no digest is made. The key must be 32 bytes and the
    // signature 64.
    if (scheme == 0x0807) {
        const _voEd25519 *ed = key.getEd25519();
        if (ed == nullptr || ed->m_pubKey.getSize() != 32 || signature.getSize() != 64) {
            log.logError("Signature scheme does not fit the server's key.");
            return false;
        }
        DataBuffer noPrefix;
        return ed25519Verify(signature.getData(), message.getData(), message.getSize(), ed->m_pubKey.getData(),
                             noPrefix, false, log);
    }
    DataBuffer digest;
    if (!TlsKeySchedule::hash(hashId, message.getData(), message.getSize(), digest))
        return false;
    bool valid = false;
    // A high byte of 8, or a low byte of 1, takes the RSA path. Example: 0x0401 is v1.5 with
    // SHA-256, and 0x0804 is PSS with SHA-256.
    if (hi == 8 || lo == 1) {
        if (!rsaKeyOk(key, minRsaBits, log))
            return false;
        const int padding = hi == 8 ? 3 : 1;
        if (padding == 1)
            return pkcs1v15Matches(*key.getRsa(), hashId, digest, signature, log);
        // The call's return value only says whether the check could run, and valid carries the
        // outcome.
        if (!RsaOps::verifyHash(signature.getData(), signature.getSize(), digest.getData(), digest.getSize(), hashId,
                                padding, hashId, valid, *key.getRsa(), 0, log))
            return false;
        return valid;
    }
    // The hash is not tied to the curve: 0x0503 on a P-256 key still verifies over SHA-384.
    if (lo == 3) {
        if (!key.isEcc()) {
            log.logError("Signature scheme does not fit the server's key.");
            return false;
        }
        if (!key.getEcc()->eccVerifyHash(signature.getData(), signature.getSize(), false, digest.getData(),
                                         digest.getSize(), valid, log, 0))
            return false;
        return valid;
    }
    log.logError("Unsupported signature algorithm.");
    return false;
}

// The key type alone picks the form, and any key that is neither RSA nor ECC is refused.
bool TlsSignatureCheck::verifyLegacy(const _voPublicKey &key, const DataBuffer &message, const DataBuffer &signature,
                                     uint32_t minRsaBits, LogBase &log)
{
    bool valid = false;
    if (key.isRsa()) {
        if (!rsaKeyOk(key, minRsaBits, log))
            return false;
        DataBuffer expected;
        TlsKeySchedule::md5Sha1(message.getData(), message.getSize(), expected);
        if (!RsaOps::verifySslSig(signature.getData(), signature.getSize(), expected.getData(), expected.getSize(),
                                  valid, *key.getRsa(), log))
            return false;
        return valid;
    }
    if (key.isEcc()) {
        // RFC 4492: ECDSA signatures of TLS 1.0 and 1.1 cover SHA-1 of the data.
        DataBuffer digest;
        TlsKeySchedule::hash(_voHash::kSha1, message.getData(), message.getSize(), digest);
        if (!key.getEcc()->eccVerifyHash(signature.getData(), signature.getSize(), false, digest.getData(),
                                         digest.getSize(), valid, log, 0))
            return false;
        return valid;
    }
    log.logError("Unsupported kex signature algorithm.");
    return false;
}

} // namespace vorlane
