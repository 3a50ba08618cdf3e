#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/VorlaneHandle.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using vorlane::test::X;

// Returns the UTF-8 text so that results compare directly with the expected literals.
std::string str(XString &x) { return x.getUtf8(); }

} // namespace

TEST(FilePaths, JoiningAndRootRelativeTexts)
{
    // When fileName is true, combineDirAndFileName keeps only the last component of rel; when it
    // is false, combineDirAndPath keeps the relative path.
    struct Case {
        const char *dir;
        const char *rel;
        bool fileName;
        const char *expected;
    };
    // The cases show these rules. ".." drops the last folder and leaves a trailing backslash, and
    // "." changes nothing. An empty dir with ".." stays empty, and an empty dir with a plain name
    // gives the name alone. A drive letter, or a UNC server and share, in rel is dropped before
    // joining. Spaces around dir are trimmed, forward slashes become backslashes, and a trailing
    // separator is not doubled.
    const Case cases[] = {
        {"C:\\a\\b", "..", false, "C:\\a\\"},
        {"C:\\a\\b", ".", false, "C:\\a\\b"},
        {"", "..", false, ""},
        {"C:\\out", "D:\\x\\y.txt", false, "C:\\out\\x\\y.txt"},
        {"C:\\out", "\\\\?\\UNC\\server\\share\\x.txt", true, "C:\\out\\x.txt"},
        {"C:\\out", "\\\\server\\share\\dir\\f.txt", false, "C:\\out\\dir\\f.txt"},
        {" C:/out/ ", "sub/f.txt", false, "C:\\out\\sub\\f.txt"},
        {"", "f.txt", false, "f.txt"},
        {"C:\\out", "notes 2.txt", true, "C:\\out\\notes 2.txt"},
        {"C:\\out", "rel\\sub\\f.txt", true, "C:\\out\\f.txt"},
        {"C:\\out", "rel/f.txt", true, "C:\\out\\f.txt"},
    };
    for (const Case &c : cases) {
        XString out;
        if (c.fileName)
            FileSys::combineDirAndFileName(X(c.dir), X(c.rel), out);
        else
            FileSys::combineDirAndPath(X(c.dir), X(c.rel), out);
        EXPECT_EQ(str(out), c.expected) << c.dir << " + " << c.rel;
    }
    // Leading spaces are skipped, and a drive letter with a colon counts as absolute even without
    // a backslash; a null pointer is not absolute.
    EXPECT_TRUE(FileSys::isAbsolutePath(" C:x"));
    EXPECT_TRUE(FileSys::isAbsolutePath("/tmp"));
    EXPECT_FALSE(FileSys::isAbsolutePath("rel\\x"));
    EXPECT_FALSE(FileSys::isAbsolutePath(nullptr));
}

TEST(FilePaths, LongFormsAndSystemPaths)
{
    struct Case {
        const char *path;
        const char *longForm;
        const char *system;
    };
    const Case cases[] = {
        {"NUL", "NUL", "/dev/null"},
        {"C:\\a\\.\\b\\..\\c.txt", "\\\\?\\C:\\a\\c.txt", "C:/a/c.txt"},
        {"\\\\server\\share\\d\\f", "\\\\?\\UNC\\server\\share\\d\\f", "//server/share/d/f"},
        {"/tmp/x/y", "\\\\?\\\\tmp\\x\\y", "/tmp/x/y"},
        {"\\\\?\\C:\\z", "\\\\?\\C:\\z", "C:/z"},
    };
    for (const Case &c : cases) {
        XString out;
        FileSys::toLongPathForm(X(c.path), out);
        EXPECT_EQ(str(out), c.longForm) << c.path;
        StringBuffer sys;
        // The long form is fed back in, so the round trip through both conversions is what gets
        // checked.
        FileSys::toSystemPath(out.getUtf8(), sys);
        EXPECT_STREQ(sys.getString(), c.system) << c.path;
    }
    XString name;
    FileSys::getFileNamePart(X("C:\\dir\\report.pdf"), name);
    EXPECT_EQ(str(name), "report.pdf");
    X path("C:\\dir\\report.pdf");
    // The path is changed in place and keeps its trailing backslash.
    FileSys::removeFileNamePart(path);
    EXPECT_EQ(str(path), "C:\\dir\\");
}

TEST(FilePaths, NameRepair)
{
    struct Case {
        const char *in;
        bool devices;
        const char *out;
    };
    const Case cases[] = {
        {"C:\\dir\\report:2024.txt", false, "C:\\dir\\report_2024.txt"},
        {"C:\\data\\con.txt", true, "C:\\data\\_con.txt"},
        {"C:\\data\\con.txt", false, "C:\\data\\con.txt"},
        {"C:\\data\\COM1.log", true, "C:\\data\\_COM1.log"},
        {"C:\\data\\console.txt", true, "C:\\data\\console.txt"},
        {"\\\\?\\C:\\a|b?c*d<e>f\"g", false, "\\\\?\\C:\\a_b_c_d_e_f_g"},
        {"name\r\n.txt", false, "name.txt"},
        {"abcdefghij:k:l", false, "abcdefghij_k_l"},
    };
    for (const Case &c : cases) {
        X x(c.in);
        RecordingLog log;
        x.fixWindowsFilename(c.devices, &log);
        EXPECT_EQ(str(x), c.out) << c.in;
    }
}

TEST(FileSystem, OpensReportWhyTheyFailed)
{
    TempDir dir("fs_open");
    ASSERT_TRUE(dir.ok());
    RecordingLog log;
    // kind starts at -1, so the check below proves the open really set it.
    int32_t kind = -1;
    VorlaneHandle h;
    EXPECT_FALSE(FileSys::openFileForReading(h, X(dir.file("missing.txt")), false, kind, &log));
    EXPECT_EQ(kind, kFileErrNotFound);
    EXPECT_TRUE(log.hasError("Failed to open file (3)"));
    // A failed open records both the message and the path it tried under a data tag.
    EXPECT_TRUE(log.hasDataTag("localWindowsFilePath"));

    ASSERT_TRUE(writeFile(dir.file("a.txt"), "abc"));
    VorlaneHandle held;
    // While this exclusive holder is open, a second open fails with kind kFileErrAccess; after
    // closeHandle, the same open succeeds.
    ASSERT_TRUE(FileSys::openForReadWriteWin32(held, X(dir.file("a.txt")), true, kind, &log));
    // A file held exclusively refuses other opens with a sharing violation (access kind).
    VorlaneHandle other;
    EXPECT_FALSE(FileSys::openFileForReading(other, X(dir.file("a.txt")), false, kind, &log));
    EXPECT_EQ(kind, kFileErrAccess);
    held.closeHandle();
    EXPECT_TRUE(FileSys::openFileForReading(other, X(dir.file("a.txt")), false, kind, &log));

    // Writing to con.txt in a folder writes _con.txt.
    ASSERT_TRUE(FileSys::writeEntireFileUtf8((dir.path() + "/con.txt").c_str(), "x", 1, log));
    EXPECT_EQ(readFile(dir.file("_con.txt")), "x");
}

TEST(FileSystem, ReadOnlyFilesAreWrittenAndDeletedAfterTheirBitIsCleared)
{
    TempDir dir("fs_ro");
    ASSERT_TRUE(dir.ok());
    const std::string f = dir.file("ro.txt");
    ASSERT_TRUE(writeFile(f, "old"));
    // With the write bits removed, bit 0 of the attributes is set; the whole-file write and the
    // delete below must succeed regardless.
    ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
    EXPECT_NE(FileSys::getFileAttributesUtf8(f.c_str()) & 1u, 0u);
    RecordingLog log;
    ASSERT_TRUE(FileSys::writeEntireFileUtf8(f.c_str(), "new", 3, log));
    EXPECT_EQ(readFile(f), "new");
    // The write left the file writable, so it is made read-only again before the delete is tried.
    ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
    EXPECT_TRUE(FileSys::deleteFileUtf8(f.c_str(), log));
    EXPECT_NE(::access(f.c_str(), F_OK), 0);
    // Deleting a file that no longer exists returns true.
    EXPECT_TRUE(FileSys::deleteFileUtf8(f.c_str(), log)); // already gone counts as deleted
}

TEST(FileSystem, WholeFilesAppendsAndExistence)
{
    TempDir dir("fs_whole");
    ASSERT_TRUE(dir.ok());
    const std::string f = dir.file("w.bin");
    RecordingLog log;
    ASSERT_TRUE(FileSys::writeEntireFileUtf8(f.c_str(), "0123456789", 10, log));
    ASSERT_TRUE(FileSys::appendBytesToFile(X(f), "AB", 2, log));
    EXPECT_EQ(readFile(f), "0123456789AB");
    bool ok = false;
    EXPECT_EQ(FileSys::getFileSizeUtf8(f.c_str(), log, ok), 12);
    EXPECT_TRUE(ok);
    // A null pointer with length 0 truncates the file to empty.
    ASSERT_TRUE(FileSys::writeEntireFileUtf8(f.c_str(), nullptr, 0, log));
    EXPECT_EQ(readFile(f), "");

    // unable starts true so the test proves checkFileExists clears it. A missing file and a path
    // under a missing folder both report "does not exist", not "unable to check".
    bool unable = true;
    EXPECT_TRUE(FileSys::checkFileExists(f.c_str(), log, unable));
    EXPECT_FALSE(unable);
    EXPECT_FALSE(FileSys::checkFileExists(dir.file("none").c_str(), log, unable));
    EXPECT_FALSE(FileSys::checkFileExists(dir.file("none/deeper").c_str(), log, unable));
    EXPECT_FALSE(unable);
    // For a missing file, getFileSizeUtf8 returns 0 with ok false; callers must test ok to tell a
    // missing file from an empty one.
    EXPECT_EQ(FileSys::getFileSizeUtf8(dir.file("none").c_str(), log, ok), 0);
    EXPECT_FALSE(ok);

    XString moved;
    ASSERT_TRUE(FileSys::writeEntireFileUtf8(f.c_str(), "m", 1, log));
    EXPECT_TRUE(FileSys::moveFile(X(f), X(dir.file("m.bin")), log));
    ASSERT_TRUE(FileSys::writeEntireFileUtf8(f.c_str(), "n", 1, log));
    // moveFile refuses an existing target while moveFileReplace overwrites it; copyFileXs with
    // true likewise fails once c.bin exists.
    EXPECT_FALSE(FileSys::moveFile(X(f), X(dir.file("m.bin")), log)); // the target exists
    EXPECT_TRUE(FileSys::moveFileReplace(X(f), X(dir.file("m.bin")), log));
    EXPECT_EQ(readFile(dir.file("m.bin")), "n");
    EXPECT_TRUE(FileSys::copyFileXs(X(dir.file("m.bin")), X(dir.file("c.bin")), true, log));
    EXPECT_FALSE(FileSys::copyFileXs(X(dir.file("m.bin")), X(dir.file("c.bin")), true, log));
}

TEST(FileSystem, EnsureDirRecordsWhatItCreated)
{
    TempDir dir("fs_dirs");
    ASSERT_TRUE(dir.ok());
    // The array owns what it holds, so it frees the StringBuffers that ensureDir adds.
    ExtPtrArray created;
    created.setOwnsObjects(true);
    RecordingLog log;
    const std::string deep = dir.path() + "/a/b/c";
    ASSERT_TRUE(FileSys::ensureDir(deep.c_str(), &created, log));
    struct stat st;
    EXPECT_EQ(::stat(deep.c_str(), &st), 0);
    // a, a/b and a/b/c are each recorded as created, in backslash form with the suffix the code
    // appends. A second call on the same path adds nothing, because existing folders are not
    // recorded.
    ASSERT_EQ(created.getSize(), 3);
    std::string base = dir.path();
    for (char &c : base)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(std::string(static_cast<StringBuffer *>(created.elementAt(0))->getString()), base + "\\aD");
    EXPECT_EQ(std::string(static_cast<StringBuffer *>(created.elementAt(2))->getString()), base + "\\a\\b\\cD");
    EXPECT_TRUE(FileSys::ensureDir(deep.c_str(), &created, log));
    EXPECT_EQ(created.getSize(), 3); // nothing new

    XString parent;
    // ensureFile creates the missing parent folders p and q of the file path.
    ASSERT_TRUE(FileSys::ensureFile((dir.path() + "/p/q/file.txt").c_str(), parent, log));
    EXPECT_EQ(::stat((dir.path() + "/p/q").c_str(), &st), 0);
}

TEST(FileSystem, TemporaryNamesAreCreatedExclusively)
{
    TempDir dir("fs_temp");
    ASSERT_TRUE(dir.ok());
    RecordingLog log;
    XString a, b;
    // A base name without an extension gets "report_" plus a suffix and ".tmp"; one with an
    // extension keeps ".bin" and never gets ".tmp". The chosen name already exists on disk when
    // the call returns.
    ASSERT_TRUE(FileSys::getTempFilename(X("report"), X(dir.path()), a, log));
    ASSERT_TRUE(FileSys::getTempFilename(X("data.bin"), X(dir.path()), b, log));
    const std::string sa = str(a), sb = str(b);
    EXPECT_NE(sa.find("report_"), std::string::npos);
    EXPECT_EQ(sa.substr(sa.size() - 4), ".tmp");
    EXPECT_EQ(sb.substr(sb.size() - 4), ".bin");
    EXPECT_EQ(sb.find(".tmp"), std::string::npos);
    // The name is already taken on disk, so a second process cannot claim it.
    StringBuffer sys;
    FileSys::toSystemPath(sa.c_str(), sys);
    EXPECT_EQ(::access(sys.getString(), F_OK), 0);
    XString none;
    // In a missing folder the call fails and leaves the output empty.
    EXPECT_FALSE(FileSys::getTempFilename(X("x"), X(dir.file("no/such/dir")), none, log));
    EXPECT_TRUE(none.isEmpty());
}

TEST(FileSystem, PathsLongerThanTheClassicLimit)
{
    TempDir dir("fs_long");
    ASSERT_TRUE(dir.ok());
    std::string deep = dir.path();
    // Each step adds 41 characters; for example, a 40-character temp path grows to 81, 122 and so
    // on until it reaches at least 300.
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    RecordingLog log;
    ASSERT_TRUE(FileSys::ensureDir(deep.c_str(), nullptr, log));
    const std::string f = deep + "/file.txt";
    ASSERT_GT(f.size(), 300u);
    ASSERT_TRUE(FileSys::writeEntireFileUtf8(f.c_str(), "long", 4, log));
    XString longForm;
    FileSys::toLongPathForm(X(f), longForm);
    // rfind with position 0 tests for a prefix: the long form must begin with \\?\.
    EXPECT_EQ(str(longForm).rfind("\\\\?\\", 0), 0u);
    VorlaneHandle h;
    int32_t kind = 0;
    EXPECT_TRUE(FileSys::openFileForReading(h, X(f), false, kind, &log));
    h.closeHandle();
    EXPECT_TRUE(FileSys::deleteFileUtf8(f.c_str(), log));
    EXPECT_NE(::access(f.c_str(), F_OK), 0);
}

TEST(FileSystem, ReplacingMoveAcrossFileSystems)
{
    TempDir dir("fs_xdev");
    ASSERT_TRUE(dir.ok());
    struct stat a, b;
    const std::string other = "/dev/shm";
    // The test runs only when /dev/shm exists, is writable and lies on a different device (st_dev)
    // from the temp folder. The replacing move must then succeed across file systems and remove
    // the source.
    if (::stat(other.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access(other.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    // The process id keeps concurrent runs from using the same source name.
    const std::string src = other + "/vo_xdev_" + std::to_string(::getpid());
    ASSERT_TRUE(writeFile(src, "moved"));
    RecordingLog log;
    ASSERT_TRUE(FileSys::moveFileReplace(X(src), X(dir.file("dst")), log));
    EXPECT_EQ(readFile(dir.file("dst")), "moved");
    EXPECT_NE(::access(src.c_str(), F_OK), 0);
}
