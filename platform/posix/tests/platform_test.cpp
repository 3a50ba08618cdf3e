/*
 * Checks several POSIX platform pieces on their own: a recursive mutex that one thread may enter
 * repeatedly while other threads are kept out, the default ANSI and OEM code pages and a scoped
 * change of the ANSI one, environment lookup, OS random bytes, a millisecond tick count against a
 * sleep, and reading the file-creation mask.
 */
#include "platform/posix/CodePage.h"
#include "platform/posix/PosixFile.h"
#include "platform/posix/RecursiveMutex.h"
#include "platform/posix/System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

TEST(RecursiveMutex, SameThreadMayEnterTwiceOtherThreadWaits)
{
    platform::RecursiveMutex m;
    m.enter();
    m.enter();
    bool taken = true;
    // While this thread holds the mutex twice, another thread's tryEnter must fail rather than
    // wait.
    std::thread([&] { taken = m.tryEnter(); }).join();
    EXPECT_FALSE(taken);
    m.leave();
    m.leave();
    // Only after both leaves does another thread get in; it leaves again so the mutex ends free.
    std::thread([&] {
        taken = m.tryEnter();
        if (taken)
            m.leave();
    }).join();
    EXPECT_TRUE(taken);
}

TEST(CodePage, DefaultsAndScopedOverride)
{
    EXPECT_EQ(platform::ansiCodePage(), 65001u);
    EXPECT_EQ(platform::oemCodePage(), 437u);
    {
        // cp puts the earlier value back when its scope ends, which the check after the block
        // proves.
        platform::ScopedAnsiCodePage cp(1252);
        EXPECT_EQ(platform::ansiCodePage(), 1252u);
    }
    EXPECT_EQ(platform::ansiCodePage(), 65001u);
}

TEST(System, EnvironmentEntropyAndTicks)
{
    std::string v;
    setenv("VO_PLATFORM_TEST_VAR", "abc", 1);
    ASSERT_TRUE(platform::getEnvVar("VO_PLATFORM_TEST_VAR", v));
    EXPECT_EQ(v, "abc");
    unsetenv("VO_PLATFORM_TEST_VAR");
    EXPECT_FALSE(platform::getEnvVar("VO_PLATFORM_TEST_VAR", v));
    EXPECT_FALSE(platform::getEnvVar(nullptr, v));

    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(platform::osRandomBytes(a, sizeof a));
    ASSERT_TRUE(platform::osRandomBytes(b, sizeof b));
    // Two draws of 32 bytes that were equal would show the source gave nothing random.
    EXPECT_NE(0, memcmp(a, b, sizeof a));

    uint64_t t0 = platform::tickCount64();
    platform::sleepMs(20);
    // One millisecond of slack allows for a tick count coarser than the sleep.
    EXPECT_GE(platform::tickCount64() - t0, 19u);
}

TEST(PosixFile, FileCreationMaskIsReadWithoutChangingIt)
{
    // umask returns the mask it replaces. Setting 027, reading through fileCreationMask and then
    // restoring the old mask shows both the value read and that the mask was still 027 afterwards.
    const mode_t old = ::umask(027);
    const uint32_t read = platform::fileCreationMask();
    const mode_t after = ::umask(old);
    EXPECT_EQ(read, 027u);
    EXPECT_EQ(after, mode_t(027));
}
