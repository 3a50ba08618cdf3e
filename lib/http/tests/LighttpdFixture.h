// A private lighttpd on 127.0.0.1 (port 0 style: a free port, readiness seen in /proc) with
// Basic under /basic/ and Digest under /digest/ (user "user", password "secret"), gzip for
// text/plain, an access log whose first word is the request's index on its connection (so
// 0 marks a new connection), a keep-alive limit, and TLS with a throw-away certificate when
// asked for.
#pragma once

#include "lib/net/tests/ProxyDaemons.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <string>

namespace vorlane::httptest {

class LighttpdServer {
public:
    static constexpr const char *kBinary = "/usr/sbin/lighttpd";

    static bool installed() { return ::access(kBinary, X_OK) == 0; }

    explicit LighttpdServer(bool tls = false, int maxKeepAliveRequests = 100000) : m_dir("lighttpd")
    {
        const std::string d = m_dir.path();
        testsupport::runCommand("mkdir -p " + d + "/www/basic " + d + "/www/digest");
        std::ofstream(d + "/www/basic/a.txt") << "secret-basic";
        std::ofstream(d + "/www/digest/a.txt") << "secret-digest";
        std::ofstream(d + "/users") << "user:secret\n";
        if (tls) {
            const auto made = testsupport::runCommand(
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -days 2 "
                "-keyout " + d + "/key.pem -out " + d + "/cert.pem 2>&1");
            if (made.exit != 0)
                return;
        }
        m_daemon = std::make_unique<nettest::Daemon>([d, tls, maxKeepAliveRequests](int port) {
            const std::string conf = d + "/lighttpd.conf";
            std::ofstream out(conf);
            out << "server.document-root = \"" << d << "/www\"\n"
                << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
                << "server.errorlog = \"" << d << "/error.log\"\n"
                << "server.modules += (\"mod_auth\", \"mod_authn_file\", \"mod_deflate\", \"mod_accesslog\""
                << (tls ? ", \"mod_openssl\"" : "") << ")\n"
                // A piped logger gets each line as its request ends; a log file is written in batches.
                << "accesslog.filename = \"|/bin/sh -c \\\"exec cat >> " << d << "/access.log\\\"\"\n"
                << "accesslog.format = \"%k %>s %r\"\n"
                << "server.max-keep-alive-requests = " << maxKeepAliveRequests << "\n"
                << "auth.backend = \"plain\"\n"
                << "auth.backend.plain.userfile = \"" << d << "/users\"\n"
                << "auth.require = ( \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"test\", "
                   "\"require\" => \"valid-user\"),\n"
                << "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"test@realm\", "
                   "\"require\" => \"valid-user\", \"algorithm\" => \"MD5\") )\n"
                << "deflate.mimetypes = (\"text/plain\")\n"
                << "deflate.allowed-encodings = (\"gzip\")\n"
                << "mimetype.assign = (\".txt\" => \"text/plain\", \"\" => \"application/octet-stream\")\n";
            if (tls)
                out << "ssl.engine = \"enable\"\nssl.pemfile = \"" << d << "/cert.pem\"\nssl.privkey = \"" << d
                    << "/key.pem\"\n";
            return std::vector<std::string>{kBinary, "-D", "-f", conf};
        });
    }
    bool ready() const { return m_daemon && m_daemon->ready(); }
    int port() const { return m_daemon->port(); }
    // The folder the server serves files from.
    std::string www() const { return m_dir.path() + "/www"; }
    void writeFile(const std::string &name, const std::string &content) const
    {
        std::ofstream(www() + "/" + name, std::ios::binary) << content;
    }
    // Waits until the access log holds the given number of requests and counts those that
    // opened a connection; the count reached is returned.
    int loggedRequests(int expected, int &newConnections) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int n = countLogged(newConnections);
        while (n < expected && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            n = countLogged(newConnections);
        }
        return n;
    }

private:
    int countLogged(int &newConnections) const
    {
        std::ifstream in(m_dir.path() + "/access.log");
        std::string line;
        int requests = 0;
        newConnections = 0;
        while (std::getline(in, line)) {
            ++requests;
            if (line.rfind("0 ", 0) == 0)
                ++newConnections;
        }
        return requests;
    }

    testsupport::TempDir m_dir;
    std::unique_ptr<nettest::Daemon> m_daemon;
};

} // namespace vorlane::httptest
