/*
 * Keeps an archive entry's whole content in an in-memory DataBuffer. Both its compressed and
 * uncompressed sizes report that buffer's length. The factories build an entry, name it and fill
 * the buffer, either by taking over a DataBuffer or by copying raw bytes. takeSystemMethod then
 * takes the container's compression method and marks the entry included. Extraction writes the
 * buffer to an output or to a file. Archive writing wraps the buffer in a memory data source and
 * hands it to the base class's writeLfhAndDataFromSource.
 */
#include "lib/archive/ZipEntryData.h"

#include "lib/archive/SimpleArchive.h"
#include "lib/archive/ZipPaths.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"

#include <new>

namespace vorlane {

// Uses nothrow new, so running out of memory gives null rather than an exception. The entry comes
// back unnamed, empty and not yet marked included.
ZipEntryData *ZipEntryData::create(ZipSystem *system, uint32_t ownerId)
{
    return new (std::nothrow) ZipEntryData(system, ownerId);
}

void ZipEntryData::takeSystemMethod()
{
    // Empty content keeps its own method. For example, with hasMethodSetting on and a 0-byte
    // buffer, m_method stays at its default.
    if (m_system != nullptr && m_system->hasMethodSetting && m_content.getSize() > 0)
        m_method = uint8_t(m_system->compressionMethod);
    // Included in every case, whether or not the method was taken over.
    setIncluded(true);
}

ZipEntryData *ZipEntryData::createFromBuffer(ZipSystem *system, uint32_t ownerId, const char *name, DataBuffer &data)
{
    ZipEntryData *e = create(system, ownerId);
    if (e == nullptr)
        return nullptr;
    e->setName(name);
    // takeDb runs before takeSystemMethod, so the method choice sees the taken-over size.
    e->m_content.takeDb(data);
    e->takeSystemMethod();
    return e;
}

ZipEntryData *ZipEntryData::createFromBytes(ZipSystem *system, uint32_t ownerId, const char *name, const void *bytes,
                                            uint32_t n)
{
    ZipEntryData *e = create(system, ownerId);
    if (e == nullptr)
        return nullptr;
    e->setName(name);
    // The append is tried only for n > 0, so a null bytes pointer with n == 0 is accepted. If the
    // copy fails, the half-built entry is deleted and the caller gets null rather than an entry
    // missing its content.
    if (n > 0 && !e->m_content.append(bytes, n)) {
        delete e;
        return nullptr;
    }
    e->takeSystemMethod();
    return e;
}

// An unnamed entry yields the cleaned form of an empty string.
void ZipEntryData::getFileName(std::string &out) { zipCleanName(m_hasName ? m_name : std::string(), out); }
// Hex-encodes m_name as stored, whether or not m_hasName is set.
void ZipEntryData::getFileNameHex(std::string &out) { zipHexOf(m_name, out); }

bool ZipEntryData::inflateToOutput(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool)
{
    // Nothing to write: succeeds without touching the output. The trailing verbose flag is ignored
    // here.
    if (m_content.getSize() == 0)
        return true;
    return output.writeDb(m_content, monitor, log);
}

bool ZipEntryData::inflateToBaseDir(ZipExtractRun &run, ProgressMonitor *monitor, LogBase &log, bool)
{
    LogContextExitor ctx(log, "inflateDataEntry");
    if (!m_hasName) {
        log.logError("Zip entry has null filename.");
        return false;
    }
    std::string dest;
    // The base class's destinationPath builds dest from the run's baseDir and ignoreZipDirs
    // setting.
    if (!destinationPath(run.baseDir, run.ignoreZipDirs, dest, log))
        return false;
    XString dir;
    ExtPtrArray created;
    // The array owns the records of folders made while preparing dest. On a failed write they go
    // to zipRemoveCreatedDirs.
    created.setOwnsObjects(true);
    if (!FileSys::ensureFileTracked(dest.c_str(), dir, &created, log) ||
        !FileSys::writeEntireFileUtf8(dest.c_str(), m_content.getData(), m_content.getSize(), log)) {
        zipRemoveCreatedDirs(created);
        return false;
    }
    // Progress and the run's count use the buffer length as the entry's size.
    return countExtracted(run, m_content.getSize(), monitor, log);
}

bool ZipEntryData::addToSimpleArchive(SimpleArchive &container, ProgressMonitor *, LogBase &log, bool)
{
    XString name;
    // The monitor is unused here, because the bytes are already in memory.
    return simpleArchiveName(name, log) &&
           container.addMemoryFileNow(name, m_content.getData(), m_content.getSize(), log);
}

bool ZipEntryData::writeLfhAndData(_voOutput &output, ZipWriteOptions &options, bool &fileNotFound,
                                   bool &accessDenied, ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    LogContextExitor ctx(log, "data_writeLfhAndData");
    fileNotFound = accessDenied = false;
    // The data comes from memory, so fileNotFound and accessDenied stay false whatever happens.
    _voMemoryDataSource source(m_content.getData(), m_content.getSize());
    return writeLfhAndDataFromSource(&source, m_content.getSize(), output, options, monitor, log, verbose);
}

} // namespace vorlane
