/*
 * Extracts the selected entries of an archive into a base folder in two passes, holding the
 * archive's lock throughout. The first pass decides for each entry whether it is skipped, outside
 * the pattern or excluded by the application's query callback. An entry is skipped when it is not
 * newer than the file on disk, or when the file already exists and overwriting is off. That pass
 * marks entries with setSkipped and sums the sizes of the selected files for the progress monitor.
 * The second pass extracts every entry that is still unskipped and matching, reports it to the
 * sink, and stops early when the sink or the monitor asks it to abort.
 */
#include "lib/archive/ZipExtract.h"

#include "lib/archive/ZipEntry.h"
#include "lib/archive/ZipFormat.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"

#include <set>
#include <strings.h>

namespace vorlane {

bool unzipFromBaseDir(ZipSystem &sys, const ZipUnzipRequest &request, ProgressEvent *sink, ProgressMonitor *monitor,
                      int32_t &countOut, LogBase &log)
{
    LogContextExitor ctx(log, "unzipFromBaseDir");
    CritSecExitor lock(sys);
    countOut = 0;
    const bool verbose = log.isVerbose();
    // A pattern holding '*' is matched as a wildcard. Any other pattern must equal the whole entry
    // name, ignoring case unless the archive is case sensitive.
    const bool wildcard = request.hasPattern && request.pattern.find('*') != std::string::npos;
    auto matches = [&](const std::string &name) {
        if (!request.hasPattern)
            return true;
        if (wildcard)
            return wildcardMatch(name.c_str(), request.pattern.c_str(), sys.caseSensitive);
        return sys.caseSensitive ? name == request.pattern
                                 : strcasecmp(name.c_str(), request.pattern.c_str()) == 0;
    };
    // This check runs once before any work, so an abort that is already set returns before the
    // base folder is created.
    if (monitor != nullptr && monitor->abortCheck(log)) {
        log.logError("Unzip aborted by application");
        return false;
    }
    const int32_t n = sys.getNumEntries();
    if (verbose)
        log.logDataInt("numEntries", n);
    // An empty baseDir skips folder creation altogether.
    if (!request.baseDir.empty() && !FileSys::ensureDir(request.baseDir.c_str(), nullptr, log)) {
        log.logData("UnzipFailedDir", request.baseDir.c_str());
        return false;
    }

    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        ZipEntryBase *e = sys.getEntryAt(i);
        if (e == nullptr || e->isNull())
            continue;
        std::string name;
        e->getFileName(name);
        const int64_t compressed = int64_t(e->getCompressedSize());
        const int64_t size = int64_t(e->getUncompressedSize());
        const bool isDir = e->isDirectory();
        // The abort check runs only on entries 0, 50, 100 and so on, not on every entry.
        if (i % 50 == 0 && monitor != nullptr && monitor->abortCheck(log)) {
            log.logError("Unzip aborted by application");
            return false;
        }
        // This clears a mark left by an earlier run, since the second pass relies on isSkipped.
        e->setSkipped(false);
        bool skip = false;
        if (request.onlyNewer && !isDir && !e->isNewerThanFile(request.baseDir)) {
            if (verbose)
                log.logData("excludeNotNewer", name.c_str());
            skip = true;
        } else if (!sys.overwriteExisting && e->existsOnDisk(request.baseDir, log)) {
            if (verbose)
                log.logData("excludeNoOverwrite", name.c_str());
            skip = true;
        } else if (!matches(name)) {
            // A non-matching entry is left unmarked; the second pass filters it out again with the
            // same matches test.
            continue;
        } else {
            bool exclude = false;
            if (sink != nullptr)
                sink->ExtractEntryQuery(name.c_str(), compressed, size, isDir, exclude);
            if (exclude) {
                if (verbose)
                    log.logData("excludeByCallback", name.c_str());
                e->setSkipped(true);
                continue;
            }
            // Only selected files count toward the progress total. addSizeCapped keeps a declared
            // size near 2^64 from wrapping the sum.
            if (!isDir)
                total = zipfmt::addSizeCapped(total, e->getUncompressedSize());
        }
        if (skip) {
            e->setSkipped(true);
            if (sink != nullptr)
                sink->ExtractEntrySkipped(name.c_str(), compressed, size, isDir);
            ProgressEvent::fireProgressInfo(sink, "skippedForUnzip", name.c_str());
        }
    }
    log.logDataInt64("totalSizeToUnzip", total);
    ProgressMonitor::progressResetPm(monitor, total, log);

    // The set lives for this call only and reaches each entry's extraction through run.
    std::set<std::string> failedDirs;
    ZipExtractRun run;
    run.baseDir = request.baseDir;
    run.ignoreZipDirs = request.ignoreZipDirs;
    run.clearReadOnly = sys.clearReadOnlyAttribute;
    run.failedDirs = &failedDirs;
    bool allOk = true;
    bool aborted = false;
    for (int32_t i = 0; i < n && !aborted; ++i) {
        ZipEntryBase *e = sys.getEntryAt(i);
        if (e == nullptr || e->isNull() || e->isSkipped())
            continue;
        std::string name;
        e->getFileName(name);
        if (!matches(name))
            continue;
        // A failed entry makes the result false, but the loop goes on with the next entry.
        if (!e->inflateToBaseDir(run, monitor, log, verbose)) {
            allOk = false;
        } else if (sink != nullptr) {
            bool abort = false;
            sink->ExtractEntryDone(name.c_str(), int64_t(e->getCompressedSize()), int64_t(e->getUncompressedSize()),
                                   e->isDirectory(), abort);
            // The sink's abort flag stops the loop after this entry, which has already been
            // extracted.
            if (abort)
                aborted = true;
            else
                ProgressEvent::fireProgressInfo(sink, "fileUnzipped", name.c_str());
        }
        if (monitor != nullptr && monitor->abortCheck(log))
            aborted = true;
    }
    // countOut is set even after an abort, from the count run holds at that point.
    countOut = run.count;
    // After an abort the monitor is left where it stopped; otherwise consumeRemaining is called
    // for the rest of the total.
    if (!aborted && monitor != nullptr)
        monitor->consumeRemaining(log);
    // Only a failed entry makes the result false; an abort by itself leaves it true.
    return allOk;
}

} // namespace vorlane
