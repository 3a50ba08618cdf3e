// Any bytes as a certificate or PKCS#7 bundle, then every accessor on whatever loaded.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/core/XString.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/Asn1.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

namespace {

// Gives loadX509DerAlt a place to hand any further certificate DER it meets. Each one is reported
// as accepted and then dropped.
class Discard : public X509DerSink {
public:
    bool addCertDer(const DataBuffer &, LogBase &) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs larger than 262,144 bytes are skipped without parsing.
    if (size > (1u << 18))
        return 0;
    LogNull log;
    Discard sink;
    VorlaneX509 *cert = VorlaneX509::create();
    if (cert == nullptr)
        return 0;
    if (cert->loadX509DerAlt(data, static_cast<uint32_t>(size), &sink, log)) {
        XString text;
        // Covers all four combinations of subject or issuer, with and without attribute names.
        for (bool subject : {true, false})
            for (bool names : {true, false})
                cert->dn_getDN(subject, names, text, log);
        cert->getSubjectCN(text, log);
        cert->getIssuerCN(text, log);
        cert->getEmailAddress(text, log);
        cert->getSerialNumber(text);
        StringBuffer sb;
        cert->getAuthorityKeyIdentifier(sb, log);
        cert->getSubjectKeyIdentifier(sb, log);
        DataBuffer key;
        cert->x509_getPublicKey(key, log);
        cert->getSpkiFingerprint("sha256", "base64", text, log);
        VorlaneSysTime t;
        cert->getValidityTime(true, t, log);
        cert->isExpired(log);
        cert->isIssuerSelf(log);
        // The certificate is its own issuer candidate here and at verifySignatureBy below, so any
        // input that loads reaches the verifiers with its own key.
        cert->isIssuerOf(*cert, log);
        if (Asn1 *name = cert->getDnAsn1(true, log))
            name->decRefCount();
        // What the chain checks read.
        bool ca = false;
        int32_t pathLen = 0;
        uint32_t usage = 0;
        ExtPtrArraySb purposes;
        purposes.setOwnsObjects(true);
        cert->getBasicConstraints(ca, pathLen, log);
        cert->getKeyUsageBits(usage, log);
        cert->getExtendedKeyUsages(purposes, log);
        // Reuses the public key buffer for the issuer name DER; the accessor is called only for
        // its effect.
        cert->getNameDer(false, key, log);
        // A time of 0 exercises the validity check at its lower edge.
        cert->isValidAt(0, log);
        cert->verifySignatureBy(*cert, log);
    }
    // Drops the reference taken by create, on every path after it succeeds.
    cert->decRefCount();
    return 0;
}
