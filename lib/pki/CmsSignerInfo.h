// One signer of CMS signed data as loading reads it, and its entries in the per-call result.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class ClsXml;
class ExtPtrArray;
class LogBase;

class SignerInfo : public NonRefCountedObj {
public:
    // Every field empty; null when memory runs out.
    static SignerInfo *create();
    ~SignerInfo() override = default;
    SignerInfo(const SignerInfo &) = delete;
    SignerInfo &operator=(const SignerInfo &) = delete;

    bool hasMessageDigest() const { return m_messageDigest.getSize() != 0; }
    // The "signerInfo[i]." entries of the per-call result (index i set to signerIndex).
    void toResultJson(int32_t signerIndex, LogBase &log);

    XString m_serial; // upper-case hex of the INTEGER's content octets
    XString m_issuerCN;
    XString m_issuerDN; // only when the issuer has no CN
    XString m_subjectKeyIdentifier; // base64 of the key identifier
    XString m_digestAlgOid;
    XString m_contentType;
    XString m_signingTime; // the UTCTime text
    DataBuffer m_messageDigest;
    XString m_signatureAlgOid;
    DataBuffer m_signature;
    XString m_pssHashOid;
    XString m_pssMaskGenOid;
    XString m_pssMaskGenHashOid;
    uint32_t m_pssSaltLength = 20;

private:
    SignerInfo() = default;
};

// Fills the signer from the XML form of one SignerInfo (the node the XML object stands on).
bool signerInfoLoadXml(SignerInfo &signer, ClsXml &xml, ExtPtrArray *external, LogBase &log);

} // namespace vorlane
