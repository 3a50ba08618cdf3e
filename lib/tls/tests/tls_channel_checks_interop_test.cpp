// The checks a client channel runs after its handshake, against openssl s_server: a resumed
// session (implicit TLS or STARTTLS) never carries a weaker server identity than a new
// handshake would, and the application's certificate requirement (name and pattern).
#include <gtest/gtest.h>

#include "lib/net/LoggedSocket2.h"
#include "lib/net/Socket2.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/tls/TlsSessionInfo.h"
#include "lib/tls/tests/TlsTestClient.h"

namespace vorlane::tlstest {
namespace {

// One connection, implicit TLS or STARTTLS (TLS started on an open TCP connection), with an
// optional session to resume. The request makes s_server keep the session (a clean end).
struct Attempt {
    bool ok = false;
    bool resumed = false;
    int32_t reason = 0;
    testsupport::RecordingLog log;

    void run(int port, bool startTls, bool verify, TlsSessionInfo *resume, TlsSessionInfo *keep)
    {
        trustTestCa();
        StringBuffer host;
        host.setString("localhost");
        SChannelVorlane channel;
        _clsTls settings;
        settings.RequireSslCertVerify = verify;
        SocketParams params(nullptr);
        params.resumeSession = resume != nullptr;
        params.sessionToResume = resume;
        if (startTls) {
            VorlaneSocket tcp;
            if (!tcp.connectSocket(host, port, settings, params, log))
                return;
            ok = channel.convertToTls(host, settings, tcp, 15000, params, log);
        } else {
            ok = channel.connectImplicitSsl(host, port, settings, 15000, params, log);
        }
        reason = params.connectFailReason;
        resumed = channel.engine().resumedSession();
        if (!ok)
            return;
        uint32_t sent = 0;
        channel.sendBytes("GET / HTTP/1.0\r\n\r\n", 18, 10000, sent, params, log);
        DataBuffer got;
        SocketParams p(nullptr);
        while (channel.receiveBytes(got, 10000, p, log))
            got.clear();
        if (keep != nullptr)
            channel.getSessionInfo(*keep);
    }
};

TEST(ResumedSession, KeepsOrRechecksTheServerIdentity)
{
    for (bool startTls : {false, true}) {
        SCOPED_TRACE(startTls ? "STARTTLS" : "implicit TLS");
        {
            // A session made without verification against an untrusted server cannot be
            // resumed into a verified connection.
            TlsPeer server(TlsPeer::openssl("selfsigned", {"-www", "-tls1_2"}), &TlsPeer::opensslPort);
            ASSERT_TRUE(server.ready());
            TlsSessionInfo session;
            Attempt first;
            first.run(server.port(), startTls, false, nullptr, &session);
            ASSERT_TRUE(first.ok) << testing::PrintToString(first.log.errors);
            EXPECT_FALSE(session.m_serverCertVerified);
            ASSERT_TRUE(session.canResume());
            Attempt second;
            second.run(server.port(), startTls, true, &session, nullptr);
            EXPECT_TRUE(second.resumed);
            EXPECT_FALSE(second.ok);
            EXPECT_EQ(second.reason, 106);
        }
        {
            // A verified session resumes as verified.
            TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", "-tls1_2"}), &TlsPeer::opensslPort);
            ASSERT_TRUE(server.ready());
            TlsSessionInfo session;
            Attempt first;
            first.run(server.port(), startTls, true, nullptr, &session);
            ASSERT_TRUE(first.ok) << testing::PrintToString(first.log.errors);
            EXPECT_TRUE(session.m_serverCertVerified);
            Attempt second;
            second.run(server.port(), startTls, true, &session, nullptr);
            EXPECT_TRUE(second.resumed);
            EXPECT_TRUE(second.ok) << testing::PrintToString(second.log.errors);
        }
    }
}

// The connection objects hand out their TLS session, and a later connection resumes it.
TEST(ResumedSession, ThroughTheLoggedConnection)
{
    installTlsLayer();
    trustTestCa();
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", "-tls1_2"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    StringBuffer host;
    host.setString("localhost");
    TlsSessionInfo session;
    std::string responses[2];
    for (int i = 0; i < 2; ++i) {
        LoggedSocket2 conn;
        _clsTls settings;
        SocketParams params(nullptr);
        params.resumeSession = i == 1;
        params.sessionToResume = i == 1 ? &session : nullptr;
        testsupport::RecordingLog log;
        ASSERT_TRUE(conn.connect(host, server.port(), true, settings, 15000, params, log))
            << testing::PrintToString(log.errors);
        ASSERT_TRUE(conn.sendAll("GET / HTTP/1.0\r\n\r\n", 18, 10000, log, params));
        for (;;) {
            DataBuffer got;
            SocketParams p(nullptr);
            if (!conn.getSocket2()->receiveBytes(got, 65536, 10000, p, log))
                break;
            responses[i].append(reinterpret_cast<const char *>(got.getData()), got.getSize());
        }
        if (i == 0) {
            ASSERT_TRUE(conn.getTlsSessionInfo(session));
            EXPECT_TRUE(session.m_serverCertVerified);
        }
        conn.closeSocket(false, true, 1000, log, nullptr, false);
    }
    EXPECT_NE(responses[0].find("New, TLSv1.2"), std::string::npos) << responses[0];
    EXPECT_NE(responses[1].find("Reused, TLSv1.2"), std::string::npos) << responses[1];
}

TEST(CertificateRequirement, NameAndPatternOfTheServerCertificate)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", "-tls1_2"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    struct Case {
        const char *name;
        const char *value;
        bool passes;
    };
    // The certificate: CN=localhost, issued by CN=Dispatchery Test CA, no e-mail names.
    const Case cases[] = {
        {"SubjectCN", "localhost", true},
        {"subjectcn", "*.localhost", true},   // "*." also accepts the bare domain
        {"SubjectCN", "Localhost", false},    // case counts
        {"IssuerCN", "Dispatchery*CA", true}, // "*" stands for any run
        {"IssuerCN", "Other CA", false},
        {"IssuerDN", "*Dispatchery Test CA*", true},
        {"SAN", "*@example.com", false},      // no e-mail names in the certificate
        {"Unknown", "anything", true},        // no requirement
        {"SubjectCN", "", true},
    };
    for (const Case &c : cases) {
        ClientRun run;
        runClient(run, server.port(), [&](_clsTls &s) {
            s.certReqName.setString(c.name);
            s.certReqValue.setString(c.value);
        });
        EXPECT_EQ(run.connected, c.passes) << c.name << " " << c.value << testing::PrintToString(run.log.errors);
        if (!c.passes) {
            EXPECT_EQ(run.reason, 108) << c.name << " " << c.value;
        }
    }
}

} // namespace
} // namespace vorlane::tlstest
