/*
 * Tests how _voHttpRequest turns a request, a host, port, TLS flag and HttpControl options into a
 * start line, a request target, a header block and a body type, and how genRequestBody then writes
 * the body for that type. The generate helper calls the two in that order, because the type chosen
 * by the first decides what the second writes. Whole requests are compared with golden files, and
 * smaller tests check field order, Content-Length, target encoding, Content-Type, authorization,
 * HTTP signatures and cookies.
 */
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/http/GzipMember.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/UrlUtilities.h"
#include "lib/runtime/IoParams.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <cstdlib>
#include <functional>
#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// An owner that holds its own proxy settings and hands them out through httpProxySettings.
class ProxyOwner : public HttpRequestOwner {
public:
    _clsHttpProxyClient *httpProxySettings() override { return &proxy; }
    _clsHttpProxyClient proxy;
};

struct Generated {
    bool ok = false;
    std::string startLine;
    std::string target;
    std::string header;
    // Stays -1 until generateRequestHeader sets one of the kReq types.
    int32_t type = -1;
    std::string body;
};

// A null logIn uses a silent log, and authValue is passed on as a ready Authorization value such
// as a Digest answer. The body is generated even when the header step failed, always with the type
// that step chose.
Generated generate(_voHttpRequest &req, const char *host, int32_t port, bool tls, HttpControl &options,
                   HttpRequestOwner *owner = nullptr, LogBase *logIn = nullptr, const char *authValue = nullptr)
{
    LogNull quiet;
    LogBase &log = logIn != nullptr ? *logIn : quiet;
    Generated g;
    StringBuffer start, target, header;
    _voIoParams io(nullptr);
    g.ok = req.generateRequestHeader(false, host, port, tls, authValue, options, owner, start, target, header, g.type,
                                     log, io);
    g.startLine = start.getString();
    g.target = target.getString();
    g.header = header.getString();
    DataBuffer body;
    req.data.genRequestBody(g.type, body, io, log);
    g.body.assign(reinterpret_cast<const char *>(body.getData()), body.getSize());
    return g;
}

// The fields the HTTP object adds to every request before generating it.
void addObjectDefaults(_voHttpRequest &req, HttpControl &options, const char *host, int32_t port)
{
    LogNull log;
    // Copies the default fields with the last flag true, then adds Host and Accept-Encoding only
    // when the request has none.
    for (int32_t i = 0; i < options.defaultHeader.numFields(); ++i) {
        StringBuffer n, v;
        options.defaultHeader.getFieldNameAt(i, n);
        options.defaultHeader.getFieldValueAt(i, v);
        req.setRequestHeaderField(n.getString(), v.getString(), true, log);
    }
    if (!req.hasRequestHeaderField("Host")) {
        StringBuffer h(host);
        // Host carries the port only when it is neither 80 nor 443: port 8080 gives
        // 'timestamp.example.org:8080'.
        if (port != 80 && port != 443) {
            h.append(":");
            h.appendInt(port);
        }
        req.setRequestHeaderField("Host", h.getString(), false, log);
    }
    if (!req.hasRequestHeaderField("Accept-Encoding"))
        req.setRequestHeaderField("Accept-Encoding", "gzip", false, log);
}

// Compares with the golden text in tests/data/requests; VO_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string &name, const Generated &g)
{
    ASSERT_TRUE(g.ok) << name;
    const std::string text = g.startLine + g.header + g.body;
    const std::string path = std::string(VO_TEST_DATA_DIR) + "/requests/" + name;
    // With VO_UPDATE_GOLDEN set, the file is rewritten from the output before the compare, so that
    // compare passes by construction.
    if (std::getenv("VO_UPDATE_GOLDEN") != nullptr)
        testsupport::writeFile(path, text);
    EXPECT_EQ(text, testsupport::readFile(path)) << name;
}

void setLogin(HttpControl &options, const char *login, const char *password)
{
    LogNull log;
    options.Login.setFromUtf8(login);
    options.setPasswordText(password, log);
}

} // namespace

TEST(RequestHeaderTest, FreshRequestIsAPlainGet)
{
    _voHttpRequest req;
    HttpControl options;
    const Generated g = generate(req, "Example.COM", 80, false, options);
    // The host is lowercased, and a fresh request has no body, so Host is the only field.
    EXPECT_EQ(g.startLine + g.header, "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
    EXPECT_EQ(g.type, kReqNoBody);
}

TEST(RequestHeaderTest, GoldenTimestampQuery)
{
    // The time-stamp request of the certificate code: a DER body posted as-is.
    _voHttpRequest req;
    HttpControl options;
    UrlObject url;
    LogNull log;
    ASSERT_TRUE(url.loadUrl("http://timestamp.example.org:8080/tsa?policy=1", log));
    DataBuffer der;
    // The length is passed explicitly because the bytes include a zero, which would end a C
    // string.
    der.append("\x30\x29\x02\x01\x01\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14"
               "0123456789abcdefghij\x01\x01\xff",
               43);
    // Both flags are false here, unlike the gzip test below where both are true.
    ASSERT_TRUE(req.buildBinaryRequest("POST", url, nullptr, der, "application/timestamp-query", false, false, log));
    options.defaultHeader.addMimeField("User-Agent", "Dispatchery", false, log);
    addObjectDefaults(req, options, "timestamp.example.org", 8080);
    const Generated g = generate(req, "timestamp.example.org", 8080, false, options);
    EXPECT_EQ(g.type, kReqMemoryBody);
    expectGolden("timestamp_query.txt", g);
}

TEST(RequestHeaderTest, GoldenGzipBodyWithContentMd5)
{
    _voHttpRequest req;
    HttpControl options;
    UrlObject url;
    LogNull log;
    ASSERT_TRUE(url.loadUrl("https://api.example.com/upload", log));
    DataBuffer body;
    body.appendStr("{\"message\": \"hello hello hello hello\"}");
    // With both flags true, the body is sent as a gzip member of the original and Content-MD5 is
    // added.
    ASSERT_TRUE(req.buildBinaryRequest("PUT", url, nullptr, body, "application/json", true, true, log));
    addObjectDefaults(req, options, "api.example.com", 443);
    const Generated g = generate(req, "api.example.com", 443, true, options);
    // The body is a gzip member of the original, whose MD5 is announced.
    DataBuffer sent, back;
    sent.append(g.body.data(), static_cast<uint32_t>(g.body.size()));
    ASSERT_TRUE(Gzip::unGzipSource(sent, back, log, nullptr));
    EXPECT_TRUE(back.equalsDb(body));
    EXPECT_NE(g.header.find("Content-MD5: 0NiNbiTkvl4y6ZiFKKemdw==\r\n"), std::string::npos) << g.header;
    const std::string head = g.startLine + g.header;
    // Only the start line and header go to the golden file; the body is checked by unzipping it
    // instead.
    const std::string path = std::string(VO_TEST_DATA_DIR) + "/requests/gzip_put_header.txt";
    if (std::getenv("VO_UPDATE_GOLDEN") != nullptr)
        testsupport::writeFile(path, head);
    EXPECT_EQ(head, testsupport::readFile(path));
}

TEST(RequestHeaderTest, GoldenUrlEncodedForm)
{
    _voHttpRequest req;
    HttpControl options;
    req.verb.setString("POST");
    // The path contains a blank, and the items go into the body, so the type is kReqEncodedItems.
    req.setRequestPath("/login form/submit");
    req.data.addParam("user name", "alice & bob");
    req.data.addParam("lang", "fr-FR");
    req.contentType.setString("application/x-www-form-urlencoded");
    req.charset.setString("utf-8");
    const Generated g = generate(req, "forms.example.net", 8081, false, options);
    EXPECT_EQ(g.type, kReqEncodedItems);
    expectGolden("urlencoded_post.txt", g);
}

TEST(RequestHeaderTest, GoldenGetWithItemsInTheQuery)
{
    _voHttpRequest req;
    HttpControl options;
    req.setRequestPath("/search?q=already here");
    req.data.addParam("page", "2");
    req.data.addParam("filter", "a/b c");
    req.charset.setString("utf-8");
    const Generated g = generate(req, "www.example.com", 443, true, options);
    // The blank of the existing query becomes '+', while the added items use %20 and %2F as
    // genUrlEncodedParams does.
    EXPECT_EQ(g.target, "/search?q=already+here&page=2&filter=a%2Fb%20c");
    EXPECT_EQ(g.type, kReqNoBody);
    expectGolden("get_with_items.txt", g);
}

TEST(RequestHeaderTest, GoldenMultipartForm)
{
    _voHttpRequest req;
    HttpControl options;
    LogNull log;
    req.verb.setString("POST");
    req.setRequestPath("/upload");
    req.contentType.setString("multipart/form-data");
    req.boundary.setString("------------0102030405060708090001020304");
    req.charset.setString("utf-8");
    req.data.addParam("title", "Quarterly report");
    auto *file = new HttpRequestItem();
    file->name.setFromUtf8("document");
    // A full local path is given as the file name; the golden file fixes what the part header
    // carries.
    file->filename.setFromUtf8("/home/user/Q3 report.csv");
    file->data.appendStr("a,b\r\n1,2\r\n");
    req.data.addRequestItem(file);
    req.setRequestHeaderField("User-Agent", "Dispatchery", false, log);
    const Generated g = generate(req, "files.example.com", 80, false, options);
    EXPECT_EQ(g.type, kReqMultipartForm);
    // The announced length is the length of the body written.
    EXPECT_NE(g.header.find("Content-Length: " + std::to_string(g.body.size()) + "\r\n"), std::string::npos);
    expectGolden("multipart_form.txt", g);
}

TEST(RequestHeaderTest, GoldenProxyAbsoluteTargetWithBasicAuth)
{
    _voHttpRequest req;
    HttpControl options;
    ProxyOwner owner;
    XString h, u, p, m;
    h.setFromUtf8("proxy.local");
    u.setFromUtf8("proxyuser");
    p.setFromUtf8("proxypass");
    m.setFromUtf8("Basic");
    owner.proxy.put_HttpProxyHostname(h);
    owner.proxy.put_HttpProxyPort(3128);
    owner.proxy.put_HttpProxyUsername(u);
    owner.proxy.put_HttpProxyPassword(p);
    owner.proxy.put_HttpProxyAuthMethod(m);
    setLogin(options, "alice", "s3cret");
    options.AuthMethod.setString("basic");
    // Through a proxy the target is absolute-form with the port, the missing leading slash is
    // added, and ',' and '+' are kept.
    req.setRequestPath("docs/a,b+c.txt");
    const Generated g = generate(req, "www.example.com", 8080, false, options, &owner);
    EXPECT_EQ(g.target, "http://www.example.com:8080/docs/a,b+c.txt");
    expectGolden("proxy_basic.txt", g);

    // Through a tunnel the target is the path and no proxy login is added.
    options.proxyTunnel = true;
    const Generated t = generate(req, "www.example.com", 8080, false, options, &owner);
    EXPECT_EQ(t.target, "/docs/a,b+c.txt");
    EXPECT_EQ(t.header.find("Proxy-Authorization"), std::string::npos);
}

TEST(RequestHeaderTest, FieldOrderAndSpecialFields)
{
    _voHttpRequest req;
    HttpControl options;
    LogNull log;
    req.verb.setString("POST");
    req.setRequestHeaderField("X-Custom", "1", false, log);
    req.setRequestHeaderField("Connection", "keep-alive", false, log);
    req.setRequestHeaderField("Accept", "*/*", false, log);
    req.setRequestHeaderField("Host", "virtual.example.com", false, log);
    req.setRequestHeaderField("Content-Type", "text/plain", false, log);
    req.setRequestHeaderField("Content-Length", "999", false, log);
    req.setRequestHeaderField("User-Agent", "UA", false, log);
    req.data.body.appendStr("hello");
    const Generated g = generate(req, "ignored.example.com", 80, false, options);
    // Known fields go out first in a fixed order, Host, User-Agent, Accept, Content-Type,
    // Content-Length, Connection, and other fields follow. The Host field given overrides the host
    // argument, and the stated length 999 is replaced by the body's 5.
    EXPECT_EQ(g.header, "Host: virtual.example.com\r\n"
                        "User-Agent: UA\r\n"
                        "Accept: */*\r\n"
                        "Content-Type: text/plain\r\n"
                        "Content-Length: 5\r\n"
                        "Connection: keep-alive\r\n"
                        "X-Custom: 1\r\n"
                        "\r\n");
}

TEST(RequestHeaderTest, ContentLengthRules)
{
    struct Case {
        const char *verb;
        const char *body;
        const char *expected; // the Content-Length line or "" for none
    } cases[] = {
        {"GET", "", ""},       {"GET", "abc", ""},        {"HEAD", "abc", ""},
        {"POST", "", "Content-Length: 0\r\n"}, {"DELETE", "", "Content-Length: 0\r\n"},
        {"PUT", "abcd", "Content-Length: 4\r\n"},
    };
    // GET and HEAD never send Content-Length, even with a body; POST and DELETE send 0 when empty,
    // and PUT sends its body length.
    for (const Case &c : cases) {
        _voHttpRequest req;
        HttpControl options;
        req.verb.setString(c.verb);
        req.data.body.appendStr(c.body);
        const Generated g = generate(req, "h", 80, false, options);
        const size_t at = g.header.find("Content-Length");
        if (*c.expected == '\0') {
            EXPECT_EQ(at, std::string::npos) << c.verb << " " << c.body;
        } else {
            EXPECT_NE(g.header.find(c.expected), std::string::npos) << c.verb << " " << c.body;
        }
    }
}

TEST(RequestHeaderTest, TargetEncodingAndPaths)
{
    struct Case {
        const char *path;
        bool strict;
        const char *target;
    } cases[] = {
        {"/a b/c?d e=f g", false, "/a%20b/c?d+e=f+g"},
        {"/a+b,c", false, "/a+b,c"},
        {"/already%2Fencoded?x=%20", false, "/already%2Fencoded?x=%20"},
        {"/caf\xc3\xa9?q=\xc3\xa9", false, "/caf%C3%A9?q=%C3%A9"},
        {"\\dir\\file.txt", false, "/dir/file.txt"},
        {"  x  ", false, "/x"},
        {"", false, "/"},
        {"/p?a b=c'd", true, "/p?a%20b=c%27d"},
        {"/p+q,r", true, "/p%2Bq%2Cr"},
    };
    // Without strict mode, blanks become %20 in the path and '+' in the query, ',' '+' and
    // existing escapes stay, UTF-8 bytes are percent-encoded, backslashes become slashes,
    // surrounding blanks are trimmed and an empty path gives '/'. Strict mode also encodes the
    // apostrophe, '+' and ',' and uses %20 in the query.
    for (const Case &c : cases) {
        _voHttpRequest req;
        HttpControl options;
        options.encodeQueryStrict = c.strict;
        req.setRequestPath(c.path);
        const Generated g = generate(req, "h", 80, false, options);
        EXPECT_EQ(g.target, c.target) << c.path;
    }
    // Ports 80 and 443 are left out whichever the scheme.
    for (bool tls : {false, true}) {
        for (int32_t port : {80, 443}) {
            _voHttpRequest req;
            HttpControl options;
            const Generated g = generate(req, "h.example", port, tls, options);
            EXPECT_EQ(g.header, "Host: h.example\r\n\r\n");
        }
    }
}

TEST(RequestHeaderTest, ContentTypeLines)
{
    LogNull log;
    _voHttpRequest withBoundary;
    withBoundary.verb.setString("POST");
    withBoundary.contentType.setString("multipart/related; boundary=XYZ");
    withBoundary.boundary.setString("XYZ");
    withBoundary.data.body.appendStr("--XYZ--\r\n");
    StringBuffer line, used;
    // A boundary already present in the content type is kept as given.
    withBoundary.genContentTypeHdrLine(false, line, used, log);
    EXPECT_STREQ(line.getString(), "Content-Type: multipart/related; boundary=XYZ\r\n");

    _voHttpRequest fresh;
    fresh.verb.setString("POST");
    fresh.contentType.setString("multipart/form-data");
    fresh.data.addParam("a", "1");
    // Without one, a 36-character boundary beginning with twelve dashes and '0' is made and
    // returned in used.
    fresh.genContentTypeHdrLine(false, line, used, log);
    EXPECT_EQ(used.getSize(), 36u);
    EXPECT_TRUE(used.beginsWith("------------0"));
    // BoundaryQuotes puts the boundary in quotes; the option lives on the log, so it is cleared
    // before the next case.
    log.setOptions("BoundaryQuotes");
    fresh.genContentTypeHdrLine(false, line, used, log);
    EXPECT_TRUE(line.endsWith("\"\r\n"));
    log.setOptions("");

    _voHttpRequest charset;
    charset.verb.setString("POST");
    charset.contentType.setString("text/xml");
    // sendCharset appends the charset parameter to the type.
    charset.sendCharset = true;
    charset.charset.setString("iso-8859-1");
    charset.data.body.appendStr("<a/>");
    charset.genContentTypeHdrLine(false, line, used, log);
    EXPECT_STREQ(line.getString(), "Content-Type: text/xml; charset=iso-8859-1\r\n");
    // With the first argument true, no line is produced.
    charset.genContentTypeHdrLine(true, line, used, log);
    EXPECT_TRUE(line.isEmpty());
}

TEST(RequestHeaderTest, AuthorizationBranches)
{
    {
        // Basic only over TLS when no method is set, and never in the log.
        HttpControl options;
        setLogin(options, "alice", "s3cret");
        _voHttpRequest req;
        EXPECT_EQ(generate(req, "h", 80, false, options).header.find("Authorization"), std::string::npos);
        RecordingLog log;
        log.setVerbose(true);
        // Over TLS, Basic is sent, and the logged final header shows '***' in place of the
        // credential.
        const Generated g = generate(req, "h", 443, true, options, nullptr, &log);
        EXPECT_NE(g.header.find("Authorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);
        for (const std::string &d : log.data)
            EXPECT_EQ(d.find("YWxpY2U6czNjcmV0"), std::string::npos) << d;
        EXPECT_TRUE(log.hasData("finalRequestHdr=Host: h\r\nAuthorization: Basic ***\r\n\r\n"));
    }
    {
        HttpControl options;
        options.AuthToken.setFromUtf8("tok123");
        _voHttpRequest req;
        EXPECT_NE(generate(req, "h", 80, false, options).header.find("Authorization: Bearer tok123\r\n"),
                  std::string::npos);
        // A challenge answer wins over the token.
        const Generated g = generate(req, "h", 80, false, options, nullptr, nullptr, "Digest username=\"u\"");
        EXPECT_NE(g.header.find("Authorization: Digest username=\"u\"\r\n"), std::string::npos);
        EXPECT_EQ(g.header.find("Bearer"), std::string::npos);
    }
    {
        HttpControl options;
        options.AuthSignature.setFromUtf8("{\"headers\": [\"date\"]}");
        _voHttpRequest req;
        RecordingLog log;
        // Without an HTTP-signature maker the request cannot be made.
        EXPECT_FALSE(generate(req, "h", 80, false, options, nullptr, &log).ok);
        // The Date field is added to the request before the generation fails.
        EXPECT_TRUE(req.header.hasField("Date"));
    }
    {
        HttpControl options;
        options.AuthMethod.setString("oauth1");
        options.oauth1.consumerKey.setString("key");
        options.oauth1.consumerSecret.setString("secret");
        options.oauth1.token.setString("tok");
        _voHttpRequest req;
        req.verb.setString("POST");
        req.data.addParam("status", "hello world");
        const Generated g = generate(req, "api.example.com", 443, true, options);
        EXPECT_NE(g.header.find("Authorization: OAuth oauth_consumer_key=\"key\""), std::string::npos) << g.header;
        EXPECT_NE(g.header.find("oauth_token=\"tok\""), std::string::npos);
        // The form body is part of the signature.
        EXPECT_NE(std::string(options.oauth1.signatureBaseString.getString()).find("status%3Dhello%2520world"),
                  std::string::npos);
        // PLAINTEXT is not implemented, so the whole header generation fails.
        options.oauth1.signatureMethod.setString("PLAINTEXT");
        EXPECT_FALSE(generate(req, "api.example.com", 443, true, options).ok);
    }
}

// HMAC HTTP Signatures; the expected MACs come from openssl dgst -hmac over the same lines.
TEST(RequestHeaderTest, HttpSignaturesWithHmac)
{
    struct Case {
        const char *algorithm;
        const char *signature;
    } cases[] = {
        {"hmac-sha256", "dYKcmpWCjsHtt/GXBq8B2pgEhN9ADuc6WWdM0OSY7lA="},
        {"HMAC-SHA512", "SddAchTHHntlBQ2yVEsbRPugUblv76wQccJrZKGU0qTrxWzLgPLRM62ZQeYUkJ79ZSPwOER7sFog4Vr+F8lMCA=="},
    };
    for (const Case &c : cases) {
        HttpControl options;
        // The JSON gives the key id, the shared secret, the algorithm and the parts to sign.
        options.AuthSignature.setFromUtf8(
            (std::string("{\"keyId\":\"k1\",\"hmacKey\":\"a secret\",\"algorithm\":\"") + c.algorithm +
             "\",\"headers\":[\"(request-target)\",\"host\",\"date\",\"content-length\",\"(body)\"]}")
                .c_str());
        _voHttpRequest req;
        LogNull log;
        req.verb.setString("POST");
        req.setRequestPath("/foo?param=value&pet=dog");
        req.data.body.append("{\"hello\": \"world\"}", 18);
        req.setRequestHeaderField("Date", "Sun, 05 Jan 2014 21:31:40 GMT", false, log);
        RecordingLog rec;
        const Generated g = generate(req, "example.com", 80, false, options, nullptr, &rec);
        ASSERT_TRUE(g.ok) << c.algorithm;
        StringBuffer lower(c.algorithm);
        lower.toLowerCase();
        // The algorithm appears lowercased in the header, and '(body)' from the JSON does not
        // appear in headers=.
        const std::string want = std::string("Authorization: Signature keyId=\"k1\",algorithm=\"") + lower.getString() +
                                 "\",headers=\"(request-target) host date content-length\",signature=\"" +
                                 c.signature + "\"\r\n";
        EXPECT_NE(g.header.find(want), std::string::npos) << g.header;
        // The text that was signed is logged under the tag stringToSign.
        EXPECT_TRUE(rec.hasDataTag("stringToSign"));
    }
    // A listed field the request lacks, and an algorithm other than HMAC, fail the request.
    for (const char *json : {"{\"keyId\":\"k\",\"hmacKey\":\"s\",\"algorithm\":\"hmac-sha256\",\"headers\":[\"x-absent\"]}",
                             "{\"keyId\":\"k\",\"algorithm\":\"rsa-sha256\",\"headers\":[\"host\"]}",
                             "{\"hmacKey\":\"s\",\"algorithm\":\"hmac-sha256\",\"headers\":[\"host\"]}"}) {
        // Each case must fail with one of three reasons; the third JSON has no keyId.
        HttpControl options;
        options.AuthSignature.setFromUtf8(json);
        _voHttpRequest req;
        RecordingLog rec;
        EXPECT_FALSE(generate(req, "h", 80, false, options, nullptr, &rec).ok) << json;
        EXPECT_TRUE(rec.hasError("Header needed for HTTP Signature not present.") ||
                    rec.hasError("HTTP Signature algorithm not yet supported.") || rec.hasError("Missing keyId"))
            << json;
    }
}

TEST(RequestHeaderTest, CookiesFromTheJar)
{
    HttpControl options;
    options.CookieDir.setString("memory");
    LogNull log;
    // The jar is held in memory under a name made from the domain with '.' as '_'; the second
    // cookie is marked secure.
    options.cookieJars.hashInsertString(
        "example_com.xml",
        "<cookies><cookie key=\"example.com,/,sid\" v=\"0\"><sid>abc</sid></cookie>"
        "<cookie key=\"example.com,/,sec\" v=\"0\" secure=\"yes\"><sec>s</sec></cookie></cookies>");
    _voHttpRequest req;
    req.setRequestHeaderField("User-Agent", "UA", false, log);
    req.setRequestHeaderField("DNT", "1", false, log);
    const Generated plain = generate(req, "www.example.com", 80, false, options);
    // The Cookie field goes right after User-Agent and before other fields, and the secure cookie
    // is left out without TLS.
    EXPECT_EQ(plain.header, "Host: www.example.com\r\nUser-Agent: UA\r\nCookie: sid=abc\r\nDNT: 1\r\n\r\n");
    const Generated tls = generate(req, "www.example.com", 443, true, options);
    // Over TLS both cookies are sent, joined by '; '.
    EXPECT_NE(tls.header.find("Cookie: sid=abc; sec=s\r\n"), std::string::npos);
    // With SendCookies false no Cookie field is sent at all.
    options.SendCookies = false;
    EXPECT_EQ(generate(req, "www.example.com", 80, false, options).header.find("Cookie"), std::string::npos);
}

TEST(RequestHeaderTest, RequestFieldsAndDigestRemoval)
{
    _voHttpRequest req;
    LogNull log;
    req.setRequestHeaderField("X-A", "1", false, log);
    // Field names match without regard to case, so this replaces the value rather than adding a
    // second field.
    req.setRequestHeaderField("x-a", "2", false, log);
    StringBuffer v;
    ASSERT_TRUE(req.header.getFieldValue("X-A", v));
    EXPECT_STREQ(v.getString(), "2");
    // An empty value removes the field unless the last flag is true.
    req.setRequestHeaderField("X-A", "", false, log);
    EXPECT_FALSE(req.hasRequestHeaderField("X-A"));
    req.setRequestHeaderField("X-Empty", "", true, log);
    EXPECT_TRUE(req.hasRequestHeaderField("x-empty"));
    EXPECT_FALSE(req.hasRequestHeaderField("Content-Type"));
    req.setRequestHeaderField("Authorization", "Bearer keep", false, log);
    // Only an Authorization value that starts with 'digest', in any case and after leading blanks,
    // is removed.
    req.removeDigestAuthorization();
    EXPECT_TRUE(req.hasRequestHeaderField("Authorization"));
    req.setRequestHeaderField("Authorization", "  digest username=\"u\"", false, log);
    req.removeDigestAuthorization();
    EXPECT_FALSE(req.hasRequestHeaderField("Authorization"));

    // A body file names its own length; one that cannot be sized sends nothing.
    testsupport::TempDir dir;
    const std::string path = dir.file("up.bin");
    ASSERT_TRUE(testsupport::writeFile(path, "0123456789"));
    _voHttpRequest put;
    HttpControl options;
    UrlObject url;
    ASSERT_TRUE(url.loadUrl("http://h/x", log));
    DataBuffer none;
    // A file path instead of a body makes a file-stream request whose Content-Length is the file's
    // size.
    ASSERT_TRUE(put.buildBinaryRequest("PUT", url, path.c_str(), none, "", false, false, log));
    Generated g = generate(put, "h", 80, false, options);
    EXPECT_EQ(g.type, kReqFileStream);
    EXPECT_NE(g.header.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(g.body, "0123456789");
}
