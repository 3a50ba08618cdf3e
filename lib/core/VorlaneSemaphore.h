// The counted semaphore a stream buffer signals when data arrives, and the operating-system
// version read once for behaviour that depends on the Windows release.
#pragma once

#include <cstdint>

namespace platform {
class Semaphore;
}

namespace vorlane {

class LogBase;

class _voSemaphore {
public:
    static constexpr uint32_t kValidity = 0x57CBF2E1;
    static constexpr int32_t kMaximumCount = 500;
    // Signals beyond this many outstanding are not passed on.
    static constexpr int32_t kMaxOutstanding = 8;

    // Initial count 1 when signalled, else 0; null (after logging) on failure.
    static _voSemaphore *create(bool signalled, LogBase &log);
    virtual ~_voSemaphore();
    _voSemaphore(const _voSemaphore &) = delete;
    _voSemaphore &operator=(const _voSemaphore &) = delete;

    bool release(LogBase &log);
    // The signals this object believes are pending (read directly by the stream buffer).
    int32_t getSignalCount() const { return m_signalCount; }
    // The system semaphore (a reader waits on it).
    platform::Semaphore *getHandle() const { return m_handle; }

private:
    _voSemaphore() = default;

    uint32_t m_validity = kValidity;
    platform::Semaphore *m_handle = nullptr;
    int32_t m_signalCount = 0;
};

class WindowsVersion {
public:
    WindowsVersion();
    // A record with the given version (the stand-in's own release otherwise).
    WindowsVersion(uint32_t major, uint32_t minor);
    virtual ~WindowsVersion() = default;

    // Every release before 6.2.
    bool isWin7OrOlder() const;
    uint32_t getMajor() const { return m_major; }
    uint32_t getMinor() const { return m_minor; }

private:
    uint32_t m_major = 0;
    uint32_t m_minor = 0;
};

} // namespace vorlane
