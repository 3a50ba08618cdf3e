// The certificate object handed out for each certificate a PEM text held, and the private-key
// object handed out for each private key.
#pragma once

#include "lib/pki/SystemCerts.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/runtime/ClsBase.h"

namespace vorlane {

class Certificate;
class CertificateHolder;
class DataBuffer;
class LogBase;
class StringBuffer;
class XString;

class ClsCert : public ClsBase, public SystemCertsHolder {
public:
    ClsCert();
    ~ClsCert() override;
    // A new object holding the certificate, which is also added to the object's own repository.
    static ClsCert *createFromCert(Certificate *cert, LogBase &log);

    // Replaces what the object held; a null certificate leaves it as it was.
    bool injectCert(Certificate *cert, LogBase &log);
    void clear(LogBase &log);
    // Lent; null without a certificate.
    Certificate *getCertificate();
    virtual bool getEncodedText(StringBuffer &out);
    bool get_SerialNumber(XString &out);

private:
    CertificateHolder *m_holder = nullptr;
};

class ClsPrivateKey : public ClsBase {
public:
    ClsPrivateKey();
    ~ClsPrivateKey() override;

    bool loadAnyDer(DataBuffer &der, LogBase &log);
    bool copyKeyTo(_voPublicKey &target, LogBase &log);
    // Lent; the object's key.
    const _voPublicKey &key() const { return m_key; }
    bool setBagAttributes(const SafeBagAttributes &attributes);
    // The cipher used when the key is written as encrypted PEM ("3des" by default).
    XString &encryptionAlgorithm() { return m_algorithm; }

private:
    XString m_algorithm;
    _voPublicKey m_key;
};

// "aes128", "aes192", "aes256" give AES (2) with 128, 192 or 256 key bits and 16-byte blocks;
// every other name (blank, "3des", "des3" included) gives triple DES (7), 192 bits, 8-byte blocks.
void parseSymCipherName(const char *name, int &algorithm, int &keyBits, int &blockSize);

} // namespace vorlane
