// The ZIP archive object: open an archive, add files and folders, write the archive to its file,
// to memory or onto an existing archive, and extract entries. Every write goes to a temporary
// file beside the target that replaces it only when complete.
#pragma once

#include "lib/archive/SfxConfig.h"
#include "lib/archive/ZipReader.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class ClsStringArray;
class ProgressEvent;
class ProgressMonitor;
class ZipEntryHandle;
class ZipSystem;
class _voOutput;

// The encryption the object last saw in its container (mirrored after every open and write).
struct ZipCryptParams {
    int32_t encryption = 0;
    int32_t keyLength = 128;
    XString password;
    int32_t reserved = 0;
};

class ClsZip : public ClsBase {
public:
    // A new object with its own empty container; null when memory runs out.
    static ClsZip *create();
    ~ClsZip() override;

    // ---- public methods ----
    bool AppendFiles(const XString &pattern, bool recurse, ProgressEvent *progress);
    bool AppendFilesEx(const XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly, bool includeHidden,
                       bool includeSystem, ProgressEvent *progress);
    bool AppendMultiple(ClsStringArray &patterns, bool recurse, ProgressEvent *progress);
    bool AppendOneFileOrDir(const XString &path, bool saveExtraPath, ProgressEvent *progress);
    bool Extract(const XString &directory, ProgressEvent *progress);
    // Extracts the files a self-extracting executable carries into the directory.
    bool ExtractExe(const XString &exePath, const XString &directory, ProgressEvent *progress);
    bool OpenZip(const XString &path, ProgressEvent *progress);
    bool QuickAppend(const XString &zipPath, ProgressEvent *progress);
    int32_t Unzip(const XString &directory, ProgressEvent *progress);
    int32_t UnzipInto(const XString &directory, ProgressEvent *progress);
    int32_t UnzipMatching(const XString &directory, const XString &pattern, ProgressEvent *progress);
    int32_t UnzipMatchingInto(const XString &directory, const XString &pattern, ProgressEvent *progress);
    int32_t UnzipNewer(const XString &directory, ProgressEvent *progress);
    // The archive appended to the byte-data buffer.
    bool WriteBd(DataBuffer &byteData, ProgressEvent *progress);
    bool WriteToMemory(DataBuffer &out, ProgressEvent *progress);
    bool WriteZip(ProgressEvent *progress);
    bool WriteZipAndClose(ProgressEvent *progress);

    // ---- properties ----
    void get_FileName(XString &out) { out.copyFromXs(m_fileName); }
    void put_FileName(const XString &path) { m_fileName.copyFromXs(path); }
    void get_Comment(XString &out) { out.setFromUtf8(m_comment.c_str()); }
    void put_Comment(const XString &text) { m_comment = const_cast<XString &>(text).getUtf8(); }
    void put_AppendFromDir(const XString &dir) { m_appendFromDir = const_cast<XString &>(dir).getUtf8(); }
    void addExclusion(const XString &pattern);
    void addExcludedFileName(const XString &name);
    int32_t get_NumEntries();
    // A handle on the entry at the index (null when there is none); the caller releases it.
    ZipEntryHandle *GetEntryByIndex(int32_t index);
    ZipEntryHandle *GetEntryByName(const XString &name);
    // The container (settings, entries); stays owned by the object.
    ZipSystem *zipSystem() const { return m_system; }
    const ZipEndState &endState() const { return m_end; }
    uint32_t objectId() const { return m_objectId; }
    // The options of the self-extractor, made with the object and released with it.
    const SfxConfig &sfxConfig() const { return m_sfxConfig; }

    // ---- internal operations ----
    void closeZip(LogBase &log);
    bool readEndOfCentralDir(LogBase &log);
    bool openZip(const char *path, ProgressMonitor *monitor, LogBase &log);
    bool appendFilesEx(const XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly, bool includeHidden,
                       bool includeSystem, ProgressEvent *progress, int32_t &countOut, LogBase &log);
    bool appendOneFileOrDir(const XString &path, bool saveExtraPath, ProgressEvent *progress, LogBase &log);
    bool quickAppend(const char *zipPath, ProgressEvent *progress, LogBase &log);
    bool writeToFile(ProgressEvent *progress, LogBase &log);
    bool writeToBuffer(DataBuffer &out, ProgressEvent *progress, LogBase &log);

private:
    bool extractExe(const XString &exePath, const XString &directory, ProgressEvent *progress, LogBase &log);
    bool extractExeItems(const XString &exePath, const XString &directory, ProgressEvent *progress, LogBase &log);
    ClsZip();
    void replaceBrokenZipSystem();
    bool forceZip64(LogBase &log);
    int32_t unzipCommon(const char *method, const XString &directory, const XString *pattern, bool onlyNewer,
                        bool ignoreZipDirs, ProgressEvent *progress);
    bool writeArchive(_voOutput &output, ProgressEvent *progress, bool &allWritten, LogBase &log);
    void mirrorCryptParams();
    struct AddPattern {
        std::string baseDir, inzipBase, filePart, fullPath;
        bool isSpecificFile = false;
        bool notFound = false;
        bool isDirectory = false;
    };
    void splitAddPattern(const std::string &pattern, bool saveExtraPath, AddPattern &out);

    ZipEndState m_end;
    std::string m_comment;
    std::vector<std::string> m_exclusions;
    std::vector<std::string> m_excludedFileNames;
    ZipCryptParams m_crypt;
    XString m_fileName;
    XString m_openedZipPath;
    std::string m_appendFromDir = ".";
    SfxConfig m_sfxConfig;
    ZipSystem *m_system = nullptr;
    uint32_t m_objectId = 0;
    bool m_replacedTarget = false;
};

} // namespace vorlane
