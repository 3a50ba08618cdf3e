/*
 * Reads and writes a simple archive: two start words, a zero word, an encryption flag, a
 * key-length code, and name/value arguments, followed, when encrypted, by a sealed "abcd" block
 * for testing a password. Each entry is an entry marker and a type byte; files and directories add
 * a name, an 8-byte local FILETIME and attributes, and files add chunks, each a 32-bit length word
 * whose top bit marks stored data, ended by a zero word. Names and chunks are each encrypted as a
 * separate AES unit. Readers call findArchiveStart, readHeader, readArgs, checkPassword when
 * encrypted, then extractSaToFile until finished; writers call writeArchiveStart, the add methods
 * and writeEndOfArchive.
 */
#include "lib/archive/SimpleArchive.h"

#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/core/XString.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/Md5.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Deflate.h"
#include "lib/runtime/FileDataSource.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/runtime/VorlaneHandle.h"

#include <cstring>
#include <new>

namespace vorlane {

using namespace FileSys;

namespace {

// The archive-start words are assembled at run time, so that the extractor stub, which holds
// the same code, never contains them and the scan cannot stop inside it.
constexpr uint32_t kStartWord1 = 0x2C59D1A6, kStartKey1 = 0x6A1C33E5;
constexpr uint32_t kStartWord2 = 0x91B04E7D, kStartKey2 = 0x3FE81C42;
uint32_t startMarker1() { return kStartWord1 ^ kStartKey1; }
uint32_t startMarker2() { return kStartWord2 ^ kStartKey2; }

// This is the top bit of a chunk's length word, set when the chunk is stored rather than deflated;
// the low 31 bits hold the byte count.
constexpr uint32_t kStoredBit = 0x80000000u;
// FILETIME values from here up are not times (the system refuses to convert them).
constexpr uint64_t kMaxFileTime = 0x8000000000000000ull;
// When compressing, the first four chunks read at most 90000 bytes each and later ones 1048576.
constexpr uint32_t kFirstChunkLimit = 90000;
constexpr uint32_t kChunkLimit = 1048576;
constexpr uint32_t kNormalAttributes = 0x20;
constexpr uint32_t kHiddenAttribute = 0x2;
// Entry type bytes; type 0 ends the archive.
constexpr uint8_t kTypeEnd = 0, kTypeDirectory = 1, kTypeFile = 2;

// Decodes little-endian; the top byte is widened to uint32 before its shift, so it never shifts
// into the sign bit of an int.
uint32_t readLe32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t readLe16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint64_t nowLocalFileTime()
{
    UnixTime64 now;
    now.setCurrentTime();
    return localFileTimeOf(now);
}

// Lowercases a copy first, so ".ZIP" matches ".zip".
bool endsWithLower(const char *utf8, const char *suffix)
{
    StringBuffer sb;
    sb.append(utf8);
    sb.toLowerCase();
    return sb.endsWith(suffix);
}

// Names ending in these extensions are stored without deflate; every other name is compressed.
bool compressByName(const char *utf8)
{
    for (const char *ext : {".zip", ".gz", ".gif", ".jpg"})
        if (endsWithLower(utf8, ext))
            return false;
    return true;
}

// A name must stay below the directory it is extracted into.
bool isSafeRelativeName(const char *name)
{
    if (name == nullptr || *name == '\0' || isAbsolutePath(name))
        return false;
    const char *p = name;
    while (*p != '\0') {
        const char *end = p;
        while (*end != '\0' && *end != '/' && *end != '\\')
            ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        // Steps over the separator, or stays on the terminator so the loop ends.
        p = *end != '\0' ? end + 1 : end;
    }
    return true;
}

// A file being written by the extractor; removed unless finished.
class PartialFile {
public:
    explicit PartialFile(const XString &path) { m_path.copyFromXs(path); }
    ~PartialFile()
    {
        // Deletion runs only when the handle was opened and keep was not called, so a failed open
        // leaves nothing to remove; errors from the delete go to a discarding log.
        if (!m_keep && m_handle.isOpen()) {
            m_handle.closeHandle();
            LogNull quiet;
            deleteFileXs(m_path, quiet);
        }
    }
    VorlaneHandle &handle() { return m_handle; }
    void keep() { m_keep = true; }

private:
    XString m_path;
    VorlaneHandle m_handle;
    bool m_keep = false;
};

} // namespace

namespace {

// The local zone's offset at a FILETIME read as local wall-clock time or as UTC.
int64_t zoneOffsetUnits(uint64_t fileTime, bool isLocal)
{
    // Converts the FILETIME to calendar fields, marks them local or UTC, and asks for the zone
    // offset in effect there, scaled from seconds to FILETIME units.
    UnixTime64 t;
    t.fromFileTime(fileTime);
    VorlaneSysTime st;
    t.toVorlaneSysTime(st);
    st.m_isLocal = isLocal ? 1 : 0;
    return int64_t(st.getUtcOffsetSeconds()) * kFileTimeUnitsPerSecond;
}

} // namespace

uint64_t localFileTimeToUtc(uint64_t localFileTime)
{
    if (localFileTime >= kMaxFileTime)
        return localFileTime;
    // The offset in effect at the local time is subtracted; with an offset of +3600 s, local 13:00
    // becomes 12:00 UTC.
    return localFileTime - static_cast<uint64_t>(zoneOffsetUnits(localFileTime, true));
}

uint64_t utcFileTimeToLocal(uint64_t utcFileTime)
{
    if (utcFileTime >= kMaxFileTime)
        return utcFileTime;
    // This is the inverse: the offset in effect at the UTC instant is added.
    return utcFileTime + static_cast<uint64_t>(zoneOffsetUnits(utcFileTime, false));
}

uint64_t localFileTimeOf(const UnixTime64 &instant)
{
    // Rebuilds the 64-bit FILETIME from its two 32-bit halves before converting it to local time.
    return utcFileTimeToLocal(uint64_t(instant.fileTimeHigh()) << 32 | instant.fileTimeLow());
}

// The chunk buffer is allocated without throwing and may be null; extraction then fails at the
// first chunk, and addFileData writes entries without data.
SimpleArchive::SimpleArchive() : m_chunk(new (std::nothrow) unsigned char[kChunkBufferSize])
{
    m_password.setSecure(true);
    m_settings.m_cipherMode = kModeCbc;
}

SimpleArchive::~SimpleArchive() { m_password.secureClear(); }

void SimpleArchive::setPassword(XString &password)
{
    m_password.secureClear();
    // Only the ANSI form of the password is kept; it feeds the MD5 key derivation.
    m_password.append(password.getAnsi());
}

void SimpleArchive::setEncryption(bool on, uint32_t keyBits)
{
    m_encrypted = on;
    // Any length other than 192 or 256 falls back to 128.
    m_keyLength = keyBits == 192 || keyBits == 256 ? keyBits : 128;
}

bool SimpleArchive::getArg(const char *name, StringBuffer &value) const
{
    // Cleared first, so a missing name leaves value empty.
    value.clear();
    return m_args.hashLookupString(name, value);
}

void SimpleArchive::deriveKey(DataBuffer &key) const
{
    key.clear();
    key.setSecure(true);
    unsigned char digest[16];
    // The first 16 key bytes are the MD5 of the password; longer keys append the MD5 of the
    // password followed by "2", cut to 8 bytes for 192 bits (a 24-byte key) or kept whole for 256
    // (32 bytes).
    _voMd5::digestOf(m_password.getString(), m_password.getSize(), digest);
    key.append(digest, 16);
    if (m_keyLength > 128) {
        StringBuffer p2;
        p2.setSecure(true);
        p2.append(m_password.getString());
        p2.append("2");
        _voMd5::digestOf(p2.getString(), p2.getSize(), digest);
        key.append(digest, m_keyLength == 192 ? 8 : 16);
        p2.secureClear();
    }
    std::memset(digest, 0, sizeof digest);
}

bool SimpleArchive::prepareCipher(LogBase &log)
{
    // The AES object is created once and reused; the settings are rebuilt on every call.
    if (!m_aes)
        m_aes.reset(_voCrypt::createNewCrypt(kCryptAes));
    if (!m_aes) {
        log.logError("Failed to create the AES cipher.");
        return false;
    }
    m_settings.m_cipherMode = kModeCbc;
    m_settings.m_paddingScheme = 0; // PKCS#7
    m_settings.m_keyLength = static_cast<int32_t>(m_keyLength);
    const unsigned char zeroIv[16] = {};
    // Each call sets the same IV and key, so every unit is encrypted on its own, and any unit
    // decrypts without the ones before it.
    m_settings.setIvBytes(zeroIv, 16);
    DataBuffer key;
    deriveKey(key);
    m_settings.setKeyBytes(key.getData(), key.getSize());
    key.secureClear();
    return true;
}

bool SimpleArchive::encryptUnit(const unsigned char *bytes, uint32_t n, DataBuffer &out, LogBase &log)
{
    if (!prepareCipher(log))
        return false;
    // Copies the bytes into a buffer and encrypts them as one padded unit; the output size is the
    // sealed size that writers store as the length.
    DataBuffer in;
    in.append(bytes, n);
    return m_aes->encryptAll(m_settings, in, out, log);
}

bool SimpleArchive::decryptUnit(const unsigned char *bytes, uint32_t n, DataBuffer &out, LogBase &log)
{
    if (!prepareCipher(log))
        return false;
    DataBuffer in;
    in.append(bytes, n);
    return m_aes->decryptAll(m_settings, in, out, log);
}

// ---- reading ----

bool SimpleArchive::readExact(unsigned char *bytes, uint32_t n, ProgressMonitor *monitor, LogBase &log)
{
    if (m_source == nullptr)
        return false;
    _voIoParams io(monitor);
    uint32_t got = 0;
    while (got < n) {
        uint32_t count = 0;
        bool end = false;
        if (!m_source->readSource(bytes + got, n - got, count, end, io, 0, log))
            return false;
        got += count;
        // A read that returns nothing, as at end of stream, counts as failure, so a short stream
        // never yields a partial result.
        if (count == 0)
            return false;
    }
    return true;
}

bool SimpleArchive::findArchiveStart(ProgressMonitor *monitor, LogBase &log)
{
    if (m_source == nullptr)
        return false;
    for (;;) {
        // Scans forward past the next occurrence of the first start word; the match counts only if
        // the second word follows it.
        if (!m_source->seekPastMarker32(startMarker1(), log))
            return false;
        unsigned char next[4];
        if (!readExact(next, 4, monitor, log))
            return false;
        if (readLe32(next) == startMarker2())
            return true;
        // The four bytes may hold the start of the next first word.
        m_source->seekRelative(-4, log);
    }
}

bool SimpleArchive::readHeader(StringBuffer &errorText, LogBase &log, ProgressMonitor *monitor)
{
    if (m_source == nullptr) {
        errorText.setString("No source");
        return false;
    }
    // findArchiveStart has consumed both start words, so these six bytes are the zero word, the
    // encryption flag and the key-length code.
    unsigned char header[6];
    if (!readExact(header, 6, monitor, log)) {
        errorText.setString("Failed to get 1st 6 bytes.");
        return false;
    }
    m_encrypted = header[4] != 0;
    // Code 0 means 128 bits, 1 means 192, and any other value means 256.
    m_keyLength = header[5] == 0 ? 128 : header[5] == 1 ? 192 : 256;
    if (log.isVerbose()) {
        log.logDataInt("aes", m_encrypted ? 1 : 0);
        if (m_encrypted)
            log.logDataUInt32("keyLength", m_keyLength);
    }
    return true;
}

bool SimpleArchive::readArgs(LogBase &log, ProgressMonitor *monitor)
{
    if (m_source == nullptr) {
        log.logError("no source");
        return false;
    }
    // At most kMaxArgs pairs are read; a zero name length ends the list earlier, and a writer that
    // fills every slot leaves out that terminator.
    for (uint32_t i = 0; i < kMaxArgs; ++i) {
        unsigned char len[2];
        if (!readExact(len, 2, monitor, log)) {
            log.logError("Failed to read arg name len");
            return false;
        }
        const uint16_t nameLength = readLe16(len);
        if (nameLength == 0)
            break;
        StringBuffer name, value;
        DataBuffer bytes;
        // One buffer is reused for the name and the value; only the requested byte counts are
        // copied out of it.
        if (!bytes.ensureCapacity(nameLength) || !readExact(bytes.getData(), nameLength, monitor, log)) {
            log.logError("Failed to read arg name");
            return false;
        }
        name.appendN(reinterpret_cast<const char *>(bytes.getData()), nameLength);
        if (!readExact(len, 2, monitor, log)) {
            log.logError("Failed to read arg value len");
            return false;
        }
        const uint16_t valueLength = readLe16(len);
        if (valueLength != 0) {
            if (!bytes.ensureCapacity(valueLength) || !readExact(bytes.getData(), valueLength, monitor, log)) {
                log.logError("Failed to read arg value");
                return false;
            }
            value.appendN(reinterpret_cast<const char *>(bytes.getData()), valueLength);
        }
        if (log.isVerbose())
            log.logData(name.getString(), value.getString());
        // Deleting first means a repeated name keeps its last value.
        m_args.hashDelete(name.getString());
        m_args.hashInsertString(name.getString(), value.getString());
    }
    return true;
}

bool SimpleArchive::checkPassword(LogBase &log, DataBuffer &cachedBlock)
{
    // An unencrypted archive has no check block, so this returns false.
    if (!m_encrypted)
        return false;
    // The check block is read from the stream only on the first call; later calls, such as retries
    // with other passwords, reuse cachedBlock because the stream has already moved past it.
    if (cachedBlock.getSize() == 0) {
        unsigned char n = 0;
        if (!readExact(&n, 1, nullptr, log))
            return false;
        DataBuffer block;
        if (n != 0 && (!block.ensureCapacity(n) || !readExact(block.getData(), n, nullptr, log)))
            return false;
        if (n != 0) {
            block.addToSize(n);
        }
        cachedBlock.appendDb(block);
    }
    DataBuffer plain;
    LogNull quiet; // a wrong password is an answer here, not an error
    if (!decryptUnit(cachedBlock.getData(), cachedBlock.getSize(), plain, quiet))
        return false;
    // Compares the decrypted bytes with the four bytes "abcd" that writeArchiveStart sealed.
    return plain.equalsBytes("abcd", 4);
}

// Extracts one entry per call. It returns true with finished still set at the end entry, true with
// finished cleared after a directory or file, and false on any error; dirCreated, skipped and path
// report what the entry was.
bool extractSaToFile(SimpleArchive &archive, const XString *baseDir, bool &finished, StringBuffer &path,
                     bool &dirCreated, bool &skipped, ProgressMonitor *monitor, LogBase &log)
{
    finished = true;
    dirCreated = false;
    skipped = false;
    path.clear();

    unsigned char word[8];
    if (!archive.readExact(word, 4, monitor, log)) {
        log.logError("Failed to find file marker");
        if (archive.source() == nullptr || archive.source()->atEnd())
            log.logError("End of stream.");
        return false;
    }
    // Each entry must open with the entry marker; anything else means the stream is out of step.
    if (readLe32(word) != kSimpleArchiveEntryMarker) {
        log.logError("File marker is invalid.");
        log.logDataHexInt("marker", readLe32(word));
        return false;
    }
    unsigned char type = 0;
    if (!archive.readExact(&type, 1, monitor, log)) {
        log.logError("Failed to get entry type.");
        return false;
    }
    if (type == kTypeEnd) {
        log.logInfo("Found end of archive.");
        return true;
    }
    if (!archive.readExact(word, 2, monitor, log)) {
        log.logError("Failed to get filename length");
        return false;
    }
    const uint16_t nameLength = readLe16(word);
    DataBuffer nameBytes;
    // Capacity is reserved for at least one byte, even for an empty name.
    if (!nameBytes.ensureCapacity(nameLength + 1u) ||
        (nameLength != 0 && !archive.readExact(nameBytes.getData(), nameLength, monitor, log))) {
        log.logError("Failed to get filename");
        return false;
    }
    nameBytes.addToSize(nameLength);
    // When encrypted, the whole stored name is one AES unit, and its 16-bit length counts the
    // sealed bytes.
    if (archive.isEncrypted()) {
        DataBuffer plain;
        if (!archive.decryptUnit(nameBytes.getData(), nameBytes.getSize(), plain, log)) {
            log.logError("Failed to get filename");
            return false;
        }
        nameBytes.clear();
        nameBytes.appendDb(plain);
    }
    XString name;
    name.setFromUtf8N(reinterpret_cast<const char *>(nameBytes.getData()), nameBytes.getSize());
    // The check runs before any path is built, so a rejected name creates nothing on disk.
    if (!isSafeRelativeName(name.getUtf8())) {
        log.logError("Entry name leaves the target directory.");
        log.logDataXs("filename", name);
        return false;
    }
    XString fullPath;
    if (baseDir != nullptr)
        combineDirAndPath(*baseDir, name, fullPath);
    else
        fullPath.copyFromXs(name);

    if (!archive.readExact(word, 8, monitor, log)) {
        log.logError("Failed to get filetime");
        return false;
    }
    // The 8-byte time is little-endian local time; it is converted to UTC before it is applied to
    // the file.
    const uint64_t localTime = uint64_t(readLe32(word)) | uint64_t(readLe32(word + 4)) << 32;
    // A value that is no time leaves the file's times as they fall.
    const bool hasTime = localTime < kMaxFileTime;
    UnixTime64 entryTime;
    if (hasTime)
        entryTime.fromFileTime(localFileTimeToUtc(localTime));
    if (!archive.readExact(word, 4, monitor, log)) {
        log.logError("Failed to get file attributes");
        return false;
    }
    const uint32_t attributes = readLe32(word);

    // A directory entry has no chunks; the next entry follows directly.
    if (type == kTypeDirectory) {
        dirCreated = true;
        if (!ensureDir(fullPath.getUtf8(), nullptr, log)) {
            log.logError("Failed to ensure directory exists.");
            return false;
        }
        path.append(fullPath.getUtf8());
        if (hasTime)
            setFileTimeByPath(fullPath, entryTime, log);
        finished = false;
        return true;
    }

    XString dirPart;
    if (!ensureFile(fullPath.getUtf8(), dirPart, log)) {
        log.logError("Failed to ensure file can be created.");
        log.logDataXs("filename", fullPath);
        return false;
    }
    path.append(fullPath.getUtf8());
    // From here on, an early return deletes the partly written file through PartialFile's
    // destructor.
    PartialFile file(fullPath);
    int32_t kind = 0;
    // Entries with the hidden bit are created through the exclusive hidden call; others are opened
    // with a plain create for writing.
    const bool opened = (attributes & kHiddenAttribute) != 0 ? createHiddenExclusive(file.handle(), fullPath, kind, &log)
                                                             : createForWrite(file.handle(), fullPath, kind, &log);
    if (!opened) {
        // A Thumbs.db that cannot be opened is skipped rather than failing; its chunks are still
        // read and discarded below, so the stream stays aligned with the next entry.
        if (!path.endsWith("Thumbs.db")) {
            log.logError("Failed to open file.");
            return false;
        }
        skipped = true;
    }
    unsigned char *chunk = archive.m_chunk.get();
    for (;;) {
        uint32_t count = 0;
        bool end = false;
        _voIoParams io(monitor);
        // The first read of the length word goes straight to the source, so a zero-byte read fails
        // at once; readExact then fetches whatever part of the four bytes is still missing.
        if (archive.source() == nullptr || !archive.source()->readSource(word, 4, count, end, io, 0, log) ||
            count == 0) {
            log.logError("Failed to read compressed size.");
            return false;
        }
        if (count < 4 && !archive.readExact(word + count, 4 - count, monitor, log)) {
            log.logError("Failed to read compressed size.");
            return false;
        }
        const uint32_t lengthWord = readLe32(word);
        if (lengthWord == 0)
            break;
        // For example, a length word of 0x80000010 is a 16-byte stored chunk, while 0x00000010 is
        // 16 bytes of deflated data.
        const bool stored = (lengthWord & kStoredBit) != 0;
        const uint32_t n = lengthWord & ~kStoredBit;
        // n must be below the chunk buffer's size before anything is read into it.
        if (n >= SimpleArchive::kChunkBufferSize) {
            log.logError("Too much data.");
            return false;
        }
        if (chunk == nullptr) {
            log.logError("Internal memory error.");
            return false;
        }
        if (!archive.readExact(chunk, n, monitor, log)) {
            log.logError("Failed to read compressed data.");
            return false;
        }
        // Each chunk is decrypted on its own, then inflated unless its stored bit was set.
        DataBuffer unit;
        if (archive.isEncrypted()) {
            if (!archive.decryptUnit(chunk, n, unit, log)) {
                log.logError("Failed to decrypt.");
                return false;
            }
        } else {
            unit.append(chunk, n);
        }
        DataBuffer data;
        if (!stored) {
            if (!inflateDataBuffer(false, unit, data, false, nullptr, log)) {
                log.logError("Failed to inflate.");
                return false;
            }
        } else {
            data.takeDb(unit);
        }
        // Empty chunks and skipped files write nothing.
        if (!skipped && data.getSize() != 0 && !file.handle().writeBytes(data.getData(), data.getSize(), nullptr, log)) {
            log.logError("Failed to write output file.");
            return false;
        }
    }
    if (!skipped) {
        // Times are set before closing; attributes are applied by path after the close, and only
        // when they differ from 0x20.
        if (hasTime)
            file.handle().setFileTime(entryTime, log);
        file.handle().closeHandle();
        file.keep();
        if (attributes != kNormalAttributes)
            setFileAttributesXs(fullPath, attributes);
    }
    finished = false;
    return true;
}

// ---- writing ----

bool SimpleArchive::write(const void *bytes, uint32_t n, LogBase &log)
{
    if (m_output == nullptr)
        return false;
    _voIoParams io(nullptr);
    // A zero-length write succeeds without touching the output; with no output at all, every write
    // fails.
    return n == 0 || m_output->writeRaw(static_cast<const unsigned char *>(bytes), n, io, log);
}

bool SimpleArchive::writeArchiveStart(const std::vector<std::pair<std::string, std::string>> &args, LogBase &log)
{
    if (m_output == nullptr)
        return false;
    DataBuffer head;
    // The start words are computed by the same XOR functions at write time, then followed by the
    // zero word that readHeader skips.
    head.appendUint32Le(startMarker1());
    head.appendUint32Le(startMarker2());
    head.appendUint32Le(0);
    head.appendByte(m_encrypted ? 1 : 0);
    // Key codes are 0 for 128 bits, 1 for 192 and 2 otherwise.
    head.appendByte(m_keyLength == 128 ? 0 : m_keyLength == 192 ? 1 : 2);
    uint32_t written = 0;
    for (const auto &[name, value] : args) {
        // Pairs with an empty name, or with a name or value longer than 65535 bytes, are dropped,
        // as are pairs beyond kMaxArgs.
        if (name.empty() || name.size() > 0xFFFF || value.size() > 0xFFFF || written == kMaxArgs)
            continue;
        head.appendUint16Le(static_cast<uint16_t>(name.size()));
        head.append(name.data(), static_cast<uint32_t>(name.size()));
        head.appendUint16Le(static_cast<uint16_t>(value.size()));
        head.append(value.data(), static_cast<uint32_t>(value.size()));
        ++written;
    }
    // The zero terminator is written only when fewer than kMaxArgs pairs went out, matching
    // readArgs, which stops at that count.
    if (written < kMaxArgs)
        head.appendUint16Le(0);
    if (m_encrypted) {
        DataBuffer check;
        // The check block is "abcd" sealed with the current key; its sealed size goes in one byte,
        // which checkPassword reads back before the block.
        if (!encryptUnit(reinterpret_cast<const unsigned char *>("abcd"), 4, check, log))
            return false;
        head.appendByte(static_cast<uint8_t>(check.getSize()));
        head.appendDb(check);
    }
    return write(head.getData(), head.getSize(), log);
}

bool SimpleArchive::writeNamePlain(XString &name, LogBase &log)
{
    // The length is the UTF-8 byte count, cast to 16 bits.
    const uint32_t n = name.sizeUtf8();
    DataBuffer b;
    b.appendUint16Le(static_cast<uint16_t>(n));
    b.append(name.getUtf8(), n);
    return write(b.getData(), b.getSize(), log);
}

bool SimpleArchive::writeName(XString &name, LogBase &log)
{
    if (!m_encrypted)
        return writeNamePlain(name, log);
    DataBuffer sealed;
    // Encrypted names store the sealed length, which extractSaToFile reads back before decrypting
    // the name as one unit.
    if (!encryptUnit(reinterpret_cast<const unsigned char *>(name.getUtf8()), name.sizeUtf8(), sealed, log))
        return false;
    DataBuffer b;
    b.appendUint16Le(static_cast<uint16_t>(sealed.getSize()));
    b.appendDb(sealed);
    return write(b.getData(), b.getSize(), log);
}

bool SimpleArchive::writeEntryHeader(uint8_t type, XString &name, uint64_t fileTime, uint32_t attributes,
                                     LogBase &log)
{
    DataBuffer b;
    b.appendUint32Le(kSimpleArchiveEntryMarker);
    b.appendByte(type);
    // Written in the order extractSaToFile reads it: marker and type, then the name, then the time
    // and attributes.
    if (!write(b.getData(), b.getSize(), log) || !writeName(name, log))
        return false;
    b.clear();
    b.appendUint64Le(fileTime);
    b.appendUint32Le(attributes);
    return write(b.getData(), b.getSize(), log);
}

bool SimpleArchive::writeChunk(const unsigned char *bytes, uint32_t n, bool stored, LogBase &log)
{
    DataBuffer unit;
    if (m_encrypted) {
        if (!encryptUnit(bytes, n, unit, log))
            return false;
    } else {
        unit.append(bytes, n);
    }
    DataBuffer b;
    // The length word counts the bytes actually written, after encryption, with the stored bit
    // ORed in.
    b.appendUint32Le(unit.getSize() | (stored ? kStoredBit : 0));
    return write(b.getData(), b.getSize(), log) && write(unit.getData(), unit.getSize(), log);
}

bool SimpleArchive::addFromSource(XString &name, _voDataSource &source, uint64_t fileTime, uint32_t attributes,
                                  ProgressMonitor *monitor, LogBase &log)
{
    // Compression is chosen from the entry name's extension.
    return addFileData(name, source, fileTime, attributes, compressByName(name.getUtf8()), monitor, log);
}

bool SimpleArchive::addFileData(XString &name, _voDataSource &source, uint64_t fileTime, uint32_t attributes,
                                bool compress, ProgressMonitor *monitor, LogBase &log)
{
    // The header is written first; the lambda then streams the data as chunks, and on success it
    // always ends with a zero length word.
    return m_output != nullptr && writeEntryHeader(kTypeFile, name, fileTime, attributes, log) && [&]() {
        const uint32_t zero = 0;
        if (!m_chunk)
            return write(&zero, 4, log); // no chunk buffer: an entry without data
        _voIoParams io(monitor);
        for (uint32_t chunkNo = 0;; ++chunkNo) {
            // Compressed entries start with four chunks of at most 90000 bytes and then move to
            // 1048576; stored entries use 1048576 throughout.
            const uint32_t limit = compress && chunkNo < 4 ? kFirstChunkLimit : kChunkLimit;
            uint32_t got = 0;
            bool end = false;
            // Fills the buffer until it reaches the limit, the source sets its end flag, or a read
            // returns nothing.
            while (got < limit && !end) {
                uint32_t count = 0;
                if (!source.readSource(m_chunk.get() + got, limit - got, count, end, io, 0, log))
                    return false;
                if (count == 0)
                    break;
                got += count;
            }
            if (got != 0) {
                // The monitor is told about each filled chunk; a true return aborts the entry.
                if (monitor != nullptr && monitor->consumeProgress(got, log)) {
                    log.logError("Aborted by application callback.");
                    return false;
                }
                bool stored = !compress;
                DataBuffer deflated;
                if (compress) {
                    DataBuffer in;
                    in.borrowData(m_chunk.get(), got);
                    if (!deflateDataBuffer(false, in, deflated, 6, nullptr, log))
                        return false;
                    // Deflate must save at least a tenth: with 90000 bytes in, 81000 or more out
                    // stores the raw chunk and turns compression off for the rest of the entry, so
                    // later chunks skip deflate and use the larger limit.
                    if (deflated.getSize() >= uint64_t(got) * 9 / 10) {
                        stored = true;
                        compress = false;
                    }
                }
                if (!(stored ? writeChunk(m_chunk.get(), got, true, log)
                             : writeChunk(deflated.getData(), deflated.getSize(), false, log)))
                    return false;
            }
            // A short chunk or the source's end flag finishes the entry; a full chunk loops, and
            // if the next read finds nothing, only the terminator follows.
            if (got < limit || end)
                return write(&zero, 4, log);
        }
    }();
}

bool SimpleArchive::addFromMemory(XString &name, const unsigned char *bytes, uint32_t length, uint64_t fileTime,
                                  uint32_t attributes, ProgressMonitor *monitor, LogBase &log)
{
    // Wraps the memory in a data source and goes through the name-based compression choice.
    _voMemoryDataSource source(bytes, length);
    return addFromSource(name, source, fileTime, attributes, monitor, log);
}

bool SimpleArchive::addMemoryFileNow(XString &name, const unsigned char *bytes, uint32_t length, LogBase &log)
{
    // Stamps the entry with the current local time and attributes 0x20.
    return addFromMemory(name, bytes, length, nowLocalFileTime(), kNormalAttributes, nullptr, log);
}

bool SimpleArchive::addDirectoryWithTime(XString &name, uint64_t fileTime, uint32_t attributes, LogBase &log)
{
    // Directories get only the entry header.
    return m_output != nullptr && writeEntryHeader(kTypeDirectory, name, fileTime, attributes, log);
}

bool SimpleArchive::addDirectoryNow(XString &name, LogBase &log)
{
    return addDirectoryWithTime(name, nowLocalFileTime(), 0x10, log);
}

bool SimpleArchive::addFromPath(XString &pathOnDisk, XString &nameInArchive, ProgressMonitor *monitor, LogBase &log)
{
    if (m_output == nullptr)
        return false;
    UnixTime64 modified;
    getFileLastModTime(pathOnDisk, modified, log);
    // The modification time read from disk is converted to the local FILETIME that the format
    // stores.
    const uint64_t fileTime = localFileTimeOf(modified);
    uint32_t attributes = 0, error = 0;
    GetAttributes(pathOnDisk, attributes, error, log);
    bool unable = false;
    // A directory on disk becomes a directory entry with no data.
    if (isDirectory(pathOnDisk, unable, log))
        return addDirectoryWithTime(nameInArchive, fileTime, attributes, log);
    _voFileDataSource source;
    if (!source.openDataSourceFile(pathOnDisk, log))
        return false;
    // Here the path on disk decides whether to compress.
    return addFileData(nameInArchive, source, fileTime, attributes, compressByName(pathOnDisk.getUtf8()), monitor,
                       log);
}

bool SimpleArchive::writeEndOfArchive(LogBase &log)
{
    DataBuffer b;
    // The end entry is just the marker and type 0; extractSaToFile returns true with finished
    // still set when it reads it.
    b.appendUint32Le(kSimpleArchiveEntryMarker);
    b.appendByte(kTypeEnd);
    return write(b.getData(), b.getSize(), log);
}

} // namespace vorlane
