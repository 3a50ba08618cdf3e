#include <gtest/gtest.h>

#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/http/GzipMember.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <filesystem>
#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

void setBytes(DataBuffer &d, const std::string &s)
{
    d.clear();
    d.append(s.data(), static_cast<uint32_t>(s.size()));
}

std::string textOf(const DataBuffer &d) { return std::string(reinterpret_cast<const char *>(d.getData()), d.getSize()); }

void gzipInto(const std::string &s, DataBuffer &out)
{
    DataBuffer in;
    setBytes(in, s);
    LogNull log;
    EXPECT_TRUE(Gzip::gzipSource(in, 6, out, log, nullptr));
}

std::string gzipOf(const std::string &s)
{
    DataBuffer out;
    gzipInto(s, out);
    return textOf(out);
}

bool unGzip(const std::string &member, std::string &out, LogBase &log)
{
    DataBuffer in, o;
    setBytes(in, member);
    const bool ok = Gzip::unGzipSource(in, o, log, nullptr);
    out = textOf(o);
    return ok;
}

} // namespace

TEST(GzipMemberTest, EmptyInputGivesTheFixedHeaderAndAZeroTrailer)
{
    const std::string g = gzipOf("");
    const std::string hex = testsupport::toHex(g);
    EXPECT_EQ(hex.substr(0, 20), "1f8b080000000000000b");
    EXPECT_EQ(hex.substr(hex.size() - 16), "0000000000000000");
    std::string back = "x";
    LogNull log;
    EXPECT_TRUE(unGzip(g, back, log));
    EXPECT_EQ(back, "");
}

TEST(GzipMemberTest, RoundTripsTextAndBinary)
{
    std::string binary;
    for (int i = 0; i < 70000; ++i)
        binary.push_back(static_cast<char>((i * 7919) >> 3));
    for (const std::string &s : {std::string("hello"), std::string(100000, 'a'), binary}) {
        std::string back;
        LogNull log;
        ASSERT_TRUE(unGzip(gzipOf(s), back, log));
        EXPECT_EQ(back, s);
    }
}

TEST(GzipMemberTest, HeaderWithEveryOptionalPartIsCountedWhole)
{
    DataBuffer extra, member;
    setBytes(extra, "XYZW");
    LogNull log;
    ASSERT_TRUE(Gzip::writeGzipHeader("name.txt", true, 1700000000, &extra, "a comment", member, log));
    EXPECT_EQ(member.getData()[3], Gzip::kFlagExtra | Gzip::kFlagName | Gzip::kFlagComment);
    // Add a header CRC by hand (flag 2), then the deflate data and trailer of "abc".
    member.getData()[3] |= Gzip::kFlagHeaderCrc;
    member.appendUint16Le(0x1234);
    const uint32_t headerLength = member.getSize();
    EXPECT_EQ(headerLength, 10u + 2 + 4 + 9 + 10 + 2);
    const std::string plain = gzipOf("abc");
    member.append(plain.data() + 10, static_cast<uint32_t>(plain.size() - 10));

    _voMemoryDataSource src(member.getData(), member.getSize());
    _voIoParams io(nullptr);
    EXPECT_EQ(Gzip::consumeGzipHeader(src, io, log), headerLength);
    DataBuffer back;
    ASSERT_TRUE(Gzip::unGzipSource(member, back, log, nullptr));
    EXPECT_EQ(textOf(back), "abc");
}

TEST(GzipMemberTest, BadHeadersAreRefusedWithTheirReason)
{
    struct Case {
        std::string bytes;
        const char *error;
    } cases[] = {
        {"\x1f\x8b\x08", "Failed to read 1st 10 bytes."},
        {std::string("\x1f\x8c\x08\0\0\0\0\0\0\x0b", 10), "Invalid GZip ID"},
        {std::string("\x1f\x8b\x07\0\0\0\0\0\0\x0b", 10), "Invalid GZip compression method"},
        {std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x0b\x05", 11), "Failed to read XLEN"},
        {std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x0bname", 14), "Failed to read original filename"},
    };
    for (const Case &c : cases) {
        RecordingLog log;
        std::string out;
        EXPECT_FALSE(unGzip(c.bytes, out, log)) << c.error;
        EXPECT_TRUE(log.hasError(c.error)) << c.error;
    }
}

TEST(GzipMemberTest, WrongTrailerOrTruncationIsAFailure)
{
    const std::string good = gzipOf("the quick brown fox");
    std::string badCrc = good, badLength = good;
    badCrc[good.size() - 8] ^= 1;
    badLength[good.size() - 4] ^= 1;
    for (const std::string &d : {badCrc, badLength, good.substr(0, good.size() - 3), good.substr(0, 14)}) {
        std::string out;
        LogNull log;
        EXPECT_FALSE(unGzip(d, out, log));
    }
}

TEST(GzipMemberTest, ConcatenatedMembersAreAllDecoded)
{
    std::string out;
    LogNull log;
    ASSERT_TRUE(unGzip(gzipOf("first,") + gzipOf("second"), out, log));
    EXPECT_EQ(out, "first,second");
    // Bytes after a member that do not start another one are ignored, as gzip does.
    ASSERT_TRUE(unGzip(gzipOf("x") + "junk", out, log));
    EXPECT_EQ(out, "x");
}

TEST(GzipMemberTest, InPlaceKeepsThePrefixAndReplacesTheMember)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("body.bin");
    ASSERT_TRUE(testsupport::writeFile(path, "PREFIX" + gzipOf("payload text")));
    LogNull log;
    ASSERT_TRUE(Gzip::inPlaceUnGzipFile(path.c_str(), 6, log, nullptr));
    EXPECT_EQ(testsupport::readFile(path), "PREFIXpayload text");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(GzipMemberTest, InPlaceFailureLeavesTheFileAndNoTempFile)
{
    testsupport::TempDir dir;
    const std::string notGzip = dir.file("plain.txt");
    const std::string corrupt = dir.file("corrupt.gz");
    std::string g = gzipOf("some content that is long enough");
    g[g.size() - 3] ^= 0x40; // the length no longer matches
    ASSERT_TRUE(testsupport::writeFile(notGzip, "just text, not gzip"));
    ASSERT_TRUE(testsupport::writeFile(corrupt, g));
    for (const std::string &path : {notGzip, corrupt}) {
        const std::string before = testsupport::readFile(path);
        RecordingLog log;
        EXPECT_FALSE(Gzip::inPlaceUnGzipFile(path.c_str(), 0, log, nullptr)) << path;
        EXPECT_TRUE(log.hasError("Failed to unGzip output file"));
        EXPECT_EQ(testsupport::readFile(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
    LogNull log;
    EXPECT_FALSE(Gzip::inPlaceUnGzipFile(dir.file("missing.gz").c_str(), 0, log, nullptr));
}
