// Creating CMS SignedData (RFC 5652) in DER: the digest of the content, one SignerInfo per
// signing certificate (software keys; keys that stay in a store or on a card are asked for
// through their stand-ins), the certificates to embed, and the encapsulating ContentInfo.
#pragma once

#include <cstdint>

namespace vorlane {

class AlgorithmIdentifier;
class Asn1;
class Certificate;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class SystemCerts;
class _clsCades;
class _voDataSource;
class _voPublicKey;

// Signs the content (read to its end unless a digest is given: then the signature is
// detached and nothing is read). signingCerts holds CertificateHolders. The output holds the
// ContentInfo DER only when every signer and certificate succeeded.
bool createPkcs7Signature(_voDataSource &content, const DataBuffer &givenDigest, bool detached, bool usePss,
                          int hashId, bool includeChain, bool includeRoot, _clsCades &options,
                          ExtPtrArray &signingCerts, SystemCerts &repository, DataBuffer &out, LogBase &log);

// Appends one SignerInfo for the certificate to the set.
bool addSignerInfo(Asn1 *signerInfos, Certificate &cert, const DataBuffer &messageDigest, _clsCades &options,
                   int hashId, bool usePss, bool includeNull, SystemCerts &repository, LogBase &log);

// The signature AlgorithmIdentifier for the key; its OID is also set in alg. Null for a key
// that is neither RSA, ECC nor DSA.
Asn1 *buildSignatureAlgId(_voPublicKey &key, bool usePss, int hashId, bool includeNull, AlgorithmIdentifier &alg,
                          LogBase &log);

} // namespace vorlane
