// The secp256k1 branches of _voEccKey's ECDSA signing and verification.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Random.h"
#include "lib/pubkey/DsaSignatureDer.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Secp256k1.h"

#include <cstring>

namespace vorlane {

// out is cleared first, so a failed call returns an empty buffer. Only a 32-octet hash is
// accepted, with no truncation. The private scalar and each nonce are wiped from their limbs after
// use.
bool _voEccKey::eccSignHashK(const unsigned char *hash, uint32_t hashLength, _voPrng &prng, bool derOut,
                             DataBuffer &out, LogBase &log)
{
    out.clear();
    if (hash == nullptr)
        return false;
    if (hashLength != 32) {
        log.logError("secp256k1 must use SHA256");
        return false;
    }
    Secp256k1Int d, r, s;
    if (!Secp256k1Int::fromMpInt(m_k, d))
        return false;
    bool signedOk = false;
    // At most 100 draws of 32 fresh octets each. A nonce that secp256k1Sign rejects leads to
    // another draw, and after 100 rejections the call fails.
    for (int attempt = 0; attempt < 100 && !signedOk; ++attempt) {
        DataBuffer random;
        random.setSecure(true);
        if (!prng.genRandom(32, random, log) || random.getSize() != 32) {
            log.logError("Failed to generate random nonce.");
            return false;
        }
        // A nonce not below n is rejected and drawn again, so nonces are uniform in [1, n-1].
        Secp256k1Int nonce;
        memcpy(nonce.limb, random.getData(), 32);
        signedOk = secp256k1Sign(d, hash, nonce, r, s);
        memset(nonce.limb, 0, sizeof nonce.limb);
    }
    // d is wiped before the success check, so the copy of the scalar is gone on both paths.
    memset(d.limb, 0, sizeof d.limb);
    if (!signedOk)
        return false;
    mp_int rm, sm;
    if (!r.toMpInt(rm) || !s.toMpInt(sm))
        return false;
    if (derOut) {
        if (!encodeDsaSignatureDer(rm, sm, out)) {
            log.logError("Failed to encode final ASN.1");
            return false;
        }
        if (log.isVerbose())
            log.logDataUInt32("eccAsnSigLen", out.getSize());
        return true;
    }
    // The raw form is r then s, each written at a fixed 32 octets with leading zeros, 64 octets in
    // all.
    unsigned char raw[64];
    r.toBigEndian(raw);
    s.toBigEndian(raw + 32);
    return out.append(raw, 64);
}

bool _voEccKey::eccVerifyHashK(const unsigned char *signature, uint32_t signatureLength, bool allowSplit,
                               const unsigned char *hash, uint32_t hashLength, bool &valid, LogBase &log,
                               uint32_t rLength)
{
    // valid starts false, so every early return reports a bad signature. A true return means only
    // that the check could be made.
    valid = false;
    if (signature == nullptr || signatureLength == 0 || hash == nullptr || hashLength == 0) {
        log.logError("null inputs.");
        return false;
    }
    if (hashLength != 32) {
        log.logError("hash length must be 32");
        return false;
    }
    // unpackDsaSig accepts DER, a split at rLength, or raw forms; r and s must then fit the fixed
    // 256-bit width or the call returns false.
    mp_int rm, sm;
    if (!unpackDsaSig(signature, signatureLength, allowSplit, rm, sm, log, rLength)) {
        log.logError("Failed to unpack ASN.1 DSA/ECC signature.");
        return false;
    }
    Secp256k1Int r, s;
    Secp256k1Point Q;
    if (!Secp256k1Int::fromMpInt(rm, r) || !Secp256k1Int::fromMpInt(sm, s) ||
        !Secp256k1Int::fromMpInt(m_pub.m_x, Q.X) || !Secp256k1Int::fromMpInt(m_pub.m_y, Q.Y))
        return false;
    // A coordinate not below p is not reduced: such a point is refused as off the curve.
    Q.Z.limb[0] = 1;
    // The public point is given in affine form with Z = 1, the projective representation that
    // secp256k1Verify takes.
    valid = secp256k1Verify(Q, hash, r, s);
    log.logDataBool("sigValid", valid);
    return true;
}

} // namespace vorlane
