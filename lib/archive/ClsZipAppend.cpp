// Adding files and folders to the archive object: patterns split into a folder to list, a
// file-name pattern and the in-archive base, then one file entry per file found.
#include "lib/archive/ClsZip.h"

#include "lib/archive/ZipEntryFile.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/FileMatchingSpec.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/runtime/DirectoryLister.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"

#include <filesystem>
#include <system_error>

namespace vorlane {

namespace {

// Returns a copy with every backslash turned into a forward slash, so Windows-style and
// POSIX-style patterns go through the same splitting below.
std::string slashes(std::string s)
{
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// A leading slash or backslash counts as absolute, and so does a colon as the second character, as
// in the drive form "C:x"; an absolute pattern is never joined to m_appendFromDir.
bool isAbsolute(const std::string &p)
{
    return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 1 && p[1] == ':');
}

// Converts to the platform path form, makes it absolute against the current directory and
// normalizes it lexically, so "/a/b/../c/" becomes "/a/c". If std::filesystem::absolute reports an
// error, the system path is normalized as it is. Trailing slashes are trimmed, but a lone "/" is
// kept.
std::string absoluteNormal(const std::string &p)
{
    StringBuffer sys;
    FileSys::toSystemPath(p.c_str(), sys);
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(sys.getString(), ec);
    std::string s = (ec ? std::filesystem::path(sys.getString()) : a).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// No root, no drive, no "." or "..": what an in-archive path may hold.
std::string archiveRelative(const std::string &path)
{
    std::string s = slashes(path);
    if (s.size() >= 2 && s[1] == ':')
        s = s.substr(2);
    std::string out, cur;
    // Segments are kept in order, and empty, "." and ".." segments are dropped rather than
    // resolved: "C:\a\..\b\" gives "a/b", and "../x" gives "x".
    auto flush = [&]() {
        if (!cur.empty() && cur != "." && cur != "..")
            out += (out.empty() ? "" : "/") + cur;
        cur.clear();
    };
    for (char c : s) {
        if (c == '/')
            flush();
        else
            cur += c;
    }
    flush();
    return out;
}

// Adds a slash only when both sides are non-empty, so an empty in-archive base leaves the relative
// name unchanged.
std::string joinArchive(const std::string &base, const std::string &rel)
{
    if (base.empty())
        return rel;
    if (rel.empty())
        return base;
    return base + "/" + rel;
}

// Returns everything before the last slash, or empty when there is none. "a/b/c.txt" gives "a/b",
// and "/x" gives "" because its slash is at index 0.
std::string dirPart(const std::string &s)
{
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

// Returns the text after the last slash, or the whole string when there is none.
std::string lastPart(const std::string &s)
{
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Any error from std::filesystem::status counts as not existing, and isDir is true only for an
// existing directory.
bool existsAs(const std::string &path, bool &isDir)
{
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    isDir = !ec && std::filesystem::is_directory(st);
    return !ec && std::filesystem::exists(st);
}

} // namespace

// Fills four fields from the pattern: fullPath (absolute and normalized), baseDir (the folder to
// list), filePart (the name pattern to match) and inzipBase (the in-archive folder for the
// resulting entries). The archive path prefix is made archive-relative before it is used.
void ClsZip::splitAddPattern(const std::string &patternIn, bool saveExtraPath, AddPattern &out)
{
    // Resets out so that no flag from an earlier call survives.
    out = AddPattern();
    const std::string pattern = slashes(patternIn);
    const bool absolute = isAbsolute(pattern);
    out.fullPath = absoluteNormal(absolute || m_appendFromDir.empty() ? pattern
                                                                       : slashes(m_appendFromDir) + "/" + pattern);
    const bool discard = m_system->discardPaths;
    const std::string prefix = archiveRelative(m_system->pathPrefix);
    // A pattern without '*' names one path, which is checked on disk. An existing folder becomes a
    // listing of all its contents, an existing file a single entry, and a missing path sets
    // notFound while the fields below are still filled. A pattern containing only '?' also takes
    // this branch.
    if (pattern.find('*') == std::string::npos) {
        bool isDir = false;
        const bool exists = existsAs(out.fullPath, isDir);
        if (exists && isDir) {
            out.isDirectory = true;
            out.baseDir = out.fullPath;
            out.filePart = "*";
            // For a folder, saveExtraPath off puts its contents under the prefix alone. With
            // saveExtraPath on, they go under the folder's absolute path without its root
            // ("/w/data" gives "w/data"), unless discardPaths empties the base.
            out.inzipBase = !saveExtraPath ? prefix : (discard ? std::string() : archiveRelative(out.fullPath));
            return;
        }
        if (exists)
            out.isSpecificFile = true;
        else
            out.notFound = true;
    }
    out.filePart = lastPart(pattern);
    out.baseDir = dirPart(out.fullPath);
    // dirPart is empty for a file directly under the root, such as "/x.txt", so the root itself is
    // listed.
    if (out.baseDir.empty())
        out.baseDir = "/";
    if (!absolute) {
        if (!prefix.empty())
            out.inzipBase = discard ? prefix : dirPart(joinArchive(prefix, archiveRelative(pattern)));
        else
            out.inzipBase = discard ? std::string() : archiveRelative(dirPart(pattern));
    } else {
        out.inzipBase = !saveExtraPath ? prefix
                                       : (discard ? std::string() : dirPart(archiveRelative(out.fullPath)));
    }
}

// Adds one entry for an existing file or folder. A file that AddFileQuery skips still counts as
// success.
bool ClsZip::appendOneFileOrDir(const XString &path, bool saveExtraPath, ProgressEvent *progress, LogBase &log)
{
    LogContextExitor ctx(log, "appendOneFileOrDir");
    AddPattern sp;
    splitAddPattern(const_cast<XString &>(path).getUtf8(), saveExtraPath, sp);
    log.logDataXs("FileNameOrDir", path);
    log.logData("AppendFromDir", m_appendFromDir.c_str());
    log.logData("PathPrefix", m_system->pathPrefix.c_str());
    log.logData("BaseDir", sp.baseDir.c_str());
    log.logData("InzipBase", sp.inzipBase.c_str());
    log.logData("FullFilePath", sp.fullPath.c_str());
    log.logData("FilenamePart", sp.filePart.c_str());
    log.logDataBool("IsSpecificFile", sp.isSpecificFile);
    // Fails on a missing path and logs the current directory, because relative patterns resolve
    // against it when m_appendFromDir is empty.
    if (sp.notFound) {
        XString cwd;
        FileSys::getCurrentDir(cwd);
        log.logDataXs("currentWorkingDirectory", cwd);
        log.logError("File or directory not found.");
        return false;
    }
    // Stars are stripped from the name. From appendFilesEx only a specific file arrives here, and
    // its pattern has no '*'.
    std::string filePart;
    for (char c : sp.filePart)
        if (c != '*')
            filePart += c;
    if (sp.isDirectory) {
        log.logInfo("Appending directory...");
        // A folder becomes the single entry that createForDirectory returns. With saveExtraPath
        // the base already ends in the folder name; otherwise the name is appended, so "/w/data"
        // with no prefix gives "data".
        const std::string name = saveExtraPath ? sp.inzipBase : joinArchive(sp.inzipBase, lastPart(sp.fullPath));
        return m_system->appendEntry(ZipEntryFile::createForDirectory(m_system, m_objectId, name.c_str()));
    }
    voFileInfo info;
    // The size loaded here is used only for the progress callbacks.
    if (!info.loadFromPath(sp.fullPath.c_str(), log))
        return false;
    if (progress != nullptr) {
        bool skip = false;
        progress->AddFileQuery(sp.fullPath.c_str(), int64_t(info.m_fileSize), skip);
        if (skip)
            return true;
    }
    // With discardPaths the bare file name is used, so a prefix held in inzipBase does not apply
    // to files.
    const std::string name = m_system->discardPaths ? filePart : joinArchive(sp.inzipBase, filePart);
    ZipEntryFile *e = ZipEntryFile::createForFile(m_system, m_objectId, false, name.c_str(), sp.fullPath.c_str());
    if (e == nullptr) {
        log.logError("Failed to create the zip file entry.");
        return false;
    }
    if (!m_system->appendEntry(e)) {
        log.logError("Failed to insert zip entry.");
        return false;
    }
    if (progress != nullptr) {
        bool abort = false;
        progress->AddFileDone(sp.fullPath.c_str(), int64_t(info.m_fileSize), abort);
    }
    ProgressEvent::fireProgressInfo(progress, "fileAdded", sp.fullPath.c_str());
    return true;
}

// Lists baseDir for filePart, then adds one entry per listed item that is neither excluded nor
// skipped. countOut counts both files and folders, and still holds the entries added so far when a
// later one fails. A folder pattern adds everything inside it rather than one folder entry.
bool ClsZip::appendFilesEx(const XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                           bool includeHidden, bool includeSystem, ProgressEvent *progress, int32_t &countOut,
                           LogBase &log)
{
    LogContextExitor ctx(log, "appendFilesEx");
    countOut = 0;
    AddPattern sp;
    splitAddPattern(const_cast<XString &>(pattern).getUtf8(), saveExtraPath, sp);
    if (sp.notFound) {
        log.logError("File or directory not found.");
        return false;
    }
    // A specific file goes through appendOneFileOrDir, which splits the pattern a second time.
    if (sp.isSpecificFile) {
        if (log.isVerbose())
            log.logInfo("isSingleFile");
        const bool ok = appendOneFileOrDir(pattern, saveExtraPath, progress, log);
        countOut = ok ? 1 : 0;
        return ok;
    }
    log.logDataXs("FilePattern", pattern);
    log.logData("AppendFromDir", m_appendFromDir.c_str());
    log.logData("PathPrefix", m_system->pathPrefix.c_str());
    log.logData("BaseDir", sp.baseDir.c_str());
    log.logData("InzipBase", sp.inzipBase.c_str());
    log.logData("FilenamePart", sp.filePart.c_str());
    log.logDataInt("IsSpecificFile", 0);
    log.logDataBool("recurse", recurse);
    log.logDataBool("saveExtraPath", saveExtraPath);
    log.logDataBool("archiveOnly", archiveOnly);
    log.logDataBool("includeHidden", includeHidden);
    log.logDataBool("includeSystem", includeSystem);
    log.logDataBool("ignoreAccessDenied", m_system->ignoreAccessDenied);

    _voFileList2 lister;
    XString base;
    base.setFromUtf8(sp.baseDir.c_str());
    lister.setBaseDir(base);
    lister.m_pattern.setFromUtf8(sp.filePart.c_str());
    lister.setRecurse(recurse);
    lister.setArchiveOnly(archiveOnly);
    lister.setIncludeHidden(includeHidden);
    lister.setIncludeSystem(includeSystem);
    lister.m_ignoreAccessDenied = m_system->ignoreAccessDenied;
    // Names in m_excludedFileNames are handed to the lister itself. The patterns in m_exclusions
    // are matched later, against each relative path.
    FileMatchingSpec spec;
    for (const std::string &name : m_excludedFileNames)
        spec.m_fileExcludes.appendString(name.c_str());
    if (!lister.addFilesMax(&spec, nullptr, nullptr, log)) {
        log.logError("Failed to add files.");
        return false;
    }
    {
        LogContextExitor ex(log, "Exclusions");
        if (m_exclusions.empty())
            log.logInfo("No exclusion patterns.");
        for (const std::string &p : m_exclusions)
            log.logData("exclusionPattern", p.c_str());
    }
    lister.rewind();
    for (; lister.hasCurrent(); lister.advance()) {
        const bool isDir = lister.currentIsDir();
        // Folders are not added when paths are discarded, since flattened names have no folders to
        // hold them.
        if (isDir && m_system->discardPaths)
            continue;
        XString rel, full, fileName;
        lister.getCurrentRelativePath(rel);
        lister.getCurrentFullPath(full);
        lister.getCurrentFileName(fileName);
        // The relative path is normalized the same way as entry names, and each exclusion pattern
        // has its backslashes turned into slashes, so both compare in forward-slash form. The
        // first matching pattern excludes the item.
        const std::string relPath = archiveRelative(rel.getUtf8());
        bool excluded = false;
        for (const std::string &p : m_exclusions) {
            if (wildcardMatch(relPath.c_str(), slashes(p).c_str(), false)) {
                if (log.isVerbose()) {
                    LogContextExitor exc(log, "excluded");
                    log.logData("filename", relPath.c_str());
                    log.logData("excludePattern", p.c_str());
                }
                excluded = true;
                break;
            }
        }
        if (excluded)
            continue;
        const std::string fullPath = full.getUtf8();
        const uint64_t size = lister.getCurrentSize();
        if (progress != nullptr) {
            bool skip = false;
            if (isDir)
                progress->AddDirQuery(fullPath.c_str(), skip);
            else
                progress->AddFileQuery(fullPath.c_str(), int64_t(size), skip);
            // A skipped item is neither added nor counted.
            if (skip)
                continue;
        }
        const std::string name =
            m_system->discardPaths ? std::string(fileName.getUtf8()) : joinArchive(sp.inzipBase, relPath);
        ZipEntryFile *e = ZipEntryFile::createForFile(m_system, m_objectId, isDir, name.c_str(), fullPath.c_str());
        // Returning false here leaves the entries already appended in the archive.
        if (e == nullptr) {
            log.logError("Failed to create the zip file entry.");
            log.logData("entryPath", name.c_str());
            log.logDataBool("bIsDirectory", isDir);
            return false;
        }
        if (!m_system->appendEntry(e)) {
            log.logError("Failed to insert zip entry.");
            return false;
        }
        ++countOut;
        // Only files report completion. The callback's abort flag ends the listing early, but the
        // call still returns true.
        if (!isDir) {
            bool abort = false;
            if (progress != nullptr)
                progress->AddFileDone(fullPath.c_str(), int64_t(size), abort);
            ProgressEvent::fireProgressInfo(progress, "fileAdded", fullPath.c_str());
            if (abort) {
                log.logInfo("Aborted by application callback.");
                break;
            }
        }
    }
    log.logDataInt("numAdded", countOut);
    return true;
}

// Holds the object's lock for the whole call and fires the begin and end events whatever the
// result.
bool ClsZip::AppendFilesEx(const XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                           bool includeHidden, bool includeSystem, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "AppendFilesEx");
    ProgressEvent::fireProgressInfo(progress, "addFilesBegin", "");
    if (progress != nullptr)
        progress->AppendFilesStart();
    int32_t count = 0;
    const bool ok = appendFilesEx(pattern, recurse, saveExtraPath, archiveOnly, includeHidden, includeSystem,
                                  progress, count, m_log);
    ProgressEvent::fireProgressInfo(progress, "addFilesEnd", "");
    if (progress != nullptr)
        progress->AppendFilesEnd();
    logSuccessFailure(ok);
    return ok;
}

bool ClsZip::AppendFiles(const XString &pattern, bool recurse, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "AppendFiles");
    ProgressEvent::fireProgressInfo(progress, "addFilesBegin", "");
    if (progress != nullptr)
        progress->AppendFilesStart();
    int32_t count = 0;
    // Behaves like AppendFilesEx with saveExtraPath and archiveOnly off and with hidden and system
    // files included.
    const bool ok = appendFilesEx(pattern, recurse, false, false, true, true, progress, count, m_log);
    ProgressEvent::fireProgressInfo(progress, "addFilesEnd", "");
    if (progress != nullptr)
        progress->AppendFilesEnd();
    logSuccessFailure(ok);
    return ok;
}

bool ClsZip::AppendMultiple(ClsStringArray &patterns, bool recurse, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "AppendMultiple");
    ProgressEvent::fireProgressInfo(progress, "addFilesBegin", "");
    if (progress != nullptr)
        progress->AppendFilesStart();
    bool ok = true;
    int32_t total = 0;
    const int32_t n = patterns.get_Count();
    // Every pattern is tried even after one fails. The result is false if any pattern failed, and
    // total includes files that a failing pattern added before it stopped.
    for (int32_t i = 0; i < n; ++i) {
        XString p;
        patterns.getStringXs(i, p);
        int32_t count = 0;
        if (!appendFilesEx(p, recurse, false, false, true, true, progress, count, m_log))
            ok = false;
        total += count;
    }
    m_log.logDataInt("totalNumFilesAdded", total);
    ProgressEvent::fireProgressInfo(progress, "addFilesEnd", "");
    if (progress != nullptr)
        progress->AppendFilesEnd();
    return ok;
}

// Wraps appendOneFileOrDir with the lock and the same begin and end events as the other append
// methods.
bool ClsZip::AppendOneFileOrDir(const XString &path, bool saveExtraPath, ProgressEvent *progress)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(*this, "AppendOneFileOrDir");
    ProgressEvent::fireProgressInfo(progress, "addFilesBegin", "");
    if (progress != nullptr)
        progress->AppendFilesStart();
    const bool ok = appendOneFileOrDir(path, saveExtraPath, progress, m_log);
    ProgressEvent::fireProgressInfo(progress, "addFilesEnd", "");
    if (progress != nullptr)
        progress->AppendFilesEnd();
    logSuccessFailure(ok);
    return ok;
}

} // namespace vorlane
