// The e-mail implementation object behind VoEmail: owns the root of the part tree and a
// reference to the message's shared settings, and forwards every public operation to the
// tree under its lock, logging into its own log.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/SysTime.h"
#include "lib/core/XString.h"
#include "lib/mime/Email2.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

class Certificate;

class ClsEmail : public ClsBase {
public:
    static constexpr int32_t kClassType = 8;

    // A new object with a new shared block and a new root; null when memory runs out.
    static ClsEmail *createNew();
    // Takes ownership of the root and shares its block; null root: as createNew.
    static ClsEmail *createFromEmail2(Email2 *root);
    ~ClsEmail() override;

    // ---- public operations ----
    bool AddTo(XString &name, XString &address);
    bool AddCC(XString &name, XString &address);
    bool AddBcc(XString &name, XString &address);
    bool AddMultipleTo(XString &list);
    bool AddMultipleBcc(XString &list);
    bool AddFileAttachment(XString &path, XString &outContentType);
    void AddAttachmentHeader(int32_t index, XString &name, XString &value);
    bool AddHeaderField(XString &name, XString &value);
    bool AddHtmlAlternativeBody(XString &html);
    bool AddPlainTextAlternativeBody(XString &text);
    void SetHtmlBody(XString &html);
    void put_Body(XString &text);
    bool put_Charset(XString &name);
    void put_From(XString &text);
    void put_FromAddress(XString &address);
    void put_FromName(XString &name);
    void put_ReplyTo(XString &text);
    void put_Subject(XString &text);
    bool SaveEml(XString &path);
    // Appends the XML form of the message.
    bool getEmailAsXml(bool withDeclaration, StringBuffer &out, LogBase &log);
    void put_UncommonOptions(const char *utf8Text) override;
    // The whole message as MIME text.
    bool getAsText(XString &out) override { return getMimeText(out); }

    // ---- internal operations ----
    Email2 *getEmailImpl() const { return isValidObject() ? m_email : nullptr; }
    void getAllRecipients(ExtPtrArraySb &out, LogBase &log);
    void getSmtpReversePath(StringBuffer &out, LogBase &log);
    bool hasReplacePatterns() const { return m_replacePatterns.getSize() != 0; }
    // The name of the signing hash ("sha256" by default).
    void getSigningHashAlg(XString &out);

    // ---- S/MIME for sending (the mail manager signs and encrypts when it sends) ----
    struct SmimeSettings {
        int32_t cryptAlg = 2; // the bulk cipher id (AES)
        int32_t keyLength = 128;
        int32_t signingHashAlg = 7; // SHA-256
        bool signingPss = false;
        bool oaepPadding = false; // RSAES-OAEP key transport instead of PKCS #1 v1.5
        int32_t oaepHash = 7;
        int32_t oaepMgfHash = 1;
    };
    SmimeSettings getSmimeSettings();
    void setSmimeSettings(const SmimeSettings &settings);
    void setSendSigned(bool on);
    void setSendEncrypted(bool on);
    // The certificate (with its private key) to sign with; null: found by the From address.
    bool setSigningCert(Certificate *cert);
    // Adds a certificate to encrypt for; with none, each recipient's is found by address.
    bool addEncryptCert(Certificate *cert);
    void clearEncryptCerts();
    bool getHeaderField(const char *name, StringBuffer &out);
    bool getHeaderFieldStr(const char *name, XString &out, LogBase &log);
    bool setHeaderFieldUtf8(const char *name, const char *value, LogBase &log);
    bool hasHeaderField(const char *name);
    void removeHeaderField(const char *name);
    void getBounceAddress(XString &out);
    void getFromAddress(StringBuffer &out);
    void getFromName(StringBuffer &out);
    void getFromUtf8(StringBuffer &out);
    bool getToFull(int32_t index, StringBuffer &out);
    void getSubjectSb(StringBuffer &out);
    void getUidl(StringBuffer &out);
    void get_LocalDate(VorlaneSysTime &out);
    void clearTo();
    void clearCc();
    void clearBcc();
    bool addBccWithLog(XString &name, XString &address, LogBase &log);
    bool getMimeText(XString &out);
    // Fixes the transfer encodings, then renders without the library's private fields (and
    // without fields beginning with the extra prefix, when given).
    bool renderMime(StringBuffer &out, const char *extraSkipPrefix, LogBase &log);

    // Replaces the message by the one the MIME text holds; the library's private control
    // fields are dropped from it. A failed load leaves the object as it was. takeText lets
    // the loader empty the caller's text once it is parsed; utf8 says the text is UTF-8.
    bool setFromMimeText(StringBuffer &text, bool takeText, SystemCerts *certs, bool utf8, LogBase &log);
    bool setFromMimeTextSysCerts(StringBuffer &text, bool takeText, bool utf8, LogBase &log);
    // The last load found its MIME text cut short (it loaded what there was).
    bool lastLoadTruncated() const { return m_email != nullptr && m_email->m_loadTruncated; }
    Email2 *cloneWithReplacements(bool borrow, LogBase &log);
    uint32_t estimateMimeSize();
    int32_t getTotalSize();
    void checkFixAltRelatedNesting(LogBase &log);
    void checkFixRelMixNesting(LogBase &log);

private:
    ClsEmail() = default;
    // Checks the root; logs and forgets a corrupt one.
    bool checkRoot(LogBase &log);
    void lightEntry(const char *name);
    bool addRecipientChecked(int32_t kind, XString &name, XString &address, bool dropNameEqualToAddress,
                             bool chooseCharset, bool logAlways, LogBase &log);
    bool addMultiple(int32_t kind, XString &list);
    bool setMbTextBody(const char *charsetName, const StringBuffer &bytes, const char *contentType, LogBase &log);
    bool htmlBody(XString &html, bool alternative);
    void fixNesting(int32_t outerKind, bool relatedFirst, const char *tag, LogBase &log);

    Email2 *m_email = nullptr;
    RefCountedObjectOwner m_commonRef;
    ExtPtrArray m_replacePatterns;
    SmimeSettings m_smime;
};

} // namespace vorlane
