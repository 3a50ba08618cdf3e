/*
 * Writes a whole archive in three passes over the ZipSystem's entries while holding its lock.
 * writeZipToOutput first checks the encryption settings and sums the uncompressed sizes for the
 * progress monitor. It then writes each entry's local header and data, followed by a central
 * directory record for each entry that was written and not skipped. Unless only the central
 * directory is asked for, it converts the comment and hands the count, offset and size to
 * writeZipEndRecords. The count, offset, size and whether every entry went in are left in the
 * ZipArchiveWrite for the caller.
 */
#include "lib/archive/ZipWriter.h"

#include "lib/archive/ZipEntryFile.h"
#include "lib/archive/ZipFormat.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"

#include <memory>

namespace vorlane {

using namespace zipfmt;

bool writeZipEndRecords(_voOutput &output, uint64_t count, uint64_t cdOffset, uint64_t cdSize, bool forceZip64,
                        uint16_t versionNeeded, const std::string &rawComment, LogBase &log)
{
    const bool verbose = log.isVerbose();
    bool zip64 = forceZip64;
    // ZIP64 is switched on when the entry count overflows the 16-bit count fields of the end
    // record (e.g. 70000 entries), or when the central directory's offset or size reaches the
    // 32-bit limit.
    if (count > 0xFFFF) {
        log.logInfo("Need ZIP64 extension because dirCount > 65535");
        zip64 = true;
    }
    if (cdOffset >= kMax32 || cdSize >= kMax32) {
        log.logInfo("Need ZIP64 extension because offset to central directory too large for 32-bit.");
        zip64 = true;
    }
    if (zip64) {
        LogContextExitor ctx(log, "zip64_end_of_central_directory");
        // The record's own position is taken before it is written, because the locator that
        // follows must point back to it.
        const int64_t recordPos = output.getPosition();
        log.logDataInt64("Zip64EOD_offset", recordPos);
        unsigned char r[kZip64EndRecordSize + kZip64LocatorSize];
        put32(r, kZip64EndRecordSig);
        // The size field counts the bytes after its own first 12: the fields end at offset 56, so
        // 56 minus 12 gives 44.
        put64(r + 4, 44);
        // Both the version-made-by and the version-needed fields get versionNeeded, and the disk
        // numbers are zero for a single-disk archive.
        put16(r + 12, versionNeeded);
        put16(r + 14, versionNeeded);
        put32(r + 16, 0);
        put32(r + 20, 0);
        put64(r + 24, count);
        put64(r + 32, count);
        put64(r + 40, cdSize);
        put64(r + 48, cdOffset);
        // The locator follows the record in the same buffer, so both go out in one write; it names
        // disk 0, the record's offset and one disk in total.
        unsigned char *l = r + kZip64EndRecordSize;
        put32(l, kZip64LocatorSig);
        put32(l + 4, 0);
        put64(l + 8, uint64_t(recordPos));
        put32(l + 16, 1);
        if (verbose) {
            log.logDataInt64("centralDirSize", int64_t(cdSize));
            log.logDataInt64("centralDirOffset64", int64_t(cdOffset));
            log.logInfo("Writing Zip64 end-of-central-dir locator");
        }
        if (!output.writeBytesPM(r, sizeof r, nullptr, log)) {
            log.logError("Output error.");
            return false;
        }
    }
    std::string comment = rawComment;
    // The end record's comment length is a 16-bit field, so a longer comment is cut to 65535
    // bytes.
    if (comment.size() > 0xFFFF)
        comment.resize(0xFFFF);
    unsigned char e[kEndRecordSize];
    // When ZIP64 is on, the 16-bit counts saturate at 0xFFFF and the record above carries the true
    // count; the size and offset fields likewise go through cap32.
    const uint16_t n16 = count > 0xFFFF ? 0xFFFF : uint16_t(count);
    put32(e, kEndRecordSig);
    put16(e + 4, 0);
    put16(e + 6, 0);
    put16(e + 8, n16);
    put16(e + 10, n16);
    put32(e + 12, cap32(cdSize));
    put32(e + 16, cap32(cdOffset));
    put16(e + 20, uint16_t(comment.size()));
    if (!output.writeBytesPM(e, sizeof e, nullptr, log) ||
        !output.writeBytesPM(comment.data(), uint32_t(comment.size()), nullptr, log)) {
        log.logError("Output error.");
        return false;
    }
    if (verbose)
        log.logInfo("Finished writing zip");
    return true;
}

bool writeZipToOutput(ZipArchiveWrite &w, _voOutput &output, LogBase &log)
{
    ZipSystem &sys = w.system;
    // Held until return, so every path below, early returns included, runs with the system locked.
    CritSecExitor lock(sys);
    const bool verbose = log.isVerbose();
    // Starts true and goes false only when an entry fails and that failure is not tolerated.
    w.allWritten = true;
    log.logDataInt("oemCodePage", sys.oemCodePage);
    // Setting 5 is logged as encryption 0 plus the password-protected flag.
    log.logDataInt("encryption", sys.encryption == 5 ? 0 : sys.encryption);
    log.logDataBool("passwordProtected", sys.encryption == 5);
    log.logDataBool("ignoreAccessDenied", sys.ignoreAccessDenied);
    if (sys.encryption >= 1 && sys.encryption <= 3) {
        // Those settings mark entries encrypted yet store them in the clear.
        log.logError("This encryption setting would store the data unencrypted; use 4 (WinZip AES) or 5 "
                     "(traditional).");
        return false;
    }
    // With encryption on and no encrypt password, the decrypt password is copied into it; with
    // neither password, nothing is written.
    if (sys.encryption != 0 && sys.encryptPassword.isEmpty()) {
        if (sys.decryptPassword.isEmpty()) {
            log.logError("Cannot create encrypted zip without a password.");
            return false;
        }
        log.logInfo("No encrypt password, using decrypt password for encryption.");
        sys.encryptPassword.copyFromXs(sys.decryptPassword);
    }
    const int32_t n = sys.getNumEntries();
    int64_t total = 0;
    // The total feeds the progress monitor; null entries add nothing.
    for (int32_t i = 0; i < n; ++i) {
        ZipEntryBase *e = sys.getEntryAt(i);
        if (e != nullptr && !e->isNull())
            total = addSizeCapped(total, e->getUncompressedSize());
    }
    log.logDataInt64("totalSize64", total);
    ProgressMonitorHolder holder(w.sink, w.heartbeatMs, w.percentScale, total);
    ProgressMonitor *pm = holder.getPm();
    if (verbose)
        log.logDataInt("numEntries", n);

    for (int32_t i = 0; i < n; ++i) {
        ZipEntryBase *e = sys.getEntryAt(i);
        if (e == nullptr || e->isNull())
            continue;
        const bool isDir = e->isDirectory();
        // The central directory loop applies the same directory test, so such entries appear in
        // neither pass.
        if (isDir && sys.discardPaths)
            continue;
        // Clears a skip mark left by an earlier write before the sink is asked again.
        e->setSkipped(false);
        std::string name;
        e->getFileName(name);
        // Only files are offered to the sink; a file it skips gets no local header and, once
        // marked skipped, no central record.
        if (w.sink != nullptr && !isDir) {
            bool skip = false;
            w.sink->AddFileQuery(name.c_str(), int64_t(e->getUncompressedSize()), skip);
            if (skip) {
                e->setSkipped(true);
                continue;
            }
        }
        if (!e->textFlagFixed())
            e->setTextFlag(sys.defaultTextFlag);
        // An entry at level 6 takes the system's compression level instead, except for mapped
        // entries, which keep theirs.
        if (e->getCompressionLevel() == 6 && e->getKind() != ZipEntryBase::kMapped)
            e->setCompressionLevel(sys.compressionLevel);
        bool notFound = false, denied = false;
        const bool ok = e->writeLfhAndData(output, w.options, notFound, denied, pm, log, verbose);
        // A failed output ends the whole write at once, before the entry's own result is looked
        // at.
        if (output.writeFailed) {
            log.logError("Output failed.");
            return false;
        }
        // A failed entry is marked not included, so the central directory leaves it out. Denied or
        // missing files clear allWritten only when ignoreAccessDenied or the ZipAllowFileNotFound
        // option is off; any other failure always clears it.
        if (!ok) {
            if (denied) {
                if (verbose)
                    log.logInfo("File skipped because access denied");
                if (!sys.ignoreAccessDenied)
                    w.allWritten = false;
                ProgressEvent::fireProgressInfo(w.sink, "fileAccessDenied", name.c_str());
            } else if (notFound) {
                if (!log.hasOption("ZipAllowFileNotFound"))
                    w.allWritten = false;
                ProgressEvent::fireProgressInfo(w.sink, "fileNotFound", name.c_str());
            } else {
                log.logData("failedEntry", name.c_str());
                w.allWritten = false;
            }
            e->setIncluded(false);
        }
        // Checked after each entry, failed or not, so an abort stops before the next one.
        if (pm != nullptr && pm->isAborted(log))
            return false;
        if (ok && w.sink != nullptr && !isDir && e->getKind() != ZipEntryBase::kMapped) {
            uint64_t compressed = e->getCompressedSize();
            ZipWriteInfo *wi = e->getWriteInfo();
            // When the reported compressed size is not smaller than the uncompressed size and
            // write info exists, the size from the write info is reported instead.
            if (wi != nullptr && compressed >= e->getUncompressedSize())
                compressed = wi->compressedSize;
            bool abort = false;
            w.sink->AddFileDone(name.c_str(), int64_t(compressed), abort);
            if (abort)
                return false;
            ProgressEvent::fireProgressInfo(w.sink, "fileZipped", name.c_str());
        }
    }

    if (verbose) {
        log.logInfo("----------------------------");
        log.logInfo("Writing central directory...");
        log.logInfo("----------------------------");
    }
    // The central directory starts right where the last entry's data ended.
    w.centralDirOffset = uint64_t(output.getPosition());
    w.centralDirCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        ZipEntryBase *e = sys.getEntryAt(i);
        // Uses the first pass's filter plus the included and skipped marks set there, so the
        // records match the local headers actually written.
        if (e == nullptr || e->isNull() || (e->isDirectory() && sys.discardPaths) || !e->isIncluded() ||
            e->isSkipped())
            continue;
        if (!e->writeCentralDirEntry(output, w.options, pm, log, verbose) || output.writeFailed)
            return false;
        ++w.centralDirCount;
    }
    // The size is the span the loop wrote; e.g. offset 1000 and position 1460 give 460.
    w.centralDirSize = uint64_t(output.getPosition()) - w.centralDirOffset;
    log.logDataInt64("szCentralDir", int64_t(w.centralDirSize));
    log.logDataInt64("numCentralDirRecords", int64_t(w.centralDirCount));
    // Returns before the end records and before the password copy at the end.
    if (w.centralDirOnly) {
        log.logInfo("Returning after writing central dir.");
        return true;
    }
    std::string comment;
    if (!w.comment.empty()) {
        log.logData("zipComment", w.comment.c_str());
        EncodingConvert conv;
        DataBuffer db;
        LogNull quiet;
        // The UTF-8 comment (code page 65001) is converted to the ANSI code page; a failed
        // conversion is only logged, and whatever bytes the buffer holds are used.
        if (!conv.convertToAnsi(65001, reinterpret_cast<const unsigned char *>(w.comment.data()),
                                uint32_t(w.comment.size()), db, quiet))
            log.logInfo("Zip comment has non-ANSI characters that will be lost.");
        comment.assign(reinterpret_cast<const char *>(db.getData()), db.getSize());
    }
    if (!writeZipEndRecords(output, w.centralDirCount, w.centralDirOffset, w.centralDirSize, w.options.forceZip64,
                            w.options.maxVersionNeeded, comment, log))
        return false;
    // After a full write, the decrypt password becomes the encrypt password the entries were
    // written with.
    sys.decryptPassword.copyFromXs(sys.encryptPassword);
    return true;
}

} // namespace vorlane
