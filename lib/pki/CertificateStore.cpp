/*
 * Reads named certificate stores from folders and answers lookups on them. open maps a store name
 * to a folder, lists its files and builds a signature from their paths, modification times and
 * sizes. A cached store with the same signature is returned as is; otherwise the files are loaded
 * into a new store, which replaces the cache entry. loadFile reads PEM, PKCS #12 or raw DER.
 * addDer parses each certificate once, keeping its DER and the names, serial, key identifier and
 * address that the find functions compare. The free functions at the end combine the trusted
 * stores, the explicit trusted-roots list and the personal store "MY".
 */
#include "lib/pki/CertificateStore.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/ClsPem.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/pki/KeyStoreFiles.h"
#include "lib/pki/RootCertCaches.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/PublicKey.h"
#include "platform/posix/RegistryStore.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace vorlane {

namespace fs = std::filesystem;

// The private key bytes are marked secure as soon as the entry exists, before any key is copied
// in.
StoredCert::StoredCert() { keyDer.setSecure(true); }

// Each entry owns its parsed holder. Entries are held by unique_ptr, so the holder is freed
// exactly once.
StoredCert::~StoredCert() { delete holder; }

VorlaneX509 *StoredCert::x509() const { return holder != nullptr ? holder->getX509() : nullptr; }

namespace {

// Guards both g_systemPath and g_cache. It is never held while files are read or parsed.
std::mutex g_storesLock;
std::string g_systemPath = "/etc/ssl/certs";

// signature is the text signatureOf built when the store was loaded. A store is reused only while
// a fresh signature equals it.
struct CachedStore {
    std::string signature;
    std::shared_ptr<const CertificateStore> store;
};
// Keyed by the store's folder path, so a user store and the local-machine ROOT never share an
// entry.
std::map<std::string, CachedStore> g_cache;

bool isPkcs12FileName(const fs::path &p)
{
    std::string ext = p.extension().string();
    // The extension is lower-cased first, so "cert.PFX" counts as PKCS #12.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".p12" || ext == ".pfx";
}

// A certificate counts as valid now by UTC, whatever the local time zone.
bool validNow(const StoredCert &e)
{
    LogNull quiet;
    // std::time gives seconds since the epoch, which isValidAt compares with the certificate's
    // dates.
    return e.x509() != nullptr && e.x509()->isValidAt(static_cast<int64_t>(std::time(nullptr)), quiet);
}

// The certificate's serial as stored may carry the DER sign octet "00" that the wanted text
// lacks; the reverse is no match.
bool serialHexMatches(const StringBuffer &certSerial, const std::string &wanted)
{
    const char *own = certSerial.getString();
    if (strcasecmp(own, wanted.c_str()) == 0)
        return true;
    // For example, a stored "00A1B2" matches a wanted "a1b2". A stored "A1B2" does not match a
    // wanted "00A1B2".
    return std::strncmp(own, "00", 2) == 0 && strcasecmp(own + 2, wanted.c_str()) == 0;
}

bool isCertFileName(const fs::path &p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".pem" || ext == ".crt" || ext == ".cer" || ext == ".der" || isPkcs12FileName(p);
}

std::string mtimeText(const fs::path &p)
{
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec)
        return "?";
    // The text has the form "<ticks>/<bytes>", or "?" when the time cannot be read, so a change of
    // either time or size changes the signature.
    return std::to_string(t.time_since_epoch().count()) + "/" + std::to_string(fs::file_size(p, ec));
}

// The files a store folder is read from: the system bundle alone when the folder has one
// (the per-certificate files and hash links repeat it), else every certificate file.
std::vector<fs::path> storeFiles(const std::string &path)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // A path naming a single file is used as is.
    if (fs::is_regular_file(path, ec)) {
        files.emplace_back(path);
        return files;
    }
    const fs::path bundle = fs::path(path) / "ca-certificates.crt";
    if (fs::is_regular_file(bundle, ec)) {
        files.push_back(bundle);
        return files;
    }
    // The listing is not recursive and ends at the first iteration error. Sorting keeps the
    // signature stable whatever order the directory lists its files in.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (isCertFileName(it->path()) && fs::is_regular_file(it->path(), ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string signatureOf(const std::string &path, const std::vector<fs::path> &files)
{
    // The folder's own time is included so that adding or removing a file also changes the
    // signature.
    std::string sig = mtimeText(path);
    for (const auto &f : files)
        sig += "|" + f.string() + "@" + mtimeText(f);
    return sig;
}

std::string lowerCase(const char *text)
{
    // Null gives an empty string.
    std::string s = text != nullptr ? text : "";
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string upperCase(const char *text)
{
    std::string s = text != nullptr ? text : "";
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool partOf(const StoredCert &c, const char *part, StringBuffer &out)
{
    static const struct {
        const char *name;
        const char *oid;
    } kParts[] = {{"CN", "2.5.4.3"}, {"E", "1.2.840.113549.1.9.1"}, {"O", "2.5.4.10"}, {"OU", "2.5.4.11"},
                  {"C", "2.5.4.6"},  {"L", "2.5.4.7"},              {"S", "2.5.4.8"},  {"ST", "2.5.4.8"}};
    // "S" and "ST" name the same attribute. An unknown part name, or a subject without that
    // attribute, gives false.
    for (const auto &p : kParts) {
        if (std::strcmp(part, p.name) != 0)
            continue;
        XString value;
        LogNull quiet;
        if (c.x509() == nullptr || !c.x509()->getSubjectPartByOid(p.oid, value, quiet))
            return false;
        out.setString(value.getUtf8());
        return true;
    }
    return false;
}

} // namespace

void CertificateStore::setSystemStorePath(const char *path)
{
    std::lock_guard<std::mutex> guard(g_storesLock);
    // Null or empty restores the default.
    g_systemPath = path != nullptr && *path != '\0' ? path : "/etc/ssl/certs";
}

std::string CertificateStore::systemStorePath()
{
    std::lock_guard<std::mutex> guard(g_storesLock);
    return g_systemPath;
}

std::string CertificateStore::folderOf(const char *name, bool localMachine)
{
    // Rejecting '/', "." and ".." keeps the name to one folder level below the settings folder.
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0 ||
        std::strcmp(name, ".") == 0)
        return std::string();
    if (localMachine)
        return upperCase(name) == "ROOT" ? systemStorePath() : std::string();
    // Current-user stores live in a Certificates folder beside the registry store file.
    const fs::path settings = fs::path(platform::registryStorePath()).parent_path();
    return (settings / "Certificates" / name).string();
}

std::shared_ptr<const CertificateStore> CertificateStore::open(const char *name, bool localMachine, LogBase &log)
{
    const std::string path = folderOf(name, localMachine);
    std::error_code ec;
    // A missing folder gives null; nothing is created.
    if (path.empty() || !fs::exists(path, ec))
        return nullptr;
    const std::vector<fs::path> files = storeFiles(path);
    // The signature is built outside the lock. If two threads both miss the cache, both load the
    // store and the later one replaces the cache entry; each caller still holds a complete store.
    const std::string sig = signatureOf(path, files);
    {
        std::lock_guard<std::mutex> guard(g_storesLock);
        auto it = g_cache.find(path);
        if (it != g_cache.end() && it->second.signature == sig)
            return it->second.store;
    }
    auto store = std::make_shared<CertificateStore>();
    // Files that fail to load are skipped, so a store may hold only part of its folder.
    for (const auto &f : files)
        store->loadFile(f.string(), log);
    std::lock_guard<std::mutex> guard(g_storesLock);
    g_cache[path] = CachedStore{sig, store};
    return store;
}

bool CertificateStore::loadPath(const std::string &path, LogBase &log)
{
    bool ok = true;
    for (const auto &f : storeFiles(path))
        ok = loadFile(f.string(), log) && ok;
    return ok;
}

bool CertificateStore::loadFile(const std::string &path, LogBase &log)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    const bool pkcs12 = isPkcs12FileName(path);
    // A file that is not PKCS #12 and has no "-----BEGIN" is taken as a single DER certificate.
    if (!pkcs12 && bytes.find("-----BEGIN") == std::string::npos) {
        DataBuffer der;
        der.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return addDer(der, log);
    }
    ClsPem *pem = ClsPem::createNewCls();
    if (pem == nullptr)
        return false;
    LogNull quiet;
    if (pkcs12) {
        // Store files carry no password of their own: a PKCS #12 file here is one exported
        // with an empty password.
        DataBuffer der;
        der.setSecure(true);
        der.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!loadPkcs12(der, "", *pem, quiet)) {
            log.logError("A PKCS #12 file of the store does not open with an empty password.");
            log.logData("path", path.c_str());
            pem->decRefCount();
            return false;
        }
    } else {
        // The PEM load result is not checked; only the certificates it yielded are added.
        pem->clsLoadPem(bytes.c_str(), "", quiet);
    }
    // Keys are matched only against certificates added from this same file.
    const size_t first = m_entries.size();
    for (int i = 0; i < pem->getNumCerts(); ++i) {
        DataBuffer der;
        if (pem->getCertDer(i, der))
            addDer(der, log);
    }
    // A private key in the same file belongs to the certificate with its public key.
    for (int k = 0; k < pem->getNumPrivateKeys(); ++k) {
        const _voPublicKey *key = pem->privateKeyAt(k);
        StringBuffer keyId;
        if (key == nullptr || !key->getPublicPartsBase64(keyId))
            continue;
        // The first certificate of this file with no key yet, whose public parts equal the key's,
        // receives the key in PKCS #8 form.
        for (size_t i = first; i < m_entries.size(); ++i) {
            _voPublicKey certKey;
            StringBuffer certId;
            if (m_entries[i]->keyDer.getSize() == 0 && certKey.loadAnyDer(m_entries[i]->spki, quiet) &&
                certKey.getPublicPartsBase64(certId) && certId.equalsSb(keyId)) {
                key->toPrivKeyDer(false, m_entries[i]->keyDer, quiet);
                // For "me.noexport.pem" the stem is "me.noexport", whose extension ".noexport"
                // marks the key as not exportable.
                m_entries[i]->keyExportable = fs::path(path).stem().extension() != ".noexport";
                break;
            }
        }
    }
    pem->decRefCount();
    return true;
}

bool CertificateStore::addDer(const DataBuffer &der, LogBase &log)
{
    LogNull quiet;
    auto entry = std::make_unique<StoredCert>();
    // Every lookup field is filled once here, so the find functions compare stored text and DER
    // without parsing again.
    entry->holder = VorlaneX509Holder::createFromDer(der.getData(), der.getSize(), quiet);
    VorlaneX509 *x = entry->x509();
    if (x == nullptr) {
        log.logError("A certificate of the store does not parse.");
        return false;
    }
    entry->der.appendDb(der);
    x->getNameDer(true, entry->subjectName, quiet);
    x->getNameDer(false, entry->issuerName, quiet);
    x->getSpkiDer(entry->spki, quiet);
    XString text;
    x->getSerialNumber(text);
    // The serial is kept in upper case and the address in lower case, so those lookups can ignore
    // case.
    entry->serialHex.setString(upperCase(text.getUtf8()).c_str());
    x->dn_getDN(true, false, text, quiet);
    entry->subjectValues.setString(text.getUtf8());
    x->dn_getDN(true, true, text, quiet);
    entry->subjectWithNames.setString(text.getUtf8());
    x->dn_getDN(false, false, text, quiet);
    entry->issuerValues.setString(text.getUtf8());
    x->getSubjectCN(text, quiet);
    entry->subjectCn.setString(text.getUtf8());
    x->getIssuerCN(text, quiet);
    entry->issuerCn.setString(text.getUtf8());
    x->getEmailAddress(text, quiet);
    entry->email.setString(lowerCase(text.getUtf8()).c_str());
    x->getSubjectKeyIdentifier(entry->ski, quiet);
    entry->ski.trimWhitespace();
    // Self-issued means the subject and issuer names are equal as DER; no signature is checked.
    entry->selfIssued = entry->subjectName.equalsDb(entry->issuerName);
    m_entries.push_back(std::move(entry));
    return true;
}

const StoredCert *CertificateStore::findByEmail(const char *email) const
{
    // The argument is lower-cased again, so any case matches. An empty or null address gives null.
    const std::string wanted = lowerCase(email);
    if (wanted.empty())
        return nullptr;
    // A certificate valid now wins over an expired or not yet valid one with the same address.
    const StoredCert *outside = nullptr;
    // Returns the first match valid now; otherwise the first match found.
    for (const auto &e : m_entries) {
        if (wanted != e->email.getString())
            continue;
        if (validNow(*e))
            return e.get();
        if (outside == nullptr)
            outside = e.get();
    }
    return outside;
}

const StoredCert *CertificateStore::findBySubjectPart(const char *part, const char *value) const
{
    if (part == nullptr || value == nullptr || *value == '\0')
        return nullptr;
    // Values are compared exactly, with case. For "DN" both stored forms are tried; any other part
    // goes through partOf.
    for (const auto &e : m_entries) {
        if (std::strcmp(part, "DN") == 0) {
            if (e->subjectWithNames.equals(value) || e->subjectValues.equals(value))
                return e.get();
            continue;
        }
        StringBuffer v;
        if (partOf(*e, part, v) && v.equals(value))
            return e.get();
    }
    return nullptr;
}

const StoredCert *CertificateStore::findBySerialAndIssuer(const char *serialHex, const char *issuerName) const
{
    if (serialHex == nullptr || issuerName == nullptr)
        return nullptr;
    const std::string serial = serialHex;
    for (const auto &e : m_entries) {
        // The issuer is tried as its CN, then as its DN of values, then as its DN with names,
        // which is built from the certificate only for entries whose serial matches.
        if (!serialHexMatches(e->serialHex, serial))
            continue;
        if (e->issuerCn.equals(issuerName) || e->issuerValues.equals(issuerName))
            return e.get();
        XString withNames;
        LogNull quiet;
        if (e->x509() != nullptr && e->x509()->dn_getDN(false, true, withNames, quiet) &&
            withNames.equalsUtf8(issuerName))
            return e.get();
    }
    return nullptr;
}

const StoredCert *CertificateStore::findBySubjectKeyId(const char *skiBase64, bool preferSelfSigned) const
{
    if (skiBase64 == nullptr || *skiBase64 == '\0')
        return nullptr;
    const StoredCert *any = nullptr;
    for (const auto &e : m_entries) {
        if (!e->ski.equals(skiBase64))
            continue;
        // With preferSelfSigned the first self-issued match wins and the first match of any kind
        // is the fallback; without it the first match is returned.
        if (!preferSelfSigned || e->selfIssued)
            return e.get();
        if (any == nullptr)
            any = e.get();
    }
    return any;
}

const StoredCert *CertificateStore::findByCnAndKeyId(const char *cn, const DataBuffer &keyId,
                                                     bool acceptSelfIssued) const
{
    if (cn == nullptr)
        return nullptr;
    StringBuffer wanted;
    // The raw key identifier is turned into trimmed base64, the form in which ski is stored.
    wanted.appendBase64(keyId.getData(), keyId.getSize());
    wanted.trimWhitespace();
    for (const auto &e : m_entries)
        if ((acceptSelfIssued || !e->selfIssued) && e->subjectCn.equals(cn) && e->ski.equalsSb(wanted))
            return e.get();
    return nullptr;
}

const StoredCert *CertificateStore::findIssuer(VorlaneX509 &cert, LogBase &log) const
{
    DataBuffer issuerName;
    LogNull quiet;
    if (!cert.getNameDer(false, issuerName, quiet))
        return nullptr;
    for (const auto &e : m_entries) {
        // The cheap DER name comparison comes first. When several entries share the name, the
        // first whose key verifies the signature is returned.
        if (!e->subjectName.equalsDb(issuerName) || e->x509() == nullptr)
            continue;
        LogNull attempt(log);
        if (cert.verifySignatureBy(*e->x509(), attempt))
            return e.get();
    }
    return nullptr;
}

const StoredCert *CertificateStore::findSameCert(const DataBuffer &der) const
{
    for (const auto &e : m_entries)
        if (e->der.equalsDb(der))
            return e.get();
    return nullptr;
}

const StoredCert *CertificateStore::findSameNameAndKey(const DataBuffer &subjectName, const DataBuffer &spki) const
{
    for (const auto &e : m_entries)
        if (e->subjectName.equalsDb(subjectName) && e->spki.equalsDb(spki))
            return e.get();
    return nullptr;
}

std::vector<std::shared_ptr<const CertificateStore>> openTrustedStores(LogBase &log)
{
    std::vector<std::shared_ptr<const CertificateStore>> stores;
    const struct {
        const char *name;
        bool localMachine;
    } kTrusted[] = {{"ROOT", false}, {"ROOT", true}, {"AuthRoot", false}};
    // The search order is current-user ROOT, local-machine ROOT, then current-user AuthRoot.
    // Stores that do not exist are left out.
    for (const auto &t : kTrusted)
        if (auto s = CertificateStore::open(t.name, t.localMachine, log))
            stores.push_back(std::move(s));
    return stores;
}

bool isTrustAnchor(VorlaneX509 &cert, LogBase &log)
{
    LogNull quiet;
    DataBuffer der, subjectName, spki;
    cert.getDer(der);
    // A certificate whose DER, subject name or public key info cannot be read is never an anchor.
    if (der.getSize() == 0 || !cert.getNameDer(true, subjectName, quiet) || !cert.getSpkiDer(spki, quiet))
        return false;
    for (const auto &store : openTrustedStores(log))
        if (store->findSameCert(der) != nullptr || store->findSameNameAndKey(subjectName, spki) != nullptr)
            return true;
    // Roots listed explicitly in this process count as trusted too, by the same rule.
    XString dn;
    cert.dn_getDN(true, false, dn, quiet);
    DataBuffer listed;
    bool implicitlyTrusted = false;
    // The list is searched by the subject DN of values. No hit, or an empty DER, gives false.
    if (!trustedRootsFindBySubjectDN(dn.getUtf8(), listed, implicitlyTrusted, quiet) || listed.getSize() == 0)
        return false;
    // An identical DER is enough. Otherwise the listed certificate must be parsed and have the
    // same subject name and the same public key info.
    if (listed.equalsDb(der))
        return true;
    std::unique_ptr<VorlaneX509Holder> other(VorlaneX509Holder::createFromDer(listed.getData(), listed.getSize(), quiet));
    DataBuffer listedName, listedSpki;
    return other != nullptr && other->getX509()->getNameDer(true, listedName, quiet) &&
           other->getX509()->getSpkiDer(listedSpki, quiet) && listedName.equalsDb(subjectName) &&
           listedSpki.equalsDb(spki);
}

bool trustedStoresFindBySubjectDn(const char *dnValues, DataBuffer &der, LogBase &log)
{
    if (dnValues == nullptr || *dnValues == '\0')
        return false;
    // The first entry in store search order wins. The result is whether its DER was appended.
    for (const auto &store : openTrustedStores(log))
        for (const auto &e : store->entries())
            if (e->subjectValues.equals(dnValues))
                return der.appendDb(e->der);
    return false;
}

bool storesFindPrivateKey(const DataBuffer &certDer, _voPublicKey &key, LogBase &log)
{
    LogNull quiet;
    for (bool localMachine : {false, true}) {
        auto store = CertificateStore::open("MY", localMachine, log);
        const StoredCert *hit = store != nullptr ? store->findSameCert(certDer) : nullptr;
        // A key counts only when the entry has one, it is exportable, and it loads. The current
        // user is tried before the local machine.
        if (hit != nullptr && hit->keyDer.getSize() > 0 && hit->keyExportable && key.loadAnyDer(hit->keyDer, quiet))
            return true;
    }
    return false;
}

} // namespace vorlane
