// Digest answers recomputed by python (hashlib and urllib's own handler), OAuth 1.0a
// signatures against python3-oauthlib, and the Amazon Pay RSA-PSS signature verified by openssl.
#include <gtest/gtest.h>

#include "HttpTestUtil.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"
#include "lib/http/DigestAuth.h"
#include "lib/http/HttpControl.h"
#include "lib/http/OAuth1.h"
#include "lib/http/ServiceSigning.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::httptest;
using vorlane::testsupport::RecordingLog;

namespace {

// Recomputes the response of an Authorization value after RFC 7616 and prints OK or the
// expected value; for plain MD5 it also asks urllib's digest handler.
const char *const kDigestCheck = R"PY(
import hashlib, re, sys, urllib.request
def check(value, password, method):
  f = dict((m.group(1), m.group(2) if m.group(2) is not None else m.group(3))
         for m in re.finditer(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]+))', value))
  alg = f.get('algorithm', 'MD5')
  base = alg.upper().replace('-SESS', '')
  h = lambda s: hashlib.new({'MD5': 'md5', 'SHA-256': 'sha256'}[base], s.encode()).hexdigest()
  ha1 = h('%s:%s:%s' % (f['username'], f['realm'], password))
  if alg.upper().endswith('-SESS'):
      ha1 = h('%s:%s:%s' % (ha1, f['nonce'], f['cnonce']))
  ha2 = h('%s:%s' % (method, f['uri']))
  if 'qop' in f:
      resp = h(':'.join([ha1, f['nonce'], f['nc'], f['cnonce'], f['qop'], ha2]))
  else:
      resp = h(':'.join([ha1, f['nonce'], ha2]))
  if resp != f['response']:
      print('expected', resp); return False
  if alg == 'MD5' and 'qop' in f:
      class H(urllib.request.AbstractDigestAuthHandler):
          def get_cnonce(self, nonce): return f['cnonce']
      mgr = urllib.request.HTTPPasswordMgr()
      mgr.add_password(f['realm'], 'http://h' + f['uri'], f['username'], password)
      req = urllib.request.Request('http://h' + f['uri'], method=method)
      chal = {'realm': f['realm'], 'nonce': f['nonce'], 'qop': 'auth', 'algorithm': 'MD5'}
      theirs = H(mgr).get_authorization(req, chal)
      if 'response="%s"' % resp not in theirs:
          print('urllib', theirs); return False

  return True
args = sys.argv[1:]
for i in range(0, len(args), 3):
  if not check(*args[i:i+3]):
    print('case', i // 3); sys.exit(1)
print('OK')
)PY";

// Signs with oauthlib and prints the oauth_signature it produced.
const char *const kOauthlibSign = R"PY(
import sys
from oauthlib import oauth1
args = sys.argv[1:]
for i in range(0, len(args), 11):
    (method, url, body, key, secret, token, token_secret, sig, nonce, ts, rsa) = args[i:i + 11]
    c = oauth1.Client(key, client_secret=secret or None, resource_owner_key=token or None,
                      resource_owner_secret=token_secret or None, signature_method=sig, nonce=nonce, timestamp=ts,
                      rsa_key=open(rsa).read() if rsa != '-' else None)
    headers = {'Content-Type': 'application/x-www-form-urlencoded'} if body else {}
    uri, h, b = c.sign(url, http_method=method, body=body or None, headers=headers)
    params = dict(oauth1.rfc5849.utils.parse_authorization_header(h['Authorization']))
    print(params['oauth_signature'])
)PY";

// Each case holds only what varies between the signed requests. ourSignature and the argument loop
// in OAuth1SignaturesMatchOauthlib supply the same fixed consumer key and secret, nonce and
// timestamp to both sides, so a change to those fixed values must be made in both places.
struct OAuthCase {
    const char *method;
    const char *url;
    // Kept as sent, percent escapes included. ourSignature decodes it into extra parameters, while
    // oauthlib receives it as the form body.
    const char *body; // url-encoded form, or ""
    const char *signatureMethod;
    // An empty string means no token. Both sides then also leave the token secret empty.
    const char *token;
};

// Fills OAuth1Params with the same inputs the python script gets for this case, runs
// oauth1_generate and returns the unescaped oauth_signature. rsaDer is the PKCS#8 DER of the key
// whose PEM form oauthlib reads.
std::string ourSignature(const OAuthCase &c, const std::string &rsaDer)
{
    OAuth1Params p;
    p.method.setString(c.method);
    p.m_url.setString(c.url);
    p.consumerKey.setString("consumer key");
    p.consumerSecret.setString("c-secret&!");
    p.token.setString(c.token);
    // *c.token tests for a non-empty C string. A token secret is set only alongside a token,
    // matching the quoted(... "t secret" : "") argument given to python.
    p.tokenSecret.setString(*c.token ? "t secret" : "");
    p.signatureMethod.setString(c.signatureMethod);
    p.nonce.setString("4572616e48616d6d65724c61686176");
    p.timestamp.setString("1318622958");
    p.version.setString("1.0");
    // Appended for every case. Only the RSA signature methods are expected to use it.
    p.rsaKeyDer.append(rsaDer.data(), static_cast<uint32_t>(rsaDer.size()));
    // form parameters are signed with the rest
    std::string body = c.body;
    // Splits the form body on '&', then each pair at its first '='. A pair without '=' gets an
    // empty value. For "x=1&y=" the first pass takes "x=1" and leaves "y=", and the second takes
    // "y=" with an empty value and leaves "", which ends the loop.
    while (!body.empty()) {
        const size_t amp = body.find('&');
        const std::string pair = body.substr(0, amp);
        body = amp == std::string::npos ? "" : body.substr(amp + 1);
        const size_t eq = pair.find('=');
        StringBuffer n(pair.substr(0, eq).c_str()), v(eq == std::string::npos ? "" : pair.substr(eq + 1).c_str());
        // Names and values are decoded before they join extraParams, so "k=v%20w" becomes k with
        // the value "v w".
        ContentCoding::urlDecodeInPlace(n);
        ContentCoding::urlDecodeInPlace(v);
        p.extraParams.appendObject(StringPair::createFrom(n.getString(), v.getString()));
    }
    LogNull log;
    // On failure the sentinel string makes the caller's EXPECT_EQ report a mismatch instead of
    // reading an unset signature.
    if (!oauth1_generate(p, log))
        return "<failed>";
    return p.signature.getString();
}

} // namespace

// Each Authorization value built by calcDigestAuthHeader is checked by the python script, which
// recomputes the response from the fields in the value itself.
TEST(AuthInteropTest, DigestAnswersMatchPython)
{
    // The seven challenges cover: a quoted qop list with opaque, unquoted and quoted qop,
    // MD5-sess, SHA-256, SHA-256-sess, and two challenges without qop. The ones without qop take
    // the nonce-only response form in the script.
    const char *challenges[] = {
        "Digest realm=\"api@example.org\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=\"auth,auth-int\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        "Digest realm=\"api@example.org\", nonce=\"n0nce\", algorithm=MD5, qop=auth",
        "Digest realm=\"api@example.org\", nonce=\"n0nce\", algorithm=MD5-sess, qop=\"auth\"",
        "Digest realm=\"api@example.org\", nonce=\"n0nce\", algorithm=SHA-256, qop=\"auth\"",
        "Digest realm=\"api@example.org\", nonce=\"n0nce\", algorithm=SHA-256-sess, qop=\"auth\"",
        "Digest realm=\"api@example.org\", nonce=\"n0nce\"",
        "Digest realm=\"api@example.org\", nonce=\"n0nce\", algorithm=SHA-256",
    };
    std::string args, all;
    for (const char *challenge : challenges) {
        // Every challenge is answered for GET and POST, giving fourteen values. The method is part
        // of HA2, so both methods must match.
        for (const char *method : {"GET", "POST"}) {
            StringBuffer value;
            LogNull log;
            // The URI carries a query string. The script hashes f['uri'] exactly as written in the
            // value, so the query must appear there unchanged.
            ASSERT_TRUE(calcDigestAuthHeader("Mufasa", "Circle of Life", method, "/dir/index.html?a=1", challenge, value,
                                             log));
            // Appends one triple (value, password, method) per answer, in the order the script
            // consumes sys.argv in steps of three.
            args += " " + quoted(value.getString()) + " 'Circle of Life' " + method;
            // Collected only to print every generated value when the check fails.
            all += std::string(value.getString()) + "\n";
        }
    }
    int rc = 0;
    // The script exits with 1 at the first mismatch and prints the expected response and the case
    // index. For MD5 with qop it also compares against urllib's digest handler, which is given the
    // same cnonce.
    const std::string out = pyRun(kDigestCheck, args, rc);
    EXPECT_EQ(rc, 0) << out << "\n" << all;
    // "OK" is printed only after every triple passed. This guards against a zero exit code from a
    // script that checked nothing.
    EXPECT_NE(out.find("OK"), std::string::npos) << out;
}

TEST(AuthInteropTest, OAuth1SignaturesMatchOauthlib)
{
    testsupport::TempDir dir;
    const std::string pem = dir.file("key.pem"), der = dir.file("key.der");
    // Makes a 1024-bit RSA key as PEM for oauthlib, then converts it to unencrypted PKCS#8 DER for
    // our side. The && chain makes any failing step give a nonzero exit.
    ASSERT_EQ(testsupport::runCommand("openssl genrsa -out '" + pem + "' 1024 2>/dev/null && openssl pkcs8 -topk8 "
                                      "-nocrypt -in '" + pem + "' -outform DER -out '" + der + "'")
                  .exit,
              0);
    const std::string rsaDer = testsupport::readFile(der);
    // The cases cover uppercase hosts with default and explicit ports, an escaped path and
    // repeated or unsorted query keys, UTF-8 query text, a form body with an empty value, and both
    // HMAC and RSA methods with and without a token.
    const OAuthCase cases[] = {
        {"GET", "http://photos.example.net/photos?file=vacation.jpg&size=original", "", "HMAC-SHA1", "nnch734d00sl2jdk"},
        {"POST", "https://API.Example.com:443/1.1/statuses/update.json?include_entities=true",
         "status=Hello%20Ladies%20%2B%20Gentlemen%2C%20a%20signed%20OAuth%20request%21", "HMAC-SHA1", "370773112-GmHx"},
        {"GET", "http://example.com:8080/r%20v/x?b=2&a=1&a=0&Z=%7E", "", "HMAC-SHA256", ""},
        {"PUT", "https://example.com/p?caf%C3%A9=%E2%82%AC", "x=1&y=", "HMAC-SHA256", "tok"},
        {"GET", "http://example.com/rsa?q=1", "", "RSA-SHA1", "tok"},
        {"POST", "https://example.com/rsa256", "k=v%20w", "RSA-SHA256", ""},
    };
    std::string args;
    for (const OAuthCase &c : cases) {
        // Builds eleven arguments per case, in the order the script unpacks them. RSA cases pass
        // the PEM path; the others pass "-", which the script turns into None. An empty token is
        // passed as '' and becomes None through "or None".
        args += " " + std::string(c.method) + " " + quoted(c.url) + " " + quoted(c.body) + " 'consumer key' 'c-secret&!' " +
                quoted(c.token) + " " + quoted(*c.token ? "t secret" : "") + " " + c.signatureMethod +
                " 4572616e48616d6d65724c61686176 1318622958 " +
                (std::string(c.signatureMethod).rfind("RSA", 0) == 0 ? quoted(pem) : std::string("-"));
    }
    int rc = 0;
    // The script runs once for all cases and prints one signature line per case, in case order.
    const std::string out = pyRun(std::string(debianModules()) + kOauthlibSign, args, rc);
    ASSERT_EQ(rc, 0) << out;
    const std::vector<std::string> lines = testsupport::splitLines(out);
    // A count mismatch means the output is not a clean list of signatures, so it is printed whole
    // and the comparisons are skipped.
    ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
        StringBuffer decoded(lines[i].c_str());
        // The printed signature is url-decoded so it can be compared with the unescaped value that
        // ourSignature returns.
        ContentCoding::urlDecodeInPlace(decoded);
        EXPECT_EQ(ourSignature(cases[i], rsaDer), decoded.getString()) << cases[i].url << " " << cases[i].signatureMethod;
    }
}

// Signs a request through addAmazonPayAuth, reads the string to sign back from the log, and has
// openssl verify the signature with the matching public key.
TEST(AuthInteropTest, AmazonPaySignatureVerifiesWithOpenssl)
{
    testsupport::TempDir dir;
    const std::string pem = dir.file("key.pem"), pub = dir.file("pub.pem"), der = dir.file("key.der");
    // Writes the private key as PEM, its public half as PEM for openssl's verify step, and a DER
    // form of the private key that SetAuthPrivateKey receives.
    ASSERT_EQ(testsupport::runCommand("openssl genrsa -out '" + pem + "' 1024 2>/dev/null && openssl rsa -in '" + pem +
                                      "' -pubout -out '" + pub + "' 2>/dev/null && openssl rsa -in '" + pem +
                                      "' -outform DER -out '" + der + "' 2>/dev/null")
                  .exit,
              0);
    HttpControl options;
    DataBuffer key;
    const std::string derBytes = testsupport::readFile(der);
    key.append(derBytes.data(), static_cast<uint32_t>(derBytes.size()));
    options.SetAuthPrivateKey("SANDBOX-AEXAMPLEKEY", key);
    MimeHeader header;
    LogNull quiet;
    // The header field "accept" and the extra "Content-Type" line passed in below both show up in
    // SignedHeaders, lowercased and sorted with the x-amz-pay fields.
    header.addMimeField("accept", "application/json", false, quiet);
    DataBuffer body;
    body.appendStr("{\"webCheckoutDetails\":{\"checkoutReviewReturnUrl\":\"https://a.example/review\"}}");
    StringBuffer text;
    RecordingLog log;
    // The path carries an unsorted query, and the host "pay-api.amazon.jp" is expected to yield
    // the region header "JP".
    ASSERT_TRUE(addAmazonPayAuth(header, body, "POST", "/live/v2/checkoutSessions?b=2&a=1", options,
                                 "pay-api.amazon.jp", StringBuffer("Content-Type: application/json\r\n"), text, log));
    const std::string hdr = text.getString();
    EXPECT_NE(hdr.find("x-amz-pay-region: JP\r\n"), std::string::npos) << hdr;
    const size_t keyAt = hdr.find("x-amz-pay-idempotency-key: ");
    ASSERT_NE(keyAt, std::string::npos);
    // 27 is the length of "x-amz-pay-idempotency-key: ". The next 32 characters must be lowercase
    // hex.
    const std::string idem = hdr.substr(keyAt + 27, 32);
    EXPECT_EQ(idem.find_first_not_of("0123456789abcdef"), std::string::npos) << idem;
    EXPECT_NE(hdr.find("SignedHeaders=accept;content-type;x-amz-pay-date;x-amz-pay-host;x-amz-pay-idempotency-key;"
                       "x-amz-pay-region, Signature="),
              std::string::npos);

    std::string toSign, canonical;
    // The signing code writes its intermediate strings to the log as "name=value" entries. 13 and
    // 17 are the lengths of the "stringToSign=" and "canonicalRequest=" prefixes.
    for (const std::string &d : log.data) {
        if (d.rfind("stringToSign=", 0) == 0)
            toSign = d.substr(13);
        if (d.rfind("canonicalRequest=", 0) == 0)
            canonical = d.substr(17);
    }
    // The generated idempotency key must be the one that was signed, not only the one sent.
    EXPECT_NE(canonical.find("x-amz-pay-idempotency-key:" + idem + "\n"), std::string::npos);
    // In the canonical request the path stands alone and the query is sorted by name: "b=2&a=1"
    // becomes "a=1&b=2".
    EXPECT_NE(canonical.find("\n/live/v2/checkoutSessions\na=1&b=2\n"), std::string::npos) << canonical;
    const size_t sigAt = hdr.find("Signature=");
    // 10 skips "Signature=". The value runs to the '\r' that ends the header line.
    std::string sigB64 = hdr.substr(sigAt + 10);
    sigB64 = sigB64.substr(0, sigB64.find('\r'));
    const std::string msg = dir.file("msg.txt"), sig64 = dir.file("sig.b64"), sig = dir.file("sig.bin");
    ASSERT_TRUE(testsupport::writeFile(msg, toSign));
    ASSERT_TRUE(testsupport::writeFile(sig64, sigB64 + "\n"));
    // -A decodes base64 held on a single line, so the newline written after it is the only line
    // break.
    ASSERT_EQ(testsupport::runCommand("openssl base64 -d -A -in '" + sig64 + "' -out '" + sig + "'").exit, 0);
    const testsupport::CommandResult v = testsupport::runCommand(
        "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20 -verify '" + pub +
        "' -signature '" + sig + "' '" + msg + "' 2>&1");
    EXPECT_EQ(v.exit, 0) << v.out;
    // openssl prints "Verified OK" on success. The check also catches a zero exit that came
    // without a verification.
    EXPECT_NE(v.out.find("Verified OK"), std::string::npos) << v.out;
}
