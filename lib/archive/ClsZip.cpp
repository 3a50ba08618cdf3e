/*
 * Implements the archive object on top of its container (ZipSystem): opening maps a file into the
 * container under the object's id and reads its entries and end records into m_end, writing builds
 * a ZipArchiveWrite from the object's settings and streams it to memory or to a temporary file
 * that is then renamed over the target, quick append splices new entries onto an existing file,
 * and extraction hands a ZipUnzipRequest to unzipFromBaseDir. Each public method takes the
 * object's lock, opens a log context, calls an internal lower-case method with m_log and finishes
 * with logSuccessFailure. m_system, m_end and m_objectId are the state these paths share.
 */
#include "lib/archive/ClsZip.h"

#include "lib/archive/MemoryData.h"
#include "lib/archive/ZipEntryFile.h"
#include "lib/archive/ZipEntryHandle.h"
#include "lib/archive/ZipEntryMapped.h"
#include "lib/archive/ZipExtract.h"
#include "lib/archive/ZipFileOutput.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/ZipWriter.h"
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/OutputFile.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"

#include "platform/posix/System.h"

#include <atomic>
#include <filesystem>
#include <new>
#include <system_error>

namespace vorlane {

namespace {

// Ids start at 1 and each constructed object takes the next one; the id keys the object's mapped
// archive data inside its container.
std::atomic<uint32_t> g_nextObjectId{1};

// getUtf8 is called on a non-const XString, so the const reference is cast away here.
std::string utf8Of(const XString &x) { return const_cast<XString &>(x).getUtf8(); }

// Splits on either slash kind: "a/b.zip" gives "a", "C:\\x\\y.zip" gives "C:\\x", "/b.zip" gives
// "/" and a bare "b.zip" gives ".".
std::string directoryOf(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The temporary file beside target that a write goes to first.
bool makeTempBeside(const std::string &target, std::string &tmpOut, LogBase &log)
{
    // The temporary name is made in the target's own directory, so the final move stays inside
    // that directory.
    XString dir, base, tmp;
    dir.setFromUtf8(directoryOf(target).c_str());
    base.setFromUtf8("voz.tmp");
    if (!FileSys::getTempFilenameXs(dir, base, tmp, log))
        return false;
    tmpOut = tmp.getUtf8();
    return true;
}

// Moves a finished temporary archive over the target in one rename, keeping the target's
// permissions when it existed.
bool replaceWithTemp(const std::string &tmp, const std::string &target, LogBase &log)
{
    LogContextExitor ctx(log, "moveFromTempZipToTarget");
    log.logInfo("Moving just-created temp zip to target...");
    log.logData("tempZipPath", tmp.c_str());
    log.logData("targetZipPath", target.c_str());
    StringBuffer sysTmp, sysTarget;
    FileSys::toSystemPath(tmp.c_str(), sysTmp);
    FileSys::toSystemPath(target.c_str(), sysTarget);
    std::error_code ec;
    // Permissions are copied only when the target's status could be read and it exists; a failure
    // to set them is kept in ec and does not stop the move.
    const auto st = std::filesystem::status(sysTarget.getString(), ec);
    if (!ec && std::filesystem::exists(st))
        std::filesystem::permissions(sysTmp.getString(), st.permissions(), ec);
    XString xtmp, xtarget, dirOut;
    xtmp.setFromUtf8(tmp.c_str());
    xtarget.setFromUtf8(target.c_str());
    LogNull quiet;
    // ensureFile reports into a silent log; if it fails, the move is not tried.
    if (!FileSys::ensureFile(target.c_str(), dirOut, quiet)) {
        log.logError("Error in auto-creating directories to target zip path.");
    } else if (FileSys::moveFileReplace(xtmp, xtarget, log)) {
        return true;
    } else {
        log.logError("Unable to replace the existing zip with the new zip.");
    }
    // Both failure branches end here, so a failed move never leaves the temporary archive behind.
    log.logInfo("Removing temp zip...");
    FileSys::deleteFileXs(xtmp, quiet);
    return false;
}

void fireInfo(ProgressEvent *sink, const char *name) { ProgressEvent::fireProgressInfo(sink, name, ""); }

// Lets a name given with backslashes match a stored name: "d\\f.txt" becomes "d/f.txt".
std::string withSlashes(std::string s)
{
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

} // namespace

ClsZip::ClsZip() : m_objectId(g_nextObjectId.fetch_add(1))
{
    // Until put_FileName is called, writes go to this default name.
    m_fileName.setFromUtf8("unnamed.zip");
    m_crypt.password.setSecure(true);
}

ClsZip *ClsZip::create()
{
    // The nothrow allocation turns out-of-memory into a null result instead of an exception.
    ClsZip *z = new (std::nothrow) ClsZip();
    if (z == nullptr)
        return nullptr;
    z->m_system = ZipSystem::create();
    if (z->m_system == nullptr) {
        // The half-built object is released through its reference count; its destructor skips the
        // container work while m_system is null.
        z->decRefCount();
        return nullptr;
    }
    return z;
}

ClsZip::~ClsZip()
{
    // The container is cleared before it is released, and the password is wiped last.
    LogNull quiet;
    if (m_system != nullptr) {
        closeZip(quiet);
        m_system->decRefCount();
        m_system = nullptr;
    }
    m_crypt.password.secureClear();
}

// Called by closeZip when the current container is null or reports itself not valid.
void ClsZip::replaceBrokenZipSystem()
{
    m_system = ZipSystem::create();
}

// Copies the container's encryption kind, key length and decryption password into m_crypt.
void ClsZip::mirrorCryptParams()
{
    m_crypt.encryption = m_system->encryption;
    m_crypt.keyLength = m_system->encryptKeyLength;
    m_crypt.password.copyFromXs(m_system->decryptPassword);
}

void ClsZip::closeZip(LogBase &log)
{
    // Forgets the end-record positions and the opened path; a valid container is emptied in place
    // rather than replaced.
    m_end.clearPositions();
    m_openedZipPath.clear();
    if (m_system != nullptr && m_system->isValidSystem())
        m_system->clearZipSystem(log);
    else
        replaceBrokenZipSystem();
}

bool ClsZip::forceZip64(LogBase &log)
{
    // Once an opened archive was ZIP64, a rewrite stays ZIP64; the ForceZip64 log option forces it
    // otherwise.
    const bool force = m_end.wasZip64 || log.hasOption("ForceZip64");
    log.logDataBool("forceZip64", force);
    return force;
}

void ClsZip::addExclusion(const XString &pattern)
{
    CritSecExitor lock(*this);
    m_exclusions.push_back(utf8Of(pattern));
}

void ClsZip::addExcludedFileName(const XString &name)
{
    CritSecExitor lock(*this);
    m_excludedFileNames.push_back(utf8Of(name));
}

int32_t ClsZip::get_NumEntries()
{
    CritSecExitor lock(*this);
    return m_system != nullptr ? m_system->getNumEntries() : 0;
}

ZipEntryHandle *ClsZip::GetEntryByIndex(int32_t index)
{
    CritSecExitor lock(*this);
    ZipEntryBase *e = m_system != nullptr ? m_system->getEntryAt(index) : nullptr;
    // The handle records the container, the entry's id and the index; null when no entry exists at
    // the index.
    return e != nullptr ? ZipEntryHandle::createFor(m_system, e->getEntryId(), index) : nullptr;
}

ZipEntryHandle *ClsZip::GetEntryByName(const XString &name)
{
    CritSecExitor lock(*this);
    if (m_system == nullptr)
        return nullptr;
    // A linear scan returning the first match; a directory entry also matches its name without the
    // trailing slash, so "docs" finds "docs/". Null entries are skipped.
    const std::string want = withSlashes(utf8Of(name));
    const int32_t n = m_system->getNumEntries();
    for (int32_t i = 0; i < n; ++i) {
        ZipEntryBase *e = m_system->getEntryAt(i);
        if (e == nullptr || e->isNull())
            continue;
        std::string entryName;
        e->getFileName(entryName);
        if (entryName == want || (e->isDirectory() && entryName == want + "/"))
            return ZipEntryHandle::createFor(m_system, e->getEntryId(), i);
    }
    return nullptr;
}

// ---- opening ----

bool ClsZip::readEndOfCentralDir(LogBase &log)
{
    // The object is locked before its container, the same order the other paths take.
    CritSecExitor lock(*this);
    CritSecExitor lock2(*m_system);
    MemoryData *md = m_system->findMappedData(m_objectId);
    if (md == nullptr) {
        log.logError("No mapped zip (2)");
        return false;
    }
    return vorlane::readEndOfCentralDir(*md, m_end, log);
}

bool ClsZip::openZip(const char *path, ProgressMonitor *monitor, LogBase &log)
{
    LogContextExitor ctx(log, "openZip");
    // Cleared first so a failed open does not report the previous archive as ZIP64.
    m_end.wasZip64 = false;
    log.logData("zipPath", path);
    log.logDataInt("oemCodePage", m_system->oemCodePage);
    const uint32_t start = platform::tickCount32();
    // Mirrored before closeZip, so m_crypt keeps the container's settings from before the clear.
    mirrorCryptParams();
    closeZip(log);
    // The file name is set even if the open below fails, so a later write targets this path.
    m_fileName.setFromUtf8(path);
    CritSecExitor lock(*m_system);
    MemoryData *md = m_system->newCurrentMappedData(m_objectId);
    if (md == nullptr) {
        log.logError("No mapped zip (4)");
        return false;
    }
    // The whole file is loaded into the mapped data, then parsed into the container's entries and
    // into m_end.
    if (!md->setDataFromFile(path, log) || !openFromMemData(*m_system, m_objectId, *md, m_end, monitor, log))
        return false;
    log.logElapsedMs("timeToOpenMillisec", start);
    // On success the archive's comment and encryption settings become the object's.
    m_comment = m_end.comment;
    m_crypt.encryption = m_system->encryption;
    m_crypt.keyLength = m_system->encryptKeyLength;
    if (m_crypt.encryption != 0) {
        log.logDataInt("encryption", m_crypt.encryption);
        log.logDataInt("keyLength", m_crypt.keyLength);
    }
    return true;
}

bool ClsZip::OpenZip(const XString &path, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "OpenZip");
    const std::string p = utf8Of(path);
    // Only a warning: a ".gz" path is still opened as a zip.
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, ".gz") == 0)
        m_log.logInfo("Warning: The .gz file extension indicates a GZip file format.  This is not the same format "
                      "as a .zip archive.  Gzip compressed files should be decompressed using Vorlane.Gzip (or "
                      "VoGzip)");
    ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, 0);
    const bool ok = openZip(p.c_str(), holder.getPm(), m_log);
    // m_openedZipPath is set only on success, which writeToFile then logs.
    if (ok)
        m_openedZipPath.copyFromXs(path);
    logSuccessFailure(ok);
    return ok;
}

// ---- writing ----

bool ClsZip::writeArchive(_voOutput &output, ProgressEvent *progress, bool &allWritten, LogBase &log)
{
    // Carries the object's comment, progress sink and timing settings into one write; forceZip64
    // decides whether ZIP64 records are forced.
    ZipArchiveWrite w(*m_system);
    w.options.forceZip64 = forceZip64(log);
    w.comment = m_comment;
    w.sink = progress;
    w.heartbeatMs = m_heartbeatMs;
    w.percentScale = m_percentDoneScale;
    // The begin and end events fire whether or not the write succeeds.
    fireInfo(progress, "writeZipBegin");
    if (progress != nullptr)
        progress->ArchiveWriteStart();
    bool ok;
    {
        LogContextExitor ctx(log, "writeZipToOutput");
        ok = writeZipToOutput(w, output, log);
    }
    fireInfo(progress, "writeZipEnd");
    if (progress != nullptr)
        progress->ArchiveWriteEnd();
    mirrorCryptParams();
    // allWritten can be false while ok is true: the archive was written but some entries were left
    // out.
    allWritten = w.allWritten;
    return ok;
}

bool ClsZip::writeToBuffer(DataBuffer &out, ProgressEvent *progress, LogBase &log)
{
    OutputDataBuffer sink(out);
    log.logData("targetZipPath", "memory");
    bool all = true;
    if (!writeArchive(sink, progress, all, log))
        return false;
    // An archive missing some files counts as a failure, though its bytes already sit in out.
    if (!all) {
        log.logError("Some files could not be included in the zip");
        return false;
    }
    return true;
}

bool ClsZip::writeToFile(ProgressEvent *progress, LogBase &log)
{
    const std::string target = utf8Of(m_fileName);
    log.logData("targetZipPath", target.c_str());
    if (!m_openedZipPath.isEmpty())
        log.logDataXs("openedZipPath", m_openedZipPath);
    // Every write goes to a new file beside the target, which replaces the target in one rename
    // only when it is complete: an interrupted write leaves the old archive as it was.
    std::string tmp;
    XString dirOut;
    LogNull quiet;
    // Creates the target's directories; its result is not checked here because replaceWithTemp
    // checks again before moving.
    FileSys::ensureFile(target.c_str(), dirOut, quiet);
    if (!makeTempBeside(target, tmp, log)) {
        log.logError("Failed to get temporary filename (A)");
        return false;
    }
    log.logData("tempZipPath", tmp.c_str());
    XString xtmp;
    xtmp.setFromUtf8(tmp.c_str());
    OutputFile *file = OutputFile::createNewOutputFile(tmp.c_str(), log);
    if (file == nullptr) {
        log.logError("Failed to create output file.");
        FileSys::deleteFileXs(xtmp, quiet);
        return false;
    }
    bool all = true;
    bool ok;
    {
        // The buffering writer is flushed and goes out of scope before the file is closed.
        ZipFileOutput buffered(*file);
        ok = writeArchive(buffered, progress, all, log) && buffered.flush(log);
    }
    file->closeOutputFile();
    delete file;
    // The temporary file is removed on every failure, whether the write or the move failed.
    if (!ok || !replaceWithTemp(tmp, target, log)) {
        FileSys::deleteFileXs(xtmp, quiet);
        return false;
    }
    // Set once the target was replaced, even when some files were left out, so WriteZip still
    // reopens the new file.
    m_replacedTarget = true;
    if (!all) {
        log.logError("Some files could not be included in the zip archive...");
        return false;
    }
    return true;
}

bool ClsZip::WriteToMemory(DataBuffer &out, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "WriteToMemory");
    // Clears the buffer first, unlike WriteBd, which appends to what the buffer already holds.
    out.clear();
    const bool ok = writeToBuffer(out, progress, m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ClsZip::WriteBd(DataBuffer &byteData, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "WriteBd");
    const bool ok = writeToBuffer(byteData, progress, m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ClsZip::WriteZip(ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "WriteZip");
    // Reset so a failed write does not reopen the target after an earlier success.
    m_replacedTarget = false;
    bool ok = writeToFile(progress, m_log);
    const std::string target = utf8Of(m_fileName);
    if (m_replacedTarget) {
        // The object stays open on what was written.
        closeZip(m_log);
        CritSecExitor lock2(*m_system);
        MemoryData *md = m_system->newCurrentMappedData(m_objectId);
        if (md == nullptr) {
            m_log.logError("No mapped zip (5)");
            ok = false;
        } else if (md->setDataFromFile(target.c_str(), m_log) &&
                   openFromMemData(*m_system, m_objectId, *md, m_end, nullptr, m_log)) {
            m_openedZipPath.copyFromXs(m_fileName);
            m_comment = m_end.comment;
        } else {
            ok = false;
        }
    }
    logSuccessFailure(ok);
    return ok;
}

bool ClsZip::WriteZipAndClose(ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "WriteZipAndClose");
    const bool ok = writeToFile(progress, m_log);
    // The object is closed whether or not the write succeeded.
    closeZip(m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ClsZip::quickAppend(const char *zipPath, ProgressEvent *progress, LogBase &log)
{
    LogContextExitor ctx(log, "quickAppend");
    log.logData("exitingZipPath", zipPath);
    // The existing archive is opened in a separate container under id 0, so the object's own
    // container keeps only the entries to append.
    ZipSystem *existing = ZipSystem::create();
    if (existing == nullptr)
        return false;
    RefReleaser<ZipSystem> release(existing);
    ZipEndState old;
    MemoryData *md = existing->newCurrentMappedData(0);
    {
        LogContextExitor open(log, "openExistingZip");
        if (md == nullptr) {
            log.logError("No mapped zip (6)");
            return false;
        }
        if (!md->setDataFromFile(zipPath, log) || !openFromMemData(*existing, 0, *md, old, nullptr, log))
            return false;
    }
    if (log.isVerbose()) {
        log.logDataInt64("posCentralDir", int64_t(old.centralDirOffset));
        log.logDataInt64("szCentralDir", int64_t(old.centralDirSize));
    }
    // The old archive up to its central directory, then the new entries, the new and the old
    // central records and new end records, all into a new file that replaces the old one.
    std::string tmp;
    LogNull quiet;
    if (!makeTempBeside(zipPath, tmp, log)) {
        log.logError("Failed to get temporary filename (A)");
        return false;
    }
    XString xtmp;
    xtmp.setFromUtf8(tmp.c_str());
    std::unique_ptr<OutputFile> out(OutputFile::createNewOutputFile(tmp.c_str(), log));
    if (!out) {
        FileSys::deleteFileXs(xtmp, quiet);
        return false;
    }
    ZipFileOutput buffered(*out);
    // Copies in chunks of at most 1 MiB: 2.5 MiB goes as 1 MiB, 1 MiB, then 0.5 MiB. A null
    // pointer or zero-byte read fails the copy.
    auto copyRange = [&](int64_t pos, uint64_t n) {
        while (n > 0) {
            uint32_t got = 0;
            const unsigned char *p = md->getAvailableAt(pos, n < (1u << 20) ? uint32_t(n) : (1u << 20), got, log);
            if (p == nullptr || got == 0 || !buffered.writeBytesPM(p, got, nullptr, log))
                return false;
            pos += got;
            n -= got;
        }
        return true;
    };
    // Everything in front of the old central directory: any leading bytes and every old entry's
    // header and data.
    bool ok = copyRange(0, old.centralDirOffset);
    ZipArchiveWrite w(*m_system);
    w.options.forceZip64 = old.wasZip64 || forceZip64(log);
    w.sink = progress;
    w.heartbeatMs = m_heartbeatMs;
    w.percentScale = m_percentDoneScale;
    w.centralDirOnly = true;
    if (ok) {
        LogContextExitor write(log, "writeZipToOutput");
        ok = writeZipToOutput(w, buffered, log);
    }
    // The new end records count the old entries plus the central records the writer added.
    const uint64_t count = old.entryCount + w.centralDirCount;
    // With no bytes in front of the archive, the old offsets still hold and the old central
    // directory is copied byte for byte.
    if (ok && old.bytesBefore == 0) {
        ok = copyRange(int64_t(old.centralDirOffset), old.centralDirSize);
    } else if (ok) {
        // The old offsets leave out the data in front, which stays: each old record gets the
        // offset its local header now has, or readers would look for the entries before them.
        LogContextExitor moved(log, "moveOldCentralRecords");
        for (int32_t i = 0; ok && i < existing->getNumEntries(); ++i) {
            ZipEntryBase *e = existing->getEntryAt(i);
            ok = e != nullptr && e->getKind() == ZipEntryBase::kMapped &&
                 static_cast<ZipEntryMapped *>(e)->copyCentralRecord(buffered, log);
        }
    }
    // From where the writer began its central directory to the current end, spanning both the new
    // and the old records.
    const uint64_t cdSize = uint64_t(buffered.getPosition()) - w.centralDirOffset;
    if (ok) {
        // The message is only informational: 70,000 entries exceed 0xFFFF and trigger it, and the
        // end-record writer is given the same forceZip64 flag either way.
        if (!old.wasZip64 && (w.centralDirOffset >= 0xFFFFFFFFull || count > 0xFFFF))
            log.logInfo("This zip is now becoming ZIP64...");
        ok = writeZipEndRecords(buffered, count, w.centralDirOffset, cdSize, w.options.forceZip64,
                                w.options.maxVersionNeeded, old.comment, log) &&
             buffered.flush(log);
    }
    out->closeOutputFile();
    out.reset();
    // md belongs to the other container and is dropped before that container is cleared.
    md = nullptr;
    existing->clearZipSystem(quiet); // closes the old file before it is replaced
    if (!ok || !replaceWithTemp(tmp, zipPath, log)) {
        FileSys::deleteFileXs(xtmp, quiet);
        return false;
    }
    mirrorCryptParams();
    // As in writeToFile, the archive has already been replaced when some files could not be
    // appended.
    if (!w.allWritten) {
        log.logError("Some files could not be appended to the zip archive...");
        return false;
    }
    return true;
}

bool ClsZip::QuickAppend(const XString &zipPath, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "QuickAppend");
    const bool ok = quickAppend(utf8Of(zipPath).c_str(), progress, m_log);
    logSuccessFailure(ok);
    return ok;
}

// ---- extraction ----

int32_t ClsZip::unzipCommon(const char *method, const XString &directory, const XString *pattern, bool onlyNewer,
                            bool ignoreZipDirs, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, method);
    ZipUnzipRequest req;
    req.baseDir = utf8Of(directory);
    // Spaces and tabs are trimmed from both ends, so "  out\t" becomes "out"; an empty or blank
    // directory means ".".
    while (!req.baseDir.empty() && (req.baseDir.back() == ' ' || req.baseDir.back() == '\t'))
        req.baseDir.pop_back();
    while (!req.baseDir.empty() && (req.baseDir.front() == ' ' || req.baseDir.front() == '\t'))
        req.baseDir.erase(0, 1);
    if (req.baseDir.empty())
        req.baseDir = ".";
    req.ignoreZipDirs = ignoreZipDirs;
    req.onlyNewer = onlyNewer;
    m_log.logDataInt("oemCodePage", m_system->oemCodePage);
    m_log.logData("unzipDir", req.baseDir.c_str());
    if (pattern != nullptr) {
        req.hasPattern = true;
        req.pattern = utf8Of(*pattern);
        m_log.logData("matchPattern", req.pattern.c_str());
    }
    m_log.logDataBool("onlyNewer", onlyNewer);
    m_log.logDataBool("ignoreZipDirs", ignoreZipDirs);
    ProgressMonitorHolder holder(progress, m_heartbeatMs, m_percentDoneScale, 0);
    fireInfo(progress, "unzipBegin");
    if (progress != nullptr)
        progress->ExtractStart();
    int32_t count = 0;
    const bool ok = unzipFromBaseDir(*m_system, req, progress, holder.getPm(), count, m_log);
    fireInfo(progress, "unzipEnd");
    if (progress != nullptr)
        progress->ExtractEnd();
    m_log.logDataInt("numUnzipped", count);
    if (!ok)
        m_log.logError("Not all files extracted successfully.");
    logSuccessFailure(ok);
    // The number of extracted entries on success, -1 on any failure; Extract turns this into a
    // bool.
    return ok ? count : -1;
}

bool ClsZip::Extract(const XString &directory, ProgressEvent *progress)
{
    return unzipCommon("Extract", directory, nullptr, false, false, progress) >= 0;
}

int32_t ClsZip::Unzip(const XString &directory, ProgressEvent *progress)
{
    return unzipCommon("Unzip", directory, nullptr, false, false, progress);
}

int32_t ClsZip::UnzipInto(const XString &directory, ProgressEvent *progress)
{
    // The "Into" variants pass ignoreZipDirs as true; the others keep it false.
    return unzipCommon("UnzipInto", directory, nullptr, false, true, progress);
}

int32_t ClsZip::UnzipMatching(const XString &directory, const XString &pattern, ProgressEvent *progress)
{
    return unzipCommon("UnzipMatching", directory, &pattern, false, false, progress);
}

int32_t ClsZip::UnzipMatchingInto(const XString &directory, const XString &pattern, ProgressEvent *progress)
{
    return unzipCommon("UnzipMatchingInto", directory, &pattern, false, true, progress);
}

int32_t ClsZip::UnzipNewer(const XString &directory, ProgressEvent *progress)
{
    return unzipCommon("UnzipNewer", directory, nullptr, true, false, progress);
}

} // namespace vorlane
