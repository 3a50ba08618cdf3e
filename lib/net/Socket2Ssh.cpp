// The connection object's SSH tunnel: opening it through the SSH layer, logging in, opening and
// closing the "direct-tcpip" channel that carries the connection, and handing the tunnel on.
#include "lib/net/Socket2.h"

#include "lib/core/LogBase.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/SshChannelLink.h"
#include "lib/net/TlsChannelLink.h"

#include <atomic>

namespace vorlane {

namespace {

// This process-wide factory is swapped atomically. Null means no SSH tunnel can be created.
std::atomic<SshTunnelFactory> g_sshFactory{nullptr};

} // namespace

// The previous factory is returned, so a caller can put it back.
SshTunnelFactory setSshTunnelFactory(SshTunnelFactory factory) { return g_sshFactory.exchange(factory); }

SshChannelLink *createSshTunnel()
{
    SshTunnelFactory f = g_sshFactory.load();
    // Null here is reported by sshTunnel as a memory failure.
    return f != nullptr ? f() : nullptr;
}

bool SshChannelLink::connectTunnel(const StringBuffer &, int32_t, uint32_t, _clsTls &, SocketParams &, LogBase &log)
{
    // This definition fails for every input.
    log.logError("SSH is not available.");
    return false;
}

void Socket2::takeSshChannel(SshChannelLink *channel)
{
    // Handing over the link already held releases nothing, so the hold being passed in is not
    // dropped. A different link or null releases the old hold first.
    if (channel != m_sshChannel)
        releaseSshTransport();
    m_sshChannel = channel;
    // A null channel sets the kind to TCP whatever it was before.
    m_kind = channel != nullptr ? kKindSshChannel : kKindTcp;
}

SshChannelLink *Socket2::detachSshTransport()
{
    // Nothing is released here: the caller now owns the hold.
    SshChannelLink *held = m_sshChannel;
    m_sshChannel = nullptr;
    if (m_kind == kKindSshChannel)
        m_kind = kKindTcp;
    return held;
}

void Socket2::releaseSshTransport()
{
    if (m_sshChannel != nullptr)
        m_sshChannel->release();
    m_sshChannel = nullptr;
    // The kind resets only from SSH, so a TLS connection stays TLS.
    if (m_kind == kKindSshChannel)
        m_kind = kKindTcp;
}

void Socket2::disconnectSshTransport(SocketParams &params, LogBase &log)
{
    if (m_sshChannel == nullptr)
        return;
    // As the last holder it ends the whole SSH session. A shared tunnel only has this connection's
    // channel closed, if one is open. The hold is dropped either way.
    if (m_sshChannel->isOnlyHolder())
        m_sshChannel->disconnect(params, log);
    else if (m_sshChannel->channelNum() != -1)
        m_sshChannel->closeChannel(params, log);
    releaseSshTransport();
}

SshChannelLink *Socket2::getSshTransport()
{
    if (!checkValid())
        return nullptr;
    // share adds a hold that the caller must release.
    if (m_sshChannel != nullptr)
        return m_sshChannel->share();
    if (Socket2 *inner = tlsSshConnection())
        return inner->getSshTransport();
    return nullptr;
}

int32_t Socket2::getSshChannelNum()
{
    if (m_sshChannel != nullptr)
        return m_sshChannel->channelNum();
    if (Socket2 *inner = tlsSshConnection())
        return inner->getSshChannelNum();
    // 0 means there is no tunnel at all, while a link with no open channel reports -1.
    return 0;
}

bool Socket2::sshTunnel(const StringBuffer &sshHost, int32_t sshPort, _clsTls &settings, LogBase &log,
                        SocketParams &params)
{
    if (!checkValid())
        return false;
    LogContextExitor ctx(log, "sshTunnel");
    StringBuffer host;
    host.appendSb(sshHost);
    host.trimWhitespace();
    // Any earlier tunnel hold is dropped before the new one is made.
    releaseSshTransport();
    SshChannelLink *tunnel = createSshTunnel();
    if (tunnel == nullptr) {
        log.logError("Failed to allocate memory for SSH transport");
        return false;
    }
    log.logDataUInt32("tunnelIdleTimeoutMs", m_idleTimeoutMs);
    log.logDataUInt32("tunnelConnectTimeoutMs", settings.connectTimeoutMs);
    if (!tunnel->connectTunnel(host, sshPort, m_idleTimeoutMs, settings, params, log)) {
        tunnel->release();
        m_kind = kKindTcp;
        return false;
    }
    m_sshChannel = tunnel;
    m_kind = kKindSshChannel;
    // The TCP no-delay setting chosen earlier is carried over to the tunnel's socket.
    if (m_tcpNoDelay && tunnel->tunnelSocket() != nullptr)
        tunnel->tunnelSocket()->setTcpNoDelay(true, log);
    return true;
}

bool Socket2::sshAuthenticatePw(XString &user, XString &password, LogBase &log, SocketParams &params)
{
    if (!checkValid())
        return false;
    LogContextExitor ctx(log, "sshAuthenticatePw");
    if (m_sshChannel == nullptr) {
        log.logError("No SSH connection established!");
        return false;
    }
    params.clearResults();
    if (m_sshChannel->authenticatePw(user, password, params, log))
        return true;
    log.logError("SSH password authentication failed.");
    // Only a lost connection drops the tunnel. A plain rejection keeps it, so another login can be
    // tried.
    if (params.connectionClosed || params.fatalError) {
        log.logError("Socket connection lost.  Must reconnect with SSH server.");
        releaseSshTransport();
    }
    return false;
}

bool Socket2::sshAuthenticatePk(XString &user, const char *keyPassword, _voPublicKey &key, LogBase &log,
                                SocketParams &params)
{
    if (!checkValid())
        return false;
    LogContextExitor ctx(log, "sshAuthenticatePk");
    if (m_sshChannel == nullptr) {
        log.logError("No SSH connection established!");
        return false;
    }
    params.clearResults();
    if (m_sshChannel->authenticatePk(user, keyPassword, key, params, log))
        return true;
    log.logError("SSH publickey authentication failed.");
    // As with passwords, the tunnel is kept after a rejection and dropped only when the connection
    // is lost.
    if (params.connectionClosed || params.fatalError) {
        log.logError("Socket connection lost.");
        releaseSshTransport();
    }
    return false;
}

bool Socket2::sshOpenChannel(const StringBuffer &hostIn, int32_t port, uint32_t maxPacket, SocketParams &params,
                             LogBase &log)
{
    if (!checkValid())
        return false;
    LogContextExitor ctx(log, "sshOpenChannel");
    if (m_sshChannel == nullptr) {
        log.logError("No SSH connection established!");
        return false;
    }
    StringBuffer host;
    host.appendSb(hostIn);
    host.trimWhitespace();
    // A connection carries one channel at a time, so an open one is closed before the new channel
    // opens.
    if (m_sshChannel->channelNum() != -1) {
        log.logInfo("Closing SSH Channel. (SSH tunnel remains open.)");
        m_sshChannel->closeChannel(params, log);
    }
    if (log.isVerbose())
        log.logInfo("Opening new SSH channel within SSH tunnel.");
    bool disconnected = false;
    if (m_sshChannel->openChannel(host, port, maxPacket, disconnected, params, log)) {
        log.logDataInt("clientChannelNum", m_sshChannel->channelNum());
        if (log.isVerbose()) {
            log.logInfo("[SSH] Direct TCP/IP channel successfully opened.");
            log.logDataInt("sshChannelNum", m_sshChannel->channelNum());
        }
        return true;
    }
    // A failure without a disconnect keeps the tunnel for another attempt.
    if (disconnected) {
        log.logError("SSH server disconnected.");
        releaseSshTransport();
    }
    return false;
}

bool Socket2::sshCloseChannel(SocketParams &params, LogBase &log)
{
    if (!checkValid())
        return false;
    LogContextExitor ctx(log, "sshCloseChannel");
    if (Socket2 *inner = tlsSshConnection()) {
        // The TLS session ends with its channel; the tunnel comes back to this connection.
        disconnectSshTransport(params, log);
        // The extra reference keeps the inner connection alive while its channel closes and its
        // tunnel hold is taken. Then the TLS channel drops it, and this connection takes the
        // tunnel as kind 3.
        inner->incRefCount();
        inner->sshCloseChannel(params, log);
        SshChannelLink *tunnel = inner->detachSshTransport();
        inner->decRefCount();
        m_tlsChannel->dropSshChannelConnection();
        m_kind = kKindTcp;
        takeSshChannel(tunnel);
        return true;
    }
    if (m_sshChannel == nullptr) {
        log.logError("No SSH connection exists.");
        return false;
    }
    // With no open channel there is nothing to close, which counts as success.
    if (m_sshChannel->channelNum() == -1)
        return true;
    const bool ok = m_sshChannel->closeChannel(params, log);
    if (!ok) {
        LogNull quiet;
        // A failed close drops the tunnel only when the tunnel itself is no longer connected.
        if (!m_sshChannel->isTunnelConnected(quiet)) {
            log.logError("SSH server disconnected.");
            releaseSshTransport();
        }
    }
    return ok;
}

bool Socket2::sshCloseTunnel(SocketParams &params, LogBase &log)
{
    if (!checkValid())
        return false;
    LogContextExitor ctx(log, "sshCloseTunnel");
    if (Socket2 *inner = tlsSshConnection()) {
        // The inner connection ends its tunnel before the TLS channel lets go of it. After that
        // this connection's own transport is dropped.
        inner->incRefCount();
        inner->sshCloseTunnel(params, log);
        inner->decRefCount();
        m_tlsChannel->dropSshChannelConnection();
        m_kind = kKindTcp;
    }
    disconnectSshTransport(params, log);
    // The result is true whether or not any tunnel existed.
    return true;
}

} // namespace vorlane
