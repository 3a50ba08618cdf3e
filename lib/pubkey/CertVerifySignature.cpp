// The TLS CertificateVerify signature check over the key container.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"

namespace vorlane {

namespace {

// Decodes der and accepts it only when every byte is consumed and the root has exactly two parts.
// The digest is the content of the second part and must be nonempty. The tags of the parts are not
// examined here.
bool unpackDigestInfo(const DataBuffer &der, DataBuffer &digest, LogBase &log)
{
    digest.clear();
    uint32_t consumed = 0;
    Asn1 *root = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
    if (root == nullptr) {
        log.logError("Failed to decode digest ASN.1.");
        return false;
    }
    bool ok = false;
    if (consumed != der.getSize())
        log.logError("ASN.1 has additional data.");
    else if (root->numParts() == 2)
        ok = root->getPart(1)->getContent(digest) && digest.getSize() != 0;
    root->decRefCount();
    return ok;
}

} // namespace

bool unpackCertVerifyAsn(const DataBuffer &der, DataBuffer &digest, LogBase &log)
{
    LogContextExitor ctx(log, "unpackCertVerifyAsn");
    return unpackDigestInfo(der, digest, log);
}

// Only RSA keys are handled. When kind is not 1, unsignSslSig is given the hash with mode 3, and
// its result is both the verdict and the return value. When kind is 1, the signature is unsigned
// with mode 1 into block, and the digest is then checked separately. In that path, true means the
// check ran, and verified holds the outcome.
bool _voPublicKey::verifyTls13Signature(int kind, int hashId, const DataBuffer &signedContent,
                                        const DataBuffer &signature, bool &verified, LogBase &log) const
{
    LogContextExitor ctx(log, "verifyTls13Signature");
    verified = false;
    if (m_rsa == nullptr) {
        // Elliptic-curve keys verify their DER signature here once the container holds them.
        log.logError("Need to support non-RSA/EC keys...");
        return false;
    }
    DataBuffer hash;
    if (!_voHash::hashToBuffer(signedContent.getData(), signedContent.getSize(), hashId, hash))
        return false;
    DataBuffer block;
    if (kind != 1) {
        verified = RsaOps::unsignSslSig(signature.getData(), signature.getSize(), hash.getData(), hash.getSize(),
                                        *m_rsa, 3, hashId, block, log);
        return verified;
    }
    if (!RsaOps::unsignSslSig(signature.getData(), signature.getSize(), nullptr, 0, *m_rsa, 1, hashId, block, log)) {
        log.logError("Failed to unsign TLS 1.3 signature.");
        return false;
    }
    DataBuffer digest;
    {
        LogContextExitor inner(log, "unpackCertVerifyAsn");
        if (!unpackDigestInfo(block, digest, log)) {
            log.logError("Failed to unpack cert verify ASN.1.");
            return false;
        }
    }
    // Both conditions must hold: the unpacked digest must equal the computed hash, and the whole
    // block must match the exact DigestInfo encoding for hashId.
    verified = digest.equalsDb(hash) && RsaDigestInfo::isExactly(block, hashId, hash.getData(), hash.getSize());
    return true;
}

} // namespace vorlane
