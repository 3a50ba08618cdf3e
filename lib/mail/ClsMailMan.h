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

#include <cstdint>

namespace vorlane {

class ClsEmail;
class ClsStringArray;
class Email2;
class ProgressEvent;
class SmtpSend;
class _voPublicKey;

class ClsMailMan : public _clsTls, public _voMimeAssembler {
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
    bool sendMimeBytesInner(XString &from, XString &recipients, const unsigned char *bytes, uint32_t n,
                            SocketParams &params, ProgressMonitor *pm, LogBase &log);
    bool sendMimeToDistList(XString &from, ExtPtrArraySb &addresses, DataBuffer &mime, SocketParams &params,
                            LogBase &log);
    bool sendToDL(ClsEmail *email, ExtPtrArraySb &addresses, SocketParams &params, LogBase &log);
    bool sendOneToDL(ClsEmail *email, SmtpSend &job, const char *tag, const char *error, SocketParams &params,
                     LogBase &log);
    bool initSmtp(bool connectOnly, ProgressEvent *sink, const char *name);
    void setHeldEmail(Email2 *email);

    // ---- POP3 helpers (MailManPop3.cpp) ----
    void autoFixPop3Settings(LogBase &log);
    // Connect and log in unless a session is up; errorText is logged when that fails.
    bool ensurePop3Session(const char *errorText, SocketParams &params, LogBase &log);
    int32_t msgNumByUidl(XString &uidl, SocketParams &params, LogBase &log);
    bool deleteAndMaybeQuit(int32_t msgNum, SocketParams &params, LogBase &log);

    SmtpConnImpl m_smtp;
    Pop3 m_pop3;
    Email2 *m_heldEmail = nullptr;
    int32_t m_connectFailReason = 0;
    ExtPtrArraySb m_badRecipients;
    ExtPtrArraySb m_goodRecipients;
};

} // namespace vorlane
