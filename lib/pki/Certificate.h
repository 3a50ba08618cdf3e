// The working certificate object: one parsed X.509 certificate with its private key when one
// is known and the PKCS#12 bag attributes it was read with; and the factories that turn bytes
// of any supported form (DER, PEM with or without keys, PKCS#7, base64 text) into one.
//
// Factories return a new Certificate with reference count 0 (the keeper takes the reference),
// except createFromX509, which returns it with count 1.
#pragma once

#include "lib/core/RefCountedObject.h"
#include "lib/pubkey/SafeBagAttributes.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/PublicKey.h"

#include <cstdint>
#include <memory>

namespace vorlane {

class Asn1;
class MsCertificate;
class Pkcs11Session;
class ClsPem;
class DataBuffer;
class LogBase;
class StringBuffer;
class SystemCerts;
class XString;

class Certificate : public RefCountedObject {
public:
    static constexpr uint32_t kValidity = 0xB663FA1D;

    static Certificate *createNew();
    // Around an existing parsed certificate (one reference taken); returned with count 1.
    static Certificate *createFromX509(VorlaneX509 *x509, LogBase &log);
    ~Certificate() override;
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;

    bool isValidCert() const { return m_validity == kValidity; }
    // The parsed certificate, lent; null before loading.
    VorlaneX509 *getX509() const { return m_x509 != nullptr ? m_x509->getX509() : nullptr; }
    // Loads the DER (or the first certificate of a DER PKCS#7 bundle, the others going to the sink).
    bool loadDer(const unsigned char *bytes, uint32_t n, X509DerSink *sink, LogBase &log);

    // ---- encodings ----
    bool getDer(DataBuffer &out);
    bool getEncodedBase64(StringBuffer &out);
    bool getPem(StringBuffer &out);

    // ---- names and identity ----
    bool getSubjectDN(XString &out, LogBase &log);
    bool getIssuerDN(XString &out, LogBase &log);
    bool getSubjectDnValues(XString &out, LogBase &log);
    bool getIssuerDnValues(XString &out, LogBase &log);
    bool getSubjectPart(const char *name, XString &out, LogBase &log);
    bool getIssuerPart(const char *name, XString &out, LogBase &log);
    bool getSerialNumber(XString &out);
    bool getEmailAddress(XString &out, LogBase &log);
    bool getRfc822Name(XString &out, LogBase &log);
    bool getSubjectKeyIdentifier(StringBuffer &out, LogBase &log);
    bool getAuthorityKeyId(DataBuffer &bytes, StringBuffer *text, LogBase &log);
    uint32_t getIntendedKeyUsage(LogBase &log);
    bool getExtensionDer(const char *oid, DataBuffer &out);
    Asn1 *getIssuerNameAsn(LogBase &log);
    // CMS: SEQUENCE { issuer Name, INTEGER serial } (null without a serial or issuer), and the
    // certificate's DER decoded and appended to a certificate set.
    Asn1 *getIssuerAndSerialAsn(LogBase &log);
    bool appendToCertSet(Asn1 *set, LogBase &log);
    bool isSelfIssued(LogBase &log);

    // ---- public key ----
    bool getPublicKeyDer(DataBuffer &out, LogBase &log);
    bool getCertPublicKey(_voPublicKey &key, LogBase &log);
    // 1 RSA, 3 EC, 2 DSA, 5 Ed25519; 0 otherwise. bits is the key size.
    int getPublicKeyAndType(uint32_t &bits, _voPublicKey &key, LogBase &log);
    int getCertKeyType(uint32_t &bits, LogBase &log);
    bool getKeyModulus(StringBuffer &out, LogBase &log);
    // This certificate's signature checked with the issuer's key (itself when self-signed).
    // Trust is a separate question (see the chain checks).
    bool verifyIssuedBy(Certificate &issuer, LogBase &log);

    // ---- private key ----
    bool getPrivateKeyDer(DataBuffer &out, LogBase &log);
    // The private key as DER in the algorithm's own form. False with onToken set when the key
    // stays on a token or in a store that does not hand it out: the platform's key then signs
    // and decrypts with it.
    bool certGetPrivateKeyAsDER(DataBuffer &out, bool &onToken, LogBase &log);
    bool hasPrivateKey(bool tryStores, LogBase &log);
    bool setPrivateKey(const _voPublicKey &key, LogBase &log);
    // Lent; valid while this certificate lives and its lock is not contended.
    const _voPublicKey &privateKey() const { return m_privateKey; }
    bool getSmartCardPin(XString &out);
    // The PIN presented to the key's provider or token before it signs or decrypts.
    void setSmartCardPin(const char *pinUtf8);

    // ---- the platform's key: the certificate context and the token link ----
    // The certificate context, built on demand (the personal stores are searched for it, else
    // it is made from the DER alone); null when none can be had. Lent.
    MsCertificate *getMsCertificate(LogBase &log);
    bool buildMsCertContext(LogBase &log);
    // The token code's link: the private key is the key object on the token, used through the
    // session (kept alive by this certificate). keyType is Pkcs11Session::kKeyRsa/kKeyEc/kKeyDsa.
    void setPkcs11Session(std::shared_ptr<Pkcs11Session> session, unsigned long keyHandle, int keyType,
                          uint32_t keyBits);
    void clearPkcs11Session();
    // Links the private key object with that label (any private key when empty) of a session
    // in which the user is logged in; false when the token has none.
    bool linkPkcs11Key(std::shared_ptr<Pkcs11Session> session, const char *keyLabel, LogBase &log);
    bool hasPkcs11Key() const { return m_pkcs11 != nullptr && m_pkcs11KeyHandle != 0; }

    // Signing a hash with the platform's key (the legacy interface; RSA PKCS #1 v1.5): the TLS
    // CertificateVerify (a 36-byte hash is the MD5 and SHA-1 pair), and the padded signature of
    // a hash (signature key first, else the exchange key). Signatures are big-endian.
    bool msCalcSslCertVerify(const unsigned char *hash, uint32_t hashLen, int hashId, DataBuffer &sig, LogBase &log);
    bool msPadAndSignHash(int hashId, const unsigned char *hash, uint32_t hashLen, bool signatureKeyFirst,
                          DataBuffer &sig, LogBase &log);
    bool msPadAndSignHashV2(int hashId, const unsigned char *hash, uint32_t hashLen, DataBuffer &sig, LogBase &log);
    // Signing through the key storage interface: RSA PKCS #1 v1.5 or PSS (with the largest
    // salt), ECDSA as r || s. Hash id 0 signs the data as given.
    bool msCngSignWithCert(bool isRsa, bool usePss, int hashId, uint32_t modulusBits, const unsigned char *hash,
                           uint32_t hashLen, DataBuffer &sig, LogBase &log);

    SafeBagAttributes &bagAttributes() { return m_bagAttributes; }

private:
    Certificate();

    uint32_t m_validity = kValidity;
    VorlaneX509Holder *m_x509 = nullptr;
    StringBuffer m_smartCardPin;
    MsCertificate *m_msCert = nullptr;
    std::shared_ptr<Pkcs11Session> m_pkcs11;
    unsigned long m_pkcs11KeyHandle = 0;
    int m_pkcs11KeyType = 0;
    uint32_t m_pkcs11KeyBits = 0;
    _voPublicKey m_privateKey;
    SafeBagAttributes m_bagAttributes;
};

// ---- factories ----
Certificate *createFromBinary(const unsigned char *bytes, uint32_t n, SystemCerts *repository, LogBase &log);
Certificate *createFromEncodedText(const char *text, uint32_t n, SystemCerts *repository, LogBase &log);
Certificate *createFromPemCertificate(const char *text, uint32_t n, SystemCerts *repository, LogBase &log);
Certificate *createFromPemPkcs7(const char *text, uint32_t n, SystemCerts *repository, LogBase &log);
Certificate *createFromPemMultiple(ClsPem &pem, SystemCerts *repository, LogBase &log);
Certificate *certCreateFromDer(const unsigned char *der, uint32_t n, SystemCerts *repository, LogBase &log);

} // namespace vorlane
