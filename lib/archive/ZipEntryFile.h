// An entry to add from a file or directory on disk, read when the archive is written.
#pragma once

#include "lib/archive/ZipEntry.h"

namespace vorlane {

class ZipEntryFile : public ZipEntryBase {
public:
    static ZipEntryFile *create(ZipSystem *system, uint32_t ownerId);
    // A file (or, with isDirectory, a folder) at path, stored under name; its size, attributes
    // and time are read now. One that cannot be read stays in the list but is not written.
    static ZipEntryFile *createForFile(ZipSystem *system, uint32_t ownerId, bool isDirectory, const char *name,
                                       const char *path);
    static ZipEntryFile *createForDirectory(ZipSystem *system, uint32_t ownerId, const char *name);
    ~ZipEntryFile() override = default;

    uint32_t getCrc() override { return m_writeInfo.crc32; }
    void getFileName(std::string &out) override;
    void getFileNameHex(std::string &out) override;
    uint64_t getCompressedSize() override { return m_fileSize; }
    uint64_t getUncompressedSize() override { return m_fileSize; }
    int32_t getCompressionMethod() override { return m_method; }
    void setCompressionMethod(int32_t method) override { m_method = uint8_t(method); }
    bool isDirectory() override { return m_isDirectory; }
    void getFileTime(VorlaneSysTime &out) override;
    uint32_t getExternalAttributes() override { return m_attributes; }
    ZipWriteInfo *getWriteInfo() override { return &m_writeInfo; }
    bool addToSimpleArchive(SimpleArchive &container, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool inflateToBaseDir(ZipExtractRun &run, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool inflateToOutput(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool writeLfhAndData(_voOutput &output, ZipWriteOptions &options, bool &fileNotFound, bool &accessDenied,
                         ProgressMonitor *monitor, LogBase &log, bool verbose) override;

    const std::string &sourcePath() const { return m_path; }
    uint64_t writtenCompressedSize() const { return m_writeInfo.compressedSize; }

private:
    ZipEntryFile(ZipSystem *system, uint32_t ownerId, uint8_t kind) : ZipEntryBase(system, ownerId, kind) {}

    std::string m_path;
    uint64_t m_fileSize = 0;
    uint16_t m_fileDate = 0;
    uint16_t m_fileTime = 0;
    uint32_t m_attributes = 0;
    bool m_isDirectory = false;
    bool m_unreadable = false;
    uint8_t m_method = 8;
    ZipWriteInfo m_writeInfo;
};

} // namespace vorlane
