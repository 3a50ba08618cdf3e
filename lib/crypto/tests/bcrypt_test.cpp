// bcrypt_pbkdf: a known answer (from python3-bcrypt) spanning two blocks, and its refusals.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Bcrypt.h"
#include "testsupport/Hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlane {

namespace {

TEST(Bcrypt, KnownAnswerAndRefusals)
{
    _voBcrypt b;
    LogNull log;
    DataBuffer out;
    const auto *pass = reinterpret_cast<const unsigned char *>("password");
    const auto *salt = reinterpret_cast<const unsigned char *>("salt");
    ASSERT_TRUE(bcryptPbkdf(b, pass, 8, salt, 4, 3, 40, out, log));
    EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()),
              "cc1db52f08dc020975ff3593a9dd6287f5d391edd43aa725eeb6a0d58f11e1c65ea1e012b6918050");
    EXPECT_FALSE(bcryptPbkdf(b, pass, 8, salt, 4, 0, 40, out, log));
    EXPECT_FALSE(bcryptPbkdf(b, pass, 8, salt, 0, 3, 40, out, log));
    EXPECT_FALSE(bcryptPbkdf(b, pass, 8, salt, 4, 3, 1025, out, log));
}

TEST(Bcrypt, RefusalsLeaveTheOutputEmpty)
{
    _voBcrypt b;
    LogNull log;
    const auto *pass = reinterpret_cast<const unsigned char *>("password");
    const std::vector<unsigned char> bigSalt(1048577, 0x5a);
    struct Case {
        uint32_t passLen, saltLen, rounds, outLen;
    } cases[] = {{8, 4, 1, 0}, {8, 4, 1, 1025}, {8, 4, 0, 32}, {0, 4, 1, 32}, {8, 0, 1, 32}, {8, 1048577, 1, 32}};
    for (const Case &k : cases) {
        DataBuffer out;
        out.appendStr("old");
        EXPECT_FALSE(bcryptPbkdf(b, pass, k.passLen, bigSalt.data(), k.saltLen, k.rounds, k.outLen, out, log));
        EXPECT_EQ(out.getSize(), 0u);
    }
    // The largest salt is taken.
    DataBuffer out;
    EXPECT_TRUE(bcryptPbkdf(b, pass, 8, bigSalt.data(), 1048576, 1, 1, out, log));
    EXPECT_EQ(out.getSize(), 1u);
}

TEST(Bcrypt, OutputBytesAreSpreadOverTheBlocks)
{
    // 48 bytes (a 32-byte key and a 16-byte IV) take two blocks with stride 2: the even
    // positions are the first block, which alone makes a 32-byte output.
    _voBcrypt b;
    LogNull log;
    const auto *pass = reinterpret_cast<const unsigned char *>("pass phrase");
    const auto *salt = reinterpret_cast<const unsigned char *>("sixteen byte slt");
    DataBuffer one, two;
    ASSERT_TRUE(bcryptPbkdf(b, pass, 11, salt, 16, 2, 32, one, log));
    ASSERT_TRUE(bcryptPbkdf(b, pass, 11, salt, 16, 2, 48, two, log));
    ASSERT_EQ(two.getSize(), 48u);
    for (uint32_t i = 0; i < 24; ++i)
        EXPECT_EQ(two.getData()[2 * i], one.getData()[i]) << i;
}

} // namespace

} // namespace vorlane
