// The MD5 of a file and its digest file.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringCipher.h"

// Reads the file in 4098-byte chunks and retries a read that a signal interrupted. The digest is
// begun only when the first bytes arrive. Returns false only when the file cannot be opened.
bool FileMD5W(const CStringW &path, CStringA &digest, bool writeDigestFile, uint64_t *fileSize) {
    CZKQMD5 md5;
    CStringW longPath;
    MakeLongPathW(path, longPath);
    int fd = ::open(WindowsPathToPosix(longPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint64_t size = 0;
    bool hashing = false;
    unsigned char chunk[4098];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<uint64_t>(n);
        if (!hashing) {
            md5.Begin();
            hashing = true;
        }
        md5.Update(chunk, static_cast<uint32_t>(n));
    }
    ::close(fd);
    // The byte count is reported even for an empty file, where it is 0.
    if (fileSize)
        *fileSize = size;
    if (!hashing)
        return true; // an empty file has no digest and no digest file
    unsigned char value[16];
    md5.Final(value);
    MD5ToHex(value, digest, false);
    if (writeDigestFile) {
        // The digest file is the path without its extension plus ".md5". If it cannot be created
        // or written, the failure is ignored and the result stays true.
        CStringW digestPath = RemoveExtensionW(path) + u".md5";
        MakeLongPathW(digestPath, longPath);
        int out = ::open(WindowsPathToPosix(longPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            ssize_t ignored = ::write(out, digest.GetString(), static_cast<size_t>(digest.GetLength()));
            (void)ignored;
            ::close(out);
        }
    }
    return true;
}

// The narrow path is widened and handed to FileMD5W.
bool FileMD5A(const CStringA &path, CStringA &digest, bool writeDigestFile, uint64_t *fileSize) {
    return FileMD5W(CStringW(path), digest, writeDigestFile, fileSize);
}
