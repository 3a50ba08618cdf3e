#include "lib/http/HttpAuthentication.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/http/DigestAuth.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpResponseHeader.h"
#include "lib/net/ClsNtlm.h"
#include "lib/net/Sspi.h"

#include <memory>

namespace vorlane {

namespace {

// The first WWW-Authenticate value with the first occurrence of the scheme removed, trimmed.
void challengeToken(HttpResponseHeader &response, const char *scheme, StringBuffer &out)
{
    out.clear();
    response.getFieldValue("WWW-Authenticate", out);
    out.trimWhitespace();
    out.replaceFirst(scheme, "", false);
    out.trimWhitespace();
}

bool securityPackageExchange(const char *scheme, HttpResponseHeader &response, HttpControl &options,
                             bool continueExchange, VorlaneSSPI *sspi, bool &complete, XString &password,
                             StringBuffer &value, LogBase &log)
{
    if (sspi == nullptr) {
        log.logDataAnsi("notSupported", scheme);
        return false;
    }
    DataBuffer token;
    if (continueExchange) {
        StringBuffer text;
        challengeToken(response, scheme, text);
        DataBuffer serverToken;
        ContentCoding::decodeBase64ToDb(text.getString(), text.getSize(), serverToken);
        bool done = false;
        if (!sspi->nextExchange(serverToken, token, done, complete, log))
            return false;
    } else if (!sspi->beginExchange(scheme, options.LoginDomain, options.Login, password, token, log)) {
        return false;
    }
    value.append(scheme);
    value.append(" ");
    ContentCoding::encodeBase64NoCrlf(token.getData(), token.getSize(), value);
    return true;
}

} // namespace

bool computeAuthorization(const char *path, const char *verb, HttpResponseHeader &response, HttpControl &options,
                          bool continueExchange, VorlaneSSPI *sspi, bool &complete, StringBuffer &value,
                          ProgressMonitor *, LogBase &log)
{
    LogContextExitor ctx(log, "computeAuthorization");
    value.clear();
    complete = false;
    XString password;
    options.getPassword(password, log);
    if (response.getStatusCode() != 401) {
        log.logError("Expected a response status of 401...");
        return false;
    }
    if (password.isEmpty())
        log.logInfo("Password is empty.");

    if (response.fieldMatches("WWW-Authenticate", "Digest*")) {
        StringBuffer challenge;
        response.getFieldValue("WWW-Authenticate", challenge);
        return calcDigestAuthHeader(options.Login.getAnsi(), password.getUtf8(), verb, path, challenge.getString(),
                                    value, log);
    }
    if (options.AuthMethod.equals("negotiate") && response.fieldMatches("WWW-Authenticate", "Negotiate*")) {
        log.logInfo("Doing MS SSPI Negotiate...");
        return securityPackageExchange("Negotiate", response, options, continueExchange, sspi, complete, password,
                                       value, log);
    }
    StringBuffer login;
    login.append(options.Login.getUtf8());
    if (response.fieldMatches("WWW-Authenticate", "NTLM*") && !login.isEmpty() && !login.equals("default")) {
        ClsNtlm *created = ClsNtlm::createNew();
        if (created == nullptr)
            return false;
        const auto release = [](ClsNtlm *n) { n->decRefCount(); };
        std::unique_ptr<ClsNtlm, decltype(release)> ntlm(created, release);
        ntlm->put_UserName(options.Login);
        ntlm->put_Password(password);
        ntlm->put_Domain(options.LoginDomain);
        ntlm->put_NtlmVersion(2);
        XString message;
        if (continueExchange) {
            StringBuffer text;
            challengeToken(response, "NTLM", text);
            XString challenge;
            challenge.setFromUtf8(text.getString());
            if (!ntlm->genType3(challenge, message, log))
                return false;
        } else if (!ntlm->genType1(message, log)) {
            return false;
        }
        value.append("NTLM ");
        value.append(message.getUtf8());
        return true;
    }
    const char *scheme = nullptr;
    if (response.fieldMatches("WWW-Authenticate", "NTLM*"))
        scheme = "NTLM";
    else if (response.fieldMatches("WWW-Authenticate", "Negotiate*"))
        scheme = "Negotiate";
    else if (response.fieldMatches("WWW-Authenticate", "Kerberos*"))
        scheme = "Kerberos";
    if (scheme != nullptr)
        return securityPackageExchange(scheme, response, options, continueExchange, sspi, complete, password, value,
                                       log);
    if (response.fieldMatches("WWW-Authenticate", "Basic*")) {
        StringBuffer pair;
        pair.setSecure(true);
        pair.append(login.getString());
        pair.append(":");
        pair.append(password.getUtf8());
        value.append("Basic ");
        ContentCoding::encodeBase64NoCrlf(pair.getString(), pair.getSize(), value);
        return true;
    }
    log.logError("No useful WWW-Authenticate response header was found.");
    return false;
}

} // namespace vorlane
