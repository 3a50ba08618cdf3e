/*
 * Builds the Authorization value that answers a 401 response, and the Signature value for HTTP
 * message signatures. computeAuthorization tests the WWW-Authenticate schemes in a fixed order:
 * Digest, then Negotiate when the options ask for it, then NTLM computed in-process, then NTLM,
 * Negotiate or Kerberos through the security package, then Basic. Multi-leg schemes expect a first
 * call with continueExchange false, which yields the opening token, and a later call with
 * continueExchange true, which answers the server's challenge. addAuthSignatureHeader reads its
 * settings from JSON, builds the string to sign from the listed fields and signs it with HMAC.
 */
#include "lib/http/HttpAuthentication.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/http/DigestAuth.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResponseHeader.h"
#include "lib/text/ClsJson.h"
#include "lib/net/NtlmLogin.h"
#include "lib/net/Sspi.h"
#include "lib/runtime/ProgressMonitor.h"

#include <memory>

namespace vorlane {

namespace {

// The first WWW-Authenticate value with the first occurrence of the scheme removed, trimmed.
void challengeToken(HttpResponseHeader &response, const char *scheme, StringBuffer &out)
{
    out.clear();
    response.getFieldValue("WWW-Authenticate", out);
    out.trimWhitespace();
    // Removing the scheme leaves the base64 token; "Negotiate YIIB..." becomes "YIIB...".
    out.replaceFirst(scheme, "", false);
    out.trimWhitespace();
}

bool securityPackageExchange(const char *scheme, HttpResponseHeader &response, HttpControl &options,
                             bool continueExchange, VorlaneSSPI *sspi, bool &complete, XString &password,
                             StringBuffer &value, LogBase &log)
{
    // Without a security package these schemes cannot be answered, so the call fails with value
    // left empty.
    if (sspi == nullptr) {
        log.logDataAnsi("notSupported", scheme);
        return false;
    }
    DataBuffer token;
    // On a later leg the server's base64 token is decoded and passed to the package, which
    // produces the next token and sets complete when the exchange is done.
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
    // The result is the scheme, a blank and the base64 token on one line.
    value.append(scheme);
    value.append(" ");
    ContentCoding::encodeBase64NoCrlf(token.getData(), token.getSize(), value);
    return true;
}

} // namespace

bool computeAuthorization(const char *path, const char *verb, HttpResponseHeader &response, HttpControl &options,
                          bool continueExchange, VorlaneSSPI *sspi, bool &complete, StringBuffer &value,
                          ProgressMonitor *progress, LogBase &log)
{
    LogContextExitor ctx(log, "computeAuthorization");
    // value and complete are reset first, so an unsuccessful branch does not leave stale output
    // from an earlier call.
    value.clear();
    complete = false;
    XString password;
    options.getPassword(password, log);
    // Only a 401 challenge is answered here, so any other status fails at once.
    if (response.getStatusCode() != 401) {
        log.logError("Expected a response status of 401...");
        return false;
    }
    // An empty password is only logged; each scheme still runs with it.
    if (password.isEmpty())
        log.logInfo("Password is empty.");

    // Digest is tested before every other scheme, so it is chosen whenever its pattern matches;
    // the login goes in ANSI and the password in UTF-8.
    if (response.fieldMatches("WWW-Authenticate", "Digest*")) {
        if (progress != nullptr)
            progress->progressInfo("HttpAuth", "Starting Digest Authentication");
        StringBuffer challenge;
        response.getFieldValue("WWW-Authenticate", challenge);
        return calcDigestAuthHeader(options.Login.getAnsi(), password.getUtf8(), verb, path, challenge.getString(),
                                    value, log);
    }
    // With AuthMethod "negotiate", a Negotiate challenge is taken before any of the NTLM branches
    // below.
    if (options.AuthMethod.equals("negotiate") && response.fieldMatches("WWW-Authenticate", "Negotiate*")) {
        log.logInfo("Doing MS SSPI Negotiate...");
        return securityPackageExchange("Negotiate", response, options, continueExchange, sspi, complete, password,
                                       value, log);
    }
    StringBuffer login;
    login.append(options.Login.getUtf8());
    // NTLM is computed in-process only for a non-empty login other than "default"; any other login
    // falls through to the security package.
    if (response.fieldMatches("WWW-Authenticate", "NTLM*") && !login.isEmpty() && !login.equals("default")) {
        NtlmLogin ntlm;
        if (!ntlm.begin(options.Login, password, options.LoginDomain, false))
            return false;
        XString message;
        // The first leg sends the type 1 message; the second builds the type 3 message from the
        // server's challenge.
        if (continueExchange) {
            StringBuffer text;
            challengeToken(response, "NTLM", text);
            if (!ntlm.type3(text.getString(), message, log))
                return false;
        } else if (!ntlm.type1(message, log)) {
            return false;
        }
        value.append("NTLM ");
        value.append(message.getUtf8());
        return true;
    }
    // Fallback order when no branch above applied: NTLM, then Negotiate, then Kerberos.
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
        if (progress != nullptr)
            progress->progressInfo("HttpAuth", "Server requests Basic Authentication");
        // Login "ab" and password "cd" give "ab:cd", sent as "Basic YWI6Y2Q="; the buffer is
        // marked secure because it holds the password.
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

bool addAuthSignatureHeader(HttpControl &options, const char *target, const char *verb, const char *contentLength,
                            const char *host, const char *contentType, _voHttpRequest &request,
                            int32_t requestDataType, StringBuffer &value, LogBase &log, _voIoParams &io)
{
    LogContextExitor ctx(log, "addAuthSignatureHeader");
    // The object is reference-counted, so the unique_ptr drops the reference through decRefCount
    // on every return path.
    ClsJsonObject *created = ClsJsonObject::createNewCls();
    if (created == nullptr)
        return false;
    const auto release = [](ClsJsonObject *j) { j->decRefCount(); };
    std::unique_ptr<ClsJsonObject, decltype(release)> json(created, release);
    DataBuffer text;
    text.appendSb(options.AuthSignature.getUtf8Sb());
    if (!json->loadJson(text, log))
        return false;

    StringBuffer keyId, hmacKey, algorithm;
    if (!json->stringOf("keyId", keyId, log) || keyId.isEmpty()) {
        log.logError("Missing keyId");
        return false;
    }
    // hmacKey is optional: when it is missing, the HMAC is computed with an empty key.
    json->stringOf("hmacKey", hmacKey, log);
    hmacKey.setSecure(true);
    if (!json->stringOf("algorithm", algorithm, log) || algorithm.isEmpty()) {
        log.logError("Missing algorithm");
        return false;
    }
    // Lowercasing makes the algorithm match below case-insensitive and puts it lowercase into the
    // header value.
    algorithm.toLowerCase();

    StringBuffer toSign, names;
    // The order of the "headers" array fixes the order of lines in the string to sign and of names
    // in the headers list.
    const int32_t count = json->sizeOfArray("headers", log);
    for (int32_t i = 0; i < count; ++i) {
        StringBuffer path("headers[");
        path.appendInt(i);
        path.append("]");
        StringBuffer name;
        json->stringOf(path.getString(), name, log);
        name.toLowerCase();
        // "(body)" adds the body to the string to sign but its name is never added to the headers
        // list.
        if (name.equals("(body)")) {
            LogContextExitor bodyCtx(log, "body");
            DataBuffer body;
            // A memory body is copied, other request types generate their body, and a request
            // without body adds an empty one; if generation fails, the entry is skipped rather
            // than failing the call.
            if (requestDataType == kReqMemoryBody) {
                body.appendDb(request.data.body);
            } else if (requestDataType != kReqNoBody && !request.data.genRequestBody(requestDataType, body, io, log)) {
                log.logError("Failed to get request body for HTTP signature.");
                continue;
            }
            if (body.findBytes("\0", 1) != nullptr)
                log.logError("request body contains NULL bytes!");
            toSign.appendN(reinterpret_cast<const char *>(body.getData()), body.getSize());
            if (!toSign.endsWith("\n"))
                toSign.append("\n");
            continue;
        }
        // Any name containing "request-target" is written as "(request-target)"; verb " POST " and
        // target "/a?b=1" give "(request-target): post /a?b=1".
        const bool requestTarget = name.containsSubstring("request-target");
        if (!names.isEmpty())
            names.append(" ");
        names.append(requestTarget ? "(request-target)" : name.getString());
        if (requestTarget) {
            StringBuffer v(verb != nullptr ? verb : "");
            v.toLowerCase();
            v.trimWhitespace();
            toSign.append3("(request-target): ", v.getString(), " ");
            toSign.append2(target != nullptr ? target : "", "\n");
        } else if (name.equals("content-length")) {
            toSign.append3("content-length: ", contentLength != nullptr ? contentLength : "0", "\n");
        } else if (name.equals("host")) {
            toSign.append3("host: ", host != nullptr ? host : "", "\n");
        } else if (name.equals("content-type") && contentType != nullptr && *contentType != '\0') {
            toSign.append3("content-type: ", contentType, "\n");
        } else {
            StringBuffer field;
            if (!request.header.getFieldValue(name.getString(), field)) {
                log.logError("Header needed for HTTP Signature not present.");
                log.logDataSb("headerName", name);
                return false;
            }
            // Removing CR and LF joins a folded value onto one line; the leading blanks and tabs
            // are then skipped.
            field.removeChar('\r');
            field.removeChar('\n');
            const char *p = field.getString();
            while (*p == ' ' || *p == '\t')
                ++p;
            toSign.append3(name.getString(), ": ", p);
            toSign.append("\n");
        }
    }
    // Lines are joined by LF with none after the last, so the final one is dropped.
    if (toSign.endsWith("\n"))
        toSign.shorten(1);
    log.logDataSb("stringToSign", toSign);

    if (!algorithm.beginsWith("hmac-")) {
        log.logError("HTTP Signature algorithm not yet supported.");
        log.logDataSb("algorithm", algorithm);
        return false;
    }
    // The hash is chosen by substring: "hmac-sha512" gives SHA-512, while "hmac-sha256" or any
    // other hmac- name gives SHA-256.
    const int hashId = algorithm.containsSubstring("sha384")   ? _voHash::kSha384
                       : algorithm.containsSubstring("sha512") ? _voHash::kSha512
                                                               : _voHash::kSha256;
    DataBuffer mac;
    if (!Hmac::hmacAppend(toSign.getString(), toSign.getSize(), hmacKey.getString(), hmacKey.getSize(), hashId, mac,
                          log))
        return false;
    StringBuffer signature;
    signature.appendBase64(mac.getData(), mac.getSize());
    // The value has the form Signature keyId="...",algorithm="...",headers="...",signature="..."
    // with no blanks after the commas.
    value.append("Signature keyId=\"");
    value.appendSb(keyId);
    value.append("\",algorithm=\"");
    value.appendSb(algorithm);
    value.append("\",headers=\"");
    value.appendSb(names);
    value.append("\",signature=\"");
    value.appendSb(signature);
    value.append("\"");
    log.logDataSb("httpSignatureHeaderVal", value);
    return true;
}

} // namespace vorlane
