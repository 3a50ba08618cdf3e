// The self-extractor container: archives built here (after a stand-in stub) read back entry by
// entry into files, plain and with each key length; the chunking rules, attributes, passwords,
// argument lists, unsafe names and failures in the middle of a file.
#include "lib/archive/ClsZip.h"
#include "lib/archive/SfxConfig.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/SimpleArchive.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"
#include "lib/text/ClsXml.h"
#include "testsupport/HeldRef.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Lets call sites pass a literal or a std::string alike; the literal overload returns a temporary
// that lives to the end of the full expression, long enough for the .c_str() call it feeds.
std::string str(const char *s) { return s; }
const std::string &str(const std::string &s) { return s; }

std::string compressible(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i % 1000) + " of a document\n";
    s.resize(n);
    return s;
}

// Fills n bytes from a linear congruential sequence seeded with 17, so equal n always gives equal
// bytes; each byte keeps bits 23 to 30 of the state, because the cast drops the ninth bit of x >>
// 23. The chunking test relies on these bytes not shrinking under compression.
std::string noise(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 17;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// Holds the container bytes so build can fill them through a reference.
struct Built {
    DataBuffer bytes;
};

// A stand-in stub (which must not hold the archive-start words), then the container.
void build(Built &b, bool encrypted, uint32_t keyBits, const std::string &password,
           const std::vector<std::pair<std::string, std::string>> &files, bool endRecord = true,
           const std::vector<std::pair<std::string, std::string>> &args = {{"Title", "Setup"}, {"Empty", ""}})
{
    // The stub starts with "MZ" and carries 5000 noise bytes, so a reader has to skip it to find
    // where the archive begins.
    const std::string stub = "MZ" + noise(5000);
    b.bytes.append(stub.data(), static_cast<uint32_t>(stub.size()));
    // The output appends to the same buffer, so the container lands directly after the stub.
    OutputDataBuffer out(b.bytes);
    SimpleArchive sa;
    sa.setOutput(&out);
    // keyBits is passed even when encrypted is false.
    sa.setEncryption(encrypted, keyBits);
    XString pw;
    pw.setFromUtf8(str(password).c_str());
    sa.setPassword(pw);
    RecordingLog log;
    // The argument list goes first. An ASSERT failure here or below returns from build only,
    // leaving a partial buffer that the calling test then fails to read.
    ASSERT_TRUE(sa.writeArchiveStart(args, log));
    XString dir;
    dir.setFromUtf8(str("docs").c_str());
    // Each archive gets this "docs" directory entry before any file, which is why the round trip
    // expects one path more than there are files.
    ASSERT_TRUE(sa.addDirectoryNow(dir, log));
    for (const auto &[name, data] : files) {
        XString n;
    n.setFromUtf8(str(name).c_str());
        // Every entry gets the same time value and attribute 0x20, so entries differ only by name
        // and content.
        ASSERT_TRUE(sa.addFromMemory(n, reinterpret_cast<const unsigned char *>(data.data()),
                                     static_cast<uint32_t>(data.size()), 0x01D9A1B2C3D4E5F6ull, 0x20, nullptr, log));
    }
    // With endRecord false the archive has no closing record, and the failure test reads it until
    // the data runs out.
    if (endRecord) {
        ASSERT_TRUE(sa.writeEndOfArchive(log));
    }
}

// ok turns true only once the loop reaches the end of the archive; paths lists each entry written,
// the directory included, and log keeps the errors for assertions.
struct Extracted {
    bool ok = false;
    std::vector<std::string> paths;
    RecordingLog log;
};

void extractAll(const DataBuffer &bytes, const std::string &dir, const std::string &password, Extracted &r)
{
    // The whole container, stub included, is read from memory.
    _voMemoryDataSource src(bytes.getData(), bytes.getSize());
    SimpleArchive sa;
    sa.setSource(&src);
    StringBuffer err;
    // The three reads consume the source in this order: skip to the archive start, read the
    // header, then the argument list. Any failure returns with ok still false.
    if (!sa.findArchiveStart(nullptr, r.log) || !sa.readHeader(err, r.log, nullptr) || !sa.readArgs(r.log, nullptr))
        return;
    // The password is set and checked only when the header says the entries are encrypted, with an
    // empty cache buffer for checkPassword to fill.
    if (sa.isEncrypted()) {
        XString pw;
    pw.setFromUtf8(str(password).c_str());
        sa.setPassword(pw);
        DataBuffer cached;
        if (!sa.checkPassword(r.log, cached))
            return;
    }
    XString base;
    base.setFromUtf8(str(dir).c_str());
    // One call extracts one entry below base; when it reports finished, nothing more was written
    // and no path is recorded. A false return stops the loop but leaves files already extracted on
    // disk.
    for (;;) {
        bool finished = false, dirCreated = false, skipped = false;
        StringBuffer path;
        if (!extractSaToFile(sa, &base, finished, path, dirCreated, skipped, nullptr, r.log))
            return;
        if (finished)
            break;
        r.paths.push_back(path.getString());
    }
    r.ok = true;
}

} // namespace

TEST(SimpleArchive, RoundTripsPlainAndWithEveryKeyLength)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"docs/report.txt", compressible(300000)}, // several deflated chunks
        {"docs/noise.bin", noise(2500000)},        // stored after its first chunk
        {"photo.jpg", compressible(1000)},          // never compressed
        {"empty.txt", ""},
        {"docs/\xC3\xA9t\xC3\xA9.txt", "summer"},
    };
    // The plain case still passes 128 bits; the three encrypted cases cover 128, 192 and 256.
    for (const auto &[encrypted, bits] : std::vector<std::pair<bool, uint32_t>>{{false, 128}, {true, 128}, {true, 192},
                                                                              {true, 256}}) {
        SCOPED_TRACE(std::to_string(encrypted) + "/" + std::to_string(bits));
        Built b;
        build(b, encrypted, bits, "s3cret pass", files);
        TempDir dir("sfx");
        Extracted r;
        extractAll(b.bytes, dir.path(), "s3cret pass", r);
        ASSERT_TRUE(r.ok) << (r.log.errors.empty() ? "" : r.log.errors.back());
        // Five files plus the "docs" directory entry give six paths.
        ASSERT_EQ(r.paths.size(), files.size() + 1);
        for (const auto &[name, data] : files)
            EXPECT_TRUE(readFile(dir.file(name)) == data) << name;
        // The end record has to be found, not just the stream run out.
        EXPECT_TRUE(r.log.hasInfo("Found end of archive."));
        if (encrypted) {
            // Names are encrypted too: none appears in the container.
            const std::string raw(reinterpret_cast<const char *>(b.bytes.getData()), b.bytes.getSize());
            EXPECT_EQ(raw.find("report.txt"), std::string::npos);
        }
    }
}

// The archive object reads the container out of an executable file, with the password it was
// given for decrypting, and refuses a wrong one before writing anything.
TEST(SimpleArchive, ArchiveObjectExtractsAnExecutable)
{
    const std::vector<std::pair<std::string, std::string>> files = {{"docs/report.txt", compressible(200000)},
                                                                    {"setup.ini", "[run]\nshow=1\n"}};
    Built b;
    build(b, true, 256, "s3cret pass", files);
    TempDir dir("sfxexe");
    // The container, stub in front, is saved as an executable file for ExtractExe to open.
    ASSERT_TRUE(writeFile(dir.file("setup.exe"),
                          std::string(reinterpret_cast<const char *>(b.bytes.getData()), b.bytes.getSize())));
    // The wrong password runs first, each try with a fresh archive object, so no state carries
    // over between them.
    for (const char *password : {"wrong", "s3cret pass"}) {
        SCOPED_TRACE(password);
        HeldRef<ClsZip> zip(ClsZip::create(), false);
        zip->zipSystem()->decryptPassword.setFromUtf8(password);
        const bool right = std::string(password) == "s3cret pass";
        // A refused run gets its own target directory, so the check below cannot see files from
        // the successful run.
        const std::string out = dir.file(right ? "out" : "refused");
        XString exe, to;
        exe.setFromUtf8(dir.file("setup.exe").c_str());
        to.setFromUtf8(out.c_str());
        EXPECT_EQ(zip->ExtractExe(exe, to, nullptr), right);
        XString text;
        zip->get_LastErrorText(text);
        if (!right) {
            EXPECT_NE(std::string(text.getUtf8()).find("Decryption password is incorrect."), std::string::npos);
            // Refusal has to come before any entry is written.
            EXPECT_FALSE(std::filesystem::exists(out + "/setup.ini"));
            continue;
        }
        for (const auto &[name, data] : files)
            EXPECT_TRUE(readFile(out + "/" + name) == data) << name;
        // The error text of the successful run must not contain the password.
        EXPECT_EQ(std::string(text.getUtf8()).find("s3cret"), std::string::npos);
    }
}

TEST(SimpleArchive, ChunkingFollowsTheCompressionRules)
{
    Built b;
    // Unencrypted, so chunk length words can be read straight from the raw container.
    build(b, false, 128, "", {{"a.bin", noise(1200000)}, {"b.txt", compressible(400000)}});
    // Walk the chunk lengths of both files.
    const unsigned char *p = b.bytes.getData();
    const size_t size = b.bytes.getSize();
    std::vector<std::vector<uint32_t>> lengths;
    // Scans byte by byte for the four marker bytes followed by the value 2, taken here as the
    // start of a file entry, and then walks that entry.
    for (size_t i = 0; i + 4 < size; ++i) {
        if (p[i] == 0x9B && p[i + 1] == 0xE5 && p[i + 2] == 0x27 && p[i + 3] == 0x6D && p[i + 4] == 2) {
            size_t at = i + 5;
            const uint16_t nameLength = static_cast<uint16_t>(p[at] | p[at + 1] << 8);
            // Skips the 16-bit little-endian name length, the name and 12 more bytes to reach the
            // first chunk word.
            at += 2 + nameLength + 8 + 4;
            std::vector<uint32_t> chunks;
            for (;;) {
                // Each chunk word is 32-bit little-endian: zero ends the file, the top bit is the
                // stored flag that the assertions below test, and the low 31 bits give how many
                // data bytes to skip.
                const uint32_t w = p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24;
                at += 4;
                if (w == 0)
                    break;
                chunks.push_back(w);
                at += w & 0x7FFFFFFF;
            }
            lengths.push_back(chunks);
            // Resumes the scan at the terminator's last byte, so the loop's ++i lands just past
            // it.
            i = at - 1;
        }
    }
    ASSERT_EQ(lengths.size(), 2u);
    // Noise: the first 90,000 bytes do not shrink, so everything is stored in 1 MiB chunks after.
    ASSERT_EQ(lengths[0].size(), 3u);
    // Trace for 1,200,000 noise bytes: 90,000 stored, then 1,048,576 stored, then 1,200,000 -
    // 90,000 - 1,048,576 = 61,424 stored, three chunks in all.
    EXPECT_EQ(lengths[0][0], 0x80000000u | 90000);
    EXPECT_EQ(lengths[0][1], 0x80000000u | 1048576);
    EXPECT_EQ(lengths[0][2], 0x80000000u | (1200000 - 90000 - 1048576));
    // Text: four deflated chunks of 90,000 bytes, then deflated chunks of up to 1 MiB.
    ASSERT_EQ(lengths[1].size(), 5u);
    // For 400,000 text bytes: four chunks of 90,000 make 360,000 and the remaining 40,000 fit one
    // chunk, five chunks with no stored bit.
    for (uint32_t w : lengths[1])
        EXPECT_EQ(w & 0x80000000u, 0u);
}

TEST(SimpleArchive, PasswordsKeysAndArguments)
{
    Built b;
    build(b, true, 192, "abc", {{"x.txt", "hello"}});
    _voMemoryDataSource src(b.bytes.getData(), b.bytes.getSize());
    SimpleArchive sa;
    sa.setSource(&src);
    RecordingLog log;
    // Verbose logging is on before the header is read, so the key length and the arguments can be
    // looked for as data lines.
    log.setVerbose(true);
    StringBuffer err;
    ASSERT_TRUE(sa.findArchiveStart(nullptr, log));
    ASSERT_TRUE(sa.readHeader(err, log, nullptr));
    EXPECT_TRUE(sa.isEncrypted());
    EXPECT_TRUE(log.hasData("keyLength=192"));
    ASSERT_TRUE(sa.readArgs(log, nullptr));
    StringBuffer v;
    EXPECT_TRUE(sa.getArg("Title", v));
    EXPECT_STREQ(v.getString(), "Setup");
    // An argument whose value is empty is still found.
    EXPECT_TRUE(sa.getArg("Empty", v));
    EXPECT_TRUE(log.hasData("Title=Setup"));

    // 192 bits: MD5("abc") and the first 8 bytes of MD5("abc2").
    XString pw;
    pw.setFromUtf8(str("abc").c_str());
    sa.setPassword(pw);
    DataBuffer key;
    sa.deriveKey(key);
    // 192 bits make 24 key bytes.
    EXPECT_EQ(key.getSize(), 24u);
    const unsigned char expected[24] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d,
                                        0x28, 0xe1, 0x7f, 0x72, 0x63, 0x87, 0x2b, 0x55, 0x65, 0xb2, 0x17, 0x9b};
    EXPECT_TRUE(key.equalsBytes(expected, 24));

    // A wrong password is refused; the cached block serves the next try without rereading.
    DataBuffer cached;
    XString wrong;
    wrong.setFromUtf8(str("abd").c_str());
    sa.setPassword(wrong);
    // The wrong password fails, and the check leaves a 16-byte block from the container in cached.
    EXPECT_FALSE(sa.checkPassword(log, cached));
    EXPECT_EQ(cached.getSize(), 16u);
    sa.setPassword(pw);
    // The right password then passes with that same cache.
    EXPECT_TRUE(sa.checkPassword(log, cached));
    // Neither check may write the password into the log.
    EXPECT_FALSE(log.mentions("abc"));
}

TEST(SimpleArchive, ArgumentListsOfTwoHundred)
{
    // 200 arguments named n0 to n199 with values "0" to "199"; only the extraction after them is
    // checked, not the values.
    std::vector<std::pair<std::string, std::string>> args;
    for (int i = 0; i < 200; ++i)
        args.push_back({"n" + std::to_string(i), std::to_string(i)});
    Built b;
    build(b, false, 128, "", {{"x.txt", "x"}}, true, args);
    TempDir dir("sfxargs");
    Extracted r;
    extractAll(b.bytes, dir.path(), "", r);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(readFile(dir.file("x.txt")), "x");
}

TEST(SimpleArchive, AttributesAndTimes)
{
    Built b;
    const std::string stub = "MZ";
    // A two-byte stub and no arguments keep this container minimal.
    b.bytes.append(stub.data(), 2);
    OutputDataBuffer out(b.bytes);
    SimpleArchive sa;
    sa.setOutput(&out);
    RecordingLog log;
    ASSERT_TRUE(sa.writeArchiveStart({}, log));
    XString ro, normal;
    ro.setFromUtf8("readonly.txt");
    normal.setFromUtf8("normal.txt");
    // Attribute 0x21 is 0x20 with the low bit set; the stat checks below expect it to come out
    // read-only.
    ASSERT_TRUE(sa.addFromMemory(ro, reinterpret_cast<const unsigned char *>("r"), 1, 0x01D9A1B2C3D4E5F6ull, 0x21,
                                 nullptr, log));
    ASSERT_TRUE(sa.addFromMemory(normal, reinterpret_cast<const unsigned char *>("n"), 1, 0x01D9A1B2C3D4E5F6ull, 0x20,
                                 nullptr, log));
    ASSERT_TRUE(sa.writeEndOfArchive(log));
    TempDir dir("sfxattr");
    Extracted r;
    extractAll(b.bytes, dir.path(), "", r);
    ASSERT_TRUE(r.ok);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("readonly.txt").c_str(), &st), 0);
    // No write bit for owner, group or others.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat(dir.file("normal.txt").c_str(), &st), 0);
    // The plain entry keeps owner write.
    EXPECT_NE(st.st_mode & 0200, 0u);
    // A time field that is no time (found by fuzzing) leaves the file's time alone.
    {
        Built odd;
        odd.bytes.append("MZ", 2);
        OutputDataBuffer oddOut(odd.bytes);
        SimpleArchive w;
        w.setOutput(&oddOut);
        ASSERT_TRUE(w.writeArchiveStart({}, log));
        XString n;
        n.setFromUtf8("odd.txt");
        // Only the content is checked: extraction has to succeed despite this time value.
        ASSERT_TRUE(w.addFromMemory(n, reinterpret_cast<const unsigned char *>("o"), 1, 0xFFFFFFFFFFFFFFF0ull, 0x20,
                                    nullptr, log));
        ASSERT_TRUE(w.writeEndOfArchive(log));
        TempDir oddDir("sfxtime");
        Extracted e;
        extractAll(odd.bytes, oddDir.path(), "", e);
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(readFile(oddDir.file("odd.txt")), "o");
    }
    // The local FILETIME comes back as the same instant.
    EXPECT_EQ(localFileTimeToUtc(utcFileTimeToLocal(0x01D9A1B2C3D4E5F0ull)), 0x01D9A1B2C3D4E5F0ull);
    ::chmod(dir.file("readonly.txt").c_str(), 0644);
}

TEST(SimpleArchive, FailuresStopCleanlyAndRemoveHalfWrittenFiles)
{
    {
        Built b;
        // The entry is complete, but no closing record follows it.
        build(b, false, 128, "", {{"a.txt", "alpha"}}, false);
        TempDir dir("sfxend");
        Extracted r;
        extractAll(b.bytes, dir.path(), "", r);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.log.hasError("Failed to find file marker"));
        EXPECT_TRUE(r.log.hasError("End of stream."));
        // The entry read before the failure stays on disk.
        EXPECT_EQ(readFile(dir.file("a.txt")), "alpha");
    }
    {
        // Cut in the middle of the second file's data: the first stays, the second is removed.
        const std::string big = noise(400000);
        // big.bin holds 400,000 noise bytes and comes last, so dropping the container's final
        // 200,000 bytes cuts into its data.
        Built b;
        build(b, false, 128, "", {{"a.txt", "alpha"}, {"big.bin", big}});
        DataBuffer cut;
        cut.append(b.bytes.getData(), b.bytes.getSize() - 200000);
        TempDir dir("sfxcut");
        Extracted r;
        extractAll(cut, dir.path(), "", r);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.log.hasError("Failed to read compressed data."));
        EXPECT_EQ(readFile(dir.file("a.txt")), "alpha");
        struct stat st {};
        // stat failing means the half-written big.bin was removed.
        EXPECT_NE(::stat(dir.file("big.bin").c_str(), &st), 0);
    }
    {
        // A name that climbs out of the target directory is refused before anything is written.
        Built b;
        build(b, false, 128, "", {{"../escape.txt", "x"}});
        TempDir dir("sfxname");
        Extracted r;
        // Extracting into dir/inner would put "../escape.txt" at dir/escape.txt, the spot the stat
        // below checks.
        extractAll(b.bytes, dir.path() + "/inner", "", r);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.log.hasError("Entry name leaves the target directory."));
        struct stat st {};
        EXPECT_NE(::stat(dir.file("escape.txt").c_str(), &st), 0);
    }
    {
        // No archive start at all.
        DataBuffer none;
        // 17 bytes that begin like a program but hold no archive.
        none.append("MZ just a program", 17);
        _voMemoryDataSource src(none.getData(), none.getSize());
        SimpleArchive sa;
        sa.setSource(&src);
        RecordingLog log;
        EXPECT_FALSE(sa.findArchiveStart(nullptr, log));
    }
}

// Standing alone and as the archive object holds it from its creation.
TEST(SfxConfig, DefaultOptions)
{
    SfxConfig config;
    HeldRef<ClsZip> zip(ClsZip::create(), false);
    // The cast gives the list one pointer type, so the same checks run on a standalone config and
    // on the one a new archive object holds.
    for (const SfxConfig *c : {static_cast<const SfxConfig *>(&config), &zip->sfxConfig()}) {
        ASSERT_NE(c->xml(), nullptr);
        StringBuffer sb;
        ASSERT_TRUE(c->xml()->getXmlSb(true, sb));
        const std::string xml = sb.getString();
        EXPECT_NE(xml.find("encoding=\"utf-8\""), std::string::npos);
        // Elements and values have to appear in exactly this order, with no whitespace between
        // them.
        EXPECT_NE(xml.find("<SfxConfig><AutoTemp>0</AutoTemp><DeleteAfterSetup>0</DeleteAfterSetup><ShowFin>0</ShowFin>"
                           "<ShowMain>1</ShowMain><ShowProgress>1</ShowProgress><WaitForSetup>1</WaitForSetup>"
                           "<Encryption>0</Encryption><KeyLength>128</KeyLength></SfxConfig>"),
                  std::string::npos)
            << xml;
    }
}
