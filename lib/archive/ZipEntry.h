// The entry classes of an archive: the base every loop works through (one set of virtual
// operations serves opened entries, files to add and bytes to add) and the per-entry record the
// writer keeps between an entry's local header and its central-directory header.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/core/VorlaneObject.h"
#include "platform/posix/PosixFile.h"

#include <cstdint>
#include <set>
#include <string>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class SimpleArchive;
class XString;
class ZipSystem;
class _voDataSource;
class _voOutput;

// What the writer records of one new entry between its two headers.
class ZipWriteInfo {
public:
    virtual ~ZipWriteInfo() = default;
    void reset();

    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    int64_t localHeaderPos = 0;
    uint32_t crc32 = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint16_t methodWritten = 0;
    uint16_t actualMethod = 0;
    uint16_t flags = 0;
    uint16_t versionNeeded = 10;
    int32_t encryption = 0;
    int32_t keyLength = 0;
    bool hasZip64Extra = false;
    DataBuffer unicodePathExtra; // empty when not needed
};

// Per-write choices that reach every entry of one write (never shared between writes).
struct ZipWriteOptions {
    bool forceZip64 = false;
    // The highest version needed among the central records written so far.
    uint16_t maxVersionNeeded = 45;
};

// One extraction run's state as each entry sees it.
struct ZipExtractRun {
    std::string baseDir;          // the target folder, '/' separators, no trailing '/'
    bool ignoreZipDirs = false;   // stored folders ignored: every file lands in baseDir
    bool clearReadOnly = false;
    // The umask, which the Unix modes of the entries are applied under; read once per run.
    uint32_t creationMask = platform::fileCreationMask();
    std::set<std::string> *failedDirs = nullptr;
    int32_t count = 0;            // files extracted in this run
};

// The cleaned name (characters * < > ? | removed, backslashes turned into slashes).
void zipCleanName(const std::string &name, std::string &out);
// Upper-case hexadecimal of the bytes.
void zipHexOf(const std::string &bytes, std::string &out);

class ZipEntryBase : public VorlaneObject {
public:
    static constexpr uint32_t kEntryValidity = 0xAABBCCDD;
    enum Kind : uint8_t { kMapped = 0, kFile = 1, kData = 2, kNull = 3, kDirectory = 4 };
    enum FlagBits : uint8_t { kSkipped = 1, kIncluded = 2 };

    ~ZipEntryBase() override;
    ZipEntryBase(const ZipEntryBase &) = delete;
    ZipEntryBase &operator=(const ZipEntryBase &) = delete;

    // ---- the virtual operations, in slot order ----
    virtual uint32_t getCrc();
    virtual void getFileName(std::string &out);
    virtual void getFileNameHex(std::string &out);
    virtual uint64_t getCompressedSize();
    virtual uint64_t getUncompressedSize();
    virtual int32_t getCompressionLevel();
    virtual void setCompressionLevel(int32_t level);
    virtual int32_t getCompressionMethod();
    virtual void setCompressionMethod(int32_t method);
    virtual bool isDirectory();
    virtual bool hasAesExtra();
    virtual int32_t getAesKeyLength();
    virtual void getFileTime(VorlaneSysTime &out);
    virtual void getLastModified(VorlaneSysTime &out);
    virtual void setLastModified(VorlaneSysTime &time);
    virtual void getComment(std::string &out);
    virtual void setComment(const char *text);
    virtual uint32_t getExternalAttributes();
    virtual ZipWriteInfo *getWriteInfo();
    virtual DataBuffer *getContentBuffer();
    virtual bool isPasswordProtected(LogBase &log);
    virtual bool isAesEncrypted(LogBase &log);
    // The name as the header will hold it: UTF-8 under code page 65001, else converted to the
    // code page (needsUnicodeExtra set when the name is not plain ASCII).
    virtual bool getNameForWriting(std::string &out, bool &isUtf8, bool &needsUnicodeExtra, LogBase &log);
    virtual bool buildUnicodePathExtra(const std::string &nameAsWritten, DataBuffer &out);
    // Appends the entry to a self-extractor container (an entry of no class of its own adds
    // nothing and succeeds).
    virtual bool addToSimpleArchive(SimpleArchive &container, ProgressMonitor *monitor, LogBase &log, bool verbose);
    virtual bool inflateToBaseDir(ZipExtractRun &run, ProgressMonitor *monitor, LogBase &log, bool verbose);
    virtual bool inflateToOutput(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose);
    virtual bool writeLfhAndData(_voOutput &output, ZipWriteOptions &options, bool &fileNotFound,
                                 bool &accessDenied, ProgressMonitor *monitor, LogBase &log, bool verbose);
    virtual bool writeCentralDirEntry(_voOutput &output, ZipWriteOptions &options, ProgressMonitor *monitor, LogBase &log,
                                      bool verbose);

    // ---- shared work ----
    // The shared writer of one new entry: headers, compressed and encrypted data, rewrite.
    bool writeLfhAndDataFromSource(_voDataSource *source, uint64_t sourceSize, _voOutput &output,
                                   ZipWriteOptions &options, ProgressMonitor *monitor, LogBase &log,
                                   bool verbose);
    bool writeAesExtraField(_voOutput &output, int32_t keyLength, uint16_t actualMethod, uint64_t uncompressedSize,
                            ProgressMonitor *monitor, LogBase &log);
    // Copies the identity and the user-set properties of source onto target.
    static void copyProperties(ZipEntryBase &target, ZipEntryBase &source);
    // Whether the entry's modification time is later than the file at its destination.
    bool isNewerThanFile(const std::string &baseDir);
    bool existsOnDisk(const std::string &baseDir, LogBase &log);

    bool isValidEntry() const { return m_entryValidity == kEntryValidity; }
    ZipSystem *getSystem() const { return m_system; }
    uint32_t getEntryId() const { return m_entryId; }
    uint32_t getOwnerId() const { return m_ownerId; }
    uint8_t getKind() const { return m_kind; }
    bool isNull() const { return m_kind == kNull; }
    bool isIncluded() const { return (m_flags & kIncluded) != 0; }
    bool isSkipped() const { return (m_flags & kSkipped) != 0; }
    void setIncluded(bool on) { m_flags = on ? uint8_t(m_flags | kIncluded) : uint8_t(m_flags & ~kIncluded); }
    void setSkipped(bool on) { m_flags = on ? uint8_t(m_flags | kSkipped) : uint8_t(m_flags & ~kSkipped); }
    bool textFlagFixed() const { return m_textFlagFixed; }
    void setTextFlag(bool on) { m_textFlag = on; }
    bool hasName() const { return m_hasName; }
    // Replaces the entry's name (UTF-8, backslashes become slashes).
    void setName(const char *utf8Name);
    const std::string &ownName() const { return m_name; }
    bool hasOwnComment() const { return m_hasComment; }
    bool modTimeSet() const { return m_modTimeSet; }
    uint16_t setDosDate() const { return m_dosDate; }
    uint16_t setDosTime() const { return m_dosTime; }

protected:
    ZipEntryBase(ZipSystem *system, uint32_t ownerId, uint8_t kind);
    // The destination of this entry in an extraction run (checked to stay inside the folder).
    bool destinationPath(const std::string &baseDir, bool ignoreZipDirs, std::string &out, LogBase &log);
    // The name an entry takes in a self-extractor container: UTF-8 with '/' separators; false
    // (logged) for an entry without one.
    bool simpleArchiveName(XString &out, LogBase &log);
    // Counts a file written by an extraction run and its bytes; false when the run is to stop.
    static bool countExtracted(ZipExtractRun &run, int64_t bytes, ProgressMonitor *monitor, LogBase &log);

    // The container that owns the entry. Not a counted reference: the container deletes its
    // entries, and a reference back would keep both alive for ever.
    ZipSystem *m_system = nullptr;
    uint32_t m_entryValidity = kEntryValidity;
    uint8_t m_kind = kNull;
    uint32_t m_entryId = 0;
    uint32_t m_ownerId = 0;
    bool m_textFlagFixed = false;
    bool m_textFlag = false;
    bool m_modTimeSet = false;
    uint16_t m_dosTime = 0;
    uint16_t m_dosDate = 0;
    bool m_hasComment = false;
    std::string m_comment;
    bool m_hasName = false;
    std::string m_name;
    uint8_t m_flags = 0;
    uint8_t m_level = 6;
};

} // namespace vorlane
