// The in-memory certificate repository that every API object working with certificates
// carries (through a SystemCertsHolder), falling back to the certificate stores when something
// is not yet in memory; and chain building.
//
// Certificates are identified by the serial-and-issuer key (upper-case serial hex, ':', the
// issuer CN, else the issuer DN; the subject CN for a self-issued certificate), by the
// values-only subject DN and by "SubjectKeyId:" + the subject key identifier. Finders return
// certificates without adding a reference; they live as long as the SystemCerts.
#pragma once

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/pki/VorlaneX509.h"

#include <cstdint>
#include <memory>

namespace vorlane {

class Certificate;
class CertificateStore;
class DataBuffer;
class ExtPtrArray;
class LogBase;
struct StoredCert;
class StringBuffer;
class XString;
class _voHashMap;

class CertRepository : public VorlaneCritSec {
public:
    static constexpr uint32_t kValidity = 0x66890AFF;

    CertRepository();
    ~CertRepository() override;
    CertRepository(const CertRepository &) = delete;
    CertRepository &operator=(const CertRepository &) = delete;

    bool createHashMaps();
    Certificate *findByHashKey(const char *key, LogBase &log);
    Certificate *findBySubjectDnValues(const char *dnValues, LogBase &log);
    Certificate *certAt(int32_t index, LogBase &log);
    int32_t numKeys();
    // The issuer DN recorded when the certificate under the key was added.
    bool issuerOfKey(const char *key, StringBuffer &issuerDn);

private:
    friend bool addCertificate_3(CertRepository &repository, Certificate *cert, LogBase &log);
    friend Certificate *crpFindByEmailAddr(CertRepository &repository, const char *email, LogBase &log);
    friend Certificate *crpFindBySubjectKeyId(CertRepository &repository, const char *skiText, LogBase &log);
    friend bool findFirstPrivateKeyInRepos(class SystemCerts &sc, DataBuffer &keyDer, DataBuffer *certDer,
                                           bool &onToken, LogBase &log);

    uint32_t m_validity = kValidity;
    ExtPtrArraySb m_keys;
    _voHashMap *m_subjectMap = nullptr;
    _voHashMap *m_issuerMap = nullptr;
    _voHashMap *m_emailMap = nullptr;
    _voHashMap *m_certMap = nullptr;
};

class SystemCerts : public RefCountedObject, public X509DerSink {
public:
    static constexpr uint32_t kValidity = 0x522B9CF2;

    static SystemCerts *createNew();
    ~SystemCerts() override;
    bool isValidSystemCerts() const { return m_validity == kValidity; }

    CertRepository &repository() { return m_repository; }
    // Receives the further certificates of a PKCS #7 bundle while a certificate loads.
    bool addCertDer(const DataBuffer &der, LogBase &log) override;

    // A store, opened on first need and kept (null when the platform has none of that name).
    const CertificateStore *store(const char *name, bool localMachine, LogBase &log);
    // Adds a store certificate (with the private key its file held) to the repository.
    bool addStored(const StoredCert &stored, LogBase &log);

    // The private key that a personal store file keeps beside this certificate's DER.
    static bool findStoredPrivateKey(const DataBuffer &certDer, class _voPublicKey &key, LogBase &log);

    // Lookups in memory first, then in the stores (what a store gives is added to memory).
    static Certificate *findByEmailAddr(SystemCerts &sc, const char *email, bool quiet, LogBase &log);
    static Certificate *findBySubjectDN(SystemCerts &sc, const char *dnValues, const char *dnWithNames, bool quiet,
                                        LogBase &log);
    static Certificate *findBySubjectKeyId(SystemCerts &sc, const char *skiText, LogBase &log);

private:
    SystemCerts();

    uint32_t m_validity = kValidity;
    struct Slot {
        const char *name;
        bool localMachine;
        bool opened;
        std::shared_ptr<const CertificateStore> store;
    };
    Slot m_slots[16];
    CertRepository m_repository;
};

class SystemCertsHolder {
public:
    SystemCertsHolder();
    virtual ~SystemCertsHolder();
    SystemCertsHolder(const SystemCertsHolder &) = delete;
    SystemCertsHolder &operator=(const SystemCertsHolder &) = delete;

    SystemCerts *getSystemCerts() const { return m_systemCerts; }
    bool mergeSysCerts(SystemCertsHolder &other, LogBase &log);

private:
    SystemCerts *m_systemCerts = nullptr;
};

bool constructSerialIssuerHashKey(Certificate *cert, const char *subjectDnValues, StringBuffer &key, LogBase &log);

// ---- adding ----
// A certificate whose serial-and-issuer key is already held with another public key is not
// taken: the stored one stays (a certificate from outside never displaces a known one).
bool addCertificate_3(CertRepository &repository, Certificate *cert, LogBase &log);
bool addCertificate_2(SystemCerts &sc, Certificate *cert, LogBase &log);
bool addCertDer(SystemCerts &sc, const DataBuffer &der, LogBase &log);
bool addFromTrustedRootsBySubjectDN(SystemCerts &sc, const char *subjectDnValues, LogBase &log);

// ---- finding ----
Certificate *crpFindByEmailAddr(CertRepository &repository, const char *email, LogBase &log);
Certificate *crpFindBySubjectKeyId(CertRepository &repository, const char *skiText, LogBase &log);
Certificate *findCertB(CertRepository &repository, const char *serialHex, const char *issuerCN,
                       const char *issuerDN, LogBase &log);
Certificate *certReposFindIssuer(CertRepository &repository, Certificate *cert, LogBase &log);
VorlaneX509 *findBySubjectDN_x509(SystemCerts &sc, const char *dnValues, const char *dnWithNames, bool quiet,
                                  LogBase &log);
Certificate *findCertificate(SystemCerts &sc, const char *serialHex, const char *issuerCN, const char *issuerDN,
                             LogBase &log);
VorlaneX509 *findX509(SystemCerts &sc, const char *serialHex, const char *issuerCN, const char *issuerDN,
                      LogBase &log);

// ---- private keys ----
bool findPrivateKey(SystemCerts &sc, const char *serialHex, const char *issuerCN, const char *issuerDN,
                    DataBuffer &keyDer, DataBuffer *certDer, bool &onToken, LogBase &log);
bool findPrivateKeyBySubjectKeyId(SystemCerts &sc, const char *skiText, DataBuffer &keyDer, DataBuffer *certDer,
                                  bool &onToken, LogBase &log);
bool findFirstPrivateKeyInRepos(SystemCerts &sc, DataBuffer &keyDer, DataBuffer *certDer, bool &onToken,
                                LogBase &log);

// ---- store searches (each adds what it finds to the repository) ----
bool msFindByEmail(SystemCerts &sc, const char *email, bool quiet, LogBase &log);
bool msAddBySubjectPart(SystemCerts &sc, const char *partName, const char *value, bool quiet, LogBase &log);
bool msAddCertBySerialAndIssuerCN(SystemCerts &sc, const char *serialHex, const char *issuerName, LogBase &log);
bool msFindCertBySubjectKeyId(SystemCerts &sc, bool rootsOnly, const char *skiText, LogBase &log);
bool msAddIssuer(SystemCerts &sc, Certificate *cert, LogBase &log);

// ---- chains ----
Certificate *sysCertsFindIssuer(SystemCerts &sc, Certificate *cert, bool quiet, LogBase &log);
// Appends the chain from the certificate towards its root (holders) and tells whether a
// self-issued certificate ended it. Signatures are checked unless skipSignatureCheck; trust is
// not judged here (see verifyCertChainForUse).
bool buildCertChain(SystemCerts &sc, Certificate *cert, bool includeRoot, bool skipSignatureCheck,
                    ExtPtrArray &chain, bool &reachedRoot, LogBase &log);

} // namespace vorlane
