// errno values reported as Windows error codes, their texts, and the log's last-error line.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/WindowsErrorCodes.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorlane {
namespace {

using RecordingLog = testsupport::RecordingLog;

TEST(WindowsErrorCodes, ErrnoValuesMapToTheirWindowsCodes)
{
    // Several errno values share one code: EMFILE and ENFILE give 4, EACCES, EPERM and EROFS give
    // 5, and EIO and EXDEV give 31. 0 stays 0.
    const std::pair<int, uint32_t> cases[] = {
        {0, 0},         {ENOENT, 2},   {ENOTDIR, 3},     {EMFILE, 4},         {ENFILE, 4},
        {EACCES, 5},    {EPERM, 5},    {EROFS, 5},       {EBADF, 6},          {ENOMEM, 8},
        {EBUSY, 32},    {ETXTBSY, 32}, {EEXIST, 80},     {EINVAL, 87},        {EPIPE, 109},
        {ENOSPC, 112},  {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EISDIR, 267}, {ETIMEDOUT, 1460},
        {ECONNRESET, 10054}, {ECONNREFUSED, 10061}, {EIO, 31}, {EXDEV, 31},
    };
    for (const auto &[err, code] : cases) {
        EXPECT_EQ(windowsCodeOfErrno(err), code) << err;
        // lastWindowsErrorCode reads errno, so setting errno directly tests the same mapping as
        // windowsCodeOfErrno.
        errno = err;
        EXPECT_EQ(lastWindowsErrorCode(), code) << err;
    }
}

TEST(WindowsErrorCodes, LastErrorTextUsesTheSameMapping)
{
    errno = ENOENT;
    StringBuffer sb;
    // The text comes from the code that errno maps to, here 2.
    ASSERT_TRUE(sb.appendLastError());
    EXPECT_STREQ(sb.getString(), "The system cannot find the file specified.");
}

TEST(WindowsErrorCodes, LogLastWindowsErrorWritesTextThenCode)
{
    // A real failing call sets the thread's last error.
    ASSERT_EQ(::open("/nonexistent-dir-for-this-test/file", O_RDONLY), -1);
    RecordingLog log;
    // open() on a missing path sets errno to ENOENT. The call writes two entries, the message
    // first and then the code in hex.
    EXPECT_TRUE(log.logLastWindowsError());
    ASSERT_EQ(log.data.size(), 2u);
    EXPECT_EQ(log.data[0], "WindowsError=The system cannot find the file specified.");
    EXPECT_EQ(log.data[1], "WindowsErrorCode=0x2");

    // Unlike logWindowsError(0), the last error is reported even when it is "no error".
    log.data.clear();
    // Even with errno 0 both lines are written, including the text for success.
    errno = 0;
    log.logLastWindowsError();
    ASSERT_EQ(log.data.size(), 2u);
    EXPECT_EQ(log.data[0], "WindowsError=The operation completed successfully.");
    EXPECT_EQ(log.data[1], "WindowsErrorCode=0x0");

    log.data.clear();
    errno = ECONNREFUSED;
    log.logLastWindowsError();
    ASSERT_EQ(log.data.size(), 2u);
    // ECONNREFUSED maps to 10061, which is 0x274d: lowercase hex with a 0x prefix.
    EXPECT_EQ(log.data[1], "WindowsErrorCode=0x274d");

    log.data.clear();
    // While suppression is pushed, both calls still return true but record nothing. popSuppress
    // ends it.
    log.pushSuppress(true);
    errno = EACCES;
    EXPECT_TRUE(log.logLastWindowsError());
    EXPECT_TRUE(log.logWindowsError(5));
    log.popSuppress();
    EXPECT_TRUE(log.data.empty());
}

TEST(WindowsErrorCodes, LogWindowsErrorIsSilentForZero)
{
    RecordingLog log;
    // Code 0 returns true and writes nothing.
    EXPECT_TRUE(log.logWindowsError(0));
    EXPECT_TRUE(log.data.empty());
    // Unlike logLastWindowsError, a nonzero code gives only the text line, one entry.
    log.logWindowsError(5);
    ASSERT_EQ(log.data.size(), 1u);
    EXPECT_EQ(log.data[0], "WindowsError=Access is denied.");
}

} // namespace
} // namespace vorlane
