/*
 * Keeps a certificate's DER with an optional key provider and the state of its key handle.
 * fromStored or msCert_createFromDer builds the object, and attachTokenKey can later swap in a
 * token key. acquire only sets the handle flags and the key spec. The CryptoAPI and CNG acquire
 * methods reuse a handle held for use under their own interface, and otherwise call acquire again.
 * msCertGetPrivateKeyAsDER exports through cng_exportPrivateKey, decrypts the PKCS #8 blob with
 * the export password and caches the key; a refusal is remembered so that later calls fail at
 * once.
 */
#include "lib/pki/MsCertificate.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CertKeyProvider.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/MsCng.h"
#include "lib/pki/Pkcs11Session.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/Pkcs8Encryption.h"

#include <memory>
#include <mutex>
#include <string>

namespace vorlane {

namespace {

// Guards g_exportPassword, which setKeyExportPassword may change while an export reads it through
// keyExportPassword.
std::mutex g_exportPasswordLock;
std::string g_exportPassword = "Vr3Kadmq58x";

} // namespace

void setKeyExportPassword(const char *password)
{
    std::lock_guard<std::mutex> guard(g_exportPasswordLock);
    // A null password restores the default rather than leaving the setting empty.
    g_exportPassword = password != nullptr ? password : "Vr3Kadmq58x";
}

void keyExportPassword(XString &out)
{
    std::lock_guard<std::mutex> guard(g_exportPasswordLock);
    // Set before setFromUtf8, so the flag is already on when the password's bytes are written.
    out.setSecure(true);
    out.setFromUtf8(g_exportPassword.c_str());
}

// The PIN record is marked secure from construction because it holds smartcard PINs.
MsCertificate::MsCertificate() { m_pinAlreadySet.setSecure(true); }

// Drops the handle flags, wipes the cached exported key, then clears m_secureKey, the buffer that
// is passed with it to getSecData and setSecData.
MsCertificate::~MsCertificate()
{
    releasePrivateKey();
    m_cachedKey.wipe();
    m_secureKey.secureClear();
}

// Without a stored key the certificate is returned with no provider. If a stored key cannot be
// turned into a provider, null is returned and the unique_ptr frees the partly built object.
MsCertificate *MsCertificate::fromStored(const StoredCert &cert, LogBase &log, bool localMachine)
{
    auto ms = std::make_unique<MsCertificate>();
    ms->m_der.appendDb(cert.der);
    ms->m_machineKeyset = localMachine;
    if (cert.keyDer.getSize() > 0) {
        ms->m_provider = CertKeyProvider::forFileKey(cert.keyDer, cert.keyExportable, log);
        if (ms->m_provider == nullptr)
            return nullptr;
    }
    return ms.release();
}

MsCertificate *MsCertificate::msCert_createFromDer(const DataBuffer &der, LogBase &log)
{
    LogContextExitor ctx(log, "msCert_createFromDer");
    // The current-user store is searched first, then the local-machine one. A store that does not
    // open is skipped, and the store that first holds the same certificate sets m_machineKeyset.
    for (bool localMachine : {false, true}) {
        auto store = CertificateStore::open("MY", localMachine, log);
        // A hit whose key cannot be loaded yields null rather than the key-less fallback below.
        if (const StoredCert *hit = store != nullptr ? store->findSameCert(der) : nullptr)
            return fromStored(*hit, log, localMachine);
    }
    // Found in neither store, the certificate is kept with no provider, so every key query reports
    // no key.
    auto ms = std::make_unique<MsCertificate>();
    ms->m_der.appendDb(der);
    return ms.release();
}

void MsCertificate::attachTokenKey(std::shared_ptr<Pkcs11Session> session, unsigned long keyHandle, int keyType,
                                   uint32_t keyBits)
{
    // The handle flags and the PIN record belonged to the previous provider. After the reset, the
    // next pinToPresent presents any non-empty PIN.
    releasePrivateKey();
    m_provider = CertKeyProvider::forTokenKey(std::move(session), keyHandle, keyType, keyBits);
    m_pinAlreadySet.secureClear();
    m_pinRefused = false;
}

void MsCertificate::recordPin(XString &pin, bool refused)
{
    m_pinAlreadySet.copyFromXs(pin);
    m_pinRefused = refused;
}

// Example, with "1234" refused last time: pin "1234" with always set logs and returns false, while
// pin "5678" returns true. With "1234" accepted last time, pin "1234" returns false unless always
// is set.
bool MsCertificate::pinToPresent(XString &pin, bool always, LogBase &log)
{
    if (pin.isEmpty())
        return false;
    if (!m_pinAlreadySet.equalsXs(pin))
        return true;
    if (always && m_pinRefused) {
        log.logError("The smartcard PIN was refused before and is not presented again.");
        return false;
    }
    return always;
}

uint32_t MsCertificate::presentSmartCardPin(CertKeyProvider &provider, XString &pin, const char *failText,
                                            const char *numberedText, LogBase &log)
{
    const uint32_t status = provider.presentPin(pin.getUtf8(), log);
    // isPinRefusal decides whether this status counts as a refusal. Other failures are recorded as
    // not refused, so the same PIN may be presented again when always is set.
    recordPin(pin, ksp::isPinRefusal(status));
    if (status != ksp::kOk) {
        log.logError(failText);
        log.logError(numberedText);
        log.logDataHexInt("secStatus", status);
        log.logInfo("Incorrect Smartcard PIN");
    }
    return status;
}

bool MsCertificate::getDer(DataBuffer &out, LogBase *log) const
{
    // log may be null, in which case the message is skipped.
    if (m_der.getSize() == 0) {
        if (log != nullptr)
            log->logError("Failed to get DER encoded certificate: no cert context found");
        return false;
    }
    return out.appendDb(m_der);
}

bool MsCertificate::getSubjectDn(XString &out, LogBase &log)
{
    out.clear();
    // The DER is parsed anew on each call; a parse failure gives false with out left empty.
    std::unique_ptr<VorlaneX509Holder> holder(VorlaneX509Holder::createFromDer(m_der.getData(), m_der.getSize(), log));
    VorlaneX509 *x = holder != nullptr ? holder->getX509() : nullptr;
    return x != nullptr && x->dn_getDN(true, true, out, log);
}

bool MsCertificate::getKeyProviderInfo(LogBase &log)
{
    // Builds nothing. True only means both a provider and a certificate exist, which the name
    // getters require.
    if (m_provider == nullptr || m_der.getSize() == 0) {
        if (log.isVerbose())
            log.logError("No key provider info is available.");
        return false;
    }
    return true;
}

bool MsCertificate::getCspName(StringBuffer &out, LogBase &log)
{
    out.clear();
    return getKeyProviderInfo(log) && out.append(m_provider->providerName());
}

bool MsCertificate::getKeyContainerName(StringBuffer &out, LogBase &log)
{
    out.clear();
    if (!getKeyProviderInfo(log))
        return false;
    // The container name is the SHA-1 of the DER, 20 bytes as 40 hex digits. cng_exportPrivateKey
    // finds the store entry by comparing the same hash case-insensitively.
    unsigned char digest[20];
    _voHash::hashToBytes(m_der.getData(), m_der.getSize(), _voHash::kSha1, digest);
    return DataBuffer::appendBytesAsHex(digest, sizeof digest, false, out);
}

bool MsCertificate::acquire(bool forUse, bool cng, uint32_t &keySpec, LogBase &log)
{
    // Zeroed first, so every failure path reports key spec 0.
    keySpec = 0;
    if (m_der.getSize() == 0) {
        if (log.isVerbose())
            log.logError("No cert context is available.");
        return false;
    }
    // The legacy interface reaches RSA keys only.
    if (m_provider == nullptr || (!cng && m_provider->keyType() != CertKeyProvider::kKeyRsa)) {
        log.logDataHexInt("WindowsErrorCode", ksp::kNteBadKeyset);
        log.logError("CryptAcquireCertificatePrivateKey failed.");
        return false;
    }
    // forUse false marks the handle as acquired silently, which makes both acquire methods below
    // acquire again rather than reuse it.
    m_handleHeld = true;
    m_acquiredSilently = !forUse;
    m_isCng = cng;
    // The legacy interface always gets kAtKeyExchange and never kAtSignature.
    m_keySpec = cng ? kCertNcryptKeySpec : kAtKeyExchange;
    keySpec = m_keySpec;
    return true;
}

CertKeyProvider *MsCertificate::msCapiAcquireCertPrivateKey(uint32_t &keySpec, LogBase &log)
{
    LogContextExitor ctx(log, "msCapiAcquireCertPrivateKey");
    // A handle is reused only if it was acquired for use and under this interface. Otherwise
    // acquire runs again and switches m_isCng to false.
    if (m_handleHeld && !m_acquiredSilently && !m_isCng) {
        keySpec = m_keySpec;
        return m_provider.get();
    }
    return acquire(true, false, keySpec, log) ? m_provider.get() : nullptr;
}

CertKeyProvider *MsCertificate::msCngAcquireCertPrivateKey(uint32_t &keySpec, LogBase &log)
{
    LogContextExitor ctx(log, "msCngAcquireCertPrivateKey");
    // The same reuse rule as the CryptoAPI path, but with m_isCng required to be true.
    if (m_handleHeld && !m_acquiredSilently && m_isCng) {
        keySpec = m_keySpec;
        return m_provider.get();
    }
    return acquire(true, true, keySpec, log) ? m_provider.get() : nullptr;
}

// verifyContext is not consulted. The returned provider is owned by this object and stays valid
// until the object is destroyed or attachTokenKey replaces it.
CertKeyProvider *MsCertificate::getCryptoSP(bool /*verifyContext*/, LogBase &log)
{
    LogContextExitor ctx(log, "getCryptoSP");
    if (!getKeyProviderInfo(log)) {
        log.logError("Unable to get the key provider info.");
        return nullptr;
    }
    return m_provider.get();
}

void MsCertificate::msCngReleasePrivateKeyContext(LogBase &) { releasePrivateKey(); }

// Only the handle flags are reset; the provider, the cached key and the PIN record stay.
void MsCertificate::releasePrivateKey()
{
    m_handleHeld = false;
    m_acquiredSilently = false;
    m_isCng = false;
    m_keySpec = 0;
}

bool MsCertificate::msHasPrivateKey(bool silent, LogBase &log)
{
    LogContextExitor ctx(log, "msHasPrivateKey");
    // A cached export or a held handle already proves a key exists, so the provider is not
    // consulted.
    if (!m_cachedKey.isEmpty() || m_handleHeld)
        return true;
    if (log.isVerbose())
        log.logInfo("Checking for private key via Crypto API...");
    if (m_provider == nullptr)
        return false;
    uint32_t spec = 0;
    // Keys are reached through the key storage interface by preference, as on the platform.
    if (!acquire(!silent, true, spec, log))
        return false;
    if (log.isVerbose())
        log.logInfo("Acquired cert private key.");
    return true;
}

bool MsCertificate::msCertGetPrivateKeyAsDER(bool doNotExport, DataBuffer &out, bool &nonExportable, LogBase &log)
{
    LogContextExitor ctx(log, "msCertGetPrivateKeyAsDER");
    out.setSecure(true);
    out.secureClear();
    nonExportable = false;
    // m_secureKey must be the same buffer that setSecData was given when the key was cached.
    if (!m_cachedKey.isEmpty())
        return m_cachedKey.getSecData(m_secureKey, out, log);
    if (m_exportAttempted && m_exportRefused) {
        nonExportable = true;
        return false;
    }
    if (m_der.getSize() == 0) {
        log.logError("No certificate context");
        return false;
    }
    if (m_provider == nullptr) {
        if (!doNotExport)
            log.logInfo("(Informational) There is no key provider info (and therefore no private key is available).");
        return false;
    }
    uint32_t spec = 0;
    // A held handle of either interface is enough; otherwise a silent CNG acquire is made.
    if (!m_handleHeld && !acquire(false, true, spec, log)) {
        if (log.isVerbose())
            log.logInfo("Unable to acquire private key.");
        return false;
    }
    // Stops only once a key is known to exist; the caller gets false with nonExportable still
    // false.
    if (doNotExport) {
        if (log.isVerbose())
            log.logInfo("Skipping private key access to avoid chance of interactive security dialog from appearing...");
        return false;
    }
    if (log.isVerbose())
        log.logInfo("Acquired private key info. (this is not the same as exporting the private key)");

    StringBuffer container;
    getKeyContainerName(container, log);
    XString keyName, providerName;
    keyName.setFromSbUtf8(container);
    providerName.setFromUtf8(m_provider->providerName());
    XString password;
    // Read once, so the same value encrypts the blob in cng_exportPrivateKey and decrypts it in
    // pkcs8DecryptKey even if setKeyExportPassword runs in between.
    keyExportPassword(password);
    DataBuffer blob;
    blob.setSecure(true);
    int failPoint = 0;
    uint32_t status = 0;
    bool refused = false;
    bool ok = cng_exportPrivateKey(keyName, providerName, m_machineKeyset, false, password, blob, refused, failPoint,
                                   status, log);
    if (!ok) {
        log.logDataInt("failPoint", failPoint);
        log.logDataHexInt("secStatus", status);
        log.logError("(warning) Cannot export private key to PKCS8 via CNG.");
        // Any export failure, not just a policy refusal, is counted as refused, so this object
        // does not attempt the export again.
        refused = true;
    } else {
        LogNull quiet;
        uint32_t consumed = 0;
        // Parse messages go to a null log, so only the failure below is reported.
        Asn1 *root = DecodeToAsn(blob.getData(), blob.getSize(), consumed, quiet);
        if (root == nullptr) {
            log.logError("(error) Unable to parse PCKS8 exported via CNG.");
            ok = false;
        } else {
            int32_t exitPoint = 0;
            ok = pkcs8DecryptKey(*root, password, false, out, exitPoint, log);
            if (!ok)
                log.logDataInt("failPoint", exitPoint);
            root->decRefCount();
        }
    }
    // Also set after a parse or decrypt failure. refused stays false then, so a later call tries
    // the export again.
    m_exportAttempted = true;
    m_exportRefused = refused;
    nonExportable = refused;
    // A successful export is cached so that later calls skip the provider; the return value is
    // setSecData's.
    if (ok && out.getSize() > 0)
        return m_cachedKey.setSecData(m_secureKey, out.getData(), out.getSize(), log);
    out.secureClear();
    log.logError("MsGetCertPrivateKeyAsDer failed.");
    return false;
}

} // namespace vorlane
