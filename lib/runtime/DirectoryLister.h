// Collecting the files (and, when walking subdirectories, the folders) below a base folder that
// match a pattern and include/exclude lists, breadth first through a queue, then handing them
// out one by one; and reading the attributes, size and times of one path. Paths are Windows-form
// text; they become POSIX paths only in the platform layer.
#pragma once

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/core/VorlaneObject.h"
#include "lib/core/XString.h"
#include "platform/posix/DirectoryFind.h"

#include <cstdint>

namespace vorlane {

class FileMatchingSpec;
class LogBase;
class ProgressMonitor;

// One collected entry.
class WindowsFile : public NonRefCountedObj {
public:
    XString m_fullPath;
    XString m_fileName;
    XString m_relativePath;
    uint32_t m_attributes = 0;
    UnixTime64 m_creationTime;
    UnixTime64 m_lastWriteTime;
    uint64_t m_fileSize = 0;
    WindowsFile *m_next = nullptr;
};

// One directory search with an optional check of names against a bare pattern.
class _voFindFile : public NonRefCountedObj {
public:
    _voFindFile() = default;
    ~_voFindFile() override = default;

    bool findFirst(const char *searchText, LogBase &log);
    // Searches after this give folders only (files are passed over without reading their status).
    void setFoldersOnly(bool on) { m_find.setFoldersOnly(on); }
    // False at the end (or without an open search).
    bool findNext(LogBase &log);
    const platform::FindData &entry() const { return m_data; }
    bool entryValid() const { return m_entryValid; }
    // Whether the current entry's name passes the verify pattern (true without one).
    bool entryMatches(LogBase &log) const;
    uint32_t lastError() const { return m_lastError; }

private:
    platform::DirectoryFind m_find;
    platform::FindData m_data;
    bool m_entryValid = false;
    uint32_t m_lastError = 0;
    StringBuffer m_verifyPattern;
    bool m_noVerify = false;
};

class _voFileList2 {
public:
    _voFileList2();
    virtual ~_voFileList2();
    _voFileList2(const _voFileList2 &) = delete;
    _voFileList2 &operator=(const _voFileList2 &) = delete;

    void setBaseDir(const XString &dir);
    void setRecurse(bool on) { m_recurse = on; }
    void setArchiveOnly(bool on) { m_archiveOnly = on; }
    void setIncludeHidden(bool on) { m_includeHidden = on; }
    void setIncludeSystem(bool on) { m_includeSystem = on; }

    // Collects the entries (appended to those already collected). spec and excludedDirs may be
    // null; a monitor's abort stops the walk.
    bool addFilesMax(FileMatchingSpec *spec, ExtPtrArraySb *excludedDirs, ProgressMonitor *monitor, LogBase &log);

    void rewind() { m_current = m_first; }
    bool advance();
    bool hasCurrent() const { return m_current != nullptr; }
    bool currentIsDir() const;
    uint64_t getCurrentSize() const;
    void getCurrentFileName(XString &out) const;
    void getCurrentFullPath(XString &out) const;
    void getCurrentRelativePath(XString &out) const;

    // Set by the caller directly.
    XString m_pattern;
    bool m_listDirectories = false;
    bool m_ignoreAccessDenied = false;

private:
    // The walk with a maximum count (0: none).
    bool addDirNonRecursive(int32_t maxCount, FileMatchingSpec *spec, ExtPtrArraySb *excludedDirs,
                            ProgressMonitor *monitor, LogBase &log);
    // Adds one find entry; false stops the walk (an abort or no memory).
    bool addEntry(const char *dir, const platform::FindData &entry, FileMatchingSpec *spec,
                  ExtPtrArraySb *excludedDirs, ProgressMonitor *monitor, LogBase &log);
    bool isExcludedDir(const char *name, FileMatchingSpec *spec, ExtPtrArraySb *excludedDirs) const;

    bool m_baseDirSet = false;
    bool m_recurse = false;
    bool m_archiveOnly = false;
    bool m_includeHidden = true;
    bool m_includeSystem = true;
    XString m_baseDir;
    XString m_extensionFilter;
    WindowsFile *m_first = nullptr;
    WindowsFile *m_last = nullptr;
    WindowsFile *m_current = nullptr;
    int32_t m_count = 0;
};

class voFileInfo : public VorlaneObject {
public:
    bool loadFromPath(const char *utf8Path, LogBase &log);
    bool loadFromPathXs(const XString &path, LogBase &log);
    // The time as DOS date and time words in local time: last write for files, creation for
    // folders.
    void getDosDateTime(uint16_t &date, uint16_t &time) const;

    bool m_notFound = false;
    bool m_accessDenied = false;
    StringBuffer m_path;
    bool m_isDir = false;
    uint64_t m_fileSize = 0;
    uint32_t m_attributes = 0;
    UnixTime64 m_lastModTime;
    UnixTime64 m_creationTime;
    UnixTime64 m_lastAccessTime;
};

} // namespace vorlane
