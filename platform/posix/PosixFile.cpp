/*
 * Implements the file calls on POSIX descriptors and paths. fileOpen turns the Windows creation
 * modes into open flags, then rejects folders unless they are allowed, takes a non-blocking flock
 * as the sharing lock, and truncates only once the lock is held. Reads and writes loop over EINTR
 * and short transfers. Path calls take a fresh status each time: attributes come from the
 * permission bits and a leading dot, and times are whole Unix seconds, with the status-change time
 * standing in as creation time. Moves and copies leave errno from the failing step for the caller.
 */
#include "platform/posix/PosixFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

namespace {

// O_CLOEXEC keeps descriptors out of programs the process executes; asking for neither read nor
// write still opens read-only.
int openFlags(bool read, bool write, FileCreation creation)
{
    int flags = O_CLOEXEC;
    flags |= read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
    switch (creation) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kOpenExisting: break;
    }
    return flags;
}

// Stops early only at end of file; got counts the bytes read even when a later read fails.
bool retryRead(int fd, unsigned char *p, uint32_t n, uint32_t &got)
{
    got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            break;
        got += uint32_t(r);
    }
    return true;
}

// Example: mode 0444 on "/d/.cfg" gives read-only plus hidden, while "/d/.." and "/d/." are not
// hidden. A plain writable file gets kAttrNormal, which is given only when no other bit is set.
uint32_t attributesOf(const struct stat &st, const char *path)
{
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= kAttrDirectory;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        a |= kAttrReadOnly;
    const char *slash = nullptr;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/')
            slash = p;
    const char *name = slash != nullptr ? slash + 1 : path;
    if (name[0] == '.' && name[1] != '\0' && !(name[1] == '.' && name[2] == '\0'))
        a |= kAttrHidden;
    return a == 0 ? kAttrNormal : a;
}

// No creation time in stat: the status-change time stands in for it.
void timesOf(const struct stat &st, int64_t &created, int64_t &accessed, int64_t &modified)
{
    created = int64_t(st.st_ctim.tv_sec);
    accessed = int64_t(st.st_atim.tv_sec);
    modified = int64_t(st.st_mtim.tv_sec);
}

} // namespace

int fileOpen(const char *path, bool read, bool write, FileCreation creation, bool exclusive, bool allowDirectory)
{
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    // A truncating open must not cut a file another handle holds exclusively, so the lock is
    // taken before truncation.
    const bool truncate = creation == kCreateAlways;
    // kCreateAlways is opened as kOpenAlways here, so the existing content survives until the lock
    // succeeds.
    const int fd = ::open(path, openFlags(read, write, truncate ? kOpenAlways : creation), 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    // A folder opened with write access, or without allowDirectory, is closed again and reported
    // as EACCES.
    if (::fstat(fd, &st) != 0 || (S_ISDIR(st.st_mode) && (!allowDirectory || write))) {
        const int err = S_ISDIR(st.st_mode) ? EACCES : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    // Folders take no lock. A lock held elsewhere in a conflicting mode gives EWOULDBLOCK, which
    // is reported as EBUSY.
    if (!S_ISDIR(st.st_mode) && ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool fileClose(int fd) { return fd >= 0 && ::close(fd) == 0; }

bool fileRead(int fd, void *buffer, uint32_t n, uint32_t &got)
{
    return retryRead(fd, static_cast<unsigned char *>(buffer), n, got);
}

bool fileWrite(int fd, const void *data, uint32_t n, uint32_t &written)
{
    written = 0;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (written < n) {
        const ssize_t r = ::write(fd, p + written, n - written);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that moves nothing would loop forever, so it is reported as a full disk.
        if (r == 0) {
            errno = ENOSPC;
            return false;
        }
        written += uint32_t(r);
    }
    return true;
}

int64_t fileSeek(int fd, int64_t offset, int whence)
{
    // Any whence other than 0 or 1 counts as from the end.
    const int w = whence == 0 ? SEEK_SET : (whence == 1 ? SEEK_CUR : SEEK_END);
    const off_t r = ::lseek(fd, off_t(offset), w);
    return r < 0 ? -1 : int64_t(r);
}

int64_t fileSize(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

bool fileTimes(int fd, int64_t &created, int64_t &accessed, int64_t &modified)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    timesOf(st, created, accessed, modified);
    return true;
}

// Access and modification times both become the given second, with no fraction.
bool fileSetTimes(int fd, int64_t seconds)
{
    struct timespec ts[2];
    ts[0].tv_sec = time_t(seconds);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    return ::futimens(fd, ts) == 0;
}

// EINVAL means the descriptor cannot be synced at all, as with a pipe, and counts as success.
bool fileFlush(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

bool pathAttributes(const char *path, uint32_t &attrs)
{
    PathInfo info;
    // The all-ones value is the failure result, so a caller that reads attrs alone still sees the
    // failure.
    attrs = pathInfo(path, info) ? info.attributes : 0xFFFFFFFFu;
    return attrs != 0xFFFFFFFFu;
}

bool pathInfo(const char *path, PathInfo &out)
{
    // Reset first, so a failed call leaves zeros. stat follows links, so a link reports its
    // target.
    out = PathInfo();
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0)
        return false;
    out.attributes = attributesOf(st, path);
    timesOf(st, out.created, out.accessed, out.modified);
    out.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    return true;
}

bool pathSetAttributes(const char *path, uint32_t attrs)
{
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0)
        return false;
    // Example: 0644 marked read-only becomes 0444, and 0444 unmarked becomes 0644, gaining owner
    // write only. 0640 unmarked stays as it is, and chmod is skipped.
    mode_t mode = st.st_mode & 07777;
    if ((attrs & kAttrReadOnly) != 0)
        mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        mode |= S_IWUSR;
    return mode == (st.st_mode & 07777) || ::chmod(path, mode) == 0;
}

bool pathTimes(const char *path, int64_t &modified)
{
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0)
        return false;
    modified = int64_t(st.st_mtim.tv_sec);
    return true;
}

bool pathSetTimes(const char *path, int64_t seconds)
{
    struct timespec ts[2];
    ts[0].tv_sec = time_t(seconds);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    return path != nullptr && ::utimensat(AT_FDCWD, path, ts, 0) == 0;
}

bool pathDelete(const char *path)
{
    // lstat, so a link is judged and removed itself, never its target; a link skips the read-only
    // test.
    struct stat st;
    if (path == nullptr || ::lstat(path, &st) != 0)
        return false;
    // A read-only file refuses deletion on Windows; the caller clears the bit and retries.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return false;
    }
    // Folders are refused with EACCES; only files and links are unlinked here.
    if (S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return false;
    }
    return ::unlink(path) == 0;
}

// Declared ahead because pathMove falls back on it.
bool pathCopy(const char *src, const char *dst, bool failIfExists);

bool pathMove(const char *src, const char *dst, bool replace)
{
    if (src == nullptr || dst == nullptr)
        return false;
    // Example: a file moved to a free name is hard-linked, then unlinked from the source. A folder
    // cannot be hard-linked, so an absent destination is checked with lstat and the rename below
    // moves it.
    if (!replace) {
        // link() refuses an existing destination atomically; folders fall back to a checked rename.
        if (::link(src, dst) == 0)
            return ::unlink(src) == 0;
        if (errno == EEXIST)
            return false;
        struct stat st;
        if (::lstat(dst, &st) == 0) {
            errno = EEXIST;
            return false;
        }
    }
    if (::rename(src, dst) == 0)
        return true;
    // Replacing moves may cross file systems (copy allowed): copy, then remove the source.
    if (errno != EXDEV || !replace || !pathCopy(src, dst, false))
        return false;
    return ::unlink(src) == 0;
}

// Copies in 64 KiB chunks through retryRead and fileWrite. failIfExists uses O_EXCL; otherwise the
// destination is truncated.
bool pathCopy(const char *src, const char *dst, bool failIfExists)
{
    const int in = ::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(dst, O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0666);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        errno = err;
        return false;
    }
    unsigned char buf[65536];
    bool ok = true;
    for (;;) {
        uint32_t got = 0;
        if (!retryRead(in, buf, sizeof buf, got)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        uint32_t written = 0;
        if (!fileWrite(out, buf, got, written)) {
            ok = false;
            break;
        }
    }
    // errno from a failed step survives the closes, unless closing the destination fails, in which
    // case that errno stands.
    const int err = errno;
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    else
        errno = err;
    return ok;
}

// Mode 0777 is narrowed by the process's creation mask.
bool pathMakeDir(const char *path) { return path != nullptr && ::mkdir(path, 0777) == 0; }

bool currentDirectory(std::string &out)
{
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr)
        return false;
    out = buf;
    return true;
}

uint32_t fileCreationMask()
{
    // umask() reads the mask only by setting it, and a file another thread creates meanwhile
    // would get the wrong mode; the kernel also reports it here.
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned long mask = 0;
        bool found = false;
        // The mask line reads as octal, so "Umask:\t0022" gives 022; a missing file or line falls
        // back to 077.
        while (!found && std::fgets(line, sizeof line, f) != nullptr)
            found = std::sscanf(line, "Umask: %lo", &mask) == 1;
        std::fclose(f);
        if (found)
            return uint32_t(mask) & 0777;
    }
    return 077;
}

} // namespace platform
