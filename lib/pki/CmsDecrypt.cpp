/*
 * Decrypts CMS enveloped data in two steps: recover the content-encryption key for one recipient,
 * then decrypt the content with the cipher its AlgorithmIdentifier names. unEnvelopeEncrypted
 * finds a recipient whose private key the repository hands out as DER, and RSA-decrypts the key in
 * software. decryptNonExportable walks the recipients and has the certificate's CNG key decrypt
 * instead. Both end in symmetricDecrypt, which looks up the content OID in kCiphers through
 * getByAlgorithmIdentifier, fills the cipher settings, splits off any GCM tag and wipes the key
 * afterwards.
 */
#include "lib/pki/CmsDecrypt.h"
#include "lib/text/LogResultJson.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/SymSettings.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"
#include "lib/pki/CmsRecipientInfo.h"
#include "lib/pki/MsCertificate.h"
#include "lib/pki/MsCng.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/text/ClsJson.h"
#include "lib/pki/CmsOids.h"

#include <cstring>

namespace vorlane {

namespace {

struct ContentCipher {
    const char *oid;
    int32_t cipherId;
    int32_t mode;
    int32_t keyBits; // 0: from the RC2 parameters or the key
    const char *jsonName;
    const char *info;
};

// Maps each OID to a cipher, mode, fixed key size, result-JSON name and log text. RC2 takes its
// size from the parsed parameters, and RC4 takes it from the key length that symmetricDecrypt sets
// before the lookup.
const ContentCipher kCiphers[] = {
    {"1.2.840.113549.3.2", kCryptRc2, kModeCbc, 0, "rc2", "RC2_CBC"},
    {"2.16.840.1.101.3.4.1.2", kCryptAes, kModeCbc, 128, "aes", "AES128_CBC"},
    {"2.16.840.1.101.3.4.1.22", kCryptAes, kModeCbc, 192, "aes", "AES192_CBC"},
    {"2.16.840.1.101.3.4.1.42", kCryptAes, kModeCbc, 256, "aes", "AES256_CBC"},
    {kOidAes256Gcm, kCryptAes, kModeGcm, 256, "aes-gcm", "AES256_GCM"},
    {"1.2.840.113549.3.7", kCryptDes, kModeCbc, 168, "3des", "DES3_CBC"},
    {"1.3.14.3.2.7", kCryptDes, kModeCbc, 40, "des", "DES"},
    {kOidRc4, kCryptArc4, kModeCbc, 0, "arc4", "ARC4"},
};

// The content-encryption key of one recipient, with the private key of its certificate.
bool decryptKey(RecipientInfo &recipient, const DataBuffer &privateKeyDer, DataBuffer &key, LogBase &log)
{
    _voPublicKey privateKey;
    if (!privateKey.loadAnyDer(privateKeyDer, log) || !privateKey.isRsa()) {
        log.logError("The recipient's private key is not an RSA key.");
        return false;
    }
    const AlgorithmIdentifier &alg = recipient.m_keyEncryptionAlg;
    // OAEP selects padding 2 and uses the label and hash ids parsed from the parameters; every
    // other OID gets padding 1.
    const bool oaep = alg.m_oid.equals(kOidOaep);
    // Marked secure before any key bytes are written into it.
    key.setSecure(true);
    return RsaOps::rsaDecryptPadded(recipient.m_encryptedKey.getData(), recipient.m_encryptedKey.getSize(),
                                    alg.m_oaepLabel.getData(), alg.m_oaepLabel.getSize(),
                                    static_cast<int>(alg.m_oaepHashId), static_cast<int>(alg.m_oaepMgfHashId),
                                    oaep ? 2 : 1, *privateKey.getRsa(), 1, key, log);
}

void logIssuerSerial(RecipientInfo &recipient, LogBase &log)
{
    StringBuffer serial(recipient.m_issuerSerial.m_serial.getString());
    serial.prependZeroIfOdd();
    log.logDataSb("certSerialNumber", serial);
    log.logDataSb("certIssuerCN", recipient.m_issuerSerial.m_issuerCN);
    log.logDataSb("certIssuerDN", recipient.m_issuerSerial.m_issuerDN);
}

// An empty issuer CN is passed as null rather than as empty text.
const char *orNull(const StringBuffer &text) { return text.isEmpty() ? nullptr : text.getString(); }

} // namespace

// Builds a cipher for the OID and fills settings. The caller owns and deletes the returned object,
// and an OID not in kCiphers gives null.
_voCrypt *getByAlgorithmIdentifier(AlgorithmIdentifier &alg, _voSymSettings &settings, bool record, LogBase &log)
{
    LogContextExitor ctx(log, "getByAlgorithmIdentifier", log.isVerbose());
    log.logDataSb("algId_oid", alg.m_oid);
    // Cleared first, so an IV from an earlier use of the settings never carries over; this matters
    // for RC4, which sets none.
    settings.setIvBytes(nullptr, 0);
    const ContentCipher *chosen = nullptr;
    for (const ContentCipher &c : kCiphers)
        if (alg.m_oid.equals(c.oid))
            chosen = &c;
    if (chosen == nullptr) {
        log.logError("Unrecognized OID for symmetric encryption algorithm.");
        log.logDataSb("oid", alg.m_oid);
        return nullptr;
    }
    const int32_t keyBits = chosen->keyBits != 0 ? chosen->keyBits : alg.m_keyLengthBits;
    // Each call adds a new pkcs7.decrypt entry. The index is the current array length, or 0 when
    // the size comes back negative, so a third decryption writes entry [2].
    if (record) {
        if (ClsJsonObject *json = getResultJson(log)) {
            LogNull quiet;
            int32_t index = json->sizeOfArray("pkcs7.decrypt", quiet);
            setResultIndexI(log, index < 0 ? 0 : index);
            resultJsonUpdateString(log, "pkcs7.decrypt[i].alg.name", chosen->jsonName);
            resultJsonUpdateInt(log, "pkcs7.decrypt[i].alg.keySize", keyBits);
        }
    }
    log.logInfo(chosen->info);
    _voCrypt *crypt = _voCrypt::createNewCrypt(chosen->cipherId);
    if (crypt == nullptr)
        return nullptr;
    settings.m_cipherMode = chosen->mode;
    settings.m_paddingScheme = 0;
    settings.setKeyLength(keyBits, chosen->cipherId);
    if (chosen->cipherId == kCryptRc2) {
        // RC2's effective bits come from the parsed version; for example, version 160 gives 40.
        settings.m_rc2EffectiveBits = static_cast<uint32_t>(alg.m_keyLengthBits);
        log.logDataInt("keyLength", alg.m_keyLengthBits);
    } else if (chosen->cipherId == kCryptArc4) {
        log.logDataInt("keyLength", alg.m_keyLengthBits);
    }
    // GCM uses the nonce from its parameters, RC4 takes no IV, and every other cipher uses the CBC
    // IV.
    if (chosen->mode == kModeGcm)
        settings.setIv(alg.m_gcmNonce);
    else if (chosen->cipherId != kCryptArc4)
        settings.setIv(alg.m_iv);
    return crypt;
}

bool symmetricDecrypt(Pkcs7_EnvelopedData &ed, const DataBuffer &key, DataBuffer &content, LogBase &log)
{
    LogContextExitor ctx(log, "symmetricDecrypt");
    AlgorithmIdentifier &alg = ed.m_contentEncryptionAlg;
    // RC4 parameters carry no key size, so it is taken from the decrypted key: 16 bytes give 128
    // bits.
    if (alg.m_oid.equals(kOidRc4))
        alg.m_keyLengthBits = static_cast<int32_t>(key.getSize() * 8);
    _voSymSettings settings;
    _voCrypt *crypt = getByAlgorithmIdentifier(alg, settings, true, log);
    if (crypt == nullptr)
        return false;
    if (log.isVerbose())
        log.logDataUInt32("symmetricKeySizeInBytes", key.getSize());
    settings.setKeyBytes(key.getData(), key.getSize());
    // Replaces the length setKeyLength chose, so the bit count matches the key bytes actually
    // supplied.
    settings.m_keyLength = static_cast<int32_t>(key.getSize() * 8);
    DataBuffer input;
    // Copied, so stripping the GCM tag leaves the enveloped data's content untouched.
    input.appendDb(ed.m_encryptedContent);
    if (settings.m_cipherMode == kModeGcm) {
        // The authentication tag follows the ciphertext and is always checked.
        const uint32_t tagLength = alg.m_gcmIcvLength;
        // The tag must be 12 to 16 bytes and fit in the input. With 100 bytes and a 16-byte ICV,
        // the last 16 bytes become the tag and 84 bytes are decrypted.
        if (tagLength < 12 || tagLength > 16 || input.getSize() < tagLength) {
            log.logError("The GCM authentication tag is missing.");
            delete crypt;
            return false;
        }
        settings.m_tag.clear();
        settings.m_tag.append(input.getData() + input.getSize() - tagLength, tagLength);
        input.shorten(tagLength);
    }
    if (log.isVerbose())
        log.logDataUInt32("numBytesToDecrypt", input.getSize());
    content.clear();
    const bool ok = crypt->decryptAll(settings, input, content, log);
    delete crypt;
    // The key copy in settings is wiped whether or not decryption worked, and on failure no
    // partial plaintext is returned.
    settings.m_key.secureClear();
    if (!ok) {
        content.clear();
        log.logError("Symmetric decryption failed.");
        return false;
    }
    if (log.isVerbose())
        log.logDataUInt32("symmetricDecryptOutputSize", content.getSize());
    return true;
}

RecipientInfo *findMatchingPrivateKeyFromSysCerts(Pkcs7_EnvelopedData &ed, SystemCerts &repository,
                                                  DataBuffer &keyDer, DataBuffer &certDer, bool &keyNotExportable,
                                                  LogBase &log)
{
    LogContextExitor ctx(log, "findMatchingPrivateKeyFromSysCerts");
    // Cleared, so a key left from a previous call is never returned with a different recipient.
    keyDer.setSecure(true);
    keyDer.secureClear();
    const int32_t n = ed.m_recipients.getSize();
    log.logDataInt("numRecipientInfos", n);
    bool onToken = false;
    // With the DecryptWithFirstCert option, the first private key in the repository is paired with
    // the first recipient without checking that they belong together.
    if (log.getOptions().containsSubstring("DecryptWithFirstCert") && n > 0 &&
        findFirstPrivateKeyInRepos(repository, keyDer, &certDer, onToken, log))
        return static_cast<RecipientInfo *>(ed.m_recipients.elementAt(0));
    for (int32_t i = 0; i < n; ++i) {
        LogContextExitor one(log, "RecipientInfo");
        auto *recipient = static_cast<RecipientInfo *>(ed.m_recipients.elementAt(i));
        bool found = false;
        onToken = false;
        // A subject key identifier, when present, is the only lookup; otherwise issuer and serial
        // number are used.
        if (!recipient->m_subjectKeyIdentifier.isEmpty()) {
            log.logDataSb("subjectKeyIdentifier", recipient->m_subjectKeyIdentifier);
            found = findPrivateKeyBySubjectKeyId(repository, recipient->m_subjectKeyIdentifier.getString(), keyDer,
                                                 &certDer, onToken, log);
        } else {
            logIssuerSerial(*recipient, log);
            if (log.isVerbose())
                log.logInfo("No SubjectKeyIdentifier is contained in the RecipientInfo.");
            const IssuerAndSerialNumber &is = recipient->m_issuerSerial;
            // A serial with a leading "00" is first tried without it, so "00A1" is tried as "A1",
            // and then in full.
            if (is.m_serial.beginsWith("00")) {
                found = findPrivateKey(repository, is.m_serial.getString() + 2, orNull(is.m_issuerCN),
                                       is.m_issuerDN.getString(), keyDer, &certDer, onToken, log);
                keyNotExportable = keyNotExportable || onToken;
            }
            if (!found)
                found = findPrivateKey(repository, is.m_serial.getString(), orNull(is.m_issuerCN),
                                       is.m_issuerDN.getString(), keyDer, &certDer, onToken, log);
        }
        // A match clears keyNotExportable. A miss whose key sits on a token sets it, so after the
        // loop it tells whether some unmatched key was on a token.
        if (found) {
            keyNotExportable = false;
            return recipient;
        }
        if (onToken)
            keyNotExportable = true;
    }
    return nullptr;
}

bool unEnvelopeEncrypted(Pkcs7 &p7, SystemCerts &repository, DataBuffer &content, DataBuffer &certDer,
                         bool &keyNotExportable, LogBase &log)
{
    LogContextExitor ctx(log, "unEnvelopeEncrypted");
    if (p7.m_envelopedData == nullptr) {
        log.logError("Not enveloped (encrypted) data.");
        p7.logContentType(log);
        return false;
    }
    Pkcs7_EnvelopedData &ed = *p7.m_envelopedData;
    LogContextExitor inner(log, "unEnvelope_encrypted");
    // Reset here; only findMatchingPrivateKeyFromSysCerts sets it.
    keyNotExportable = false;
    DataBuffer keyDer;
    keyDer.setSecure(true);
    RecipientInfo *recipient = findMatchingPrivateKeyFromSysCerts(ed, repository, keyDer, certDer, keyNotExportable, log);
    if (recipient == nullptr) {
        log.logError("No certificate with private key found.");
        if (log.isVerbose())
            ed.logRecipientInfos(log);
        return false;
    }
    recipient->m_keyEncryptionAlg.logAlgorithm(log);
    const StringBuffer &oid = recipient->m_keyEncryptionAlg.m_oid;
    // Only rsaEncryption and OAEP key transport can be decrypted with the found key.
    if (!oid.equals(kOidRsaEncryption) && !oid.equals(kOidOaep)) {
        log.logError("Unsupported public key algorithm (1)");
        return false;
    }
    if (log.isVerbose())
        log.logInfo("Decrypting symmetric key...(1)");
    DataBuffer key;
    key.setSecure(true);
    if (!decryptKey(*recipient, keyDer, key, log))
        return false;
    if (log.isVerbose()) {
        log.logInfo("Decrypting data using symmetric key (1)");
        log.logDataUInt32("decryptedSymmetricKeyLen1", key.getSize());
    }
    return symmetricDecrypt(ed, key, content, log);
}

bool decryptNonExportable(Pkcs7 &p7, SystemCerts &repository, DataBuffer &content, Certificate **certOut,
                          LogBase &log)
{
    LogContextExitor ctx(log, "decryptNonExportable");
    // Outputs are cleared first, so a failure returns no content and no certificate.
    content.clear();
    if (certOut != nullptr)
        *certOut = nullptr;
    if (p7.m_envelopedData == nullptr) {
        log.logError("Not enveloped (encrypted) data.");
        p7.logContentType(log);
        return false;
    }
    LogContextExitor inner(log, "decrypt_nonExportable");
    Pkcs7_EnvelopedData &ed = *p7.m_envelopedData;
    log.logDataInt("numRecipientInfos", ed.m_recipients.getSize());
    // Recipients are tried in order, and any failure moves on to the next. The first recipient
    // whose key and content both decrypt wins.
    for (int32_t i = 0; i < ed.m_recipients.getSize(); ++i) {
        LogContextExitor one(log, "recipientInfo");
        auto *recipient = static_cast<RecipientInfo *>(ed.m_recipients.elementAt(i));
        Certificate *cert;
        if (!recipient->m_subjectKeyIdentifier.isEmpty()) {
            log.logDataSb("subjectKeyIdentifier", recipient->m_subjectKeyIdentifier);
            cert = SystemCerts::findBySubjectKeyId(repository, recipient->m_subjectKeyIdentifier.getString(), log);
        } else {
            logIssuerSerial(*recipient, log);
            const IssuerAndSerialNumber &is = recipient->m_issuerSerial;
            cert = findCertificate(repository, is.m_serial.getString(), orNull(is.m_issuerCN),
                                   is.m_issuerDN.getString(), log);
        }
        recipient->m_keyEncryptionAlg.logAlgorithm(log);
        log.logDataUInt32("szEncryptedKey", recipient->m_encryptedKey.getSize());
        if (cert == nullptr)
            continue;
        MsCertificate *ms = cert->getMsCertificate(log);
        if (ms == nullptr || !ms->msHasPrivateKey(false, log)) {
            log.logError("MS cert has no private key via CryptoAPI/CNG.");
            continue;
        }
        if (!ms->isCng()) {
            log.logInfo("MS cert has a private key, but the key handle is not CNG.");
            continue;
        }
        const AlgorithmIdentifier &alg = recipient->m_keyEncryptionAlg;
        const bool oaep = alg.m_oid.equals(kOidOaep);
        if (!oaep && !alg.m_oid.equals(kOidRsaEncryption)) {
            log.logError("Unsupported OID for decrypt.");
            log.logDataSb("oid", alg.m_oid);
            log.logDataBool("keyDecrypted", false);
            continue;
        }
        XString pin;
        pin.setSecure(true);
        cert->getSmartCardPin(pin);
        DataBuffer key;
        key.setSecure(true);
        // The label is passed only for OAEP and only when non-empty; plain RSA gets hash id 0 and
        // padding 1.
        const bool decrypted = msCngDecryptWithMsCert(
            ms, recipient->m_encryptedKey.getData(), recipient->m_encryptedKey.getSize(),
            oaep && alg.m_oaepLabel.getSize() > 0 ? alg.m_oaepLabel.getData() : nullptr,
            oaep ? alg.m_oaepLabel.getSize() : 0, oaep ? static_cast<int>(alg.m_oaepHashId) : 0, oaep ? 2 : 1, pin,
            false, key, log);
        log.logDataBool("keyDecrypted", decrypted);
        // An empty key counts as a failure and is not passed on to the cipher.
        if (!decrypted || key.getSize() == 0)
            continue;
        LogContextExitor sym(log, "decryptUsingSymmetricKey");
        if (symmetricDecrypt(ed, key, content, log)) {
            // The certificate's reference count is raised for the caller, who must release it.
            if (certOut != nullptr) {
                cert->incRefCount();
                *certOut = cert;
            }
            return true;
        }
        log.logError("Symmetric decryption failed.");
    }
    log.logError("Failed to decrypt with non-exportable private key.");
    return false;
}

} // namespace vorlane
