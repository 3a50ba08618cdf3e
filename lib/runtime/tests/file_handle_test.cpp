/*
 * Exercises the runtime's low-level file I/O against real files in a temporary folder: raw handle
 * reads, seeks and handle transfer, offset reads and 32-bit marker searches, data-source opens and
 * marker seeks, 64-bit sizes and offsets on a sparse file, and writes that run out of disk space.
 * Each test writes its input with writeFile, usually filled from filePattern. It opens the input
 * through FileSys or the class under test and compares the bytes read back. Failures are checked
 * through the exact error text or data tag that RecordingLog captured, so changing a log message
 * breaks these tests.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/FileAccess.h"
#include "lib/runtime/FileDataSource.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/OutputFile.h"
#include "lib/runtime/VorlaneHandle.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using vorlane::test::X;

// Deterministic, non-repeating test bytes. Because 131 is odd, i*131 runs through all 256 byte
// values in any 256 consecutive positions, and i/251 adds a slowly growing shift so the sequence
// does not repeat every 256 bytes: i=0 gives 0, i=1 gives 131, i=2 gives 262&0xFF = 6.
std::string filePattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

} // namespace

TEST(VorlaneHandle, ReadsWritesAndSeeks)
{
    TempDir dir("handle");
    ASSERT_TRUE(dir.ok());
    const std::string f = dir.file("data.bin");
    ASSERT_TRUE(writeFile(f, filePattern(70000)));
    RecordingLog log;
    VorlaneHandle h;
    int32_t kind = 0;
    ASSERT_TRUE(FileSys::openFileForReading(h, X(f), false, kind, &log));
    // The buffer is larger than the 70000-byte file, so a single read returns everything and also
    // sets end.
    std::vector<unsigned char> buf(100000);
    uint32_t n = 0;
    bool end = false;
    ASSERT_TRUE(h.readBytes(buf.data(), 100000, n, end, log));
    EXPECT_EQ(n, 70000u);
    EXPECT_TRUE(end);
    EXPECT_TRUE(std::string(reinterpret_cast<char *>(buf.data()), n) == filePattern(70000));
    EXPECT_EQ(h.getFileSize64(log), 70000);
    // After a seek past the end, the next read succeeds with zero bytes and end set rather than
    // failing.
    EXPECT_TRUE(h.seekAbsolute(80000, log)); // beyond the end is allowed
    ASSERT_TRUE(h.readBytes(buf.data(), 10, n, end, log));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(end);

    // Moving the file into another handle leaves this one closed.
    VorlaneHandle moved;
    // After takeFrom the source handle is closed: its size reads as -1 and reads fail with "No
    // file is open.".
    moved.takeFrom(h);
    EXPECT_FALSE(h.isOpen());
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(h.getFileSize64(log), -1);
    EXPECT_FALSE(h.readBytes(buf.data(), 1, n, end, log));
    EXPECT_TRUE(log.hasError("No file is open."));

    // A handle opened for writing only cannot read.
    VorlaneHandle w;
    ASSERT_TRUE(FileSys::createForWrite(w, X(dir.file("w.bin")), kind, &log));
    // A separate log makes sure the WindowsError tag comes from this failed read and not from an
    // earlier entry.
    RecordingLog readLog;
    EXPECT_FALSE(w.readBytes(buf.data(), 10, n, end, readLog));
    EXPECT_TRUE(readLog.hasDataTag("WindowsError"));
}

TEST(FileAccess, ReadsAtOffsetsAndFindsMarkers)
{
    TempDir dir("access");
    ASSERT_TRUE(dir.ok());
    std::string content = filePattern(50000);
    // Turning every 0x50 byte into 0x51 means the only 50 4B 05 06 sequence is the one placed at
    // 19998, so the search has exactly one answer.
    for (char &c : content)
        if (c == '\x50')
            c = '\x51'; // no accidental markers
    // Read little-endian, these four bytes form 0x06054B50, the value passed to findUint32.
    content.replace(19998, 4, "\x50\x4B\x05\x06", 4);
    ASSERT_TRUE(writeFile(dir.file("f"), content));
    FileAccess fa;
    RecordingLog log;
    ASSERT_TRUE(fa.openFile(dir.file("f").c_str(), false, log));
    DataBuffer db;
    ASSERT_TRUE(fa.readBytesAt(100, 20, db, log));
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()) == content.substr(100, 20));
    // 49990+20 runs 10 bytes past the 50000-byte end. readBytesAt demands the full count and
    // fails, while readAvailableAt returns the 10 bytes that exist.
    EXPECT_FALSE(fa.readBytesAt(49990, 20, db, log));
    EXPECT_TRUE(log.hasError("File access error: did not read full requested amount of data."));
    ASSERT_TRUE(fa.readAvailableAt(49990, 20, db, log));
    EXPECT_EQ(db.getSize(), 10u);
    int64_t pos = 0;
    // findUint32 searches from pos onward and writes the match offset back into pos; starting at
    // 20000, past the marker, it finds nothing.
    ASSERT_TRUE(fa.findUint32(pos, 0x06054B50u, db));
    EXPECT_EQ(pos, 19998);
    pos = 20000;
    EXPECT_FALSE(fa.findUint32(pos, 0x06054B50u, db));
    fa.close();
    EXPECT_FALSE(fa.readAvailableAt(0, 1, db, log));
    EXPECT_TRUE(log.hasError("File handle is already closed."));
}

TEST(FileDataSource, OpenFailuresAndMarkers)
{
    TempDir dir("filesrc");
    ASSERT_TRUE(dir.ok());
    _voFileDataSource src;
    RecordingLog log;
    // A missing file makes the open fail with lastOpenNotFound set.
    EXPECT_FALSE(src.openDataSourceFileUtf8(dir.file("missing").c_str(), log));
    EXPECT_TRUE(src.lastOpenNotFound());
    EXPECT_TRUE(log.hasError("Failed to open file data source."));

    const std::string f = dir.file("locked");
    ASSERT_TRUE(writeFile(f, "abc"));
    VorlaneHandle holder;
    int32_t kind = 0;
    // The true flag opens the file exclusively; while it is held, the source's open fails with
    // lastOpenAccessDenied. After closeHandle, the same source object opens the file and the flag
    // clears, so the flags describe only the last open.
    ASSERT_TRUE(FileSys::openForReadWriteWin32(holder, X(f), true, kind, &log));
    EXPECT_FALSE(src.openDataSourceFileUtf8(f.c_str(), log));
    EXPECT_TRUE(src.lastOpenAccessDenied());
    holder.closeHandle();
    ASSERT_TRUE(src.openDataSourceFileUtf8(f.c_str(), log));
    EXPECT_FALSE(src.lastOpenAccessDenied());

    std::string content(40000, 'z');
    // A fill of 'z' cannot contain the marker. The marker occupies 19998..20001, so seeking past
    // it leaves the position at 19998+4 = 20002, and a second seek from there finds no later
    // marker.
    content.replace(19998, 4, "\x01\x02\x03\x04", 4);
    ASSERT_TRUE(writeFile(dir.file("m"), content));
    ASSERT_TRUE(src.openDataSourceFileUtf8(dir.file("m").c_str(), log));
    ASSERT_TRUE(src.seekPastMarker32(0x04030201u, log));
    EXPECT_EQ(src.getPosition(), 20002);
    EXPECT_FALSE(src.seekPastMarker32(0x04030201u, log));
}

TEST(LargeFiles, SizesAndSeeksPastFourGigabytes)
{
    // A sparse file: 5 GB long, only a few bytes on disk.
    TempDir dir("large");
    ASSERT_TRUE(dir.ok());
    const std::string f = dir.file("sparse.bin");
    // 5 GB exceeds both 2^31 and 2^32, so any size or offset truncated to 32 bits would show up.
    const int64_t size = 5LL * 1024 * 1024 * 1024;
    {
        const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate extends the file without writing data; when the file system cannot do that,
        // the test is skipped rather than failed.
        if (::ftruncate(fd, size) != 0) {
            ::close(fd);
            GTEST_SKIP() << "the temporary folder cannot hold a sparse 5 GB file";
        }
        // The last four bytes get known content, so every read at size-4 can be checked.
        ASSERT_EQ(::pwrite(fd, "TAIL", 4, size - 4), 4);
        ::close(fd);
    }
    RecordingLog log;
    bool ok = false;
    EXPECT_EQ(FileSys::getFileSizeUtf8(f.c_str(), log, ok), size);
    EXPECT_TRUE(ok);
    _voFileDataSource src;
    ASSERT_TRUE(src.openDataSourceFileUtf8(f.c_str(), log));
    EXPECT_EQ(src.getFileSize64(log), size);
    ASSERT_TRUE(src.seekAbsolute(size - 4, log));
    EXPECT_EQ(src.getPosition(), size - 4);
    unsigned char buf[8];
    uint32_t n = 0;
    bool end = false;
    _voIoParams io(nullptr);
    // The read asks for 8 bytes but only 4 remain, so n is 4 and end is set.
    ASSERT_TRUE(src.readSource(buf, 8, n, end, io, 0, log));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "TAIL");
    EXPECT_TRUE(end);
    FileAccess fa;
    ASSERT_TRUE(fa.openFile(f.c_str(), false, log));
    DataBuffer db;
    ASSERT_TRUE(fa.readBytesAt(size - 4, 4, db, log));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(db.getData()), 4), "TAIL");
    VorlaneHandle h;
    int32_t kind = 0;
    ASSERT_TRUE(FileSys::openFileForReading(h, X(f), false, kind, &log));
    RecordingLog sizeLog;
    // The file size does not fit the 32-bit form, so getFileSize32 returns -1 and logs an error.
    EXPECT_EQ(h.getFileSize32(sizeLog), -1); // the 32-bit size cannot tell
    EXPECT_TRUE(sizeLog.hasError("Failed to get file size (32)"));
}

TEST(FullDisk, WritesFailWithTheErrorAndKeepWhatWasWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir("fulldisk");
    ASSERT_TRUE(dir.ok());
    // A 64 KB tmpfs over the temporary folder fills quickly; ten 16384-byte chunks (160 KB) are
    // more than it holds.
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared after dir, so it is destroyed first: the tmpfs is unmounted on every exit path,
    // including failed assertions, before TempDir removes the folder.
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount(p.c_str()); }
    } unmount{dir.path()};

    RecordingLog log;
    bool ok = false;
    int32_t kind = 0;
    OutputFile out(dir.file("big.bin").c_str(), 1, ok, kind, log);
    ASSERT_TRUE(ok);
    const std::string chunk = filePattern(16384);
    _voIoParams io(nullptr);
    bool failed = false;
    int written = 0;
    // The loop stops at the first refused write, and written counts only the chunks that
    // succeeded.
    for (int i = 0; i < 10 && !failed; ++i) {
        if (out.writeBytes(chunk.data(), uint32_t(chunk.size()), io, log))
            ++written;
        else
            failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(out.writeFailed);
    EXPECT_TRUE(log.hasError("Failed to write bytes."));
    EXPECT_TRUE(log.hasDataTag("WindowsError"));
    EXPECT_GE(written, 1);
    // byteCount covers exactly the successful chunks; nothing from the failing chunk is counted.
    EXPECT_EQ(out.byteCount, int64_t(written) * 16384);
    // And a whole-file write reports the failure instead of leaving a short file as success.
    const std::string big = filePattern(200000);
    RecordingLog whole;
    // 200000 bytes cannot fit in 64 KB, so the whole-file write must return false.
    EXPECT_FALSE(FileSys::writeEntireFileUtf8(dir.file("w.bin").c_str(), big.data(), uint32_t(big.size()), whole));
    EXPECT_TRUE(whole.hasError("Failed to write complete file (1)"));
}
