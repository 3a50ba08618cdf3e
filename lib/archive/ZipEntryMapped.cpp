/*
 * Represents an entry inside an existing archive whose bytes live in memory-mapped data, found
 * through the container by owner id. Its details are parsed lazily into a ZipEntryInfo: the
 * central directory record at m_centralPos on the first query, and the local header only once data
 * is needed. The getters return 0, empty or false when parsing fails. decodeTo reads the stored
 * bytes, removes traditional or WinZip AES encryption through a transform on the source, and
 * decompresses into a ZipCheckedOutput. It then checks the size and the CRC or the AES MAC.
 * Extraction to disk, to an output and to a simple archive all go through decodeTo.
 */
#include "lib/archive/ZipEntryMapped.h"

#include "lib/archive/MemDataObjSource.h"
#include "lib/archive/MemoryData.h"
#include "lib/archive/PwdProtect.h"
#include "lib/archive/SimpleArchive.h"
#include "lib/archive/WinZipAes.h"
#include "lib/archive/ZipCheckedOutput.h"
#include "lib/archive/ZipFormat.h"
#include "lib/archive/ZipMethods.h"
#include "lib/archive/ZipPaths.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/FileDataSource.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/OutputFile.h"
#include "lib/runtime/ProgressMonitor.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

namespace vorlane {

using namespace zipfmt;

ZipEntryMapped::ZipEntryMapped(ZipSystem *system, uint32_t ownerId, int64_t centralPos)
    : ZipEntryBase(system, ownerId, kMapped), m_centralPos(centralPos)
{
    // Entries read from an archive start out included.
    setIncluded(true);
}

ZipEntryMapped *ZipEntryMapped::createForSystem(ZipSystem *system, uint32_t ownerId, int64_t centralPos)
{
    // Without a container there is no way to reach the mapped data, so no entry is made.
    if (system == nullptr)
        return nullptr;
    return new (std::nothrow) ZipEntryMapped(system, ownerId, centralPos);
}

ZipEntryMapped::~ZipEntryMapped() = default;

// Looked up on every call rather than cached; null when the container is gone or the owner has no
// mapped data.
MemoryData *ZipEntryMapped::mappedData() { return m_system != nullptr ? m_system->findMappedData(m_ownerId) : nullptr; }

bool ZipEntryMapped::ensureCentralDirInfo(LogBase &log)
{
    // Returns early only once centralLoaded is set. Until then, each call tries to parse again,
    // reusing m_info if it exists.
    if (m_info && m_info->centralLoaded)
        return true;
    MemoryData *md = mappedData();
    if (md == nullptr)
        return false;
    if (!m_info) {
        m_info.reset(ZipEntryInfo::create());
        if (!m_info)
            return false;
    }
    return m_info->loadCentralDirInfo(*md, m_centralPos, m_system->oemCodePage, log);
}

bool ZipEntryMapped::ensureLocalFileHeader(LogBase &log)
{
    // The local header is located from the central record, so that record must load first.
    if (!ensureCentralDirInfo(log))
        return false;
    if (m_info->localLoaded)
        return true;
    MemoryData *md = mappedData();
    return md != nullptr && m_info->loadLocalFileHeader(*md, m_centralPos, m_system->oemCodePage, log);
}

bool ZipEntryMapped::ensureCentralDirInfoQuiet()
{
    // Failures go to a null log, so the getters below fail quietly.
    LogNull quiet;
    return ensureCentralDirInfo(quiet);
}

uint32_t ZipEntryMapped::getCrc() { return ensureCentralDirInfoQuiet() ? m_info->crc32 : 0; }

void ZipEntryMapped::getFileName(std::string &out)
{
    out.clear();
    // A name set on the entry wins over the stored one. After that comes the UTF-8 name if the
    // record has one, else the raw name, cleaned in place.
    if (m_hasName)
        out = m_name;
    else if (ensureCentralDirInfoQuiet())
        out = m_info->hasUtf8Name ? m_info->utf8Name : m_info->rawName;
    zipCleanName(out, out);
}

void ZipEntryMapped::getFileNameHex(std::string &out)
{
    out.clear();
    // Hex-encodes the raw stored name and ignores any name set on the entry.
    if (ensureCentralDirInfoQuiet())
        zipHexOf(m_info->rawName, out);
}

uint64_t ZipEntryMapped::getCompressedSize() { return ensureCentralDirInfoQuiet() ? m_info->compressedSize : 0; }
uint64_t ZipEntryMapped::getUncompressedSize() { return ensureCentralDirInfoQuiet() ? m_info->uncompressedSize : 0; }

int32_t ZipEntryMapped::getCompressionLevel()
{
    // A fixed 6 for any non-zero actual method; 0 for method 0 or an unreadable record.
    return ensureCentralDirInfoQuiet() && m_info->actualMethod != 0 ? 6 : 0;
}

int32_t ZipEntryMapped::getCompressionMethod() { return ensureCentralDirInfoQuiet() ? m_info->actualMethod : 0; }

bool ZipEntryMapped::isDirectory()
{
    if (!ensureCentralDirInfoQuiet())
        return false;
    // A folder either has attribute bit 0x10 or has size 0 and a name ending in a slash or
    // backslash. For example, "docs/" with size 0 is a folder, while "docs/" with 3 bytes needs
    // the attribute bit.
    if ((m_info->externalAttributes & 0x10) != 0)
        return true;
    return m_info->rawUncompressedSize == 0 && !m_info->rawName.empty() &&
           (m_info->rawName.back() == '/' || m_info->rawName.back() == '\\');
}

bool ZipEntryMapped::hasAesExtra() { return ensureCentralDirInfoQuiet() && m_info->encryption == 4; }
// The key length is 0 unless the AES extra field is present.
int32_t ZipEntryMapped::getAesKeyLength() { return hasAesExtra() ? m_info->keyLength : 0; }

void ZipEntryMapped::getFileTime(VorlaneSysTime &out)
{
    if (!ensureCentralDirInfoQuiet()) {
        // An unreadable record reports the current local time.
        out.setCurrentLocal();
        return;
    }
    out.fromDosDateTime(m_info->dosDate, m_info->dosTime);
    out.fixInvalidFields();
}

void ZipEntryMapped::getComment(std::string &out)
{
    if (m_hasComment)
        out = m_comment;
    else if (ensureCentralDirInfoQuiet() && m_info->hasComment)
        out = m_info->comment;
    else
        out.clear();
}

bool ZipEntryMapped::isPasswordProtected(LogBase &)
{
    // True only for traditional encryption. The encrypted flag combined with the AES method or the
    // strong-encryption flag gives false.
    return ensureCentralDirInfoQuiet() && m_info->method != kMethodAes && (m_info->flags & kFlagStrongEncryption) == 0 &&
           (m_info->flags & kFlagEncrypted) != 0;
}

bool ZipEntryMapped::keepsDataDescriptor()
{
    LogNull quiet;
    // Needs both the data-descriptor flag and traditional encryption.
    return ensureCentralDirInfoQuiet() && (m_info->flags & kFlagDataDescriptor) != 0 && isPasswordProtected(quiet);
}

bool ZipEntryMapped::isAesEncrypted(LogBase &) { return ensureCentralDirInfoQuiet() && m_info->method == kMethodAes; }

bool ZipEntryMapped::checkPwdProtPassword(PwdProtect &pwd, XString &password, bool &wrongPassword, LogBase &log)
{
    LogContextExitor ctx(log, "checkPwdProtPassword");
    wrongPassword = false;
    if (!ensureLocalFileHeader(log))
        return false;
    MemoryData *md = mappedData();
    if (md == nullptr)
        return false;
    const std::string charset = m_system != nullptr ? std::string(m_system->charset.getUtf8()) : "ansi";
    pwd.initKeys(charset.c_str(), password);
    // The encryption header sits at the start of the entry's data, at dataPos.
    const unsigned char *h = md->getBytesAt(m_info->dataPos, PwdProtect::kHeaderSize, log);
    if (h == nullptr)
        return false;
    unsigned char stored[PwdProtect::kHeaderSize];
    std::copy(h, h + PwdProtect::kHeaderSize, stored);
    // Only a failed header check sets wrongPassword. Any other failure leaves it false, so callers
    // can tell a wrong password from unreadable data.
    if (!pwd.checkEncryptionHeader(stored, m_info->dosTime, m_info->crc32, (m_info->flags & kFlagDataDescriptor) != 0,
                                   log)) {
        wrongPassword = true;
        return false;
    }
    return true;
}

bool ZipEntryMapped::decodeTo(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    if (!ensureLocalFileHeader(log)) {
        log.logError("Failed to ensure the local file header is loaded.");
        return false;
    }
    MemoryData *md = mappedData();
    if (md == nullptr) {
        log.logError("No mapped zip.");
        return false;
    }
    ZipEntryInfo &in = *m_info;
    // Strong encryption is refused before any bytes are read.
    if ((in.flags & kFlagEncrypted) != 0 && (in.flags & kFlagStrongEncryption) != 0) {
        log.logError("The entry uses strong encryption, which cannot be decrypted here.");
        return false;
    }
    // The wrapper counts and checksums every decoded byte on its way to output, for the checks
    // after decoding.
    ZipCheckedOutput checked(output, in.uncompressedSize);
    checked.reportProgress = true;
    // With no stored bytes, decoding is skipped entirely, and only the size and CRC checks below
    // apply.
    if (in.compressedSize > 0) {
        const bool traditional = isPasswordProtected(log);
        const bool aesEntry = in.method == kMethodAes;
        // The AES method without the AES extra field leaves no key length or actual method to use.
        if (aesEntry && in.encryption != 4) {
            log.logError("The entry is marked WinZip AES but has no AES extra field.");
            return false;
        }
        // For AES entries the real compression method comes from the extra field.
        const int32_t method = aesEntry ? in.actualMethod : in.method;
        uint64_t n = in.compressedSize;
        int64_t start = in.dataPos;
        PwdProtect *pwd = nullptr;
        WinZipAes *aes = nullptr;
        if (traditional) {
            if (verbose)
                log.logInfo("This entry is password protected.");
            // This check keeps the subtraction below from wrapping n around.
            if (n < PwdProtect::kHeaderSize) {
                log.logError("Compressed data size too small for password-protected.");
                return false;
            }
            pwd = PwdProtect::create();
            bool wrong = false;
            // A wrong password and a failure to check it are reported alike.
            if (pwd == nullptr || !checkPwdProtPassword(*pwd, m_system->decryptPassword, wrong, log) || wrong) {
                delete pwd;
                log.logError("Password for password-protected entry is invalid.");
                return false;
            }
            // The encryption header is skipped. For example, 1000 stored bytes become 1000 -
            // kHeaderSize bytes read from dataPos + kHeaderSize.
            n -= PwdProtect::kHeaderSize;
            start += PwdProtect::kHeaderSize;
        } else if (aesEntry) {
            if (n < WinZipAes::kMacSize) {
                log.logError("Compressed data size too small for WZ AES.");
                return false;
            }
            // The trailing MAC is left out of the data. The read still starts at dataPos.
            n -= WinZipAes::kMacSize;
            aes = WinZipAes::create();
            if (aes == nullptr)
                return false;
        }
        // Reads are limited to n bytes starting at start.
        MemDataObjSource source(*md, start, n);
        bool ok = true;
        if (aes != nullptr) {
            bool wrong = false;
            // The decryptor is attached only after its initialisation succeeds.
            ok = wzDecryptInit(*aes, source, m_system->decryptPassword, in.keyLength, monitor, log, wrong);
            if (ok)
                source.setTransform(aes);
        } else if (pwd != nullptr) {
            source.setTransform(pwd);
        }
        if (ok)
            ok = zipDecompressData(method, in.flags, source, in.uncompressedSize, checked, monitor, log);
        // Detached before the decryptors are deleted below, while source is still in scope.
        source.detachTransform();
        if (ok && aes != nullptr) {
            // The MAC follows the n data bytes, at dataPos + n. It is checked only after all data
            // has passed through the decryptor.
            const unsigned char *mac = md->getBytesAt(in.dataPos + int64_t(n), WinZipAes::kMacSize, log);
            if (mac == nullptr) {
                log.logError("Failed to read WZ AES MAC.");
                ok = false;
            } else {
                unsigned char stored[WinZipAes::kMacSize];
                std::copy(mac, mac + WinZipAes::kMacSize, stored);
                ok = aes->verifyMac(stored, log);
            }
        }
        delete aes;
        delete pwd;
        if (!ok)
            return false;
    }
    // The decoded data must be what the central directory recorded (WinZip AES entries of the
    // second kind record no CRC: their authentication code took its place above).
    if (checked.count() != in.uncompressedSize) {
        log.logError("The entry's data does not have its recorded size.");
        log.logDataInt64("expected", int64_t(in.uncompressedSize));
        log.logDataInt64("decoded", int64_t(checked.count()));
        return false;
    }
    // The CRC check is skipped only for an AES entry whose stored CRC is 0 and whose vendor
    // version is not 1. For example, version 2 with CRC 0 is skipped, while version 1 is always
    // checked.
    const bool crcRecorded = !(in.method == kMethodAes && in.crc32 == 0 && in.aesVendorVersion != 1);
    if (crcRecorded && checked.crc() != in.crc32) {
        log.logError("CRC-32 mismatch: the entry's data is corrupt.");
        log.logDataHexInt("expectedCrc", in.crc32);
        log.logDataHexInt("actualCrc", checked.crc());
        return false;
    }
    return true;
}

bool ZipEntryMapped::inflateToOutput(_voOutput &output, ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    LogContextExitor ctx(log, "mappedInflateToOutput");
    return decodeTo(output, monitor, log, verbose);
}

bool ZipEntryMapped::inflateToBaseDir(ZipExtractRun &run, ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    LogContextExitor ctx(log, "inflateMappedEntry");
    if (!ensureCentralDirInfo(log))
        return false;
    std::string dest;
    if (!destinationPath(run.baseDir, run.ignoreZipDirs, dest, log)) {
        // Even when the entry is skipped, its size is still consumed, so overall progress keeps
        // advancing.
        if (monitor != nullptr)
            monitor->consumeProgressNoHeartbeat(int64_t(getUncompressedSize()), log);
        return false;
    }
    XString xdest;
    xdest.setFromUtf8(dest.c_str());
    UnixTime64 when;
    VorlaneSysTime st;
    // Computed once and used for both folders and files.
    getFileTime(st);
    st.toUnixTime(when);
    auto reportDir = [&](const std::string &dir) {
        // With a failedDirs set, each folder is logged once; without one, every failure is logged.
        if (run.failedDirs != nullptr && !run.failedDirs->insert(dir).second)
            return;
        log.logData("UnzipFailedDir", dir.c_str());
    };
    ExtPtrArray created;
    created.setOwnsObjects(true);
    if (isDirectory()) {
        if (run.ignoreZipDirs)
            return true;
        if (!FileSys::ensureDir(dest.c_str(), &created, log)) {
            zipRemoveCreatedDirs(created);
            reportDir(dest);
            return false;
        }
        LogNull quiet;
        // A failure to set the folder's time is ignored.
        FileSys::setFileTimeByPath(xdest, when, quiet);
        return true;
    }
    const size_t slash = dest.rfind('/');
    // For example, "out/a/b.txt" gives parent "out/a", and "b.txt" gives ".".
    const std::string parent = slash == std::string::npos ? std::string(".") : dest.substr(0, slash);
    if (!FileSys::ensureDir(parent.c_str(), &created, log)) {
        zipRemoveCreatedDirs(created);
        // A parent already recorded as failed is not logged again.
        if (run.failedDirs != nullptr && run.failedDirs->count(parent) != 0)
            return false;
        reportDir(parent);
        return false;
    }
    // A file already at the destination is replaced only once the whole entry decoded and
    // checked out (the data goes to a new file beside it first), so a failure leaves it as it
    // was; a new file is written in place and removed again on failure.
    LogNull quiet;
    bool unable = false;
    // If existence cannot be determined, the safer temp-file path is taken.
    const bool replacing = FileSys::checkFileExists(dest.c_str(), quiet, unable) || unable;
    XString tmp;
    if (replacing) {
        XString xparent, xbase;
        xparent.setFromUtf8(parent.c_str());
        // The temp file is made in the destination's own folder, so the final move stays within
        // one directory.
        xbase.setFromUtf8("voz.tmp");
        if (!FileSys::getTempFilenameXs(xparent, xbase, tmp, log)) {
            log.logData("UnzipFailedFilename", dest.c_str());
            if (monitor != nullptr)
                monitor->consumeProgressNoHeartbeat(int64_t(getUncompressedSize()), log);
            return false;
        }
    } else {
        // A new file is written directly at dest.
        tmp.copyFromXs(xdest);
    }
    const std::string tmpPath = tmp.getUtf8();
    OutputFile *file = OutputFile::createNewOutputFile(tmpPath.c_str(), log);
    if (file == nullptr) {
        // Nothing was opened, so only a reserved temp name needs removing.
        if (replacing)
            FileSys::deleteFileXs(tmp, quiet);
        zipRemoveCreatedDirs(created);
        log.logData("UnzipFailedFilename", dest.c_str());
        if (monitor != nullptr)
            monitor->consumeProgressNoHeartbeat(int64_t(getUncompressedSize()), log);
        return false;
    }
    bool ok;
    {
        LogContextExitor inner(log, "inflateToOutput2");
        ok = inflateToOutput(*file, monitor, log, verbose);
    }
    // The time is set only on success, and the file is closed before any move or delete.
    if (ok)
        file->setFileTime(when, quiet);
    file->closeOutputFile();
    delete file;
    if (ok && replacing && !FileSys::moveFileReplace(tmp, xdest, log)) {
        log.logError("Failed to move the extracted file into place.");
        ok = false;
    }
    if (!ok) {
        // In the new-file case tmp is dest itself, so the partial file is removed. In the
        // replacing case only the temp copy goes, and the existing file is untouched.
        FileSys::deleteFileXs(tmp, quiet);
        zipRemoveCreatedDirs(created);
        log.logError("Unzip failed");
        log.logData("path", dest.c_str());
        return false;
    }
    // Counted before attributes are applied, so an attribute failure returns false with the file
    // in place and counted.
    ++run.count;
    const uint32_t attrs = m_info->externalAttributes & 0xFF;
    const uint32_t unixMode = m_info->externalAttributes >> 16;
    // When the host byte is 0 and the low byte is anything other than exactly 0x20, the low byte
    // is applied. With clearReadOnly, bit 1 is cleared, so 0x21 becomes 0x20.
    if (attrs != 0x20 && (m_info->versionMadeBy >> 8) == 0) {
        const uint32_t want = run.clearReadOnly ? (attrs & ~1u) : attrs;
        if (!FileSys::setFileAttributesXs(xdest, want)) {
            log.logError("Failed to set file attributes");
            log.logData("filename", dest.c_str());
            return false;
        }
    } else if ((m_info->versionMadeBy >> 8) == 3 && (unixMode & 0777) != 0 &&
               (unixMode & kUnixTypeMask) != kUnixSymbolicLink) {
        // An archive made on Unix carries the file's mode in the high half of the attributes;
        // it is applied as the mode of a new file is, under the umask, and without set-id
        // bits. A symbolic link was written as a plain file holding its target, and keeps the
        // mode that file was created with.
        uint32_t mode = unixMode & 0777 & ~run.creationMask;
        if (run.clearReadOnly)
            mode |= 0200;
        StringBuffer sys;
        FileSys::toSystemPath(dest.c_str(), sys);
        std::error_code ec;
        // replace sets exactly these bits rather than adding to the current ones.
        std::filesystem::permissions(sys.getString(), std::filesystem::perms(mode), std::filesystem::perm_options::replace,
                                     ec);
        if (ec) {
            log.logError("Failed to set file attributes");
            log.logData("filename", dest.c_str());
            return false;
        }
    }
    return true;
}

namespace {

// Removes a temporary file however the work that used it ends.
class TempFileRemover {
public:
    explicit TempFileRemover(const XString &path) { m_path.copyFromXs(path); }
    // Deletes quietly on every exit, success included. A failed delete is not reported.
    ~TempFileRemover()
    {
        LogNull quiet;
        FileSys::deleteFileXs(m_path, quiet);
    }
    TempFileRemover(const TempFileRemover &) = delete;
    TempFileRemover &operator=(const TempFileRemover &) = delete;

private:
    XString m_path;
};

} // namespace

bool ZipEntryMapped::addToSimpleArchive(SimpleArchive &container, ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    // Uses the library's default in-memory limit.
    return addToSimpleArchiveWithin(container, kSimpleArchiveInMemoryLimit, monitor, log, verbose);
}

bool ZipEntryMapped::addToSimpleArchiveWithin(SimpleArchive &container, uint64_t inMemoryLimit,
                                              ProgressMonitor *monitor, LogBase &log, bool verbose)
{
    XString name;
    // The local header must be loaded before the data and attributes can be used.
    if (!simpleArchiveName(name, log) || !ensureLocalFileHeader(log))
        return false;
    VorlaneSysTime modified;
    getLastModified(modified);
    UnixTime64 instant;
    modified.toUnixTime(instant);
    const uint64_t fileTime = localFileTimeOf(instant);
    // Only the low byte of the external attributes is passed on.
    const uint32_t attributes = m_info->externalAttributes & 0xFF;
    const bool directory = isDirectory();
    if (verbose) {
        log.logDataXs("zipEntryFilename", name);
        log.logDataBool("isDirectory", directory);
    }
    if (directory)
        return container.addDirectoryWithTime(name, fileTime, attributes, log);

    // An entry with no stored bytes is an empty file only when it also records no content;
    // otherwise it goes through the decoder, which reports the inconsistency.
    if (m_info->compressedSize < 1 && m_info->uncompressedSize == 0) {
        if (!container.addFromMemory(name, nullptr, 0, fileTime, attributes, monitor, log)) {
            log.logError("Failed to append an empty file.");
            return false;
        }
        return true;
    }
    // For example, with a limit of 1000, a 1000-byte entry decodes into memory and a 1001-byte
    // entry goes through a temp file.
    if (m_info->uncompressedSize <= inMemoryLimit) {
        DataBuffer data;
        bool decoded;
        {
            OutputDataBuffer sink(data);
            decoded = inflateToOutput(sink, monitor, log, verbose);
        }
        if (!decoded) {
            log.logError("Failed to inflate to memory.");
            return false;
        }
        return container.addFromMemory(name, data.getData(), data.getSize(), fileTime, attributes, monitor, log);
    }

    // Too large for memory: decode into a temporary file and add from that.
    XString tempDir, prefix, tempPath;
    // The temp file goes in the container's temp folder.
    tempDir.setFromUtf8(m_system->tempDir.c_str());
    prefix.setFromUtf8("voz");
    if (!FileSys::getTempFilenameXs(tempDir, prefix, tempPath, log)) {
        log.logError("Failed to get temp filepath for archive");
        return false;
    }
    // Declared before the file and source, so it is destroyed after them and deletes the temp file
    // once nothing has it open.
    TempFileRemover remover(tempPath);
    if (verbose)
        log.logDataXs("tempFile", tempPath);
    OutputFile *file = OutputFile::createNewOutputFile(tempPath.getUtf8(), log);
    if (file == nullptr) {
        log.logError("Failed to create output temp file.");
        return false;
    }
    const bool decoded = inflateToOutput(*file, monitor, log, verbose);
    // Closed before the file is reopened for reading below.
    file->closeOutputFile();
    delete file;
    if (!decoded) {
        log.logError("Failed to inflate to temp file.");
        return false;
    }
    _voFileDataSource source;
    if (!source.openDataSourceFile(tempPath, log)) {
        log.logError("Failed to open temp file.");
        return false;
    }
    const bool added = container.addFromSource(name, source, fileTime, attributes, monitor, log);
    // Closed explicitly before the remover deletes the file.
    source.closeFile();
    if (!added)
        log.logError("Failed to append from source.");
    return added;
}

} // namespace vorlane
