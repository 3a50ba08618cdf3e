/*
 * POSIX helpers for the host's file layer: they read a path's properties through stat and access,
 * make a fresh temporary file, derive parent paths, create folders, check a path before a HostFile
 * is made for it, read a whole file into a stream and replace a file's content. Failures come back
 * as an error code or are thrown as a HostError.
 */
#include "platform/host/HostFileSystem.h"

#include "platform/posix/FileReplace.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostfs {

ASErrorCode itemProps(const std::string &path, ASFileSysItemProps &props) {
    struct stat st;
    // isThere is cleared first so the not-found return reports false; the other fields are then
    // left untouched.
    props.isThere = false;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return hostErrFileNotFound;
    props.isThere = true;
    props.type = S_ISDIR(st.st_mode) ? kASFileSysFolder : kASFileSysFile;
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Hidden follows the dot-file rule on the last component only, so "/a/.b" is hidden but
    // "/.a/b" is not.
    props.isHidden = !name.empty() && name[0] == '.';
    props.isReadOnly = ::access(path.c_str(), W_OK) != 0;
    props.fileSize = st.st_size;
    props.modificationTime = st.st_mtime;
    return 0;
}

std::string tempPath() {
    const char *dir = std::getenv("TMPDIR");
    // mkstemp fills in the six X's in place; an unset or relative TMPDIR falls back to /tmp, and
    // the created file stays on disk after its descriptor is closed.
    std::string name = std::string(dir && dir[0] == '/' ? dir : "/tmp") + "/DispatcheryXXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw HostError(hostErrFileOpen, "no temporary file can be made");
    ::close(fd);
    return name;
}

std::string parentOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    // Both "x" and "/x" give an empty string, so the root is never returned as a parent.
    if (slash == std::string::npos || slash == 0)
        return std::string();
    return path.substr(0, slash);
}

void createFolder(const std::string &path, bool recurse) {
    struct stat st;
    if (path.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return;
    if (recurse) {
        std::string parent = parentOf(path);
        if (!parent.empty())
            createFolder(parent, true);
    }
    // EEXIST is accepted so a folder that appeared after the stat check is not an error.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw HostError(hostErrFileWrite, "the folder cannot be created");
}

ASErrorCode openFile(const std::string &path, ASUns16 mode, HostFile *&file) {
    file = nullptr;
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return hostErrFileOpen;
    if (!exists && !(mode & ASFILE_CREATE))
        return hostErrFileNotFound;
    if ((mode & ASFILE_READ) && !(mode & ASFILE_WRITE) && ::access(path.c_str(), R_OK) != 0)
        return hostErrFileOpen;
    // Writing needs write access to the containing folder; a bare name checks the current one.
    if ((mode & ASFILE_WRITE) && ::access(parentOf(path).empty() ? "." : parentOf(path).c_str(), W_OK) != 0)
        return hostErrFileOpen;
    file = new HostFile(path, mode);
    return 0;
}

void readAll(HostStream &stream) {
    int fd = ::open(stream.file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw HostError(hostErrFileRead, "the file cannot be read");
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        stream.data.append(buf, size_t(n));
    ::close(fd);
    // A failed read throws, but stream.data keeps whatever was appended before it.
    if (n < 0)
        throw HostError(hostErrFileRead, "the file cannot be read");
}

void replaceContent(const std::string &path, const std::string &bytes) {
    if (!platform::replaceFileContent(path, bytes, 0600))
        throw HostError(hostErrFileWrite, "the file cannot be written");
}

} // namespace hostfs
