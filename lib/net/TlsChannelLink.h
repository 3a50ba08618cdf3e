// What the connection object needs of a TLS channel. The TLS layer sits above this module,
// so it implements this interface and registers a factory; until one is registered, TLS
// connects and upgrades fail with "TLS is not available." and plain TCP works alone.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class ProgressMonitor;
class Socket2;
class SocketParams;
class StringBuffer;
class TlsSessionInfo;
class VorlaneSocket;
class _clsTls;

class TlsChannelLink {
public:
    virtual ~TlsChannelLink() = default;

    // TCP connect and client handshake (implicit TLS).
    virtual bool connectImplicitSsl(const StringBuffer &host, int32_t port, _clsTls &settings, uint32_t timeoutMs,
                                    SocketParams &params, LogBase &log) = 0;
    // Takes over the open TCP connection of tcp and runs the client handshake (STARTTLS).
    virtual bool convertToTls(const StringBuffer &host, _clsTls &settings, VorlaneSocket &tcp, uint32_t timeoutMs,
                              SocketParams &params, LogBase &log) = 0;

    // The client handshake over a connection that carries an SSH channel (TLS through a
    // tunnel); the channel keeps a reference to it.
    virtual bool clientHandshakeOnSocket(const StringBuffer & /*host*/, _clsTls & /*settings*/,
                                         Socket2 & /*channelConnection*/, uint32_t /*timeoutMs*/,
                                         SocketParams & /*params*/, LogBase & /*log*/)
    {
        return false;
    }
    // TLS runs over a connection carrying an SSH channel.
    virtual bool runsOverSshChannel() { return false; }
    // That connection (the channel's holder), or null.
    virtual Socket2 *sshChannelConnection() { return nullptr; }
    // Lets go of that connection (after its channel closed); the TLS session is over.
    virtual void dropSshChannelConnection() {}

    virtual bool sendBytes(const void *bytes, uint32_t n, uint32_t timeoutMs, uint32_t &sent, SocketParams &params,
                           LogBase &log) = 0;
    // Appends what one receive brings to out.
    virtual bool receiveBytes(DataBuffer &out, uint32_t timeoutMs, SocketParams &params, LogBase &log) = 0;
    virtual bool waitForData(SocketParams &params, LogBase &log) = 0;
    virtual bool isConnected(LogBase &log) = 0;
    // A renegotiation started by another thread is running.
    virtual bool isRenegotiating() = 0;

    virtual void shutdownChannel(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                                 ProgressMonitor *progress) = 0;
    virtual void terminateEndpoint(bool quick, uint32_t maxWaitMs, LogBase &log) = 0;
    virtual void resetEngine() = 0;
    virtual bool isTls13Enabled() = 0;
    virtual void disableTls13() = 0;

    // The TCP socket under the channel (options and socket names go there).
    virtual VorlaneSocket *getUnderlyingSocket() = 0;
    virtual bool isEndpointClosed() = 0;
    // What a later connection needs to resume this TLS session (with whether the server's
    // identity was verified); false when there is none.
    virtual bool getSessionInfo(TlsSessionInfo & /*info*/) { return false; }
};

using TlsChannelFactory = TlsChannelLink *(*)();
// Installed by the TLS layer; returns the factory in place before.
TlsChannelFactory setTlsChannelFactory(TlsChannelFactory factory);
TlsChannelLink *createTlsChannel();

} // namespace vorlane
