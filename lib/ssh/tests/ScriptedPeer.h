// A scripted SSH server on 127.0.0.1, port 0, for the transport's unit tests: each accepted
// connection runs the next script on its own thread, with helpers to exchange identification
// lines and clear-text packets (everything before the first NEWKEYS).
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

namespace vorlane::testsupport {

// Wraps one accepted socket for a script; it never closes the descriptor, since ScriptedPeer shuts
// it down and closes it once the script returns.
class PeerConnection {
public:
    explicit PeerConnection(int fd) : m_fd(fd) {}
    bool sendRaw(const std::string &bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            // send may write only part of the buffer, so it loops until every byte is out;
            // MSG_NOSIGNAL makes a client that already closed give false here instead of a
            // SIGPIPE.
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads exactly n bytes within 10 s.
    bool readRaw(size_t n, std::string &out)
    {
        out.clear();
        while (out.size() < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            char buf[4096];
            // It asks only for the bytes still missing, so bytes of the next packet stay in the
            // socket for the next read.
            const ssize_t got = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                return false;
            out.append(buf, static_cast<size_t>(got));
        }
        return true;
    }
    bool readLine(std::string &line)
    {
        line.clear();
        std::string c;
        // One byte at a time, so nothing past the newline is taken from the socket; the line keeps
        // its "\n" and any "\r" before it, and on a timeout or close the partial line stays in
        // line.
        while (readRaw(1, c)) {
            line += c;
            if (c == "\n")
                return true;
        }
        return false;
    }
    // A clear-text packet: its payload, and the padding length and total size it came with.
    bool readPacket(std::string &payload, uint32_t *padding = nullptr, uint32_t *packetLength = nullptr)
    {
        std::string head, rest;
        if (!readRaw(4, head))
            return false;
        const uint32_t len = (static_cast<uint32_t>(static_cast<unsigned char>(head[0])) << 24) |
                             (static_cast<uint32_t>(static_cast<unsigned char>(head[1])) << 16) |
                             (static_cast<uint32_t>(static_cast<unsigned char>(head[2])) << 8) |
                             static_cast<unsigned char>(head[3]);
        // A length over 100000 is refused before any read, and an empty body (length 0) is refused
        // because rest[0] is needed below.
        if (len > 100000 || !readRaw(len, rest) || rest.empty())
            return false;
        const uint32_t pad = static_cast<unsigned char>(rest[0]);
        // Padding and length are reported before the check below, so a test can see what the
        // client sent even when this returns false.
        if (padding != nullptr)
            *padding = pad;
        if (packetLength != nullptr)
            *packetLength = len;
        if (pad + 1 > len)
            return false;
        // For example, length 28 with padding 6 gives a payload of 28 - 1 - 6 = 21 bytes.
        payload = rest.substr(1, len - 1 - pad);
        return true;
    }
    static std::string be32(uint32_t v)
    {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    }
    static std::string sshString(const std::string &s) { return be32(static_cast<uint32_t>(s.size())) + s; }
    // Frames a payload with padding to a multiple of 8; padLength forces a padding length.
    static std::string packet(const std::string &payload, int padLength = -1)
    {
        // For a 21-byte payload: (21 + 9) % 8 = 6, then (8 - 6) % 8 = 2, so pad = 6 and length =
        // 28, and the 4 + 28 = 32 bytes on the wire are a multiple of 8 with at least 4 bytes of
        // padding.
        uint32_t pad = padLength >= 0 ? static_cast<uint32_t>(padLength)
                                      : 4 + ((8 - ((static_cast<uint32_t>(payload.size()) + 9) % 8)) % 8);
        const uint32_t len = static_cast<uint32_t>(payload.size()) + pad + 1;
        return be32(len) + static_cast<char>(pad) + payload + std::string(pad, '\0');
    }
    bool sendPacket(const std::string &payload) { return sendRaw(packet(payload)); }
    // A KEXINIT offering the given name-lists.
    static std::string kexinit(const std::string &kex, const std::string &hostKeys, const std::string &ciphers,
                               const std::string &macs, const std::string &compression)
    {
        // Message number 20 is SSH_MSG_KEXINIT, followed by a 16-byte cookie; ciphers, MACs and
        // compression are each listed twice, once per direction, and the result is an unframed
        // payload for sendPacket.
        std::string p(1, '\x14');
        p += std::string(16, '\x42');
        for (const std::string *s : {&kex, &hostKeys, &ciphers, &ciphers, &macs, &macs, &compression, &compression})
            p += sshString(*s);
        p += sshString("") + sshString("");
        // The two empty language lists are followed by first_kex_packet_follows = false and the
        // reserved zero word.
        p += std::string(1, '\0') + be32(0);
        return p;
    }
    static std::string disconnect(uint32_t reason, const std::string &text)
    {
        // Message number 1 is SSH_MSG_DISCONNECT: reason code, description and language tag.
        return std::string(1, '\x01') + be32(reason) + sshString(text) + sshString("en");
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Scripts run in order on one thread, one per accepted connection, so a second connection waits
// until the previous script has finished.
class ScriptedPeer {
public:
    using Script = std::function<void(PeerConnection &)>;
    explicit ScriptedPeer(std::vector<Script> scripts) : m_scripts(std::move(scripts))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 4);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (Script &s : m_scripts) {
                pollfd p{m_listen, POLLIN, 0};
                // If no client connects within 15 s, or accept fails, the thread ends and the
                // remaining scripts never run.
                if (::poll(&p, 1, 15000) <= 0)
                    return;
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    return;
                ++m_accepted;
                PeerConnection c(fd);
                s(c);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            }
        });
    }
    ~ScriptedPeer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    // Waits for the scripts to end (after the client is done with the connections).
    void join()
    {
        // After this join, accepted() holds the final count of connections.
        if (m_thread.joinable())
            m_thread.join();
    }
    int accepted() const { return m_accepted; }

private:
    // The thread iterates these scripts by reference, so they must outlive it; the destructor
    // joins before the members are destroyed.
    std::vector<Script> m_scripts;
    int m_listen = -1;
    int m_port = 0;
    int m_accepted = 0;
    std::thread m_thread;
};

} // namespace vorlane::testsupport
