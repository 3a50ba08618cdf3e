// bcrypt_pbkdf: a known answer (from python3-bcrypt) spanning two blocks, and its refusals.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Bcrypt.h"
#include "testsupport/Hex.h"

#include <gtest/gtest.h>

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

} // namespace

} // namespace vorlane
