// The library's recursive lock, its scoped guard and the optional-lock mix-in.
#pragma once

#include "platform/posix/RecursiveMutex.h"

#include <cstdint>

namespace vorlane {

// Process-wide single-threaded mode: while on, no library lock is taken anywhere.
// Turned on and off by the option words of an implementation object.
void setSingleThreadedMode(bool on);
bool isSingleThreadedMode();

class VorlaneCritSec {
public:
    static constexpr uint32_t kValidity = 0xCBCB2903;

    VorlaneCritSec() = default;
    virtual ~VorlaneCritSec();
    VorlaneCritSec(const VorlaneCritSec &) = delete;
    VorlaneCritSec &operator=(const VorlaneCritSec &) = delete;

    // Null when memory is short.
    static VorlaneCritSec *create();

    // True once the calling thread holds the lock (at once in single-threaded mode);
    // false, without locking, when the validity word is wrong.
    bool enterCriticalSection();
    void leaveCriticalSection();
    // For guards: enters only when a lock is really taken (mode off, word right) and says so;
    // each true answer is matched by one leaveEntered, whatever the mode is by then, so that
    // switching the mode while the lock is held never leaves it held.
    bool enterIfMultiThreaded();
    void leaveEntered() { m_mutex.leave(); }

    bool isValidCritSec() const { return m_critSecValidity == kValidity; }

protected:
    uint32_t m_critSecValidity = kValidity;

private:
    // Always initialised, so a lock made in single-threaded mode is safe to use once the
    // mode is switched off again.
    platform::RecursiveMutex m_mutex;
};

// Holds a VorlaneCritSec for the lifetime of the guard; a null lock is ignored.
class CritSecExitor {
public:
    static constexpr uint32_t kValidity = 0x7521A004;

    explicit CritSecExitor(VorlaneCritSec *lock);
    explicit CritSecExitor(VorlaneCritSec &lock) : CritSecExitor(&lock) {}
    virtual ~CritSecExitor();
    CritSecExitor(const CritSecExitor &) = delete;
    CritSecExitor &operator=(const CritSecExitor &) = delete;

protected:
    uint32_t m_exitorValidity;
    VorlaneCritSec *m_lock;
    bool m_entered = false;
};

// A class deriving from this enters the attached lock only when one is attached.
class OptThreadSafe {
public:
    OptThreadSafe() = default;
    virtual ~OptThreadSafe();
    OptThreadSafe(const OptThreadSafe &) = delete;
    OptThreadSafe &operator=(const OptThreadSafe &) = delete;

    // Takes ownership of a heap lock (replacing and deleting any earlier one).
    void attachLock(VorlaneCritSec *lock);

protected:
    // True when the lock was taken; hand that answer to leaveOptLock, so that a mode switch in
    // between never leaves the lock held.
    bool enterOptLock() { return m_optLock != nullptr && m_optLock->enterIfMultiThreaded(); }
    void leaveOptLock(bool entered)
    {
        if (entered)
            m_optLock->leaveEntered();
    }

private:
    VorlaneCritSec *m_optLock = nullptr;
};

} // namespace vorlane
