// The S/MIME layers of a parsed message: detached signatures (multipart/signed), opaque
// signatures and enveloped data (application/pkcs7-mime) are verified or decrypted with the
// CMS code and replaced in place by the entity they wrapped, so the loader sees the plain
// message. Every layer's outcome goes into the UnwrapInfo.
#include "lib/mime/MimeMessage2.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CmsDecrypt.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/CmsVerify.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/runtime/DataSource.h"

namespace vorlane {

namespace {

// Passes of the layer loop over one part; each successful pass opens one layer.
constexpr int kMaxPasses = 30;

// True for either spelling of the PKCS #7 signature media type, compared case-insensitively.
bool isSignaturePart(const MimeMessage2 *part)
{
    const StringBuffer &mt = part->m_contentType.m_mediaType;
    return mt.equalsIgnoreCase("application/x-pkcs7-signature") || mt.equalsIgnoreCase("application/pkcs7-signature");
}

// One more layer may be opened; otherwise the limit is recorded.
bool layerAllowed(UnwrapInfo &info, LogBase &log)
{
    // m_maxLayers bounds the layer records across the whole unwrap, since records are not cleared
    // between sub-parts. A maximum of 0 allows none.
    if (info.m_layers.size() < info.m_maxLayers)
        return true;
    // The error is logged once; the flag also makes unwrapInner2 stop at its next pass.
    if (!info.m_layerLimitReached)
        log.logError("Too many S/MIME layers; the deeper ones are left as they are.");
    info.m_layerLimitReached = true;
    return false;
}

// Appends the outcome in the order layers are opened. A failure clears m_allSignaturesValid for a
// Signed layer and m_allDecrypted for any other kind.
void recordLayer(UnwrapInfo &info, UnwrapInfo::Layer::Kind kind, bool ok)
{
    info.m_layers.push_back({kind, ok});
    if (!ok) {
        if (kind == UnwrapInfo::Layer::Signed)
            info.m_allSignaturesValid = false;
        else
            info.m_allDecrypted = false;
    }
}

// The bytes with every bare LF turned into CRLF (the canonical form signers hash); false when
// there was no bare LF.
bool canonicalLineEnds(const DataBuffer &in, DataBuffer &out)
{
    // Example: "a\nb\r\n" becomes "a\r\nb\r\n" and returns true; "a\r\nb" is copied unchanged and
    // returns false. Bytes are appended, so out should start empty.
    const unsigned char *p = in.getData();
    const uint32_t n = in.getSize();
    bool changed = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')) {
            out.appendByte('\r');
            changed = true;
        }
        out.appendByte(p[i]);
    }
    return changed;
}

} // namespace

// Resets the summary fields, then opens layers from this part down. m_signerCerts, m_texts and
// m_decryptCerts are not cleared here, so they accumulate over calls. m_unwrapped is set even when
// unwrapping fails.
bool MimeMessage2::unwrapSecurityLayers(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, LogBase &log)
{
    if (!isValidPart())
        return false;
    info.m_securityFound = false;
    info.m_allSignaturesValid = true;
    info.m_allDecrypted = true;
    info.m_numSigned = 0;
    info.m_numEncrypted = 0;
    info.m_layers.clear();
    info.m_layerLimitReached = false;
    const bool ok = unwrapInner2(info, options, repository, log);
    m_unwrapped = true;
    return ok;
}

// Opens one layer of this part per pass until none is left, then recurses into the sub-parts.
// Returns false when the layer limit is reached, a sub-part fails, or all 30 passes are used. A
// layer that fails verification or decryption still returns true, with the failure recorded in
// info.
bool MimeMessage2::unwrapInner2(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, LogBase &log)
{
    if (!isValidPart())
        return false;
    LogContextExitor ctx(log, "unwrapInner2");
    StringBuffer mailer;
    const bool groupWise =
        m_header.getFieldValueN("X-Mailer", 8, mailer) && mailer.containsSubstringIgnoreCase("GroupWise");
    if (groupWise)
        log.logInfo("X-Mailer is GroupWise...");
    // Counts enveloped passes on this part, so only the second and later ones on a GroupWise
    // message take the signed-data route.
    int envelopedPasses = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        if (info.m_layerLimitReached)
            return false;
        if (isMultipartSignedNotPgp()) {
            log.logInfo("Unwrapping multipart/signed...");
            // before marks where this layer's record lands. unwrapMultipartSigned records its
            // layer before opening the content, so m_layers[before] is this layer and not a deeper
            // one.
            const size_t before = info.m_layers.size();
            // A false return here means only that the layer limit blocked it.
            if (!unwrapMultipartSigned(info, options, repository, log))
                return false;
            // Go on into what was inside only when this layer checked out.
            if (info.m_layers.size() == before || !info.m_layers[before].ok)
                return true;
            continue;
        }
        if (isPkcs7Enveloped()) {
            log.logInfo("Unwrapping enveloped data...");
            if (groupWise && ++envelopedPasses > 1) {
                // GroupWise labels opaque signatures as enveloped data.
                bool recover = false;
                // After a successful unwrapSignedData a record was just appended, so back() is
                // this layer's.
                if (!unwrapSignedData(info, options, repository, recover, log) || !info.m_layers.back().ok)
                    return !info.m_layerLimitReached;
                continue;
            }
            log.logInfo("Unwrapping enveloped (encrypted or signed)...");
            const size_t before = info.m_layers.size();
            bool wasSigned = false;
            const bool ok = unwrapMime(info, options, repository, wasSigned, log);
            // On failure, or with no new record (not PKCS #7, or the type skipped by
            // m_skipOpaqueSignatures or m_skipDecryption), the walk of this part ends. It returns
            // false only if the layer limit was hit.
            if (!ok || info.m_layers.size() == before)
                return !info.m_layerLimitReached;
            continue;
        }
        if (isSignedData(log)) {
            log.logInfo("Unwrapping signed data...");
            bool recover = false;
            const size_t before = info.m_layers.size();
            if (unwrapSignedData(info, options, repository, recover, log)) {
                if (info.m_layers.size() == before || !info.m_layers[before].ok)
                    return true;
                continue;
            }
            // recover is set only when the DER held enveloped data; the same body is then retried
            // as an envelope.
            if (!recover)
                return !info.m_layerLimitReached;
            bool wasSigned = false;
            if (!unwrapMime(info, options, repository, wasSigned, log) || info.m_layers.size() == before)
                return !info.m_layerLimitReached;
            continue;
        }
        // With m_stopAtMultipartMixed set, layers inside the sub-parts of a multipart/mixed stay
        // unopened.
        if (info.m_stopAtMultipartMixed && isMultipartMixed())
            return true;
        bool all = true;
        // With no layer left at this level, each sub-part is unwrapped on its own. One failure
        // makes the result false without stopping the others.
        for (int32_t i = 0; i < numParts(); ++i) {
            MimeMessage2 *sub = getPart(i);
            if (sub != nullptr && !sub->unwrapInner2(info, options, repository, log))
                all = false;
        }
        return all;
    }
    log.logError("The part still holds an S/MIME layer after the last pass.");
    return false;
}

// Verifies a detached signature and replaces this two-part entity by its content part. Returns
// false only when the layer limit blocks it. A malformed structure or bad load records a failed
// Signed layer and returns true, leaving the part as it was apart from the counts.
bool MimeMessage2::unwrapMultipartSigned(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, LogBase &log)
{
    LogContextExitor ctx(log, "unwrapMultipartSigned");
    if (!layerAllowed(info, log))
        return false;
    info.m_securityFound = true;
    ++info.m_numSigned;
    const int32_t n = numParts();
    if (n != 2) {
        log.logError("unwrap multipart/signed: number of parts is not equal to 2");
        log.logDataInt("num_parts", n);
        recordLayer(info, UnwrapInfo::Layer::Signed, false);
        return true;
    }
    MimeMessage2 *first = getPart(0);
    MimeMessage2 *second = getPart(1);
    if (first == nullptr || second == nullptr) {
        log.logError("unwrap multipart/signed -- missing subparts");
        recordLayer(info, UnwrapInfo::Layer::Signed, false);
        return true;
    }
    int32_t signatureIndex;
    // The first part is tested first, so if both carry a signature type, part 0 is taken as the
    // signature.
    if (isSignaturePart(first)) {
        signatureIndex = 0;
    } else if (isSignaturePart(second)) {
        signatureIndex = 1;
    } else {
        log.logError("unwrap multipart/signed: unexpected content type");
        log.logDataSb("content_type", second->m_contentType.m_mediaType);
        recordLayer(info, UnwrapInfo::Layer::Signed, false);
        return true;
    }
    MimeMessage2 *signature = getPart(signatureIndex);
    MimeMessage2 *content = getPart(1 - signatureIndex);

    // This platform's own CMS code stands in for the system's legacy verifier ("MsLegacyVerify").
    Pkcs7 p7;
    bool windows = false;
    // On a load failure, the extra message is logged only when the loader sets windows.
    if (!loadPkcs7Der(p7, signature->getBodyBytes(), nullptr, Pkcs7::kSignedData, windows, &repository, log)) {
        if (windows)
            log.logError("The signature needs an algorithm this platform does not provide.");
        log.logError("Failed to create PKCS7 from DER.");
        recordLayer(info, UnwrapInfo::Layer::Signed, false);
        return true;
    }
    // The signature covers the content part exactly as it stood in the message.
    const DataBuffer &signedBytes = content->getRawBodyBytes();
    _voMemoryDataSource source(signedBytes.getData(), signedBytes.getSize());
    // An empty content part counts as unverified without calling the verifier.
    bool verified = signedBytes.getSize() != 0 && verifyDetachedSignature(p7, source, options, repository, log);
    // A message stored with Unix line ends lost the CRLFs the signer hashed.
    DataBuffer canonical;
    // The check is retried only when the content had a bare LF; a CRLF-only body that failed is
    // not checked again.
    if (!verified && canonicalLineEnds(signedBytes, canonical)) {
        log.logInfo("Verifying again with CRLF line ends.");
        _voMemoryDataSource crlf(canonical.getData(), canonical.getSize());
        verified = verifyDetachedSignature(p7, crlf, options, repository, log);
    }
    // Signer certificates and texts are collected whether or not the check passed.
    p7.collectSignerCerts(info.m_signerCerts, info.m_texts);
    if (!verified)
        log.logError("Failed to verify detached digital signature");
    recordLayer(info, UnwrapInfo::Layer::Signed, verified);

    // Layers inside the content are opened before it moves up.
    content->unwrapInner2(info, options, repository, log);
    // After the signature is removed, the content is the only part left, at index 0 whichever
    // index it had. replaceWithPart takes ownership of it.
    delete removePartAt(signatureIndex);
    MimeMessage2 *inner = removePartAt(0);
    replaceWithPart(inner, log);
    return true;
}

// Verifies an opaque signed-data body and replaces the part by its content. False means nothing
// was replaced for one of three reasons. The limit blocked it. The DER was invalid, and a failed
// layer is recorded. Or enveloped data was found: recoverAsEnveloped is set, the signed count is
// undone and no layer is recorded.
bool MimeMessage2::unwrapSignedData(UnwrapInfo &info, _clsCades &options, SystemCerts &repository,
                                    bool &recoverAsEnveloped, LogBase &log)
{
    LogContextExitor ctx(log, "unwrapSignedData");
    recoverAsEnveloped = false;
    if (!isValidPart() || !layerAllowed(info, log))
        return false;
    info.m_securityFound = true;
    ++info.m_numSigned;
    Pkcs7 p7;
    bool windows = false;
    if (!loadPkcs7Der(p7, m_body, nullptr, Pkcs7::kSignedData, windows, &repository, log)) {
        if (windows)
            log.logError("The signature needs an algorithm this platform does not provide.");
        log.logError("Failed to create PKCS7 from DER..");
        recordLayer(info, UnwrapInfo::Layer::Signed, false);
        return false;
    }
    if (p7.m_type == Pkcs7::kEnvelopedData) {
        --info.m_numSigned;
        recoverAsEnveloped = true;
        log.logInfo("This is not actually signed-data.  Auto-recovering to try unenveloping...");
        return false;
    }
    // Any other type only logs an error; verification is still attempted and decides the record.
    if (p7.m_type != Pkcs7::kSignedData)
        log.logError("Do not have PKCS7_SIGNED_DATA.");
    DataBuffer content;
    const bool verified = p7.verifyOpaque(content, options, repository, log);
    p7.collectSignerCerts(info.m_signerCerts, info.m_texts);
    if (!verified)
        log.logError("Failed to verify signature (Unwrap Signed Data)");
    recordLayer(info, UnwrapInfo::Layer::Signed, verified);
    // The content is shown also when its signature failed (the record says so); with no
    // content at all the layer stays.
    if (content.getSize() != 0)
        replaceWithUnwrapped(content, info, options, repository, log);
    return true;
}

// Opens an application/pkcs7-mime body either as enveloped data, by decrypting, or as signed data,
// by verifying; wasSigned reports the latter. The part is then replaced by the result. Returns
// true without a record when the type is neither, or is skipped by m_skipOpaqueSignatures or
// m_skipDecryption.
bool MimeMessage2::unwrapMime(UnwrapInfo &info, _clsCades &options, SystemCerts &repository, bool &wasSigned,
                              LogBase &log)
{
    LogContextExitor ctx(log, "unwrapMime");
    wasSigned = false;
    if (!isValidPart())
        return false;
    info.m_securityFound = true;
    Pkcs7 p7;
    bool windows = false;
    if (!loadPkcs7Der(p7, m_body, nullptr, Pkcs7::kEnvelopedData, windows, &repository, log)) {
        log.logError("Not PKCS7 DER");
        // Nothing here could be opened: the part stays as it is and the record says so.
        info.m_allDecrypted = false;
        return false;
    }
    const bool isEnveloped = p7.m_type == Pkcs7::kEnvelopedData;
    const bool isSigned = p7.m_type == Pkcs7::kSignedData;
    if ((!isEnveloped && !isSigned) || (isSigned && info.m_skipOpaqueSignatures) ||
        (isEnveloped && info.m_skipDecryption))
        return true;
    // The limit is checked only after the skip tests, so skipped layers never trip it.
    if (!layerAllowed(info, log))
        return false;

    DataBuffer content;
    bool ok;
    if (isEnveloped) {
        ++info.m_numEncrypted;
        DataBuffer certDer;
        bool notExportable = false;
        Certificate *cert = nullptr;
        ok = unEnvelopeEncrypted(p7, repository, content, certDer, notExportable, log);
        // When the first attempt fails and sets notExportable, decryptNonExportable is tried; it
        // may also hand back a certificate through cert.
        if (!ok && notExportable) {
            log.logInfo("Decrypting using CryptoAPI to avoid private key export");
            ok = decryptNonExportable(p7, repository, content, &cert, log);
        }
        // On failure any certificate handed back is released and not recorded.
        if (!ok) {
            log.logError("Failed to unenvelope message");
            if (cert != nullptr)
                cert->decRefCount();
            cert = nullptr;
        }
        CertificateHolder *holder = nullptr;
        // The reference from decryptNonExportable is released once the holder is made. A DER
        // certificate from the first method is used only on success.
        if (cert != nullptr) {
            holder = CertificateHolder::createFromCert(cert);
            cert->decRefCount();
        } else if (ok && certDer.getSize() != 0) {
            holder = CertificateHolder::createFromDer(certDer.getData(), certDer.getSize(), nullptr, log);
        }
        if (holder != nullptr) {
            if (Certificate *c = holder->getCert(log)) {
                XString dn;
                c->getIssuerDN(dn, log);
                log.logDataXs("cert_issuer", dn);
                c->getSubjectDN(dn, log);
                log.logDataXs("cert_subject", dn);
            }
            // If the holder cannot be appended it is deleted here.
            if (!info.m_decryptCerts.appendObject(holder))
                delete holder;
        }
        recordLayer(info, UnwrapInfo::Layer::Encrypted, ok);
    } else {
        ++info.m_numSigned;
        wasSigned = true;
        ok = unOpaqueSign(p7, options, repository, content, log);
        if (!ok)
            log.logError("Failed to unenvelope message");
        p7.collectSignerCerts(info.m_signerCerts, info.m_texts);
        recordLayer(info, UnwrapInfo::Layer::Signed, ok);
    }
    // On failure the part keeps its wrapped body; the failed record is already in info.
    if (!ok)
        return false;
    log.logDataUInt32("unenvelopedDataSize", content.getSize());
    return replaceWithUnwrapped(content, info, options, repository, log);
}

// Parses the opened content as a MIME entity and puts it in place of this part. A file-type name
// is first wrapped as a base64 attachment entity, and an inner opaque signature is opened at once.
// Returns false, leaving the part unchanged, if no entity can be made or parsed.
bool MimeMessage2::replaceWithUnwrapped(const DataBuffer &content, UnwrapInfo &info, _clsCades &options,
                                        SystemCerts &repository, LogBase &log)
{
    LogContextExitor ctx(log, "replaceWithUnwrapped");
    StringBuffer name(m_contentType.m_name.getString());
    if (!name.isEmpty()) {
        log.logDataSb("name", name);
    } else {
        name.setFromSb(m_filename);
        if (!name.isEmpty())
            log.logDataSb("filename", name);
    }
    // replaceAllIgnoreCase removes every ".p7m", so "a.p7m.p7m" becomes "a". A name not ending in
    // .p7m keeps its text.
    if (name.endsWithIgnoreCase(".p7m"))
        name.replaceAllIgnoreCase(".p7m", "");

    // A signed or encrypted file (report.pdf.p7m) holds the file itself, not a MIME entity.
    DataBuffer wrapped;
    const DataBuffer *entity = &content;
    StringBuffer type;
    // A name without a dot gets no type lookup and is parsed as MIME.
    if (name.containsChar('.'))
        contentTypeForFileName(name.getString(), type);
    // Example: "report.pdf.p7m" becomes "report.pdf". If contentTypeForFileName maps it to a type
    // without "mime", the content is wrapped as a base64 attachment named report.pdf.
    if (!type.isEmpty() && !type.containsSubstringIgnoreCase("mime")) {
        log.logInfo("Unwrapped non-MIME document.");
        log.logDataSb("name", name);
        log.logDataSb("contentType", type);
        StringBuffer text;
        text.append3("Content-Type: ", type.getString(), "\r\n");
        text.append("Content-Transfer-Encoding: base64\r\n");
        text.append3("Content-Disposition: attachment; filename=\"", name.getString(), "\"\r\n\r\n");
        content.encode("base64", text);
        wrapped.append(text.getString(), text.getSize());
        entity = &wrapped;
    }
    MimeMessage2 *inner = createNew();
    if (inner == nullptr)
        return false;
    if (!inner->loadMimeDb(*entity, log)) {
        log.logError("The unwrapped content is not MIME.");
        delete inner;
        return false;
    }
    // Only one signed-data layer is opened here, and its result is not checked; the record in info
    // holds the outcome.
    if (!info.m_skipOpaqueSignatures && inner->isSignedData(log)) {
        bool recover = false;
        inner->unwrapSignedData(info, options, repository, recover, log);
    }
    replaceWithPart(inner, log);
    return true;
}

// Moves inner's sub-parts, body and content header fields into this part, then deletes inner; this
// part's other header fields stay. A null inner changes nothing.
void MimeMessage2::replaceWithPart(MimeMessage2 *inner, LogBase &log)
{
    if (inner == nullptr)
        return;
    // The existing sub-parts are dropped first. In unwrapMultipartSigned, inner was already
    // removed from this list, so it is not among them.
    m_parts.removeAllObjects();
    // Sub-parts keep their order; one that cannot be appended is deleted.
    while (inner->numParts() > 0) {
        MimeMessage2 *part = inner->removePartAt(0);
        if (part != nullptr && !m_parts.appendObject(part))
            delete part;
    }
    m_body.clear();
    m_body.takeDb(inner->m_body);
    // Only the content-disposition, content-type and content-transfer-encoding fields are removed
    // before the merge, so inner's versions take their place while fields such as From or Subject
    // stay.
    m_header.removeMimeField("content-disposition", true);
    m_header.removeMimeField("content-type", true);
    m_header.removeMimeField("content-transfer-encoding", true);
    m_header.mergeFields(inner->m_header, log);
    // Re-reads the parsed content type and related members from the merged header.
    refreshFromHeader(log);
    delete inner;
}

} // namespace vorlane
