/*
 * Adds request signatures for two hosted services, chosen by the host. addServiceSignature
 * lower-cases the host and routes the request to the Amazon Pay RSA signer or the Duo Security
 * HMAC signer. Both signers build a canonical text from the verb and the path split into URI and
 * query, plus their own header or date lines. buildAwsCanonicalQueryParams and awsUriEncode
 * produce the sorted, encoded query. Each signer appends its header lines to headerText for the
 * caller to send, and an optional fixed time replaces the clock.
 */
#include "lib/http/ServiceSigning.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/Md5.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"

#include <algorithm>
#include <cctype>
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vorlane {

const char *const kAmazonPayApiHostPrefix = "pay-api.amazon.";
const char *const kDuoSecurityApiDomain = ".duosecurity.com";

namespace {

// A given time is copied, so callers can sign with a fixed clock; otherwise the current GMT time
// is used.
void currentOr(const VorlaneSysTime *now, VorlaneSysTime &out)
{
    if (now != nullptr)
        out.copyFrom(*now);
    else
        out.setCurrentGmt();
}

// Appends the 64 lower-case hex digits of the SHA-256 of data to out without clearing it.
void hexSha256(const void *data, uint32_t n, StringBuffer &out)
{
    unsigned char d[32];
    _voHash::hashToBytes(data, n, _voHash::kSha256, d);
    appendLowerHex(d, sizeof d, out);
}

// The path before its first "?" and the query after it.
void splitPath(const char *path, StringBuffer &uri, StringBuffer &query)
{
    // A null path counts as "/"; the query is trimmed but not decoded. Example: "/v1/x?a=1" gives
    // "/v1/x" and "a=1".
    uri.setString(path != nullptr ? path : "/");
    query.clear();
    const char *q = uri.findFirstChar('?');
    if (q != nullptr) {
        query.append(q + 1);
        query.trimWhitespace();
        uri.truncateAtFirstChar('?');
    }
}

} // namespace

_voAwsS3::_voAwsS3()
{
    region.setString("us-east-1");
    serviceName.setString("s3");
}

// Appends to out. Example: "a b/%2f" becomes "a%20b%2F%2F": letters pass, the space and the slash
// are escaped in upper-case hex, and the existing "%2f" is kept but upper-cased.
void awsUriEncode(const char *text, StringBuffer &out)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text != nullptr ? text : ""); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.appendN(p, 1);
        } else if (c == '%' && p[1] != '\0' && p[2] != '\0') {
            // an escape already present stays, with its hex digits in upper case
            const char esc[3] = {'%', static_cast<char>(std::toupper(p[1])), static_cast<char>(std::toupper(p[2]))};
            out.appendN(esc, 3);
            // Steps past the two characters already copied with the '%'.
            p += 2;
        } else {
            const char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            out.appendN(esc, 3);
        }
    }
}

void buildAwsCanonicalQueryParams(const char *query, StringBuffer &out, LogBase &log)
{
    StringBuffer q(query != nullptr ? query : "");
    log.logData("queryParams", q.getString());
    ExtPtrArraySb pieces;
    pieces.setOwnsObjects(true);
    q.split(pieces, '&', true, true);
    std::vector<std::string> sorted;
    for (int32_t i = 0; i < pieces.getSize(); ++i) {
        const StringBuffer *p = pieces.sbAt(i);
        if (p != nullptr && !p->isEmpty())
            sorted.emplace_back(p->getString());
    }
    // Pieces are sorted as raw text in byte order, before decoding. Example: "b=2&a=x%20y&c"
    // yields "a=x%20y&b=2&c=".
    std::sort(sorted.begin(), sorted.end());
    const bool verbose = log.isVerbose();
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i != 0)
            out.append("&");
        const std::string &piece = sorted[i];
        const size_t eq = piece.find('=');
        // A piece without '=' becomes "name=" with an empty value.
        if (eq == std::string::npos) {
            awsUriEncode(piece.c_str(), out);
            out.append("=");
            if (verbose) {
                log.logData("name", piece.c_str());
                log.logData("value", "<empty>");
            }
            continue;
        }
        const std::string name = piece.substr(0, eq);
        StringBuffer value(piece.substr(eq + 1).c_str());
        // Only the value is decoded before re-encoding, so its escapes are not doubled; the name
        // is encoded as sent and keeps its escapes through awsUriEncode.
        ContentCoding::urlDecodeInPlace(value);
        awsUriEncode(name.c_str(), out);
        out.append("=");
        awsUriEncode(value.getString(), out);
        if (verbose) {
            log.logData("name", name.c_str());
            log.logData("value", value.getString());
        }
    }
    if (verbose)
        log.logData("canonicalizedQueryParams", out.getString());
}

// Adds one header to the canonical lines as "name:value\n" and to the semicolon-separated signed
// list. When headerText is given, it also appends "name: value\r\n" for sending. Names are
// lower-cased and trimmed; values are trimmed and their whitespace runs collapsed.
void amzPaySignedHeaders(const char *name, const char *value, StringBuffer &canonHeaders, StringBuffer &signedList,
                         StringBuffer *headerText, LogBase &)
{
    StringBuffer n(name), v(value != nullptr ? value : "");
    n.toLowerCase();
    n.trimWhitespace();
    v.trimWhitespace();
    v.collapseWhitespace();
    if (!signedList.isEmpty())
        signedList.append(";");
    signedList.appendSb(n);
    canonHeaders.append3(n.getString(), ":", v.getString());
    canonHeaders.append("\n");
    if (headerText != nullptr) {
        headerText->append3(n.getString(), ": ", v.getString());
        headerText->append("\r\n");
    }
}

bool addAmazonPayAuth(MimeHeader &header, const DataBuffer &body, const char *verb, const char *path,
                      HttpControl &options, const char *host, const StringBuffer &contentTypeLine,
                      StringBuffer &headerText, LogBase &log, const VorlaneSysTime *now)
{
    LogContextExitor ctx(log, "addAmazonPayAuth");
    // With no key, or a key that is not private, the call fails before anything is appended.
    if (options.signerKeyDer.getSize() == 0) {
        log.logError("No private key set via SetAuthPrivateKey for the Amazon Pay authorization signature.");
        return false;
    }
    rsa_key key;
    if (!key.loadRsaDer(options.signerKeyDer, log) || !key.isPrivate()) {
        log.logError("Failed to parse RSA key for Amazon Pay signature.");
        return false;
    }
    StringBuffer canon, list, lines, value;
    // Headers are added in alphabetical name order, so canon and list come out sorted; a new
    // signed header must go in at its sorted place. Accept and content-type are signed but not
    // written to headerText.
    if (header.getFieldValue("accept", value))
        amzPaySignedHeaders("accept", value.getString(), canon, list, nullptr, log);
    if (!contentTypeLine.isEmpty()) {
        value.clear();
        // Only the text after the first ':' of the content-type line is signed; a line with no
        // colon signs an empty value.
        const char *colon = contentTypeLine.findFirstChar(':');
        value.append(colon != nullptr ? colon + 1 : "");
        value.trimWhitespace();
        amzPaySignedHeaders("content-type", value.getString(), canon, list, nullptr, log);
    }
    VorlaneSysTime t;
    currentOr(now, t);
    char stamp[40];
    // The stamp is year, month, day, 'T', hour, minute, second and 'Z', with no separators.
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02uT%02u%02u%02uZ", t.m_year, t.m_month, t.m_day, t.m_hour,
                  t.m_minute, t.m_second);
    amzPaySignedHeaders("x-amz-pay-date", stamp, canon, list, &lines, log);
    amzPaySignedHeaders("x-amz-pay-host", host, canon, list, &lines, log);
    // Only POST carries an idempotency key: the caller's header value if it is non-empty, else a
    // random UUID with its dashes removed.
    if (verb != nullptr && strcasecmp(verb, "POST") == 0) {
        value.clear();
        if (!header.getFieldValue("x-amz-pay-idempotency-key", value) || value.isEmpty()) {
            value.clear();
            value.appendRandomUuid();
            value.removeChar('-');
        }
        amzPaySignedHeaders("x-amz-pay-idempotency-key", value.getString(), canon, list, &lines, log);
    }
    StringBuffer h(host != nullptr ? host : "");
    h.toLowerCase();
    // The region comes from the host's ending: ".eu" gives EU, ".jp" gives JP, and any other host,
    // such as "pay-api.amazon.com", gives US.
    amzPaySignedHeaders("x-amz-pay-region", h.endsWith(".eu") ? "EU" : h.endsWith(".jp") ? "JP" : "US", canon, list,
                        &lines, log);
    if (log.isVerbose()) {
        log.logData("sbCanonHeaders", canon.getString());
        log.logData("sbCanonHeaderList", list.getString());
    }
    StringBuffer uri, query, canonQuery;
    splitPath(path, uri, query);
    log.logData("canonicalUri", uri.getString());
    log.logData("queryParams", query.getString());
    // With no query, the canonical query line stays empty.
    if (!query.isEmpty())
        buildAwsCanonicalQueryParams(query.getString(), canonQuery, log);
    // Canonical request lines: the upper-cased verb, the URI, the query and the header lines,
    // which end in their own newline and so leave a blank line; then the signed list and the
    // body's SHA-256 hex.
    StringBuffer request(verb != nullptr ? verb : "");
    request.toUpperCase();
    request.trimWhitespace();
    request.append("\n");
    request.appendSb(uri);
    request.append("\n");
    request.appendSb(canonQuery);
    request.append("\n");
    request.appendSb(canon);
    request.append("\n");
    request.appendSb(list);
    request.append("\n");
    hexSha256(body.getData(), body.getSize(), request);
    log.logData("canonicalRequest", request.getString());
    // The string to sign is the label line plus the hex SHA-256 of the canonical request; the
    // SHA-256 digest of that string is what the key signs.
    StringBuffer toSign("AMZN-PAY-RSASSA-PSS\n");
    hexSha256(request.getString(), request.getSize(), toSign);
    log.logData("stringToSign", toSign.getString());
    unsigned char digest[32];
    _voHash::hashToBytes(toSign.getString(), toSign.getSize(), _voHash::kSha256, digest);
    DataBuffer sig;
    if (!RsaOps::padAndSignHash(digest, sizeof digest, 3, _voHash::kSha256, 20, key, 1, true, sig, log)) {
        log.logError("Failed to create the AMZN-PAY-RSASSA-PSS signature.");
        return false;
    }
    // The x-amz-pay lines come before Authorization; any earlier failure leaves headerText
    // untouched.
    headerText.appendSb(lines);
    headerText.append("Authorization: AMZN-PAY-RSASSA-PSS PublicKeyId=");
    headerText.appendSb(options.signerPublicKeyId.getUtf8Sb());
    headerText.append(", SignedHeaders=");
    headerText.appendSb(list);
    headerText.append(", Signature=");
    headerText.appendBase64(sig.getData(), sig.getSize());
    headerText.append("\r\n");
    return true;
}

bool addDuoSecurityAuth(const DataBuffer &, const char *verb, const char *path, const char *encodedParams,
                        HttpControl &options, const char *host, StringBuffer &headerText, LogBase &log,
                        const VorlaneSysTime *now)
{
    LogContextExitor ctx(log, "addDuoSecurityAuth");
    VorlaneSysTime t;
    currentOr(now, t);
    StringBuffer date;
    t.appendRfc822(date);
    headerText.append3("Date: ", date.getString(), "\r\n");
    StringBuffer uri, query, canonQuery;
    splitPath(path, uri, query);
    // A non-null encodedParams replaces the path's query entirely, even when it is empty; only a
    // null one falls back to the query.
    if (encodedParams != nullptr) {
        if (*encodedParams != '\0')
            buildAwsCanonicalQueryParams(encodedParams, canonQuery, log);
    } else if (!query.isEmpty()) {
        buildAwsCanonicalQueryParams(query.getString(), canonQuery, log);
    }
    // Text to sign: date, verb and host as given with case unchanged, then URI and canonical
    // query, one per line with no trailing newline.
    StringBuffer text;
    text.appendSb(date);
    text.append2("\n", verb != nullptr ? verb : "");
    text.append2("\n", host != nullptr ? host : "");
    text.append("\n");
    text.appendSb(uri);
    text.append("\n");
    text.appendSb(canonQuery);
    log.logData("hmacData", text.getString());
    XString secret;
    // The password from options is the HMAC-SHA1 key, and its copy is wiped after use.
    options.getPassword(secret, log);
    unsigned char mac[20];
    Hmac::doHmac(text.getString(), text.getSize(), secret.getUtf8(), secret.getUtf8Sb().getSize(), _voHash::kSha1, mac,
                 log);
    secret.secureClear();
    StringBuffer hex;
    appendLowerHex(mac, sizeof mac, hex);
    log.logData("hexHash", hex.getString());
    // The 40-digit hex digest goes to addBasicAuthHeader together with headerText, which already
    // holds the Date line.
    options.addBasicAuthHeader(true, hex.getString(), headerText, log, nullptr);
    return true;
}

bool addServiceSignature(_voHttpRequest &request, MimeHeader &header, const DataBuffer &body, const char *verb,
                         const char *path, const char *host, HttpControl &options, const StringBuffer &contentTypeLine,
                         StringBuffer &headerText, LogBase &log, const VorlaneSysTime *now)
{
    // Matching uses the lower-cased host: containing "pay-api.amazon." selects Amazon Pay, else
    // containing ".duosecurity.com" selects Duo; any other host returns false with nothing added.
    StringBuffer h(host != nullptr ? host : "");
    h.toLowerCase();
    if (h.containsSubstring(kAmazonPayApiHostPrefix))
        return addAmazonPayAuth(header, body, verb, path, options, host, contentTypeLine, headerText, log, now);
    if (!h.containsSubstring(kDuoSecurityApiDomain))
        return false;
    StringBuffer uri(path != nullptr ? path : "");
    uri.truncateAtFirstChar('?');
    // A Duo path ending in "/ping", query aside, succeeds without a signature.
    if (uri.endsWith("/ping"))
        return true;
    StringBuffer encoded;
    // Duo signs the request's form data, URL-encoded as UTF-8; because this string is never null,
    // the path's own query is not used.
    genUrlEncodedParams(request.data, encoded, "utf-8");
    log.logData("sbEncodedData", encoded.getString());
    return addDuoSecurityAuth(body, verb, path, encoded.getString(), options, host, headerText, log, now);
}

} // namespace vorlane
