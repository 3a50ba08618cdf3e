// The shared heart of one archive: its entries in archive order, the mapped data of the archive
// it was read from, and the settings every read, write and extraction consults. Reference
// counted, so entry handles keep it alive after the archive object is gone; it is its own lock.
#pragma once

#include "lib/core/RefCountedObject.h"
#include "lib/core/XString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class LogBase;
class MemoryData;
class ZipEntryBase;

class ZipSystem : public RefCountedObject {
public:
    // A new container holding one reference for its creator; null when memory runs out.
    static ZipSystem *create();
    ~ZipSystem() override;
    ZipSystem(const ZipSystem &) = delete;
    ZipSystem &operator=(const ZipSystem &) = delete;

    bool isValidSystem() const { return isValidRefCounted(); }

    // Extensions are compared trimmed, without dots and in lower case.
    void addNoCompressExtension(const char *text);
    bool isNoCompressExtension(const char *text);

    // Deletes every entry, the current mapped data and every further mapped data.
    bool clearZipSystem(LogBase &log);
    // Takes ownership; a refused entry is deleted. False for null.
    bool appendEntry(ZipEntryBase *entry);
    int32_t getNumEntries();
    ZipEntryBase *getEntryAt(int32_t index);
    // The entry at the hint when its id matches, else the first with that id (hint updated).
    ZipEntryBase *getEntryById(uint32_t entryId, int32_t &hintInOut);
    // The new entry takes the old one's place and properties; the caller deletes the old one.
    bool replaceEntry(ZipEntryBase *oldEntry, ZipEntryBase *newEntry);

    MemoryData *newCurrentMappedData(uint32_t ownerId);
    void addMappedData(MemoryData *data);
    MemoryData *findMappedData(uint32_t ownerId);

    // Sets the encryption kind from the first entry that is not a directory.
    void detectEncryption(LogBase &log);

    // ---- settings (see the header comment of each use) ----
    bool ignoreAccessDenied = true;
    bool caseSensitive = false;
    bool overwriteExisting = true;
    bool clearArchiveAttribute = false;
    bool discardPaths = false;
    bool hasMethodSetting = false;
    bool defaultTextFlag = false;
    bool clearReadOnlyAttribute = false;
    // 0 none; 1 to 3 the library's own field (refused for writing: it leaves data in the
    // clear); 4 WinZip AES; 5 traditional.
    int32_t encryption = 0;
    int32_t encryptKeyLength = 128;
    int32_t oemCodePage = 437;
    int32_t compressionLevel = 6;
    XString charset;
    XString decryptPassword;
    XString encryptPassword;
    std::string tempDir = ".";
    std::string pathPrefix;
    std::string compressionMethodName = "deflate";
    int32_t compressionMethod = 8;

private:
    ZipSystem();
    // Deletes the entries and every mapped data.
    void deleteContents();
    static std::string normaliseExtension(const char *text);

    std::vector<MemoryData *> m_mappedData;
    std::vector<ZipEntryBase *> m_entries;
    MemoryData *m_currentData = nullptr;
    std::vector<std::string> m_noCompressExtensions;
};

} // namespace vorlane
