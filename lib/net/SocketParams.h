// The per-operation status block of every network call, the connect-failure reason codes and
// the receiver that takes data arriving while a send is still running.
#pragma once

#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class SocketParams;

// Connect-failure reasons of the socket layer and the proxy clients.
enum ConnectFailReason : int32_t {
    kConnectFailNone = 0,
    kConnectFailEmptyHostname = 1,
    kConnectFailDnsFailed = 2,
    kConnectFailDnsTimeout = 3,
    kConnectFailAborted = 4,
    kConnectFailInternal = 5,
    kConnectFailTimeout = 6,
    kConnectFailRejected = 7,
    kConnectFailProxyAuth = 50,
    kConnectFailTlsInternal = 100,
    kConnectFailTlsServerHello = 103,
    kConnectFailTls13 = 127,
    kConnectFailCngSign = 128,
};

// Logs the code under "ConnectFailReason" (its text when it has one) with any hint lines.
void logConnectFailReason(int32_t code, LogBase &log);

// Takes data that arrives while a request is still being sent.
class SocketDataReceiver {
public:
    virtual ~SocketDataReceiver() = default;
    virtual bool onData(const unsigned char * /*bytes*/, uint32_t /*n*/, bool &abort, SocketParams & /*params*/,
                        LogBase & /*log*/)
    {
        abort = false;
        return true;
    }
};

// The status of one network operation. Carries the progress monitor (the I/O parameters of
// the stream layer) and comes back with the result flags and the connect-failure reason.
class SocketParams {
public:
    explicit SocketParams(ProgressMonitor *monitor);
    virtual ~SocketParams();
    SocketParams(const SocketParams &) = delete;
    SocketParams &operator=(const SocketParams &) = delete;

    virtual bool isSshChannelEof() const { return sshChannelEof; }
    virtual bool hasAnyFailure() const;
    // Takes over an abort request pending on the log; answers aborted.
    virtual bool takePendingAbort(LogBase &log);
    virtual bool isTimedOut() const { return timedOut; }
    virtual void setConnectionClosed() { connectionClosed = true; }
    virtual void setTimedOut() { timedOut = true; }

    void clearResults();
    bool hasNonTimeoutFailure() const;
    bool isTimeoutOnly() const;
    void logFailureReasons(const char *tag, LogBase &log) const;
    // The log's abort request, else the monitor's abort check (with its heartbeat).
    bool checkAbort(LogBase &log);
    bool isAsyncTask() const;

    ProgressMonitor *getMonitor() const { return m_monitor; }
    // Marks this block as a SocketParams for code handed a generic I/O block.
    bool isSocketParams() const { return m_isSocketParams && m_validity == kValidity; }

    static constexpr uint32_t kValidity = 0x5C0E7A11;

    int32_t dataReceiverMode = 1;
    SocketDataReceiver *dataReceiver = nullptr;

    bool timedOut = false;
    bool aborted = false;
    bool fatalError = false;
    bool connectionClosed = false;
    bool sendWouldBlock = false;
    bool sshChannelClosed = false;
    bool sshChannelEof = false;

    bool closeNotifyReceived = false;
    bool renegotiated = false;
    bool clientCertRequested = false;
    bool resumeSession = false;
    void *sessionToResume = nullptr;

    int32_t socketErrorKind = 0;
    int32_t connectFailReason = 0;
    bool nameResolutionFailed = false;
    StringBuffer proxyResponseHeader;
    int32_t sendBufferSize = 0;
    bool logTimeouts = true;
    bool viaProxy = false;
    StringBuffer proxiedHost;
    int32_t proxiedPort = 0;
    // The kind of connection the last send went over (1 TCP, 2 TLS, 3 SSH channel).
    int32_t connectionKind = 0;

private:
    ProgressMonitor *m_monitor;
    bool m_isSocketParams = true;
    uint32_t m_validity = kValidity;
};

} // namespace vorlane
