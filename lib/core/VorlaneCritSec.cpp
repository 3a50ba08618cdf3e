/*
 * Implements the recursive lock's entry and exit around a platform mutex, gated by a process-wide
 * single-threaded flag and by a validity word that the destructor clears. enterIfMultiThreaded
 * reports whether it really locked, and CritSecExitor and OptThreadSafe keep that answer so the
 * matching leaveEntered goes straight to the mutex whatever the mode is by then. OptThreadSafe
 * owns at most one heap lock.
 */
#include "lib/core/VorlaneCritSec.h"

#include <atomic>
#include <new>

namespace vorlane {

namespace {
// Relaxed ordering suffices because the flag orders no other memory; only its own value is read
// and written.
std::atomic<bool> g_singleThreaded{false};
}

void setSingleThreadedMode(bool on) { g_singleThreaded.store(on, std::memory_order_relaxed); }

bool isSingleThreadedMode() { return g_singleThreaded.load(std::memory_order_relaxed); }

VorlaneCritSec *VorlaneCritSec::create() { return new (std::nothrow) VorlaneCritSec(); }

VorlaneCritSec::~VorlaneCritSec()
{
    if (isSingleThreadedMode() || m_critSecValidity != kValidity)
        return;
    // Entering first waits for a thread that still holds the lock to leave it.
    m_mutex.enter();
    m_critSecValidity = 0;
    m_mutex.leave();
}

bool VorlaneCritSec::enterCriticalSection()
{
    if (isSingleThreadedMode())
        return true;
    // A lock whose destructor has cleared the word refuses entry without touching the mutex.
    if (m_critSecValidity != kValidity)
        return false;
    m_mutex.enter();
    return true;
}

bool VorlaneCritSec::enterIfMultiThreaded()
{
    if (isSingleThreadedMode() || m_critSecValidity != kValidity)
        return false;
    m_mutex.enter();
    return true;
}

void VorlaneCritSec::leaveCriticalSection()
{
    if (isSingleThreadedMode() || m_critSecValidity != kValidity)
        return;
    m_mutex.leave();
}

CritSecExitor::CritSecExitor(VorlaneCritSec *lock) : m_exitorValidity(kValidity), m_lock(lock)
{
    // A null lock or no real locking leaves m_entered false, so the destructor then leaves
    // nothing.
    m_entered = m_lock != nullptr && m_lock->enterIfMultiThreaded();
}

CritSecExitor::~CritSecExitor()
{
    if (m_exitorValidity != kValidity)
        return;
    if (m_entered)
        m_lock->leaveEntered();
    m_lock = nullptr;
    m_exitorValidity = 0;
}

OptThreadSafe::~OptThreadSafe() { delete m_optLock; }

void OptThreadSafe::attachLock(VorlaneCritSec *lock)
{
    // Re-attaching the same pointer must not delete it, or m_optLock would point at freed memory.
    if (lock == m_optLock)
        return;
    delete m_optLock;
    m_optLock = lock;
}

} // namespace vorlane
