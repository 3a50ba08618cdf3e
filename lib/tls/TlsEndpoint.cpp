#include "lib/tls/TlsEndpoint.h"

#include "lib/core/LogBase.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/net/VorlaneSocket.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {
constexpr uint32_t kReadChunk = 64 * 1024;
}

TlsEndpoint::TlsEndpoint() = default;

TlsEndpoint::~TlsEndpoint()
{
    dropChannel();
    delete m_tcp;
}

void TlsEndpoint::dropChannel()
{
    if (m_channel != nullptr)
        m_channel->decRefCount();
    m_channel = nullptr;
}

void TlsEndpoint::useSocket2(Socket2 *channelConnection)
{
    LogNull quiet;
    terminateEndpoint(300, nullptr, quiet, true);
    dropChannel();
    if (channelConnection != nullptr)
        channelConnection->incRefCount();
    m_channel = channelConnection;
}

VorlaneSocket *TlsEndpoint::getTcpSocket()
{
    if (m_tcp == nullptr)
        m_tcp = new (std::nothrow) VorlaneSocket();
    return m_tcp;
}

bool TlsEndpoint::readN(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    while (m_buffer.getSize() - m_pos < n) {
        if (m_tcp == nullptr && m_channel == nullptr) {
            log.logError("No socket connection.");
            return false;
        }
        // Move what is left to the front, then receive what the socket has.
        if (m_pos != 0) {
            const uint32_t rest = m_buffer.getSize() - m_pos;
            if (rest != 0)
                std::memmove(m_buffer.getData(), m_buffer.getData() + m_pos, rest);
            m_buffer.setDataSize(rest);
            m_pos = 0;
        }
        if (m_channel != nullptr) {
            // The channel hands over what it has; surplus bytes stay here for the next read.
            const uint32_t before = m_buffer.getSize();
            if (!m_channel->receiveBytes(m_buffer, 4096, timeoutMs, params, log))
                return false;
            if (m_buffer.getSize() == before) {
                log.logError("NumRead = 0");
                params.logFailureReasons("readN_ssh2", log);
                return false;
            }
            continue;
        }
        const uint32_t want = n - m_buffer.getSize() > kReadChunk ? n - m_buffer.getSize() : kReadChunk;
        unsigned char *space = m_buffer.getAppendSpace(want);
        if (space == nullptr)
            return false;
        uint32_t got = want;
        if (!m_tcp->receiveSome(space, got, false, timeoutMs, params, log))
            return false;
        if (got == 0) {
            params.connectionClosed = true;
            return false;
        }
        m_buffer.addToSize(got);
    }
    out.append(m_buffer.getData() + m_pos, n);
    m_pos += n;
    if (m_pos == m_buffer.getSize()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return true;
}

bool TlsEndpoint::sendBytes(const unsigned char *bytes, uint32_t n, uint32_t timeoutMs, SocketParams &params,
                            LogBase &log)
{
    // The record layer hands data over itself: the socket layer must not pass incoming data
    // to a data receiver while this send runs.
    params.dataReceiverMode = 2;
    uint32_t sent = 0;
    if (m_channel != nullptr)
        return m_channel->sendBytes(bytes, n, n, false, timeoutMs, sent, log, params) && sent == n;
    if (m_tcp == nullptr) {
        log.logError("No socket connection.");
        return false;
    }
    return m_tcp->sendBytes(bytes, n, n, false, false, timeoutMs, sent, log, params) && sent == n;
}

bool TlsEndpoint::waitForData(SocketParams &params, LogBase &log)
{
    if (hasBufferedBytes())
        return true;
    if (m_channel != nullptr)
        return m_channel->waitForData(params, log);
    return m_tcp != nullptr && m_tcp->waitForData(params, log);
}

bool TlsEndpoint::isConnected(LogBase &log)
{
    if (m_channel != nullptr)
        return m_channel->isConnected(true, log);
    return m_tcp != nullptr && m_tcp->isConnected_recv_peek(log);
}

bool TlsEndpoint::isClosed() const
{
    if (m_channel != nullptr)
        return m_channel->isSocketClosed();
    return m_tcp == nullptr || !m_tcp->isConnectedFlag();
}

bool TlsEndpoint::sendFinOnly(LogBase &log)
{
    if (m_tcp != nullptr)
        m_tcp->sendFinOnly(log);
    return true;
}

void TlsEndpoint::terminateEndpoint(uint32_t maxWaitMs, ProgressMonitor *progress, LogBase &log, bool quick)
{
    if (m_channel != nullptr)
        m_channel->closeConnection(true, true, maxWaitMs, log, progress, quick);
    else if (m_tcp != nullptr)
        m_tcp->terminateConnection(quick, maxWaitMs, progress, log);
    m_buffer.clear();
    m_pos = 0;
}

} // namespace vorlane
