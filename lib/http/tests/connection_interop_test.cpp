// The HTTP connection and its pool against a scripted python http.server on 127.0.0.1:
// body framing (length, chunked, until close), the cut-short and oversize cases, the close
// rules, gzip, and keep-alive reuse counted at the server.
#include "lib/core/LogBase.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpConnectionRc.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpResponseHeader.h"
#include "lib/http/tests/HttpServerFixture.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/NetClock.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/Output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

using httptest::KeepingLog;

// One request's outcome. body is filled even when ok is false, so a partial body can be checked.
struct Reply {
    bool ok = false;
    uint32_t status = 0;
    std::string body;
    // Copied from the connection after the request: true when that request opened a new socket
    // rather than reusing a pooled one.
    bool openedNow = false;
};

// Each test talks to the scripted server through one pool kept for the whole test, so later
// requests can reuse earlier connections.
class ConnectionTest : public httptest::ScriptedServerSuite {
protected:
    // One GET over a pooled connection: open (or reuse), send, read header and body, apply
    // the close rules.
    Reply get(const std::string &path, bool forceNew = false)
    {
        Reply r;
        // forceNew is passed straight to findAddHttpConn. A null result returns a Reply with ok
        // false and status 0.
        HttpConnectionRc *conn = pool.findAddHttpConn("127.0.0.1", server->port(), false, forceNew, options, object, log);
        if (conn == nullptr)
            return r;
        SocketParams params(nullptr);
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        StringBuffer header;
        HttpResponseHeader response;
        DataBuffer body;
        OutputDataBuffer out(body);
        // The steps short-circuit: the first one that fails leaves ok false and skips the rest.
        // status stays whatever loadResponseHeader managed to set, and can be 0 if the header
        // never arrived.
        r.ok = conn->openHttpConnection(options, object, "127.0.0.1", server->port(), false, false, params, log) &&
               conn->sendRequestHeader(StringBuffer(request.c_str()), 5000, object, params, log) &&
               conn->readResponseHeader(options, nullptr, header, params, log) &&
               response.loadResponseHeader(header.getString(), log) &&
               conn->readResponseBody(options, response, nullptr, &out, false, params, log);
        r.openedNow = conn->openedNow;
        r.status = response.getStatusCode();
        // Inflating and the close rules run only after a complete read. A failed connection is
        // left as it is, which is why MalformedChunksFail calls removeNonConnected itself.
        if (r.ok) {
            r.ok = conn->checkUngzipResponse(options, body, response, nullptr, log);
            conn->checkCloseConnection(false, options, response, nullptr, log);
        }
        // The body is copied before the reference is dropped, even on failure, so a cut-short read
        // still shows what arrived.
        r.body.assign(reinterpret_cast<const char *>(body.getData()), body.getSize());
        // Only the caller's reference is released. The pool keeps the connection for the next get.
        conn->decRefCount();
        return r;
    }
    // Asks the server, through /count, how many connections it has accepted, and returns that
    // count or -1 if the request failed.
    int acceptedAtServer()
    {
        // A separate pool forces a new connection, so the count request never reuses, and never
        // disturbs, the test pool's connection.
        HttpConnPool fresh;
        HttpConnectionRc *conn = fresh.findAddHttpConn("127.0.0.1", server->port(), false, false, options, object, log);
        SocketParams params(nullptr);
        StringBuffer header;
        HttpResponseHeader response;
        DataBuffer body;
        OutputDataBuffer out(body);
        const bool ok =
            conn->openHttpConnection(options, object, "127.0.0.1", server->port(), false, false, params, log) &&
            conn->sendRequestHeader(StringBuffer("GET /count HTTP/1.1\r\nHost: x\r\n\r\n"), 5000, object, params,
                                    log) &&
            conn->readResponseHeader(options, nullptr, header, params, log) &&
            response.loadResponseHeader(header.getString(), log) &&
            conn->readResponseBody(options, response, nullptr, &out, false, params, log);
        conn->decRefCount();
        // std::stoi throws if the body is not a number. A successful read of anything else ends
        // the test with an exception.
        return ok ? std::stoi(std::string(reinterpret_cast<const char *>(body.getData()), body.getSize())) : -1;
    }

    HttpControl options;
    _clsTls object;
    HttpConnPool pool;
    KeepingLog log;
};

TEST_F(ConnectionTest, KeepAliveReusesOneConnectionCountedAtTheServer)
{
    // The count already includes the connection that made this request.
    const int before = acceptedAtServer();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 5; ++i) {
        // The first pass asks for /len/0, an empty body. Each request after it must reuse the same
        // socket, which openedNow shows.
        const Reply r = get("/len/" + std::to_string(1000 * i));
        ASSERT_TRUE(r.ok) << i;
        EXPECT_EQ(r.body, std::string(1000 * i, 'a'));
        EXPECT_EQ(r.openedNow, i == 0);
    }
    EXPECT_EQ(pool.numConnections(), 1);
    // The five requests plus this count's own connection.
    EXPECT_EQ(acceptedAtServer(), before + 2);
    EXPECT_TRUE(log.has("HTTP connection succeeded."));
    EXPECT_TRUE(log.has("Using existing connection."));
}

TEST_F(ConnectionTest, ChunkedBodiesWithCaseExtensionsAndALengthAreReadAsChunked)
{
    const Reply r = get("/chunked");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, "0123456789abcdefghijklmnopqrstuvwxyzxyz");
    // The connection is still in step: the next answer on it is whole.
    const Reply next = get("/len/7");
    ASSERT_TRUE(next.ok);
    EXPECT_FALSE(next.openedNow);
    EXPECT_EQ(next.body, "aaaaaaa");
}

TEST_F(ConnectionTest, MalformedChunksFail)
{
    struct Case {
        const char *path;
        const char *error;
    };
    const Case cases[] = {
        {"/chunk-bad-end", "chunk response error 2"},
        {"/chunk-huge", "Failed to get next chunk size."},
        {"/chunk-cut", "Failed to read chunk data."},
    };
    for (const Case &c : cases) {
        // Lines are cleared so each case's message is matched against its own log only.
        log.lines.clear();
        const Reply r = get(c.path);
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_TRUE(log.has(c.error)) << c.path;
        // A failed read is expected to leave the connection marked not connected, so removing
        // those empties the pool for the next case.
        pool.removeNonConnected(log);
        EXPECT_EQ(pool.numConnections(), 0) << c.path;
    }
}

TEST_F(ConnectionTest, MaxResponseSizeRefusesALengthBeforeReadingAndAChunkedBodyAtTheChunkPastIt)
{
    // A body of exactly MaxResponseSize passes. One byte more is refused.
    options.MaxResponseSize = 100;
    EXPECT_TRUE(get("/len/100").ok);
    log.lines.clear();
    EXPECT_FALSE(get("/len/101").ok);
    EXPECT_TRUE(log.has("Response body larger than MaxResponseSize property set by application."));
    log.lines.clear();
    const Reply r = get("/chunk-101");
    EXPECT_FALSE(r.ok);
    // The chunks that fit within the limit are still written to the output before the chunk past
    // it is refused.
    EXPECT_EQ(r.body, std::string(100, 'c'));
    EXPECT_TRUE(log.has("Chunked response is too large."));
}

TEST_F(ConnectionTest, BodiesCutShortFailWhateverTheStatus)
{
    // The server declares more bytes than it sends. The 200 status does not rescue the read.
    const Reply shortBody = get("/short");
    EXPECT_FALSE(shortBody.ok);
    EXPECT_EQ(shortBody.status, 200u);
    EXPECT_TRUE(log.has("Failed to read response body to output."));
    // A body read until close that stalls ends on its time-out: its end is unknown.
    options.ReadTimeoutMs = 1000;
    const Reply stalled = get("/until-stall");
    EXPECT_FALSE(stalled.ok);
    EXPECT_EQ(stalled.body, "partial");
}

TEST_F(ConnectionTest, UntilCloseBodiesAndTheStatusRules)
{
    const Reply untilClose = get("/until-close");
    ASSERT_TRUE(untilClose.ok);
    EXPECT_EQ(untilClose.body, std::string(5000, 'x'));

    // 204 reads no body even with a length; the connection stays usable.
    const Reply noContent = get("/204");
    ASSERT_TRUE(noContent.ok);
    EXPECT_EQ(noContent.status, 204u);
    EXPECT_EQ(noContent.body, "");
    // A 302 without length or "Connection: close" has no body.
    const Reply redirect = get("/302");
    ASSERT_TRUE(redirect.ok);
    EXPECT_EQ(redirect.body, "");
    const Reply after = get("/len/3");
    ASSERT_TRUE(after.ok);
    EXPECT_FALSE(after.openedNow);
    EXPECT_EQ(after.body, "aaa");
    // With "Connection: close" it is read until the server closes, and the connection goes.
    const Reply closing = get("/302-close");
    ASSERT_TRUE(closing.ok);
    EXPECT_EQ(closing.body, "moved");
    // The pool holds only the one connection, so index 0 is the one this request used.
    EXPECT_TRUE(pool.connectionAt(0)->isNotConnected());
}

TEST_F(ConnectionTest, ConnectionCloseClosesAndTheNextRequestOpensAgain)
{
    ASSERT_TRUE(get("/close-after").ok);
    // The message tested covers both header names, but this server sends only one of them.
    EXPECT_TRUE(log.has("Response includes connection:close header (or proxy-connection:close header)"));
    EXPECT_TRUE(pool.connectionAt(0)->isNotConnected());
    const Reply next = get("/len/1");
    ASSERT_TRUE(next.ok);
    // The closed connection is opened again rather than replaced by a failed reuse.
    EXPECT_TRUE(next.openedNow);
}

TEST_F(ConnectionTest, GzipBodiesAreInflated)
{
    const Reply r = get("/gzip");
    ASSERT_TRUE(r.ok);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "hello gzip ";
    EXPECT_EQ(r.body, expected);
}

TEST_F(ConnectionTest, ASlowServerTimesOutWithTheHint)
{
    // The time-out value is repeated in the hint, so the message text checked below must change
    // with it.
    options.ReadTimeoutMs = 300;
    EXPECT_FALSE(get("/slow").ok);
    EXPECT_TRUE(log.has("The server did not respond in 300 milliseconds."));
    HttpConnectionRc *conn = pool.connectionAt(0);
    // readHeaderFailed marks a failure in the header stage specifically, and the connection is
    // also closed.
    EXPECT_TRUE(conn->readHeaderFailed);
    EXPECT_TRUE(conn->isNotConnected());
}

TEST_F(ConnectionTest, AServerThatDropsTheConnectionFailsTheHeaderRead)
{
    EXPECT_FALSE(get("/drop").ok);
    EXPECT_TRUE(pool.connectionAt(0)->readHeaderFailed);
}

TEST_F(ConnectionTest, HeadersAndChunkLinesHaveASizeLimit)
{
    // Both servers keep sending without ever ending the line: the read stops at the limit
    // instead of waiting for the time-out or growing without end.
    options.ReadTimeoutMs = 10000;
    EXPECT_FALSE(get("/endless-header").ok);
    EXPECT_TRUE(log.has("Failed to read response header."));
    EXPECT_FALSE(get("/endless-chunk-line").ok);
    EXPECT_TRUE(log.has("Failed to get next chunk size."));
}

TEST_F(ConnectionTest, RequiredContentTypeComparesTheMediaType)
{
    struct Case {
        const char *required;
        const char *received;
        bool ok;
    };
    // Only the media type is compared, without case or parameters. text/json and application/json
    // count as equal, as do text/xml and application/xml. A +json suffix type or an empty
    // Content-Type fails.
    const Case cases[] = {
        {"application/json", "application/json; charset=utf-8", true},
        {"APPLICATION/JSON; charset=x", "application/json", true},
        {"text/json", "application/json", true},
        {"text/xml", "application/xml", true},
        {"application/json", "application/problem+json", false},
        {"application/json", "text/html", false},
        {"application/json", "", false},
    };
    for (const Case &c : cases) {
        HttpResponseHeader response;
        const std::string text = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.received + "\r\n\r\n";
        ASSERT_TRUE(response.loadResponseHeader(text.c_str(), log));
        options.RequiredContentType.setString(c.required);
        // A fresh, never-opened connection is enough, since the check reads only the options and
        // the parsed header.
        HttpConnectionRc conn;
        EXPECT_EQ(conn.checkRequiredContentType(options, response, nullptr, log), c.ok)
            << c.required << " / " << c.received;
    }
}

TEST_F(ConnectionTest, ResponseBytesReceivedWhileSendingAreUsedFirst)
{
    // The server answered while the request was still going out: the header comes from those
    // bytes and what follows it stays as the start of the body.
    HttpConnectionRc *conn = pool.findAddHttpConn("127.0.0.1", server->port(), false, false, options, object, log);
    SocketParams params(nullptr);
    DataBuffer early;
    // 41 bytes: 38 of header up to the blank line, then "hel". The connection is never opened, so
    // the header must come from these bytes alone.
    early.append("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", 41);
    StringBuffer header;
    ASSERT_TRUE(conn->readResponseHeader(options, &early, header, params, log));
    EXPECT_STREQ(header.getString(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    // The header is cut from the front of early, leaving the 3 body bytes for the body read.
    EXPECT_EQ(early.getSize(), 3u);
    conn->decRefCount();
}

} // namespace
