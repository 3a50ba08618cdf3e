// An entry of an opened archive: its bytes stay in the archive's mapped data; its headers are
// parsed on first use, and it is copied byte for byte when the archive is rewritten.
#pragma once

#include "lib/archive/ZipEntry.h"
#include "lib/archive/ZipReader.h"

#include <memory>

namespace vorlane {

class MemoryData;
class PwdProtect;
class XString;

class ZipEntryMapped : public ZipEntryBase {
public:
    // Entries up to this uncompressed size go into a self-extractor container from memory.
    static constexpr uint64_t kSimpleArchiveInMemoryLimit = 40000000;

    static ZipEntryMapped *createForSystem(ZipSystem *system, uint32_t ownerId, int64_t centralPos);
    ~ZipEntryMapped() override;

    uint32_t getCrc() override;
    void getFileName(std::string &out) override;
    void getFileNameHex(std::string &out) override;
    uint64_t getCompressedSize() override;
    uint64_t getUncompressedSize() override;
    int32_t getCompressionLevel() override;
    void setCompressionLevel(int32_t) override {}
    int32_t getCompressionMethod() override;
    bool isDirectory() override;
    bool hasAesExtra() override;
    int32_t getAesKeyLength() override;
    void getFileTime(VorlaneSysTime &out) override;
    void getComment(std::string &out) override;
    bool isPasswordProtected(LogBase &log) override;
    bool isAesEncrypted(LogBase &log) override;
    bool addToSimpleArchive(SimpleArchive &container, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    // The same with the size up to which the entry is decoded in memory rather than through a
    // temporary file.
    bool addToSimpleArchiveWithin(SimpleArchive &container, uint64_t inMemoryLimit, ProgressMonitor *monitor,
                                  LogBase &log, bool verbose);
    bool inflateToBaseDir(ZipExtractRun &run, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool inflateToOutput(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool writeLfhAndData(_voOutput &output, ZipWriteOptions &options, bool &fileNotFound, bool &accessDenied,
                         ProgressMonitor *monitor, LogBase &log, bool verbose) override;
    bool writeCentralDirEntry(_voOutput &output, ZipWriteOptions &options, ProgressMonitor *monitor, LogBase &log,
                              bool verbose) override;
    // Copies its central record as it stands but for the offset, which becomes where its local
    // header lies in the mapped data (offsets that left out data in front count it then).
    bool copyCentralRecord(_voOutput &output, LogBase &log);

    bool ensureCentralDirInfo(LogBase &log);
    bool ensureLocalFileHeader(LogBase &log);
    bool ensureCentralDirInfoQuiet();
    ZipEntryInfo *info() const { return m_info.get(); }
    // Decrypts the traditional encryption header with the password; a mismatch sets wrongPassword.
    bool checkPwdProtPassword(PwdProtect &pwd, XString &password, bool &wrongPassword, LogBase &log);

private:
    ZipEntryMapped(ZipSystem *system, uint32_t ownerId, int64_t centralPos);
    MemoryData *mappedData();
    // Whether a rewrite copies the entry's data descriptor (see the writer).
    bool keepsDataDescriptor();
    // Decodes the entry into the output, which checks the recorded size and CRC-32.
    bool decodeTo(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose);

    int64_t m_centralPos = 0;
    std::unique_ptr<ZipEntryInfo> m_info;
};

} // namespace vorlane
