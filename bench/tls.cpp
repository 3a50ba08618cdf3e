// TLS client: full handshakes per second and bulk AES-128-GCM throughput over loopback, ours
// against libssl's client, both talking to the same libssl server thread in this process.
//
//   bench_tls --benchmark_filter=Handshake    (TLS 1.3 X25519 and TLS 1.2 ECDHE-RSA, RSA-2048 key)
//   bench_tls --benchmark_filter=Bulk         (1 GiB per iteration, send and receive)
#include <benchmark/benchmark.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/tls/SChannelVorlane.h"
#include "bench/ThreadFaults.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// 1 GiB per bulk iteration. Every bulk loop here moves it in 64 KiB chunks, which is 16,384
// writes.
constexpr size_t kBulkBytes = size_t(1) << 30;

// A libssl server: per connection, after the handshake, one command byte: 'S' = read and
// discard until the peer closes, 'R' = send kBulkBytes, 'Q' = close.
class Server {
public:
    Server()
    {
        m_ctx = SSL_CTX_new(TLS_server_method());
        const std::string dir = TLS_TEST_DATA;
        SSL_CTX_use_certificate_file(m_ctx, (dir + "/server-rsa.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_ctx, (dir + "/server-rsa.key").c_str(), SSL_FILETYPE_PEM);
        // With no session cache and no tickets, no connection can resume, so every connection does
        // a full handshake. The TLS 1.2 and TLS 1.3 suites are both pinned to AES-128-GCM.
        SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(m_ctx, 0);
        SSL_CTX_set_cipher_list(m_ctx, "ECDHE-RSA-AES128-GCM-SHA256");
        SSL_CTX_set_ciphersuites(m_ctx, "TLS_AES_128_GCM_SHA256");
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at zero, so bind takes an ephemeral loopback port, and getsockname
        // reads back which one.
        socklen_t len = sizeof a;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 64);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The thread starts last, after the context and m_port are ready.
        m_thread = std::thread([this] { run(); });
    }
    ~Server()
    {
        // Shutting down the listening socket wakes the accept blocked in run, which then returns
        // an error and breaks the loop. The thread is joined before the context is freed.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
        SSL_CTX_free(m_ctx);
    }
    int port() const { return m_port; }

private:
    void run()
    {
        // One 64 KiB buffer is used both for draining reads and, filled with 'x', as the payload
        // for 'R'.
        std::vector<char> buf(1 << 16, 'x');
        while (!m_stop) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                break;
            SSL *ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, fd);
            char cmd = 0;
            // If the handshake or the command read fails, no command runs, but the connection is
            // still shut down, freed and closed below.
            if (SSL_accept(ssl) == 1 && SSL_read(ssl, &cmd, 1) == 1) {
                if (cmd == 'S') {
                    // Drains until SSL_read returns zero or less, which happens once the client
                    // closes or shuts down.
                    while (SSL_read(ssl, buf.data(), static_cast<int>(buf.size())) > 0) {
                    }
                } else if (cmd == 'R') {
                    // Sends 16,384 full buffers, and stops early if a write fails.
                    for (size_t sent = 0; sent < kBulkBytes; sent += buf.size())
                        if (SSL_write(ssl, buf.data(), static_cast<int>(buf.size())) <= 0)
                            break;
                }
            }
            // 'Q', or any other byte, ends up here at once.
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        }
    }
    SSL_CTX *m_ctx;
    int m_listen;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

Server &server()
{
    // One server serves every benchmark. It starts on the first call and is destroyed at program
    // exit.
    static Server s;
    return s;
}

int tcpConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // TCP_NODELAY sends small handshake records at once instead of holding them back for
    // coalescing.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---- ours ----

struct Ours {
    vorlane::SChannelVorlane channel;
    vorlane::_clsTls settings;
    vorlane::LogNull log;
    explicit Ours(int version)
    {
        settings.RequireSslCertVerify = false;
        // The version is the benchmark argument, 34 or 33, which clientCtx maps to TLS 1.3 or TLS
        // 1.2 for the libssl client.
        settings.sslProtocol = version;
    }
    bool connect()
    {
        vorlane::SocketParams params(nullptr);
        vorlane::StringBuffer host;
        host.setString("localhost");
        // Every connect resolves "localhost" and goes to the shared server's port, with a 30000
        // timeout.
        return channel.connectImplicitSsl(host, server().port(), settings, 30000, params, log);
    }
    bool send(const void *p, uint32_t n)
    {
        vorlane::SocketParams params(nullptr);
        uint32_t sent = 0;
        // The sent count is discarded; only the success flag is returned.
        return channel.sendBytes(p, n, 30000, sent, params, log);
    }
};

void Handshake_Ours(benchmark::State &state)
{
    vorlane::bench::FaultCounter faults{state};
    // Each iteration builds a new client, does a full handshake, and sends 'Q' so the server
    // closes. The first failure stops the benchmark with an error.
    for (auto _ : state) {
        Ours c(static_cast<int>(state.range(0)));
        if (!c.connect() || !c.send("Q", 1)) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is reported because half of each handshake runs on the server thread.
BENCHMARK(Handshake_Ours)->Arg(34)->Arg(33)->UseRealTime();

void Bulk_Ours(benchmark::State &state)
{
    // Argument 0 makes the client send to the server's 'S' drain; argument 1 makes it receive the
    // server's 'R' stream.
    const bool sending = state.range(0) == 0;
    std::vector<char> chunk(1 << 16, 'y');
    for (auto _ : state) {
        // Bulk always uses the 34 setting, so it measures TLS 1.3 AES-128-GCM.
        Ours c(34);
        if (!c.connect() || !c.send(sending ? "S" : "R", 1)) {
            state.SkipWithError("connect failed");
            break;
        }
        size_t done = 0;
        if (sending) {
            for (; done < kBulkBytes; done += chunk.size())
                c.send(chunk.data(), static_cast<uint32_t>(chunk.size()));
            // Closing the channel ends the stream, so the server's drain loop in run sees zero and
            // moves on.
            c.channel.shutdownChannel(false, true, 1000, c.log, nullptr);
        } else {
            vorlane::DataBuffer got;
            while (done < kBulkBytes) {
                vorlane::SocketParams params(nullptr);
                // Cleared before each receive, so getSize is that call's bytes only. A failed
                // receive leaves the loop short of kBulkBytes.
                got.clear();
                if (!c.channel.receiveBytes(got, 30000, params, c.log))
                    break;
                done += got.getSize();
            }
        }
    }
    // Counts kBulkBytes per iteration, whatever was actually moved.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
}
BENCHMARK(Bulk_Ours)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- libssl ----

SSL_CTX *clientCtx(int version)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    // Setting minimum and maximum to one version leaves nothing else to negotiate: 34 gives TLS
    // 1.3, any other value TLS 1.2.
    SSL_CTX_set_min_proto_version(ctx, version == 34 ? TLS1_3_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, version == 34 ? TLS1_3_VERSION : TLS1_2_VERSION);
    return ctx;
}

void Handshake_Libssl(benchmark::State &state)
{
    SSL_CTX *ctx = clientCtx(static_cast<int>(state.range(0)));
    vorlane::bench::FaultCounter faults{state};
    for (auto _ : state) {
        const int fd = tcpConnect(server().port());
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // The 'Q' byte tells the server to close. No SSL_shutdown is sent; the client frees the
        // SSL object and closes the socket.
        if (SSL_connect(ssl) != 1 || SSL_write(ssl, "Q", 1) != 1) {
            state.SkipWithError("handshake failed");
            SSL_free(ssl);
            ::close(fd);
            break;
        }
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Handshake_Libssl)->Arg(34)->Arg(33)->UseRealTime();

void Bulk_Libssl(benchmark::State &state)
{
    const bool sending = state.range(0) == 0;
    SSL_CTX *ctx = clientCtx(34);
    std::vector<char> chunk(1 << 16, 'y');
    for (auto _ : state) {
        const int fd = tcpConnect(server().port());
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // The handshake and the command are not checked here, unlike the handshake benchmarks.
        SSL_connect(ssl);
        SSL_write(ssl, sending ? "S" : "R", 1);
        size_t done = 0;
        if (sending) {
            for (; done < kBulkBytes; done += chunk.size())
                SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size()));
            SSL_shutdown(ssl);
        } else {
            int n;
            // Reads until 1 GiB has arrived or SSL_read returns zero or less.
            while (done < kBulkBytes && (n = SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()))) > 0)
                done += static_cast<size_t>(n);
        }
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
}
BENCHMARK(Bulk_Libssl)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
