// Loopback TCP throughput of the connection object against a plain socket loop doing the same
// (1 GB each way), and the cost of the bandwidth throttle when no limit is set.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/net/BandwidthThrottle.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "bench/LoopbackPeer.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace vorlane;

namespace {

constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kChunk = 1u << 20;

// A loopback peer that drains (false) or fills (true) its one connection with kTotal bytes.
struct Peer : bench::LoopbackPeer {
    explicit Peer(bool fill) : LoopbackPeer(fill, kTotal, kChunk) {}
};

// With the buffer sizes the connection object gives its sockets, so both sides match.
int plainConnect(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int sendBuffer = 262144, receiveBuffer = 4194304;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return s;
}

Socket2 *connectionTo(int port)
{
    Socket2 *s = Socket2::createNew(0);
    s->incRefCount();
    _clsTls settings;
    SocketParams p(nullptr);
    LogNull log;
    StringBuffer host;
    host.setString("127.0.0.1");
    s->socket2Connect(host, port, false, settings, 30000, p, log);
    return s;
}

// Argument: bytes per send call (1 MB, or the 16,800 bytes the connection object sends at a time).
void BM_PlainSocketSend(benchmark::State &state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<char> buf(piece, 'y');
    for (auto _ : state) {
        Peer peer(false);
        const int s = plainConnect(peer.port());
        for (uint64_t sent = 0; sent < kTotal;) {
            const ssize_t k = ::send(s, buf.data(), piece, MSG_NOSIGNAL);
            if (k <= 0)
                break;
            sent += static_cast<uint64_t>(k);
        }
        ::close(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Socket2Send(benchmark::State &state)
{
    std::vector<char> buf(kChunk, 'y');
    for (auto _ : state) {
        Peer peer(false);
        Socket2 *s = connectionTo(peer.port());
        SocketParams p(nullptr);
        LogNull log;
        for (uint64_t sent = 0; sent < kTotal; sent += kChunk) {
            uint32_t n = 0;
            if (!s->sendBytes(buf.data(), kChunk, 0, false, 30000, n, log, p))
                state.SkipWithError("send failed");
        }
        s->closeConnection(false, false, 1000, log, nullptr, true);
        s->decRefCount();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_PlainSocketReceive(benchmark::State &state)
{
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        Peer peer(true);
        const int s = plainConnect(peer.port());
        while (::recv(s, buf.data(), kChunk, 0) > 0) {
        }
        ::close(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Socket2Receive(benchmark::State &state)
{
    for (auto _ : state) {
        Peer peer(true);
        Socket2 *s = connectionTo(peer.port());
        SocketParams p(nullptr);
        LogNull log;
        DataBuffer in;
        uint64_t got = 0;
        for (;;) {
            in.clear();
            if (!s->receiveBytes(in, kChunk, 30000, p, log))
                break;
            got += in.getSize();
        }
        if (got != kTotal)
            state.SkipWithError("short receive");
        s->decRefCount();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The per-chunk charge every send and receive makes, with no limit set.
void BM_ThrottleOff(benchmark::State &state)
{
    BandwidthThrottle t;
    LogNull log;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.throttle(16800, nullptr, log));
}

} // namespace

BENCHMARK(BM_PlainSocketSend)->Arg(kChunk)->Arg(16800)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Socket2Send)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainSocketReceive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Socket2Receive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ThrottleOff);
BENCHMARK_MAIN();
