// Loading an e-mail from MIME: the parsed tree is reshaped where common mail programs build
// awkward structures, then every parsed part becomes an Email2 node with its recipients, date,
// header, content type, body and sub-parts; bodies that are really UTF-16 or UTF-8 are
// repaired and uuencoded blocks inside text become attachments.
#include "lib/core/ContentCoding.h"
#include "lib/core/DateText.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/Uu.h"
#include "lib/mime/Email2.h"
#include "lib/mime/MimeBytes.h"
#include "lib/mime/MimeMessage2.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/SystemCerts.h"

#include <cstring>
#include <strings.h>

namespace vorlane {

namespace mb = mimebytes;

namespace {

// The field is trimmed and compared in any case. A missing field counts as no.
bool fieldEqualsYes(const MimeHeader &h, const char *name)
{
    StringBuffer v;
    if (!h.getFieldValue(name, v))
        return false;
    v.trimWhitespace();
    return v.equalsIgnoreCase("yes");
}

// Only the first 50000 bytes are searched, and "begin 6" must appear. With the X-MS-Has-Attach
// hint, "<<" anywhere in that range is enough; without it, one of four mode strings is required.
// Example: "begin 644 a.txt" matches, while "begin 6" followed by other text does not.
bool hasUuBegin(const DataBuffer &body, bool msHasAttach)
{
    const uint32_t look = body.getSize() < 50000 ? body.getSize() : 50000;
    const char *t = reinterpret_cast<const char *>(body.getData());
    if (mb::find(t, look, "begin 6") == mb::kNone)
        return false;
    if (msHasAttach)
        return mb::find(t, look, "<<") != mb::kNone;
    for (const char *mode : {"begin 666", "begin 600", "begin 664", "begin 644"})
        if (mb::find(t, look, mode) != mb::kNone)
            return true;
    return false;
}

void appendAddresses(MimeMessage2 &part, const char *field, ExtPtrArray &out, LogBase &log)
{
    part.getAddressList(field, out, log);
}

} // namespace

// ---- reshaping the parsed root ------------------------------------------------------------------

static void reshapeAttachmentRoot(MimeMessage2 &root, LogBase &log)
{
    // Turns a root that is itself one attachment into multipart/mixed holding an empty text/plain
    // part and then the attachment. The attachment keeps the root's type, name, file name,
    // encoding and body. If either allocation fails, the root is left untouched.
    MimeMessage2 *text = MimeMessage2::createNew();
    MimeMessage2 *attachment = MimeMessage2::createNew();
    if (text == nullptr || attachment == nullptr) {
        delete text;
        delete attachment;
        return;
    }
    StringBuffer mediaType;
    root.getContentType(mediaType);
    text->setContentType("text/plain", true, log);
    attachment->setContentType(mediaType.getString(), true, log);
    if (!root.m_contentType.m_name.isEmpty())
        attachment->setName(root.m_contentType.m_name.getString(), log);
    _voCharset charset;
    // A text or message root with a known charset hands it to the attachment's body. Otherwise the
    // header code page, when there is one, is given to both new parts.
    if ((mediaType.beginsWithIgnoreCase("text") || mediaType.beginsWithIgnoreCase("message")) &&
        root.m_charset.getCodePage() != 0) {
        attachment->setCharsetByName(root.m_charset.getName(), log);
        charset.copyFrom(root.m_charset);
    } else if (root.getHeaderCodePage() != 0) {
        charset.setByCodePage(root.getHeaderCodePage());
        text->setCharset(charset, log);
        attachment->setCharset(charset, log);
    }
    attachment->setDisposition("attachment", root.m_filename.getString(), log);
    attachment->setTransferEncoding(root.m_transferEncoding.getString(), log);
    attachment->setMimeBodyPlain(reinterpret_cast<const char *>(root.m_body.getData()), root.m_body.getSize(), charset,
                                 mediaType.beginsWithIgnoreCase("text/"), log);
    root.addPart(text);
    root.addPart(attachment);
    // The body is cleared, a new boundary is set and the root's encoding and disposition fields
    // are emptied, so the root reads as a container.
    StringBuffer boundary;
    makeMimeBoundary(boundary);
    root.clearBody();
    root.m_contentType.m_name.clear();
    root.m_contentType.m_boundary.setFromSb(boundary);
    root.setContentType("multipart/mixed", true, log);
    root.setHeaderField("Content-Transfer-Encoding", "", log);
    root.setHeaderField("Content-Disposition", "", log);
}

// A body part is inline, not multipart, and has exactly the given media type in any case.
static bool isPlainBodyPart(MimeMessage2 &p, const char *mediaType)
{
    return !p.isAttachment() && !p.isMultipart() && p.m_contentType.m_mediaType.equalsIgnoreCase(mediaType);
}

void MimeMessage2::loadFromMimeTextProcessing(LogBase &log)
{
    LogContextExitor ctx(log, "loadFromMimeTextProcessing", log.isVerbose());
    if (!isValidPart())
        return;
    collapseMultiple("to", log);
    collapseMultiple("cc", log);
    collapseMultiple("bcc", log);

    const StringBuffer &mt = m_contentType.m_mediaType;
    // pkcs7 and edifact attachments are left as single parts.
    if (m_disposition.equals("attachment") && !mt.beginsWithIgnoreCase("multipart") &&
        !mt.containsSubstringIgnoreCase("pkcs7") && !mt.containsSubstringIgnoreCase("edifact")) {
        reshapeAttachmentRoot(*this, log);
        return;
    }
    if (!isMultipartMixed())
        return;
    // A mixed part that holds both an unnamed plain body and an unnamed HTML body is treated as
    // alternative text. With exactly two parts it is only relabelled. Otherwise the first plain
    // and the first HTML part move into a new alternative that is placed at the front. Example:
    // [text/plain, text/html, a.pdf] becomes [alternative[text/plain, text/html], a.pdf].
    bool plainWithoutName = false, htmlWithoutName = false;
    for (int32_t i = 0; i < numParts(); ++i) {
        MimeMessage2 *p = getPart(i);
        if (p == nullptr || !p->m_filename.isEmpty())
            continue;
        plainWithoutName = plainWithoutName || isPlainBodyPart(*p, "text/plain");
        htmlWithoutName = htmlWithoutName || isPlainBodyPart(*p, "text/html");
    }
    if (!plainWithoutName || !htmlWithoutName)
        return;
    if (numParts() == 2) {
        setContentType("multipart/alternative", true, log);
        return;
    }
    // If the allocation fails, the parts stay as they are.
    MimeMessage2 *alternative = createNew();
    if (alternative == nullptr)
        return;
    alternative->makeMultipartAlternative(log);
    int32_t plainAt = -1, htmlAt = -1;
    for (int32_t i = 0; i < numParts(); ++i) {
        MimeMessage2 *p = getPart(i);
        if (p == nullptr)
            continue;
        if (plainAt < 0 && isPlainBodyPart(*p, "text/plain"))
            plainAt = i;
        if (htmlAt < 0 && isPlainBodyPart(*p, "text/html"))
            htmlAt = i;
    }
    // Remove the later index first so the earlier one stays valid.
    const int32_t firstAt = plainAt < htmlAt ? plainAt : htmlAt;
    const int32_t secondAt = plainAt < htmlAt ? htmlAt : plainAt;
    MimeMessage2 *second = removePartAt(secondAt);
    MimeMessage2 *first = removePartAt(firstAt);
    // Adding the earlier part first keeps the original plain-and-HTML order inside the
    // alternative.
    alternative->addPart(first);
    alternative->addPart(second);
    insertPartAtFront(alternative);
}

// ---- body repairs -----------------------------------------------------------------------------------

bool Email2::convertBodyToUtf8(int32_t codePage, LogBase &log)
{
    // The body is replaced only when conversion to 65001 succeeds. The source code page becomes
    // the message charset only when none is set yet.
    EncodingConvert conv;
    DataBuffer out;
    if (!conv.EncConvert(codePage, 65001, m_body.getData(), m_body.getSize(), out, log))
        return false;
    m_body.takeDb(out);
    if (m_common != nullptr && m_common->m_charset.getCodePage() == 0 && codePage != 0)
        m_common->m_charset.setByCodePage(codePage);
    return true;
}

void Email2::detectAndSetCharset(LogBase &log)
{
    LogContextExitor ctx(log, "detectAndSetCharset", log.isVerbose());
    // A body that is already UTF-8 is left alone. Otherwise the header code page is tried (unless
    // it is 0 or 65001), then 28591, then 28592. The || chain stops at the first success, so the
    // body is converted at most once.
    bool utf8 = mb::looksUtf8(reinterpret_cast<const char *>(m_body.getData()), m_body.getSize());
    bool converted = false;
    if (!utf8) {
        const int32_t headerCp = m_header.m_codePage;
        converted = (headerCp != 0 && headerCp != 65001 && convertBodyToUtf8(headerCp, log)) ||
                    convertBodyToUtf8(28591, log) || convertBodyToUtf8(28592, log);
    }
    // When no conversion happened, the message charset becomes 65001 if none is set.
    if ((utf8 || !converted) && m_common != nullptr && m_common->m_charset.getCodePage() == 0)
        m_common->m_charset.setByCodePage(65001);
}

static void utf16leToUtf8(DataBuffer &body, LogBase &log)
{
    EncodingConvert conv;
    DataBuffer out;
    // A leading FF FE byte-order mark is skipped and the rest is read as code page 1200.
    const bool bom = body.getSize() >= 2 && body.byteAt(0) == 0xFF && body.byteAt(1) == 0xFE;
    conv.EncConvert(1200, 65001, body.getData() + (bom ? 2 : 0), body.getSize() - (bom ? 2 : 0), out, log);
    body.takeDb(out);
}

void Email2::fixUtf16TextBody(LogBase &log)
{
    if (!m_contentType.m_mediaType.beginsWith("text/"))
        return;
    // Named attachments keep their bytes.
    if (m_disposition.equals("attachment") && !m_filename.isEmpty())
        return;
    if (m_body.getSize() > 2 && m_body.byteAt(0) == 0xFF && m_body.byteAt(1) == 0xFE) {
        log.logInfo("Converting text email body from utf16 to utf-8...");
        utf16leToUtf8(m_body, log);
    } else if (messageCodePage() == 65001 && m_body.containsByte(0)) {
        unsigned char *p = m_body.getData();
        for (uint32_t i = 0; i < m_body.getSize(); ++i)
            if (p[i] == 0)
                p[i] = ' ';
    }
}

// Converts only inline text/html parts of messages with no code page whose names do not contain
// .doc or .pdf. The part must also show a '<' and a '>' each followed by a NUL byte.
void Email2::fixUtf16HtmlBody(LogBase &log)
{
    if (!m_contentType.m_mediaType.equals("text/html") || m_disposition.equals("attachment") ||
        messageCodePage() != 0)
        return;
    StringBuffer name;
    getAttachmentFilename(name, log);
    if (name.containsSubstringIgnoreCase(".doc") || name.containsSubstringIgnoreCase(".pdf"))
        return;
    const char *t = reinterpret_cast<const char *>(m_body.getData());
    if (mb::find(t, m_body.getSize(), "<\0", size_t(2), 0) == mb::kNone ||
        mb::find(t, m_body.getSize(), ">\0", size_t(2), 0) == mb::kNone)
        return;
    log.logInfo("Converting email body from utf-16 to utf-8...");
    // The charset is set to 65001 before the body bytes change.
    if (m_common != nullptr)
        m_common->m_charset.setByCodePage(65001);
    utf16leToUtf8(m_body, log);
}

// Takes the first available of the disposition file name, the Content-Type name and a
// Content-Location containing '.'. Failing those, the name is attachedFile. plus the extension the
// table gives for the media type, or dat. Example: a media type missing from the table gives
// attachedFile.dat.
void Email2::getAttachmentFilename(StringBuffer &out, LogBase &log) const
{
    out.clear();
    if (!m_filename.isEmpty()) {
        out.setFromSb(m_filename);
    } else if (!m_contentType.m_name.isEmpty()) {
        out.setFromSb(m_contentType.m_name);
    } else {
        StringBuffer location;
        if (m_header.getFieldValue("Content-Location", location) && location.containsChar('.')) {
            out.takeSb(location);
        } else {
            const char *ext = "dat";
            // The table is read as type and extension pairs, and a pair of two empty strings ends
            // it.
            for (int32_t i = 0;; i += 2) {
                const char *type = mimeExtensionTableEntry(i);
                const char *e = mimeExtensionTableEntry(i + 1);
                if (*type == '\0' && *e == '\0')
                    break;
                if (m_contentType.m_mediaType.equalsIgnoreCase(type)) {
                    ext = e;
                    break;
                }
            }
            out.append2("attachedFile.", ext);
        }
    }
    // Names that hold encoded words are decoded to UTF-8.
    if (out.containsSubstringIgnoreCase("?Q?") || out.containsSubstringIgnoreCase("?B?")) {
        ContentCoding cc;
        cc.qbDecodeToUtf8(out, log);
    }
    // Names that hold the ESC $ B or ESC ( B sequences are converted from code page 50222 to
    // 65001.
    if (out.containsSubstring("\x1b$B") || out.containsSubstring("\x1b(B"))
        out.convertEncoding(50222, 65001, log);
}

// ---- attachment parts -------------------------------------------------------------------------------

Email2 *_voEmailCommon::createAttachmentPart(const char *fileName, const char *contentType, const void *bytes,
                                             uint32_t n, LogBase &log)
{
    // A null or empty name becomes attach.dat, and any directory part is stripped. A type that is
    // blank after trimming is passed on as nullptr.
    StringBuffer name(fileName != nullptr && *fileName != '\0' ? fileName : "attach.dat");
    name.stripDirectory();
    DataBuffer data;
    data.append(bytes, n);
    StringBuffer type(contentType != nullptr ? contentType : "");
    type.trimWhitespace();
    return Email2::createEmailAttachmentFromBytes(this, name.getString(), data,
                                                  type.isEmpty() ? nullptr : type.getString(), log);
}

// ---- converting the parsed tree ---------------------------------------------------------------------

namespace {

// Opens the S/MIME layers of a parsed part in place and records what they were in the
// message's common block.
void unwrapSecurity(_voEmailCommon *common, MimeMessage2 &part, SystemCerts *certs, LogBase &log)
{
    // Uses the caller's certificate store, or a local one when none is given, and returns early
    // when there is neither.
    LogContextExitor ctx(log, "unwrapSecurity");
    if (log.isVerbose()) {
        StringBuffer field;
        if (part.getHeaderField("From", field, log))
            log.logDataSb("FromHeader", field);
        if (part.getHeaderField("To", field, log))
            log.logDataSb("ToHeader", field);
    }
    UnwrapInfo info;
    _clsCades options;
    SystemCertsHolder ownCerts;
    SystemCerts *repository = certs != nullptr ? certs : ownCerts.getSystemCerts();
    if (repository == nullptr)
        return;
    part.unwrapSecurityLayers(info, options, *repository, log);
    // The unwrapped message object the call returns is not used and is deleted.
    delete info.m_unwrappedEmail;
    info.m_unwrappedEmail = nullptr;
    if (!info.m_securityFound || common == nullptr)
        return;
    common->m_receivedSecure = true;
    // One failure anywhere in the message stays a failure.
    if (common->m_numSigned == 0 || !info.m_allSignaturesValid)
        common->m_signaturesValid = info.m_allSignaturesValid;
    if (common->m_numEncrypted == 0 || !info.m_allDecrypted)
        common->m_decrypted = info.m_allDecrypted;
    common->m_numSigned += info.m_numSigned;
    common->m_numEncrypted += info.m_numEncrypted;
    // The signer and decryption certificates move out of info into the common block.
    common->m_signerCerts.takeAll(info.m_signerCerts);
    common->m_decryptCerts.takeAll(info.m_decryptCerts);

    if (info.m_numSigned != 0 && info.m_numEncrypted != 0)
        log.logInfo("A signed and encrypted email was received");
    else if (info.m_numEncrypted != 0)
        log.logInfo("An encrypted email was received");
    else if (info.m_numSigned != 0)
        log.logInfo("A digitally signed email was received");
    if (!info.m_allSignaturesValid)
        log.logError("Not all signatures were valid");
    else if (info.m_numSigned != 0)
        log.logInfo("All signatures are valid");
    if (!info.m_allDecrypted)
        log.logError("Not all data was decrypted");
    else if (info.m_numEncrypted != 0)
        log.logInfo("All data successfully decrypted");
    if (info.m_numSigned != 0)
        log.logDataUInt32("num_parts_signed", info.m_numSigned);
    if (info.m_numEncrypted != 0)
        log.logDataUInt32("num_parts_encrypted", info.m_numEncrypted);
}

} // namespace

Email2 *Email2::createFromMimeObject(_voEmailCommon *common, MimeMessage2 &part, bool moveBodies, bool unwrap,
                                     LogBase &log, SystemCerts *certs)
{
    LogContextExitor ctx(log, "createFromMimeObject", log.isVerbose());
    // Unwrapping is turned off for a multipart/mixed part, and the flag is passed down, so none of
    // its descendants is unwrapped either.
    if (part.isMultipartMixed())
        unwrap = false;
    const bool rfc822 = part.m_contentType.m_mediaType.equalsIgnoreCase("message/rfc822");
    Email2 *node = createPart(common, log);
    if (node == nullptr)
        return nullptr;
    // message/rfc822 parts are never unwrapped, and their bodies are not scanned for uuencoded
    // blocks.
    if (unwrap && !rfc822)
        unwrapSecurity(common, part, certs, log);
    // Whatever road the message came by, an attachment's name is a file name, never a path.
    part.normalizeOwnFilename(log);

    StringBuffer from;
    if (part.getHeaderField("From", from, log))
        node->m_from.loadSingleEmailAddr(from.getString(), 0, log);
    appendAddresses(part, "To", node->m_to, log);
    appendAddresses(part, "Cc", node->m_cc, log);
    appendAddresses(part, "Bcc", node->m_bcc, log);

    StringBuffer date;
    // The date comes from Date, then Delivery-Date, and failing both from the text after the first
    // semicolon of Received. The header field itself is not rewritten.
    if (part.header().getFieldValue("Date", date) || part.header().getFieldValue("Delivery-Date", date)) {
        node->setDate(date.getString(), false, log);
    } else if (part.header().getFieldValue("Received", date)) {
        const char *semi = date.findFirstChar(';');
        if (semi != nullptr) {
            StringBuffer when(semi + 1);
            when.trimWhitespace();
            if (log.isVerbose())
                log.logDataSb("date_from_Received", when);
            VorlaneSysTime t;
            if (_voDateParser::parseRfc822Date(when.getString(), t, log))
                node->m_date.copyFrom(t);
        }
    }

    {
        LogContextExitor hctx(log, "headerProcessing", log.isVerbose());
        node->m_header.copyFrom(part.header());
        node->m_header.m_codePage = part.header().m_codePage;
        StringBuffer ct;
        _voCharset detected;
        if (node->m_header.getFieldValue("Content-Type", ct))
            node->m_contentType.parseValue(ct.getString(), detected);
        node->m_disposition.setFromSb(part.m_disposition);
        node->m_transferEncoding.setFromSb(part.m_transferEncoding);
        node->m_contentId.setFromSb(part.m_contentId);
        // RFC 2231 parameters are decoded into the model; the fields are written again from it
        // so that the writer, not the loaded text, decides their encoded form.
        StringBuffer cd;
        if (node->m_header.getFieldValue("Content-Disposition", cd) && cd.containsSubstringIgnoreCase("filename*"))
            node->setDisposition(part.m_disposition.getString(), part.m_filename.getString(), log);
        // Loaded text is UTF-8; UTF-16 and UTF-32 cannot carry MIME text line breaks, so a
        // message loaded from them is written back in UTF-8.
        const int32_t dcp = detected.getCodePage();
        if (dcp == 1200 || dcp == 1201 || dcp == 12000 || dcp == 12001 || dcp == 65005 || dcp == 65006)
            detected.setByCodePage(65001);
        // A non-attachment part gives the message its charset only when none is set yet, so the
        // first one found wins. A strict attachment keeps its own code page, which
        // refreshContentTypeField reads later.
        if (detected.getCodePage() != 0) {
            if (!isStrictAttachment(*node, nullptr)) {
                if (common != nullptr && common->m_charset.getCodePage() == 0)
                    common->m_charset.copyFrom(detected);
            } else {
                node->m_partCodePage = detected.getCodePage();
            }
        }
    }

    ExtPtrArray uuData;
    uuData.setOwnsObjects(true);
    ExtPtrArraySb uuNames;
    uuNames.setOwnsObjects(true);
    if (!rfc822) {
        const bool hasType = !part.m_contentType.m_mediaType.isEmpty();
        // The X-MS-Has-Attach hint counts only for a part with no media type.
        const bool msHasAttach = !hasType && fieldEqualsYes(part.header(), "X-MS-Has-Attach");
        if (hasUuBegin(part.m_body, msHasAttach)) {
            log.logInfo(!hasType ? (msHasAttach ? "UU decoding MIME body and adding as attachment."
                                                : "UU decoding MIME body and adding as attachment..")
                                 : "UU decoding MIME body and adding as attachment...");
            Uu uu;
            uu.decodeAllDb(part.m_body, uuData, uuNames, log);
        }
    }

    node->m_contentType.copyFrom(part.m_contentType);
    StringBuffer ctValue;
    // A Content-Type carrying name* parameters is rewritten from the model.
    if (node->m_header.getFieldValue("Content-Type", ctValue) && ctValue.containsSubstringIgnoreCase("name*"))
        node->refreshContentTypeField(log);
    if (common != nullptr && (common->m_charset.nameEquals("default") || common->m_charset.nameEquals("x-user-defined")))
        common->m_charset.clear();
    node->m_filename.setFromSb(part.m_filename);

    // A message that is just one named attachment gets its body moved into a new attachment part.
    // The node itself becomes text/plain, without disposition or encoding fields, and holds that
    // attachment.
    if (uuData.getSize() == 0 && fieldEqualsYes(node->m_header, "X-MS-Has-Attach") &&
        !node->m_contentType.m_mediaType.containsSubstringIgnoreCase("pkcs7-mime") &&
        node->m_disposition.equals("attachment") && !node->m_filename.isEmpty()) {
        log.logInfo("This email has no body and is simply an attachment...");
        DataBuffer bytes;
        part.takeBody(bytes);
        Email2 *attachment = common != nullptr ? common->createAttachmentPart(node->m_filename.getString(), nullptr,
                                                                              bytes.getData(), bytes.getSize(), log)
                                               : nullptr;
        node->removeHeaderField("Content-Disposition", log);
        node->removeHeaderField("Content-Transfer-Encoding", log);
        node->setContentType("text/plain", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, log);
        if (attachment != nullptr)
            node->addAttachmentPart(attachment, log);
    }

    // Every loaded node clears the send flags and sets the POP3 number to -1, so any send settings
    // have to be applied after loading.
    if (common != nullptr) {
        common->m_sendSigned = false;
        common->m_sendEncrypted = false;
        common->m_pop3MsgNum = -1;
    }

    // Uuencoded files become attachments, with the node turned into multipart/mixed when needed.
    // The body keeps only the text before the first "begin 6", as text/plain. Example: "Hi", a
    // newline, then "begin 644 x" leaves "Hi" and the newline. This search covers the whole body,
    // not just the first 50000 bytes.
    if (uuData.getSize() != 0) {
        if (!node->isMultipartMixed())
            node->convertToMultipartX("multipart/mixed", log);
        for (int32_t i = 0; i < uuData.getSize(); ++i) {
            auto *bytes = static_cast<DataBuffer *>(uuData.elementAt(i));
            const StringBuffer *name = uuNames.sbAt(i);
            if (bytes == nullptr || common == nullptr)
                continue;
            Email2 *a = common->createAttachmentPart(name != nullptr ? name->getString() : nullptr, nullptr,
                                                     bytes->getData(), bytes->getSize(), log);
            if (a != nullptr && !node->insertPart(-1, a))
                delete a;
        }
        const size_t begin = mb::find(reinterpret_cast<const char *>(part.m_body.getData()), part.m_body.getSize(),
                                      "begin 6");
        DataBuffer text;
        text.append(part.m_body.getData(), begin == mb::kNone ? part.m_body.getSize() : static_cast<uint32_t>(begin));
        node->setBody(text, true, "text/plain", nullptr, log);
    } else {
        if (moveBodies) {
            if (log.isVerbose())
                log.logInfo("extractMimeBody...");
            part.takeBody(node->m_body);
        } else {
            if (log.isVerbose())
                log.logInfo("copyMimeBody...");
            part.copyBody(node->m_body);
        }
        node->fixUtf16TextBody(log);
    }
    node->fixUtf16HtmlBody(log);

    // An HTML attachment whose file name ends in .pdf is relabelled application/pdf.
    if (node->m_contentType.m_mediaType.equals("text/html") && node->m_disposition.equals("attachment") &&
        node->m_filename.endsWithIgnoreCase(".pdf"))
        node->m_contentType.m_mediaType.setString("application/pdf");

    const StringBuffer &mt = node->m_contentType.m_mediaType;
    // An inline text leaf, or a leaf with no type, whose bytes are not all 7-bit, hold no NUL and
    // come with no charset attribute has its charset detected.
    if (!node->m_disposition.equalsIgnoreCase("attachment") && node->getNumParts() == 0 &&
        (mt.isEmpty() || mt.containsSubstringIgnoreCase("text/")) && !node->m_body.is7bit(0) &&
        !node->m_body.containsByte(0)) {
        StringBuffer cs;
        if (!node->m_header.getFieldAttribute("Content-Type", "charset", cs))
            node->detectAndSetCharset(log);
    }

    for (int32_t i = 0; i < part.numParts(); ++i) {
        MimeMessage2 *sub = part.getPart(i);
        if (sub == nullptr)
            continue;
        // An AppleDouble part is replaced by its data fork, marked as an attachment. The old part
        // returned by replacePartAt is deleted.
        if (sub->m_contentType.m_mediaType.equalsIgnoreCase("multipart/appledouble")) {
            MimeMessage2 *fork = sub->takeAppleDoubleDataFork();
            if (fork != nullptr) {
                fork->setDispositionType("attachment", log);
                delete part.replacePartAt(i, fork);
                sub = fork;
            }
        }
        // X-UUencode bodies are converted before the child is built from them.
        if (sub->m_transferEncoding.equalsIgnoreCase("X-UUencode"))
            sub->convertUuencodedBody(log);
        Email2 *child = createFromMimeObject(common, *sub, moveBodies, unwrap, log, certs);
        if (child != nullptr && !node->m_parts.appendObject(child))
            delete child;
    }
    return node;
}

Email2 *_voEmailCommon::createFromMimeText(StringBuffer &text, bool dropSource, bool unwrap, SystemCerts *certs,
                                           LogBase &log, bool utf8)
{
    LogContextExitor ctx(log, "createFromMimeText");
    if (!text.isValid())
        return nullptr;
    MimeMessage2 *parsed = MimeMessage2::createNew();
    if (parsed == nullptr)
        return nullptr;
    const bool loaded = parsed->loadMimeCompleteSb(text, log, utf8);
    // The caller's text goes only once the parser has accepted it.
    if (dropSource && !parsed->wasRefused())
        text.clear();
    Email2 *root = nullptr;
    // A load that reports failure but was not refused still builds a tree, and the result records
    // whether the parse was cut short.
    if (loaded || !parsed->wasRefused()) {
        parsed->loadFromMimeTextProcessing(log);
        // Bodies are moved, not copied, because the parsed tree is deleted right after.
        root = Email2::createFromMimeObject(this, *parsed, true, unwrap, log, certs);
        if (root != nullptr)
            root->m_loadTruncated = parsed->wasTruncated();
    }
    delete parsed;
    return root;
}

Email2 *_voEmailCommon::createFromPop3(DataBuffer &bytes, bool unwrap, SystemCerts *certs, LogBase &log)
{
    LogContextExitor ctx(log, "createFromPop3");
    const uint32_t n = bytes.getSize();
    // A trailing "\r\n.\r\n" terminator is cut by 3 bytes, which leaves the final CRLF.
    if (n >= 5 && memcmp(bytes.getData() + n - 5, "\r\n.\r\n", 5) == 0)
        bytes.shorten(3);
    // Dot-stuffing is undone, so a line that reads "..x" becomes ".x".
    bytes.replaceAll("\n..", 3, "\n.", 2);
    MimeMessage2 *parsed = MimeMessage2::createNew();
    if (parsed == nullptr)
        return nullptr;
    Email2 *root = nullptr;
    if (parsed->loadMimeDb(bytes, log) || !parsed->wasRefused()) {
        // Unlike createFromMimeText, no reshaping pass runs here; the file names are normalized
        // before conversion.
        parsed->normalizeFilenames(log);
        root = Email2::createFromMimeObject(this, *parsed, true, unwrap, log, certs);
        // A root that fails isValidEmail is deleted and nullptr is returned.
        if (root != nullptr && !root->isValidEmail()) {
            delete root;
            root = nullptr;
        }
        if (root != nullptr) {
            root->m_loadTruncated = parsed->wasTruncated();
            // A message from a mail server is outside input.
            root->removePrivateFields(log);
        }
    }
    delete parsed;
    return root;
}

} // namespace vorlane
