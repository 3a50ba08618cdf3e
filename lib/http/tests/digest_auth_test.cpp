#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/http/DigestAuth.h"
#include "testsupport/RecordingLog.h"

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// RFC 7616 section 3.9.1.
const char *const kRfcChallengeMd5 = "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
                                     "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                                     "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
const char *const kRfcChallengeSha256 = "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
                                        "algorithm=SHA-256, nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                                        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
const char *const kRfcCnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

std::string answer(const char *challenge, const char *cnonce = kRfcCnonce, const char *password = "Circle of Life")
{
    StringBuffer out;
    LogNull log;
    if (!calcDigestAuthHeaderCnonce("Mufasa", password, "GET", "/dir/index.html", challenge, cnonce, out, log))
        return "<failed>";
    return out.getString();
}

} // namespace

TEST(DigestAuthTest, Rfc7616ExamplesMd5AndSha256)
{
    EXPECT_EQ(answer(kRfcChallengeMd5),
              "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
              "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"/dir/index.html\", algorithm=\"MD5\", "
              "qop=auth, nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
              "response=\"8ca523f5e9506fed4657c9700eebdbec\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    EXPECT_NE(answer(kRfcChallengeSha256).find(
                  "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\""),
              std::string::npos);
}

TEST(DigestAuthTest, Rfc2617ExampleWithTheFieldName)
{
    // RFC 2617 section 3.5, given with its field name and folded as a server sends it.
    const std::string a = answer("WWW-Authenticate: Digest realm=\"testrealm@host.com\",\r\n qop=\"auth,auth-int\",\r\n "
                                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",\r\n "
                                 "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                                 "0a4f113b", "Circle Of Life");
    EXPECT_NE(a.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << a;
    EXPECT_EQ(a.find("algorithm"), std::string::npos) << a;
}

TEST(DigestAuthTest, WithoutQopNoNonceCountOrClientNonceIsSent)
{
    const std::string a = answer("Digest realm=\"r\", nonce=\"abc\"");
    EXPECT_EQ(a.find("qop"), std::string::npos) << a;
    EXPECT_EQ(a.find("nc="), std::string::npos) << a;
    EXPECT_EQ(a.find("cnonce"), std::string::npos) << a;
    // MD5(MD5("Mufasa:r:Circle of Life") ":abc:" MD5("GET:/dir/index.html"))
    EXPECT_NE(a.find("response=\"130acfa761253504e2c813be0fd3bee7\""), std::string::npos) << a;
}

TEST(DigestAuthTest, QopAndAlgorithmChoices)
{
    struct Case {
        const char *challenge;
        bool ok;
        const char *error;
    } cases[] = {
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false, "Unsupported qop for HTTP digest authentication."},
        {"Digest realm=\"r\", nonce=\"n\", qop=AUTH", true, nullptr},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess, qop=auth", true, nullptr},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", false,
         "Unsupported algorithm for HTTP digest authentication."},
        {"Digest realm=\"r\"", false, "No nonce in the HTTP digest challenge."},
    };
    for (const Case &c : cases) {
        StringBuffer out;
        RecordingLog log;
        EXPECT_EQ(calcDigestAuthHeaderCnonce("u", "p", "GET", "/", c.challenge, "0a4f113b", out, log), c.ok)
            << c.challenge;
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error)) << c.challenge;
            EXPECT_TRUE(out.isEmpty());
        }
    }
    // The session form changes HA1, and the algorithm is repeated as the server wrote it.
    const std::string plain = answer("Digest realm=\"r\", nonce=\"n\", algorithm=MD5, qop=auth");
    const std::string sess = answer("Digest realm=\"r\", nonce=\"n\", algorithm=md5-Sess, qop=auth");
    EXPECT_NE(sess.find("algorithm=\"md5-Sess\""), std::string::npos);
    EXPECT_NE(plain.substr(plain.find("response=")), sess.substr(sess.find("response=")));
}

TEST(DigestAuthTest, RandomClientNonceAndUnsafeValues)
{
    StringBuffer a, b;
    LogNull log;
    ASSERT_TRUE(calcDigestAuthHeader("u", "p", "GET", "/", "Digest realm=\"r\", nonce=\"n\", qop=auth", a, log));
    ASSERT_TRUE(calcDigestAuthHeader("u", "p", "GET", "/", "Digest realm=\"r\", nonce=\"n\", qop=auth", b, log));
    EXPECT_FALSE(a.equalsSb(b));
    StringBuffer out;
    EXPECT_FALSE(calcDigestAuthHeader("u\r\nX-Injected: 1", "p", "GET", "/", "Digest nonce=\"n\"", out, log));
    // Quotes in a user name stay inside the quoted string.
    ASSERT_TRUE(calcDigestAuthHeader("a\"b", "p", "GET", "/", "Digest nonce=\"n\"", out, log));
    EXPECT_NE(std::string(out.getString()).find("username=\"a\\\"b\""), std::string::npos);
}

TEST(DigestAuthTest, PasswordNeverReachesTheLog)
{
    StringBuffer out;
    RecordingLog log;
    log.setVerbose(true);
    ASSERT_TRUE(calcDigestAuthHeaderCnonce("Mufasa", "Circle of Life", "GET", "/", kRfcChallengeMd5, kRfcCnonce, out,
                                           log));
    for (const std::string &d : log.data) {
        EXPECT_EQ(d.find("Circle of Life"), std::string::npos);
        EXPECT_EQ(d.find("response="), std::string::npos);
    }
}
