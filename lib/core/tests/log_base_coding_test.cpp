// The quoted-printable logging helpers.
#include "lib/core/LogBase.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {
namespace {

using DataLog = testsupport::RecordingLog;

TEST(LogBaseCoding, QuotedPrintableHelpers)
{
    DataLog log;
    // The bytes at or above 0x80 and the '=' are the ones the expected output shows as =XX
    // escapes; sizeof minus one leaves out the array's terminating NUL.
    const char bytes[] = "caf\xC3\xA9 = ok";
    log.logDataQp("qp", bytes, sizeof bytes - 1);
    log.logDataQp("empty", bytes, 0);
    log.logDataQpText("text", "a=b");
    StringBuffer sb("x\xFFy");
    log.logDataQpSb("sb", sb);
    // Only logDataQp wraps the escaped value in brackets; the Text and Sb forms record it bare,
    // each entry as name=value in call order.
    EXPECT_EQ(log.data, (std::vector<std::string>{"qp=[caf=C3=A9 =3D ok]", "empty=[]", "text=a=3Db", "sb=x=FFy"}));
}

TEST(LogBaseCoding, SilentWhileMuted)
{
    DataLog log;
    // With suppression pushed, every helper still returns true but nothing reaches the recorded
    // data.
    log.pushSuppress(true);
    EXPECT_TRUE(log.logDataQp("qp", "x", 1));
    EXPECT_TRUE(log.logDataQpText("t", "x"));
    EXPECT_TRUE(log.logDataQpSb("s", StringBuffer("x")));
    EXPECT_TRUE(log.data.empty());
}

} // namespace
} // namespace vorlane
