/*
 * Wraps one parsed X.509 certificate and answers questions about its encodings, names, extensions
 * and public key; every accessor takes the object's own lock and returns false or null when the
 * validity marker is off or nothing has been loaded. The private key can be held in memory
 * (m_privateKey), reached through a PKCS#11 session and key handle, or left to the platform
 * certificate context (MsCertificate), which is built lazily from the DER. setPkcs11Session and
 * clearPkcs11Session keep that context in step with the token link, attaching or discarding the
 * token key. A certificate must first be filled by loadDer or createFromX509, since every getter
 * goes through getX509. Methods such as getMsCertificate and certGetPrivateKeyAsDER take the lock
 * again while already holding it, so the lock is re-entrant.
 */
#include "lib/pki/Certificate.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/MsCertificate.h"
#include "lib/pki/Pkcs11Session.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pubkey/Asn1.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace vorlane {

Certificate::Certificate() = default;

// clearPkcs11Session runs before m_msCert is deleted; when a session was linked it has already
// deleted and nulled the context, so the delete below then sees null. The PIN and key are wiped,
// and zeroing m_validity clears the marker that isValidCert tests.
Certificate::~Certificate()
{
    delete m_x509;
    m_x509 = nullptr;
    clearPkcs11Session();
    delete m_msCert;
    m_msCert = nullptr;
    m_privateKey.clearKey();
    m_smartCardPin.secureClear();
    m_validity = 0;
}

Certificate *Certificate::createNew()
{
    // The constructor is private, so this is how a bare certificate is made; allocation failure
    // gives null instead of an exception.
    auto *cert = new (std::nothrow) Certificate();
    if (cert == nullptr)
        return nullptr;
    return cert;
}

Certificate *Certificate::createFromX509(VorlaneX509 *x509, LogBase &log)
{
    if (x509 == nullptr)
        return nullptr;
    Certificate *cert = createNew();
    if (cert == nullptr)
        return nullptr;
    // If the holder cannot be made, the certificate still has count 0 and is deleted directly.
    cert->m_x509 = VorlaneX509Holder::createFromX509(x509, log);
    if (cert->m_x509 == nullptr) {
        delete cert;
        return nullptr;
    }
    // The one reference that sets this factory apart from createNew.
    cert->incRefCount();
    return cert;
}

bool Certificate::loadDer(const unsigned char *bytes, uint32_t n, X509DerSink *sink, LogBase &log)
{
    CritSecExitor guard(this);
    if (!isValidCert() || bytes == nullptr || n == 0)
        return false;
    VorlaneX509 *x509 = VorlaneX509::create();
    if (x509 == nullptr)
        return false;
    // On a parse failure only the new object is released; any previously loaded certificate stays
    // in place.
    if (!x509->loadX509DerAlt(bytes, n, sink, log)) {
        x509->decRefCount();
        return false;
    }
    // The old holder is dropped only after the new parse succeeded. If creating the new holder
    // then fails, m_x509 stays null and the certificate is left empty.
    delete m_x509;
    m_x509 = VorlaneX509Holder::createFromX509(x509, log);
    // The holder has its own reference, so the one from create() is given back here.
    x509->decRefCount();
    return m_x509 != nullptr;
}

// ---- encodings ----

bool Certificate::getDer(DataBuffer &out)
{
    CritSecExitor guard(this);
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    if (x509 == nullptr)
        return false;
    // Encoding into a local buffer first means out is appended to only when there is a non-empty
    // DER; existing content of out is kept.
    DataBuffer der;
    x509->getDer(der);
    return der.getSize() > 0 && out.appendDb(der);
}

bool Certificate::getEncodedBase64(StringBuffer &out)
{
    DataBuffer der;
    if (!getDer(der))
        return false;
    ContentCoding coding;
    // 64-character lines, the usual PEM width.
    coding.setLineLength(64);
    return coding.encodeBase64(der.getData(), der.getSize(), out);
}

bool Certificate::getPem(StringBuffer &out)
{
    DataBuffer der;
    if (!getDer(der))
        return false;
    // Appends to what out already holds, so several PEM blocks can be concatenated; a CRLF is
    // inserted when the earlier text does not already end with one.
    if (out.getSize() > 0 && !out.endsWith("\r\n"))
        out.append("\r\n");
    out.append("-----BEGIN CERTIFICATE-----\r\n");
    StringBuffer body;
    ContentCoding coding;
    coding.setLineLength(64);
    coding.encodeBase64(der.getData(), der.getSize(), body);
    // Keeps the END marker on its own line.
    if (!body.endsWith("\r\n"))
        body.append("\r\n");
    out.appendSb(body);
    out.append("-----END CERTIFICATE-----\r\n");
    return true;
}

// ---- names and identity ----

bool Certificate::getSubjectDN(XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    // The first flag selects subject (true) or issuer (false); the second is false only in the
    // Values variants.
    return x509 != nullptr && x509->dn_getDN(true, true, out, log);
}

bool Certificate::getIssuerDN(XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->dn_getDN(false, true, out, log);
}

bool Certificate::getSubjectDnValues(XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->dn_getDN(true, false, out, log);
}

bool Certificate::getIssuerDnValues(XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->dn_getDN(false, false, out, log);
}

namespace {

// The OID of a short attribute name; null for any other text (taken as an OID itself).
const char *namePartOid(const char *name, bool subject)
{
    // Names are matched case-sensitively; S and ST both give the state OID.
    static const struct {
        const char *name;
        const char *oid;
    } kParts[] = {{"CN", "2.5.4.3"},  {"C", "2.5.4.6"},  {"L", "2.5.4.7"},
                  {"O", "2.5.4.10"},  {"OU", "2.5.4.11"}, {"S", "2.5.4.8"},
                  {"ST", "2.5.4.8"},  {"E", "1.2.840.113549.1.9.1"}};
    for (const auto &p : kParts)
        if (std::strcmp(name, p.name) == 0)
            return p.oid;
    // SERIALNUMBER is mapped only for the subject; for the issuer it falls through and is looked
    // up as if it were an OID.
    if (subject && std::strcmp(name, "SERIALNUMBER") == 0)
        return "2.5.4.5";
    return nullptr;
}

bool namePart(VorlaneX509 *x509, bool subject, const char *name, XString &out, LogBase &log)
{
    out.clear();
    if (x509 == nullptr || name == nullptr)
        return false;
    const char *oid = namePartOid(name, subject);
    if (oid != nullptr)
        return subject ? x509->getSubjectPartByOid(oid, out, log) : x509->getIssuerPartByOid(oid, out, log);
    const bool found = subject ? x509->getSubjectPartByOid(name, out, log) : x509->getIssuerPartByOid(name, out, log);
    if (!found) {
        log.logError(subject ? "Unrecognized certificate subject part" : "Unrecognized certificate issuer part");
        log.logData("part", name);
    }
    return found;
}

} // namespace

bool Certificate::getSubjectPart(const char *name, XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    // The lock is held across the lookup so the holder cannot be replaced by loadDer in the
    // meantime.
    return isValidCert() && namePart(getX509(), true, name, out, log);
}

bool Certificate::getIssuerPart(const char *name, XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    return isValidCert() && namePart(getX509(), false, name, out, log);
}

bool Certificate::getSerialNumber(XString &out)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->getSerialNumber(out);
}

bool Certificate::getEmailAddress(XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->getEmailAddress(out, log);
}

bool Certificate::getRfc822Name(XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->getRfc822Name(out, log);
}

bool Certificate::getSubjectKeyIdentifier(StringBuffer &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->getSubjectKeyIdentifier(out, log);
}

// The identifier arrives as base64; it is trimmed and decoded into bytes, and text, when given,
// receives the trimmed base64.
bool Certificate::getAuthorityKeyId(DataBuffer &bytes, StringBuffer *text, LogBase &log)
{
    CritSecExitor guard(this);
    bytes.clear();
    if (text != nullptr)
        text->clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    StringBuffer base64;
    if (x509 == nullptr || !x509->getAuthorityKeyIdentifier(base64, log))
        return false;
    base64.trimWhitespace();
    ContentCoding::decodeBase64ToDb(base64.getString(), base64.getSize(), bytes);
    if (text != nullptr)
        text->appendSb(base64);
    // Success means the decoded identifier is non-empty.
    return bytes.getSize() > 0;
}

uint32_t Certificate::getIntendedKeyUsage(LogBase &log)
{
    CritSecExitor guard(this);
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    DataBuffer der;
    // Requires a BIT STRING of at least four bytes; an absent extension and a first usage octet of
    // zero both give 0.
    if (x509 == nullptr || !x509->getExtensionDer("2.5.29.15", der) || der.getSize() < 4 || der.getData()[0] != 0x03)
        return 0;
    // BIT STRING: tag, length, unused-bit count, then the first octet of the usage bits.
    const uint32_t usage = der.getData()[3];
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", usage);
    log.logData("intendedKeyUsage", hex);
    return usage;
}

bool Certificate::getExtensionDer(const char *oid, DataBuffer &out)
{
    CritSecExitor guard(this);
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->getExtensionDer(oid, out);
}

Asn1 *Certificate::getIssuerNameAsn(LogBase &log)
{
    CritSecExitor guard(this);
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    DataBuffer der;
    if (x509 == nullptr || !x509->getNameDer(false, der, log))
        return nullptr;
    uint32_t consumed = 0;
    // The issuer Name DER is decoded into an ASN.1 tree; null when decoding fails.
    return DecodeToAsn(der.getData(), der.getSize(), consumed, log);
}

bool Certificate::isSelfIssued(LogBase &log)
{
    CritSecExitor guard(this);
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    return x509 != nullptr && x509->isIssuerSelf(log);
}

// ---- public key ----

bool Certificate::getPublicKeyDer(DataBuffer &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    VorlaneX509 *x509 = isValidCert() ? getX509() : nullptr;
    // An empty SPKI counts as failure.
    return x509 != nullptr && x509->getSpkiDer(out, log) && out.getSize() > 0;
}

bool Certificate::getCertPublicKey(_voPublicKey &key, LogBase &log)
{
    LogContextExitor ctx(log, "getCertPublicKey");
    DataBuffer spki;
    if (!getPublicKeyDer(spki, log)) {
        log.logError("Unable to get certificate's public key DER.");
        return false;
    }
    if (!key.loadAnyDer(spki, log)) {
        log.logError("Unable to load public key DER.");
        return false;
    }
    return true;
}

int Certificate::getPublicKeyAndType(uint32_t &bits, _voPublicKey &key, LogBase &log)
{
    // bits is reset first so that every failure leaves it at 0.
    bits = 0;
    if (!getCertPublicKey(key, log))
        return 0;
    // The key type is tested in a fixed order and the first match wins; any other type gives 0
    // while bits still holds the key size.
    bits = key.getBitLength();
    if (key.isRsa())
        return _voPublicKey::kRsa;
    if (key.isEcc())
        return _voPublicKey::kEcc;
    if (key.isDsa())
        return _voPublicKey::kDsa;
    if (key.isEd25519())
        return _voPublicKey::kEd25519;
    return 0;
}

int Certificate::getCertKeyType(uint32_t &bits, LogBase &log)
{
    _voPublicKey key;
    return getPublicKeyAndType(bits, key, log);
}

// Gives the base64 of the key's public parts for any key type, not just RSA; createFromPemMultiple
// compares these strings to pair private keys with certificates.
bool Certificate::getKeyModulus(StringBuffer &out, LogBase &log)
{
    out.clear();
    _voPublicKey key;
    return getCertPublicKey(key, log) && key.getPublicPartsBase64(out) && out.getSize() > 0;
}

bool Certificate::verifyIssuedBy(Certificate &issuer, LogBase &log)
{
    VorlaneX509 *self = isValidCert() ? getX509() : nullptr;
    VorlaneX509 *signer = issuer.isValidCert() ? issuer.getX509() : nullptr;
    // Both certificates must be valid and loaded; the check is this certificate's signature
    // against the signer's key.
    return self != nullptr && signer != nullptr && self->verifySignatureBy(*signer, log);
}

// ---- private key ----

bool Certificate::getPrivateKeyDer(DataBuffer &out, LogBase &log)
{
    CritSecExitor guard(this);
    // The buffer is marked secure and wiped before any check, so every failure leaves it empty.
    out.setSecure(true);
    out.secureClear();
    if (!isValidCert() || !m_privateKey.isPrivate())
        return false;
    return m_privateKey.toPrivKeyDer(true, out, log) && out.getSize() > 0;
}

// The key is sought in a fixed order: the in-memory key, then a linked PKCS#11 key, then the
// platform context. Only the last can fill m_privateKey for later calls.
bool Certificate::certGetPrivateKeyAsDER(DataBuffer &out, bool &onToken, LogBase &log)
{
    LogContextExitor ctx(log, "certGetPrivateKeyAsDER");
    onToken = false;
    if (getPrivateKeyDer(out, log)) {
        if (log.isVerbose())
            log.logDataBool("status", true);
        return true;
    }
    CritSecExitor guard(this);
    // A token key is never exported; the caller gets false with onToken set and uses the session
    // instead.
    if (hasPkcs11Key()) {
        log.logInfo("Will use the existing PKCS11 session for private key operations.");
        onToken = true;
        return false;
    }
    if (log.isVerbose())
        log.logInfo("Checking via Crypto API for a private key...");
    MsCertificate *ms = getMsCertificate(log);
    if (ms == nullptr) {
        log.logError("Failed to get as MsCertificate.");
        return false;
    }
    DataBuffer der;
    der.setSecure(true);
    bool nonExportable = false;
    // The platform reports whether the key is non-exportable, and that flag becomes onToken. The
    // "No private key" error is logged only when the key was not merely non-exportable.
    const bool ok = ms->msCertGetPrivateKeyAsDER(false, der, nonExportable, log);
    onToken = nonExportable;
    _voPublicKey key;
    if (!ok || !key.loadAnyDer(der, log) || !setPrivateKey(key, log)) {
        if (!nonExportable)
            log.logError("No private key available.");
        return false;
    }
    if (log.isVerbose())
        log.logDataBool("status", true);
    // After setPrivateKey succeeded the key is in memory, so this second call takes the first path
    // and re-encodes it.
    return getPrivateKeyDer(out, log);
}

bool Certificate::hasPrivateKey(bool tryStores, LogBase &log)
{
    {
        // The inner scope releases the lock before the store lookups; getDer and setPrivateKey
        // take it again themselves.
        CritSecExitor guard(this);
        if (!isValidCert())
            return false;
        if (m_privateKey.isPrivate())
            return true;
        if (m_pkcs11 != nullptr) {
            if (log.isVerbose())
                log.logInfo("This certificate is on a smart card or USB token and accessed via PKCS11.");
            // A session without a key handle returns false here, without trying the stores.
            if (m_pkcs11KeyHandle == 0)
                return false;
            if (log.isVerbose())
                log.logInfo("Private key is available on smart card or USB token via PKCS11.");
            return true;
        }
    }
    if (!tryStores)
        return false;
    DataBuffer der;
    _voPublicKey stored;
    // A key found in a store by this certificate's DER is cached through setPrivateKey, so later
    // calls return at the in-memory check.
    if (getDer(der) && SystemCerts::findStoredPrivateKey(der, stored, log) && setPrivateKey(stored, log))
        return true;
    // A key the store does not hand out is still usable where it is.
    CritSecExitor guard(this);
    MsCertificate *ms = getMsCertificate(log);
    return ms != nullptr && ms->msHasPrivateKey(true, log);
}

void Certificate::setSmartCardPin(const char *pinUtf8)
{
    CritSecExitor guard(this);
    // The old PIN is wiped before the buffer is reused; a null PIN leaves it empty, which
    // getSmartCardPin reports as false.
    m_smartCardPin.secureClear();
    m_smartCardPin.setSecure(true);
    if (pinUtf8 != nullptr)
        m_smartCardPin.append(pinUtf8);
}

MsCertificate *Certificate::getMsCertificate(LogBase &log)
{
    CritSecExitor guard(this);
    return buildMsCertContext(log) ? m_msCert : nullptr;
}

bool Certificate::buildMsCertContext(LogBase &log)
{
    CritSecExitor guard(this);
    // The context is built once and cached; later calls return it unchanged.
    if (m_msCert != nullptr)
        return true;
    LogContextExitor ctx(log, "buildMsCertContext");
    DataBuffer der;
    if (!getDer(der))
        return false;
    m_msCert = MsCertificate::msCert_createFromDer(der, log);
    // A context built after a token link receives the token key here; setPkcs11Session covers the
    // opposite order.
    if (m_msCert != nullptr && hasPkcs11Key())
        m_msCert->attachTokenKey(m_pkcs11, m_pkcs11KeyHandle, m_pkcs11KeyType, m_pkcs11KeyBits);
    return m_msCert != nullptr;
}

void Certificate::setPkcs11Session(std::shared_ptr<Pkcs11Session> session, unsigned long keyHandle, int keyType,
                                   uint32_t keyBits)
{
    CritSecExitor guard(this);
    m_pkcs11 = std::move(session);
    // The handle is forced to 0 without a session, so hasPkcs11Key stays false.
    m_pkcs11KeyHandle = m_pkcs11 != nullptr ? keyHandle : 0;
    m_pkcs11KeyType = keyType;
    m_pkcs11KeyBits = keyBits;
    // An existing context receives the new token key at once.
    if (m_msCert != nullptr && hasPkcs11Key())
        m_msCert->attachTokenKey(m_pkcs11, m_pkcs11KeyHandle, m_pkcs11KeyType, m_pkcs11KeyBits);
}

bool Certificate::linkPkcs11Key(std::shared_ptr<Pkcs11Session> session, const char *keyLabel, LogBase &log)
{
    LogContextExitor ctx(log, "linkPkcs11Key");
    if (session == nullptr)
        return false;
    unsigned long handle = 0;
    int keyType = 0;
    if (!session->findPrivateKey(keyLabel, handle, keyType, log))
        return false;
    uint32_t bits = 0;
    // bits comes from the certificate's public key and stays 0 when that key cannot be read.
    getCertKeyType(bits, log);
    // The session is moved only after the lookup, since findPrivateKey was called through it.
    setPkcs11Session(std::move(session), handle, keyType, bits);
    return true;
}

void Certificate::clearPkcs11Session()
{
    CritSecExitor guard(this);
    // The context is discarded only when a session was linked; buildMsCertContext recreates it
    // from the DER on demand.
    if (m_pkcs11 != nullptr && m_msCert != nullptr) {
        // Its key was the token's; a new context is built on demand.
        delete m_msCert;
        m_msCert = nullptr;
    }
    m_pkcs11.reset();
    m_pkcs11KeyHandle = 0;
    m_pkcs11KeyType = 0;
    m_pkcs11KeyBits = 0;
}

bool Certificate::setPrivateKey(const _voPublicKey &key, LogBase &log)
{
    CritSecExitor guard(this);
    if (!isValidCert())
        return false;
    // The old key is cleared before the new one is checked, so passing an empty key removes any
    // existing key and returns false.
    m_privateKey.clearKey();
    if (key.isEmpty())
        return false;
    return m_privateKey.copyFrom(key, log);
}

bool Certificate::getSmartCardPin(XString &out)
{
    CritSecExitor guard(this);
    out.clear();
    // False for an empty PIN.
    return isValidCert() && m_smartCardPin.getSize() > 0 && out.setFromSbUtf8(m_smartCardPin);
}

} // namespace vorlane
