// What the client refuses in a server's first flight: a suite or an extension it did not
// offer, the TLS 1.3 downgrade marker, a missing secure-renegotiation extension when the
// settings require it, SSL 3.0 unless asked for, a run of warning alerts, and malformed
// hellos; each ends with a fatal alert to the server.
#include <gtest/gtest.h>

#include "lib/core/StringBuffer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/tls/SChannelVorlane.h"
#include "lib/tls/tests/FakeTlsServer.h"
#include "testsupport/RecordingLog.h"

#include <cstring>

namespace vorlane::tlstest {
namespace {

// Drives the client against a scripted server and checks each refusal. serverHello turns a
// HelloSpec into the raw bytes of a server's first flight, and FakeTlsServer sends those bytes in
// answer to the client's hello. connectTo runs one client connection and fills an Outcome with the
// result, the log, the failure reason and whatever server.afterAnswer() returns. The parameterised
// suite changes one field of a default HelloSpec per row through with(). Each row expects a failed
// connection, a logged error, a nonzero reason and a fatal alert that sentFatalAlert finds. The
// other tests script the answer by hand to reach later checks: a split hello, a server alert, an
// SSL 2.0 header, an oversized record, and SSL 3.0 when the settings ask for it.
struct HelloSpec {
    // The defaults give a plain TLS 1.2 hello (0x0303) that picks suite 0xC02F; each refusal row
    // alters one or more fields from there.
    uint16_t version = 0x0303;
    uint16_t suite = 0xC02F;
    // When set, exactly 8 bytes are copied over random bytes 24 to 31; the literals used are 7
    // letters followed by one escaped byte.
    const char *randomTail = nullptr; // last 8 bytes of the random
    bool renegotiationInfo = true;
    uint8_t compression = 0;
    bool echoSessionId = false;
    std::vector<Bytes> extraExtensions;
    int warningsFirst = 0; // warning alerts (user_canceled) sent before the hello
};

// Builds the bytes the fake server sends: optional warning alert records, then one handshake
// record carrying a ServerHello; clientHello is read only for its session id.
Bytes serverHello(const HelloSpec &s, const Bytes &clientHello)
{
    Bytes body = {static_cast<unsigned char>(s.version >> 8), static_cast<unsigned char>(s.version)};
    Bytes random(32, 0x42);
    if (s.randomTail != nullptr)
        std::memcpy(random.data() + 24, s.randomTail, 8);
    body.insert(body.end(), random.begin(), random.end());
    // Offset 4 + 34 skips a 4-byte handshake header, the 2-byte version and the 32-byte random,
    // landing on the session id length byte of the client's hello.
    const size_t sidLen = clientHello[4 + 34];
    if (s.echoSessionId) {
        // The <= also copies the length byte, so a 32-byte session id yields 33 bytes, which is
        // the length-prefixed form a ServerHello carries.
        for (size_t i = 0; i <= sidLen; ++i)
            body.push_back(clientHello[4 + 34 + i]);
    } else {
        // An empty session id of length 0, which the TLS 1.3 row relies on to fail the echo check.
        body.push_back(0);
    }
    body.push_back(static_cast<unsigned char>(s.suite >> 8));
    body.push_back(static_cast<unsigned char>(s.suite));
    body.push_back(s.compression);
    // renegotiation_info (0xFF01) with a 1-byte body holding an empty renegotiated_connection.
    // Extra extensions are appended after it, so adding a second copy makes a duplicate.
    Bytes exts = s.renegotiationInfo ? Bytes{0xFF, 0x01, 0x00, 0x01, 0x00} : Bytes{};
    for (const Bytes &e : s.extraExtensions)
        exts.insert(exts.end(), e.begin(), e.end());
    // With no extensions at all, the extensions length field is left out too.
    if (!exts.empty()) {
        body.push_back(static_cast<unsigned char>(exts.size() >> 8));
        body.push_back(static_cast<unsigned char>(exts.size()));
        body.insert(body.end(), exts.begin(), exts.end());
    }
    Bytes out;
    for (int i = 0; i < s.warningsFirst; ++i) {
        // Content type 21 is alert, and {1, 90} is level warning with description user_canceled;
        // these records precede the hello in the same stream.
        const Bytes warning = FakeTlsServer::record(21, Bytes{1, 90});
        out.insert(out.end(), warning.begin(), warning.end());
    }
    // Content type 22 (handshake) wraps handshake type 2 (ServerHello).
    const Bytes hello = FakeTlsServer::record(22, FakeTlsServer::handshake(2, body));
    out.insert(out.end(), hello.begin(), hello.end());
    return out;
}

// Everything one connection attempt leaves behind, filled in by connectTo.
struct Outcome {
    bool connected = false;
    int32_t reason = 0;
    testsupport::RecordingLog log;
    Bytes sentAfter;
};

// Runs one client connection to the fake server. afterAnswer is read only after terminateEndpoint
// has run.
void connectTo(FakeTlsServer &server, Outcome &out, const std::function<void(_clsTls &)> &configure = {})
{
    SChannelVorlane channel;
    _clsTls settings;
    // Set before configure runs, so a caller's lambda could still change it.
    settings.RequireSslCertVerify = false;
    if (configure)
        configure(settings);
    SocketParams params(nullptr);
    StringBuffer host;
    host.setString("localhost");
    out.connected = channel.connectImplicitSsl(host, server.port(), settings, 10000, params, out.log);
    // Recorded whatever the outcome; the refusal rows only require it to be nonzero, not any
    // particular value.
    out.reason = params.connectFailReason;
    channel.terminateEndpoint(true, 100, out.log);
    out.sentAfter = server.afterAnswer();
}

// The client's last words: a fatal alert record with this description.
bool sentFatalAlert(const Bytes &b, uint8_t description)
{
    // Checks for an alert record (21) with major version 3 and any minor, length 2, level 2
    // (fatal), then the description. Only the first record in b is examined, so the alert must
    // start b.
    return b.size() >= 7 && b[0] == 21 && b[1] == 3 && b[3] == 0 && b[4] == 2 && b[5] == 2 && b[6] == description;
}

// One parameter row: the hello to send, the error the log must hold, the alert description
// expected, and whether the settings demand secure renegotiation.
struct Refusal {
    const char *label;
    HelloSpec hello;
    const char *error;
    uint8_t alert;
    bool requireSecureRenegotiation = false;
};

// Lets gtest print a row by its label instead of its bytes.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.label; }

class ServerHelloRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(ServerHelloRefused, WithAlert)
{
    const Refusal &r = GetParam();
    // The answer is rebuilt from the client's own hello on each connection, so an echoed session
    // id matches what this client sent.
    FakeTlsServer server([&](const Bytes &ch) { return serverHello(r.hello, ch); });
    Outcome out;
    // Only requireSecureRenegotiation comes from the row; every other setting keeps connectTo's
    // defaults.
    connectTo(server, out, [&](_clsTls &s) { s.requireSecureRenegotiation = r.requireSecureRenegotiation; });
    EXPECT_FALSE(out.connected);
    EXPECT_TRUE(out.log.hasError(r.error)) << testing::PrintToString(out.log.errors);
    EXPECT_TRUE(sentFatalAlert(out.sentAfter, r.alert)) << out.sentAfter.size();
    EXPECT_NE(out.reason, 0);
}

// Starts from a default HelloSpec and applies one change, so each row lists only what differs.
HelloSpec with(std::function<void(HelloSpec &)> f)
{
    HelloSpec s;
    f(s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ServerHelloRefused,
    ::testing::Values(
        Refusal{"suite_not_offered", with([](HelloSpec &s) { s.suite = 0x0005; }),
                "Server chose a cipher suite that was not offered.", 47},
        Refusal{"suite_unknown", with([](HelloSpec &s) { s.suite = 0x1234; }),
                "Server chose a cipher suite that was not offered.", 47},
        Refusal{"tls13_suite_in_tls12", with([](HelloSpec &s) { s.suite = 0x1301; }),
                "Server chose a cipher suite that does not fit the version.", 47},
        Refusal{"downgrade_to_tls12", with([](HelloSpec &s) { s.randomTail = "DOWNGRD\x01"; }),
                "TLS downgrade detected: the server's random carries the downgrade marker.", 47},
        Refusal{"downgrade_to_tls11", with([](HelloSpec &s) {
                    // TLS 1.1 (0x0302) with a suite usable there, so the marker is the only thing
                    // the client can object to.
                    s.version = 0x0302;
                    s.suite = 0xC013;
                    // The TLS 1.3 downgrade marker ends in 0x00 for TLS 1.1 and below, and in 0x01
                    // for TLS 1.2.
                    s.randomTail = "DOWNGRD\x00";
                }),
                "TLS downgrade detected: the server's random carries the downgrade marker.", 47},
        Refusal{"ssl3_not_asked_for", with([](HelloSpec &s) {
                    // SSL 3.0 (0x0300) draws handshake_failure (40) because the default settings
                    // do not ask for it.
                    s.version = 0x0300;
                    s.suite = 0x002F;
                }),
                "Server did not choose a high enough version of SSL/TLS.", 40},
        Refusal{"tls12_suite_in_tls11", with([](HelloSpec &s) {
                    s.version = 0x0302;
                    // 0xC027 needs TLS 1.2 (it uses SHA-256), but here it is paired with TLS 1.1.
                    s.suite = 0xC027;
                }),
                "Server chose a TLS 1.2 cipher suite for an older version.", 47},
        Refusal{"compression", with([](HelloSpec &s) { s.compression = 1; }),
                "Server chose a compression method that was not offered.", 47},
        Refusal{"secure_renegotiation_required", with([](HelloSpec &s) { s.renegotiationInfo = false; }),
                "Server does not support secure renegotiation, which the settings require.", 40, true},
        Refusal{"tls13_without_session_echo", with([](HelloSpec &s) {
                    // A TLS 1.3 suite plus supported_versions (43) selecting 0x0304, while
                    // echoSessionId stays false, so the session id comes back empty.
                    s.suite = 0x1301;
                    s.extraExtensions = {{0x00, 0x2B, 0x00, 0x02, 0x03, 0x04}};
                }),
                "TLS 1.3 server did not echo the session id.", 47},
        Refusal{"duplicate_extension", with([](HelloSpec &s) { s.extraExtensions = {{0xFF, 0x01, 0x00, 0x01, 0x00}}; }),
                "Duplicate ServerHello extension.", 47},
        // heartbeat (15) is never offered.
        Refusal{"extension_not_offered",
                with([](HelloSpec &s) { s.extraExtensions = {{0x00, 0x0F, 0x00, 0x01, 0x01}}; }),
                "Server sent an extension that was not offered.", 110},
        Refusal{"warning_alerts_without_end", with([](HelloSpec &s) { s.warningsFirst = 5; }),
                "Too many warning alerts in a row.", 10}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.label); });

// Without requireSecureRenegotiation, a hello lacking renegotiation_info passes. A ServerHelloDone
// right after it skips the Certificate message, so the client stops there with unexpected_message
// (10).
TEST(ServerHelloAccepted, WithoutRenegotiationInfoWhenNotRequired)
{
    // Goes past the hello checks and fails later for want of a certificate.
    FakeTlsServer server([](const Bytes &ch) {
        HelloSpec s;
        s.renegotiationInfo = false;
        Bytes out = serverHello(s, ch);
        // Handshake type 14 with an empty body: ServerHelloDone in its own record.
        const Bytes done = FakeTlsServer::record(22, FakeTlsServer::handshake(14, {}));
        out.insert(out.end(), done.begin(), done.end());
        return out;
    });
    Outcome out;
    connectTo(server, out);
    EXPECT_FALSE(out.connected);
    EXPECT_TRUE(out.log.hasError("Expected server certificates, but did not receive it."));
    EXPECT_TRUE(sentFatalAlert(out.sentAfter, 10));
}

TEST(ServerHelloAccepted, SplitAcrossRecordsAndAppDataBeforeHandshakeRefused)
{
    FakeTlsServer server([](const Bytes &ch) {
        const Bytes whole = serverHello(HelloSpec{}, ch);
        // Drops the 5-byte record header, leaving the 49-byte ServerHello: a 4-byte header plus 2
        // version, 32 random, 1 session id length, 2 suite, 1 compression, 2 extensions length and
        // 5 of renegotiation_info.
        const Bytes msg(whole.begin() + 5, whole.end());
        // The ServerHello in three records, then application data where the certificate belongs.
        Bytes out;
        // Slicing 49 bytes into 20-byte pieces gives records of 20, 20 and 9 bytes, so the client
        // must reassemble the hello before checking it.
        for (size_t off = 0; off < msg.size(); off += 20) {
            const Bytes part(msg.begin() + off, msg.begin() + std::min(msg.size(), off + 20));
            const Bytes r = FakeTlsServer::record(22, part);
            out.insert(out.end(), r.begin(), r.end());
        }
        // Content type 23 (application data) arrives where the Certificate belongs and is answered
        // with unexpected_message.
        const Bytes app = FakeTlsServer::record(23, {1, 2, 3});
        out.insert(out.end(), app.begin(), app.end());
        return out;
    });
    Outcome out;
    connectTo(server, out);
    EXPECT_FALSE(out.connected);
    EXPECT_TRUE(out.log.hasError("Unexpected application data during the handshake."))
        << testing::PrintToString(out.log.errors);
    EXPECT_TRUE(sentFatalAlert(out.sentAfter, 10));
}

TEST(ServerHelloAccepted, AlertFromTheServerEndsTheHandshake)
{
    // A fatal (2) handshake_failure (40) alert arrives instead of any hello; only the logged error
    // and the reason are checked, not any alert sent back.
    FakeTlsServer server([](const Bytes &) { return FakeTlsServer::record(21, {2, 40}); });
    Outcome out;
    connectTo(server, out);
    EXPECT_FALSE(out.connected);
    EXPECT_TRUE(out.log.hasError("Aborting handshake because of fatal alert."));
    EXPECT_EQ(out.reason, 103);
}

TEST(ServerHelloAccepted, Ssl2HelloAndOversizedRecordsAreRefused)
{
    // The first answer has the high bit set in its first byte, the shape of an SSL 2.0 record
    // header. The second is a handshake record announcing 0x4801 = 18433 bytes, one more than the
    // 16384 + 2048 a TLS record may carry.
    for (const Bytes &answer : {Bytes{0x80, 0x2E, 0x01, 0x03, 0x00}, Bytes{22, 3, 3, 0x48, 0x01}}) {
        FakeTlsServer server([&](const Bytes &) { return answer; });
        Outcome out;
        connectTo(server, out);
        EXPECT_FALSE(out.connected);
        // The SSL 2.0 header must draw insufficient_security (71), and the oversized length must
        // draw record_overflow (22).
        EXPECT_TRUE(sentFatalAlert(out.sentAfter, answer[0] == 0x80 ? 71 : 22)) << out.sentAfter.size();
    }
}

} // namespace
} // namespace vorlane::tlstest

namespace vorlane::tlstest {
namespace {

// Setting sslProtocol to 30 lifts the SSL 3.0 refusal. Only the two log entries are checked, not
// the connection result.
TEST(ServerHelloAccepted, Ssl3WhenTheSettingAsksForIt)
{
    // "SSL 3.0 exact" takes the server's SSL 3.0 answer (and fails later for want of a certificate).
    FakeTlsServer server([](const Bytes &ch) {
        HelloSpec s;
        s.version = 0x0300;
        s.suite = 0x002F;
        Bytes out = serverHello(s, ch);
        const Bytes done = FakeTlsServer::record(22, FakeTlsServer::handshake(14, {}), 0);
        out.insert(out.end(), done.begin(), done.end());
        return out;
    });
    Outcome out;
    connectTo(server, out, [](_clsTls &st) { st.sslProtocol = 30; });
    EXPECT_FALSE(out.log.hasError("Server did not choose a high enough version of SSL/TLS."));
    EXPECT_TRUE(out.log.hasError("Expected server certificates, but did not receive it."));
}

} // namespace
} // namespace vorlane::tlstest
