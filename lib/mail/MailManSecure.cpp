// S/MIME for sending: the prepared copy of an e-mail marked to be signed, encrypted or both
// becomes opaque signed data or multipart/signed, then enveloped data; signing comes first.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/mail/ClsMailMan.h"
#include "lib/mime/Email2.h"
#include "lib/mime/EmailCommon.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/SystemCerts.h"

namespace vorlane {

// Turns the prepared send copy of an e-mail into its S/MIME form. mergeEmailCerts first adds the
// message's signing certificate and each encryption certificate to the mail manager's system
// certificate store. createSecureEmail then builds the secured copy from that store through Email2
// methods. When both signing and encryption are asked for, the signed result is enveloped, so the
// encryption wraps the signature. The signed intermediate is deleted, and the caller owns the
// returned message. Manager properties choose opaque or detached signing, whether the chain and
// root go along, and the part names.
void ClsMailMan::mergeEmailCerts(Email2 &root, LogBase &log)
{
    SystemCerts *sc = getSystemCerts();
    _voEmailCommon *common = root.getCommon();
    // With no store or no shared message data there is nothing to merge into or from.
    if (sc == nullptr || common == nullptr)
        return;
    // Certificate registration logs into a discarding log, so its details do not reach the
    // caller's log.
    LogNull quiet;
    // The signing certificate is added only when the held object really is a Certificate; any
    // other type is skipped.
    if (auto *signing = dynamic_cast<Certificate *>(common->m_signingCert))
        addCertificate_2(*sc, signing, quiet);
    // Slots that yield no certificate are passed over, so one empty entry does not stop the rest.
    for (int32_t i = 0; i < common->m_encryptCerts.getSize(); ++i)
        if (Certificate *cert = certHolderArrayGetCert(common->m_encryptCerts, i, quiet))
            addCertificate_2(*sc, cert, quiet);
    (void)log;
}

Email2 *ClsMailMan::createSecureEmail(int32_t cryptAlg, int32_t keyLength, int32_t signingHashAlg, bool signingPss,
                                      int32_t oaepHash, int32_t oaepMgfHash, bool usePkcs1v15, Email2 &prepared,
                                      LogBase &log)
{
    LogContextExitor ctx(log, "createSecureEmail");
    const bool sign = prepared.getSendSigned();
    const bool encrypt = prepared.getSendEncrypted();
    // Neither flag set is a caller error; the null return makes createEmailForSending report the
    // copy as not prepared.
    if (!sign && !encrypt) {
        log.logError("Internal error: called createSecureEmail without needing security");
        return nullptr;
    }
    SystemCerts *sc = getSystemCerts();
    if (sc == nullptr)
        return nullptr;

    // Both lambdas capture the arguments and the store by reference, so the single and the
    // combined paths share one set of settings. The micalg value is set from the hash name before
    // signing, so the header names the digest actually used.
    auto signCopy = [&](Email2 &message) -> Email2 * {
        StringBuffer digest;
        hashAlgIdToName(signingHashAlg, digest);
        log.logDataSb("digestAlgorithm", digest);
        message.setMicalg(digest.getString(), log);
        // Opaque signing puts the whole message inside signed data; the detached form keeps the
        // content readable beside a separate signature part.
        if (OpaqueSigning) {
            log.logInfo("Creating opaque signed email");
            return message.createSignedData(SignWithCertChain, SignWithRootCert, signingPss, *this,
                                            Pkcs7OpaquePartName.getUtf8(), *sc, log);
        }
        log.logInfo("Creating multipart signed email");
        return message.createMultipartSigned(SignWithCertChain, SignWithRootCert, signingPss, *this,
                                             Pkcs7DetachedPartName.getUtf8(), *sc, log);
    };
    auto encryptCopy = [&](Email2 &message) -> Email2 * {
        return message.createPkcs7Mime(cryptAlg, keyLength, oaepHash, oaepMgfHash, usePkcs1v15,
                                       Pkcs7EnvelopedPartName.getUtf8(), *sc, log);
    };

    if (sign && !encrypt)
        return signCopy(prepared);
    if (encrypt && !sign) {
        log.logInfo("Creating encrypted email");
        return encryptCopy(prepared);
    }
    log.logInfo("Creating signed and encrypted email");
    // Signing runs first so the signature ends up inside the envelope; if signing fails, nothing
    // is encrypted.
    Email2 *signedEmail = signCopy(prepared);
    if (signedEmail == nullptr)
        return nullptr;
    // An opaque signed copy is left as produced; only the multipart/signed copy has its To and Cc
    // lists rebuilt.
    if (!OpaqueSigning) {
        // The multipart/signed outer part has the recipients as header text only; enveloping
        // looks their certificates up in the lists.
        signedEmail->clearRecipients(kRecipientTo, log);
        signedEmail->clearRecipients(kRecipientCc, log);
        signedEmail->copyRecipientsFrom(prepared, log);
    }
    log.logInfo("Email successfully signed.");
    Email2 *enveloped = encryptCopy(*signedEmail);
    // The signed intermediate is freed whether or not enveloping worked; the caller gets only the
    // enveloped copy or null.
    delete signedEmail;
    return enveloped;
}

} // namespace vorlane
