// gzip members against gzip(1) and python's gzip module, both ways.
#include <gtest/gtest.h>

#include "HttpTestUtil.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/http/GzipMember.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <string>

using namespace vorlane;
using namespace vorlane::httptest;

namespace {

std::string sample()
{
    std::string s;
    for (int i = 0; i < 3000; ++i)
        s += "line " + std::to_string(i * 7 % 1000) + " of the sample text\n";
    for (int i = 0; i < 3000; ++i)
        s.push_back(static_cast<char>((i * 2654435761u) >> 24));
    return s;
}

std::string ours(const std::string &plain, int level)
{
    DataBuffer in, out;
    in.append(plain.data(), static_cast<uint32_t>(plain.size()));
    LogNull log;
    EXPECT_TRUE(Gzip::gzipSource(in, level, out, log, nullptr));
    return std::string(reinterpret_cast<const char *>(out.getData()), out.getSize());
}

bool decode(const std::string &member, std::string &plain)
{
    DataBuffer in, out;
    in.append(member.data(), static_cast<uint32_t>(member.size()));
    LogNull log;
    const bool ok = Gzip::unGzipSource(in, out, log, nullptr);
    plain.assign(reinterpret_cast<const char *>(out.getData()), out.getSize());
    return ok;
}

} // namespace

TEST(GzipInteropTest, OurMembersPassGzipAndPython)
{
    testsupport::TempDir dir;
    const std::string plain = sample();
    for (int level : {1, 6, 9}) {
        const std::string gz = dir.file("ours" + std::to_string(level) + ".gz");
        ASSERT_TRUE(testsupport::writeFile(gz, ours(plain, level)));
        EXPECT_EQ(testsupport::runCommand("gzip -t '" + gz + "' 2>&1").exit, 0) << level;
        EXPECT_EQ(testsupport::runCommand("gzip -dc '" + gz + "'").out, plain) << level;
        int rc = 0;
        const std::string out = pyRun("import gzip,sys\nsys.stdout.write(str(len(gzip.decompress(open(sys.argv[1],"
                                          "'rb').read()))))\n",
                                          "'" + gz + "'", rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out, std::to_string(plain.size()));
    }
    const std::string empty = dir.file("empty.gz");
    ASSERT_TRUE(testsupport::writeFile(empty, ours("", 6)));
    EXPECT_EQ(testsupport::runCommand("gzip -t '" + empty + "' 2>&1").exit, 0);
}

TEST(GzipInteropTest, MembersFromGzipAndPythonDecode)
{
    testsupport::TempDir dir;
    const std::string plain = sample();
    const std::string src = dir.file("sample.txt");
    ASSERT_TRUE(testsupport::writeFile(src, plain));
    // gzip -9 keeps the file name in the header (flag 8).
    const testsupport::CommandResult g = testsupport::runCommand("gzip -9 -c '" + src + "'");
    ASSERT_EQ(g.exit, 0);
    ASSERT_EQ(static_cast<unsigned char>(g.out[3]) & 8, 8);
    std::string back;
    ASSERT_TRUE(decode(g.out, back));
    EXPECT_EQ(back, plain);

    // python with a name, a time and its header options; and two members in a row.
    int rc = 0;
    const std::string py = dir.file("py.gz");
    pyRun("import gzip,sys\nd=open(sys.argv[1],'rb').read()\n"
              "with open(sys.argv[2],'wb') as f:\n"
              "  with gzip.GzipFile(filename='caf\\u00e9.txt',mode='wb',fileobj=f,mtime=1700000000,compresslevel=5) as z:"
              " z.write(d)\n"
              "  f.write(gzip.compress(b'-tail'))\n",
              "'" + src + "' '" + py + "'", rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(decode(testsupport::readFile(py), back));
    EXPECT_EQ(back, plain + "-tail");

    // A member that gzip itself finds corrupt is refused here too.
    std::string bad = g.out;
    bad[bad.size() - 5] ^= 0x10;
    const std::string badPath = dir.file("bad.gz");
    ASSERT_TRUE(testsupport::writeFile(badPath, bad));
    EXPECT_NE(testsupport::runCommand("gzip -t '" + badPath + "' 2>&1").exit, 0);
    EXPECT_FALSE(decode(bad, back));
}

TEST(GzipInteropTest, InPlaceFileFromGzip)
{
    testsupport::TempDir dir;
    const std::string plain = sample();
    const std::string src = dir.file("download.bin");
    ASSERT_TRUE(testsupport::writeFile(src, plain));
    ASSERT_EQ(testsupport::runCommand("gzip -6 '" + src + "'").exit, 0);
    LogNull log;
    ASSERT_TRUE(Gzip::inPlaceUnGzipFile((src + ".gz").c_str(), 0, log, nullptr));
    EXPECT_EQ(testsupport::readFile(src + ".gz"), plain);
}
