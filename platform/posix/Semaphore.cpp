/*
 * Implements the bounded semaphore with one mutex guarding the count and a condition variable that
 * wakes one waiter per successful release. getOsVersion fills the caller's record with the
 * defaults that struct declares and always succeeds.
 */
#include "platform/posix/Semaphore.h"

#include <chrono>

namespace platform {

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount) : m_count(initialCount), m_maximum(maximumCount) {}

bool Semaphore::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count >= m_maximum)
            return false;
        ++m_count;
    }
    // Notifying after the lock is dropped lets the woken waiter take the mutex at once.
    m_signal.notify_one();
    return true;
}

bool Semaphore::wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked under the lock before any wait, so a count already above zero is
    // taken without waiting, even with a limit of 0.
    if (!m_signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

int32_t Semaphore::count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

bool getOsVersion(OsVersionInfo &info)
{
    info = OsVersionInfo();
    return true;
}

} // namespace platform
