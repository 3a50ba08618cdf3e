// The in-memory CMS (PKCS #7) message: one content object per content type, filled by loading
// and read by verification and decryption, and the base on which creation builds.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"

#include <cstdint>
#include <vector>

namespace vorlane {

class ClsXml;
class LogBase;
class Pkcs7;
class StringBuffer;
class SystemCerts;
class VorlaneX509;
class XString;
class _clsCades;

class Pkcs7_Data : public NonRefCountedObj {
public:
    // From the XML form of a ContentInfo of id-data (the object on its root).
    bool loadXml(ClsXml &xml, ExtPtrArray *external, LogBase &log);

    DataBuffer m_content;
};

// Placeholders: loading refuses both content types.
class Pkcs7_DigestedData : public NonRefCountedObj {};
class Pkcs7_SeData : public NonRefCountedObj {};

class Pkcs7_EncryptedData : public NonRefCountedObj {
public:
    DataBuffer m_content; // after password decryption
};

class Pkcs7_EnvelopedData : public NonRefCountedObj {
public:
    Pkcs7_EnvelopedData() { m_recipients.setOwnsObjects(true); }
    // From the XML form of a ContentInfo of enveloped data (the object on its root); every
    // recipient must load.
    bool loadXml(ClsXml &root, ExtPtrArray *external, LogBase &log);
    void logRecipientInfos(LogBase &log);

    ExtPtrArray m_recipients; // of RecipientInfo
    AlgorithmIdentifier m_contentEncryptionAlg;
    DataBuffer m_encryptedContent;
};

class Pkcs7_SignedData : public NonRefCountedObj {
public:
    Pkcs7_SignedData();
    ~Pkcs7_SignedData() override;
    Pkcs7_SignedData(const Pkcs7_SignedData &) = delete;
    Pkcs7_SignedData &operator=(const Pkcs7_SignedData &) = delete;

    // Empties what a verification records (signer certificates, signing times, trust).
    void clearVerification();

    DataBuffer m_content; // empty for a detached signature
    DataBuffer m_tstImprint; // the hashed message of a time-stamp token's TSTInfo
    uint32_t m_tstImprintHashId = 0;
    Pkcs7 *m_timestampToken = nullptr; // the last token examined by verification
    ExtPtrArray m_signerInfos; // of SignerInfo
    ExtPtrArray m_digestAlgs; // of AlgorithmIdentifier
    ExtPtrArray m_signerCerts; // of VorlaneX509Holder, filled by verification
    uint8_t m_constructedOctets = 0;
    ExtPtrArraySb m_signingTimes; // aligned with m_signerCerts
    // Aligned with m_signerCerts: the chain verdict of each recorded signer certificate
    // (ChainVerdict values) and whether its signature over the content checked out.
    std::vector<int32_t> m_signerCertVerdicts;
    std::vector<uint8_t> m_signerSignatureValid;
    // The signer-certificate chain check: requested, performed, result.
    uint8_t m_chainCheckRequested = 0;
    uint8_t m_chainCheckPerformed = 0;
    uint8_t m_chainCheckResult = 0;
};

class Pkcs7 : public VorlaneCritSec, public NonRefCountedObj {
public:
    static constexpr int kNone = 0;
    static constexpr int kData = 1;
    static constexpr int kSignedData = 2;
    static constexpr int kEnvelopedData = 3;
    static constexpr int kSignedAndEnvelopedData = 4;
    static constexpr int kDigestedData = 5;
    static constexpr int kEncryptedData = 6;

    Pkcs7();
    ~Pkcs7() override;
    Pkcs7(const Pkcs7 &) = delete;
    Pkcs7 &operator=(const Pkcs7 &) = delete;

    // Back to empty: type 0, no content, the three DER lists emptied.
    void clear();
    void logContentType(LogBase &log) const;

    // ---- what verification recorded (0 / null / false without signed data) ----
    int32_t numSignerCerts() const;
    VorlaneX509 *getSignerCert(int32_t index) const;
    bool getSigningTime(int32_t index, StringBuffer &out) const;
    // Appends a CertificateHolder per recorded signer certificate and its signing-time text.
    void collectSignerCerts(ExtPtrArray &certHolders, ExtPtrArraySb &signingTimes) const;

    // Verifies opaque signed data and copies its content out (also when it does not verify).
    bool verifyOpaque(DataBuffer &content, _clsCades &options, SystemCerts &repository, LogBase &log);

    int m_type = kNone;
    Pkcs7_Data *m_data = nullptr;
    Pkcs7_DigestedData *m_digestedData = nullptr;
    Pkcs7_EncryptedData *m_encryptedData = nullptr;
    Pkcs7_EnvelopedData *m_envelopedData = nullptr;
    Pkcs7_SeData *m_seData = nullptr;
    Pkcs7_SignedData *m_signedData = nullptr;
    ExtPtrArray m_signedAttrDers; // of DataBuffer, one per SignerInfo (empty when absent)
    ExtPtrArray m_unsignedAttrDers; // of DataBuffer, one per SignerInfo
    ExtPtrArray m_certDers; // of DataBuffer, every certificate carried
};

} // namespace vorlane
