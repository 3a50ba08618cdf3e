// An SMTP server on 127.0.0.1 that answers from a script: the test's responder sees every
// command line of every connection and returns the reply. It records the lines and the
// messages (dot-unstuffed) it received, so tests can check what went over the wire.
//
// Special replies: kClose closes the connection without answering (a reply ending in kClose
// sends what comes before it, then closes); kSilent never answers
// (the connection stays open until the client gives up); kAcceptThenDrop answers DATA with
// 354, reads some message bytes and closes. A reply that begins with 421 closes the
// connection after it is sent, as servers do, unless closeAfter421 is off. After a 220 reply to
// STARTTLS the client's TLS hello comes; this server has no TLS, so it answers that in plain text
// (which ends the client's handshake at once) and goes on reading lines, so that anything the
// client then sends in clear is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::mailtest {

inline const std::string kClose = "<close>";
inline const std::string kSilent = "<silent>";
inline const std::string kAcceptThenDrop = "<354-then-drop>";

class ScriptedSmtpServer {
public:
    // conn: the connection's index from 0; line: the command without CRLF, "<greeting>" when
    // the connection opens, "<eom>" after the message data.
    using Responder = std::function<std::string(int conn, const std::string &line)>;

    explicit ScriptedSmtpServer(Responder responder) : m_responder(std::move(responder))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::pipe(m_stopPipe);
        m_thread = std::thread([this] { run(); });
    }

    ~ScriptedSmtpServer()
    {
        ::write(m_stopPipe[1], "x", 1);
        m_thread.join();
        for (std::thread &t : m_connectionThreads)
            t.join();
        ::close(m_fd);
        ::close(m_stopPipe[0]);
        ::close(m_stopPipe[1]);
    }

    int port() const { return m_port; }
    std::atomic<bool> closeAfter421{true};

    int connections() const { return m_connections; }
    std::vector<std::string> lines(int conn)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return conn < static_cast<int>(m_lines.size()) ? m_lines[conn] : std::vector<std::string>{};
    }
    std::vector<std::string> allLines()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<std::string> all;
        for (const auto &c : m_lines)
            all.insert(all.end(), c.begin(), c.end());
        return all;
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_messages;
    }
    // Waits (up to 5 s) until the client has closed every connection, so that the records
    // are complete.
    bool waitIdle()
    {
        for (int i = 0; i < 500 && m_busy > 0; ++i)
            ::poll(nullptr, 0, 10);
        return m_busy == 0;
    }

    // The standard replies of a server that accepts everything; extensions are the EHLO
    // lines after the first.
    static std::string standardReply(const std::string &line, const std::vector<std::string> &extensions = {})
    {
        if (line == "<greeting>")
            return "220 scripted ESMTP\r\n";
        if (line.rfind("EHLO", 0) == 0) {
            std::string r = extensions.empty() ? "250 scripted\r\n" : "250-scripted\r\n";
            for (size_t i = 0; i < extensions.size(); ++i)
                r += (i + 1 == extensions.size() ? "250 " : "250-") + extensions[i] + "\r\n";
            return r;
        }
        if (line == "DATA")
            return "354 go ahead\r\n";
        if (line == "QUIT")
            return "221 bye\r\n";
        if (line.rfind("AUTH", 0) == 0)
            return "235 ok\r\n";
        return "250 ok\r\n";
    }

private:
    void run()
    {
        for (;;) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
                return;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            // Each connection on its own thread, so that a second client is served while a
            // first one stays open.
            int conn;
            {
                std::lock_guard<std::mutex> g(m_mutex);
                conn = static_cast<int>(m_lines.size());
                m_lines.emplace_back();
            }
            ++m_busy;
            ++m_connections;
            m_connectionThreads.emplace_back([this, c, conn] {
                serve(c, conn);
                ::close(c);
                --m_busy;
            });
        }
    }

    // Reads up to and including CRLF; false at the end of the connection or on a stop.
    bool readLine(int c, std::string &buffer, std::string &line)
    {
        for (;;) {
            const size_t at = buffer.find("\r\n");
            if (at != std::string::npos) {
                line = buffer.substr(0, at);
                buffer.erase(0, at + 2);
                return true;
            }
            if (!readMore(c, buffer))
                return false;
        }
    }

    bool readMore(int c, std::string &buffer)
    {
        pollfd p[2] = {{c, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
            return false;
        char b[65536];
        const ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0)
            return false;
        buffer.append(b, static_cast<size_t>(n));
        return true;
    }

    // Sends the reply; false when the connection is to end.
    bool answer(int c, const std::string &reply)
    {
        if (reply == kClose)
            return false;
        if (reply.size() > kClose.size() && reply.compare(reply.size() - kClose.size(), kClose.size(), kClose) == 0) {
            ::send(c, reply.data(), reply.size() - kClose.size(), MSG_NOSIGNAL);
            return false;
        }
        if (reply == kSilent) {
            std::string ignored;
            while (readMore(c, ignored))
                ;
            return false;
        }
        if (!reply.empty())
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        return !(closeAfter421 && reply.rfind("421", 0) == 0);
    }

    void record(int conn, const std::string &line)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines[conn].push_back(line);
    }

    void serve(int c, int conn)
    {
        std::string buffer, line;
        if (!answer(c, m_responder(conn, "<greeting>")))
            return;
        while (readLine(c, buffer, line)) {
            record(conn, line);
            const std::string reply = m_responder(conn, line);
            if (reply == kAcceptThenDrop) {
                answer(c, "354 go ahead\r\n");
                readMore(c, buffer);
                return;
            }
            if (!answer(c, reply))
                return;
            if (line == "STARTTLS" && reply.rfind("220", 0) == 0) {
                if (buffer.empty() && !readMore(c, buffer))
                    return;
                buffer.clear();
                if (!answer(c, "454 4.7.0 TLS not available\r\n"))
                    return;
                continue;
            }
            if (line != "DATA" || reply.rfind("354", 0) != 0)
                continue;
            // The message: up to the line that holds only a dot.
            size_t end;
            while ((end = buffer == ".\r\n" || buffer.rfind(".\r\n", 0) == 0 ? 0 : buffer.find("\r\n.\r\n")) ==
                   std::string::npos)
                if (!readMore(c, buffer))
                    return;
            std::string data = end == 0 ? std::string() : buffer.substr(0, end + 2);
            buffer.erase(0, end == 0 ? 3 : end + 5);
            std::string message;
            for (size_t i = 0; i < data.size(); ++i) {
                if (data[i] == '.' && (i == 0 || data[i - 1] == '\n'))
                    continue;
                message += data[i];
            }
            {
                std::lock_guard<std::mutex> g(m_mutex);
                m_messages.push_back(message);
            }
            if (!answer(c, m_responder(conn, "<eom>")))
                return;
        }
    }

    Responder m_responder;
    int m_fd = -1;
    int m_port = 0;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_lines;
    std::vector<std::string> m_messages;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_busy{0};
    std::vector<std::thread> m_connectionThreads;
};

} // namespace vorlane::mailtest
