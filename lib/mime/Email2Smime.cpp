// S/MIME construction: a message turned into multipart/signed, opaque signed data or enveloped
// data as a new part tree that the MIME writer renders like any other. The CMS work is the
// certificate layer's; this file decides what is signed or encrypted and how it is packaged.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/mime/Email2.h"
#include "lib/mime/EmailCommon.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CmsEnvelopedCreate.h"
#include "lib/pki/CmsSignedDataCreate.h"
#include "lib/pki/SystemCerts.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"

#include <strings.h>

#include <memory>

namespace vorlane {

namespace {

// Each of the three builders renders this message's content to MIME text with renderContent and
// passes that text to the certificate layer for signing or encryption. It then wraps the DER
// result in new Email2 objects, handed back as raw pointers released from EmailPtr. For
// multipart/signed, the rendered text is parsed back as the first part and a detached signature
// becomes the second, and the outer header is copied field by field through applyHeaderField.
// Opaque signed data and enveloped data instead build one application/pkcs7-mime part whose header
// and recipients come from copyHeadersFrom. A signing certificate found by address is stored on
// the shared _voEmailCommon, so later calls on messages with that common object reuse it.
const char *const kNoPrefixes[] = {nullptr};
// Passed as the skip-prefix list only when rendering content for multipart/signed, so fields
// beginning with VOX- stay out of the signed text there; the other builders pass kNoPrefixes, an
// empty null-terminated list.
const char *const kControlPrefix[] = {"VOX-", nullptr};

// Lets unique_ptr hold a new part until insertPart accepts it or it is returned, so early returns
// delete parts not yet handed on.
struct EmailDeleter {
    void operator()(Email2 *e) const { delete e; }
};
using EmailPtr = std::unique_ptr<Email2, EmailDeleter>;

// The message as MIME with its content fields only: what is signed or encrypted.
bool renderContent(Email2 &message, const char *const *skipPrefixes, StringBuffer &out, LogBase &log)
{
    _voIoParams io(nullptr);
    out.clear();
    return message.assembleMimeBody(&out, nullptr, false, skipPrefixes, io, log, true);
}

// The signing certificate: the one set on the message, else the one the repository has for the
// From address (kept on the message once found). Lent.
Certificate *signingCertificate(Email2 &message, _voEmailCommon &common, SystemCerts &repository, bool logSearch,
                                LogBase &log)
{
    // A preset certificate is returned without taking a reference; the caller only borrows it.
    if (common.m_signingCert != nullptr) {
        if (logSearch)
            log.logInfo("Using pre-specified certificate.");
        return dynamic_cast<Certificate *>(common.m_signingCert);
    }
    if (logSearch)
        log.logInfo("Searching for certificate based on email address..");
    StringBuffer from;
    message.getFromAddress(from);
    Certificate *found = SystemCerts::findByEmailAddr(repository, from.getString(), true, log);
    // The reference taken here is the one held by common.m_signingCert, so the next call finds it
    // through the first branch and skips the search.
    if (found != nullptr) {
        found->incRefCount();
        common.m_signingCert = found;
    }
    return found;
}

// The CMS signature of the text (detached or with the content inside); empty on failure.
bool signContent(const StringBuffer &content, Certificate &signer, bool detached, int hashId, bool usePss,
                 bool includeChain, bool includeRoot, _clsCades &options, SystemCerts &repository, DataBuffer &der,
                 LogBase &log)
{
    // The array owns the holder and deletes it on return; signer itself stays with whoever lent
    // it.
    ExtPtrArray signers;
    signers.setOwnsObjects(true);
    signers.appendObject(CertificateHolder::createFromCert(&signer));
    _voMemoryDataSource source(content.getString(), content.getSize());
    DataBuffer noDigest;
    if (createPkcs7Signature(source, noDigest, detached, usePss, hashId, includeChain, includeRoot, options, signers,
                             repository, der, log))
        return true;
    log.logError("Failed to create digitally signed email.");
    return false;
}

// The application/pkcs7-mime message that carries the DER: this message's header and
// recipients, the part named fileName, base64.
Email2 *pkcs7MimeMessage(Email2 &message, const char *smimeType, const char *micalg, const char *fileName,
                         DataBuffer &der, LogBase &log)
{
    EmailPtr result(Email2::createNew(message.getCommon(), log));
    if (!result)
        return nullptr;
    result->copyHeadersFrom(message, log);
    // Enveloped data passes an empty micalg, so that builder sets no micalg on the result.
    if (*micalg != '\0')
        result->setMicalg(micalg, log);
    // These overrides come after copyHeadersFrom, which has copied the source's content type,
    // disposition and encoding.
    result->setDisposition("attachment", fileName, log);
    result->setTransferEncoding("base64", log);
    result->setContentType("application/pkcs7-mime", "smime.p7m", "", micalg, 0, nullptr, smimeType, nullptr, log);
    // The DER becomes the part body, base64-encoded when rendered.
    result->m_body.takeDb(der);
    return result.release();
}

// The hash id and name of the message's micalg parameter; SHA-256 when it is empty.
int micalgHashId(const Email2 &message, StringBuffer &name)
{
    // Whitespace is trimmed first, so a parameter of only spaces counts as empty and falls back to
    // SHA-256; a value such as " sha1 " is looked up as "sha1".
    message.getMicalg(name);
    name.trimWhitespace();
    if (name.isEmpty()) {
        // The name is filled in too, so the Content-Type micalg and the log name the hash actually
        // used.
        name.setString("sha256");
        return _voHash::kSha256;
    }
    return _voHash::hashIdFromName(name.getString());
}

// Matching ignores case; an empty list (only the terminating null) never matches.
bool hasName(const char *name, const char *const *list)
{
    for (; *list != nullptr; ++list)
        if (strcasecmp(name, *list) == 0)
            return true;
    return false;
}

} // namespace

void Email2::applyHeaderField(const char *name, const char *value, LogBase &log)
{
    if (!isValidEmail() || name == nullptr || *name == '\0')
        return;
    static const char *const kModelFields[] = {"Date", "Reply-To", "Content-ID", "Content-Type",
                                               "Content-Transfer-Encoding", nullptr};
    // These five fields go through setHeaderField; all others are stored as raw header fields
    // below.
    if (hasName(name, kModelFields)) {
        setHeaderField(name, value, false, log);
        return;
    }
    // A null value counts as empty. CR and LF are removed, so a folded value is joined into one
    // line.
    StringBuffer v(value != nullptr ? value : "");
    v.removeChar('\r');
    v.removeChar('\n');
    if (strcasecmp(name, "From") == 0) {
        // From is parsed as a single address, and the From field is refreshed only when that parse
        // succeeds.
        if (m_from.loadSingleEmailAddr(v.getString(), 0, log))
            refreshFromField(log);
    } else {
        m_header.addMimeField(name, v.getString(), false, log);
    }
}

// Recipients are copied by emitting the other message's lists as MIME text in this message's code
// page and Q-encoding choice, then parsing that text back. Bcc goes straight into m_bcc rather
// than through addRecipientList. Both steps log to LogNull, and the log argument is unused.
void Email2::copyRecipientsFrom(const Email2 &other, LogBase &log)
{
    if (!isValidEmail() || !other.isValidEmail())
        return;
    LogNull quiet;
    const int32_t cp = messageCodePage();
    const bool q = useQEncoding(cp);
    StringBuffer text;
    _voEmailAddress::emitAsMimeField(other.m_to, cp, true, true, q, text, quiet);
    if (!text.isEmpty())
        addRecipientList(kRecipientTo, text.getString(), quiet);
    text.clear();
    _voEmailAddress::emitAsMimeField(other.m_cc, cp, true, true, q, text, quiet);
    if (!text.isEmpty())
        addRecipientList(kRecipientCc, text.getString(), quiet);
    text.clear();
    _voEmailAddress::emitAsMimeField(other.m_bcc, cp, true, true, q, text, quiet);
    if (!text.isEmpty())
        _voEmailAddress::parseEmailAddressList(text.getString(), m_bcc, 0, quiet);
    (void)log;
}

void Email2::copyHeadersFrom(const Email2 &other, LogBase &log)
{
    if (!isValidEmail() || !other.isValidEmail())
        return;
    // Recipient lists and From are emptied first, so copyRecipientsFrom and m_from.copyFrom fill
    // clean lists instead of appending to old ones.
    m_to.removeAllObjects();
    m_cc.removeAllObjects();
    m_bcc.removeAllObjects();
    m_from.clear();
    m_header.copyFrom(other.m_header);
    m_contentType.copyFrom(other.m_contentType);
    m_disposition.setFromSb(other.m_disposition);
    m_transferEncoding.setFromSb(other.m_transferEncoding);
    m_contentId.setFromSb(other.m_contentId);
    m_filename.setFromSb(other.m_filename);
    m_from.copyFrom(other.m_from);
    copyRecipientsFrom(other, log);
    m_date.copyFrom(other.m_date);
}

Email2 *Email2::createMultipartSigned(bool includeChain, bool includeRoot, bool usePss, _clsCades &options,
                                      const char *fileName, SystemCerts &repository, LogBase &log)
{
    LogContextExitor ctx(log, "createMultipartSigned");
    if (!isValidEmail() || m_common == nullptr)
        return nullptr;
    // Counted before any parts are built; it only decides the X-MS-Has-Attach field at the end.
    const bool hasAttachments = getNumAttachments(log) > 0;
    StringBuffer from;
    getFromAddress(from);
    log.logDataSb("fromEmailAddress", from);

    StringBuffer content;
    if (!renderContent(*this, kControlPrefix, content, log))
        return nullptr;
    // The first part is the signed text parsed back, so that it renders to the same bytes.
    StringBuffer parsedText(content.getString());
    EmailPtr first(m_common->createFromMimeText(parsedText, true, false, nullptr, log, false));
    if (!first)
        return nullptr;
    EmailPtr outer(createPart(m_common, log));
    if (!outer)
        return nullptr;
    // Every other header field of this message, such as From and Subject, is copied to the outer
    // part. Content-Type is copied too but is replaced by the setContentType call that follows.
    static const char *const kNotCopied[] = {"Disposition-Notification-To", "Content-Transfer-Encoding",
                                             "Content-Disposition", nullptr};
    StringBuffer name, value;
    for (int32_t i = 0; i < m_header.numFields(); ++i) {
        name.clear();
        value.clear();
        if (!m_header.getFieldNameAt(i, name) || hasName(name.getString(), kNotCopied))
            continue;
        m_header.getFieldValueAt(i, value);
        outer->applyHeaderField(name.getString(), value.getString(), log);
    }
    StringBuffer boundary;
    makeMimeBoundary(boundary);
    StringBuffer micalg;
    // The same hash id goes to signContent, so the micalg announced in the Content-Type matches
    // the signature.
    const int hashId = micalgHashId(*this, micalg);
    outer->setContentType("multipart/signed", nullptr, "application/pkcs7-signature", micalg.getString(), 0,
                          boundary.getString(), nullptr, nullptr, log);

    // Looked up only after the outer part is built; on failure the EmailPtrs delete first and
    // outer.
    Certificate *signer = signingCertificate(*this, *m_common, repository, true, log);
    if (signer == nullptr) {
        log.logError("Failed to find certificate for detached digital signature");
        log.logDataSb("email_address", from);
        return nullptr;
    }
    log.logDataSb("micalg", micalg);
    DataBuffer der;
    // Detached: the signature does not embed the text, which travels as the first part and must
    // render to the same bytes that were signed.
    if (!signContent(content, *signer, true, hashId, usePss, includeChain, includeRoot, options, repository, der,
                     log))
        return nullptr;

    EmailPtr signature(createNew(m_common, log));
    if (!signature)
        return nullptr;
    // Removes these fields if present, so the signature part's header carries only its own
    // encoding, type and disposition.
    for (const char *field : {"MIME-Version", "date", "message-id", "x-mailer", "x-priority", "content-type",
                              "content-transfer-encoding"})
        signature->removeHeaderField(field, log);
    signature->setTransferEncoding("base64", log);
    signature->setContentType("application/pkcs7-signature", "smime.p7s", nullptr, nullptr, 0, nullptr, nullptr,
                              nullptr, log);
    signature->setDisposition("attachment", fileName, log);
    signature->m_body.takeDb(der);

    // Content goes first and the signature second, as multipart/signed requires. Each EmailPtr is
    // released only after insertPart succeeds, since outer then owns the part.
    if (!outer->insertPart(outer->getNumParts(), first.get()))
        return nullptr;
    first.release();
    if (!outer->insertPart(outer->getNumParts(), signature.get()))
        return nullptr;
    signature.release();
    if (hasAttachments)
        outer->setHeaderField("X-MS-Has-Attach", "yes", false, log);
    return outer.release();
}

// Unlike multipart/signed, no field prefixes are skipped and the content is embedded in the CMS
// structure, which becomes the only body.
Email2 *Email2::createSignedData(bool includeChain, bool includeRoot, bool usePss, _clsCades &options,
                                 const char *fileName, SystemCerts &repository, LogBase &log)
{
    LogContextExitor ctx(log, "createSignedData");
    if (!isValidEmail() || m_common == nullptr)
        return nullptr;
    StringBuffer content;
    if (!renderContent(*this, kNoPrefixes, content, log))
        return nullptr;
    // The search is not logged here, unlike in the detached builder.
    Certificate *signer = signingCertificate(*this, *m_common, repository, false, log);
    if (signer == nullptr) {
        StringBuffer from;
        getFromAddress(from);
        log.logError("Failed to find certificate for digital signature");
        log.logDataSb("email_address", from);
        return nullptr;
    }
    StringBuffer micalg;
    const int hashId = micalgHashId(*this, micalg);
    log.logDataSb("micalg", micalg);
    DataBuffer der;
    if (!signContent(content, *signer, false, hashId, usePss, includeChain, includeRoot, options, repository, der,
                     log))
        return nullptr;
    return pkcs7MimeMessage(*this, "signed-data", micalg.getString(), fileName, der, log);
}

Email2 *Email2::createPkcs7Mime(int cipherId, int keyLengthBits, int oaepHashId, int oaepMgfHashId, bool usePkcs1v15,
                                const char *fileName, SystemCerts &repository, LogBase &log)
{
    LogContextExitor ctx(log, "createPkcs7Mime");
    if (!isValidEmail() || m_common == nullptr)
        return nullptr;
    StringBuffer content;
    if (!renderContent(*this, kNoPrefixes, content, log))
        return nullptr;

    ExtPtrArray found;
    found.setOwnsObjects(true);
    // A non-empty list of explicit certificates on the common object replaces the address search
    // entirely.
    const bool explicitCerts = m_common->m_encryptCerts.getSize() != 0;
    if (explicitCerts) {
        log.logInfo("Using explicit certificates for encryption.");
    } else {
        log.logInfo("Searching for encryption certificates based on recipient email addresses.");
        bool missing = false;
        struct Kind {
            const ExtPtrArray *list;
            const char *addrTag;
            const char *dnTag;
        } kinds[] = {{&m_to, "toAddr", "to_certDN"}, {&m_cc, "ccAddr", "cc_certDN"}, {&m_bcc, "bccAddr", "bcc_certDN"}};
        // To, Cc and Bcc are all searched, and entries with empty addresses are skipped. A missing
        // certificate does not stop the loop, so every unmatched address is logged before the call
        // fails.
        for (const Kind &kind : kinds) {
            for (int32_t i = 0; i < kind.list->getSize(); ++i) {
                auto *addr = static_cast<_voEmailAddress *>(kind.list->elementAt(i));
                if (addr == nullptr || addr->m_addr.isEmpty())
                    continue;
                log.logData(kind.addrTag, addr->m_addr.getUtf8());
                LogNull quiet;
                Certificate *cert = SystemCerts::findByEmailAddr(repository, addr->m_addr.getUtf8(), true, quiet);
                if (cert == nullptr) {
                    log.logData("NoCertificateFound", addr->m_addr.getUtf8());
                    missing = true;
                    continue;
                }
                XString dn;
                cert->getSubjectDN(dn, log);
                log.logDataXs(kind.dnTag, dn);
                // The holder belongs to found, which deletes it.
                found.appendObject(CertificateHolder::createFromCert(cert));
            }
        }
        if (missing) {
            log.logError("Failed to find one or more certificates for encryption");
            return nullptr;
        }
    }
    // The explicit list stays owned by the common object; found is used only when there are no
    // explicit certificates.
    ExtPtrArray &recipients = explicitCerts ? m_common->m_encryptCerts : found;
    // Reached when no explicit certificates exist and the message has no non-empty recipient
    // address, so the search found nothing.
    if (recipients.getSize() == 0) {
        log.logError("No recipients for encryption.");
        return nullptr;
    }
    if (log.hasOption("MsLegacyEncrypt")) {
        // The Windows message functions are not on this platform; the library's own CMS
        // writer produces the same enveloped data.
        log.logInfo("Using MS Crypto API for encryption...");
    } else if (explicitCerts) {
        log.logInfo("Using explicitly specified certificates...");
    }
    DataBuffer der;
    _voMemoryDataSource source(content.getString(), content.getSize());
    const bool ok = createPkcs7Enveloped(source, content.getSize(), true, cipherId, keyLengthBits, recipients,
                                         oaepHashId, oaepMgfHashId, usePkcs1v15, &repository, der, log);
    // Frees the holders right after encryption, before the result part is built.
    found.removeAllObjects();
    if (!ok) {
        log.logError("Failed to encrypt message");
        return nullptr;
    }
    // An empty micalg means the enveloped part gets no micalg parameter.
    return pkcs7MimeMessage(*this, "enveloped-data", "", fileName, der, log);
}

} // namespace vorlane
