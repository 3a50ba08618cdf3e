// What an SSH server sends, as the client's transport reads it: the identification lines and
// the packets of the set-up, and then (after a set-up that stops at the algorithm choice but
// keeps the connection) every packet through the message loop, still in clear text. Any bytes
// must be refused or handled without reading outside a message.
//
// Input: one byte of mode (even: the bytes follow a fixed identification and a KEXINIT that
// agrees on nothing; odd: the bytes are all the server says), then the server's bytes.
#include "lib/core/LogBase.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/ssh/SshTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

std::string sshString(const std::string &s) { return be32(static_cast<uint32_t>(s.size())) + s; }

std::string packet(const std::string &payload)
{
    const uint32_t pad = 4 + ((8 - ((static_cast<uint32_t>(payload.size()) + 9) % 8)) % 8);
    return be32(static_cast<uint32_t>(payload.size()) + pad + 1) + static_cast<char>(pad) + payload +
           std::string(pad, '\0');
}

// A KEXINIT whose key exchange matches nothing the client offers.
std::string unagreeableKexinit()
{
    std::string p(1, '\x14');
    p += std::string(16, 'c');
    const std::string lists[] = {"none-such@example.com", "ssh-ed25519", "aes128-ctr", "aes128-ctr",
                                 "hmac-sha2-256",          "hmac-sha2-256", "none",    "none"};
    for (const std::string &l : lists)
        p += sshString(l);
    p += sshString("") + sshString("") + std::string(1, '\0') + be32(0);
    return packet(p);
}

// The server side: one listening socket for the whole run; every accepted connection gets the
// current input and is closed once the client closes its side.
struct Server {
    Server()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd, 8);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    void serve()
    {
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string bytes;
            {
                std::lock_guard<std::mutex> lock(mutex);
                bytes = current;
            }
            size_t at = 0;
            while (at < bytes.size()) {
                const ssize_t n = ::send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            char sink[4096];
            pollfd p{c, POLLIN, 0};
            while (::poll(&p, 1, 2000) > 0 && ::recv(c, sink, sizeof sink, 0) > 0) {
            }
            ::close(c);
        }
    }
    int fd = -1;
    int port = 0;
    std::mutex mutex;
    std::string current;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Server *server = new Server();
    if (size == 0)
        return 0;
    const bool raw = (data[0] & 1) != 0;
    std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    if (!raw)
        bytes = "SSH-2.0-Fuzz\r\n" + unagreeableKexinit() + bytes;
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        server->current = bytes;
    }
    vorlane::SshTransport *t = vorlane::SshTransport::create();
    t->setHostname("127.0.0.1");
    t->setPort(static_cast<uint32_t>(server->port));
    t->setIdleTimeoutMs(300);
    t->setAcceptedHostKeyFingerprint("SHA256:none");
    t->setAllowCompression((data[0] & 2) != 0);
    vorlane::LogNull log;
    vorlane::_clsTls settings;
    vorlane::SocketParams params(nullptr);
    if (!t->connectAndSetup(settings, params, log) && !raw && !t->isSocketClosed()) {
        // The set-up stopped at the algorithm choice with the connection open: the rest of
        // the input goes through the message loop.
        for (int i = 0; i < 64; ++i) {
            vorlane::SshReadParams read;
            t->initReadParams(read);
            read.m_channelNum = (i % 2 == 0) ? -1 : 100;
            if (!t->sshReadMessage(read, params, log))
                break;
        }
    }
    t->forceCloseSocket(log);
    t->decRefCount();
    return 0;
}
