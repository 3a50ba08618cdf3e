/*
 * Creates folders and temporary files with POSIX calls on paths converted from the plug-in's
 * Windows form, and blanks control characters in text.
 */
#include "plugin/shell/HostPaths.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/System.h"
#include "plugin/shell/PathUtils.h"

namespace {

bool makeFolders(const std::string &posix) {
    if (posix.empty())
        return true;
    // Each prefix that ends before a slash, and then the whole path, is made in turn. For /a/b,
    // mkdir runs on /a and then on /a/b, and folders that already exist are accepted.
    for (size_t pos = 1; pos <= posix.size(); ++pos) {
        if (pos == posix.size() || posix[pos] == '/') {
            std::string partial = posix.substr(0, pos);
            if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
    }
    // The final stat rejects a path whose last part exists as a file, since mkdir reports EEXIST
    // for that case too.
    struct stat st;
    return ::stat(posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createParentOf(const std::string &posix) {
    size_t slash = posix.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true; // the current folder or the root: nothing to create
    return makeFolders(posix.substr(0, slash));
}

} // namespace

bool AcroCreateParentFolder(const char *path) { return path && createParentOf(WindowsPathToPosixA(path)); }

bool AcroCreateParentFolderW(const CStringW &path) { return createParentOf(WindowsPathToPosix(path)); }

bool GetHostTempPathA(CStringA &path) {
    path.Empty();
    std::string dir;
    // TMPDIR is used only when it holds an absolute path; otherwise /tmp is used.
    if (!platform::getEnvVar("TMPDIR", dir) || dir.empty() || dir[0] != '/')
        dir = "/tmp";
    std::string name = dir + "/DispatcheryXXXXXX";
    // mkstemp fills in the six Xs in place and creates the file. The descriptor is closed at once,
    // leaving the empty file for the caller.
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    ::close(fd);
    path = PosixPathToWindowsA(name);
    return true;
}

bool HostFolderExists(const CStringW &path) { return FolderExistsW(path); }

void BlankControlCharsA(CStringA &text) {
    for (char &c : text.Str())
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
}

void BlankControlCharsW(CStringW &text) {
    for (char16_t &c : text.Str())
        if (c < 32 || c == 127)
            c = u' ';
}
