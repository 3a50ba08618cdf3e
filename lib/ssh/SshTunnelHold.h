// One connection object's hold on an SSH transport (one reference) and on the "direct-tcpip"
// channel that carries its bytes: what the connection object reaches the SSH layer through.
#pragma once

#include "lib/net/SshChannelLink.h"

#include <cstdint>

namespace vorlane {

class SshTransport;

class SshTunnelHold : public SshChannelLink {
public:
    // Takes over one reference to transport (null: none yet; connectTunnel makes one).
    explicit SshTunnelHold(SshTransport *transport);
    ~SshTunnelHold() override;
    SshTunnelHold(const SshTunnelHold &) = delete;
    SshTunnelHold &operator=(const SshTunnelHold &) = delete;

    SshTransport *transport() const { return m_transport; }

    bool isTunnelConnected(LogBase &log) override;
    int32_t channelNum() override { return m_channel; }
    bool isChannelOpen(LogBase &log) override;
    bool sendData(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t idleTimeoutMs, SocketParams &params,
                  LogBase &log) override;
    bool readData(DataBuffer &out, uint32_t idleTimeoutMs, bool &eof, bool &closed, bool &gone, bool &disconnected,
                  SocketParams &params, LogBase &log) override;
    bool waitForData(SocketParams &params, LogBase &log) override;
    bool closeChannel(SocketParams &params, LogBase &log) override;
    void release() override;

    bool connectTunnel(const StringBuffer &sshHost, int32_t sshPort, uint32_t idleTimeoutMs, _clsTls &settings,
                       SocketParams &params, LogBase &log) override;
    bool authenticatePw(XString &user, XString &password, SocketParams &params, LogBase &log) override;
    bool authenticatePk(XString &user, const char *keyPassword, _voPublicKey &key, SocketParams &params,
                        LogBase &log) override;
    bool openChannel(const StringBuffer &host, int32_t port, uint32_t maxPacket, bool &disconnected,
                     SocketParams &params, LogBase &log) override;
    SshChannelLink *share() override;
    bool isOnlyHolder() override;
    void disconnect(SocketParams &params, LogBase &log) override;
    void setIdleTimeoutMs(uint32_t ms) override;
    VorlaneSocket *tunnelSocket() override;

private:
    // The channel goes back to the pool to be deleted once closed on both sides.
    void forgetChannel();
    void dropTransport();

    SshTransport *m_transport = nullptr;
    int32_t m_channel = -1;
};

// Lets connection objects open SSH tunnels (registers SshTunnelHold with them).
void installSshLayer();

} // namespace vorlane
