// Which parts a user would call attachments, the walk that lists them in order, and the
// making of attachment parts from files and from bytes.
#include "lib/core/LogBase.h"
#include "lib/mime/Email2.h"

#include <sys/stat.h>

#include <cstring>

namespace vorlane {

namespace {

// Logs the node's media type, Subject, From, disposition, file name and name parameter, each only
// when present, followed by the decision text. Callers use it only when the log is verbose.
void attachmentReason(Email2 &node, LogBase &log, const char *reason)
{
    LogContextExitor ctx(log, "attachmentReason");
    log.logData("contentType", node.m_contentType.m_mediaType.getString());
    StringBuffer v;
    if (node.getHeaderField("Subject", v))
        log.logData("subject", v.getString());
    v.clear();
    node.getFromUtf8(v, log);
    if (!v.isEmpty())
        log.logData("from", v.getString());
    if (!node.m_disposition.isEmpty())
        log.logData("disposition", node.m_disposition.getString());
    if (!node.m_filename.isEmpty())
        log.logData("filename", node.m_filename.getString());
    if (!node.m_contentType.m_name.isEmpty())
        log.logData("name", node.m_contentType.m_name.getString());
    log.logInfo(reason);
}

// Lowers a copy of the text, so the suffix must be given in lower case. For example, "Saved.MHT"
// becomes "saved.mht" and matches ".mht".
bool lowerEndsWith(const StringBuffer &text, const char *suffix)
{
    StringBuffer lower;
    lower.setFromSb(text);
    lower.toLowerCase();
    return lower.endsWith(suffix);
}

} // namespace

// The rules run in a fixed order and the first match decides, so moving a test changes the answer.
// For example, text/plain with disposition inline and filename notes.txt passes every earlier test
// and is accepted at the inline branch. With verbose logging, decide also logs the node's details
// and the reason.
bool Email2::isEmailAttachment(Email2 &node, bool underMixed, LogBase &log)
{
    const bool verbose = log.isVerbose();
    LogContextExitor ctx(log, "isEmailAttachment", verbose);
    auto decide = [&](bool result, const char *reason) {
        if (verbose)
            attachmentReason(node, log, reason);
        return result;
    };
    const StringBuffer &t = node.m_contentType.m_mediaType;
    const StringBuffer &d = node.m_disposition;
    if (t.beginsWithIgnoreCase("multipart/"))
        return decide(false, "No (multipart enclosure)");
    if (t.equalsIgnoreCase("message/rfc822")) {
        if (d.equalsIgnoreCase("attachment") && lowerEndsWith(node.m_filename, ".mht"))
            return decide(true, "Yes (MHT)");
        return decide(false, "No (message/rfc822)");
    }
    if (t.containsSubstringIgnoreCase("pkcs7-signature")) {
        if (d.equalsIgnoreCase("attachment"))
            return decide(true, "Yes (pkcs7-signature AND disposition=attachment)");
        return decide(false, "No (pkcs7-signature)");
    }
    // Once multipart, message/rfc822 and pkcs7-signature parts are settled, disposition attachment
    // decides for every other type.
    if (d.equalsIgnoreCase("attachment"))
        return decide(true, "Yes (disposition=attachment)");
    if (t.beginsWith("application/"))
        return decide(true, "Yes (content-type=application)");
    if (d.equalsIgnoreCase("inline")) {
        if (t.beginsWithIgnoreCase("multipart"))
            return decide(false, "No (multipart enclosure)");
        // An inline part without a file name counts only under a mixed enclosure for image,
        // application, audio or video types, or when it is a tiff-flavoured image.
        if (node.m_filename.isEmpty()) {
            if (underMixed && (t.beginsWith("image/") || t.beginsWith("application/") || t.beginsWith("audio/") ||
                               t.beginsWith("video/")))
                return decide(true, "Yes, under multipart-mixed AND image/application/audio/video");
            if (t.beginsWith("image/") && t.containsSubstring("-tiff"))
                return decide(true, "Yes, image/*-tiff");
            return decide(false, "No, inline AND no filename");
        }
        return decide(true, "Yes, inline AND has filename");
    }
    // A text/plain part directly under a mixed enclosure counts when its Content-Class field
    // matches the content-classes:message pattern.
    if (underMixed && t.equals("text/plain") && node.m_header.fieldContains("Content-Class", "*content-classes:message*", false))
        return decide(true, "Yes, because of Content-Class header.");
    const StringBuffer &name = node.m_contentType.m_name;
    if (!name.isEmpty() && node.m_transferEncoding.equalsIgnoreCase("base64"))
        return decide(true, "Yes, has name attribute and base64 encoding.");
    if (name.endsWithIgnoreCase(".pem") || name.endsWithIgnoreCase(".pmi") || name.endsWithIgnoreCase(".gtr"))
        return decide(true, "Yes, special name file suffixes: pem, pmi, gtr");
    return decide(false, "No, attachment is not indicated.");
}

// Stricter than isEmailAttachment, and used for parts under related and fax enclosures. A
// non-application type needs disposition attachment. An application type counts unless its name
// parameter holds both '?' and '&'; for example, name get?id=1&x=2 is rejected. The log may be
// null.
bool Email2::isStrictAttachment(const Email2 &node, LogBase *log)
{
    const StringBuffer &t = node.m_contentType.m_mediaType;
    if (t.beginsWithIgnoreCase("multipart/") || t.equalsIgnoreCase("message/rfc822"))
        return false;
    if (!t.beginsWith("application/")) {
        const bool yes = node.m_disposition.equalsIgnoreCase("attachment");
        if (!yes && log != nullptr && log->isVerbose())
            log->logInfo("Not strict attachment because 'attachment' keyword not found in disposition.");
        return yes;
    }
    if (node.m_contentType.m_name.containsChar('?') && node.m_contentType.m_name.containsChar('&')) {
        if (log != nullptr && log->isVerbose())
            log->logInfo("Not strict attachment because of special chars in name attribute.");
        return false;
    }
    return true;
}

// A rule set that never logs. For example, application/pdf with no disposition, no name and no
// base64 falls through to the last application test and is rejected, because only edifact and smil
// are accepted there.
bool Email2::isAttachmentLike(const Email2 &node)
{
    const StringBuffer &t = node.m_contentType.m_mediaType;
    if (t.beginsWithIgnoreCase("multipart/"))
        return false;
    const bool attachment = node.m_disposition.equalsIgnoreCase("attachment");
    if (t.equalsIgnoreCase("message/rfc822"))
        return attachment && lowerEndsWith(node.m_filename, ".mht");
    const StringBuffer &name = node.m_contentType.m_name;
    if (attachment || (!name.isEmpty() && node.m_transferEncoding.equalsIgnoreCase("base64")) ||
        name.endsWithIgnoreCase(".pem"))
        return true;
    if (t.beginsWith("application/"))
        return t.equals("application/edifact") || t.equals("application/smil");
    return false;
}

// Appends in tree order. A qualifying leaf is appended itself, and otherwise its sub-parts are
// walked. The enclosure kind is taken exclusively, in the order mixed-like, related, alternative,
// fax, then signed or encrypted. Only the first kind that matches steers the walk.
void Email2::collectAttachments(Email2 &node, bool underMixed, ExtPtrArray &out, LogBase &log)
{
    if (!node.isValidEmail())
        return;
    if (!node.isMultipart() && isEmailAttachment(node, underMixed, log)) {
        out.appendObject(&node);
        return;
    }
    const bool mixed = node.isMixedLike();
    const bool related = !mixed && node.isMultipartRelated();
    const bool alternative = !mixed && !related && node.isMultipartAlternative();
    const bool fax = !mixed && !related && !alternative && node.isMultipartFax();
    const bool signedOrEncrypted = !mixed && !related && !alternative && !fax &&
                                   (node.isMultipartSigned() || node.isMultipartEncrypted());
    // In a mixed enclosure, once an alternative or related sub-part has appeared, every later
    // sibling that is not multipart and not message/rfc822 is taken without the rules. For
    // example, mixed [alternative, text/plain, image/png] lists both the text/plain and the png
    // parts.
    bool seenAltOrRelated = false;
    for (int32_t i = 0; i < node.getNumParts(); ++i) {
        Email2 *s = node.getPart(i);
        if (s == nullptr)
            continue;
        if (mixed && seenAltOrRelated && !s->isMultipart() && !s->m_contentType.m_mediaType.equalsIgnoreCase("message/rfc822")) {
            if (log.isVerbose())
                attachmentReason(*s, log, "Yes (follows multipart/mixed)");
            out.appendObject(s);
            continue;
        }
        // The flag is raised only after the shortcut test, so the alternative or related sub-part
        // itself never takes that path.
        if (s->isMultipartAlternative() || s->isMultipartRelated())
            seenAltOrRelated = true;
        if (mixed && isEmailAttachment(*s, true, log)) {
            out.appendObject(s);
            continue;
        }
        if ((related || fax) && isStrictAttachment(*s, &log)) {
            if (log.isVerbose())
                attachmentReason(*s, log, "Yes (multipart related/fax AND strict attachment)");
            out.appendObject(s);
            continue;
        }
        // Mixed enclosures descend only into multipart sub-parts of the listed kinds. Alternative,
        // signed and encrypted enclosures descend into every sub-part, where leaves are checked
        // with underMixed false. Related and fax enclosures never descend.
        const bool descend = (mixed && (s->isMultipartRelated() || s->isMultipartFax() || s->isMixedLike() ||
                                        s->isMultipartAlternative())) ||
                             alternative || signedOrEncrypted;
        if (descend)
            collectAttachments(*s, mixed, out, log);
    }
}

// Rebuilds the full list on every call, so the count always follows the current tree.
int32_t Email2::getNumAttachments(LogBase &log)
{
    if (!isValidEmail())
        return 0;
    ExtPtrArray list;
    collectAttachments(*this, isMixedLike(), list, log);
    return list.getSize();
}

// Runs the same walk with a silent log, so indexes follow the order that getNumAttachments counts.
// The returned node stays owned by the tree.
Email2 *Email2::getAttachment(int32_t index)
{
    if (!isValidEmail())
        return nullptr;
    LogNull quiet;
    ExtPtrArray list;
    collectAttachments(*this, isMixedLike(), list, quiet);
    return static_cast<Email2 *>(list.elementAt(index));
}

// The index is resolved through getAttachment, and the field goes through the header rules of the
// found part.
bool Email2::addAttachmentHeader(int32_t index, const char *name, const char *value, LogBase &log)
{
    Email2 *a = getAttachment(index);
    if (a == nullptr) {
        log.logError("Failed to find attachment sub-part.");
        return false;
    }
    return a->setHeaderField(name, value, false, log);
}

// The table holds pairs, with the media type at even indexes and its extension at the following
// odd index, and ends at an entry whose type is empty. The extension is compared without regard to
// case. On a miss, nothing is appended.
void mimeTypeFromExtension(const char *extension, StringBuffer &out)
{
    for (int32_t i = 0;; i += 2) {
        const char *type = mimeExtensionTableEntry(i);
        if (*type == '\0')
            return;
        if (strcasecmp(mimeExtensionTableEntry(i + 1), extension) == 0) {
            out.append(type);
            return;
        }
    }
}

namespace {

// Succeeds only for an existing regular file; a null path, a directory or a failed stat gives
// false.
bool fileExists(const char *path)
{
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Starts from a full root and strips the message-level fields, leaving the Content-Type and
// transfer-encoding fields for the steps below. The type is worked out in order: a given type is
// used as is; otherwise it comes from the lower-cased extension after the last dot; anything left
// empty becomes application/octet-stream. For example, Report.PDF with no type gives a lookup of
// "pdf".
Email2 *Email2::createEmailAttachmentFromBytes(_voEmailCommon *common, const char *fileName, DataBuffer &bytes,
                                               const char *contentType, LogBase &log)
{
    Email2 *node = createNew(common, log);
    if (node == nullptr)
        return nullptr;
    for (const char *f : {"Date", "X-Mailer", "X-Priority", "MIME-Version", "Date", "Message-ID"})
        node->removeHeaderField(f, log);
    // A type that is given but blank skips the extension lookup and, once trimmed, ends as
    // application/octet-stream.
    StringBuffer type(contentType != nullptr ? contentType : "");
    if (contentType == nullptr) {
        const char *dot = fileName != nullptr ? strrchr(fileName, '.') : nullptr;
        if (dot != nullptr) {
            StringBuffer ext(dot + 1);
            ext.toLowerCase();
            mimeTypeFromExtension(ext.getString(), type);
        }
    }
    type.trimWhitespace();
    if (type.isEmpty())
        type.setString("application/octet-stream");
    node->setContentType(type.getString(), fileName, nullptr, nullptr, 0, nullptr, nullptr, nullptr, log);
    // Types beginning with "text" get quoted-printable; every other type gets base64.
    node->setTransferEncoding(type.beginsWithIgnoreCase("text") ? "quoted-printable" : "base64", log);
    node->setDisposition("attachment", fileName, log);
    // Now a strict attachment: a text attachment's type names no message charset it may not have.
    node->refreshContentTypeField(log);
    node->m_body.takeDb(bytes);
    return node;
}

// The file name is the text after the last '/' or, when there is none, after the last '\'. For
// example, C:\dir\a.txt gives a.txt and /tmp/x/b.png gives b.png. The whole file is read into
// memory before the part is built.
Email2 *Email2::createEmailAttachmentFromFile(_voEmailCommon *common, const char *path, const char *contentType,
                                              LogBase &log)
{
    LogContextExitor ctx(log, "createEmailAttachmentFromFile");
    if (!fileExists(path)) {
        log.logError("file does not exist");
        return nullptr;
    }
    const char *name = strrchr(path, '/');
    if (name == nullptr)
        name = strrchr(path, '\\');
    name = name != nullptr ? name + 1 : path;
    DataBuffer bytes;
    {
        LogContextExitor load(log, "loadIntoAttachmentBody");
        if (!bytes.loadFileX(path, log)) {
            log.logError("Failed to load file.");
            return nullptr;
        }
    }
    // Frees spare capacity before the bytes are moved into the part's body.
    bytes.trimCapacity();
    return createEmailAttachmentFromBytes(common, name, bytes, contentType, log);
}

// Takes ownership of the attachment: when the insert fails, the part is deleted and false is
// returned. A null attachment returns false with no change. A node that is not multipart/mixed is
// converted first, so that the attachment becomes a sub-part of a mixed enclosure.
bool Email2::addAttachmentPart(Email2 *attachment, LogBase &log)
{
    if (attachment == nullptr)
        return false;
    if (!isMultipartMixed())
        convertToMultipartX("multipart/mixed", log);
    if (!insertPart(-1, attachment)) {
        delete attachment;
        return false;
    }
    return true;
}

// outContentType receives the chosen media type before the part is inserted, so it is set even
// when the insertion fails.
bool Email2::addFileAttachmentX(const char *path, const char *contentType, StringBuffer &outContentType, LogBase &log)
{
    LogContextExitor ctx(log, "addFileAttachmentX");
    if (!isValidEmail())
        return false;
    if (m_common == nullptr) {
        log.logError("No internal pointer...");
        return false;
    }
    Email2 *a = createEmailAttachmentFromFile(m_common, path, contentType, log);
    if (a == nullptr) {
        log.logError("Failed to create attachment from file.");
        return false;
    }
    // Reading the type here is valid only before addAttachmentPart, since on failure that call
    // deletes the part.
    outContentType.setFromSb(a->m_contentType.m_mediaType);
    return addAttachmentPart(a, log);
}

} // namespace vorlane
