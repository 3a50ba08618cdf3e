/*
 * Ed25519 scalar arithmetic modulo L. scReduce64 turns a 64-octet hash into a scalar, scMulAdd
 * forms a*b + c, and scIsCanonical checks S during verification. The arithmetic routines widen
 * their input into 64 signed 64-bit limbs, one per octet position. They fold that value with
 * reduceLimbs, then wipe the limbs through a volatile pointer.
 */
#include "lib/pubkey/Ed25519Scalar.h"

#include <cstdint>
#include <cstring>

namespace vorlane {

namespace {

// The limbs of L are held as int64_t, so products with signed limbs stay in signed arithmetic.
const int64_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Reduces 64 signed 8-bit-position limbs modulo L into r. The folding uses 2^252 = -(L - 2^252)
// limb by limb; every step runs the same operations whatever the values.
void reduceLimbs(unsigned char r[32], int64_t x[64])
{
    // Each top limb, from 63 down to 32, is folded into limbs i-32 to i-13. The factor 16 comes
    // from 2^256 = 16 * 2^252. Each carry of (x + 128) >> 8 keeps the limbs it touches between
    // -128 and 127.
    for (int i = 63; i >= 32; --i) {
        int64_t carry = 0;
        int j;
        for (j = i - 32; j < i - 12; ++j) {
            x[j] += carry - 16 * x[i] * kL[j - (i - 32)];
            carry = (x[j] + 128) >> 8;
            x[j] -= carry * 256;
        }
        x[j] += carry;
        x[i] = 0;
    }
    int64_t carry = 0;
    for (int j = 0; j < 32; ++j) {
        // The bits of limb 31 above bit 4 are the remaining multiple of 2^252, and that multiple
        // of L is taken off.
        x[j] += carry - (x[31] >> 4) * kL[j];
        carry = x[j] >> 8;
        x[j] &= 255;
    }
    // A carry left over from the pass above is cleared by one more multiple of L.
    for (int j = 0; j < 32; ++j)
        x[j] -= carry * kL[j];
    for (int i = 0; i < 32; ++i) {
        x[i + 1] += x[i] >> 8;
        r[i] = static_cast<unsigned char>(x[i] & 255);
    }
}

void wipeLimbs(int64_t x[64])
{
    volatile int64_t *p = x;
    for (int i = 0; i < 64; ++i)
        p[i] = 0;
}

} // namespace

void scReduce64(unsigned char s[64])
{
    int64_t x[64];
    for (int i = 0; i < 64; ++i)
        x[i] = s[i];
    // reduceLimbs writes only the first 32 octets, so zeroing here makes the top half end as zero.
    memset(s, 0, 64);
    reduceLimbs(s, x);
    wipeLimbs(x);
}

void scMulAdd(unsigned char out[32], const unsigned char a[32], const unsigned char b[32], const unsigned char c[32])
{
    int64_t x[64];
    for (int i = 0; i < 64; ++i)
        x[i] = i < 32 ? c[i] : 0;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
            x[i + j] += int64_t(a[i]) * b[j];
    reduceLimbs(out, x);
    wipeLimbs(x);
}

bool scIsCanonical(const unsigned char s[32])
{
    // The comparison starts at the most significant octet, and the first octet that differs
    // decides.
    for (int i = 31; i >= 0; --i) {
        if (s[i] < kL[i])
            return true;
        if (s[i] > kL[i])
            return false;
    }
    return false; // equal to L
}

} // namespace vorlane
