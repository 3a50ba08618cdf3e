// The digest logging helper.
#include "lib/core/LogBase.h"
#include "lib/crypto/LogBaseHash.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {
namespace {

using DataLog = testsupport::RecordingLog;

// Each call returns whether the named hash was known. Only the two successful calls are expected
// to leave a "name=digest" line in log.data, so the unknown hash adds nothing to the recording.
TEST(LogBaseHash, DigestInTheNamedEncoding)
{
    DataLog log;
    EXPECT_TRUE(logDataHashOfBytes(log, "sha256", "sha256", "hex", "abc", 3));
    EXPECT_TRUE(logDataHashOfBytes(log, "md5", "MD5", "base64", "abc", 3));
    EXPECT_FALSE(logDataHashOfBytes(log, "bad", "no-such-hash", "hex", "abc", 3));
    // FIPS 180-2 and RFC 1321 test vectors for "abc".
    EXPECT_EQ(log.data, (std::vector<std::string>{
                             "sha256=BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                             "md5=kAFQmDzST7DWlj99KOF/cg=="}));
}

TEST(LogBaseHash, SilentWhileMuted)
{
    DataLog log;
    log.pushSuppress(true);
    // While suppression is pushed, the call still reports success, but it must record nothing.
    EXPECT_TRUE(logDataHashOfBytes(log, "t", "sha1", "hex", "x", 1));
    EXPECT_TRUE(log.data.empty());
}

} // namespace
} // namespace vorlane
