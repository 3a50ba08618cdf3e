// One TLS connection as the connection object sees it: the byte pipe, the engine and the
// server-certificate checks. Implicit TLS connects and then runs the client handshake;
// STARTTLS takes over an open TCP connection.
#pragma once

#include "lib/core/VorlaneObject.h"
#include "lib/net/TlsChannelLink.h"
#include "lib/tls/TlsEndpoint.h"
#include "lib/tls/TlsProtocol.h"

namespace vorlane {

class SystemCertsHolder;
class VorlaneX509;

class SChannelVorlane : public TlsChannelLink, public VorlaneObject {
public:
    SChannelVorlane();
    ~SChannelVorlane() override;

    bool connectImplicitSsl(const StringBuffer &host, int32_t port, _clsTls &settings, uint32_t timeoutMs,
                            SocketParams &params, LogBase &log) override;
    bool convertToTls(const StringBuffer &host, _clsTls &settings, VorlaneSocket &tcp, uint32_t timeoutMs,
                      SocketParams &params, LogBase &log) override;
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

    // The server certificate was verified in the last client handshake.
    bool serverCertVerified() const { return m_serverCertVerified; }
    TlsProtocol &engine() { return m_engine; }

private:
    bool startClient(const StringBuffer &host, _clsTls &settings, uint32_t timeoutMs, SocketParams &params,
                     LogBase &log, const char *suffix);
    bool checkServerCertRequirement(_clsTls &settings, LogBase &log);

    TlsEndpoint m_endpoint;
    TlsProtocol m_engine;
    bool m_serverCertVerified = false;
};

// Makes sockets able to connect with TLS (registers this channel with the connection object).
void installTlsLayer();

} // namespace vorlane
