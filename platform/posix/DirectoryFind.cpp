#include "platform/posix/DirectoryFind.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint64_t kEpochDifference = 11644473600ULL;

uint64_t fileTimeOf(const struct timespec &ts)
{
    if (ts.tv_sec < 0)
        return 0;
    return (static_cast<uint64_t>(ts.tv_sec) + kEpochDifference) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

uint32_t windowsErrorOf(int err, bool forFolder)
{
    switch (err) {
    case ENOENT: return forFolder ? 3 : 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM: return 5;
    default: return 31; // a device or system failure
    }
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool matchFrom(const char *name, const char *pattern)
{
    // Iterative '*' matching with one backtrack point: linear in practice, no recursion.
    const char *starPattern = nullptr;
    const char *starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || lowerAscii(*pattern) == lowerAscii(*name)) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool fillFromStat(const std::string &posixPath, const std::string &name, FindData &out, uint32_t &winError)
{
    struct stat st;
    if (::lstat(posixPath.c_str(), &st) != 0) {
        winError = windowsErrorOf(errno, false);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (::stat(posixPath.c_str(), &target) == 0)
            st = target;
    }
    out.name = name;
    out.attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        out.attributes |= kAttrDirectory;
    } else {
        // Linux keeps no archive bit: every file counts as changed since its last backup.
        out.attributes |= kAttrArchive;
        if (!S_ISREG(st.st_mode))
            out.attributes |= kAttrSystem;
    }
    if ((st.st_mode & S_IWUSR) == 0)
        out.attributes |= kAttrReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        out.attributes |= kAttrHidden;
    out.lastWriteTime = fileTimeOf(st.st_mtim);
    out.lastAccessTime = fileTimeOf(st.st_atim);
    out.creationTime = out.lastWriteTime;
#ifdef STATX_BTIME
    struct statx sx;
    if (::statx(AT_FDCWD, posixPath.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
        struct timespec bt = {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
        out.creationTime = fileTimeOf(bt);
    }
#endif
    out.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    return true;
}

} // namespace

std::string toPosixPath(const std::string &windowsPath)
{
    std::string p = windowsPath;
    if (p.rfind("\\\\?\\UNC\\", 0) == 0)
        p.replace(0, 8, "\\\\");
    else if (p.rfind("\\\\?\\", 0) == 0)
        p = p.substr(4);
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
        (p.size() == 2 || p[2] == '\\' || p[2] == '/'))
        p = p.size() == 2 ? "/" : p.substr(2);
    for (char &c : p)
        if (c == '\\')
            c = '/';
    return p;
}

bool findPatternMatches(const std::string &name, const std::string &pattern)
{
    if (pattern == "*.*" || pattern == "*")
        return true;
    return matchFrom(name.c_str(), pattern.c_str());
}

DirectoryFind::~DirectoryFind() { close(); }

void DirectoryFind::close()
{
    if (m_dir != nullptr)
        ::closedir(m_dir);
    m_dir = nullptr;
}

bool DirectoryFind::findFirst(const std::string &searchText, FindData &out, uint32_t &winError)
{
    close();
    std::string posix = toPosixPath(searchText);
    size_t slash = posix.rfind('/');
    m_folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : posix.substr(0, slash));
    m_pattern = slash == std::string::npos ? posix : posix.substr(slash + 1);
    if (m_pattern.empty())
        m_pattern.assign(1, '*');
    m_dir = ::opendir(m_folder.c_str());
    if (m_dir == nullptr) {
        winError = windowsErrorOf(errno, true);
        return false;
    }
    if (!nextMatch(out, winError)) {
        close();
        winError = 2;
        return false;
    }
    return true;
}

bool DirectoryFind::findNext(FindData &out, uint32_t &winError)
{
    if (m_dir == nullptr) {
        winError = 6;
        return false;
    }
    return nextMatch(out, winError);
}

bool DirectoryFind::nextMatch(FindData &out, uint32_t &winError)
{
    for (;;) {
        errno = 0;
        struct dirent *entry = ::readdir(m_dir);
        if (entry == nullptr) {
            winError = errno != 0 ? windowsErrorOf(errno, true) : 18;
            return false;
        }
        std::string name = entry->d_name;
        if (!findPatternMatches(name, m_pattern))
            continue;
        std::string full = m_folder;
        if (full != "/")
            full += '/';
        full += name;
        if (fillFromStat(full, name, out, winError))
            return true;
        // An entry that vanished between listing and reading is passed over.
    }
}

} // namespace platform
