/*
 * Creates the counted semaphore with its platform handle, releases it up to a cap, and reads the
 * operating-system version. create returns an object only when both allocations succeed; otherwise
 * it logs and deletes the partly built object. release counts each signal it passes on.
 */
#include "lib/core/VorlaneSemaphore.h"

#include "lib/core/LogBase.h"
#include "platform/posix/Semaphore.h"

#include <new>

namespace vorlane {

_voSemaphore *_voSemaphore::create(bool signalled, LogBase &log)
{
    _voSemaphore *sem = new (std::nothrow) _voSemaphore();
    if (sem != nullptr) {
        sem->m_handle = new (std::nothrow) platform::Semaphore(signalled ? 1 : 0, kMaximumCount);
        if (sem->m_handle != nullptr) {
            sem->m_signalCount = signalled ? 1 : 0;
            return sem;
        }
    }
    // Reached both when the object and when its handle could not be allocated; sem may be null
    // here.
    log.logLastWindowsError();
    log.logError("Failed to create semaphore.");
    delete sem;
    return nullptr;
}

_voSemaphore::~_voSemaphore()
{
    if (m_validity != kValidity)
        return;
    delete m_handle;
    m_handle = nullptr;
    m_validity = 0;
}

bool _voSemaphore::release(LogBase &log)
{
    if (m_validity != kValidity)
        return false;
    // Counts 0 to 8 still signal, so the count can reach 9; from 9 on, release answers true
    // without signalling.
    if (m_signalCount > kMaxOutstanding)
        return true;
    if (m_handle == nullptr) {
        log.logError("No semaphore.");
        return false;
    }
    if (!m_handle->release()) {
        log.logLastWindowsError();
        log.logError("Release semaphore failed.");
        return false;
    }
    ++m_signalCount;
    return true;
}

WindowsVersion::WindowsVersion()
{
    platform::OsVersionInfo info;
    platform::getOsVersion(info);
    m_major = info.majorVersion;
    m_minor = info.minorVersion;
}

WindowsVersion::WindowsVersion(uint32_t major, uint32_t minor) : m_major(major), m_minor(minor) {}

// For example 6.1 gives true, 6.2 false, and any major version up to 5 true.
bool WindowsVersion::isWin7OrOlder() const { return m_major <= 5 || (m_major == 6 && m_minor < 2); }

} // namespace vorlane
