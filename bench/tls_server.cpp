// TLS server: full handshakes per second that our server completes over loopback against
// libssl's client (TLS 1.2 with an RSA-2048 certificate), by key exchange.
//
//   bench_tls_server   (ECDHE-RSA P-256, DHE-RSA 2048-bit group, RSA key transport)
#include <benchmark/benchmark.h>

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/tls/SChannelVorlane.h"
#include "lib/tls/TlsClientCredentials.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const char *const kCiphers[] = {"ECDHE-RSA-AES128-GCM-SHA256", "DHE-RSA-AES128-GCM-SHA256", "AES128-GCM-SHA256"};

void Handshake_Server(benchmark::State &state)
{
    const std::string dir = TLS_TEST_DATA;
    vorlane::TlsClientCredentials *chain = vorlane::TlsClientCredentials::create();
    vorlane::LogNull log;
    chain->loadPem(readFile(dir + "/server-rsa.pem").c_str(), readFile(dir + "/server-rsa.key").c_str(), log);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listener, 16);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, kCiphers[state.range(0)]);
    for (auto _ : state) {
        // The client runs in its own thread; ours answers here.
        std::thread client([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            SSL *ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1)
                SSL_write(ssl, "Q", 1);
            SSL_free(ssl);
            ::close(fd);
        });
        vorlane::VorlaneSocket tcp;
        tcp.adoptAcceptedHandle(::accept(listener, nullptr, nullptr), log);
        vorlane::SChannelVorlane channel;
        channel.setServerCertChain(chain);
        vorlane::_clsTls settings;
        vorlane::SocketParams params(nullptr);
        vorlane::StringBuffer none;
        const bool ok = channel.convertToTls(none, settings, tcp, 30000, params, log);
        client.join();
        if (!ok) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    SSL_CTX_free(ctx);
    ::close(listener);
    chain->decRefCount();
}
BENCHMARK(Handshake_Server)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
