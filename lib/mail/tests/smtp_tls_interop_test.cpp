// Sends over TLS to python3-aiosmtpd on loopback: implicit TLS (SMTPS) and STARTTLS, with
// each login method, the server's certificate verified against a CA this test makes with
// openssl; a certificate from a CA nobody trusts stops the send before anything is said.
#include <gtest/gtest.h>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "lib/mail/tests/MailTestUtil.h"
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

// A CA and a server certificate for localhost and 127.0.0.1 signed by it, made once.
class TestPki {
public:
    static TestPki &get()
    {
        static TestPki pki;
        return pki;
    }
    std::string cert(const std::string &name) const { return m_dir.path() + "/" + name + ".pem"; }
    std::string key(const std::string &name) const { return m_dir.path() + "/" + name + ".key"; }
    bool ok = false;

    // Makes the CA a trusted root of this process.
    void trust(const std::string &caName) const
    {
        std::ifstream in(cert(caName));
        std::ostringstream s;
        s << in.rdbuf();
        const std::string pem = s.str();
        const size_t b = pem.find("-----\n") + 6, e = pem.find("-----END");
        DataBuffer der;
        der.appendEncoded(pem.substr(b, e - b).c_str(), "base64");
        LogNull log;
        TlsCertValidation::addTrustedRoot(der, log);
    }

private:
    TestPki() : m_dir("smtp-pki")
    {
        const std::string d = m_dir.path();
        std::ofstream(d + "/leaf.cnf") << "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n";
        auto makeCa = [&](const std::string &name, const std::string &cn) {
            return "openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj '/CN=" + cn + "' -keyout " + d + "/" +
                   name + ".key -out " + d + "/" + name +
                   ".pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                   "2>/dev/null";
        };
        auto makeLeaf = [&](const std::string &name, const std::string &ca) {
            return "openssl req -new -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + d + "/" + name +
                   ".key -out " + d + "/" + name + ".csr 2>/dev/null && openssl x509 -req -days 3650 -in " + d +
                   "/" + name + ".csr -CA " + d + "/" + ca + ".pem -CAkey " + d + "/" + ca +
                   ".key -CAcreateserial -extfile " + d + "/leaf.cnf -out " + d + "/" + name + ".pem 2>/dev/null";
        };
        ok = testsupport::runCommand(makeCa("ca", "Mail Test CA")).exit == 0 &&
             testsupport::runCommand(makeLeaf("server", "ca")).exit == 0 &&
             testsupport::runCommand(makeCa("otherca", "Mail Test CA")).exit == 0 &&
             testsupport::runCommand(makeLeaf("stranger", "otherca")).exit == 0;
    }
    testsupport::TempDir m_dir;
};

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
