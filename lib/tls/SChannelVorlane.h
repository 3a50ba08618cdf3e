// One TLS connection as the connection object sees it: the byte pipe, the engine and the
// server-certificate checks. Implicit TLS connects and then runs the client handshake;
// STARTTLS takes over an open TCP connection.
#pragma once

#include "lib/core/VorlaneObject.h"
#include "lib/net/TlsChannelLink.h"
#include "lib/tls/TlsEndpoint.h"
#include "lib/tls/TlsProtocol.h"

#include <string>

namespace vorlane {

class TlsClientCredentials;
class VorlaneX509;

class SChannelVorlane : public TlsChannelLink, public VorlaneObject {
public:
    SChannelVorlane();
    ~SChannelVorlane() override;

    bool connectImplicitSsl(const StringBuffer &host, int32_t port, _clsTls &settings, uint32_t timeoutMs,
                            SocketParams &params, LogBase &log) override;
    bool convertToTls(const StringBuffer &host, _clsTls &settings, VorlaneSocket &tcp, uint32_t timeoutMs,
                      SocketParams &params, LogBase &log) override;
    bool clientHandshakeOnSocket(const StringBuffer &host, _clsTls &settings, Socket2 &channelConnection,
                                 uint32_t timeoutMs, SocketParams &params, LogBase &log) override;
    bool runsOverSshChannel() override { return m_endpoint.usesSocket2(); }
    Socket2 *sshChannelConnection() override { return m_endpoint.channelConnection(); }
    void dropSshChannelConnection() override
    {
        m_endpoint.useSocket2(nullptr);
        m_engine.resetConnectionState();
    }
    bool sendBytes(const void *bytes, uint32_t n, uint32_t timeoutMs, uint32_t &sent, SocketParams &params,
                   LogBase &log) override;
    bool receiveBytes(DataBuffer &out, uint32_t timeoutMs, SocketParams &params, LogBase &log) override;
    bool waitForData(SocketParams &params, LogBase &log) override;
    bool isConnected(LogBase &log) override;
    bool isRenegotiating() override { return m_engine.isRenegotiating(); }
    void shutdownChannel(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                         ProgressMonitor *progress) override;
    void terminateEndpoint(bool quick, uint32_t maxWaitMs, LogBase &log) override;
    void resetEngine() override { m_engine.resetConnectionState(); }
    bool isTls13Enabled() override { return m_engine.isTls13Allowed(); }
    void disableTls13() override { m_engine.setTls13Allowed(false); }
    VorlaneSocket *getUnderlyingSocket() override { return m_endpoint.existingSocket(); }
    bool isEndpointClosed() override { return m_endpoint.isClosed(); }
    bool getSessionInfo(TlsSessionInfo &info) override;

    // One receive that also answers a renegotiation the peer starts; with
    // returnAfterRenegotiation it returns right after one (renegotiated set). closeNotify
    // tells that the peer's close-notify ended the call.
    bool scReceiveBytes(DataBuffer &out, uint32_t timeoutMs, bool returnAfterRenegotiation, bool &renegotiated,
                        SocketParams &params, LogBase &log, bool &closeNotify);

    // ---- server role ----
    // The chain (leaf first, with its private key) this channel presents when TLS starts on
    // the server end of a connection (a reference is added; null clears it).
    void setServerCertChain(TlsClientCredentials *chain);
    // A CA that client certificates must chain to; with one, a client certificate is required.
    void addAcceptableClientCa(VorlaneX509 *ca) { m_engine.addAcceptableClientCa(ca); }
    // Asks the client for a new handshake (HelloRequest) and runs it; the server end only.
    bool renegotiateAsServer(_clsTls &settings, uint32_t timeoutMs, SocketParams &params, LogBase &log);

    // The checks after a client handshake (also usable on their own).
    bool checkServerCert(bool requireVerify, SocketParams &params, LogBase &log);
    bool checkServerCertRequirement(_clsTls &settings, SocketParams &params, LogBase &log);

    // The server certificate was verified in the last client handshake.
    bool serverCertVerified() const { return m_serverCertVerified; }
    TlsProtocol &engine() { return m_engine; }

private:
    bool startClient(const StringBuffer &host, _clsTls &settings, uint32_t timeoutMs, SocketParams &params,
                     LogBase &log, const char *suffix);
    // 0 when the engine's server certificates chain to a trusted root and name the host;
    // else the alert that fits.
    int32_t verifyServerIdentity(TlsProtocol &engine, LogBase &log);

    TlsClientCredentials *m_serverCertChain = nullptr;
    TlsEndpoint m_endpoint;
    TlsProtocol m_engine;
    bool m_serverCertVerified = false;
    std::string m_expectedHost;
    // The settings' minimum, held for the checks of the server's chain.
    int32_t m_minRsaKeyBits = 1024;
};

// Makes sockets able to connect with TLS (registers this channel with the connection object).
void installTlsLayer();

} // namespace vorlane
