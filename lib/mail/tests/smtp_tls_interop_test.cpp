// Sends over TLS to python3-aiosmtpd on loopback: implicit TLS (SMTPS) and STARTTLS, with
// each login method, the server's certificate verified against a CA this test makes with
// openssl; a certificate from a CA nobody trusts stops the send before anything is said.
#include <gtest/gtest.h>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/TestPki.h"
#include "lib/tls/TlsCertValidation.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

void useTls(MailMan &m, const std::string &mode)
{
    m->smtp().smtpSsl = mode == "smtps";
    m->smtp().startTls = mode == "starttls";
}

class SmtpOverTls : public ::testing::TestWithParam<std::tuple<const char *, Method>> {};

TEST_P(SmtpOverTls, SendsWithEachLoginMethod)
{
    const auto &[mode, method] = GetParam();
    TestPki &pki = TestPki::get();
    ASSERT_TRUE(pki.ok) << "openssl is needed";
    pki.trust("ca");
    AiosmtpdServer server(false, mode, pki.cert("server"), pki.key("server"));
    ASSERT_TRUE(server.ready()) << "python3-aiosmtpd is needed (scripts/packages)";
    MailMan m(server.port());
    useTls(m, mode);
    m.login("alice", method.password);
    m->smtp().oauth2AccessToken.setFromUtf8(method.token);
    m->smtp().smtpAuthMethod.setFromUtf8(method.method);
    ASSERT_TRUE(m.sendMime("alice@example.com", "bob@example.com", kSimpleMime)) << m.lastError();
    // A second message on the same encrypted session.
    ASSERT_TRUE(m.sendMime("alice@example.com", "carol@example.com", kSimpleMime)) << m.lastError();
    m->CloseSmtpConnection(nullptr);
    EXPECT_EQ(server.message(1), kSimpleMime);
    EXPECT_EQ(server.envelope(1), "alice@example.com\nbob@example.com\n");
    EXPECT_EQ(server.envelope(2), "alice@example.com\ncarol@example.com\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, SmtpOverTls,
                         ::testing::Combine(::testing::Values("smtps", "starttls"), ::testing::ValuesIn(kMethods)),
                         [](const ::testing::TestParamInfo<std::tuple<const char *, Method>> &i) {
                             return std::string(std::get<0>(i.param)) + "_" + std::get<1>(i.param).name;
                         });

TEST(SmtpOverTlsRefusals, UntrustedCertificateStopsTheSend)
{
    TestPki &pki = TestPki::get();
    ASSERT_TRUE(pki.ok);
    pki.trust("ca");
    for (const char *mode : {"smtps", "starttls"}) {
        // Same CA name, other key: only the certificate itself tells them apart.
        AiosmtpdServer server(false, mode, pki.cert("stranger"), pki.key("stranger"));
        ASSERT_TRUE(server.ready());
        MailMan m(server.port());
        useTls(m, mode);
        m.login("alice", "s3cret pw");
        EXPECT_FALSE(m.sendMime("alice@example.com", "bob@example.com", kSimpleMime)) << mode;
        EXPECT_NE(m.lastError().find("Server certificate verification failed."), std::string::npos)
            << mode << m.lastError();
        // The password never went out: the transcript has no AUTH.
        EXPECT_EQ(m.transcript().find("AUTH"), std::string::npos) << mode;
        EXPECT_EQ(server.message(1), "") << mode;
    }
}

} // namespace
