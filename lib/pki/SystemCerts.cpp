/*
 * Keeps an in-memory certificate repository indexed by several hash maps, and fills it on demand
 * from the platform's certificate stores and from trusted-root caches. CertRepository stores each
 * certificate under a "SERIAL:issuerName" key and a "SubjectKeyId:" key in m_certMap. Side maps
 * lead from subject DN values, email and key to further keys or issuer DNs, and m_keys lists keys
 * in insertion order. SystemCerts owns one repository and sixteen lazily opened store slots; each
 * find function looks in the repository, adds the first hit from the stores or roots on a miss,
 * then looks again. Chain building walks issuers, can verify signatures, and guards against loops.
 */
#include "lib/pki/SystemCerts.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/HashMap.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/pki/RootCertCaches.h"
#include "lib/pubkey/PublicKey.h"

#include <cstring>
#include <new>
#include <string>

namespace vorlane {

namespace {

// Prefix that keeps subject-key-identifier entries apart from serial:issuer keys in the same
// m_certMap; an identifier "AbC=" is stored under "SubjectKeyId:AbC=".
const char kSkiPrefix[] = "SubjectKeyId:";

// ASCII-only uppercase, with null giving an empty string; other bytes, including UTF-8 sequences,
// pass unchanged. Serial hex goes through it so "0a1f" and "0A1F" build the same key.
std::string upperText(const char *text)
{
    std::string s = text != nullptr ? text : "";
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// ASCII-only lowercase, with null giving an empty string; email keys go through it so lookups
// ignore the case of A-Z only.
std::string lowerText(const char *text)
{
    std::string s = text != nullptr ? text : "";
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// True for any non-null, non-empty string, including one made only of whitespace, which
// trimmedNonEmpty would reject.
bool hasText(const char *text) { return text != nullptr && *text != '\0'; }

// True when at least one character is not a space, tab, CR or LF; null, "" and " \t" all give
// false.
bool trimmedNonEmpty(const char *text)
{
    if (text == nullptr)
        return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return true;
    return false;
}

// Values in m_certMap are CertificateHolder objects stored as VorlaneObject, which is what every
// insert in this file puts there; a null value gives a null certificate.
Certificate *holderCert(VorlaneObject *value, LogBase &log)
{
    auto *holder = static_cast<CertificateHolder *>(value);
    return holder != nullptr ? holder->getCert(log) : nullptr;
}

// The store pairs in the order the searches use them; each name stands for current user,
// then local machine.
const char *const kStoreNames[8] = {"MY",  "ADDRESSBOOK", "CA", "ROOT", "CertificationAuthority",
                                    "AuthRoot", "TrustedPeople", "TrustedPublisher"};

} // namespace

// ---- CertRepository -------------------------------------------------------------------------

CertRepository::CertRepository() { m_keys.setOwnsObjects(true); }

// Deletes the four maps under the object's lock and zeroes m_validity, so any later call that
// checks kValidity refuses this object.
CertRepository::~CertRepository()
{
    CritSecExitor guard(this);
    delete m_subjectMap;
    delete m_issuerMap;
    delete m_emailMap;
    delete m_certMap;
    m_validity = 0;
}

// Creates all four maps on first use, with a size hint of 400 each. A non-null m_certMap is taken
// to mean that all four exist, so on a partial failure every map is deleted and reset to null; the
// next call then tries again from scratch.
bool CertRepository::createHashMaps()
{
    CritSecExitor guard(this);
    if (m_certMap != nullptr)
        return true;
    m_subjectMap = _voHashMap::create(400);
    m_issuerMap = _voHashMap::create(400);
    m_emailMap = _voHashMap::create(400);
    m_certMap = _voHashMap::create(400);
    if (m_subjectMap == nullptr || m_issuerMap == nullptr || m_emailMap == nullptr || m_certMap == nullptr) {
        delete m_subjectMap;
        delete m_issuerMap;
        delete m_emailMap;
        delete m_certMap;
        m_subjectMap = m_issuerMap = m_emailMap = m_certMap = nullptr;
        return false;
    }
    return true;
}

// Tries the exact key first. If it misses and the key starts with "00", it retries without those
// two characters, so "00A1:Root" finds an entry stored as "A1:Root". An invalid object, a null key
// or a map failure gives null.
Certificate *CertRepository::findByHashKey(const char *key, LogBase &log)
{
    CritSecExitor guard(this);
    if (m_validity != kValidity || key == nullptr || !createHashMaps())
        return nullptr;
    VorlaneObject *value = m_certMap->hashLookup(key);
    if (value == nullptr && std::strncmp(key, "00", 2) == 0)
        value = m_certMap->hashLookup(key + 2);
    return holderCert(value, log);
}

// Two steps: subject DN values lead to the serial:issuer key stored for that subject, and that key
// leads to the holder in m_certMap.
Certificate *CertRepository::findBySubjectDnValues(const char *dnValues, LogBase &log)
{
    CritSecExitor guard(this);
    if (m_validity != kValidity || dnValues == nullptr || !createHashMaps())
        return nullptr;
    StringBuffer key;
    if (!m_subjectMap->hashLookupString(dnValues, key))
        return nullptr;
    return holderCert(m_certMap->hashLookupSb(key), log);
}

// The index follows m_keys insertion order; an index out of range gives a null key and a null
// result.
Certificate *CertRepository::certAt(int32_t index, LogBase &log)
{
    CritSecExitor guard(this);
    StringBuffer *key = m_keys.sbAt(index);
    return key != nullptr ? findByHashKey(key->getString(), log) : nullptr;
}

// Counts the keys appended by successful adds, which is the bound certAt accepts.
int32_t CertRepository::numKeys()
{
    CritSecExitor guard(this);
    return m_keys.getSize();
}

// Clears issuerDn first, so a miss leaves it empty; keys of self-issued certificates never get an
// entry here and always miss.
bool CertRepository::issuerOfKey(const char *key, StringBuffer &issuerDn)
{
    CritSecExitor guard(this);
    issuerDn.clear();
    return createHashMaps() && m_issuerMap->hashLookupString(key, issuerDn);
}

// Builds "SERIAL:name" from the uppercased serial. For a self-issued certificate the name is its
// subject CN, or the passed subject DN values when there is no CN; otherwise it is the issuer CN,
// or the full issuer DN values. Serial "0a1b" from CN=Test CA gives "0A1B:Test CA". The same shape
// must come out of findCertB's tryName, or lookups miss.
bool constructSerialIssuerHashKey(Certificate *cert, const char *subjectDnValues, StringBuffer &key, LogBase &log)
{
    key.clear();
    if (cert == nullptr)
        return false;
    LogContextExitor ctx(log, "constructSerialIssuerHashKey");
    XString serial;
    if (!cert->getSerialNumber(serial) || serial.isEmpty()) {
        log.logError("Certificate has no serial number.");
        return false;
    }
    key.append(upperText(serial.getUtf8()).c_str());
    key.append(":");
    XString name;
    if (cert->isSelfIssued(log)) {
        // LogNull keeps a missing CN from being logged as an error; the empty name is handled just
        // below.
        LogNull quiet;
        cert->getSubjectPart("CN", name, quiet);
        if (!name.isEmpty()) {
            if (log.isVerbose())
                log.logInfo("using subjectCN for self-issued certificate.");
            key.append(name.getUtf8());
        } else {
            if (log.isVerbose())
                log.logInfo("using issuerDN for self-issued certificate.");
            key.append(subjectDnValues != nullptr ? subjectDnValues : "");
        }
        // Self-issued certificates succeed here even when both CN and DN values are empty, which
        // leaves the key as "SERIAL:".
        return true;
    }
    LogNull quiet;
    cert->getIssuerPart("CN", name, quiet);
    if (name.isEmpty()) {
        if (log.isVerbose())
            log.logInfo("using issuerDN because no issuerCN exists. (this is not an error)");
        // Issuer DN values are the last resort; without them no key can be built.
        cert->getIssuerDnValues(name, log);
        if (name.isEmpty()) {
            log.logError("No Issuer DN.");
            return false;
        }
    }
    key.append(name.getUtf8());
    return true;
}

// Adds the certificate in a fixed order: serial:issuer entry, SKI entry, subject map, m_keys,
// issuer map, then the email maps. It returns false at the first failing step and leaves the
// earlier steps in place.
bool addCertificate_3(CertRepository &repository, Certificate *cert, LogBase &log)
{
    CritSecExitor guard(&repository);
    LogContextExitor ctx(log, "addCertificate_3");
    if (repository.m_validity != CertRepository::kValidity)
        return false;
    if (!repository.createHashMaps()) {
        log.logError("Failed to create cert repository hash map.");
        return false;
    }
    if (cert == nullptr) {
        log.logError("no pcert!");
        return false;
    }
    XString subject;
    if (!cert->getSubjectDnValues(subject, log)) {
        log.logError("Failed to get subject DN");
        return false;
    }
    StringBuffer key;
    if (!constructSerialIssuerHashKey(cert, subject.getUtf8(), key, log) || key.getSize() == 0)
        return false;

    // A match under the same key is either this very object, another object with the same public
    // key, or a conflict.
    Certificate *stored = repository.findByHashKey(key.getString(), log);
    if (stored != nullptr && stored != cert) {
        DataBuffer a, b;
        stored->getPublicKeyDer(a, log);
        cert->getPublicKeyDer(b, log);
        if (!a.equalsDb(b)) {
            // Serial numbers are unique per issuer: a second certificate under the same key
            // with another public key is a forgery or a mistake, and must not displace the
            // certificate already known.
            log.logError("Warning: Certificates found having the same issuer:serialNum but with a different public keys!");
            log.logDataSb("hashKey", key);
            return false;
        }
        // With an equal public key the stored certificate stays in place; it only takes over the
        // new one's private key when it has none itself.
        if (!stored->privateKey().isPrivate() && cert->privateKey().isPrivate()) {
            log.logInfo("Adding the private key to the cached cert.");
            stored->setPrivateKey(cert->privateKey(), log);
        }
    } else if (stored == nullptr) {
        if (log.isVerbose())
            log.logDataSb("certHashEntryB", key);
        // The holder goes to the map only if the insert succeeds; otherwise it is deleted here.
        CertificateHolder *holder = CertificateHolder::createFromCert(cert);
        if (holder == nullptr || !repository.m_certMap->hashInsertSb(key, holder)) {
            delete holder;
            log.logError("hashInsert-1 failed.");
            return false;
        }
    }

    StringBuffer ski;
    if (cert->getSubjectKeyIdentifier(ski, log) && ski.getSize() > 0) {
        StringBuffer skiKey;
        skiKey.append(kSkiPrefix);
        skiKey.appendSb(ski);
        skiKey.trimWhitespace();
        if (log.isVerbose())
            log.logDataSb("skiHashKey", skiKey);
        // The SKI entry is replaced, so the latest certificate with a given identifier wins, while
        // the serial:issuer entry keeps the first one.
        if (repository.m_certMap->hashContains(skiKey.getString())) {
            if (log.isVerbose())
                log.logInfo("The cert hash map already contains this skiHashKey...");
            repository.m_certMap->hashDeleteSb(skiKey);
        }
        CertificateHolder *holder = CertificateHolder::createFromCert(cert);
        if (holder == nullptr || !repository.m_certMap->hashInsertSb(skiKey, holder)) {
            delete holder;
            log.logError("hashInsert-2 failed.");
            return false;
        }
    }
    // Only the first certificate seen for a subject DN is mapped; later ones with the same subject
    // stay reachable by key or SKI only.
    if (!repository.m_subjectMap->hashContains(subject.getUtf8()) &&
        !repository.m_subjectMap->hashInsertString(subject.getUtf8(), key.getString())) {
        log.logError("hashInsert-3 failed.");
        return false;
    }
    // Appended on every successful pass, including one that meets an already stored certificate,
    // so m_keys can hold the same key more than once.
    if (!repository.m_keys.appendString(key.getString()))
        return false;
    // Issuer entries exist only for certificates that are not self-issued, and the first entry for
    // a key is kept.
    if (!cert->isSelfIssued(log) && !repository.m_issuerMap->hashContains(key.getString())) {
        XString issuer;
        if (!cert->getIssuerDnValues(issuer, log)) {
            log.logError("getIssuerName failed.");
            return false;
        }
        if (!repository.m_issuerMap->hashInsertString(key.getString(), issuer.getUtf8())) {
            log.logError("hashInsert-4 failed.");
            return false;
        }
    }
    XString email;
    cert->getEmailAddress(email, log);
    if (!email.isEmpty()) {
        if (!repository.m_emailMap->hashContains(email.getUtf8()) &&
            !repository.m_emailMap->hashInsertString(email.getUtf8(), key.getString())) {
            log.logError("hashInsert-5 failed.");
            return false;
        }
        // Mixed-case addresses are also indexed in lowercase, because crpFindByEmailAddr
        // lowercases its query; an all-lowercase address is inserted only once.
        const std::string lower = lowerText(email.getUtf8());
        if (lower != email.getUtf8() && !repository.m_emailMap->hashContains(lower.c_str()) &&
            !repository.m_emailMap->hashInsertString(lower.c_str(), key.getString())) {
            log.logError("hashInsert-5a failed.");
            return false;
        }
    }
    return true;
}

// The lookup key is lowercased, so it can only meet the lowercase entries made by
// addCertificate_3.
Certificate *crpFindByEmailAddr(CertRepository &repository, const char *email, LogBase &log)
{
    CritSecExitor guard(&repository);
    LogContextExitor ctx(log, "crpFindByEmailAddr");
    if (!hasText(email) || !repository.createHashMaps())
        return nullptr;
    StringBuffer key;
    if (!repository.m_emailMap->hashLookupString(lowerText(email).c_str(), key))
        return nullptr;
    return holderCert(repository.m_certMap->hashLookupSb(key), log);
}

// The identifier text is matched as given; stored keys had whitespace trimmed after the prefix was
// added.
Certificate *crpFindBySubjectKeyId(CertRepository &repository, const char *skiText, LogBase &log)
{
    CritSecExitor guard(&repository);
    LogContextExitor ctx(log, "crpFindBySubjectKeyId");
    if (!hasText(skiText) || !repository.createHashMaps())
        return nullptr;
    StringBuffer key;
    key.append(kSkiPrefix);
    key.append(skiText);
    if (log.isVerbose())
        log.logDataSb("findCertBySubjectKeyId", key);
    return holderCert(repository.m_certMap->hashLookupSb(key), log);
}

// Tries the serial with issuerCN, then with the whole issuerDN, then with the CN taken out of
// issuerDN. Serial "a1" and CN "Root" try "A1:Root", then "00A1:Root", and findByHashKey also
// strips a leading "00" itself. Locking is left to findByHashKey.
Certificate *findCertB(CertRepository &repository, const char *serialHex, const char *issuerCN,
                       const char *issuerDN, LogBase &log)
{
    LogContextExitor ctx(log, "findCertB");
    if (!repository.createHashMaps()) {
        log.logError("Failed to create hash maps.");
        return nullptr;
    }
    const std::string serial = upperText(serialHex);
    // Each name is tried with and without a leading "00", so a serial written with or without a
    // leading zero byte still matches.
    auto tryName = [&](const char *name) -> Certificate * {
        std::string key = serial + ":" + name;
        if (Certificate *c = repository.findByHashKey(key.c_str(), log))
            return c;
        key = "00" + key;
        return repository.findByHashKey(key.c_str(), log);
    };
    if (issuerCN != nullptr)
        if (Certificate *c = tryName(issuerCN))
            return c;
    // A null or whitespace-only issuerDN skips both the DN and the CN-from-DN attempts.
    if (trimmedNonEmpty(issuerDN)) {
        if (Certificate *c = tryName(issuerDN))
            return c;
        StringBuffer cn;
        dnTextGetPart(issuerDN, "CN", cn);
        cn.trimWhitespace();
        log.logDataSb("sbCN", cn);
        if (cn.getSize() > 0)
            return tryName(cn.getString());
    }
    return nullptr;
}

// Finds an issuer only among certificates already added. It rebuilds the certificate's own key,
// reads the issuer DN stored for it, then takes the first certificate stored with that subject.
// Self-issued certificates give null.
Certificate *certReposFindIssuer(CertRepository &repository, Certificate *cert, LogBase &log)
{
    LogContextExitor ctx(log, "certReposFindIssuer");
    if (cert == nullptr || cert->isSelfIssued(log))
        return nullptr;
    if (!repository.createHashMaps()) {
        log.logError("Failed to create internal hash maps.");
        return nullptr;
    }
    XString subject;
    if (!cert->getSubjectDnValues(subject, log)) {
        log.logError("Failed to get subject DN");
        return nullptr;
    }
    StringBuffer key, issuer;
    if (!constructSerialIssuerHashKey(cert, subject.getUtf8(), key, log))
        return nullptr;
    if (!repository.issuerOfKey(key.getString(), issuer)) {
        if (log.isVerbose())
            log.logError("Not found in the in-memory cert repository.");
        return nullptr;
    }
    if (log.isVerbose())
        log.logDataSb("issuerN", issuer);
    Certificate *found = repository.findBySubjectDnValues(issuer.getString(), log);
    if (found == nullptr && log.isVerbose())
        log.logError("Did not find issuer certificate.");
    return found;
}

// ---- SystemCerts ----------------------------------------------------------------------------

SystemCerts::SystemCerts()
{
    // Slots come in pairs: slot 2k is the current-user store kStoreNames[k], and slot 2k+1 is its
    // local-machine store. None is opened until store() asks for it.
    for (int i = 0; i < 16; ++i)
        m_slots[i] = Slot{kStoreNames[i / 2], i % 2 == 1, false, nullptr};
}

SystemCerts::~SystemCerts()
{
    CritSecExitor guard(this);
    for (Slot &slot : m_slots)
        slot.store.reset();
    m_validity = 0;
}

SystemCerts *SystemCerts::createNew() { return new (std::nothrow) SystemCerts(); }

bool SystemCerts::addCertDer(const DataBuffer &der, LogBase &log) { return vorlane::addCertDer(*this, der, log); }

// Opens a store on first request. opened is set before the open, so a failed open, which leaves a
// null store, is not retried and keeps returning null. A name or location not in the table gives
// null.
const CertificateStore *SystemCerts::store(const char *name, bool localMachine, LogBase &log)
{
    CritSecExitor guard(this);
    for (Slot &slot : m_slots) {
        if (std::strcmp(slot.name, name) != 0 || slot.localMachine != localMachine)
            continue;
        if (!slot.opened) {
            slot.opened = true;
            slot.store = CertificateStore::open(name, localMachine, log);
        }
        return slot.store.get();
    }
    return nullptr;
}

// Builds a certificate from the stored DER and attaches the private key when keyDer parses. The
// reference taken here keeps the certificate alive through the add and is dropped afterwards.
bool SystemCerts::addStored(const StoredCert &stored, LogBase &log)
{
    LogContextExitor ctx(log, "msAddCert");
    Certificate *cert = certCreateFromDer(stored.der.getData(), stored.der.getSize(), nullptr, log);
    if (cert == nullptr) {
        log.logError("no pHolder");
        return false;
    }
    cert->incRefCount();
    if (stored.keyDer.getSize() > 0) {
        _voPublicKey key;
        LogNull quiet;
        // A key that fails to parse is dropped without logging, and the certificate is added
        // without it.
        if (key.loadAnyDer(stored.keyDer, quiet))
            cert->setPrivateKey(key, log);
    }
    const bool added = addCertificate_2(*this, cert, log);
    cert->decRefCount();
    return added;
}

bool SystemCerts::findStoredPrivateKey(const DataBuffer &certDer, _voPublicKey &key, LogBase &log)
{
    return storesFindPrivateKey(certDer, key, log);
}

// ---- SystemCertsHolder ----------------------------------------------------------------------

SystemCertsHolder::SystemCertsHolder()
{
    // The holder owns one reference; if allocation fails the pointer stays null, and mergeSysCerts
    // treats that as nothing to merge.
    m_systemCerts = SystemCerts::createNew();
    if (m_systemCerts != nullptr)
        m_systemCerts->incRefCount();
}

SystemCertsHolder::~SystemCertsHolder()
{
    if (m_systemCerts != nullptr)
        m_systemCerts->decRefCount();
    m_systemCerts = nullptr;
}

// Copies every certificate in the other holder's repository into this one, where addCertificate_3
// keeps existing entries on conflicts. Merging with itself, with the same SystemCerts, or with a
// null side returns true and does nothing; the first failed add stops the merge with false.
bool SystemCertsHolder::mergeSysCerts(SystemCertsHolder &other, LogBase &log)
{
    LogContextExitor ctx(log, "mergeSysCerts");
    SystemCerts *to = m_systemCerts;
    SystemCerts *from = other.m_systemCerts;
    if (&other == this || to == nullptr || from == nullptr || to == from)
        return true;
    // Only the destination is locked here; each call on the source repository takes that
    // repository's own lock.
    CritSecExitor guard(to);
    CertRepository &source = from->repository();
    const int32_t n = source.numKeys();
    for (int32_t i = 0; i < n; ++i) {
        Certificate *cert = source.certAt(i, log);
        if (cert != nullptr && !addCertificate_3(to->repository(), cert, log))
            return false;
    }
    return true;
}

// ---- adding ---------------------------------------------------------------------------------

bool addCertificate_2(SystemCerts &sc, Certificate *cert, LogBase &log)
{
    LogContextExitor ctx(log, "addCertificate_2");
    if (!sc.isValidSystemCerts())
        return false;
    CritSecExitor guard(&sc);
    return addCertificate_3(sc.repository(), cert, log);
}

// The holder parses the DER and owns the certificate; addCertificate_3 makes its own holders, so
// this one is deleted either way.
bool addCertDer(SystemCerts &sc, const DataBuffer &der, LogBase &log)
{
    LogContextExitor ctx(log, "addCertDer");
    CertificateHolder *holder = CertificateHolder::createFromDer(der.getData(), der.getSize());
    Certificate *cert = holder != nullptr ? holder->getCert(log) : nullptr;
    if (cert == nullptr) {
        log.logError("no pcert!");
        delete holder;
        return false;
    }
    const bool added = addCertificate_2(sc, cert, log);
    delete holder;
    return added;
}

// Looks in the trusted roots first and then in the root certificate cache. A failed or empty
// result from the first is cleared before the second runs, and implicitlyTrusted is not used here.
bool addFromTrustedRootsBySubjectDN(SystemCerts &sc, const char *subjectDnValues, LogBase &log)
{
    LogContextExitor ctx(log, "addFromTrustedRootsBySubjectDN");
    if (log.isVerbose())
        log.logData("subjectDN", subjectDnValues != nullptr ? subjectDnValues : "");
    DataBuffer der;
    bool implicitlyTrusted = false;
    if (!trustedRootsFindBySubjectDN(subjectDnValues, der, implicitlyTrusted, log) || der.getSize() == 0) {
        der.clear();
        if (!rootCertCacheFindBySubjectDN(subjectDnValues, der, log) || der.getSize() == 0)
            return false;
    }
    return addCertDer(sc, der, log);
}

// ---- store searches -------------------------------------------------------------------------

namespace {

// Searches the named stores (each current user, then local machine) and adds the first hit.
template <class Find>
bool addFirstFromStores(SystemCerts &sc, std::initializer_list<const char *> names, Find find, LogBase &log)
{
    // Stores are tried in list order, current user before local machine; the first hit ends the
    // search even if adding it fails.
    for (const char *name : names) {
        for (bool localMachine : {false, true}) {
            const CertificateStore *store = sc.store(name, localMachine, log);
            const StoredCert *hit = store != nullptr ? find(*store) : nullptr;
            if (hit != nullptr)
                return sc.addStored(*hit, log);
        }
    }
    return false;
}

} // namespace

// The email is lowercased before the store search; the bool parameter is not used.
bool msFindByEmail(SystemCerts &sc, const char *email, bool, LogBase &log)
{
    LogContextExitor ctx(log, "msFindByEmail");
    const std::string lower = lowerText(email);
    return addFirstFromStores(
        sc, {"MY", "ADDRESSBOOK"}, [&](const CertificateStore &s) { return s.findByEmail(lower.c_str()); }, log);
}

bool msAddBySubjectPart(SystemCerts &sc, const char *partName, const char *value, bool, LogBase &log)
{
    LogContextExitor ctx(log, "msAddBySubjectPart");
    // Store searches write to the real log only in verbose mode; otherwise they go to a LogNull.
    LogNull quiet(log);
    LogBase &use = log.isVerbose() ? log : static_cast<LogBase &>(quiet);
    return addFirstFromStores(
        sc, {"MY", "CA", "ROOT", "CertificationAuthority", "AuthRoot", "TrustedPeople", "TrustedPublisher"},
        [&](const CertificateStore &s) { return s.findBySubjectPart(partName, value); }, use);
}

bool msAddCertBySerialAndIssuerCN(SystemCerts &sc, const char *serialHex, const char *issuerName, LogBase &log)
{
    LogContextExitor ctx(log, "msAddCertBySerialAndIssuerCN");
    return addFirstFromStores(
        sc,
        {"MY", "ADDRESSBOOK", "CA", "ROOT", "CertificationAuthority", "AuthRoot", "TrustedPeople", "TrustedPublisher"},
        [&](const CertificateStore &s) { return s.findBySerialAndIssuer(serialHex, issuerName); }, log);
}

// Personal stores come first, then intermediate and trusted-people stores, then root stores;
// rootsOnly skips the first two groups.
bool msFindCertBySubjectKeyId(SystemCerts &sc, bool rootsOnly, const char *skiText, LogBase &log)
{
    LogContextExitor ctx(log, "msFindCertBySubjectKeyId");
    if (log.isVerbose())
        log.logData("subjectKeyId", skiText != nullptr ? skiText : "");
    if (!rootsOnly) {
        if (addFirstFromStores(
                sc, {"MY", "ADDRESSBOOK"},
                [&](const CertificateStore &s) { return s.findBySubjectKeyId(skiText, false); }, log))
            return true;
        if (addFirstFromStores(
                sc, {"CA", "TrustedPeople", "TrustedPublisher"},
                [&](const CertificateStore &s) { return s.findBySubjectKeyId(skiText, true); }, log))
            return true;
    }
    return addFirstFromStores(
        sc, {"ROOT", "CertificationAuthority", "AuthRoot"},
        [&](const CertificateStore &s) { return s.findBySubjectKeyId(skiText, true); }, log);
}

// Needs the certificate's X509 form; CA and ROOT are tried before the personal stores.
bool msAddIssuer(SystemCerts &sc, Certificate *cert, LogBase &log)
{
    LogContextExitor ctx(log, "msAddIssuer");
    VorlaneX509 *x509 = cert != nullptr ? cert->getX509() : nullptr;
    if (x509 == nullptr)
        return false;
    const bool added = addFirstFromStores(
        sc,
        {"CA", "ROOT", "MY", "ADDRESSBOOK", "CertificationAuthority", "AuthRoot", "TrustedPeople", "TrustedPublisher"},
        [&](const CertificateStore &s) { return s.findIssuer(*x509, log); }, log);
    if (!added && log.isVerbose())
        log.logInfo("Did not find the issuer certificate.");
    return added;
}

// ---- finding --------------------------------------------------------------------------------

Certificate *SystemCerts::findByEmailAddr(SystemCerts &sc, const char *email, bool quiet, LogBase &log)
{
    // Repository first; a store hit is only added to the repository, so the repository is searched
    // again afterwards.
    CritSecExitor guard(&sc);
    LogContextExitor ctx(log, "findByEmailAddr");
    const std::string lower = lowerText(email);
    Certificate *found = crpFindByEmailAddr(sc.repository(), lower.c_str(), log);
    if (found == nullptr && msFindByEmail(sc, lower.c_str(), quiet, log))
        found = crpFindByEmailAddr(sc.repository(), lower.c_str(), log);
    return found;
}

Certificate *SystemCerts::findBySubjectDN(SystemCerts &sc, const char *dnValues, const char *dnWithNames, bool quiet,
                             LogBase &log)
{
    CritSecExitor guard(&sc);
    LogContextExitor ctx(log, "findBySubjectDN");
    // Looks up by DN values in the repository, then adds from trusted roots and looks again.
    if (hasText(dnValues)) {
        Certificate *found = sc.repository().findBySubjectDnValues(dnValues, log);
        if (found == nullptr && addFromTrustedRootsBySubjectDN(sc, dnValues, log))
            found = sc.repository().findBySubjectDnValues(dnValues, log);
        if (found != nullptr)
            return found;
    }
    // Falls back to a store search on the DN with attribute names, but the result is still looked
    // up by DN values, with "" when those are null.
    if (hasText(dnWithNames) && msAddBySubjectPart(sc, "DN", dnWithNames, quiet, log))
        return sc.repository().findBySubjectDnValues(dnValues != nullptr ? dnValues : "", log);
    return nullptr;
}

VorlaneX509 *findBySubjectDN_x509(SystemCerts &sc, const char *dnValues, const char *dnWithNames, bool quiet,
                                  LogBase &log)
{
    LogContextExitor ctx(log, "findBySubjectDN_x509");
    Certificate *cert = SystemCerts::findBySubjectDN(sc, dnValues, dnWithNames, quiet, log);
    return cert != nullptr ? cert->getX509() : nullptr;
}

Certificate *SystemCerts::findBySubjectKeyId(SystemCerts &sc, const char *skiText, LogBase &log)
{
    // Repository, then all store groups through msFindCertBySubjectKeyId, then the repository
    // again.
    CritSecExitor guard(&sc);
    LogContextExitor ctx(log, "findBySubjectKeyId");
    Certificate *found = crpFindBySubjectKeyId(sc.repository(), skiText, log);
    if (found == nullptr && msFindCertBySubjectKeyId(sc, false, skiText, log))
        found = crpFindBySubjectKeyId(sc.repository(), skiText, log);
    return found;
}

Certificate *findCertificate(SystemCerts &sc, const char *serialHex, const char *issuerCN, const char *issuerDN,
                             LogBase &log)
{
    // Repository first. Then stores searched with issuerCN, then with issuerDN, and after each
    // successful add findCertB runs again with all three names.
    CritSecExitor guard(&sc);
    LogContextExitor ctx(log, "findCertificate");
    if (Certificate *found = findCertB(sc.repository(), serialHex, issuerCN, issuerDN, log))
        return found;
    if (issuerCN != nullptr) {
        LogContextExitor byCn(log, "searchByIssuerCN");
        if (msAddCertBySerialAndIssuerCN(sc, serialHex, issuerCN, log)) {
            if (Certificate *found = findCertB(sc.repository(), serialHex, issuerCN, issuerDN, log)) {
                if (log.isVerbose())
                    log.logInfo("Found by CN.");
                return found;
            }
            if (log.isVerbose())
                log.logInfo("Not found by CN..");
        } else if (log.isVerbose()) {
            log.logInfo("Not found by CN.");
        }
    }
    if (trimmedNonEmpty(issuerDN)) {
        LogContextExitor byDn(log, "searchByIssuerDN");
        if (msAddCertBySerialAndIssuerCN(sc, serialHex, issuerDN, log))
            return findCertB(sc.repository(), serialHex, issuerCN, issuerDN, log);
        if (log.isVerbose())
            log.logInfo("Not found by DN.");
    }
    return nullptr;
}

VorlaneX509 *findX509(SystemCerts &sc, const char *serialHex, const char *issuerCN, const char *issuerDN,
                      LogBase &log)
{
    Certificate *cert = findCertificate(sc, serialHex, issuerCN, issuerDN, log);
    return cert != nullptr ? cert->getX509() : nullptr;
}

// ---- private keys ---------------------------------------------------------------------------

namespace {

// Succeeds only if the private key can be exported as DER; certDer is filled only when asked for,
// and a failing getDer makes the result false even though keyDer holds the key.
bool keyOfCert(Certificate *cert, DataBuffer &keyDer, DataBuffer *certDer, bool &onToken, LogBase &log)
{
    if (cert->certGetPrivateKeyAsDER(keyDer, onToken, log))
        return certDer != nullptr ? cert->getDer(*certDer) : true;
    log.logInfo("No private key available.");
    return false;
}

// keyDer is marked secure and wiped, and the outputs are reset, so a failed search never returns
// data from a previous call.
void startKeySearch(DataBuffer &keyDer, DataBuffer *certDer, bool &onToken)
{
    keyDer.setSecure(true);
    keyDer.secureClear();
    if (certDer != nullptr)
        certDer->clear();
    onToken = false;
}

} // namespace

bool findPrivateKey(SystemCerts &sc, const char *serialHex, const char *issuerCN, const char *issuerDN,
                    DataBuffer &keyDer, DataBuffer *certDer, bool &onToken, LogBase &log)
{
    LogContextExitor ctx(log, "findPrivateKey");
    startKeySearch(keyDer, certDer, onToken);
    Certificate *cert = findCertificate(sc, serialHex, issuerCN, issuerDN, log);
    bool found = false;
    if (cert == nullptr) {
        if (log.isVerbose())
            log.logInfo("Did not find matching certificate here..");
    } else {
        found = keyOfCert(cert, keyDer, certDer, onToken, log);
    }
    if (log.isVerbose())
        log.logDataInt("foundPrivateKey", found ? 1 : 0);
    return found;
}

bool findPrivateKeyBySubjectKeyId(SystemCerts &sc, const char *skiText, DataBuffer &keyDer, DataBuffer *certDer,
                                  bool &onToken, LogBase &log)
{
    LogContextExitor ctx(log, "findPrivateKeyBySubjectKeyId");
    startKeySearch(keyDer, certDer, onToken);
    Certificate *cert = SystemCerts::findBySubjectKeyId(sc, skiText, log);
    return cert != nullptr && keyOfCert(cert, keyDer, certDer, onToken, log);
}

// Scans m_keys in insertion order and takes the first certificate that reports a private key.
bool findFirstPrivateKeyInRepos(SystemCerts &sc, DataBuffer &keyDer, DataBuffer *certDer, bool &onToken,
                                LogBase &log)
{
    LogContextExitor ctx(log, "findFirstPrivateKeyInRepos");
    startKeySearch(keyDer, certDer, onToken);
    CritSecExitor guard(&sc);
    Certificate *withKey = nullptr;
    {
        CertRepository &repo = sc.repository();
        CritSecExitor repoGuard(&repo);
        LogContextExitor inner(log, "crpFindFirstHavingPrivateKey");
        for (int32_t i = 0; i < repo.numKeys() && withKey == nullptr; ++i) {
            Certificate *cert = repo.certAt(i, log);
            if (cert != nullptr && cert->hasPrivateKey(false, log))
                withKey = cert;
        }
    }
    return withKey != nullptr && keyOfCert(withKey, keyDer, certDer, onToken, log);
}

// ---- chains ---------------------------------------------------------------------------------

Certificate *sysCertsFindIssuer(SystemCerts &sc, Certificate *cert, bool, LogBase &log)
{
    // Tries the authority key identifier as an SKI, then the repository issuer map, then trusted
    // roots by issuer DN, and finally the platform stores. After each add the repository is
    // searched again.
    CritSecExitor guard(&sc);
    LogContextExitor ctx(log, "sysCertsFindIssuer");
    if (cert == nullptr)
        return nullptr;
    if (cert->isSelfIssued(log)) {
        if (log.isVerbose())
            log.logInfo("This is a self-signed cert.");
        return nullptr;
    }
    DataBuffer aki;
    StringBuffer akiText;
    if (cert->getAuthorityKeyId(aki, &akiText, log)) {
        if (log.isVerbose()) {
            log.logDataHexDb("dbAuthKeyId", aki);
            log.logDataSb("dbAuthKeyId_base64", akiText);
        }
        if (Certificate *found = SystemCerts::findBySubjectKeyId(sc, akiText.getString(), log)) {
            if (log.isVerbose())
                log.logInfo("Found issuer using the authority key identifier.");
            return found;
        }
    }
    if (Certificate *found = certReposFindIssuer(sc.repository(), cert, log)) {
        if (log.isVerbose())
            log.logInfo("Found issuer within in-memory cert repository.");
        return found;
    }
    XString issuerDn;
    if (cert->getIssuerDnValues(issuerDn, log)) {
        if (log.isVerbose())
            log.logData("issuerDN", issuerDn.getUtf8());
        if (addFromTrustedRootsBySubjectDN(sc, issuerDn.getUtf8(), log)) {
            if (Certificate *found = certReposFindIssuer(sc.repository(), cert, log)) {
                if (log.isVerbose())
                    log.logInfo("Found trusted root issuer after adding root to in-memory cert repository.");
                return found;
            }
        }
    }
    LogContextExitor stores(log, "msFindIssuer");
    const bool added = msAddIssuer(sc, cert, log);
    if (log.isVerbose())
        log.logDataInt("success", added ? 1 : 0);
    if (!added) {
        if (log.isVerbose())
            log.logInfo("Did not find issuer in Windows certificate stores.");
        return nullptr;
    }
    Certificate *found = certReposFindIssuer(sc.repository(), cert, log);
    if (log.isVerbose())
        log.logInfo(found != nullptr ? "Found issuer in Windows cert stores"
                                     : "Did not find issuer in Windows certificate stores.");
    return found;
}

// Walks from cert up through its issuers and appends each to chain. It returns true with
// reachedRoot false when an issuer is missing, and false after 32 passes, on a loop, on a failed
// signature check or on a failed append. Leaf, intermediate and root with includeRoot false: leaf
// and intermediate are appended; the root is self-issued, so the loop breaks before it is
// appended, and reachedRoot is true.
bool buildCertChain(SystemCerts &sc, Certificate *cert, bool includeRoot, bool skipSignatureCheck,
                    ExtPtrArray &chain, bool &reachedRoot, LogBase &log)
{
    CritSecExitor guard(&sc);
    LogContextExitor ctx(log, "buildCertChain");
    reachedRoot = false;
    if (cert == nullptr) {
        log.logInfo("Internal error.");
        // A null start certificate counts as success with nothing appended and reachedRoot false.
        return true;
    }
    XString dn;
    cert->getSubjectDN(dn, log);
    log.logData("startCertDN", dn.getUtf8());
    if (log.isVerbose())
        log.logDataInt("initialCertChainSize", chain.getSize());
    // Certificates are tracked by subject DN, so two certificates with the same subject in one
    // chain count as a loop.
    _voHashMap visited(64);
    visited.hashAddKey(dn.getUtf8());
    bool notFound = false;
    for (int pass = 1;; ++pass) {
        if (pass > 32) {
            log.logError("Aborting because cert chain is too long.");
            reachedRoot = false;
            return false;
        }
        const bool selfIssued = cert->isSelfIssued(log);
        Certificate *issuer = nullptr;
        if (!selfIssued) {
            LogNull quiet(log);
            issuer = sysCertsFindIssuer(sc, cert, true, log.isVerbose() ? log : static_cast<LogBase &>(quiet));
            if (issuer == nullptr) {
                notFound = true;
                if (log.isVerbose()) {
                    XString current;
                    cert->getSubjectDN(current, log);
                    log.logInfo("Did not find the issuer.");
                    log.logData("currentCert", current.getUtf8());
                }
            }
        }
        // A self-issued certificate is checked against itself; one with no issuer found goes
        // unchecked.
        if (!skipSignatureCheck && (selfIssued || issuer != nullptr)) {
            Certificate &signer = selfIssued ? *cert : *issuer;
            bool verified;
            if (log.isVerbose()) {
                verified = cert->verifyIssuedBy(signer, log);
            } else {
                LogNull quiet(log);
                // The first check runs quietly; only if it fails does a second run write to the
                // real log, so only failures show up there.
                verified = cert->verifyIssuedBy(signer, quiet) || cert->verifyIssuedBy(signer, log);
            }
            if (!verified) {
                log.logError("Certificate signature verification failed.");
                return false;
            }
            log.logInfo("Certificate signature verified.");
        }
        // The root is left out only when it is self-issued and includeRoot is false.
        if (!includeRoot && issuer == nullptr && selfIssued)
            break;
        if (!CertificateHolder::appendCertToArray(cert, chain))
            return false;
        // A certificate whose issuer was not found is still appended, and the walk ends with
        // notFound set.
        if (issuer == nullptr)
            break;
        XString next;
        issuer->getSubjectDN(next, log);
        log.logData("nextCertDN", next.getUtf8());
        // A subject DN already seen means the issuers lead back into the chain.
        if (visited.hashContains(next.getUtf8())) {
            log.logError("Detected an infinite certificate issuer loop.");
            reachedRoot = false;
            return false;
        }
        visited.hashAddKey(next.getUtf8());
        cert = issuer;
    }
    if (log.isVerbose())
        log.logDataInt("finalCertChainSize", chain.getSize());
    if (notFound) {
        log.logInfo("Unable to build certificate chain to root.");
        reachedRoot = false;
    } else {
        log.logInfo("Certificate chain completed to root.");
        reachedRoot = true;
    }
    return true;
}

} // namespace vorlane
