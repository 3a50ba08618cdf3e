// Our client against our server on 127.0.0.1, for what outside clients cannot be made to do:
// a CertificateVerify made with the wrong key, renegotiation_info that does not match the
// first handshake (on either side), a renegotiation ClientHello that also carries the SCSV,
// application data between a ChangeCipherSpec and its Finished, the suite choice by setting,
// and the ClientHello parser's refusals.
#include <gtest/gtest.h>

#include "lib/crypto/HashIds.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/tls/TlsKeySchedule.h"
#include "lib/tls/TlsSignatureCheck.h"
#include "lib/tls/tests/TlsTestServer.h"

#include <future>

#include <sys/socket.h>

namespace vorlane {

// Reaches into the engine for the faults these tests plant.
class TlsProtocolTestAccess {
public:
    // The engine's stored client Finished verify data, by reference. Tests flip a byte of it to
    // break the match checked at renegotiation, or fill it with the bytes a hand-built
    // renegotiation hello carries.
    static DataBuffer &clientVerifyData(TlsProtocol &e) { return e.m_clientVerifyData; }
    // The server's own Finished verify data, by reference, so the server side of the
    // renegotiation_info comparison can be spoiled in the same way.
    static DataBuffer &serverVerifyData(TlsProtocol &e) { return e.m_serverVerifyData; }
    // Runs the server's ClientHello checks on a hello as if it had just been read.
    static bool acceptClientHello(TlsProtocol &e, std::unique_ptr<TlsClientHello> hello, bool first,
                                  TlsEndpoint &endpoint, LogBase &log)
    {
        // The hello is queued before the call so that svrReadClientHello finds it as the next
        // handshake message without any bytes on a socket.
        e.m_handshakeQueue.push_back(std::move(hello));
        SocketParams params(nullptr);
        // Passing first as false runs the checks meant for a renegotiation hello, as the SCSV test
        // does.
        return e.svrReadClientHello(first, endpoint, 2000, params, log);
    }
    // A renegotiation whose peer has sent its ChangeCipherSpec but not yet its Finished.
    static void awaitFinishedOfRenegotiation(TlsProtocol &e)
    {
        // Together the three flags describe a second handshake on a live connection in which the
        // peer's ChangeCipherSpec has come and its Finished has not; a test needs all three.
        e.m_handshakeComplete = true;
        e.m_renegotiating = true;
        e.m_changeCipherSpecReceived = true;
    }
    // Reads once from the endpoint's socket with a 5000 timeout and throws the summary away; only
    // the engine's yes or no reaches the test.
    static bool readOneRecord(TlsProtocol &e, TlsEndpoint &endpoint, LogBase &log)
    {
        TlsIncomingSummary summary;
        SocketParams params(nullptr);
        return e.readIncomingMessages(false, endpoint, 5000, params, summary, log);
    }
};

namespace tlstest {
namespace {

// One server and one client in the same process, talking over loopback. The client's settings and
// log stay in fields so a test can read the negotiated suite, the version and the errors after
// connect returns.
struct Pair {
    TlsTestServer server;
    SChannelVorlane client;
    _clsTls clientSettings;
    testsupport::RecordingLog clientLog;
    // Stays 0 until connect copies params.connectFailReason into it.
    int32_t clientReason = 0;

    // Connects the client while the server accepts; both results.
    std::pair<bool, bool> connect()
    {
        trustTestCa();
        // The server's accept runs on another thread because both ends block inside their
        // handshakes; calling them one after the other on one thread would leave each waiting on
        // the other.
        auto accepted = std::async(std::launch::async, [this] { return server.accept(); });
        SocketParams params(nullptr);
        StringBuffer host;
        host.setString("localhost");
        const bool c = client.connectImplicitSsl(host, server.port(), clientSettings, 15000, params, clientLog);
        clientReason = params.connectFailReason;
        // accepted.get() waits for the server side to finish, so both results are final on return;
        // the client's result is first in the pair.
        return {c, accepted.get()};
    }
    bool clientSend(const std::string &text)
    {
        // The count of bytes written goes into sent, but only the call's result is returned.
        uint32_t sent = 0;
        SocketParams params(nullptr);
        return client.sendBytes(text.data(), static_cast<uint32_t>(text.size()), 15000, sent, params, clientLog);
    }
    std::string clientReceive()
    {
        DataBuffer got;
        SocketParams params(nullptr);
        // A failed receive gives an empty string, which is what the renegotiation test expects
        // when the connection breaks.
        if (!client.receiveBytes(got, 15000, params, clientLog))
            return std::string();
        return std::string(reinterpret_cast<const char *>(got.getData()), got.getSize());
    }
};

// Every case gets a fresh Pair and changes only the server's AllowedCiphers, so the suite the
// client reports is the server's pick under that setting. The empty setting yields the ChaCha20
// suite, short names such as "aes128" and "AES256-CBC" resolve to one CBC suite, and a list that
// mixes "rc4" with a full suite name ends on that full name.
TEST(ServerLoopback, DataBothWaysAndSuiteBySetting)
{
    struct Case {
        const char *allowed;
        const char *suite;
    };
    const Case cases[] = {
        {"", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
        {"aes128", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
        {"AES256-CBC", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"},
        {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"},
        {"rc4, TLS_RSA_WITH_AES_256_GCM_SHA384", "TLS_RSA_WITH_AES_256_GCM_SHA384"},
    };
    for (const Case &c : cases) {
        Pair p;
        p.server.settings.AllowedCiphers.setFromUtf8(c.allowed);
        const auto [clientOk, serverOk] = p.connect();
        // ASSERT ends the whole test at the first failing case, with both sides' error logs and
        // the setting printed.
        ASSERT_TRUE(clientOk && serverOk) << c.allowed << testing::PrintToString(p.server.log.errors)
                                          << testing::PrintToString(p.clientLog.errors);
        EXPECT_STREQ(p.clientSettings.negotiatedCipherSuite.getString(), c.suite) << c.allowed;
        // Neither side's sslProtocol is set here, so every case must come out at TLS 1.2.
        EXPECT_STREQ(p.server.settings.negotiatedTlsVersion.getString(), "TLS 1.2");
        // The ping and pong exchange shows records flow both ways under the suite just negotiated,
        // not only that the handshake ended.
        ASSERT_TRUE(p.clientSend("ping\n"));
        EXPECT_EQ(p.server.receiveUntil("\n"), "ping\n");
        ASSERT_TRUE(p.server.send("pong\n"));
        EXPECT_EQ(p.clientReceive(), "pong\n");
    }
}

// The server keeps what it read from its chain's key and leaf between handshakes; a chain
// whose certificate and key are replaced in place is read again.
TEST(ServerLoopback, ChainReplacedInPlaceIsReadAgain)
{
    // A single credentials object serves all three rounds and is emptied and refilled in place, so
    // the server is handed the same pointer each time with other contents. The order RSA, EC, RSA
    // checks the switch in both directions.
    TlsClientCredentials *chain = TlsClientCredentials::create();
    for (const char *cert : {"server-rsa", "server-ec256", "server-rsa"}) {
        // m_certDer holds heap buffers that this code deletes itself before clearing the list, so
        // refilling leaks none of them.
        for (DataBuffer *der : chain->m_certDer)
            delete der;
        chain->m_certDer.clear();
        chain->m_keyDer.secureClear();
        LogNull log;
        ASSERT_TRUE(chain->loadPem(readFile(dataFile(std::string(cert) + ".pem")).c_str(),
                                   readFile(dataFile(std::string(cert) + ".key")).c_str(), log));
        Pair p;
        // The same pointer is passed every round; only a server that reads the chain again sees
        // the new key.
        p.server.channel.setServerCertChain(chain);
        const auto [clientOk, serverOk] = p.connect();
        ASSERT_TRUE(clientOk && serverOk) << cert << testing::PrintToString(p.server.log.errors)
                                          << testing::PrintToString(p.clientLog.errors);
        const std::string suite = p.clientSettings.negotiatedCipherSuite.getString();
        // ECDSA suites need the EC key and RSA suites the RSA one, so the suite name shows which
        // key the server used this round. A key kept from the round before would give the other
        // kind.
        EXPECT_NE(suite.find(std::string(cert) == "server-ec256" ? "_ECDSA_" : "_RSA_"), std::string::npos)
            << cert << " " << suite;
    }
    // The test's reference is released once, after the last round.
    chain->decRefCount();
}

// Versions our client can be held to and our server answers: SSL 3.0 (only when both
// settings name it) up to TLS 1.2, with RSA and ECDHE key exchange.
TEST(ServerLoopback, EachVersionTheSettingsAllow)
{
    struct Case {
        int32_t protocol;
        const char *allowed;
        const char *version;
    };
    // The SSL 3.0 and TLS 1.2 cases pin one RSA suite each; TLS 1.0 and 1.1 leave the server's
    // choice at its default. The first field is the protocol setting that both sides get.
    const Case cases[] = {
        {30, "TLS_RSA_WITH_AES_128_CBC_SHA", "SSL 3.0"},
        {31, "", "TLS 1.0"},
        {32, "", "TLS 1.1"},
        {33, "TLS_RSA_WITH_AES_256_CBC_SHA256", "TLS 1.2"},
    };
    for (const Case &c : cases) {
        Pair p;
        // Both ends get the same protocol setting, so the version each side reports must be the
        // one named in the case.
        p.server.settings.sslProtocol = c.protocol;
        p.server.settings.AllowedCiphers.setFromUtf8(c.allowed);
        p.clientSettings.sslProtocol = c.protocol;
        const auto [clientOk, serverOk] = p.connect();
        ASSERT_TRUE(clientOk && serverOk) << c.version << testing::PrintToString(p.server.log.errors)
                                          << testing::PrintToString(p.clientLog.errors);
        EXPECT_STREQ(p.server.settings.negotiatedTlsVersion.getString(), c.version);
        EXPECT_STREQ(p.clientSettings.negotiatedTlsVersion.getString(), c.version);
        ASSERT_TRUE(p.clientSend("ping\n"));
        EXPECT_EQ(p.server.receiveUntil("\n"), "ping\n") << c.version;
        ASSERT_TRUE(p.server.send("pong\n"));
        EXPECT_EQ(p.clientReceive(), "pong\n") << c.version;
    }
    // A server left at its default refuses a client that offers only SSL 3.0.
    Pair p;
    // Only the client is restricted. The client's own result is not checked, only the server's
    // refusal and its reason code.
    p.clientSettings.sslProtocol = 30;
    const auto [clientOk, serverOk] = p.connect();
    EXPECT_FALSE(serverOk);
    EXPECT_EQ(p.server.reason, 117);
}

TEST(ServerLoopback, ClientCertificateNeedsItsOwnKeysSignature)
{
    // The first round signs CertificateVerify with the client's own key; the second signs it with
    // the server's RSA key while still sending the client's certificate.
    for (const char *key : {"client", "server-rsa"}) {
        Pair p;
        // Adding the test CA as an acceptable client CA gives the server something to check the
        // client certificate against; the test's own reference is released right away.
        VorlaneX509 *ca = loadTestCert("ca");
        p.server.channel.addAcceptableClientCa(ca);
        ca->decRefCount();
        TlsClientCredentials *creds = TlsClientCredentials::create();
        LogNull log;
        // The certificate always comes from client.pem, so in both rounds the server sees the same
        // certificate and only the signing key differs.
        ASSERT_TRUE(creds->loadPem(readFile(dataFile("client.pem")).c_str(), readFile(dataFile("client.key")).c_str(), log));
        const bool own = std::string(key) == "client";
        if (!own) {
            // Our client refuses a foreign key when it is loaded; a misbehaving peer is made by
            // putting one in afterwards.
            TlsClientCredentials *other = TlsClientCredentials::create();
            ASSERT_TRUE(other->loadPem(readFile(dataFile(std::string(key) + ".pem")).c_str(),
                                       readFile(dataFile(std::string(key) + ".key")).c_str(), log));
            // The key bytes are swapped after loading, so the load-time check that refuses a
            // foreign key has already passed.
            creds->m_keyDer.clear();
            creds->m_keyDer.appendDb(other->m_keyDer);
            other->decRefCount();
        }
        p.clientSettings.setClientCertObject(creds);
        creds->decRefCount();
        const auto [clientOk, serverOk] = p.connect();
        // The server must succeed only in the round with the client's own key; the client's result
        // is not checked.
        EXPECT_EQ(serverOk, own) << key << testing::PrintToString(p.server.log.errors);
        if (!own) {
            EXPECT_EQ(p.server.reason, 124);
            EXPECT_TRUE(p.server.log.hasError("CertificateVerify signature is invalid."));
        }
    }
}

TEST(ServerLoopback, RenegotiationInfoMustMatchTheFirstHandshake)
{
    // true flips the client's copy of its own Finished verify data; false flips the server's copy
    // of its own.
    for (bool spoilClientSide : {true, false}) {
        Pair p;
        const auto [clientOk, serverOk] = p.connect();
        // The first handshake has to finish so that both sides hold verify data to compare at
        // renegotiation.
        ASSERT_TRUE(clientOk && serverOk);
        // One side forgets what the first handshake's Finished said.
        if (spoilClientSide)
            TlsProtocolTestAccess::clientVerifyData(p.client.engine()).getData()[0] ^= 1;
        else
            TlsProtocolTestAccess::serverVerifyData(p.server.channel.engine()).getData()[0] ^= 1;
        // The client reads on another thread while this thread drives the server's renegotiation,
        // since both are blocking calls.
        auto received = std::async(std::launch::async, [&] { return p.clientReceive(); });
        SocketParams params(nullptr);
        EXPECT_FALSE(p.server.channel.renegotiateAsServer(p.server.settings, 15000, params, p.server.log));
        // An empty string means the client's receive got no application data before the connection
        // failed.
        EXPECT_EQ(received.get(), "");
        // The side whose copy is still right reports the mismatch. Spoiling the client's copy
        // makes the server complain about the client's data, and spoiling the server's copy makes
        // the client complain.
        if (spoilClientSide)
            EXPECT_TRUE(p.server.log.hasError("Client renegotiation verify data does not match."));
        else
            EXPECT_TRUE(p.clientLog.hasError("Server renegotiation verify data does not match."));
    }
}

// RFC 5746 section 3.7: the SCSV belongs to an initial ClientHello; a renegotiation hello that
// carries it is refused even when its renegotiation_info is right.
TEST(ServerRenegotiationHello, ScsvAlongsideRenegotiationInfoIsRefused)
{
    // Twelve bytes is the TLS 1.2 Finished verify_data length. The same bytes go into the hello's
    // renegotiation_info and into the engine's stored client verify data, so the extension always
    // matches.
    const std::vector<uint8_t> verify(12, 0x3C);
    for (bool withScsv : {false, true}) {
        // Version 3,3 and then 32 random bytes of 0x5A fill the first 34 bytes.
        std::vector<uint8_t> b = {3, 3};
        b.resize(34, 0x5A);
        // An empty session id.
        b.push_back(0);
        // The cipher suite list holds 0xC02F and, only when the SCSV is wanted, 0x00FF, with its
        // length of 4 or 2 to match.
        if (withScsv)
            b.insert(b.end(), {0x00, 0x04, 0xC0, 0x2F, 0x00, 0xFF});
        else
            b.insert(b.end(), {0x00, 0x02, 0xC0, 0x2F});
        // One compression method (null). The extensions length is 0x11 = 17, which is the 4 bytes
        // of the 0xFF01 header, whose own length is 0x0D = 13, plus the 1-byte inner length of 12
        // and the 12 verify bytes that follow.
        b.insert(b.end(), {1, 0, 0x00, 0x11, 0xFF, 0x01, 0x00, 0x0D, 0x0C});
        b.insert(b.end(), verify.begin(), verify.end());
        testsupport::RecordingLog log;
        auto hello = TlsClientMessageParser::parseClientHello(b.data(), static_cast<uint32_t>(b.size()), log);
        ASSERT_TRUE(hello) << testing::PrintToString(log.errors);
        // A fresh engine and an endpoint that is never connected are enough, because
        // acceptClientHello takes the hello from the queue.
        TlsProtocol engine;
        TlsEndpoint endpoint;
        TlsProtocolTestAccess::clientVerifyData(engine).append(verify.data(), 12);
        // Passing first as false treats the hello as a renegotiation, so the SCSV alone decides
        // between accepting and refusing.
        EXPECT_EQ(TlsProtocolTestAccess::acceptClientHello(engine, std::move(hello), false, endpoint, log), !withScsv);
        EXPECT_EQ(log.hasError("TLS_EMPTY_RENEGOTIATION_INFO_SCSV in a renegotiation ClientHello."), withScsv);
    }
}

// After the peer's ChangeCipherSpec only its Finished may come: application data there gets
// unexpected_message, on either side (the record layer is shared).
TEST(ServerRenegotiationHello, ApplicationDataBeforeFinishedIsRefused)
{
    // fds[0] becomes the engine's socket and fds[1] is the test's end, used to send the record and
    // read the alert back.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TlsProtocol engine;
    TlsEndpoint endpoint;
    testsupport::RecordingLog log;
    ASSERT_TRUE(endpoint.getTcpSocket()->adoptAcceptedHandle(fds[0], log));
    // The engine is placed between the peer's ChangeCipherSpec and its Finished without any real
    // handshake having run.
    TlsProtocolTestAccess::awaitFinishedOfRenegotiation(engine);
    // Content type 23 (application_data), version 3,3, length 5, then five bytes in the clear. The
    // expected log message names the record type as the reason for the refusal.
    const unsigned char record[] = {23, 3, 3, 0, 5, 'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(::send(fds[1], record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
    EXPECT_FALSE(TlsProtocolTestAccess::readOneRecord(engine, endpoint, log));
    EXPECT_TRUE(log.hasError("Unexpected application data during the handshake."));
    unsigned char alert[7] = {};
    // MSG_WAITALL waits for all 7 bytes of one alert record, a 5-byte header and a 2-byte body.
    // The checks that follow read its type, its level (fatal) and its description
    // (unexpected_message).
    ASSERT_EQ(::recv(fds[1], alert, sizeof alert, MSG_WAITALL), 7);
    EXPECT_EQ(alert[0], 21);
    EXPECT_EQ(alert[5], 2);
    EXPECT_EQ(alert[6], 10);
    ::close(fds[1]);
}

// Bodies of ClientHello messages: what the parser refuses, with its reason, and what it reads.
TEST(ClientHelloParser, RefusalsAndExtensions)
{
    // Builds a ClientHello body: version 3,3, 32 random bytes of 0x5A, sidLen session id bytes of
    // 7, a 2-byte suites length and the suites, a 1-byte methods length and the methods, then an
    // optional 2-byte extensions length and the extensions. For example, hello(0, {C0 2F 00 FF},
    // {0}, {}, false) is 2+32+1+2+4+1+1 = 43 bytes.
    auto hello = [](uint8_t sidLen, std::vector<uint8_t> suites, std::vector<uint8_t> methods,
                    std::vector<uint8_t> exts, bool withExtLength = true) {
        std::vector<uint8_t> b = {3, 3};
        b.resize(34, 0x5A);
        b.push_back(sidLen);
        b.resize(b.size() + sidLen, 7);
        b.push_back(static_cast<uint8_t>(suites.size() >> 8));
        b.push_back(static_cast<uint8_t>(suites.size()));
        b.insert(b.end(), suites.begin(), suites.end());
        b.push_back(static_cast<uint8_t>(methods.size()));
        b.insert(b.end(), methods.begin(), methods.end());
        // With withExtLength false, exts is appended without its length, so a body can end right
        // after the methods or be given hand-made extension bytes.
        if (withExtLength) {
            b.push_back(static_cast<uint8_t>(exts.size() >> 8));
            b.push_back(static_cast<uint8_t>(exts.size()));
        }
        b.insert(b.end(), exts.begin(), exts.end());
        return b;
    };
    struct Case {
        const char *label;
        std::vector<uint8_t> body;
        const char *error; // null: accepted
    };
    // Version and random only, so the body ends just where the session id length byte should be.
    std::vector<uint8_t> exactly34(34, 3);
    std::vector<uint8_t> noExts = hello(0, {0xC0, 0x2F, 0x00, 0xFF}, {0}, {}, false);
    // supported_groups (0x000A) with 6 bytes of data: a list length of 4, then groups 29 and 24.
    const std::vector<uint8_t> groups = {0x00, 0x0A, 0x00, 0x06, 0x00, 0x04, 0x00, 0x1D, 0x00, 0x18};
    // renegotiation_info with one zero byte, that is an empty renegotiated_connection, as an
    // initial hello carries.
    std::vector<uint8_t> reneg = {0xFF, 0x01, 0x00, 0x01, 0x00};
    std::vector<uint8_t> both = groups;
    both.insert(both.end(), reneg.begin(), reneg.end());
    // The session id length says 32, but cutting the body at 50 bytes leaves only 50 − 35 = 15 of
    // those bytes.
    std::vector<uint8_t> sidCut = hello(32, {}, {}, {}, false);
    sidCut.resize(50);
    std::vector<uint8_t> suitesCut = hello(0, {0xC0, 0x2F, 0x00, 0x2F}, {}, {}, false);
    suitesCut.resize(38); // the length says 4, two bytes follow
    // The extensions length says 0x10 = 16, while only the 4 bytes of one empty extension follow.
    std::vector<uint8_t> extTooLong = noExts;
    extTooLong.insert(extTooLong.end(), {0x00, 0x10, 0x00, 0x17, 0x00, 0x00});
    // An extensions length of 1 is less than the 4 bytes of a single extension header.
    std::vector<uint8_t> extTooShort = noExts;
    extTooShort.insert(extTooShort.end(), {0x00, 0x01, 0x00});
    // "extension data beyond the rest" keeps the outer length right (6) while supported_groups
    // claims 9 bytes of data with only 2 present, so only the inner length is at fault.
    const std::vector<Case> cases = {
        {"empty", {}, "Zero-length ClientHello"},
        {"33 bytes", std::vector<uint8_t>(33, 3), "ClientHello too short (1)"},
        {"34 bytes", exactly34, "ClientHello too short (2)"},
        {"session id cut", sidCut, "ClientHello too short (3)"},
        {"session id of 33 bytes", hello(33, {0xC0, 0x2F}, {0}, {}, false),
         "ClientHello session id longer than 32 bytes."},
        {"suite length beyond the rest", suitesCut, "ClientHello too short (5)"},
        {"empty compression list", hello(0, {0xC0, 0x2F}, {}, {}, false), "ClientHello has no compression methods."},
        {"ends after the methods", noExts, nullptr},
        {"extensions length beyond the rest", extTooLong, "ClientHello extensions length too long."},
        {"extensions length below 4", extTooShort, "ClientHello extensions length too short."},
        {"extension data beyond the rest", hello(0, {0xC0, 0x2F}, {0}, {0x00, 0x0A, 0x00, 0x09, 0x00, 0x00}),
         "Specific ClientHello extension length too long."},
        {"groups and renegotiation_info", hello(0, {0xC0, 0x2F}, {0}, both), nullptr},
    };
    // An accepted case needs a non-null result; a refused one needs null and its exact log
    // message.
    for (const Case &c : cases) {
        testsupport::RecordingLog log;
        auto parsed = TlsClientMessageParser::parseClientHello(c.body.data(), static_cast<uint32_t>(c.body.size()),
                                                               log);
        if (c.error == nullptr) {
            EXPECT_TRUE(parsed != nullptr) << c.label << testing::PrintToString(log.errors);
        } else {
            EXPECT_TRUE(parsed == nullptr) << c.label;
            EXPECT_TRUE(log.hasError(c.error)) << c.label << testing::PrintToString(log.errors);
        }
    }
    testsupport::RecordingLog log;
    // This hello has both the SCSV in its suites and the groups and renegotiation_info extensions,
    // so every flag read below comes from one parse.
    std::vector<uint8_t> b = hello(0, {0xC0, 0x2F, 0x00, 0xFF}, {0}, both);
    auto ch = TlsClientMessageParser::parseClientHello(b.data(), static_cast<uint32_t>(b.size()), log);
    ASSERT_TRUE(ch);
    // x25519 (29) is not a server curve; secp384r1 (24) is.
    EXPECT_TRUE(ch->supportedGroups && ch->secp384r1 && !ch->secp256r1);
    // renegotiationInfo is set while renegotiatedConnection stays empty, matching the single zero
    // byte of the extension.
    EXPECT_TRUE(ch->renegotiationInfo && ch->renegotiatedConnection.getSize() == 0);
    // offersSuite looks for exact code points: 0xC02F was offered and 0x002F was not.
    EXPECT_TRUE(ch->offersSuite(0xC02F) && !ch->offersSuite(0x002F));
    EXPECT_TRUE(ch->emptyRenegotiationInfoScsv);
    EXPECT_FALSE(ch->fallbackScsv || ch->ecPointFormats || ch->extendedMasterSecret);
    // Suite 0x5600 in the list and the ec_point_formats (0x000B) and extended_master_secret
    // (0x0017) extensions each set the flag that stayed false above.
    std::vector<uint8_t> more = hello(0, {0xC0, 0x2F, 0x56, 0x00}, {0}, {0x00, 0x0B, 0x00, 0x02, 0x01, 0x00, 0x00, 0x17, 0x00, 0x00});
    auto signalled = TlsClientMessageParser::parseClientHello(more.data(), static_cast<uint32_t>(more.size()), log);
    ASSERT_TRUE(signalled);
    EXPECT_TRUE(signalled->fallbackScsv && signalled->ecPointFormats && signalled->extendedMasterSecret);
    // A hello with no extensions block leaves the extension flags false.
    auto plain = TlsClientMessageParser::parseClientHello(noExts.data(), static_cast<uint32_t>(noExts.size()), log);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->supportedGroups || plain->renegotiationInfo);
}

// A version 1.5 signature whose DigestInfo names another hash than the scheme does not verify,
// even over the right digest bytes.
TEST(CertificateVerifyCheck, DigestInfoAlgorithmIsCompared)
{
    // The private key comes from the client's key DER and the public key from the client
    // certificate's SPKI, so signing and checking use the two halves of one pair.
    _voPublicKey priv, pub;
    testsupport::RecordingLog log;
    DataBuffer keyDer, pem;
    TlsClientCredentials *creds = TlsClientCredentials::create();
    ASSERT_TRUE(creds->loadPem(readFile(dataFile("client.pem")).c_str(), readFile(dataFile("client.key")).c_str(),
                               log));
    ASSERT_TRUE(priv.loadAnyDer(creds->m_keyDer, log));
    VorlaneX509 *cert = loadTestCert("client");
    DataBuffer spki;
    ASSERT_TRUE(cert->x509_getPublicKey(spki, log));
    cert->decRefCount();
    creds->decRefCount();
    ASSERT_TRUE(pub.loadAnyDer(spki, log));
    DataBuffer message;
    message.appendStr("handshake transcript");
    DataBuffer digest;
    // A single SHA-256 digest of the message is made once and signed in every round.
    TlsKeySchedule::hash(_voHash::kSha256, message.getData(), message.getSize(), digest);
    // Each round wraps the same SHA-256 digest bytes in a DigestInfo naming a different hash:
    // SHA-256, SHA-1 or SHA-512.
    for (int named : {_voHash::kSha256, _voHash::kSha1, _voHash::kSha512}) {
        DataBuffer sig;
        ASSERT_TRUE(RsaOps::padAndSignHash(digest.getData(), digest.getSize(), 1, named, -1, *priv.getRsa(), 1, true,
                                           sig, log));
        // verifyScheme is given the message, not the digest, under scheme 0x0401
        // (rsa_pkcs1_sha256). Only the signature whose DigestInfo names SHA-256 may pass, though
        // all three carry the same digest bytes.
        EXPECT_EQ(TlsSignatureCheck::verifyScheme(pub, 0x0401, message, sig, 1024, log), named == _voHash::kSha256)
            << named;
    }
}

} // namespace
} // namespace tlstest
} // namespace vorlane
