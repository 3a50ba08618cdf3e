// CRC-32 and Adler-32 against python3's zlib over random inputs.
#include "lib/core/Crc32.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

// Runs the python3 script with the bytes on standard input; returns what it printed.
std::string runPython(const std::string &script, const std::vector<unsigned char> &input)
{
    std::string out = testsupport::runPython(script, std::string(input.begin(), input.end())).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

TEST(CrcInterop, RandomInputsMatchPythonZlib)
{
    std::mt19937 rng(20240611);
    const size_t sizes[] = {0, 1, 15, 16, 17, 5551, 5552, 5553, 65536, 200001};
    for (size_t size : sizes) {
        std::vector<unsigned char> data(size);
        for (auto &b : data)
            b = static_cast<unsigned char>(rng());
        const std::string expected = runPython(
            "import sys,zlib; d=sys.stdin.buffer.read(); print(\"%08x %08x\" % (zlib.crc32(d), zlib.adler32(d)))",
            data);
        char mine[32];
        snprintf(mine, sizeof mine, "%08x %08x", ZipCRC::bufferCrc32(data.data(), static_cast<uint32_t>(size)),
                 computeAdler32(1, data.data(), static_cast<uint32_t>(size)));
        EXPECT_EQ(std::string(mine), expected) << "size " << size;
    }
}
