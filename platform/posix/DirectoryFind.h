// Directory listing as the library's find functions expect it: a search text in Windows form
// (folder, separator, pattern with '*' and '?', letters matched without regard to case) gives
// the matching entries one by one, "." and ".." included, each with Windows attributes, FILETIME
// times and size. Errors are Windows codes: 2 nothing matches, 3 folder missing, 5 access
// denied, 18 no more entries. The Windows path becomes a POSIX path only here.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <string>

#include "platform/posix/PosixFile.h"

namespace platform {

// The attribute bits beyond those every path reports (PosixFile.h).
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrOffline = 0x1000;

struct FindData {
    std::string name;
    uint32_t attributes = 0;
    uint64_t creationTime = 0;  // FILETIME: 100 ns units since 1601
    uint64_t lastWriteTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t size = 0;          // 0 for folders
};

class DirectoryFind {
public:
    DirectoryFind() = default;
    ~DirectoryFind();
    DirectoryFind(const DirectoryFind &) = delete;
    DirectoryFind &operator=(const DirectoryFind &) = delete;

    // Starts a search (closing an open one); false with the error when nothing can be given.
    bool findFirst(const std::string &searchText, FindData &out, uint32_t &winError);
    bool findNext(FindData &out, uint32_t &winError);
    bool isOpen() const { return m_dir != nullptr; }
    void close();
    // Only folders (and what the listing cannot type without asking: links, unknown types) are
    // given, so a search for subfolders reads no status of the files beside them. Set before
    // findFirst.
    void setFoldersOnly(bool on) { m_foldersOnly = on; }

private:
    bool nextMatch(FindData &out, uint32_t &winError);

    DIR *m_dir = nullptr;
    std::string m_folder;
    std::string m_pattern;
    bool m_foldersOnly = false;
};

// The POSIX form of a Windows path (UTF-8): the long-path prefix and a drive letter are dropped
// and backslashes become slashes.
std::string toPosixPath(const std::string &windowsPath);

// Windows wildcard matching of a file name ('*' any run, '?' one character, letters without
// regard to ASCII case; "*.*" also matches names without a dot).
bool findPatternMatches(const std::string &name, const std::string &pattern);

} // namespace platform
