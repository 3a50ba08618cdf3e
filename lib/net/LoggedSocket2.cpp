/*
 * Keeps a session log of one connection's traffic and masks credentials in the sent text.
 * maskCredentials works line by line and carries an AUTH flag between sends. LoggedSocket2 holds
 * one counted reference to a Socket2 and wraps its connect, send and receive calls. Each call
 * writes a direction marker when the direction changes, then the bytes, to memory and/or a file.
 * When a send or receive finds the connection gone, it drops the Socket2, except for an SSH tunnel
 * that the next connect reuses. The AUTH flag is set by sent AUTH lines and cleared by a received
 * answer that is not a continuation.
 */
#include "lib/net/LoggedSocket2.h"

#include "lib/core/ByteQueue.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/net/SshChannelLink.h"
#include "lib/runtime/FileDataSource.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorlane {

namespace {

// logMarker compares these codes with m_lastMarker, which starts at 0. They must differ from 0 and
// from each other, so that the first marker and each change of direction are written.
constexpr int32_t kMarkerCodeSending = 1;
constexpr int32_t kMarkerCodeReceived = 2;
constexpr int32_t kMarkerCodeNotConnected = 3;

// The values given to settings.sslProtocol for connect's single retry: kTls11Only after
// kConnectFailCngSign, kTls12Only after kConnectFailTlsInternal.
constexpr int32_t kTls11Only = 32;
constexpr int32_t kTls12Only = 33;

// Case-insensitive prefix test. The words passed in end with a space or colon, so "AUTHX" never
// matches "AUTH ", and a line shorter than the word never matches.
bool beginsWithWord(const char *line, size_t len, const char *word)
{
    const size_t w = std::strlen(word);
    return len >= w && strncasecmp(line, word, w) == 0;
}

// An empty line is not treated as base64. This lets a blank line inside an AUTH exchange pass
// through unmasked, without ending the exchange either.
bool isBase64Line(const char *line, size_t len)
{
    if (len == 0)
        return false;
    for (size_t i = 0; i < len; ++i) {
        const char c = line[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    }
    return true;
}

// Appends one line (without its end) with its secret part masked.
void maskLine(const char *line, size_t len, bool &inAuth, DataBuffer &out)
{
    // Writes the first keep bytes of the line, then "****" in place of everything after them.
    auto keepThenMask = [&](size_t keep) {
        out.append(line, static_cast<uint32_t>(keep));
        out.appendStr("****");
    };
    // "AUTH PLAIN dXNl" has its space after the mechanism at index 10, so 11 bytes are kept: "AUTH
    // PLAIN ****". "AUTH LOGIN" has no second space and is copied whole. In both cases inAuth is
    // set, so the base64 lines that follow are masked.
    if (beginsWithWord(line, len, "AUTH ")) {
        inAuth = true;
        // Keep the mechanism name, mask an initial response.
        const char *sp = static_cast<const char *>(std::memchr(line + 5, ' ', len - 5));
        if (sp == nullptr)
            out.append(line, static_cast<uint32_t>(len));
        else
            keepThenMask(static_cast<size_t>(sp - line) + 1);
        return;
    }
    // "PASS secret" becomes "PASS ****".
    if (beginsWithWord(line, len, "PASS ")) {
        keepThenMask(5);
        return;
    }
    // "APOP mrose c4c9" keeps 11 bytes and becomes "APOP mrose ****". Without a second space only
    // "APOP " is kept.
    if (beginsWithWord(line, len, "APOP ")) {
        // Keep the user name; the digest with the greeting's timestamp lets the password be
        // tried offline.
        const char *sp = static_cast<const char *>(std::memchr(line + 5, ' ', len - 5));
        keepThenMask(sp != nullptr ? static_cast<size_t>(sp - line) + 1 : 5);
        return;
    }
    // For "Authorization: Basic abc", keep goes from 14 to 15 past the space, and the space after
    // "Basic" sits at 20, so 21 bytes are kept: "Authorization: Basic ****". A value with no space
    // has everything after the header's spaces masked.
    for (const char *header : {"Authorization:", "Proxy-Authorization:"}) {
        if (beginsWithWord(line, len, header)) {
            size_t keep = std::strlen(header);
            while (keep < len && line[keep] == ' ')
                ++keep;
            // Keep the scheme word.
            const char *sp = static_cast<const char *>(std::memchr(line + keep, ' ', len - keep));
            keepThenMask(sp != nullptr ? static_cast<size_t>(sp - line) + 1 : keep);
            return;
        }
    }
    // While an AUTH exchange is open, a line made only of base64 characters is replaced whole.
    if (inAuth && isBase64Line(line, len)) {
        out.appendStr("****");
        return;
    }
    // Any non-empty line that is not base64 ends the exchange, for example a "*" cancel line. An
    // empty line leaves the state as it is.
    if (len != 0)
        inAuth = false;
    out.append(line, static_cast<uint32_t>(len));
}

} // namespace

// A line split across two sends is masked as two separate lines. Only inAuthExchange carries over
// between calls.
void maskCredentials(const unsigned char *bytes, uint32_t n, bool &inAuthExchange, DataBuffer &out)
{
    const char *p = reinterpret_cast<const char *>(bytes);
    const char *end = p + n;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *lineEnd = nl != nullptr ? nl : end;
        size_t len = static_cast<size_t>(lineEnd - p);
        // One trailing CR is stripped before masking, so the prefix tests and the base64 test see
        // the bare line.
        if (len > 0 && p[len - 1] == '\r')
            --len;
        maskLine(p, len, inAuthExchange, out);
        // Copies the original line end unchanged. That is "\r\n" or "\n", or nothing for a last
        // line without one. For "PASS x\r\n", len goes from 7 to 6 and the two bytes at 6 and 7
        // are appended after the masked text.
        out.append(p + len, static_cast<uint32_t>((nl != nullptr ? nl + 1 : end) - (p + len)));
        p = nl != nullptr ? nl + 1 : end;
    }
}

LoggedSocket2::~LoggedSocket2() { dropSocket(); }

// Gives back the one reference taken in newSocket and clears the pointer, so a second call does
// nothing.
void LoggedSocket2::dropSocket()
{
    if (m_socket != nullptr) {
        m_socket->decRefCount();
        m_socket = nullptr;
    }
}

// The old connection is dropped first. Any SSH tunnel it had must be taken before this call, as
// newSocketKeepingTunnel does.
bool LoggedSocket2::newSocket()
{
    dropSocket();
    m_socket = Socket2::createNew(0);
    if (m_socket == nullptr)
        return false;
    m_socket->incRefCount();
    return true;
}

// A null or empty path turns file logging off. The path is kept for the appends that follow.
void LoggedSocket2::setSessionLogFile(const char *path)
{
    m_sessionLogPath.setFromUtf8(path != nullptr ? path : "");
    m_logToFile = path != nullptr && *path != '\0';
}

// The file is opened and closed on each append. The write loop continues after partial writes and
// stops quietly on an error or a zero-byte write.
void LoggedSocket2::appendToSessionLog(const void *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0)
        return;
    if (m_keepSessionLog)
        m_sessionLog.append(bytes, n);
    if (m_logToFile) {
        // The session log file may hold protocol traffic: it is created private to the user.
        const int fd = ::open(m_sessionLogPath.getUtf8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const char *p = static_cast<const char *>(bytes);
            while (n > 0) {
                const ssize_t k = ::write(fd, p, n);
                if (k <= 0)
                    break;
                p += k;
                n -= static_cast<uint32_t>(k);
            }
            ::close(fd);
        }
    }
}

// With credentials logged in clear, masking is skipped, so m_inAuthExchange is not updated by what
// is sent.
void LoggedSocket2::logSentBytes(const void *bytes, uint32_t n)
{
    if (m_logCredentials) {
        appendToSessionLog(bytes, n);
        return;
    }
    DataBuffer masked;
    maskCredentials(static_cast<const unsigned char *>(bytes), n, m_inAuthExchange, masked);
    appendToSessionLog(masked.getData(), masked.getSize());
}

// Only the first bytes of each received chunk are tested. For example, an SMTP "235" reply ends
// the exchange, while "334 " keeps it open.
void LoggedSocket2::logReceivedBytes(const void *bytes, uint32_t n)
{
    if (n == 0)
        return;
    appendToSessionLog(bytes, n);
    // Only continuation answers ("+ " in POP3, 334 in SMTP) keep an AUTH exchange going.
    const char *p = static_cast<const char *>(bytes);
    if (m_inAuthExchange && !(n >= 2 && p[0] == '+' && p[1] == ' ') && !(n >= 3 && std::strncmp(p, "334", 3) == 0))
        m_inAuthExchange = false;
}

// m_lastMarker is updated even when nothing is written, so only a change of code writes text.
void LoggedSocket2::logMarker(const char *text, int32_t code)
{
    if (code != m_lastMarker)
        appendToSessionLog(text, static_cast<uint32_t>(std::strlen(text)));
    m_lastMarker = code;
}

// Writing the not-connected marker resets the direction, so the next successful send writes its
// "Sending" marker again.
void LoggedSocket2::noteLostConnection()
{
    // A channel that ended leaves its SSH tunnel, which the next connect uses again.
    if (m_socket != nullptr && m_socket->usesSshTunnel()) {
        LogNull quiet;
        SocketParams params(nullptr);
        m_socket->sshCloseChannel(params, quiet);
        if (!m_socket->isConnected(false, quiet))
            dropSocket();
    } else {
        dropSocket();
    }
    logMarker(kMarkerNotConnected, kMarkerCodeNotConnected);
}

// The tunnel pointer is read before newSocket drops the old connection. If the new connection
// cannot be created, the tunnel is released; otherwise it is handed to the new connection.
bool LoggedSocket2::newSocketKeepingTunnel()
{
    // An SSH tunnel of the connection held so far carries the new one too.
    SshChannelLink *tunnel = m_socket != nullptr ? m_socket->getSshTransport() : nullptr;
    if (!newSocket()) {
        if (tunnel != nullptr)
            tunnel->release();
        return false;
    }
    if (tunnel != nullptr)
        m_socket->takeSshChannel(tunnel);
    return true;
}

void LoggedSocket2::dropSocketKeepingTunnel()
{
    if (m_socket == nullptr || !m_socket->usesSshTunnel())
        dropSocket();
}

// Each attempt starts from a fresh Socket2. A failed attempt drops it unless it carries an SSH
// tunnel. Only the two failure reasons tested below lead to a retry.
bool LoggedSocket2::connect(const StringBuffer &host, int32_t port, bool tls, _clsTls &settings,
                            uint32_t idleTimeoutMs, SocketParams &params, LogBase &log)
{
    if (!newSocketKeepingTunnel())
        return false;
    if (m_socket->socket2Connect(host, port, tls, settings, idleTimeoutMs, params, log))
        return true;
    dropSocketKeepingTunnel();
    // The reason is read from params after dropping the socket; dropSocketKeepingTunnel does not
    // touch params.
    const int32_t reason = params.connectFailReason;
    if (reason != kConnectFailCngSign && reason != kConnectFailTlsInternal)
        return false;
    // The retry's version holds for this one connection: the caller's setting is restored
    // whatever the outcome, so one failure never pins later connections to an old protocol.
    const int32_t remembered = settings.sslProtocol;
    settings.sslProtocol = reason == kConnectFailCngSign ? kTls11Only : kTls12Only;
    // The retry builds another fresh socket, reusing the tunnel of the failed one if it had one.
    bool ok = newSocketKeepingTunnel() &&
              m_socket->socket2Connect(host, port, tls, settings, idleTimeoutMs, params, log);
    settings.sslProtocol = remembered;
    if (!ok)
        dropSocketKeepingTunnel();
    return ok;
}

// A null channel leaves the held connection untouched. Otherwise newSocket drops the current
// connection, including any tunnel it held.
bool LoggedSocket2::useSshChannel(SshChannelLink *channel)
{
    if (channel == nullptr || !newSocket())
        return false;
    m_socket->takeSshChannel(channel);
    return true;
}

bool LoggedSocket2::upgradeToTls(const StringBuffer &host, _clsTls &settings, uint32_t timeoutMs,
                                 SocketParams &params, LogBase &log)
{
    return m_socket != nullptr && m_socket->upgradeToTls(host, settings, timeoutMs, params, log);
}

// A connection of kind kKindTcp waits at most 5 ms to close, whatever maxWaitMs the caller gave.
void LoggedSocket2::closeSocket(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                                ProgressMonitor *progress, bool quickClose)
{
    if (m_socket == nullptr)
        return;
    if (m_socket->getConnectionKind() == Socket2::kKindTcp)
        maxWaitMs = 5;
    m_socket->closeConnection(forceClose, sendCloseNotify, maxWaitMs, log, progress, quickClose);
    // Through an SSH tunnel only the channel closed: the tunnel serves the next connect.
    LogNull quiet;
    if (m_socket->usesSshTunnel() && m_socket->isConnected(false, quiet))
        return;
    dropSocket();
}

void LoggedSocket2::releaseSocket2() { dropSocket(); }

bool LoggedSocket2::isConnected(bool checkChannel, LogBase &log)
{
    return m_socket != nullptr && m_socket->isConnected(checkChannel, log);
}

bool LoggedSocket2::getTlsSessionInfo(TlsSessionInfo &info)
{
    return m_socket != nullptr && m_socket->getTlsSessionInfo(info);
}

// Plain TCP asks the TCP socket directly. TLS or SSH first checks the connection with its channel,
// then does a zero-wait writability test on the underlying socket.
bool LoggedSocket2::isConnectedAndWritable(SocketParams &params, LogBase &log)
{
    if (m_socket == nullptr)
        return false;
    VorlaneSocket *tcp = m_socket->getUnderlyingSocket();
    if (!m_socket->isTls() && !m_socket->usesSshTunnel())
        return tcp != nullptr && tcp->isConnectedAndWritable(params, log);
    if (!m_socket->isConnected(true, log))
        return false;
    return tcp != nullptr && tcp->waitWriteableSocket(0, true, false, params, log);
}

// The marker and the bytes go to the session log only after a successful send. When a send fails
// on a connection that is gone, the holder is left without one, and later sends return false.
bool LoggedSocket2::sendAll(const void *bytes, uint32_t n, uint32_t timeoutMs, LogBase &log, SocketParams &params)
{
    if (n == 0)
        return true;
    if (m_socket == nullptr)
        return false;
    if (m_socket->sendAll(bytes, n, timeoutMs, log, params)) {
        logMarker(kMarkerSending, kMarkerCodeSending);
        logSentBytes(bytes, n);
        return true;
    }
    if (!m_socket->isConnected(true, log))
        noteLostConnection();
    return false;
}

// The bandwidth limit in settings is applied to the connection before every send.
bool LoggedSocket2::sendBytes(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t timeoutMs,
                              _clsTls &settings, LogBase &log, SocketParams &params)
{
    if (n == 0)
        return true;
    if (m_socket == nullptr)
        return false;
    m_socket->setMaxSendBandwidth(settings.maxSendBandwidth);
    if (m_socket->sendBytesReportPartial(bytes, n, chunkSize, timeoutMs, log, params)) {
        logMarker(kMarkerSending, kMarkerCodeSending);
        logSentBytes(bytes, n);
        return true;
    }
    if (!m_socket->isConnected(true, log))
        noteLostConnection();
    return false;
}

// The bytes are logged before the write, whatever the write returns.
bool LoggedSocket2::writeRaw(const unsigned char *bytes, uint32_t n, _voIoParams &io, LogBase &log)
{
    if (n == 0)
        return true;
    if (m_socket == nullptr)
        return false;
    logMarker(kMarkerSending, kMarkerCodeSending);
    logSentBytes(bytes, n);
    return m_socket->writeRaw(bytes, n, io, log);
}

// A length of 0 copies to the end of the file. An offset of 0 skips the seek.
bool LoggedSocket2::sendFile(const char *path, int64_t offset, int64_t length, _clsTls &settings, LogBase &log,
                             SocketParams &params)
{
    LogContextExitor ctx(log, "sendFile");
    log.logData("filePath", path != nullptr ? path : "");
    if (m_socket == nullptr) {
        log.logError("no socket connection.");
        return false;
    }
    m_socket->setMaxSendBandwidth(settings.maxSendBandwidth);
    _voFileDataSource file;
    if (!file.openDataSourceFileUtf8(path, log))
        return false;
    if (offset != 0 && !file.seekAbsolute(offset, log))
        return false;
    // File bytes go out through the connection as an output sink, not into the session log.
    if (length != 0)
        return file.copyNToOutput(*m_socket, length, params, 0, log);
    int64_t total = 0;
    return file.copyToOutput(*m_socket, total, params, 0, log);
}

// The read-ahead buffer is used first. With n=100 and 30 bytes buffered, the 30 are written, the
// buffer is cleared, and 70 remain to receive. With 150 buffered, 100 are written and consumed,
// and 50 stay for the next read.
bool LoggedSocket2::readNToOutput(uint32_t n, _voOutput *output, bool discard, bool acceptClose, uint32_t timeoutMs,
                                  SocketParams &params, LogBase &log)
{
    params.clearResults();
    if (n == 0)
        return true;
    logMarker(kMarkerReceived, kMarkerCodeReceived);
    if (m_socket != nullptr) {
        DataBufferView *ahead = m_socket->getReceiveBuffer();
        const uint32_t have = ahead->getViewSize();
        if (have != 0) {
            const uint32_t take = have < n ? have : n;
            if (!discard && output != nullptr && !output->writeBytes(ahead->getViewData(), take, params, log)) {
                log.logError("Failed to send bytes to the output.");
                return false;
            }
            if (take == n) {
                ahead->consume(take);
                return true;
            }
            ahead->clear();
            n -= take;
        }
    }
    DataBuffer scratch;
    // Each pass receives up to min(n, 65536) bytes. For n=200000, a pass that gets 65536 bytes
    // leaves n=134464 and loops.
    for (;;) {
        if (m_socket == nullptr)
            return false;
        // Large pieces keep bulk bodies fast; small reads stay exact.
        const uint32_t target = n < 65536 ? n : 65536;
        bool lost = false;
        const bool received = m_socket->receiveN(scratch, target, target, timeoutMs, params, log);
        // A failed receive drops the connection if it is gone or the error was fatal. An abort
        // returns at once. Otherwise the bytes that did arrive are still delivered below.
        if (!received) {
            params.logFailureReasons("readNToOutput", log);
            if (!m_socket->isConnected(true, log)) {
                noteLostConnection();
                lost = true;
            } else if (params.fatalError) {
                log.logError("Received fatal socket error.  Closing the connection.");
                noteLostConnection();
                lost = true;
            }
            if (params.aborted)
                return false;
        }
        // A short read delivers what came. With acceptClose, a lost connection ends the read with
        // success even when fewer than n bytes came; any other failed receive returns false.
        if (scratch.getSize() < n) {
            if (!discard && output != nullptr && scratch.getSize() != 0 &&
                !output->writeBytes(scratch.getData(), scratch.getSize(), params, log)) {
                log.logError("Failed to send received bytes to the output.");
                return false;
            }
            logReceivedBytes(scratch.getData(), scratch.getSize());
            n -= scratch.getSize();
            scratch.clear();
            if (acceptClose && lost)
                return true;
            if (!received)
                return false;
            continue;
        }
        // scratch holds at least n bytes. Exactly n are delivered, and any surplus goes back into
        // the read-ahead buffer for the next read. The null check covers a connection dropped
        // earlier in this pass.
        const bool wrote = discard || output == nullptr || output->writeBytes(scratch.getData(), n, params, log);
        logReceivedBytes(scratch.getData(), n);
        if (scratch.getSize() > n && m_socket != nullptr)
            m_socket->putBackReceived(scratch.getData() + n, scratch.getSize() - n);
        if (!wrote) {
            log.logError("Failed to send received bytes to the output. (2)");
            return false;
        }
        return true;
    }
}

// Never discards data, and a close before n bytes arrive is a failure.
bool LoggedSocket2::readNToDb(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    OutputDataBuffer sink(out);
    return readNToOutput(n, &sink, false, false, timeoutMs, params, log);
}

// A null or empty match1 returns before out is cleared. A closed connection only writes the marker
// here; the held connection is not dropped.
bool LoggedSocket2::readUntilMatch(const char *match1, const char *match2, DataBuffer &out, uint32_t timeoutMs,
                                   SocketParams &params, LogBase &log)
{
    if (match1 == nullptr || *match1 == '\0')
        return false;
    out.clear();
    if (m_socket == nullptr)
        return false;
    logMarker(kMarkerReceived, kMarkerCodeReceived);
    params.clearResults();
    bool eof = false;
    const bool ok = rumReceiveUntilMatchDb(reinterpret_cast<const unsigned char *>(match1),
                                           static_cast<uint32_t>(std::strlen(match1)),
                                           reinterpret_cast<const unsigned char *>(match2),
                                           match2 != nullptr ? static_cast<uint32_t>(std::strlen(match2)) : 0, out,
                                           65536, timeoutMs, 2, eof, params, log);
    if (params.connectionClosed)
        logMarker(kMarkerNotConnected, kMarkerCodeNotConnected);
    return ok;
}

// Unlike readUntilMatch, out is cleared before the empty-match test.
bool LoggedSocket2::readUntilMatchSb(const StringBuffer &match, StringBuffer &out, uint32_t timeoutMs,
                                     SocketParams &params, LogBase &log)
{
    out.clear();
    if (match.isEmpty() || m_socket == nullptr)
        return false;
    logMarker(kMarkerReceived, kMarkerCodeReceived);
    params.clearResults();
    bool eof = false;
    const bool ok = receiveUntilMatchSb(match, out, 2048, timeoutMs, 2, eof, params, log);
    if (params.connectionClosed)
        logMarker(kMarkerNotConnected, kMarkerCodeNotConnected);
    return ok;
}

DataBufferView *LoggedSocket2::getReceiveBuffer()
{
    return m_socket != nullptr ? m_socket->getReceiveBuffer() : nullptr;
}

// New bytes are appended after whatever out already holds, and only that appended part goes to the
// session log.
bool LoggedSocket2::receiveBytes(DataBuffer &out, uint32_t maxChunk, uint32_t timeoutMs, bool &channelEof,
                                 _voIoParams &io, LogBase &log)
{
    channelEof = false;
    if (m_socket == nullptr)
        return false;
    // A time-out here is the caller's to report, not a failure of the connection.
    auto *params = dynamic_cast<SocketParams *>(&io);
    // Timeout logging is turned off only when io is a SocketParams, and it is restored after the
    // receive whatever its result.
    const bool saved = params != nullptr && params->logTimeouts;
    if (params != nullptr)
        params->logTimeouts = false;
    const uint32_t before = out.getSize();
    const bool ok = m_socket->receiveBytes(out, maxChunk, timeoutMs, channelEof, io, log);
    if (params != nullptr)
        params->logTimeouts = saved;
    if (out.getSize() > before)
        logReceivedBytes(out.getData() + before, out.getSize() - before);
    return ok;
}

// Asked by the read-until-match loop before each receive. Over plain TCP the receive itself
// sees a close or an error, so the socket's own state answers without a system call per read.
bool LoggedSocket2::isConnected(LogBase &log)
{
    if (m_socket == nullptr)
        return false;
    if (!m_socket->isTls() && !m_socket->usesSshTunnel()) {
        VorlaneSocket *tcp = m_socket->getUnderlyingSocket();
        return tcp != nullptr && tcp->isConnectedState();
    }
    return m_socket->isConnected(true, log);
}

// ---- options ----

bool LoggedSocket2::setKeepAlive(bool on) { return m_socket == nullptr || m_socket->setKeepAlive(on); }

// Returns true whether or not a connection is held.
bool LoggedSocket2::setTcpNoDelay(bool on, LogBase &log)
{
    if (m_socket != nullptr)
        m_socket->setTcpNoDelay(on, log);
    return true;
}

// This and the setters below act only on the connection held now. A value set while no connection
// is held is not stored here.
void LoggedSocket2::setSoRcvBuf(int32_t bytes, LogBase &log)
{
    if (m_socket != nullptr)
        m_socket->setSoRcvBuf(bytes, log);
}

void LoggedSocket2::setSoSndBuf(int32_t bytes, LogBase &log)
{
    if (m_socket != nullptr)
        m_socket->setSoSndBuf(bytes, log);
}

void LoggedSocket2::setMaxRecvBandwidth(int32_t bytesPerSecond)
{
    if (m_socket != nullptr)
        m_socket->setMaxRecvBandwidth(bytesPerSecond);
}

void LoggedSocket2::setMaxSendBandwidth(int32_t bytesPerSecond)
{
    if (m_socket != nullptr)
        m_socket->setMaxSendBandwidth(bytesPerSecond);
}

void LoggedSocket2::setPerfMonEnabled(bool on)
{
    if (m_socket != nullptr)
        m_socket->setPerfMonEnabled(on);
}

void LoggedSocket2::setIdleTimeoutMs(uint32_t ms)
{
    if (m_socket != nullptr)
        m_socket->setIdleTimeoutMs(ms);
}

// Forwarded as is. Without a connection both this and endPerfChunk do nothing.
void LoggedSocket2::beginPerfChunk(bool receiving, LogBase &log)
{
    if (m_socket != nullptr)
        m_socket->beginPerfChunk(receiving, log);
}

void LoggedSocket2::endPerfChunk(bool receiving, LogBase &log, ProgressMonitor *progress)
{
    if (m_socket != nullptr)
        m_socket->endPerfChunk(receiving, log, progress);
}

void LoggedSocket2::logSocketOptions(LogBase &log)
{
    if (m_socket != nullptr)
        m_socket->logSocketOptions(log);
}

} // namespace vorlane
