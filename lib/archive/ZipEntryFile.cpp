/*
 * Adds a file or folder on disk to an archive. createForFile records its size, attributes and DOS
 * date/time at creation, but the bytes are read from m_path only when the archive is written or
 * the entry is extracted. A file that cannot be inspected at creation is kept but flagged
 * unreadable and excluded; writeLfhAndData then reports it as not found. createForDirectory makes
 * a pathless folder entry stamped with the current local time. Extraction copies the source file
 * to the destination rather than decoding anything.
 */
#include "lib/archive/ZipEntryFile.h"

#include "lib/archive/SimpleArchive.h"
#include "lib/archive/ZipPaths.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DirectoryLister.h"
#include "lib/runtime/FileDataSource.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"

#include <new>

namespace vorlane {

// Kind kFile with no name or path, not yet included.
ZipEntryFile *ZipEntryFile::create(ZipSystem *system, uint32_t ownerId)
{
    return new (std::nothrow) ZipEntryFile(system, ownerId, kFile);
}

ZipEntryFile *ZipEntryFile::createForFile(ZipSystem *system, uint32_t ownerId, bool isDirectory, const char *name,
                                          const char *path)
{
    ZipEntryFile *e = create(system, ownerId);
    if (e == nullptr)
        return nullptr;
    e->setName(name);
    // A null path is stored as the empty string.
    e->m_path = path != nullptr ? path : "";
    e->m_isDirectory = isDirectory;
    voFileInfo info;
    // Errors go to a null log, so a failed inspection shows only through m_unreadable and
    // exclusion.
    LogNull quiet;
    if (!info.loadFromPath(e->m_path.c_str(), quiet)) {
        quiet.logError("Failed to obtain file information");
        quiet.logError("Failed to get zip entry file info.");
        e->m_unreadable = true;
        e->setIncluded(false);
        // The entry is still returned, so the caller can list it. writeLfhAndData later reports
        // fileNotFound for it.
        return e;
    }
    // A path that turns out to be a folder records size 0, so both size getters report 0 for it.
    e->m_fileSize = info.m_isDir ? 0 : info.m_fileSize;
    e->m_attributes = info.m_attributes;
    info.getDosDateTime(e->m_fileDate, e->m_fileTime);
    // Without a container method setting, the default m_method is kept.
    if (system != nullptr && system->hasMethodSetting)
        e->m_method = uint8_t(system->compressionMethod);
    e->setIncluded(true);
    return e;
}

ZipEntryFile *ZipEntryFile::createForDirectory(ZipSystem *system, uint32_t ownerId, const char *name)
{
    // Built with kind kDirectory, which addToSimpleArchive checks so it can add a folder instead
    // of reading a path.
    ZipEntryFile *e = new (std::nothrow) ZipEntryFile(system, ownerId, kDirectory);
    if (e == nullptr)
        return nullptr;
    e->setName(name);
    e->m_isDirectory = true;
    // 16 is 0x10, the attribute bit that writeLfhAndData also treats as marking a directory.
    e->m_attributes = 16;
    VorlaneSysTime now;
    now.setCurrentLocal();
    now.toDosDateTime(false, e->m_fileDate, e->m_fileTime);
    e->setIncluded(true);
    return e;
}

void ZipEntryFile::getFileName(std::string &out) { zipCleanName(m_hasName ? m_name : std::string(), out); }
void ZipEntryFile::getFileNameHex(std::string &out) { zipHexOf(m_name, out); }

void ZipEntryFile::getFileTime(VorlaneSysTime &out)
{
    out.fromDosDateTime(m_fileDate, m_fileTime);
    // An unreadable entry keeps date and time 0. fixInvalidFields runs after every DOS conversion.
    out.fixInvalidFields();
}

bool ZipEntryFile::inflateToOutput(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool)
{
    // A folder has no bytes, so it succeeds without writing.
    if (m_isDirectory)
        return true;
    _voFileDataSource source;
    if (!source.openDataSourceFileUtf8(m_path.c_str(), log))
        return false;
    int64_t total = 0;
    return source.copyAllToOutput(output, total, monitor, log);
}

bool ZipEntryFile::inflateToBaseDir(ZipExtractRun &run, ProgressMonitor *monitor, LogBase &log, bool)
{
    LogContextExitor ctx(log, "inflateFileEntry");
    if (!m_hasName) {
        log.logError("Zip entry has null filename.");
        return false;
    }
    std::string dest;
    if (!destinationPath(run.baseDir, run.ignoreZipDirs, dest, log))
        return false;
    ExtPtrArray created;
    created.setOwnsObjects(true);
    if (m_isDirectory) {
        // With ignoreZipDirs, a folder entry creates nothing and still succeeds.
        if (run.ignoreZipDirs || FileSys::ensureDir(dest.c_str(), &created, log))
            return true;
        zipRemoveCreatedDirs(created);
        return false;
    }
    XString dir, src, dst;
    src.setFromUtf8(m_path.c_str());
    dst.setFromUtf8(dest.c_str());
    // Parent folders are made first, then the source file at m_path is copied to dest.
    if (!FileSys::ensureFileTracked(dest.c_str(), dir, &created, log) || !FileSys::copyFileXs(src, dst, false, log)) {
        zipRemoveCreatedDirs(created);
        return false;
    }
    // Counts the size recorded at creation, not the file's current size.
    return countExtracted(run, int64_t(m_fileSize), monitor, log);
}

bool ZipEntryFile::addToSimpleArchive(SimpleArchive &container, ProgressMonitor *monitor, LogBase &log, bool)
{
    XString name;
    if (!simpleArchiveName(name, log))
        return false;
    // Tests m_kind rather than m_isDirectory. A createForFile entry with isDirectory set still has
    // kind kFile and goes to addFromPath.
    if (m_kind == kDirectory)
        return container.addDirectoryNow(name, log);
    XString path;
    path.setFromUtf8(m_path.c_str());
    return container.addFromPath(path, name, monitor, log);
}

bool ZipEntryFile::writeLfhAndData(_voOutput &output, ZipWriteOptions &options, bool &fileNotFound,
                                   bool &accessDenied, ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    LogContextExitor ctx(log, "file_writeLfhAndData");
    fileNotFound = accessDenied = false;
    // Without a container, this fails with both flags false.
    if (m_system == nullptr)
        return false;
    if (m_unreadable) {
        // The file could not be read when it was added.
        fileNotFound = true;
        setIncluded(false);
        return false;
    }
    XString xpath;
    xpath.setFromUtf8(m_path.c_str());
    // Clears bit 0x20 of the source file's attributes on disk, using the snapshot taken at
    // creation. Skipped for folders and when the container's encryption setting is 4.
    if (m_system->clearArchiveAttribute && m_system->encryption != 4 && !m_isDirectory && (m_attributes & 0x20) != 0)
        FileSys::setFileAttributesXs(xpath, m_attributes & ~0x20u);
    // Attribute bit 0x10 turns the entry into a directory for good. With discardPaths it is
    // written as nothing. Otherwise a header with no data source and size 0 is written.
    if (m_isDirectory || (m_attributes & 0x10) != 0) {
        m_isDirectory = true;
        if (m_system->discardPaths)
            return true;
        return writeLfhAndDataFromSource(nullptr, 0, output, options, monitor, log, verbose);
    }
    _voFileDataSource source;
    if (!source.openDataSourceFileUtf8(m_path.c_str(), log)) {
        // Tells the caller why the open failed, and drops the entry from the archive.
        fileNotFound = source.lastOpenNotFound();
        accessDenied = source.lastOpenAccessDenied();
        setIncluded(false);
        return false;
    }
    const int64_t size = source.getFileSize64(log);
    LogContextExitor inner(log, "zipSourceEntry");
    // The file's current size is used; a negative size falls back to the creation-time size. For
    // example, a file that grew from 100 to 150 bytes is written with size 150.
    return writeLfhAndDataFromSource(&source, size < 0 ? m_fileSize : uint64_t(size), output, options, monitor, log,
                                     verbose);
}

} // namespace vorlane
