// Our server's answer to ClientHellos written byte by byte, for what outside clients cannot be
// made to send: a fallback signal, an over-long session id, a run of warning alerts, a choice
// of extensions, groups and signature schemes. Each case reads the server's first flight (or
// its alert) and checks the version, suite, ServerHello extensions and the scheme that signs
// the ServerKeyExchange.
#include <gtest/gtest.h>

#include "lib/tls/tests/TlsTestServer.h"

#include <future>

namespace vorlane::tlstest {
namespace {

// Plays a hand-written client against our TLS server. clientHelloRecord assembles a ClientHello
// record from a version, suites, a session id length and Ext entries. exchange connects over
// loopback, sends any warning alerts ahead of that record and reads records back while
// server.accept() runs on another thread. It reassembles handshake messages across records and
// fills a Flight with the chosen version, suite and extension types, the ServerKeyExchange
// signature scheme, and either a fatal alert or the arrival of ServerHelloDone. Each Case row
// names the server certificate, the hello to send and what must come back, and the parameterised
// test compares that with the Flight.
struct Ext {
    uint16_t type;
    std::vector<uint8_t> data;
};

// supported_groups (10): a 2-byte list length of 4, then secp256r1 (0x0017) and secp384r1
// (0x0018); the next line offers secp256r1 alone.
const Ext kGroupsP256P384{10, {0x00, 0x04, 0x00, 0x17, 0x00, 0x18}};
const Ext kGroupsP256{10, {0x00, 0x02, 0x00, 0x17}};
// ec_point_formats (11): one format, uncompressed (0).
const Ext kPointFormats{11, {0x01, 0x00}};
// extended_master_secret (23) carries no body.
const Ext kExtendedMasterSecret{23, {}};
// renegotiation_info (0xFF01) with an empty renegotiated_connection.
const Ext kRenegotiationInfo{0xFF01, {0x00}};

// signature_algorithms (13): a 2-byte list length, then each scheme big-endian; for example,
// {0x0401, 0x0804} gives 00 04 04 01 08 04.
Ext signatureAlgorithms(std::vector<uint16_t> schemes)
{
    Ext e{13, {}};
    e.data.push_back(static_cast<uint8_t>(schemes.size() * 2 >> 8));
    e.data.push_back(static_cast<uint8_t>(schemes.size() * 2));
    for (uint16_t s : schemes) {
        e.data.push_back(static_cast<uint8_t>(s >> 8));
        e.data.push_back(static_cast<uint8_t>(s));
    }
    return e;
}

// Writes the low 16 bits big-endian; any higher bits of v are dropped.
void put16(std::vector<uint8_t> &b, size_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Wraps a ClientHello in a TLS 1.0 record header; minor is the client_version minor byte (2 for
// TLS 1.1, 3 for TLS 1.2).
std::vector<uint8_t> clientHelloRecord(int minor, const std::vector<uint16_t> &suites, uint8_t sidLen,
                                       const std::vector<Ext> &exts)
{
    std::vector<uint8_t> body = {3, static_cast<uint8_t>(minor)};
    // Fills the 32-byte random after the two version bytes with 0x42.
    body.resize(34, 0x42);
    // sidLen is written as given, so 33 yields a session id longer than the 32 bytes the format
    // allows; its bytes are all 0x07.
    body.push_back(sidLen);
    body.resize(body.size() + sidLen, 0x07);
    put16(body, suites.size() * 2);
    for (uint16_t s : suites)
        put16(body, s);
    // One compression method, null (0).
    body.push_back(1);
    body.push_back(0);
    std::vector<uint8_t> e;
    for (const Ext &x : exts) {
        put16(e, x.type);
        put16(e, x.data.size());
        e.insert(e.end(), x.data.begin(), x.data.end());
    }
    // No extensions means no extensions length either.
    if (!e.empty()) {
        put16(body, e.size());
        body.insert(body.end(), e.begin(), e.end());
    }
    // Record type 22 at version 3.1; the record length covers the 4-byte handshake header plus the
    // body.
    std::vector<uint8_t> rec = {22, 3, 1};
    put16(rec, body.size() + 4);
    rec.push_back(1);
    // Handshake type 1 (ClientHello), then a 24-bit length written as a zero high byte followed by
    // put16.
    rec.push_back(0);
    put16(rec, body.size());
    rec.insert(rec.end(), body.begin(), body.end());
    return rec;
}

// What the server sent back before ServerHelloDone or an alert.
struct Flight {
    int alert = -1; // the fatal alert's description, -1 without one
    int minor = 0;
    uint16_t suite = 0;
    std::vector<uint16_t> extensions;
    uint16_t keyExchangeScheme = 0; // from an ECDHE ServerKeyExchange under TLS 1.2
    // Set on ServerHelloDone (type 14), which ends the read loop in exchange.
    bool done = false;
};

// Reads exactly n bytes, waiting at most 15 seconds for each chunk. Returns false on timeout,
// error or the peer closing, possibly leaving p partly filled.
bool readAll(int fd, uint8_t *p, size_t n)
{
    while (n != 0) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 15000) != 1)
            return false;
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// m is the ServerHello body without its handshake header. pos starts after the version and random,
// skips the session id by its length byte, and after the suite skips 3 bytes (suite plus
// compression).
void parseServerHello(const std::vector<uint8_t> &m, Flight &f)
{
    size_t pos = 2 + 32;
    f.minor = m[1];
    pos += 1 + m[pos];
    f.suite = static_cast<uint16_t>(m[pos] << 8 | m[pos + 1]);
    pos += 3;
    // No room for an extensions length means a ServerHello without extensions, and f.extensions
    // stays empty.
    if (pos + 2 > m.size())
        return;
    const size_t end = pos + 2 + (m[pos] << 8 | m[pos + 1]);
    // Only the types are kept. Each step skips a 4-byte header plus the length it states, and the
    // loop stops when another header would not fit before end.
    for (pos += 2; pos + 4 <= end; pos += 4 + (m[pos + 2] << 8 | m[pos + 3]))
        f.extensions.push_back(static_cast<uint16_t>(m[pos] << 8 | m[pos + 1]));
}

Flight exchange(TlsTestServer &server, const std::vector<uint8_t> &hello, int warningsFirst)
{
    // accept blocks until the handshake ends, so it runs on another thread while this one plays
    // the client.
    auto accepted = std::async(std::launch::async, [&] { return server.accept(); });
    Flight f;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.port()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        std::vector<uint8_t> out;
        // Each warning is a whole alert record at version 3.1, placed ahead of the hello in the
        // same send.
        for (int i = 0; i < warningsFirst; ++i)
            out.insert(out.end(), {21, 3, 1, 0, 2, 1, 90}); // user_canceled, as a warning
        out.insert(out.end(), hello.begin(), hello.end());
        (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        std::vector<uint8_t> handshake;
        uint8_t h[5];
        // Reads record by record until ServerHelloDone, a fatal alert, or a failed read.
        while (!f.done && f.alert < 0 && readAll(fd, h, 5)) {
            // The body length comes from the last two bytes of the record header.
            std::vector<uint8_t> body(static_cast<size_t>(h[3] << 8 | h[4]));
            if (!readAll(fd, body.data(), body.size()))
                break;
            // Only fatal alerts (level 2) with a 2-byte body are recorded; warning alerts fall
            // through and are skipped as non-handshake records.
            if (h[0] == 21 && body.size() == 2 && body[0] == 2)
                f.alert = body[1];
            if (h[0] != 22)
                continue;
            // Handshake bytes are pooled, since one message may span several records and one
            // record may carry several messages.
            handshake.insert(handshake.end(), body.begin(), body.end());
            while (handshake.size() >= 4) {
                const size_t len = static_cast<size_t>(handshake[1] << 16 | handshake[2] << 8 | handshake[3]);
                // The message is incomplete, so wait for the next record.
                if (handshake.size() < 4 + len)
                    break;
                const std::vector<uint8_t> msg(handshake.begin() + 4, handshake.begin() + 4 + static_cast<long>(len));
                // ServerKeyExchange (12) is read only under TLS 1.2 with curve type 3
                // (named_curve). Bytes 1 and 2 name the curve, byte 3 gives the point length, and
                // the scheme follows the point; for a 65-byte P-256 point it sits at bytes 69 and
                // 70.
                if (handshake[0] == 2)
                    parseServerHello(msg, f);
                else if (handshake[0] == 12 && f.minor == 3 && !msg.empty() && msg[0] == 3)
                    f.keyExchangeScheme = static_cast<uint16_t>(msg[4 + msg[3]] << 8 | msg[5 + msg[3]]);
                else if (handshake[0] == 14)
                    f.done = true;
                // Drops the parsed message; any remainder stays for the next pass.
                handshake.erase(handshake.begin(), handshake.begin() + 4 + static_cast<long>(len));
            }
        }
    }
    ::close(fd);
    // Waits for accept to return after the socket is closed, so the server thread is done before
    // the caller destroys the server; its result is not used.
    accepted.get();
    return f;
}

// One row: the certificate, the ClientHello fields, the warning count, and then either the
// expected alert or the expected suite, the extension types that must and must not appear, and the
// signing scheme (0 skips that check).
struct Case {
    const char *label;
    const char *cert;
    int minor;
    std::vector<uint16_t> suites;
    uint8_t sidLen;
    std::vector<Ext> exts;
    int warningsFirst;
    int alert; // -1: a first flight is expected
    uint16_t suite;
    std::vector<uint16_t> present;
    std::vector<uint16_t> absent;
    uint16_t scheme;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class ServerFirstFlight : public ::testing::TestWithParam<Case> {};

TEST_P(ServerFirstFlight, AnswersAsTheRulesSay)
{
    const Case &c = GetParam();
    TlsTestServer server(c.cert);
    const Flight f = exchange(server, clientHelloRecord(c.minor, c.suites, c.sidLen, c.exts), c.warningsFirst);
    // An expected refusal must show that alert and no ServerHelloDone; the server's logged errors
    // are printed on failure.
    if (c.alert >= 0) {
        EXPECT_EQ(f.alert, c.alert) << testing::PrintToString(server.log.errors);
        EXPECT_FALSE(f.done);
        return;
    }
    // Without a complete first flight the remaining fields mean nothing, so this stops the test.
    ASSERT_TRUE(f.done) << "alert " << f.alert << testing::PrintToString(server.log.errors);
    EXPECT_EQ(f.suite, c.suite);
    for (uint16_t e : c.present)
        EXPECT_NE(std::find(f.extensions.begin(), f.extensions.end(), e), f.extensions.end()) << e;
    for (uint16_t e : c.absent)
        EXPECT_EQ(std::find(f.extensions.begin(), f.extensions.end(), e), f.extensions.end()) << e;
    if (c.scheme != 0) {
        EXPECT_EQ(f.keyExchangeScheme, c.scheme);
    }
}

// ECDHE-RSA AES-128-GCM, ECDHE-RSA AES-128-CBC-SHA, ECDHE-ECDSA AES-128-GCM and RSA AES-128-GCM.
constexpr uint16_t kEcdheRsaGcm = 0xC02F, kEcdheRsaCbc = 0xC013, kEcdheEcdsaGcm = 0xC02B, kRsaGcm = 0x009C;
// TLS_FALLBACK_SCSV and TLS_EMPTY_RENEGOTIATION_INFO_SCSV, sent in the suite list.
constexpr uint16_t kFallbackScsv = 0x5600, kRenegotiationScsv = 0x00FF;
// rsa_pkcs1_sha256 and rsa_pss_rsae_sha256.
const std::vector<uint16_t> kRsaSchemes = {0x0401, 0x0804};

// The expected alerts are 86 inappropriate_fallback, 50 decode_error, 10 unexpected_message and 40
// handshake_failure. Notable rows: the renegotiation SCSV alone brings back 0xFF01, and point
// formats offered with a plain RSA suite are not echoed. With 0x0601 and 0x0501 offered the server
// signs with 0x0501, and with no signature_algorithms it signs with 0x0201. The RSA-PSS
// certificate picks ECDHE over the RSA suite listed first and signs with 0x0809 although 0x080A
// comes earlier. The P-384 ECDSA certificate needs secp384r1 offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerFirstFlight,
    ::testing::Values(
        // RFC 7507: a fallback signal below the highest version we speak is refused...
        Case{"fallback_to_tls11", "server-rsa", 2, {kEcdheRsaCbc, kFallbackScsv}, 0, {kGroupsP256, kPointFormats}, 0,
             86, 0, {}, {}, 0},
        // ...and at it, harmless.
        Case{"fallback_signal_at_tls12", "server-rsa", 3, {kEcdheRsaGcm, kFallbackScsv}, 0,
             {kGroupsP256, kPointFormats, signatureAlgorithms(kRsaSchemes)}, 0, -1, kEcdheRsaGcm, {}, {}, 0x0401},
        Case{"tls11_without_signal", "server-rsa", 2, {kEcdheRsaCbc}, 0, {kGroupsP256, kPointFormats}, 0, -1,
             kEcdheRsaCbc, {11}, {}, 0},
        // session_id<0..32>: a longer one cannot be decoded.
        Case{"session_id_33_bytes", "server-rsa", 3, {kEcdheRsaGcm}, 33, {kGroupsP256}, 0, 50, 0, {}, {}, 0},
        Case{"session_id_32_bytes", "server-rsa", 3, {kEcdheRsaGcm}, 32,
             {kGroupsP256, signatureAlgorithms(kRsaSchemes)}, 0, -1, kEcdheRsaGcm, {}, {}, 0},
        // Only what was offered comes back.
        Case{"ecdhe_without_point_formats", "server-rsa", 3, {kEcdheRsaGcm, kRenegotiationScsv}, 0,
             {kGroupsP256, signatureAlgorithms(kRsaSchemes)}, 0, -1, kEcdheRsaGcm, {0xFF01}, {11, 23}, 0},
        Case{"ecdhe_with_point_formats_and_ems", "server-rsa", 3, {kEcdheRsaGcm}, 0,
             {kGroupsP256, kPointFormats, kExtendedMasterSecret, kRenegotiationInfo,
              signatureAlgorithms(kRsaSchemes)},
             0, -1, kEcdheRsaGcm, {11, 23, 0xFF01}, {}, 0},
        Case{"rsa_key_exchange_nothing_offered", "server-rsa", 3, {kRsaGcm}, 0, {kPointFormats}, 0, -1, kRsaGcm, {},
             {11, 23, 0xFF01}, 0},
        // A run of warning alerts is cut off; a shorter one is not.
        Case{"five_warnings", "server-rsa", 3, {kEcdheRsaGcm}, 0, {kGroupsP256}, 5, 10, 0, {}, {}, 0},
        Case{"four_warnings", "server-rsa", 3, {kEcdheRsaGcm}, 0, {kGroupsP256, signatureAlgorithms(kRsaSchemes)}, 4,
             -1, kEcdheRsaGcm, {}, {}, 0},
        // The ServerKeyExchange is signed with a scheme the client offered (SHA-1 when it
        // named none, RFC 5246 section 7.4.1.4.1).
        Case{"rsa_pss_rsae_only", "server-rsa", 3, {kEcdheRsaGcm}, 0, {kGroupsP256, signatureAlgorithms({0x0804})}, 0,
             -1, kEcdheRsaGcm, {}, {}, 0x0804},
        Case{"rsa_sha384_first_we_like", "server-rsa", 3, {kEcdheRsaGcm}, 0,
             {kGroupsP256, signatureAlgorithms({0x0601, 0x0501})}, 0, -1, kEcdheRsaGcm, {}, {}, 0x0501},
        Case{"no_signature_algorithms", "server-rsa", 3, {kEcdheRsaGcm}, 0, {kGroupsP256}, 0, -1, kEcdheRsaGcm, {}, {},
             0x0201},
        // No RSA scheme in common: a suite that needs no signature.
        Case{"ecdsa_schemes_only_with_rsa_cert", "server-rsa", 3, {kEcdheRsaGcm, kRsaGcm}, 0,
             {kGroupsP256, signatureAlgorithms({0x0403})}, 0, -1, kRsaGcm, {}, {}, 0},
        // An RSA-PSS certificate signs with rsa_pss_pss_* only, and never decrypts.
        Case{"rsa_pss_certificate", "server-rsapss", 3, {kRsaGcm, kEcdheRsaGcm}, 0,
             {kGroupsP256, signatureAlgorithms({0x0401, 0x0804, 0x080A, 0x0809})}, 0, -1, kEcdheRsaGcm, {}, {},
             0x0809},
        Case{"rsa_pss_certificate_without_pss_pss", "server-rsapss", 3, {kRsaGcm, kEcdheRsaGcm}, 0,
             {kGroupsP256, signatureAlgorithms({0x0401, 0x0804})}, 0, 40, 0, {}, {}, 0},
        Case{"rsa_pss_certificate_tls11", "server-rsapss", 2, {kEcdheRsaCbc}, 0, {kGroupsP256}, 0, 40, 0, {}, {}, 0},
        // An ECDSA certificate only on a curve the client accepts.
        Case{"ecdsa_p384_cert_p256_client", "server-ec384", 3, {kEcdheEcdsaGcm}, 0,
             {kGroupsP256, signatureAlgorithms({0x0403, 0x0503})}, 0, 40, 0, {}, {}, 0},
        Case{"ecdsa_p384_cert_both_curves", "server-ec384", 3, {kEcdheEcdsaGcm}, 0,
             {kGroupsP256P384, signatureAlgorithms({0x0503, 0x0403})}, 0, -1, kEcdheEcdsaGcm, {}, {}, 0x0403}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.label); });

} // namespace
} // namespace vorlane::tlstest
