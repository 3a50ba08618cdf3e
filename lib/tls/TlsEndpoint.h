// The byte pipe under TLS: a TCP socket it owns, or a connection object that carries an SSH
// channel (TLS through an SSH tunnel). Reads are buffered so that a record's header and body
// usually come from one receive, and no byte of a receive is lost between reads.
#pragma once

#include "lib/core/DataBuffer.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class Socket2;
class SocketParams;
class VorlaneSocket;

class TlsEndpoint {
public:
    TlsEndpoint();
    ~TlsEndpoint();
    TlsEndpoint(const TlsEndpoint &) = delete;
    TlsEndpoint &operator=(const TlsEndpoint &) = delete;

    // The owned TCP socket, created on first use; null when memory runs out.
    VorlaneSocket *getTcpSocket();
    VorlaneSocket *existingSocket() const { return m_tcp; }
    // Ends what the endpoint had and holds one reference to a connection carrying an SSH
    // channel instead (null: none).
    void useSocket2(Socket2 *channelConnection);
    bool usesSocket2() const { return m_channel != nullptr; }
    Socket2 *channelConnection() const { return m_channel; }

    // Appends exactly n bytes to out or fails.
    bool readN(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool sendBytes(const unsigned char *bytes, uint32_t n, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    // True at once when bytes are buffered; else the socket's poll.
    bool waitForData(SocketParams &params, LogBase &log);
    bool hasBufferedBytes() const { return m_pos < m_buffer.getSize(); }
    bool isConnected(LogBase &log);
    bool isClosed() const;
    void terminateEndpoint(uint32_t maxWaitMs, ProgressMonitor *progress, LogBase &log, bool quick);
    // Half-closes the TCP connection (our side sends no more); always true.
    bool sendFinOnly(LogBase &log);

private:
    void dropChannel();

    VorlaneSocket *m_tcp = nullptr;
    Socket2 *m_channel = nullptr;
    DataBuffer m_buffer;
    uint32_t m_pos = 0;
};

} // namespace vorlane
