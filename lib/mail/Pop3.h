// The POP3 engine of the mail manager: connecting (plain, implicit TLS, STLS), the logins
// (USER/PASS, APOP, XOAUTH2, NTLM), the command and reply primitives, and the mailbox commands and
// retrieval with their cached listings (Pop3Mailbox.cpp).
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/SecureString.h"
#include "lib/net/LoggedSocket2.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorlane {

class ClsEmail;
class LogBase;
class SocketParams;
class SshChannelLink;
class SystemCerts;
class _clsTls;
class _voPublicKey;

class Pop3 {
public:
    Pop3();
    virtual ~Pop3();
    Pop3(const Pop3 &) = delete;
    Pop3 &operator=(const Pop3 &) = delete;

    // ---- session ----
    bool ensureTransactionState(_clsTls &settings, SocketParams &params, LogBase &log);
    bool pop3OpenConnection(_clsTls &settings, SocketParams &params, LogBase &log);
    bool startStls(_clsTls &settings, SocketParams &params, LogBase &log);
    bool pop3Authenticate(StringBuffer &reply, SocketParams &params, LogBase &log);
    bool loginUserPass(StringBuffer &reply, SocketParams &params, LogBase &log);
    bool pop_xoauth2(StringBuffer &reply, SocketParams &params, LogBase &log);
    bool pop_office365_xoauth2(StringBuffer &reply, SocketParams &params, LogBase &log);
    bool loginNtlm(SocketParams &params, LogBase &log);
    bool sendQuit(SocketParams &params, LogBase &log);
    bool closePopConnection(ProgressMonitor *progress, LogBase &log);
    void dropForClear(LogBase &log);
    bool isConnected(LogBase &log);
    void getHost(XString &out) const { out.setFromUtf8(popHost.getString()); }

    // ---- SSH tunnel ----
    // The next connections go through this open tunnel (the engine takes over the hold).
    bool useSshTunnel(SshChannelLink *tunnel);
    bool usesSshTunnel() const;
    bool sshAuthenticatePw(XString &user, XString &password, SocketParams &params, LogBase &log);
    bool sshAuthenticatePk(XString &user, _voPublicKey &key, SocketParams &params, LogBase &log);
    bool sshCloseTunnel(SocketParams &params, LogBase &log);
    void setPassword(const char *utf8, LogBase &log);
    void getPassword(XString &out, LogBase &log);

    // ---- commands and replies ----
    // shown: the text the transcript and the log get instead of the command (for secrets).
    bool sendCommand(const StringBuffer &command, const char *shown, SocketParams &params, LogBase &log);
    bool getOneLineResponse(StringBuffer &reply, bool statusTest, SocketParams &params, LogBase &log);
    bool sendCommandMultiLine(const StringBuffer &command, StringBuffer &reply, bool statusTest,
                              const char *terminator, SocketParams &params, LogBase &log);
    bool readResponse(StringBuffer &reply, bool statusTest, const char *terminator, SocketParams &params,
                      LogBase &log);

    // ---- mailbox ----
    bool getStat(int32_t &count, int32_t &size, SocketParams &params, LogBase &log);
    int32_t getMessageCount(SocketParams &params, LogBase &log);
    int32_t getMailboxSize(SocketParams &params, LogBase &log);
    bool listAll(SocketParams &params, LogBase &log);
    bool parseListAllResponse(const StringBuffer &text, LogBase &log);
    bool listOne(int32_t msgNum, SocketParams &params, LogBase &log);
    int32_t getSizeByNumber(int32_t msgNum, SocketParams &params, LogBase &log);
    int32_t getCachedSize(int32_t msgNum) const;
    bool pop3_getAllUidls(bool &unsupported, StringBuffer *out, SocketParams &params, LogBase &log);
    bool uidlOne(int32_t msgNum, SocketParams &params, LogBase &log);
    int32_t getMsgNumByUidl(const char *uidl, bool &refreshed, SocketParams &params, LogBase &log);
    int32_t lookupUidl(const char *uidl) const;
    bool getUidlByNumber(int32_t msgNum, StringBuffer &out) const;
    bool markForDelete(int32_t msgNum, SocketParams &params, LogBase &log);
    bool pop3Reset(SocketParams &params, LogBase &log);
    bool pop3Noop(SocketParams &params, LogBase &log);
    bool pop3SendRawCommand(XString &command, const char *charset, XString &reply, SocketParams &params,
                            LogBase &log);
    bool retrOrTop(int32_t msgNum, bool top, int32_t lines, DataBuffer &out, SocketParams &params, LogBase &log);
    bool getRetrResponse(StringBuffer &line, DataBuffer &out, SocketParams &params, LogBase &log);
    ClsEmail *fetchSingleFull(int32_t msgNum, bool unwrap, SystemCerts *certs, SocketParams &params, LogBase &log);
    ClsEmail *fetchSingleHeader(int32_t bodyLines, int32_t msgNum, SocketParams &params, LogBase &log);
    bool fetchSingleRaw(int32_t msgNum, DataBuffer &out, SocketParams &params, LogBase &log);
    // One command or reply line: a progress event and log data of the same name and text.
    void reportExchange(const char *name, const StringBuffer &text, SocketParams &params, LogBase &log);
    // The per-message event of a fetch, to the call's progress sink when it has one.
    void fireEmailReceived(ClsEmail &email, SocketParams &params);
    ClsEmail *rawMimeToEmail(DataBuffer &bytes, bool headerOnly, int32_t msgNum, bool unwrap, SystemCerts *certs,
                             LogBase &log);
    int64_t estimateFetchSize(int32_t first, int32_t last, int32_t largest) const;
    bool sizesNotValid() const { return !sizesValid; }
    bool statNotValid() const { return !statValid; }
    bool uidlRefreshNeeded() const { return !uidlMapValid && !uidlUnsupported; }
    bool hasDeletions() const { return !markedForDelete.empty(); }

    // ---- state and settings (public: the mail manager reads and writes them) ----
    DataBuffer secureKey;
    int32_t numLogins = 0;
    bool inTransaction = false;
    std::unordered_map<std::string, int32_t> uidlMap;
    std::vector<std::string> uidls;
    std::vector<int32_t> markedForDelete;
    std::vector<int32_t> messageSizes;
    int32_t messageCount = 0;
    int32_t mailboxSize = 0;
    LoggedSocket2 connection;
    StringBuffer transcript;
    bool lastResponseOk = false;
    StringBuffer greeting;
    bool uidlUnsupported = false;
    bool uidlMapValid = false;
    bool sizesValid = false;
    bool statValid = false;
    StringBuffer popHost;
    StringBuffer popUsername;
    voSecureString popPassword;
    XString oauth2AccessToken;
    bool fetchCapabilities = false;
    bool pop3Stls = false;
    bool pop3StlsIfPossible = false;
    bool useApop = false;
    int32_t popPort = 110;
    bool popSpa = false;
    bool popSsl = false;
    uint32_t idleTimeoutMs = 30000;
    int32_t commandProgress = 0;
    int32_t replyProgress = 0;
    // The CAPA answer of this connection (empty when not asked or refused).
    StringBuffer capabilities;

private:
    bool commandOneLine(const char *command, StringBuffer &reply, SocketParams &params, LogBase &log);
    void forgetMailbox();
    bool xoauth2Message(StringBuffer &out, LogBase &log);
};

} // namespace vorlane
