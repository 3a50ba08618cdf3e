// The start line and header text of a request: target encoding, the fixed order of fields,
// the automatic Host, Cookie, Content-Type and Content-Length lines and the Authorization
// line of whichever method applies.
#include "lib/http/HttpRequest.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/crypto/HashIds.h"
#include "lib/http/CookieJar.h"
#include "lib/http/HttpAuthentication.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpCookie.h"
#include "lib/http/ServiceSigning.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstring>
#include <memory>
#include <strings.h>

namespace vorlane {

namespace {

// Hosts whose requests get special treatment (matched as substrings of the host).
const char *const kPaymentCardApiHost = "api.mastercard.com";
// Matched against the whole signing URL in the OAuth 1.0a branch, where a match clears the stored
// verifier before signing.
const char *const kSocialNetworkHost = "twitter.com";

// Writes the host, or nothing when it is null, and adds ":port" unless the port is 80 or 443,
// whatever the scheme; e.g. "example.com" with 8080 gives "example.com:8080", while 443 on plain
// http gives "example.com".
void appendHostAndPort(StringBuffer &out, const char *host, int32_t port)
{
    out.append(host != nullptr ? host : "");
    if (port != 80 && port != 443) {
        out.append(":");
        out.appendInt(port);
    }
}

// Exact, case-sensitive match: "get" is not taken as GET. These verbs never get a Content-Length
// line, though a body kind is still chosen for them.
bool isGetOrHead(const StringBuffer &verb) { return verb.equals("GET") || verb.equals("HEAD"); }

// Replaces whatever out held, so each call leaves exactly one line; e.g. 1234 gives
// "Content-Length: 1234\r\n".
void contentLengthLine(uint64_t n, StringBuffer &out)
{
    out.setString("Content-Length: ");
    out.appendUint64(n);
    out.append("\r\n");
}

} // namespace

// Copies the header text line by line for logging. Lines whose name, the text before the line's
// first colon, carries credentials are rewritten as "name: masked" ending in CRLF. Every other
// line, including a last one without a newline, is copied with its own line ending.
void maskCredentialLines(const StringBuffer &headerText, StringBuffer &out)
{
    out.clear();
    const char *p = headerText.getString();
    while (*p != '\0') {
        const char *eol = std::strchr(p, '\n');
        const char *end = eol != nullptr ? eol + 1 : p + std::strlen(p);
        // The search is bounded to the current line, so a colon on a later line is never taken as
        // this line's separator.
        const char *colon = static_cast<const char *>(std::memchr(p, ':', static_cast<size_t>(end - p)));
        StringBuffer name;
        if (colon != nullptr)
            name.appendN(p, static_cast<uint32_t>(colon - p));
        if (colon != nullptr && carriesCredentials(name)) {
            StringBuffer value, masked;
            // The value runs from after the colon to the line end, including any CR and LF, and is
            // trimmed before masking.
            value.appendN(colon + 1, static_cast<uint32_t>(end - colon - 1));
            value.trimWhitespace();
            maskCredentialValue(name, value, masked);
            out.append3(name.getString(), ": ", masked.getString());
            out.append("\r\n");
        } else {
            out.appendN(p, static_cast<uint32_t>(end - p));
        }
        p = end;
    }
}

// Builds "VERB target HTTP/version\r\n" and returns the target separately for the signers. The
// verb defaults to GET, the path to "/" and the version to 1.1. The path splits at its first '?':
// the part before is encoded keeping slashes, and the query is encoded strictly or with
// plus-for-space. Already-encoded items are then appended as they are.
void genStartLine(const char *verb, const char *version, const char *host, int32_t port, bool tls, const char *path,
                  const char *encodedItems, HttpControl &options, HttpRequestOwner *owner, StringBuffer &startLine,
                  StringBuffer &target, LogBase &log)
{
    startLine.clear();
    target.clear();
    startLine.append2(verb != nullptr ? verb : "GET", " ");
    bool absolute = false;
    _clsHttpProxyClient *proxy = owner != nullptr ? owner->httpProxySettings() : nullptr;
    // Absolute form is used only when the proxy is not tunnelled and a proxy host is configured
    // for this scheme. Otherwise the target is the origin-form path alone.
    if (!options.proxyTunnel && proxy != nullptr) {
        StringBuffer proxyHost;
        int32_t proxyPort = 0;
        proxy->getHttpProxy(tls, proxyHost, proxyPort, log);
        if (!proxyHost.isEmpty()) {
            target.append(tls ? "https://" : "http://");
            appendHostAndPort(target, host, port);
            absolute = true;
        }
    }
    StringBuffer p(path != nullptr ? path : "/");
    if (absolute && p.charAt(0) != '/')
        target.append("/");
    // Only the first '?' splits. Any later '?' stays in the query part and goes through the query
    // encoder.
    const char *q = p.findFirstChar('?');
    if (q != nullptr) {
        StringBuffer before, after;
        before.appendN(p.getString(), static_cast<uint32_t>(q - p.getString()));
        after.append(q + 1);
        before.percentEncodeKeepSlash();
        if (options.encodeQueryStrict)
            after.percentEncodeKeepQuery();
        else
            after.percentEncodePlusSpace();
        target.appendSb(before);
        target.append("?");
        target.appendSb(after);
    } else {
        if (options.encodeQueryStrict)
            p.percentEncodeKeepSlash();
        else
            p.percentEncodeKeepSubDelims();
        target.appendSb(p);
    }
    // E.g. target "/x?a=1" with items "b=2" gives "/x?a=1&b=2", and "/x" gives "/x?b=2".
    if (encodedItems != nullptr && *encodedItems != '\0') {
        log.logInfo("Adding params to the start line...");
        target.append(target.containsChar('?') ? "&" : "?");
        target.append(encodedItems);
    }
    startLine.appendSb(target);
    startLine.append2(" HTTP/", version != nullptr ? version : "1.1");
    startLine.append("\r\n");
}

// Items go into the query when there are any, unless the request has a body but neither a body
// buffer nor a file: then the items become the body. The SendQueryParamsInPath option forces the
// query. E.g. a GET without a body puts items in the query, while a POST without a buffer or file
// sends them as the body. The first argument is unused.
void _voHttpRequest::httpRequestGenStartLine(bool, bool hasBody, const char *host, int32_t port, bool tls,
                                             HttpControl &options, HttpRequestOwner *owner, StringBuffer &startLine,
                                             StringBuffer &target, LogBase &log)
{
    StringBuffer items;
    const bool inQuery =
        data.numRequestItems() != 0 &&
        (log.getOptions().containsSubstring("SendQueryParamsInPath") ||
         !(hasBody && data.body.getSize() == 0 && data.bodyFilePath.isEmpty()));
    if (inQuery) {
        if (contentType.containsSubstringIgnoreCase("namevalue"))
            genNameValueParams(data, items, charset.getString());
        else
            genUrlEncodedParams(data, items, charset.getString());
    }
    genStartLine(verb.getString(), httpVersion.getString(), host, port, tls, path.getString(),
                 inQuery ? items.getString() : nullptr, options, owner, startLine, target, log);
}

// Adds a line only when a cookie directory is set and sending is on, a jar loads for the host and
// path, and the jar yields a non-empty value. The log shows "****", but the progress monitor
// receives the real value.
void addCookies(HttpControl &options, const char *host, bool tls, const char *path, StringBuffer &out,
                ProgressMonitor *progress, LogBase &log)
{
    LogContextExitor ctx(log, "addCookies");
    if (options.CookieDir.isEmpty() || !options.SendCookies) {
        if (log.isVerbose()) {
            log.logInfo("Not auto-adding cookies.");
            log.logDataBool("sendCookies", options.SendCookies);
            log.logDataSb("cookieDir", options.CookieDir);
        }
        return;
    }
    log.logInfo("Auto-adding any accumulated cookies.");
    log.logDataSb("CookieDir", options.CookieDir);
    log.logData("CookieDomain", host);
    log.logData("CookiePath", path);
    CookieMgr mgr;
    // The unique_ptr frees the jar on every return path.
    std::unique_ptr<_voCookieJar> jar(
        loadCookieJar(mgr, options.CookieDir.getString(), &options.cookieJars, host, path, log));
    if (!jar) {
        log.logInfo("No cookie jar found.");
        return;
    }
    StringBuffer value;
    cookieHeaderValue(*jar, host, tls, path, value);
    value.trimWhitespace();
    if (value.isEmpty())
        return;
    log.logData("AddingCookie", "****");
    if (progress != nullptr)
        progress->progressInfo("CookieToSend", value.getString());
    out.append("Cookie: ");
    out.appendSb(value);
    out.append("\r\n");
    value.secureClear();
}

// Applies only to a proxy that is not tunnelled, with a non-empty login and password and the
// method "basic" in any case. "login:password" is converted from UTF-8 to ANSI and then
// base64-encoded; e.g. "u:p" gives "Proxy-Authorization: Basic dTpw".
void addProxyBasicAuth(HttpControl &options, _clsHttpProxyClient *proxy, StringBuffer &out, ProgressMonitor *progress,
                       LogBase &log)
{
    if (options.proxyTunnel || proxy == nullptr)
        return;
    XString login, password, method;
    password.setSecure(true);
    proxy->get_HttpProxyUsername(login);
    proxy->get_HttpProxyPassword(password);
    proxy->get_HttpProxyAuthMethod(method);
    if (login.isEmpty() || password.isEmpty() || !method.getUtf8Sb().equalsIgnoreCase("basic"))
        return;
    log.logInfo("Adding Basic Proxy Authentication Header");
    log.logDataXs("proxyLogin", login);
    if (progress != nullptr)
        progress->progressInfo("HttpAuth", "Adding Proxy Authentication Header");
    StringBuffer credentials;
    credentials.setSecure(true);
    credentials.appendSb(login.getUtf8Sb());
    credentials.append(":");
    credentials.appendSb(password.getUtf8Sb());
    credentials.convertUtf8ToAnsi();
    out.append("Proxy-Authorization: Basic ");
    out.appendBase64(credentials.getString(), credentials.getSize());
    out.append("\r\n");
    credentials.secureClear();
    password.secureClear();
}

// Steps: the Content-Type rule for one host, start line, Host, Cookie, Content-Type and
// Content-Length with the body kind, the OAuth body digest, removal of fields the signers write, a
// Date for signatures, the ordered fields, Authorization, proxy authentication and the terminator.
// requestDataType tells the body writer what to send. False only when OAuth 1.0a or HTTP Signature
// generation fails.
bool _voHttpRequest::generateRequestHeader(bool authOnly, const char *host, int32_t port, bool tls,
                                           const char *authValue, HttpControl &options, HttpRequestOwner *owner,
                                           StringBuffer &startLine, StringBuffer &target, StringBuffer &headerText,
                                           int32_t &requestDataType, LogBase &log, _voIoParams &io)
{
    LogContextExitor ctx(log, "generateRequestHeader");
    headerText.clear();
    requestDataType = kReqNoBody;
    // The owner's monitor takes precedence; otherwise the one in io is used.
    ProgressMonitor *progress = owner != nullptr ? owner->progressMonitor() : io.monitor;
    StringBuffer hostSb(host != nullptr ? host : "");

    // 1. This API takes XML only as text/xml.
    if (hostSb.containsSubstringIgnoreCase(kPaymentCardApiHost)) {
        // Applies when the stored type or the header field is application/xml, or when there is no
        // Content-Type field. Both the field and contentType are then set, so the later steps see
        // text/xml.
        if (contentType.equalsIgnoreCase("application/xml") || header.hasFieldWithValue("Content-Type", "application/xml") ||
            !header.hasField("Content-Type")) {
            log.logInfo("Setting Content-Type to text/xml");
            header.replaceMimeField("Content-Type", "text/xml", log);
            contentType.setString("text/xml");
        }
    }

    // 2. start line, 3. Host.
    const bool hasBody = hasMimeBody_fsize();
    // hasBody is computed first because the start line uses it to decide whether items go into the
    // query.
    httpRequestGenStartLine(authOnly, hasBody, host, port, tls, options, owner, startLine, target, log);
    headerText.append("Host: ");
    // A stored m_host is used verbatim; otherwise the host is lowercased and the port added under
    // the 80/443 rule.
    if (!m_host.isEmpty()) {
        headerText.appendSb(m_host);
    } else {
        StringBuffer lower(host != nullptr ? host : "");
        lower.toLowerCase();
        appendHostAndPort(headerText, lower.getString(), port);
    }
    headerText.append("\r\n");

    // 4. Cookie line.
    StringBuffer cookieLine;
    // Repeats the guard inside addCookies, so its log context is skipped when cookies are off.
    if (!options.CookieDir.isEmpty() && options.SendCookies)
        addCookies(options, host, tls, path.getString(), cookieLine, progress, log);

    // 5. Content-Type and Content-Length, and the kind of body.
    StringBuffer ctLine, usedBoundary, clLine;
    // Also reports the boundary it chose, which the multipart counting pass below receives.
    genContentTypeHdrLine(authOnly, ctLine, usedBoundary, log);
    const bool bodyless = isGetOrHead(verb);
    // Authentication-only requests carry no body: only POST and PUT announce "Content-Length: 0".
    if (authOnly) {
        if (verb.equals("POST") || verb.equals("PUT"))
            contentLengthLine(0, clLine);
        requestDataType = kReqNoBody;
    } else if (contentType.containsSubstringIgnoreCase("multipart/form-data") ||
               contentType.beginsWithIgnoreCase("multipart/")) {
        const bool form = contentType.containsSubstringIgnoreCase("multipart/form-data");
        // A null output makes this a counting pass, which fills data.calculatedContentLength for
        // the line below.
        genMultipartFormData(data, charset.getString(), usedBoundary.getString(), nullptr, io, log);
        requestDataType = form ? kReqMultipartForm : kReqOtherMultipart;
        if (!bodyless)
            contentLengthLine(data.calculatedContentLength, clLine);
    } else if (!hasBody) {
        requestDataType = kReqNoBody;
        if (!bodyless)
            contentLengthLine(0, clLine);
    } else if (data.body.getSize() != 0) {
        requestDataType = kReqMemoryBody;
        if (!bodyless)
            contentLengthLine(data.body.getSize(), clLine);
    } else if (data.bodyFilePath.isEmpty()) {
        requestDataType = kReqEncodedItems;
        StringBuffer encoded;
        if (contentType.isEmpty() || contentType.containsSubstring("urlencoded")) {
            genUrlEncodedParams(data, encoded, charset.getString());
        } else if (contentType.beginsWith("text/")) {
            HttpRequestItem *first = data.getRequestItem(0);
            data.body.clear();
            if (first != nullptr)
                data.body.appendDb(first->data);
            data.removeAllRequestItems();
            requestDataType = kReqMemoryBody;
        } else {
            genNameValueParams(data, encoded, charset.getString());
        }
        // E.g. url-encoded items a=1 and b=2 give "a=1&b=2", so "Content-Length: 7". Under
        // SendQueryParamsInPath the items already went into the start line, so the length is 0.
        if (!bodyless) {
            uint64_t n = requestDataType == kReqMemoryBody ? data.body.getSize() : data.encodedBody.getSize();
            if (requestDataType == kReqEncodedItems && log.getOptions().containsSubstring("SendQueryParamsInPath"))
                n = 0;
            contentLengthLine(n, clLine);
        }
    } else {
        // A non-zero fileChunkSize is used as the length. Otherwise the file's size is used, and a
        // size of zero or less gives 0. When the size cannot be read, the kind falls back to
        // encoded items and no Content-Length line is written.
        uint64_t n = data.fileChunkSize;
        bool sized = true;
        if (n == 0) {
            const int64_t size = FileSys::getFileSizeXs(data.bodyFilePath, log, sized);
            n = sized && size > 0 ? static_cast<uint64_t>(size) : 0;
        }
        if (!sized) {
            requestDataType = kReqEncodedItems;
        } else {
            requestDataType = kReqFileStream;
            if (!bodyless)
                contentLengthLine(n, clLine);
        }
    }
    // SHA-256 of the memory body or of the encoded items text. Any other kind, including a file or
    // multipart body, is hashed as empty input. The digest is passed to the OAuth 1.0a signer.
    DataBuffer bodyDigest;
    const bool oauth1 = options.AuthMethod.equals("oauth1");
    if (oauth1 && options.oauth1.includeBodyHash) {
        const DataBuffer *src = requestDataType == kReqMemoryBody ? &data.body : nullptr;
        if (src != nullptr)
            _voHash::hashToBuffer(src->getData(), src->getSize(), _voHash::kSha256, bodyDigest);
        else if (requestDataType == kReqEncodedItems)
            _voHash::hashToBuffer(data.encodedBody.getString(), data.encodedBody.getSize(), _voHash::kSha256,
                                  bodyDigest);
        else
            _voHash::hashToBuffer(nullptr, 0, _voHash::kSha256, bodyDigest);
    }

    // 6. Fields the service signers write themselves.
    const bool amazonPay = hostSb.containsSubstring(kAmazonPayApiHostPrefix);
    const bool duo = hostSb.containsSubstring(kDuoSecurityApiDomain);
    // These signers write their own date, host, region and encoding fields, so copies already in
    // the header are removed before the fields are written.
    if (amazonPay) {
        for (const char *n : {"x-amz-pay-date", "x-amz-pay-host", "x-amz-pay-region", "Accept-Encoding",
                              "Content-Encoding"})
            header.removeMimeField(n, true);
    } else if (duo) {
        header.removeMimeField("Date", true);
    }

    // 7. A Date field for HTTP Signatures that sign it.
    if (options.AuthSignature.getUtf8Sb().containsSubstring("\"date\"") && !header.hasField("Date")) {
        log.logInfo("Auto-adding Date header for HTTP Signature..");
        VorlaneSysTime now;
        now.setCurrentGmt();
        StringBuffer date;
        now.appendRfc822(date);
        header.addMimeField("Date", date.getString(), false, log);
    }

    // 8. The fields in their fixed order.
    header.m_foldingAllowed = options.AllowHeaderFolding;
    header.getMimeHeaderHttp3(headerText, 0, cookieLine, ctLine, clLine, false, log);

    // 9. Authorization.
    bool signedByService = false;
    // The signers sign the body bytes. A memory body or the encoded text is copied, and any other
    // kind with a body is generated into memory by genRequestBody.
    if (amazonPay || duo) {
        DataBuffer signedBody;
        if (requestDataType == kReqMemoryBody)
            signedBody.appendDb(data.body);
        else if (requestDataType == kReqEncodedItems)
            signedBody.appendSb(data.encodedBody);
        else if (requestDataType != kReqNoBody)
            data.genRequestBody(requestDataType, signedBody, io, log);
        signedByService = addServiceSignature(*this, header, signedBody, verb.getString(), path.getString(), host,
                                              options, ctLine, headerText, log);
    }
    // Precedence: a service signer, then the caller's value, OAuth 1.0a, HTTP Signature, bearer
    // token, and finally Basic.
    if (signedByService) {
        // the signer wrote its own lines
    } else if (authValue != nullptr) {
        headerText.append3("Authorization: ", authValue, "\r\n");
    } else if (oauth1) {
        StringBuffer url(tls ? "https://" : "http://");
        appendHostAndPort(url, host, port);
        if (path.charAt(0) != '/')
            url.append("/");
        url.appendSb(path);
        // Form parameters are signed with the rest (RFC 5849 3.4.1.3.1): those that went into
        // the start line and those of a url-encoded body.
        StringBuffer items;
        if (target.containsChar('?') && data.numRequestItems() != 0 && requestDataType == kReqNoBody)
            genUrlEncodedParams(data, items, charset.getString());
        else if (requestDataType == kReqEncodedItems &&
                 (contentType.isEmpty() || contentType.containsSubstring("urlencoded")))
            items.appendSb(data.encodedBody);
        if (!items.isEmpty()) {
            url.append(url.containsChar('?') ? "&" : "?");
            url.appendSb(items);
        }
        // options is held by reference, so the verifier stays cleared for later requests that use
        // the same options.
        if (url.containsSubstringIgnoreCase(kSocialNetworkHost))
            options.oauth1.verifier.clear();
        StringBuffer value;
        if (!addOAuth1Header(options.oauth1, verb.getString(), url.getString(), &bodyDigest, value, log))
            return false;
        headerText.append3("Authorization: ", value.getString(), "\r\n");
    } else if (!options.AuthSignature.isEmpty()) {
        StringBuffer value, ctValue, clValue;
        // The values are taken after each line's first colon and trimmed; e.g. "Content-Length:
        // 7\r\n" gives "7". They are empty when the line was not produced, as for GET.
        const char *colon = ctLine.findFirstChar(':');
        ctValue.append(colon != nullptr ? colon + 1 : "");
        ctValue.trimWhitespace();
        colon = clLine.findFirstChar(':');
        clValue.append(colon != nullptr ? colon + 1 : "");
        clValue.trimWhitespace();
        StringBuffer hostValue;
        // A stored m_host is used verbatim; otherwise the host is taken as passed, without
        // lowercasing, plus the port under the 80/443 rule.
        if (!m_host.isEmpty())
            hostValue.appendSb(m_host);
        else
            appendHostAndPort(hostValue, host, port);
        if (!addAuthSignatureHeader(options, target.getString(), verb.getString(), clValue.getString(),
                                    hostValue.getString(), ctValue.getString(), *this, requestDataType, value, log, io))
            return false;
        headerText.append3("Authorization: ", value.getString(), "\r\n");
    } else if (!options.AuthToken.isEmpty()) {
        headerText.append("Authorization: Bearer ");
        headerText.appendSb(options.AuthToken.getUtf8Sb());
        headerText.append("\r\n");
    } else {
        options.addBasicAuthHeader(tls, nullptr, headerText, log, progress);
    }

    // 10. Basic authentication with a plain-HTTP proxy.
    addProxyBasicAuth(options, owner != nullptr ? owner->httpProxySettings() : nullptr, headerText, progress, log);

    // 11.
    while (!headerText.isEmpty() &&
           (headerText.lastChar() == ' ' || headerText.lastChar() == '\r' || headerText.lastChar() == '\n'))
        headerText.shorten(1);
    headerText.append("\r\n\r\n");
    // Credential values are masked before the header is logged.
    if (log.isVerbose()) {
        StringBuffer shown;
        maskCredentialLines(headerText, shown);
        log.logData("finalRequestHdr", shown.getString());
    }
    return true;
}

} // namespace vorlane
