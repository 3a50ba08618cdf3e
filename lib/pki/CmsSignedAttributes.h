// The signed and unsigned attribute sets of one CMS SignerInfo: content type, message digest,
// signing time, the ESS signing-certificate attributes, the PDF revocation-information archive,
// CMS algorithm protection, the CAdES signature-policy identifier (with the ICP-Brasil policy
// table), content hint, S/MIME capabilities, the encryption-key preferences, and the signature
// time stamp. Which ones are written follows the options' switch text, its other fields and
// the option words of the log.
#pragma once

#include <cstdint>

namespace vorlane {

class AlgorithmIdentifier;
class Asn1;
class Certificate;
class ClsJsonObject;
class DataBuffer;
class LogBase;
class StringBuffer;
class SystemCerts;
class _clsCades;

// The SET of signed attributes, in fixed order; content type and message digest are always
// among them. sigAlgDer and digestAlgDer are the DER of the SignerInfo's signature and digest
// AlgorithmIdentifiers, repeated by the algorithm-protection attribute (empty: built from the
// identifiers' OIDs). Null only when a node cannot be made.
Asn1 *createAuthenticatedAttributes(const DataBuffer &messageDigest, AlgorithmIdentifier &sigAlg,
                                    const DataBuffer &sigAlgDer, const DataBuffer &digestAlgDer, Certificate &cert,
                                    SystemCerts *repository, _clsCades &options, LogBase &log);

// The SET of unsigned attributes (the signature time stamp) or null for none. ok turns false
// when a requested attribute could not be made; the result is null then.
Asn1 *createUnauthenticatedAttributes(const DataBuffer &messageDigest, const DataBuffer &signature, Certificate &cert,
                                      SystemCerts *repository, _clsCades &options, bool &ok, LogBase &log);

// The attribute builders, each an Attribute SEQUENCE { OID, SET { value } } or null.
Asn1 *signingCertificateV2(_clsCades &options, Certificate &cert, LogBase &log);
Asn1 *buildSigningCertificateV1(_clsCades &options, Certificate &cert, LogBase &log);
// IssuerSerial SEQUENCE { GeneralNames { [4] issuer Name }, INTEGER serial }, the issuer's
// Name exactly as the certificate carries it.
Asn1 *buildEssIssuerSerial(Certificate &cert, LogBase &log);
Asn1 *buildAa_policyId(ClsJsonObject &switches, LogBase &log);

// The member exists and its value as text is exactly "1" or "true".
bool jsonMemberEnabled(ClsJsonObject &json, const char *path);

// On a match by profile name (any case) or policy OID, overwrites the four texts with the
// ICP-Brasil policy's. False when no row matches.
bool lookupIcpBrasilPolicy(const char *profile, StringBuffer &policyOid, StringBuffer &hashAlg, StringBuffer &uri,
                           StringBuffer &hashBase64);
// The host of the ICP-Brasil policy repository the policy URIs name.
void setIcpBrasilPolicyHost(const char *host);

} // namespace vorlane
