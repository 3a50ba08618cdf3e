/*
 * Writes a file whole through a temporary file beside it. replaceFileWith has the caller fill the
 * temporary, then sets its mode, syncs it, closes it and renames it over the target, and it
 * unlinks the temporary on any failure. replaceFileContent fills it from a string.
 */
#include "platform/posix/FileReplace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

bool writeAll(int fd, const void *data, size_t size) {
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool replaceFileWith(const std::string &target, mode_t mode,
                     const std::function<bool(int fd, const std::string &tempPath)> &fill) {
    if (target.empty() || target.back() == '/')
        return false;
    // mkstemp rewrites the X's in place, so temp then names the real file; because it sits beside
    // the target, the rename stays on one file system.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fill(fd, temp) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // Close runs even after a failed step, and its own failure also fails the replacement.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool replaceFileContent(const std::string &target, const std::string &bytes, mode_t mode) {
    return replaceFileWith(target, mode, [&](int fd, const std::string &) { return writeAll(fd, bytes.data(), bytes.size()); });
}

} // namespace platform
