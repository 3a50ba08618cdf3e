// TLS server: full handshakes per second that our server completes over loopback against
// libssl's client (TLS 1.2 with an RSA-2048 certificate), by key exchange, and the same for
// libssl's server with the same certificate, suite, curve and group.
//
//   bench_tls_server   (ECDHE-RSA P-256, DHE-RSA 2048-bit MODP group 14, RSA key transport)
#include <benchmark/benchmark.h>

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/tls/SChannelVorlane.h"
#include "bench/ThreadFaults.h"
#include "lib/tls/TlsClientCredentials.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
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

// A loopback listener and libssl's client for one key exchange; each handshake's client runs
// in its own thread while the server under test answers on the calling one.
class ClientSide {
public:
    explicit ClientSide(int cipher)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        m_addr.sin_family = AF_INET;
        m_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof m_addr;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&m_addr), sizeof m_addr);
        ::listen(m_listener, 16);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&m_addr), &len);
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(m_ctx, kCiphers[cipher]);
    }
    ~ClientSide()
    {
        SSL_CTX_free(m_ctx);
        ::close(m_listener);
    }
    // Starts a client and returns the accepted server-side socket.
    int start()
    {
        m_client = std::thread([this] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&m_addr), sizeof m_addr);
            SSL *ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1)
                SSL_write(ssl, "Q", 1);
            SSL_free(ssl);
            ::close(fd);
        });
        return ::accept(m_listener, nullptr, nullptr);
    }
    void finish() { m_client.join(); }

private:
    int m_listener;
    sockaddr_in m_addr{};
    SSL_CTX *m_ctx;
    std::thread m_client;
};

void Handshake_Server(benchmark::State &state)
{
    const std::string dir = TLS_TEST_DATA;
    vorlane::TlsClientCredentials *chain = vorlane::TlsClientCredentials::create();
    vorlane::LogNull log;
    chain->loadPem(readFile(dir + "/server-rsa.pem").c_str(), readFile(dir + "/server-rsa.key").c_str(), log);
    ClientSide clients(static_cast<int>(state.range(0)));
    vorlane::bench::FaultCounter faults{state};
    for (auto _ : state) {
        const int fd = clients.start();
        bool ok;
        {
            // Closed before the client is waited for, as the libssl server's socket is below:
            // whichever side closes first takes the other teardown path.
            vorlane::VorlaneSocket tcp;
            tcp.adoptAcceptedHandle(fd, log);
            vorlane::SChannelVorlane channel;
            channel.setServerCertChain(chain);
            vorlane::_clsTls settings;
            vorlane::SocketParams params(nullptr);
            vorlane::StringBuffer none;
            ok = channel.convertToTls(none, settings, tcp, 30000, params, log);
        }
        clients.finish();
        if (!ok) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    chain->decRefCount();
}
BENCHMARK(Handshake_Server)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

// The 2048-bit MODP group 14, the one our server uses for DHE.
EVP_PKEY *modpGroup14()
{
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY *dh = nullptr;
    char group[] = "modp_2048";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                                 OSSL_PARAM_construct_end()};
    if (pctx == nullptr || EVP_PKEY_paramgen_init(pctx) != 1 || EVP_PKEY_CTX_set_params(pctx, params) != 1 ||
        EVP_PKEY_paramgen(pctx, &dh) != 1)
        dh = nullptr;
    EVP_PKEY_CTX_free(pctx);
    return dh;
}

void Handshake_LibsslServer(benchmark::State &state)
{
    const std::string dir = TLS_TEST_DATA;
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, (dir + "/server-rsa.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (dir + "/server-rsa.key").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, kCiphers[state.range(0)]);
    // The curve and group our server answers with.
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set0_tmp_dh_pkey(ctx, modpGroup14());
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    ClientSide clients(static_cast<int>(state.range(0)));
    vorlane::bench::FaultCounter faults{state};
    for (auto _ : state) {
        const int fd = clients.start();
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        const bool ok = SSL_accept(ssl) == 1;
        SSL_free(ssl);
        ::close(fd);
        clients.finish();
        if (!ok) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    SSL_CTX_free(ctx);
}
BENCHMARK(Handshake_LibsslServer)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
