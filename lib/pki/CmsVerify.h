// Verification of CMS signed data, opaque or detached: content digests in one pass, every
// signer's message digest, each signer's signature over its signed attributes (or the content
// digest) with RSA PKCS #1 v1.5, RSASSA-PSS, DSA or ECDSA, the attributes reported into the
// per-call result, and RFC 3161 time-stamp tokens carried as unsigned attributes.
//
// A signer counts as verified only when its signature is correct and its certificate chains to
// a root of the trusted stores for e-mail signing, within its validity at the signing time (or
// now) and with a key usage that allows signing. The result entries tell the two apart:
// "signerInfo[i].signatureValid" and "signerInfo[i].certTrusted" (with "certVerdict", the reason, and "certVerdictCode").
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class ExtPtrArray;
class LogBase;
class Pkcs7;
class Pkcs7_SignedData;
class SignerInfo;
class StringBuffer;
class SystemCerts;
class VorlaneX509;
class _clsCades;
class _voDataSource;
class _voPublicKey;
enum class CertUse;

bool unOpaqueSign(Pkcs7 &p7, _clsCades &options, SystemCerts &repository, DataBuffer &content, LogBase &log);
// Opaque signed data whose signers must be trusted for another use than e-mail signing (a
// time-stamp token's TSA); otherwise as Pkcs7::verifyOpaque.
bool verifyOpaqueForUse(Pkcs7 &p7, DataBuffer &content, CertUse use, _clsCades &options, SystemCerts &repository,
                        LogBase &log);
bool verifyDetachedSignature(Pkcs7 &p7, _voDataSource &content, _clsCades &options, SystemCerts &repository,
                             LogBase &log);
bool verifyOpaqueSignature(Pkcs7_SignedData &sd, DataBuffer &content, ExtPtrArray &signedAttrs,
                           ExtPtrArray &unsignedAttrs, const char *jsonPrefix, _clsCades &options,
                           SystemCerts &repository, LogBase &log);
bool verifySignature(Pkcs7_SignedData &sd, _voDataSource &content, ExtPtrArray &signedAttrs,
                     ExtPtrArray &unsignedAttrs, const char *jsonPrefix, _clsCades &options, SystemCerts &repository,
                     LogBase &log);

VorlaneX509 *getSignerInfoCert(Pkcs7_SignedData &sd, SignerInfo &signer, SystemCerts &repository, LogBase &log);
// RSA: the DigestInfo recovered from a version 1.5 signature; DSA and EC: the signature itself
// and the signer's digest OID.
bool unsignSignature(SignerInfo &signer, _voPublicKey &key, StringBuffer &digestOid, DataBuffer &digest,
                     LogBase &log);
// Every recorded signer certificate checked up to a trusted root (signatures, validity, CA
// constraints); true when every one reaches one.
bool verifySigningCertSignatures(Pkcs7_SignedData &sd, SystemCerts &repository, LogBase &log);

} // namespace vorlane
