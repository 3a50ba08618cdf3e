// The library's parsed X.509 certificate: its DER and its XML form of ASN.1, from which every
// question (names, serial, validity, extensions, public key) is answered; and the single-owner
// holder through which lists keep a shared certificate.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/RefCountedObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class Asn1;
class ClsXml;
class ExtPtrArray;
class ExtPtrArraySb;
class LogBase;
class StringBuffer;
class VorlaneSysTime;
class XString;

// Receives every certificate of a PKCS#7 bundle while one is loaded (the repository).
class X509DerSink {
public:
    virtual ~X509DerSink() = default;
    virtual bool addCertDer(const DataBuffer &der, LogBase &log) = 0;
};

class VorlaneX509 : public RefCountedObject {
public:
    static VorlaneX509 *create();
    ~VorlaneX509() override;

    // ---- loading ----
    bool loadX509Der(const DataBuffer &der, LogBase &log);
    bool loadX509DerAlt(const unsigned char *bytes, uint32_t n, X509DerSink *sink, LogBase &log);
    void getDer(DataBuffer &out);

    // ---- names ----
    bool dn_getDN(bool subject, bool withNames, XString &out, LogBase &log);
    Asn1 *getDnAsn1(bool subject, LogBase &log);
    bool getSubjectPartByOid(const char *oid, XString &out, LogBase &log);
    bool getIssuerPartByOid(const char *oid, XString &out, LogBase &log);
    bool getSubjectCN(XString &out, LogBase &log) { return getSubjectPartByOid("2.5.4.3", out, log); }
    bool getSubjectC(XString &out, LogBase &log) { return getSubjectPartByOid("2.5.4.6", out, log); }
    bool getSubjectE(XString &out, LogBase &log) { return getSubjectPartByOid("1.2.840.113549.1.9.1", out, log); }
    bool getSubjectL(XString &out, LogBase &log) { return getSubjectPartByOid("2.5.4.7", out, log); }
    bool getSubjectO(XString &out, LogBase &log) { return getSubjectPartByOid("2.5.4.10", out, log); }
    bool getSubjectOU(XString &out, LogBase &log) { return getSubjectPartByOid("2.5.4.11", out, log); }
    bool getSubjectST(XString &out, LogBase &log) { return getSubjectPartByOid("2.5.4.8", out, log); }
    bool getIssuerCN(XString &out, LogBase &log) { return getIssuerPartByOid("2.5.4.3", out, log); }
    bool getIssuerC(XString &out, LogBase &log) { return getIssuerPartByOid("2.5.4.6", out, log); }
    bool getIssuerE(XString &out, LogBase &log) { return getIssuerPartByOid("1.2.840.113549.1.9.1", out, log); }
    bool getIssuerL(XString &out, LogBase &log) { return getIssuerPartByOid("2.5.4.7", out, log); }
    bool getIssuerO(XString &out, LogBase &log) { return getIssuerPartByOid("2.5.4.10", out, log); }
    bool getIssuerOU(XString &out, LogBase &log) { return getIssuerPartByOid("2.5.4.11", out, log); }
    bool getIssuerST(XString &out, LogBase &log) { return getIssuerPartByOid("2.5.4.8", out, log); }
    bool getEmailAddress(XString &out, LogBase &log);
    bool getSerialNumber(XString &out);

    // ---- extensions and keys ----
    bool getExtensionDer(const char *oid, DataBuffer &out);
    bool getExtensionXml(const char *oid, StringBuffer &out, LogBase &log);
    bool getAuthorityKeyIdentifier(StringBuffer &out, LogBase &log);
    bool getSubjectKeyIdentifier(StringBuffer &out, LogBase &log);
    bool getRfc822Name(XString &out, LogBase &log);
    bool x509_getPublicKey(DataBuffer &out, LogBase &log);
    // The SubjectPublicKeyInfo DER as it sits in the certificate (appended).
    bool getSpkiDer(DataBuffer &out, LogBase &log) { return spkiDer(out, log); }
    bool getSpkiFingerprint(const char *hashName, const char *encodingName, XString &out, LogBase &log);
    bool matchesPinSet(const char *pinSet, LogBase &log);

    // ---- validity and relations ----
    bool getValidityTime(bool notBefore, VorlaneSysTime &out, LogBase &log);
    bool isExpired(LogBase &log);
    bool isIssuerOf(VorlaneX509 &candidate, LogBase &log);
    bool isIssuerSelf(LogBase &log);
    // True when this certificate's signature verifies with the issuer's key (itself when
    // self-signed) and, for a self-signed certificate, it is a trusted root.
    bool verifyX509CertSignature(VorlaneX509 *issuer, LogBase &log);
    // Only whether the issuer's key verifies this certificate's signature; says nothing of trust.
    bool verifySignatureBy(VorlaneX509 &issuer, LogBase &log);

    // ---- constraints, for checking a chain ----
    // The subject or issuer Name exactly as encoded (names compare as DER).
    bool getNameDer(bool subject, DataBuffer &out, LogBase &log);
    // False when the extension is absent; pathLen is -1 when the certificate sets no limit.
    bool getBasicConstraints(bool &ca, int32_t &pathLen, LogBase &log);
    // False when the extension is absent; bit i is KeyUsage bit i (kKeyUsage... below).
    bool getKeyUsageBits(uint32_t &bits, LogBase &log);
    // False when the extension is absent; the purposes as dotted OIDs.
    bool getExtendedKeyUsages(ExtPtrArraySb &oids, LogBase &log);
    // Within notBefore..notAfter at the given Unix time (inclusive); false when unreadable.
    bool isValidAt(int64_t unixSeconds, LogBase &log);
    // The dotted OIDs of the extensions marked critical; false when the extensions do not read.
    bool getCriticalExtensionOids(std::vector<std::string> &oids, LogBase &log);
    // What the subject key is: its algorithm OID, the modulus size of an RSA key (0 for
    // others), and for an EC key whether it names its curve (RFC 5480 allows nothing else).
    struct KeyFacts {
        std::string algorithmOid;
        int32_t rsaBits = 0;
        bool ecNamedCurve = false;
        std::string ecCurveOid;
    };
    bool getKeyFacts(KeyFacts &out, LogBase &log);

    static constexpr uint32_t kKeyUsageDigitalSignature = 1u << 0;
    static constexpr uint32_t kKeyUsageNonRepudiation = 1u << 1;
    static constexpr uint32_t kKeyUsageKeyEncipherment = 1u << 2;
    static constexpr uint32_t kKeyUsageDataEncipherment = 1u << 3;
    static constexpr uint32_t kKeyUsageKeyAgreement = 1u << 4;
    static constexpr uint32_t kKeyUsageKeyCertSign = 1u << 5;
    static constexpr uint32_t kKeyUsageCrlSign = 1u << 6;

private:
    VorlaneX509();
    // A new XML object on the node at the path from the root (null when absent).
    ClsXml *nodeAt(const char *path);
    ClsXml *nameNode(bool subject);
    bool namePartByOid(bool subject, const char *oid, XString &out, LogBase &log);
    // The SubjectPublicKeyInfo DER exactly as it sits in the certificate.
    bool spkiDer(DataBuffer &out, LogBase &log);
    bool spkiAlgorithmOid(StringBuffer &out);
    bool verifySignatureWithKey(const DataBuffer &issuerKey, LogBase &log);
    bool isTrustedRoot(LogBase &log);

    DataBuffer m_publicKeyCache;
    DataBuffer m_spkiCache;
    DataBuffer m_der;
    ClsXml *m_xml = nullptr;
};

class VorlaneX509Holder : public NonRefCountedObj {
public:
    ~VorlaneX509Holder() override;
    VorlaneX509Holder(const VorlaneX509Holder &) = delete;
    VorlaneX509Holder &operator=(const VorlaneX509Holder &) = delete;

    static VorlaneX509Holder *createFromDer(const unsigned char *bytes, uint32_t n, LogBase &log);
    static VorlaneX509Holder *createFromX509(VorlaneX509 *cert, LogBase &log);
    static bool appendNewHolder(VorlaneX509 *cert, ExtPtrArray &holders, LogBase &log);
    static VorlaneX509 *x509At(ExtPtrArray &holders, int32_t index);

    void setX509(VorlaneX509 *cert);
    VorlaneX509 *getX509() const { return m_cert; }

private:
    explicit VorlaneX509Holder(VorlaneX509 *cert) : m_cert(cert) {}
    VorlaneX509 *m_cert;
};

} // namespace vorlane
