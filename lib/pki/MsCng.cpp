/*
 * Carries out signing, decryption and key export against the key providers that MsCertificate
 * holds. Signing and decryption follow one sequence: check the key with msHasPrivateKey, acquire a
 * CNG handle, present the smartcard PIN only when pinToPresent allows it, call the provider, then
 * turn a failed status into log hints. msCngSignWithCert wraps the inner sign in retries that
 * depend on the outcome flags in SignAttempt. cng_exportPrivateKey finds a folder-store entry by
 * the SHA-1 hex of its certificate, checks its export policy and re-encrypts the key as PKCS #8
 * under the given password.
 */
#include "lib/pki/MsCng.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CertKeyProvider.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/MsCertificate.h"
#include "lib/pubkey/Pkcs1Encoding.h"
#include "lib/pubkey/Pkcs8Encryption.h"
#include "lib/pubkey/PublicKey.h"

#include <cstring>

namespace vorlane {

namespace {

// Export policy bits. A folder key marked exportable gets both bits; every other key gets none.
constexpr uint32_t kExportAllowed = 0x1;
constexpr uint32_t kExportPlaintextAllowed = 0x2;

void logCngKeySpec(uint32_t keySpec, LogBase &log)
{
    log.logDataHexInt("dwKeySpec", keySpec);
    // Any spec other than the two named values is logged as AT_KEYEXCHANGE.
    log.logInfo(keySpec == MsCertificate::kCertNcryptKeySpec ? "key is CERT_NCRYPT_KEY_SPEC"
                : keySpec == MsCertificate::kAtSignature   ? "key is AT_SIGNATURE"
                                                           : "key is AT_KEYEXCHANGE");
}

void logFailHints(uint32_t status, LogBase &log)
{
    // Only NTE_FAIL gets a hint, but every status is logged in hex.
    if (status == ksp::kNteFail)
        log.logError("NTE_FAIL - If this is a smartcard, check to see if it is expired.");
    log.logDataHexInt("secStatus", status);
}

// Logs subject, container name and provider name before a key operation. A getter that fails
// leaves its value empty in the log instead of stopping the caller.
void logCertFacts(MsCertificate &ms, LogBase &log)
{
    XString dn;
    ms.getSubjectDn(dn, log);
    log.logDataXs("subjectDN", dn);
    StringBuffer container, csp;
    ms.getKeyContainerName(container, log);
    ms.getCspName(csp, log);
    log.logDataSb("keyContainerName", container);
    log.logDataSb("cspName", csp);
    log.logDataBool("silent", false);
}

// Set by one msCngSignInner call and read by msCngSignWithCert to choose its retry: smartCardError
// after SCARD_E_UNEXPECTED, pinRefused when the PIN was refused now or before.
struct SignAttempt {
    bool smartCardError = false;
    bool pinRefused = false;
};

} // namespace

// Always true here, so the callers' unavailable branches are never taken.
bool loadNcrypt(LogBase &) { return true; }

const char *cngHashName(int hashId)
{
    // Ids not listed, SHA-1 included, fall to the default "SHA1".
    switch (hashId) {
    case _voHash::kSha384: return "SHA384";
    case _voHash::kSha512: return "SHA512";
    case _voHash::kMd2: return "MD2";
    case _voHash::kMd5: return "MD5";
    case _voHash::kSha256: return "SHA256";
    case _voHash::kMd4: return "MD4";
    default: return "SHA1";
    }
}

bool msCngListStorageProviders(ExtPtrArraySb &out, LogBase &log)
{
    LogContextExitor ctx(log, "msCngListStorageProviders");
    // The list is fixed (folder provider, then token provider), so the result is always true.
    for (const char *name : {kFolderKeyProviderName, kTokenKeyProviderName}) {
        out.appendString(name);
        if (log.isVerbose())
            log.logData("providerName", name);
    }
    return true;
}

namespace {

// releaseFirst drops the held handle before the acquire, so the retry gets a fresh one. Without
// it, a handle held for CNG use is reused.
bool msCngSignInner(Certificate &cert, bool isRsa, bool usePss, int hashId, uint32_t modulusBits,
                    const unsigned char *hash, uint32_t hashLen, bool releaseFirst, DataBuffer &sig,
                    SignAttempt &attempt, LogBase &log)
{
    LogContextExitor ctx(log, "msCngSignWithCert_inner");
    sig.clear();
    MsCertificate *ms = cert.getMsCertificate(log);
    if (ms == nullptr) {
        log.logError("Failed to get MS Certificate.");
        return false;
    }
    logCertFacts(*ms, log);
    StringBuffer hashName;
    _voHash::hashNameFromId(hashId, hashName);
    log.logDataSb("hashAlg", hashName);
    if (log.isVerbose()) {
        log.logDataBool("isRsa", isRsa);
        log.logDataBool("pss", usePss);
    }
    // msHasPrivateKey(false) acquires a CNG handle for use, so the acquire below normally reuses
    // it.
    if (!ms->msHasPrivateKey(false, log)) {
        log.logError("MS cert has no private key.");
        return false;
    }
    if (releaseFirst)
        ms->msCngReleasePrivateKeyContext(log);
    // Every key of this platform is reached through the key storage interface, also one the
    // legacy interface holds (which could not sign PSS or ECDSA).
    uint32_t keySpec = 0;
    CertKeyProvider *provider = ms->msCngAcquireCertPrivateKey(keySpec, log);
    if (provider == nullptr)
        return false;
    log.logInfo("Acquired CNG private key.");
    logCngKeySpec(keySpec, log);

    XString pin;
    pin.setSecure(true);
    cert.getSmartCardPin(pin);
    uint32_t pinStatus = ksp::kOk;
    // AlwaysSetCardPin makes an unchanged PIN be sent again unless it was refused. For example, a
    // PIN accepted on the last call is not sent again without the option, and is sent with it.
    if (ms->pinToPresent(pin, log.hasOption("AlwaysSetCardPin"), log)) {
        LogContextExitor pinCtx(log, "setSmartCardPin4");
        log.logInfo("setting smart card pin... (4)");
        pinStatus = ms->presentSmartCardPin(*provider, pin, "msCngSign.NCryptSetProperty failed.",
                                            "Failed to set the smartcard PIN. (1)", log);
    } else if (ms->pinRefused() && ms->pinAlreadySet().equalsXs(pin)) {
        // The same PIN was refused earlier and is not resent. A wrong-PIN status takes the
        // provider's place, so the check below ends the attempt.
        pinStatus = ksp::kScardWWrongChv;
    }
    // Only refusals stop here; other PIN failures go on to sign, and the sign status decides.
    if (ksp::isPinRefusal(pinStatus)) {
        // The key cannot be used with this PIN; trying to sign would only be refused.
        attempt.pinRefused = true;
        return false;
    }

    KeySignPadding padding = KeySignPadding::Plain;
    uint32_t saltLen = 0;
    if (isRsa && usePss) {
        log.logInfo("Using RSA PSS padding.");
        padding = KeySignPadding::Pss;
        // modulusBits 0 means the caller gave no size, so the provider's key size is used for the
        // largest salt.
        saltLen = Pkcs1Encoding::pssMaxSaltLength(hashId, modulusBits != 0 ? modulusBits : provider->keyBits());
    } else if (isRsa) {
        log.logInfo("Using RSA PCKS1 padding.");
        // hashId 0 selects the raw PKCS #1 mode. Non-RSA keys keep Plain padding with saltLen 0.
        padding = hashId == 0 ? KeySignPadding::Pkcs1Raw : KeySignPadding::Pkcs1;
    }
    const uint32_t status = provider->signHash(hashId, hash, hashLen, padding, saltLen, sig, log);
    if (status == ksp::kOk)
        return true;
    sig.clear();
    // Only SCARD_E_UNEXPECTED leads to the retry with a released handle.
    if (status == ksp::kScardEUnexpected)
        attempt.smartCardError = true;
    log.logError("msCngSign.NCryptSignHash failed..");
    log.logError("Failed to sign.");
    if (status == ksp::kNteNotSupported)
        log.logError("NTE_NOT_SUPPORTED - The requested operation is not supported.");
    if (status == ksp::kScardWSecurityViolation)
        log.logError("Did you forget to set the smartcard PIN?");
    logFailHints(status, log);
    // The provider names are listed with verbose forced on so they reach the log, then the
    // caller's setting is restored.
    ExtPtrArraySb providers;
    const bool wasVerbose = log.isVerbose();
    log.setVerbose(true);
    msCngListStorageProviders(providers, log);
    log.setVerbose(wasVerbose);
    return false;
}

} // namespace

// Each step runs only if the ones before failed: a normal sign, the same sign with the handle
// released after an unexpected smartcard error, then for RSA-PSS a PKCS #1 sign and its
// released-handle repeat. A refused PIN ends the call at any step.
bool Certificate::msCngSignWithCert(bool isRsa, bool usePss, int hashId, uint32_t modulusBits,
                                    const unsigned char *hash, uint32_t hashLen, DataBuffer &sig, LogBase &log)
{
    LogContextExitor ctx(log, "msCngSignWithCert");
    // Held for the whole call, retries included.
    CritSecExitor guard(this);
    if (!isValidCert() || hash == nullptr || hashLen == 0)
        return false;
    SignAttempt a;
    if (msCngSignInner(*this, isRsa, usePss, hashId, modulusBits, hash, hashLen, false, sig, a, log))
        return true;
    if (a.pinRefused)
        return false;
    if (a.smartCardError &&
        msCngSignInner(*this, isRsa, usePss, hashId, modulusBits, hash, hashLen, true, sig, a, log))
        return true;
    if (a.pinRefused || !isRsa || !usePss)
        return false;
    log.logInfo("Retry without PSS.");
    // Cleared so that only the non-PSS attempt's own smartcard error decides the last retry.
    a.smartCardError = false;
    if (msCngSignInner(*this, isRsa, false, hashId, modulusBits, hash, hashLen, false, sig, a, log))
        return true;
    return !a.pinRefused && a.smartCardError &&
           msCngSignInner(*this, isRsa, false, hashId, modulusBits, hash, hashLen, true, sig, a, log);
}

bool msCngDecryptWithMsCert(MsCertificate *ms, const unsigned char *encrypted, uint32_t length,
                            const unsigned char *label, uint32_t labelLength, int hashId, int padding, XString &pin,
                            bool stopOnPinFailure, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "msCngDecryptWithMsCert");
    out.setSecure(true);
    out.secureClear();
    if (ms == nullptr) {
        log.logError("MsCertificate is null.");
        return false;
    }
    if (!loadNcrypt(log)) {
        log.logError("No MS CNG available...");
        return false;
    }
    logCertFacts(*ms, log);
    if (!ms->msHasPrivateKey(false, log)) {
        log.logError("MS cert has no private key.");
        return false;
    }
    uint32_t keySpec = 0;
    CertKeyProvider *provider = ms->msCngAcquireCertPrivateKey(keySpec, log);
    if (provider == nullptr)
        return false;
    logCngKeySpec(keySpec, log);
    uint32_t pinStatus = ksp::kOk;
    // Unlike signing, there is no option here to resend an unchanged PIN.
    if (ms->pinToPresent(pin, false, log)) {
        LogContextExitor pinCtx(log, "setSmartCardPin3");
        log.logInfo("setting smart card pin... (3)");
        pinStatus = ms->presentSmartCardPin(*provider, pin, "msCngDecryptWithCert.NCryptSetProperty failed.",
                                            "Failed to set the smartcard PIN. (1)", log);
    } else if (ms->pinRefused() && ms->pinAlreadySet().equalsXs(pin)) {
        pinStatus = ksp::kScardWWrongChv;
    }
    // A refusal always ends the call. Other PIN failures end it only with stopOnPinFailure;
    // otherwise decryption is tried and the provider decides.
    if (pinStatus != ksp::kOk && (stopOnPinFailure || ksp::isPinRefusal(pinStatus)))
        return false;
    DataBuffer labelBytes;
    // A null or empty label leaves labelBytes empty.
    if (label != nullptr && labelLength > 0)
        labelBytes.append(label, labelLength);
    if (padding != 1)
        log.logData("oaepHash", cngHashName(hashId));
    // The flag passed is the OAEP choice: true for any padding other than 1.
    const uint32_t status = provider->decrypt(encrypted, length, padding != 1, hashId, labelBytes, out, log);
    if (status != ksp::kOk) {
        log.logError("msCngDecryptWithCert.NCryptDecrypt failed (1).");
        if (status == ksp::kScardEUnexpected)
            log.logError("SCARD_E_UNEXPECTED");
        if (status == ksp::kScardWSecurityViolation)
            log.logError("Did you forget to set the smartcard PIN?");
        logFailHints(status, log);
        // Partial output is wiped so that a failed call leaves out empty.
        out.secureClear();
        return false;
    }
    return true;
}

bool cng_exportPrivateKey(XString &keyName, XString &providerName, bool machineKeyset, bool silent,
                          XString &password, DataBuffer &out, bool &nonExportable, int &failPoint, uint32_t &status,
                          LogBase &log)
{
    LogContextExitor ctx(log, "cng_exportPrivateKey");
    log.logDataXs("keyName", keyName);
    log.logDataXs("storageProvider", providerName);
    log.logDataBool("machineKeyset", machineKeyset);
    // silent is only logged; nothing below depends on it.
    log.logDataBool("silentFlag", silent);
    out.setSecure(true);
    out.secureClear();
    nonExportable = false;
    failPoint = 0;
    status = 0;
    if (!loadNcrypt(log))
        return false;
    // Provider names other than the two known ones fail at fail point 1 with NTE_BAD_PROVIDER.
    const bool folder = providerName.equalsUtf8(kFolderKeyProviderName);
    if (!folder && !providerName.equalsUtf8(kTokenKeyProviderName)) {
        status = 0x80090013; // NTE_BAD_PROVIDER
        log.logError("NCryptOpenStorageProvider failed.");
        log.logDataHexInt("secStatus", status);
        failPoint = 1;
        return false;
    }
    // Token keys never leave the token.
    uint32_t policy = 0;
    const StoredCert *stored = nullptr;
    std::shared_ptr<const CertificateStore> store;
    // For the token provider, policy stays 0 and the check below reports the key as
    // non-exportable, so stored is never read while null.
    if (folder) {
        store = CertificateStore::open("MY", machineKeyset, log);
        if (store != nullptr)
            for (const auto &e : store->entries()) {
                unsigned char digest[20];
                _voHash::hashToBytes(e->der.getData(), e->der.getSize(), _voHash::kSha1, digest);
                StringBuffer hex;
                DataBuffer::appendBytesAsHex(digest, sizeof digest, false, hex);
                if (e->keyDer.getSize() > 0 && keyName.equalsIgnoreCaseUtf8(hex.getString())) {
                    stored = e.get();
                    break;
                }
            }
        if (stored == nullptr) {
            status = ksp::kNteBadKeyset;
            log.logError("NCryptOpenKey failed.");
            log.logDataHexInt("secStatus", status);
            failPoint = 2;
            return false;
        }
        // An entry not marked exportable gets policy 0.
        policy = stored->keyExportable ? (kExportAllowed | kExportPlaintextAllowed) : 0;
    }
    {
        LogContextExitor policyCtx(log, "msCngGetKeyExportPolicy");
        log.logDataBool("exportAllowed", (policy & kExportAllowed) != 0);
        log.logDataBool("exportAllowedInPlainText", (policy & kExportPlaintextAllowed) != 0);
        if ((policy & (kExportAllowed | kExportPlaintextAllowed)) == 0) {
            log.logError("This private key is non-exportable.");
            nonExportable = true;
            return false;
        }
    }
    // The blob is the key as encrypted PKCS #8 (PBES2, AES-256, a fresh salt, 2048 iterations).
    _voPublicKey key;
    DataBuffer plain;
    plain.setSecure(true);
    // The stored key is loaded from whatever DER form it has, written out as plain private-key
    // DER, then encrypted. A failure at any of these steps is fail point 3 with NTE_BAD_KEY.
    if (!key.loadAnyDer(stored->keyDer, log) || !key.toPrivKeyDer(false, plain, log) ||
        !getPkcs8Encrypted(plain, password, 2, 256, 16, out, log)) {
        status = ksp::kNteBadKey;
        log.logError("NCryptExportKey failed.");
        log.logDataHexInt("secStatus", status);
        failPoint = 3;
        out.secureClear();
        return false;
    }
    log.logDataUInt32("exportBlobSize", out.getSize());
    return true;
}

} // namespace vorlane
