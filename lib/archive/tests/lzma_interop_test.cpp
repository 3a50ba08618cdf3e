// LZMA entries against 7z and python's zipfile: entries 7z writes decode here, and entries
// coded here extract and test with both.
#include "lib/archive/LzmaDecoder.h"
#include "lib/archive/LzmaEncoder.h"
#include "lib/archive/tests/ZipTestTool.h"

#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;

TEST(LzmaInterop, EntriesFrom7zDecode)
{
    // Needs external tools, so the test is skipped where either one is missing.
    if (!haveTools({"7z", "python3"}))
        GTEST_SKIP() << "7z or python3 missing";
    for (size_t size : {size_t(5000), size_t(150000)}) { // 7z stores what does not shrink
        SCOPED_TRACE(size);
        TempDir dir("lzma7z");
        const std::string plain = content(size);
        ASSERT_TRUE(writeFile(dir.file("doc.txt"), plain));
        // Has 7z build a ZIP whose only entry uses the LZMA method.
        ASSERT_EQ(runCommand("cd '" + dir.path() + "' && 7z a -tzip -mm=LZMA a.zip doc.txt >/dev/null").exit, 0);
        RawEntry e = rawEntry(dir.file("a.zip"));
        ASSERT_TRUE(e.ok);
        ASSERT_GE(e.data.size(), 4u + 5u); // the ZIP LZMA header, then the properties
        // Skips the 4-byte ZIP LZMA header so the decoder starts at the properties byte.
        _voMemoryDataSource source(e.data.data() + 4, e.data.size() - 4);
        DataBuffer target;
        OutputDataBuffer output(target);
        _voIoParams io(nullptr);
        RecordingLog log;
        // sizeField is false: the size comes from the known plain length, as a ZIP reader would
        // take it from the entry header.
        ASSERT_TRUE(lzmaDecompressToOutput(output, source, false, plain.size(), io, log));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(target.getData()), target.getSize()), plain);
    }
}

TEST(LzmaInterop, EntriesCodedHereExtractWith7zAndPython)
{
    if (!haveTools({"7z", "python3"}))
        GTEST_SKIP() << "7z or python3 missing";
    for (size_t size : {size_t(0), size_t(100000)}) {
        SCOPED_TRACE(size);
        TempDir dir("lzmaours");
        const std::string plain = content(size);
        _voMemoryDataSource source(plain.data(), plain.size());
        DataBuffer target;
        OutputDataBuffer output(target);
        RecordingLog log;
        ASSERT_TRUE(lzmaCompressSourceToOutput(source, output, nullptr, log));
        // The ZIP LZMA header: two version bytes, then the properties size 5 as a little-endian
        // 16-bit value.
        std::vector<unsigned char> stored = {0x17, 0x01, 0x05, 0x00};
        stored.insert(stored.end(), target.getData(), target.getData() + target.getSize());
        // The CRC goes into the archive so that 7z and python can verify the extracted bytes.
        const uint32_t crc = ZipCRC::bufferCrc32(plain.data(), static_cast<uint32_t>(plain.size()));
        const std::string zip = dir.file("ours.zip");
        // Method 14 is the ZIP number for LZMA.
        ASSERT_TRUE(buildZip(zip, "doc.txt", 14, 0, crc, plain.size(), "-", stored));
        // 7z t decodes the entry and checks its CRC, and fails with a nonzero exit on any
        // mismatch.
        EXPECT_EQ(runCommand("7z t '" + zip + "' >/dev/null 2>&1").exit, 0);
        // Extracts to standard output so the bytes can be compared directly, including for the
        // empty entry.
        EXPECT_EQ(runCommand("7z x -so '" + zip + "' doc.txt 2>/dev/null").out, plain);
        // zipfile's read decodes LZMA on its own and checks the CRC, so it serves as an
        // independent second reader.
        CommandResult py = runPython(
            "import zipfile,sys\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('doc.txt'))\n", {},
            "'" + zip + "'");
        EXPECT_EQ(py.exit, 0);
        EXPECT_EQ(py.out, plain);
    }
}
