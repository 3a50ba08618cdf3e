/*
 * Abort check for an operation: the monitor answers when there is one; otherwise a pending log
 * abort is cleared and reported once.
 */
#include "lib/runtime/IoParams.h"

#include "lib/core/LogBase.h"
#include "lib/runtime/ProgressMonitor.h"

namespace vorlane {

bool _voIoParams::checkAbort(LogBase &log)
{
    if (monitor != nullptr)
        return monitor->isAborted(log);
    if (log.hasPendingAbort()) {
        log.setPendingAbort(false);
        return true;
    }
    return false;
}

} // namespace vorlane
