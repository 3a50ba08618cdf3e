// Debian's sshd on 127.0.0.1 for the transport tests: host keys made with ssh-keygen in a
// temporary folder, a private configuration, started as "sshd -D -e -f CONFIG" and ready
// when it reports its listening line; stopped (and waited for) by the destructor.
#pragma once

#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

namespace vorlane::testsupport {

inline constexpr const char *kSshd = "/usr/sbin/sshd";

// A port nobody listens on right now (the kernel's choice for port 0).
inline int freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Host keys of every type sshd serves, made once per test program.
class SshHostKeys {
public:
    SshHostKeys() : m_dir("sshhostkeys")
    {
        for (const char *spec : {"ed25519", "ecdsa:256", "ecdsa:384", "ecdsa:521", "rsa:2048", "dsa:1024"}) {
            std::string s(spec), type = s.substr(0, s.find(':')), bits;
            if (s.find(':') != std::string::npos)
                bits = s.substr(s.find(':') + 1);
            const std::string name = bits.empty() ? type : type + bits;
            const std::string path = m_dir.path() + "/host_" + name;
            const std::string cmd = "ssh-keygen -q -t " + type + (bits.empty() ? "" : " -b " + bits) +
                                    " -N '' -C host -f '" + path + "' </dev/null >/dev/null 2>&1";
            if (runCommand(cmd).exit == 0)
                m_paths[name] = path;
        }
    }
    // "ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa2048", "dsa1024"; empty when missing.
    std::string path(const std::string &name) const
    {
        auto it = m_paths.find(name);
        return it == m_paths.end() ? std::string() : it->second;
    }
    // "type base64" of the public key.
    std::string publicLine(const std::string &name) const
    {
        std::string line = readFile(path(name) + ".pub");
        const size_t sp = line.find(' ', line.find(' ') + 1);
        return sp == std::string::npos ? line : line.substr(0, sp);
    }

private:
    TempDir m_dir;
    std::map<std::string, std::string> m_paths;
};

// The host keys of this test program, made on first use.
inline const SshHostKeys &hostKeys()
{
    static SshHostKeys keys;
    return keys;
}

class SshdServer {
public:
    // extraConfig: lines such as "KexAlgorithms ...". hostKeys: names from SshHostKeys.
    SshdServer(const SshHostKeys &keys, const std::vector<std::string> &hostKeys, const std::string &extraConfig)
        : m_dir("sshd")
    {
        ::mkdir("/run/sshd", 0755);
        // SSHD_LOGLEVEL (DEBUG3 ...) makes sshd say more when a test needs looking into.
        // sshd keeps the first value it reads for a keyword, so a test's own lines go first.
        std::string config = extraConfig + "\n";
        for (const std::string &k : hostKeys)
            config += "HostKey " + keys.path(k) + "\n";
        m_authorizedKeys = m_dir.path() + "/authorized_keys";
        writeFile(m_authorizedKeys, std::string());
        config += "ListenAddress 127.0.0.1\nPidFile none\nUsePAM no\nStrictModes no\nLogLevel " + std::string(getenv("SSHD_LOGLEVEL") ? getenv("SSHD_LOGLEVEL") : "INFO") + "\n"
                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                  "PermitRootLogin prohibit-password\nAuthorizedKeysFile " +
                  m_authorizedKeys + "\n";
        for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) {
            m_port = freeLocalPort();
            const std::string path = m_dir.path() + "/sshd_config";
            writeFile(path, "Port " + std::to_string(m_port) + "\n" + config);
            start(path);
        }
    }
    ~SshdServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_err >= 0)
            ::close(m_err);
    }
    SshdServer(const SshdServer &) = delete;
    SshdServer &operator=(const SshdServer &) = delete;

    bool running() const { return m_pid > 0; }
    int port() const { return m_port; }
    // What sshd has written so far.
    const std::string &log()
    {
        char buf[4096];
        pollfd p{m_err, POLLIN, 0};
        while (m_err >= 0 && ::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::read(m_err, buf, sizeof buf);
            if (n <= 0)
                break;
            m_log.append(buf, static_cast<size_t>(n));
        }
        return m_log;
    }
    const std::string &authorizedKeysPath() const { return m_authorizedKeys; }
    const std::string &dir() const { return m_dir.path(); }

private:
    void start(const std::string &configPath)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {kSshd, "-D", "-e", "-f", configPath};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, kSshd, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return;
        }
        m_err = fds[0];
        // Ready when sshd says it listens; it ends at once on a bad configuration or a port
        // taken in the meantime.
        const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(m_port);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{m_err, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) {
                char buf[4096];
                const ssize_t n = ::read(m_err, buf, sizeof buf);
                if (n <= 0)
                    break;
                m_log.append(buf, static_cast<size_t>(n));
                if (m_log.find(ready) != std::string::npos) {
                    m_pid = pid;
                    return;
                }
            }
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(m_err);
        m_err = -1;
    }

    TempDir m_dir;
    std::string m_authorizedKeys;
    std::string m_log;
    int m_port = -1;
    pid_t m_pid = -1;
    int m_err = -1;
};

} // namespace vorlane::testsupport
