// The SMTP logins: choosing the method, the LOGIN, PLAIN, XOAUTH2, CRAM-MD5, NTLM and MSN
// exchanges, the retry after STARTTLS, and the package exchange of the SSPI logon.
#include "lib/core/LogBase.h"
#include "lib/mail/SmtpConnImpl.h"
#include "lib/mail/SmtpResponse.h"
#include "lib/net/NtlmLogin.h"
#include "lib/net/Xoauth2Message.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/NetClock.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/text/LogResultJson.h"
#include "platform/posix/Sockets.h"

#include <atomic>
#include <cstring>
#include <string>

namespace vorlane {

namespace {

// Process-wide switch that auth_login reads. It is atomic, so a change made on one thread is seen
// by logins running on others. It starts false, so a password reaches the log only after
// allowPasswordInLog(true) and only when the log option checked in auth_login is also set.
std::atomic<bool> g_passwordInLogAllowed{false};

// Base64-encodes n raw bytes and appends them with CRLF. out is not cleared first, so a caller can
// put a command prefix such as "AUTH PLAIN " in it beforehand.
void base64Line(const void *bytes, uint32_t n, StringBuffer &out)
{
    out.appendBase64(bytes, n);
    out.append("\r\n");
}

// Any 2xx reply counts as success. For example, 235 passes, while 334 (a prompt to continue) and
// 535 both fail.
bool isSuccess(int32_t code) { return code >= 200 && code < 300; }

} // namespace

// Sets the global switch above. auth_login shows credentials only when this switch and a log
// option are both on.
void SmtpConnImpl::allowPasswordInLog(bool on) { g_passwordInLogAllowed = on; }

// Checks the connection, then resolves and trims the credentials and sets the login flags. It
// stores the credentials in the conn* fields that authenticateByMethod reads, runs that method,
// and keeps its result in authenticated.
bool SmtpConnImpl::smtpAuthenticate(_clsTls &settings, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "smtpAuthenticate");
    // Only a socket that exists but is disconnected stops the login here; with no socket at all
    // the code goes on.
    if (socket != nullptr && !socket->isConnected(true, log)) {
        log.logError("Not connected.");
        return false;
    }
    // This returns before the status codes and reply lines are reset, so values from earlier
    // commands are kept.
    if (smtpAuthMethod.equalsUtf8("NONE")) {
        log.logInfo("Not authenticating because SmtpAuthMethod is NONE");
        resultJsonUpdateString(log, "smtpAuth.method", "none");
        return true;
    }
    // Clears results and reply tracking so that the codes read later belong to this login only.
    params.clearResults();
    lastStatusCode = currentStatusCode = 0;
    lastReplyLine.clear();
    currentReplyLine.clear();

    XString name, password, domain;
    // The string is marked secure before it is filled, so the password never sits in an unmarked
    // buffer.
    password.setSecure(true);
    name.copyFromXs(smtpUsername);
    getSmtpPassword(password, log);
    domain.copyFromXs(smtpLoginDomain);
    // Trimming runs before the emptiness tests, so a name of only spaces counts as missing.
    name.trimWhitespace();
    password.trimWhitespace();
    domain.trimWhitespace();

    // For NTLM, an empty name or password becomes "default". auth_ntlm treats a "default" name as
    // a request to use the system security package.
    if (effectiveAuthMethod.equalsIgnoreCaseUtf8("ntlm")) {
        if (name.isEmpty())
            name.setFromUtf8("default");
        if (password.isEmpty())
            password.setFromUtf8("default");
    }
    if (name.isEmpty())
        log.logInfo("No SMTP login provided.");
    if (password.isEmpty() && oauth2AccessToken.isEmpty())
        log.logInfo("No SMTP password or OAuth2 access token provided.");
    // When the name is missing, or both password and token are missing, the method becomes NONE.
    // authenticateByMethod then finds no usable pair, takes its final branch and returns true.
    if (name.isEmpty() || (password.isEmpty() && oauth2AccessToken.isEmpty())) {
        effectiveAuthMethod.setFromUtf8("NONE");
        log.logInfo("Skipping SMTP authentication because no login/password provided.");
    }
    log.logDataSb("smtp_host", smtpHost);
    log.logDataInt("smtp_port", smtpPort);
    if (!domain.isEmpty())
        log.logDataXs("domain", domain);
    // An empty name is logged as the literal text "NULL".
    log.logData("smtp_user", name.isEmpty() ? "NULL" : name.getUtf8());
    if (!effectiveAuthMethod.isEmpty())
        log.logDataXs("auth-method", effectiveAuthMethod);
    // A default/default pair forces NTLM even if another method was configured. The NONE override
    // above cannot apply here, because both values are non-empty.
    if (name.equalsUtf8("default") && password.equalsUtf8("default")) {
        log.logInfo("Username/password is default/default, therefore using NTLM.");
        effectiveAuthMethod.setFromUtf8("ntlm");
    }
    // Upper-cases the method name and maps it onto one login flag. Its return value is not used.
    applyAuthMethod(log);

    // Hands the credentials on through fields. The password is stored encrypted under secureKey,
    // and the local plain copy is cleared right after.
    connUsername.copyFromXs(name);
    connPassword.setSecString(secureKey, password.getUtf8(), log);
    password.clear();
    connAccessToken.copyFromXs(oauth2AccessToken);
    connLoginDomain.copyFromXs(domain);

    // Collects every reply seen during the login; authenticateByMethod inspects the first one for
    // STARTTLS.
    SmtpResponseList responses;
    const bool ok = authenticateByMethod(settings, responses, params, log);
    resultJsonUpdateBool(log, "smtpAuth.success", ok);
    if (socket != nullptr)
        socket->logConnectionType(log);
    authenticated = ok;
    // The activity time is stamped whether the login succeeded or not.
    lastActivityTick = netTickCount();
    return ok;
}

bool SmtpConnImpl::applyAuthMethod(LogBase &log)
{
    // An empty name leaves all login flags as they are.
    if (effectiveAuthMethod.isEmpty())
        return true;
    // Upper-casing in place makes the table match case-insensitive; both "oauth2" and "xoauth2"
    // end up setting authXoauth2.
    effectiveAuthMethod.toUpperCase();
    log.logDataXs("smtpAuthMethod", effectiveAuthMethod);
    // Each entry pairs a name with a pointer to a bool member, so one loop can set whichever field
    // matches.
    struct Method {
        const char *name;
        bool SmtpConnImpl::*flag;
    };
    static const Method kMethods[] = {
        {"LOGIN", &SmtpConnImpl::authLogin}, {"PLAIN", &SmtpConnImpl::authPlain},
        {"CRAM-MD5", &SmtpConnImpl::authCramMd5}, {"NTLM", &SmtpConnImpl::authNtlm},
        {"OAUTH2", &SmtpConnImpl::authXoauth2}, {"XOAUTH2", &SmtpConnImpl::authXoauth2},
        {"MSN", &SmtpConnImpl::authMsn}, {"NONE", nullptr},
    };
    for (const Method &m : kMethods) {
        if (effectiveAuthMethod.equalsUtf8(m.name)) {
            // Flags are cleared only when a name matches. An unknown name keeps any flags already
            // set and still returns true.
            clearLoginMethodFlags();
            // NONE has no flag, so it only clears.
            if (m.flag != nullptr)
                this->*m.flag = true;
            return true;
        }
    }
    return true;
}

// Picks one login routine from the flags and the credential pairs and runs it. If that fails, it
// retries once after STARTTLS when the first reply mentions it. It returns true when there is
// nothing to do.
bool SmtpConnImpl::authenticateByMethod(_clsTls &settings, ExtPtrArray &responses, SocketParams &params,
                                        LogBase &log)
{
    LogContextExitor ctx(log, "smtpAuthenticate");
    // Repeats the NONE check so that callers coming straight here also honour it.
    if (smtpAuthMethod.equalsUtf8("NONE")) {
        log.logInfo("Not authenticating because SmtpAuthMethod is NONE");
        return true;
    }
    XString name, password, domain;
    password.setSecure(true);
    name.copyFromXs(connUsername);
    domain.copyFromXs(connLoginDomain);
    // The password is decrypted with secureKey. If nothing is stored it stays empty, which rules
    // out every password branch below.
    if (!connPassword.isEmpty())
        connPassword.getSecString(secureKey, password, log);

    // anyMethod is false when no login flag of any kind is set.
    const bool anyMethod = authLogin || authPlain || authCramMd5 || authDigestMd5 || authNtlm || authMsn ||
                           authXoauth2 || authGssapi || authKerberosV4 || authAnonymous;
    if (!name.isEmpty() && !password.isEmpty() && !anyMethod) {
        log.logInfo("This SMTP server did not list authentication methods.");
        // The log's option text decides the outcome. If it contains SmtpForceLoginMethod, LOGIN is
        // forced; otherwise no flag is set and the final else branch returns true.
        if (log.getOptions().containsSubstringIgnoreCase("SmtpForceLoginMethod")) {
            log.logInfo("Defaulting to LOGIN authentication method.");
            authLogin = true;
        } else {
            log.logInfo("Perhaps this server controls access by IP address.");
            log.logInfo("Defaulting to no explicit authentication...");
        }
    }
    const bool havePassword = !name.isEmpty() && !password.isEmpty();
    // The token path needs a name but no password.
    const bool haveToken = !name.isEmpty() && !oauth2AccessToken.isEmpty();

    using Method = bool (SmtpConnImpl::*)(ExtPtrArray &, const char *, const char *, SocketParams &, LogBase &);
    Method method = nullptr;
    // This is the default secret; the XOAUTH2 branch swaps in the access token.
    const char *secret = password.getAnsi();
    const char *failInfo = nullptr;
    // Branch order sets the priority. With authLogin set and a token present, XOAUTH2 wins even
    // when a password exists. With LOGIN and PLAIN both set and only a password, LOGIN wins.
    if ((authLogin || authXoauth2) && haveToken) {
        log.logData("login_method", "XOAUTH2");
        method = &SmtpConnImpl::auth_xoauth2;
        secret = oauth2AccessToken.getAnsi();
        failInfo = "Failed to login using XOAUTH2 method";
    } else if (authLogin && havePassword) {
        log.logData("login_method", "LOGIN");
        method = &SmtpConnImpl::auth_login;
        failInfo = "Failed to login using LOGIN method";
    } else if ((authNtlm || authMsn) && havePassword) {
        // NTLM is chosen when both NTLM and MSN flags are set.
        const bool ntlm = authNtlm;
        log.logData("login_method", ntlm ? "NTLM" : "MSN");
        bool sspiUnavailable = false;
        XString utf8Domain, utf8Name;
        utf8Domain.copyFromXs(domain);
        utf8Name.copyFromXs(name);
        const bool ok = ntlm ? auth_ntlm(responses, utf8Domain, utf8Name, password, sspiUnavailable, params, log)
                             : auth_msn(responses, utf8Domain, utf8Name, password, sspiUnavailable, params, log);
        if (ok)
            return true;
        // LOGIN is tried only when the security package was not found. A real refusal from the
        // server is final.
        if (sspiUnavailable) {
            log.logData("alt_login_method", "LOGIN");
            LogContextExitor alt(log, "auth_login_3", !ntlm);
            if (auth_login(responses, name.getAnsi(), password.getAnsi(), params, log))
                return true;
            log.logInfo("Failed to login using LOGIN method");
            return false;
        }
        log.logInfo(ntlm ? "Failed to login using NTLM method" : "Failed to login using MSN method");
        return false;
    } else if (authCramMd5 && havePassword) {
        log.logData("login_method", "CRAM_MD5");
        method = &SmtpConnImpl::auth_cram_md5;
        failInfo = "Failed to login using CRAM-MD5 method";
    } else if (authPlain && havePassword) {
        log.logData("login_method", "PLAIN");
        method = &SmtpConnImpl::auth_plain;
        failInfo = "Failed to login using PLAIN method";
    } else if (havePassword && (authDigestMd5 || authGssapi || authKerberosV4 || authAnonymous)) {
        struct Unsupported {
            bool SmtpConnImpl::*flag;
            const char *name;
            const char *error;
        };
        static const Unsupported kUnsupported[] = {
            {&SmtpConnImpl::authDigestMd5, "DIGEST-MD5", "DIGEST-MD5 login method not supported"},
            {&SmtpConnImpl::authGssapi, "GSSAPI", "GSSAPI login method not supported"},
            {&SmtpConnImpl::authKerberosV4, "Kerberos-V4", "Kerberos v4 login method not supported"},
            {&SmtpConnImpl::authAnonymous, "anonymous", "Anonymous login method not supported"},
        };
        for (const Unsupported &u : kUnsupported) {
            if (this->*u.flag) {
                log.logData("login_method", u.name);
                log.logError(u.error);
                return false;
            }
        }
    } else {
        // With no usable flag-and-credential pair, the login counts as done.
        log.logData("login_method", "NONE or already authenticated");
        return true;
    }

    // Both strings are copied once so that both attempts send the same text. A null secret becomes
    // "", which each routine rejects as NoCredentials.
    const std::string user(name.getAnsi());
    const std::string key(secret != nullptr ? secret : "");
    if ((this->*method)(responses, user.c_str(), key.c_str(), params, log))
        return true;
    // A server that wants STARTTLS before a login says so in its first answer.
    if (responses.getSize() > 0 &&
        static_cast<SmtpResponse *>(responses.elementAt(0))->containsIgnoreCase("STARTTLS") &&
        autoStartTls(settings, params, log)) {
        // Drops the replies from the failed attempt, so index 0 again refers to the retry's first
        // reply.
        responses.removeAllObjects();
        if ((this->*method)(responses, user.c_str(), key.c_str(), params, log))
            return true;
    }
    // failInfo is set on every path that reaches this line, because each branch that leaves method
    // set also sets failInfo.
    log.logInfo(failInfo);
    return false;
}

// Sends one credentials line, marked secret in the transcript.
bool SmtpConnImpl::sendSecretLine(const StringBuffer &line, const char *failText, SocketParams &params, LogBase &log)
{
    if (sendCmdToSmtp(line.getString(), true, log, params))
        return true;
    log.logError(failText);
    return false;
}

// Reads the reply that decides a login; a refusal sets "AuthFailure".
bool SmtpConnImpl::readFinalAuthReply(ExtPtrArray &responses, const char *name, SocketParams &params, LogBase &log,
                                      bool *replied)
{
    // replied lets the caller tell a read failure (no reply) apart from a refusal.
    SmtpResponse *reply = readSmtpResponse(name, params, log);
    if (replied != nullptr)
        *replied = reply != nullptr;
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    resultJsonUpdateInt(log, "smtpAuth.statusCode", reply->statusCode);
    if (isSuccess(reply->statusCode))
        return true;
    // Any non-2xx reply, such as 535, is recorded as AuthFailure in both the fail reason and the
    // result JSON.
    setFailReason("AuthFailure");
    resultJsonUpdateString(log, "smtpAuth.error", "AuthFailure");
    return false;
}

// LOGIN needs a 334 reply to AUTH LOGIN, then takes two lines: the base64 name, then the base64
// password, each with its own reply.
bool SmtpConnImpl::auth_login(ExtPtrArray &responses, const char *name, const char *secret, SocketParams &params,
                              LogBase &log)
{
    LogContextExitor ctx(log, "auth_login");
    resultJsonUpdateString(log, "smtpAuth.user", name);
    resultJsonUpdateString(log, "smtpAuth.method", "login");
    // Empty strings are refused before anything is sent, so the server never sees a half-filled
    // exchange.
    if (*name == '\0' || *secret == '\0') {
        setFailReason("NoCredentials");
        log.logError("Username and/or password is empty");
        return false;
    }
    if (!smtpSendGet2(responses, "AUTH LOGIN\r\n", 334, params, log)) {
        log.logError("AUTH LOGIN failed");
        return false;
    }
    // Showing the password is for debugging against a test server only.
    const bool show = g_passwordInLogAllowed && log.hasOption("ShowPasswordInLastErrorText");
    StringBuffer nameLine, passwordLine;
    passwordLine.setSecure(true);
    // Both lines are encoded before sending. For example, the name "ab" goes out as "YWI=\r\n".
    base64Line(name, static_cast<uint32_t>(strlen(name)), nameLine);
    base64Line(secret, static_cast<uint32_t>(strlen(secret)), passwordLine);
    if (show)
        log.logDataBracketed("login", name);
    // The name line is passed with false, while the password line goes through sendSecretLine.
    if (!sendCmdToSmtp(nameLine.getString(), false, log, params)) {
        log.logError("Failed to send login name");
        return false;
    }
    SmtpResponse *reply = readSmtpResponse("AUTH LOGIN username", params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    // After the name, either 334 (the password prompt) or any 2xx lets the login go on; anything
    // else, such as 535, stops it with AuthFailure.
    if (!isSuccess(reply->statusCode) && reply->statusCode != 334) {
        setFailReason("AuthFailure");
        log.logError("SMTP authentication failed after sending username.");
        log.logError("Check your username/password or your SMTP server's auth settings");
        return false;
    }
    if (show)
        log.logDataBracketed("password", secret);
    if (!sendSecretLine(passwordLine, "Failed to send login password", params, log))
        return false;
    bool replied = false;
    if (readFinalAuthReply(responses, "AUTH LOGIN password", params, log, &replied))
        return true;
    // A missing reply was already handled as a read failure; only a real refusal gets the advice
    // logged below.
    if (!replied)
        return false;
    log.logError("SMTP authentication failed after sending password.");
    // Extra advice about account settings is logged only when the host name contains the substring
    // tested here.
    if (smtpHost.containsSubstringIgnoreCase("office365.com")) {
        LogContextExitor tips(log, "office365_tips");
        log.logError("Your office365 account might be requiring MFA (multi-factor authentication).");
        log.logError("Change your office365 account settings to allow single-factor authentication (allow legacy authentication).");
        log.logError("See https://learn.microsoft.com/en-us/azure/active-directory/conditional-access/block-legacy-authentication");
        log.logError("Also, you may need to create an App password.");
        log.logError("See https://support.microsoft.com/en-us/account-billing/manage-app-passwords-for-two-step-verification");
    }
    log.logError("Check your username/password or your SMTP server's auth settings");
    return false;
}

// PLAIN sends one line holding name, NUL, name, NUL, secret in base64. With name "u" and secret
// "p", the five bytes "u\0u\0p" become "AUTH PLAIN dQB1AHA=".
bool SmtpConnImpl::auth_plain(ExtPtrArray &responses, const char *name, const char *secret, SocketParams &params,
                              LogBase &log)
{
    LogContextExitor ctx(log, "auth_plain");
    resultJsonUpdateString(log, "smtpAuth.user", name);
    resultJsonUpdateString(log, "smtpAuth.method", "plain");
    if (*name == '\0' || *secret == '\0') {
        setFailReason("NoCredentials");
        log.logError("Username and/or password is empty");
        return false;
    }
    DataBuffer message;
    message.setSecure(true);
    const uint32_t nameLen = static_cast<uint32_t>(strlen(name));
    message.append(name, nameLen);
    // Appending one byte of "" adds its terminating zero, which serves as the NUL separator.
    message.append("", 1);
    message.append(name, nameLen);
    message.append("", 1);
    message.append(secret, static_cast<uint32_t>(strlen(secret)));
    StringBuffer line("AUTH PLAIN ");
    line.setSecure(true);
    // line already holds the command prefix, and base64Line appends to it.
    base64Line(message.getData(), message.getSize(), line);
    if (!sendSecretLine(line, "Failed to send AUTH PLAIN to SMTP server.", params, log))
        return false;
    return readFinalAuthReply(responses, "AUTH PLAIN", params, log);
}

// XOAUTH2 is a single line built by appendXoauth2Message. It is sent through sendSecretLine, so
// the token is marked secret in the transcript.
bool SmtpConnImpl::auth_xoauth2(ExtPtrArray &responses, const char *name, const char *token, SocketParams &params,
                                LogBase &log)
{
    LogContextExitor ctx(log, "auth_xoauth2");
    // The check comes before the name is logged, so an empty name is never written out.
    if (*name == '\0' || *token == '\0') {
        setFailReason("NoCredentials");
        log.logError("Username and/or access token is empty");
        return false;
    }
    log.logData("username", name);
    resultJsonUpdateString(log, "smtpAuth.user", name);
    resultJsonUpdateString(log, "smtpAuth.method", "xoauth2");
    StringBuffer line("AUTH XOAUTH2 ");
    appendXoauth2Message(name, token, line);
    line.append("\r\n");
    if (!sendSecretLine(line, "Failed to send AUTH XOAUTH2 to SMTP server.", params, log))
        return false;
    return readFinalAuthReply(responses, "AUTH XOAUTH2", params, log);
}

// CRAM-MD5 expects a 334 reply to AUTH CRAM-MD5 carrying a base64 challenge. The answer, built
// from the name, the secret and that challenge, is sent back in base64.
bool SmtpConnImpl::auth_cram_md5(ExtPtrArray &responses, const char *name, const char *secret,
                                 SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "auth_cram_md5");
    resultJsonUpdateString(log, "smtpAuth.user", name);
    resultJsonUpdateString(log, "smtpAuth.method", "cram-md5");
    if (*name == '\0' || *secret == '\0') {
        setFailReason("NoCredentials");
        log.logError("Username and/or password is empty");
        return false;
    }
    if (!sendCmdToSmtp("AUTH CRAM-MD5\r\n", false, log, params))
        return false;
    StringBuffer replyText;
    int32_t code = 0;
    if (!expectCommandResponseString(responses, "AUTH CRAM-MD5", 334, replyText, code, params, log))
        return false;
    DataBuffer challenge;
    // Skipping four characters drops the "334 " prefix. A reply of four characters or fewer gives
    // an empty challenge.
    challenge.appendEncoded(replyText.getSize() > 4 ? replyText.getString() + 4 : "", "base64");
    StringBuffer answer;
    answer.setSecure(true);
    cramMd5Response(name, secret, challenge, answer);
    StringBuffer line;
    line.setSecure(true);
    base64Line(answer.getString(), answer.getSize(), line);
    if (!sendSecretLine(line, "Failed to send CRAM-MD5 response", params, log))
        return false;
    return readFinalAuthReply(responses, "AUTH CRAM-MD5", params, log);
}

// Sends AUTH NTLM and needs a 334 reply. An empty or "default" name then goes through the system
// security package; any other name uses the NtlmLogin exchange below.
bool SmtpConnImpl::auth_ntlm(ExtPtrArray &responses, XString &domain, XString &name, XString &password,
                             bool &sspiUnavailable, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "auth_ntlm");
    sspiUnavailable = false;
    if (!smtpSendGet2(responses, "AUTH NTLM\r\n", 334, params, log)) {
        log.logError("AUTH NTLM failed");
        return false;
    }
    if (name.isEmpty() || name.equalsIgnoreCaseUtf8("default")) {
        log.logInfo("Using Microsoft SSPI NTLM.");
        VorlaneSSPI sspi;
        const int32_t package = sspi.getPackageIndex("NTLM");
        // A negative index means the package is missing. sspiUnavailable lets authenticateByMethod
        // fall back to LOGIN.
        if (package < 0) {
            sspiUnavailable = true;
            return false;
        }
        resultJsonUpdateString(log, "smtpAuth.user", name.getUtf8());
        resultJsonUpdateString(log, "smtpAuth.domain", domain.getUtf8());
        resultJsonUpdateString(log, "smtpAuth.method", "ntlm");
        resultJsonUpdateString(log, "smtpAuth.ntlmImpl", "microsoftSspi");
        LogContextExitor sspiCtx(log, "sspiAuthenticate");
        // Registers this connection as the channel for the package's messages; exchangePackage and
        // sendFinal below carry that traffic.
        sspi.setPackageExchange(this);
        if (sspi.authenticate(package, domain, name, password, params, log))
            return true;
        setFailReason("AuthFailure");
        log.logError("NTLM authentication failed");
        return false;
    }
    log.logInfo("Using Vorlane NTLM...");
    if (ntlmLogin(responses, domain, name, password, params, log))
        return true;
    setFailReason("AuthFailure");
    log.logError("NTLM authentication failed");
    return false;
}

// Sends the type1 message, takes the challenge from the 334 reply, computes type3 from it, and
// requires 235 in return.
bool SmtpConnImpl::ntlmLogin(ExtPtrArray &responses, XString &domain, XString &name, XString &password,
                             SocketParams &params, LogBase &log)
{
    NtlmLogin ntlm;
    if (!ntlm.begin(name, password, domain, true))
        return false;
    const std::string &computer = ntlm.computerName();
    log.logData("computerName", computer.c_str());
    resultJsonUpdateString(log, "smtpAuth.user", name.getUtf8());
    resultJsonUpdateString(log, "smtpAuth.domain", domain.getUtf8());
    resultJsonUpdateString(log, "smtpAuth.method", "ntlm");
    resultJsonUpdateString(log, "smtpAuth.ntlmImpl", "vorlane");
    resultJsonUpdateInt(log, "smtpAuth.ntlmVersion", 2);
    resultJsonUpdateString(log, "smtpAuth.computerName", computer.c_str());

    XString type1;
    if (!ntlm.type1(type1, log))
        return false;
    StringBuffer line;
    // The type1 text is sent as produced, with only CRLF added.
    line.appendSb(type1.getUtf8Sb());
    line.append("\r\n");
    if (!sendCmdToSmtp(line.getString(), false, log, params)) {
        log.logError("Failed to send NTLM TYPE1 message to SMTP server.");
        return false;
    }
    StringBuffer replyText;
    int32_t code = 0;
    if (!expectCommandResponseString(responses, "NTLM TYPE1", 334, replyText, code, params, log)) {
        log.logError("Failed to get NTLM successful TYPE1 response from SMTP server.");
        return false;
    }
    // Drops the "334 " prefix and trims trailing whitespace, so only the challenge text reaches
    // type3.
    StringBuffer challenge(replyText.getSize() > 4 ? replyText.getString() + 4 : "");
    challenge.trimWhitespace();
    log.logDataSb("NtlmChallenge", challenge);
    XString type3;
    if (!ntlm.type3(challenge.getString(), type3, log))
        return false;
    line.clear();
    line.appendSb(type3.getUtf8Sb());
    line.append("\r\n");
    if (!sendCmdToSmtp(line.getString(), false, log, params)) {
        log.logError("Failed to send NTLM TYPE3 message to SMTP server.");
        return false;
    }
    // Only 235 counts as success. On failure replyText holds the server's refusal, which is logged
    // below.
    if (expectCommandResponseString(responses, "NTLM TYPE3", 235, replyText, code, params, log)) {
        log.logInfo("NTLM authentication succeeded.");
        return true;
    }
    log.logDataSb("response", replyText);
    log.logError("Logon denied.  Check username, password, and domain");
    return false;
}

// MSN looks for its package before sending AUTH MSN. When the package is missing, nothing has been
// sent, and authenticateByMethod can try LOGIN instead.
bool SmtpConnImpl::auth_msn(ExtPtrArray &responses, XString &domain, XString &name, XString &password,
                            bool &sspiUnavailable, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "auth_msn");
    sspiUnavailable = false;
    VorlaneSSPI sspi;
    const int32_t package = sspi.getPackageIndex("MSN");
    if (package < 0) {
        sspiUnavailable = true;
        return false;
    }
    if (!smtpSendGet2(responses, "AUTH MSN\r\n", 334, params, log)) {
        log.logError("AUTH MSN failed");
        return false;
    }
    resultJsonUpdateString(log, "smtpAuth.user", name.getUtf8());
    resultJsonUpdateString(log, "smtpAuth.domain", domain.getUtf8());
    resultJsonUpdateString(log, "smtpAuth.method", "msn");
    sspi.setPackageExchange(this);
    if (sspi.authenticate(package, domain, name, password, params, log))
        return true;
    setFailReason("AuthFailure");
    log.logError("MSN authentication failed");
    return false;
}

// Package data goes out base64-encoded with CRLF and is not marked secret.
bool SmtpConnImpl::sendPackageLine(const DataBuffer &package, const char *failText, SocketParams &params,
                                   LogBase &log)
{
    StringBuffer line;
    base64Line(package.getData(), package.getSize(), line);
    if (sendCmdToSmtp(line.getString(), false, log, params))
        return true;
    log.logError(failText);
    return false;
}

// One round of the exchange: sends toSend, requires a 334 reply, and decodes the rest of that
// reply into received.
bool SmtpConnImpl::exchangePackage(DataBuffer &received, DataBuffer &toSend, SocketParams &params, LogBase &log)
{
    if (!sendPackageLine(toSend, "exchangePackage: failed to send package on socket", params, log))
        return false;
    SmtpResponseList responses;
    StringBuffer text;
    int32_t code = 0;
    if (!expectCommandResponseString(responses, "NtlmExchangePackage", 334, text, code, params, log)) {
        log.logError("exchangePackage: failed to get success response");
        return false;
    }
    // received is cleared first, so it holds only this round's data. A bare "334" reply leaves it
    // empty.
    received.clear();
    received.appendEncoded(text.getSize() > 4 ? text.getString() + 4 : "", "base64");
    return true;
}

// Sends the last token and requires 235; any other code is reported as a denied logon.
bool SmtpConnImpl::sendFinal(DataBuffer &token, SocketParams &params, LogBase &log)
{
    if (!sendPackageLine(token, "sendFinal: failed to send package on socket", params, log))
        return false;
    // Uses a local reply list, so these replies never reach the list that authenticateByMethod
    // inspects.
    SmtpResponseList responses;
    StringBuffer text;
    int32_t code = 0;
    if (expectCommandResponseString(responses, "NtlmSendFinal", 235, text, code, params, log))
        return true;
    log.logDataSb("response", text);
    log.logError("Logon denied.  Check username, password, and domain");
    return false;
}

} // namespace vorlane
