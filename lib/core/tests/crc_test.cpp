/*
 * Checks ZipCRC's CRC-32 and computeAdler32 against known values, against themselves when the
 * input is split into pieces, and against the plain bit-by-bit and modulo definitions written out
 * in the tests. ZipCRC is used both through the static bufferCrc32 and as a register that
 * updateCrc advances, getCrc reads and resetCrc clears. The binary verdict is an optional output
 * of bufferCrc32.
 */
#include "lib/core/Crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vorlane;

TEST(ZipCrc, KnownValues)
{
    struct Case {
        const char *text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZipCRC::bufferCrc32(c.text, static_cast<uint32_t>(strlen(c.text))), c.crc) << c.text;
}

TEST(ZipCrc, EmptyInputGivesZero)
{
    // Zero length, or a null pointer with any length, gives 0, and a new ZipCRC reads 0 before any
    // update.
    EXPECT_EQ(ZipCRC::bufferCrc32("x", 0), 0u);
    EXPECT_EQ(ZipCRC::bufferCrc32(nullptr, 5), 0u);
    ZipCRC fresh;
    EXPECT_EQ(fresh.getCrc(), 0u);
}

TEST(ZipCrc, PiecesEqualWholeAndRegisterContinues)
{
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    const uint32_t whole = ZipCRC::bufferCrc32(data.data(), 1000);
    // The cuts at 0 and 1000 leave one of the two updates empty; the rest split the data at
    // assorted points.
    for (uint32_t cut : {0u, 1u, 15u, 16u, 17u, 999u, 1000u}) {
        ZipCRC crc;
        crc.updateCrc(data.data(), cut);
        (void)crc.getCrc(); // reading does not disturb the register
        crc.updateCrc(data.data() + cut, 1000 - cut);
        EXPECT_EQ(crc.getCrc(), whole) << cut;
    }
    ZipCRC crc;
    crc.updateCrc(data.data(), 1000);
    // resetCrc returns the register to its starting state, so the next data gives the same CRC as
    // on its own.
    crc.resetCrc();
    crc.updateCrc("123456789", 9);
    EXPECT_EQ(crc.getCrc(), 0xCBF43926u);
}

TEST(ZipCrc, BinaryVerdict)
{
    bool binary = true;
    ZipCRC::bufferCrc32("plain text", 10, &binary);
    EXPECT_FALSE(binary);
    // 2 binary bytes against 8 text bytes: 2 is not above 8 / 4.
    const unsigned char two[] = {0, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    ZipCRC::bufferCrc32(two, sizeof two, &binary);
    EXPECT_FALSE(binary);
    // Three binary bytes against 8 text bytes: 3 is above 8 / 4 = 2, so the verdict turns to
    // binary.
    const unsigned char three[] = {0, 1, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    ZipCRC::bufferCrc32(three, sizeof three, &binary);
    EXPECT_TRUE(binary);
}

TEST(Adler32, KnownValues)
{
    EXPECT_EQ(computeAdler32(1, "Wikipedia", 9), 0x11E60398u);
    // With seed 1, empty input and a null pointer both return the seed unchanged.
    EXPECT_EQ(computeAdler32(1, "", 0), 1u);
    EXPECT_EQ(computeAdler32(1, nullptr, 3), 1u);
}

TEST(Adler32, LongRunsAndPiecesMatchByteByByte)
{
    // All 0xFF bytes push both sums as high as they go; compare with the plain definition.
    std::vector<unsigned char> data(20000, 0xFF);
    // Every third byte is replaced by its index truncated to a byte, so the run is not uniform.
    for (size_t i = 0; i < data.size(); i += 3)
        data[i] = static_cast<unsigned char>(i);
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // The reference keeps both sums reduced modulo 65521 after every byte and packs b into the
    // high 16 bits.
    const uint32_t expected = a + (b << 16);
    EXPECT_EQ(computeAdler32(1, data.data(), 20000), expected);
    const uint32_t first = computeAdler32(1, data.data(), 7777);
    // Feeding the result for the first 7777 bytes back in as the seed continues the checksum over
    // the rest.
    EXPECT_EQ(computeAdler32(first, data.data() + 7777, 20000 - 7777), expected);
}

// The register is folded eight bytes at a time; every length and start alignment around that
// step must agree with the polynomial worked bit by bit.
TEST(ZipCrc, EveryLengthAndAlignmentMatchesTheBitwiseDefinition)
{
    // Reference register update, one bit at a time with the right-shifted polynomial constant and
    // no inversion before or after, to match updateRegister working on the raw register.
    auto bitwise = [](uint32_t reg, const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            reg ^= p[i];
            for (int k = 0; k < 8; ++k)
                reg = (reg & 1) ? (0xEDB88320u ^ (reg >> 1)) : (reg >> 1);
        }
        return reg;
    };
    std::vector<unsigned char> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>((i * 131 + 17) ^ (i >> 3));
    // Start offsets 0 to 7 and lengths up to 80 cover every alignment, and ASSERT stops at the
    // first mismatch.
    for (size_t start = 0; start < 8; ++start)
        for (size_t len = 0; len + start <= 80; ++len)
            ASSERT_EQ(ZipCRC::updateRegister(0x12345678u, data.data() + start, static_cast<uint32_t>(len)),
                      bitwise(0x12345678u, data.data() + start, len))
                << "start " << start << " length " << len;
    EXPECT_EQ(ZipCRC::updateRegister(0xFFFFFFFFu, data.data(), 300), bitwise(0xFFFFFFFFu, data.data(), 300));
}
