// The per-operation status block of every network call, the connect-failure reason codes and
// the receiver that takes data arriving while a send is still running.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/runtime/IoParams.h"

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

// The status of one network operation: the stream layer's I/O parameters (the progress
// monitor) with the socket's result flags and the connect-failure reason, which come back to
// the caller. Generic stream code asks it through the I/O parameters' status operations.
class SocketParams : public _voIoParams {
public:
    explicit SocketParams(ProgressMonitor *monitor);
    ~SocketParams() override;

    bool eofReceived() const override { return sshChannelEof; }
    bool hasAnyFailure() const override;
    // The log's abort request, else the monitor's abort check (with its heartbeat).
    bool checkAbort(LogBase &log) override;
    bool isTimedOut() const override { return timedOut; }
    void setConnectionLost() override { connectionClosed = true; }
    void setTimedOut() override { timedOut = true; }

    // Takes over an abort request pending on the log; answers aborted.
    bool takePendingAbort(LogBase &log);
    void clearResults();
    bool hasNonTimeoutFailure() const;
    bool isTimeoutOnly() const;
    void logFailureReasons(const char *tag, LogBase &log) const;
    bool isAsyncTask() const;

    ProgressMonitor *getMonitor() const { return monitor; }
    // Marks this block as a SocketParams for code handed a generic I/O block.
    bool isSocketParams() const { return status == 1 && m_validity == kValidity; }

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
    uint32_t m_validity = kValidity;
};

} // namespace vorlane
