// What the connection object needs of one direct TCP/IP channel of an SSH tunnel. The SSH
// layer sits above this module: it implements this interface and hands a channel to a
// connection with Socket2::takeSshChannel, which makes the connection's bytes travel over
// the channel (kind 3). Opening tunnels, authentication and TLS over a channel belong to the
// SSH and TLS layers.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class SocketParams;

class SshChannelLink {
public:
    virtual ~SshChannelLink() = default;

    // The tunnel's TCP connection is up.
    virtual bool isTunnelConnected(LogBase &log) = 0;
    // The channel is open (-1 when none).
    virtual int32_t channelNum() = 0;
    virtual bool sendData(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t idleTimeoutMs,
                          SocketParams &params, LogBase &log) = 0;
    // Appends what arrives on the channel; sets eof, closed and gone (the channel no longer
    // exists) and disconnected (the server went away) as they happen.
    virtual bool readData(DataBuffer &out, uint32_t idleTimeoutMs, bool &eof, bool &closed, bool &gone,
                          bool &disconnected, SocketParams &params, LogBase &log) = 0;
    virtual bool waitForData(SocketParams &params, LogBase &log) = 0;
    // Closes the channel; the tunnel stays open.
    virtual bool closeChannel(SocketParams &params, LogBase &log) = 0;
    // Gives up this connection's hold on the channel and its tunnel.
    virtual void release() = 0;
};

} // namespace vorlane
