// errno values reported as Windows error codes, their texts, and the log's last-error line.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/WindowsErrorCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorlane {
namespace {

class RecordingLog : public LogBase {
public:
    bool logData(const char *tag, const char *value) override
    {
        lines.emplace_back(tag, value);
        return true;
    }
    std::vector<std::pair<std::string, std::string>> lines;
};

TEST(WindowsErrorCodes, ErrnoValuesMapToTheirWindowsCodes)
{
    const std::pair<int, uint32_t> cases[] = {
        {0, 0},         {ENOENT, 2},   {ENOTDIR, 3},     {EMFILE, 4},         {ENFILE, 4},
        {EACCES, 5},    {EPERM, 5},    {EROFS, 5},       {EBADF, 6},          {ENOMEM, 8},
        {EBUSY, 32},    {ETXTBSY, 32}, {EEXIST, 80},     {EINVAL, 87},        {EPIPE, 109},
        {ENOSPC, 112},  {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EISDIR, 267}, {ETIMEDOUT, 1460},
        {ECONNRESET, 10054}, {ECONNREFUSED, 10061}, {EIO, 31}, {EXDEV, 31},
    };
    for (const auto &[err, code] : cases) {
        EXPECT_EQ(windowsCodeOfErrno(err), code) << err;
        errno = err;
        EXPECT_EQ(lastWindowsErrorCode(), code) << err;
    }
}

TEST(WindowsErrorCodes, LastErrorTextUsesTheSameMapping)
{
    errno = ENOENT;
    StringBuffer sb;
    ASSERT_TRUE(sb.appendLastError());
    EXPECT_STREQ(sb.getString(), "The system cannot find the file specified.");
}

TEST(WindowsErrorCodes, LogLastWindowsErrorWritesTextThenCode)
{
    // A real failing call sets the thread's last error.
    ASSERT_EQ(::open("/nonexistent-dir-for-this-test/file", O_RDONLY), -1);
    RecordingLog log;
    EXPECT_TRUE(log.logLastWindowsError());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], std::make_pair(std::string("WindowsError"),
                                           std::string("The system cannot find the file specified.")));
    EXPECT_EQ(log.lines[1], std::make_pair(std::string("WindowsErrorCode"), std::string("0x2")));

    // Unlike logWindowsError(0), the last error is reported even when it is "no error".
    log.lines.clear();
    errno = 0;
    log.logLastWindowsError();
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].second, "The operation completed successfully.");
    EXPECT_EQ(log.lines[1].second, "0x0");

    log.lines.clear();
    errno = ECONNREFUSED;
    log.logLastWindowsError();
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].second, "0x274d");

    log.lines.clear();
    log.pushSuppress(true);
    errno = EACCES;
    EXPECT_TRUE(log.logLastWindowsError());
    EXPECT_TRUE(log.logWindowsError(5));
    log.popSuppress();
    EXPECT_TRUE(log.lines.empty());
}

TEST(WindowsErrorCodes, LogWindowsErrorIsSilentForZero)
{
    RecordingLog log;
    EXPECT_TRUE(log.logWindowsError(0));
    EXPECT_TRUE(log.lines.empty());
    log.logWindowsError(5);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], std::make_pair(std::string("WindowsError"), std::string("Access is denied.")));
}

} // namespace
} // namespace vorlane
