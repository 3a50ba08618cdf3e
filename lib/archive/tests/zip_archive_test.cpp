// The archive object end to end in this process: every method and encryption written and read
// back, the rules the writer follows for each entry, ZIP64 by entry count, rewrites.
#include "lib/archive/ClsZip.h"
#include "lib/archive/ZipEntryFile.h"
#include "lib/archive/ZipEntryHandle.h"
#include "lib/archive/ZipWriter.h"
#include "lib/archive/ZipFormat.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/tests/ZipFixtures.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressEvent.h"
#include "testsupport/HeldRef.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;

namespace {

// Returns the inflated bytes of entry i, or a marker text: "<no entry>" when the index has no
// entry, or "<failed> " followed by the entry's last error when Inflate fails. A comparison
// against expected data then fails and shows the reason.
std::string inflateEntry(ClsZip &z, int i)
{
    HeldRef<ZipEntryHandle> h(z.GetEntryByIndex(i), false);
    if (h.p == nullptr)
        return "<no entry>";
    DataBuffer out;
    if (!h->Inflate(out, nullptr)) {
        XString t;
        h->get_LastErrorText(t);
        return std::string("<failed> ") + t.getUtf8();
    }
    return dbString(out);
}

// Reads a little-endian 16-bit value at offset at, with no bounds check, so callers must keep at +
// 1 inside the string. For example, the bytes 0x50 0x4B give 0x4B50.
uint16_t u16(const std::string &s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }
// Joins two 16-bit reads, with the low half at at and the high half at at + 2. For example,
// "PK\x01\x02" gives 0x02014B50.
uint32_t u32(const std::string &s, size_t at) { return u16(s, at) | (uint32_t(u16(s, at + 2)) << 16); }

} // namespace

TEST(ZipArchive, EveryMethodAndEncryptionReadsBack)
{
    struct Case {
        const char *label;
        int method, encryption, keyLength;
    };
    // Each case pairs a compression method with an encryption setting, as its label names them. An
    // AES case also carries a key length, so all three AES lengths and three methods get crossed.
    const Case cases[] = {{"stored", 0, 0, 0},      {"deflate", 8, 0, 0},     {"bzip2", 12, 0, 0},
                          {"lzma", 14, 0, 0},       {"traditional", 8, 5, 0}, {"aes128", 8, 4, 128},
                          {"aes192", 12, 4, 192},   {"aes256", 14, 4, 256}};
    TempDir dir("zipall");
    const std::string big = sampleBytes(70000), small = sampleBytes(300, 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case writes its own file in the temporary folder, so the cases never read each
        // other's archives.
        const std::string path = dir.file(std::string(c.label) + ".zip");
        {
            HeldRef<ClsZip> z(ClsZip::create(), false);
            ZipSystem *sys = z->zipSystem();
            sys->encryption = c.encryption;
            // A zero key length leaves whatever key length the archive object already holds.
            if (c.keyLength != 0)
                sys->encryptKeyLength = c.keyLength;
            // The password is set even for the unencrypted cases, where it must not change what is
            // written.
            sys->encryptPassword.setFromUtf8("s3cret pass");
            ASSERT_TRUE(addData(*z.p, "big.txt", big, c.method));
            // A zero-length entry checks the empty input path of every method, with and without
            // encryption.
            ASSERT_TRUE(addData(*z.p, "empty.txt", "", c.method));
            ASSERT_TRUE(addData(*z.p, "sub/small.bin", small, c.method));
            z->put_FileName(xs(path));
            ASSERT_TRUE(z->WriteZipAndClose(nullptr)) << lastError(*z.p);
        }
        HeldRef<ClsZip> r(ClsZip::create(), false);
        r->zipSystem()->decryptPassword.setFromUtf8("s3cret pass");
        ASSERT_TRUE(r->OpenZip(xs(path), nullptr)) << lastError(*r.p);
        ASSERT_EQ(r->get_NumEntries(), 3);
        // The reader must report the encryption it found in the file, with no setting made on its
        // side.
        EXPECT_EQ(r->zipSystem()->encryption, c.encryption);
        EXPECT_EQ(inflateEntry(*r.p, 0), big);
        EXPECT_EQ(inflateEntry(*r.p, 1), "");
        EXPECT_EQ(inflateEntry(*r.p, 2), small);
        // Index 0 is big.txt, since the inflate checks above tie each index to the order of
        // adding.
        ZipEntryBase *e = r->zipSystem()->getEntryAt(0);
        EXPECT_EQ(e->getCompressionMethod(), c.method);
        if (c.encryption == 4) {
            EXPECT_EQ(e->getAesKeyLength(), c.keyLength);
        }
        // With a wrong password, entry 0 must not inflate to the plaintext. Either a failure
        // marker or different bytes passes.
        if (c.encryption != 0) {
            r->zipSystem()->decryptPassword.setFromUtf8("wrong pass");
            EXPECT_NE(inflateEntry(*r.p, 0), big);
        }
    }
}

TEST(ZipArchive, EntryRulesOfTheWriter)
{
    // The writer picks its method per entry. An empty entry is stored, a .JPG is stored even with
    // an uppercase extension, a .txt is deflated and flagged as text, and a directory is stored
    // with no CRC.
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(addData(*z.p, "empty.dat", ""));
    ASSERT_TRUE(addData(*z.p, "photo.JPG", sampleBytes(5000)));
    ASSERT_TRUE(addData(*z.p, "notes.txt", sampleBytes(5000)));
    ASSERT_TRUE(z->zipSystem()->appendEntry(ZipEntryFile::createForDirectory(z->zipSystem(), z->objectId(), "folder")));
    DataBuffer out;
    ASSERT_TRUE(z->WriteToMemory(out, nullptr)) << lastError(*z.p);
    const std::string zip = dbString(out);

    // Walk the central directory: (name, version needed, method, crc, compressed, internal attrs).
    const uint32_t cdOffset = u32(zip, zip.size() - 22 + 16);
    // The central directory offset sits 16 bytes into the end record. Taking the end record as the
    // last 22 bytes holds only because no archive comment is written here.
    size_t p = cdOffset;
    struct Rec {
        std::string name;
        uint16_t version, method, internal;
        uint32_t crc, compressed;
    };
    std::vector<Rec> recs;
    // There are exactly four records, one for each entry added above, in the order they were
    // added.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(u32(zip, p), 0x02014B50u);
        // The name length is at 28, the extra field length at 30 and the comment length at 32. The
        // fixed part of a record is 46 bytes, and the name starts right after it.
        const uint16_t n = u16(zip, p + 28), e = u16(zip, p + 30), c = u16(zip, p + 32);
        // Version needed is at 6, method at 10, internal attributes at 36, CRC at 16 and
        // compressed size at 20.
        recs.push_back({zip.substr(p + 46, n), u16(zip, p + 6), u16(zip, p + 10), u16(zip, p + 36), u32(zip, p + 16),
                        u32(zip, p + 20)});
        // The next record starts after the fixed 46 bytes plus the three variable-length parts.
        p += 46 + n + e + c;
    }
    EXPECT_EQ(recs[0].method, 0);
    EXPECT_EQ(recs[0].compressed, 0u);
    EXPECT_EQ(recs[1].method, 0) << "a .JPG is stored";
    EXPECT_EQ(recs[1].compressed, 5000u);
    EXPECT_EQ(recs[2].method, 8);
    EXPECT_EQ(recs[2].internal, 1) << ".txt is marked as text";
    EXPECT_EQ(recs[3].name, "folder/");
    EXPECT_EQ(recs[3].version, 10);
    EXPECT_EQ(recs[3].method, 0);
    EXPECT_EQ(recs[3].crc, 0u);
}

// A name the OEM code page cannot hold is written in UTF-8 with the UTF-8 flag (readers that
// skip the Unicode path field see it right); one it can hold stays in the code page.
TEST(ZipArchive, NamesTheCodePageCannotHoldAreWrittenInUtf8)
{
    TempDir dir("zipnames");
    // world and japan hold characters that the test expects code page 437 to lack. cafe holds only
    // an e-acute beyond ASCII.
    const std::string world = "\xE4\xB8\x96\xE7\x95\x8C/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt";
    const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC.txt", cafe = "caf\xC3\xA9.txt";
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(addData(*z.p, world, "one") && addData(*z.p, japan, "two") && addData(*z.p, cafe, "three"));
    z->put_FileName(xs(dir.file("n.zip")));
    ASSERT_TRUE(z->WriteZipAndClose(nullptr)) << lastError(*z.p);
    const std::string bytes = readFile(dir.file("n.zip"));
    std::map<std::string, uint16_t> flagsByName;
    // Every central directory signature in the file is visited. Flags are read at offset 8, and
    // the name is taken from 46 with the length stored at 28.
    for (size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4)
        flagsByName[bytes.substr(at + 46, u16(bytes, at + 28))] = u16(bytes, at + 8);
    // Three distinct names mean each entry got exactly one record and no signature was found in
    // entry data.
    ASSERT_EQ(flagsByName.size(), 3u);
    EXPECT_EQ(flagsByName.at(world) & zipfmt::kFlagUtf8, zipfmt::kFlagUtf8);
    EXPECT_EQ(flagsByName.at(japan) & zipfmt::kFlagUtf8, zipfmt::kFlagUtf8);
    // cafe is looked up by its code page form, where the single byte 0x82 stands in for the
    // two-byte UTF-8 e-acute. That shows the name was converted and not flagged.
    EXPECT_EQ(flagsByName.at("caf\x82.txt") & zipfmt::kFlagUtf8, 0) << "code page 437 holds the e-acute";

    // Reading back must turn the code page name into UTF-8 again, so all three names match the
    // originals.
    HeldRef<ClsZip> back(ClsZip::create(), false);
    ASSERT_TRUE(back->OpenZip(xs(dir.file("n.zip")), nullptr));
    std::set<std::string> names;
    for (int i = 0; i < back->get_NumEntries(); ++i) {
        std::string n;
        back->zipSystem()->getEntryAt(i)->getFileName(n);
        names.insert(n);
    }
    EXPECT_EQ(names, (std::set<std::string>{world, japan, cafe}));
}

TEST(ZipArchive, EncryptionThatWouldLeaveDataInTheClearIsRefused)
{
    // Each of these three encryption values must make the write fail with the unencrypted-data
    // message, not write the entry in the clear.
    for (int kind : {1, 2, 3}) {
        HeldRef<ClsZip> z(ClsZip::create(), false);
        z->zipSystem()->encryption = kind;
        z->zipSystem()->encryptPassword.setFromUtf8("pw");
        ASSERT_TRUE(addData(*z.p, "a.txt", "secret text"));
        DataBuffer out;
        EXPECT_FALSE(z->WriteToMemory(out, nullptr));
        EXPECT_NE(lastError(*z.p).find("would store the data unencrypted"), std::string::npos);
    }
    // Value 5 with a password succeeds in the first test. Here the password is left unset, so the
    // write must stop with the password error.
    HeldRef<ClsZip> z(ClsZip::create(), false);
    z->zipSystem()->encryption = 5;
    ASSERT_TRUE(addData(*z.p, "a.txt", "secret text"));
    DataBuffer out;
    EXPECT_FALSE(z->WriteToMemory(out, nullptr));
    EXPECT_NE(lastError(*z.p).find("Cannot create encrypted zip without a password."), std::string::npos);
}

TEST(ZipArchive, AesEntryHeadersCarryMethod99AndNoCrc)
{
    HeldRef<ClsZip> z(ClsZip::create(), false);
    z->zipSystem()->encryption = 4;
    z->zipSystem()->encryptKeyLength = 256;
    z->zipSystem()->encryptPassword.setFromUtf8("pw");
    const std::string data = sampleBytes(1000);
    // The entry is stored with method 0, so the compressed size can be worked out exactly from the
    // data length.
    ASSERT_TRUE(addData(*z.p, "a.bin", data, 0));
    DataBuffer out;
    ASSERT_TRUE(z->WriteToMemory(out, nullptr));
    const std::string zip = dbString(out);
    // In the local header, the method at 8 reads 99, the CRC at 14 is zeroed, and the extra field
    // length at 28 is 11 for the AES field.
    EXPECT_EQ(u16(zip, 8), 99);
    EXPECT_EQ(u32(zip, 14), 0u);
    EXPECT_EQ(u16(zip, 28), 11);
    // For a 256-bit key: 1000 data bytes + 16 salt + 2 verifier + 10 authentication code = 1028.
    EXPECT_EQ(u32(zip, 18), 1000u + 16 + 2 + 10) << "salt, verifier and code count in the size";
    // The central record holds the same values at offsets shifted by its extra fields: method at
    // 10, CRC at 16, extra length at 30.
    const size_t cd = u32(zip, zip.size() - 22 + 16);
    EXPECT_EQ(u16(zip, cd + 10), 99);
    EXPECT_EQ(u32(zip, cd + 16), 0u);
    EXPECT_EQ(u16(zip, cd + 30), 11);
}

TEST(ZipArchive, Zip64RecordsFollowTheEntryCount)
{
    // 65535 still fits the 16-bit entry count of the end record, and 65536 is the first count that
    // does not.
    for (int n : {65535, 65536}) {
        HeldRef<ClsZip> z(ClsZip::create(), false);
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(addData(*z.p, "f" + std::to_string(i), ""));
        DataBuffer out;
        ASSERT_TRUE(z->WriteToMemory(out, nullptr));
        const std::string zip = dbString(out);
        // A ZIP64 locator is 20 bytes long and sits right before the 22-byte end record.
        const bool hasLocator = u32(zip, zip.size() - 22 - 20) == 0x07064B50u;
        EXPECT_EQ(hasLocator, n > 65535) << n;
        // The count field at offset 8 holds n when it fits and 0xFFFF otherwise, which sends
        // readers to the ZIP64 record.
        EXPECT_EQ(u16(zip, zip.size() - 22 + 8), n > 65535 ? 0xFFFF : n);
        // And it reads back with every entry.
        TempDir dir("zip64n");
        ASSERT_TRUE(writeFile(dir.file("a.zip"), zip));
        HeldRef<ClsZip> r(ClsZip::create(), false);
        ASSERT_TRUE(r->OpenZip(xs(dir.file("a.zip")), nullptr)) << lastError(*r.p);
        EXPECT_EQ(r->get_NumEntries(), n);
    }
}

TEST(ZipArchive, UnchangedRewriteIsByteIdenticalAndRenameRewritesHeaders)
{
    TempDir dir("ziprw");
    const std::string path = dir.file("a.zip");
    {
        HeldRef<ClsZip> z(ClsZip::create(), false);
        ASSERT_TRUE(addData(*z.p, "a.txt", sampleBytes(20000)));
        ASSERT_TRUE(addData(*z.p, "b.bin", sampleBytes(100), 12));
        z->put_Comment(xs("archive comment"));
        z->put_FileName(xs(path));
        ASSERT_TRUE(z->WriteZipAndClose(nullptr));
    }
    // The first pass rewrites with no option and must match byte for byte. The second forces
    // ZIP64, leaving a ZIP64 archive on disk for the checks after the loop.
    for (bool force : {false, true}) {
        // original is reread on each pass, but it is compared only in the unforced pass.
        const std::string original = readFile(path);
        HeldRef<ClsZip> z(ClsZip::create(), false);
        if (force)
            z->put_UncommonOptions("ForceZip64");
        ASSERT_TRUE(z->OpenZip(xs(path), nullptr));
        XString comment;
        z->get_Comment(comment);
        EXPECT_STREQ(comment.getUtf8(), "archive comment");
        ASSERT_TRUE(z->WriteZip(nullptr)) << lastError(*z.p);
        if (!force) {
            EXPECT_TRUE(readFile(path) == original);
        } else {
            // A forced rewrite cannot be byte identical, so the pass only checks that the archive
            // was ended as ZIP64.
            EXPECT_EQ(z->endState().wasZip64, true);
        }
    }
    // Rewrites of a ZIP64 archive stay identical too.
    const std::string zip64 = readFile(path);
    {
        HeldRef<ClsZip> z(ClsZip::create(), false);
        ASSERT_TRUE(z->OpenZip(xs(path), nullptr));
        // Opening and rewriting without ForceZip64 must keep the ZIP64 form, since the bytes must
        // match.
        ASSERT_TRUE(z->WriteZip(nullptr));
    }
    EXPECT_TRUE(readFile(path) == zip64);

    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(z->OpenZip(xs(path), nullptr));
    // A non-ASCII name forces this entry's headers to be rebuilt instead of copied.
    z->zipSystem()->getEntryAt(0)->setName("renamed/\xC3\xA9t\xC3\xA9.txt");
    ASSERT_TRUE(z->WriteZip(nullptr));
    const std::string renamed = readFile(path);
    // The local header of entry 0 starts at file offset 0. Its flags at 6 must carry the UTF-8 bit
    // 0x0800.
    EXPECT_TRUE(u16(renamed, 6) & 0x0800);
    // The name starts at 30, and its length is stored at 26.
    EXPECT_EQ(renamed.substr(30, u16(renamed, 26)), "renamed/\xC3\xA9t\xC3\xA9.txt");
    // The data must survive the header rewrite unchanged.
    EXPECT_TRUE(inflateEntry(*z.p, 0) == sampleBytes(20000));
}

namespace {

// A sink that cannot go back.
class ForwardOnly : public _voOutput {
public:
    // Refusing every seek stops the writer from going back to patch a header it has already
    // written. The position is simply the running byte count.
    bool seekTo(int64_t, LogBase &) override { return false; }
    int64_t getPosition() override { return byteCount; }
};

// Asks to stop after the first entry is zipped.
class StopAfterFirst : public ProgressEvent {
public:
    // Abort is set on every call, so the write stops as soon as the first entry finishes.
    void AddFileDone(const char *, int64_t, bool &abort) override { abort = true; }
};

} // namespace

TEST(ZipArchive, FailedWritesLeaveTheOldArchive)
{
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(addData(*z.p, "a.txt", "some text"));
    ZipArchiveWrite w(*z->zipSystem());
    ForwardOnly sink;
    LogNull log;
    // Writing to a sink that cannot seek still succeeds. allWritten then reports that some header
    // was left unpatched.
    EXPECT_TRUE(writeZipToOutput(w, sink, log));
    EXPECT_FALSE(w.allWritten) << "an entry needs its header rewritten";

    TempDir dir("zipatomic");
    const std::string path = dir.file("a.zip");
    // Known bytes on disk let the test see whether the failed write touched the target.
    ASSERT_TRUE(writeFile(path, "previous archive bytes"));
    z->put_FileName(xs(path));
    StopAfterFirst stop;
    ASSERT_TRUE(addData(*z.p, "b.txt", "more text"));
    // With two entries, the abort after the first leaves the write unfinished, so WriteZip must
    // fail.
    EXPECT_FALSE(z->WriteZip(&stop));
    EXPECT_EQ(readFile(path), "previous archive bytes");
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    // Only the original file may remain, so nothing from the aborted write is left behind.
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST(ZipArchive, QuickAppendAddsEntriesAndKeepsTheOldOnes)
{
    TempDir dir("zipqa");
    const std::string path = dir.file("a.zip");
    {
        HeldRef<ClsZip> z(ClsZip::create(), false);
        ASSERT_TRUE(addData(*z.p, "old.txt", "old entry"));
        z->put_Comment(xs("kept comment"));
        z->put_FileName(xs(path));
        ASSERT_TRUE(z->WriteZipAndClose(nullptr));
    }
    // The appending object holds only the new entry. The old entry must come from the file itself.
    HeldRef<ClsZip> n(ClsZip::create(), false);
    ASSERT_TRUE(addData(*n.p, "new.txt", sampleBytes(4000)));
    ASSERT_TRUE(n->QuickAppend(xs(path), nullptr)) << lastError(*n.p);
    HeldRef<ClsZip> r(ClsZip::create(), false);
    ASSERT_TRUE(r->OpenZip(xs(path), nullptr)) << lastError(*r.p);
    ASSERT_EQ(r->get_NumEntries(), 2);
    std::string names;
    // The order of entries after an append is not assumed, so each entry's data is checked by its
    // name.
    for (int i = 0; i < 2; ++i) {
        std::string nm;
        r->zipSystem()->getEntryAt(i)->getFileName(nm);
        names += nm + ";";
        EXPECT_EQ(inflateEntry(*r.p, i), nm == "old.txt" ? std::string("old entry") : sampleBytes(4000));
    }
    EXPECT_NE(names.find("old.txt"), std::string::npos);
    EXPECT_NE(names.find("new.txt"), std::string::npos);
    XString comment;
    r->get_Comment(comment);
    // Appending must carry over the archive comment of the existing file.
    EXPECT_STREQ(comment.getUtf8(), "kept comment");
}

// Offsets that leave out data in front of the archive count it once entries are appended: the
// old entries are found where they lie (the interop test has the outside tools judge).
TEST(ZipArchive, QuickAppendBehindDataInFrontCountsIt)
{
    TempDir dir("zipqafront");
    const std::string path = dir.file("a.zip");
    std::string field;
    // The extra field is a ZIP64 block: ID 0x0001, length 8, and an 8-byte offset of 0 counted
    // from the start of the zip, not the file.
    le(field, 0x0001, 2);
    le(field, 8, 2);
    le(field, 0, 8);
    RawZipEntry inField{"in_field.txt", "offset in the ZIP64 field", 0, 0, -1, -1, field};
    // An offset of 0xFFFFFFFF sends the reader to the ZIP64 field for this entry's real offset.
    inField.offsetOverride = 0xFFFFFFFF;
    // 700 filler bytes are put in front, so every stored offset is 700 short of the true position.
    ASSERT_TRUE(writeFile(path, std::string(700, '\x90') + buildRawZip({inField, {"b.txt", "second"}})));
    HeldRef<ClsZip> n(ClsZip::create(), false);
    ASSERT_TRUE(addData(*n.p, "new.txt", "appended"));
    ASSERT_TRUE(n->QuickAppend(xs(path), nullptr)) << lastError(*n.p);
    HeldRef<ClsZip> r(ClsZip::create(), false);
    ASSERT_TRUE(r->OpenZip(xs(path), nullptr)) << lastError(*r.p);
    // After the append, the offsets count the front data, so the reader needs no adjustment.
    EXPECT_EQ(r->endState().bytesBefore, 0);
    std::map<std::string, std::string> got;
    for (int i = 0; i < r->get_NumEntries(); ++i) {
        std::string nm;
        r->zipSystem()->getEntryAt(i)->getFileName(nm);
        got[nm] = inflateEntry(*r.p, i);
    }
    const std::map<std::string, std::string> want = {
        {"in_field.txt", "offset in the ZIP64 field"}, {"b.txt", "second"}, {"new.txt", "appended"}};
    // All three entries, including the one whose offset is in the ZIP64 field, must read back with
    // their data.
    EXPECT_TRUE(got == want);
}

TEST(ZipArchive, AppendFilesWalksAFolder)
{
    TempDir dir("zipadd");
    std::filesystem::create_directories(dir.file("src/sub"));
    ASSERT_TRUE(writeFile(dir.file("src/a.txt"), "alpha"));
    ASSERT_TRUE(writeFile(dir.file("src/sub/b.txt"), "beta"));
    ASSERT_TRUE(writeFile(dir.file("src/sub/skip.log"), "log"));
    HeldRef<ClsZip> z(ClsZip::create(), false);
    // Paths are resolved against this folder, so entry names become relative to it.
    z->put_AppendFromDir(xs(dir.path()));
    z->addExclusion(xs("*.log"));
    // A recursive walk of src adds a.txt, the sub folder and sub/b.txt. The exclusion drops
    // skip.log.
    ASSERT_TRUE(z->AppendFiles(xs("src"), true, nullptr)) << lastError(*z.p);
    std::vector<std::string> names;
    for (int i = 0; i < z->get_NumEntries(); ++i) {
        std::string nm;
        z->zipSystem()->getEntryAt(i)->getFileName(nm);
        names.push_back(nm);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
    // A missing path must fail with the not-found message and leave the entries already added in
    // place.
    EXPECT_FALSE(z->AppendFiles(xs("missing.txt"), false, nullptr));
    EXPECT_NE(lastError(*z.p).find("File or directory not found."), std::string::npos);

    z->put_FileName(xs(dir.file("out.zip")));
    ASSERT_TRUE(z->WriteZip(nullptr)) << lastError(*z.p);
    // Two files and one folder entry make Unzip return 2, and the nested file must be extracted
    // under its folder.
    EXPECT_EQ(z->Unzip(xs(dir.file("x")), nullptr), 2);
    EXPECT_EQ(readFile(dir.file("x/sub/b.txt")), "beta");
}
