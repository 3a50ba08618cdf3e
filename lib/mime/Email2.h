// The e-mail part tree. The root carries the message header and either the body or sub-parts;
// a multipart node holds its sub-parts in order; a leaf holds decoded body bytes (text bodies
// in UTF-8). All nodes of one message share one _voEmailCommon.
//
// The node keeps its header twice: as MimeHeader fields and, for the fields the library
// interprets, as model values; the header rules (Email2Header.cpp) keep the two in step. The
// MIME writer (MimeWriter.cpp) renders the tree; the attachment rules are in
// Email2Attachments.cpp.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/mime/ContentType.h"
#include "lib/mime/EmailAddress.h"
#include "lib/mime/EmailCommon.h"
#include "lib/mime/MimeHeader.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/SearchExpression.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class Email2;
class _voIoParams;
class _voOutput;
class ClsXml;
class MimeMessage2;
class SystemCerts;
class _clsCades;

// Where a node was found: its parent (not owned), index there and depth (root 0).
struct _voParentEmailPtr {
    Email2 *m_parent = nullptr;
    int32_t m_index = 0;
    int32_t m_depth = 0;
};

// Recipient kinds.
constexpr int32_t kRecipientTo = 1;
constexpr int32_t kRecipientCc = 2;
constexpr int32_t kRecipientBcc = 3;

// Enclosure kinds of findEnclosure.
constexpr int32_t kEnclosureMixed = 1;
constexpr int32_t kEnclosureAlternative = 2;
constexpr int32_t kEnclosureRelated = 3;
constexpr int32_t kEnclosureDigest = 4;
constexpr int32_t kEnclosureReport = 5;

// The header prefixes of the library's private control fields.
extern const char *const kPrivateHeaderPrefixes[];

class Email2 : public NonRefCountedObj, public ExpressionTermSource {
public:
    static constexpr uint32_t kValidity = 0xF592C107;

    ~Email2() override;
    Email2(const Email2 &) = delete;
    Email2 &operator=(const Email2 &) = delete;

    // A root with MIME-Version, Date, Message-ID, Content-Type, Content-Transfer-Encoding and
    // X-Priority; null when memory runs out.
    static Email2 *createNew(_voEmailCommon *common, LogBase &log);
    // A bare sub-part without header fields.
    static Email2 *createPart(_voEmailCommon *common, LogBase &log);
    // A deep copy with a fresh copy of the shared settings; null when memory runs out. With
    // borrow set, image/* and application/pdf bodies are shared with the source, so the copy
    // must not outlive it. A sub-part whose copy fails is left out.
    static Email2 *clone_v3(const Email2 &node, bool borrow, LogBase &log);
    // The same into a given settings block.
    static Email2 *clone_v3(const Email2 &node, _voEmailCommon *common, bool borrow, LogBase &log);
    // A copy with every (find, replacement) StringPair applied to text bodies, header values,
    // From and the recipients.
    static Email2 *cloneAndReplace(const Email2 &node, bool borrow, const ExtPtrArray &patterns, LogBase &log);
    void replaceStrings(const ExtPtrArray &patterns, LogBase &log);
    // A quick estimate for progress accounting (nothing is rendered).
    uint32_t estimateSize() const;
    // The size of the rendered message worked out from the tree, or the size a header-only
    // download recorded.
    uint32_t getSizeWithHeaderOnly() const;
    // The size of the rendered message worked out from the tree alone.
    uint32_t sizeFromTree() const;
    // "body": the message text a reader would see; any other term: that header field's value.
    void getTermValue(const char *name, StringBuffer &out) override;
    void getMainBodyData(DataBuffer &out);

    // A new node (with its sub-tree) from a parsed part; bodies are moved out of the parsed
    // tree when moveBodies is set. Null when memory runs out.
    static Email2 *createFromMimeObject(_voEmailCommon *common, MimeMessage2 &part, bool moveBodies, bool unwrap,
                                       LogBase &log, SystemCerts *certs);

    bool isValidEmail() const { return m_emailValidity == kValidity; }
    _voEmailCommon *getCommon() const { return m_common; }
    // The message code page: the shared charset's, 0 when none is chosen.
    int32_t messageCodePage() const;

    // ---- kinds of node ----
    bool isMultipart() const;
    bool isMultipartAlternative() const;
    bool isMultipartMixed() const;
    bool isMixedLike() const;
    bool isMultipartRelated() const;
    bool isMultipartDigest() const;
    bool isMultipartFax() const;
    bool isMultipartReport() const;
    bool isMultipartSigned() const;
    bool isMultipartEncrypted() const;

    // ---- recipients ----
    bool addRecipient(int32_t kind, const char *name, const char *address, LogBase &log);
    int32_t addRecipientList(int32_t kind, const char *list, LogBase &log);
    void clearRecipients(int32_t kind, LogBase &log);
    bool getRecipientAddressesOfKind(int32_t kind, ExtPtrArraySb &out, const ExtPtrArray &patterns, LogBase &log);
    bool getAllRecipientAddressesA(ExtPtrArraySb &out, const ExtPtrArray &patterns, LogBase &log);
    void getCcAndToAddrs(StringBuffer &out) const;
    bool getRecipientFull(int32_t kind, int32_t index, StringBuffer &out, LogBase &log) const;
    int32_t numRecipients(int32_t kind) const;
    static bool useQEncoding(int32_t codePage);
    void chooseCharsetForText(const char *utf8, LogBase &log);

    // ---- bodies ----
    bool setBody(DataBuffer &bytes, bool isText, const char *contentType, Email2 **outNode, LogBase &log);
    bool addAlternativeBody(DataBuffer &bytes, bool isText, const char *contentType, Email2 **outNode,
                            LogBase &log);
    bool addAlternativeEnclosure(LogBase &log);
    bool addBodyToEnclosure(Email2 *enclosure, bool related, DataBuffer &bytes, bool isText, const char *contentType,
                            Email2 **outNode, LogBase &log);
    bool replaceBody(Email2 *node, DataBuffer &bytes, bool isText, int32_t codePage, const char *contentType,
                     LogBase &log);
    void convertToMultipartX(const char *multipartType, LogBase &log);
    void moveMtMixedPlainTextToAlt(LogBase &log);
    bool hasPlainTextBody() const;
    void collectBodies(ExtPtrArray &out);
    int32_t indexOfBody(const char *mediaType);
    Email2 *findHtmlAlternative();
    Email2 *findHtmlBody();
    bool refreshHtmlMetaCharset(LogBase &log);
    void fixEncodingsForSending(LogBase &log);
    // Appends the XML form of the message (the encodings are fixed for sending first).
    bool getEmailAsXmlText(bool withDeclaration, StringBuffer &out, LogBase &log);
    Email2 *findEnclosure(int32_t kind, int32_t depth);
    Email2 *findEnclosureWithParent(int32_t kind, int32_t depth, _voParentEmailPtr &where);
    const DataBuffer &getBody() const { return m_body; }

    int32_t getNumParts() const { return m_parts.getSize(); }
    Email2 *getPart(int32_t index) const;
    Email2 *removePart(int32_t index);
    bool insertPart(int32_t index, Email2 *part);
    bool replacePart(int32_t index, Email2 *part);
    static void swapSubParts(Email2 &a, Email2 &b);
    static void swapContentTypes(Email2 &a, Email2 &b);
    void getContentTypeSb(StringBuffer &out) const { out.setFromSb(m_contentType.m_mediaType); }
    void getDate(VorlaneSysTime &out) const { out.copyFrom(m_date); }
    void getMicalg(StringBuffer &out) const { out.setFromSb(m_contentType.m_micalg); }
    bool getSendSigned() const { return m_common != nullptr && m_common->m_sendSigned; }
    bool getSendEncrypted() const { return m_common != nullptr && m_common->m_sendEncrypted; }
    void setPop3MsgNum(int32_t n);
    void shrinkFields();

    // ---- header rules ----
    // False when the name is not a field name, or an address field's value holds a line break.
    bool setHeaderField(const char *name, const char *value, bool atFront, LogBase &log);
    void setHeaderFieldChecked(const char *name, const char *value, LogBase &log)
    {
        setHeaderField(name, value, false, log);
    }
    void removeHeaderField(const char *name, LogBase &log);
    // Drops the library's private control fields (VOX-, VOZ-) from this node and its parts: in
    // MIME that comes from outside they would steer sending (bounce address, receipts, lists).
    void removePrivateFields(LogBase &log);
    bool getHeaderField(const char *name, StringBuffer &out) const;
    bool hasHeaderField(const char *name) const;
    void getSubjectUtf8(StringBuffer &out) const { getHeaderField("Subject", out); }
    void getUidl(StringBuffer &out) const { getHeaderField("X-UIDL", out); }
    bool setFrom(const char *text, LogBase &log);
    void setFromAddressOnly(const char *address, LogBase &log);
    void setFromName(const char *name, LogBase &log);
    void refreshFromField(LogBase &log);
    void getFromAddress(StringBuffer &out) const;
    void getFromUtf8(StringBuffer &out, LogBase &log);
    void getFromName(StringBuffer &out);
    // False (nothing changed) when the text holds a line break.
    bool setReplyTo(const char *text, LogBase &log);
    void getSmtpReversePath(StringBuffer &out, LogBase &log);
    bool generateMessageId(LogBase &log);
    void setContentType(const char *mediaType, const char *name, const char *protocol, const char *micalg,
                        int32_t codePage, const char *boundary, const char *smimeType, const char *type,
                        LogBase &log);
    void refreshContentTypeField(LogBase &log);
    void setMicalg(const char *micalg, LogBase &log);
    void setDisposition(const char *disposition, const char *filename, LogBase &log);
    void setTransferEncoding(const char *encoding, LogBase &log);
    void setTransferEncodingForCodePage(int32_t codePage, LogBase &log);
    void setBodyEncoding(const char *encoding, LogBase &log);
    void setContentId(const char *value, LogBase &log);
    void setDate(const char *text, bool setField, LogBase &log);

    // ---- attachments ----
    static bool isEmailAttachment(Email2 &node, bool underMixed, LogBase &log);
    static bool isStrictAttachment(const Email2 &node, LogBase *log);
    static bool isAttachmentLike(const Email2 &node);
    static void collectAttachments(Email2 &node, bool underMixed, ExtPtrArray &out, LogBase &log);
    int32_t getNumAttachments(LogBase &log);
    Email2 *getAttachment(int32_t index);
    bool addAttachmentHeader(int32_t index, const char *name, const char *value, LogBase &log);
    // From bytes in memory (the bytes are moved into the part).
    static Email2 *createEmailAttachmentFromBytes(_voEmailCommon *common, const char *fileName, DataBuffer &bytes,
                                                  const char *contentType, LogBase &log);
    static Email2 *createEmailAttachmentFromFile(_voEmailCommon *common, const char *path, const char *contentType,
                                                 LogBase &log);
    bool addFileAttachmentX(const char *path, const char *contentType, StringBuffer &outContentType, LogBase &log);
    bool addAttachmentPart(Email2 *attachment, LogBase &log);

    // ---- MIME writer ----
    // Into the text (appended) or, when stream is given, into the stream, with the progress
    // and abort of io. Fields whose names begin with a skipped prefix are left out of every
    // part's header.
    bool assembleMimeBody(StringBuffer *text, _voOutput *stream, bool dotStuffing, const char *const *skipPrefixes,
                          _voIoParams &io, LogBase &log, bool contentHeadersOnly);
    bool getEncodedBody(const DataBuffer &bytes, StringBuffer *text, _voOutput *stream, bool dotStuffing,
                        bool convertedText, _voIoParams &io, LogBase &log);
    void chooseCharsetIfNecessary(const DataBuffer &utf8, LogBase &log);

    // ---- S/MIME construction (Email2Smime.cpp) ----
    // New trees owned by the caller, or null; this message is left as it was, except that a
    // signing certificate found by the From address is kept in the shared block.
    // multipart/signed: the content as first part, a detached signature named fileName.
    Email2 *createMultipartSigned(bool includeChain, bool includeRoot, bool usePss, _clsCades &options,
                                  const char *fileName, SystemCerts &repository, LogBase &log);
    // application/pkcs7-mime; smime-type=signed-data: the content inside the signature.
    Email2 *createSignedData(bool includeChain, bool includeRoot, bool usePss, _clsCades &options,
                             const char *fileName, SystemCerts &repository, LogBase &log);
    // application/pkcs7-mime; smime-type=enveloped-data for the explicit encryption
    // certificates, else for the certificates found for every To, Cc and Bcc address.
    Email2 *createPkcs7Mime(int cipherId, int keyLengthBits, int oaepHashId, int oaepMgfHashId, bool usePkcs1v15,
                            const char *fileName, SystemCerts &repository, LogBase &log);
    // This node takes over the other's header, content values, From, recipients and date.
    void copyHeadersFrom(const Email2 &other, LogBase &log);
    // To and Cc as header text in the message charset (re-emitting the fields); Bcc into the
    // list only.
    void copyRecipientsFrom(const Email2 &other, LogBase &log);
    // One header field with the rules for Date, From, Reply-To, Content-ID, Content-Type and
    // Content-Transfer-Encoding; any other name is appended as a new field.
    void applyHeaderField(const char *name, const char *value, LogBase &log);

    // ---- repairs of loaded bodies ----
    void detectAndSetCharset(LogBase &log);
    bool convertBodyToUtf8(int32_t codePage, LogBase &log);
    void fixUtf16TextBody(LogBase &log);
    void fixUtf16HtmlBody(LogBase &log);
    // The part's file name: the disposition's, the name parameter, Content-Location, or one
    // made from the media type.
    void getAttachmentFilename(StringBuffer &out, LogBase &log) const;
    void prepHtmlBody(DataBuffer &html, LogBase &log);

    // Model values (kept in step with the header fields by the header rules).
    int32_t m_partCodePage = 0;
    DataBuffer m_body;
    MimeHeader m_header;
    ExtPtrArray m_to;
    ExtPtrArray m_cc;
    ExtPtrArray m_bcc;
    _voEmailAddress m_from;
    VorlaneSysTime m_date;
    StringBuffer m_disposition;
    StringBuffer m_transferEncoding;
    StringBuffer m_contentId;
    _voContentType m_contentType;
    StringBuffer m_filename;
    // Set on a loaded root when its MIME text ended inside a header or a multipart.
    bool m_loadTruncated = false;

private:
    explicit Email2(_voEmailCommon *common);
    ExtPtrArray &recipientList(int32_t kind);
    void renderRecipientField(int32_t kind, const char *fieldName, LogBase &log);
    void addUniqueBody(Email2 *node, ExtPtrArray &out);
    void collectBodiesInto(ExtPtrArray &out);
    // A multipart/alternative (or related) at the node, a direct sub-part, or below a
    // sub-part that has sub-parts.
    Email2 *findNearbyEnclosure(int32_t kind);
    void renderAddressForHeader(const _voEmailAddress &addr, StringBuffer &out, LogBase &log) const;

    uint32_t m_emailValidity = kValidity;
    _voEmailCommon *m_common = nullptr;
    ExtPtrArray m_parts;
};

// Appends a unique .eml name e_YYYYMMDD_HHMMSS_tttttcccRRRRRRRR.eml (ticks, a counter of
// 0 to 999 and random digits).
void makeQueueFileName(const VorlaneSysTime &when, StringBuffer &out);
void resetQueueFileNameCounter(uint32_t value = 0);

// Fills the element with the node's "header" and "body" (sub-parts nested as "subpart").
bool getEmailXml(Email2 &node, ClsXml &xml, LogBase &log);

} // namespace vorlane
