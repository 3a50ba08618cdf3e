// A scripted TLS peer on 127.0.0.1 for the tests of what the client refuses: it reads the
// ClientHello, answers with bytes the test builds from it, and keeps what the client sends
// afterwards (its alerts).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::tlstest {

using Bytes = std::vector<unsigned char>;

class FakeTlsServer {
public:
    // respond gets the ClientHello handshake message (header included) and returns what to send.
    explicit FakeTlsServer(std::function<Bytes(const Bytes &)> respond) : m_respond(std::move(respond))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeTlsServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    // Call after the client is done: what came after our answer.
    const Bytes &afterAnswer()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_after;
    }
    const Bytes &clientHello()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_hello;
    }

    // A record of the given type carrying body.
    static Bytes record(uint8_t type, const Bytes &body, uint8_t minor = 3)
    {
        Bytes r = {type, 3, minor, static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
        r.insert(r.end(), body.begin(), body.end());
        return r;
    }
    static Bytes handshake(uint8_t type, const Bytes &body)
    {
        Bytes m = {type, static_cast<unsigned char>(body.size() >> 16), static_cast<unsigned char>(body.size() >> 8),
                   static_cast<unsigned char>(body.size())};
        m.insert(m.end(), body.begin(), body.end());
        return m;
    }

private:
    bool readN(int fd, size_t n, Bytes &out)
    {
        while (n > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            unsigned char buf[4096];
            const ssize_t got = ::recv(fd, buf, n < sizeof buf ? n : sizeof buf, 0);
            if (got <= 0)
                return false;
            out.insert(out.end(), buf, buf + got);
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    void serve()
    {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        // The ClientHello may span records; gather handshake bytes until the message is whole.
        Bytes hs;
        while (hs.size() < 4 || hs.size() < 4 + ((size_t(hs[1]) << 16) | (size_t(hs[2]) << 8) | hs[3])) {
            Bytes hdr;
            if (!readN(fd, 5, hdr) || !readN(fd, (size_t(hdr[3]) << 8) | hdr[4], hs))
                break;
        }
        m_hello = hs;
        const Bytes answer = m_respond(hs);
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 10000) <= 0)
                break;
            unsigned char buf[4096];
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0)
                break;
            m_after.insert(m_after.end(), buf, buf + got);
        }
        ::close(fd);
    }

    std::function<Bytes(const Bytes &)> m_respond;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    Bytes m_hello;
    Bytes m_after;
};

} // namespace vorlane::tlstest
