// CRC-32 and Adler-32 against python3's zlib over random inputs.
#include "lib/core/Crc32.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace vorlane;

TEST(CrcInterop, RandomInputsMatchPythonZlib)
{
    // A fixed seed keeps the random inputs the same on every run; the sizes include empty input
    // and values one either side of 16 and 5552.
    std::mt19937 rng(20240611);
    const size_t sizes[] = {0, 1, 15, 16, 17, 5551, 5552, 5553, 65536, 200001};
    std::vector<std::string> inputs;
    for (size_t size : sizes) {
        std::string data(size, '\0');
        for (char &b : data)
            b = static_cast<char>(static_cast<unsigned char>(rng()));
        inputs.push_back(data);
    }
    const std::vector<std::string> expected =
        testsupport::pythonOracle("import zlib", "'%08x %08x' % (zlib.crc32(x), zlib.adler32(x))", inputs);
    // A short result list means python3 did not run, so the test stops before indexing into it.
    ASSERT_EQ(expected.size(), inputs.size()) << "python3 did not run";
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto *data = reinterpret_cast<const unsigned char *>(inputs[i].data());
        const auto size = static_cast<uint32_t>(inputs[i].size());
        char mine[32];
        // Adler-32 starts from 1, as zlib.adler32 does, and both values use the same eight-digit
        // lowercase hex format as the Python expression.
        snprintf(mine, sizeof mine, "%08x %08x", ZipCRC::bufferCrc32(data, size), computeAdler32(1, data, size));
        EXPECT_EQ(std::string(mine), expected[i]) << "size " << size;
    }
}
