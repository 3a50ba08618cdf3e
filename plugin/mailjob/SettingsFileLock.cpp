/*
 * Takes an exclusive flock on the settings path's POSIX form plus ".lock", creating that file if
 * needed, and holds it until destruction.
 */
#include "plugin/mailjob/SettingsFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "plugin/shell/PathUtils.h"

CSettingsFileLock::CSettingsFileLock(const CStringA &path) {
    std::string lockPath = WindowsPathToPosixA(path) + ".lock";
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    int rc;
    // A signal interrupting the wait is retried; any other failure closes the descriptor and
    // leaves the object unlocked.
    do
        rc = ::flock(m_fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

CSettingsFileLock::~CSettingsFileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor releases the lock
}
