// Request texts read by python (http.client's header parser, email for multipart/form-data,
// urllib.parse for url-encoded forms), response headers from a live python server, and
// cookies against http.cookies with jars checked by xmllint.
#include <gtest/gtest.h>

#include "HttpTestUtil.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/HashMap.h"
#include "lib/core/LogBase.h"
#include "lib/http/CookieJar.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpCookie.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResponseHeader.h"
#include "lib/runtime/IoParams.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <memory>
#include <string>

using namespace vorlane;
using namespace vorlane::httptest;

namespace {

// Reads one request from a file the way a server does and prints what it found.
const char *const kParseRequest = R"PY(
import email, email.policy, http.client, io, sys, urllib.parse
raw = open(sys.argv[1], 'rb').read()
f = io.BytesIO(raw)
start = f.readline().decode()
headers = http.client.parse_headers(f)
body = f.read()
print('start', start.strip())
n = int(headers.get('Content-Length', '0'))
print('length', n, len(body))
ctype = headers.get('Content-Type', '')
if ctype.startswith('multipart/form-data'):
    msg = email.message_from_bytes(b'Content-Type: ' + ctype.encode() + b'\r\n\r\n' + body, policy=email.policy.HTTP)
    for part in msg.iter_parts():
        data = part.get_payload(decode=True)
        print('part', part.get_param('name', header='content-disposition'), part.get_filename(),
              part.get_content_type(), data.hex())
elif ctype.startswith('application/x-www-form-urlencoded'):
    for k, v in urllib.parse.parse_qsl(body.decode('latin-1'), keep_blank_values=True, encoding='latin-1'):
        print('field', k.encode('latin-1').hex(), v.encode('latin-1').hex())
)PY";

// Two lowercase hex digits per byte, high nibble first, so "A" (0x41) gives "41"; this matches
// Python's bytes.hex() and lets parsed values be compared byte for byte.
std::string hexOf(const std::string &s)
{
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(k[c >> 4]);
        out.push_back(k[c & 15]);
    }
    return out;
}

// Joins start line, header and body as a server would receive them, for host upload.example.com on
// port 80; generateRequestHeader also sets type, which picks how genRequestBody encodes the body,
// so the header has to be made first.
std::string requestText(_voHttpRequest &req, HttpControl &options)
{
    StringBuffer start, target, header;
    int32_t type = 0;
    LogNull log;
    _voIoParams io(nullptr);
    EXPECT_TRUE(req.generateRequestHeader(false, "upload.example.com", 80, false, nullptr, options, nullptr, start,
                                          target, header, type, log, io));
    DataBuffer body;
    EXPECT_TRUE(req.data.genRequestBody(type, body, io, log));
    return std::string(start.getString()) + header.getString() +
           std::string(reinterpret_cast<const char *>(body.getData()), body.getSize());
}

// Writes the request to a temporary file and runs the parsing script on its quoted path; a
// non-zero exit fails the test but the output is still returned for the messages.
std::string parsedByPython(const std::string &request)
{
    testsupport::TempFile file("request.http");
    testsupport::writeFile(file.path(), request);
    int rc = 0;
    const std::string out = pyRun(kParseRequest, quoted(file.path()), rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

} // namespace

TEST(MessageInteropTest, MultipartFormIsReadByPythonEmail)
{
    testsupport::TempDir dir;
    // A blank in the file name tests how the name is written into the part header.
    const std::string path = dir.file("scan 1.pdf");
    std::string pdf = "%PDF-1.4\n";
    // Bytes cycle through 0 to 250, NUL and high bytes included, so any text conversion would
    // change the hex Python prints.
    for (int i = 0; i < 3000; ++i)
        pdf.push_back(static_cast<char>(i % 251));
    ASSERT_TRUE(testsupport::writeFile(path, pdf));

    _voHttpRequest req;
    HttpControl options;
    LogNull log;
    req.verb.setString("POST");
    req.contentType.setString("multipart/form-data");
    req.charset.setString("utf-8");
    req.data.addParam("subject", "Invoice \xe2\x82\xac 42");
    auto *file = new HttpRequestItem();
    file->name.setFromUtf8("attachment");
    // The item gets the full path and is read from disk, yet Python expects "scan 1.pdf", so only
    // the base name goes into the part header.
    file->filename.setFromUtf8(path.c_str());
    file->streamFromFilesystem = true;
    req.data.addRequestItem(file);
    auto *b64 = new HttpRequestItem();
    b64->name.setFromUtf8("blob");
    b64->filename.setFromUtf8("blob.bin");
    b64->data.append(pdf.data(), 1000);
    // Python decodes this part's payload, so a hex match with the first 1000 bytes shows the
    // base64 was written correctly.
    b64->header.addMimeField("Content-Transfer-Encoding", "base64", false, log);
    req.data.addRequestItem(b64);

    const std::string out = parsedByPython(requestText(req, options));
    const std::string body = requestText(req, options);
    EXPECT_NE(out.find("start POST / HTTP/1.1"), std::string::npos) << out;
    // Python prints "length" with the announced Content-Length and then the length of the body it
    // actually read.
    const size_t lengthAt = out.find("length ");
    ASSERT_NE(lengthAt, std::string::npos);
    // Skips the 7 characters of "length " and stops at the newline, leaving a pair such as "4521
    // 4521" that is split at the blank.
    const std::string lengths = out.substr(lengthAt + 7, out.find('\n', lengthAt) - lengthAt - 7);
    const size_t blank = lengths.find(' ');
    EXPECT_EQ(lengths.substr(0, blank), lengths.substr(blank + 1)) << "announced and sent lengths differ";
    // The subject part has no file name, so Python prints None and the type text/plain.
    EXPECT_NE(out.find("part subject None text/plain " + hexOf("Invoice \xe2\x82\xac 42")), std::string::npos) << out;
    // The attachment is expected as application/pdf, following its .pdf name.
    EXPECT_NE(out.find("part attachment scan 1.pdf application/pdf " + hexOf(pdf)), std::string::npos) << out;
    EXPECT_NE(out.find("part blob blob.bin application/octet-stream " + hexOf(pdf.substr(0, 1000))),
              std::string::npos)
        << out;
}

TEST(MessageInteropTest, UrlEncodedFormIsReadByUrllib)
{
    _voHttpRequest req;
    HttpControl options;
    req.verb.setString("POST");
    req.contentType.setString("application/x-www-form-urlencoded");
    req.charset.setString("utf-8");
    // Names and values contain "&", "=", "+", "%", blanks, non-ASCII bytes, an empty value and
    // brackets, and each must come back unchanged; Python decodes as latin-1, so its hex follows
    // the bytes one for one.
    const std::pair<std::string, std::string> fields[] = {
        {"name with blanks", "a&b=c d+e%f"}, {"caf\xc3\xa9", "\xe2\x82\xac"}, {"empty", ""}, {"k[]", "1,2;3"}};
    for (const auto &f : fields)
        req.data.addParam(f.first.c_str(), f.second.c_str());
    const std::string out = parsedByPython(requestText(req, options));
    for (const auto &f : fields)
        EXPECT_NE(out.find("field " + hexOf(f.first) + " " + hexOf(f.second)), std::string::npos) << f.first << "\n"
                                                                                                   << out;
}

TEST(MessageInteropTest, ResponseHeadersFromALivePythonServer)
{
    // A python server on port 0 answers with repeated and folded fields; the raw header bytes
    // it sent come back through a plain socket.
    const char *script = R"PY(
import http.server, socket, sys, threading
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        self.send_response(200, 'Fine')
        self.send_header('Content-Type', 'text/plain; charset=utf-8')
        self.send_header('Set-Cookie', 'sid=abc123; Path=/; HttpOnly')
        self.send_header('Set-Cookie', 'theme=dark; Max-Age=3600')
        self.send_header('X-Folded', 'first part\r\n\tsecond part')
        self.send_header('Content-Length', '5')
        self.end_headers()
        self.wfile.write(b'hello')
    def log_message(self, *a): pass
srv = http.server.HTTPServer(('127.0.0.1', 0), H)
threading.Thread(target=srv.serve_forever, daemon=True).start()
s = socket.create_connection(srv.server_address)
s.sendall(b'GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n')
data = b''
while b'\r\n\r\n' not in data:
    chunk = s.recv(4096)
    if not chunk: break
    data += chunk
sys.stdout.buffer.write(data.split(b'\r\n\r\n')[0] + b'\r\n\r\n')
srv.shutdown()
)PY";
    int rc = 0;
    // The script takes no arguments; it runs its own server on a free port and prints only the
    // header block it received.
    const std::string raw = pyRun(script, "", rc);
    ASSERT_EQ(rc, 0) << raw;
    HttpResponseHeader h;
    LogNull log;
    ASSERT_TRUE(h.loadResponseHeader(raw.c_str(), log)) << raw;
    EXPECT_EQ(h.getStatusCode(), 200u);
    StringBuffer v;
    h.getStatusText(v);
    EXPECT_STREQ(v.getString(), "Fine");
    EXPECT_EQ(h.getContentLength(), 5);
    v.clear();
    ASSERT_TRUE(h.getFieldValue("x-folded", v));
    // Unfolding drops the CRLF and keeps the tab, giving "first part\tsecond part".
    EXPECT_STREQ(v.getString(), "first part\tsecond part");
    ExtPtrArray cookies;
    // The array owns the cookies it is given, so they are freed with it.
    cookies.setOwnsObjects(true);
    h.getCookies(cookies, "127.0.0.1", log);
    // Two Set-Cookie fields give two cookies, in the order they were sent.
    ASSERT_EQ(cookies.getSize(), 2);
    EXPECT_STREQ(static_cast<_voCookie *>(cookies.elementAt(0))->value.getString(), "abc123");
    EXPECT_EQ(static_cast<_voCookie *>(cookies.elementAt(1))->maxAge, 3600);
}

TEST(MessageInteropTest, CookiesAgreeWithPythonAndJarsAreWellFormed)
{
    const char *setCookies[] = {
        "sid=31d4d96e407aad42; Path=/; Secure; HttpOnly",
        "lang=en-US; Path=/docs; Domain=example.com; Max-Age=86400",
        "id=a3fWa; Expires=Wed, 21 Oct 2099 07:28:00 GMT; SameSite=Strict",
        "pref=\"quoted value\"; Path=/",
        "1P_JAR=2024-01-01-10; Path=/; Domain=.example.com",
    };
    // For each Set-Cookie line Python prints name, coded value, path, domain without a leading
    // dot, secure flag and max-age, or 0 when there is none.
    const char *script = R"PY(
import http.cookies, sys
for line in sys.argv[1:]:
    c = http.cookies.SimpleCookie()
    c.load(line)
    for name, m in c.items():
        print(name, m.coded_value, m['path'], m['domain'].lstrip('.'), bool(m['secure']), m['max-age'] or 0)
)PY";
    std::string args;
    for (const char *s : setCookies)
        args += " " + quoted(s);
    int rc = 0;
    const std::string out = pyRun(script, args, rc);
    ASSERT_EQ(rc, 0) << out;
    const std::vector<std::string> lines = testsupport::splitLines(out);
    // One printed line per Set-Cookie text, or the comparison below would pair the wrong lines.
    ASSERT_EQ(lines.size(), sizeof setCookies / sizeof setCookies[0]) << out;

    testsupport::TempDir dir;
    CookieMgr mgr;
    for (size_t i = 0; i < lines.size(); ++i) {
        _voCookie c;
        LogNull log;
        loadCookieFromMimeField(c, setCookies[i], 0, log);
        // Our cookie is printed the same way, with leading dot dropped, secure as True or False
        // and maxAge as a number; the lang line gives "lang en-US /docs example.com False 86400".
        const std::string ours = std::string(c.name.getString()) + " " + c.value.getString() + " " +
                                 c.path.getString() + " " + std::string(c.domain.getString()).substr(
                                                                c.domain.beginsWith(".") ? 1 : 0) +
                                 " " + (c.secure ? "True" : "False") + " " + std::to_string(c.maxAge);
        EXPECT_EQ(ours, lines[i]);
        if (c.domain.isEmpty())
            c.domain.setString("www.example.com"); // as for a response without a Domain attribute
        ASSERT_TRUE(saveCookie(mgr, dir.path().c_str(), nullptr, "www.example.com", c, log, nullptr));
    }
    // The jar file is named after the domain, and xmllint must read it as well-formed XML.
    const std::string jar = dir.file("example_com.xml");
    const testsupport::CommandResult lint = testsupport::runCommand("xmllint --noout '" + jar + "' 2>&1");
    EXPECT_EQ(lint.exit, 0) << lint.out << testsupport::readFile(jar);
    LogNull log;
    std::unique_ptr<_voCookieJar> loaded(loadCookieJar(mgr, dir.path().c_str(), nullptr, "www.example.com", "/", log));
    ASSERT_TRUE(loaded);
    // All five cookies come back from the loaded jar.
    EXPECT_EQ(loaded->numCookies(), 5);
    StringBuffer line;
    // Asking for /docs/x over a secure connection brings in the Secure cookie sid and lang's /docs
    // path, so all five are in the header value, in the order they were saved.
    cookieHeaderValue(*loaded, "www.example.com", true, "/docs/x", line);
    EXPECT_STREQ(line.getString(), "sid=31d4d96e407aad42; lang=en-US; id=a3fWa; pref=\"quoted value\"; 1P_JAR=2024-01-01-10");
}
