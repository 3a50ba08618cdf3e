/*
 * Builds OAuth 1.0 signatures from an OAuth1Params. oauth1_generate gathers the extra parameters,
 * the URL query's parameters and the protocol parameters into one list. It encodes and sorts a
 * copy of that list into the normalized string and forms the signature base string. It then signs
 * with HMAC or RSA and writes the signed URL and the Authorization parameters into the params'
 * output fields. addOAuth1Header is the per-request entry point: it sets the verb, URL, timestamp,
 * nonce and body hash, then calls oauth1_generate.
 */
#include "lib/http/OAuth1.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringPair.h"
#include "lib/core/SysTime.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/Md5.h"
#include "lib/net/UrlUtilities.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"

#include <cstring>
#include <strings.h>

namespace vorlane {

namespace {

// Replaces out with the percent-encoding of every byte of in, so one output buffer can be reused
// across calls.
void encode(const StringBuffer &in, StringBuffer &out)
{
    out.clear();
    percentEncodeRfc3986(in.getString(), in.getSize(), out);
}

// Returns false when the pair cannot be created or appended; callers fold this into an ok flag
// instead of stopping at once.
bool addPair(ExtPtrArray &list, const char *name, const char *value)
{
    StringPair *p = StringPair::createFrom(name, value);
    return p != nullptr && list.appendObject(p);
}

// The base string URI (RFC 5849 3.4.1.2): scheme and host in lower case, the default port
// left out, no query or fragment.
void baseStringUri(const StringBuffer &url, StringBuffer &out)
{
    out.setFromSb(url);
    out.truncateAtFirstChar('?');
    out.truncateAtFirstChar('#');
    const char *sep = out.findSubstr("://");
    if (sep == nullptr)
        return;
    StringBuffer scheme, authority, path;
    scheme.appendN(out.getString(), static_cast<uint32_t>(sep - out.getString()));
    const char *a = sep + 3;
    const char *slash = std::strchr(a, '/');
    authority.appendN(a, slash != nullptr ? static_cast<uint32_t>(slash - a) : static_cast<uint32_t>(std::strlen(a)));
    // With no slash after the host, the path is "/".
    path.append(slash != nullptr ? slash : "/");
    scheme.toLowerCase();
    // user information is not part of the signed URI
    const char *at = authority.findLastChar('@');
    if (at != nullptr)
        authority.removeRange(0, static_cast<uint32_t>(at - authority.getString() + 1));
    authority.toLowerCase();
    if ((scheme.equals("http") && authority.endsWith(":80")) || (scheme.equals("https") && authority.endsWith(":443")))
        authority.truncateAtLastChar(':');
    out.clear();
    out.appendSb(scheme);
    out.append("://");
    out.appendSb(authority);
    out.appendSb(path);
}

} // namespace

// The extra parameters are owned, so the list deletes them.
OAuth1Params::OAuth1Params() { extraParams.setOwnsObjects(true); }

// Destruction wipes the secrets, including the HMAC key left from the last signing.
OAuth1Params::~OAuth1Params() { wipeSecrets(); }

// Compares two array slots holding StringPair pointers; the mode argument is not used. Values
// break ties in byte order, so "a=10" sorts before "a=2".
int32_t OAuth1Params::qsortCompare(int32_t, const void *a, const void *b)
{
    const StringPair *pa = *static_cast<StringPair *const *>(a);
    const StringPair *pb = *static_cast<StringPair *const *>(b);
    if (pa == nullptr || pb == nullptr)
        return 0;
    const int c = safeStrcmp(pa->getKeyStr(), pb->getKeyStr());
    return c != 0 ? c : safeStrcmp(pa->getValueStr(), pb->getValueStr());
}

void OAuth1Params::wipeSecrets()
{
    consumerSecret.secureClear();
    tokenSecret.secureClear();
    hmacKey.secureClear();
    rsaKeyDer.secureClear();
}

// Resets every output before a new signing; hmacKey is the only output holding secret data, so it
// alone is wiped securely.
void OAuth1Params::clearOutputs()
{
    signatureBaseString.clear();
    hmacKey.secureClear();
    signature.clear();
    normalizedParams.clear();
    signatureEncoded.clear();
    authorizationParams.clear();
    urlWithParams.clear();
}

bool oauth1_generate(OAuth1Params &p, LogBase &log)
{
    LogContextExitor ctx(log, "oauth1_generate");
    // Outputs are cleared first, so a failure partway leaves no signature from an earlier call.
    p.clearOutputs();
    log.logData("url", p.m_url.getString());
    UrlObject url;
    // The URL must parse even though the base URI is built from the raw string, because the parsed
    // form supplies the query parameters.
    if (!url.loadUrl(p.m_url.getString(), log))
        return false;
    StringBuffer base;
    baseStringUri(p.m_url, base);
    log.logData("url_no_params", base.getString());

    ExtPtrArray send;
    send.setOwnsObjects(true);
    bool ok = true;
    for (int32_t i = 0; i < p.extraParams.getSize(); ++i) {
        const StringPair *e = static_cast<const StringPair *>(p.extraParams.elementAt(i));
        // Extra parameters with no name are skipped; a null value is sent as empty.
        if (e != nullptr && e->getKeyStr() != nullptr && *e->getKeyStr() != '\0')
            ok = ok && addPair(send, e->getKeyStr(), e->getValueStr() != nullptr ? e->getValueStr() : "");
    }
    // The query's own parameters are signed with their names as sent (RFC 5849 3.4.1.3.1).
    if (!url.query.isEmpty()) {
        log.logData("paramsFromUrl", url.query.getString());
        ExtPtrArraySb pieces;
        pieces.setOwnsObjects(true);
        url.query.split(pieces, '&', false, false);
        for (int32_t i = 0; i < pieces.getSize(); ++i) {
            const StringBuffer *piece = pieces.sbAt(i);
            // Pieces that are empty or start with '=' have no name and are dropped; a piece
            // without '=' is a name with an empty value.
            if (piece == nullptr || piece->isEmpty() || piece->charAt(0) == '=')
                continue;
            StringBuffer name, value;
            const char *eq = piece->findFirstChar('=');
            if (eq != nullptr) {
                name.appendN(piece->getString(), static_cast<uint32_t>(eq - piece->getString()));
                value.append(eq + 1);
            } else {
                name.setFromSb(*piece);
            }
            // Decoding here means an escape such as %20 is encoded once for the signature, not
            // twice.
            ContentCoding::urlDecodeInPlace(name);
            ContentCoding::urlDecodeInPlace(value);
            log.logData("paramName", name.getString());
            log.logData("paramValue", value.getString());
            ok = ok && addPair(send, name.getString(), value.getString());
        }
    }
    // The realm is signed only when it is set and the log options contain INCLUDE_REALM; otherwise
    // it appears only as the header's quoted realm.
    const bool includeRealm = p.realm.getSize() != 0 && log.getOptions().containsSubstring("INCLUDE_REALM");
    StringBuffer bodyHashB64;
    if (p.includeBodyHash)
        bodyHashB64.appendBase64(p.bodyHash.getData(), p.bodyHash.getSize());
    // Protocol parameters in the order they appear in the URL and header. The use flag gates the
    // optional ones, and empty values are skipped below. The callback is sent only when there is
    // no verifier.
    const struct {
        const char *name;
        const StringBuffer &value;
        bool use;
    } protocol[] = {
        {"oauth_consumer_key", p.consumerKey, true},
        {"oauth_nonce", p.nonce, true},
        {"oauth_body_hash", bodyHashB64, p.includeBodyHash},
        {"oauth_timestamp", p.timestamp, true},
        {"oauth_signature_method", p.signatureMethod, true},
        {"oauth_verifier", p.verifier, true},
        {"oauth_token", p.token, true},
        {"realm", p.realm, includeRealm},
        {"oauth_callback", p.callback, p.verifier.isEmpty()},
        {"oauth_version", p.version, true},
    };
    StringBuffer ts;
    for (const auto &pp : protocol) {
        if (!pp.use || pp.value.isEmpty())
            continue;
        const char *v = pp.value.getString();
        // A timestamp of "auto", in any case, becomes the current Unix time in seconds; ts is
        // declared outside the loop so v still points at live text when addPair runs.
        if (std::strcmp(pp.name, "oauth_timestamp") == 0 && pp.value.equalsIgnoreCase("auto")) {
            UnixTime64 now;
            now.setCurrentTime();
            ts.appendInt64(now.m_seconds);
            v = ts.getString();
        }
        ok = ok && addPair(send, pp.name, v);
    }
    if (!ok) {
        log.logError("Failed to build the OAuth1 parameter lists.");
        return false;
    }

    // The signature list: every name and value encoded, sorted by encoded name, then value.
    ExtPtrArray sig;
    sig.setOwnsObjects(true);
    StringBuffer en, ev;
    for (int32_t i = 0; i < send.getSize(); ++i) {
        const StringPair *e = static_cast<const StringPair *>(send.elementAt(i));
        StringBuffer n(e->getKeyStr()), v(e->getValueStr() != nullptr ? e->getValueStr() : "");
        encode(n, en);
        encode(v, ev);
        if (!addPair(sig, en.getString(), ev.getString()))
            return false;
    }
    // Sorting calls qsortCompare on p, ordering by encoded name and then by encoded value.
    sig.sortWith(1, &p);
    for (int32_t i = 0; i < sig.getSize(); ++i) {
        const StringPair *e = static_cast<const StringPair *>(sig.elementAt(i));
        // A parameter named realm that came from the extra parameters or the query stays out of
        // the normalized string unless the realm is being included.
        if (strcasecmp(e->getKeyStr(), "realm") == 0 && !includeRealm)
            continue;
        if (!p.normalizedParams.isEmpty())
            p.normalizedParams.append("&");
        p.normalizedParams.append3(e->getKeyStr(), "=", e->getValueStr());
    }
    StringBuffer encBase, encParams;
    encode(base, encBase);
    encode(p.normalizedParams, encParams);
    // Base string: method, "&", encoded base URI, "&", encoded normalized parameters; the method
    // is used as given, not upper-cased.
    p.signatureBaseString.appendSb(p.method);
    p.signatureBaseString.append("&");
    p.signatureBaseString.appendSb(encBase);
    p.signatureBaseString.append("&");
    p.signatureBaseString.appendSb(encParams);
    if (log.isVerbose())
        log.logData("signatureBaseString", p.signatureBaseString.getString());

    const StringBuffer &sm = p.signatureMethod;
    DataBuffer sigBytes;
    if (sm.equals("HMAC-SHA1") || sm.equals("HMAC-SHA256")) {
        StringBuffer ek;
        // The HMAC key is the encoded consumer secret, "&" and the encoded token secret, so with
        // no token secret it ends in "&". The key stays in hmacKey, and the temporary copy is
        // wiped after each use.
        encode(p.consumerSecret, ek);
        p.hmacKey.appendSb(ek);
        p.hmacKey.append("&");
        ek.secureClear();
        encode(p.tokenSecret, ek);
        p.hmacKey.appendSb(ek);
        ek.secureClear();
        const int id = sm.equals("HMAC-SHA1") ? _voHash::kSha1 : _voHash::kSha256;
        if (!Hmac::hmacAppend(p.signatureBaseString.getString(), p.signatureBaseString.getSize(),
                              p.hmacKey.getString(), p.hmacKey.getSize(), id, sigBytes, log))
            return false;
    } else if (sm.beginsWith("RSA-")) {
        // A method starting "RSA-SHA2", such as RSA-SHA256, hashes with SHA-256; any other "RSA-"
        // method, such as RSA-SHA1, uses SHA-1.
        const int id = sm.beginsWith("RSA-SHA2") ? _voHash::kSha256 : _voHash::kSha1;
        if (p.rsaKeyDer.getSize() == 0) {
            log.logError("No RSA key has been provided for OAUTH RSA-SHA*.");
            return false;
        }
        rsa_key key;
        // Signing needs the private part, so a key holding only the public part is rejected.
        if (!key.loadRsaDer(p.rsaKeyDer, log) || !key.isPrivate()) {
            log.logError("Failed to parse RSA key for OAUTH RSA-SHA*.");
            return false;
        }
        unsigned char hash[_voHash::kMaxDigestLength];
        _voHash::hashToBytes(p.signatureBaseString.getString(), p.signatureBaseString.getSize(), id, hash);
        if (!RsaOps::padAndSignHash(hash, _voHash::hashLength(id), 1, id, -1, key, 1, true, sigBytes, log)) {
            log.logError("Failed to create the RSA signature for OAUTH.");
            return false;
        }
    } else if (sm.equals("PLAINTEXT")) {
        log.logError("Unrecognized OAUTH PLAINTEXT method not yet implemented");
        return false;
    } else {
        log.logError("Unrecognized OAUTH signature method");
        return false;
    }
    // The raw signature is Base64-encoded, then percent-encoded for the header.
    p.signature.appendBase64(sigBytes.getData(), sigBytes.getSize());
    log.logData("oauth_signature", p.signature.getString());
    encode(p.signature, p.signatureEncoded);

    // urlWithParams keeps the unsorted list order, with raw names and encoded values, and has no
    // oauth_signature.
    p.urlWithParams.appendSb(base);
    for (int32_t i = 0; i < send.getSize(); ++i) {
        const StringPair *e = static_cast<const StringPair *>(send.elementAt(i));
        StringBuffer v(e->getValueStr() != nullptr ? e->getValueStr() : "");
        encode(v, ev);
        p.urlWithParams.append(i == 0 ? "?" : "&");
        p.urlWithParams.append3(e->getKeyStr(), "=", ev.getString());
    }

    // Header parameters in their list order, names and values encoded as RFC 5849 3.5.1
    // asks; the realm is a plain quoted string and never part of the signature.
    if (!p.realm.isEmpty()) {
        p.authorizationParams.append("realm=\"");
        p.authorizationParams.appendSb(p.realm);
        p.authorizationParams.append("\", ");
    }
    for (int32_t i = 0; i < send.getSize(); ++i) {
        const StringPair *e = static_cast<const StringPair *>(send.elementAt(i));
        // Only oauth_ parameters go into the header; extra and query parameters travel in the URL.
        if (std::strncmp(e->getKeyStr(), "oauth_", 6) != 0)
            continue;
        StringBuffer n(e->getKeyStr()), v(e->getValueStr() != nullptr ? e->getValueStr() : "");
        encode(n, en);
        encode(v, ev);
        p.authorizationParams.append2(en.getString(), "=\"");
        p.authorizationParams.append2(ev.getString(), "\", ");
    }
    // The signature always comes last, after the ", " that ends the previous parameter.
    p.authorizationParams.append("oauth_signature=\"");
    p.authorizationParams.appendSb(p.signatureEncoded);
    p.authorizationParams.append("\"");
    return true;
}

bool addOAuth1Header(OAuth1Params &params, const char *verb, const char *url, const DataBuffer *bodyDigest,
                     StringBuffer &authValue, LogBase &log)
{
    LogContextExitor ctx(log, "addOAuth1Header");
    // A null verb defaults to GET, and an empty signature method defaults to HMAC-SHA1.
    params.method.setString(verb != nullptr ? verb : "GET");
    params.m_url.setString(url != nullptr ? url : "");
    if (params.signatureMethod.isEmpty())
        params.signatureMethod.setString("HMAC-SHA1");
    UnixTime64 now;
    now.setCurrentTime();
    // The timestamp is always set to the current time here, so the "auto" branch in
    // oauth1_generate is not taken for this caller.
    params.timestamp.clear();
    params.timestamp.appendInt64(now.m_seconds);
    // The nonce: the SHA-1 of the time, 16 fresh random bytes and the URL.
    unsigned char rnd[16];
    if (!GlobalRandom::fillRandomBytes(sizeof rnd, rnd)) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    DataBuffer seed;
    seed.appendSb(params.timestamp);
    seed.append(rnd, sizeof rnd);
    seed.appendSb(params.m_url);
    unsigned char digest[20];
    _voHash::hashToBytes(seed.getData(), seed.getSize(), _voHash::kSha1, digest);
    params.nonce.clear();
    // The nonce is the 40 lower-case hex digits of the 20-byte digest.
    appendLowerHex(digest, sizeof digest, params.nonce);
    params.bodyHash.clear();
    // With includeBodyHash set but no digest given, the Base64 text is empty and oauth_body_hash
    // is skipped as an empty value.
    if (params.includeBodyHash && bodyDigest != nullptr)
        params.bodyHash.appendDb(*bodyDigest);
    if (!oauth1_generate(params, log)) {
        log.logError("Failed to generate OAuth1 Authorization header.");
        return false;
    }
    authValue.append("OAuth ");
    authValue.appendSb(params.authorizationParams);
    return true;
}

} // namespace vorlane
