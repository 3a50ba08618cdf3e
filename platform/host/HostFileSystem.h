// The host's file system: path names, files, streams over them, item properties. Paths here
// are POSIX paths; the plug-in turns its own path form into them before it makes a path name.
#pragma once

#include <string>

#include "platform/host/HostTypes.h"

class HostFileSystem {
public:
    explicit HostFileSystem(bool unicode) : m_unicode(unicode) {}
    bool unicode() const { return m_unicode; }

private:
    bool m_unicode;
};

class HostPath {
public:
    explicit HostPath(std::string p) : posix(std::move(p)) {}
    std::string posix;
};

class HostFile {
public:
    HostFile(std::string p, ASUns16 m) : path(std::move(p)), mode(m) {}
    std::string path;
    ASUns16 mode;
};

class HostStream {
public:
    HostFile *file = nullptr;
    bool writing = false;
    std::string data; // what was read, or what is to be written
    size_t pos = 0;
};

namespace hostfs {

ASErrorCode itemProps(const std::string &path, ASFileSysItemProps &props);
// A new temporary file of the user's alone; its path.
std::string tempPath();
// Creates the folder (and, with recurse, every missing one above it); raises on failure.
void createFolder(const std::string &path, bool recurse);
// The folder of a path; empty for a root or a bare name.
std::string parentOf(const std::string &path);
// 0 and the file, or an error code (a file opened for reading must exist).
ASErrorCode openFile(const std::string &path, ASUns16 mode, HostFile *&file);
// Reads the whole file into the stream; raises on failure.
void readAll(HostStream &stream);
// Replaces the file's content with the stream's bytes: written beside it, synced, renamed over
// it, mode 0600; raises on failure and leaves the old content.
void replaceContent(const std::string &path, const std::string &bytes);

} // namespace hostfs
