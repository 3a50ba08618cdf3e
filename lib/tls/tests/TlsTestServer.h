// Our TLS server for the tests: a listening socket on 127.0.0.1 (port 0) whose one accepted
// connection is handed to a TLS channel that answers as the server with the test certificate.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/tls/SChannelVorlane.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/tests/TlsPeer.h"
#include "lib/tls/tests/TlsTestClient.h"
#include "testsupport/RecordingLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vorlane::tlstest {

// A certificate of the test data as an object (one reference held by the caller).
inline VorlaneX509 *loadTestCert(const std::string &name)
{
    std::string pem = readFile(dataFile(name + ".pem"));
    const size_t b = pem.find("-----\n") + 6, e = pem.find("-----END");
    DataBuffer der;
    der.appendEncoded(pem.substr(b, e - b).c_str(), "base64");
    VorlaneX509 *c = VorlaneX509::create();
    LogNull log;
    c->loadX509Der(der, log);
    return c;
}

// An outside TLS client (openssl s_client, gnutls-cli) with its standard input and output
// piped; it connects on its own, so the server's accept tells when it is there.
struct ClientProcess : TlsPeer {
    explicit ClientProcess(std::vector<std::string> args) : TlsPeer(std::move(args), nullptr) {}
};

class TlsTestServer {
public:
    explicit TlsTestServer(const std::string &cert = "server-rsa")
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(m_listen, 4) == 0 &&
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        TlsClientCredentials *chain = TlsClientCredentials::create();
        LogNull log;
        chain->loadPem(readFile(dataFile(cert + ".pem")).c_str(), readFile(dataFile(cert + ".key")).c_str(), log);
        channel.setServerCertChain(chain);
        chain->decRefCount();
    }
    ~TlsTestServer()
    {
        if (m_listen >= 0)
            ::close(m_listen);
    }
    TlsTestServer(const TlsTestServer &) = delete;
    TlsTestServer &operator=(const TlsTestServer &) = delete;

    int port() const { return m_port; }

    // Waits (up to 15 s) for one connection and runs the server handshake on it.
    bool accept()
    {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 15000) != 1)
            return false;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        VorlaneSocket tcp;
        if (!tcp.adoptAcceptedHandle(fd, log))
            return false;
        SocketParams params(nullptr);
        StringBuffer none;
        const bool ok = channel.convertToTls(none, settings, tcp, 15000, params, log);
        reason = params.connectFailReason;
        return ok;
    }

    // One receive of application data as text ("" when it fails).
    std::string receive(uint32_t timeoutMs = 15000)
    {
        DataBuffer got;
        SocketParams params(nullptr);
        if (!channel.receiveBytes(got, timeoutMs, params, log))
            return std::string();
        return std::string(reinterpret_cast<const char *>(got.getData()), got.getSize());
    }
    // Receives until the text holds needle (or a receive fails).
    std::string receiveUntil(const std::string &needle)
    {
        std::string all;
        while (all.find(needle) == std::string::npos) {
            std::string part = receive();
            if (part.empty())
                break;
            all += part;
        }
        return all;
    }
    bool send(const std::string &text)
    {
        uint32_t sent = 0;
        SocketParams params(nullptr);
        return channel.sendBytes(text.data(), static_cast<uint32_t>(text.size()), 15000, sent, params, log) &&
               sent == text.size();
    }

    SChannelVorlane channel;
    _clsTls settings;
    testsupport::RecordingLog log;
    int32_t reason = 0;

private:
    int m_listen = -1;
    int m_port = 0;
};

} // namespace vorlane::tlstest
