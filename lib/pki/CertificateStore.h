// The named certificate stores of this platform: folders of PEM files (PKCS #12 files, .p12 or
// .pfx, exported with an empty password, are read too). The local-machine
// "ROOT" store is the system's CA bundle (/etc/ssl/certs by default); every current-user store
// is the folder Certificates/<name> under the settings folder ($XDG_CONFIG_HOME/Tolvane/
// Dispatchery). A PEM file may hold a certificate's private key beside it (unencrypted), as
// the personal store "MY" does. Stores are read-only here; a folder is read again when it or
// one of its files changes.
//
// Trust: the trusted stores are "ROOT" (both locations) and "AuthRoot" (current user). A
// certificate is a trust anchor only when a trusted store holds that same certificate, or one
// with the same subject name (as DER) and the same public key.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"

#include <memory>
#include <string>
#include <vector>

namespace vorlane {

class LogBase;
class VorlaneX509;
class VorlaneX509Holder;
class _voPublicKey;

struct StoredCert {
    StoredCert();
    ~StoredCert();
    StoredCert(const StoredCert &) = delete;
    StoredCert &operator=(const StoredCert &) = delete;

    VorlaneX509 *x509() const;

    DataBuffer der;
    DataBuffer keyDer; // the private key (PKCS #8) when the file had one; wiped when freed
    bool keyExportable = true; // false for a key from a *.noexport.* file
    DataBuffer subjectName;
    DataBuffer issuerName;
    DataBuffer spki;
    StringBuffer serialHex;
    StringBuffer subjectValues; // subject DN, values only
    StringBuffer subjectWithNames;
    StringBuffer subjectCn;
    StringBuffer issuerCn;
    StringBuffer issuerValues;
    StringBuffer ski; // base64, trimmed
    StringBuffer email; // lower case
    bool selfIssued = false;
    VorlaneX509Holder *holder = nullptr;
};

class CertificateStore {
public:
    // The store as it is now; null when this platform has no such store (nothing is created).
    static std::shared_ptr<const CertificateStore> open(const char *name, bool localMachine, LogBase &log);
    // The folder a store is read from ("" when the store does not exist on this platform).
    static std::string folderOf(const char *name, bool localMachine);
    // The system CA folder or bundle file; a setting, /etc/ssl/certs by default.
    static void setSystemStorePath(const char *path);
    static std::string systemStorePath();

    const std::vector<std::unique_ptr<StoredCert>> &entries() const { return m_entries; }

    const StoredCert *findByEmail(const char *lowerCaseEmail) const;
    // part "DN" compares the DN text with names (or values only); "CN", "E", "O", "OU" one attribute.
    const StoredCert *findBySubjectPart(const char *part, const char *value) const;
    // issuerName is the issuer CN or its DN (values only or with names).
    const StoredCert *findBySerialAndIssuer(const char *serialHex, const char *issuerName) const;
    const StoredCert *findBySubjectKeyId(const char *skiBase64, bool preferSelfSigned) const;
    const StoredCert *findByCnAndKeyId(const char *cn, const DataBuffer &keyId, bool acceptSelfIssued) const;
    // A certificate whose subject is the certificate's issuer and whose key verifies its signature.
    const StoredCert *findIssuer(VorlaneX509 &cert, LogBase &log) const;
    const StoredCert *findSameCert(const DataBuffer &der) const;
    // Same subject name (DER) and same SubjectPublicKeyInfo.
    const StoredCert *findSameNameAndKey(const DataBuffer &subjectName, const DataBuffer &spki) const;

    // Loads a folder, a bundle file, or one PEM/DER file (for tests and the store cache).
    bool loadPath(const std::string &path, LogBase &log);

private:
    bool loadFile(const std::string &path, LogBase &log);
    bool addDer(const DataBuffer &der, LogBase &log);

    std::vector<std::unique_ptr<StoredCert>> m_entries;
};

// The trusted stores, in search order (those that exist).
std::vector<std::shared_ptr<const CertificateStore>> openTrustedStores(LogBase &log);
// True when a trusted store (or the explicit trusted-roots list) holds this certificate, or
// one with the same subject name and public key.
bool isTrustAnchor(VorlaneX509 &cert, LogBase &log);
// The DER of the first certificate of the trusted stores with that subject DN (values only).
bool trustedStoresFindBySubjectDn(const char *dnValues, DataBuffer &der, LogBase &log);
// The private key that a personal store file keeps beside exactly this certificate.
bool storesFindPrivateKey(const DataBuffer &certDer, _voPublicKey &key, LogBase &log);

} // namespace vorlane
