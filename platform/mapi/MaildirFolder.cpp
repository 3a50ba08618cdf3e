/*
 * Keeps a Maildir folder through POSIX calls. create makes the root's parents, then the folder
 * with tmp, new and cur. addNew writes a message under tmp with a name from uniqueName, flushes
 * it, and moves it into new; moveInToCur renames a message into cur with an info suffix holding
 * the flags. Both mutators call create first, so they work on a folder that does not exist yet.
 * Failures return false with a message naming the path and the strerror text.
 */
#include "platform/mapi/MaildirFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// errno is read when this is called, so it must be called before anything else can change errno.
std::string reason(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// EEXIST alone is not enough: an existing file of that name fails the directory check and is
// reported as ENOTDIR.
bool makeFolder(const std::string &path, std::string &error) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
    }
    error = reason("Cannot create the folder", path);
    return false;
}

// Short writes loop and EINTR retries; a write of zero bytes counts as failure, so the loop cannot
// spin.
bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool MaildirFolder::create(std::string &error) const {
    // The parents of the store's root too.
    for (size_t pos = 1; pos < m_path.size(); ++pos)
        if (m_path[pos] == '/' && ::mkdir(m_path.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) {
            error = reason("Cannot create the folder", m_path.substr(0, pos));
            return false;
        }
    for (const char *sub : {"", "/tmp", "/new", "/cur"})
        if (!makeFolder(m_path + sub, error))
            return false;
    return true;
}

std::string MaildirFolder::uniqueName() {
    static std::atomic<unsigned> counter{0};
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    char host[256] = {};
    // One byte is held back and the buffer is zeroed, so a truncated host name stays terminated.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0)
        std::strcpy(host, "localhost");
    // The separators of the name's own syntax may not appear in the host part.
    std::string safeHost;
    for (const char *p = host; *p; ++p) {
        if (*p == '/')
            safeHost += "\\057";
        else if (*p == ':')
            safeHost += "\\072";
        else
            safeHost += *p;
    }
    // For example, seconds 12, microseconds 34, process 56 and host box give "12.M34P56Q1.box".
    // The atomic counter keeps two calls in the same microsecond distinct.
    return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) + "P" + std::to_string(::getpid()) + "Q" +
           std::to_string(++counter) + "." + safeHost;
}

bool MaildirFolder::addNew(const std::string &message, std::string &messagePath, std::string &error) const {
    messagePath.clear();
    if (!create(error))
        return false;
    const std::string name = uniqueName();
    const std::string temp = m_path + "/tmp/" + name;
    // O_EXCL fails instead of reusing a file that already has the name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = reason("Cannot create the message file", temp);
        return false;
    }
    const bool written = writeAll(fd, message) && ::fsync(fd) == 0;
    // errno is saved because close can overwrite it; the report uses the write or fsync error when
    // writing failed, and close's error otherwise.
    const int savedErrno = errno;
    if (::close(fd) != 0 || !written) {
        errno = written ? errno : savedErrno;
        error = reason("Cannot write the message file", temp);
        ::unlink(temp.c_str());
        return false;
    }
    const std::string target = m_path + "/new/" + name;
    // link() never replaces a message that is there; rename() where links are not possible.
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
    } else if (errno == EEXIST || ::rename(temp.c_str(), target.c_str()) != 0) {
        error = reason("Cannot move the message into", target);
        ::unlink(temp.c_str());
        return false;
    }
    messagePath = target;
    return true;
}

bool MaildirFolder::moveInToCur(const std::string &messagePath, const std::string &flags, std::string &newPath,
                                std::string &error) const {
    newPath.clear();
    if (!create(error))
        return false;
    const size_t slash = messagePath.rfind('/');
    std::string name = slash == std::string::npos ? messagePath : messagePath.substr(slash + 1);
    // An existing ":2,..." info part is cut off so flags are not stacked; "x:2,S" with flags "RS"
    // becomes "cur/x:2,RS".
    const size_t info = name.find(':');
    if (info != std::string::npos)
        name.resize(info);
    const std::string target = m_path + "/cur/" + name + ":2," + flags;
    if (::rename(messagePath.c_str(), target.c_str()) != 0) {
        error = reason("Cannot move the message to", target);
        return false;
    }
    newPath = target;
    return true;
}
