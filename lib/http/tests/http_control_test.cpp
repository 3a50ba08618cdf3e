#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/http/HttpControl.h"
#include "testsupport/RecordingLog.h"

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

TEST(HttpControlTest, Defaults)
{
    HttpControl c;
    LogNull log;
    StringBuffer fields;
    c.defaultHeader.getMimeHeader(fields, nullptr, 65001, false, log);
    EXPECT_STREQ(fields.getString(), "Accept: */*");
    EXPECT_EQ(c.ReadTimeoutMs, 60000u);
    EXPECT_EQ(c.MaxResponseSize, 0u);
    EXPECT_EQ(c.UnavailableRetryWaitMs, 2000u);
    EXPECT_EQ(c.MaxUrlLen, 2000u);
    EXPECT_TRUE(c.AllowGzip && c.FollowRedirects && c.SendCookies && c.SaveCookies && c.AllowHeaderFolding &&
                c.PercentDoneOnReceive && c.AddHostHeader);
    EXPECT_FALSE(c.proxyTunnel || c.encodeQueryStrict);
    EXPECT_TRUE(c.RedirectVerb.isEmpty());
    EXPECT_EQ(c.cacheSettings.values[3], 525600u);
}

TEST(HttpControlTest, PasswordIsKeptEncryptedAndNeverLogged)
{
    HttpControl c;
    RecordingLog log;
    XString pw;
    pw.setFromUtf8("pa55word!");
    c.setPassword(pw, log);
    c.Login.setFromUtf8("alice");
    XString back;
    c.getPassword(back, log);
    EXPECT_STREQ(back.getUtf8(), "pa55word!");
    c.logOptions(log);
    EXPECT_TRUE(log.hasContext("HttpOptions"));
    EXPECT_TRUE(log.hasData("Login=alice"));
    for (const std::string &d : log.data)
        EXPECT_EQ(d.find("pa55word"), std::string::npos) << d;
}

TEST(HttpControlTest, BasicAuthLine)
{
    struct Case {
        const char *method;
        bool tls;
        bool written;
    } cases[] = {{"", true, true}, {"", false, false}, {"basic", false, true}, {"Basic", true, false},
                 {"negotiate", true, false}};
    for (const Case &c : cases) {
        HttpControl o;
        LogNull log;
        o.Login.setFromUtf8("Aladdin");
        o.setPasswordText("open sesame", log);
        o.AuthMethod.setString(c.method);
        StringBuffer out;
        EXPECT_EQ(o.addBasicAuthHeader(c.tls, nullptr, out, log, nullptr), c.written) << c.method << c.tls;
        if (c.written) {
            EXPECT_STREQ(out.getString(), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
        }
    }
}
