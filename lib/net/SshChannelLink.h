// What the connection object needs of an SSH tunnel: one hold on an SSH transport and the
// direct TCP/IP channel (if any) that carries this connection's bytes. The SSH layer sits
// above this module: it implements this interface and registers a factory, so that
// Socket2::sshTunnel can open tunnels; until one is registered, tunnels answer "SSH is not
// available." A channel opened elsewhere can also be handed over with
// Socket2::takeSshChannel. A hold is never shared between two connections: share() makes
// another hold on the same transport.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class SocketParams;
class StringBuffer;
class VorlaneSocket;
class XString;
class _clsTls;
class _voPublicKey;

class SshChannelLink {
public:
    virtual ~SshChannelLink() = default;

    // The tunnel's TCP connection is up.
    virtual bool isTunnelConnected(LogBase &log) = 0;
    // The channel carrying this connection, -1 when none.
    virtual int32_t channelNum() = 0;
    // The channel can still bring data: open, and not ended by the server (what arrived is
    // taken in without waiting, as a peek at a TCP socket sees its end).
    virtual bool isChannelOpen(LogBase & /*log*/) { return channelNum() != -1; }
    virtual bool sendData(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t idleTimeoutMs,
                          SocketParams &params, LogBase &log) = 0;
    // Appends what arrives on the channel; sets eof, closed and gone (the channel no longer
    // exists) and disconnected (the server went away) as they happen.
    virtual bool readData(DataBuffer &out, uint32_t idleTimeoutMs, bool &eof, bool &closed, bool &gone,
                          bool &disconnected, SocketParams &params, LogBase &log) = 0;
    virtual bool waitForData(SocketParams &params, LogBase &log) = 0;
    // Closes the channel (the number becomes -1); the tunnel stays open.
    virtual bool closeChannel(SocketParams &params, LogBase &log) = 0;
    // Gives up this hold on the channel and its tunnel.
    virtual void release() = 0;

    // ---- the tunnel itself (the SSH layer's holds; stand-ins need not have them) ----
    // TCP connect to the SSH server and the transport set-up (key exchange, host-key check).
    virtual bool connectTunnel(const StringBuffer & /*sshHost*/, int32_t /*sshPort*/, uint32_t /*idleTimeoutMs*/,
                               _clsTls & /*settings*/, SocketParams & /*params*/, LogBase &log);
    virtual bool authenticatePw(XString & /*user*/, XString & /*password*/, SocketParams & /*params*/,
                                LogBase & /*log*/)
    {
        return false;
    }
    // keyPassword: UTF-8, or null; sent when the server asks for a password after the key.
    virtual bool authenticatePk(XString & /*user*/, const char * /*keyPassword*/, _voPublicKey & /*key*/,
                                SocketParams & /*params*/, LogBase & /*log*/)
    {
        return false;
    }
    // Opens a "direct-tcpip" channel to host:port (closing the one held first); disconnected
    // tells that the server went away meanwhile.
    virtual bool openChannel(const StringBuffer & /*host*/, int32_t /*port*/, uint32_t /*maxPacket*/,
                             bool &disconnected, SocketParams & /*params*/, LogBase & /*log*/)
    {
        disconnected = false;
        return false;
    }
    // Another hold on the same tunnel, without a channel; null when there is none.
    virtual SshChannelLink *share() { return nullptr; }
    // No other hold on the tunnel exists.
    virtual bool isOnlyHolder() { return true; }
    // Says goodbye to the SSH server (DISCONNECT) and closes the TCP connection.
    virtual void disconnect(SocketParams & /*params*/, LogBase & /*log*/) {}
    virtual void setIdleTimeoutMs(uint32_t /*ms*/) {}
    // The tunnel's TCP socket (socket options and names go there); null when none.
    virtual VorlaneSocket *tunnelSocket() { return nullptr; }
};

using SshTunnelFactory = SshChannelLink *(*)();
// Installed by the SSH layer; returns the factory in place before.
SshTunnelFactory setSshTunnelFactory(SshTunnelFactory factory);
// A new hold without a transport yet; null when no SSH layer is installed.
SshChannelLink *createSshTunnel();

} // namespace vorlane
