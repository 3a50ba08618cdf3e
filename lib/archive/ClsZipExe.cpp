// Extraction of the container a self-extracting executable carries.
#include "lib/archive/ClsZip.h"
#include "lib/archive/SimpleArchive.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/FileDataSource.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"

namespace vorlane {

// Takes the lock and sends all logging to m_log through extractExe.
bool ClsZip::ExtractExe(const XString &exePath, const XString &directory, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "ExtractExe");
    const bool ok = extractExe(exePath, directory, progress, m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ClsZip::extractExe(const XString &exePath, const XString &directory, ProgressEvent *progress, LogBase &log)
{
    LogContextExitor ctx(log, "extractExe");
    // unzipBegin and unzipEnd bracket the work and fire whether or not it succeeds.
    ProgressEvent::fireProgressInfo(progress, "unzipBegin", "");
    const bool ok = extractExeItems(exePath, directory, progress, log);
    ProgressEvent::fireProgressInfo(progress, "unzipEnd", "");
    return ok;
}

// Works on one open file in a fixed order: find the archive marker, read the header and then the
// arguments, check any password, then extract item by item until the archive reports that it is
// finished.
bool ClsZip::extractExeItems(const XString &exePath, const XString &directory, ProgressEvent *progress, LogBase &log)
{
    _voFileDataSource file;
    if (!file.openDataSourceFile(exePath, log)) {
        log.logError("Failed to open exe");
        return false;
    }
    SimpleArchive archive;
    archive.setSource(&file);
    const int64_t size = file.getFileSize64(log);
    if (size < 0) {
        log.logError("Failed to get exe file size");
        return false;
    }
    // Progress is scaled against the size of the whole executable, not the embedded archive alone.
    ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, size);
    ProgressMonitor *monitor = holder.getPm();
    if (!archive.findArchiveStart(monitor, log)) {
        log.logError("Failed to find marker in exe.");
        return false;
    }
    StringBuffer headerError;
    if (!archive.readHeader(headerError, log, monitor)) {
        log.logData("ReadHeaderError", headerError.getString());
        return false;
    }
    if (!archive.readArgs(log, monitor)) {
        log.logError("Failed to read internal exe args.");
        return false;
    }
    // A wrong password fails here, before any item is extracted.
    if (archive.isEncrypted()) {
        XString password;
        password.setSecure(true);
        password.copyFromXs(m_system->decryptPassword);
        archive.setPassword(password);
        DataBuffer cachedBlock;
        if (!archive.checkPassword(log, cachedBlock)) {
            log.logError("Decryption password is incorrect.");
            return false;
        }
    }
    // Each extractSaToFile call handles one item. finished ends the loop with success, and the
    // first failure stops it, logging the item path if one was set.
    for (;;) {
        bool finished = false, dirCreated = false, skipped = false;
        StringBuffer path;
        if (!extractSaToFile(archive, &directory, finished, path, dirCreated, skipped, monitor, log)) {
            if (path.getSize() != 0)
                log.logData("failed_at", path.getString());
            else
                log.logError("exe extract failed.");
            return false;
        }
        if (finished)
            return true;
        // skipped takes precedence over dirCreated when both flags are set.
        const char *what = skipped ? "skipped" : dirCreated ? "dirCreated" : "extracted";
        if (log.isVerbose())
            log.logData(what, path.getString());
        ProgressEvent::fireProgressInfo(progress,
                                        skipped      ? "extractExe.Skipped"
                                        : dirCreated ? "extractExe.DirCreated"
                                                     : "extractExe.Extracted",
                                        path.getString());
    }
}

} // namespace vorlane
