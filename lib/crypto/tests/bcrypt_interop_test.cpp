// bcrypt_pbkdf against python3's bcrypt.kdf for output sizes that use one block, several
// blocks with a stride, and several rounds.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Bcrypt.h"
#include "testsupport/Hex.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

// Each case is run through python3 bcrypt.kdf and the hex output is compared; the lengths 7 and
// 100 are not multiples of 32, and rounds = 1 is the smallest count.
TEST(BcryptPbkdf, MatchesPythonBcrypt)
{
    struct Case {
        std::string pass, salt;
        uint32_t rounds, len;
    } cases[] = {{"password", "salt", 4, 32}, {"pass phrase", "0123456789abcdef", 16, 48}, {"p", "s", 1, 7},
                 {"x", "salty salt", 2, 100}};
    // The pass phrases and salts contain no single quotes, so wrapping them in single quotes
    // passes each one to the shell as one argument.
    for (const Case &c : cases) {
        // The Debian interpreter: python3-bcrypt is installed for it.
        const auto ref = testsupport::runCommand(
            "/usr/bin/python3 -c 'import bcrypt, sys; p, s, r, n = sys.argv[1:5]; "
            "print(bcrypt.kdf(password=p.encode(), salt=s.encode(), desired_key_bytes=int(n), rounds=int(r), "
            "ignore_few_rounds=True).hex())' '" +
            c.pass + "' '" + c.salt + "' " + std::to_string(c.rounds) + " " + std::to_string(c.len));
        // A nonzero exit means the interpreter or its bcrypt module failed, and no reference
        // exists to compare.
        ASSERT_EQ(ref.exit, 0);
        DataBuffer out;
        LogBase log;
        _voBcrypt b;
        ASSERT_TRUE(bcryptPbkdf(b, reinterpret_cast<const unsigned char *>(c.pass.data()),
                                static_cast<uint32_t>(c.pass.size()),
                                reinterpret_cast<const unsigned char *>(c.salt.data()),
                                static_cast<uint32_t>(c.salt.size()), c.rounds, c.len, out, log));
        // Python's print ends with a newline, hence the "\n" added to this side.
        EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()) + "\n", ref.out) << c.pass;
    }
}

} // namespace

} // namespace vorlane
