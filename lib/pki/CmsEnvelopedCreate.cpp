/*
 * Builds CMS EnvelopedData DER for RSA recipients. createPkcs7Enveloped first rejects any non-RSA
 * recipient certificate. It then fills an AlgorithmIdentifier through setContentCipher, which sets
 * the OID, a normalized key length and a random IV. Next it draws a random content key sized by
 * contentKeyBytes, wraps that key once per certificate in buildOneRecipientInfo, and encrypts the
 * source with bulkEncryptData. Finally it nests the pieces as EncryptedContentInfo, EnvelopedData
 * and ContentInfo. ASN.1 nodes are reference counted: an AsnHold guards a node until its pointer
 * is cleared, just before the node is added to a parent.
 */
#include "lib/pki/CmsEnvelopedCreate.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/SymSettings.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"
#include "lib/pki/CmsAsn.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"
#include "lib/pki/CmsOids.h"

#include <memory>

namespace vorlane {

namespace {

// Null-tolerant, so failure paths can call it on a node whose creation failed.
void release(Asn1 *node)
{
    if (node != nullptr)
        node->decRefCount();
}

// The size of the content-encryption key in bytes for the identifier's algorithm.
uint32_t contentKeyBytes(const AlgorithmIdentifier &alg)
{
    // Single DES always takes an 8-byte key (its effective strength is 56 bits whatever the
    // requested length); a shorter key could not be used by any other implementation.
    if (alg.m_oid.equals("1.3.14.3.2.7"))
        return 8;
    // Every other algorithm takes its key length in bits divided by 8: 128-bit AES gives 16 bytes
    // and 192-bit Triple-DES gives 24. The 40-bit DES case has to return above, because 40 / 8
    // would give 5.
    return static_cast<uint32_t>(alg.m_keyLengthBits) / 8;
}

} // namespace

// Clears the PBE salt, iteration count and IV so only content-cipher fields remain, then sets the
// OID and key length per cipher and draws a fresh IV. Returns false for an unhandled cipher or
// when no random IV can be made.
bool AlgorithmIdentifier::setContentCipher(int cipherId, int keyLengthBits)
{
    m_pbeSalt.clear();
    m_pbeIterations = 0;
    m_iv.clear();
    // Eight bytes serve the DES, Triple-DES and RC2 blocks; AES overrides this with 16.
    uint32_t ivBytes = 8;
    switch (cipherId) {
    case kCryptAes:
        ivBytes = 16;
        // Requested AES lengths round up to a supported size: 100 becomes 128, 160 becomes 192,
        // and anything above 192 (say 300) becomes 256.
        if (keyLengthBits <= 128) {
            m_oid.setString("2.16.840.1.101.3.4.1.2");
            m_keyLengthBits = 128;
        } else if (keyLengthBits <= 192) {
            m_oid.setString("2.16.840.1.101.3.4.1.22");
            m_keyLengthBits = 192;
        } else {
            m_oid.setString("2.16.840.1.101.3.4.1.42");
            m_keyLengthBits = 256;
        }
        break;
    case kCryptDes:
        // Only exactly 40 selects single DES; any other length becomes 192-bit Triple-DES.
        if (keyLengthBits == 40) {
            m_oid.setString("1.3.14.3.2.7");
            m_keyLengthBits = 40;
        } else {
            m_oid.setString("1.2.840.113549.3.7");
            m_keyLengthBits = 192;
        }
        break;
    case kCryptRc2:
        m_oid.setString("1.2.840.113549.3.2");
        // RC2 keeps the requested length unchanged, and contentKeyBytes later sizes the key from
        // it.
        m_keyLengthBits = keyLengthBits;
        break;
    case kCryptArc4:
        m_oid.setString("1.2.840.113549.3.4");
        m_keyLengthBits = keyLengthBits;
        // Stream cipher: returns before the IV step, so m_iv stays empty.
        return true;
    default:
        return false;
    }
    return GlobalRandom::genRandomBytes(ivBytes, m_iv);
}

// Builds a cipher for cipherId, with the RC2 effective bits set equal to the key length, then
// encrypts either the whole source stream or an empty buffer.
bool bulkEncryptData(_voDataSource &source, uint64_t byteCount, int cipherId, int keyLengthBits, int mode,
                     const DataBuffer &key, const DataBuffer &iv, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "bulkEncryptData");
    std::unique_ptr<_voCrypt> crypt(_voCrypt::createNewCrypt(cipherId));
    if (!crypt) {
        log.logError("Invalid cryptAlg");
        log.logDataInt("cryptAlg", cipherId);
        return false;
    }
    _voSymSettings settings;
    settings.m_cipherMode = mode;
    settings.m_paddingScheme = 0;
    // The key storage is marked secure before the key bytes are copied into it.
    settings.m_key.setSecure(true);
    settings.setKeyLength(keyLengthBits, cipherId);
    settings.m_rc2EffectiveBits = static_cast<uint32_t>(keyLengthBits);
    settings.setKeyBytes(key.getData(), key.getSize());
    // An empty IV (the RC4 case) leaves the settings' IV unset.
    if (iv.getSize() != 0)
        settings.setIv(iv);
    if (byteCount == 0) {
        // Nothing to stream; the padding block alone is the ciphertext.
        DataBuffer empty;
        return crypt->encryptAll(settings, empty, out, log);
    }
    // Streams exactly byteCount bytes from the source into out through the output adapter.
    OutputDataBuffer sink(out);
    return crypt->encryptSourceToOutput(settings, source, byteCount, sink, log);
}

// Each entry is a SEQUENCE of version 0, IssuerAndSerialNumber, the key-encryption
// AlgorithmIdentifier and the encrypted key as an OCTET STRING. A holder with no certificate is
// skipped, so a list without certificates gives an empty SET rather than null.
Asn1 *buildOneRecipientInfo(const DataBuffer &contentKey, ExtPtrArray &recipients, int oaepHashId, int oaepMgfHashId,
                            bool usePkcs1v15, LogBase &log)
{
    Asn1 *set = Asn1::newSet();
    if (set == nullptr)
        return nullptr;
    bool anyFailed = false;
    for (int32_t i = 0; i < recipients.getSize(); ++i) {
        Certificate *cert = certHolderArrayGetCert(recipients, i, log);
        if (cert == nullptr)
            continue;
        LogContextExitor ctx(log, "buildOneRecipientInfo");
        bool ok = false;
        Asn1 *info = Asn1::newSequence();
        // The hold frees info on any failure path until ownership moves to the set.
        AsnHold hold(info);
        Asn1 *issuerSerial = cert->getIssuerAndSerialAsn(log);
        if (issuerSerial == nullptr) {
            log.logError("Failed to create IssuerAndSerial ASN.1");
        } else if (asnAdd(info, Asn1::newInteger(0)) && asnAdd(info, issuerSerial)) {
            AlgorithmIdentifier keyAlg;
            // PKCS #1 v1.5 uses the rsaEncryption OID; OAEP uses its own OID and carries both hash
            // ids.
            if (usePkcs1v15) {
                keyAlg.m_oid.setString(kOidRsaEncryption);
            } else {
                keyAlg.m_oid.setString(kOidOaep);
                keyAlg.m_oaepHashId = static_cast<uint32_t>(oaepHashId);
                keyAlg.m_oaepMgfHashId = static_cast<uint32_t>(oaepMgfHashId);
            }
            DataBuffer spki;
            _voPublicKey key;
            DataBuffer encryptedKey;
            // The same usePkcs1v15 flag picks both the OID here and the padding selector (1 or 2)
            // passed to rsaEncryptPadded, so the identifier and the ciphertext agree.
            if (!asnAdd(info, keyAlg.generateEncryptAsn(log))) {
                // logged by the encoder
            } else if (!cert->getPublicKeyDer(spki, log) || !key.loadAnyDer(spki, log) || !key.isRsa()) {
                log.logInfo("Failed to get public key.");
            } else if (!RsaOps::rsaEncryptPadded(contentKey.getData(), contentKey.getSize(), nullptr, 0, oaepHashId,
                                                 oaepMgfHashId, usePkcs1v15 ? 1 : 2, *key.getRsa(), 0, encryptedKey,
                                                 log)) {
                log.logInfo("Failed to RSA encrypt symmetric key.");
            } else {
                ok = asnAdd(info, Asn1::newOctets(encryptedKey.getData(), encryptedKey.getSize()));
            }
        }
        // The loop keeps going after a failure so every bad recipient gets logged, but the whole
        // set is discarded afterwards.
        if (!ok) {
            log.logError("Failed to build RecipientInfo ASN.1");
            anyFailed = true;
            continue;
        }
        // Clearing the hold hands the node's reference to the set.
        hold.p = nullptr;
        asnAdd(set, info);
    }
    // Releasing the set also frees the entries that were built successfully.
    if (anyFailed) {
        release(set);
        return nullptr;
    }
    return set;
}

bool createPkcs7Enveloped(_voDataSource &source, uint64_t byteCount, bool releaseSource, int cipherId,
                          int keyLengthBits, ExtPtrArray &recipients, int oaepHashId, int oaepMgfHashId,
                          bool usePkcs1v15, SystemCerts * /*repository*/, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "createPkcs7Enveloped");
    // Runs before any key is generated or any data is read, so one non-RSA certificate stops the
    // whole message.
    for (int32_t i = 0; i < recipients.getSize(); ++i) {
        Certificate *cert = certHolderArrayGetCert(recipients, i, log);
        if (cert == nullptr)
            continue;
        uint32_t bits = 0;
        _voPublicKey key;
        cert->getPublicKeyAndType(bits, key, log);
        if (!key.isRsa()) {
            XString dn;
            cert->getSubjectDN(dn, log);
            log.logError("This certificate is not RSA-based.  Only RSA certificates can be used for encryption.");
            log.logDataXs("certDN", dn);
            log.logData("certKeyType", key.getKeyTypeName());
            return false;
        }
    }
    // Repeats setContentCipher's DES rule so the length passed to bulkEncryptData matches the OID:
    // a request for 128-bit DES is encrypted as 192-bit Triple-DES.
    if (cipherId == kCryptDes && keyLengthBits != 40)
        keyLengthBits = 192;

    AlgorithmIdentifier alg;
    if (!alg.setContentCipher(cipherId, keyLengthBits)) {
        log.logError("Unsupported PKCS7 encryption algorithm");
        if (cipherId != kCryptAes && cipherId != kCryptDes && cipherId != kCryptRc2 && cipherId != kCryptArc4) {
            log.logError("Unsupported encryption algorithm for PKCS7.");
            log.logDataInt("encryptionAlgId", cipherId);
        }
        return false;
    }
    if (log.isVerbose())
        alg.logAlgorithm(log);
    Asn1 *algAsn = alg.generateEncryptAsn(log);
    if (algAsn == nullptr) {
        log.logError("Unsupported encryption algorithm OID");
        return false;
    }
    AsnHold algHold(algAsn);

    DataBuffer key;
    key.setSecure(true);
    // The key size follows the chosen algorithm, e.g. 32 bytes for AES-256.
    if (!GlobalRandom::genRandomBytesLogged(contentKeyBytes(alg), key, log))
        return false;

    Asn1 *recipientInfos = buildOneRecipientInfo(key, recipients, oaepHashId, oaepMgfHashId, usePkcs1v15, log);
    if (recipientInfos == nullptr) {
        log.logError("Failed to build PKCS7 enveloped.");
        key.secureClear();
        return false;
    }
    AsnHold recipientHold(recipientInfos);

    DataBuffer encrypted;
    // CBC mode always, with the IV from the identifier (empty for RC4).
    if (!bulkEncryptData(source, byteCount, cipherId, keyLengthBits, kModeCbc, key, alg.m_iv, encrypted, log)) {
        log.logError("Symmetric encryption of data failed.");
        key.secureClear();
        return false;
    }
    log.logDataUInt32("symmetricEncryptedDataSize", encrypted.getSize());
    // The key is wiped once it has been both wrapped for every recipient and used for the bulk
    // encryption.
    key.secureClear();
    // The source is released only after encryption has consumed it.
    if (releaseSource)
        source.releaseSource();

    Asn1 *content = nullptr;
    // The UseConstructedOctets option splits the ciphertext into constructed octets; otherwise a
    // single primitive [0] takes over the encrypted buffer.
    if (log.hasOption("UseConstructedOctets")) {
        if (log.isVerbose())
            log.logInfo("Using constructed octets for PKCS7 enveloped data...");
        content = buildConstructedOctets(encrypted.getData(), encrypted.getSize());
    } else {
        DataBuffer *bytes = new DataBuffer();
        bytes->takeDb(encrypted);
        content = Asn1::newContextSpecificPrimitive(0, bytes);
    }
    // EncryptedContentInfo holds the content type id-data, the algorithm and the encrypted
    // content, in that order.
    Asn1 *encryptedContentInfo = Asn1::newSequence();
    algHold.p = nullptr;
    if (!asnAdd(encryptedContentInfo, Asn1::newOid(kOidData)) || !asnAdd(encryptedContentInfo, algAsn) ||
        !asnAdd(encryptedContentInfo, content)) {
        release(encryptedContentInfo);
        return false;
    }
    // EnvelopedData holds version 0, the recipientInfos SET and the EncryptedContentInfo.
    Asn1 *envelopedData = Asn1::newSequence();
    recipientHold.p = nullptr;
    if (!asnAdd(envelopedData, Asn1::newInteger(0)) || !asnAdd(envelopedData, recipientInfos) ||
        !asnAdd(envelopedData, encryptedContentInfo)) {
        release(envelopedData);
        return false;
    }
    // An explicit [0] carries the EnvelopedData inside a ContentInfo labelled with the
    // enveloped-data OID.
    Asn1 *tag = Asn1::newContextSpecific(0);
    if (!asnAdd(tag, envelopedData))
        return false;
    Asn1 *contentInfo = Asn1::newSequence();
    if (!asnAdd(contentInfo, Asn1::newOid(kOidEnvelopedData))) {
        release(tag);
        return false;
    }
    if (!asnAdd(contentInfo, tag))
        return false;
    DataBuffer der;
    if (!asnEncodeRelease(contentInfo, der, log))
        return false;
    // out is changed only after encoding succeeds, so a failure leaves the caller's buffer
    // untouched.
    out.clear();
    out.takeDb(der);
    return true;
}

} // namespace vorlane
