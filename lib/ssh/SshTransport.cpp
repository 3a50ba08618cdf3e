/*
 * Runs one SSH client connection over a socket. The transport holds the session's key material,
 * cipher objects and packet sequence counters, and it wraps socket options behind its own lock.
 * sshConnect resets all per-connection state and opens the TCP link, either directly or through a
 * SOCKS or HTTP proxy. sshSetupConnection then exchanges identification lines and starts the key
 * exchange, and connectAndSetup runs both and retries on a new connection when asked to. Reads
 * take their time-outs from the transport through initReadParams, and an empty IGNORE is sent
 * before waiting once the configured interval since the last send has passed.
 */
#include "lib/ssh/SshTransport.h"
#include "lib/text/LogResultJson.h"

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/HashIds.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/SshWire.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/ssh/SshReadParams.h"
#include "platform/posix/System.h"

#include <cstdlib>
#include <new>

namespace vorlane {

// Stamps the last-send time, so checkSendIgnore measures from construction. Every buffer holding
// keys, IVs, MAC keys or packet contents is marked secure. The known_hosts path is built from
// HOME, and with HOME unset it becomes /.ssh/known_hosts.
SshTransport::SshTransport()
{
    m_lastSendTick = platform::tickCount32();
    m_clientVersion.append(kClientVersion);
    m_ecdhServerPoint.setSecure(true);
    m_ecdhShared.setSecure(true);
    for (DataBuffer *b : {&m_ivC2S, &m_ivS2C, &m_keyC2S, &m_keyS2C, &m_macKeyC2S, &m_macKeyS2C, &m_outMacKey,
                          &m_inMacKey, &m_packet, &m_decrypted, &m_compressed})
        b->setSecure(true);
    const char *home = getenv("HOME");
    m_knownHostsPath.append(home != nullptr ? home : "");
    m_knownHostsPath.append("/.ssh/known_hosts");
}

// Allocates without throwing and returns nullptr if memory runs out. A new object gets one
// reference from incRefCount before it is handed back.
SshTransport *SshTransport::create()
{
    SshTransport *t = new (std::nothrow) SshTransport();
    if (t != nullptr)
        t->incRefCount();
    return t;
}

// Clears the derived keys, IVs and MAC keys, wipes the X25519 private value and shared secret, and
// deletes both cipher objects.
SshTransport::~SshTransport()
{
    for (DataBuffer *b : {&m_ivC2S, &m_ivS2C, &m_keyC2S, &m_keyS2C, &m_macKeyC2S, &m_macKeyS2C, &m_outMacKey,
                          &m_inMacKey})
        b->secureClear();
    secureWipe(m_x25519Private, sizeof m_x25519Private);
    secureWipe(m_x25519Shared, sizeof m_x25519Shared);
    delete m_inCrypt;
    delete m_outCrypt;
    m_inCrypt = m_outCrypt = nullptr;
}

void SshTransport::setHostname(const char *host)
{
    CritSecExitor lock(*this);
    m_hostname.setString(host != nullptr ? host : "");
}

void SshTransport::setKnownHostsPath(const char *path)
{
    CritSecExitor lock(*this);
    m_knownHostsPath.setString(path != nullptr ? path : "");
}

void SshTransport::setAcceptedHostKeyFingerprint(const char *fingerprint)
{
    CritSecExitor lock(*this);
    m_acceptedFingerprint.setString(fingerprint != nullptr ? fingerprint : "");
    // Whitespace is trimmed, so a fingerprint pasted with a trailing newline is stored without it.
    m_acceptedFingerprint.trimWhitespace();
}

// Copies the transport's time-outs into a read. kPollOnceTimeout becomes an idle time-out of 0,
// which the read treats as a poll. 0 becomes 21600000 ms, which is 6 hours. Any other value is
// used as it is.
void SshTransport::initReadParams(SshReadParams &read) const
{
    if (m_idleTimeoutMs == kPollOnceTimeout)
        read.m_idleTimeoutMs = 0;
    else if (m_idleTimeoutMs == 0)
        read.m_idleTimeoutMs = 21600000;
    else
        read.m_idleTimeoutMs = m_idleTimeoutMs;
    read.m_totalTimeoutMs_wf = m_replyTimeoutMs;
}

// ---- pass-through ----

void SshTransport::setTcpNoDelay(bool on, LogBase &log) { m_socket.setTcpNoDelay(on, log); }

bool SshTransport::setKeepAlive(bool on)
{
    CritSecExitor lock(*this);
    return m_socket.setKeepAlive(on);
}

void SshTransport::setSoRcvBuf(int32_t bytes, LogBase &log)
{
    CritSecExitor lock(*this);
    m_socket.setSoRcvBuf(bytes, log);
}

void SshTransport::setSoSndBuf(int32_t bytes, LogBase &log)
{
    CritSecExitor lock(*this);
    m_socket.setSoSndBuf(bytes, log);
}

void SshTransport::setMaxRecvBandwidth(int32_t bytesPerSecond)
{
    CritSecExitor lock(*this);
    m_socket.setMaxRecvBandwidth(bytesPerSecond);
}

void SshTransport::setMaxSendBandwidth(int32_t bytesPerSecond)
{
    CritSecExitor lock(*this);
    m_socket.setMaxSendBandwidth(bytesPerSecond);
}

void SshTransport::setBulkSendBehavior(int32_t enabled, int32_t bulkHost)
{
    CritSecExitor lock(*this);
    m_socket.setBulkSendBehavior(enabled != 0, bulkHost != 0);
}

void SshTransport::setPerfMonEnabled(int32_t on)
{
    CritSecExitor lock(*this);
    m_socket.setPerfMonitoring(on != 0);
}

void SshTransport::beginPerfChunk(bool receive, LogBase &log)
{
    CritSecExitor lock(*this);
    m_socket.beginPerfChunk(receive, log);
}

void SshTransport::endPerfChunk(bool receive, LogBase &log, ProgressMonitor *monitor)
{
    CritSecExitor lock(*this);
    m_socket.endPerfChunk(receive, monitor, log);
}

bool SshTransport::getSockName(StringBuffer &address, int32_t &port, LogBase &log)
{
    CritSecExitor lock(*this);
    return m_socket.getSockName(address, port, log);
}

void SshTransport::logSocketOptions(LogBase &log)
{
    CritSecExitor lock(*this);
    m_socket.logSocketOptions(log);
}

// Connected means the socket is valid and isConnected_recv_peek still reports the link open.
bool SshTransport::isConnected(LogBase &log)
{
    CritSecExitor lock(*this);
    return !m_socket.isInvalid() && m_socket.isConnected_recv_peek(log);
}

bool SshTransport::isSocketClosed()
{
    CritSecExitor lock(*this);
    return m_socket.isInvalid();
}

// Unlike closeTcpConnection, this takes the lock and passes a fixed 500 and no monitor instead of
// the idle time-out and the caller's monitor.
void SshTransport::forceCloseSocket(LogBase &log)
{
    CritSecExitor lock(*this);
    if (!m_socket.isInvalid())
        m_socket.terminateConnection(false, 500, nullptr, log);
}

// Closes using the idle time-out and the caller's monitor. connectAndSetup calls this before each
// retry.
void SshTransport::closeTcpConnection(SocketParams &params, LogBase &log)
{
    if (!m_socket.isInvalid())
        m_socket.terminateConnection(false, m_idleTimeoutMs, params.getMonitor(), log);
}

void SshTransport::refuseConnection(SocketParams &params, LogBase &log)
{
    // Nothing more is read from a peer whose bytes we refused, so there is no FIN to wait for,
    // and trying again would meet the same peer.
    m_refused = true;
    params.fatalError = true;
    params.connectionClosed = true;
    if (!m_socket.isInvalid())
        m_socket.terminateConnection(true, 0, params.getMonitor(), log);
}

// An IGNORE may go out first. If sending it fails, no wait takes place.
bool SshTransport::waitForData(SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    if (!checkSendIgnore(params, log))
        return false;
    return m_socket.waitForData(params, log);
}

// Sends an empty IGNORE when m_ignoreIntervalMs is nonzero and more than that many milliseconds
// have passed since m_lastSendTick. For example, with an interval of 60000, a last send at tick
// 1000 and now at 62000, the gap of 61000 exceeds 60000, so it sends. A tick lower than the last
// send means the 32-bit counter wrapped, and that also sends.
bool SshTransport::checkSendIgnore(SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    if (m_ignoreIntervalMs == 0)
        return true;
    const uint32_t now = platform::tickCount32();
    if (now < m_lastSendTick || now - m_lastSendTick > m_ignoreIntervalMs) {
        DataBuffer empty;
        return sendIgnore(empty, params, log);
    }
    return true;
}

bool SshTransport::sendIgnore(const DataBuffer &data, SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    DataBuffer msg;
    // Message number 2 is SSH_MSG_IGNORE. The data goes in as one string, which the receiver
    // discards.
    sshPackByte(2, msg);
    sshPackDb(data, msg);
    uint32_t total = 0;
    if (!sendPacket("IGNORE", nullptr, msg, total, params, log)) {
        log.logError("Error sending IGNORE message");
        return false;
    }
    return true;
}

bool SshTransport::sendDisconnect(SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    DataBuffer msg;
    // Message number 1 is SSH_MSG_DISCONNECT, followed by reason code 11
    // (SSH_DISCONNECT_BY_APPLICATION), a description and a language tag.
    sshPackByte(1, msg);
    sshPackUint32(11, msg);
    sshPackString("disconnect by application", msg);
    sshPackString("en", msg);
    uint32_t total = 0;
    const bool ok = sendPacket("DISCONNECT", nullptr, msg, total, params, log);
    if (ok)
        log.logInfo("Sent disconnect");
    else
        log.logError("Error sending disconnect");
    return ok;
}

// ---- set-up ----

bool SshTransport::sshConnect(_clsTls &settings, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "sshConnect");
    params.clearResults();
    m_isRekey = false;
    m_kexInProgress = false;
    m_heldMessages.clear();
    if (!m_socket.isInvalid())
        m_socket.terminateConnection(true, 0, nullptr, log);
    // A new TCP connection starts a new SSH connection: nothing of the old one carries over.
    m_sendSeq = m_recvSeq = 0;
    m_inCipher = m_outCipher = m_inMac = m_outMac = m_inMacLen = m_outMacLen = 0;
    m_inCompression = m_outCompression = 0;
    m_inEtm = m_outEtm = false;
    m_inBlockSize = 4;
    m_strictKex = m_firstKexDone = false;
    m_refused = false;
    m_kexCount = 0;
    // The session identifier is signed during public-key authentication, so one left from an
    // earlier connection must not survive into the next.
    m_sessionId.clear();
    delete m_inCrypt;
    delete m_outCrypt;
    m_inCrypt = m_outCrypt = nullptr;

    const int32_t port = static_cast<int32_t>(m_port);
    bool ok;
    // The route is picked in order: SOCKS4, then SOCKS5, then an HTTP proxy, and otherwise a
    // direct connection. Each proxy route is given the idle time-out.
    if (settings.get_SocksVersion() == 4) {
        StringBuffer resolved;
        ok = m_socket.socks4Connect(m_hostname, port, m_idleTimeoutMs, settings, resolved, params, log);
    } else if (settings.get_SocksVersion() == 5) {
        StringBuffer bound;
        int32_t boundPort = 0;
        ok = m_socket.socks5Connect(m_hostname, port, m_idleTimeoutMs, settings, bound, boundPort, params, log);
    } else if (settings.hasHttpProxy()) {
        ok = httpProxyConnect(false, m_socket, m_hostname, port, m_idleTimeoutMs, settings, params, log);
    } else {
        ok = m_socket.connectSocket(m_hostname, port, settings, params, log);
        if (ok)
            params.viaProxy = false;
    }
    // When any proxy setting is on, the result records the real target host and port, because the
    // socket's peer is the proxy.
    if (ok && settings.get_SocksVersion() + (settings.hasHttpProxy() ? 1 : 0) != 0) {
        params.viaProxy = true;
        params.proxiedHost.setFromSb(m_hostname);
        params.proxiedPort = port;
    }
    if (!ok) {
        log.logError("Failed to establish initial TCP/IP connection");
        log.logDataSb("hostname", m_hostname);
        log.logDataUInt32("port", m_port);
        return false;
    }
    log.logInfo("Established TCP/IP connection with SSH server");
    // Nagle's algorithm is turned off, so small SSH packets go out without delay.
    m_socket.setTcpNoDelay(true, log);
    return true;
}

// Reads the server identification one byte at a time, so no byte after its newline is taken from
// the socket before binary packets begin. With kPollOnceTimeout each byte gets 5 ms; otherwise the
// idle time-out applies.
bool SshTransport::readServerVersion(SocketParams &params, LogBase &log)
{
    const uint32_t timeout = m_idleTimeoutMs == kPollOnceTimeout ? 5 : m_idleTimeoutMs;
    // Lines before the identification are allowed (RFC 4253 4.2); each is bounded, and so is
    // their number, so a peer cannot keep the client reading for ever.
    constexpr uint32_t kMaxLine = 8192;
    constexpr uint32_t kMaxLines = 1024;
    DataBuffer received;
    for (uint32_t lines = 0; lines < kMaxLines; ++lines) {
        DataBuffer line;
        bool ok = true;
        for (;;) {
            if (params.checkAbort(log)) {
                ok = false;
                break;
            }
            unsigned char b = 0;
            uint32_t n = 1;
            if (!m_socket.receiveBytes(&b, n, false, timeout, params, log) || n != 1) {
                ok = false;
                break;
            }
            line.appendByte(b);
            // Every byte is also kept in received, so a failure can log all that the server sent
            // and not just the current line.
            received.appendByte(b);
            if (b == '\n')
                break;
            if (line.getSize() > kMaxLine) {
                log.logError("Line from the SSH server is too long.");
                ok = false;
                break;
            }
        }
        if (!ok) {
            log.logError("Failed to read initial server version string");
            StringBuffer sofar;
            sofar.appendDb(received);
            log.logDataSb("bytesReceived", sofar);
            log.logError("Hint: One possible cause for this error is if the SSH/SFTP server has banned (or "
                         "temporarily banned) your IP address.  Perhaps a login failed too many times in a brief "
                         "time period.");
            return false;
        }
        StringBuffer text;
        text.appendDb(line);
        log.logDataSb("initialDataFromSshServer", text);
        // A line starting with 530 or 220 looks like an FTP server's reply, so reading stops at
        // once. The line is stored as the server version so that sshSetupConnection can explain
        // the failure.
        if (text.beginsWith("530 ") || text.beginsWith("220 ")) {
            log.logError("It appears you are trying to connect to an FTP server and not an SSH/SFTP server.");
            log.logError("FTP servers communicate via TLS and the FTP protocol, whereas SSH/SFTP servers communicate "
                         "via SSH using the Secure File Transfer over SSH protocol");
            log.logError("Use an FTP client (FTP over TLS) for this server.");
            m_serverVersion.setFromSb(text);
            return false;
        }
        // Only a line starting with SSH- ends the search. It is stored without its CR LF, and a
        // few server names turn on the preference for RSA host keys.
        if (text.beginsWith("SSH-")) {
            text.trimTrailingCrLf();
            m_serverVersion.setFromSb(text);
            if (text.containsSubstring("FlowSsh") || text.containsSubstring("XFB.Gateway") ||
                text.containsSubstring("RemotelyAnywhere")) {
                log.logInfo("Preference automatically given to RSA host key algorithm for some servers...");
                m_preferRsaHostKey = true;
            }
            return true;
        }
    }
    log.logError("Failed to read initial server version string");
    return false;
}

// Sets compatibility flags from substrings of the server version. Certain F-SECURE 2.x versions
// set m_hmacKeyBug, OpenSSH 3.x and 4.0 to 4.2 clear m_preferCtr, and a list of other servers
// clears m_useOldGexRequest. For example, SSH-2.0-OpenSSH_3.9p1 contains SSH-2.0-OpenSSH_3. and so
// turns m_preferCtr off.
void SshTransport::applyServerAdjustments(LogBase &log)
{
    const StringBuffer &v = m_serverVersion;
    auto any = [&v](std::initializer_list<const char *> words) {
        for (const char *w : words)
            if (v.containsSubstring(w))
                return true;
        return false;
    };
    if (v.containsSubstring("F-SECURE") && any({"2.1.0", "2.2.0", "2.3.0", "2.0.", "2.1 "})) {
        log.logInfo("Server has SSH-2 HMAC bug.");
        m_hmacKeyBug = true;
    }
    if (any({"SSH-2.0-OpenSSH_4.0", "SSH-2.0-OpenSSH_4.1", "SSH-2.0-OpenSSH_4.2", "SSH-2.0-OpenSSH_3."}))
        m_preferCtr = false;
    if (any({"OpenSSH_7", "OpenSSH_6", "OpenSSH_8", "OpenSSH_9", "OpenSSH_10", "Erlang", "WS_FTP-SSH_8",
             "WS_FTP-SSH_9", "WS_FTP-SSH_1", "SSH-2.0-Cisco-1.2", "SSH-1.99-Cisco-1", "Devart-6.0"}))
        m_useOldGexRequest = false;
}

// Sends the client identification, reads the server's, rejects SSH-1 servers and sends KEXINIT. It
// then hands the server's KEXINIT to serverKex before calling firstKeyExchange. retryCompression
// is set when serverKex fails with code 1, retryGex is left to firstKeyExchange, and
// connectAndSetup reads both.
bool SshTransport::sshSetupConnection(bool &retryGex, bool &retryCompression, SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "sshSetupConnection");
    retryGex = retryCompression = false;

    log.logInfo("Sending client identifier...");
    StringBuffer ident;
    ident.appendSb(m_clientVersion);
    ident.append("\r\n");
    if (!m_socket.sendStringBuffer(ident, 0, false, m_idleTimeoutMs, log, params)) {
        log.logError("Failed to send initial protocol version string ");
        return false;
    }
    log.logInfo("Done sending client identifier.");

    if (!readServerVersion(params, log)) {
        if (m_serverVersion.beginsWith("220 ")) {
            StringBuffer received;
            received.appendSb(m_serverVersion);
            received.trimWhitespace();
            log.logDataSb("received", received);
            log.logError("You are trying to connect to an FTP server.");
            log.logError("An FTP server expects to communicate using the FTP protocol.");
            log.logError("However, this is trying to establish a connection to an SSH server using the SSH protocol.");
            log.logError("(The SFTP protocol is the Secure File Transfer over SSH, whereas FTPS is the FTP protocol "
                         "over SSL/TLS)");
            log.logError("Use an FTP client (FTP over TLS) for this server.");
        }
        return false;
    }
    resultJsonUpdateString(log, "serverVersion", m_serverVersion.getString());
    // SSH-1.99 announces a server that also speaks SSH-2, so only other SSH-1 versions are
    // refused.
    if (m_serverVersion.beginsWith("SSH-1") && !m_serverVersion.beginsWith("SSH-1.99")) {
        log.logError("The older SSH v1.* protocol is not supported.");
        log.logError("Vorlane only implements the SSH v2.0 (or greater) protocol.");
        return false;
    }
    applyServerAdjustments(log);
    log.logDataSb("serverVersion", m_serverVersion);

    if (!sendKexInit(params, log))
        return false;
    DataBuffer payload;
    for (;;) {
        if (!readSshPacket(payload, false, 0, params, log)) {
            params.logFailureReasons("sshConnect1", log);
            log.logError("Failed to read 1st key exchange packet");
            return false;
        }
        // The first payload byte is the message number. 2 (IGNORE) and 4 (DEBUG) are skipped, and
        // any other packet is passed to serverKex as the server's KEXINIT.
        const uint8_t t = payload.getData()[0];
        // Before the server's KEXINIT is known, strict key exchange cannot be assumed; the
        // check that KEXINIT was the very first packet follows once it is (below).
        if (t == 2) {
            if (log.isVerbose())
                log.logInfo("Received SSH2_MSG_IGNORE");
            continue;
        }
        if (t == 4) {
            if (log.isVerbose())
                log.logInfo("Received SSH2_MSG_DEBUG");
            continue;
        }
        break;
    }
    // The receive counter was zeroed in sshConnect, so a value of 1 here means the packet just
    // read was the first one from the server.
    const bool kexinitFirst = m_recvSeq == 1;
    int32_t failCode = 0;
    if (!serverKex(payload, failCode, log)) {
        if (failCode == 1)
            retryCompression = true;
        return false;
    }
    // If the server's KEXINIT turned strict key exchange on, any IGNORE or DEBUG read before it
    // breaks the rule. The connection is then refused, which also stops connectAndSetup from
    // retrying.
    if (m_strictKex && !kexinitFirst) {
        log.logError("Strict key exchange: KEXINIT was not the first packet from the server.");
        refuseConnection(params, log);
        return false;
    }
    return firstKeyExchange(retryGex, params, log);
}

// Connects and sets up, and on failure retries on a new TCP connection. It first retries with
// compression allowed when that was asked for, then, if the latest attempt asked for it, with the
// group-exchange request style switched. A refused connection is never retried.
bool SshTransport::connectAndSetup(_clsTls &settings, SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "connectAndSetup");
    if (!sshConnect(settings, params, log))
        return false;
    bool retryGex = false, retryCompression = false;
    if (sshSetupConnection(retryGex, retryCompression, params, log))
        return true;
    if (m_refused)
        return false;
    if (retryCompression) {
        closeTcpConnection(params, log);
        if (sshConnect(settings, params, log)) {
            m_allowCompression = true;
            if (sshSetupConnection(retryGex, retryCompression, params, log))
                return true;
        }
    }
    if (retryGex) {
        closeTcpConnection(params, log);
        if (sshConnect(settings, params, log)) {
            m_useOldGexRequest = !m_useOldGexRequest;
            return sshSetupConnection(retryGex, retryCompression, params, log);
        }
    }
    return false;
}

// Tests a named string property for a substring. The name is trimmed and lowercased, so
// ServerVersion and serverversion both match. serverversion, hostname and clientversion must match
// exactly, while any name containing fingerprint, authbanner or disconnectreason is accepted. Only
// the server version is compared ignoring case.
bool SshTransport::stringPropContains(const char *propName, const char *text)
{
    CritSecExitor lock(*this);
    StringBuffer name;
    name.append(propName != nullptr ? propName : "");
    name.trimWhitespace();
    name.toLowerCase();
    const char *t = text != nullptr ? text : "";
    if (name.equals("serverversion"))
        return m_serverVersion.containsSubstringIgnoreCase(t);
    if (name.containsSubstring("fingerprint"))
        return m_hostKeyFingerprint.containsSubstring(t);
    if (name.equals("hostname"))
        return m_hostname.containsSubstring(t);
    if (name.equals("clientversion"))
        return m_clientVersion.containsSubstring(t);
    if (name.containsSubstring("authbanner"))
        return StringBuffer(m_authBanner.getUtf8()).containsSubstring(t);
    if (name.containsSubstring("disconnectreason"))
        return m_disconnectText.containsSubstring(t);
    return false;
}

// Formats the host key as SHA256: followed by the base64 of its SHA-256 digest with padding
// removed. 32 bytes encode to 44 characters ending in one =, so 43 remain.
void SshTransport::hostKeyFingerprintSha256(StringBuffer &out) const
{
    out.clear();
    unsigned char digest[32];
    _voHash::hashToBytes(m_hostKey.getData(), m_hostKey.getSize(), _voHash::kSha256, digest);
    StringBuffer b64;
    b64.appendBase64(digest, 32);
    while (b64.getSize() > 0 && b64.getString()[b64.getSize() - 1] == '=')
        b64.shorten(1);
    out.append("SHA256:");
    out.appendSb(b64);
}

} // namespace vorlane
