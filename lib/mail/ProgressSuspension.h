// Keeps a progress monitor's accounting off for a scope (connection set-up, logins, command
// lines), so that the percentage follows the message data alone.
#pragma once

#include "lib/runtime/ProgressMonitor.h"

namespace vorlane {

class ProgressSuspension {
public:
    explicit ProgressSuspension(ProgressMonitor *pm) : m_pm(pm), m_was(pm != nullptr && pm->m_suspended)
    {
        if (m_pm != nullptr)
            m_pm->m_suspended = true;
    }
    ~ProgressSuspension()
    {
        if (m_pm != nullptr)
            m_pm->m_suspended = m_was;
    }
    ProgressSuspension(const ProgressSuspension &) = delete;
    ProgressSuspension &operator=(const ProgressSuspension &) = delete;

private:
    ProgressMonitor *m_pm;
    bool m_was;
};

} // namespace vorlane
