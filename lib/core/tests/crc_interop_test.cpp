// CRC-32 and Adler-32 against python3's zlib over random inputs.
#include "lib/core/Crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

// Runs python3 with the script on its command line and the bytes on standard input (through a
// temporary file), returning what it printed.
std::string runPython(const std::string &script, const std::vector<unsigned char> &input)
{
    char path[] = "/tmp/vo_crc_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    FILE *f = fdopen(fd, "wb");
    if (!input.empty())
        fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    std::string cmd = "python3 -c '" + script + "' < " + path;
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    remove(path);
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
