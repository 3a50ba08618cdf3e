// The transport's set-up, framing and negotiation against a scripted server on 127.0.0.1
// (everything that happens before the first NEWKEYS), and its negotiation on given KEXINITs.
#include "lib/core/LogBase.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/SshAlgorithms.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/ssh/SshTransport.h"
#include "lib/ssh/tests/ScriptedPeer.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Test-side owner of one SshTransport aimed at 127.0.0.1. The constructor creates the transport
// and the destructor releases it with decRefCount, so each Transport must live in exactly one
// place; a copy would release the same transport twice. Errors from every call are collected in
// log for the hasError checks.
struct Transport {
    Transport()
    {
        t = SshTransport::create();
        t->setHostname("127.0.0.1");
        // Five seconds bounds how long a connection waits on a silent scripted peer. Tests that
        // need a different limit set their own after construction.
        t->setIdleTimeoutMs(5000);
    }
    ~Transport() { t->decRefCount(); }
    // Sets the port first because connectAndSetup reads it. No script here finishes a key
    // exchange, so every test expects false and then looks at the log or at the socket state
    // instead.
    bool connect(int port)
    {
        t->setPort(static_cast<uint32_t>(port));
        _clsTls settings;
        SocketParams params(nullptr);
        return t->connectAndSetup(settings, params, log);
    }
    SshTransport *t;
    // Records each error text so that tests can match the exact message a refusal produced.
    RecordingLog log;
};

// The scripted server offers only this one cipher and this one MAC, so a negotiation can fail only
// on the list a test changes.
const std::string kCiphers = "aes128-ctr";
const std::string kMacs = "hmac-sha2-256";

// Builds the server's KEXINIT payload with an ed25519 host key and the fixed cipher and MAC. Only
// compression and key exchange vary between tests.
std::string serverKexinit(const std::string &compression = "none", const std::string &kex = "curve25519-sha256")
{
    return PeerConnection::kexinit(kex, "ssh-ed25519", kCiphers, kMacs, compression);
}

// Reads the client's identification and KEXINIT; the KEXINIT payload goes to kexinit.
bool readClientHello(PeerConnection &c, std::string *kexinit = nullptr)
{
    // The client must announce itself with exactly this identification line; any other line, or a
    // missing packet, makes the helper return false. Most callers ignore that result and only need
    // the bytes consumed.
    std::string line, payload;
    if (!c.readLine(line) || line != "SSH-2.0-PuTTY_Release_0.70\r\n" || !c.readPacket(payload))
        return false;
    if (kexinit != nullptr)
        *kexinit = payload;
    // Byte 20 (0x14) is SSH_MSG_KEXINIT, so an empty payload or any other first message counts as
    // failure.
    return !payload.empty() && payload[0] == '\x14';
}

// Reads whatever the client still sends until the connection ends; true when the client closed
// it (an orderly end of stream), which the peer never does itself.
bool clientClosed(PeerConnection &c)
{
    // Drains byte by byte until readRaw fails, so pending client output cannot hide the end of the
    // stream.
    std::string rest;
    while (c.readRaw(1, rest)) {
    }
    pollfd p{c.fd(), POLLIN, 0};
    // The pollfd doubles as a one-byte scratch buffer. With MSG_PEEK, a readable socket whose recv
    // returns 0 can only be at end of stream; a reset, a timeout or leftover data all give false.
    return ::poll(&p, 1, 0) == 1 && ::recv(c.fd(), &p, 1, MSG_PEEK) == 0;
}

// The name-list number i (0 = key exchange) of a KEXINIT payload.
std::string nameList(const std::string &kexinit, int i)
{
    // A KEXINIT payload starts with 1 message-number byte and a 16-byte cookie, so the first
    // length field sits at offset 17. The lists follow the standard order: 0 key exchange, 1 host
    // key, 2 and 3 ciphers, 4 and 5 MACs, 6 and 7 compression.
    size_t at = 17;
    for (int k = 0;; ++k) {
        // Each list is prefixed by a big-endian uint32 length. For i = 2, at moves to 17 + (4 +
        // len0) + (4 + len1) before the third length is read.
        const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(kexinit[at])) << 24) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(kexinit[at + 1])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(kexinit[at + 2])) << 8) |
                           static_cast<unsigned char>(kexinit[at + 3]);
        if (k == i)
            return kexinit.substr(at + 4, n);
        at += 4 + n;
    }
}

// A byte buffer holding the text (kept alive for the statement that uses it).
struct db : DataBuffer {
    // The bytes are copied in at construction. A temporary db passed as an argument lives until
    // the end of that full expression, which is all serverKex and sshChannelNumberOf need.
    explicit db(const std::string &s) { append(s.data(), static_cast<uint32_t>(s.size())); }
};

} // namespace

// Also inspects the first KEXINIT the client sends, so the same connection checks both banner
// handling and the client's default algorithm offer.
TEST(SshTransportSetup, BannerLinesBeforeTheIdentificationAreSkipped)
{
    std::string clientKexinit;
    ScriptedPeer peer({[&](PeerConnection &c) {
        // Lines that do not start with "SSH-" come first. The client must read past them and take
        // only the third line as the server's identification.
        c.sendRaw("Welcome to the test server\r\nsecond line\r\nSSH-2.0-Scripted_1.0\r\n");
        readClientHello(c, &clientKexinit);
        // A DISCONNECT instead of the server KEXINIT ends the set-up, so connect returns false
        // without any negotiation.
        c.sendPacket(PeerConnection::disconnect(2, "enough"));
    }});
    Transport tr;
    EXPECT_FALSE(tr.connect(peer.port()));
    peer.join();
    // The stored server version has the trailing CRLF removed.
    EXPECT_STREQ(tr.t->serverVersion().getString(), "SSH-2.0-Scripted_1.0");
    ASSERT_FALSE(clientKexinit.empty());
    // The client's KEXINIT: strict key exchange offered, the weak algorithms not.
    const std::string kex = nameList(clientKexinit, 0);
    // The strict key-exchange marker travels as a pseudo-algorithm inside list 0, which is the
    // key-exchange list.
    EXPECT_NE(kex.find("kex-strict-c-v00@openssh.com"), std::string::npos);
    EXPECT_EQ(kex.find("diffie-hellman-group1-sha1"), std::string::npos);
    EXPECT_EQ(nameList(clientKexinit, 1).find("ssh-dss"), std::string::npos);
    // Without a known-hosts entry for the host, RSA's SHA-2 signatures lead, before SHA-1's.
    EXPECT_EQ(nameList(clientKexinit, 1).rfind("rsa-sha2-512,rsa-sha2-256,ssh-rsa,", 0), 0u)
        << nameList(clientKexinit, 1);
    // List 2 is the client-to-server ciphers and list 4 the client-to-server MACs. None of the
    // weak names may appear there unless weak algorithms are enabled.
    for (const char *weak : {"3des-cbc", "arcfour", "blowfish"})
        EXPECT_EQ(nameList(clientKexinit, 2).find(weak), std::string::npos) << weak;
    for (const char *weak : {"hmac-md5", "hmac-sha1-96", "none"})
        EXPECT_EQ(nameList(clientKexinit, 4).find(weak), std::string::npos) << weak;
    // List 6 is client-to-server compression. By default it offers only "none", which the
    // compression-retry test below depends on.
    EXPECT_EQ(nameList(clientKexinit, 6), "none");
}

// A server that answers with an FTP greeting must be recognised from that single line.
TEST(SshTransportSetup, FtpGreetingStopsBeforeAnyKexinit)
{
    std::string after;
    ScriptedPeer peer({[&](PeerConnection &c) {
        c.sendRaw("220 FTP server ready\r\n");
        std::string line;
        // The peer consumes the client's identification line, which is sent before the greeting is
        // examined. After that, the client must send no KEXINIT.
        c.readLine(line);
        c.readRaw(1, after); // nothing more comes: the client gave up
    }});
    Transport tr;
    EXPECT_FALSE(tr.connect(peer.port()));
    // Closing from this side ends the peer's pending readRaw, so join does not wait out that read.
    tr.t->forceCloseSocket(tr.log);
    peer.join();
    EXPECT_TRUE(tr.log.hasError("You are trying to connect to an FTP server."));
    // An empty result means not one byte of a KEXINIT followed the identification.
    EXPECT_TRUE(after.empty());
}

// Only 1.5 counts as version 1. An identification of 1.99 declares compatibility with version 2
// and is handled as 2.0.
TEST(SshTransportSetup, ProtocolVersions)
{
    struct Case {
        const char *ident;
        bool refusedAsV1;
    } cases[] = {{"SSH-1.5-Old\r\n", true}, {"SSH-1.99-Both\r\n", false}, {"SSH-2.0-New\r\n", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.ident);
        ScriptedPeer peer({[&](PeerConnection &c) {
            c.sendRaw(k.ident);
            std::string line, payload;
            c.readLine(line);
            // Only a client that went on to send its KEXINIT gets the DISCONNECT; a refused client
            // sends nothing more.
            if (c.readPacket(payload))
                c.sendPacket(PeerConnection::disconnect(2, "bye"));
        }});
        Transport tr;
        EXPECT_FALSE(tr.connect(peer.port()));
        tr.t->forceCloseSocket(tr.log);
        peer.join();
        EXPECT_EQ(tr.log.hasError("The older SSH v1.* protocol is not supported."), k.refusedAsV1);
    }
}

// Before keys are in force the block size is 8, so 4 + packet_length must be a multiple of 8 and
// at least 4 bytes of padding are required. Worked example: a 100-byte payload gives 4 + 1 + 100 =
// 105, so 7 bytes of padding reach 112. A 104-byte payload gives 109, where 3 would be too few, so
// 11 are used to reach 120. Hence padding always falls between 4 and 11.
TEST(SshTransportSetup, ClientPacketsArePaddedToTheBlock)
{
    uint32_t padding = 0, length = 0;
    std::string payload;
    ScriptedPeer peer({[&](PeerConnection &c) {
        c.sendRaw("SSH-2.0-Scripted\r\n");
        std::string line;
        c.readLine(line);
        c.readPacket(payload, &padding, &length);
        c.sendPacket(PeerConnection::disconnect(2, "bye"));
    }});
    Transport tr;
    EXPECT_FALSE(tr.connect(peer.port()));
    peer.join();
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ((length + 4) % 8, 0u);
    EXPECT_GE(padding, 4u);
    EXPECT_LE(padding, 11u);
    // packet_length counts the padding-length byte, the payload and the padding, but not itself.
    EXPECT_EQ(length, payload.size() + padding + 1);
}

TEST(SshTransportSetup, PacketLengthLimit)
{
    // 36864 is the largest packet_length the transport accepts; one byte more is refused.
    for (uint32_t len : {36864u, 36865u}) {
        SCOPED_TRACE(len);
        ScriptedPeer peer({[&](PeerConnection &c) {
            c.sendRaw("SSH-2.0-Scripted\r\n");
            readClientHello(c);
            // An IGNORE that fills the length exactly, then a KEXINIT nothing agrees with.
            const std::string body = std::string(1, '\x02') + PeerConnection::be32(len - 10) + std::string(len - 10, 'x');
            // The padding is len - 1 - body.size(), which is 4, so 1 + body + padding equals len
            // exactly: 1 + 36859 + 4 = 36864.
            c.sendRaw(PeerConnection::packet(body, static_cast<int>(len - 1 - body.size())));
            // If the large packet is accepted, the set-up instead fails here on the unknown key
            // exchange. That gives each length its own distinct error.
            c.sendPacket(PeerConnection::kexinit("none-such", "ssh-ed25519", kCiphers, kMacs, "none"));
        }});
        Transport tr;
        EXPECT_FALSE(tr.connect(peer.port()));
        tr.t->forceCloseSocket(tr.log);
        peer.join();
        // Exactly one of the two errors is expected for each length.
        EXPECT_EQ(tr.log.hasError("Invalid packet length"), len == 36865u);
        EXPECT_EQ(tr.log.hasError("Unable to agree upon key exchange algorithm."), len == 36864u);
    }
}

TEST(SshTransportSetup, PaddingThatDoesNotFitEndsTheConnectionAtOnce)
{
    // A packet_length of 12 whose padding_length leaves no room (above 11), leaves no room
    // for a message number (11: an empty payload) or is under 4; and a packet_length of 0,
    // without even a padding_length.
    auto length12 = [](unsigned padding) {
        // A packet_length of 12 followed by a padding-length byte and 11 more bytes. 4 + 12 = 16
        // fits the 8-byte block, so only the padding value is at fault. Padding 12 or 255 exceeds
        // the 11 remaining bytes, 11 leaves no message number, and 3 or 0 is under the minimum of
        // 4.
        return PeerConnection::be32(12) + std::string(1, static_cast<char>(padding)) + std::string(11, '\0');
    };
    const char *const badPadding = "Invalid padding length.";
    struct Case {
        std::string packet;
        const char *error;
    } cases[] = {{length12(12), badPadding}, {length12(255), badPadding},
                 {length12(11), badPadding}, {length12(3), badPadding},
                 {length12(0), badPadding},  {PeerConnection::be32(0), "Invalid packet length"}};
    // A packet_length of 0 leaves no room even for the padding-length byte, so the refusal is on
    // the length itself.
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.packet));
        // Written by the peer thread and read only after join, so no further synchronisation is
        // needed.
        bool sawClose = false;
        ScriptedPeer peer({[&](PeerConnection &c) {
            c.sendRaw("SSH-2.0-Scripted\r\n");
            readClientHello(c);
            c.sendRaw(k.packet);
            // Nothing more comes from here: the client has to close the connection itself.
            sawClose = clientClosed(c);
        }});
        Transport tr;
        // Far longer than the peer stays: only a refusal of the packet ends the call first.
        tr.t->setIdleTimeoutMs(60000);
        EXPECT_FALSE(tr.connect(peer.port()));
        // The transport itself closed the socket when it refused the packet, before connect
        // returned.
        EXPECT_TRUE(tr.t->isSocketClosed());
        peer.join();
        EXPECT_TRUE(sawClose);
        // A single accepted connection shows that a framing error does not trigger a reconnect.
        EXPECT_EQ(peer.accepted(), 1);
        EXPECT_TRUE(tr.log.hasError(k.error)) << (tr.log.errors.empty() ? "" : tr.log.errors.back());
    }
}

TEST(SshTransportSetup, StrictKexRefusalEndsTheCallAtOnce)
{
    // A message out of place under strict key exchange: an IGNORE before the server's KEXINIT
    // or in the middle of the exchange, and there too a packet whose padding leaves no message
    // number at all. The client closes the connection itself (the peer never does) and does
    // not connect again.
    const std::string ignore = PeerConnection::packet(std::string(1, '\x02') + PeerConnection::sshString("inserted"));
    // An empty payload padded by 11 has the same shape as the length12(11) case above: no message
    // number at all.
    const std::string empty = PeerConnection::packet("", 11);
    struct Case {
        bool beforeKexinit;
        // References to the two strings above, which outlive the loop.
        const std::string &inserted;
        const char *error;
    } cases[] = {{true, ignore, "Strict key exchange: KEXINIT was not the first packet from the server."},
                 {false, ignore, "Unexpected message during strict key exchange."},
                 {false, empty, "Invalid padding length."}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.error);
        bool sawClose = false;
        ScriptedPeer peer({[&](PeerConnection &c) {
            c.sendRaw("SSH-2.0-Scripted\r\n");
            readClientHello(c);
            if (k.beforeKexinit)
                c.sendRaw(k.inserted);
            // The kex-strict-s marker is what switches strict mode on for this connection.
            c.sendPacket(serverKexinit("none", "curve25519-sha256,kex-strict-s-v00@openssh.com"));
            std::string payload;
            // Waits for the client's next packet so the insertion lands in the middle of the
            // exchange rather than before it.
            if (!k.beforeKexinit && c.readPacket(payload))
                c.sendRaw(k.inserted);
            sawClose = clientClosed(c);
        }});
        Transport tr;
        // 20 seconds is twice the bound checked below, so a close that waited for the idle
        // time-out would fail that check.
        tr.t->setIdleTimeoutMs(20000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(tr.connect(peer.port()));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(tr.t->isSocketClosed());
        peer.join();
        EXPECT_TRUE(sawClose);
        EXPECT_EQ(peer.accepted(), 1);
        // Far below the idle time-out the old close waited out.
        EXPECT_LT(took, std::chrono::seconds(10));
        // Strict mode is already recorded from the server's KEXINIT even though the exchange then
        // failed.
        EXPECT_TRUE(tr.t->strictKex());
        EXPECT_TRUE(tr.log.hasError(k.error)) << (tr.log.errors.empty() ? "" : tr.log.errors.back());
    }
}

// The first connection fails because the server offers only zlib and the client only "none". The
// client then reconnects offering compression.
TEST(SshTransportSetup, NoCommonCompressionReconnectsWithCompressionAllowed)
{
    std::string second;
    // kexinit is null for the first connection and points at second for the second, so only the
    // second stores the client's offer and reads one packet further.
    auto script = [&](PeerConnection &c, std::string *kexinit) {
        c.sendRaw("SSH-2.0-Scripted\r\n");
        readClientHello(c, kexinit);
        // The server KEXINIT is sent without checking readClientHello's result.
        c.sendPacket(serverKexinit("zlib"));
        // The second connection agrees and goes on with its key exchange.
        std::string payload;
        if (kexinit != nullptr)
            c.readPacket(payload);
    };
    // The second connection's key exchange then fails for want of a reply, which is worth
    // one more connection of its own (the group-exchange retry); that one is closed at once.
    ScriptedPeer peer({[&](PeerConnection &c) { script(c, nullptr); },
                       [&](PeerConnection &c) { script(c, &second); }, [](PeerConnection &) {}});
    Transport tr;
    EXPECT_FALSE(tr.connect(peer.port()));
    tr.t->forceCloseSocket(tr.log);
    peer.join();
    // At least two connections are required. A third, from the group-exchange retry, depends on
    // timing, so its presence is not checked.
    EXPECT_GE(peer.accepted(), 2);
    EXPECT_TRUE(tr.log.hasError("Unable to agree upon server-to-client compression algorithm."));
    ASSERT_FALSE(second.empty());
    // The reconnect offers both zlib forms ahead of "none".
    EXPECT_EQ(nameList(second, 6), "zlib,zlib@openssh.com,none");
}

// After one group-exchange attempt gets no group, the client reconnects and asks again in the
// older request format.
TEST(SshTransportSetup, GroupExchangeRetriesWithTheOldRequest)
{
    std::vector<int> requestTypes;
    auto script = [&](PeerConnection &c) {
        c.sendRaw("SSH-2.0-Scripted\r\n");
        readClientHello(c);
        c.sendPacket(serverKexinit("none", "diffie-hellman-group-exchange-sha256"));
        std::string payload;
        // Only the message number of the client's first packet after the KEXINITs is kept.
        if (c.readPacket(payload))
            requestTypes.push_back(static_cast<unsigned char>(payload[0]));
        // No group follows: the client gives up on this connection.
    };
    // The same script serves both connections, so requestTypes collects one entry per attempt in
    // order.
    ScriptedPeer peer({script, script});
    Transport tr;
    // One second per silent attempt keeps the two attempts short.
    tr.t->setIdleTimeoutMs(1000);
    EXPECT_FALSE(tr.connect(peer.port()));
    tr.t->forceCloseSocket(tr.log);
    peer.join();
    ASSERT_EQ(requestTypes.size(), 2u);
    // 34 is the group-exchange request with minimum, preferred and maximum sizes; 30 is the older
    // request carrying only the preferred size.
    EXPECT_EQ(requestTypes[0], 34);
    EXPECT_EQ(requestTypes[1], 30);
}

TEST(SshTransportSetup, DisconnectDuringSetupIsReported)
{
    ScriptedPeer peer({[&](PeerConnection &c) {
        c.sendRaw("SSH-2.0-Scripted\r\n");
        readClientHello(c);
        c.sendPacket(PeerConnection::disconnect(2, "not today"));
    }});
    Transport tr;
    EXPECT_FALSE(tr.connect(peer.port()));
    peer.join();
    // A DISCONNECT in place of the server's KEXINIT is reported as an unexpected message rather
    // than as a disconnect.
    EXPECT_TRUE(tr.log.hasError("Unexpected message received.  Expected KEXINIT."));
}

// The columns are the server's lists, the expected failCode and the expected userAuthRsaSigAlg.
// The cases show failCode 0 for success, 1 for compression, 2 for host key, 3 for key exchange, 4
// for cipher and 5 for MAC.
TEST(SshTransportNegotiation, ChoicesFollowTheClientsOrderIgnoringCase)
{
    struct Case {
        const char *kex, *hostKeys, *ciphers, *macs, *compression;
        int32_t failCode;
        uint32_t cipher, mac;
        int32_t rsaSigAlg;
    } cases[] = {
        {"curve25519-sha256", "rsa-sha2-512,rsa-sha2-256", "AES128-CTR,aes256-ctr", "HMAC-SHA2-256", "none", 0,
         ssh::kCipherAes128Ctr, ssh::kMacSha256, 2},
        {"curve25519-sha256", "rsa-sha2-512,ssh-rsa", "aes256-ctr,aes128-gcm@openssh.com", "hmac-sha2-512", "none", 0,
         ssh::kCipherAes128Gcm, ssh::kMacSha512, 3},
        {"curve25519-sha256", "ssh-ed25519", "3des-cbc", "hmac-sha1", "none", 4, 0, 0, 1},
        {"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "hmac-md5", "none", 5, 0, 0, 1},
        {"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "hmac-sha1", "zlib", 1, 0, 0, 1},
        {"sntrup761x25519-sha512@openssh.com", "ssh-ed25519", "aes128-ctr", "hmac-sha1", "none", 3, 0, 0, 1},
        {"curve25519-sha256", "ssh-dss", "aes128-ctr", "hmac-sha1", "none", 2, 0, 0, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.ciphers) + " " + k.macs + " " + k.hostKeys);
        Transport tr;
        DataBuffer mine;
        // The client's own KEXINIT must exist before serverKex can match the server's lists
        // against it.
        ASSERT_TRUE(tr.t->build_kexInit(mine, tr.log));
        // Starting at -1 means a success must actually set failCode to 0 for the check below to
        // pass.
        int32_t failCode = -1;
        const bool ok = tr.t->serverKex(
            db(PeerConnection::kexinit(k.kex, k.hostKeys, k.ciphers, k.macs, k.compression)), failCode, tr.log);
        // "AES128-CTR" and "HMAC-SHA2-256" in the first case only match if names are compared
        // without regard to case.
        EXPECT_EQ(ok, k.failCode == 0);
        EXPECT_EQ(failCode, k.failCode);
        EXPECT_EQ(tr.t->userAuthRsaSigAlg(), k.rsaSigAlg);
    }
}

TEST(SshTransportNegotiation, WeakAlgorithmsOnlyWhenAsked)
{
    Transport tr;
    tr.t->setAllowWeakAlgorithms(true);
    // Removes one key exchange by option while weak algorithms are otherwise enabled.
    tr.log.setOptions("no-diffie-hellman-group-exchange-sha1");
    DataBuffer mine;
    ASSERT_TRUE(tr.t->build_kexInit(mine, tr.log));
    const std::string k(reinterpret_cast<const char *>(mine.getData()), mine.getSize());
    EXPECT_NE(nameList(k, 0).find("diffie-hellman-group1-sha1"), std::string::npos);
    EXPECT_EQ(nameList(k, 0).find("diffie-hellman-group-exchange-sha1"), std::string::npos);
    // The removal must not leave an empty entry between two commas in the name-list.
    EXPECT_EQ(nameList(k, 0).find(",,"), std::string::npos);
    EXPECT_NE(nameList(k, 2).find("3des-cbc"), std::string::npos);
    EXPECT_NE(nameList(k, 4).find("hmac-md5"), std::string::npos);
    int32_t failCode = -1;
    // With weak algorithms allowed, a server offering nothing but weak choices is accepted.
    EXPECT_TRUE(tr.t->serverKex(db(PeerConnection::kexinit("diffie-hellman-group1-sha1", "ssh-dss", "3des-cbc",
                                                           "hmac-sha1-96", "none")),
                                failCode, tr.log));
}

// The group size asked for in a group exchange depends on the agreed cipher and hash. In this
// table: aes256-ctr gives 4096 with SHA-256 but 2048 with SHA-1, aes128-ctr gives 1024 with either
// hash, and chacha20-poly1305 gives 4096.
TEST(SshTransportNegotiation, GroupExchangeSizes)
{
    struct Case {
        const char *cipher, *kex;
        uint32_t pbits;
    } cases[] = {{"aes256-ctr", "diffie-hellman-group-exchange-sha256", 4096},
                 {"aes128-ctr", "diffie-hellman-group-exchange-sha1", 1024},
                 {"aes128-ctr", "diffie-hellman-group-exchange-sha256", 1024},
                 {"chacha20-poly1305@openssh.com", "diffie-hellman-group-exchange-sha256", 4096},
                 {"aes256-ctr", "diffie-hellman-group-exchange-sha1", 2048}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.cipher) + " " + k.kex);
        Transport tr;
        DataBuffer mine;
        ASSERT_TRUE(tr.t->build_kexInit(mine, tr.log));
        int32_t failCode = 0;
        ASSERT_TRUE(tr.t->serverKex(db(PeerConnection::kexinit(k.kex, "ssh-ed25519", k.cipher, "hmac-sha1", "none")),
                                    failCode, tr.log));
        uint32_t numBits = 0, pbits = 0;
        // Only pbits is checked; numBits is filled but not compared.
        tr.t->kexKeyBits(numBits, pbits, tr.log);
        EXPECT_EQ(pbits, k.pbits);
    }
}

TEST(SshTransportNegotiation, TruncatedKexinitIsRefused)
{
    const std::string full = PeerConnection::kexinit("curve25519-sha256", "ssh-ed25519", "aes128-ctr", "hmac-sha1",
                                                     "none");
    // The cut points are: 1 leaves only the message number, 17 ends right after the cookie, and 30
    // falls inside the name-lists. size - 6 drops the trailing boolean byte and 4-byte reserved
    // word plus one byte before them.
    for (size_t cut : {size_t(1), size_t(17), size_t(30), full.size() - 6}) {
        Transport tr;
        DataBuffer mine;
        ASSERT_TRUE(tr.t->build_kexInit(mine, tr.log));
        int32_t failCode = 0;
        // Every cut must be refused with the same error text, whichever field it falls in.
        EXPECT_FALSE(tr.t->serverKex(db(full.substr(0, cut)), failCode, tr.log)) << cut;
        EXPECT_TRUE(tr.log.hasError("Error in KEXINIT message from server")) << cut;
    }
}

TEST(SshTransportProperties, StringPropertiesAndReadParams)
{
    Transport tr;
    tr.t->setHostname("ssh.example.com");
    // Property names are matched without regard to surrounding spaces or case.
    EXPECT_TRUE(tr.t->stringPropContains(" HostName ", "example"));
    EXPECT_TRUE(tr.t->stringPropContains("clientversion", "PuTTY"));
    // An unknown property name gives false even for an empty substring.
    EXPECT_FALSE(tr.t->stringPropContains("nonsense", ""));
    SshReadParams rp;
    // An idle time-out of 0 becomes 21600000 ms, which is six hours, in the read parameters.
    tr.t->setIdleTimeoutMs(0);
    tr.t->initReadParams(rp);
    EXPECT_EQ(rp.m_idleTimeoutMs, 21600000u);
    // Cast to int32 this value is negative, and a negative time-out yields 0 rather than the
    // six-hour default.
    tr.t->setIdleTimeoutMs(static_cast<int32_t>(0xABCD0123u));
    tr.t->initReadParams(rp);
    EXPECT_EQ(rp.m_idleTimeoutMs, 0u);
    // The total time-out for the read parameters is set to 30 seconds regardless of the idle
    // setting.
    EXPECT_EQ(rp.m_totalTimeoutMs_wf, 30000u);
}

TEST(SshMessages, NamesAndChannelNumbers)
{
    StringBuffer name;
    ssh::sshMessageName(94, name);
    EXPECT_STREQ(name.getString(), "CHANNEL_DATA");
    // Number 31 has two meanings depending on which key exchange is running, so its name lists
    // both.
    ssh::sshMessageName(31, name);
    EXPECT_STREQ(name.getString(), "KEX_DH_GEX_GROUP/KEXDH_REPLY");
    // An unknown number is named by its decimal digits.
    ssh::sshMessageName(999999, name);
    EXPECT_STREQ(name.getString(), "999999");
    // 0x5e is 94, CHANNEL_DATA; the big-endian uint32 after it, 0x00000065, is the recipient
    // channel 101.
    EXPECT_EQ(SshTransport::sshChannelNumberOf(db(std::string("\x5e\0\0\0\x65", 5))), 101);
    // Three bytes cannot hold the 4-byte channel number, so the result is -1.
    EXPECT_EQ(SshTransport::sshChannelNumberOf(db(std::string("\x5e\0\0", 3))), -1);
    // 0x50 is 80, a global request, which carries no channel number even though 4 bytes follow.
    EXPECT_EQ(SshTransport::sshChannelNumberOf(db(std::string("\x50\0\0\0\x65", 5))), -1);
    EXPECT_EQ(SshTransport::sshChannelNumberOf(DataBuffer()), -1);
}

namespace vorlane {

// Puts chosen algorithms and one set of keys into force for both directions, so a transport
// talking to an echo peer reads back what it sent.
class SshTransportTestAccess {
public:
    // Setting the same algorithms, IVs and keys for both directions makes the inbound side able to
    // decrypt and verify what the outbound side produced, so an echo reads back the sender's own
    // packets. Turning off delayed compression makes compression take effect immediately.
    // installNewKeys then builds the cipher and MAC state from these fields.
    static bool install(SshTransport &t, uint32_t cipher, uint32_t mac, uint32_t compression, LogBase &log)
    {
        t.m_chosenInCipher = t.m_chosenOutCipher = cipher;
        t.m_chosenInMac = t.m_chosenOutMac = mac;
        t.m_chosenInCompression = t.m_chosenOutCompression = compression;
        t.m_delayedCompression = false;
        // Deterministic key bytes of seed + 7*i, truncated to a byte. For seed 1 that gives 1, 8,
        // 15, and so on.
        auto fill = [](DataBuffer &b, uint32_t n, unsigned char seed) {
            b.clear();
            for (uint32_t i = 0; i < n; ++i)
                b.appendByte(static_cast<unsigned char>(seed + i * 7));
        };
        fill(t.m_ivC2S, 16, 1);
        fill(t.m_ivS2C, 16, 1);
        fill(t.m_keyC2S, 64, 2);
        fill(t.m_keyS2C, 64, 2);
        fill(t.m_macKeyC2S, 64, 3);
        fill(t.m_macKeyS2C, 64, 3);
        return t.installNewKeys(log);
    }
    // Returning references lets a test set the sequence numbers before sending.
    static uint32_t &sendSeq(SshTransport &t) { return t.m_sendSeq; }
    static uint32_t &recvSeq(SshTransport &t) { return t.m_recvSeq; }
    // Sends the payload bytes as they are, whatever compression is in force.
    static bool sendUncompressed(SshTransport &t, const std::string &payload, SocketParams &params, LogBase &log)
    {
        // Saves the compression in force so it can be restored after one packet is sent with
        // compression turned off.
        const uint32_t compression = t.m_outCompression;
        t.m_outCompression = 0;
        DataBuffer msg;
        msg.append(payload.data(), static_cast<uint32_t>(payload.size()));
        uint32_t total = 0;
        // The "RAW" name is only the label passed to sendPacket. The payload bytes are sent as
        // given, so a test can hand-craft a compressed body.
        const bool ok = t.sendPacket("RAW", nullptr, msg, total, params, log);
        // The saved compression is restored on both success and failure, before returning.
        t.m_outCompression = compression;
        return ok;
    }
};

} // namespace vorlane

namespace {

// A peer that sends its identification and a KEXINIT nothing agrees with (so the set-up stops
// with the connection open), then echoes every byte; tamperAt flips the echoed byte there.
ScriptedPeer::Script echoPeer(long tamperAt = -1)
{
    // The peer returns after five silent seconds or when the client closes, which ends its thread
    // so join can finish.
    return [tamperAt](PeerConnection &c) {
        c.sendRaw("SSH-2.0-Echo\r\n");
        readClientHello(c);
        // The unknown key exchange makes the client's set-up fail while the connection stays open
        // for raw echoing.
        c.sendPacket(PeerConnection::kexinit("none-such", "ssh-ed25519", kCiphers, kMacs, "none"));
        long at = 0;
        std::string chunk;
        for (;;) {
            pollfd p{c.fd(), POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return;
            char buf[8192];
            const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
            if (n <= 0)
                return;
            // at is the stream offset of buf[0], so byte tamperAt is flipped once, in whichever
            // chunk holds it. The default of -1 never matches because at starts at 0.
            if (tamperAt >= at && tamperAt < at + n)
                buf[tamperAt - at] ^= 0x01;
            at += n;
            c.sendRaw(std::string(buf, static_cast<size_t>(n)));
        }
    };
}

} // namespace

// Each case puts one cipher, MAC and compression into force on an open connection. Seven payload
// sizes are then sent and each must come back unchanged through the echo.
TEST(SshPacketLayer, EveryCipherMacAndCompressionReadsBackWhatItSent)
{
    struct Case {
        uint32_t cipher, mac, compression;
    } cases[] = {
        {ssh::kCipherAes128Ctr, ssh::kMacSha256, 0},      {ssh::kCipherAes192Ctr, ssh::kMacSha1, 0},
        {ssh::kCipherAes256Ctr, ssh::kMacSha512Etm, 0},   {ssh::kCipherAes128Cbc, ssh::kMacSha1Etm, 0},
        {ssh::kCipherAes192Cbc, ssh::kMacSha256Etm, 1},   {ssh::kCipherAes256Cbc, ssh::kMacRipemd160, 0},
        {ssh::kCipherTwofish128Cbc, ssh::kMacMd5, 0},     {ssh::kCipherTwofish256Cbc, ssh::kMacSha1_96, 1},
        {ssh::kCipherBlowfishCbc, ssh::kMacSha1, 0},      {ssh::kCipher3desCbc, ssh::kMacSha256, 0},
        {ssh::kCipherArcfour128, ssh::kMacSha1, 0},       {ssh::kCipherArcfour256, ssh::kMacSha512, 1},
        {ssh::kCipherChachaPoly, ssh::kMacNone, 0},       {ssh::kCipherChachaPoly, ssh::kMacSha1, 1},
        {ssh::kCipherAes128Gcm, ssh::kMacNone, 0},        {ssh::kCipherAes256Gcm, ssh::kMacSha256, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.cipher) + "/" + std::to_string(k.mac) + "/" + std::to_string(k.compression));
        ScriptedPeer peer({echoPeer()});
        Transport tr;
        EXPECT_FALSE(tr.connect(peer.port()));
        // The failed negotiation leaves the socket open, which install and the packet exchange
        // below rely on.
        ASSERT_FALSE(tr.t->isSocketClosed());
        ASSERT_TRUE(SshTransportTestAccess::install(*tr.t, k.cipher, k.mac, k.compression, tr.log));
        // The echo gives back our own sequence numbers, which also run over 2^32.
        SshTransportTestAccess::sendSeq(*tr.t) = 0xFFFFFFFE;
        SshTransportTestAccess::recvSeq(*tr.t) = 0xFFFFFFFE;
        SocketParams params(nullptr);
        // 0 sends only the message number, 15 and 16 straddle a cipher block, and 32000 approaches
        // the packet-length limit.
        for (uint32_t size : {0u, 1u, 15u, 16u, 100u, 5000u, 32000u}) {
            std::string body(1, '\x02');
            for (uint32_t i = 0; i < size; ++i)
                body += static_cast<char>((i * 31 + size) & 0xFF);
            DataBuffer msg;
            msg.append(body.data(), static_cast<uint32_t>(body.size()));
            uint32_t total = 0;
            ASSERT_TRUE(tr.t->sendPacket("IGNORE", nullptr, msg, total, params, tr.log)) << size;
            DataBuffer back;
            // The reply is the sender's own packet, checked with the same keys and the matching
            // receive sequence number.
            ASSERT_TRUE(tr.t->readSshPacket(back, false, 0, params, tr.log)) << size;
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.getData()), back.getSize()), body) << size;
        }
        EXPECT_EQ(SshTransportTestAccess::sendSeq(*tr.t), 5u);
        tr.t->forceCloseSocket(tr.log);
        peer.join();
    }
}

// A single flipped bit must be caught by whichever check the cipher mode uses: the separate MAC,
// the Poly1305 tag or the GCM tag. Each failure must also close the connection.
TEST(SshPacketLayer, ATamperedPacketFailsItsCheckAndEndsTheConnection)
{
    struct Case {
        uint32_t cipher, mac;
        const char *error;
    } cases[] = {{ssh::kCipherAes128Ctr, ssh::kMacSha256, "MAC is invalid."},
                 {ssh::kCipherAes128Ctr, ssh::kMacSha256Etm, "MAC is invalid."},
                 {ssh::kCipherAes128Cbc, ssh::kMacSha1_96, "MAC is invalid."},
                 {ssh::kCipherChachaPoly, ssh::kMacNone, "Poly1305 mac is invalid."},
                 {ssh::kCipherAes256Gcm, ssh::kMacNone, "GCM tag is invalid."}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.error);
        ScriptedPeer peer({[&](PeerConnection &c) {
            // After the client's identification and KEXINIT, its first protected packet comes
            // back with one bit flipped past the first cipher block.
            c.sendRaw("SSH-2.0-Echo\r\n");
            std::string line, payload;
            c.readLine(line);
            c.readPacket(payload);
            // The unknown key exchange stops the set-up with the socket open, after which the test
            // installs keys directly.
            c.sendPacket(PeerConnection::kexinit("none-such", "ssh-ed25519", kCiphers, kMacs, "none"));
            std::string packet;
            // Takes the first 40 bytes of the client's protected packet, which carries a 61-byte
            // payload.
            if (!c.readRaw(40, packet))
                return;
            // Byte 20 lies past the first 16-byte block and past the 4-byte length, so the packet
            // length still decodes and only the integrity check can fail.
            packet[20] ^= 0x01;
            c.sendRaw(packet);
            std::string rest;
            // The rest of the packet is echoed unchanged so the client receives a whole packet to
            // check.
            while (c.readRaw(1, rest))
                c.sendRaw(rest);
        }});
        Transport tr;
        EXPECT_FALSE(tr.connect(peer.port()));
        ASSERT_TRUE(SshTransportTestAccess::install(*tr.t, k.cipher, k.mac, 0, tr.log));
        SocketParams params(nullptr);
        DataBuffer msg;
        msg.appendByte(2);
        msg.appendCharN('z', 60);
        uint32_t total = 0;
        ASSERT_TRUE(tr.t->sendPacket("IGNORE", nullptr, msg, total, params, tr.log));
        DataBuffer back;
        EXPECT_FALSE(tr.t->readSshPacket(back, false, 0, params, tr.log));
        EXPECT_TRUE(tr.log.hasError(k.error)) << (tr.log.errors.empty() ? "" : tr.log.errors.back());
        // params reports the close to the caller as well as the transport's own socket state.
        EXPECT_TRUE(params.connectionClosed);
        EXPECT_TRUE(tr.t->isSocketClosed());
        peer.join();
    }
}

TEST(SshPacketLayer, APacketThatInflatesPastTheLimitIsRefused)
{
    ScriptedPeer peer({echoPeer()});
    Transport tr;
    EXPECT_FALSE(tr.connect(peer.port()));
    // Compression 1 turns zlib on, so long runs of zeros shrink far below the packet limit.
    ASSERT_TRUE(SshTransportTestAccess::install(*tr.t, ssh::kCipherAes128Ctr, ssh::kMacSha256, 1, tr.log));
    SocketParams params(nullptr);
    for (uint32_t size : {200000u, 300000u}) {
        DataBuffer msg;
        msg.appendByte(2);
        msg.appendCharN('\0', size);
        uint32_t total = 0;
        ASSERT_TRUE(tr.t->sendPacket("IGNORE", nullptr, msg, total, params, tr.log));
        // Even the 300000-byte payload compresses under the 36864-byte packet limit. The refusal
        // therefore comes from the inflated size, not from framing.
        EXPECT_LT(total, 36864u);
        DataBuffer back;
        // With the message byte, 200001 bytes inflate acceptably and 300001 do not, so the
        // decompressed limit lies between the two.
        EXPECT_EQ(tr.t->readSshPacket(back, false, 0, params, tr.log), size == 200000u) << size;
    }
    EXPECT_TRUE(tr.log.hasError("Decompressed SSH payload is too large."));
    tr.t->forceCloseSocket(tr.log);
    peer.join();
}

TEST(SshPacketLayer, APacketWithoutAMessageNumberEndsTheConnection)
{
    // Through every way of reading a packet: an empty payload, or with compression one that
    // inflates to nothing (an empty stored block); a sound packet goes first.
    const std::string ignore = std::string(1, '\x02') + "ssss";
    // The two-byte zlib stream header that precedes the first deflate block.
    const std::string zlibHeader = "\x78\x9c";
    // A stored block, written as 0x00, whose length 5 and its ones' complement frame the five
    // IGNORE bytes that follow.
    const std::string storedIgnore = zlibHeader + std::string("\x00\x05\x00\xfa\xff", 5) + ignore;
    // A stored block of length 0 with complement 0xFFFF, which inflates to no bytes and so to an
    // empty payload.
    const std::string storedNothing("\x00\x00\x00\xff\xff", 5);
    struct Case {
        uint32_t cipher, mac, compression;
        const char *error;
    } cases[] = {{ssh::kCipherAes128Ctr, ssh::kMacSha256, 0, "Invalid padding length."},
                 {ssh::kCipherAes128Cbc, ssh::kMacSha256Etm, 0, "Invalid padding length."},
                 {ssh::kCipherChachaPoly, ssh::kMacNone, 0, "Invalid padding length."},
                 {ssh::kCipherAes256Gcm, ssh::kMacNone, 0, "Invalid padding length."},
                 {ssh::kCipherAes128Ctr, ssh::kMacSha256, 1, "Decompressed SSH payload is empty."},
                 {ssh::kCipherAes128Cbc, ssh::kMacSha256Etm, 1, "Decompressed SSH payload is empty."},
                 {ssh::kCipherChachaPoly, ssh::kMacNone, 1, "Decompressed SSH payload is empty."},
                 {ssh::kCipherAes256Gcm, ssh::kMacNone, 1, "Decompressed SSH payload is empty."}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.cipher) + "/" + std::to_string(k.mac) + "/" + std::to_string(k.compression));
        ScriptedPeer peer({echoPeer()});
        Transport tr;
        EXPECT_FALSE(tr.connect(peer.port()));
        ASSERT_FALSE(tr.t->isSocketClosed());
        ASSERT_TRUE(SshTransportTestAccess::install(*tr.t, k.cipher, k.mac, k.compression, tr.log));
        SocketParams params(nullptr);
        // Any non-zero compression is treated here as zlib and fed hand-built deflate data.
        const bool zlib = k.compression != 0;
        DataBuffer back;
        // A sound packet goes first to show that the read path works before the empty payload is
        // tried.
        ASSERT_TRUE(SshTransportTestAccess::sendUncompressed(*tr.t, zlib ? storedIgnore : ignore, params, tr.log));
        ASSERT_TRUE(tr.t->readSshPacket(back, false, 0, params, tr.log));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.getData()), back.getSize()), ignore);
        // With compression in force the empty stored block continues the same deflate stream the
        // first packet opened.
        ASSERT_TRUE(SshTransportTestAccess::sendUncompressed(*tr.t, zlib ? storedNothing : "", params, tr.log));
        EXPECT_FALSE(tr.t->readSshPacket(back, false, 0, params, tr.log));
        // On refusal the output buffer is left empty rather than holding the previous packet.
        EXPECT_EQ(back.getSize(), 0u);
        EXPECT_TRUE(tr.log.hasError(k.error)) << (tr.log.errors.empty() ? "" : tr.log.errors.back());
        EXPECT_TRUE(params.connectionClosed);
        EXPECT_TRUE(tr.t->isSocketClosed());
        peer.join();
    }
}
