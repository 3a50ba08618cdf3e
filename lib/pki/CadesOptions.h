// The options of CMS signing and verification: which signed attributes to write, the digest
// last used, legacy signature-policy settings, revocation data to embed, CMS encoding options
// and the time-stamp client. The mail manager derives from it; verification asks it whether
// time-stamp tokens must validate.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/XString.h"

#include <cstdint>

namespace vorlane {

class Asn1;
class ClsJsonObject;
class LogBase;
class ProgressEvent;
class RefCountedObject;

class _clsCades {
public:
    _clsCades();
    virtual ~_clsCades();
    _clsCades(const _clsCades &) = delete;
    _clsCades &operator=(const _clsCades &) = delete;

    // CMS-options members (each "true" in any case); false without a CMS-options object.
    bool useConstructedOctets();
    bool digestDataContent();
    bool validateTimestampTokens();
    // False when the option words carry "OmitAlgorithmIdNull" (any case); otherwise the
    // negation of the CMS-options member of that name, true without one.
    bool includeNullParams(LogBase &log);
    bool isIcpBrasil();
    bool hasLegacyPolicy() const;
    void getPolicyHash(XString &out) const { out.copyFromXs(m_legacyPolicyHash); }
    void getPolicyOid(XString &out) const { out.copyFromXs(m_legacyPolicyOid); }
    void getPolicyUri(XString &out) const { out.copyFromXs(m_legacyPolicyUri); }

    // The signature-policy attribute from the legacy policy fields.
    Asn1 *buildPolicyIdLegacy(LogBase &log);

    // Takes over one reference of the CMS-options object (releasing an earlier one).
    void setCmsOptions(ClsJsonObject *options);

    ProgressEvent *m_progress = nullptr; // the owner's, not owned
    // The time-stamp HTTP client (one reference held); null makes one per request.
    RefCountedObject *m_tsaHttp = nullptr;
    ClsJsonObject *m_cmsOptions = nullptr; // one reference held
    int32_t m_digestAlgId = 7;
    bool m_legacyPolicy = false;
    bool m_ltv = false;
    ExtPtrArrayRc m_ocspCerts;
    ExtPtrArray m_ocspResponses; // of DataBuffer
    ExtPtrArray m_crls; // of DataBuffer
    XString m_legacyPolicyOid;
    XString m_legacyPolicyUri;
    XString m_legacyPolicyHash; // base64
    XString m_signedAttributeSwitches; // JSON text
    uint8_t m_alternativeEncoding = 0;
    uint8_t m_noCrl = 0;
    uint8_t m_signerAndIssuerOnly = 0;
    uint8_t addSigningCertsLast = 1;

private:
    bool cmsOption(const char *member);
};

} // namespace vorlane
