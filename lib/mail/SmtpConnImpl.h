// The SMTP engine of the mail manager: its settings, the one connection and the facts about
// how it was made, the server's capabilities, the fail reason and the session transcript.
// Commands and replies (SmtpReplies.cpp), the session (SmtpConnImpl.cpp), the logins
// (SmtpAuth.cpp) and the message transfer (SmtpTransfer.cpp) share this one class.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/SecureString.h"
#include "lib/net/Sspi.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class SmtpResponse;
class SmtpSend;
class Socket2;
class SocketParams;
class SshChannelLink;
class _voPublicKey;
class _voOutput;
class _voIoParams;
class _clsTls;

// Where the message data goes during DATA: the mail manager's prepared e-mail.
class _voMimeAssembler {
public:
    virtual ~_voMimeAssembler() = default;
    // Writes the prepared message once into the sink, which puts it in its DATA form.
    virtual bool mimeAssembler(_voOutput *out, bool forSmtp, _voIoParams &io, LogBase &log) = 0;
};

class SmtpConnImpl : public PackageExchange3 {
public:
    SmtpConnImpl();
    ~SmtpConnImpl() override;
    SmtpConnImpl(const SmtpConnImpl &) = delete;
    SmtpConnImpl &operator=(const SmtpConnImpl &) = delete;

    // ---- session ----
    bool smtpConnect(_clsTls &settings, SocketParams &params, LogBase &log);
    bool smtpConnectAndAuthenticate(bool connectOnly, _clsTls &settings, SocketParams &params, LogBase &log);
    bool connectionIsReady(ExtPtrArray &responses, SocketParams &params, LogBase &log);
    bool smtpSocketConnect(_clsTls &settings, SocketParams &params, LogBase &log);
    bool smtpGreeting(ExtPtrArray &responses, SocketParams &params, LogBase &log);
    bool ehloCommand(bool helo, ExtPtrArray &responses, int32_t &statusCode, SocketParams &params, LogBase &log);
    bool startTLS(_clsTls &settings, bool skipEhlo, ExtPtrArray &responses, bool &refused, SocketParams &params,
                  LogBase &log);
    bool autoStartTls(_clsTls &settings, SocketParams &params, LogBase &log);
    void dropConnection();
    bool closeSmtpConnection(SocketParams &params, LogBase &log);
    void resetConnection();
    bool sendQuit(ProgressMonitor *progress, LogBase &log);
    bool smtpNoop(SocketParams &params, LogBase &log);
    bool smtpRset(SocketParams &params, LogBase &log);
    bool smtpRawCommand(XString &command, const char *charset, bool base64, XString &reply, SocketParams &params,
                        LogBase &log);
    bool isConnected(LogBase &log);
    bool usesSshTunnel() const;
    // ---- SSH tunnel ----
    // Replaces the connection object by a new one with an SSH tunnel to sshHost:sshPort;
    // later connections run as channels of it until sshCloseTunnel.
    bool sshOpenTunnel(XString &sshHost, int32_t sshPort, _clsTls &settings, SocketParams &params,
                       LogBase &log);
    // Another hold on the tunnel (the caller releases it), or null.
    SshChannelLink *getSshTransport();
    bool sshAuthenticatePw(XString &user, XString &password, SocketParams &params, LogBase &log);
    bool sshAuthenticatePk(XString &user, _voPublicKey &key, SocketParams &params, LogBase &log);
    bool sshCloseTunnel(SocketParams &params, LogBase &log);
    void setSoRcvBuf(int32_t size, LogBase &log);
    void setSoSndBuf(int32_t size, LogBase &log);
    void getSmtpPassword(XString &out, LogBase &log);
    void setSmtpPassword(const char *utf8, LogBase &log);
    void setDsnTexts(const char *notify, const char *envid, const char *ret);

    // ---- commands and replies ----
    bool sendCmdToSmtp(const char *command, bool secret, LogBase &log, SocketParams &params);
    SmtpResponse *readSmtpResponse(const char *commandName, SocketParams &params, LogBase &log);
    bool smtpSendGet2(ExtPtrArray &responses, const char *command, int32_t expected, SocketParams &params,
                      LogBase &log);
    bool expectCommandResponseString(ExtPtrArray &responses, const char *commandName, int32_t expected,
                                     StringBuffer &replyText, int32_t &statusCode, SocketParams &params,
                                     LogBase &log);
    void resetFailReason() { failReason.setString("Success"); }
    void setFailReason(const char *text) { failReason.setString(text); }
    void finishFailReason(bool success);

    // ---- authentication ----
    bool smtpAuthenticate(_clsTls &settings, SocketParams &params, LogBase &log);
    bool applyAuthMethod(LogBase &log);
    bool authenticateByMethod(_clsTls &settings, ExtPtrArray &responses, SocketParams &params, LogBase &log);
    bool auth_login(ExtPtrArray &responses, const char *name, const char *secret, SocketParams &params,
                    LogBase &log);
    bool auth_plain(ExtPtrArray &responses, const char *name, const char *secret, SocketParams &params,
                    LogBase &log);
    bool auth_xoauth2(ExtPtrArray &responses, const char *name, const char *token, SocketParams &params,
                      LogBase &log);
    bool auth_cram_md5(ExtPtrArray &responses, const char *name, const char *secret, SocketParams &params,
                       LogBase &log);
    bool auth_ntlm(ExtPtrArray &responses, XString &domain, XString &name, XString &password,
                   bool &sspiUnavailable, SocketParams &params, LogBase &log);
    bool auth_msn(ExtPtrArray &responses, XString &domain, XString &name, XString &password,
                  bool &sspiUnavailable, SocketParams &params, LogBase &log);
    bool ntlmLogin(ExtPtrArray &responses, XString &domain, XString &name, XString &password,
                   SocketParams &params, LogBase &log);
    bool exchangePackage(DataBuffer &received, DataBuffer &toSend, SocketParams &params, LogBase &log) override;
    bool sendFinal(DataBuffer &token, SocketParams &params, LogBase &log) override;

    // ---- message transfer ----
    bool sendSmtpEmail(SmtpSend &job, SocketParams &params, LogBase &log);
    bool sendNonPipelining(SmtpSend &job, ExtPtrArray &responses, SocketParams &params, LogBase &log);
    bool sendWithPipelining(SmtpSend &job, ExtPtrArray &responses, SocketParams &params, LogBase &log);
    bool sendMailFrom(const char *reversePath, StringBuffer &command, SocketParams &params, LogBase &log);
    bool sendRcptTo(SmtpSend &job, int32_t index, StringBuffer &command, SocketParams &params, LogBase &log);
    bool readRcptTo(int32_t index, const char *command, SmtpSend &job, ExtPtrArray &responses,
                    SocketParams &params, LogBase &log);
    bool sendDataToSmtp(const unsigned char *bytes, uint32_t n, bool &endsWithCrlf, SocketParams &params,
                        LogBase &log);
    void accountUnsentBody(int32_t amount, SocketParams &params, LogBase &log);

    // Test-only: lets the password reach the log when the uncommon option asks for it.
    static void allowPasswordInLog(bool on);

    // ---- settings and state (public: the mail manager reads and writes them) ----
    StringBuffer failReason;
    StringBuffer sentMimeLogPath;
    bool authenticated = false;
    bool smtpSsl = false;
    bool startTls = false;
    bool startTlsIfPossible = true;
    StringBuffer smtpHost;
    int32_t smtpPort = 25;
    bool autoReset = false;
    XString smtpUsername;
    XString oauth2AccessToken;
    voSecureString smtpPassword;
    XString smtpLoginDomain;
    bool allOrNone = false;
    XString smtpAuthMethod;
    uint32_t lastActivityTick = 0;
    StringBuffer sessionLog;
    DataBuffer secureKey;
    bool connSmtpSsl = false;
    bool connStartTls = false;
    StringBuffer connHost;
    XString effectiveAuthMethod;
    // The method setting the open connection was made with (the method in force may differ).
    XString connAuthMethod;
    int32_t connPort = 25;
    XString connUsername;
    voSecureString connPassword;
    XString connAccessToken;
    XString connLoginDomain;
    Socket2 *socket = nullptr;
    uint32_t idleTimeoutMs = 30000;
    uint32_t sendChunkSize = 32767;
    int32_t lastStatusCode = 0;
    StringBuffer lastReplyLine;
    int32_t currentStatusCode = 0;
    StringBuffer currentReplyLine;
    bool dsnCapable = false;
    StringBuffer dsnEnvid;
    StringBuffer dsnNotify;
    StringBuffer dsnRet;
    bool cap8BitMime = false;
    bool capChunking = false;
    bool capPipelining = false;
    bool capEnhancedStatusCodes = false;
    bool capSmtpUtf8 = false;
    bool capStartTls = false;
    bool authCramMd5 = false;
    bool authAnonymous = false;
    bool authPlain = false;
    bool authLogin = false;
    bool authDigestMd5 = false;
    bool authGssapi = false;
    bool authKerberosV4 = false;
    bool authNtlm = false;
    bool authMsn = false;
    bool authXoauth2 = false;
    StringBuffer heloHostname;

private:
    void clearCapabilities();
    void clearLoginMethodFlags();
    void parseCapabilities(const SmtpResponse &reply, LogBase &log);
    void buildHeloCommand(bool helo, StringBuffer &out, LogBase &log);
    void clearConnectionFacts();
    void releaseSocket();
    // EHLO, and HELO when EHLO was refused with a status code; false when no greeting took.
    bool greetServer(bool &usedHelo, ExtPtrArray &responses, SocketParams &params, LogBase &log);
    bool sendSecretLine(const StringBuffer &line, const char *failText, SocketParams &params, LogBase &log);
    bool readFinalAuthReply(ExtPtrArray &responses, const char *name, SocketParams &params, LogBase &log,
                            bool *replied = nullptr);
    bool sendPackageLine(const DataBuffer &package, const char *failText, SocketParams &params, LogBase &log);
    void rcptAddressForCommand(SmtpSend &job, int32_t index, StringBuffer &out);
};

} // namespace vorlane
