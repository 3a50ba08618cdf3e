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

// The status of a name in the listed folder: one statx call, relative to the folder, gives the
// type, times, size and birth time.
bool statEntry(int dirFd, const char *name, bool follow, struct statx &sx)
{
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0)
        return true;
    if (errno != ENOSYS)
        return false;
    // A kernel without statx: the plain status, no birth time.
    struct stat st;
    if (::fstatat(dirFd, name, &st, flags) != 0)
        return false;
    sx = {};
    sx.stx_mask = STATX_BASIC_STATS;
    sx.stx_mode = static_cast<uint16_t>(st.st_mode);
    sx.stx_size = static_cast<uint64_t>(st.st_size);
    sx.stx_mtime = {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec), 0};
    sx.stx_atime = {st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec), 0};
    return true;
}

uint64_t fileTimeOf(const struct statx_timestamp &t)
{
    struct timespec ts = {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
    return fileTimeOf(ts);
}

// A link's target stands in for the link; a dangling link is reported as itself.
bool fillFromStat(int dirFd, const std::string &name, FindData &out, uint32_t &winError)
{
    struct statx sx;
    if (!statEntry(dirFd, name.c_str(), false, sx)) {
        winError = windowsErrorOf(errno, false);
        return false;
    }
    if (S_ISLNK(sx.stx_mode)) {
        struct statx target;
        if (statEntry(dirFd, name.c_str(), true, target))
            sx = target;
        else
            sx.stx_mask &= ~unsigned(STATX_BTIME); // no target, no birth time
    }
    const mode_t mode = sx.stx_mode;
    out.name = name;
    out.attributes = 0;
    if (S_ISDIR(mode)) {
        out.attributes |= kAttrDirectory;
    } else {
        // Linux keeps no archive bit: every file counts as changed since its last backup.
        out.attributes |= kAttrArchive;
        if (!S_ISREG(mode))
            out.attributes |= kAttrSystem;
    }
    if ((mode & S_IWUSR) == 0)
        out.attributes |= kAttrReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        out.attributes |= kAttrHidden;
    out.lastWriteTime = fileTimeOf(sx.stx_mtime);
    out.lastAccessTime = fileTimeOf(sx.stx_atime);
    out.creationTime = (sx.stx_mask & STATX_BTIME) != 0 ? fileTimeOf(sx.stx_btime) : out.lastWriteTime;
    out.size = S_ISDIR(mode) ? 0 : static_cast<uint64_t>(sx.stx_size);
    return true;
}

// Whether the listing's own type tells that the entry is no folder (and no link to one).
bool knownNotFolder(const struct dirent &entry)
{
    return entry.d_type != DT_DIR && entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN;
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
        // A folder without subfolders is a finished search, not a failed one.
        winError = m_foldersOnly && winError == 18 ? 18 : 2;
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
        if (m_foldersOnly && knownNotFolder(*entry))
            continue;
        std::string name = entry->d_name;
        if (!findPatternMatches(name, m_pattern))
            continue;
        if (fillFromStat(::dirfd(m_dir), name, out, winError))
            return true;
        // An entry that vanished between listing and reading is passed over.
    }
}

} // namespace platform
