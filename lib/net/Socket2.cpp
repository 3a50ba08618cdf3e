// The connection object: creation, the connect sequence by the settings (SOCKS4, SOCKS5,
// HTTP proxy, direct), TLS set-up through the channel link, closing and option routing.
#include "lib/net/Socket2.h"

#include "lib/core/LogBase.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/SshChannelLink.h"
#include "lib/net/TcpDefaults.h"
#include "lib/net/TlsChannelLink.h"

#include <atomic>
#include <new>

namespace vorlane {

namespace {

// Process-wide TLS channel factory read by createTlsChannel. It is atomic, so swapping it in
// setTlsChannelFactory and loading it during a connect each act on the pointer in a single step.
std::atomic<TlsChannelFactory> g_tlsFactory{nullptr};

// Service domains whose HTTP proxies must be tunnelled with CONNECT; none known yet.
bool forcesProxyConnect(const StringBuffer &host)
{
    static const char *const kDomains[] = {nullptr};
    for (const char *d : kDomains)
        if (d != nullptr && host.containsSubstringIgnoreCase(d))
            return true;
    return false;
}

} // namespace

// Installs a new factory and returns the one it replaces, so a caller can put the old one back
// later. Installing nullptr makes createTlsChannel return nullptr, which connect2 and upgradeToTls
// report as "TLS is not available."
TlsChannelFactory setTlsChannelFactory(TlsChannelFactory factory) { return g_tlsFactory.exchange(factory); }

TlsChannelLink *createTlsChannel()
{
    // The factory is loaded once, so the null check and the call use the same pointer even if
    // another thread swaps it in between.
    TlsChannelFactory f = g_tlsFactory.load();
    return f != nullptr ? f() : nullptr;
}

Socket2::Socket2() = default;

// The argument is ignored. Nothrow new turns an allocation failure into nullptr, which
// upgradeToTls checks for.
Socket2 *Socket2::createNew(int32_t) { return new (std::nothrow) Socket2(); }

Socket2::~Socket2()
{
    // Closes only when checkValid passes; the null log discards close messages. After that the SSH
    // transport is released and the lazily created TLS channel, owned by this object, is deleted.
    if (checkValid()) {
        LogNull quiet;
        closeConnection(true, false, 60, quiet, nullptr, false);
    }
    releaseSshTransport();
    delete m_tlsChannel;
    m_tlsChannel = nullptr;
}

// The channel is created on first use and kept for the object's lifetime, so a retry in connect2
// reuses the same engine. It stays nullptr while no factory is installed, and a later call tries
// again.
TlsChannelLink *Socket2::tlsChannel()
{
    if (m_tlsChannel == nullptr)
        m_tlsChannel = createTlsChannel();
    return m_tlsChannel;
}

Socket2 *Socket2::tlsSshConnection() const
{
    // Non-null only for TLS running over an SSH channel that upgradeToTls moved into an inner
    // connection, which the TLS channel reads and writes through.
    return m_kind == kKindTls && m_tlsChannel != nullptr ? m_tlsChannel->sshChannelConnection() : nullptr;
}

// Options go to one socket, chosen in order: the tunnel socket when this object holds the SSH
// channel, then the inner connection for TLS over SSH (recursively), then the TLS channel's
// underlying socket, and otherwise the own TCP socket. Example: after SOCKS5 plus a TLS upgrade
// the kind is TLS, so the channel's underlying socket is chosen.
VorlaneSocket &Socket2::optionSocket()
{
    if (m_sshChannel != nullptr && m_sshChannel->tunnelSocket() != nullptr)
        return *m_sshChannel->tunnelSocket();
    if (Socket2 *inner = tlsSshConnection())
        return inner->optionSocket();
    if (m_kind == kKindTls && m_tlsChannel != nullptr && m_tlsChannel->getUnderlyingSocket() != nullptr)
        return *m_tlsChannel->getUnderlyingSocket();
    return m_tcpSocket;
}

void Socket2::setIdleTimeoutMs(uint32_t ms)
{
    m_idleTimeoutMs = ms;
    // The timeout is forwarded to whichever object holds the SSH channel, this one or the inner
    // connection, so reads through the tunnel use it too.
    if (m_sshChannel != nullptr)
        m_sshChannel->setIdleTimeoutMs(ms);
    else if (Socket2 *inner = tlsSshConnection())
        inner->setIdleTimeoutMs(ms);
}

void Socket2::applyBandwidth(_clsTls &settings)
{
    // A limit of zero leaves the current limit unchanged.
    if (settings.maxRecvBandwidth != 0)
        setMaxRecvBandwidth(settings.maxRecvBandwidth);
    if (settings.maxSendBandwidth != 0)
        setMaxSendBandwidth(settings.maxSendBandwidth);
}

void Socket2::afterProxyConnect(const StringBuffer &host, int32_t port, SocketParams &params, LogBase &log)
{
    // Records the target behind the proxy in params. No-delay is applied again because the proxy
    // handshake has just opened m_tcpSocket.
    params.viaProxy = true;
    params.proxiedHost.setFromSb(host);
    params.proxiedPort = port;
    if (m_tcpNoDelay)
        m_tcpSocket.setTcpNoDelay(true, log);
}

// Picks the route in a fixed order: SOCKS4, SOCKS5, HTTP proxy with CONNECT, HTTP proxy without
// CONNECT, then direct. Only after success are the endpoint, the bulk-send mode and the bandwidth
// limits recorded.
bool Socket2::socket2Connect(const StringBuffer &host, int32_t port, bool tls, _clsTls &settings,
                             uint32_t idleTimeoutMs, SocketParams &params, LogBase &log)
{
    if (!checkValid())
        return false;
    LogContextExitor ctx(log, "socket2Connect");
    // The endpoint is cleared first, so a failed attempt leaves no stale host or port behind.
    m_connectedHost.clear();
    m_connectedPort = 0;
    m_idleTimeoutMs = idleTimeoutMs;
    {
        // Read-ahead bytes from the previous connection are dropped under their lock, so a reader
        // never gets data from the old peer.
        CritSecExitor lock(m_readAheadLock);
        m_readAhead.clear();
    }
    // Bandwidth is applied here and again after connecting, because optionSocket may resolve to a
    // different socket once TLS or a tunnel is in place.
    applyBandwidth(settings);

    bool ok = false;
    if (settings.get_SocksVersion() == 4) {
        LogContextExitor inner(log, "socks4Connect");
        // The SOCKS proxy is reached over plain TCP, so a leftover SSH channel is closed rather
        // than used.
        if (m_sshChannel != nullptr) {
            log.logError("Found existing SSH Tunnel when trying to connect via SOCKS4 proxy.");
            log.logError("discarding the SSH tunnel...");
            sshCloseTunnel(params, log);
        }
        // Proxy results are reset before the handshake, so a failure does not leave params
        // claiming a proxy.
        params.viaProxy = false;
        params.proxiedHost.clear();
        StringBuffer resolved;
        if (!m_tcpSocket.socks4Connect(host, port, m_idleTimeoutMs, settings, resolved, params, log))
            return false;
        afterProxyConnect(host, port, params, log);
        if (tls && !upgradeToTls(host, settings, m_idleTimeoutMs, params, log)) {
            log.logError("Failed to establish SSL/TLS channel after SOCKS4 connection.");
            return false;
        }
        ok = true;
    } else if (settings.get_SocksVersion() == 5) {
        if (!socks5Connect(host, port, tls, settings, params, log))
            return false;
        ok = true;
    } else if (settings.hasHttpProxy() &&
               (tls || !settings.httpClientSettings || settings.needsProxyAuthHandshake() ||
                log.hasOption("UseHttpProxyConnect") || forcesProxyConnect(host))) {
        if (log.isVerbose())
            log.logInfo("Using HTTP proxy CONNECT...");
        if (!httpProxyConnect(tls, m_tcpSocket, host, port, m_idleTimeoutMs, settings, params, log))
            return false;
        afterProxyConnect(host, port, params, log);
        if (tls && !upgradeToTls(host, settings, m_idleTimeoutMs, params, log)) {
            log.logError("Failed to establish SSL/TLS channel after HTTP proxy connection.");
            // When the TLS upgrade fails, the tunnel through the proxy is terminated so the object
            // is not left half connected.
            m_tcpSocket.terminateConnection(false, m_idleTimeoutMs, params.getMonitor(), log);
            return false;
        }
        ok = true;
    } else if (settings.hasHttpProxy() && settings.httpClientSettings) {
        if (log.isVerbose())
            log.logInfo("Using HTTP proxy without CONNECT...");
        // Without CONNECT the socket goes to the proxy's own host and port. The target host is
        // still what gets recorded in m_connectedHost below.
        StringBuffer proxyHost;
        proxyHost.append(settings.httpProxyHostname.getUtf8());
        ok = connect2(proxyHost, settings.httpProxyPort, tls, settings, params, log);
        if (!ok)
            return false;
    } else {
        ok = connect2(host, port, tls, settings, params, log);
        if (!ok)
            return false;
    }
    m_connectedHost.setFromSb(host);
    m_connectedPort = port;
    // Bulk-send mode is chosen from the target host, not from a proxy.
    setBulkSendBehavior(defaultBulkSendBehavior(), isBulkUploadHost(host));
    applyBandwidth(settings);
    return ok;
}

bool Socket2::socks5Connect(const StringBuffer &host, int32_t port, bool tls, _clsTls &settings,
                            SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "socks5Connect");
    // Same shape as the SOCKS4 branch: any SSH tunnel is discarded first and proxy results are
    // reset before the handshake.
    if (m_sshChannel != nullptr) {
        log.logError("Found existing SSH Tunnel when trying to connect via SOCKS5 proxy.");
        log.logError("discarding the SSH tunnel...");
        sshCloseTunnel(params, log);
    }
    params.viaProxy = false;
    params.proxiedHost.clear();
    StringBuffer boundAddress;
    int32_t boundPort = 0;
    if (!m_tcpSocket.socks5Connect(host, port, m_idleTimeoutMs, settings, boundAddress, boundPort, params, log))
        return false;
    afterProxyConnect(host, port, params, log);
    if (tls && !upgradeToTls(host, settings, m_idleTimeoutMs, params, log)) {
        log.logError("Failed to establish SSL/TLS channel after SOCKS5 connection.");
        // On TLS failure the TCP connection to the proxy is terminated.
        m_tcpSocket.terminateConnection(false, m_idleTimeoutMs, params.getMonitor(), log);
        return false;
    }
    return true;
}

// Serves three routes: a new channel through a held SSH tunnel, implicit TLS, or plain TCP. The
// host is trimmed first, so " host " connects to "host".
bool Socket2::connect2(const StringBuffer &hostIn, int32_t port, bool tls, _clsTls &settings, SocketParams &params,
                       LogBase &log)
{
    if (!checkValid())
        return false;
    LogContextExitor ctx(log, "connect2");
    params.clearResults();
    StringBuffer host;
    host.appendSb(hostIn);
    host.trimWhitespace();
    if (log.isVerbose()) {
        log.logDataSb("hostname", host);
        log.logDataInt("port", port);
        log.logDataBool("ssl", tls);
    }
    m_connectedHost.setFromSb(host);
    m_connectedPort = port;

    // An open channel (direct or under TLS) is closed with its own params and a quiet log, so its
    // results don't overwrite this connect's params.
    if (usesSshTunnel()) {
        LogNull quiet;
        SocketParams closing(params.getMonitor());
        sshCloseChannel(closing, quiet);
    }
    // With a tunnel still held, the target is reached by opening a new channel through it. TLS, if
    // requested, then runs over that channel through upgradeToTls.
    if (m_sshChannel != nullptr) {
        if (!sshOpenChannel(host, port, 0x8000, params, log))
            return false;
        m_kind = kKindSshChannel;
        return !tls || upgradeToTls(host, settings, m_idleTimeoutMs, params, log);
    }

    if (tls) {
        // The kind stays TCP until the handshake succeeds, so closeConnection and the queries
        // never treat a half-built channel as TLS.
        m_kind = kKindTcp;
        TlsChannelLink *channel = tlsChannel();
        if (channel == nullptr) {
            log.logError("TLS is not available.");
            return false;
        }
        bool ok = channel->connectImplicitSsl(host, port, settings, m_idleTimeoutMs, params, log);
        // Exactly one retry, only when the failure was reading the server hello or TLS 1.3 and TLS
        // 1.3 is enabled. The endpoint is terminated and the engine reset first, so the second
        // attempt starts on a fresh connection with TLS 1.3 off.
        if (!ok && (params.connectFailReason == kConnectFailTlsServerHello ||
                    params.connectFailReason == kConnectFailTls13) &&
            channel->isTls13Enabled()) {
            channel->terminateEndpoint(false, m_idleTimeoutMs, log);
            channel->resetEngine();
            channel->disableTls13();
            log.logError("Failed to read the TLS server hello.  Retry without TLS 1.3");
            ok = channel->connectImplicitSsl(host, port, settings, m_idleTimeoutMs, params, log);
        } else if (!ok) {
            log.logDataInt("connectFailReason", params.connectFailReason);
        }
        if (!ok) {
            logConnectFailReason(params.connectFailReason, log);
            return false;
        }
        m_kind = kKindTls;
        // For TLS, optionSocket is the channel's underlying socket, so no-delay reaches the real
        // connection.
        if (m_tcpNoDelay)
            optionSocket().setTcpNoDelay(true, log);
        return true;
    }

    m_kind = kKindTcp;
    if (!m_tcpSocket.connectSocket(host, port, settings, params, log)) {
        logConnectFailReason(params.connectFailReason, log);
        return false;
    }
    if (m_tcpNoDelay)
        m_tcpSocket.setTcpNoDelay(true, log);
    return true;
}

// Performs the TLS handshake on an existing connection: either over an SSH channel moved into an
// inner connection, or directly over m_tcpSocket. The kind becomes TLS only on success.
bool Socket2::upgradeToTls(const StringBuffer &host, _clsTls &settings, uint32_t timeoutMs, SocketParams &params,
                           LogBase &log)
{
    if (!checkValid())
        return false;
    params.clearResults();
    TlsChannelLink *channel = tlsChannel();
    if (channel == nullptr) {
        log.logError("TLS is not available.");
        return false;
    }
    if (m_sshChannel != nullptr) {
        // The channel moves into a second connection object that the TLS layer reads and
        // writes through; this one then speaks TLS.
        log.logInfo("Setting up SSL/TLS to run through an SSH tunnel...");
        Socket2 *inner = Socket2::createNew(0);
        if (inner == nullptr)
            return false;
        // The extra reference keeps the inner object alive across the handshake. Afterwards it is
        // reached through m_tlsChannel->sshChannelConnection.
        inner->incRefCount();
        inner->takeSshChannel(detachSshTransport());
        inner->setIdleTimeoutMs(timeoutMs);
        const bool ok = channel->clientHandshakeOnSocket(host, settings, *inner, timeoutMs, params, log);
        inner->decRefCount();
        if (!ok) {
            logConnectFailReason(params.connectFailReason, log);
            // The tunnel stays with this connection for a later attempt.
            if (Socket2 *carrier = m_tlsChannel->sshChannelConnection()) {
                takeSshChannel(carrier->detachSshTransport());
                m_tlsChannel->dropSshChannelConnection();
            }
            // If no channel came back, the object falls back to being a plain TCP connection.
            if (m_sshChannel == nullptr)
                m_kind = kKindTcp;
            return false;
        }
        if (m_tcpNoDelay)
            optionSocket().setTcpNoDelay(true, log);
        m_kind = kKindTls;
        return true;
    }
    if (!channel->convertToTls(host, settings, m_tcpSocket, timeoutMs, params, log))
        return false;
    m_kind = kKindTls;
    return true;
}

void Socket2::closeConnection(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                              ProgressMonitor *progress, bool quickClose)
{
    if (!checkValid())
        return;
    // An SSH route is checked before the kind, since TLS over SSH also counts as using the tunnel.
    if (usesSshTunnel()) {
        // Only the channel closes; the tunnel stays usable.
        SocketParams params(progress);
        sshCloseChannel(params, log);
        return;
    }
    // Covers plain TCP and any case without a TLS channel.
    if (m_kind != kKindTls || m_tlsChannel == nullptr) {
        m_tcpSocket.terminateConnection(quickClose, maxWaitMs, progress, log);
        return;
    }
    // A quick close drops the endpoint without a TLS shutdown and resets the engine, so a later
    // connect can reuse the channel.
    if (quickClose) {
        m_tlsChannel->terminateEndpoint(true, maxWaitMs, log);
        m_tlsChannel->resetEngine();
        return;
    }
    m_tlsChannel->shutdownChannel(forceClose, sendCloseNotify, maxWaitMs, log, progress);
    // The endpoint is terminated here only when the shutdown was not forced.
    if (!forceClose)
        m_tlsChannel->terminateEndpoint(false, maxWaitMs, log);
}

// ---- queries ----

bool Socket2::isConnected(bool checkChannel, LogBase &log)
{
    if (!checkValid())
        return false;
    // Checks the same routes in the same order as optionSocket: TLS over SSH, SSH channel, TLS,
    // then plain TCP.
    if (Socket2 *inner = tlsSshConnection()) {
        // The TLS channel asks the channel's connection, and also knows a close-notify.
        if (!checkChannel || !inner->isConnected(false, log))
            return inner->isConnected(false, log);
        return m_tlsChannel->isConnected(log);
    }
    if (m_sshChannel != nullptr) {
        // The tunnel link is checked first. When checkChannel is false, a live tunnel alone counts
        // as connected.
        if (!m_sshChannel->isTunnelConnected(log)) {
            log.logInfo("SSH tunnel is not connected.");
            return false;
        }
        if (!checkChannel)
            return true;
        if (log.isVerbose())
            log.logInfo("Checking SSH channel...");
        return m_sshChannel->isChannelOpen(log);
    }
    if (m_kind == kKindTls && m_tlsChannel != nullptr)
        return m_tlsChannel->isConnected(log);
    // Plain TCP is checked with a receive peek.
    return m_tcpSocket.isConnected_recv_peek(log);
}

bool Socket2::usesSshTunnel() const { return m_sshChannel != nullptr || tlsSshConnection() != nullptr; }

bool Socket2::isSocketClosed()
{
    if (m_sshChannel != nullptr) {
        LogNull quiet;
        // Reports closed when the tunnel is down or the channel number is -1.
        return !m_sshChannel->isTunnelConnected(quiet) || m_sshChannel->channelNum() == -1;
    }
    if (m_kind == kKindTls && m_tlsChannel != nullptr)
        return m_tlsChannel->isEndpointClosed();
    return m_tcpSocket.isInvalid();
}

VorlaneSocket *Socket2::getUnderlyingSocket() { return &optionSocket(); }

bool Socket2::getTlsSessionInfo(TlsSessionInfo &info)
{
    // Session info exists only for an established TLS connection.
    if (!checkValid() || m_kind != kKindTls || m_tlsChannel == nullptr)
        return false;
    return m_tlsChannel->getSessionInfo(info);
}

bool Socket2::getSockName(StringBuffer &address, int32_t &port, LogBase &log)
{
    return optionSocket().getSockName(address, port, log);
}

void Socket2::logConnectionType(LogBase &log)
{
    const bool tlsOverSsh = tlsSshConnection() != nullptr;
    // The labels follow the same precedence as optionSocket: tunnel first, then TLS over SSH, then
    // TLS.
    log.logData("ConnectionType", m_sshChannel != nullptr ? "TCP inside SSH Tunnel"
                                  : tlsOverSsh           ? "TLS inside SSH Tunnel"
                                  : m_kind == kKindTls   ? "SSL/TLS"
                                                         : "Unencrypted TCP/IP");
}

void Socket2::logSocketOptions(LogBase &log) { optionSocket().logSocketOptions(log); }

// ---- options ----

bool Socket2::setKeepAlive(bool on) { return optionSocket().setKeepAlive(on); }

void Socket2::setTcpNoDelay(bool on, LogBase &log)
{
    // The flag is remembered, so later connects and upgrades apply no-delay to whatever socket
    // they end up on.
    m_tcpNoDelay = on;
    optionSocket().setTcpNoDelay(on, log);
}

void Socket2::setSoRcvBuf(int32_t bytes, LogBase &log)
{
    // A size of zero is skipped, leaving the socket's current buffer size.
    if (bytes != 0)
        optionSocket().setSoRcvBuf(bytes, log);
}

void Socket2::setSoSndBuf(int32_t bytes, LogBase &log)
{
    if (bytes != 0)
        optionSocket().setSoSndBuf(bytes, log);
}

void Socket2::setMaxRecvBandwidth(int32_t bytesPerSecond) { optionSocket().setMaxRecvBandwidth(bytesPerSecond); }
void Socket2::setMaxSendBandwidth(int32_t bytesPerSecond) { optionSocket().setMaxSendBandwidth(bytesPerSecond); }
void Socket2::setBulkSendBehavior(bool on, bool bulkHost) { optionSocket().setBulkSendBehavior(on, bulkHost); }

void Socket2::setPerfMonEnabled(bool on)
{
    // Set on the own TCP socket as well as on optionSocket, so it holds both when a tunnel or TLS
    // socket is in use and for a later direct connect.
    m_tcpSocket.setPerfMonitoring(on);
    optionSocket().setPerfMonitoring(on);
}

void Socket2::beginPerfChunk(bool receiving, LogBase &log) { optionSocket().beginPerfChunk(receiving, log); }

void Socket2::endPerfChunk(bool receiving, LogBase &log, ProgressMonitor *progress)
{
    // The callee takes the progress monitor before the log, the reverse of this method's
    // parameters.
    optionSocket().endPerfChunk(receiving, progress, log);
}

} // namespace vorlane
