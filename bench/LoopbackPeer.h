// A loopback listener for the network benchmarks: a thread either drains its one connection
// or fills it with a given number of bytes, as fast as the other end goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace vorlane::bench {

// Each peer accepts exactly one connection on its own thread and moves data in one direction only,
// chosen by fill.
class LoopbackPeer {
public:
    LoopbackPeer(bool fill, uint64_t total, uint32_t chunk) : m_fill(fill), m_total(total), m_chunk(chunk)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 1);
        // The address was zero-filled, so the port bound above is 0 and the kernel picks a free
        // one; getsockname reads it back into a, so port() reports the real number.
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The thread is started last, after m_listen and m_port are set, because run() reads
        // m_listen as soon as it starts.
        m_thread = std::thread([this] { run(); });
    }
    // join blocks until run() returns, which needs one client to connect and the transfer to end;
    // only then is the listening socket closed.
    ~LoopbackPeer()
    {
        m_thread.join();
        ::close(m_listen);
    }
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;
    int port() const { return m_port; }

private:
    void run()
    {
        const int c = ::accept(m_listen, nullptr, nullptr);
        // One chunk-sized buffer serves both modes: its 'x' bytes are the payload when filling,
        // and it is overwritten by recv when draining.
        std::vector<char> buf(m_chunk, 'x');
        if (m_fill) {
            for (uint64_t sent = 0; sent < m_total;) {
                // The last send is cut to what remains, so the total is exact: total 10 with chunk
                // 4 sends 4, 4, then 2.
                const size_t n = static_cast<size_t>(std::min<uint64_t>(m_chunk, m_total - sent));
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of
                // SIGPIPE; the loop then stops on k <= 0, and a short send just advances sent by
                // k.
                const ssize_t k = ::send(c, buf.data(), n, MSG_NOSIGNAL);
                if (k <= 0)
                    break;
                sent += static_cast<uint64_t>(k);
            }
        } else {
            // Reads until the client closes (recv returns 0) or an error occurs; the data is
            // discarded.
            while (::recv(c, buf.data(), m_chunk, 0) > 0) {
            }
        }
        ::close(c);
    }
    bool m_fill;
    // Bytes to send in fill mode; the drain mode ignores it.
    uint64_t m_total;
    // Size of the buffer and the most bytes per send or recv call.
    uint32_t m_chunk;
    int m_listen;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace vorlane::bench
