// The holder of one connection object with a session log of its traffic (the bytes sent and
// received between direction markers, in memory and/or appended to a file), embedded by the
// POP3 engine and the HTTP connection. It retries a failed TLS connect once with a fixed
// protocol version for two failure reasons, and reads exact byte counts and until-match
// texts on top of the connection's read-ahead buffer.
//
// The session log holds what crossed the wire, so credentials are masked in it (the text
// after AUTH, PASS, USER's password lines, APOP's digest and the value of Authorization
// headers) unless setLogCredentials asks for them in clear.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ReadUntilMatch.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class Socket2;
class SocketParams;
class SshChannelLink;
class StringBuffer;
class TlsSessionInfo;
class _clsTls;

class LoggedSocket2 : public _voOutput, public ReadUntilMatchSrc {
public:
    static constexpr const char *kMarkerSending = "\r\n---- Sending ----\r\n";
    static constexpr const char *kMarkerReceived = "\r\n---- Received ----\r\n";
    static constexpr const char *kMarkerNotConnected = "\r\n---- Not Connected ----\r\n";

    LoggedSocket2() = default;
    ~LoggedSocket2() override;
    LoggedSocket2(const LoggedSocket2 &) = delete;
    LoggedSocket2 &operator=(const LoggedSocket2 &) = delete;

    // ---- connection ----
    bool connect(const StringBuffer &host, int32_t port, bool tls, _clsTls &settings, uint32_t idleTimeoutMs,
                 SocketParams &params, LogBase &log);
    // Replaces the held connection with a new one over an SSH tunnel (or a channel of one)
    // that the SSH layer opened; later connects open their channels in that tunnel.
    bool useSshChannel(SshChannelLink *channel);
    bool upgradeToTls(const StringBuffer &host, _clsTls &settings, uint32_t timeoutMs, SocketParams &params,
                      LogBase &log);
    // Closes the connection and drops it; through an SSH tunnel only the channel closes and
    // the tunnel stays held for the next connect.
    void closeSocket(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                     ProgressMonitor *progress, bool quickClose);
    void releaseSocket2();
    Socket2 *getSocket2() const { return m_socket; }
    bool isSocketNull() const { return m_socket == nullptr; }
    bool isConnected(bool checkChannel, LogBase &log);
    bool isConnectedAndWritable(SocketParams &params, LogBase &log);
    // The TLS session of the held connection, for a later resumed one; false without one.
    bool getTlsSessionInfo(TlsSessionInfo &info);

    // ---- data ----
    bool sendAll(const void *bytes, uint32_t n, uint32_t timeoutMs, LogBase &log, SocketParams &params);
    bool sendBytes(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t timeoutMs, _clsTls &settings,
                   LogBase &log, SocketParams &params);
    bool sendFile(const char *path, int64_t offset, int64_t length, _clsTls &settings, LogBase &log,
                  SocketParams &params);
    bool readNToOutput(uint32_t n, _voOutput *output, bool discard, bool acceptClose, uint32_t timeoutMs,
                       SocketParams &params, LogBase &log);
    bool readNToDb(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool readUntilMatch(const char *match1, const char *match2, DataBuffer &out, uint32_t timeoutMs,
                        SocketParams &params, LogBase &log);
    bool readUntilMatchSb(const StringBuffer &match, StringBuffer &out, uint32_t timeoutMs, SocketParams &params,
                          LogBase &log);
    // As an output sink (io must be a SocketParams): writes the sending marker, logs the bytes
    // and sends them.
    bool writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log) override;

    // ---- session log ----
    void appendToSessionLog(const void *bytes, uint32_t n);
    void setKeepSessionLog(bool on) { m_keepSessionLog = on; }
    void setSessionLogFile(const char *path);
    // Credentials appear in clear in the session log only when this is on (off by default).
    void setLogCredentials(bool on) { m_logCredentials = on; }
    const DataBuffer &getSessionLog() const { return m_sessionLog; }
    void clearSessionLog() { m_sessionLog.clear(); }

    // ---- options (nothing without a connection) ----
    bool setKeepAlive(bool on);
    bool setTcpNoDelay(bool on, LogBase &log);
    void setSoRcvBuf(int32_t bytes, LogBase &log);
    void setSoSndBuf(int32_t bytes, LogBase &log);
    void setMaxRecvBandwidth(int32_t bytesPerSecond);
    void setMaxSendBandwidth(int32_t bytesPerSecond);
    void setPerfMonEnabled(bool on);
    void setIdleTimeoutMs(uint32_t ms);
    void beginPerfChunk(bool receiving, LogBase &log);
    void endPerfChunk(bool receiving, LogBase &log, ProgressMonitor *progress);
    void logSocketOptions(LogBase &log);

    // ---- receive-until-match source (io must be a SocketParams) ----
    DataBufferView *getReceiveBuffer() override;
    bool receiveBytes(DataBuffer &out, uint32_t maxChunk, uint32_t timeoutMs, bool &channelEof, _voIoParams &io,
                      LogBase &log) override;
    bool isConnected(LogBase &log) override;

private:
    void logMarker(const char *text, int32_t code);
    void dropSocket();
    void noteLostConnection();
    // Writes sent bytes to the session log with credentials masked unless asked for.
    void logSentBytes(const void *bytes, uint32_t n);
    // Writes received bytes to the session log; a final answer ends an AUTH exchange.
    void logReceivedBytes(const void *bytes, uint32_t n);
    bool newSocket();
    bool newSocketKeepingTunnel();
    // Drops the held connection unless it has an SSH tunnel to keep for the next connect.
    void dropSocketKeepingTunnel();

    Socket2 *m_socket = nullptr;
    int32_t m_lastMarker = 0;
    bool m_logToFile = false;
    XString m_sessionLogPath;
    bool m_keepSessionLog = false;
    DataBuffer m_sessionLog;
    bool m_logCredentials = false;
    bool m_inAuthExchange = false;
};

// Sent protocol text with credentials masked: the arguments of AUTH and PASS, APOP's digest
// (after the user name), the base64 lines that answer an AUTH exchange, and the value of
// Authorization and Proxy-Authorization headers become "****". inAuthExchange carries the
// AUTH state from one send to the next.
void maskCredentials(const unsigned char *bytes, uint32_t n, bool &inAuthExchange, DataBuffer &out);

} // namespace vorlane
