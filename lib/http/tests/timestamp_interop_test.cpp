// Time-stamp tokens fetched over HTTP: a python http.server on 127.0.0.1 plays the authority,
// answering each posted request with `openssl ts -reply`, or with a reply made for another
// request, a rejection, an error status, or a Basic-login challenge.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/http/TimestampHttpClient.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/TimestampRequest.h"
#include "lib/pki/TimestampToken.h"
#include "lib/pki/tests/TsaFixture.h"
#include "lib/text/ClsJson.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// The script accepts only posts typed application/timestamp-query and answers anything else with
// 415. It returns 404 for /missing, and 401 with a challenge for /basic without the expected Basic
// login. It serves the canned files for /other and /reject. Any other path has its body saved as
// posted.tsq and gets openssl's reply, or 500 when openssl fails. The server binds port 0 and
// publishes the chosen port by renaming a finished temporary file, so a reader never sees a
// half-written number.
const char kTsaServer[] = R"PY(
import http.server, subprocess, sys, os, base64
workdir, portfile = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def send(self, status, body, fields=()):
        self.send_response(status)
        for f in fields: self.send_header(*f)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers(); self.wfile.write(body)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        if self.headers.get('Content-Type') != 'application/timestamp-query':
            return self.send(415, b'')
        if self.path == '/missing':
            return self.send(404, b'')
        if self.path == '/basic' and self.headers.get('Authorization') != 'Basic ' + base64.b64encode(b'stamper:pw').decode():
            return self.send(401, b'', [('WWW-Authenticate', 'Basic realm="tsa"')])
        if self.path in ('/other', '/reject'):
            with open(os.path.join(workdir, self.path[1:] + '.tsr'), 'rb') as f: return self.send(200, f.read())
        name = os.path.join(workdir, 'posted.tsq')
        with open(name, 'wb') as f: f.write(body)
        out = subprocess.run(['openssl', 'ts', '-reply', '-config', 'tsa.cnf', '-queryfile', name, '-out', '-'],
                             cwd=workdir, capture_output=True)
        self.send(200 if out.returncode == 0 else 500, out.stdout)
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
with open(portfile + '.tmp', 'w') as f: f.write(str(srv.server_address[1]))
os.rename(portfile + '.tmp', portfile)
srv.serve_forever()
)PY";

// A DataBuffer filled with the bytes of a std::string, used for the JSON text and the data to
// stamp.
struct Bytes : DataBuffer {
    explicit Bytes(const std::string &text) { append(text.data(), static_cast<uint32_t>(text.size())); }
};

class TimestampOverHttp : public ::testing::Test {
protected:
    // Runs once for all tests. Without a working directory or python3 the fixture pointer is left
    // null and every test skips. A server that never reports its port leaves s_port at 0, which
    // fails each test in SetUp.
    static void SetUpTestSuite()
    {
        s_tsa = new tsatest::TsaWorkdir();
        if (!s_tsa->setUp() || !haveCommand("python3")) {
            delete s_tsa;
            s_tsa = nullptr;
            return;
        }
        const std::string script = s_tsa->file("server.py");
        writeFile(script, std::string(kTsaServer));
        if (!startServerAwaitingPort({"/usr/bin/python3", script, s_tsa->path(), s_tsa->file("port")},
                                     s_tsa->file("port"), s_pid, s_port))
            s_port = 0;
        // Canned answers: one made for another request, one rejection (a digest openssl refuses).
        DataBuffer other, md5;
        LogNull log;
        // The /other reply answers this separate request rather than the one a test posts, and the
        // md5 request gives the rejection. Their replies are stored as other.tsr and reject.tsr,
        // the files the script serves for those paths.
        createTimestampRequest("sha256", "3q2+7w==", "", true, true, other, log);
        createTimestampRequest("md5", "AAAAAAAAAAAAAAAAAAAAAA==", "", false, false, md5, log);
        writeFile(s_tsa->file("other.tsr"), s_tsa->reply(std::string(reinterpret_cast<const char *>(other.getData()),
                                                                     other.getSize())));
        writeFile(s_tsa->file("reject.tsr"),
                  s_tsa->reply(std::string(reinterpret_cast<const char *>(md5.getData()), md5.getSize())));
    }
    // Stops and reaps the server if one was started, then frees the directory fixture; s_pid is
    // still -1 when none was started.
    static void TearDownTestSuite()
    {
        if (s_pid > 0) {
            ::kill(s_pid, SIGTERM);
            ::waitpid(s_pid, nullptr, 0);
        }
        s_pid = -1;
        delete s_tsa;
        s_tsa = nullptr;
    }
    void SetUp() override
    {
        // A null fixture means setup found a needed tool or directory missing.
        if (s_tsa == nullptr)
            GTEST_SKIP() << "openssl or python3 missing";
        ASSERT_GT(s_port, 0);
        useHttpForTimestamps();
    }

    std::string url(const char *path) const { return "http://127.0.0.1:" + std::to_string(s_port) + path; }

    // Wraps the members in a timestampToken object, loads it as JSON and asks getTimestampToken to
    // stamp the fixed bytes "signature value". A JSON load failure is recorded, but the call still
    // goes ahead.
    bool stamp(const std::string &members, _clsCades &options, DataBuffer &token, RecordingLog &log)
    {
        RefReleaser<ClsJsonObject> json(ClsJsonObject::createNewCls());
        Bytes text("{\"timestampToken\":{" + members + "}}");
        LogNull quiet;
        EXPECT_TRUE(json.p->loadJson(text, quiet));
        return getTimestampToken(*json.p, Bytes("signature value"), options, token, log);
    }
    // Yields the tsaUrl JSON member pointing at the given path on the local server.
    std::string tsaUrl(const char *path) const { return "\"tsaUrl\":\"" + url(path) + "\""; }

    static tsatest::TsaWorkdir *s_tsa;
    static pid_t s_pid;
    static int s_port;
};

// -1 and 0 mean no server process and no known port.
tsatest::TsaWorkdir *TimestampOverHttp::s_tsa = nullptr;
pid_t TimestampOverHttp::s_pid = -1;
int TimestampOverHttp::s_port = 0;

TEST_F(TimestampOverHttp, ATokenComesBackVerified)
{
    _clsCades options;
    DataBuffer token;
    RecordingLog log;
    // A nonce, a request for the authority's certificate and a policy OID are all sent, and the
    // default path makes the script run openssl.
    ASSERT_TRUE(stamp(tsaUrl("/tsa") + R"(,"addNonce":true,"requestTsaCert":true,"policyOid":"1.2.3.4.2")", options,
                      token, log));
    // openssl's own verifier agrees that the token answers what we posted.
    writeFile(s_tsa->file("got.tok"), std::string(reinterpret_cast<const char *>(token.getData()), token.getSize()));
    // posted.tsq is the request the script saved for this post, so the verification ties the token
    // to that exact request; run returns the exit status.
    EXPECT_EQ(s_tsa->run("openssl ts -verify -token_in -in got.tok -queryfile posted.tsq -CAfile root.pem"), 0);
}

TEST_F(TimestampOverHttp, WrongRepliesAndErrorStatusesFail)
{
    const struct {
        const char *path;
        const char *error;
    } cases[] = {
        {"/other", "Timestamp server reply does not indicate success."},
        {"/reject", "Timestamp server reply does not indicate success."},
        {"/missing", "The time-stamp request failed."},
        {"/basic", "The time-stamp request failed."},
    };
    // /other and /reject come back with status 200 and a reply that is refused. The 404 and the
    // 401 fail the request itself, and both log the same message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        _clsCades options;
        DataBuffer token;
        RecordingLog log;
        EXPECT_FALSE(stamp(tsaUrl(c.path) + R"(,"addNonce":true,"requestTsaCert":true)", options, token, log));
        EXPECT_TRUE(log.hasError(c.error));
    }
}

TEST_F(TimestampOverHttp, TheCallersClientLogsInForOneRequest)
{
    // The client's options carry the Basic method, while the login comes from the JSON members and
    // applies to this request only.
    HttpTimestampClient *client = HttpTimestampClient::createNew();
    ASSERT_NE(client, nullptr);
    client->options().AuthMethod.setString("basic");
    _clsCades options;
    options.m_tsaHttp = client; // the options take the reference
    DataBuffer token;
    RecordingLog log;
    EXPECT_TRUE(stamp(tsaUrl("/basic") + R"(,"requestTsaCert":true,"tsaUsername":"stamper","tsaPassword":"pw")",
                      options, token, log));
    EXPECT_GT(token.getSize(), 0u);
    // After the request the client's Login is empty again, so the credentials are not kept on the
    // client.
    EXPECT_TRUE(client->options().Login.isEmpty());
    // Without the login members the same client is turned away.
    RecordingLog again;
    // Without tsaUsername and tsaPassword the server's 401 makes the same client fail.
    EXPECT_FALSE(stamp(tsaUrl("/basic") + R"(,"requestTsaCert":true)", options, token, again));
}

} // namespace
