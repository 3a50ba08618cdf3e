/*
 * Feeds DATA content to the socket while dot-stuffing it. writeText doubles every '.' that opens
 * the stream or follows a '\n'. It tracks line starts and the last two bytes across calls, so a
 * split between two writes is handled. Bytes collect in a 64 KiB block, which append flushes
 * before it would overflow; a piece of a full block or more is sent directly. A failed send sets a
 * sticky flag that makes later writes and finish fail. Call finish last, then read endsWithCrlf.
 */
#include "lib/mail/SmtpDataSink.h"

#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"

#include <cstring>

namespace vorlane {

SmtpDataSink::SmtpDataSink(Socket2 &socket, uint32_t chunkSize, uint32_t timeoutMs, SocketParams &params,
                           LogBase &log, FILE *copy)
    : m_socket(socket), m_chunk(chunkSize), m_timeoutMs(timeoutMs), m_params(params), m_log(log), m_copy(copy)
{
    m_block.ensureCapacity(kBlock + 2);
}

bool SmtpDataSink::writeText(const char *text, uint32_t n)
{
    if (m_failed)
        return false;
    if (n == 0)
        return true;
    // A dot at the start of a line is sent twice: the extra one goes out just before it.
    if (m_atLineStart && text[0] == '.' && !append(".", 1))
        return false;
    uint32_t start = 0;
    // Example: "a\n.b" appends "a\n" and an extra ".", then ".b", which gives "a\n..b".
    for (uint32_t i = 0;;) {
        const void *nl = memchr(text + i, '\n', n - i);
        if (nl == nullptr)
            break;
        const uint32_t next = static_cast<uint32_t>(static_cast<const char *>(nl) - text) + 1;
        if (next < n && text[next] == '.') {
            if (!append(text + start, next - start) || !append(".", 1))
                return false;
            start = next;
        }
        i = next;
        if (i >= n)
            break;
    }
    // A line start is judged by '\n' alone. A one-byte write shifts m_last, so endsWithCrlf still
    // sees a CRLF split across two calls.
    m_atLineStart = text[n - 1] == '\n';
    if (n >= 2) {
        m_last[0] = text[n - 2];
        m_last[1] = text[n - 1];
    } else {
        m_last[0] = m_last[1];
        m_last[1] = text[0];
    }
    return append(text + start, n - start);
}

bool SmtpDataSink::finish() { return flush() && !m_failed; }

bool SmtpDataSink::append(const char *bytes, uint32_t n)
{
    if (n == 0)
        return true;
    if (m_block.getSize() + n > kBlock && !flush())
        return false;
    if (n >= kBlock)
        return send(reinterpret_cast<const unsigned char *>(bytes), n);
    return m_block.append(bytes, n);
}

bool SmtpDataSink::flush()
{
    if (m_block.getSize() == 0)
        return !m_failed;
    const bool ok = send(m_block.getData(), m_block.getSize());
    m_block.clear();
    return ok;
}

bool SmtpDataSink::send(const unsigned char *bytes, uint32_t n)
{
    if (m_copy != nullptr)
        fwrite(bytes, 1, n, m_copy);
    // The connection counts the bytes it sends as progress and polls for an abort.
    if (!m_socket.sendBytesReportPartial(bytes, n, m_chunk, m_timeoutMs, m_log, m_params)) {
        m_failed = true;
        return false;
    }
    return true;
}

} // namespace vorlane
