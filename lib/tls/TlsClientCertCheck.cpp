/*
 * Walks a client's certificate chain upward from the leaf until a certificate either is an
 * accepted CA or is signed by one. At each step it checks expiry and the rules every certificate
 * must meet. The next step up is found among the client's own certificates by signature, not by
 * name, and it must carry the CA flag. Signature tries run on a silenced log, since most
 * candidates are expected to fail. subjectNameDer is a separate DER walk that pulls out a
 * certificate's subject Name.
 */
#include "lib/tls/TlsClientCertCheck.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/CertChainVerify.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/tls/TlsCertValidation.h"

namespace vorlane {

namespace {

// At most ten certificates of the client's chain are examined; a longer walk ends in alert 48.
constexpr int kMaxChainLength = 10;

bool sameDer(VorlaneX509 &a, VorlaneX509 &b)
{
    DataBuffer da, db;
    a.getDer(da);
    b.getDer(db);
    return da.equalsDb(db);
}

// basicConstraints cA = TRUE.
bool isCa(VorlaneX509 &cert)
{
    DataBuffer ext;
    if (!cert.getExtensionDer("2.5.29.19", ext))
        return false;
    const unsigned char *p = ext.getData();
    // Reads basicConstraints as short-form DER: a SEQUENCE tag, then a BOOLEAN of length one that
    // is nonzero, as in 30 03 01 01 FF. An empty SEQUENCE (30 00), where cA defaults to false, is
    // under five bytes and gives false.
    return ext.getSize() >= 5 && p[0] == 0x30 && p[2] == 0x01 && p[3] == 0x01 && p[4] != 0;
}

bool signedBy(VorlaneX509 &cert, VorlaneX509 &issuer, LogBase &log)
{
    // Failed verifications are routine while searching, so their errors go to a null log.
    LogNull quiet(log);
    return cert.verifyX509CertSignature(&issuer, quiet);
}

// 0, or the alert for a certificate that fails the rules every certificate must meet.
int32_t certificateItselfAlert(VorlaneX509 &cert, int32_t minRsaKeyBits, LogBase &log)
{
    const ChainVerdict v = checkCertificateItself(cert, minRsaKeyBits, log);
    if (v == ChainVerdict::Trusted)
        return 0;
    log.logError(chainVerdictText(v));
    // An unsupported critical extension gives alert 43; every other failed verdict gives 42.
    return v == ChainVerdict::UnhandledCriticalExtension ? 43 : 42;
}

} // namespace

bool TlsClientCertCheck::subjectNameDer(VorlaneX509 &cert, DataBuffer &out)
{
    DataBuffer der;
    cert.getDer(der);
    const unsigned char *p = der.getData();
    uint32_t n = der.getSize(), len = 0, t = 0;
    uint8_t tag = 0;
    const unsigned char *content = nullptr;
    // Certificate SEQUENCE, then tbsCertificate SEQUENCE.
    for (int level = 0; level < 2; ++level) {
        if (!TlsCertValidation::readDerElement(p, n, tag, content, len, t) || tag != 0x30)
            return false;
        p = content;
        n = len;
    }
    // [0] version (optional), serialNumber, signature, issuer, validity, subject.
    int index = 0;
    // When the optional [0] version is present it counts as element -1. The subject is then always
    // element 4: serial 0, signature 1, issuer 2, validity 3, subject 4.
    if (n != 0 && p[0] == 0xA0)
        --index;
    for (; n != 0; ++index) {
        if (!TlsCertValidation::readDerElement(p, n, tag, content, len, t))
            return false;
        if (index == 4) {
            out.clear();
            // Copies the whole element, tag and length included, which is t bytes.
            out.append(p, t);
            return tag == 0x30;
        }
        p += t;
        n -= t;
    }
    return false;
}

int32_t TlsClientCertCheck::validate(const std::vector<VorlaneX509 *> &peerCerts,
                                     const std::vector<VorlaneX509 *> &cas, int32_t minRsaKeyBits, LogBase &log)
{
    LogContextExitor ctx(log, "validateClientCerts");
    if (peerCerts.empty()) {
        log.logError("There are no client certificates to validate.");
        return 42;
    }
    VorlaneX509 *cur = peerCerts[0];
    for (int depth = 0; depth < kMaxChainLength; ++depth) {
        if (cur->isExpired(log)) {
            XString dn;
            cur->dn_getDN(true, false, dn, log);
            log.logDataXs("expiredCert", dn);
            return 45;
        }
        if (const int32_t alert = certificateItselfAlert(*cur, minRsaKeyBits, log))
            return alert;
        for (VorlaneX509 *ca : cas) {
            // A CA is accepted when it is byte-identical to the current certificate, or when its
            // key verifies that certificate's signature and it is a CA or self-issued. The
            // accepted CA then faces the same expiry and rule checks.
            if (sameDer(*ca, *cur) || (signedBy(*cur, *ca, log) && (isCa(*ca) || ca->isIssuerSelf(log)))) {
                if (ca->isExpired(log)) {
                    log.logError("The accepted CA certificate has expired.");
                    return 45;
                }
                if (const int32_t alert = certificateItselfAlert(*ca, minRsaKeyBits, log))
                    return alert;
                if (log.isVerbose())
                    log.logInfo("The client certificate chains to an accepted CA.");
                return 0;
            }
        }
        VorlaneX509 *next = nullptr;
        // Skips the current certificate and any byte-identical copy of it, so a repeated
        // certificate cannot count as its own issuer.
        for (VorlaneX509 *c : peerCerts)
            if (c != cur && !sameDer(*c, *cur) && signedBy(*cur, *c, log)) {
                next = c;
                break;
            }
        if (next == nullptr) {
            log.logError("The client certificate is not issued by an accepted CA.");
            return 48;
        }
        if (!isCa(*next)) {
            log.logError("An issuing certificate is not a CA.");
            return 42;
        }
        cur = next;
    }
    log.logError("The chain of authentication is too long.");
    return 48;
}

} // namespace vorlane
