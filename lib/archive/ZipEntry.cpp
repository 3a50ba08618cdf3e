/*
 * Implements the entry base that every entry kind shares: default answers for the virtual queries,
 * name handling and the shared writer of one new entry. writeLfhAndDataFromSource writes a local
 * header with placeholder CRC and sizes. It follows that with any ZIP64, Unicode-path and AES
 * extra fields, an encryption header and the compressed, possibly encrypted, data, then seeks back
 * to patch the header. The ZipWriteInfo record it fills is read by writeCentralDirEntry, which
 * resets it afterwards. Extraction helpers check that each destination stays under the target
 * folder and passes through no symbolic link before joining paths.
 */
#include "lib/archive/ZipEntry.h"

#include "lib/archive/PwdProtect.h"
#include "lib/archive/WinZipAes.h"
#include "lib/archive/ZipFormat.h"
#include "lib/archive/ZipMethods.h"
#include "lib/archive/ZipPaths.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/Crc32.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"

#include "platform/posix/System.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vorlane {

using namespace zipfmt;

namespace {

// Sizes from which a new entry reserves a ZIP64 field in its local header: compression or an
// encryption header can make the data a little larger than the source.
constexpr uint64_t kZip64Threshold = 0xFFFFFFFFull - 0x4000000ull;

// A case-insensitive suffix test against four extensions, lowering only ASCII A to Z. "NOTES.TXT"
// matches, and so does a bare ".txt", because the size test allows equality.
bool hasTextExtension(const std::string &name)
{
    std::string lower = name;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    for (const char *ext : {".txt", ".xml", ".html", ".htm"}) {
        const size_t n = std::char_traits<char>::length(ext);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0)
            return true;
    }
    return false;
}

} // namespace

// Builds into a local and swaps it in, so the result is correct even when out and name are the
// same string.
void zipCleanName(const std::string &name, std::string &out)
{
    std::string clean;
    for (char c : name) {
        if (c == '*' || c == '<' || c == '>' || c == '?' || c == '|')
            continue;
        clean += c == '\\' ? '/' : c;
    }
    out.swap(clean);
}

// Writes two characters per byte, high nibble first: the byte 0x3A gives "3A".
void zipHexOf(const std::string &bytes, std::string &out)
{
    static const char kHex[] = "0123456789ABCDEF";
    out.clear();
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
}

void ZipWriteInfo::reset()
{
    compressedSize = uncompressedSize = 0;
    localHeaderPos = 0;
    crc32 = 0;
    dosDate = dosTime = 0;
    methodWritten = actualMethod = flags = 0;
    // Returns to version 10, the lowest version the writer records (directories).
    versionNeeded = 10;
    encryption = keyLength = 0;
    hasZip64Extra = false;
    unicodePathExtra.clear();
}

// Tries three sources in turn, so the id ends up nonzero whenever any of them gives a nonzero
// value.
ZipEntryBase::ZipEntryBase(ZipSystem *system, uint32_t ownerId, uint8_t kind)
    : m_system(system), m_kind(kind), m_ownerId(ownerId)
{
    m_entryId = GlobalRandom::nextUniqueId();
    if (m_entryId == 0)
        m_entryId = GlobalRandom::nextUint32();
    if (m_entryId == 0)
        m_entryId = platform::tickCount32();
}

ZipEntryBase::~ZipEntryBase()
{
    m_system = nullptr;
    m_kind = kNull;
    m_entryValidity = 0;
}

void ZipEntryBase::setName(const char *utf8Name)
{
    // A null name becomes an empty one but still sets m_hasName, so an explicitly empty name
    // differs from having none.
    m_name = utf8Name != nullptr ? utf8Name : "";
    std::replace(m_name.begin(), m_name.end(), '\\', '/');
    m_hasName = true;
}

uint32_t ZipEntryBase::getCrc() { return 0; }
void ZipEntryBase::getFileName(std::string &out) { out.clear(); }
void ZipEntryBase::getFileNameHex(std::string &out) { out.clear(); }
uint64_t ZipEntryBase::getCompressedSize() { return 0; }
uint64_t ZipEntryBase::getUncompressedSize() { return 0; }
int32_t ZipEntryBase::getCompressionLevel() { return m_level; }
// Clamps into 0..9: a level of -3 is stored as 0 and a level of 12 as 9.
void ZipEntryBase::setCompressionLevel(int32_t level) { m_level = uint8_t(level < 0 ? 0 : level > 9 ? 9 : level); }
int32_t ZipEntryBase::getCompressionMethod() { return kMethodDeflate; }
void ZipEntryBase::setCompressionMethod(int32_t) {}
bool ZipEntryBase::isDirectory() { return m_kind == kDirectory; }
bool ZipEntryBase::hasAesExtra() { return false; }
int32_t ZipEntryBase::getAesKeyLength() { return 0; }
void ZipEntryBase::getFileTime(VorlaneSysTime &out) { out.setCurrentLocal(); }

void ZipEntryBase::getLastModified(VorlaneSysTime &out)
{
    // An explicitly set DOS time wins; otherwise getFileTime supplies the time, which in this base
    // class is the current local time.
    if (m_modTimeSet) {
        out.fromDosDateTime(m_dosDate, m_dosTime);
        out.fixInvalidFields();
        return;
    }
    getFileTime(out);
}

void ZipEntryBase::setLastModified(VorlaneSysTime &time)
{
    VorlaneSysTime t(time);
    t.toDosDateTime(true, m_dosDate, m_dosTime);
    m_modTimeSet = true;
}

void ZipEntryBase::getComment(std::string &out) { out = m_hasComment ? m_comment : std::string(); }

void ZipEntryBase::setComment(const char *text)
{
    m_comment = text != nullptr ? text : "";
    m_hasComment = true;
}

uint32_t ZipEntryBase::getExternalAttributes() { return 32; }
ZipWriteInfo *ZipEntryBase::getWriteInfo() { return nullptr; }
DataBuffer *ZipEntryBase::getContentBuffer() { return nullptr; }
bool ZipEntryBase::isPasswordProtected(LogBase &) { return false; }
bool ZipEntryBase::isAesEncrypted(LogBase &) { return false; }

bool ZipEntryBase::getNameForWriting(std::string &out, bool &isUtf8, bool &needsUnicodeExtra, LogBase &log)
{
    isUtf8 = false;
    needsUnicodeExtra = false;
    out.clear();
    if (m_system == nullptr)
        return false;
    std::string name;
    if (m_hasName)
        name = m_name;
    else
        getFileName(name);
    // An empty name is accepted only when it was set explicitly; a derived name that comes out
    // empty fails.
    if (name.empty() && !m_hasName)
        return false;
    // Code page 65001 is UTF-8, the source encoding of the conversions below, so the name goes out
    // unchanged and flagged as UTF-8.
    if (m_system->oemCodePage == 65001) {
        out = name;
        isUtf8 = true;
        return true;
    }
    // A name whose bytes are all below 0x80 is written unchanged and needs no Unicode field.
    needsUnicodeExtra = std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c >= 0x80; });
    if (!needsUnicodeExtra) {
        out = name;
        return true;
    }
    EncodingConvert conv;
    DataBuffer db;
    LogNull quiet;
    (void)log;
    conv.EncConvert(65001, m_system->oemCodePage, reinterpret_cast<const unsigned char *>(name.data()),
                    uint32_t(name.size()), db, quiet);
    DataBuffer back;
    // Converts back and compares, so a code page that substitutes characters is caught: the round
    // trip must give back the exact UTF-8 bytes.
    conv.EncConvert(m_system->oemCodePage, 65001, db.getData(), db.getSize(), back, quiet);
    if (db.getSize() == 0 || back.getSize() != name.size() || std::memcmp(back.getData(), name.data(), name.size()) != 0) {
        // The code page cannot hold the name: it is written in UTF-8 and flagged so, because
        // readers that skip the Unicode path field would otherwise see a different name.
        out = name;
        isUtf8 = true;
        needsUnicodeExtra = false;
        return true;
    }
    // The name fits the code page. The header holds the converted bytes, and needsUnicodeExtra
    // stays true so the caller also stores the UTF-8 form in an extra field.
    out.assign(reinterpret_cast<const char *>(db.getData()), db.getSize());
    return true;
}

bool ZipEntryBase::buildUnicodePathExtra(const std::string &nameAsWritten, DataBuffer &out)
{
    out.clear();
    std::string name;
    if (m_hasName)
        name = m_name;
    else
        getFileName(name);
    if (name.empty())
        return false;
    out.appendUint16Le(kExtraUnicodePath);
    // The data size counts the version byte, the 4-byte CRC and the UTF-8 name: a 6-byte name
    // gives 11.
    out.appendUint16Le(uint16_t(name.size() + 5));
    out.appendByte(1);
    // The CRC is of the name as the header holds it, so a reader can tell whether this Unicode
    // field still belongs to that header name.
    out.appendUint32Le(ZipCRC::bufferCrc32(nameAsWritten.data(), uint32_t(nameAsWritten.size())));
    out.append(name.data(), uint32_t(name.size()));
    return true;
}

bool ZipEntryBase::addToSimpleArchive(SimpleArchive &, ProgressMonitor *, LogBase &, bool) { return true; }

bool ZipEntryBase::simpleArchiveName(XString &out, LogBase &log)
{
    std::string name;
    getFileName(name); // UTF-8, backslashes already turned into slashes
    if (name.empty()) {
        log.logError("Zip entry has null filename.");
        return false;
    }
    out.setFromUtf8(name.c_str());
    return true;
}

bool ZipEntryBase::inflateToBaseDir(ZipExtractRun &, ProgressMonitor *, LogBase &, bool) { return false; }
bool ZipEntryBase::inflateToOutput(_voOutput &, ProgressMonitor *, LogBase &, bool) { return false; }

bool ZipEntryBase::writeLfhAndData(_voOutput &, ZipWriteOptions &, bool &fileNotFound, bool &accessDenied,
                                   ProgressMonitor *, LogBase &, bool)
{
    fileNotFound = false;
    accessDenied = false;
    return true;
}

bool ZipEntryBase::writeAesExtraField(_voOutput &output, int32_t keyLength, uint16_t actualMethod,
                                      uint64_t uncompressedSize, ProgressMonitor *monitor, LogBase &log)
{
    // The field takes 11 bytes: id, data size 7, vendor version 2, the two vendor letters, key
    // strength and the real method.
    unsigned char f[kAesExtraFieldSize];
    put16(f, kExtraWinZipAes);
    put16(f + 2, 7);
    put16(f + 4, 2);
    f[6] = 'A';
    f[7] = 'E';
    // Strength 3 for 256-bit keys, 2 for 192 and 1 for any other value, including 128.
    f[8] = keyLength == 256 ? 3 : keyLength == 192 ? 2 : 1;
    // An empty entry records 0 in place of its method.
    put16(f + 9, uncompressedSize == 0 ? 0 : actualMethod);
    return output.writeBytesPM(f, sizeof f, monitor, log);
}

bool ZipEntryBase::writeLfhAndDataFromSource(_voDataSource *source, uint64_t sourceSize, _voOutput &output,
                                             ZipWriteOptions &options, ProgressMonitor *monitor, LogBase &log,
                                             bool verbose)
{
    ZipSystem *sys = m_system;
    if (sys == nullptr)
        return false;
    std::string ownName;
    if (m_hasName)
        ownName = m_name;
    else
        getFileName(ownName);
    if (!m_hasName && ownName.empty()) {
        log.logError("Zip entry has null filename.");
        return false;
    }
    // Cleared now and set only on the two success paths. A failed entry is never marked included,
    // and a directory dropped under discardPaths returns true but stays unmarked.
    setIncluded(false);
    const bool isDir = isDirectory();
    int32_t kind = 0;
    if (isDir) {
        if (sys->discardPaths)
            return true;
    } else {
        // Only files take the archive's encryption setting; directories are written with kind 0.
        kind = sys->encryption;
    }
    if (kind >= 1 && kind <= 3) {
        log.logError("This encryption setting would store the data unencrypted; use 4 (WinZip AES) or 5 "
                     "(traditional).");
        log.logDataInt("encryption", kind);
        return false;
    }
    int32_t method = getCompressionMethod();
    int32_t level = m_level;
    // Empty, directory and sourceless entries are stored, since there is nothing to compress.
    if (sourceSize == 0 || isDir || source == nullptr)
        method = kMethodStored;
    if (verbose)
        log.logDataQpText("pathUtf8_qp", ownName.c_str());

    std::string name;
    bool isUtf8 = false, needsUnicode = false;
    if (!getNameForWriting(name, isUtf8, needsUnicode, log)) {
        log.logError("Zip entry has null filename.");
        return false;
    }
    if (!isDir) {
        // The dot must lie in the last path part and not end the name. "a.b/c" has its dot before
        // a slash, so it is not checked; "pic.jpg" checks "jpg".
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot + 1 < name.size() && name.find('/', dot) == std::string::npos &&
            sys->isNoCompressExtension(name.c_str() + dot + 1)) {
            level = 0;
            method = kMethodStored;
        }
    }
    if (method != kMethodStored && !zipCanCompressWith(method)) {
        log.logError("Invalid compression method.");
        log.logDataInt("compressionMethod", method);
        return false;
    }
    // Directory names always end in '/', in both this header and the central record.
    if (isDir && (name.empty() || name.back() != '/'))
        name += '/';
    // The local header keeps the name length in 16 bits.
    if (name.size() > 0xFFFF) {
        log.logError("The entry name is longer than a ZIP header can hold.");
        return false;
    }

    ZipWriteInfo *wi = getWriteInfo();
    if (wi == nullptr) {
        log.logError("Internal error: No ZipWriteInfo record.");
        return false;
    }
    wi->reset();
    // Built only when the header holds code-page bytes, with the CRC of those bytes.
    if (needsUnicode)
        buildUnicodePathExtra(name, wi->unicodePathExtra);
    // A source above 4,227,858,431 bytes (0xFFFFFFFF less 0x4000000) reserves ZIP64 in advance,
    // leaving 64 MiB for growth from compression or encryption.
    const bool zip64 = options.forceZip64 || sourceSize > kZip64Threshold;

    VorlaneSysTime t;
    uint16_t dosDate = 0, dosTime = 0;
    if (m_modTimeSet) {
        dosDate = m_dosDate;
        dosTime = m_dosTime;
    } else {
        getFileTime(t);
        t.toDosDateTime(true, dosDate, dosTime);
    }
    // Directories need version 10 and files 20; ZIP64 raises it to 45, and a method may raise it
    // further.
    uint16_t version = isDir ? 10 : 20;
    if (zip64)
        version = 45;
    if (method != kMethodStored)
        version = std::max(version, zipVersionNeededFor(method));
    uint16_t flags = 0;
    if (kind == 4 || kind == 5)
        flags |= kFlagEncrypted;
    if (isUtf8) {
        flags |= kFlagUtf8;
        if (verbose)
            log.logInfo("Filename and comment will be written in utf-8.");
    }
    // AES entries show the AES method in the header; the real method goes into the AES extra
    // field.
    const uint16_t methodWritten = kind == 4 ? kMethodAes : uint16_t(method);
    // The ZIP64 part is 20 bytes: a 4-byte header and two 8-byte sizes. This total must equal the
    // extra bytes written below.
    uint32_t extraLen = (kind == 4 ? kAesExtraFieldSize : 0) + (zip64 ? 20 : 0) + wi->unicodePathExtra.getSize();

    // Recorded before any byte is written, so the later rewrite and the central record can find
    // this header.
    wi->localHeaderPos = output.getPosition();
    wi->dosDate = dosDate;
    wi->dosTime = dosTime;
    wi->actualMethod = uint16_t(method);
    wi->methodWritten = methodWritten;
    wi->uncompressedSize = sourceSize;
    wi->versionNeeded = version;
    wi->flags = flags;
    wi->encryption = kind;
    wi->keyLength = sys->encryptKeyLength;
    wi->hasZip64Extra = zip64;

    // Fills the 30-byte local header. When either size reaches kMax32, both 32-bit size fields
    // hold kMax32 and the real sizes live in the ZIP64 field.
    auto headerBytes = [&](unsigned char *h, uint32_t crc, uint64_t comp, uint64_t uncomp) {
        put32(h, kLocalHeaderSig);
        put16(h + 4, wi->versionNeeded);
        put16(h + 6, flags);
        put16(h + 8, methodWritten);
        put16(h + 10, dosTime);
        put16(h + 12, dosDate);
        put32(h + 14, crc);
        const bool big = comp >= kMax32 || uncomp >= kMax32;
        put32(h + 18, big ? kMax32 : uint32_t(comp));
        put32(h + 22, big ? kMax32 : uint32_t(uncomp));
        put16(h + 26, uint16_t(name.size()));
        put16(h + 28, uint16_t(extraLen));
    };
    unsigned char h[kLocalHeaderSize];
    // First pass: the CRC and compressed size are 0 placeholders, patched after the data is
    // written.
    headerBytes(h, 0, 0, zip64 ? kMax32 : sourceSize);
    if (zip64)
        put32(h + 18, kMax32), put32(h + 22, kMax32);
    if (verbose)
        log.logInfo("Writing the local file header...");
    if (!output.writeBytesPM(h, sizeof h, monitor, log) ||
        !output.writeBytesPM(name.data(), uint32_t(name.size()), monitor, log))
        return false;
    int64_t zip64Pos = 0;
    if (zip64) {
        zip64Pos = output.getPosition();
        unsigned char z[20];
        put16(z, kExtraZip64);
        put16(z + 2, 16);
        put64(z + 4, sourceSize);
        // The compressed size is not known yet; this 0 is overwritten after the data.
        put64(z + 12, 0);
        if (!output.writeBytesPM(z, sizeof z, monitor, log))
            return false;
        if (verbose) {
            log.logInfo("Wrote Zip64 extra field.");
            log.logDataInt("zip64ExtraFieldLen", 20);
            log.logDataInt64("zip64ExtraFieldLoc", zip64Pos);
        }
    }
    if (wi->unicodePathExtra.getSize() > 0) {
        if (verbose)
            log.logInfo("Writing Info-ZIP Unicode Path Extra Field.");
        if (!output.writeDb(wi->unicodePathExtra, monitor, log))
            return false;
    }

    std::unique_ptr<WinZipAes> aes;
    std::unique_ptr<PwdProtect> pwd;
    if (kind == 4) {
        if (verbose) {
            log.logInfo("Writing WZ AES Extra Field.");
            log.logDataInt64("aesExtraFieldLoc", output.getPosition());
        }
        if (!writeAesExtraField(output, sys->encryptKeyLength, uint16_t(method), sourceSize, monitor, log))
            return false;
    }
    // Taken before any encryption header or AES salt, so the compressed size includes them and the
    // AES MAC.
    const int64_t dataStart = output.getPosition();
    if (isDir) {
        if (verbose)
            log.logInfo("This is a directory entry.");
        setIncluded(true);
        return true;
    }
    if (kind == 4) {
        aes.reset(WinZipAes::create());
        // Writes the salt and password check value before the data, as the AES stream needs them
        // first.
        if (!aes || !wzEncryptInit(*aes, sys->encryptPassword, sys->encryptKeyLength, output, monitor, log)) {
            log.logError("Failed to write WZ AES salt and pwd verification value.");
            return false;
        }
    } else if (kind == 5) {
        pwd.reset(PwdProtect::create());
        uint32_t crc = 0;
        int64_t counted = 0;
        // The traditional header needs the CRC before the data, so the source is read once for the
        // CRC, rewound and read again to compress.
        if (!pwd || source == nullptr || !source->computeCrc32ToEnd(crc, counted, monitor, log)) {
            log.logError("Failed to scan for source's CRC.");
            return false;
        }
        source->rewind();
        unsigned char eh[PwdProtect::kHeaderSize];
        StringBuffer cs;
        const std::string charsetName = const_cast<XString &>(sys->charset).getUtf8();
        if (!pwd->makeEncryptionHeader(charsetName.c_str(), sys->encryptPassword, crc, eh) ||
            !output.writeBytesPM(eh, sizeof eh, monitor, log)) {
            log.logError("Failed to write password protection 12-byte header.");
            return false;
        }
    }

    bool ok = true;
    if (source != nullptr) {
        // Restarts the source's running CRC and counter, so the values read after compression
        // cover only this pass.
        source->computeCrc = true;
        source->runningCrc.resetCrc();
        source->byteCount = 0;
        // The encryptor is attached only while compressing and is cleared whatever the result.
        if (aes)
            output.setEncryptor(aes.get());
        else if (pwd)
            output.setEncryptor(pwd.get());
        ok = zipCompressData(method, level, *source, output, monitor, log);
        output.clearEncryptor();
    }
    // The MAC follows the data and is counted in the compressed size, because endPos is taken
    // afterwards.
    if (ok && aes && !aes->writeMac(output, monitor, log, verbose)) {
        log.logError("Failed to write WZ AES MAC.");
        ok = false;
    }
    if (!ok || output.writeFailed)
        return false;

    const int64_t endPos = output.getPosition();
    const uint64_t compressed = uint64_t(endPos - dataStart);
    const uint64_t uncompressed = source != nullptr ? source->byteCount : 0;
    const uint32_t crc = source != nullptr ? source->getCrc32() : 0;
    // Without a reserved ZIP64 field, a size of kMax32 or more has nowhere to go in the header.
    if (!zip64 && (compressed >= kMax32 || uncompressed >= kMax32)) {
        log.logError("The entry outgrew 4 GB without a ZIP64 field; it cannot be recorded.");
        return false;
    }
    wi->compressedSize = compressed;
    wi->uncompressedSize = uncompressed;
    // AES entries record CRC 0, here and in the central record.
    wi->crc32 = kind == 4 ? 0 : crc;
    if (verbose) {
        log.logDataInt64("inputUncompressedSize", int64_t(uncompressed));
        log.logDataInt64("outputCompressedSize", int64_t(compressed));
        if (compressed > uncompressed)
            log.logDataInt64("expandedByNumBytes", int64_t(compressed - uncompressed));
    }
    // The output must be seekable; the header is patched in place.
    if (!output.seekTo(wi->localHeaderPos, log)) {
        log.logError("The output cannot go back to complete the entry's header.");
        return false;
    }
    if (verbose) {
        log.logDataInt64("rewriteCompressedSize", int64_t(compressed));
        log.logDataInt64("rewriteUncompressedSize", int64_t(uncompressed));
    }
    // The name and extra lengths are unchanged, so the rewrite keeps the 30-byte size and leaves
    // the bytes after it intact.
    headerBytes(h, wi->crc32, compressed, uncompressed);
    if (zip64)
        put32(h + 18, kMax32), put32(h + 22, kMax32);
    bool rewritten = output.writeBytesPM(h, sizeof h, monitor, log);
    if (rewritten && zip64) {
        unsigned char z[16];
        put64(z, uncompressed);
        put64(z + 8, compressed);
        // Skips the 4-byte id and size of the ZIP64 field and overwrites its two 8-byte sizes with
        // the final values.
        rewritten = output.seekTo(zip64Pos + 4, log) && output.writeBytesPM(z, sizeof z, monitor, log);
        if (verbose) {
            log.logDataInt64("zip64ExtraRecordLoc", zip64Pos);
            log.logDataInt64("rewriteCompressedSizeZip64", int64_t(compressed));
        }
    }
    // Returns to the end of the data so the next entry is appended after it.
    if (!rewritten || !output.seekTo(endPos, log))
        return false;
    setIncluded(true);
    return true;
}

bool ZipEntryBase::writeCentralDirEntry(_voOutput &output, ZipWriteOptions &options, ProgressMonitor *monitor,
                                        LogBase &log, bool verbose)
{
    LogContextExitor ctx(log, "base_writeCentralDirEntry");
    ZipWriteInfo *wi = getWriteInfo();
    if (wi == nullptr || m_system == nullptr) {
        log.logError("Internal error: No ZipWriteInfo record.");
        return false;
    }
    std::string name;
    bool isUtf8 = false, needsUnicode = false;
    // The name is derived again from the same state, so it matches the name in the local header.
    if (!getNameForWriting(name, isUtf8, needsUnicode, log))
        return false;
    const bool isDir = isDirectory();
    if (isDir && (name.empty() || name.back() != '/'))
        name += '/';
    // Only values at or above kMax32 go into the ZIP64 field, in the order uncompressed,
    // compressed, header offset. An entry whose only large value is a 5 GB offset gets one 8-byte
    // value.
    const uint64_t values[3] = {wi->uncompressedSize, wi->compressedSize, uint64_t(wi->localHeaderPos)};
    DataBuffer zip64;
    for (uint64_t v : values)
        if (v >= kMax32)
            zip64.appendUint64Le(v);
    std::string comment;
    getComment(comment);
    // The comment length is a 16-bit field, so a longer comment is cut to 65535 bytes.
    if (comment.size() > 0xFFFF)
        comment.resize(0xFFFF);
    // The extras are written below in this order (ZIP64, Unicode path, AES), and their sizes sum
    // to this length.
    const uint32_t extraLen = (zip64.getSize() > 0 ? 4 + zip64.getSize() : 0) + wi->unicodePathExtra.getSize() +
                              (wi->encryption == 4 ? kAesExtraFieldSize : 0);
    if (verbose) {
        log.logDataQpText("entryName", name.c_str());
        if (zip64.getSize() > 0)
            log.logInfo("Using Zip64 extra field...");
        log.logDataInt("extraFieldLen", int32_t(extraLen));
        log.logDataInt64("compressedSize", int64_t(wi->compressedSize));
        log.logDataInt64("uncompressedSize", int64_t(wi->uncompressedSize));
    }
    unsigned char h[kCentralHeaderSize];
    put32(h, kCentralHeaderSig);
    put16(h + 4, wi->versionNeeded);
    // The "version made by" field takes the same value as the version needed.
    put16(h + 6, wi->versionNeeded);
    // The data-descriptor bit is cleared in the central flags.
    put16(h + 8, uint16_t(wi->flags & ~kFlagDataDescriptor));
    put16(h + 10, wi->methodWritten);
    put16(h + 12, wi->dosTime);
    put16(h + 14, wi->dosDate);
    // Directories and AES entries record CRC 0.
    put32(h + 16, (isDir || wi->encryption == 4) ? 0 : wi->crc32);
    put32(h + 20, cap32(wi->compressedSize));
    put32(h + 24, cap32(wi->uncompressedSize));
    put16(h + 28, uint16_t(name.size()));
    put16(h + 30, uint16_t(extraLen));
    put16(h + 32, uint16_t(comment.size()));
    put16(h + 34, 0);
    // Internal attribute bit 0 marks text: set by extension or by the entry's text flag.
    put16(h + 36, uint16_t(hasTextExtension(name) ? 1 : (m_textFlag ? 1 : 0)));
    put32(h + 38, getExternalAttributes());
    put32(h + 42, cap32(uint64_t(wi->localHeaderPos)));
    // Keeps the highest version needed across all central records written under these options.
    options.maxVersionNeeded = std::max(options.maxVersionNeeded, wi->versionNeeded);
    bool ok = output.writeBytesPM(h, sizeof h, monitor, log) &&
              output.writeBytesPM(name.data(), uint32_t(name.size()), monitor, log);
    if (ok && zip64.getSize() > 0) {
        unsigned char zh[4];
        put16(zh, kExtraZip64);
        put16(zh + 2, uint16_t(zip64.getSize()));
        ok = output.writeBytesPM(zh, 4, monitor, log) && output.writeDb(zip64, monitor, log);
        if (verbose)
            log.logInfo("Wrote central dir Zip64 extra field.");
    }
    if (ok && wi->unicodePathExtra.getSize() > 0) {
        if (verbose)
            log.logInfo("Writing Info-ZIP Unicode Path Extra Field.");
        ok = output.writeDb(wi->unicodePathExtra, monitor, log);
    }
    if (ok && wi->encryption == 4) {
        if (verbose)
            log.logInfo("Writing WZ AES Extra Field.");
        ok = writeAesExtraField(output, wi->keyLength, wi->actualMethod, wi->uncompressedSize, monitor, log);
        if (!ok)
            log.logError("Failed to write WZ AES extra header.");
    }
    if (ok && !comment.empty())
        ok = output.writeBytesPM(comment.data(), uint32_t(comment.size()), monitor, log);
    // The write record is cleared here, so each central record needs a fresh local write of the
    // entry first.
    wi->reset();
    return ok;
}

void ZipEntryBase::copyProperties(ZipEntryBase &target, ZipEntryBase &source)
{
    // Self-copy is skipped, since the name branch would read and write the same fields.
    if (&target == &source)
        return;
    target.m_entryId = source.m_entryId;
    target.m_modTimeSet = source.m_modTimeSet;
    target.m_dosTime = source.m_dosTime;
    target.m_dosDate = source.m_dosDate;
    target.m_hasComment = source.m_hasComment;
    target.m_comment = source.m_comment;
    // The source's explicit name wins. Otherwise the target keeps its own name, or takes the
    // source's derived name if it has none. The system, kind and owner id are not copied.
    if (source.m_hasName) {
        target.m_name = source.m_name;
        target.m_hasName = true;
    } else if (!target.m_hasName) {
        source.getFileName(target.m_name);
        target.m_hasName = true;
    }
    target.m_textFlagFixed = source.m_textFlagFixed;
    target.m_textFlag = source.m_textFlag;
    target.m_flags = source.m_flags;
    target.m_level = source.m_level;
}

bool ZipEntryBase::destinationPath(const std::string &baseDir, bool ignoreZipDirs, std::string &out, LogBase &log)
{
    std::string name;
    getFileName(name);
    std::string rel, reason;
    // The path is first made relative and checked to stay inside the folder, then each folder on
    // the way is checked for links; only then are the two joined.
    if (!zipSafeRelativePath(name, ignoreZipDirs, rel, reason)) {
        log.logError("The entry's path would leave the target folder; it is not extracted.");
        log.logError(reason.c_str());
        log.logDataQpText("entryName", name.c_str());
        return false;
    }
    std::string link;
    if (zipPathCrossesLink(baseDir, rel, isDirectory(), link)) {
        log.logError("The entry's path passes through a symbolic link; it is not extracted.");
        log.logData("link", link.c_str());
        return false;
    }
    out = zipJoinPath(baseDir, rel);
    return true;
}

bool ZipEntryBase::countExtracted(ZipExtractRun &run, int64_t bytes, ProgressMonitor *monitor, LogBase &log)
{
    // A true result from consumeProgress means stop; the file is then not counted.
    if (monitor != nullptr && monitor->consumeProgress(bytes, log)) {
        log.logError("aborted by application");
        return false;
    }
    ++run.count;
    return true;
}

bool ZipEntryBase::existsOnDisk(const std::string &baseDir, LogBase &log)
{
    std::string path;
    LogNull quiet;
    (void)log;
    // Any path that fails the safety checks counts as not existing; folders stored in the archive
    // are always kept here.
    if (!destinationPath(baseDir, false, path, quiet))
        return false;
    bool unable = false;
    return FileSys::checkFileExists(path.c_str(), quiet, unable);
}

bool ZipEntryBase::isNewerThanFile(const std::string &baseDir)
{
    // Only mapped entries are compared. Other kinds, and any failure to find the path or the file
    // time, give true.
    if (m_kind != kMapped)
        return true;
    std::string path;
    LogNull quiet;
    if (!destinationPath(baseDir, false, path, quiet))
        return true;
    XString xp;
    xp.setFromUtf8(path.c_str());
    UnixTime64 fileTime;
    if (!FileSys::getFileLastModTime(xp, fileTime, quiet))
        return true;
    VorlaneSysTime entryTime;
    getFileTime(entryTime);
    UnixTime64 et;
    entryTime.toUnixTime(et);
    // Strictly later: equal times give false.
    return et.compareTo(fileTime) > 0;
}

} // namespace vorlane
