/*
 * Reads a ZIP archive held in a MemoryData. readEndOfCentralDir finds the end records.
 * openFromMemData then walks the central directory, creates one mapped entry per header, and
 * checks that each entry's data fits between its local header and the next record. ZipEntryInfo
 * loads each entry's fields on demand; loadLocalFileHeader first makes sure the central record is
 * loaded, then bounds the data by the dataLimit that openFromMemData set. Names not flagged as
 * UTF-8 have their code page detected and are converted to UTF-8 when the central record loads.
 */
#include "lib/archive/ZipReader.h"

#include "lib/archive/MemoryData.h"
#include "lib/archive/ZipEntryMapped.h"
#include "lib/archive/ZipFormat.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"

#include <algorithm>
#include <new>
#include <vector>

namespace vorlane {

using namespace zipfmt;

// Only positions, sizes and counts are zeroed here; the comment and wasZip64 are left as they are.
void ZipEndState::clearPositions()
{
    endRecordPos = zip64LocatorPos = zip64RecordPos = 0;
    centralDirOffset = entryCount = centralDirSize = 0;
    bytesBefore = 0;
}

// Returns null instead of throwing when the allocation fails.
ZipEntryInfo *ZipEntryInfo::create() { return new (std::nothrow) ZipEntryInfo(); }

namespace {

// The bytes are copied into a StringBuffer only to use its UTF-8 check.
bool isValidUtf8(const unsigned char *p, uint32_t n)
{
    StringBuffer sb;
    sb.appendN(reinterpret_cast<const char *>(p), n);
    return sb.isValidUtf8();
}

} // namespace

int32_t detectNameCodePage(int32_t codePage, const unsigned char *name, uint32_t n)
{
    // Tools on Linux and macOS write UTF-8 names without the flag; a name that reads as UTF-8
    // is taken as UTF-8 before any code page is tried.
    if (std::any_of(name, name + n, [](unsigned char c) { return c >= 0x80; }) && isValidUtf8(name, n))
        return 65001;
    // Only code pages 437 and 850 get the byte-frequency guess below. Any other code page, and an
    // empty name, are returned unchanged.
    if ((codePage != 437 && codePage != 850) || n == 0)
        return codePage;
    uint32_t a = 0, b = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned c = name[i];
        // A single byte from this set settles the name as 858 at once.
        if (c == 161 || c == 164 || c == 165 || c == 129 || c == 131 || (c >= 133 && c <= 144) ||
            (c >= 149 && c <= 159))
            return 858;
        // Bytes 160, 162 and 163 count toward 858, and the listed ranges count toward 1252.
        // Example: a name with bytes 160, 163 and 170 scores 2 against 1, so it gives 858.
        if (c == 160 || c == 162 || c == 163) {
            ++a;
        } else if ((c >= 166 && c <= 180) || (c >= 185 && c <= 188) || (c >= 191 && c <= 197) ||
                   (c >= 200 && c <= 207) || c >= 239) {
            if (isValidUtf8(name, n))
                return 65001;
            ++b;
        }
    }
    if (a > 0 && a > b)
        return 858;
    if (b > 0)
        return 1252;
    // With no counted byte at all, the given code page is kept.
    return codePage;
}

void ZipEntryInfo::parseExtraCentralDirFields(const unsigned char *extra, uint32_t length, LogBase &log)
{
    LogContextExitor ctx(log, "parseExtraCentralDirFields");
    const bool verbose = log.isVerbose();
    uint32_t pos = 0;
    // Each record is a 2-byte id followed by a 2-byte size. A record whose size runs past length
    // ends the walk, and unknown ids are stepped over.
    while (pos + 4 <= length) {
        const uint16_t id = le16(extra + pos);
        const uint16_t size = le16(extra + pos + 2);
        if (pos + 4 + uint32_t(size) > length)
            break;
        const unsigned char *d = extra + pos + 4;
        if (verbose) {
            log.logDataInt("ExtraHeaderId", id);
            log.logDataInt("ExtraHeaderLen", size);
        }
        // The ZIP64 field holds 8-byte values only for central values that were 0xFFFFFFFF, in the
        // order uncompressed size, compressed size, local header offset. The flag more stops
        // reading once fewer than 8 bytes remain. Example: size 16 with both sizes at 0xFFFFFFFF
        // reads both sizes and leaves the offset as it was.
        if (id == kExtraZip64 && size >= 8) {
            uint32_t at = 0;
            bool more = true;
            if (rawUncompressedSize == kMax32) {
                uncompressedSize = le64(d + at);
                at += 8;
                more = size >= at + 8;
            }
            if (more && rawCompressedSize == kMax32) {
                compressedSize = le64(d + at);
                at += 8;
                more = size >= at + 8;
            }
            if (more && rawLocalHeaderOffset == kMax32)
                localHeaderOffset = le64(d + at);
        } else if (id == kExtraWinZipAes && size >= 7) {
            if (verbose)
                log.logInfo("WinZip AES extra header.");
            encryption = 4;
            aesVendorVersion = le16(d);
            // A key-strength byte of 2 gives 192, 3 gives 256, and any other value gives 128.
            keyLength = d[4] == 2 ? 192 : d[4] == 3 ? 256 : 128;
            // The real compression method sits in this field, because the header's own method
            // field names the AES method instead.
            actualMethod = le16(d + 5);
            if (verbose) {
                log.logDataInt("actualCompressionMethod", actualMethod);
                log.logDataInt("keyLength", keyLength);
            }
        } else if (id == kExtraUnicodePath) {
            if (verbose)
                log.logInfo("Info-ZIP Unicode Path Extra Field");
            hasUtf8Name = true;
            // The first 5 bytes, a version byte and a 4-byte checksum, are skipped. A field
            // shorter than that still marks the entry as having a UTF-8 name, but that name is
            // empty.
            utf8Name.assign(size >= 5 ? reinterpret_cast<const char *>(d + 5) : "", size >= 5 ? size - 5 : 0);
            if (verbose)
                log.logData("infoZipUtf8Filename", utf8Name.c_str());
        } else if (id == kExtraStrongEncryption) {
            log.logInfo("Strong Encryption Header (0x0017)");
            if (verbose && size >= 8) {
                log.logDataInt("Format", le16(d));
                log.logDataInt("AlgId", le16(d + 2));
                log.logDataInt("Bitlen", le16(d + 4));
                log.logDataInt("Flags", le16(d + 6));
            }
        }
        pos += 4 + size;
    }
}

bool ZipEntryInfo::loadCentralDirInfo(MemoryData &data, int64_t position, int32_t codePage, LogBase &log)
{
    // The record loads only once. A later call returns true without rereading, even if it passes a
    // different position or code page.
    if (centralLoaded)
        return true;
    LogContextExitor ctx(log, "loadCentralDirInfo");
    centralPos = position;
    const unsigned char *h = data.getBytesAt(position, kCentralHeaderSize, log);
    if (h == nullptr || le32(h) != kCentralHeaderSig) {
        log.logError("Failed to read central dir header.");
        log.logDataInt64("filePosition", position);
        return false;
    }
    versionMadeBy = le16(h + 4);
    versionNeeded = le16(h + 6);
    flags = le16(h + 8);
    method = le16(h + 10);
    dosTime = le16(h + 12);
    dosDate = le16(h + 14);
    crc32 = le32(h + 16);
    // The raw 32-bit values are kept because parseExtraCentralDirFields reads a ZIP64 value only
    // for those equal to 0xFFFFFFFF.
    rawCompressedSize = le32(h + 20);
    rawUncompressedSize = le32(h + 24);
    nameLength = le16(h + 28);
    extraLength = le16(h + 30);
    commentLength = le16(h + 32);
    diskStart = le16(h + 34);
    internalAttributes = le16(h + 36);
    externalAttributes = le32(h + 38);
    rawLocalHeaderOffset = le32(h + 42);
    // A 0xFFFFFFFF keeps its literal value unless a ZIP64 field gives the real one.
    compressedSize = rawCompressedSize;
    uncompressedSize = rawUncompressedSize;
    localHeaderOffset = rawLocalHeaderOffset;
    // actualMethod starts as the header's method and is replaced only by a WinZip AES field.
    actualMethod = method;

    int64_t at = position + kCentralHeaderSize;
    rawName.clear();
    if (nameLength > 0) {
        const unsigned char *p = data.getBytesAt(at, nameLength, log);
        if (p == nullptr) {
            log.logError("Failed to read central dir filename");
            log.logDataInt64("filePosition", position);
            return false;
        }
        rawName.assign(reinterpret_cast<const char *>(p), nameLength);
        if (log.isVerbose())
            log.logDataQp("filenameQP", rawName.data(), nameLength);
    }
    at += nameLength;
    if (extraLength > 0) {
        const unsigned char *p = data.getBytesAt(at, extraLength, log);
        if (p == nullptr) {
            log.logError("Failed to get central dir extra fields");
            log.logDataInt64("filePosition", position);
            return false;
        }
        std::vector<unsigned char> extra(p, p + extraLength);
        parseExtraCentralDirFields(extra.data(), extraLength, log);
    }
    at += extraLength;
    if (log.isVerbose())
        log.logDataInt64("lfhOffset", int64_t(localHeaderOffset));
    hasComment = false;
    comment.clear();
    if (commentLength > 0) {
        const unsigned char *p = data.getBytesAt(at, commentLength, log);
        if (p == nullptr) {
            log.logError("Failed to get central dir comment");
            log.logDataInt64("filePosition", position);
            return false;
        }
        hasComment = true;
        comment.assign(reinterpret_cast<const char *>(p), commentLength);
    }
    // A flagged name is taken unchanged as UTF-8 unless a Unicode path field already supplied one.
    // The extra fields are parsed before this point, so that field takes precedence.
    if ((flags & kFlagUtf8) != 0) {
        if (!hasUtf8Name) {
            hasUtf8Name = true;
            utf8Name = rawName;
        }
    } else if (!hasUtf8Name && !rawName.empty()) {
        // An unflagged name without a Unicode path field is converted from the detected code page.
        const int32_t cp = detectNameCodePage(codePage, reinterpret_cast<const unsigned char *>(rawName.data()),
                                              uint32_t(rawName.size()));
        EncodingConvert conv;
        DataBuffer out;
        LogNull quiet;
        conv.EncConvert(cp, 65001, reinterpret_cast<const unsigned char *>(rawName.data()), uint32_t(rawName.size()),
                        out, quiet);
        // If that conversion yields nothing, the name is converted again from code page 437, also
        // with logging suppressed.
        if (out.getSize() == 0) {
            out.clear();
            conv.EncConvert(437, 65001, reinterpret_cast<const unsigned char *>(rawName.data()),
                            uint32_t(rawName.size()), out, quiet);
        }
        utf8Name.assign(reinterpret_cast<const char *>(out.getData()), out.getSize());
        // Backslashes become '/' only in converted names; flagged names and Unicode path names
        // keep theirs.
        std::replace(utf8Name.begin(), utf8Name.end(), '\\', '/');
        hasUtf8Name = true;
    }
    centralLoaded = true;
    return true;
}

bool ZipEntryInfo::loadLocalFileHeader(MemoryData &data, int64_t position, int32_t codePage, LogBase &log)
{
    if (localLoaded)
        return true;
    if (!loadCentralDirInfo(data, position, codePage, log))
        return false;
    LogContextExitor ctx(log, "loadLocalFileHeader");
    const int64_t lfh = int64_t(localHeaderOffset);
    // An offset above INT64_MAX becomes negative here and is refused the same way as an unreadable
    // header.
    const unsigned char *h = lfh < 0 ? nullptr : data.getBytesAt(lfh, kLocalHeaderSize, log);
    if (h == nullptr) {
        log.logError("Failed to access local file header");
        log.logDataInt64("filePosition", lfh);
        return false;
    }
    // The name comes from the central directory; the local header's own name may differ in
    // length (some tools write it so), and its lengths place the data.
    if (le32(h) != kLocalHeaderSig || le16(h + 8) != method) {
        log.logError("The local file header does not agree with the central directory.");
        log.logDataInt64("filePosition", lfh);
        return false;
    }
    localVersionNeeded = le16(h + 4);
    localFlags = le16(h + 6);
    localMethod = le16(h + 8);
    localTime = le16(h + 10);
    localDate = le16(h + 12);
    localCrc32 = le32(h + 14);
    const uint32_t c = le32(h + 18), u = le32(h + 22);
    // A local size of 0xFFFFFFFF is stored as 0. The bounds check below uses the central
    // compressed size.
    localCompressedSize = c == kMax32 ? 0 : c;
    localUncompressedSize = u == kMax32 ? 0 : u;
    localNameLength = le16(h + 26);
    localExtraLength = le16(h + 28);
    // The data starts after the local name and extra field, whose lengths may differ from the
    // central ones.
    dataPos = lfh + kLocalHeaderSize + localNameLength + localExtraLength;
    const int64_t end = data.getSize();
    // dataLimit is the next record's offset once openFromMemData has set it; otherwise the limit
    // is the archive's end.
    const int64_t limit = dataLimit >= 0 ? dataLimit : end;
    // The test is written as a subtraction so that no sum can overflow. Example: a header at 100
    // with 10 name bytes puts the data at 140; with a limit of 500, a compressed size of 400
    // exceeds the 360 bytes left and is refused.
    if (compressedSize > uint64_t(INT64_MAX) || dataPos > limit || int64_t(compressedSize) > limit - dataPos) {
        log.logError("The entry's data runs past the next record or the end of the archive.");
        log.logDataInt64("filePosition", lfh);
        log.logDataInt64("compressedSize", int64_t(compressedSize));
        return false;
    }
    if (localExtraLength > 0) {
        const unsigned char *x = data.getBytesAt(lfh + kLocalHeaderSize + localNameLength, localExtraLength, log);
        if (x == nullptr) {
            log.logError("Failed to get extra field after file header");
            log.logDataInt64("filePosition", lfh);
            return false;
        }
        // The library's own field is recognised only when it fills the whole extra area: exactly
        // 20 bytes beginning with the marker. Its kind is at byte 8 and its key length at byte 12.
        if (localExtraLength == kOwnEncryptionFieldSize && le32(x) == kOwnEncryptionMarker) {
            encryption = int32_t(le32(x + 8));
            keyLength = int32_t(le32(x + 12));
            if (log.isVerbose()) {
                log.logInfo("Vorlane Encrypted.");
                log.logDataInt("encryption", encryption);
                log.logDataInt("keylen", keyLength);
            }
        }
    }
    localLoaded = true;
    return true;
}

bool readEndOfCentralDir(MemoryData &data, ZipEndState &end, LogBase &log)
{
    end.clearPositions();
    end.wasZip64 = false;
    const int64_t size = data.getSize();
    // An archive under 16 bytes is refused here; one of 16 to 21 bytes fails later, because no end
    // record fits.
    if (size < 16) {
        log.logError("Zip to small to be an actual .zip archive.");
        return false;
    }
    // Example: a 100-byte archive gives a window of all 100 bytes, scanned from start 78 down to
    // 0.
    const uint32_t windowLen = size < int64_t(kEndSearchSize) ? uint32_t(size) : kEndSearchSize;
    const int64_t windowPos = size - windowLen;
    const unsigned char *w = data.getBytesAt(windowPos, windowLen, log);
    if (w == nullptr) {
        log.logError("Failed to read end chunk.");
        return false;
    }
    int64_t found = -1;
    if (windowLen >= kEndRecordSize) {
        // Scanning backwards from the last place a whole record fits takes the signature nearest
        // the end.
        for (int64_t i = int64_t(windowLen) - kEndRecordSize; i >= 0; --i) {
            if (le32(w + i) == kEndRecordSig) {
                found = i;
                break;
            }
        }
    }
    if (found < 0) {
        log.logError("Failed to find end-of-central-directory-record.");
        return false;
    }
    const int64_t e = windowPos + found;
    end.endRecordPos = e;
    unsigned char rec[kEndRecordSize];
    std::copy(w + found, w + found + kEndRecordSize, rec);
    unsigned char z64[kZip64EndRecordSize] = {};
    bool haveZ64 = false;
    // A ZIP64 locator, when present, is the 20 bytes right before the end record. The test e > 40
    // only looks for one when more than 40 bytes precede the end record.
    if (e > 40) {
        const unsigned char *loc = data.getBytesAt(e - 20, 20, log);
        if (loc == nullptr) {
            log.logError("Failed to check for Zip64 end-of-central-dir-locator.");
            return false;
        }
        if (le32(loc) == kZip64LocatorSig) {
            log.logInfo("Found Zip64 end-of-central-dir-locator.");
            LogNull quiet;
            auto recordAt = [&](int64_t pos) -> const unsigned char * {
                const unsigned char *r = pos >= 0 ? data.getBytesAt(pos, kZip64EndRecordSize, quiet) : nullptr;
                return r != nullptr && le32(r) == kZip64EndRecordSig ? r : nullptr;
            };
            // The locator's 8-byte field at offset 8 gives the ZIP64 record's position.
            int64_t recPos = int64_t(le64(loc + 8));
            const unsigned char *r = recordAt(recPos);
            if (r == nullptr) {
                // Data in front of the archive moves the record from where the locator says;
                // it then lies right before the locator.
                recPos = e - 20 - int64_t(kZip64EndRecordSize);
                r = recordAt(recPos);
            }
            if (r != nullptr) {
                log.logInfo("Found Zip64 end-of-central-dir-record.");
                end.zip64LocatorPos = e - 20;
                end.wasZip64 = true;
                end.zip64RecordPos = recPos;
                std::copy(r, r + kZip64EndRecordSize, z64);
                haveZ64 = true;
            } else {
                // Bytes that only look like a locator: the plain end record holds.
                log.logInfo("No Zip64 end-of-central-dir-record; using the end-of-central-dir-record.");
            }
        }
    }
    // The 16-bit count of entries on this disk is used. The ZIP64 count replaces it only when the
    // 16-bit count is 0xFFFF and a ZIP64 record was found.
    const uint16_t onDisk = le16(rec + 8), total = le16(rec + 10);
    if (haveZ64 && onDisk == kMax16) {
        end.entryCount = le64(z64 + 32);
        log.logDataInt64("numCentralDirEntries64", int64_t(end.entryCount));
    } else {
        end.entryCount = onDisk;
        log.logDataInt("numCentralDirEntries", onDisk);
        // When the count on this disk is zero but the total count is not, the total is used.
        if (onDisk == 0 && total != 0) {
            end.entryCount = total;
            log.logDataInt("numTotal", total);
        }
    }
    const uint32_t cdSize = le32(rec + 12), cdOffset = le32(rec + 16);
    // The size and offset likewise take their ZIP64 values only when their 32-bit fields are
    // 0xFFFFFFFF and a ZIP64 record was found.
    if (haveZ64 && cdSize == kMax32) {
        end.centralDirSize = le64(z64 + 40);
        log.logDataInt64("szCentralDir64", int64_t(end.centralDirSize));
    } else {
        end.centralDirSize = cdSize;
        log.logDataInt64("szCentralDir", cdSize);
    }
    if (haveZ64 && cdOffset == kMax32) {
        end.centralDirOffset = le64(z64 + 48);
        log.logDataInt64("posCentralDir64", int64_t(end.centralDirOffset));
    } else {
        end.centralDirOffset = cdOffset;
        log.logDataInt64("posCentralDir", cdOffset);
    }
    const uint16_t commentLen = le16(rec + 20);
    end.comment.clear();
    if (commentLen != 0) {
        log.logDataInt("commentLen", commentLen);
        // The comment follows the 22-byte record and must be readable in full, or the whole read
        // fails.
        const unsigned char *c = data.getBytesAt(e + kEndRecordSize, commentLen, log);
        if (c == nullptr) {
            log.logError("Failed to read the zip file comment.");
            return false;
        }
        end.comment.assign(reinterpret_cast<const char *>(c), commentLen);
        log.logData("comment", end.comment.c_str());
    }
    return true;
}

bool openFromMemData(ZipSystem &system, uint32_t ownerId, MemoryData &data, ZipEndState &end,
                     ProgressMonitor *monitor, LogBase &log)
{
    (void)monitor;
    CritSecExitor lock(system);
    LogContextExitor ctx(log, "openFromMemData");
    if (!readEndOfCentralDir(data, end, log)) {
        log.logError("Failed to get central dir locations.");
        return false;
    }
    const int64_t size = data.getSize();
    // The directory must end where the ZIP64 record starts when there is one, and otherwise where
    // the end record starts.
    const int64_t cdEnd = end.zip64RecordPos > 0 ? end.zip64RecordPos : end.endRecordPos;
    // The offset and size may be anything up to 2^64 - 1: they are compared with the room they
    // must fit in, never added.
    const uint64_t room = uint64_t(cdEnd);
    // Data in front of the archive (a self-extractor stub, padding) moves every record by its
    // length while the offsets stay as written: the directory then ends where the end records
    // begin, and that distance is added to every offset.
    int64_t prefix = 0;
    // Example: the stated offset is 1000, the size 200, and the end records start at 1700. If no
    // header is at 1000 but one is at 1500, the prefix is 500 and the offset becomes 1500.
    if (end.centralDirSize > 0 && end.centralDirOffset <= room && end.centralDirSize < room - end.centralDirOffset) {
        LogNull quiet;
        const int64_t stated = int64_t(end.centralDirOffset);
        const int64_t moved = cdEnd - int64_t(end.centralDirSize);
        // Each read may reuse the buffer of the one before: compare before reading again.
        auto centralAt = [&](int64_t pos) {
            const unsigned char *h = data.getBytesAt(pos, 4, quiet);
            return h != nullptr && le32(h) == kCentralHeaderSig;
        };
        if (!centralAt(stated) && centralAt(moved)) {
            prefix = moved - stated;
            end.centralDirOffset = uint64_t(moved);
            end.bytesBefore = prefix;
            log.logDataInt64("bytesBeforeArchive", prefix);
        }
    }
    // The central directory lies inside the archive and its count fits in it; a forged count
    // must not make the walk run on.
    if (end.centralDirOffset > room || end.centralDirSize > room - end.centralDirOffset ||
        end.entryCount > (room - end.centralDirOffset) / kCentralHeaderSize) {
        log.logError("The central directory does not fit in the archive.");
        log.logDataInt64("posCentralDir", int64_t(end.centralDirOffset));
        log.logDataInt64("szCentralDir", int64_t(end.centralDirSize));
        log.logDataInt64("numEntries", int64_t(end.entryCount));
        log.logDataInt64("archiveSize", size);
        return false;
    }
    auto reportEntriesDisagree = [&log](uint64_t lfhOffset, uint64_t nextRecord) {
        log.logError("Entries of the archive overlap or run into the central directory.");
        log.logDataInt64("lfhOffset", int64_t(lfhOffset));
        log.logDataInt64("nextRecord", int64_t(nextRecord));
    };
    const bool verbose = log.isVerbose();
    std::vector<ZipEntryMapped *> added;
    added.reserve(size_t(end.entryCount));
    int64_t p = int64_t(end.centralDirOffset);
    for (uint64_t i = 0; i < end.entryCount; ++i) {
        const unsigned char *h = data.getBytesAt(p, kCentralHeaderSize, log);
        if (h == nullptr || le32(h) != kCentralHeaderSig) {
            if (h == nullptr)
                log.logError("Failed to access Nth central directory header.");
            else
                log.logInfo("Did not find central file header signature.");
            log.logDataInt64("index", int64_t(i));
            log.logDataInt64("filePos", p);
            return false;
        }
        // The next header's position is computed now, from this header's name, extra and comment
        // lengths, while h still points at this header.
        const int64_t next = p + kCentralHeaderSize + le16(h + 28) + le16(h + 30) + le16(h + 32);
        ZipEntryMapped *e = ZipEntryMapped::createForSystem(&system, ownerId, p);
        if (e == nullptr || !system.appendEntry(e)) {
            log.logError("Failed to insert zip entry.");
            return false;
        }
        added.push_back(e);
        if (verbose) {
            LogContextExitor pre(log, "preLoadEntryInfo");
            log.logDataInt64("index", int64_t(i));
        }
        if (!e->ensureCentralDirInfo(log)) {
            log.logDataInt64("index", int64_t(i));
            return false;
        }
        // The prefix is added to the offset after the central record has loaded it.
        if (prefix != 0) {
            uint64_t &offset = e->info()->localHeaderOffset;
            // Past the largest offset there is no room for the data in front: the sum would wrap
            // to a small offset that seems to fit.
            if (offset > UINT64_MAX - uint64_t(prefix)) {
                reportEntriesDisagree(offset, end.centralDirOffset);
                return false;
            }
            offset += uint64_t(prefix);
        }
        p = next;
        // A header whose lengths carry the walk past cdEnd stops the open.
        if (p > cdEnd) {
            log.logError("The central directory runs past its end.");
            log.logDataInt64("index", int64_t(i));
            return false;
        }
    }
    // Every entry starts at its own local header, before the central directory, and its data
    // ends before the next record starts.
    std::vector<std::pair<uint64_t, ZipEntryMapped *>> byOffset;
    byOffset.reserve(added.size());
    for (ZipEntryMapped *e : added)
        byOffset.emplace_back(e->info()->localHeaderOffset, e);
    // After sorting, each entry is bounded by the next entry's offset, and the last entry by the
    // central directory's offset.
    std::sort(byOffset.begin(), byOffset.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < byOffset.size(); ++i) {
        const uint64_t start = byOffset[i].first;
        const uint64_t limit = i + 1 < byOffset.size() ? byOffset[i + 1].first : end.centralDirOffset;
        ZipEntryInfo *info = byOffset[i].second->info();
        // Equal offsets give start >= limit and are refused. So is a gap too small for the 30-byte
        // header plus the compressed size. The local name and extra lengths are checked later, by
        // loadLocalFileHeader against dataLimit.
        if (start >= limit || limit - start < kLocalHeaderSize ||
            info->compressedSize > limit - start - kLocalHeaderSize) {
            reportEntriesDisagree(start, limit);
            return false;
        }
        // loadLocalFileHeader bounds the entry's data by this value.
        info->dataLimit = int64_t(limit);
    }
    // detectEncryption runs only after every entry has passed these checks.
    system.detectEncryption(log);
    return true;
}

} // namespace vorlane
