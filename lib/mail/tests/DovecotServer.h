// Debian's dovecot serving POP3 on 127.0.0.1 for one test: a private configuration in a
// temporary folder, a passwd-file user "alice" (password "s3cret"), a Maildir the test fills,
// a plain listener (STLS offered) and an implicit-TLS one with the test CA's certificate.
// Started and stopped by the object; ready when the greeting arrives.
#pragma once

#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vorlane::mailtest {

class DovecotServer {
public:
    // Builds a private dovecot setup under the temporary folder: Maildir folders, a passwd file
    // and a configuration. It then forks the server and waits for its greeting, so ready() is true
    // only if "+OK" arrived within 20 seconds.
    DovecotServer(const std::string &certPem, const std::string &keyPem) : m_dir("dovecot")
    {
        const std::string d = m_dir.path();
        ::chmod(d.c_str(), 0755);
        const std::string maildir = d + "/home/alice/Maildir";
        // If the folders cannot be made or handed to uid 65534, the constructor returns early with
        // m_pid -1 and m_ready false, so the destructor kills nothing and ready() reports failure.
        if (testsupport::runCommand("mkdir -p " + maildir + "/cur " + maildir + "/new " + maildir + "/tmp " + d +
                                    "/run " + d + "/state && chown -R 65534:65534 " + d + "/home")
                .exit != 0)
            return;
        // The password is stored under the PLAIN scheme, which matches scheme=PLAIN in the passdb
        // args below.
        std::ofstream(d + "/passwd") << "alice:{PLAIN}s3cret::::::\n";
        // Both ports are chosen before the configuration is written, because the listeners and
        // instance_name embed them.
        m_plainPort = freePort();
        m_tlsPort = freePort();
        // instance_name combines the test process id with the plain port, so two servers started
        // at the same time get different names. The pop3 listener is plain, while pop3s has ssl =
        // yes for implicit TLS. disable_plaintext_auth = no allows login before STLS.
        std::ofstream(d + "/dovecot.conf")
            << "base_dir = " << d << "/run\nstate_dir = " << d << "/state\nlog_path = " << d
            << "/log\ninstance_name = vo-pop3-" << ::getpid() << "-" << m_plainPort
            << "\nprotocols = pop3\nlisten = 127.0.0.1\nssl = yes\nssl_cert = <" << certPem << "\nssl_key = <"
            << keyPem
            << "\ndisable_plaintext_auth = no\nauth_mechanisms = plain apop\nfirst_valid_uid = 1\n"
               "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
            << d << "/passwd\n}\nuserdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << d
            << "/home/%u\n}\nmail_location = maildir:~/Maildir\n"
               "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = "
            << m_plainPort << "\n  }\n  inet_listener pop3s {\n    port = " << m_tlsPort
            << "\n    ssl = yes\n  }\n}\nservice imap-login {\n  chroot =\n}\nservice anvil {\n  chroot =\n}\n";
        ::chmod(keyPem.c_str(), 0644);
        // The child replaces itself with dovecot in the foreground (-F) so the parent's pid is the
        // server's. If exec fails, the child exits with 127 and the greeting loop below runs out
        // its deadline.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("dovecot", "dovecot", "-F", "-c", (d + "/dovecot.conf").c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Polls the plain port every 20 ms until the greeting is seen or 20 seconds pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && !m_ready) {
            m_ready = greets(m_plainPort);
            if (!m_ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // SIGTERM and then waitpid, so the server is reaped before the temporary folder is removed.
    ~DovecotServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    bool ready() const { return m_ready; }
    int plainPort() const { return m_plainPort; }
    int tlsPort() const { return m_tlsPort; }
    std::string maildir() const { return m_dir.path() + "/home/alice/Maildir"; }
    std::string log() const
    {
        std::ifstream in(m_dir.path() + "/log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Delivers one message into the mailbox, as the MTA would (new/, readable by the server).
    void deliver(const std::string &name, const std::string &bytes) const
    {
        // Files go straight into new/ and are chowned to 65534, the uid the userdb gives the mail
        // user, so the server can read and remove them.
        const std::string path = maildir() + "/new/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        ::chown(path.c_str(), 65534, 65534);
    }
    // Messages still in the mailbox (new/ and cur/).
    int countMessages() const
    {
        int n = 0;
        // Counts regular files in both folders, so a message the server has moved from new/ to
        // cur/ still counts until it is deleted.
        for (const char *sub : {"/new", "/cur"})
            for (const auto &e : std::filesystem::directory_iterator(maildir() + sub))
                n += e.is_regular_file() ? 1 : 0;
        return n;
    }

private:
    // Binds to port 0 on loopback so the kernel chooses a free port, reads it back and closes the
    // socket so dovecot can bind it.
    static int freePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
        ::close(s);
        return ntohs(a.sin_port);
    }
    static bool greets(int port)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = false;
        if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            char buf[8] = {};
            // Reads exactly three bytes with MSG_WAITALL into the zeroed buffer, so the string
            // ends after them and the check matches only a greeting that starts with "+OK".
            ok = ::recv(s, buf, 3, MSG_WAITALL) == 3 && std::string(buf) == "+OK";
        }
        ::close(s);
        return ok;
    }

    testsupport::TempDir m_dir;
    int m_plainPort = 0;
    int m_tlsPort = 0;
    pid_t m_pid = -1;
    bool m_ready = false;
};

} // namespace vorlane::mailtest
