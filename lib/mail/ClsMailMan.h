// The mail manager: the SMTP account settings, one SMTP engine, the results of the last send
// and the slot that streams a prepared e-mail into the connection. The object and its
// setters are in ClsMailMan.cpp, the SendEmail road in MailManSend.cpp, the other send forms
// and session commands in MailManSendForms.cpp.
#pragma once

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/mail/Pop3.h"
#include "lib/mail/SmtpConnImpl.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/SystemCerts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class ClsBinData;
class ClsEmail;
class ClsEmailBundle;
class ClsStringArray;
class Email2;
class MimeHeader;
class ProgressEvent;
class SmtpSend;
class _voPublicKey;

// The CMS signing options and the certificate repository of S/MIME sending are bases too: the
// mail manager itself is the options object its signatures are made with.
class ClsMailMan : public _clsTls, public _voMimeAssembler, public _clsCades, public SystemCertsHolder {
public:
    // A new mail manager with the defaults, or null when memory runs out.
    static ClsMailMan *createNew();
    ~ClsMailMan() override;

    // ---- settings ----
    void put_SmtpHost(XString &host);
    void put_SmtpPassword(XString &password);
    void put_SmtpUsername(XString &name);
    void put_SoRcvBuf(int32_t n) override;
    void put_SoSndBuf(int32_t n) override;
    void clearContents() override;

    // ---- the SendEmail road and the session methods ----
    bool SendEmail(ClsEmail *email, ProgressEvent *sink);
    bool OpenSmtpConnection(ProgressEvent *sink);
    bool SmtpConnect(ProgressEvent *sink);
    bool SmtpAuthenticate(ProgressEvent *sink);
    bool CloseSmtpConnection(ProgressEvent *sink);
    bool IsSmtpDsnCapable(ProgressEvent *sink);

    // ---- other send forms and session commands ----
    bool SendMime(XString &from, XString &recipients, XString &mime, ProgressEvent *sink);
    bool SendMimeBytes(XString &from, XString &recipients, DataBuffer &mime, ProgressEvent *sink);
    bool SendMimeBd(XString &from, XString &recipients, ClsBinData *mime, ProgressEvent *sink);
    bool SendBundle(ClsEmailBundle *bundle, ProgressEvent *sink);
    bool SendMimeToList(XString &from, XString &listFilePath, XString &mime, ProgressEvent *sink);
    bool SendToDistributionList(ClsEmail *email, ClsStringArray *addresses, ProgressEvent *sink);
    bool QuickSend(XString &from, XString &to, XString &subject, XString &body, XString &smtpHost,
                   ProgressEvent *sink);
    bool VerifyRecipients(ClsEmail *email, ClsStringArray *badAddresses, ProgressEvent *sink);
    bool VerifySmtpConnection(ProgressEvent *sink);
    bool VerifySmtpLogin(ProgressEvent *sink);
    bool SmtpNoop(ProgressEvent *sink);
    bool SmtpReset(ProgressEvent *sink);
    bool SmtpSendRawCommand(XString &command, XString &charset, bool base64, XString &response,
                            ProgressEvent *sink);

    // ---- POP3 ----
    bool Pop3Connect(ProgressEvent *sink);
    bool Pop3Authenticate(ProgressEvent *sink);
    bool Pop3BeginSession(ProgressEvent *sink);
    bool Pop3EndSession(ProgressEvent *sink);
    bool Pop3EndSessionNoQuit(ProgressEvent *sink);
    bool Pop3Noop(ProgressEvent *sink);
    bool Pop3Reset(ProgressEvent *sink);
    bool Pop3SendRawCommand(XString &command, XString &charset, XString &response, ProgressEvent *sink);
    int32_t CheckMail(ProgressEvent *sink);
    int32_t GetMailboxCount(ProgressEvent *sink);
    int32_t GetMailboxSize(ProgressEvent *sink);
    ClsStringArray *GetUidls(ProgressEvent *sink);
    int32_t GetSizeByUidl(XString &uidl, ProgressEvent *sink);
    ClsEmail *FetchEmail(XString &uidl, ProgressEvent *sink);
    bool FetchMime(XString &uidl, DataBuffer &out, ProgressEvent *sink);
    ClsEmail *FetchByMsgnum(int32_t msgNum, ProgressEvent *sink);
    bool FetchMimeByMsgnum(int32_t msgNum, DataBuffer &out, ProgressEvent *sink);
    ClsEmail *FetchSingleHeader(int32_t bodyLines, int32_t msgNum, ProgressEvent *sink);
    bool DeleteByUidl(XString &uidl, ProgressEvent *sink);
    bool DeleteByMsgnum(int32_t msgNum, ProgressEvent *sink);
    bool VerifyPopConnection(ProgressEvent *sink);
    bool VerifyPopLogin(ProgressEvent *sink);
    Pop3 &pop3() { return m_pop3; }
    bool ImmediateDelete = true;
    bool AutoUnwrapSecurity = true;
    // POP3 limits: the number of messages (0: all) and the size of a message (0: any) that
    // the downloads take; e-mails whose header fields do not satisfy the filter expression
    // (empty: none) are left out of the downloaded bundles.
    int32_t MaxCount = 0;
    int32_t SizeLimit = 0;
    XString Filter;

    // ---- POP3 methods that return or take bundles and lists (MailManPop3Bundles.cpp) ----
    ClsEmailBundle *CopyMail(ProgressEvent *sink);
    ClsEmailBundle *TransferMail(ProgressEvent *sink);
    ClsEmailBundle *GetAllHeaders(int32_t bodyLines, ProgressEvent *sink);
    ClsEmailBundle *GetHeaders(int32_t bodyLines, int32_t first, int32_t last, ProgressEvent *sink);
    ClsEmailBundle *FetchMultiple(ClsStringArray *uidls, ProgressEvent *sink);
    ClsEmailBundle *FetchMultipleHeaders(ClsStringArray *uidls, int32_t bodyLines, ProgressEvent *sink);
    ClsStringArray *FetchMultipleMime(ClsStringArray *uidls, ProgressEvent *sink);
    ClsStringArray *TransferMultipleMime(ClsStringArray *uidls, ProgressEvent *sink);
    bool FetchMimeBd(XString &uidl, ClsBinData *out, ProgressEvent *sink);
    ClsEmail *FetchSingleHeaderByUidl(int32_t bodyLines, XString &uidl, ProgressEvent *sink);
    ClsEmail *GetFullEmail(ClsEmail *email, ProgressEvent *sink);
    bool DeleteEmail(ClsEmail *email, ProgressEvent *sink);
    bool DeleteMultiple(ClsStringArray *uidls, ProgressEvent *sink);
    bool DeleteBundle(ClsEmailBundle *bundle, ProgressEvent *sink);
    bool GetMailboxInfoXml(XString &out, ProgressEvent *sink);

    // ---- the mail-queue file (MailManQueue.cpp) ----
    // The pass phrase that guards the secret fields of queue files (a setting, so that a
    // site can change it together with its queue service).
    XString QueuePassPhrase;
    const StringBuffer &getLastQueueFile() const { return m_lastQueueFile; }
    // A file of the queue service: its own header block first, ending with the version field.
    static bool isQueuedFile(const unsigned char *bytes, uint32_t n);
    // Delivers a queued file with the settings it carries, for this one send.
    bool relayvault_send(const unsigned char *bytes, uint32_t n, SocketParams &params, LogBase &log);
    static bool encryptQueueHeaderValue(const char *passPhrase, StringBuffer &value, LogBase &log);
    static bool decryptQueueHeaderValue(const char *passPhrase, StringBuffer &value, LogBase &log);

    // ---- SSH tunnel (shared by the SMTP and POP3 connections) ----
    bool SshOpenTunnel(XString &sshHost, int32_t sshPort, ProgressEvent *sink);
    bool SshAuthenticatePw(XString &login, XString &password, ProgressEvent *sink);
    bool SshAuthenticatePk(XString &login, _voPublicKey &key, ProgressEvent *sink);
    bool SshCloseTunnel(ProgressEvent *sink);

    // ---- results ----
    void getLastSmtpStatus(int32_t &code, StringBuffer &line) const
    {
        code = m_smtp.lastStatusCode;
        line.setFromSb(m_smtp.lastReplyLine);
    }
    const StringBuffer &getFailReason() const { return m_smtp.failReason; }
    int32_t get_ConnectFailReason() const { return m_connectFailReason; }
    const StringBuffer &getSessionLog() const { return m_smtp.sessionLog; }
    const ExtPtrArraySb &getAcceptedRecipients() const { return m_goodRecipients; }
    const ExtPtrArraySb &getRejectedRecipients() const { return m_badRecipients; }

    // The SMTP engine keeps the SMTP settings (host, port, TLS flags, credentials, method,
    // helo name, all-or-none, time-out); the mail manager's own settings follow.
    SmtpConnImpl &smtp() { return m_smtp; }

    bool AutoFix = true;
    bool AutoGenMessageId = true;
    bool SmtpPipelining = true;
    XString DsnNotify;
    XString DsnEnvid;
    XString DsnRet;
    bool SendIndividual = true;
    // S/MIME sending: opaque signed data rather than multipart/signed, what the signature
    // carries, and the names of the S/MIME parts.
    bool OpaqueSigning = true;
    bool SignWithCertChain = true;
    bool SignWithRootCert = true;
    XString Pkcs7EnvelopedPartName;
    XString Pkcs7OpaquePartName;
    XString Pkcs7DetachedPartName;

    // ---- the assembler slot ----
    bool mimeAssembler(_voOutput *out, bool forSmtp, _voIoParams &io, LogBase &log) override;

private:
    ClsMailMan();
    void methodStart();
    void autoFixSmtpSettings(LogBase &log);
    void applyTlsChoice();
    bool sendEmailInner(ClsEmail *email, bool updateProgressTotal, SocketParams &params, LogBase &log);
    Email2 *renderToMime_pt1(ClsEmail *email, LogBase &log);
    Email2 *createEmailForSending(ClsEmail *email, LogBase &log);
    bool renderToMime(ClsEmail *email, StringBuffer &out, LogBase &log);
    // The signed and/or encrypted message made of the prepared copy (MailManSecure.cpp).
    Email2 *createSecureEmail(int32_t cryptAlg, int32_t keyLength, int32_t signingHashAlg, bool signingPss,
                              int32_t oaepHash, int32_t oaepMgfHash, bool usePkcs1v15, Email2 &prepared, LogBase &log);
    // Puts the e-mail's signing and encryption certificates into the repository.
    void mergeEmailCerts(Email2 &root, LogBase &log);
    bool sendMimeInner(SmtpSend &job, bool updateProgressTotal, SocketParams &params, LogBase &log);
    bool retrySend(SmtpSend &job, bool resetConsumed, SocketParams &params, LogBase &log);
    bool ensureSmtpSession(SocketParams &params, LogBase &log);
    bool ensureSmtpConnection(SocketParams &params, LogBase &log);
    bool ensureSmtpAuthenticated(SocketParams &params, LogBase &log);
    // The session-ensuring part that the open and the raw-command methods share.
    bool ensureSessionForCommand(SocketParams &params, LogBase &log);
    bool abortRequested(SocketParams &params, LogBase &log);
    void takeSendResults(SmtpSend &job);
    bool parseRecipients(XString &text, ExtPtrArraySb &out, LogBase &log);
    bool sendMimeBytesMethod(XString &from, XString &recipients, const unsigned char *bytes, uint32_t n,
                             ProgressEvent *sink);
    bool sendMimeBytesInner(XString &from, XString &recipients, const unsigned char *bytes, uint32_t n,
                            SocketParams &params, ProgressMonitor *pm, LogBase &log);
    bool sendMimeToDistList(XString &from, ExtPtrArraySb &addresses, DataBuffer &mime, SocketParams &params,
                            LogBase &log);
    bool sendToDL(ClsEmail *email, ExtPtrArraySb &addresses, SocketParams &params, LogBase &log);
    bool sendOneToDL(ClsEmail *email, SmtpSend &job, const char *tag, const char *error, SocketParams &params,
                     LogBase &log);
    bool initSmtp(bool connectOnly, ProgressEvent *sink, const char *name);
    void setHeldEmail(Email2 *email);

    // ---- the queue road ----
    class LentSettings;
    bool sendQ(ClsEmail *email, LogBase &log);
    bool sendMimeBytesQ(const StringBuffer &from, const StringBuffer &bounceAddr, const StringBuffer &recipients,
                        const char *queueFolder, const DataBuffer &mime, LogBase &log);
    void addRelayvaultHeadersM(MimeHeader &header, LogBase &log);

    // ---- POP3 helpers (MailManPop3.cpp) ----
    void autoFixPop3Settings(LogBase &log);
    // Connect and log in unless a session is up; errorText is logged when that fails.
    bool ensurePop3Session(const char *errorText, SocketParams &params, LogBase &log);
    int32_t msgNumByUidl(XString &uidl, SocketParams &params, LogBase &log);
    bool deleteAndMaybeQuit(int32_t msgNum, SocketParams &params, LogBase &log);
    int32_t messageCountMethod(const char *name, ProgressEvent *sink);
    ClsEmail *fetchEmailByUidl(XString &uidl, SocketParams &params, LogBase &log);
    // STAT after the session, with one reconnect when it fails; the message count or -1.
    int32_t statWithRecovery(SocketParams &params, LogBase &log);
    ClsEmailBundle *downloadMailbox(bool markForDelete, SocketParams &params, LogBase &log);
    ClsEmailBundle *fetchFullRange(int32_t first, int32_t last, bool markForDelete, SocketParams &params,
                                   LogBase &log);
    ClsEmailBundle *fetchHeaderRange(int32_t bodyLines, int32_t first, int32_t last, SocketParams &params,
                                     LogBase &log);
    // Whether the e-mail passes the header filter (always without one).
    bool passesFilter(ClsEmail *email, LogBase &log);
    // Lists the sizes and the UIDLs when the engine does not have them; false on a failure
    // (a server without UIDL is no failure).
    bool listSizesAndUidls(bool verbose, SocketParams &params, LogBase &log);
    // The UIDLs one by one: full e-mails or headers into the bundle, or raw MIME into the array.
    bool fetchByUidls(ClsStringArray &uidls, int32_t bodyLines, ClsEmailBundle *bundle, ClsStringArray *mime,
                      bool markForDelete, SocketParams &params, LogBase &log);
    bool deleteUidls(const std::vector<std::string> &uidls, SocketParams &params, LogBase &log);
    // The session, then DELE of the UIDL's message (and QUIT with ImmediateDelete); a UIDL the
    // mailbox no longer has is success when missingIsNothing.
    bool deleteOneByUidl(const char *uidl, bool missingIsNothing, SocketParams &params, LogBase &log);
    // The frame of the by-UIDL downloads: session, STAT, then fetchByUidls; logs the outcome.
    bool downloadByUidls(ClsStringArray *uidls, int32_t bodyLines, ClsEmailBundle *bundle, ClsStringArray *mime,
                         bool markForDelete, SocketParams &params, LogBase &log);

    SmtpConnImpl m_smtp;
    Pop3 m_pop3;
    Email2 *m_heldEmail = nullptr;
    StringBuffer m_lastQueueFile;
    int32_t m_connectFailReason = 0;
    ExtPtrArraySb m_badRecipients;
    ExtPtrArraySb m_goodRecipients;
};

} // namespace vorlane
