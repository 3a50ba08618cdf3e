// The message data of DATA on its way to the connection: every line that begins with "."
// gets a second one, whichever part or encoding produced it, and bytes are gathered into
// blocks so that the connection sees few large sends.
#pragma once

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"

#include <cstdint>
#include <cstdio>

namespace vorlane {

class LogBase;
class Socket2;
class SocketParams;

class SmtpDataSink : public TextSink {
public:
    // With a copy file, every byte sent is also appended to it.
    SmtpDataSink(Socket2 &socket, uint32_t chunkSize, uint32_t timeoutMs, SocketParams &params, LogBase &log,
                 FILE *copy = nullptr);

    bool writeText(const char *text, uint32_t n) override;
    // Sends what is gathered; false when any send failed.
    bool finish();
    // The data ended with a line break, so the terminator needs only ".\r\n".
    bool endsWithCrlf() const { return m_last[0] == '\r' && m_last[1] == '\n'; }

private:
    static constexpr uint32_t kBlock = 65536;
    bool append(const char *bytes, uint32_t n);
    bool flush();
    bool send(const unsigned char *bytes, uint32_t n);

    Socket2 &m_socket;
    uint32_t m_chunk;
    uint32_t m_timeoutMs;
    SocketParams &m_params;
    LogBase &m_log;
    FILE *m_copy;
    DataBuffer m_block;
    bool m_atLineStart = true;
    bool m_failed = false;
    char m_last[2] = {0, 0};
};

} // namespace vorlane
