// Sources that can be read until a byte string arrives (the connection object implements
// them), with the shared algorithm the mail and HTTP clients read replies with, and the
// reference-counted stream interface the connection object carries.
#pragma once

#include "lib/core/RefCountedObject.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class DataBufferView;
class LogBase;
class StringBuffer;
class _voIoParams;

class _voStreamIo : public RefCountedObject {
public:
    ~_voStreamIo() override = default;
    // Nothing in the system calls these; the answers are the base's, in slot order.
    virtual bool streamIo0() { return false; }
    virtual bool streamIo1() { return true; }
    virtual bool streamIo2() { return false; }
    virtual bool streamIo3() { return true; }
    virtual bool streamIo4() { return false; }
    virtual bool streamIo5() { return true; }
    virtual bool streamIo6() { return true; }
    virtual int64_t streamIo7() { return -1; }
    virtual void streamIo8() {}
};

class ReadUntilMatchSrc {
public:
    // The wait-limit marker meaning "do not wait".
    static constexpr uint32_t kNoWaitMarker = 0xABCD0123u;
    // Blocks of this size or more are moved out of the searched buffer.
    static constexpr uint32_t kSpillSize = 1048600;

    virtual ~ReadUntilMatchSrc() = default;

    // Bytes received but not yet consumed; null when the source has none.
    virtual DataBufferView *getReceiveBuffer() { return nullptr; }
    // Appends newly received bytes.
    virtual bool receiveBytes(DataBuffer & /*db*/, uint32_t /*maxBytes*/, uint32_t /*timeoutMs*/, bool &eofOut,
                              _voIoParams & /*io*/, LogBase & /*log*/)
    {
        eofOut = false;
        return false;
    }
    virtual bool isConnected(LogBase & /*log*/) { return false; }

    // Receives until the first of two byte strings; outDb ends with the match and the bytes
    // after it stay in the receive buffer. Every failure gives the received bytes back to the
    // receive buffer. Besides the per-receive wait, the whole call is bounded in size
    // (rumMaxTotalBytes) and time (rumTotalTimeoutMs; 0: ten times the per-receive wait, at
    // most 6 hours), so a peer that never sends the match cannot hold it forever.
    bool rumReceiveUntilMatchDb(const unsigned char *match, uint32_t matchLength, const unsigned char *match2,
                                uint32_t match2Length, DataBuffer &outDb, uint32_t maxBytes, uint32_t timeoutMs,
                                int32_t mode, bool &eofOut, _voIoParams &io, LogBase &log);
    bool receiveUntilMatchSb(const StringBuffer &matchSb, StringBuffer &outSb, uint32_t maxBytes, uint32_t timeoutMs,
                             int32_t mode, bool &eofOut, _voIoParams &io, LogBase &log);

    uint64_t rumMaxTotalBytes = 64ull * 1024 * 1024;
    uint32_t rumTotalTimeoutMs = 0;
};

} // namespace vorlane
