// The per-operation block every read and write takes: the caller's progress monitor and the
// operation's status. The network layer derives its socket parameters from it.
#pragma once

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;

class _voIoParams {
public:
    explicit _voIoParams(ProgressMonitor *monitor) : monitor(monitor) {}
    virtual ~_voIoParams() { monitor = nullptr; }
    _voIoParams(const _voIoParams &) = delete;
    _voIoParams &operator=(const _voIoParams &) = delete;

    // True when the peer has closed the stream.
    virtual bool eofReceived() const { return false; }
    // True when the operation failed in any way.
    virtual bool hasAnyFailure() const { return false; }
    // With a monitor: whether it reports an abort. Without one: a pending abort request of the
    // log is taken (cleared) and answered true.
    virtual bool checkAbort(LogBase &log);
    virtual bool timedOut() const { return false; }
    virtual void setConnectionLost() {}
    virtual void setTimedOut() {}

    ProgressMonitor *monitor = nullptr;
    uint8_t status = 0;
};

} // namespace vorlane
