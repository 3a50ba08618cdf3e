// Holds an exclusive lock on a settings file for one read-change-write cycle, so that two
// programs saving at once apply their changes one after the other instead of losing one. The
// lock is taken on a file beside it ("<file>.lock"), because a save replaces the settings file
// itself by renaming a new one over it.
#pragma once

#include "platform/framework/FrameworkString.h"

class CSettingsFileLock {
public:
    // Waits for the lock; a lock that cannot be had (a read-only folder) leaves IsLocked false.
    explicit CSettingsFileLock(const CStringA &path);
    ~CSettingsFileLock();
    CSettingsFileLock(const CSettingsFileLock &) = delete;
    CSettingsFileLock &operator=(const CSettingsFileLock &) = delete;

    bool IsLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
