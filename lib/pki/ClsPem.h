// Reader and writer of PEM text with any number of blocks: private keys (plain, legacy
// encrypted, OpenSSH), public keys, certificates, PKCS #7 certificate bundles, certificate
// requests and CRLs, kept in typed lists and written back in a fixed order.
// Certificates are handed out with a matching private key of the same text attached, and are
// added to the object's certificate repository as they load.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/pki/SystemCerts.h"
#include "lib/runtime/ClsBase.h"

#include <memory>
#include <vector>

namespace vorlane {

class DataBuffer;
class LogBase;
class SafeBagAttributes;
class XString;
class _voPublicKey;

class Certificate;
class CertificateHolder;
class ClsCert;
class ClsPrivateKey;

class ClsPem : public ClsBase, public SystemCertsHolder {
public:
    static ClsPem *createNewCls();
    ~ClsPem() override;

    // Empties the lists and loads every block; false when any block failed (the others stay).
    bool clsLoadPem(const char *text, const char *password, LogBase &log);
    // One block by its label; the attribute texts may be null.
    bool addPemItem(const char *label, const StringBuffer &body, const char *bagAttributes,
                    const char *keyAttributes, const char *password, LogBase &log);
    // A legacy "Proc-Type: 4,ENCRYPTED" body decrypted with the pass phrase.
    bool decryptPem(const StringBuffer &body, const char *password, DataBuffer &out, LogBase &log);
    bool parseEncryptedPemBody(const StringBuffer &body, StringBuffer &algorithm, DataBuffer &iv,
                               DataBuffer &encrypted, LogBase &log);
    // Empties the lists and loads the certificates of a PKCS #7 SignedData.
    bool loadP7b(const DataBuffer &der, LogBase &log);
    // Adds a certificate (with its bag attributes when given) or a private key to the lists.
    bool addCertDer(const DataBuffer &der, const SafeBagAttributes *attributes, LogBase &log);
    bool addPrivateKey(std::unique_ptr<_voPublicKey> key);
    // The same without emptying: a "PKCS7" block adds to the blocks before it.
    bool appendP7b(const DataBuffer &der, LogBase &log);

    int getNumCerts();
    // The certificate at the index (lent; owned by the list); null when out of range.
    Certificate *certAt(int index, LogBase &log);
    // A new certificate object for the certificate at the index, with the first private key of
    // this text that belongs to it attached; null when out of range.
    ClsCert *getCert(int index, LogBase &log);
    // A new private-key object holding the key at the index; null on failure.
    ClsPrivateKey *getClsPrivateKey(int index, LogBase &log);
    // The DER of the certificate at the index; false when out of range or not decodable.
    bool getCertDer(int index, DataBuffer &out);
    int getNumPrivateKeys();
    int getNumPublicKeys();
    // The private key at the index (lent; valid until the next load).
    const _voPublicKey *privateKeyAt(int index);
    const _voPublicKey *publicKeyAt(int index);

    bool toPem(bool withAttributes, bool noKeys, bool noCerts, bool firstCertOnly, const char *encryptionAlg,
               const char *password, StringBuffer &out, LogBase &log);
    bool getAsText(XString &out) override;

    // "pkcs1" (any case) selects the key's own form on output; "pkcs8" otherwise.
    StringBuffer &publicKeyFormat() { return m_publicKeyFormat; }
    StringBuffer &privateKeyFormat() { return m_privateKeyFormat; }

private:
    ClsPem();
    void clearLists();

    std::vector<std::unique_ptr<_voPublicKey>> m_privateKeys;
    std::vector<std::unique_ptr<_voPublicKey>> m_publicKeys;
    std::vector<std::unique_ptr<CertificateHolder>> m_certs;
    std::vector<std::unique_ptr<StringBuffer>> m_csrs;
    std::vector<std::unique_ptr<StringBuffer>> m_crls;
    StringBuffer m_publicKeyFormat;
    StringBuffer m_privateKeyFormat;
};

} // namespace vorlane
