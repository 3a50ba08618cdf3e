// Big-integer glue and the small unsigned big number.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/VorlaneBignum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Inside the library namespace: vorlane::mp_int shadows LibTomMath's ::mp_int there, where
// a using-directive would make the name ambiguous.
namespace vorlane {

namespace {

// Two hex digits per byte, high nibble first, from a 16-entry table.
std::string upperHexOf(const DataBuffer &db)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint32_t i = 0; i < db.getSize(); ++i) {
        s += digits[db.byteAt(i) >> 4];
        s += digits[db.byteAt(i) & 15];
    }
    return s;
}

// Heap-allocated so tests can delete it; EXPECT_TRUE is used because fatal assertions work only in
// void functions.
VorlaneBignum *fromBytes(std::vector<unsigned char> bytes)
{
    auto *b = new VorlaneBignum();
    EXPECT_TRUE(b->setFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return b;
}

} // namespace

TEST(MpInt, BytesAndRadix)
{
    mp_int zero;
    DataBuffer db;
    // Zero converts to no octets at all, yet prints as "0".
    EXPECT_TRUE(mp_int::toBigEndianBytes(zero, db));
    EXPECT_EQ(db.getSize(), 0u);
    StringBuffer sb;
    EXPECT_EQ(mp_int::toRadixString(zero, sb, 10), 0);
    EXPECT_STREQ(sb.getString(), "0");

    mp_int v;
    ASSERT_TRUE(v.setFromDecimal("-255"));
    sb.clear();
    EXPECT_EQ(mp_int::toRadixString(v, sb, 16), 0);
    EXPECT_STREQ(sb.getString(), "-FF");
    sb.clear();
    // A radix outside 2..64 returns −3 and appends nothing.
    EXPECT_EQ(mp_int::toRadixString(v, sb, 1), -3);
    EXPECT_EQ(mp_int::toRadixString(v, sb, 65), -3);
    EXPECT_TRUE(sb.isEmpty());
    // In radix 64, 255 = 3 × 64 + 63, and digit 63 is '/', giving "-3/".
    EXPECT_EQ(mp_int::toRadixString(v, sb, 64), 0);
    EXPECT_STREQ(sb.getString(), "-3/");

    const unsigned char bytes[] = {0x00, 0x01, 0x02, 0x80};
    // The leading 00 is dropped on output, so 00 01 02 80 comes back as 01 02 80; adding 0x80 then
    // carries into the middle octet to give 0x010300.
    ASSERT_TRUE(v.setFromBigEndianBytes(bytes, 4));
    db.clear();
    EXPECT_TRUE(mp_int::toBigEndianBytes(v, db));
    EXPECT_EQ(upperHexOf(db), "010280");
    EXPECT_TRUE(v.addSmall(0x80));
    db.clear();
    EXPECT_TRUE(mp_int::appendMpintBody(v, db));
    EXPECT_EQ(upperHexOf(db), "010300");
    // The whole value fits in the lowest digit; digitAt returns 0 for a negative index or one past
    // the used digits.
    EXPECT_EQ(mp_int::digitAt(v, 0), static_cast<mp_digit>(0x10300));
    EXPECT_EQ(mp_int::digitAt(v, 5), 0u);
    EXPECT_EQ(mp_int::digitAt(v, -1), 0u);
    EXPECT_FALSE(v.setFromDecimal("12a"));
    EXPECT_FALSE(v.setFromDecimal(""));

    const unsigned char high[] = {0x80};
    ASSERT_TRUE(v.setFromBigEndianBytes(high, 1));
    db.clear();
    // 0x80 has its top bit set, so the mpint body gains a 00 octet to stay non-negative.
    EXPECT_TRUE(mp_int::appendMpintBody(v, db));
    EXPECT_EQ(upperHexOf(db), "0080");
}

// The octet conversions against the library's own over lengths across digit boundaries, with
// leading zero octets, all-ones and a previous larger value to overwrite.
TEST(MpInt, OctetsAgreeWithTheLibrary)
{
    mp_int v, big;
    ASSERT_TRUE(mp_int::setRandomBytes(big, 600));
    // kind 0 is a random value, kind 1 all FF octets, kind 2 a random value with a zero first
    // octet.
    for (uint32_t len : {1u, 7u, 8u, 15u, 16u, 29u, 30u, 31u, 128u, 256u, 257u, 512u}) {
        SCOPED_TRACE(len);
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<unsigned char> bytes(len, 0xFF);
            if (kind != 1) {
                mp_int r;
                ASSERT_TRUE(mp_int::setRandomBytes(r, len));
                DataBuffer rb;
                ASSERT_TRUE(mp_int::toBigEndianBytes(r, rb));
                // A random value may come back shorter than len, so its bytes are right-aligned
                // and the front keeps the FF fill.
                std::copy(rb.getData(), rb.getData() + rb.getSize(), bytes.end() - rb.getSize());
            }
            if (kind == 2)
                bytes[0] = 0; // a leading zero octet
            // Loading into a copy of a 600-octet value checks that every old digit is overwritten,
            // not only the low ones.
            v = big;
            ASSERT_TRUE(v.setFromBigEndianBytes(bytes.data(), len));
            mp_int theirs;
            ASSERT_EQ(mp_from_ubin(theirs.raw(), bytes.data(), len), MP_OKAY);
            EXPECT_EQ(mp_cmp(v.raw(), theirs.raw()), MP_EQ);
            DataBuffer ours;
            ASSERT_TRUE(mp_int::toBigEndianBytes(v, ours));
            std::vector<unsigned char> back(mp_ubin_size(theirs.raw()));
            size_t written = 0;
            ASSERT_EQ(mp_to_ubin(theirs.raw(), back.data(), back.size(), &written), MP_OKAY);
            ASSERT_EQ(ours.getSize(), written);
            EXPECT_TRUE(std::equal(back.begin(), back.begin() + static_cast<long>(written), ours.getData()));
            // Fixed width: zeros in front, refused (and nothing written) when too narrow.
            std::vector<unsigned char> fixed(written + 3, 0xAA);
            // The three spare octets in front must be zero, with the value right after them.
            ASSERT_TRUE(mp_int::toBigEndianFixed(v, fixed.data(), fixed.size()));
            EXPECT_EQ(fixed[0] | fixed[1] | fixed[2], 0);
            EXPECT_TRUE(std::equal(back.begin(), back.begin() + static_cast<long>(written), fixed.begin() + 3));
            if (written > 0) {
                std::fill(fixed.begin(), fixed.end(), 0xAA);
                // One octet too narrow fails and leaves the buffer untouched, checked at its first
                // octet.
                EXPECT_FALSE(mp_int::toBigEndianFixed(v, fixed.data(), written - 1));
                EXPECT_EQ(fixed[0], 0xAA);
            }
        }
    }
    unsigned char zero[4] = {1, 2, 3, 4};
    ASSERT_TRUE(mp_int::toBigEndianFixed(mp_int(), zero, sizeof zero));
    EXPECT_EQ(zero[0] | zero[1] | zero[2] | zero[3], 0);
}

TEST(MpInt, Base64WidthAndDrop)
{
    std::vector<unsigned char> bytes(32, 0x11);
    mp_int v;
    ASSERT_TRUE(v.setFromBigEndianBytes(bytes.data(), 32));
    StringBuffer direct;
    direct.appendBase64(bytes.data(), 32);
    StringBuffer sb;
    // With true the result equals plain base64 of the 32 octets, so no padding to 33 happens; with
    // false a 00 octet is put in front to fill the 33-octet width.
    EXPECT_TRUE(mp_int::toBase64(v, 33, sb, true));
    EXPECT_STREQ(sb.getString(), direct.getString());
    sb.clear();
    EXPECT_TRUE(mp_int::toBase64(v, 33, sb, false));
    std::vector<unsigned char> padded(33, 0x11);
    padded[0] = 0;
    StringBuffer expected;
    expected.appendBase64(padded.data(), 33);
    EXPECT_STREQ(sb.getString(), expected.getString());
    mp_int zero;
    // Zero at width 0 is refused.
    EXPECT_FALSE(mp_int::toBase64(zero, 0, sb, false));
}

TEST(MpInt, RandomBytesAndCopies)
{
    mp_int a;
    ASSERT_TRUE(mp_int::setRandomBytes(a, 64));
    mp_int b(a);
    EXPECT_EQ(mp_cmp(a.raw(), b.raw()), MP_EQ);
    mp_int c;
    c = a;
    EXPECT_EQ(mp_cmp(a.raw(), c.raw()), MP_EQ);
    DataBuffer db;
    EXPECT_TRUE(mp_int::toBigEndianBytes(a, db));
    // A random value may start with zero octets, so its encoding can be shorter than 64.
    EXPECT_LE(db.getSize(), 64u);
    a.wipeToZero();
    EXPECT_TRUE(a.isZero());
}

TEST(VorlaneBignum, EdgeCases)
{
    VorlaneBignum empty;
    // An empty bignum counts as 1 bit long and writes one 00 octet, while its SSH mpint body is
    // empty.
    EXPECT_EQ(empty.bitLength(), 1u);
    DataBuffer db;
    EXPECT_TRUE(empty.appendBytes(db));
    EXPECT_EQ(upperHexOf(db), "00");
    db.clear();
    EXPECT_TRUE(empty.appendSshMpint(db));
    EXPECT_EQ(db.getSize(), 0u);

    VorlaneBignum *one = fromBytes({0, 0, 1});
    // Leading zero octets are dropped on load, so {0, 0, 1} needs one limb and writes back as 01.
    EXPECT_EQ(one->limbCount(), 1u);
    db.clear();
    EXPECT_TRUE(one->appendBytes(db));
    EXPECT_EQ(upperHexOf(db), "01");
    delete one;

    struct Case {
        std::vector<unsigned char> in;
        const char *ssh;
    } cases[] = {{{0x80}, "0080"}, {{0x7F}, "7F"}, {{0x12, 0x34}, "1234"}, {{0, 0}, ""}};
    for (const Case &c : cases) {
        VorlaneBignum *b = fromBytes(c.in);
        DataBuffer out;
        EXPECT_TRUE(b->appendSshMpint(out));
        EXPECT_EQ(upperHexOf(out), c.ssh);
        delete b;
    }

    VorlaneBignum *v = fromBytes({0x01, 0x00, 0x00, 0x00, 0x05});
    VorlaneBignum mask;
    EXPECT_TRUE(mask.setMaskOf(*v));
    db.clear();
    EXPECT_TRUE(mask.appendBytes(db));
    // The mask sets every bit up to the value's 33-bit length: 0x0100000005 gives 01 FF FF FF FF.
    EXPECT_EQ(upperHexOf(db), "01FFFFFFFF");
    EXPECT_EQ(v->bitLength(), 33u);
    // byteAt counts from the least significant octet and gives 0 past the end.
    EXPECT_EQ(v->byteAt(0), 5);
    EXPECT_EQ(v->byteAt(4), 1);
    EXPECT_EQ(v->byteAt(9), 0);

    VorlaneBignum half;
    EXPECT_TRUE(v->shiftRightInto(half, 1));
    db.clear();
    EXPECT_TRUE(half.appendBytes(db));
    // 0x0100000005 shifted right by 1 is 0x80000002.
    EXPECT_EQ(upperHexOf(db), "80000002");
    EXPECT_EQ(half.compare(*v), -1);
    EXPECT_EQ(v->compare(half), 1);
    VorlaneBignum copy;
    EXPECT_TRUE(copy.copyFrom(*v));
    EXPECT_EQ(copy.compare(*v), 0);

    VorlaneBignum pow;
    EXPECT_TRUE(pow.setPowerOfTwo(40));
    EXPECT_EQ(pow.bitLength(), 41u);
    EXPECT_TRUE(pow.setBit(0, true));
    EXPECT_FALSE(pow.setBit(64, true));
    db.clear();
    EXPECT_TRUE(pow.appendMpi(db));
    // appendMpi writes the 16-bit bit count, 0x0029 = 41, then the six octets of 2^40 + 1;
    // mpiSize(41) = 2 + ceil(41 / 8) = 8.
    EXPECT_EQ(upperHexOf(db), "0029010000000001");
    EXPECT_EQ(VorlaneBignum::mpiSize(41), 8u);
    VorlaneBignum back;
    EXPECT_TRUE(back.setFromMpi(db.getData(), db.getSize()));
    EXPECT_EQ(back.compare(pow), 0);
    // Data one octet short of its declared length is refused, as is a zero bit count followed by a
    // data octet.
    EXPECT_FALSE(back.setFromMpi(db.getData(), db.getSize() - 1));
    const unsigned char zeroBits[] = {0, 0, 1};
    EXPECT_FALSE(back.setFromMpi(zeroBits, 3));
    EXPECT_FALSE(back.setFromBytes(nullptr, 3));
    // The failed setFromBytes leaves back empty, although it held a value before.
    EXPECT_TRUE(back.isEmpty());

    mp_int m;
    EXPECT_TRUE(pow.toMpInt(m));
    VorlaneBignum again;
    EXPECT_TRUE(again.setFromMpInt(m));
    EXPECT_EQ(again.compare(pow), 0);
    mp_int zero;
    // Zero is refused both as an mp_int and as an int; 258 = 0x0102.
    EXPECT_FALSE(again.setFromMpInt(zero));
    EXPECT_FALSE(again.setFromInt(0));
    EXPECT_TRUE(again.setFromInt(258));
    db.clear();
    EXPECT_TRUE(again.appendBytes(db));
    EXPECT_EQ(upperHexOf(db), "0102");
    delete v;

    std::vector<unsigned char> twenty(25, 0xAB);
    const unsigned char *cursor = twenty.data();
    uint32_t remaining = 25;
    VorlaneBignum dss;
    // Reads exactly 20 octets and advances cursor and remaining; with AB as the top octet the
    // value is 160 bits long, and the later read with five octets left fails.
    EXPECT_TRUE(dssReadBignum20(cursor, remaining, dss));
    EXPECT_EQ(remaining, 5u);
    EXPECT_EQ(dss.bitLength(), 160u);
    EXPECT_FALSE(dssReadBignum20(cursor, remaining, dss)) << "five bytes are not twenty";
}

} // namespace vorlane
