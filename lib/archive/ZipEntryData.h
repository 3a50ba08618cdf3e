// An entry to add from bytes in memory.
#pragma once

#include "lib/archive/ZipEntry.h"

namespace vorlane {

// The entry's bytes are kept as given in m_content, which is why the size getters below both
// return the buffer length.
class ZipEntryData : public ZipEntryBase {
public:
    // Unnamed and empty, and not yet included; null when memory runs out.
    static ZipEntryData *create(ZipSystem *system, uint32_t ownerId);
    // Takes over the buffer's bytes (the buffer is left empty).
    static ZipEntryData *createFromBuffer(ZipSystem *system, uint32_t ownerId, const char *name, DataBuffer &data);
    // Copies n bytes from bytes. Returns null if allocation or the copy fails.
    static ZipEntryData *createFromBytes(ZipSystem *system, uint32_t ownerId, const char *name, const void *bytes,
                                         uint32_t n);
    ~ZipEntryData() override = default;

    // Reports the CRC held in m_writeInfo, the same record getWriteInfo hands out.
    uint32_t getCrc() override { return m_writeInfo.crc32; }
    void getFileName(std::string &out) override;
    void getFileNameHex(std::string &out) override;
    uint64_t getCompressedSize() override { return m_content.getSize(); }
    uint64_t getUncompressedSize() override { return m_content.getSize(); }
    int32_t getCompressionMethod() override { return m_method; }
    void setCompressionMethod(int32_t method) override { m_method = uint8_t(method); }
    bool isDirectory() override { return false; }
    ZipWriteInfo *getWriteInfo() override { return &m_writeInfo; }
    // A non-null buffer lets ZipEntryHandle::AppendData append to this entry in place instead of
    // rebuilding it.
    DataBuffer *getContentBuffer() override { return &m_content; }
    bool addToSimpleArchive(SimpleArchive &container, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool inflateToBaseDir(ZipExtractRun &run, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool inflateToOutput(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool writeLfhAndData(_voOutput &output, ZipWriteOptions &options, bool &fileNotFound, bool &accessDenied,
                         ProgressMonitor *monitor, LogBase &log, bool verbose) override;

private:
    // Private so only the factories create instances; the kind is fixed at kData.
    ZipEntryData(ZipSystem *system, uint32_t ownerId) : ZipEntryBase(system, ownerId, kData) {}
    // Copies the container's method for non-empty content and marks the entry included.
    void takeSystemMethod();

    DataBuffer m_content;
    // The default stays unless takeSystemMethod or setCompressionMethod changes it.
    uint8_t m_method = 8;
    ZipWriteInfo m_writeInfo;
};

} // namespace vorlane
