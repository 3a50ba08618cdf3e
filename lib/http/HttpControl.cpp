#include "lib/http/HttpControl.h"

#include "lib/core/LogBase.h"
#include "lib/runtime/ProgressMonitor.h"

namespace vorlane {

HttpControl::HttpControl()
{
    passwordKey.setSecure(true);
    signerKeyDer.setSecure(true);
    defaultHeader.m_control.m_httpHeader = true;
    // A null log, so adding the default Accept field writes nothing.
    LogNull quiet;
    defaultHeader.addMimeField("Accept", "*/*", false, quiet);
}

HttpControl::~HttpControl()
{
    oauth1.wipeSecrets();
    signerKeyDer.secureClear();
    password.secureClear();
    passwordKey.secureClear();
}

void HttpControl::setPassword(XString &text, LogBase &log)
{
    // Marks the caller's text secure before its UTF-8 is handed on.
    text.setSecure(true);
    password.setSecString(passwordKey, text.getUtf8(), log);
}

void HttpControl::setPasswordText(const char *text, LogBase &log)
{
    // A null text stores an empty password.
    password.setSecString(passwordKey, text != nullptr ? text : "", log);
}

void HttpControl::getPassword(XString &out, LogBase &log) { password.getSecString(passwordKey, out, log); }

void HttpControl::SetAuthPrivateKey(const char *publicKeyId, const DataBuffer &privateKeyDer)
{
    signerPublicKeyId.setFromUtf8(publicKeyId != nullptr ? publicKeyId : "");
    // appendDb appends, so the old key is cleared first; otherwise a second call would join both
    // keys.
    signerKeyDer.secureClear();
    signerKeyDer.appendDb(privateKeyDer);
}

void HttpControl::logOptions(LogBase &log)
{
    LogContextExitor ctx(log, "HttpOptions");
    log.logDataBool("AddHostHeader", AddHostHeader);
    log.logDataBool("AllowCookieResponseCaching", AllowCookieResponseCaching);
    log.logDataBool("AllowGzip", AllowGzip);
    log.logDataSb("CookieDir", CookieDir);
    log.logDataBool("FollowRedirects", FollowRedirects);
    log.logDataXs("Login", Login);
    log.logDataXs("LoginDomain", LoginDomain);
    log.logDataSb("AuthMethod", AuthMethod);
    log.logDataInt64("MaxResponseSize", static_cast<int64_t>(MaxResponseSize));
    log.logDataUInt32("MaxUrlLen", MaxUrlLen);
    log.logDataUInt32("ReadTimeoutMs", ReadTimeoutMs);
    log.logDataSb("RequiredContentType", RequiredContentType);
    log.logDataInt64("ResumePoint", static_cast<int64_t>(ResumePoint));
    log.logDataBool("SaveCookies", SaveCookies);
    log.logDataBool("SendCookies", SendCookies);
    log.logDataUInt32("UnavailableRetryCount", UnavailableRetryCount);
    log.logDataUInt32("UnavailableRetryWaitMs", UnavailableRetryWaitMs);
}

bool HttpControl::addBasicAuthHeader(bool tls, const char *passwordOverride, StringBuffer &out, LogBase &log,
                                     ProgressMonitor *progress)
{
    if (Login.isEmpty())
        return false;
    // Basic is sent only when AuthMethod is "basic", or when it is empty and the connection uses
    // TLS; an empty method over plain HTTP returns false.
    if (!(AuthMethod.equals("basic") || (AuthMethod.isEmpty() && tls)))
        return false;
    XString pw;
    pw.setSecure(true);
    // A non-null override wins over the stored password, even when the override is empty.
    if (passwordOverride != nullptr)
        pw.setFromUtf8(passwordOverride);
    else
        getPassword(pw, log);
    StringBuffer credentials;
    credentials.setSecure(true);
    credentials.appendSb(Login.getUtf8Sb());
    credentials.append(":");
    credentials.appendSb(pw.getUtf8Sb());
    if (log.hasOption("AnsiLogin")) {
        log.logInfo("Using ANSI byte representation for login/password.");
        credentials.convertUtf8ToAnsi();
    }
    if (pw.isEmpty())
        log.logInfo("Warning: password is empty.");
    if (progress != nullptr)
        progress->progressInfo("HttpAuth", "Adding Basic Authentication Header");
    out.append("Authorization: Basic ");
    // Base64 of "login:password"; login "a" and password "b" give "a:b", so the line becomes
    // "Authorization: Basic YTpi".
    out.appendBase64(credentials.getString(), credentials.getSize());
    out.append("\r\n");
    // Wipes the local credential copies before they go out of scope.
    credentials.secureClear();
    pw.secureClear();
    return true;
}

} // namespace vorlane
