// Receiving until a match on a buffered byte source. A stand-in for the stream layer's
// receive-until-match interface (same operation names) until that layer is in place; the
// connection object and the logged connection implement it.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class DataBufferView;
class LogBase;
class SocketParams;
class StringBuffer;

class ReadUntilMatchSource {
public:
    virtual ~ReadUntilMatchSource() = default;
    // Bytes received earlier and not consumed; read first, and surplus goes back there.
    virtual DataBufferView *rumGetBuffer() = 0;
    // Appends what arrives (at most maxChunk bytes) to out.
    virtual bool rumReceiveBytes(DataBuffer &out, uint32_t maxChunk, uint32_t timeoutMs, bool &channelEof,
                                 SocketParams &params, LogBase &log) = 0;
    virtual bool rumIsConnected(LogBase &log) = 0;
};

// A match longer than this, or a text that grows past it without one, fails: reading until a
// terminator is bounded.
constexpr uint32_t kMaxUntilMatchBytes = 64u << 20;

// Receives until match1 (or match2 when given) has arrived; out ends with the match and bytes
// after it go back into the source's buffer. False on disconnect, end of data, time-out or
// the size bound.
bool receiveUntilMatchDb(ReadUntilMatchSource &source, const char *match1, const char *match2, DataBuffer &out,
                         uint32_t maxChunk, uint32_t timeoutMs, SocketParams &params, LogBase &log);
bool receiveUntilMatchSb(ReadUntilMatchSource &source, const StringBuffer &match, StringBuffer &out,
                         uint32_t maxChunk, uint32_t timeoutMs, SocketParams &params, LogBase &log);

} // namespace vorlane
