/*
 * Builds the value of an HTTP Digest Authorization header from a login, password, method, URI and
 * the server's challenge. parseChallenge pulls realm, nonce, algorithm, qop and opaque out of the
 * challenge text. calcDigestAuthHeaderCnonce then picks MD5 or SHA-256, either one optionally with
 * -sess. It also checks that any qop list offers "auth", computes the hex digests and writes the
 * quoted parameters. calcDigestAuthHeader is the same call with a random client nonce.
 */
#include "lib/http/DigestAuth.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Md5.h"

#include <cstring>
#include <strings.h>

namespace vorlane {

namespace {

// The hasAlgorithm and hasQop flags tell a missing parameter from one given with an empty value.
struct DigestChallenge {
    StringBuffer realm, nonce, algorithm, qop, opaque;
    bool hasAlgorithm = false;
    bool hasQop = false;
};

// Reads auth-param pairs (token or quoted-string values, comma separated) after the scheme
// name; a quoted value may hold commas ("auth, auth-int"). Stops at the next scheme.
void parseChallenge(const char *text, DigestChallenge &c)
{
    // The header name and the scheme word are both optional, so the text may be a whole header
    // line or just its parameters.
    const char *p = text;
    if (strncasecmp(p, "WWW-Authenticate:", 17) == 0)
        p += 17;
    else if (strncasecmp(p, "Proxy-Authenticate:", 19) == 0)
        p += 19;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (strncasecmp(p, "Digest", 6) == 0)
        p += 6;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == '\r' || *p == '\n')
            ++p;
        if (*p == '\0')
            return;
        const char *nameStart = p;
        while (*p != '\0' && *p != '=' && *p != ',' && *p != ' ' && *p != '\t')
            ++p;
        StringBuffer name;
        name.appendN(nameStart, static_cast<uint32_t>(p - nameStart));
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != '=')
            return; // another scheme begins
        ++p;
        while (*p == ' ' || *p == '\t')
            ++p;
        StringBuffer value;
        // Inside quotes a backslash keeps the next byte literally, so nonce="a\"b" yields a"b; an
        // unclosed quote runs to the end of the text.
        if (*p == '"') {
            ++p;
            while (*p != '\0' && *p != '"') {
                if (*p == '\\' && p[1] != '\0')
                    ++p;
                value.appendN(p++, 1);
            }
            if (*p == '"')
                ++p;
        } else {
            // A token value runs to the next comma and is trimmed, so realm = abc , gives "abc".
            const char *v = p;
            while (*p != '\0' && *p != ',')
                ++p;
            value.appendN(v, static_cast<uint32_t>(p - v));
            value.trimWhitespace();
        }
        // Other parameters are read and dropped; a repeated parameter replaces the earlier value.
        if (name.equalsIgnoreCase("realm"))
            c.realm.takeSb(value);
        else if (name.equalsIgnoreCase("nonce"))
            c.nonce.takeSb(value);
        else if (name.equalsIgnoreCase("algorithm")) {
            c.algorithm.takeSb(value);
            c.algorithm.trimWhitespace();
            c.hasAlgorithm = true;
        } else if (name.equalsIgnoreCase("qop")) {
            c.qop.takeSb(value);
            c.hasQop = true;
        } else if (name.equalsIgnoreCase("opaque"))
            c.opaque.takeSb(value);
    }
}

// True when the comma-separated qop list offers "auth".
bool offersAuth(const StringBuffer &qopList)
{
    // Tokens end at commas or blanks, so "auth-int, auth" matches on its second token while
    // "auth-int" alone does not.
    const char *p = qopList.getString();
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        const char *start = p;
        while (*p != '\0' && *p != ',' && *p != ' ' && *p != '\t')
            ++p;
        if (p - start == 4 && strncasecmp(start, "auth", 4) == 0)
            return true;
    }
    return false;
}

void hexDigest(int hashId, const StringBuffer &text, StringBuffer &out)
{
    DataBuffer digest;
    _voHash::hashToBuffer(text.getString(), text.getSize(), hashId, digest);
    out.clear();
    appendLowerHex(digest.getData(), digest.getSize(), out);
}

bool hasLineBreak(const char *s) { return s != nullptr && (std::strchr(s, '\r') != nullptr || std::strchr(s, '\n') != nullptr); }

// A quoted-string value with its quotes and backslashes escaped.
void appendQuoted(StringBuffer &out, const char *name, const StringBuffer &value)
{
    out.append(name);
    out.append("=\"");
    for (const char *p = value.getString(); *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\')
            out.append("\\");
        out.appendN(p, 1);
    }
    out.append("\"");
}

} // namespace

bool calcDigestAuthHeader(const char *login, const char *password, const char *method, const char *uri,
                          const char *challenge, StringBuffer &out, LogBase &log)
{
    return calcDigestAuthHeaderCnonce(login, password, method, uri, challenge, nullptr, out, log);
}

bool calcDigestAuthHeaderCnonce(const char *login, const char *password, const char *method, const char *uri,
                                const char *challenge, const char *cnonceIn, StringBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "calcDigestAuthHeader");
    out.clear();
    if (challenge == nullptr)
        return false;
    log.logData("WwwAuthenticate", challenge);
    DigestChallenge c;
    parseChallenge(challenge, c);
    if (c.nonce.isEmpty()) {
        log.logError("No nonce in the HTTP digest challenge.");
        return false;
    }
    // MD5 is the default when the challenge names no algorithm. "-sess" is cut off before the name
    // is checked: "SHA-256-sess" selects SHA-256 with a session HA1, "sha-256" in any case selects
    // SHA-256, and any other name fails.
    int hashId = _voHash::kMd5;
    bool sess = false;
    if (c.hasAlgorithm && !c.algorithm.isEmpty()) {
        StringBuffer alg(c.algorithm.getString());
        if (alg.endsWithIgnoreCase("-sess")) {
            sess = true;
            alg.shorten(5);
        }
        if (alg.equalsIgnoreCase("SHA-256"))
            hashId = _voHash::kSha256;
        else if (!alg.equalsIgnoreCase("MD5")) {
            log.logError("Unsupported algorithm for HTTP digest authentication.");
            log.logData("algorithm", c.algorithm.getString());
            return false;
        }
    }
    if (c.hasQop && !offersAuth(c.qop)) {
        log.logError("Unsupported qop for HTTP digest authentication.");
        return false;
    }
    // Without a qop in the challenge, the response hashes HA1:nonce:HA2 and no counter or client
    // nonce is sent.
    const bool withQop = c.hasQop;
    // A line break in any echoed value would end the header line early.
    if (hasLineBreak(login) || hasLineBreak(uri) || hasLineBreak(method) || hasLineBreak(cnonceIn)) {
        log.logError("Line breaks are not allowed in digest authentication values.");
        return false;
    }
    StringBuffer cnonce;
    if (cnonceIn != nullptr) {
        cnonce.append(cnonceIn);
    } else {
        // Four random bytes give an eight-character lowercase hex client nonce.
        unsigned char rnd[4];
        if (!GlobalRandom::fillRandomBytes(sizeof rnd, rnd)) {
            log.logError("Failed to generate random bytes.");
            return false;
        }
        appendLowerHex(rnd, sizeof rnd, cnonce);
    }

    // HA1 is the digest of login:realm:password; A1 holds the password and is wiped right after
    // hashing.
    StringBuffer a1, ha1, a2, ha2, kd, response;
    a1.append3(login != nullptr ? login : "", ":", c.realm.getString());
    a1.append2(":", password != nullptr ? password : "");
    hexDigest(hashId, a1, ha1);
    a1.secureClear();
    // For -sess, HA1 becomes the digest of HA1:nonce:cnonce, so it changes with every server and
    // client nonce.
    if (sess) {
        StringBuffer s;
        s.appendSb(ha1);
        s.append3(":", c.nonce.getString(), ":");
        s.appendSb(cnonce);
        hexDigest(hashId, s, ha1);
    }
    a2.append3(method != nullptr ? method : "", ":", uri != nullptr ? uri : "");
    hexDigest(hashId, a2, ha2);
    // With qop, the response is the digest of HA1:nonce:00000001:cnonce:auth:HA2. The nonce count
    // is fixed at 00000001, both here and in the nc field.
    kd.appendSb(ha1);
    kd.append2(":", c.nonce.getString());
    if (withQop) {
        kd.append(":00000001:");
        kd.appendSb(cnonce);
        kd.append(":auth");
    }
    kd.append(":");
    kd.appendSb(ha2);
    hexDigest(hashId, kd, response);
    ha1.secureClear();

    out.append("Digest ");
    // Every echoed value is sent as a quoted string with quotes and backslashes escaped, so a
    // login of a"b goes out as username="a\"b".
    appendQuoted(out, "username", StringBuffer(login != nullptr ? login : ""));
    out.append(", ");
    appendQuoted(out, "realm", c.realm);
    out.append(", ");
    appendQuoted(out, "nonce", c.nonce);
    out.append(", ");
    appendQuoted(out, "uri", StringBuffer(uri != nullptr ? uri : ""));
    if (c.hasAlgorithm) {
        out.append(", ");
        appendQuoted(out, "algorithm", c.algorithm);
    }
    // Without a qop from the server, RFC 7616 leaves qop, nc and cnonce out.
    if (withQop) {
        out.append(", qop=auth, nc=00000001, ");
        appendQuoted(out, "cnonce", cnonce);
    }
    out.append(", ");
    appendQuoted(out, "response", response);
    // Opaque is echoed only when the server sent a non-empty one.
    if (!c.opaque.isEmpty()) {
        out.append(", ");
        appendQuoted(out, "opaque", c.opaque);
    }
    // The verbose log shows a placeholder, never the computed header.
    if (log.isVerbose())
        log.logData("AuthorizationHdr", "Digest {PasswordOrCredentials}");
    return true;
}

} // namespace vorlane
