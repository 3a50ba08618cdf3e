// The one connection object of the mail, POP3 and HTTP clients: a plain TCP connection or a
// TLS connection (through the TLS channel link), hidden behind one set of send, receive,
// wait, close and option operations. It runs the connect sequence through SOCKS4, SOCKS5 or
// an HTTP proxy and turns an open plain connection into TLS. Reference counted and shared by
// its holders; an output sink, a data source and a receive-until-match source of the stream
// layer, so the generic copy and scan routines read and write it.
//
// An SSH tunnel joins through SshChannelLink (Socket2Ssh.cpp): sshTunnel opens one through the
// SSH layer, and every later connect opens a "direct-tcpip" channel in it (kind 3); sends,
// receives, waits, the connection test and the close then go over the channel, and TLS runs
// over the channel through a second connection object that carries it.
#pragma once

#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ReadUntilMatch.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class SocketParams;
class SshChannelLink;
class TlsSessionInfo;
class TlsChannelLink;
class XString;
class _clsTls;
class _voPublicKey;

class Socket2 : public _voOutput, public _voDataSource, public ReadUntilMatchSrc, public _voStreamIo {
public:
    static constexpr int32_t kKindTcp = 1;
    static constexpr int32_t kKindTls = 2;
    static constexpr int32_t kKindSshChannel = 3;

    // A new object with the reference count 0; null when memory is short.
    static Socket2 *createNew(int32_t unused);
    ~Socket2() override;

    // ---- connecting ----
    bool socket2Connect(const StringBuffer &host, int32_t port, bool tls, _clsTls &settings, uint32_t idleTimeoutMs,
                        SocketParams &params, LogBase &log);
    bool connect2(const StringBuffer &host, int32_t port, bool tls, _clsTls &settings, SocketParams &params,
                  LogBase &log);
    bool socks5Connect(const StringBuffer &host, int32_t port, bool tls, _clsTls &settings, SocketParams &params,
                       LogBase &log);
    bool upgradeToTls(const StringBuffer &host, _clsTls &settings, uint32_t timeoutMs, SocketParams &params,
                      LogBase &log);
    void closeConnection(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                         ProgressMonitor *progress, bool quickClose);

    // ---- sending ----
    bool sendBytes(const void *bytes, uint32_t n, uint32_t chunkSize, bool pollOnly, uint32_t timeoutMs,
                   uint32_t &numSent, LogBase &log, SocketParams &params);
    bool sendDataBuffer(const DataBuffer &db, uint32_t chunkSize, bool pollOnly, uint32_t timeoutMs,
                        uint32_t &numSent, LogBase &log, SocketParams &params);
    bool sendAll(const void *bytes, uint32_t n, uint32_t timeoutMs, LogBase &log, SocketParams &params);
    bool sendBytesReportPartial(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t timeoutMs, LogBase &log,
                                SocketParams &params);
    // As an output sink: io must be a SocketParams.
    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override;

    // ---- receiving ----
    bool receiveBytes(DataBuffer &out, uint32_t maxChunk, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool receiveN(DataBuffer &out, uint32_t minTotal, uint32_t maxChunk, uint32_t timeoutMs, SocketParams &params,
                  LogBase &log);
    bool receiveUntilMatchSb(const StringBuffer &match, StringBuffer &out, uint32_t timeoutMs, SocketParams &params,
                             LogBase &log);
    void putBackReceived(const void *bytes, uint32_t n);
    bool waitForData(SocketParams &params, LogBase &log);
    // As a data source: io must be a SocketParams.
    bool readSource(unsigned char *buffer, uint32_t max, uint32_t &count, bool &endOfData, _voIoParams &io,
                    uint32_t timeoutMs, LogBase &log) override;
    bool readSourceDb(DataBuffer &out, bool &endOfData, _voIoParams &io, uint32_t maxBytes, uint32_t timeoutMs,
                      LogBase &log) override;
    // True once the connection is gone.
    bool endOfStream() override;

    // ---- receive-until-match source (io must be a SocketParams) ----
    DataBufferView *getReceiveBuffer() override { return &m_readAhead; }
    bool receiveBytes(DataBuffer &out, uint32_t maxChunk, uint32_t timeoutMs, bool &channelEof, _voIoParams &io,
                      LogBase &log) override;
    bool isConnected(LogBase &log) override { return isConnected(true, log); }

    // ---- queries ----
    bool isConnected(bool checkChannel, LogBase &log);
    bool isTls() const { return m_kind == kKindTls; }
    // Own SSH channel, or TLS over one.
    bool usesSshTunnel() const;
    bool isSocketClosed();
    VorlaneSocket *getUnderlyingSocket();
    // The TLS session of this connection for a later resumed one; false when not TLS.
    bool getTlsSessionInfo(TlsSessionInfo &info);
    bool getSockName(StringBuffer &address, int32_t &port, LogBase &log);
    int32_t getSshChannelNum();
    int32_t getConnectionKind() const { return m_kind; }
    const StringBuffer &getConnectedHost() const { return m_connectedHost; }
    int32_t getConnectedPort() const { return m_connectedPort; }
    void logConnectionType(LogBase &log);
    void logSocketOptions(LogBase &log);

    // ---- SSH tunnel ----
    // Connects to the SSH server and sets the transport up; later connects go through it.
    bool sshTunnel(const StringBuffer &sshHost, int32_t sshPort, _clsTls &settings, LogBase &log,
                   SocketParams &params);
    bool sshAuthenticatePw(XString &user, XString &password, LogBase &log, SocketParams &params);
    bool sshAuthenticatePk(XString &user, const char *keyPassword, _voPublicKey &key, LogBase &log,
                           SocketParams &params);
    bool sshOpenChannel(const StringBuffer &host, int32_t port, uint32_t maxPacket, SocketParams &params,
                        LogBase &log);
    // Closes the channel carrying this connection; the tunnel stays open.
    bool sshCloseChannel(SocketParams &params, LogBase &log);
    // Closes the channel and the tunnel (the SSH session ends when no one else holds it).
    bool sshCloseTunnel(SocketParams &params, LogBase &log);
    // Another hold on the tunnel this connection uses (the caller releases it); null when none.
    SshChannelLink *getSshTransport();
    // Takes over the caller's hold on a tunnel, with or without a channel (null gives none
    // back); kind 3 with one.
    void takeSshChannel(SshChannelLink *channel);
    // Hands the hold to the caller; this connection no longer has a tunnel.
    SshChannelLink *detachSshTransport();
    // Drops the hold, ending the SSH session when this was its last holder.
    void disconnectSshTransport(SocketParams &params, LogBase &log);
    // Gives up the hold; the connection is plain TCP again.
    void releaseSshTransport();

    // ---- options ----
    bool setKeepAlive(bool on);
    void setTcpNoDelay(bool on, LogBase &log);
    void setSoRcvBuf(int32_t bytes, LogBase &log);
    void setSoSndBuf(int32_t bytes, LogBase &log);
    void setMaxRecvBandwidth(int32_t bytesPerSecond);
    void setMaxSendBandwidth(int32_t bytesPerSecond);
    void setBulkSendBehavior(bool on, bool bulkHost);
    void setPerfMonEnabled(bool on);
    void beginPerfChunk(bool receiving, LogBase &log);
    void endPerfChunk(bool receiving, LogBase &log, ProgressMonitor *progress);
    void setIdleTimeoutMs(uint32_t ms);
    uint32_t getIdleTimeoutMs() const { return m_idleTimeoutMs; }
    bool waitForRenegotiation(uint32_t timeoutMs, SocketParams &params, LogBase &log);

private:
    Socket2();
    bool checkValid() const { return isValidRefCounted(); }
    // The socket options go to: the TLS channel's TCP socket for TLS, else the own socket.
    VorlaneSocket &optionSocket();
    TlsChannelLink *tlsChannel();
    // The connection under a TLS channel that runs over an SSH channel, else null.
    Socket2 *tlsSshConnection() const;
    void afterProxyConnect(const StringBuffer &host, int32_t port, SocketParams &params, LogBase &log);
    void applyBandwidth(_clsTls &settings);

    VorlaneCritSec m_recvLock;
    VorlaneCritSec m_sendLock;
    VorlaneCritSec m_readAheadLock;
    DataBufferView m_readAhead;
    DataBuffer m_sourceBuffer;
    TlsChannelLink *m_tlsChannel = nullptr;
    SshChannelLink *m_sshChannel = nullptr;
    VorlaneSocket m_tcpSocket;
    bool m_tcpNoDelay = false;
    uint32_t m_idleTimeoutMs = 30000;
    int32_t m_kind = kKindTcp;
    StringBuffer m_connectedHost;
    int32_t m_connectedPort = 0;
};

// Opens a tunnel to host:port through the settings' HTTP proxy on sock (Basic, NTLM or
// Negotiate authentication), leaving sock connected to the proxy.
bool httpProxyConnect(bool tls, VorlaneSocket &sock, const StringBuffer &host, int32_t port, uint32_t timeoutMs,
                      _clsTls &settings, SocketParams &params, LogBase &log);

} // namespace vorlane
