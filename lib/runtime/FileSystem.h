// Every file the library touches goes through these functions. Paths follow the Windows rules
// as text (drive letters, UNC names, both separators, the long-path form); only at the system
// call does a path become a POSIX path. System errors are reported as Windows error codes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {
struct PathInfo;
}

namespace vorlane {

class ExtPtrArray;
class LogBase;
class StringBuffer;
class UnixTime64;
class VorlaneHandle;
class XString;

// Why an open failed: 0 none, 1 access denied (Windows errors 5, 32, 33), 2 not found (2, 3),
// 3 any other.
enum FileErrorKind : int32_t { kFileErrNone = 0, kFileErrAccess = 1, kFileErrNotFound = 2, kFileErrOther = 3 };

namespace FileSys {

// ---- path texts ----
void toLongPathForm(const XString &path, XString &out);
void getFullPathXs(const XString &path, XString &out);
void getFileNamePart(const XString &path, XString &out);
void removeFileNamePart(XString &path);
void toRootRelativePath(XString &path);
void combineDirAndPath(const XString &dir, const XString &rel, XString &out);
void combineDirAndFileName(const XString &dir, const XString &path, XString &out);
bool isAbsolutePath(const char *utf8);
void getCurrentDir(XString &out);
// The POSIX path the system call receives for a path text.
void toSystemPath(const char *path, StringBuffer &out);
int32_t fileErrorKindOf(uint32_t windowsError);

// ---- queries ----
bool GetAttributes(const XString &path, uint32_t &attrsOut, uint32_t &errorOut, LogBase &log);
// The attributes, times and size of a path from one status read; false with the Windows error.
bool getPathInfo(const XString &path, platform::PathInfo &infoOut, uint32_t &errorOut);
bool isDirectory(const XString &path, bool &unableOut, LogBase &log);
bool checkFileExists(const char *utf8Path, LogBase &log, bool &unableOut);
uint32_t getFileAttributesUtf8(const char *path);
bool setFileAttributesUtf8(const char *path, uint32_t attrs);
bool setFileAttributesXs(const XString &path, uint32_t attrs);
int64_t getFileSizeUtf8(const char *path, LogBase &log, bool &okOut);
int64_t getFileSizeXs(const XString &path, LogBase &log, bool &okOut);
bool getFileLastModTime(const XString &path, UnixTime64 &timeOut, LogBase &log);
bool setFileTimeByPath(const XString &path, const UnixTime64 &time, LogBase &log);

// ---- changes ----
bool deleteFileOnce(const XString &path, LogBase &log);
bool deleteFileUtf8(const char *path, LogBase &log);
bool deleteFileXs(const XString &path, LogBase &log);
bool moveFile(const XString &src, const XString &dst, LogBase &log);
bool moveFileReplace(const XString &src, const XString &dst, LogBase &log);
bool copyFileXs(const XString &src, const XString &dst, bool failIfExists, LogBase &log);
bool createDirWin32(const XString &path, LogBase &log);
bool ensureDir(const char *utf8Path, ExtPtrArray *createdList, LogBase &log);
bool ensureDirUntracked(const char *utf8Path, LogBase &log);
bool ensureFile(const char *utf8Path, XString &dirOut, LogBase &log);
bool ensureFileTracked(const char *utf8Path, XString &dirOut, ExtPtrArray *createdList, LogBase &log);

// ---- opens ----
enum Creation : uint32_t { kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4 };
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kShareRead = 1, kShareWrite = 2, kShareDelete = 4;
constexpr uint32_t kFlagBackupSemantics = 0x02000000u;
constexpr uint32_t kAttributeHidden = 2, kAttributeNormal = 128;

// The one place that opens a file; a sharing violation is retried 3 times 50 ms apart.
VorlaneHandle *createFileLogged(const char *path, uint32_t access, uint32_t share, uint32_t creation,
                                uint32_t flags, uint32_t &winErrorOut, LogBase *log);
VorlaneHandle *openFileWin32(const XString &path, bool read, bool write, bool exclusive, bool hidden, bool atEnd,
                             bool fixName, int32_t &kindOut, LogBase *log);
VorlaneHandle *openExistingForRead(const XString &path, bool exclusive, bool fixName, int32_t &kindOut, LogBase *log);
bool openFileForReading(VorlaneHandle &handle, const XString &path, bool exclusive, int32_t &kindOut, LogBase *log);
bool openForReadWriteWin32(VorlaneHandle &handle, const XString &path, bool exclusive, int32_t &kindOut, LogBase *log);
bool openForAppend(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log);
bool createForWrite(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log);
bool createHiddenExclusive(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log);
// Creates a file that must not exist yet (never check-then-create).
bool createNewExclusive(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log);
VorlaneHandle *openWithBackupSemantics(const XString &path, int32_t &kindOut, LogBase *log);
bool openDirForRead(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log);
bool openForReadWriteBackup(VorlaneHandle &handle, const XString &path, int32_t &kindOut, LogBase *log);
VorlaneHandle *openForInfo(const XString &path, int32_t &kindOut, LogBase *log);

// ---- whole files ----
bool writeEntireFileUtf8(const char *path, const void *data, uint32_t length, LogBase &log);
bool writeEntireFileXs(const XString &path, const void *data, uint32_t length, LogBase &log);
bool appendBytesToFile(const XString &path, const void *data, uint32_t length, LogBase &log);
FILE *fopenUtf8Logged(const char *utf8Path, const char *mode, LogBase &log);
void safeFclose(FILE *stream);

// Temporary names: base stem, "_", four characters from A-Z and 0-9, the base's extension.
// The chosen name is created (empty) exclusively, so no other process can take it between
// the choice and the caller's open.
bool getTempFilename(const XString &base, const XString &dir, XString &out, LogBase &log);
bool getTempFilenameUtf8(const char *baseUtf8, const char *dirUtf8, StringBuffer &outSb, LogBase &log);
bool getTempFilenameXs(const XString &dir, const XString &base, XString &out, LogBase &log);

} // namespace FileSys

} // namespace vorlane
