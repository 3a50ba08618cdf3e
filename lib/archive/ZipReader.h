// Reading an archive: the end records, the central directory walked into mapped entries with
// its consistency checks, the parsed central and local headers of one entry, and the guess of
// the code page of names stored without the UTF-8 flag.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

class LogBase;
class MemoryData;
class ProgressMonitor;
class ZipSystem;

// What the end records of an archive say.
struct ZipEndState {
    int64_t endRecordPos = 0;
    int64_t zip64LocatorPos = 0;
    int64_t zip64RecordPos = 0;
    uint64_t centralDirOffset = 0;
    uint64_t entryCount = 0;
    uint64_t centralDirSize = 0;
    // Bytes in front of the archive that its offsets do not count (already added to the offsets).
    int64_t bytesBefore = 0;
    bool wasZip64 = false;
    std::string comment; // raw bytes

    void clearPositions();
};

// The parsed central-directory header of one entry of an opened archive, and later its local
// header. Sizes and the offset are 64-bit after the ZIP64 field; the raw 32-bit forms stay.
class ZipEntryInfo {
public:
    static ZipEntryInfo *create();
    virtual ~ZipEntryInfo() = default;

    bool loadCentralDirInfo(MemoryData &data, int64_t centralPos, int32_t codePage, LogBase &log);
    bool loadLocalFileHeader(MemoryData &data, int64_t centralPos, int32_t codePage, LogBase &log);
    void parseExtraCentralDirFields(const unsigned char *extra, uint32_t length, LogBase &log);

    bool centralLoaded = false;
    bool localLoaded = false;
    int64_t centralPos = 0;
    uint64_t localHeaderOffset = 0;
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc32 = 0;
    uint32_t rawCompressedSize = 0;
    uint32_t rawUncompressedSize = 0;
    uint32_t rawLocalHeaderOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    std::string rawName;
    bool hasUtf8Name = false;
    std::string utf8Name;
    bool hasComment = false;
    std::string comment;
    int32_t encryption = 0; // 4 WinZip AES, 1 to 3 the library's own field, else 0
    int32_t keyLength = 0;
    uint16_t actualMethod = 0;
    uint16_t aesVendorVersion = 0;

    uint16_t localVersionNeeded = 0;
    uint16_t localFlags = 0;
    uint16_t localMethod = 0;
    uint16_t localTime = 0;
    uint16_t localDate = 0;
    uint32_t localCrc32 = 0;
    uint64_t localCompressedSize = 0;
    uint64_t localUncompressedSize = 0;
    uint16_t localNameLength = 0;
    uint16_t localExtraLength = 0;
    int64_t dataPos = 0;
    // Where the local header went in the latest rewrite.
    int64_t rewritePos = 0;
    // The entry's data must end at or before this position (the next record); -1 unchecked.
    int64_t dataLimit = -1;
};

// The code page of a name stored without the UTF-8 flag (only 437 and 850 are second-guessed).
int32_t detectNameCodePage(int32_t codePage, const unsigned char *name, uint32_t n);

bool readEndOfCentralDir(MemoryData &data, ZipEndState &end, LogBase &log);
// Reads the central directory into mapped entries owned by ownerId, then checks that the
// records agree (every header inside the archive, local headers before the central directory,
// no two entries sharing or overlapping bytes).
bool openFromMemData(ZipSystem &system, uint32_t ownerId, MemoryData &data, ZipEndState &end,
                     ProgressMonitor *monitor, LogBase &log);

} // namespace vorlane
