// The HTTP object against a raw-socket python server that writes each answer byte for byte:
// status lines, Content-Length fields and chunk-size lines that must be refused, interim
// answers, chunked trailers, bytes left after an answer, the size limit for every framing and
// for gzip, the progress events of a request, and a body streamed to a file. The server counts
// the connections it accepted, so keep-alive and forced closes are seen from the outside.
#include "lib/core/LogBase.h"
#include "lib/http/ClsHttp.h"
#include "lib/http/tests/HttpObjectTestUtil.h"
#include "lib/http/tests/HttpServerFixture.h"
#include "lib/runtime/ProgressEvent.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

using httptest::HttpObject;
using testsupport::RecordingLog;

// A threaded server that answers each request by its path with fixed bytes and keeps serving
// requests on the same connection until the client closes it or a close case shuts down the write
// side. The accept counter is raised under the lock as each connection arrives, so /count includes
// the asking connection. The port goes to a .tmp file that is then renamed, so a reader never sees
// a partly written port. Gzip bodies of n MiB of zeros are compressed once and cached per size.
const char *const kRawServer = R"PY(
import socket, socketserver, sys, os, gzip, threading
portfile = sys.argv[1]
lock = threading.Lock()
accepted = [0]
bombs = {}
def bomb(mib):
    with lock:
        if mib not in bombs:
            bombs[mib] = gzip.compress(bytes(mib << 20), 6)
        return bombs[mib]
def framed(status, body, fields=()):
    head = 'HTTP/1.1 %s\r\n' % status + ''.join('%s: %s\r\n' % f for f in fields)
    return (head + 'Content-Length: %d\r\n\r\n' % len(body)).encode() + body
class H(socketserver.BaseRequestHandler):
    def handle(self):
        with lock: accepted[0] += 1
        buf = b''
        while True:
            while b'\r\n\r\n' not in buf:
                d = self.request.recv(65536)
                if not d: return
                buf += d
            head, buf = buf.split(b'\r\n\r\n', 1)
            verb, path = head.split(b' ')[:2]
            verb, path = verb.decode(), path.decode()
            close = False
            if path == '/count':
                out = framed('200 OK', str(accepted[0]).encode())
            elif path == '/cl-conflict':
                out = b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\n0123456789'
            elif path == '/cl-list-conflict':
                out = b'HTTP/1.1 200 OK\r\nContent-Length: 5, 10\r\n\r\n0123456789'
            elif path == '/cl-same-twice':
                out = b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5, 5\r\n\r\nhello'
            elif path == '/status-wraps':
                out = b'HTTP/1.1 4294967496 OK\r\nContent-Length: 2\r\n\r\nok'
            elif path == '/status-letters':
                out = b'HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok'
            elif path == '/status-four':
                out = b'HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok'
            elif path == '/interim':
                out = (b'HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n'
                       b'HTTP/1.1 100 Continue\r\n\r\n' + framed('201 Created', b'final'))
            elif path == '/trailer':
                out = (b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                       b'5\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 11\r\nX-Other: a\r\n\r\n')
            elif path == '/trailer-bad':
                out = (b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                       b'5\r\nhello\r\n0\r\nnot a field\r\n\r\n')
            elif path.startswith('/chunk-size/'):
                # The first chunk's size line comes hex-encoded in the path.
                out = (b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n' + bytes.fromhex(path[12:]) +
                       b'\r\nhello\r\n0\r\n\r\n')
            elif path.startswith('/content-length/'):
                out = b'HTTP/1.1 200 OK\r\nContent-Length: ' + bytes.fromhex(path[16:]) + b'\r\n\r\nhello'
            elif path == '/head-body':
                # A body on a HEAD answer, which the client must not take for the next answer.
                out = b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello'
            elif path == '/extra-bytes':
                out = framed('200 OK', b'ok') + b'HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil'
            elif path.startswith('/until-close/'):
                n = int(path.split('/')[2])
                out = b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n' + b'u' * n
                close = True
            elif path.startswith('/bomb/'):
                out = framed('200 OK', bomb(int(path.split('/')[2])), [('Content-Encoding', 'gzip')])
            elif path == '/gzip-chunked':
                z = gzip.compress(b'gzip text ' * 500)
                out = (b'HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n'
                       b'Connection: close\r\n\r\n' + (b'%x\r\n' % len(z)) + z + b'\r\n0\r\n\r\n')
                close = True
            elif path == '/file':
                out = framed('200 OK', b'file body ' * 1000)
            else:
                out = framed('404 Not Found', b'')
            self.request.sendall(out)
            if close:
                self.request.shutdown(socket.SHUT_WR)
                return
class S(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
srv = S(('127.0.0.1', 0), H)
with open(portfile + '.tmp', 'w') as f: f.write('%d\n' % srv.server_address[1])
os.rename(portfile + '.tmp', portfile)
srv.serve_forever()
)PY";

// The raw server in place of the scripted one.
class RawServer : public httptest::ScriptedHttpServer {
public:
    RawServer() : ScriptedHttpServer(false, kRawServer) {}
};

// Every test builds its URLs from server->port(), so all requests in this suite reach the raw
// server above.
class ResponseFramingTest : public httptest::SharedServerSuite<RawServer> {
protected:
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(server->port()) + path;
    }
    // The connections the server accepted so far, this count's own included.
    int accepted()
    {
        // A fresh object means a fresh connection, which the server counts before answering
        // /count. In a difference of two calls the earlier call's connection cancels out but the
        // later one's stays, so a difference is the connections made in between plus one.
        HttpObject counter;
        RecordingLog quiet;
        // A failed count gives -1 instead of throwing, which leaves the comparing assertion to
        // report it; std::stoi would still throw on a non-numeric body.
        if (!counter.request("GET", url("/count"), quiet))
            return -1;
        return std::stoi(counter.text());
    }

    // Reused across the requests of one test, so whether its connection is kept or dropped shows
    // in the server's count.
    HttpObject http;
    // Collects errors from every request made with it, so a hasError check also sees messages from
    // earlier calls in the same test.
    RecordingLog log;
};

TEST_F(ResponseFramingTest, StatusCodesAreExactlyThreeDigits)
{
    // 4294967496 is 2^32 + 200, so a parser that kept the code in 32 bits would read 200. 2x0
    // holds a letter and 2000 has four digits. Each path gets a fresh object, so one failure
    // leaves no state for the next.
    for (const char *path : {"/status-wraps", "/status-letters", "/status-four"}) {
        HttpObject one;
        EXPECT_FALSE(one.request("GET", url(path), log)) << path;
        EXPECT_NE(one.status(), 200u) << path;
    }
}

TEST_F(ResponseFramingTest, ContentLengthsThatDisagreeAreAnError)
{
    // The two fields say 5 and 10 while ten bytes follow, so taking either value would frame the
    // body differently.
    EXPECT_FALSE(http.request("GET", url("/cl-conflict"), log));
    EXPECT_TRUE(log.hasError("Conflicting Content-Length values in HTTP response."));
    // The same disagreement inside one field, as a comma list, is refused too.
    EXPECT_FALSE(http.request("GET", url("/cl-list-conflict"), log));
    // The same value twice, in two fields and in a list, is one length.
    ASSERT_TRUE(http.request("GET", url("/cl-same-twice"), log));
    // The second field is written in lower case, so the repeat only counts as the same length if
    // field names are compared without regard to case.
    EXPECT_EQ(http.text(), "hello");
}

TEST_F(ResponseFramingTest, MalformedChunkSizesAndContentLengthsFailAndCloseTheConnection)
{
    // Each case frames the body "hello": a chunk-size line or a Content-Length value as the
    // server writes it. A malformed one fails the call and the connection is not used again.
    const struct {
        // Picks chunk-size framing or Content-Length framing; the framing text is appended to it
        // hex-encoded.
        const char *prefix;
        const char *framing;
        bool ok;
    } cases[] = {
        {"/chunk-size/", "5", true},
        {"/chunk-size/", "005;name=value", true},
        {"/chunk-size/", "5 \t; name = \"v\"", true},
        {"/chunk-size/", "0x5", false},
        {"/chunk-size/", "5zz", false},
        {"/chunk-size/", "", false},
        {"/chunk-size/", ";name", false},
        {"/chunk-size/", "5 5", false},
        {"/content-length/", "5", true},
        {"/content-length/", "  5 ", true},
        {"/content-length/", "5, 5", true},
        {"/content-length/", "abc", false},
        {"/content-length/", "5abc", false},
        {"/content-length/", "", false},
        {"/content-length/", "+5", false},
        {"/content-length/", "5, x", false},
    };
    // Accepted forms include leading zeros, a chunk extension after blanks and tabs, blanks around
    // a length, and an equal length repeated in a list. Refused ones include a 0x prefix, trailing
    // letters, an empty value, a plus sign, a second number after a blank, and a non-number in a
    // list.
    for (const auto &c : cases) {
        // The framing travels hex-encoded so that blanks, tabs, quotes and semicolons survive the
        // URL, and the server turns it back with bytes.fromhex. An empty framing gives an empty
        // suffix, and so an empty size line or value.
        const std::string path = c.prefix + testsupport::toHex(std::string(c.framing));
        SCOPED_TRACE(std::string(c.prefix) + "\"" + c.framing + "\"");
        HttpObject one;
        RecordingLog caseLog;
        // Taken for each case, so the difference below counts only this case's connections.
        const int before = accepted();
        EXPECT_EQ(one.request("GET", url(path), caseLog), c.ok);
        if (c.ok) {
            EXPECT_EQ(one.text(), "hello");
        } else {
            EXPECT_TRUE(caseLog.hasError(std::string(c.prefix) == "/chunk-size/" ? "Failed to get next chunk size."
                                                                                : "Invalid Content-Length."));
            // The failed call keeps no partial body, even though hello arrived after the bad
            // framing.
            EXPECT_EQ(one.text(), "");
        }
        // The next request goes on the same connection only after a well-framed answer.
        ASSERT_TRUE(one.request("GET", url("/file"), caseLog));
        // Worked count: before includes its own connection. A good answer leaves one connection
        // serving both requests, plus the closing count, giving 2. A refused one forces /file onto
        // a new connection, giving 3.
        EXPECT_EQ(accepted() - before, c.ok ? 2 : 3);
    }
}

TEST_F(ResponseFramingTest, InterimAnswersBeforeTheFinalOneAreSkipped)
{
    ASSERT_TRUE(http.request("GET", url("/interim"), log));
    // The server writes 102, 103 with a Link field, and 100 ahead of 201 in one send, so a 201
    // status shows that all three heads were read past rather than taken as the final answer.
    EXPECT_EQ(http.status(), 201u);
    EXPECT_EQ(http.text(), "final");
}

TEST_F(ResponseFramingTest, ChunkedTrailersAreReadAndTheConnectionStaysUsable)
{
    const int before = accepted();
    ASSERT_TRUE(http.request("GET", url("/trailer"), log));
    EXPECT_EQ(http.text(), "hello world");
    // The second answer only parses on the kept connection if X-Sum, X-Other and the blank line
    // after them were consumed; otherwise those bytes would stand where the next status line
    // should be.
    ASSERT_TRUE(http.request("GET", url("/trailer"), log));
    EXPECT_EQ(http.text(), "hello world");
    // One connection served both requests; the other new one is the count asked before.
    EXPECT_EQ(accepted() - before, 2);
    // A separate object keeps the failed connection away from http. The fault is the trailer line
    // without a colon, which follows a correctly framed body.
    HttpObject bad;
    EXPECT_FALSE(bad.request("GET", url("/trailer-bad"), log));
    EXPECT_TRUE(log.hasError("chunk response error 4"));
}

TEST_F(ResponseFramingTest, BytesLeftAfterAnAnswerCloseTheConnection)
{
    // A HEAD answer carrying a body: the next request must not read that body as its answer.
    ASSERT_TRUE(http.request("HEAD", url("/head-body"), log));
    EXPECT_EQ(http.status(), 200u);
    // The server wrote hello after the HEAD head. Had the connection been kept and read on, the
    // /file request would meet those five bytes where its status line should be.
    ASSERT_TRUE(http.request("GET", url("/file"), log));
    EXPECT_EQ(http.text().substr(0, 10), "file body ");
    // More bytes than the Content-Length announced: they never become the next answer.
    ASSERT_TRUE(http.request("GET", url("/extra-bytes"), log));
    EXPECT_EQ(http.text(), "ok");
    // A whole second answer with the body evil followed ok. Had those bytes stayed buffered, this
    // request would return evil instead of hello.
    ASSERT_TRUE(http.request("GET", url("/cl-same-twice"), log));
    EXPECT_EQ(http.text(), "hello");
}

TEST_F(ResponseFramingTest, TheSizeLimitHoldsForABodyEndedByClose)
{
    // 10,000,000 is below the 16,777,216 bytes (16 MiB) sent next. With no length given, the limit
    // can only be enforced while reading until the close.
    http->options.MaxResponseSize = 10000000;
    EXPECT_FALSE(http.request("GET", url("/until-close/16777216"), log));
    EXPECT_TRUE(log.hasError("Response body larger than MaxResponseSize property set by application."));
    // Whatever was kept before the refusal stays within the limit.
    EXPECT_LE(http.body.getSize(), 10000000u);
    // The same object, with the limit still set, reads a 5000-byte body ended by close, so the
    // earlier failure left it usable.
    ASSERT_TRUE(http.request("GET", url("/until-close/5000"), log));
    EXPECT_EQ(http.body.getSize(), 5000u);
}

TEST_F(ResponseFramingTest, InflatingStopsAtTheSizeLimit)
{
    // 64 MiB of zeros in about 64 KB of gzip.
    http->options.MaxResponseSize = 10000000;
    // 64 MiB inflates to 67,108,864 bytes, far past the 10,000,000 limit, so inflating has to stop
    // partway through the stream.
    EXPECT_FALSE(http.request("GET", url("/bomb/64"), log));
    EXPECT_TRUE(log.hasError("The uncompressed data is larger than the size limit."));
    EXPECT_LE(http.body.getSize(), 10000000u);
    // Without a limit of the application's, the built-in ceiling (256 MiB) holds.
    HttpObject unlimited;
    // 300 MiB is past the 256 MiB ceiling. The bound checked here is only the size the server
    // compressed.
    EXPECT_FALSE(unlimited.request("GET", url("/bomb/300"), log));
    EXPECT_LE(unlimited.body.getSize(), 300u << 20);
    // Below the limits a large body still inflates whole.
    HttpObject large;
    // 16 MiB is 16,777,216 bytes. That is over the limit set on http, but this fresh object has no
    // limit set, and the size is under the ceiling.
    ASSERT_TRUE(large.request("GET", url("/bomb/16"), log));
    ASSERT_EQ(large.body.getSize(), 16u << 20);
    const unsigned char *b = large.body.getData();
    // Every byte is checked to be zero, so an inflate that reached the right size with wrong
    // content would still fail.
    EXPECT_TRUE(std::all_of(b, b + large.body.getSize(), [](unsigned char c) { return c == 0; }));
}

// Records the names and values of the information events.
class InfoEvents : public ProgressEvent {
public:
    // Copies each name and value into std::string as it arrives and keeps the events in arrival
    // order.
    void InfoNotice(const char *name, const char *value) override { infos.emplace_back(name, value); }
    bool has(const std::string &name, const std::string &value = "") const
    {
        // An empty value matches any value for that name, so has(name) only asks whether the event
        // came at all.
        return std::any_of(infos.begin(), infos.end(), [&](const auto &i) {
            return i.first == name && (value.empty() || i.second == value);
        });
    }
    std::string valueOf(const std::string &name) const
    {
        // Returns the first match. The (none) result for an absent name makes a failing EXPECT_EQ
        // show the absence plainly.
        for (const auto &i : infos)
            if (i.first == name)
                return i.second;
        return "(none)";
    }
    std::vector<std::pair<std::string, std::string>> infos;
};

TEST_F(ResponseFramingTest, ReadingEventsReachTheProgressSink)
{
    InfoEvents events;
    // /gzip-chunked sends one chunk holding the whole gzip stream, then a zero chunk, with
    // Connection: close, so each reading stage has its own event to check.
    ASSERT_TRUE(http.request("GET", url("/gzip-chunked"), log, "", "", false, false, &events));
    EXPECT_EQ(http.text().substr(0, 10), "gzip text ");
    // rfind starting at 0 can only match at position 0, so this is a starts-with check on the
    // recorded head.
    EXPECT_EQ(events.valueOf("ResponseHeader").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(events.has("HttpInfo", "Reading chunked response."));
    EXPECT_TRUE(events.has("ChunkSize"));
    EXPECT_TRUE(events.has("ChunkSize", "0"));
    EXPECT_TRUE(events.has("HttpInfo", "Connection:close header is present (or proxy-connection:close header)"));
    EXPECT_TRUE(events.has("HttpInfo", "UnGzipping response data"));
    // gzip text repeated 500 times is 10 × 500 = 5000 bytes.
    EXPECT_EQ(events.valueOf("UnGzippedLength"), "5000");

    InfoEvents plain;
    ASSERT_TRUE(http.request("GET", url("/file"), log, "", "", false, false, &plain));
    // /file is file body repeated 1000 times, so 10 × 1000 = 10000 bytes framed by Content-Length.
    EXPECT_EQ(plain.valueOf("ResponseContentLength"), "10000");
}

TEST_F(ResponseFramingTest, StreamResponseBodyPathTakesTheBody)
{
    testsupport::TempDir dir("streamed");
    const std::string path = dir.path() + "/body.bin";
    // Set once on http, so both requests below write to the same path.
    http->options.StreamResponseBodyPath.setString(path.c_str());
    ASSERT_TRUE(http.request("GET", url("/file"), log));
    // With the option set, the in-memory body stays empty and the bytes go only to the file.
    EXPECT_EQ(http.body.getSize(), 0u);
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    std::string want;
    for (int i = 0; i < 1000; ++i)
        want += "file body ";
    EXPECT_EQ(got.str(), want);
    // A gzip body lands in the file decoded.
    ASSERT_TRUE(http.request("GET", url("/gzip-chunked"), log));
    std::ifstream again(path, std::ios::binary);
    std::stringstream decoded;
    decoded << again.rdbuf();
    // The decoded text is 5000 bytes against the 10000 written before, so this size also shows the
    // file was replaced rather than appended to.
    EXPECT_EQ(decoded.str().size(), 5000u);
    EXPECT_EQ(decoded.str().substr(0, 10), "gzip text ");
}

} // namespace

// The authentication events go to the sink too, against the scripted server's Digest and
// Basic challenges.
class AuthEventsTest : public httptest::ScriptedServerSuite {};

TEST_F(AuthEventsTest, DigestAndBasicChallengesAreAnnounced)
{
    HttpObject http;
    RecordingLog log;
    // Credentials are set before either request, so both challenges can be answered with them.
    http.login("user", "secret");
    InfoEvents digest;
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
    ASSERT_TRUE(http.request("GET", base + "/digest", log, "", "", false, false, &digest));
    EXPECT_TRUE(digest.has("HttpAuth", "Starting Digest Authentication"));
    InfoEvents basic;
    // Only the announcement is checked for Basic; the call's result is left unchecked, unlike the
    // Digest request above.
    http.request("GET", base + "/basic", log, "", "", false, false, &basic);
    EXPECT_TRUE(basic.has("HttpAuth", "Server requests Basic Authentication"));
}

