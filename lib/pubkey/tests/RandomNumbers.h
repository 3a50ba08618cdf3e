// Random big integers for the tests that check our arithmetic against the library's own.
#pragma once

#include "lib/pubkey/MpInt.h"

#include <gtest/gtest.h>

namespace vorlane::testnumbers {

// A random odd value of exactly that many bits.
inline void randomOdd(mp_int &out, int bits)
{
    ASSERT_TRUE(mp_int::setRandomBytes(out, static_cast<uint32_t>((bits + 7) / 8)));
    mp_int top;
    ASSERT_EQ(mp_2expt(top.raw(), bits - 1), MP_OKAY);
    ASSERT_EQ(mp_mod_2d(out.raw(), bits - 1, out.raw()), MP_OKAY);
    ASSERT_EQ(mp_add(out.raw(), top.raw(), out.raw()), MP_OKAY);
    if (mp_iseven(out.raw())) {
        ASSERT_EQ(mp_add_d(out.raw(), 1, out.raw()), MP_OKAY);
    }
}

// A random value below limit.
inline void randomBelow(mp_int &out, const mp_int &limit)
{
    ASSERT_TRUE(mp_int::setRandomBytes(out, static_cast<uint32_t>(mp_ubin_size(limit.raw()))));
    ASSERT_EQ(mp_mod(out.raw(), limit.raw(), out.raw()), MP_OKAY);
}

} // namespace vorlane::testnumbers
