// An outside TLS server (openssl s_server or gnutls-serv) on 127.0.0.1 for the interop tests:
// started with its standard output piped, ready once it prints the line with its port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace vorlane::tlstest {

inline std::string dataFile(const std::string &name) { return std::string(VO_TEST_DATA_DIR) + "/" + name; }

class TlsPeer {
public:
    // Runs argv; portFromLine picks the port out of one output line (0 when the line has none).
    // Without portFromLine (a client that connects on its own) it does not wait.
    TlsPeer(std::vector<std::string> args, int (*portFromLine)(const std::string &))
    {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
        if (m_pid <= 0)
            return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string line;
        while (portFromLine != nullptr && m_port == 0 && std::chrono::steady_clock::now() < until) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char c;
            if (::read(m_out, &c, 1) != 1)
                break;
            m_output.push_back(c);
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            m_port = portFromLine(line);
            line.clear();
        }
        // Keep draining its output so that the server never blocks on a full pipe.
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
    }
    ~TlsPeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
        if (m_in >= 0)
            ::close(m_in);
    }
    TlsPeer(const TlsPeer &) = delete;
    TlsPeer &operator=(const TlsPeer &) = delete;

    bool ready() const { return m_port > 0; }
    bool started() const { return m_pid > 0; }
    // Types a line on its standard input (s_server commands and data to send).
    void type(const std::string &line) { (void)!::write(m_in, line.data(), line.size()); }
    // Waits (up to 10 s) until its output holds the text.
    bool waitForOutput(const std::string &text)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            pollfd p{m_out, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return true;
    }
    int port() const { return m_port; }
    // Everything it printed so far.
    const std::string &output()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_out, buf, sizeof buf)) > 0)
            m_output.append(buf, static_cast<size_t>(n));
        return m_output;
    }

    // "ACCEPT 127.0.0.1:PORT" of openssl s_server.
    static int opensslPort(const std::string &line)
    {
        if (line.rfind("ACCEPT", 0) != 0)
            return 0;
        return std::atoi(line.c_str() + line.rfind(':') + 1);
    }

    // "HTTP Server listening on IPv4 127.0.0.1 port N...done" of gnutls-serv.
    static int gnutlsPort(const std::string &line)
    {
        const size_t at = line.find(" port ");
        if (line.find("listening on IPv4") == std::string::npos || at == std::string::npos)
            return 0;
        return std::atoi(line.c_str() + at + 6);
    }

    // A port that was free a moment ago, for servers that cannot pick one themselves.
    static int probeFreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }

    // openssl s_server on a free port with the given certificate base name ("server-rsa") and
    // extra options.
    static std::vector<std::string> openssl(const std::string &cert, std::vector<std::string> extra)
    {
        std::vector<std::string> a = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                      dataFile(cert + ".pem"), "-key", dataFile(cert + ".key")};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_port = 0;
    std::string m_output;
};

} // namespace vorlane::tlstest
