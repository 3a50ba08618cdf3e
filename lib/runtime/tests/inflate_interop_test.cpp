// The inflater against streams made by other deflate encoders (python3's zlib with every
// wrapper and level, gzip, zip, and the 64 KB-window variant from 7z), and our deflate and
// bzip2 output against python3 and bzip2.
#include "lib/runtime/Bzip2.h"
#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/runtime/Deflate.h"
#include "lib/runtime/Inflate.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Inflates raw deflate data starting at an offset; ok only when the stream finished.
bool inflateRawAt(const std::string &data, size_t offset, bool deflate64, std::string &out, uint32_t &leftOver)
{
    // No zlib header is expected, and setDeflate64 enables the 64 KB-window variant used for zip
    // method 9.
    InflateState st;
    st.expectRawDeflate();
    if (deflate64)
        st.setDeflate64();
    DataBuffer db;
    OutputDataBuffer sink(db);
    RecordingLog log;
    leftOver = 0;
    // All bytes from the offset go in with one call, and leftOver receives the count of unused
    // bytes after the stream's end. Success also requires isFinished, because a truncated stream
    // can decode without error yet not finish.
    const bool ok = st.inflateBlock(reinterpret_cast<const unsigned char *>(data.data()) + offset,
                                    uint32_t(data.size() - offset), leftOver, sink, nullptr, log);
    // The output is captured even on failure, to help diagnose a mismatch.
    out.assign(reinterpret_cast<const char *>(db.getData()), db.getSize());
    return ok && st.isFinished();
}

uint32_t le32(const std::string &s, size_t at)
{
    // Little-endian read: bytes 50 4B 03 04 give 0x04034B50.
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// The offset of the deflate data in a gzip member.
size_t gzipDataOffset(const std::string &gz)
{
    // The gzip header's fixed part is 10 bytes with the flags at byte 3. The optional fields
    // follow in this order: extra (2-byte little-endian length, then data), zero-terminated name,
    // zero-terminated comment, 2-byte header CRC. For example, an extra field of length 6 moves
    // pos from 10 to 18.
    const uint8_t flags = uint8_t(gz[3]);
    size_t pos = 10;
    if (flags & 4)
        pos += 2 + (uint8_t(gz[pos]) | uint8_t(gz[pos + 1]) << 8);
    if (flags & 8)
        pos = gz.find('\0', pos) + 1;
    if (flags & 16)
        pos = gz.find('\0', pos) + 1;
    if (flags & 2)
        pos += 2;
    return pos;
}

// Writes each input once as p<N>.in and each compressed stream as <i>.z, listing "<i> <wrapper>
// p<N>" in the manifest. wbits -15, 15 and 31 select raw, zlib and gzip framing, and the fixed
// seed makes the corpus the same on every run.
const char *kCorpusScript = R"PY(
import os, random, sys, zlib
out = sys.argv[1]
random.seed(1951)
words = [b"invoice ", b"recipient ", b"the ", b"mail ", b"document ", b"\r\n", b"42 ", b"page ", b"Dispatch "]
def text(n):
    # About n bytes of words; the words are joined in one go, which is fast for 10 MB.
    return b"".join(random.choices(words, k=n // 5 + 1))[:n]
def binary(n):
    return random.randbytes(n)
def mixed(n):
    b = bytearray()
    while len(b) < n:
        b += random.randbytes(random.randint(1, 300)) + bytes([random.randint(0, 255)]) * random.randint(1, 2000)
    return bytes(b[:n])
wrappers = {"raw": -15, "zlib": 15, "gzip": 31}
cases = []
inputs = []
def plain(data):
    # Each input is written once, whatever number of streams is made of it.
    inputs.append(data)
    open(os.path.join(out, "p%d.in" % (len(inputs) - 1)), "wb").write(data)
    return len(inputs) - 1
for size in [0, 1, 1000, 100000, 1000000]:
    for kind, make in [("text", text), ("binary", binary), ("mixed", mixed)]:
        data = make(size)
        p = plain(data)
        # Every level, except at 1 MB of binary data, where the levels that change the
        # encoder's strategy stand for the rest.
        for level in (range(10) if size <= 100000 or kind == "text" else (0, 1, 4, 6, 9)):
            for name, wbits in wrappers.items():
                c = zlib.compressobj(level, zlib.DEFLATED, wbits)
                cases.append((name, p, c.compress(data) + c.flush()))
big = text(10000000)
p = plain(big)
for level, name in [(1, "zlib"), (6, "raw"), (9, "gzip")]:
    c = zlib.compressobj(level, zlib.DEFLATED, wrappers[name])
    cases.append((name, p, c.compress(big) + c.flush()))
with open(os.path.join(out, "manifest"), "w") as m:
    for i, (name, p, packed) in enumerate(cases):
        open(os.path.join(out, "%d.z" % i), "wb").write(packed)
        m.write("%d %s p%d\n" % (i, name, p))
)PY";

} // namespace

TEST(InflateInterop, PythonZlibStreamsOfEveryWrapperAndLevel)
{
    TempDir dir("inflate_corpus");
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(runPython(kCorpusScript, "", "'" + dir.path() + "'").exit, 0);
    const std::vector<std::string> manifest = splitLines(readFile(dir.file("manifest")));
    // The script makes 4 sizes × 3 kinds × 10 levels × 3 wrappers = 360 streams. At 1 MB it adds
    // 30 for text and 2 × 5 × 3 = 30 for the others, plus 3 for the 10 MB text: 423 in total.
    // Fewer than 400 means the script stopped early.
    ASSERT_GT(manifest.size(), 400u);
    std::string plainId, plain;
    for (const std::string &line : manifest) {
        // "<stream> <wrapper> <input>"; the streams of one input follow one another.
        const size_t space1 = line.find(' '), space2 = line.rfind(' ');
        ASSERT_LT(space1, space2) << line;
        const std::string id = line.substr(0, space1);
        const std::string wrapper = line.substr(space1 + 1, space2 - space1 - 1);
        // Streams of one input are consecutive, so the plain file is read again only when the
        // input id changes.
        if (line.substr(space2 + 1) != plainId) {
            plainId = line.substr(space2 + 1);
            plain = readFile(dir.file(plainId + ".in"));
        }
        const std::string packed = readFile(dir.file(id + ".z"));
        std::string out;
        if (wrapper == "gzip") {
            uint32_t leftOver = 0;
            // Only the deflate data after the header is inflated. The 8 bytes left over are the
            // gzip trailer, whose first word is the CRC-32 of the output.
            ASSERT_TRUE(inflateRawAt(packed, gzipDataOffset(packed), false, out, leftOver)) << line;
            EXPECT_EQ(leftOver, 8u) << line;
            EXPECT_EQ(le32(packed, packed.size() - 8), ZipCRC::bufferCrc32(out.data(), uint32_t(out.size()))) << line;
        } else {
            DataBuffer in, result;
            in.append(packed.data(), uint32_t(packed.size()));
            RecordingLog log;
            // inflateDataBuffer handles the zlib header and trailer itself when its first argument
            // is true, and plain raw deflate otherwise.
            ASSERT_TRUE(inflateDataBuffer(wrapper == "zlib", in, result, false, nullptr, log)) << line;
            out.assign(reinterpret_cast<const char *>(result.getData()), result.getSize());
        }
        ASSERT_TRUE(out == plain) << line << ": " << out.size() << " bytes, expected " << plain.size();
    }
}

TEST(InflateInterop, GzipZipAnd7zDeflate64Archives)
{
    TempDir dir("inflate_tools");
    ASSERT_TRUE(dir.ok());
    const std::string sample = dir.file("sample.txt");
    // Text with long repeats at distances beyond 32 KB, where the 64 KB window pays off.
    ASSERT_EQ(runPython("import random,sys\nrandom.seed(7)\nblock=random.randbytes(40000)\n"
                        "open(sys.argv[1],'wb').write((block+b'invoice mail '*3000)*12)\n",
                        "", "'" + sample + "'")
                  .exit,
              0);
    const std::string plain = readFile(sample);
    ASSERT_FALSE(plain.empty());

    for (const char *level : {"-1", "-6", "-9"}) {
        ASSERT_EQ(runCommand(std::string("gzip -c ") + level + " '" + sample + "' > '" + dir.file("s.gz") + "'").exit, 0);
        const std::string gz = readFile(dir.file("s.gz"));
        std::string out;
        uint32_t leftOver = 0;
        ASSERT_TRUE(inflateRawAt(gz, gzipDataOffset(gz), false, out, leftOver)) << level;
        EXPECT_TRUE(out == plain) << level;
        EXPECT_EQ(leftOver, 8u);
    }

    struct Archive {
        const char *command;
        uint16_t method;
    };
    // The 7z entries come last, so the skip on the first of them happens only after both zip
    // archives have been checked.
    const bool have7z = haveCommand("7z");
    const Archive archives[] = {
        {"cd '%d' && zip -q -9 a.zip sample.txt", 8},
        {"cd '%d' && zip -q -1 a.zip sample.txt", 8},
        {"cd '%d' && 7z a -bd -tzip -mm=Deflate64 -mx=9 a.zip sample.txt > /dev/null", 9},
        {"cd '%d' && 7z a -bd -tzip -mm=Deflate64 -mx=5 a.zip sample.txt > /dev/null", 9},
    };
    for (const Archive &a : archives) {
        if (a.method == 9 && !have7z)
            GTEST_SKIP() << "7z (p7zip-full) is not installed";
        // Both zip and 7z add to an existing archive, so the previous one is removed first.
        std::filesystem::remove(dir.file("a.zip"));
        std::string cmd = a.command;
        cmd.replace(cmd.find("%d"), 2, dir.path());
        ASSERT_EQ(runCommand(cmd).exit, 0) << cmd;
        const std::string zip = readFile(dir.file("a.zip"));
        ASSERT_GT(zip.size(), 30u);
        // The first word is the local file header signature; the method (bytes 8-9) and the CRC
        // (offset 14) are read from that header.
        ASSERT_EQ(le32(zip, 0), 0x04034B50u);
        const uint16_t method = uint16_t(uint8_t(zip[8]) | uint8_t(zip[9]) << 8);
        ASSERT_EQ(method, a.method) << cmd;
        // Data begins after the 30-byte fixed header plus the name length (bytes 26-27) and extra
        // length (28-29); with no extra field, "sample.txt" puts it at 30+10 = 40.
        const size_t data = 30 + (uint8_t(zip[26]) | uint8_t(zip[27]) << 8) + (uint8_t(zip[28]) | uint8_t(zip[29]) << 8);
        std::string out;
        uint32_t leftOver = 0;
        // Method 9 switches the inflater to the 64 KB-window variant.
        ASSERT_TRUE(inflateRawAt(zip, data, method == 9, out, leftOver)) << cmd;
        EXPECT_TRUE(out == plain) << cmd;
        EXPECT_EQ(le32(zip, 14), ZipCRC::bufferCrc32(out.data(), uint32_t(out.size()))) << cmd;
    }
}

TEST(InflateInterop, OurDeflateOutputDecompressesInPython)
{
    TempDir dir("deflate_out");
    ASSERT_TRUE(dir.ok());
    std::string plain;
    // i*7919 % 1000 takes 1000 distinct values, so lines repeat and the text compresses.
    for (int i = 0; i < 20000; ++i)
        plain += "line " + std::to_string(i * 7919 % 1000) + " of the report\r\n";
    writeFile(dir.file("plain"), plain);
    // 10 levels × 2 framings make 20 files, which matches the 20 result lines expected below.
    for (int level = 0; level <= 9; ++level) {
        for (bool zlib : {false, true}) {
            DataBuffer in, out;
            in.append(plain.data(), uint32_t(plain.size()));
            RecordingLog log;
            ASSERT_TRUE(deflateDataBuffer(zlib, in, out, level, nullptr, log));
            const std::string name = dir.file("d" + std::to_string(level) + (zlib ? "z" : "r"));
            writeFile(name, out.getData(), out.getSize());
        }
    }
    // The script prints one line per file, with True when the decompressed bytes equal plain. An
    // invalid stream raises an error in zlib.decompress and makes the exit code nonzero.
    const CommandResult r = runPython(
        "import sys, zlib, os\nd = sys.argv[1]\nplain = open(os.path.join(d, 'plain'), 'rb').read()\n"
        "for lvl in range(10):\n"
        "    for w, bits in (('r', -15), ('z', 15)):\n"
        "        data = open(os.path.join(d, 'd%d%s' % (lvl, w)), 'rb').read()\n"
        "        print(lvl, w, zlib.decompress(data, bits) == plain)\n",
        "", "'" + dir.path() + "'");
    ASSERT_EQ(r.exit, 0);
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 20u);
    for (const std::string &line : lines)
        EXPECT_NE(line.find("True"), std::string::npos) << line;
}

TEST(InflateInterop, OurBzip2OutputPassesBzip2AndPython)
{
    TempDir dir("bzip2_out");
    ASSERT_TRUE(dir.ok());
    std::string plain;
    for (int i = 0; i < 50000; ++i)
        plain += "entry " + std::to_string(uint64_t(i) * 104729 % 99991) + "\n";
    _voMemoryDataSource src(plain.data(), plain.size());
    DataBuffer packed;
    OutputDataBuffer sink(packed);
    RecordingLog log;
    VorlaneBzip2 bz;
    // bzip2 -t checks the integrity of our output, and Python's bz2 must reproduce the original
    // bytes.
    ASSERT_TRUE(bz.compressStream(src, sink, log, nullptr));
    writeFile(dir.file("p.bz2"), packed.getData(), packed.getSize());
    EXPECT_EQ(runCommand("bzip2 -t '" + dir.file("p.bz2") + "'").exit, 0);
    const CommandResult r =
        runPython("import bz2, sys\nsys.stdout.buffer.write(bz2.decompress(open(sys.argv[1], 'rb').read()))\n", "",
                  "'" + dir.file("p.bz2") + "'");
    ASSERT_EQ(r.exit, 0);
    EXPECT_TRUE(r.out == plain);

    // And the other way: bzip2's own output decompresses here.
    writeFile(dir.file("q"), plain);
    // -k keeps q and writes q.bz2 beside it, which decompressStream must then restore exactly.
    ASSERT_EQ(runCommand("bzip2 -k -9 '" + dir.file("q") + "'").exit, 0);
    const std::string theirs = readFile(dir.file("q.bz2"));
    _voMemoryDataSource src2(theirs.data(), theirs.size());
    DataBuffer unpacked;
    OutputDataBuffer sink2(unpacked);
    ASSERT_TRUE(bz.decompressStream(src2, sink2, log, nullptr));
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(unpacked.getData()), unpacked.getSize()) == plain);
}
