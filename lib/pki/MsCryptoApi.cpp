/*
 * Signs hashes with a certificate's private key through a hash object modelled on the platform's
 * legacy interface, and carries out the legacy message operations (decrypt, envelope, verify) with
 * the library's CMS code. Each signing method on Certificate first logs the hash name, clears the
 * output and takes the certificate's MsCertificate (signingContext), then gets a key provider and
 * presents the smart-card PIN (legacyPin). It then creates a LegacyHash, sets the caller's value
 * into it and signs. msCalcSslCertVerify and msPadAndSignHashV2 hand off to msPadAndSignHash when
 * their provider path is unavailable or fails. All three signing methods hold the certificate's
 * critical section while they run.
 */
#include "lib/pki/MsCryptoApi.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/CertKeyProvider.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CmsDecrypt.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/CmsVerify.h"
#include "lib/pki/MsCertificate.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/runtime/DataSource.h"

namespace vorlane {

namespace {

// Legacy ALG_ID values for the hashes LegacyHash::create accepts; hashIdToCalg and create
// translate between these and the library's hash IDs.
constexpr uint32_t kCalgMd5 = 0x8003;
constexpr uint32_t kCalgSha1 = 0x8004;
constexpr uint32_t kCalgSsl3ShaMd5 = 0x8008;
constexpr uint32_t kCalgSha256 = 0x800C;
constexpr uint32_t kCalgSha384 = 0x800D;
constexpr uint32_t kCalgSha512 = 0x800E;
// The 36-byte MD5 and SHA-1 pair of TLS 1.0 and 1.1.
constexpr int kHashSslShaMd5 = 16;
// Returned by LegacyHash::setValue when the value's length differs from the algorithm's digest
// length.
constexpr uint32_t kNteBadHash = 0x80090002;

// Hash ID 0 maps to ALG_ID 0, which LegacyHash::create rejects with kNteBadAlgId. Any ID not
// listed here, SHA-1 among them, falls to CALG_SHA1, so callers that want the MD5+SHA-1 pair must
// choose kCalgSsl3ShaMd5 themselves.
uint32_t hashIdToCalg(int hashId)
{
    switch (hashId) {
    case 0: return 0;
    case _voHash::kSha384: return kCalgSha384;
    case _voHash::kSha512: return kCalgSha512;
    case _voHash::kMd5: return kCalgMd5;
    case _voHash::kSha256: return kCalgSha256;
    default: return kCalgSha1;
    }
}

// Returns nullptr for a spec other than the three known ones; logKeySpec then logs the number in
// hex instead.
const char *keySpecName(uint32_t spec)
{
    return spec == MsCertificate::kCertNcryptKeySpec ? "CERT_NCRYPT_KEY_SPEC"
           : spec == MsCertificate::kAtSignature    ? "AT_SIGNATURE"
           : spec == MsCertificate::kAtKeyExchange  ? "AT_KEYEXCHANGE"
                                                    : nullptr;
}

void logKeySpec(uint32_t spec, LogBase &log)
{
    if (const char *name = keySpecName(spec))
        log.logData("dwKeySpec", name);
    else
        log.logDataHexInt("dwKeySpec", spec);
}

// Logs the status twice, once as the platform's error text and once as its hex code.
void logStatus(uint32_t status, LogBase &log)
{
    log.logWindowsError(status);
    log.logDataHexInt("WindowsErrorCode", status);
}

// The MD5+SHA-1 pair has no entry in the hash name table, so its name is supplied here.
void logHashName(int hashId, LogBase &log)
{
    StringBuffer name;
    if (hashId == kHashSslShaMd5)
        name.append("ssl_shamd5");
    else
        _voHash::hashNameFromId(hashId, name);
    log.logDataSb("hashAlg", name);
}

// A hash object of the legacy interface: the algorithm and the value set into it.
class LegacyHash {
public:
    // CryptCreateHash: the algorithm must be one the provider knows.
    uint32_t create(uint32_t calg)
    {
        // m_calg is recorded even when the algorithm is rejected; m_hashId keeps its earlier value
        // in that case.
        m_calg = calg;
        switch (calg) {
        case kCalgMd5: m_hashId = _voHash::kMd5; break;
        case kCalgSha1: m_hashId = _voHash::kSha1; break;
        case kCalgSha256: m_hashId = _voHash::kSha256; break;
        case kCalgSha384: m_hashId = _voHash::kSha384; break;
        case kCalgSha512: m_hashId = _voHash::kSha512; break;
        case kCalgSsl3ShaMd5: m_hashId = kHashSslShaMd5; break;
        default: return ksp::kNteBadAlgId;
        }
        return ksp::kOk;
    }
    // CryptSetHashParam (HP_HASHVAL): the value must have the algorithm's length.
    uint32_t setValue(const unsigned char *hash, uint32_t n, bool noHashOid)
    {
        // The pair expects 36 bytes (16 of MD5 plus 20 of SHA-1); any other algorithm expects its
        // digest length, e.g. 32 for SHA-256. With noHashOid set, any length is accepted.
        const uint32_t expected = m_hashId == kHashSslShaMd5 ? 36 : _voHash::hashLength(m_hashId);
        if (!noHashOid && n != expected)
            return kNteBadHash;
        // Clearing first makes a second setValue replace the value instead of appending to it.
        m_value.clear();
        m_value.append(hash, n);
        return ksp::kOk;
    }
    // CryptSignHash with the key of that spec: RSA PKCS #1 v1.5, the DigestInfo left out for
    // the MD5+SHA-1 pair and when asked. The provider's keys are exchange keys.
    uint32_t sign(CertKeyProvider &provider, uint32_t keySpec, bool noHashOid, DataBuffer &sig, LogBase &log)
    {
        // The signature is emptied before any check, so each early return leaves it empty.
        sig.clear();
        // Only AT_KEYEXCHANGE passes. AT_SIGNATURE gets kNteNoKey, which is why msPadAndSignHash
        // tries the other spec after a failure.
        if (keySpec != MsCertificate::kAtKeyExchange)
            return ksp::kNteNoKey;
        if (provider.keyType() != CertKeyProvider::kKeyRsa)
            return ksp::kNteBadKey;
        // Pkcs1Raw pads the value without a DigestInfo. For the 36-byte pair, and whenever
        // noHashOid is set, the value is signed as it stands.
        const bool raw = noHashOid || m_hashId == kHashSslShaMd5;
        return provider.signHash(m_hashId, m_value.getData(), m_value.getSize(),
                                 raw ? KeySignPadding::Pkcs1Raw : KeySignPadding::Pkcs1, 0, sig, log);
    }
    uint32_t calg() const { return m_calg; }

private:
    // The ALG_ID passed to create, kept even when create rejected it.
    uint32_t m_calg = 0;
    // The library's hash ID, or kHashSslShaMd5 for the pair; 0 until create accepts an algorithm.
    int m_hashId = 0;
    // The value set by setValue, signed as given.
    DataBuffer m_value;
};

// Creates the hash object; logs the failure as the legacy interface does.
bool createLegacyHash(LegacyHash &h, uint32_t calg, int hashId, LogBase &log)
{
    const uint32_t status = h.create(calg);
    if (status == ksp::kOk)
        return true;
    // Failure logging: the hash name, the rejected ALG_ID and then the status.
    logHashName(hashId, log);
    log.logDataHexInt("algId", calg);
    logStatus(status, log);
    log.logError("Failed to create HCRYPTHASH");
    return false;
}

bool setLegacyHash(LegacyHash &h, const unsigned char *hash, uint32_t n, bool noHashOid, LogBase &log)
{
    const uint32_t status = h.setValue(hash, n, noHashOid);
    if (status == ksp::kOk)
        return true;
    logStatus(status, log);
    log.logError("Failed to CryptSetHashParam");
    return false;
}

// The PIN step of the three signing operations. False when the provider refused the PIN: a
// token would refuse to sign, and presenting it again would count against it.
bool legacyPin(Certificate &cert, MsCertificate &ms, CertKeyProvider &provider, const char *context,
               bool announce, const char *numberedText, LogBase &log)
{
    // Marked secure before the certificate's smart-card PIN is copied into it.
    XString pin;
    pin.setSecure(true);
    cert.getSmartCardPin(pin);
    // When pinToPresent says no PIN should be presented, signing stops only if all of these hold:
    // the PIN was refused before, it is not empty, and it equals the PIN already set. Any other
    // case returns true and signs without presenting a PIN.
    if (!ms.pinToPresent(pin, false, log))
        return !(ms.pinRefused() && !pin.isEmpty() && ms.pinAlreadySet().equalsXs(pin));
    // The log context is opened only when a context name is given.
    LogContextExitor ctx(log, context, context != nullptr);
    if (announce)
        log.logInfo("setting smart card pin..");
    // Only a status that ksp::isPinRefusal recognises stops signing; other failures of
    // presentSmartCardPin still return true.
    return !ksp::isPinRefusal(ms.presentSmartCardPin(provider, pin, "CryptSetProvParam failed.", numberedText, log));
}

// The first steps of the three signing operations: the hash name logged, the output cleared,
// the certificate context.
MsCertificate *signingContext(Certificate &cert, int hashId, bool hashNameWhenVerbose, DataBuffer &sig, LogBase &log)
{
    // With hashNameWhenVerbose set, the name is logged only in verbose mode. msPadAndSignHash
    // passes false, so it always logs the name.
    if (!hashNameWhenVerbose || log.isVerbose())
        logHashName(hashId, log);
    // Cleared before the MsCertificate lookup, so a null return leaves the output empty.
    sig.clear();
    MsCertificate *ms = cert.getMsCertificate(log);
    if (ms == nullptr)
        log.logError("Failed to get MsCertificate.");
    return ms;
}

// Always true, so callers can return its result directly; the signature size is logged only in
// verbose mode.
bool signatureMade(const DataBuffer &sig, LogBase &log)
{
    if (log.isVerbose())
        log.logDataUInt32("cryptSigSize", sig.getSize());
    return true;
}

// Verifies signed data with the CMS code (detached when data is given, else opaque with the
// content copied out); every signer's certificate is handed out whatever the outcome.
bool verifySignedData(const DataBuffer &message, const unsigned char *data, uint32_t size, DataBuffer *content,
                      ExtPtrArray &certsOut, const char *failText, LogBase &log)
{
    // The holder owns the system certificate repository; sc is used only while the holder lives.
    SystemCertsHolder holder;
    SystemCerts *sc = holder.getSystemCerts();
    Pkcs7 p7;
    bool windows = false;
    if (sc == nullptr || !loadPkcs7Der(p7, message, nullptr, Pkcs7::kSignedData, windows, sc, log)) {
        log.logError(failText);
        return false;
    }
    _clsCades options;
    bool ok;
    // A non-null data pointer selects detached verification over that memory. Otherwise the
    // signature is opaque and content must be non-null, since it is dereferenced to receive the
    // signed content.
    if (data != nullptr) {
        _voMemoryDataSource source(data, size);
        ok = verifyDetachedSignature(p7, source, options, *sc, log);
    } else {
        ok = unOpaqueSign(p7, options, *sc, *content, log);
    }
    // Runs whether or not verification succeeded. A certificate that cannot be wrapped in a holder
    // is skipped, and every other one is appended to certsOut.
    for (int32_t i = 0; i < p7.numSignerCerts(); ++i)
        if (VorlaneX509 *x = p7.getSignerCert(i))
            if (CertificateHolder *h = CertificateHolder::createFromX509(x))
                certsOut.appendObject(h);
    if (!ok)
        log.logError(failText);
    return ok;
}

} // namespace

bool Certificate::msCalcSslCertVerify(const unsigned char *hash, uint32_t hashLen, int hashId, DataBuffer &sig,
                                      LogBase &log)
{
    // Accepts hashes of 1 to 128 bytes.
    if (hash == nullptr || hashLen == 0 || hashLen > 128)
        return false;
    LogContextExitor ctx(log, "msCalcSslCertVerify");
    CritSecExitor guard(this);
    MsCertificate *ms = signingContext(*this, hashId, true, sig, log);
    if (ms == nullptr)
        return false;
    uint32_t keySpec = 0;
    // keySpec is filled by the acquisition call and tells which key the provider holds.
    CertKeyProvider *provider = ms->msCapiAcquireCertPrivateKey(keySpec, log);
    logKeySpec(keySpec, log);
    // With no legacy provider, or with a key of the newer key-storage kind (CERT_NCRYPT_KEY_SPEC),
    // the work goes to msPadAndSignHash, trying the signature key first.
    if (provider == nullptr || keySpec == MsCertificate::kCertNcryptKeySpec)
        return msPadAndSignHash(hashId, hash, hashLen, true, sig, log);
    if (!legacyPin(*this, *ms, *provider, "setSmartCardPin6", true, "Failed to set the smartcard PIN. (4)", log))
        return false;
    // ALG_ID choice: a 36-byte input or the pair ID selects the SHA-1+MD5 algorithm, and
    // SHA-256/384/512 and MD5 map directly. Anything else, hash ID 0 included, uses SHA-1. For
    // example, 32 bytes with SHA-256 gives CALG_SHA_256, whose length check expects 32.
    uint32_t calg = kCalgSha1;
    if (hashLen == 36 || hashId == kHashSslShaMd5)
        calg = kCalgSsl3ShaMd5;
    else if (hashId == _voHash::kSha256 || hashId == _voHash::kSha384 || hashId == _voHash::kSha512 ||
             hashId == _voHash::kMd5)
        calg = hashIdToCalg(hashId);
    LegacyHash h;
    // Hash ID 0 means no hash OID: the length check is skipped and the value is signed without a
    // DigestInfo.
    const bool noHashOid = hashId == 0;
    if (!createLegacyHash(h, calg, hashId, log) || !setLegacyHash(h, hash, hashLen, noHashOid, log))
        return false;
    // Signs with the spec acquired above. A spec other than AT_KEYEXCHANGE fails here, and this
    // method has no fallback after that.
    const uint32_t status = h.sign(*provider, keySpec, noHashOid, sig, log);
    if (status != ksp::kOk) {
        logStatus(status, log);
        return false;
    }
    return signatureMade(sig, log);
}

bool Certificate::msPadAndSignHash(int hashId, const unsigned char *hash, uint32_t hashLen, bool signatureKeyFirst,
                                   DataBuffer &sig, LogBase &log)
{
    // Accepts hashes of 1 to 128 bytes.
    if (hash == nullptr || hashLen == 0 || hashLen > 128)
        return false;
    LogContextExitor ctx(log, "msPadAndSignHash");
    CritSecExitor guard(this);
    MsCertificate *ms = signingContext(*this, hashId, false, sig, log);
    if (ms == nullptr)
        return false;
    StringBuffer container, csp;
    ms->getKeyContainerName(container, log);
    ms->getCspName(csp, log);
    log.logDataSb("cert_key_container", container);
    log.logDataSb("cert_def_provider", csp);
    // The provider comes from the certificate's CSP rather than from private key acquisition;
    // without one there is nothing to sign with.
    CertKeyProvider *provider = ms->getCryptoSP(false, log);
    if (provider == nullptr)
        return false;
    // Same PIN rule as the other signing methods, but with no log context and no announcement.
    if (!legacyPin(*this, *ms, *provider, nullptr, false, "Failed to set the smartcard PIN. (2)", log))
        return false;
    LegacyHash h;
    // noHashOid is always false here, so the value must have the algorithm's exact length and is
    // wrapped in a DigestInfo.
    const uint32_t calg = hashId == kHashSslShaMd5 ? kCalgSsl3ShaMd5 : hashIdToCalg(hashId);
    if (!createLegacyHash(h, calg, hashId, log) || !setLegacyHash(h, hash, hashLen, false, log))
        return false;
    // Tries the first spec and then the second. Because LegacyHash::sign accepts only
    // AT_KEYEXCHANGE, with signatureKeyFirst set the first attempt returns kNteNoKey and the
    // second makes the signature.
    const uint32_t first = signatureKeyFirst ? MsCertificate::kAtSignature : MsCertificate::kAtKeyExchange;
    const uint32_t second = signatureKeyFirst ? MsCertificate::kAtKeyExchange : MsCertificate::kAtSignature;
    uint32_t status = h.sign(*provider, first, false, sig, log);
    if (status != ksp::kOk)
        status = h.sign(*provider, second, false, sig, log);
    if (status != ksp::kOk) {
        logStatus(status, log);
        // The status and spec logged are those of the second attempt, the last one tried.
        log.logData("failedToSignWith", keySpecName(second));
        return false;
    }
    return signatureMade(sig, log);
}

bool Certificate::msPadAndSignHashV2(int hashId, const unsigned char *hash, uint32_t hashLen, DataBuffer &sig,
                                     LogBase &log)
{
    // Accepts up to 256 bytes. An input of 129–256 bytes that reaches a msPadAndSignHash fallback
    // is rejected there.
    if (hash == nullptr || hashLen == 0 || hashLen > 256)
        return false;
    LogContextExitor ctx(log, "msPadAndSignHashV2");
    CritSecExitor guard(this);
    MsCertificate *ms = signingContext(*this, hashId, true, sig, log);
    if (ms == nullptr)
        return false;
    uint32_t keySpec = 0;
    CertKeyProvider *provider = ms->msCapiAcquireCertPrivateKey(keySpec, log);
    // With no provider, the work goes straight to msPadAndSignHash with the signature key first.
    if (provider == nullptr)
        return msPadAndSignHash(hashId, hash, hashLen, true, sig, log);
    if (!legacyPin(*this, *ms, *provider, "setSmartCardPin5", true, "Failed to set the smartcard PIN. (3)", log))
        return false;
    uint32_t calg = hashIdToCalg(hashId);
    StringBuffer csp;
    ms->getCspName(csp, log);
    // With hash ID 0 and one of two specific CSP names, a SHA-256 object is used. Otherwise hash
    // ID 0 yields ALG_ID 0, create rejects it, and the fallback below runs.
    if (hashId == 0 && (csp.equals("VinRCSP") || csp.equals("EVOLIUM REDTRUST CSP")))
        calg = kCalgSha256;
    LegacyHash h;
    const bool noHashOid = hashId == 0;
    // Any failure to create or set the hash object falls back to msPadAndSignHash, which presents
    // the PIN again through its own provider.
    if (!createLegacyHash(h, calg, hashId, log) || !setLegacyHash(h, hash, hashLen, noHashOid, log))
        return msPadAndSignHash(hashId, hash, hashLen, true, sig, log);
    const uint32_t status = h.sign(*provider, keySpec, noHashOid, sig, log);
    if (status != ksp::kOk) {
        log.logError("CryptSignHash failed.");
        logStatus(status, log);
        return msPadAndSignHash(hashId, hash, hashLen, true, sig, log);
    }
    return signatureMade(sig, log);
}

bool msDecrypt(const DataBuffer &enveloped, DataBuffer &plaintext, CertificateHolder **certOut, LogBase &log)
{
    LogContextExitor ctx(log, "msDecrypt");
    plaintext.clear();
    // Set to null up front so that every failure leaves it null.
    if (certOut != nullptr)
        *certOut = nullptr;
    LogContextExitor inner(log, "msDecryptInner");
    // The personal stores are searched through a repository of their own.
    SystemCertsHolder holder;
    SystemCerts *sc = holder.getSystemCerts();
    if (sc == nullptr) {
        log.logError("Failed to open Windows certificate stores.");
        return false;
    }
    Pkcs7 p7;
    bool windows = false;
    // The message is loaded without the system repository; the repository is used only by the
    // decrypt calls that follow.
    if (!loadPkcs7Der(p7, enveloped, nullptr, Pkcs7::kEnvelopedData, windows, nullptr, log)) {
        log.logError("cryptoAPI decrypt failed (2)");
        return false;
    }
    DataBuffer certDer;
    bool notExportable = false;
    // First attempt. A recipient certificate DER reported by the decrypt step is turned into a new
    // holder only when the caller asked for one.
    if (unEnvelopeEncrypted(p7, *sc, plaintext, certDer, notExportable, log)) {
        if (certOut != nullptr && certDer.getSize() > 0)
            *certOut = CertificateHolder::createFromDer(certDer.getData(), certDer.getSize());
        return true;
    }
    Certificate *used = nullptr;
    // Second attempt, used only when the first reported a non-exportable key. The certificate
    // out-parameter is passed only when the caller wants the certificate.
    if (notExportable && decryptNonExportable(p7, *sc, plaintext, certOut != nullptr ? &used : nullptr, log)) {
        if (certOut != nullptr && used != nullptr)
            *certOut = CertificateHolder::createFromCert(used);
        // The reference returned in used is released whether or not a holder was created from it.
        if (used != nullptr)
            used->decRefCount();
        return true;
    }
    // Cleared again so that no partial output from the failed attempts reaches the caller.
    plaintext.clear();
    log.logError("cryptoAPI decrypt failed (2)");
    return false;
}

bool msLegacyEncrypt(const unsigned char *data, uint32_t size, DataBuffer &out, ExtPtrArray &recipients,
                     LogBase &log)
{
    LogContextExitor ctx(log, "msLegacyEncrypt");
    out.clear();
    // A null or empty input is rejected before the recipients are looked at.
    if (data == nullptr || size == 0) {
        log.logError("Nothing to encrypt, data size is zero");
        return false;
    }
    if (recipients.getSize() == 0) {
        log.logError("Must encrypt with at least one certificate.");
        return false;
    }
    // Every element is checked before any enveloping starts; a null holder, or one without a
    // certificate, fails the whole call.
    for (int32_t i = 0; i < recipients.getSize(); ++i) {
        auto *holder = static_cast<CertificateHolder *>(recipients.elementAt(i));
        if (holder == nullptr || holder->getCert(log) == nullptr) {
            log.logError("Internal error with certificate array.");
            return false;
        }
    }
    log.logDataInt("numCerts", recipients.getSize());
    return createEnvelopedDer(data, size, recipients, out, log);
}

bool msLegacyVerifyDetachedSignature(const DataBuffer &signature, const unsigned char *data, uint32_t size,
                                     ExtPtrArray &certsOut, LogBase &log)
{
    LogContextExitor ctx(log, "msLegacyVerifyDetachedSignature");
    // A null pointer with a non-zero size returns after one message. A null pointer with size 0
    // falls through, logs the second message and also fails.
    if (data == nullptr) {
        log.logError("signed data is null");
        if (size != 0)
            return false;
    }
    if (data == nullptr || size == 0) {
        log.logError("length of signed data is 0");
        return false;
    }
    if (signature.getSize() == 0) {
        log.logError("signature is empty");
        return false;
    }
    // Data is non-null here, so verification is detached; certsOut is filled even when
    // verification fails.
    if (!verifySignedData(signature, data, size, nullptr, certsOut, "Failed to verify signature;", log))
        return false;
    log.logInfo("Signature verified (2)");
    return true;
}

bool msLegacyVerifySignature(const DataBuffer &signedMessage, DataBuffer &content, ExtPtrArray &certsOut,
                             LogBase &log)
{
    LogContextExitor ctx(log, "msLegacyVerifySignature");
    // Cleared first, so any failure returns empty content.
    content.clear();
    if (signedMessage.getSize() == 0) {
        log.logError("input message is empty.");
        return false;
    }
    DataBuffer decoded;
    // Passing a null data pointer selects opaque verification, which writes the embedded content
    // into decoded.
    if (!verifySignedData(signedMessage, nullptr, 0, &decoded, certsOut, "CryptVerifyMessageSignature failed (1)", log))
        return false;
    log.logInfo("Opaque signature verified.");
    log.logDataUInt32("decodedMsgSize", decoded.getSize());
    // The content is copied out only after verification succeeded.
    content.appendDb(decoded);
    if (log.isVerbose())
        log.logDataBool("verified", true);
    return true;
}

} // namespace vorlane
