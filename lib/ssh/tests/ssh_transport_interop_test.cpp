// The transport against Debian's sshd on 127.0.0.1: every key exchange, cipher, MAC and
// host-key type sshd offers (the older ones enabled with "+"), the known-hosts check, strict
// key exchange, and a rekey sshd starts in the middle of a transfer, up to the point where
// the server accepts the "ssh-userauth" service.
#include "lib/core/LogBase.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/SshAlgorithms.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/ssh/SshTransport.h"
#include "lib/ssh/tests/SshdServer.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

std::string userName()
{
    const passwd *pw = ::getpwuid(::getuid());
    return pw != nullptr ? pw->pw_name : "root";
}

// A connected transport to a test server, released at the end of the test.
struct Client {
    explicit Client(int port, const std::string &knownHosts)
    {
        t = SshTransport::create();
        t->setHostname("127.0.0.1");
        t->setPort(static_cast<uint32_t>(port));
        t->setIdleTimeoutMs(15000);
        t->setKnownHostsPath(knownHosts.c_str());
    }
    ~Client()
    {
        if (t != nullptr)
            t->decRefCount();
    }
    bool connect()
    {
        _clsTls settings;
        SocketParams params(nullptr);
        return t->connectAndSetup(settings, params, log);
    }
    bool send(DataBuffer &msg)
    {
        SocketParams params(nullptr);
        uint32_t total = 0;
        return t->sendPacket("test", nullptr, msg, total, params, log);
    }
    // The next message the loop hands back (its type), or -1.
    int32_t read(DataBuffer *payload = nullptr)
    {
        SshReadParams rp;
        t->initReadParams(rp);
        SocketParams params(nullptr);
        if (!t->readExpectedMessage(rp, false, params, log))
            return -1;
        if (payload != nullptr)
            payload->takeDb(rp.m_dbReturnPayload);
        return rp.m_lastMsgType;
    }
    bool serviceAccepted()
    {
        DataBuffer msg;
        sshPackByte(5, msg);
        sshPackString("ssh-userauth", msg);
        DataBuffer reply;
        if (!send(msg) || read(&reply) != 6)
            return false;
        uint32_t at = 1;
        StringBuffer name;
        return sshParseString(reply, at, name) && name.equals("ssh-userauth");
    }
    std::string errors() const
    {
        std::string all;
        for (const std::string &e : log.errors)
            all += e + "\n";
        return all;
    }
    SshTransport *t = nullptr;
    RecordingLog log;
};

std::string knownHostsFor(const TempDir &dir, int port, const std::vector<std::string> &keyNames,
                          const std::string &name = "known_hosts")
{
    std::string text;
    for (const std::string &k : keyNames)
        text += "[127.0.0.1]:" + std::to_string(port) + " " + hostKeys().publicLine(k) + "\n";
    const std::string path = dir.path() + "/" + name;
    writeFile(path, text);
    return path;
}

// "SHA256:..." of a host key, as ssh-keygen writes it.
std::string sha256Fingerprint(const std::string &keyName)
{
    const std::string line = runCommand("ssh-keygen -l -E sha256 -f '" + hostKeys().path(keyName) + ".pub'").out;
    const size_t at = line.find("SHA256:");
    return at == std::string::npos ? std::string() : line.substr(at, line.find(' ', at) - at);
}

struct AlgorithmCase {
    const char *config;  // sshd configuration lines
    const char *hostKey; // host-key file name
    bool weak;           // needs the client's weak-algorithm setting
    const char *what;    // the name the transport must have chosen
};

void runCase(const AlgorithmCase &c)
{
    SCOPED_TRACE(c.config);
    ASSERT_FALSE(hostKeys().path(c.hostKey).empty()) << "ssh-keygen made no " << c.hostKey << " key";
    SshdServer server(hostKeys(), {c.hostKey}, c.config);
    ASSERT_TRUE(server.running()) << server.log();
    TempDir dir("known");
    Client client(server.port(), knownHostsFor(dir, server.port(), {c.hostKey}));
    client.t->setAllowWeakAlgorithms(c.weak);
    ASSERT_TRUE(client.connect()) << client.errors() << server.log();
    EXPECT_TRUE(client.serviceAccepted()) << client.errors();
    bool found = false;
    for (const std::string &d : client.log.data)
        if (d.find(std::string("=") + c.what) != std::string::npos)
            found = true;
    EXPECT_TRUE(found) << c.what << " was not chosen";
}

} // namespace

TEST(SshTransportSshd, EveryKeyExchange)
{
    const AlgorithmCase cases[] = {
        {"KexAlgorithms curve25519-sha256", "ed25519", false, "curve25519-sha256"},
        {"KexAlgorithms curve25519-sha256@libssh.org", "ed25519", false, "curve25519-sha256@libssh.org"},
        {"KexAlgorithms ecdh-sha2-nistp256", "ed25519", false, "ecdh-sha2-nistp256"},
        {"KexAlgorithms ecdh-sha2-nistp384", "ed25519", false, "ecdh-sha2-nistp384"},
        {"KexAlgorithms ecdh-sha2-nistp521", "ed25519", false, "ecdh-sha2-nistp521"},
        {"KexAlgorithms diffie-hellman-group14-sha256", "ed25519", false, "diffie-hellman-group14-sha256"},
        {"KexAlgorithms diffie-hellman-group16-sha512", "ed25519", false, "diffie-hellman-group16-sha512"},
        {"KexAlgorithms diffie-hellman-group18-sha512", "ed25519", false, "diffie-hellman-group18-sha512"},
        {"KexAlgorithms diffie-hellman-group-exchange-sha256", "ed25519", false,
         "diffie-hellman-group-exchange-sha256"},
        {"KexAlgorithms diffie-hellman-group14-sha1", "ed25519", false, "diffie-hellman-group14-sha1"},
        {"KexAlgorithms diffie-hellman-group-exchange-sha1", "ed25519", false, "diffie-hellman-group-exchange-sha1"},
        {"KexAlgorithms diffie-hellman-group1-sha1", "ed25519", true, "diffie-hellman-group1-sha1"},
    };
    for (const AlgorithmCase &c : cases)
        runCase(c);
}

TEST(SshTransportSshd, EveryCipher)
{
    const AlgorithmCase cases[] = {
        {"Ciphers chacha20-poly1305@openssh.com", "ed25519", false, "chacha20-poly1305@openssh.com"},
        {"Ciphers aes128-ctr", "ed25519", false, "aes128-ctr"},
        {"Ciphers aes192-ctr", "ed25519", false, "aes192-ctr"},
        {"Ciphers aes256-ctr", "ed25519", false, "aes256-ctr"},
        {"Ciphers aes128-gcm@openssh.com", "ed25519", false, "aes128-gcm@openssh.com"},
        {"Ciphers aes256-gcm@openssh.com", "ed25519", false, "aes256-gcm@openssh.com"},
        {"Ciphers aes128-cbc", "ed25519", false, "aes128-cbc"},
        {"Ciphers aes192-cbc", "ed25519", false, "aes192-cbc"},
        {"Ciphers aes256-cbc", "ed25519", false, "aes256-cbc"},
        {"Ciphers 3des-cbc", "ed25519", true, "3des-cbc"},
    };
    for (const AlgorithmCase &c : cases)
        runCase(c);
}

TEST(SshTransportSshd, EveryMac)
{
    const AlgorithmCase cases[] = {
        {"Ciphers aes128-ctr\nMACs hmac-sha1", "ed25519", false, "hmac-sha1"},
        {"Ciphers aes128-ctr\nMACs hmac-sha2-256", "ed25519", false, "hmac-sha2-256"},
        {"Ciphers aes256-ctr\nMACs hmac-sha2-512", "ed25519", false, "hmac-sha2-512"},
        {"Ciphers aes128-ctr\nMACs hmac-sha1-etm@openssh.com", "ed25519", false, "hmac-sha1-etm@openssh.com"},
        {"Ciphers aes128-cbc\nMACs hmac-sha2-256-etm@openssh.com", "ed25519", false,
         "hmac-sha2-256-etm@openssh.com"},
        {"Ciphers aes256-ctr\nMACs hmac-sha2-512-etm@openssh.com", "ed25519", false,
         "hmac-sha2-512-etm@openssh.com"},
        {"Ciphers aes128-ctr\nMACs hmac-md5", "ed25519", true, "hmac-md5"},
        {"Ciphers aes128-ctr\nMACs hmac-sha1-96", "ed25519", true, "hmac-sha1-96"},
        {"Ciphers 3des-cbc\nMACs hmac-sha1-96", "ed25519", true, "hmac-sha1-96"},
    };
    for (const AlgorithmCase &c : cases)
        runCase(c);
}

TEST(SshTransportSshd, EveryHostKeyTypeWithItsFingerprints)
{
    const AlgorithmCase cases[] = {
        {"HostKeyAlgorithms ssh-ed25519", "ed25519", false, "ssh-ed25519"},
        {"HostKeyAlgorithms ecdsa-sha2-nistp256", "ecdsa256", false, "ecdsa-sha2-nistp256"},
        {"HostKeyAlgorithms ecdsa-sha2-nistp384", "ecdsa384", false, "ecdsa-sha2-nistp384"},
        {"HostKeyAlgorithms ecdsa-sha2-nistp521", "ecdsa521", false, "ecdsa-sha2-nistp521"},
        {"HostKeyAlgorithms rsa-sha2-256", "rsa2048", false, "rsa-sha2-256"},
        {"HostKeyAlgorithms rsa-sha2-512", "rsa2048", false, "rsa-sha2-512"},
        {"HostKeyAlgorithms ssh-rsa", "rsa2048", false, "ssh-rsa"},
        {"HostKeyAlgorithms ssh-dss", "dsa1024", true, "ssh-dss"},
    };
    for (const AlgorithmCase &c : cases) {
        runCase(c);
        SCOPED_TRACE(c.hostKey);
        SshdServer server(hostKeys(), {c.hostKey}, c.config);
        ASSERT_TRUE(server.running());
        TempDir dir("known");
        Client client(server.port(), knownHostsFor(dir, server.port(), {c.hostKey}));
        client.t->setAllowWeakAlgorithms(c.weak);
        ASSERT_TRUE(client.connect()) << client.errors();
        // ssh-keygen -l prints "BITS HASH comment (TYPE)".
        const std::string pub = hostKeys().path(c.hostKey) + ".pub";
        const std::string md5 = runCommand("ssh-keygen -l -E md5 -f '" + pub + "'").out;
        const std::string sha = runCommand("ssh-keygen -l -E sha256 -f '" + pub + "'").out;
        const std::string bits = md5.substr(0, md5.find(' '));
        const std::string md5Hex = md5.substr(md5.find("MD5:") + 4, 47);
        const std::string sha256 = sha.substr(sha.find("SHA256:"), sha.find(' ', sha.find("SHA256:")) -
                                                                         sha.find("SHA256:"));
        const std::string fp = client.t->hostKeyFingerprint().getString();
        // The key container counts P-521 keys by their 66-byte field (528), ssh-keygen by the
        // curve's 521 bits; the digest is the same.
        const std::string ourBits = std::string(c.hostKey) == "ecdsa521" ? "528" : bits;
        EXPECT_NE(fp.find(" " + ourBits + " " + md5Hex), std::string::npos) << fp << " / " << md5;
        StringBuffer ours;
        client.t->hostKeyFingerprintSha256(ours);
        EXPECT_EQ(ours.getString(), sha256);
        EXPECT_TRUE(client.t->stringPropContains("fingerprint", md5Hex.c_str()));
    }
}

TEST(SshTransportSshd, KnownHostsDecideBeforeAuthentication)
{
    SshdServer server(hostKeys(), {"ed25519"}, "");
    ASSERT_TRUE(server.running()) << server.log();
    TempDir dir("known");

    // Unknown: the host has no line (another host's line does not count).
    {
        const std::string path = dir.path() + "/other";
        writeFile(path, "otherhost " + hostKeys().publicLine("ed25519") + "\n");
        Client client(server.port(), path);
        EXPECT_FALSE(client.connect());
        EXPECT_TRUE(client.log.hasError("The server's host key is not in the known-hosts file."));
        EXPECT_EQ(client.t->kexCount(), 0u);
    }
    // Changed: the host's ssh-ed25519 line holds another key.
    {
        SshHostKeys others;
        const std::string path = dir.path() + "/changed";
        writeFile(path, "[127.0.0.1]:" + std::to_string(server.port()) + " " + others.publicLine("ed25519") + "\n");
        Client client(server.port(), path);
        EXPECT_FALSE(client.connect());
        EXPECT_TRUE(client.log.hasError(
            "The server's host key has changed: it differs from the key in the known-hosts file."));
    }
    // Missing file: refused.
    {
        Client client(server.port(), dir.path() + "/none");
        EXPECT_FALSE(client.connect());
    }
    // Known through a hashed entry (ssh-keygen -H), with a wildcard line for other hosts.
    {
        const std::string path = knownHostsFor(dir, server.port(), {"ed25519"}, "hashed");
        ASSERT_EQ(runCommand("ssh-keygen -q -H -f '" + path + "' >/dev/null 2>&1").exit, 0);
        ASSERT_EQ(readFile(path).rfind("|1|", 0), 0u);
        Client client(server.port(), path);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_TRUE(client.serviceAccepted());
    }
    // Accepted by fingerprint instead of a file.
    {
        Client client(server.port(), dir.path() + "/none");
        client.t->setAcceptedHostKeyFingerprint(sha256Fingerprint("ed25519").c_str());
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_TRUE(client.serviceAccepted());
        Client wrong(server.port(), dir.path() + "/none");
        wrong.t->setAcceptedHostKeyFingerprint("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        EXPECT_FALSE(wrong.connect());
    }
}

TEST(SshTransportSshd, HostKeyAlgorithmFollowsTheKnownHostsFile)
{
    // sshd serves three host keys and still offers SHA-1 RSA signatures; the client must pick
    // the algorithm of the key the file holds, and SHA-2 for an RSA key.
    SshdServer server(hostKeys(), {"ecdsa256", "ed25519", "rsa2048"}, "HostKeyAlgorithms +ssh-rsa");
    ASSERT_TRUE(server.running()) << server.log();
    TempDir dir("known");
    struct Case {
        std::vector<std::string> known;
        const char *chosen;
    } cases[] = {
        {{"ed25519"}, "ssh-ed25519"},
        {{"ecdsa256"}, "ecdsa-sha2-nistp256"},
        {{"rsa2048"}, "rsa-sha2-512"},
        {{"ed25519", "ecdsa256"}, "ecdsa-sha2-nistp256"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        Client client(server.port(), knownHostsFor(dir, server.port(), c.known));
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_TRUE(client.log.hasData(std::string("ChosenHostKeyAlgorithm=") + c.chosen));
        EXPECT_TRUE(client.serviceAccepted()) << client.errors();
    }
    // A hashed entry counts as well.
    {
        const std::string path = knownHostsFor(dir, server.port(), {"ed25519"}, "hashed");
        ASSERT_EQ(runCommand("ssh-keygen -q -H -f '" + path + "' >/dev/null 2>&1").exit, 0);
        Client client(server.port(), path);
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_TRUE(client.log.hasData("ChosenHostKeyAlgorithm=ssh-ed25519"));
    }
    // Without an entry (a fingerprint accepted instead), RSA with SHA-512 leads the list.
    {
        Client client(server.port(), dir.path() + "/none");
        client.t->setAcceptedHostKeyFingerprint(sha256Fingerprint("rsa2048").c_str());
        ASSERT_TRUE(client.connect()) << client.errors();
        EXPECT_TRUE(client.log.hasData("ChosenHostKeyAlgorithm=rsa-sha2-512"));
    }
}

namespace {

// A relay between the client and sshd that passes sshd's identification and clear packets
// through up to its NEWKEYS, flips one bit of the first protected packet after it, forwards
// nothing more from sshd and answers the client's close only when all are done: a server whose
// packet fails its check and that then goes quiet. Serves one client per target port, in order; writes the
// port it listens on to argv[1].
const char *kTamperingRelay = R"PY(
import os, socket, struct, sys, threading
port_file, targets = sys.argv[1], [int(p) for p in sys.argv[2:]]
ls = socket.socket()
ls.bind(('127.0.0.1', 0))
ls.listen(4)
open(port_file + '.tmp', 'w').write(str(ls.getsockname()[1]))
os.rename(port_file + '.tmp', port_file)

def upstream(c, s):
    try:
        while True:
            d = c.recv(65536)
            if not d:
                break
            s.sendall(d)
    except OSError:
        pass

held = []
for target in targets:
    c, _ = ls.accept()
    s = socket.create_connection(('127.0.0.1', target))
    threading.Thread(target=upstream, args=(c, s), daemon=True).start()
    buf = b''
    def need(n):
        global buf
        while len(buf) < n:
            d = s.recv(65536)
            if not d:
                raise SystemExit(1)
            buf += d
    while b'\n' not in buf:
        need(len(buf) + 1)
    line, buf = buf.split(b'\n', 1)
    c.sendall(line + b'\n')
    while True:
        need(5)
        n = struct.unpack('>I', buf[:4])[0]
        need(4 + n)
        packet, buf = buf[:4 + n], buf[4 + n:]
        c.sendall(packet)
        if packet[5] == 21:
            break
    need(16)
    tampered = bytearray(buf)
    tampered[8] ^= 0x01
    c.sendall(bytes(tampered))
    # Quiet from here on: the client's FIN is read but not answered until the end.
    while c.recv(65536):
        pass
    held.append((c, s))
for c, s in held:
    c.close()
    s.close()
)PY";

} // namespace

TEST(SshTransportSshd, AFailedPacketCheckEndsTheCallAtOnce)
{
    struct Case {
        const char *config, *error;
    } cases[] = {
        {"Ciphers aes128-ctr\nMACs hmac-sha2-256", "MAC is invalid."},
        {"Ciphers aes128-cbc\nMACs hmac-sha2-256-etm@openssh.com", "MAC is invalid."},
        {"Ciphers chacha20-poly1305@openssh.com", "Poly1305 mac is invalid."},
        {"Ciphers aes256-gcm@openssh.com", "GCM tag is invalid."},
    };
    std::vector<std::unique_ptr<SshdServer>> servers;
    std::string ports;
    for (const Case &c : cases) {
        servers.push_back(std::make_unique<SshdServer>(hostKeys(), std::vector<std::string>{"ed25519"}, c.config));
        ASSERT_TRUE(servers.back()->running()) << servers.back()->log();
        ports += " " + std::to_string(servers.back()->port());
    }
    TempDir dir("relay");
    const std::string script = dir.path() + "/relay.py", portFile = dir.path() + "/port";
    ASSERT_TRUE(writeFile(script, kTamperingRelay));
    std::vector<std::string> args = {"/usr/bin/python3", script, portFile};
    for (const auto &s : servers)
        args.push_back(std::to_string(s->port()));
    pid_t pid = -1;
    int relayPort = 0;
    ASSERT_TRUE(startServerAwaitingPort(args, portFile, pid, relayPort));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        Client client(relayPort, knownHostsFor(dir, relayPort, {"ed25519"}));
        client.t->setIdleTimeoutMs(20000);
        ASSERT_TRUE(client.connect()) << client.errors();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.serviceAccepted());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(client.log.hasError(c.error)) << client.errors();
        EXPECT_TRUE(client.t->isSocketClosed());
        // Far below the idle time-out that a close waiting for the quiet server would last.
        EXPECT_LT(took, std::chrono::seconds(10));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SshTransportSshd, StrictKeyExchangeWhenTheServerOffersIt)
{
    SshdServer server(hostKeys(), {"ed25519"}, "");
    ASSERT_TRUE(server.running());
    TempDir dir("known");
    Client client(server.port(), knownHostsFor(dir, server.port(), {"ed25519"}));
    ASSERT_TRUE(client.connect()) << client.errors();
    const bool serverHasIt = runCommand(std::string("grep -c kex-strict-s ") + kSshd + " >/dev/null").exit == 0;
    EXPECT_EQ(client.t->strictKex(), serverHasIt);
    EXPECT_TRUE(client.serviceAccepted());
}

namespace {

// Public-key user authentication written out by hand (the transport's own authentication
// builds on it later): sshd only rekeys and compresses after a user is logged in.
bool authenticate(Client &client, const std::string &keyPath)
{
    DataBuffer file;
    _voPublicKey key;
    LogNull log;
    std::string pem = readFile(keyPath);
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----", end = "-----END OPENSSH PRIVATE KEY-----";
    std::string b64 = pem.substr(pem.find(begin) + begin.size(), pem.find(end) - pem.find(begin) - begin.size());
    file.appendEncoded(b64.c_str(), "base64");
    if (!loadOpenSshKeyV1(key, file, "", log) || key.getEd25519() == nullptr)
        return false;
    const _voEd25519 &ed = *key.getEd25519();
    DataBuffer blob;
    if (!keyToPublicKeyBlob(key, blob, log))
        return false;
    if (!client.serviceAccepted())
        return false;
    const std::string user = userName();
    DataBuffer signedPart;
    sshPackDb(client.t->sessionId(), signedPart);
    sshPackByte(50, signedPart);
    sshPackString(user.c_str(), signedPart);
    sshPackString("ssh-connection", signedPart);
    sshPackString("publickey", signedPart);
    sshPackByte(1, signedPart);
    sshPackString("ssh-ed25519", signedPart);
    sshPackDb(blob, signedPart);
    unsigned char secret[64];
    memcpy(secret, ed.m_privKey.getData(), 32);
    memcpy(secret + 32, ed.m_pubKey.getData(), 32);
    std::vector<unsigned char> sm(signedPart.getSize() + 64);
    uint64_t smLen = 0;
    ed25519Sign(sm.data(), &smLen, signedPart.getData(), signedPart.getSize(), secret);
    DataBuffer sig;
    sshPackString("ssh-ed25519", sig);
    sshPackBinaryString(sm.data(), 64, sig);
    DataBuffer msg;
    msg.append(signedPart.getData() + 4 + client.t->sessionId().getSize(),
               signedPart.getSize() - 4 - client.t->sessionId().getSize());
    sshPackDb(sig, msg);
    if (!client.send(msg))
        return false;
    for (;;) {
        const int32_t type = client.read();
        if (type == 52)
            return true;
        if (type != 53)
            return false;
    }
}

} // namespace

TEST(SshTransportSshd, ServerRekeysInTheMiddleOfATransferAndDelayedCompression)
{
    struct Case {
        const char *config;
        bool compression;
    };
    const Case cases[] = {
        {"RekeyLimit 32K\nCiphers chacha20-poly1305@openssh.com\nCompression yes", true},
        {"RekeyLimit 32K\nCiphers aes128-gcm@openssh.com\nCompression no", false},
        {"RekeyLimit 32K\nCiphers aes256-ctr\nMACs hmac-sha2-256-etm@openssh.com\nKexAlgorithms "
         "diffie-hellman-group-exchange-sha256\nCompression yes",
         true},
        {"RekeyLimit 32K\nCiphers aes128-cbc\nMACs hmac-sha1\nKexAlgorithms ecdh-sha2-nistp256", false},
    };
    TempDir dir("userkey");
    const std::string userKey = dir.path() + "/id_ed25519";
    ASSERT_EQ(runCommand("ssh-keygen -q -t ed25519 -N '' -f '" + userKey + "' </dev/null >/dev/null 2>&1").exit, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        SshdServer server(hostKeys(), {"ed25519"}, c.config);
        ASSERT_TRUE(server.running()) << server.log();
        writeFile(server.authorizedKeysPath(), readFile(userKey + ".pub"));
        Client client(server.port(), knownHostsFor(dir, server.port(), {"ed25519"}));
        client.t->setAllowCompression(c.compression);
        ASSERT_TRUE(client.connect()) << client.errors();
        // Delayed compression is chosen, and not yet in force before authentication.
        EXPECT_EQ(client.t->outCompression(), 0u);
        ASSERT_TRUE(authenticate(client, userKey)) << client.errors() << server.log();
        client.t->startDelayedCompression(client.log);
        EXPECT_EQ(client.t->outCompression(), c.compression ? 2u : 0u);
        EXPECT_EQ(client.t->inCompression(), c.compression ? 2u : 0u);

        // A transfer: IGNORE messages of varied data, each batch answered by a refused
        // global request, until sshd has started and finished more than one rekey.
        // Fresh incompressible bytes for every message (the zlib stream spans packets, so a
        // repeated block would shrink to nothing), so the transfer crosses the rekey limit.
        uint32_t x = 12345;
        auto nextData = [&x]() {
            std::string data;
            for (int i = 0; i < 3000; ++i) {
                x = x * 1103515245u + 12345u;
                data += static_cast<char>(x >> 24);
            }
            return data;
        };
        for (int batch = 0; batch < 60 && client.t->kexCount() < 3; ++batch) {
            for (int i = 0; i < 8; ++i) {
                const std::string data = nextData();
                DataBuffer ignore;
                sshPackByte(2, ignore);
                sshPackBinaryString(data.data(), static_cast<uint32_t>(data.size()) - i, ignore);
                ASSERT_TRUE(client.send(ignore)) << client.errors();
            }
            DataBuffer req;
            sshPackByte(80, req);
            sshPackString("no-such-request@example.com", req);
            sshPackByte(1, req);
            ASSERT_TRUE(client.send(req));
            ASSERT_EQ(client.read(), 82) << client.errors() << server.log();
        }
        EXPECT_GE(client.t->kexCount(), 3u) << server.log();
        // The compression stays in force across the rekeys.
        EXPECT_EQ(client.t->outCompression(), c.compression ? 2u : 0u);
    }
}

TEST(SshTransportSshd, DisconnectEndsTheSession)
{
    SshdServer server(hostKeys(), {"ed25519"}, "Ciphers aes128-ctr\nMACs hmac-sha2-256");
    ASSERT_TRUE(server.running());
    TempDir dir("known");
    Client client(server.port(), knownHostsFor(dir, server.port(), {"ed25519"}));
    ASSERT_TRUE(client.connect()) << client.errors();
    EXPECT_TRUE(client.serviceAccepted());
    SocketParams params(nullptr);
    EXPECT_TRUE(client.t->sendDisconnect(params, client.log));
    EXPECT_EQ(client.read(), -1);
}
