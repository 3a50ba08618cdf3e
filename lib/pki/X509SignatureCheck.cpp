// Checking a certificate's signature with its issuer's key, and whether a self-signed
// certificate is a root we trust.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/RootCertCaches.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaOps.h"

#include <memory>

namespace vorlane {

namespace {

// Deleter for OwnedAsn: releasing a node means dropping one reference with decRefCount, not
// deleting it, so each early return in the helpers below gives back the decoded tree.
struct ReleaseAsn {
    void operator()(Asn1 *node) const { node->decRefCount(); }
};
using OwnedAsn = std::unique_ptr<Asn1, ReleaseAsn>;

// The three parts of a certificate: the TBS octets as received, the signature algorithm and the signature.
struct SignedParts {
    // The first part of the certificate re-encoded by encodeToDer; every verifier below hashes or
    // signs over exactly these bytes.
    DataBuffer tbs;
    DataBuffer signature;
    StringBuffer algorithmOid;
    // Set only when splitCertificate sees the PSS algorithm OID; verifySignatureWithKey then sends
    // an RSA key to verifyRsaPss whatever the OID prefix.
    bool pss = false;
    // Filled from the PSS parameters; 0 when none were read, which verifyRsaPss turns into SHA-1.
    int pssHash = 0;
    int pssMgfHash = 0;
    int pssSaltLength = 0;
};

// Splits the DER into its three parts. It returns false when decoding fails, when there are fewer
// than three parts, or when the TBS or signature comes out empty. An empty algorithm OID is only
// logged: verifySignatureWithKey then matches no key kind and refuses.
bool splitCertificate(const DataBuffer &der, SignedParts &parts, LogBase &log)
{
    OwnedAsn root(DecodeToAsnShallow(der.getData(), der.getSize(), log));
    if (root.get() == nullptr) {
        log.logError("Failed to ASN decode certificate DER.");
        return false;
    }
    // The shallow decode leaves the outer sequence's content pending; decoding it yields the parts
    // counted here.
    if (!root.get()->decodePendingContent(false, log) || root.get()->numParts() < 3) {
        log.logError("Failed to decode inner ASN for cert signature verification.");
        return false;
    }
    root.get()->getPart(0)->encodeToDer(parts.tbs, false, log);
    root.get()->getPart(2)->getBitString(parts.signature);
    Asn1 *algorithm = root.get()->getPart(1);
    // The AlgorithmIdentifier may still be pending after the shallow decode, and its OID cannot be
    // read until it is decoded.
    if (algorithm->hasPendingContent())
        algorithm->decodePendingContent(true, log);
    Asn1 *oid = algorithm->getPart(0);
    if (oid != nullptr)
        oid->getOidStr(parts.algorithmOid);
    if (log.isVerbose())
        log.logDataSb("CertSignatureAlgorithmOid", parts.algorithmOid);
    // The one OID this code treats as PSS. Its hash comes from the parameters, not from the
    // signatureHashId table, which has no row for it.
    if (parts.algorithmOid.equals("1.2.840.113549.1.1.10")) {
        parts.pss = true;
        if (!algorithm->parseRsaSsaPssParams(parts.pssHash, parts.pssMgfHash, parts.pssSaltLength, log))
            log.logError("Failed to parse RSASSA-PSS params.");
    }
    if (parts.tbs.getSize() == 0) {
        log.logError("Failed to get certificate DER.");
        return false;
    }
    if (parts.signature.getSize() == 0) {
        log.logError("Failed to get signature bytes.");
        return false;
    }
    if (parts.algorithmOid.getSize() == 0)
        log.logError("Failed to get signature algorithm OID.");
    return true;
}

// The digest an algorithm OID names; 0 for one the signature algorithm does not fix.
int signatureHashId(const StringBuffer &oid)
{
    // Maps each signature algorithm OID to the digest it fixes. Any OID missing from the table,
    // the PSS one included, yields 0.
    static const struct {
        const char *oid;
        int hashId;
    } kAlgorithms[] = {
        {"1.2.840.113549.1.1.4", _voHash::kMd5},       {"1.2.840.113549.1.1.5", _voHash::kSha1},
        {"1.2.840.113549.1.1.11", _voHash::kSha256},   {"1.2.840.113549.1.1.12", _voHash::kSha384},
        {"1.2.840.113549.1.1.13", _voHash::kSha512},   
        {"1.2.840.10045.4.1", _voHash::kSha1},          
        {"1.2.840.10045.4.3.2", _voHash::kSha256},      {"1.2.840.10045.4.3.3", _voHash::kSha384},
        {"1.2.840.10045.4.3.4", _voHash::kSha512},      {"1.2.840.10040.4.3", _voHash::kSha1},
           {"2.16.840.1.101.3.4.3.2", _voHash::kSha256},
        {"2.16.840.1.101.3.4.3.3", _voHash::kSha384},   {"2.16.840.1.101.3.4.3.4", _voHash::kSha512},
    };
    // A linear scan that returns the hash of the first exact match.
    for (const auto &a : kAlgorithms)
        if (oid.equals(a.oid))
            return a.hashId;
    return 0;
}

// A plain string prefix test. Callers pass prefixes ending in a dot, so "1.2.840.10045.40" does
// not count as beginning with "1.2.840.10045.4.".
bool oidStartsWith(const StringBuffer &oid, const char *prefix) { return oid.beginsWith(prefix); }

// Recovers the signed block with unsignSslSig in mode 1 and decodes it as an ASN.1 sequence whose
// part 0 holds the hash algorithm OID and part 1 the digest. It then hashes the TBS with that
// algorithm and compares the two digests.
bool verifyRsaV15(const SignedParts &parts, const rsa_key &key, LogBase &log)
{
    DataBuffer block;
    if (!RsaOps::unsignSslSig(parts.signature.getData(), parts.signature.getSize(), nullptr, 0, key, 1, 0, block,
                              log)) {
        log.logError("Failed to unsign certificate signature.");
        return false;
    }
    uint32_t consumed = 0;
    OwnedAsn info(DecodeToAsn(block.getData(), block.getSize(), consumed, log));
    if (info.get() == nullptr) {
        log.logError("Failed to decode signature ASN.1.");
        return false;
    }
    DataBuffer embedded;
    StringBuffer hashOid;
    Asn1 *algorithm = info.get()->getPart(0);
    Asn1 *digest = info.get()->getPart(1);
    if (algorithm != nullptr && algorithm->getPart(0) != nullptr)
        algorithm->getPart(0)->getOidStr(hashOid);
    if (digest != nullptr)
        digest->getContent(embedded);
    if (log.isVerbose())
        log.logDataSb("HashAlgorithmOid", hashOid);
    if (embedded.getSize() == 0 || hashOid.getSize() == 0) {
        log.logDataHexDb("SignatureAsn", block);
        log.logError("Failed to get digest and/or hash algorithm.");
        return false;
    }
    int hashId = _voHash::hashIdFromOid(hashOid);
    // The digest inside the signature must be the one the signature algorithm names, so a
    // weaker digest cannot be slipped in under a stronger algorithm.
    const int named = signatureHashId(parts.algorithmOid);
    // For example, if the signature algorithm's row names SHA-256 but the block names SHA-1, then
    // named differs from hashId and the certificate is refused. When the algorithm OID has no row,
    // named is 0 and only hashId is required to be known.
    if (hashId == 0 || (named != 0 && named != hashId)) {
        log.logError("The signed digest does not match the signature algorithm.");
        return false;
    }
    DataBuffer computed;
    _voHash::hashToBuffer(parts.tbs.getData(), parts.tbs.getSize(), hashId, computed);
    // A digest whose leading octets are zero may arrive shortened.
    DataBuffer padded;
    // Worked case: a 32-byte computed digest against 31 embedded bytes gets one zero byte in
    // front. When the embedded digest is longer than the computed one, nothing is padded and the
    // compare fails.
    if (embedded.getSize() < computed.getSize())
        padded.appendCharN(0, computed.getSize() - embedded.getSize());
    padded.appendDb(embedded);
    if (!padded.equalsDb(computed)) {
        log.logDataHexDb("computedHash", computed);
        log.logDataHexDb("embeddedHash", padded);
        log.logError("Failed to verify certificate's signature.");
        return false;
    }
    if (log.isVerbose())
        log.logInfo("signatureVerified");
    return true;
}

// In mode 3 unsignSslSig checks the signature against the precomputed hash. Its output block goes
// unused; only its return value decides.
bool verifyRsaPss(const SignedParts &parts, const rsa_key &key, LogBase &log)
{
    // PSS parameters that name no hash leave pssHash at 0, and SHA-1 is used then.
    int hashId = parts.pssHash != 0 ? parts.pssHash : _voHash::kSha1;
    DataBuffer hash, unused;
    _voHash::hashToBuffer(parts.tbs.getData(), parts.tbs.getSize(), hashId, hash);
    if (!RsaOps::unsignSslSig(parts.signature.getData(), parts.signature.getSize(), hash.getData(), hash.getSize(),
                              key, 3, hashId, unused, log)) {
        log.logError("Failed to unsign certificate signature.");
        return false;
    }
    return true;
}

// eccVerifyHash reports two things: its return value says whether the check could run, and valid
// says whether the signature holds. Both must be true.
bool verifyEcdsa(const SignedParts &parts, _voEccKey &key, LogBase &log)
{
    log.logDataInt("modulusBitLen", key.getCurveBits());
    // The hash comes from the signature algorithm OID alone. An ECDSA OID without a table row,
    // which passes the prefix test in the dispatcher, is refused here.
    const int hashId = signatureHashId(parts.algorithmOid);
    if (hashId == 0) {
        log.logError("Unsupported ECDSA signature algorithm.");
        return false;
    }
    DataBuffer hash;
    _voHash::hashToBuffer(parts.tbs.getData(), parts.tbs.getSize(), hashId, hash);
    bool valid = false;
    if (!key.eccVerifyHash(parts.signature.getData(), parts.signature.getSize(), false, hash.getData(),
                           hash.getSize(), valid, log, 0)) {
        log.logError("Failed to verify ECC signature.");
        return false;
    }
    if (!valid) {
        log.logError("x509 ECC signature is invalid.");
        return false;
    }
    if (log.isVerbose())
        log.logInfo("ECC signature verified.");
    return true;
}

// The dispatcher lets any OID under "2.16.840.1.101.3.4.3." through. Only the suffixes .2, .3 and
// .4 have table rows, so a value such as ".1" yields hash 0 and is refused. A failed call and an
// invalid signature log the same error.
bool verifyDsa(const SignedParts &parts, dsa_key &key, LogBase &log)
{
    const int hashId = signatureHashId(parts.algorithmOid);
    if (hashId == 0) {
        log.logError("Unsupported DSA signature algorithm.");
        return false;
    }
    DataBuffer hash;
    _voHash::hashToBuffer(parts.tbs.getData(), parts.tbs.getSize(), hashId, hash);
    bool valid = false;
    if (!dsaVerifyAsnSig(parts.signature.getData(), parts.signature.getSize(), hash.getData(), hash.getSize(), key,
                         valid, log) ||
        !valid) {
        log.logError("x509 DSA signature is invalid.");
        return false;
    }
    return true;
}

// Ed25519 verifies over the raw TBS bytes with no separate digest. It requires a 32-byte public
// key and a 64-byte signature, and passes an empty prefix.
bool verifyEd25519(const SignedParts &parts, const _voEd25519 &key, LogBase &log)
{
    if (key.m_pubKey.getSize() != 32 || parts.signature.getSize() != 64) {
        log.logError("Invalid Ed25519 key or signature size.");
        return false;
    }
    DataBuffer noPrefix;
    if (!ed25519Verify(parts.signature.getData(), parts.tbs.getData(), parts.tbs.getSize(), key.m_pubKey.getData(),
                       noPrefix, false, log)) {
        log.logError("x509 Ed25519 signature is invalid.");
        return false;
    }
    return true;
}

} // namespace

// Loads the issuer's SubjectPublicKeyInfo and chooses a verifier only when both the key kind and
// the OID family agree. An RSA key with an ECDSA OID, for instance, falls through to the final
// refusal.
bool VorlaneX509::verifySignatureWithKey(const DataBuffer &issuerKey, LogBase &log)
{
    SignedParts parts;
    if (!splitCertificate(m_der, parts, log))
        return false;
    _voPublicKey key;
    if (!key.loadAnyDer(issuerKey, log)) {
        log.logError("Invalid DER public key.");
        return false;
    }
    // The signature algorithm must belong to the issuer's kind of key.
    const StringBuffer &alg = parts.algorithmOid;
    // For an RSA key the PSS flag is tested first, so a PSS certificate never reaches the PKCS #1
    // v1.5 path.
    if (key.isRsa() && (parts.pss || oidStartsWith(alg, "1.2.840.113549.1.1.")))
        return parts.pss ? verifyRsaPss(parts, *key.getRsa(), log) : verifyRsaV15(parts, *key.getRsa(), log);
    if (key.isEcc() && oidStartsWith(alg, "1.2.840.10045.4."))
        return verifyEcdsa(parts, *key.getEcc(), log);
    if (key.isDsa() && (alg.equals("1.2.840.10040.4.3") || oidStartsWith(alg, "2.16.840.1.101.3.4.3.")))
        return verifyDsa(parts, *key.getDsa(), log);
    if (key.isEd25519() && alg.equals("1.3.101.112"))
        return verifyEd25519(parts, *key.getEd25519(), log);
    log.logError("The signature algorithm does not fit the issuer's public key.");
    log.logDataSb("signatureAlgorithm", alg);
    return false;
}

// The issuer's key is fetched before this object is locked; the lock covers only the verification
// over this certificate's DER.
bool VorlaneX509::verifySignatureBy(VorlaneX509 &issuer, LogBase &log)
{
    LogContextExitor ctx(log, "verifySignatureBy");
    DataBuffer issuerKey;
    if (!issuer.spkiDer(issuerKey, log)) {
        log.logError("Failed to get issuer public key.");
        return false;
    }
    CritSecExitor guard(this);
    return verifySignatureWithKey(issuerKey, log);
}

// Looks up the trusted roots by this certificate's subject DN. A match alone is not enough: the
// listed root's public key must equal this one's. With no match, the implicitlyTrusted flag set by
// the lookup decides.
bool VorlaneX509::isTrustedRoot(LogBase &log)
{
    XString subject;
    dn_getDN(true, false, subject, log);
    DataBuffer rootDer;
    bool implicitlyTrusted = false;
    if (trustedRootsFindBySubjectDN(subject.getUtf8(), rootDer, implicitlyTrusted, log)) {
        if (log.isVerbose())
            log.logInfo("This is an explicitly trusted root certificate.");
        // The listed certificate is created here and released at the decRefCount below on every
        // path that follows, whatever the outcome of the key comparison.
        VorlaneX509 *listed = VorlaneX509::create();
        if (listed == nullptr)
            return false;
        bool loaded;
        {
            LogContextExitor ctx(log, "loadX509Der");
            loaded = listed->loadX509Der(rootDer, log);
        }
        DataBuffer listedKey, ownKey;
        bool ok = false;
        if (!loaded)
            log.logError("Failed to load root certificate DER.");
        else if (!listed->x509_getPublicKey(listedKey, log) || !x509_getPublicKey(ownKey, log))
            log.logError("Cannot compare public keys to validate root certificate.");
        else if (!listedKey.equalsDb(ownKey))
            log.logError("The public key of the root cert in the chain is not the same as the public key of the "
                         "explicitly trusted root cert.");
        else {
            log.logInfo("The public key was successfully validated against the public key of the explicitly "
                        "trusted root cert.");
            ok = true;
        }
        listed->decRefCount();
        return ok;
    }
    // Reached only when the DN lookup found nothing; the flag it set is then the only way in.
    if (implicitlyTrusted) {
        if (log.isVerbose())
            log.logInfo("This is an implicitly trusted root certificate.");
        return true;
    }
    log.logError("This is not a trusted root certificate.");
    return false;
}

// Holds this object's lock for the whole check. A self-signed certificate is verified with its own
// key, and must also pass isTrustedRoot. Any other certificate needs an issuer and is accepted on
// its signature alone.
bool VorlaneX509::verifyX509CertSignature(VorlaneX509 *issuer, LogBase &log)
{
    LogContextExitor ctx(log, "verifyX509CertSignature");
    CritSecExitor guard(this);
    XString subjectDn, issuerDn;
    dn_getDN(true, false, subjectDn, log);
    dn_getDN(false, false, issuerDn, log);
    if (log.isVerbose())
        log.logData("certSubject", subjectDn.getUtf8());
    // Self-signed means the names are equal as DER, attribute types included.
    bool selfSigned = isIssuerSelf(log);
    if (selfSigned) {
        // Overrides whatever issuer the caller passed, non-null included, for a self-signed
        // certificate.
        issuer = this;
        if (log.isVerbose())
            log.logInfo("Verifying the signature of a self-signed/root certificate.");
    } else if (issuer == nullptr) {
        log.logError("Cannot verify certificate without issuer's public key.");
        return false;
    } else if (log.isVerbose()) {
        XString name, serial;
        issuer->dn_getDN(true, false, name, log);
        issuer->getSerialNumber(serial);
        log.logData("issuerDN", name.getUtf8());
        log.logData("issuerSerialNumber", serial.getUtf8());
    }
    DataBuffer issuerKey;
    if (!issuer->spkiDer(issuerKey, log)) {
        log.logError("Failed to get issuer public key.");
        return false;
    }
    if (!verifySignatureWithKey(issuerKey, log))
        return false;
    // Runs the trust lookup only after the signature has verified, so a self-signed certificate
    // with a bad signature never reaches it.
    return !selfSigned || isTrustedRoot(log);
}

} // namespace vorlane
