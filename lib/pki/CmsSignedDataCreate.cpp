/*
 * Builds a DER CMS/PKCS#7 ContentInfo holding SignedData for one or more signing certificates.
 * createPkcs7Signature takes a digest of the content, or a digest it is given, which forces a
 * detached signature. It has addSignerInfo build one SignerInfo per certificate, then assembles
 * the version, digest algorithms, encapsulated content, the [0] certificate set from
 * addCertificates and the SignerInfos. addSignerInfo picks a software or provider key, gets the
 * algorithm from buildSignatureAlgId and the attribute sets from the attribute builders, and
 * signs. Each AsnHold has its p cleared just before its node goes to asnAdd, so a failed build
 * releases only the nodes not yet handed to a parent.
 */
#include "lib/pki/CmsSignedDataCreate.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Fortuna.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"
#include "lib/pki/CmsAsn.h"
#include "lib/pki/CmsSignedAttributes.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Pkcs1Encoding.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/runtime/DataSource.h"
#include "lib/pki/CmsOids.h"

#include <set>
#include <string>

namespace vorlane {

namespace {

void releaseSignedAsn(Asn1 *node)
{
    // A null node is accepted and ignored, so callers can release a result without checking it
    // first.
    if (node != nullptr)
        node->decRefCount();
}

// The digest AlgorithmIdentifier of the signed data and of every SignerInfo.
Asn1 *digestAlgAsn(int hashId, bool includeNull)
{
    AlgorithmIdentifier alg;
    // An id with no digest OID falls back to the SHA-1 OID, so an unknown hashId still yields an
    // identifier instead of failing.
    if (!alg.setDigestOid(hashId))
        alg.m_oid.setString(kOidSha1);
    return alg.toAsn(includeNull);
}

// SEQUENCE { OID } without parameters.
Asn1 *bareAlgorithm(const char *oid)
{
    Asn1 *seq = Asn1::newSequence();
    // The sequence is returned only when its OID child was attached; otherwise the caller sees
    // null.
    return asnAdd(seq, Asn1::newOid(oid)) ? seq : nullptr;
}

bool encode(Asn1 *node, DataBuffer &out, LogBase &log)
{
    // out is cleared first, so a null node or a failed encode leaves it empty. The attribute
    // builders then see empty DER and build the algorithm-protection value from the OIDs.
    out.clear();
    return node != nullptr && node->encodeToDer(out, false, log);
}

// Which key a signer uses: the software key exported from its certificate, or (without one)
// a key that stays where it is kept, reached through the provider.
enum class KeySource { Software, Provider };

// PSS signs the raw hash in toSign, while PKCS#1 v1.5 signs the DigestInfo DER. ECC and DSA sign
// the raw hash. Any other key type returns false without logging.
bool signWithSoftwareKey(_voPublicKey &key, bool usePss, int hashId, const DataBuffer &toSign,
                         const DataBuffer &digestInfoDer, DataBuffer &sig, LogBase &log)
{
    if (key.isRsa()) {
        rsa_key *rsa = key.getRsa();
        if (rsa == nullptr) {
            log.logError("Invalid RSA DER private key.");
            return false;
        }
        // The salt is pssMaxSaltLength for this hash and modulus size, the same value
        // buildSignatureAlgId writes into the PSS parameters, so the declared and used salt
        // lengths agree.
        const bool ok = usePss ? RsaOps::signPss(toSign.getData(), toSign.getSize(), *rsa, hashId,
                                                 static_cast<int>(Pkcs1Encoding::pssMaxSaltLength(hashId, rsa->getModulusBits())),
                                                 sig, log)
                               : RsaOps::signSslSig(digestInfoDer.getData(), digestInfoDer.getSize(), *rsa, sig, log);
        if (!ok)
            log.logError("Failed to RSA sign digest of authenticated attributes.");
        else
            log.logDataUInt32("rsaSigLen", sig.getSize());
        return ok;
    }
    if (key.isEcc()) {
        _voEccKey *ecc = key.getEcc();
        if (ecc == nullptr) {
            log.logError("Invalid ECC DER private key.");
            return false;
        }
        // The per-signature secret k comes from a generator seeded by the OS.
        _voPrngFortuna prng;
        // The && stops before signing if OS seeding fails; a fresh generator is made for each
        // signature.
        const bool ok = prng.seedFromOs(log) && ecc->eccSignHash(toSign.getData(), toSign.getSize(), prng, true, sig, log);
        if (!ok)
            log.logError("Failed to ECC sign digest of authenticated attributes.");
        else
            log.logDataUInt32("eccSigLen", sig.getSize());
        return ok;
    }
    if (key.isDsa()) {
        dsa_key *dsa = key.getDsa();
        if (dsa == nullptr) {
            log.logError("Invalid DSA DER private key.");
            return false;
        }
        const bool ok = dsaSignHashAsn(toSign.getData(), toSign.getSize(), *dsa, sig, log);
        if (!ok)
            log.logError("Failed to DSA sign digest of authenticated attributes.");
        else
            log.logDataUInt32("dsaSigLen", sig.getSize());
        return ok;
    }
    return false;
}

// The provider path: a key that may be used only where it is kept (a personal-store key marked
// not exportable, a token key) signs through the certificate's key-storage interface.
bool signWithProvider(Certificate &cert, _voPublicKey &key, bool usePss, int hashId, const DataBuffer &toSign,
                      DataBuffer &sig, LogBase &log)
{
    // A DSA key has no provider branch, so ok stays false and the DSA failure message is logged.
    bool ok = false;
    if (key.isRsa()) {
        // The leading true selects the RSA operation; the key's bit length is passed along with
        // the PSS choice.
        ok = cert.msCngSignWithCert(true, usePss, hashId, key.getBitLength(), toSign.getData(), toSign.getSize(), sig,
                                    log);
    } else if (key.isEcc()) {
        // The provider hands out r || s; CMS carries the DER SEQUENCE of the two.
        DataBuffer rs;
        // The provider's r || s output is turned into the DER SEQUENCE only if the provider call
        // succeeded.
        ok = cert.msCngSignWithCert(false, false, hashId, key.getBitLength(), toSign.getData(), toSign.getSize(), rs,
                                    log) &&
             eccWrapSigAsn_forTls(rs, nullptr, sig, log);
    }
    if (!ok)
        log.logError(key.isRsa()   ? "Failed to RSA sign digest of authenticated attributes using CNG."
                     : key.isEcc() ? "Failed to ECC sign digest of authenticated attributes using CNG."
                                   : "Failed to DSA sign digest of authenticated attributes using CNG.");
    return ok;
}

// Duplicates are judged by subject DN text alone, so a second certificate with the same subject is
// skipped and true is returned. The DN is recorded before the append, so a failed append still
// marks it as added.
bool addCertToSet(Asn1 *certSet, Certificate &cert, std::set<std::string> &added, const char *serialTag,
                  const char *dnTag, const char *failure, LogBase &log)
{
    XString dn;
    cert.getSubjectDN(dn, log);
    if (!added.insert(dn.getUtf8()).second)
        return true;
    XString serial;
    cert.getSerialNumber(serial);
    log.logDataXs(serialTag, serial);
    log.logDataXs(dnTag, dn);
    if (!cert.appendToCertSet(certSet, log)) {
        log.logError(failure);
        return false;
    }
    return true;
}

// This only checks the set; nothing is recorded.
bool alreadyAdded(Certificate &cert, const std::set<std::string> &added, LogBase &log)
{
    XString dn;
    cert.getSubjectDN(dn, log);
    return added.count(dn.getUtf8()) != 0;
}

// The [0] certificates of the signed data: by default the chain from the top down without the
// signer, then the OCSP certificates, then the signing certificates; each certificate once.
bool addCertificates(Asn1 *certSet, ExtPtrArray &signingCerts, bool includeChain, bool includeRoot,
                     _clsCades &options, SystemCerts &repository, LogBase &log)
{
    // Failures are gathered into ok while the loops go on, so one bad certificate does not stop
    // the rest. The call comes before "&& ok", so it still runs after an earlier failure.
    bool ok = true;
    std::set<std::string> added;
    const bool signersLast = options.addSigningCertsLast != 0;
    log.logDataInt("numSigningCerts", signingCerts.getSize());
    log.logDataBool("addSigningCertsLast", signersLast);
    {
        LogContextExitor ctx(log, "signingCerts");
        // chain starts as includeChain but turns false once a self-signed signer is met, for every
        // later signer too.
        bool chain = includeChain;
        for (int32_t i = 0; i < signingCerts.getSize(); ++i) {
            Certificate *cert = certHolderArrayGetCert(signingCerts, i, log);
            if (cert == nullptr || alreadyAdded(*cert, added, log))
                continue;
            XString subject, issuer;
            cert->getSubjectDN(subject, log);
            cert->getIssuerDN(issuer, log);
            // A certificate is taken as self-signed when its subject and issuer DN texts are
            // equal.
            if (subject.equalsXs(issuer)) {
                log.logInfo("This is a self-signed certificate...");
                if (!signersLast)
                    ok = addCertToSet(certSet, *cert, added, "AddingCertWithSerialNumber", "addingCert",
                                      "Failed to add certificate to ASN", log) && ok;
                chain = false;
                continue;
            }
            if (!chain) {
                log.logInfo("Not embedding certificate chain..");
                if (!signersLast)
                    ok = addCertToSet(certSet, *cert, added, "AddingCertWithSerialNumber", "addingCert",
                                      "Failed to add certificate to ASN", log) && ok;
                continue;
            }
            // holders owns the chain's holders and frees them at the end of this iteration, so the
            // pointers in certs are used only inside it.
            ExtPtrArray holders;
            holders.setOwnsObjects(true);
            bool reachedRoot = false;
            // If the chain build fails, whatever holders it did fill are still added; only ok
            // records the failure.
            if (!buildCertChain(repository, cert, includeRoot, false, holders, reachedRoot, log)) {
                log.logError("Failed to build certificate chain");
                ok = false;
            }
            std::vector<Certificate *> certs;
            // The holders are read from last to first. The final element of certs is the one
            // skipped when signers go last.
            for (int32_t k = holders.getSize() - 1; k >= 0; --k)
                if (Certificate *c = certHolderArrayGetCert(holders, k, log))
                    certs.push_back(c);
            log.logDataInt("numCertsInChain", static_cast<int32_t>(certs.size()));
            if (certs.size() > 2 && options.m_signerAndIssuerOnly != 0) {
                log.logInfo("Only including the signing certificate + immediate issuer.");
                // This keeps the last two entries. For example, 4 certificates [A, B, C, D] become
                // [C, D].
                certs.erase(certs.begin(), certs.end() - 2);
            }
            for (size_t k = 0; k < certs.size(); ++k) {
                // With signersLast, the final chain entry is left for the closing loop, which adds
                // the signers after the OCSP certificates.
                if (k + 1 == certs.size() && signersLast)
                    break;
                if (alreadyAdded(*certs[k], added, log)) {
                    XString dn;
                    certs[k]->getSubjectDN(dn, log);
                    log.logInfo("Skipping this cert because it was already added...");
                    log.logDataXs("distinguishedName", dn);
                    continue;
                }
                ok = addCertToSet(certSet, *certs[k], added, "AddingCertWithSerialNum", "addingCert",
                                  "Failed to add certificate to ASN", log) && ok;
            }
        }
    }
    log.logDataInt("numOcspCerts", options.m_ocspCerts.getSize());
    {
        LogContextExitor ctx(log, "ocspCerts");
        for (int32_t i = 0; i < options.m_ocspCerts.getSize(); ++i) {
            // The list holds parsed X.509 certificates; a Certificate is accepted as well.
            RefCountedObject *entry = options.m_ocspCerts.refCountedAt(i);
            // A Certificate entry is used as it is. A VorlaneX509 entry is turned into a new
            // Certificate, which is released after adding.
            Certificate *cert = dynamic_cast<Certificate *>(entry);
            Certificate *made = nullptr;
            if (cert == nullptr)
                if (auto *x509 = dynamic_cast<VorlaneX509 *>(entry))
                    cert = made = Certificate::createFromX509(x509, log);
            if (cert != nullptr)
                ok = addCertToSet(certSet, *cert, added, "addingOcspCertWithSerialNumber", "addingOcspCert",
                                  "Failed to add OCSP certificate to ASN", log) && ok;
            if (made != nullptr)
                made->decRefCount();
        }
    }
    // This adds every signer, including self-signed and no-chain ones skipped above; the DN set
    // keeps any already added out.
    if (signersLast) {
        LogContextExitor ctx(log, "signingCerts");
        for (int32_t i = 0; i < signingCerts.getSize(); ++i)
            if (Certificate *cert = certHolderArrayGetCert(signingCerts, i, log))
                ok = addCertToSet(certSet, *cert, added, "AddingCertWithSerialNumber", "addingCert",
                                  "Failed to add certificate to ASN", log) && ok;
    }
    return ok;
}

} // namespace

// Fills alg with the signature OID, plus the hash id for PSS, and returns the matching
// AlgorithmIdentifier, or null for an unknown key type. An unmapped hash id uses the SHA-1 OID
// inside PSS parameters.
Asn1 *buildSignatureAlgId(_voPublicKey &key, bool usePss, int hashId, bool includeNull, AlgorithmIdentifier &alg,
                          LogBase &log)
{
    StringBuffer hashOid;
    if (!digestOidFromHashId(hashId, hashOid))
        hashOid.setString(kOidSha1);
    if (key.isRsa()) {
        if (usePss) {
            alg.m_oid.setString(kOidPss);
            alg.m_oaepHashId = static_cast<uint32_t>(hashId);
            // Without an RSA object the salt length falls back to 20.
            const uint32_t salt =
                key.getRsa() != nullptr ? Pkcs1Encoding::pssMaxSaltLength(hashId, key.getRsa()->getModulusBits()) : 20;
            Asn1 *hashTag = Asn1::newContextSpecific(0);
            Asn1 *mgfTag = Asn1::newContextSpecific(1);
            Asn1 *saltTag = Asn1::newContextSpecific(2);
            Asn1 *mgf = Asn1::newSequence();
            Asn1 *params = Asn1::newSequence();
            // This forms RSASSA-PSS-params: [0] hash algorithm, [1] MGF1 with the same hash, and
            // [2] salt length, each parameter without NULL.
            bool ok = asnAdd(hashTag, bareAlgorithm(hashOid.getString()));
            ok = asnAdd(mgf, Asn1::newOid(kOidMgf1)) && ok;
            ok = asnAdd(mgf, bareAlgorithm(hashOid.getString())) && ok;
            ok = asnAdd(mgfTag, mgf) && ok;
            ok = asnAdd(saltTag, Asn1::newInteger(static_cast<int32_t>(salt))) && ok;
            ok = asnAdd(params, hashTag) && ok;
            ok = asnAdd(params, mgfTag) && ok;
            ok = asnAdd(params, saltTag) && ok;
            Asn1 *seq = Asn1::newSequence();
            ok = asnAdd(seq, Asn1::newOid(kOidPss)) && ok;
            // On an earlier failure, null is passed so params is not attached; params is then
            // released on its own, and seq in either failure case.
            if (!asnAdd(seq, ok ? params : nullptr) || !ok) {
                if (!ok)
                    releaseSignedAsn(params);
                releaseSignedAsn(seq);
                return nullptr;
            }
            return seq;
        }
        // The CmsForceSha1Oid log option always gives the plain RSA encryption OID. Otherwise hash
        // ids 7, 2 and 3 each pick a combined RSA-with-hash OID, and any other id falls back to
        // the plain one.
        if (log.hasOption("CmsForceSha1Oid"))
            alg.m_oid.setString(kOidRsaEncryption);
        else if (hashId == 7)
            alg.m_oid.setString("1.2.840.113549.1.1.11");
        else if (hashId == 2)
            alg.m_oid.setString("1.2.840.113549.1.1.12");
        else if (hashId == 3)
            alg.m_oid.setString("1.2.840.113549.1.1.13");
        else
            alg.m_oid.setString(kOidRsaEncryption);
        return alg.toAsn(includeNull);
    }
    if (key.isEcc()) {
        // ECC identifiers never carry NULL parameters, whatever includeNull says. Ids other than
        // 7, 2 and 3 get the bare EC key OID.
        alg.m_oid.setString(hashId == 7   ? "1.2.840.10045.4.3.2"
                            : hashId == 2 ? "1.2.840.10045.4.3.3"
                            : hashId == 3 ? "1.2.840.10045.4.3.4"
                                          : "1.2.840.10045.4.1");
        return alg.toAsn(false);
    }
    if (key.isDsa()) {
        // DSA has a distinct OID only for hash id 7; every other id shares the same one.
        alg.m_oid.setString(hashId == 7 ? "2.16.840.1.101.3.4.3.2" : "1.2.840.10040.4.3");
        return alg.toAsn(false);
    }
    return nullptr;
}

bool addSignerInfo(Asn1 *signerInfos, Certificate &cert, const DataBuffer &messageDigest, _clsCades &options,
                   int hashId, bool usePss, bool includeNull, SystemCerts &repository, LogBase &log)
{
    // Builds SEQUENCE { version 1, issuerAndSerial, digestAlg, [0] signed attrs, sigAlg,
    // signature, [1] unsigned attrs } and appends it to signerInfos only when every step succeeds.
    // On failure, hold releases the partial node.
    LogContextExitor ctx(log, "addSignerInfo");
    if (!cert.hasPrivateKey(true, log)) {
        XString dn;
        cert.getSubjectDN(dn, log);
        log.logError("Certificate does not have the associated private key.");
        log.logDataXs("CertDN", dn);
        return false;
    }

    // The key: the software key when the certificate's key can be exported; otherwise only the
    // public key, and the signature is asked of the provider that keeps the private key.
    _voPublicKey key;
    KeySource source = KeySource::Software;
    {
        DataBuffer keyDer;
        // The exported private key bytes are held in a secure buffer.
        keyDer.setSecure(true);
        if (cert.getPrivateKeyDer(keyDer, log)) {
            if (!key.loadAnyDer(keyDer, log)) {
                log.logError("Unable to load private key DER.");
                return false;
            }
        } else {
            // When export fails, only the public key is loaded. It still gives buildSignatureAlgId
            // the key type and size, while the provider does the actual signing.
            source = KeySource::Provider;
            LogContextExitor pctx(log, "cngGetPublicKey");
            if (log.isVerbose())
                log.logInfo("The private key is not exportable, will use MS CNG...");
            DataBuffer spki;
            if (!cert.getPublicKeyDer(spki, log)) {
                log.logError("Unable to get certificate's public key DER.");
                return false;
            }
            if (!key.loadAnyDer(spki, log)) {
                log.logError("Unable to load public key DER.");
                return false;
            }
        }
    }

    Asn1 *issuerSerial = cert.getIssuerAndSerialAsn(log);
    if (issuerSerial == nullptr) {
        log.logError("Failed to create IssuerAndSerial ASN.1");
        return false;
    }
    Asn1 *signerInfo = Asn1::newSequence();
    AsnHold hold(signerInfo);
    Asn1 *digestAlg = digestAlgAsn(hashId, includeNull);
    DataBuffer digestAlgDer;
    // The digest identifier's DER is taken before the node is attached, for the
    // algorithm-protection attribute. The encode result is ignored, since empty DER is an accepted
    // input.
    encode(digestAlg, digestAlgDer, log);
    if (!asnAdd(signerInfo, Asn1::newInteger(1)) || !asnAdd(signerInfo, issuerSerial) ||
        !asnAdd(signerInfo, digestAlg))
        return false;

    AlgorithmIdentifier sigAlgId;
    Asn1 *sigAlg = buildSignatureAlgId(key, usePss, hashId, includeNull, sigAlgId, log);
    if (sigAlg == nullptr) {
        log.logError("Failed to get signerInfo AlgorithmIdentifier.");
        return false;
    }
    AsnHold sigAlgHold(sigAlg);
    DataBuffer sigAlgDer;
    encode(sigAlg, sigAlgDer, log);

    // The hash id is stored in options before the attribute builders, which receive options, are
    // called.
    options.m_digestAlgId = hashId;
    DataBuffer attrsDer;
    Asn1 *attrs = createAuthenticatedAttributes(messageDigest, sigAlgId, sigAlgDer, digestAlgDer, cert, &repository,
                                                options, log);
    if (attrs != nullptr) {
        // The attributes are encoded as a SET before being retagged [0], because the signature
        // must cover the SET encoding. Encoding after setTag would hash the wrong tag.
        if (!encode(attrs, attrsDer, log)) {
            releaseSignedAsn(attrs);
            return false;
        }
        attrs->setTag(Asn1::kContextSpecific, false, 0);
        if (!asnAdd(signerInfo, attrs))
            return false;
    } else {
        // With no signed attributes, the signature covers the content digest directly, and that
        // digest is logged.
        log.logDataHexDb("signerInfo_messageDigest", messageDigest);
    }
    // The hold is cleared only now, so an earlier return releases sigAlg and this asnAdd takes it.
    sigAlgHold.p = nullptr;
    if (!asnAdd(signerInfo, sigAlg))
        return false;

    // What is signed: the digest of the attribute set's DER, or the content digest itself.
    DataBuffer toSign;
    // If attributes exist, toSign is the hash of their DER under the same hashId; otherwise it is
    // the message digest itself.
    if (attrsDer.getSize() != 0) {
        if (!_voHash::hashToBuffer(attrsDer.getData(), attrsDer.getSize(), hashId, toSign))
            return false;
    } else {
        toSign.appendDb(messageDigest);
    }
    // DigestInfo SEQUENCE { digest algorithm, OCTET STRING toSign } is used only by the software
    // RSA PKCS#1 v1.5 path.
    DataBuffer digestInfoDer;
    {
        Asn1 *digestInfo = Asn1::newSequence();
        if (!asnAdd(digestInfo, digestAlgAsn(hashId, includeNull)) ||
            !asnAdd(digestInfo, Asn1::newOctets(toSign.getData(), toSign.getSize())) ||
            !asnEncodeRelease(digestInfo, digestInfoDer, log))
            return false;
        if (log.isVerbose())
            log.logDataBase64("asnAuthAttrDigestDer", digestInfoDer.getData(), digestInfoDer.getSize());
    }

    DataBuffer sig;
    const bool signedOk = source == KeySource::Software
                              ? signWithSoftwareKey(key, usePss, hashId, toSign, digestInfoDer, sig, log)
                              : signWithProvider(cert, key, usePss, hashId, toSign, sig, log);
    // An empty signature counts as a failure even if the signer reported success.
    if (!signedOk || sig.getSize() == 0)
        return false;
    if (!asnAdd(signerInfo, Asn1::newOctets(sig.getData(), sig.getSize())))
        return false;

    bool unsignedOk = true;
    // This call takes the finished signature, so it has to follow signing. On failure, any partial
    // result is released and the SignerInfo is dropped.
    Asn1 *unsignedAttrs = createUnauthenticatedAttributes(messageDigest, sig, cert, &repository, options, unsignedOk, log);
    if (!unsignedOk) {
        releaseSignedAsn(unsignedAttrs);
        log.logError("Some or all of the unauthenticated attributes could not be created.");
        return false;
    }
    if (unsignedAttrs != nullptr) {
        // Unsigned attributes are retagged [1]; a null result means none are written.
        unsignedAttrs->setTag(Asn1::kContextSpecific, false, 1);
        if (!asnAdd(signerInfo, unsignedAttrs))
            return false;
    }
    // The hold is cleared just before the SignerInfo is handed to signerInfos.
    hold.p = nullptr;
    return asnAdd(signerInfos, signerInfo);
}

bool createPkcs7Signature(_voDataSource &content, const DataBuffer &givenDigest, bool detached, bool usePss,
                          int hashId, bool includeChain, bool includeRoot, _clsCades &options,
                          ExtPtrArray &signingCerts, SystemCerts &repository, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "createPkcs7Signature");
    // digestData selects version 3 and the digested-data content type; otherwise version 1 and
    // data are used.
    const bool digestData = options.digestDataContent();
    const bool constructedSwitch = options.useConstructedOctets();
    // Alternative encoding turns off NULL algorithm parameters whatever includeNullParams says.
    const bool includeNull = options.m_alternativeEncoding == 0 && options.includeNullParams(log);
    StringBuffer hashName;
    hashAlgIdToName(hashId, hashName);
    log.logDataSb("hashAlgorithm", hashName);

    DataBuffer digest;
    DataBuffer contentCopy;
    // With a given digest, content is not read and detached is forced to true, because there is no
    // copy to embed.
    if (givenDigest.getSize() != 0) {
        digest.appendDb(givenDigest);
        detached = true;
        out.clear();
        log.logDataInt("isDetachedSignature", 1);
    } else {
        // For an attached signature, the content is copied into contentCopy while it is hashed;
        // detached passes null and keeps no copy.
        if (!_voHash::hashDataSource(content, hashId, detached ? nullptr : &contentCopy, digest, nullptr, log)) {
            log.logError("Failed to digest data for PKCS7 signature.");
            return false;
        }
        out.clear();
        log.logDataInt("isDetachedSignature", detached ? 1 : 0);
        if (!detached)
            log.logDataUInt32("dataContentSize", contentCopy.getSize());
    }

    log.logDataInt("numSigningCerts", signingCerts.getSize());
    Asn1 *signerInfos = Asn1::newSet();
    AsnHold signerHold(signerInfos);
    if (signerInfos == nullptr)
        return false;
    bool allSigners = true;
    // Every signer is tried even after one fails, so the log covers all of them, but any failure
    // aborts the whole signature.
    for (int32_t i = 0; i < signingCerts.getSize(); ++i) {
        Certificate *cert = certHolderArrayGetCert(signingCerts, i, log);
        if (cert == nullptr)
            continue;
        if (!addSignerInfo(signerInfos, *cert, digest, options, hashId, usePss, includeNull, repository, log))
            allSigners = false;
    }
    if (!allSigners) {
        log.logError("Failed to create one or more SignerInfos...");
        return false;
    }

    Asn1 *signedData = Asn1::newSequence();
    AsnHold signedHold(signedData);
    Asn1 *digestAlgs = Asn1::newSet();
    if (!asnAdd(signedData, Asn1::newInteger(digestData ? 3 : 1)) || !asnAdd(digestAlgs, digestAlgAsn(hashId, includeNull)) ||
        !asnAdd(signedData, digestAlgs))
        return false;
    Asn1 *encap = Asn1::newSequence();
    if (!asnAdd(encap, Asn1::newOid(digestData ? kOidDigestedData : kOidData))) {
        releaseSignedAsn(encap);
        return false;
    }
    if (!detached) {
        // Constructed octets are used when the options switch, the ICP-Brasil profile or the
        // UseConstructedOctets log option asks for them. Otherwise a single OCTET STRING goes
        // inside an explicit [0].
        const bool constructed = constructedSwitch || options.isIcpBrasil() || log.hasOption("UseConstructedOctets");
        if (log.isVerbose())
            log.logInfo(constructed ? "Using ASN.1 constructed octets for data in 1.2.840.113549.1.7.1."
                                    : "Using ASN.1 octet string for data in 1.2.840.113549.1.7.1.");
        Asn1 *node = nullptr;
        if (constructed) {
            node = buildConstructedOctets(contentCopy.getData(), contentCopy.getSize());
        } else {
            node = Asn1::newContextSpecific(0);
            if (!asnAdd(node, Asn1::newOctets(contentCopy.getData(), contentCopy.getSize())))
                node = nullptr;
        }
        contentCopy.clear();
        if (!asnAdd(encap, node)) {
            releaseSignedAsn(encap);
            return false;
        }
    }
    if (!asnAdd(signedData, encap))
        return false;

    Asn1 *certSet = Asn1::newContextSpecific(0);
    AsnHold certHold(certSet);
    if (certSet == nullptr)
        return false;
    // Certificates are gathered even if some fail; certsOk is checked only after the SignerInfos
    // are attached.
    const bool certsOk = addCertificates(certSet, signingCerts, includeChain, includeRoot, options, repository, log);
    log.logDataInt("numCertsAdded", certSet->numParts());
    // An empty [0] certificate set is left out, and certHold then releases it.
    if (certSet->numParts() != 0) {
        certHold.p = nullptr;
        if (!asnAdd(signedData, certSet))
            return false;
    }
    signerHold.p = nullptr;
    // Any certificate failure makes the whole call fail, even though the structure was built.
    if (!asnAdd(signedData, signerInfos) || !certsOk)
        return false;

    // This builds ContentInfo SEQUENCE { signed-data OID, [0] EXPLICIT SignedData }, and on
    // success its DER goes to out.
    Asn1 *contentInfo = Asn1::newSequence();
    Asn1 *explicitTag = Asn1::newContextSpecific(0);
    signedHold.p = nullptr;
    if (!asnAdd(explicitTag, signedData)) {
        releaseSignedAsn(contentInfo);
        return false;
    }
    if (!asnAdd(contentInfo, Asn1::newOid(kOidSignedData))) {
        releaseSignedAsn(explicitTag);
        return false;
    }
    if (!asnAdd(contentInfo, explicitTag))
        return false;
    return asnEncodeRelease(contentInfo, out, log);
}

} // namespace vorlane
