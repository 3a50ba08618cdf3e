/*
 * Builds a linked list of file or directory entries under a base directory, optionally descending
 * into subdirectories, through a platform find handle wrapped by _voFindFile. addFilesMax sets the
 * pattern, extension filter and base directory, then addDirNonRecursive works through a queue of
 * directory paths. For each path it lists the entries that match the pattern; with recursion it
 * also adds every subdirectory as an entry and queues it. addEntry applies the filters and appends
 * a WindowsFile at the list's tail, which the cursor methods walk. voFileInfo separately gathers
 * the attributes, times and size of one path.
 */
#include "lib/runtime/DirectoryLister.h"

#include "lib/core/FileMatchingSpec.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/ObjectQueue.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/runtime/VorlaneHandle.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

void unixTimeOf(uint64_t fileTime, UnixTime64 &out) { out.fromFileTime(fileTime); }

// Used to drop the self and parent entries that a directory search returns.
bool isDotOrDotDot(const std::string &name) { return name == "." || name == ".."; }

// dir joined with a name or pattern by the file layer's rule.
void joinDirAndName(const char *dir, const char *name, XString &out)
{
    XString dirXs, nameXs;
    dirXs.setFromUtf8(dir);
    nameXs.setFromUtf8(name);
    FileSys::combineDirAndPath(dirXs, nameXs, out);
}

} // namespace

// ---- one search -----------------------------------------------------------------------------

bool _voFindFile::findFirst(const char *searchText, LogBase &log)
{
    // Any previous search handle is closed and the entry marked invalid before starting over.
    m_find.close();
    m_entryValid = false;
    std::string text = searchText != nullptr ? searchText : "";
    m_verifyPattern.clear();
    // A bare pattern holds '*' but no separator, '?' or ':', and is plain ASCII, for example *.txt
    // but not sub\*.txt; only such a pattern is kept, lower-cased, for the extra check in
    // entryMatches.
    bool bare = text.find('*') != std::string::npos && text.find_first_of("/?\\:") == std::string::npos &&
                isAscii7(text.c_str());
    if (bare && !m_noVerify) {
        m_verifyPattern.setString(text.c_str());
        m_verifyPattern.toLowerCase();
    }
    // On failure the error code stays in m_lastError for the caller, and the search text is logged
    // in brackets.
    if (!m_find.findFirst(text, m_data, m_lastError)) {
        log.logWindowsError(m_lastError);
        StringBuffer bracketed;
        bracketed.append3("[", text.c_str(), "]");
        log.logData("ffWin32OpenDir_longPath", bracketed.getString());
        return false;
    }
    m_lastError = 0;
    m_entryValid = true;
    return true;
}

bool _voFindFile::findNext(LogBase &log)
{
    if (!m_find.isOpen()) {
        log.logError("Directory handle not yet open.");
        return false;
    }
    uint32_t err = 0;
    // The error code from findNext is discarded; a false result simply ends the caller's loop.
    m_entryValid = m_find.findNext(m_data, err);
    return m_entryValid;
}

bool _voFindFile::entryMatches(LogBase &log) const
{
    // Without a verify pattern, every entry the platform search returned is accepted.
    if (m_verifyPattern.isEmpty())
        return true;
    StringBuffer name(m_data.name.c_str());
    name.toLowerCase();
    // Both sides are lower-cased, so the match ignores ASCII case.
    if (wildcardMatch(name.getString(), m_verifyPattern.getString(), false))
        return true;
    if (log.isVerbose()) {
        log.logInfo("Not a match.");
        log.logData("matchString", name.getString());
        log.logData("verifyPattern", m_verifyPattern.getString());
    }
    return false;
}

// ---- the list -------------------------------------------------------------------------------

_voFileList2::_voFileList2() { FileSys::getCurrentDir(m_baseDir); }

_voFileList2::~_voFileList2()
{
    // The list owns every WindowsFile and frees them from the head.
    while (m_first != nullptr) {
        WindowsFile *next = m_first->m_next;
        delete m_first;
        m_first = next;
    }
}

void _voFileList2::setBaseDir(const XString &dir)
{
    StringBuffer text(const_cast<XString &>(dir).getUtf8());
    // Forward slashes are stored as backslashes; addEntry later cuts this text out of full paths
    // to form relative ones.
    text.replaceChar('/', '\\');
    m_baseDir.setFromUtf8(text.getString());
    m_baseDirSet = true;
}

bool _voFileList2::advance()
{
    // Past the last entry the cursor stays null, and advance keeps returning false.
    if (m_current != nullptr)
        m_current = m_current->m_next;
    return m_current != nullptr;
}

bool _voFileList2::currentIsDir() const
{
    return m_current != nullptr && (m_current->m_attributes & platform::kAttrDirectory) != 0;
}

uint64_t _voFileList2::getCurrentSize() const { return m_current != nullptr ? m_current->m_fileSize : 0; }

void _voFileList2::getCurrentFileName(XString &out) const
{
    out.setFromUtf8(m_current != nullptr ? m_current->m_fileName.getUtf8() : "");
}

void _voFileList2::getCurrentFullPath(XString &out) const
{
    out.setFromUtf8(m_current != nullptr ? m_current->m_fullPath.getUtf8() : "");
}

void _voFileList2::getCurrentRelativePath(XString &out) const
{
    out.setFromUtf8(m_current != nullptr ? m_current->m_relativePath.getUtf8() : "");
}

bool _voFileList2::addFilesMax(FileMatchingSpec *spec, ExtPtrArraySb *excludedDirs, ProgressMonitor *monitor,
                               LogBase &log)
{
    LogContextExitor context(log, "addFilesMax");
    // An empty pattern is replaced by *.* before use.
    if (m_pattern.isEmpty())
        m_pattern.setFromUtf8("*.*");
    m_extensionFilter.clear();
    const char *pattern = m_pattern.getUtf8();
    // The text from the last '.' becomes an exact extension filter only when no wildcard follows
    // it: *.txt gives .txt, while *.* and *.t?t give none.
    const char *dot = std::strrchr(pattern, '.');
    if (dot != nullptr && std::strpbrk(dot, "*?") == nullptr)
        m_extensionFilter.setFromUtf8(dot);
    // Without an explicit base, the current directory at the time of this call is used.
    if (!m_baseDirSet)
        FileSys::getCurrentDir(m_baseDir);
    // A maxCount of 0 means no limit.
    return addDirNonRecursive(0, spec, excludedDirs, monitor, log);
}

bool _voFileList2::isExcludedDir(const char *name, FileMatchingSpec *spec, ExtPtrArraySb *excludedDirs) const
{
    if (spec != nullptr && spec->isSkipped(name))
        return true;
    return excludedDirs != nullptr && excludedDirs->containsString(name, true);
}

bool _voFileList2::addDirNonRecursive(int32_t maxCount, FileMatchingSpec *spec, ExtPtrArraySb *excludedDirs,
                                      ProgressMonitor *monitor, LogBase &log)
{
    LogContextExitor context(log, "addDirNonRecursive");
    // Search failures in the pattern pass go to this discarding log and just skip that directory.
    LogNull discard;
    _voQueue queue;
    StringBuffer *base = StringBuffer::createFrom(m_baseDir.getUtf8());
    if (base == nullptr || !queue.push(base)) {
        StringBuffer::deleteSb(base);
        return false;
    }
    const char *pattern = m_pattern.getUtf8();
    bool ok = true;
    bool done = false;
    while (StringBuffer *dir = static_cast<StringBuffer *>(queue.pop())) {
        // After a failure or once the limit is reached, the rest of the queue is drained only to
        // free its strings.
        if (!ok || done) {
            StringBuffer::deleteSb(dir);
            continue;
        }
        XString search;
        joinDirAndName(dir->getString(), pattern, search);
        _voFindFile find;
        find.setFoldersOnly(m_listDirectories);
        if (find.findFirst(search.getUtf8(), discard)) {
            do {
                const platform::FindData &e = find.entry();
                bool isDir = (e.attributes & platform::kAttrDirectory) != 0;
                // Only entries of the kind being listed, directories or files, that also pass the
                // verify pattern are offered to addEntry.
                if (isDir != m_listDirectories || !find.entryMatches(discard))
                    continue;
                if (!addEntry(dir->getString(), e, spec, excludedDirs, monitor, log)) {
                    ok = false;
                    break;
                }
                // m_count grows only for entries addEntry actually appended, so filtered entries
                // do not use up maxCount.
                if (maxCount > 0 && m_count >= maxCount) {
                    done = true;
                    break;
                }
            } while (find.findNext(discard));
        }
        // Recursion runs a second search for all names with * so subdirectories are found whatever
        // the pattern.
        if (ok && !done && m_recurse) {
            XString subSearch;
            joinDirAndName(dir->getString(), "*", subSearch);
            _voFindFile sub;
            sub.setFoldersOnly(true);
            if (!sub.findFirst(subSearch.getUtf8(), discard)) {
                uint32_t err = sub.lastError();
                // These error codes end this directory's descent quietly, the last three only when
                // m_ignoreAccessDenied is set; any other code fails the whole listing.
                bool ignored = err == 18 || (m_ignoreAccessDenied && (err == 5 || err == 32 || err == 33));
                if (!ignored) {
                    log.logError("FindFirst on sub-directory failed.");
                    log.logData("dir", subSearch.getUtf8());
                    StringBuffer text;
                    text.appendWindowsError(err);
                    log.logData("winError", text.getString());
                    ok = false;
                }
            } else {
                do {
                    const platform::FindData &e = sub.entry();
                    // Dot entries and excluded directories are neither listed nor descended into.
                    if ((e.attributes & platform::kAttrDirectory) == 0 || isDotOrDotDot(e.name) ||
                        isExcludedDir(e.name.c_str(), spec, excludedDirs))
                        continue;
                    // Each subdirectory is added to the list as an entry, even when files are
                    // being listed, before it is queued.
                    if (!addEntry(dir->getString(), e, spec, excludedDirs, monitor, log)) {
                        ok = false;
                        break;
                    }
                    XString childPath;
                    joinDirAndName(dir->getString(), e.name.c_str(), childPath);
                    // The queue owns each pushed string; a failed push deletes it here.
                    StringBuffer *child = StringBuffer::createFrom(childPath.getUtf8());
                    if (child == nullptr) {
                        ok = false;
                        break;
                    }
                    if (!queue.push(child)) {
                        StringBuffer::deleteSb(child);
                        ok = false;
                        break;
                    }
                    if (maxCount > 0 && m_count >= maxCount) {
                        done = true;
                        break;
                    }
                } while (sub.findNext(discard));
            }
        }
        StringBuffer::deleteSb(dir);
    }
    // The failure is put down to the application only when the monitor reports an abort.
    if (!ok && monitor != nullptr && monitor->isAborted(log))
        log.logError("Aborted by application callback.");
    return ok;
}

bool _voFileList2::addEntry(const char *dir, const platform::FindData &entry, FileMatchingSpec *spec,
                            ExtPtrArraySb *excludedDirs, ProgressMonitor *monitor, LogBase &log)
{
    // Every entry offered polls the monitor, so an abort request stops the listing at the next
    // entry.
    if (monitor != nullptr && monitor->abortCheck(log))
        return false;
    const std::string &name = entry.name;
    bool isDir = (entry.attributes & platform::kAttrDirectory) != 0;
    // Filtered entries return true because skipping is not a failure; only an abort or a failed
    // allocation returns false.
    if (isDotOrDotDot(name))
        return true;
    // The extension filter ignores case and applies to directories too; a name with no '.' never
    // passes it.
    if (!m_extensionFilter.isEmpty()) {
        const char *dot = std::strrchr(name.c_str(), '.');
        if (dot == nullptr || stricmpSafe(dot, m_extensionFilter.getUtf8()) != 0)
            return true;
    }
    if (isDir && isExcludedDir(name.c_str(), spec, excludedDirs))
        return true;
    if (!isDir && spec != nullptr && spec->isSkipped2(name.c_str()))
        return true;
    if ((entry.attributes & platform::kAttrHidden) != 0 && !m_includeHidden)
        return true;
    if ((entry.attributes & platform::kAttrSystem) != 0 && !m_includeSystem)
        return true;
    if (!isDir && m_archiveOnly && (entry.attributes & platform::kAttrArchive) == 0)
        return true;
    // Offline entries are skipped whatever the other settings.
    if ((entry.attributes & platform::kAttrOffline) != 0)
        return true;
    WindowsFile *file = new (std::nothrow) WindowsFile();
    if (file == nullptr)
        return false;
    file->m_fileName.setFromUtf8(name.c_str());
    XString dirXs, nameXs;
    dirXs.setFromUtf8(dir);
    nameXs.setFromUtf8(name.c_str());
    FileSys::combineDirAndFileName(dirXs, nameXs, file->m_fullPath);
    if (m_baseDirSet) {
        StringBuffer relative(file->m_fullPath.getUtf8());
        // Every occurrence of the base directory text is removed, then a leading backslash.
        // Example: base C:\data and full path C:\data\sub\a.txt give sub\a.txt.
        relative.replaceAll(m_baseDir.getUtf8(), "");
        if (relative.charAt(0) == '\\')
            relative.removeRange(0, 1);
        file->m_relativePath.setFromUtf8(relative.getString());
    } else {
        // With no explicit base, the relative path is the full path.
        file->m_relativePath.setFromUtf8(file->m_fullPath.getUtf8());
    }
    file->m_attributes = entry.attributes;
    unixTimeOf(entry.creationTime, file->m_creationTime);
    unixTimeOf(entry.lastWriteTime, file->m_lastWriteTime);
    file->m_fileSize = entry.size;
    // Appends at the tail so entries keep the order in which they were found.
    if (m_last == nullptr)
        m_first = file;
    else
        m_last->m_next = file;
    m_last = file;
    ++m_count;
    return true;
}

// ---- file information -----------------------------------------------------------------------

bool voFileInfo::loadFromPath(const char *utf8Path, LogBase &log)
{
    if (utf8Path == nullptr)
        return false;
    XString path;
    path.setFromUtf8(utf8Path);
    return loadFromPathXs(path, log);
}

bool voFileInfo::loadFromPathXs(const XString &pathXs, LogBase &log)
{
    // Every field is reset first, so a failed load leaves no values from an earlier path.
    m_notFound = false;
    m_accessDenied = false;
    m_path.clear();
    m_isDir = false;
    m_fileSize = 0;
    m_attributes = 0;
    m_lastModTime = UnixTime64();
    m_creationTime = UnixTime64();
    m_lastAccessTime = UnixTime64();
    const char *path = const_cast<XString &>(pathXs).getUtf8();
    // One status read gives the attributes, times and size.
    platform::PathInfo info;
    uint32_t err = 0;
    if (!FileSys::getPathInfo(pathXs, info, err)) {
        // A path whose existence cannot be told is not reported as missing.
        bool unable = false;
        // If the path is reported to exist, the failed status read still returns false, with
        // m_notFound left false.
        if (FileSys::checkFileExists(path, log, unable))
            return false;
        m_notFound = true;
        log.logError("File does not exist.");
        return false;
    }
    m_attributes = info.attributes;
    m_isDir = (info.attributes & platform::kAttrDirectory) != 0;
    // The path and attributes are kept even if the open below fails.
    m_path.setString(path);
    // The shared open stays: a file another holder keeps locked counts as access denied here, as
    // before; only the times and size it used to read again come from the status read.
    VorlaneHandle handle;
    int32_t kind = kFileErrNone;
    // Opening checks that the path can actually be read; a lock or permission error shows up as
    // m_accessDenied.
    const bool opened = m_isDir ? FileSys::openDirForRead(handle, pathXs, kind, &log)
                                : FileSys::openFileForReading(handle, pathXs, false, kind, &log);
    if (!opened) {
        m_accessDenied = kind == kFileErrAccess;
        return false;
    }
    // Times and size are set only after the open succeeds; a directory's size stays 0.
    m_creationTime.m_seconds = info.created;
    m_lastAccessTime.m_seconds = info.accessed;
    m_lastModTime.m_seconds = info.modified;
    if (!m_isDir)
        m_fileSize = info.size;
    return true;
}

void voFileInfo::getDosDateTime(uint16_t &date, uint16_t &time) const
{
    // Directories report their creation time and files their last modification time, converted to
    // the DOS date and time format.
    VorlaneSysTime st;
    (m_isDir ? m_creationTime : m_lastModTime).toVorlaneSysTime(st);
    st.toDosDateTime(true, date, time);
}

} // namespace vorlane
