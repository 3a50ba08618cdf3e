/*
 * Checks how HttpResponseHeader parses a raw response header: the status line, the fields, folded
 * continuation lines, Content-Length handling and the error text each rejection logs. Each case
 * loads a fresh header and log, then reads the result back through the getters. A failed load is
 * therefore also checked for the partial state it leaves, such as a status code read before the
 * failure. Field lookups ignore case, repeated fields stay separate entries in order, and a copy
 * made with copyFrom is unaffected when its source is cleared.
 */
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/http/HttpCookie.h"
#include "lib/http/HttpResponseHeader.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

TEST(HttpResponseHeaderTest, StatusLinesAndContentLength)
{
    // One row per input: the expected load result, status, reason text, whether a length is
    // present and its value, the stored field count, and the error the log must hold, or nullptr
    // when it must hold none.
    struct Case {
        const char *text;
        bool ok;
        uint32_t status;
        const char *reason;
        bool hasLength;
        int64_t length;
        int32_t fields;
        const char *error;
    };
    const char *const badCode = "No valid integer status code found in HTTP response.";
    // Rejected loads still leave what was parsed. For "HTTP/1.1 204" the code 204 is kept though
    // the missing reason fails the line. For lengths 5 and 10 the first value 5 stays while no
    // field is counted. Bare LF line ends, lower-case names and extra spaces after the colon are
    // accepted, an over-long length clamps to INT64_MAX, and of "500  Internal  Server Error "
    // only the outer spaces are dropped.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", true, 200, "OK", true, 12, 1, nullptr},
        {"HTTP/1.1 204\r\n\r\n", false, 204, "", false, 0, 0, "HTTP response header invalid (1)"},
        {"http/1.1 200 OK\r\n\r\n", false, 0, "", false, 0, 0, "Expected HTTP response start line to begin with \"HTTP\""},
        {"HTTP/1.1 abc OK\r\n\r\n", false, 0, "", false, 0, 0, badCode},
        {"HTTP/1.1 200 OK", false, 200, "", false, 0, 0, "HTTP response header invalid (2)"},
        // Exactly three digits: a longer number would wrap, a shorter or lettered one read short.
        {"HTTP/1.1 4294967496 OK\r\n\r\n", false, 0, "", false, 0, 0, badCode},
        {"HTTP/1.1 2x0 OK\r\n\r\n", false, 0, "", false, 0, 0, badCode},
        {"HTTP/1.1 20 OK\r\n\r\n", false, 0, "", false, 0, 0, badCode},
        {"HTTP/1.1 -20 OK\r\n\r\n", false, 0, "", false, 0, 0, badCode},
        // Content-Length fields must agree, in separate fields and within a list.
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\n", false, 200, "OK", true, 5, 0,
         "Conflicting Content-Length values in HTTP response."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5,6\r\n\r\n", false, 200, "OK", true, 5, 0,
         "Conflicting Content-Length values in HTTP response."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\ncontent-length: 5\r\n\r\n", true, 200, "OK", true, 5, 2, nullptr},
        {"HTTP/1.0 404 Not Found\nServer: x\nContent-Length: 3\n\n", true, 404, "Not Found", true, 3, 2, nullptr},
        {"HTTP/1.1 200 OK\r\ncontent-length:   7\r\nX: y\r\n\r\n", true, 200, "OK", true, 7, 2, nullptr},
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\n", true, 200, "OK", false, 0, 1, nullptr},
        // A value that is not decimal digits is kept as -1, which no body read accepts.
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", true, 200, "OK", true, -1, 1, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5abc\r\n\r\n", true, 200, "OK", true, -1, 1, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", true, 200, "OK", true, -1, 1, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", true, 200, "OK", true, -1, 1, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, x\r\n\r\n", true, 200, "OK", true, -1, 2,
         nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", true, 200, "OK", true, INT64_MAX, 1,
         nullptr},
        {"HTTP/1.1 500  Internal  Server Error \r\n\r\n", true, 500, "Internal  Server Error", false, 0, 0, nullptr},
        // A body that happens to hold the field name does not give a length.
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nContent-Length: 99\r\nContent-Length: 99", true, 200, "OK", false, 0, 1,
         nullptr},
    };
    // A new header and log per row keeps one row's fields or errors from leaking into the next.
    for (const Case &c : cases) {
        HttpResponseHeader h;
        RecordingLog log;
        EXPECT_EQ(h.loadResponseHeader(c.text, log), c.ok) << c.text;
        EXPECT_EQ(h.getStatusCode(), c.status) << c.text;
        StringBuffer reason;
        h.getStatusText(reason);
        EXPECT_STREQ(reason.getString(), c.reason) << c.text;
        EXPECT_EQ(h.hasContentLength(), c.hasLength) << c.text;
        EXPECT_EQ(h.getContentLength(), c.length) << c.text;
        EXPECT_EQ(h.numFields(), c.fields) << c.text;
        // A row with an error names one message that must have been logged; a row without one
        // requires that no error at all was logged.
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error)) << c.text;
        } else {
            EXPECT_TRUE(log.errors.empty()) << c.text;
        }
    }
    HttpResponseHeader h;
    LogNull log;
    // A null text is rejected rather than read.
    EXPECT_FALSE(h.loadResponseHeader(nullptr, log));
}

// Only a CR ends the line getStatusLine returns. The same header, reloaded from an LF-only
// response, reports an empty status line, so nothing of the earlier 301 line survives the reload.
TEST(HttpResponseHeaderTest, StatusLineStopsAtTheFirstCr)
{
    HttpResponseHeader h;
    LogNull log;
    ASSERT_TRUE(h.loadResponseHeader("HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n", log));
    StringBuffer line;
    h.getStatusLine(line);
    EXPECT_STREQ(line.getString(), "HTTP/1.1 301 Moved Permanently");
    ASSERT_TRUE(h.loadResponseHeader("HTTP/1.1 200 OK\nA: b\n\n", log));
    line.clear();
    h.getStatusLine(line);
    EXPECT_STREQ(line.getString(), "");
}

TEST(HttpResponseHeaderTest, FoldedAndRepeatedFields)
{
    HttpResponseHeader h;
    LogNull log;
    ASSERT_TRUE(h.loadResponseHeader("HTTP/1.1 401 Unauthorized\r\n"
                                     "WWW-Authenticate: Negotiate\r\n"
                                     "WWW-Authenticate: Digest realm=\"r\",\r\n"
                                     "\tnonce=\"n\"\r\n"
                                     "X-Long: part one\r\n"
                                     "  part two\r\n"
                                     "Set-Cookie: a=1\r\n"
                                     "Set-Cookie: b=2\r\n"
                                     "\r\n",
                                     log));
    // Five entries: both WWW-Authenticate lines, X-Long and both Set-Cookie lines stay separate.
    // Each tab- or space-led line joins the field above it instead of counting as its own.
    EXPECT_EQ(h.numFields(), 5);
    StringBuffer v;
    ASSERT_TRUE(h.getFieldValue("x-long", v));
    // The folded line's break is dropped but its leading spaces are kept, so "part one" plus "
    // part two" leaves two spaces between the parts.
    EXPECT_STREQ(v.getString(), "part one  part two");
    // The pattern ignores case and is tried against every WWW-Authenticate entry, so the second
    // entry's Digest value matches as well as the first entry's Negotiate.
    EXPECT_TRUE(h.fieldMatches("WWW-Authenticate", "digest*"));
    EXPECT_TRUE(h.fieldMatches("WWW-Authenticate", "Negotiate*"));
    EXPECT_FALSE(h.fieldMatches("WWW-Authenticate", "NTLM*"));
    EXPECT_TRUE(h.hasFieldWithValue("www-authenticate", "negotiate"));
    EXPECT_FALSE(h.hasField("Content-Length"));
    StringBuffer name, value;
    // The index is zero-based: 1 is the second stored entry, the folded Digest one, and its
    // continuation tab stays in the value.
    ASSERT_TRUE(h.getFieldAt(1, name, value));
    EXPECT_STREQ(value.getString(), "Digest realm=\"r\",\tnonce=\"n\"");

    ExtPtrArray cookies;
    cookies.setOwnsObjects(true);
    // The given host fills in the domain of a cookie that names none, and cookies come back in
    // field order, so element 1 is b=2.
    ASSERT_TRUE(h.getCookies(cookies, "www.example.com", log));
    ASSERT_EQ(cookies.getSize(), 2);
    EXPECT_STREQ(static_cast<_voCookie *>(cookies.elementAt(1))->name.getString(), "b");
    EXPECT_STREQ(static_cast<_voCookie *>(cookies.elementAt(1))->domain.getString(), "www.example.com");
}

// Of several Proxy-Authenticate entries NTLM wins, then Basic, over Negotiate or an unknown scheme
// such as Kerberos. A single entry comes back with its whole value, parameters included, and a
// header with no such field gives false.
TEST(HttpResponseHeaderTest, ProxyAuthMethodPrefersNtlmThenBasicOverNegotiate)
{
    struct Case {
        const char *fields;
        const char *answer;
    } cases[] = {
        {"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n", "NTLM"},
        {"Proxy-Authenticate: Kerberos\r\nProxy-Authenticate: Basic\r\n", "Basic"},
        {"Proxy-Authenticate: Negotiate\r\n", "Negotiate"},
        {"Proxy-Authenticate: Basic realm=\"proxy\"\r\n", "Basic realm=\"proxy\""},
    };
    for (const Case &c : cases) {
        HttpResponseHeader h;
        LogNull log;
        ASSERT_TRUE(h.loadResponseHeader(("HTTP/1.1 407 Proxy Authentication Required\r\n" + std::string(c.fields) +
                                          "\r\n")
                                             .c_str(),
                                         log));
        StringBuffer method;
        EXPECT_TRUE(h.getProxyAuthMethod(method));
        EXPECT_STREQ(method.getString(), c.answer);
    }
    HttpResponseHeader none;
    StringBuffer method;
    EXPECT_FALSE(none.getProxyAuthMethod(method));
}

TEST(HttpResponseHeaderTest, CopyAndClear)
{
    HttpResponseHeader a, b;
    LogNull log;
    DataBuffer raw;
    raw.appendStr("HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\nContent-Range: bytes 0-4/10\r\n\r\n");
    // loadFromData takes the same header text as raw bytes.
    ASSERT_TRUE(a.loadFromData(raw, log));
    b.copyFrom(a);
    a.clear();
    // Clearing resets the source to status 0 and no fields, while the copy keeps its status,
    // length and fields.
    EXPECT_EQ(a.getStatusCode(), 0u);
    EXPECT_EQ(a.numFields(), 0);
    EXPECT_EQ(b.getStatusCode(), 206u);
    EXPECT_EQ(b.getContentLength(), 5);
    StringBuffer v;
    EXPECT_TRUE(b.getFieldValue("content-range", v));
    EXPECT_STREQ(v.getString(), "bytes 0-4/10");
}

// Response headers captured from servers (python's http.server, lighttpd, tinyproxy),
// each with its expected status and a few fields.
TEST(HttpResponseHeaderTest, CapturedServerResponses)
{
    // Each row names a capture file, its status and length, and one field with its expected value.
    struct Case {
        const char *file;
        uint32_t status;
        int64_t length;
        const char *field;
        const char *value;
    } cases[] = {
        {"python_http_server.txt", 200, 22, "Content-type", "text/plain"},
        {"lighttpd_redirect.txt", 301, 0, "Location", "/dir/"},
        {"tinyproxy_denied.txt", 403, 0, "Content-Type", "text/html"},
    };
    for (const Case &c : cases) {
        const std::string text = testsupport::readFile(std::string(VO_TEST_DATA_DIR) + "/responses/" + c.file);
        // Files are read from the responses folder under VO_TEST_DATA_DIR; an empty read stops the
        // row before anything is parsed.
        ASSERT_FALSE(text.empty()) << c.file;
        HttpResponseHeader h;
        RecordingLog log;
        ASSERT_TRUE(h.loadResponseHeader(text.c_str(), log)) << c.file;
        EXPECT_EQ(h.getStatusCode(), c.status) << c.file;
        EXPECT_EQ(h.getContentLength(), c.length) << c.file;
        StringBuffer v;
        EXPECT_TRUE(h.getFieldValue(c.field, v)) << c.file;
        EXPECT_STREQ(v.getString(), c.value) << c.file;
    }
}
