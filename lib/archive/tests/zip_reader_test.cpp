// Reading archives: the end records, names and their character sets, extra fields, and archives
// whose records disagree, which must fail with a clear error.
#include "lib/archive/ClsZip.h"
#include "lib/archive/MemoryData.h"
#include "lib/archive/ZipEntryHandle.h"
#include "lib/archive/ZipReader.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/tests/Zip64Forgery.h"
#include "lib/archive/tests/ZipFixtures.h"
#include "lib/core/LogBase.h"
#include "testsupport/HeldRef.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;

namespace {

struct Opened {
    explicit Opened(const std::string &bytes) : zip(ClsZip::create(), false)
    {
        path = dir.file("t.zip");
        writeFile(path, bytes);
        ok = zip->OpenZip(xs(path), nullptr);
        XString t;
        zip->get_LastErrorText(t);
        log = t.getUtf8();
    }
    std::string name(int i)
    {
        std::string n;
        zip->zipSystem()->getEntryAt(i)->getFileName(n);
        return n;
    }
    std::string inflate(int i)
    {
        HeldRef<ZipEntryHandle> h(zip->GetEntryByIndex(i), false);
        DataBuffer out;
        if (!h->Inflate(out, nullptr)) {
            XString t;
            h->get_LastErrorText(t);
            return std::string("<failed> ") + t.getUtf8();
        }
        return dbString(out);
    }
    TempDir dir{"zipread"};
    std::string path;
    HeldRef<ClsZip> zip;
    bool ok = false;
    std::string log;
};

std::string unicodePathField(const std::string &utf8, uint32_t crc)
{
    std::string f;
    le(f, 0x7075, 2);
    le(f, utf8.size() + 5, 2);
    f += char(1);
    le(f, crc, 4);
    return f + utf8;
}

} // namespace

TEST(ZipReader, EndRecordEdgeCases)
{
    EXPECT_FALSE(Opened(std::string(15, 'x')).ok);
    EXPECT_NE(Opened(std::string(15, 'x')).log.find("Zip to small to be an actual .zip archive."), std::string::npos);
    Opened tiny(std::string(21, 'x'));
    EXPECT_NE(tiny.log.find("Failed to find end-of-central-directory-record."), std::string::npos);

    RawZipOptions onlyTotal;
    onlyTotal.onDiskOverride = 0;
    Opened t(buildRawZip({{"a", "1"}, {"b", "2"}}, onlyTotal));
    ASSERT_TRUE(t.ok) << t.log;
    EXPECT_EQ(t.zip->get_NumEntries(), 2);

    RawZipOptions withComment;
    withComment.comment = "a comment";
    Opened c(buildRawZip({{"a", "1"}}, withComment));
    ASSERT_TRUE(c.ok);
    XString comment;
    c.zip->get_Comment(comment);
    EXPECT_STREQ(comment.getUtf8(), "a comment");
    ASSERT_TRUE(c.zip->OpenZip(xs(t.path), nullptr));
    c.zip->get_Comment(comment);
    EXPECT_STREQ(comment.getUtf8(), "") << "the next archive has no comment";

    Opened empty(buildRawZip({}));
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.zip->get_NumEntries(), 0);
}

TEST(ZipReader, NameCharacterSets)
{
    struct Case {
        int32_t codePage;
        std::string name;
        int32_t expected;
    };
    const Case cases[] = {
        {437, "a\x81.txt", 858},   {437, "caf\xC3\xA9.txt", 65001}, {437, "x\xF1y", 1252},
        {437, "plain.txt", 437},   {850, "\xA0\xA0\xB0", 858},      {1252, "a\x81", 1252},
        {437, "\xE4\xB8\x96\xE7\x95\x8C/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt", 65001},
        {850, "\xC3\xA4", 65001},
    };
    for (const Case &c : cases)
        EXPECT_EQ(detectNameCodePage(c.codePage, reinterpret_cast<const unsigned char *>(c.name.data()),
                                     uint32_t(c.name.size())),
                  c.expected)
            << c.name;

    Opened o(buildRawZip({{"\xE4\xB8\x96\xE7\x95\x8C/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt", "utf8 without flag"},
                          {"na\x84ve.txt", "cp437"},
                          {"old name.txt", "unicode field", 0, 0, -1, -1,
                           unicodePathField("\xD0\xB8\xD0\xBC\xD1\x8F.txt", 0)}}));
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_EQ(o.name(0), "\xE4\xB8\x96\xE7\x95\x8C/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt");
    EXPECT_EQ(o.name(1), "na\xC3\xA4ve.txt");
    EXPECT_EQ(o.name(2), "\xD0\xB8\xD0\xBC\xD1\x8F.txt") << "the Unicode path field wins without bit 11";
}

// Shapes other tools write: data in front of the archive, bytes before the end record that only
// look like a ZIP64 locator, and local headers whose name differs in length from the central one.
TEST(ZipReader, ShapesOtherToolsWrite)
{
    std::string locator;
    le(locator, 0xCAFE, 2);
    le(locator, 20, 2);
    le(locator, 0x07064B50, 4);
    le(locator, 0, 4);
    le(locator, 0x7FFFFFFF00ull, 8); // points past the end: there is no ZIP64 record
    le(locator, 1, 4);
    RawZipEntry fakeLocator{"b.txt", "second", 0, 0, -1, -1, locator};
    RawZipEntry longer{"dir/a.txt", "first"}, shorter{"dir/a.txt", "first"};
    longer.localName = "dir\\a.txt.";
    shorter.localName = "a.txt";
    const struct {
        const char *label;
        std::string bytes;
    } cases[] = {
        {"stub in front", std::string("MZ") + std::string(500, '\0') + buildRawZip({{"dir/a.txt", "first"}, {"b.txt", "second"}})},
        {"fake ZIP64 locator", buildRawZip({{"dir/a.txt", "first"}, fakeLocator})},
        {"longer local name", buildRawZip({longer, {"b.txt", "second"}})},
        {"shorter local name", buildRawZip({shorter, {"b.txt", "second"}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Opened o(c.bytes);
        ASSERT_TRUE(o.ok) << o.log;
        ASSERT_EQ(o.zip->get_NumEntries(), 2);
        EXPECT_EQ(o.name(0), "dir/a.txt");
        EXPECT_EQ(o.inflate(0), "first");
        EXPECT_EQ(o.name(1), "b.txt");
        EXPECT_EQ(o.inflate(1), "second");
    }
}

TEST(ZipReader, Zip64FieldFillsOnlyWhatIsMarked)
{
    ZipEntryInfo info;
    info.rawUncompressedSize = 0xFFFFFFFF;
    info.rawCompressedSize = 0xFFFFFFFF;
    std::string f;
    le(f, 1, 2);
    le(f, 8, 2);
    le(f, 0x123456789ull, 8);
    LogNull log;
    info.parseExtraCentralDirFields(reinterpret_cast<const unsigned char *>(f.data()), uint32_t(f.size()), log);
    EXPECT_EQ(info.uncompressedSize, 0x123456789ull);
    EXPECT_EQ(info.compressedSize, 0u);
}

TEST(ZipReader, MemoryDataSearches)
{
    MemoryData *md = MemoryData::create();
    ASSERT_NE(md, nullptr);
    LogNull log;
    md->setDataFromMemory("PK\x05", 3);
    int64_t pos = 0;
    EXPECT_EQ(md->findUint32(pos, 0x06054B50), nullptr);
    md->setDataFromMemory("PK\x05\x06rest", 8);
    pos = 0;
    EXPECT_NE(md->findUint32(pos, 0x06054B50), nullptr);
    EXPECT_EQ(pos, 0);
    uint32_t n = 0;
    EXPECT_NE(md->getAvailableAt(7, 100, n, log), nullptr);
    EXPECT_EQ(n, 1u);
    delete md;
}

TEST(ZipReader, RecordsThatDisagreeFailClearly)
{
    const std::string two = buildRawZip({{"a.txt", "first"}, {"b.txt", "second"}});
    struct Case {
        const char *label;
        std::string bytes;
        const char *error;
        bool failsAtOpen;
    };
    std::vector<Case> cases;
    {
        RawZipEntry a{"a.txt", "first"}, b{"b.txt", "second"};
        b.offsetOverride = 0; // both entries claim the same local header
        cases.push_back({"shared header", buildRawZip({a, b}), "overlap", true});
    }
    {
        RawZipOptions o;
        o.countOverride = 0xFFFF;
        cases.push_back({"count too large", buildRawZip({{"a.txt", "first"}}, o), "does not fit", true});
    }
    {
        RawZipOptions o;
        o.cdOffsetOverride = 100000;
        cases.push_back({"directory past the end", buildRawZip({{"a.txt", "first"}}, o), "does not fit", true});
    }
    {
        RawZipEntry a{"a.txt", "first"};
        a.offsetOverride = 3;
        cases.push_back({"offset into the middle", buildRawZip({a}), "local file header does not agree", false});
    }
    {
        std::string bytes = two;
        const size_t cd = uint8_t(bytes[bytes.size() - 6]) | (uint8_t(bytes[bytes.size() - 5]) << 8);
        bytes[cd + 20] = char(0x40); // the first entry's data would run into the second
        cases.push_back({"size past the next entry", bytes, "overlap", true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Opened o(c.bytes);
        if (c.failsAtOpen) {
            EXPECT_FALSE(o.ok);
            EXPECT_NE(o.log.find(c.error), std::string::npos) << o.log;
            continue;
        }
        ASSERT_TRUE(o.ok) << o.log;
        const std::string r = o.inflate(0);
        EXPECT_EQ(r.rfind("<failed>", 0), 0u);
        EXPECT_NE(r.find(c.error), std::string::npos) << r;
    }
}

// Offsets and sizes near 2^63 and 2^64 in the ZIP64 records, where a sum wraps or a position
// turns negative, make an archive that does not hold together.
TEST(ZipReader, ForgedZip64ValuesAreRefused)
{
    const std::string zip = writtenWithZip64({{"a.txt", "first entry"}, {"b.txt", "second entry"}});
    ASSERT_TRUE(zip64Layout(zip).ok);
    for (const Zip64Forgery &f : zip64Forgeries(zip)) {
        SCOPED_TRACE(f.label);
        ASSERT_FALSE(f.bytes.empty());
        Opened o(f.bytes);
        if (f.error == nullptr) {
            ASSERT_TRUE(o.ok) << o.log;
            EXPECT_EQ(o.inflate(0), "first entry");
            continue;
        }
        EXPECT_FALSE(o.ok);
        EXPECT_NE(o.log.find(f.error), std::string::npos) << o.log;
    }
}

TEST(ZipReader, UnsupportedMethodsNameThemselves)
{
    for (int method : {97, 19}) {
        RawZipEntry e{"x.bin", "whatever bytes"};
        e.method = uint16_t(method);
        Opened o(buildRawZip({e}));
        ASSERT_TRUE(o.ok);
        const std::string r = o.inflate(0);
        EXPECT_NE(r.find("Unsupported compression method."), std::string::npos) << method;
        if (method == 97) {
            EXPECT_NE(r.find("97 - WavPack compressed data"), std::string::npos);
        }
    }
}

// Shrunk, imploded and PPMd entries reach their decoders, which refuse bytes that are no such
// stream (for PPMd: a parameter word naming restoration method 6).
TEST(ZipReader, LegacyMethodsGoToTheirDecoders)
{
    const std::map<int, const char *> contexts = {{1, "fromShrunk"}, {6, "fromImploded"}, {98, "fromPpmd"}};
    for (auto [method, context] : contexts) {
        RawZipEntry e{"x.bin", "whatever bytes"};
        e.method = uint16_t(method);
        Opened o(buildRawZip({e}));
        ASSERT_TRUE(o.ok);
        const std::string r = o.inflate(0);
        EXPECT_EQ(r.rfind("<failed>", 0), 0u) << method;
        EXPECT_EQ(r.find("Unsupported compression method."), std::string::npos) << method;
        EXPECT_NE(r.find(context), std::string::npos) << method;
    }
}

TEST(ZipReader, TooShortEncryptedEntriesAreRefused)
{
    RawZipEntry e{"x.bin", std::string(11, 'z')};
    e.flags = 1;
    Opened o(buildRawZip({e}));
    ASSERT_TRUE(o.ok);
    EXPECT_NE(o.inflate(0).find("Compressed data size too small for password-protected."), std::string::npos);
    EXPECT_EQ(o.zip->zipSystem()->encryption, 5);
}
