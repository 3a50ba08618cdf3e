/*
 * Implements the socket status block: the constructor starts from the process-wide send-buffer
 * default and marks the block, clearResults resets the outcome flags and codes between operations,
 * and the query methods combine those flags for callers and for generic stream code. Abort
 * requests come either from the log or from the progress monitor, and takePendingAbort moves a log
 * request into the aborted flag. logConnectFailReason turns a connect-failure code into log text
 * with hint lines.
 */
#include "lib/net/SocketParams.h"

#include "lib/core/LogBase.h"
#include "lib/net/TcpDefaults.h"
#include "lib/runtime/ProgressMonitor.h"

namespace vorlane {

SocketParams::SocketParams(ProgressMonitor *monitor) : _voIoParams(monitor), sendBufferSize(defaultSendBufferSize())
{
    // Marks the block as a socket's for code that is handed the I/O parameters.
    status = 1;
}

// Overwrites the marker so that isSocketParams answers false once the block is destroyed.
SocketParams::~SocketParams() { m_validity = 0; }

// Resets only the outcome of the last operation; settings such as sendBufferSize, logTimeouts, the
// proxy fields and the TLS-session fields keep their values.
void SocketParams::clearResults()
{
    timedOut = false;
    aborted = false;
    fatalError = false;
    connectionClosed = false;
    sendWouldBlock = false;
    sshChannelClosed = false;
    sshChannelEof = false;
    nameResolutionFailed = false;
    socketErrorKind = 0;
    connectFailReason = 0;
}

// sendWouldBlock and the SSH channel flags do not count as failures here.
bool SocketParams::hasAnyFailure() const
{
    return timedOut || aborted || fatalError || connectionClosed || nameResolutionFailed;
}

bool SocketParams::hasNonTimeoutFailure() const { return aborted || fatalError || connectionClosed || nameResolutionFailed; }

// True for a pure timeout: timedOut set with the other failure flags clear, so a timeout together
// with a closed connection answers false.
bool SocketParams::isTimeoutOnly() const { return timedOut && !hasNonTimeoutFailure(); }

// The log's request is consumed so it is acted on once; an aborted flag set earlier stays set even
// when nothing is pending.
bool SocketParams::takePendingAbort(LogBase &log)
{
    if (log.hasPendingAbort()) {
        log.setPendingAbort(false);
        aborted = true;
    }
    return aborted;
}

void SocketParams::logFailureReasons(const char *tag, LogBase &log) const
{
    // Timeouts are reported only when logTimeouts is set; nameResolutionFailed is never reported
    // here.
    if (timedOut && logTimeouts)
        log.logData(tag, "Socket operation timeout.");
    if (aborted)
        log.logData(tag, "Socket operation aborted by application.");
    if (connectionClosed)
        log.logData(tag, "Socket connection closed.");
    if (fatalError)
        log.logData(tag, "Socket fatal error.");
    if (sshChannelEof)
        log.logData(tag, "SSH channel EOF.");
    if (sshChannelClosed)
        log.logData(tag, "SSH channel closed.");
    if (sendWouldBlock)
        log.logData(tag, "Socket send would block on poll.");
}

// Unlike takePendingAbort this leaves the log's request pending; without a monitor only the log is
// asked.
bool SocketParams::checkAbort(LogBase &log)
{
    if (log.hasPendingAbort())
        return true;
    return monitor != nullptr && monitor->abortCheck(log);
}

bool SocketParams::isAsyncTask() const { return monitor != nullptr && monitor->isTaskMonitor(); }

void logConnectFailReason(int32_t code, LogBase &log)
{
    static const struct {
        int32_t code;
        const char *text;
    } kTexts[] = {
        {1, "Empty hostname"},
        {2, "DNS lookup failed"},
        {3, "DNS timeout"},
        {4, "App aborted in event callback"},
        {5, "Internal error"},
        {6, "Timeout"},
        {7, "Connection rejected"},
        {104, "No server certificate"},
        {106, "Server certificate validation failed"},
        {108, "App-defined server certificate requirements failure"},
    };
    const char *text = nullptr;
    // Scans the whole table; an unlisted code, e.g. 50, is logged as its number and gets no hint
    // lines.
    for (const auto &t : kTexts)
        if (t.code == code)
            text = t.text;
    if (text == nullptr) {
        log.logDataInt("ConnectFailReason", code);
        return;
    }
    log.logData("ConnectFailReason", text);
    // Only timeout and rejection carry hint lines.
    if (code == kConnectFailTimeout) {
        log.logError("A few possible causes for a connection timeout are:");
        log.logError("- The remote host is not reachable (perhaps a firewall is blocking the connection on the remote "
                     "end).");
        log.logError("- Your ISP is blocking the outbound connection (this is common for SMTP port 25).");
        log.logError("- If your timeout is too short, then maybe the server is just too slow to accept the "
                     "connection.");
    } else if (code == kConnectFailRejected) {
        log.logError("A few possible causes for a connection being rejected are:");
        log.logError("- A firewall (software or hardware), such as Windows Firewall, is blocking the connection .");
        log.logError("- Nothing is listening at the remote host:port");
    }
}

} // namespace vorlane
