// The HTTP object against the scripted python http.server on 127.0.0.1: the request it writes,
// URL variables, the status rule of binaryRequest, redirects with their Host and the
// application's veto, bodies cut short and the redirect limit, request bodies from bytes,
// gzip and a file, progress events, and NTLM checked with the MS-NLMP worked example.
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/http/ClsHttp.h"
#include "lib/http/tests/HttpObjectTestUtil.h"
#include "lib/http/tests/HttpServerFixture.h"
#include "lib/runtime/ProgressEvent.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

using httptest::HttpObject;
using testsupport::RecordingLog;

class HttpObjectTest : public httptest::ScriptedServerSuite {
protected:
    static std::string url(const std::string &path, const char *host = "127.0.0.1")
    {
        return "http://" + std::string(host) + ":" + std::to_string(server->port()) + path;
    }

    HttpObject http;
    RecordingLog log;
};

// Records the events of one request and can veto redirects.
class Events : public ProgressEvent {
public:
    void InfoNotice(const char *name, const char *value) override { infos.push_back(std::string(name) + "=" + value); }
    void PercentDone(uint32_t percent, bool &abort) override
    {
        last = percent;
        abort = false;
    }
    void RedirectQuery(const char *from, const char *to, bool &abort) override
    {
        redirects.push_back(std::string(from) + " -> " + to);
        abort = veto;
    }
    bool saw(const std::string &prefix) const
    {
        for (const auto &i : infos)
            if (i.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    std::vector<std::string> infos, redirects;
    uint32_t last = 0;
    bool veto = false;
};

TEST_F(HttpObjectTest, APostCarriesTheFieldsTheObjectAddsAndTheBody)
{
    XString agent;
    agent.setFromUtf8("dispatchery-test/1");
    http->put_UserAgent(agent);
    ASSERT_TRUE(http.request("POST", url("/echo-headers"), log, "DER bytes", "application/timestamp-query"));
    const std::string echoed = http.text();
    const std::string port = std::to_string(server->port());
    for (const std::string &want : std::vector<std::string>{"POST /echo-headers HTTP/1.1\r\n", "Host: 127.0.0.1:" + port + "\n", "Accept-Encoding: gzip\n",
          "User-Agent: dispatchery-test/1\n", "Content-Type: application/timestamp-query\n", "Content-Length: 9\n",
          "Accept: */*\n"})
        EXPECT_NE(echoed.find(want), std::string::npos) << want << "\n" << echoed;
    EXPECT_EQ(echoed.substr(echoed.size() - 9), "DER bytes");
    EXPECT_EQ(http.status(), 200u);
    EXPECT_EQ(std::string(http->lastResult.lastRequestHeader.getString()).rfind("POST /echo-headers HTTP/1.1\r\n", 0),
              0u);
    EXPECT_TRUE(log.hasContext("fullRequest"));
    EXPECT_TRUE(log.hasData("success=True"));
}

TEST_F(HttpObjectTest, UrlVariablesComeFromTheObject)
{
    http->urlVars.hashInsertString("port", std::to_string(server->port()).c_str());
    http->urlVars.hashInsertString("n", "17");
    ASSERT_TRUE(http.request("GET", "http://127.0.0.1:{$port}/len/{$n}", log));
    EXPECT_EQ(http.body.getSize(), 17u);
}

TEST_F(HttpObjectTest, AnErrorStatusIsFalseButStaysReadable)
{
    EXPECT_FALSE(http.request("GET", url("/nothing-here"), log));
    EXPECT_EQ(http.status(), 404u);
    EXPECT_TRUE(log.hasData("responseStatus=404"));
    EXPECT_TRUE(log.hasError("Failed."));

    // Into the object's own result, too.
    XString v, u, ct;
    v.setFromUtf8("GET");
    u.setFromUtf8(url("/len/3").c_str());
    DataBuffer none, out;
    ASSERT_TRUE(http->binaryRequest(v, u, nullptr, none, ct, false, false, http->lastResult, out, nullptr, log));
    EXPECT_EQ(http.status(), 200u);
}

TEST_F(HttpObjectTest, RedirectsAreFollowedWithTheHostOfTheNewTarget)
{
    ASSERT_TRUE(http.request("GET", url("/302"), log));
    EXPECT_TRUE(http->lastResult.wasRedirected);
    EXPECT_EQ(http.text(), "a");
    EXPECT_EQ(std::string(http->lastResult.finalRedirectUrl.getString()), url("/len/1"));

    ASSERT_TRUE(http.request("GET", url("/redir-to-localhost/echo-headers"), log));
    EXPECT_NE(http.text().find("Host: localhost:" + std::to_string(server->port()) + "\n"), std::string::npos)
        << http.text();
}

TEST_F(HttpObjectTest, ACutShortBodyOrTheTenthRedirectIsAFailureWhateverTheStatus)
{
    EXPECT_FALSE(http.request("GET", url("/short"), log));
    EXPECT_TRUE(log.hasData("responseStatusCode=200"));
    EXPECT_FALSE(http.request("GET", url("/chunk-cut"), log));
    EXPECT_FALSE(http.request("GET", url("/redir/307/10"), log));
    EXPECT_TRUE(http->lastResult.redirectFailed);
    ASSERT_TRUE(http.request("GET", url("/redir/307/9"), log));
}

TEST_F(HttpObjectTest, BodiesFromBytesWithMd5OrGzipAndFromAFile)
{
    ASSERT_TRUE(http.request("POST", url("/echo-headers"), log, "abc", "text/plain", true, false));
    // MD5("abc") in base64.
    EXPECT_NE(http.text().find("Content-MD5: kAFQmDzST7DWlj99KOF/cg==\n"), std::string::npos) << http.text();

    const std::string plain(5000, 'z');
    ASSERT_TRUE(http.request("POST", url("/echo-headers"), log, plain, "text/plain", false, true));
    const std::string echoed = http.text();
    EXPECT_NE(echoed.find("Content-Encoding: gzip\n"), std::string::npos);
    const size_t bodyAt = echoed.find("\n\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(echoed.substr(bodyAt + 2, 2), "\x1f\x8b");
    EXPECT_LT(echoed.size() - bodyAt, plain.size());

    testsupport::TempDir dir("httpbody");
    const std::string path = dir.path() + "/body.bin";
    std::ofstream(path, std::ios::binary) << "from a file";
    XString file;
    file.setFromUtf8(path.c_str());
    ASSERT_TRUE(http.request("POST", url("/echo"), log, "", "application/octet-stream", false, false, nullptr, &file));
    EXPECT_EQ(http.text(), "from a file");
}

TEST_F(HttpObjectTest, ProgressEventsAndARedirectVeto)
{
    Events events;
    ASSERT_TRUE(http.request("GET", url("/302"), log, "", "", false, false, &events));
    EXPECT_TRUE(events.saw("HttpRequestBegin=GET,/302"));
    EXPECT_TRUE(events.saw("HttpRedirect=/len/1"));
    ASSERT_EQ(events.redirects.size(), 1u);
    EXPECT_EQ(events.redirects[0], url("/302") + " -> " + url("/len/1"));
    EXPECT_EQ(events.last, 100u);

    Events veto;
    veto.veto = true;
    EXPECT_FALSE(http.request("GET", url("/302"), log, "", "", false, false, &veto));
    EXPECT_TRUE(log.hasError("Redirect aborted by application callback."));
    EXPECT_TRUE(http->lastResult.redirectFailed);
}

TEST_F(HttpObjectTest, NtlmTakesANegotiateAndAnAuthenticateLeg)
{
    http.login("User", "Password");
    http->options.LoginDomain.setFromUtf8("Domain");
    ASSERT_TRUE(http.request("POST", url("/ntlm"), log, "payload", "text/plain"));
    // First with the body, then the negotiate leg without one, then the proof with the body;
    // the server checked the NTLMv2 proof against the worked example's key.
    EXPECT_EQ(http.text(), "valid POST:0:7:7 POST:1:0:0 POST:3:7:7");

    HttpObject wrong;
    wrong.login("User", "wrong");
    wrong->options.LoginDomain.setFromUtf8("Domain");
    EXPECT_FALSE(wrong.request("GET", url("/ntlm"), log));
    EXPECT_EQ(wrong.status(), 401u);
}

} // namespace

namespace {

// Credentials meant for an HTTPS origin never follow a redirect down to plain HTTP.
TEST(HttpObjectRedirectTest, CredentialsStayBehindWhenARedirectLeavesHttps)
{
    httptest::ScriptedHttpServer secure(true), plain;
    ASSERT_TRUE(secure.ready() && plain.ready());
    const std::string down = "https://127.0.0.1:" + std::to_string(secure.port()) +
                             "/redir-abs?u=http://127.0.0.1:" + std::to_string(plain.port()) + "/echo-auth";
    const std::string same = "https://127.0.0.1:" + std::to_string(secure.port()) + "/redir-same-host";
    enum Kind { kBearer, kBasic, kField };
    for (Kind kind : {kBearer, kBasic, kField}) {
        for (const std::string &target : {same, down}) {
            HttpObject http;
            http->RequireSslCertVerify = false; // a throw-away self-signed certificate
            if (kind == kBearer) {
                http->options.AuthToken.setFromUtf8("t0ken");
            } else if (kind == kBasic) {
                http.login("user", "secret");
                http->options.AuthMethod.setString("basic");
            } else {
                LogNull quiet;
                http->options.defaultHeader.addMimeField("Authorization", "Custom s3cret", false, quiet);
            }
            RecordingLog log;
            ASSERT_TRUE(http.request("GET", target, log)) << kind << " " << target;
            EXPECT_TRUE(http->lastResult.wasRedirected);
            const char *sent = kind == kBearer ? "Bearer t0ken" : kind == kBasic ? "Basic dXNlcjpzZWNyZXQ=" : "Custom s3cret";
            EXPECT_EQ(http.text(), target == same ? sent : "none") << kind << " " << target;
        }
    }
}

} // namespace
