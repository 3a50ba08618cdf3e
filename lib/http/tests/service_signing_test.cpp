/*
 * Checks the request signing helpers: the canonical query builder, the URI encoder, and
 * addServiceSignature. addServiceSignature picks a signer from the host and writes that signer's
 * header lines into the given text. The signer's input is read back from the recording log, and a
 * pinned time makes the Date text predictable.
 */
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/ServiceSigning.h"
#include "lib/runtime/IoParams.h"
#include "testsupport/RecordingLog.h"

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// Runs the canonicaliser with a null log and returns the result as a std::string, so it can be
// compared directly.
std::string canonical(const char *query)
{
    StringBuffer out;
    LogNull log;
    buildAwsCanonicalQueryParams(query, out, log);
    return out.getString();
}

std::string uriEncode(const char *text)
{
    StringBuffer out;
    awsUriEncode(text, out);
    return out.getString();
}

// A fixed time for the signer. The day of week is set by hand because the expected Date text
// begins with the day name.
VorlaneSysTime fixedTime()
{
    VorlaneSysTime t;
    t.m_year = 2015;
    t.m_month = 8;
    t.m_day = 30;
    t.m_dayOfWeek = 0;
    t.m_hour = 12;
    t.m_minute = 36;
    t.m_second = 0;
    return t;
}

} // namespace

TEST(ServiceSigningTest, CanonicalQueryStrings)
{
    // Cases after the rules of AWS Signature Version 4: sorted by name and value, RFC 3986
    // encoding with %20, bare names given "=".
    struct Case {
        const char *query;
        const char *canonical;
    } cases[] = {
        {"b=2&a=1", "a=1&b=2"},
        {"c d=x y", "c%20d=x%20y"},
        {"flag", "flag="},
        {"Param2=value2&Param1=value1", "Param1=value1&Param2=value2"},
        {"Param1=value2&Param1=Value1", "Param1=Value1&Param1=value2"},
        {"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZab"
         "cdefghijklmnopqrstuvwxyz",
         "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZab"
         "cdefghijklmnopqrstuvwxyz"},
        {"\xe1\x88\xb4=bar", "%E1%88%B4=bar"},
        {"Action=ListUsers&Version=2010-05-08", "Action=ListUsers&Version=2010-05-08"},
        {"v=a+b%2fc", "v=a%20b%2Fc"},
        {"", ""},
    };
    // Names are sorted, and equal names are ordered by value in byte order, so "Value1" comes
    // before "value2". A plus becomes %20, existing escapes come out in upper case, and each byte
    // of a multi-byte character becomes its own %XX.
    for (const Case &c : cases)
        EXPECT_EQ(canonical(c.query), c.canonical) << c.query;
    // Slash, space and "!" are escaped. An existing percent sign is kept and the two characters
    // after it are upper-cased, even the non-hex "zz".
    EXPECT_EQ(uriEncode("a/b c%2f%zz!"), "a%2Fb%20c%2F%ZZ%21");
}

TEST(ServiceSigningTest, AmazonPayWithoutKeyFailsAndOtherHostsAreNotSigned)
{
    HttpControl options;
    MimeHeader header;
    DataBuffer body;
    StringBuffer text;
    RecordingLog log;
    _voHttpRequest req;
    // With no private key set, the payment API host fails and logs an error.
    EXPECT_FALSE(addServiceSignature(req, header, body, "POST", "/v2/checkoutSessions", "pay-api.amazon.com", options,
                                     StringBuffer(""), text, log));
    EXPECT_TRUE(log.hasError("No private key set via SetAuthPrivateKey for the Amazon Pay authorization signature."));
    // A host that no signer handles returns false and writes nothing into the text.
    EXPECT_FALSE(addServiceSignature(req, header, body, "GET", "/", "www.example.com", options, StringBuffer(""), text,
                                     log));
    EXPECT_TRUE(text.isEmpty());
}

TEST(ServiceSigningTest, DuoSecuritySignatureAndPing)
{
    HttpControl options;
    LogNull log;
    options.Login.setFromUtf8("DIWJ8X6AEYOR5OMC6TQ1");
    options.setPasswordText("Zh8kMpKr4tiwHyuOSs6SD4dDlILu4PMvi6jZB5Tm", log);
    _voHttpRequest req;
    req.verb.setString("POST");
    req.setRequestPath("/accounts/v1/account/list");
    req.data.addParam("realname", "First Last");
    req.data.addParam("username", "root");
    MimeHeader header;
    DataBuffer body;
    StringBuffer text;
    RecordingLog rec;
    const VorlaneSysTime t = fixedTime();
    // Passing the pinned time fixes both the signed Date and the logged hmacData.
    ASSERT_TRUE(addServiceSignature(req, header, body, "POST", "/accounts/v1/account/list", "api-xxxxxxxx.duosecurity.com",
                                    options, StringBuffer(""), text, rec, &t));
    // The string to sign holds the Date, verb, host, path and form parameters, one per line, with
    // the parameters sorted and their spaces encoded as %20.
    EXPECT_TRUE(rec.hasData("hmacData=Sun, 30 Aug 2015 12:36:00 GMT\nPOST\napi-xxxxxxxx.duosecurity.com\n"
                            "/accounts/v1/account/list\nrealname=First%20Last&username=root"));
    const std::string s = text.getString();
    // rfind at position 0 checks that the text starts with the Date line directly followed by the
    // Basic Authorization line.
    EXPECT_EQ(s.rfind("Date: Sun, 30 Aug 2015 12:36:00 GMT\r\nAuthorization: Basic ", 0), 0u) << s;

    // A ping needs no signature: no Date and no Authorization from the signer.
    StringBuffer ping;
    ASSERT_TRUE(addServiceSignature(req, header, body, "GET", "/auth/v2/ping", "api-xxxxxxxx.duosecurity.com", options,
                                    StringBuffer(""), ping, rec));
    EXPECT_TRUE(ping.isEmpty());
    // Through the header generator as well.
    _voHttpRequest pingReq;
    pingReq.setRequestPath("/auth/v2/ping");
    StringBuffer start, target, hdr;
    int32_t type = 0;
    _voIoParams io(nullptr);
    // With no signature to add, the generator writes only the Host line and the blank line that
    // ends the header.
    ASSERT_TRUE(pingReq.generateRequestHeader(false, "api-xxxxxxxx.duosecurity.com", 443, true, nullptr, options,
                                              nullptr, start, target, hdr, type, log, io));
    EXPECT_EQ(std::string(hdr.getString()), "Host: api-xxxxxxxx.duosecurity.com\r\n\r\n");
}
