/*
 * Adapts an SshTransport, plus one channel number on it, to the SshChannelLink interface that
 * connection objects use for tunnelled traffic. connectTunnel builds a fresh transport and holds
 * one reference to it. An authenticate call logs in, and openChannel opens a direct-tcpip channel
 * whose number is kept in m_channel. Reads, writes and waits then find that channel in the
 * transport's ChannelPool by number. share hands out a second holder on the same transport, and
 * each holder gives its reference back in dropTransport; -1 means no channel, and a null transport
 * makes most calls return false or do nothing.
 */
#include "lib/ssh/SshTunnelHold.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/ssh/SshChannel.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/ssh/SshTransport.h"

#include <new>

namespace vorlane {

namespace {

// Keep-alive: an IGNORE message goes out when nothing was sent for this long.
constexpr uint32_t kTunnelKeepAliveMs = 20000;

// Factory handed to setSshTunnelFactory: each call yields a holder with no transport, or null if
// allocation fails, so connectTunnel must succeed before reads, writes or channels do anything.
SshChannelLink *makeHold() { return new (std::nothrow) SshTunnelHold(nullptr); }

} // namespace

// Registers makeHold so connection objects create their SSH tunnel holders through the factory.
void installSshLayer() { setSshTunnelFactory(&makeHold); }

SshTunnelHold::SshTunnelHold(SshTransport *transport) : m_transport(transport) {}

SshTunnelHold::~SshTunnelHold() { dropTransport(); }

void SshTunnelHold::forgetChannel()
{
    // With no transport or no channel only the stored number is reset; the pool is reached only
    // through the transport.
    if (m_transport != nullptr && m_channel != -1) {
        ChannelPool &pool = m_transport->channelPool();
        pool.markForRelease(m_channel);
        pool.checkMoveClosed();
    }
    // -1 is the no-channel marker that isChannelOpen, closeChannel and the other methods test.
    m_channel = -1;
}

void SshTunnelHold::dropTransport()
{
    // forgetChannel needs m_transport to reach the pool, so it runs before this holder's reference
    // is given back and the pointer cleared.
    forgetChannel();
    if (m_transport != nullptr)
        m_transport->decRefCount();
    m_transport = nullptr;
}

// Deleting runs the destructor, which releases the channel and the transport reference; the
// pointer must not be used afterwards.
void SshTunnelHold::release() { delete this; }

bool SshTunnelHold::isTunnelConnected(LogBase &log) { return m_transport != nullptr && m_transport->isConnected(log); }

bool SshTunnelHold::isChannelOpen(LogBase &)
{
    if (m_transport == nullptr || m_channel == -1)
        return false;
    ChannelPool &pool = m_transport->channelPool();
    // chkoutChannel takes the channel out of the pool and SshChannelReturn puts it back when the
    // scope ends, including on the early return below.
    SshChannel *channel = pool.chkoutChannel(m_channel);
    SshChannelReturn giveBack(pool, channel);
    if (channel == nullptr)
        return false;
    // A poll is needed only when nothing is held and neither EOF nor close has been seen;
    // otherwise the held state already decides the answer.
    if (channel->m_received.getSize() == 0 && !channel->m_eof && !channel->m_closed) {
        // One look at what the server sent meanwhile, without waiting; data is held for the
        // next read.
        SshReadParams read;
        // An idle time-out of zero makes this a non-blocking probe, and its own SocketParams and a
        // LogNull keep it out of the caller's log.
        read.m_idleTimeoutMs = 0;
        read.m_channelNum = m_channel;
        SocketParams quietParams(nullptr);
        LogNull quiet;
        m_transport->readChannelDataEx(m_channel, true, read, quietParams, quiet);
    }
    // Open means unread data remains, even after EOF or close, or neither EOF nor close has
    // arrived: EOF with 10 bytes held gives true, EOF with nothing held gives false.
    return channel->m_received.getSize() != 0 || (!channel->m_eof && !channel->m_closed);
}

bool SshTunnelHold::sendData(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t idleTimeoutMs,
                             SocketParams &params, LogBase &log)
{
    if (m_transport == nullptr)
        return false;
    SshReadParams read;
    m_transport->initReadParams(read);
    read.m_idleTimeoutMs = idleTimeoutMs;
    read.m_channelNum = m_channel;
    // The largest payload a packet carries: a small chunk size must not shrink the packets.
    return m_transport->channelSendData2(m_channel, static_cast<const unsigned char *>(bytes),
                                         static_cast<int32_t>(n), chunkSize < 0x8000 ? 0x8000 : chunkSize, read,
                                         params, log);
}

// The four flags are cleared first so the caller sees only what this call observed.
bool SshTunnelHold::readData(DataBuffer &out, uint32_t idleTimeoutMs, bool &eof, bool &closed, bool &gone,
                             bool &disconnected, SocketParams &params, LogBase &log)
{
    eof = closed = gone = disconnected = false;
    if (m_transport == nullptr) {
        // No transport is reported as a dropped connection so the caller stops reading.
        disconnected = true;
        return false;
    }
    {
        // After the server's EOF only held data remains: nothing to wait for.
        ChannelPool &pool = m_transport->channelPool();
        SshChannel *channel = pool.chkoutChannel(m_channel);
        SshChannelReturn giveBack(pool, channel);
        if (channel != nullptr && channel->m_eof && !channel->m_closed && channel->m_received.getSize() == 0) {
            eof = true;
            // Returning true with eof set and nothing added lets the caller end the stream without
            // a blocking read.
            return true;
        }
    }
    SshReadParams read;
    read.m_idleTimeoutMs = idleTimeoutMs;
    // The idle time-out is the limit of this read; the whole-reply limit must not cut it short.
    read.m_totalTimeoutMs_wf = idleTimeoutMs < 1000 ? 1000 : idleTimeoutMs;
    read.m_channelNum = m_channel;
    // The transport appends received bytes straight into out.
    read.m_pDataPickup = &out;
    const bool ok = m_transport->readChannelData(m_channel, read, params, log);
    eof = read.m_receivedEof;
    closed = read.m_receivedClose;
    gone = read.m_channelNoLongerExists;
    // A socket found closed counts as disconnected even without a DISCONNECT message from the
    // server.
    disconnected = read.m_disconnectReceived || m_transport->isSocketClosed();
    return ok;
}

bool SshTunnelHold::waitForData(SocketParams &params, LogBase &log)
{
    if (m_transport == nullptr)
        return false;
    ChannelPool &pool = m_transport->channelPool();
    SshChannel *channel = pool.chkoutChannel(m_channel);
    SshChannelReturn giveBack(pool, channel);
    // Held data or a closed channel means a read returns at once, so no wait is needed; otherwise
    // the wait is on the transport's socket, not on this channel alone.
    if (channel != nullptr && (channel->m_received.getSize() != 0 || channel->m_closed))
        return true;
    return m_transport->waitForData(params, log);
}

bool SshTunnelHold::closeChannel(SocketParams &params, LogBase &log)
{
    // Nothing to close counts as success, so repeated calls are harmless.
    if (m_transport == nullptr || m_channel == -1) {
        m_channel = -1;
        return true;
    }
    ChannelPool &pool = m_transport->channelPool();
    SshChannel *channel = pool.chkoutChannel(m_channel);
    const bool known = channel != nullptr;
    // The checkout only tests whether the pool knows the number; the channel goes back before the
    // transport's closeChannel runs.
    if (known)
        pool.returnChannel(channel);
    bool ok = true;
    if (known) {
        SshReadParams read;
        m_transport->initReadParams(read);
        bool disconnected = false;
        ok = m_transport->closeChannel(m_channel, disconnected, read, params, log);
    }
    // Whatever the outcome, the number is released locally so this holder no longer refers to it.
    forgetChannel();
    return ok;
}

bool SshTunnelHold::connectTunnel(const StringBuffer &sshHost, int32_t sshPort, uint32_t idleTimeoutMs,
                                  _clsTls &settings, SocketParams &params, LogBase &log)
{
    // Any earlier transport and channel are released first, so reconnecting does not keep an old
    // reference.
    dropTransport();
    m_transport = SshTransport::create();
    if (m_transport == nullptr) {
        log.logError("Failed to allocate memory for SSH transport");
        return false;
    }
    m_transport->setIgnoreIntervalMs(kTunnelKeepAliveMs);
    m_transport->setIdleTimeoutMs(static_cast<int32_t>(idleTimeoutMs));
    m_transport->setHostname(sshHost.getString());
    m_transport->setPort(static_cast<uint32_t>(sshPort));
    // Empty settings are not passed to the transport.
    if (!settings.sshKnownHostsPath.isEmpty())
        m_transport->setKnownHostsPath(settings.sshKnownHostsPath.getUtf8());
    if (!settings.sshAcceptedHostKey.isEmpty())
        m_transport->setAcceptedHostKeyFingerprint(settings.sshAcceptedHostKey.getUtf8());
    if (!m_transport->connectAndSetup(settings, params, log)) {
        // The new transport is dropped, leaving the holder with no transport and no channel.
        dropTransport();
        return false;
    }
    DataBuffer empty;
    // An empty IGNORE goes out right after setup, and whether it was sent decides the result of
    // the connect.
    return m_transport->sendIgnore(empty, params, log);
}

bool SshTunnelHold::authenticatePw(XString &user, XString &password, SocketParams &params, LogBase &log)
{
    if (m_transport == nullptr)
        return false;
    // The failure code and password-change flag filled by the transport are not passed on; the
    // caller sees only success or failure.
    int32_t failCode = 0;
    bool passwordChange = false;
    return m_transport->sshAuthenticatePw(user, password, failCode, params, log, passwordChange);
}

bool SshTunnelHold::authenticatePk(XString &user, const char *keyPassword, _voPublicKey &key, SocketParams &params,
                                   LogBase &log)
{
    if (m_transport == nullptr)
        return false;
    int32_t failCode = 0;
    return m_transport->sshAuthenticatePk(user, keyPassword, key, failCode, params, log);
}

bool SshTunnelHold::openChannel(const StringBuffer &host, int32_t port, uint32_t maxPacket, bool &disconnected,
                                SocketParams &params, LogBase &log)
{
    disconnected = false;
    if (m_transport == nullptr)
        return false;
    // One holder carries at most one channel, so any channel already held is closed first.
    closeChannel(params, log);
    SshChannel *channel = SshChannel::create();
    if (channel == nullptr) {
        log.logError("Failed to allocated new SSH channel");
        return false;
    }
    channel->m_channelType.setString("direct-tcpip");
    // The local window starts full at the default size.
    channel->m_localInitialWindow = channel->m_localWindowRemaining = SshChannel::kDefaultWindow;
    channel->m_localMaxPacket = maxPacket;
    channel->m_targetHost.setString(host.getString());
    channel->m_targetPort = static_cast<uint32_t>(port);
    SshReadParams read;
    m_transport->initReadParams(read);
    int32_t msgType = 0, number = -1;
    uint32_t reason = 0;
    StringBuffer description;
    if (!m_transport->sshTransportOpenChannel(channel, msgType, number, reason, description, read, params, log,
                                              disconnected)) {
        m_channel = -1;
        log.logError("Failed to open direct-tcpip channel");
        log.logDataUInt32("failCode", reason);
        log.logDataSb("failReason", description);
        return false;
    }
    // The number set by the transport is the key this holder uses for every later pool lookup.
    m_channel = number;
    return true;
}

SshChannelLink *SshTunnelHold::share()
{
    if (m_transport == nullptr)
        return nullptr;
    // The reference is taken before allocation so the new holder owns one from the start; if
    // allocation fails it is given back and null returned. The new holder starts with no channel:
    // only the transport is shared.
    m_transport->incRefCount();
    SshTunnelHold *other = new (std::nothrow) SshTunnelHold(m_transport);
    if (other == nullptr)
        m_transport->decRefCount();
    return other;
}

// True also with no transport; a count of 1 means this holder is the last one.
bool SshTunnelHold::isOnlyHolder() { return m_transport == nullptr || m_transport->getRefCount() <= 1; }

void SshTunnelHold::disconnect(SocketParams &params, LogBase &log)
{
    if (m_transport == nullptr)
        return;
    // The channel is forgotten first; the socket is closed whether or not DISCONNECT was sent, and
    // the transport reference stays until destruction.
    forgetChannel();
    m_transport->sendDisconnect(params, log);
    m_transport->forceCloseSocket(log);
}

void SshTunnelHold::setIdleTimeoutMs(uint32_t ms)
{
    // Applies only to a transport already held; connectTunnel sets its own idle time-out from its
    // argument.
    if (m_transport != nullptr)
        m_transport->setIdleTimeoutMs(static_cast<int32_t>(ms));
}

// Null when no transport is held.
VorlaneSocket *SshTunnelHold::tunnelSocket() { return m_transport != nullptr ? &m_transport->tcpSocket() : nullptr; }

} // namespace vorlane
