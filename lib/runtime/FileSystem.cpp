// Queries, changes, opens and whole-file writes of the file layer.
#include "lib/runtime/FileSystem.h"

#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/runtime/WindowsWrappers.h"
#include "lib/core/WindowsErrorCodes.h"
#include "lib/core/XString.h"
#include "lib/runtime/VorlaneHandle.h"
#include "platform/posix/PosixFile.h"
#include "platform/posix/System.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace vorlane {
namespace FileSys {

namespace {

// Windows error code that createDirWin32 treats as success. An EEXIST errno is mapped onto it, so
// both failure routes end in the same check.
constexpr uint32_t kErrAlreadyExists = 183;

// Converts a Windows-style UTF-8 path text into the POSIX path handed to system calls. The result
// is a std::string copy, so it outlives the local StringBuffer.
std::string sysPath(const char *path)
{
    StringBuffer sb;
    toSystemPath(path, sb);
    return sb.getString();
}

// Same as sysPath, except the path is first rewritten into the long-path form, so calls taking
// this route accept paths past the usual length limit.
std::string sysPathOfLong(const XString &path)
{
    XString longForm;
    toLongPathForm(path, longForm);
    return sysPath(longForm.getUtf8());
}

// A text value holding a UTF-8 path, for the calls that take one.
struct xs : XString {
    // A null pointer becomes an empty text, so the wrappers that build an xs from a caller's char
    // pointer never pass null on.
    explicit xs(const char *utf8) { setFromUtf8(utf8 != nullptr ? utf8 : ""); }
};

// Returns a copy with every forward slash turned into a backslash. getUtf8 is not const, hence the
// cast. Example: "a/b\c" gives "a\b\c".
std::string slashesTurned(const XString &path)
{
    std::string s = const_cast<XString &>(path).getUtf8();
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// The Windows codes checkFileExists reads as "path is absent". Any other failure means existence
// could not be decided.
bool isAbsentError(uint32_t e) { return e == 2 || e == 3 || e == 21 || e == 53; }

// A per-thread sink for log output that callers want suppressed. Being thread_local, it is never
// shared between threads.
LogNull &discardLog()
{
    thread_local LogNull discard;
    return discard;
}

} // namespace

// ---- queries ---------------------------------------------------------------------------------

bool GetAttributes(const XString &path, uint32_t &attrsOut, uint32_t &errorOut, LogBase &log)
{
    // All bits set marks "no attributes" for callers that ignore the return value. errorOut stays
    // 0 both on success and for an empty path.
    attrsOut = 0xFFFFFFFFu;
    errorOut = 0;
    if (const_cast<XString &>(path).isEmpty()) {
        log.logError("GetAttributes: filename is empty");
        return false;
    }
    // The long-path form lets attributes of long paths be read. On failure the system error is
    // captured at once, before anything else can overwrite it.
    if (!platform::pathAttributes(sysPathOfLong(path).c_str(), attrsOut)) {
        errorOut = lastWindowsErrorCode();
        return false;
    }
    return true;
}

bool getPathInfo(const XString &path, platform::PathInfo &infoOut, uint32_t &errorOut)
{
    errorOut = 0;
    // An empty path fails with errorOut still 0, which tells it apart from a system failure.
    if (const_cast<XString &>(path).isEmpty())
        return false;
    if (!platform::pathInfo(sysPathOfLong(path).c_str(), infoOut)) {
        errorOut = lastWindowsErrorCode();
        return false;
    }
    return true;
}

bool isDirectory(const XString &path, bool &unableOut, LogBase &log)
{
    uint32_t attrs = 0, err = 0;
    // unableOut is written only when attributes cannot be read, and that case also returns false.
    // So false alone does not mean "not a directory", and on success unableOut keeps the caller's
    // value.
    if (!GetAttributes(path, attrs, err, log)) {
        unableOut = true;
        return false;
    }
    return (attrs & platform::kAttrDirectory) != 0;
}

bool checkFileExists(const char *utf8Path, LogBase &log, bool &unableOut)
{
    unableOut = false;
    // Null or empty path: reported absent, unableOut false, nothing logged.
    if (utf8Path == nullptr || *utf8Path == '\0')
        return false;
    uint32_t attrs = 0, err = 0;
    // Any readable attributes count, so both an existing regular file and an existing directory
    // give true.
    if (GetAttributes(xs(utf8Path), attrs, err, log))
        return true;
    log.logWindowsError(err);
    // Only the absent-path codes yield false.
    if (isAbsentError(err))
        return false;
    // Any other failure returns true with unableOut set. Callers must check unableOut before
    // trusting a true result, as ensureDir and ensureDirComponent do.
    unableOut = true;
    log.logData("checkFileExists", utf8Path);
    log.logDataBool("unableToCheck", true);
    return true;
}

uint32_t getFileAttributesUtf8(const char *path)
{
    // The success flag of pathAttributes is dropped. The caller gets the all-ones start value
    // unless the call wrote over it.
    uint32_t attrs = 0xFFFFFFFFu;
    platform::pathAttributes(sysPath(path).c_str(), attrs);
    return attrs;
}

bool setFileAttributesUtf8(const char *path, uint32_t attrs)
{
    return platform::pathSetAttributes(sysPath(path).c_str(), attrs);
}

bool setFileAttributesXs(const XString &path, uint32_t attrs)
{
    // The name repair works on a copy, so the caller's path is left unchanged.
    XString fixed;
    fixed.copyFromXs(path);
    fixed.fixWindowsFilename(true, nullptr);
    return platform::pathSetAttributes(sysPathOfLong(fixed).c_str(), attrs);
}

int64_t getFileSizeXs(const XString &path, LogBase &log, bool &okOut)
{
    okOut = false;
    int32_t kind = 0;
    // Size is read through an open handle rather than a status call, with exclusive access and
    // name repair off. The handle is deleted before any return once it exists.
    VorlaneHandle *h = openExistingForRead(path, false, false, kind, &log);
    if (h == nullptr)
        return 0;
    const int64_t size = h->getFileSize64(log);
    delete h;
    // A negative size from the handle counts as failure: the result is 0 with okOut false.
    if (size < 0)
        return 0;
    okOut = true;
    return size;
}

int64_t getFileSizeUtf8(const char *path, LogBase &log, bool &okOut) { return getFileSizeXs(xs(path), log, okOut); }

bool getFileLastModTime(const XString &path, UnixTime64 &timeOut, LogBase &log)
{
    int64_t seconds = 0;
    // Only whole seconds are read. timeOut is reset before the seconds are stored, so no field
    // from its previous value survives.
    if (!platform::pathTimes(sysPathOfLong(path).c_str(), seconds)) {
        log.logError("Failed to get file last modification time.");
        log.logLastWindowsError();
        return false;
    }
    timeOut = UnixTime64();
    timeOut.m_seconds = seconds;
    return true;
}

bool setFileTimeByPath(const XString &path, const UnixTime64 &time, LogBase &log)
{
    // Only the m_seconds part of the given time is applied.
    if (!platform::pathSetTimes(sysPathOfLong(path).c_str(), time.m_seconds)) {
        log.logLastWindowsError();
        return false;
    }
    return true;
}

// ---- changes ---------------------------------------------------------------------------------

bool deleteFileOnce(const XString &path, LogBase &log)
{
    const std::string s = slashesTurned(path);
    // Paths of at most 260 characters go through the plain system path; longer ones are rewritten
    // to the long form first. Failures are logged only in the short case.
    const bool shortPath = s.size() <= 260;
    const std::string target = shortPath ? sysPath(s.c_str()) : sysPathOfLong(path);
    if (platform::pathDelete(target.c_str()))
        return true;
    const uint32_t err = lastWindowsErrorCode();
    // Error 2 counts as deleted, so deleting an already missing file succeeds. Error 3 is still a
    // failure.
    if (err == 2)
        return true;
    if (shortPath) {
        log.logWindowsError(err);
        log.logData("failedToDeleteFilepath", s.c_str());
    }
    // Only error 5 sets errno, to EACCES. Otherwise errno keeps whatever the failed call left.
    errno = err == 5 ? EACCES : errno;
    return false;
}

bool deleteFileXs(const XString &path, LogBase &log)
{
    if (deleteFileOnce(path, log))
        return true;
    // Only an access-denied failure is retried, and only when the file has the read-only
    // attribute. That bit is cleared and one more delete is made. If that delete fails, the
    // attribute stays cleared.
    if (lastWindowsErrorCode() != 5)
        return false;
    uint32_t attrs = 0, err = 0;
    if (!GetAttributes(path, attrs, err, log) || (attrs & platform::kAttrReadOnly) == 0)
        return false;
    if (!platform::pathSetAttributes(sysPathOfLong(path).c_str(), attrs & ~platform::kAttrReadOnly))
        return false;
    return deleteFileOnce(path, log);
}

bool deleteFileUtf8(const char *path, LogBase &log) { return deleteFileXs(xs(path), log); }

bool moveFile(const XString &src, const XString &dst, LogBase &log)
{
    // The move does not replace, so an existing destination makes it fail, with the error logged.
    if (!platform::pathMove(sysPathOfLong(src).c_str(), sysPathOfLong(dst).c_str(), false)) {
        log.logLastWindowsError();
        return false;
    }
    return true;
}

bool moveFileReplace(const XString &src, const XString &dst, LogBase &log)
{
    // Unlike moveFile, these paths skip the long-path form.
    const std::string s = sysPath(const_cast<XString &>(src).getUtf8());
    const std::string d = sysPath(const_cast<XString &>(dst).getUtf8());
    if (!platform::pathMove(s.c_str(), d.c_str(), true)) {
        log.logLastWindowsError();
        return false;
    }
    return true;
}

bool copyFileXs(const XString &src, const XString &dst, bool failIfExists, LogBase &log)
{
    // failIfExists is passed straight through: when true, an existing destination makes the copy
    // fail.
    if (!platform::pathCopy(sysPathOfLong(src).c_str(), sysPathOfLong(dst).c_str(), failIfExists)) {
        log.logLastWindowsError();
        return false;
    }
    return true;
}

bool createDirWin32(const XString &path, LogBase &log)
{
    if (platform::pathMakeDir(sysPathOfLong(path).c_str()))
        return true;
    // The Windows code is read first. An EEXIST errno then overrides it with already-exists, so a
    // path that is already there ends as success.
    uint32_t err = lastWindowsErrorCode();
    if (errno == EEXIST)
        err = kErrAlreadyExists;
    if (err == kErrAlreadyExists)
        return true;
    // The log context is opened only on the failure path, so successful creations add nothing to
    // the log.
    LogContextExitor ctx(log, "createDirWin32");
    log.logWindowsError(err);
    return false;
}

namespace {

// Records a newly created directory as its path text followed by "D". A null list records nothing
// and succeeds. A failed allocation or append returns false even though the directory now exists.
bool recordCreated(ExtPtrArray *createdList, const std::string &dir)
{
    if (createdList == nullptr)
        return true;
    StringBuffer *record = new (std::nothrow) StringBuffer();
    if (record == nullptr)
        return false;
    if (!record->append(dir.c_str()) || !record->append("D")) {
        delete record;
        return false;
    }
    return createdList->appendObject(record);
}

// Ensures one directory: nothing when it exists (and that could be told), else creates it.
bool ensureDirComponent(const std::string &dir, ExtPtrArray *createdList, LogBase &log)
{
    bool unable = false;
    // Existence is checked quietly through discardLog. "Could not tell" is not taken as existing,
    // so creation is tried. A file with that name also counts as present.
    if (checkFileExists(dir.c_str(), discardLog(), unable) && !unable)
        return true;
    if (!createDirWin32(xs(dir.c_str()), log))
        return false;
    return recordCreated(createdList, dir);
}

} // namespace

bool ensureDir(const char *utf8Path, ExtPtrArray *createdList, LogBase &log)
{
    // Opening this context first ties every message below to ensureDir.
    LogContextExitor ctx(log, "ensureDir");
    std::string path = utf8Path != nullptr ? utf8Path : "";
    const char *ws = " \t\r\n";
    const size_t a = path.find_first_not_of(ws);
    // Leading and trailing spaces, tabs, CR and LF are cut: "  C:\data\out \n" becomes
    // "C:\data\out". An all-blank text becomes empty.
    path = a == std::string::npos ? std::string() : path.substr(a, path.find_last_not_of(ws) - a + 1);
    // An empty path and "." name the current directory, which needs no creation.
    if (path.empty() || path == ".")
        return true;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    bool unable = false;
    // Fast path: the whole path already exists, or can be made in one call when its parent is
    // there. Failures are discarded here, since the component walk below retries and logs.
    if (checkFileExists(path.c_str(), discardLog(), unable) && !unable)
        return true;
    if (createDirWin32(xs(path.c_str()), discardLog()))
        return recordCreated(createdList, path);

    // i ends at the first character after the root, so root pieces such as drive, server or share
    // are never passed to creation.
    size_t i = 0;
    bool unc = false;
    // The "\\?\" and "\\.\" prefixes are skipped. With "UNC\" after them, the path is a UNC name
    // whose server starts at index 8.
    if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0) {
        i = 4;
        if (path.compare(4, 4, "UNC\\") == 0) {
            unc = true;
            i = 8;
        }
    } else if (path.compare(0, 2, "\\\\") == 0) {
        unc = true;
        i = 2;
    }
    // A server and share cannot be created, so the walk starts after the share. Example:
    // "\\srv\share\x" has slashes at 5 and 11, so i becomes 12, and only the full path is ensured.
    if (unc) {
        const size_t server = path.find('\\', i);
        const size_t share = server == std::string::npos ? std::string::npos : path.find('\\', server + 1);
        // With nothing after the share, the whole path is handed to ensureDirComponent as one
        // piece.
        if (share == std::string::npos || share + 1 >= path.size())
            return ensureDirComponent(path, createdList, log);
        i = share + 1;
    } else {
        // A drive "C:" and the separators after it are skipped: for "C:\a\b", i becomes 3.
        if (path.size() >= i + 2 && path[i + 1] == ':')
            i += 2;
        while (i < path.size() && path[i] == '\\')
            ++i;
    }
    // A single relative name such as "newdir" has no separator and i is 0. The fast path already
    // failed to create it, so nothing is left to try.
    if (path.find('\\', i) == std::string::npos && i == 0) {
        log.logError("Cannot ensure directory existence (1)");
        log.logData("path", path.c_str());
        return false;
    }
    // Each separator ends one prefix to ensure, shallowest first. For "C:\a\b" with i 3, the
    // separator at 4 gives "C:\a", and the full path follows below.
    for (size_t k = path.find('\\', i); k != std::string::npos; k = path.find('\\', k + 1)) {
        const std::string prefix = path.substr(0, k);
        // Empty prefixes, and ones ending in a separator from doubled separators such as
        // "C:\a\\b", are skipped.
        if (prefix.empty() || prefix.back() == '\\')
            continue;
        if (!ensureDirComponent(prefix, createdList, log)) {
            log.logError("Cannot ensure directory existence (2)");
            log.logData("path", prefix.c_str());
            return false;
        }
    }
    // A trailing separator means the last component was already ensured as a prefix in the loop.
    if (path.back() != '\\' && !ensureDirComponent(path, createdList, log)) {
        log.logError("Cannot ensure directory existence (3)");
        log.logData("path", path.c_str());
        return false;
    }
    return true;
}

bool ensureDirUntracked(const char *utf8Path, LogBase &log) { return ensureDir(utf8Path, nullptr, log); }

bool ensureFileTracked(const char *utf8Path, XString &dirOut, ExtPtrArray *createdList, LogBase &log)
{
    LogContextExitor ctx(log, "ensureFile");
    if (utf8Path == nullptr) {
        log.logError("No filePath");
        return false;
    }
    // dirOut receives the path with backslashes and trimmed whitespace. It is cut to its directory
    // part below.
    dirOut.setFromUtf8(utf8Path);
    dirOut.replaceChar('/', '\\');
    dirOut.trimWhitespace();
    std::string dir = dirOut.getUtf8();
    const size_t k = dir.rfind('\\');
    // No separator, or one only at index 0 as in "\f.txt", leaves nothing to create: success, with
    // dirOut holding the whole cleaned path.
    if (k == std::string::npos || k == 0)
        return true;
    // Cut at the last separator: "C:\a\b\f.txt" gives "C:\a\b", which ensureDir then creates.
    dir.resize(k);
    dirOut.setFromUtf8(dir.c_str());
    return dir.empty() || ensureDir(dir.c_str(), createdList, log);
}

bool ensureFile(const char *utf8Path, XString &dirOut, LogBase &log)
{
    return ensureFileTracked(utf8Path, dirOut, nullptr, log);
}

// ---- opens -----------------------------------------------------------------------------------

VorlaneHandle *createFileLogged(const char *path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags,
                                uint32_t &winErrorOut, LogBase *log)
{
    winErrorOut = 0;
    const std::string p = sysPath(path);
    // The Windows access and share bits are reduced to flags for fileOpen. "exclusive" means
    // neither read nor write sharing; backup semantics allows opening directories.
    const bool read = (access & kGenericRead) != 0;
    const bool write = (access & kGenericWrite) != 0;
    const bool exclusive = (share & (kShareRead | kShareWrite)) == 0;
    const bool dirs = (flags & kFlagBackupSemantics) != 0;
    int fd = -1;
    // Up to four attempts. Only EBUSY causes a retry, after a 50 ms pause, and the last attempt
    // never sleeps.
    for (int attempt = 0; attempt < 4; ++attempt) {
        fd = platform::fileOpen(p.c_str(), read, write, platform::FileCreation(creation), exclusive, dirs);
        if (fd >= 0 || errno != EBUSY || attempt == 3)
            break;
        platform::sleepMs(50);
    }
    if (fd < 0) {
        // On a failed open the Windows code is stored first, so winErrorOut and the logged text
        // describe the same error.
        winErrorOut = lastWindowsErrorCode();
        if (log != nullptr) {
            log->logError("Failed to open file (3)");
            log->logData("filePath", path);
            StringBuffer text;
            text.appendWindowsError(winErrorOut);
            log->logData("osErrorInfo", text.getString());
        }
        return nullptr;
    }
    // If the handle object cannot be made, the descriptor is closed here, and winErrorOut stays 0.
    VorlaneHandle *h = VorlaneHandle::create();
    if (h == nullptr) {
        platform::fileClose(fd);
        return nullptr;
    }
    h->attachDescriptor(fd);
    return h;
}

namespace {

VorlaneHandle *openWith(const XString &path, bool read, bool write, uint32_t creation, bool exclusive, bool hidden,
                        bool atEnd, bool fixName, int32_t &kindOut, LogBase *log)
{
    // kindOut starts at none and is changed only on failure.
    kindOut = kFileErrNone;
    XString repaired;
    repaired.setFromUtf8(slashesTurned(path).c_str());
    // Name repair is optional and is told whether the open writes.
    if (fixName)
        repaired.fixWindowsFilename(write, nullptr);
    if (repaired.isEmpty()) {
        if (log != nullptr)
            log->logError("openFileWin32: file path is empty.");
        kindOut = kFileErrOther;
        return nullptr;
    }
    // Windows-style access, share and attribute bits are built from the flags, then the repaired
    // path is opened in its long-path form.
    const uint32_t access = (read ? kGenericRead : 0) | (write ? kGenericWrite : 0);
    const uint32_t share = exclusive ? 0 : (kShareRead | kShareWrite);
    const uint32_t flags = hidden ? kAttributeHidden : kAttributeNormal;
    XString longForm;
    toLongPathForm(repaired, longForm);
    uint32_t err = 0;
    VorlaneHandle *h = createFileLogged(longForm.getUtf8(), access, share, creation, flags, err, log);
    // A failed open is retried once when writing to a file marked read-only: the attribute is
    // cleared and the open repeated. Create-new is left out, since it must fail on an existing
    // file. Attribute reads here are silent.
    if (h == nullptr && creation != kCreateNew) {
        uint32_t attrs = 0, attrErr = 0;
        LogNull quiet;
        if (GetAttributes(repaired, attrs, attrErr, quiet) && (attrs & platform::kAttrReadOnly) != 0 && write &&
            setFileAttributesXs(repaired, attrs & ~platform::kAttrReadOnly))
            h = createFileLogged(longForm.getUtf8(), access, share, creation, flags, err, log);
    }
    // Seeking to the end needs a log. Callers in this file pass orDiscard, so it is non-null
    // there. A failed seek deletes the handle and counts as a failed open.
    if (h != nullptr && atEnd && log != nullptr && !h->seekToEnd(*log)) {
        delete h;
        h = nullptr;
    }
    if (h == nullptr) {
        if (log != nullptr) {
            log->logDataUInt32("windowsError", err);
            log->logData("localWindowsFilePath", repaired.getUtf8());
        }
        // The failure kind is derived from the last Windows error kept in err.
        kindOut = fileErrorKindOf(err);
    }
    return h;
}

// Moves the opened file into the caller's handle and frees the temporary object. A null pointer
// means the open failed.
bool moveInto(VorlaneHandle &handle, VorlaneHandle *opened)
{
    if (opened == nullptr)
        return false;
    handle.takeFrom(*opened);
    delete opened;
    return true;
}

// Gives the open helpers a log they can always write to, even when the caller passed none.
LogBase *orDiscard(LogBase *log) { return log != nullptr ? log : &discardLog(); }

} // namespace

VorlaneHandle *openFileWin32(const XString &path, bool read, bool write, bool exclusive, bool hidden, bool atEnd,
                             bool fixName, int32_t &kindOut, LogBase *log)
{
    // Read and write together opens or creates; read only requires an existing file; write only
    // creates or replaces. For example, openForAppend maps to kOpenAlways and writeEntireFileXs to
    // kCreateAlways.
    const uint32_t creation = read && write ? kOpenAlways : (read ? kOpenExisting : kCreateAlways);
    return openWith(path, read, write, creation, exclusive, hidden, atEnd, fixName, kindOut, orDiscard(log));
}

VorlaneHandle *openExistingForRead(const XString &path, bool exclusive, bool fixName, int32_t &kindOut, LogBase *log)
{
    return openFileWin32(path, true, false, exclusive, false, false, fixName, kindOut, log);
}

bool openFileForReading(VorlaneHandle &handle, const XString &path, bool exclusive, int32_t &kindOut, LogBase *log)
{
    return moveInto(handle, openExistingForRead(path, exclusive, true, kindOut, log));
}

bool openForReadWriteWin32(VorlaneHandle &handle, const XString &path, bool exclusive, int32_t &kindOut, LogBase *log)
{
    LogBase *l = orDiscard(log);
    LogContextExitor ctx(*l, "openForReadWriteWin32");
    // An access-denied failure gets one more try after 25 ms. Other failure kinds return at once.
    VorlaneHandle *h = openFileWin32(path, true, true, exclusive, false, false, true, kindOut, l);
    if (h == nullptr && kindOut == kFileErrAccess) {
        platform::sleepMs(25);
        l->logInfo("Retry after access was denied...");
        h = openFileWin32(path, true, true, exclusive, false, false, true, kindOut, l);
    }
    return moveInto(handle, h);
}

bool openForAppend(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log)
{
    // Read-write and shared, creating the file if absent, positioned at its end.
    return moveInto(handle, openFileWin32(path, true, true, false, false, true, true, kindOut, log));
}

bool createForWrite(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log)
{
    // Write only, so kCreateAlways: any existing content is replaced.
    return moveInto(handle, openFileWin32(path, false, true, false, false, false, true, kindOut, log));
}

bool createHiddenExclusive(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log)
{
    // Write only with the hidden attribute and no sharing. Like createForWrite, it replaces
    // existing content.
    return moveInto(handle, openFileWin32(path, false, true, true, true, false, true, kindOut, log));
}

bool createNewExclusive(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log)
{
    // Goes straight to openWith because openFileWin32 has no create-new mode. The open fails when
    // the file exists, and the read-only retry does not run for this mode.
    return moveInto(handle, openWith(path, true, true, kCreateNew, true, false, false, true, kindOut, orDiscard(log)));
}

namespace {

VorlaneHandle *openBackup(const XString &path, bool write, int32_t &kindOut, LogBase *log, bool logError)
{
    kindOut = kFileErrNone;
    const std::string s = slashesTurned(path);
    if (s.empty()) {
        kindOut = kFileErrOther;
        return nullptr;
    }
    XString target;
    // Paths under 260 characters are used as typed; longer ones go to the long-path form.
    if (s.size() < 260)
        target.setFromUtf8(s.c_str());
    else
        toLongPathForm(path, target);
    uint32_t err = 0;
    // Opened with backup semantics so directories can be opened too. Reading shares only read
    // access; writing also shares delete access.
    VorlaneHandle *h = createFileLogged(target.getUtf8(), kGenericRead | (write ? kGenericWrite : 0),
                                        write ? (kShareRead | kShareDelete) : kShareRead, kOpenExisting,
                                        kFlagBackupSemantics, err, log);
    if (h == nullptr) {
        if (log != nullptr && logError)
            log->logDataHexInt("WindowsError", err);
        // Errors 5, 32 and 33 map to access denied, 3 to not found, and every other code to other.
        kindOut = (err == 5 || err == 32 || err == 33) ? kFileErrAccess : (err == 3 ? kFileErrNotFound : kFileErrOther);
    }
    return h;
}

} // namespace

VorlaneHandle *openWithBackupSemantics(const XString &path, int32_t &kindOut, LogBase *log)
{
    // Read only, with the Windows error logged on failure.
    return openBackup(path, false, kindOut, log, true);
}

bool openDirForRead(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log)
{
    return moveInto(handle, openWithBackupSemantics(path, kindOut, log));
}

bool openForReadWriteBackup(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log)
{
    // Read-write, with no error logging of its own.
    return moveInto(handle, openBackup(path, true, kindOut, log, false));
}

VorlaneHandle *openForInfo(const XString &path, int32_t &kindOut, LogBase *log)
{
    bool unable = false;
    // When isDirectory cannot tell, it returns false, so the ordinary file open is used.
    if (isDirectory(path, unable, discardLog()))
        return openWithBackupSemantics(path, kindOut, log);
    return openExistingForRead(path, false, true, kindOut, log);
}

// ---- whole files -----------------------------------------------------------------------------

bool writeEntireFileXs(const XString &path, const void *data, uint32_t length, LogBase &log)
{
    // An empty path fails with nothing logged.
    if (const_cast<XString &>(path).isEmpty())
        return false;
    int32_t kind = 0;
    // Write only maps to create-always, so existing content is replaced. With no data, the file
    // ends up empty.
    VorlaneHandle *h = openFileWin32(path, false, true, false, false, false, true, kind, &log);
    if (h == nullptr) {
        log.logData("filename", const_cast<XString &>(path).getUtf8());
        log.logError("Failed to write complete file (7)");
        return false;
    }
    bool ok = true;
    // Null data or zero length skips the write but keeps the truncated file.
    if (data != nullptr && length != 0 && !h->writeBytes(data, length, nullptr, log)) {
        log.logData("filename", const_cast<XString &>(path).getUtf8());
        log.logError("Failed to write complete file (1)");
        ok = false;
    }
    delete h;
    return ok;
}

bool writeEntireFileUtf8(const char *path, const void *data, uint32_t length, LogBase &log)
{
    return writeEntireFileXs(xs(path), data, length, log);
}

bool appendBytesToFile(const XString &path, const void *data, uint32_t length, LogBase &log)
{
    // With nothing to write, this returns true without opening, so a missing file is not created.
    if (data == nullptr || length == 0)
        return true;
    VorlaneHandle h;
    int32_t kind = 0;
    // The read-write open creates a missing file; the write then goes after a seek to its end.
    if (!openForReadWriteWin32(h, path, false, kind, &log))
        return false;
    if (!h.seekToEnd(log) || !h.writeBytes(data, length, nullptr, log)) {
        log.logData("filename", const_cast<XString &>(path).getUtf8());
        log.logError("Failed to write complete file (2)");
        return false;
    }
    return true;
}

FILE *fopenUtf8Logged(const char *utf8Path, const char *mode, LogBase &log)
{
    // Null or empty path or mode returns null without logging.
    if (utf8Path == nullptr || *utf8Path == '\0' || mode == nullptr || *mode == '\0')
        return nullptr;
    // Forward slashes are turned into backslashes before fopenUtf8 converts the path.
    const std::string p = slashesTurned(xs(utf8Path));
    FILE *f = fopenUtf8(p.c_str(), mode);
    if (f == nullptr) {
        log.logError("Failed to open file. (1)");
        log.logData("filename", utf8Path);
    }
    return f;
}

void safeFclose(FILE *stream)
{
    if (stream != nullptr)
        std::fclose(stream);
}

bool getTempFilename(const XString &base, const XString &dir, XString &out, LogBase &log)
{
    LogContextExitor ctx(log, "getTempFilename");
    std::string b = const_cast<XString &>(base).getUtf8();
    // Base name examples: "" gives "x.tmp"; "report" gives stem "report" with ext ".tmp"; "a.b.c"
    // gives stem "a.b" with ext ".c".
    if (b.empty())
        b.assign(1, 'x');
    if (b.find('.') == std::string::npos)
        b += ".tmp";
    const size_t dot = b.rfind('.');
    const std::string stem = b.substr(0, dot);
    const std::string ext = b.substr(dot);
    std::string d = const_cast<XString &>(dir).getUtf8();
    // A separator is appended unless the directory already ends with one.
    if (d.empty() || (d.back() != '/' && d.back() != '\\'))
        d += "/";
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // At most 201 candidates are tried, numbered 0 to 200.
    for (int candidate = 0; candidate <= 200; ++candidate) {
        unsigned char r[4] = {};
        platform::osRandomBytes(r, sizeof r);
        std::string name = stem + "_";
        // Each random byte picks a character by its remainder mod 36: byte 40 gives 4, which is
        // 'E'. A name looks like "report_" plus four characters plus ".tmp".
        for (unsigned char c : r)
            name += kChars[c % 36];
        name += ext;
        XString path;
        // The first candidate is joined through combineDirAndFileName; later ones are plain
        // concatenation.
        if (candidate == 0)
            combineDirAndFileName(xs(d.c_str()), xs(name.c_str()), path);
        else
            path.setFromUtf8((d + name).c_str());
        // The name is taken by creating the file exclusively: no other process can slip in
        // between the check and the caller's open.
        VorlaneHandle h;
        int32_t kind = 0;
        LogNull quiet;
        if (createNewExclusive(h, path, kind, &quiet)) {
            out.copyFromXs(path);
            return true;
        }
        // Only a failure of kind other with Windows error 80, which this loop treats as a name
        // clash, moves on to the next candidate.
        if (kind != kFileErrOther || lastWindowsErrorCode() != 80) {
            // Not a name clash: the folder cannot take the file at all.
            break;
        }
        // From the twelfth candidate on, each clash is logged.
        if (candidate >= 11)
            log.logData("targetAlreadyExists", path.getUtf8());
    }
    // After a stop or 201 clashes, out is cleared and false returned.
    out.clear();
    return false;
}

bool getTempFilenameUtf8(const char *baseUtf8, const char *dirUtf8, StringBuffer &outSb, LogBase &log)
{
    XString out;
    if (!getTempFilename(xs(baseUtf8), xs(dirUtf8), out, log))
        return false;
    std::string s = out.getUtf8();
    for (char &c : s)
        if (c == '/')
            c = '\\';
    // Forward slashes in the chosen path are turned into backslashes before it is appended.
    return outSb.append(s.c_str());
}

// The argument order is dir, then base, the reverse of getTempFilename. The result passes through
// getTempFilenameUtf8, so it uses backslashes.
bool getTempFilenameXs(const XString &dir, const XString &base, XString &out, LogBase &log)
{
    StringBuffer sb;
    if (!getTempFilenameUtf8(const_cast<XString &>(base).getUtf8(), const_cast<XString &>(dir).getUtf8(), sb, log)) {
        out.clear();
        return false;
    }
    out.setFromUtf8(sb.getString());
    return true;
}

} // namespace FileSys
} // namespace vorlane
