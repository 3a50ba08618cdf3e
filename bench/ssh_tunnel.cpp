// 1 GB through a "direct-tcpip" channel of Debian's sshd on 127.0.0.1, each way: the connection
// object with its SSH tunnel against OpenSSH's own client forwarding a local port (ssh -L) for
// a plain socket. Both sides use the same cipher (sshd offers only the one being measured),
// the same sshd, key and loopback peers.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/ssh/SshTunnelHold.h"
#include "lib/ssh/tests/SshKeygenKey.h"
#include "lib/ssh/tests/SshdServer.h"
#include "bench/LoopbackPeer.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// 1 GiB moved in 1 MiB chunks, which makes 1,024 sends or at least 1,024 reads per transfer.
constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kChunk = 1u << 20;

// A loopback peer that drains (false) or fills (true) its one connection with kTotal bytes.
struct Peer : bench::LoopbackPeer {
    explicit Peer(bool fill) : LoopbackPeer(fill, kTotal, kChunk) {}
};

// sshd allowing root in with one ed25519 key and offering only the cipher under test.
struct Server {
    // Members are built in declaration order: sshd, dir, user, then knownHosts. That order
    // guarantees the temporary directory exists before the user key is made in it.
    explicit Server(const std::string &cipher)
        : sshd(hostKeys(), {"ed25519"},
               "Ciphers " + cipher + "\nPermitRootLogin yes\nAllowTcpForwarding yes\nCompression no"),
          dir("sshbench"), user(dir, "ed25519", "")
    {
        writeFile(sshd.authorizedKeysPath(), user.publicLine());
        knownHosts = dir.path() + "/known_hosts";
        // OpenSSH's [host]:port form for a non-default port. Both clients check sshd's ed25519
        // host key against this entry, and OpenSSH's BatchMode means an unknown key would fail
        // instead of prompting.
        writeFile(knownHosts,
                  "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + hostKeys().publicLine("ed25519") + "\n");
    }
    SshdServer sshd;
    TempDir dir;
    KeygenKey user;
    std::string knownHosts;
};

// Our connection object: tunnel, login, channel to the peer.
Socket2 *ourChannel(Server &server, int peerPort)
{
    installSshLayer();
    // The extra reference makes the caller an owner, which it gives up with decRefCount; the
    // failure path below gives it up here.
    Socket2 *s = Socket2::createNew(0);
    s->incRefCount();
    _clsTls settings;
    settings.sshKnownHostsPath.setFromUtf8(server.knownHosts.c_str());
    SocketParams params(nullptr);
    LogNull log;
    StringBuffer host("127.0.0.1");
    XString user;
    user.setFromUtf8("root");
    // The steps must run in this order: SSH transport to sshd, public-key login as root, then a
    // channel through the tunnel to the peer's port, each with a 30-second limit. The first
    // failure returns null.
    if (!s->sshTunnel(host, server.sshd.port(), settings, log, params) ||
        !s->sshAuthenticatePk(user, nullptr, server.user.key, log, params) ||
        !s->socket2Connect(host, peerPort, false, settings, 30000, params, log)) {
        s->decRefCount();
        return nullptr;
    }
    return s;
}

// ssh -N -L: a local port forwarded by OpenSSH's client to the peer, ready when it accepts.
class OpensshForward {
public:
    OpensshForward(Server &server, const std::string &cipher, int peerPort)
    {
        // The local port is chosen before ssh starts, because it has to be given to -L.
        m_localPort = freeLocalPort();
        std::vector<std::string> args = {"ssh",
                                         "-N",
                                         "-o",
                                         "BatchMode=yes",
                                         "-o",
                                         "UserKnownHostsFile=" + server.knownHosts,
                                         "-o",
                                         "Compression=no",
                                         "-c",
                                         cipher,
                                         "-i",
                                         server.user.path,
                                         "-p",
                                         std::to_string(server.sshd.port()),
                                         "-L",
                                         "127.0.0.1:" + std::to_string(m_localPort) + ":127.0.0.1:" +
                                             std::to_string(peerPort),
                                         "root@127.0.0.1"};
        // The pointers point into args, which stays alive through posix_spawnp.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawnp searches PATH for ssh. On failure m_pid is -1, so connect and the
        // destructor do nothing.
        if (::posix_spawnp(&m_pid, "ssh", nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~OpensshForward()
    {
        // SIGTERM ends ssh -N, and waitpid reaps the child so that no zombie is left behind.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    // A connected socket through the forward; -1 when it never came up.
    int connect()
    {
        // ssh listens on the local port only once it has logged in, so connection attempts are
        // retried every 20 ms for up to 20 seconds. A fresh socket is used for each attempt,
        // because a socket whose connect failed is closed and not reused.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(m_localPort));
            if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                return s;
            ::close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_localPort = 0;
};

// Indexed by the benchmark argument, 0 to 2, from DenseRange(0, 2); the cipher name also becomes
// the result's label.
const char *const kCiphers[] = {"aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com", "aes128-ctr"};

void BM_Ours_Upload(benchmark::State &state)
{
    // A new sshd is started for each cipher, since the cipher it offers is fixed in its
    // configuration.
    const std::string cipher = kCiphers[state.range(0)];
    Server server(cipher);
    if (!server.sshd.running() || !server.user.loaded) {
        state.SkipWithError("sshd could not start");
        return;
    }
    std::vector<char> chunk(kChunk, 'x');
    for (auto _ : state) {
        // A new draining peer is created for each iteration and destroyed at its end, after the
        // channel has been closed.
        auto peer = std::make_unique<Peer>(false);
        Socket2 *s = ourChannel(server, peer->port());
        if (s == nullptr) {
            state.SkipWithError("no tunnel");
            return;
        }
        LogNull log;
        // 1,024 sends of 1 MiB; the first failure marks the run as failed and stops sending.
        for (uint64_t sent = 0; sent < kTotal; sent += kChunk) {
            SocketParams params(nullptr);
            uint32_t n = 0;
            if (!s->sendBytes(chunk.data(), kChunk, kChunk, false, 30000, n, log, params)) {
                state.SkipWithError("send failed");
                break;
            }
        }
        SocketParams params(nullptr);
        s->closeConnection(false, false, 30000, log, nullptr, false);
        s->decRefCount();
        peer.reset();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    state.SetLabel(cipher);
}

void BM_Openssh_Upload(benchmark::State &state)
{
    const std::string cipher = kCiphers[state.range(0)];
    Server server(cipher);
    if (!server.sshd.running()) {
        state.SkipWithError("sshd could not start");
        return;
    }
    std::vector<char> chunk(kChunk, 'x');
    for (auto _ : state) {
        auto peer = std::make_unique<Peer>(false);
        OpensshForward forward(server, cipher, peer->port());
        const int s = forward.connect();
        if (s < 0) {
            state.SkipWithError("ssh -L did not come up");
            return;
        }
        // sent counts the bytes the kernel accepted. A short send makes the loop go round again
        // with a whole chunk, whose bytes are all the same.
        for (uint64_t sent = 0; sent < kTotal;) {
            const ssize_t k = ::send(s, chunk.data(), kChunk, MSG_NOSIGNAL);
            if (k <= 0)
                break;
            sent += static_cast<uint64_t>(k);
        }
        ::shutdown(s, SHUT_WR);
        char c;
        while (::recv(s, &c, 1, 0) > 0) {
        }
        ::close(s);
        peer.reset();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    state.SetLabel(cipher);
}

void BM_Ours_Download(benchmark::State &state)
{
    const std::string cipher = kCiphers[state.range(0)];
    Server server(cipher);
    if (!server.sshd.running() || !server.user.loaded) {
        state.SkipWithError("sshd could not start");
        return;
    }
    for (auto _ : state) {
        auto peer = std::make_unique<Peer>(true);
        Socket2 *s = ourChannel(server, peer->port());
        if (s == nullptr) {
            state.SkipWithError("no tunnel");
            return;
        }
        LogNull log;
        DataBuffer in;
        uint64_t got = 0;
        // Each call returns at most one chunk into a cleared buffer, and got counts what actually
        // arrived. A failed receive ends the loop, and the check below reports a short read.
        while (got < kTotal) {
            SocketParams params(nullptr);
            in.clear();
            if (!s->receiveBytes(in, kChunk, 30000, params, log))
                break;
            got += in.getSize();
        }
        if (got != kTotal)
            state.SkipWithError("short read");
        s->closeConnection(false, false, 30000, log, nullptr, false);
        s->decRefCount();
        peer.reset();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    state.SetLabel(cipher);
}

void BM_Openssh_Download(benchmark::State &state)
{
    const std::string cipher = kCiphers[state.range(0)];
    Server server(cipher);
    if (!server.sshd.running()) {
        state.SkipWithError("sshd could not start");
        return;
    }
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        auto peer = std::make_unique<Peer>(true);
        OpensshForward forward(server, cipher, peer->port());
        const int s = forward.connect();
        if (s < 0) {
            state.SkipWithError("ssh -L did not come up");
            return;
        }
        uint64_t got = 0;
        // Reads until the full 1 GiB has arrived or recv returns 0 or an error.
        for (ssize_t k; got < kTotal && (k = ::recv(s, buf.data(), kChunk, 0)) > 0;)
            got += static_cast<uint64_t>(k);
        if (got != kTotal)
            state.SkipWithError("short read");
        ::close(s);
        peer.reset();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    state.SetLabel(cipher);
}

} // namespace

// One iteration each, because every pass moves 1 GiB and sets up a new tunnel. Real time is used
// because the work runs in sshd, ssh and the peer, not in this thread's CPU time. The bytes set in
// each benchmark turn the time into throughput.
BENCHMARK(BM_Ours_Upload)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Openssh_Upload)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Ours_Download)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Openssh_Download)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
