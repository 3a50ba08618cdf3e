// Whole-file and chunk loading, and whole-file saving, of DataBuffer; whole-file loading of
// StringBuffer text with its byte-order mark.
#include "lib/core/DataBuffer.h"

#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {

namespace {

// A file opened for reading, with its size, closed when the scope ends. A failure to open it or
// to get its size is logged and leaves it not open.
class ReadableFile {
public:
    // Opens with O_CLOEXEC so the descriptor is not inherited across exec. A null path skips open
    // and takes the same logged failure path. The size is taken once here; reads later compare
    // their byte counts against it, so a file that shrinks afterwards is reported as a short read.
    ReadableFile(const char *path, LogBase &log)
    {
        m_fd = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
        if (m_fd < 0) {
            log.logError("Failed to open for read.");
            return;
        }
        struct stat st;
        if (::fstat(m_fd, &st) != 0) {
            log.logError("Failed to get file size.");
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_size = int64_t(st.st_size);
    }
    ~ReadableFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted so that exactly one object owns the descriptor and closes it once.
    ReadableFile(const ReadableFile &) = delete;
    ReadableFile &operator=(const ReadableFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int64_t size() const { return m_size; }

private:
    int m_fd = -1;
    int64_t m_size = 0;
};

// Reads up to n bytes from an offset, retrying short reads; -1 on a read error.
int64_t readAt(int fd, unsigned char *dst, uint32_t n, int64_t offset)
{
    // pread reads at offset plus the bytes done so far and leaves the file position alone. EINTR
    // is retried, and end of file stops the loop early. For example, n = 100 with only 60 bytes
    // left after the offset returns 60, so callers must compare the result with n.
    uint64_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, dst + done, size_t(n - done), off_t(offset + int64_t(done)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += uint64_t(got);
    }
    return int64_t(done);
}

} // namespace

bool DataBuffer::loadFileUtf8(const char *path, LogBase *log)
{
    if (!isValid())
        return false;
    // With no log given, a LogNull stands in so that loadFileX can always take a reference.
    if (log == nullptr) {
        LogNull discard;
        return loadFileX(path, discard);
    }
    return loadFileX(path, *log);
}

bool DataBuffer::loadFileX(const char *path, LogBase &log)
{
    if (!isValid())
        return false;
    LogContextExitor context(log, "loadFileX");
    // The buffer is emptied before the open. A missing file therefore leaves it empty too, and an
    // empty file succeeds with no contents.
    releaseMemory();

    ReadableFile file(path, log);
    if (!file.isOpen())
        return false;
    const int fd = file.fd();
    const int64_t fileSize = file.size();
    if (fileSize == 0)
        return true;
    // The limit keeps size + 32 within uint32_t capacity. The largest accepted size, 0xFFFFFFDF,
    // plus 32 is exactly 0xFFFFFFFF.
    if (fileSize >= int64_t(0xFFFFFFE0)) {
        log.logError("Out of memory for data buffer");
        log.logDataInt64("fileSize", fileSize);
        return false;
    }
    uint32_t size = uint32_t(fileSize);
    // 32 zero bytes after the data let text parsers run past the end safely.
    auto *block = static_cast<unsigned char *>(std::calloc(size_t(size) + 32, 1));
    if (block == nullptr) {
        log.logError("Out of memory");
        log.logDataInt64("fileSize", fileSize);
        return false;
    }
    // The block is attached before reading so that releaseMemory frees it on failure. The capacity
    // counts the 32 padding bytes, but the size does not.
    m_data = block;
    m_size = size;
    m_capacity = size + 32;

    int64_t got = readAt(fd, block, size, 0);
    if (got < 0) {
        log.logData("path", path);
        char cwd[4096];
        log.logData("current_dir", ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
        // A failed load leaves no half-read contents behind.
        releaseMemory();
        return false;
    }
    // A count below the fstat size, as when the file shrank after opening, fails the whole load.
    if (uint64_t(got) != size) {
        log.logDataInt64("fileSize", fileSize);
        log.logDataUInt32("numBytesRead", uint32_t(got));
        log.logError("Failed to read the entire file (2)");
        releaseMemory();
        return false;
    }
    return true;
}

bool DataBuffer::loadFileChunk(const char *path, int64_t offset, uint32_t n, LogBase &log)
{
    LogContextExitor context(log, "loadFileChunk");
    // These argument checks return before releaseMemory, so existing contents survive bad
    // arguments. A failure after this point, including an offset at or past the end of the file,
    // leaves the buffer empty.
    if (path == nullptr || offset < 0 || n == 0)
        return false;
    releaseMemory();

    ReadableFile file(path, log);
    if (!file.isOpen())
        return false;
    const int fd = file.fd();
    const int64_t fileSize = file.size();
    if (offset >= fileSize)
        return false;
    // The count is clamped to what remains. For example, fileSize 1000, offset 900 and n 500 read
    // 100 bytes.
    uint32_t count = n;
    if (fileSize - offset < int64_t(count))
        count = uint32_t(fileSize - offset);

    // There is no padding here, so capacity equals count. The block is attached only after a
    // complete read and is freed otherwise.
    auto *block = static_cast<unsigned char *>(std::malloc(count));
    if (block == nullptr) {
        log.logError("Out of memory");
        return false;
    }
    int64_t got = readAt(fd, block, count, offset);
    if (got != int64_t(count)) {
        std::free(block);
        return false;
    }
    m_data = block;
    m_size = count;
    m_capacity = count;
    return true;
}

bool DataBuffer::saveToFileUtf8(const char *path, LogBase &log) const
{
    if (!isValid())
        return false;
    if (path == nullptr || *path == 0)
        return false;
    // An existing file is truncated and replaced, and the 0666 mode is reduced by the process
    // umask. An empty buffer writes an empty file.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        log.logData("filename", path);
        log.logError("Failed to write complete file (7)");
        return false;
    }
    bool ok = true;
    uint32_t done = 0;
    // Partial writes continue from where they stopped, and EINTR is retried.
    while (done < m_size) {
        ssize_t put = ::write(fd, m_data + done, size_t(m_size - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += uint32_t(put);
    }
    // An error reported by close also marks the save as failed.
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        log.logData("filename", path);
        log.logError("Failed to write complete file (1)");
    }
    return ok;
}

// The file's bytes are appended after any text already held, at m_text + m_length. The 0xFFFFFFFB
// limit keeps size + 4 within uint32_t, since 0xFFFFFFFB + 4 is 0xFFFFFFFF.
bool StringBuffer::loadFromFile(const char *path, LogBase *log)
{
    LogNull discard;
    LogBase &l = log != nullptr ? *log : discard;
    ReadableFile file(path, l);
    if (!file.isOpen())
        return false;
    const int64_t fileSize = file.size();
    if (fileSize == 0)
        return true;
    if (fileSize < 0 || fileSize > int64_t(0xFFFFFFFBu)) {
        l.logData("filename", path);
        l.logError("Failed to get file size when loading string from file");
        return false;
    }
    const uint32_t size = uint32_t(fileSize);
    if (!ensureRoom(size + 4)) {
        l.logError("Out of memory reading file into string m_buffer");
        l.logDataUInt32("fileSize", size);
        return false;
    }
    const int64_t got = readAt(file.fd(), reinterpret_cast<unsigned char *>(m_text + m_length), size, 0);
    if (got < 0 || uint64_t(got) != size) {
        // On failure the terminator goes back at the old length and m_length is unchanged, so
        // partial bytes are hidden.
        m_text[m_length] = '\0';
        if (got >= 0) {
            l.logDataUInt32("filesize", size);
            l.logDataUInt32("bytes_received", uint32_t(got));
        }
        l.logData("filename", path);
        l.logError(got < 0 ? "Failed to read data from file" : "Failed to read the entire file (3)");
        return false;
    }
    m_length += size;
    m_text[m_length] = '\0';

    const unsigned char *b = reinterpret_cast<const unsigned char *>(m_text);
    // FF FE selects code page 1200 (UTF-16 little-endian) and FE FF selects 1201 (big-endian);
    // both are converted to 65001 (UTF-8). The mark is tested at the start of the whole buffer.
    if (m_length >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        // The converter reads the mark itself and drops it.
        DataBuffer utf8;
        EncodingConvert conv;
        conv.EncConvert(b[0] == 0xFF ? 1200 : 1201, 65001, b, m_length, utf8, l);
        // The UTF-16 text is replaced by its UTF-8 form. The load succeeds if the append works or
        // if the conversion produced nothing.
        clearKeepMemory();
        return appendN(utf8.getData(), utf8.getSize()) || utf8.getSize() == 0;
    }
    // The three-byte UTF-8 mark is shifted out only when text follows it.
    if (m_length > 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        std::memmove(m_text, m_text + 3, m_length - 3);
        m_length -= 3;
        m_text[m_length] = '\0';
    }
    return true;
}

} // namespace vorlane
