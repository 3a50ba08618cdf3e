// The file calls the library makes of the operating system: descriptors opened with the
// Windows creation and sharing rules, reads, writes, seeks, sizes, times and attributes of a
// path, deletes, moves, copies and folders. Paths are POSIX paths; every failure returns false
// (or -1) and leaves errno for the caller, which maps it to a Windows error code. Sharing is
// kept with advisory locks: an exclusive open holds an exclusive lock, a shared open a shared
// one, and an open that conflicts fails with EBUSY (the sharing violation).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum FileCreation : uint32_t {
    kCreateNew = 1,      // fails when the file exists (O_EXCL)
    kCreateAlways = 2,   // creates or truncates
    kOpenExisting = 3,
    kOpenAlways = 4,     // creates when missing
};

// Windows attribute bits as reported for a path.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;

// A descriptor or -1. exclusive: no other open may share the file while this one is open.
// Directories open only when allowDirectory is set (read access).
int fileOpen(const char *path, bool read, bool write, FileCreation creation, bool exclusive, bool allowDirectory);
bool fileClose(int fd);
// Reads up to n bytes; got 0 at the end of the file.
bool fileRead(int fd, void *buffer, uint32_t n, uint32_t &got);
// Writes all n bytes; written tells how many reached the file before a failure.
bool fileWrite(int fd, const void *data, uint32_t n, uint32_t &written);
// whence: 0 from the start, 1 from the current position, 2 from the end. -1 on failure.
int64_t fileSeek(int fd, int64_t offset, int whence);
int64_t fileSize(int fd);
// Unix seconds.
bool fileTimes(int fd, int64_t &created, int64_t &accessed, int64_t &modified);
bool fileSetTimes(int fd, int64_t seconds);
bool fileFlush(int fd);

bool pathAttributes(const char *path, uint32_t &attrs);
// One status read of a path: its attributes as pathAttributes gives them, the times as fileTimes
// gives them and the size (0 for a folder).
struct PathInfo {
    uint32_t attributes = 0;
    int64_t created = 0, accessed = 0, modified = 0;
    uint64_t size = 0;
};
bool pathInfo(const char *path, PathInfo &out);
// Only the read-only bit can change: it clears or sets the write permission bits.
bool pathSetAttributes(const char *path, uint32_t attrs);
bool pathTimes(const char *path, int64_t &modified);
bool pathSetTimes(const char *path, int64_t seconds);
bool pathDelete(const char *path);
// Moves a file or folder; without replace an existing destination fails with EEXIST. A
// replacing move of a file to another file system copies it and removes the source.
bool pathMove(const char *src, const char *dst, bool replace);
bool pathCopy(const char *src, const char *dst, bool failIfExists);
bool pathMakeDir(const char *path);
bool currentDirectory(std::string &out);
// The process's file-creation mask (umask), read without changing it; where it cannot be read,
// 077, which grants nothing to group and others.
uint32_t fileCreationMask();

} // namespace platform
