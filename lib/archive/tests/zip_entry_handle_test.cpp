// Entry handles, the container they hold, and the task forms of the archive methods.
#include "lib/archive/ClsZip.h"
#include "lib/archive/ZipEntryHandle.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/ZipTasks.h"
#include "lib/archive/tests/ZipFixtures.h"
#include "lib/runtime/ClsTask.h"
#include "testsupport/HeldRef.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;

namespace {

// An archive file with a text entry and a directory, opened.
struct OpenedArchive {
    // Members are built in declaration order, so dir exists before zip is created and before the
    // body writes and opens the archive file.
    OpenedArchive() : zip(ClsZip::create(), false)
    {
        path = dir.file("h.zip");
        // Entry order fixes the indexes: 0 is folder/, 1 is folder/text.txt, 2 is latin1.txt. The
        // text mixes CRLF, lone CR and lone LF line ends, and latin1.txt ends in one ISO-8859-1
        // byte.
        writeFile(path, buildRawZip({{"folder/", "", 0, 0, -1, -1, "", "", 0x10},
                                     {"folder/text.txt", "a\r\nb\rc\nd"},
                                     {"latin1.txt", "caf\xE9"}}));
        ok = zip->OpenZip(xs(path), nullptr);
    }
    TempDir dir{"ziphandle"};
    std::string path;
    HeldRef<ClsZip> zip;
    bool ok = false;
};

// On failure it returns a marker instead of aborting, so a failed unzip shows up as a mismatch in
// the caller's EXPECT_EQ.
std::string text(ZipEntryHandle &h, int mode, const char *charset)
{
    XString out;
    if (!h.UnzipToString(mode, xs(charset), out, nullptr))
        return "<failed>";
    return out.getUtf8();
}

} // namespace

TEST(ZipSystemTest, ExtensionsIdsAndEncryption)
{
    HeldRef<ZipSystem> sys(ZipSystem::create(), false);
    // The extension check ignores case, a leading dot and surrounding spaces.
    for (const char *yes : {"JPG", ".jpg", "  jpg ", "gz"})
        EXPECT_TRUE(sys->isNoCompressExtension(yes)) << yes;
    // "jpeg" is not on the list, and an empty extension matches nothing.
    for (const char *no : {"jpeg", "tar", ""})
        EXPECT_FALSE(sys->isNoCompressExtension(no)) << no;

    ASSERT_TRUE(sys->appendEntry(ZipEntryData::createFromBytes(sys.p, 1, "a", "x", 1)));
    ASSERT_TRUE(sys->appendEntry(ZipEntryData::createFromBytes(sys.p, 1, "b", "y", 1)));
    const uint32_t idB = sys->getEntryAt(1)->getEntryId();
    int32_t hint = 0;
    // hint starts at 0 but the entry is at index 1. The lookup still finds it and writes the real
    // index back for the next call.
    ZipEntryBase *e = sys->getEntryById(idB, hint);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(hint, 1) << "a stale hint is corrected";

    OpenedArchive plain;
    ASSERT_TRUE(plain.ok);
    // An archive with no encrypted entries reports encryption 0.
    EXPECT_EQ(plain.zip->zipSystem()->encryption, 0);
    EXPECT_TRUE(plain.zip->zipSystem()->getEntryAt(0)->isDirectory()) << "a name ending in / with size 0";
}

TEST(ZipEntryHandleTest, TextLineEndingsAndCharsets)
{
    OpenedArchive a;
    ASSERT_TRUE(a.ok);
    HeldRef<ZipEntryHandle> h(a.zip->GetEntryByName(xs("folder/text.txt")), false);
    ASSERT_NE(h.p, nullptr);
    // Mode 0 returns the bytes as stored. Mode 1 turns each CRLF into LF and leaves the lone CR.
    // Mode 2 turns every line end, whether CRLF, CR or LF, into CRLF, so "a\r\nb\rc\nd" becomes
    // "a\r\nb\r\nc\r\nd".
    EXPECT_EQ(text(*h.p, 0, "utf-8"), "a\r\nb\rc\nd");
    EXPECT_EQ(text(*h.p, 1, "utf-8"), "a\nb\rc\nd");
    EXPECT_EQ(text(*h.p, 2, "utf-8"), "a\r\nb\r\nc\r\nd");
    HeldRef<ZipEntryHandle> l(a.zip->GetEntryByName(xs("latin1.txt")), false);
    // The byte 0xE9, read as ISO-8859-1, comes back as its UTF-8 pair C3 A9.
    EXPECT_EQ(text(*l.p, 0, "iso-8859-1"), "caf\xC3\xA9");
}

TEST(ZipEntryHandleTest, AppendReplacesAMappedEntryAndKeepsItsIdentity)
{
    OpenedArchive a;
    ASSERT_TRUE(a.ok);
    HeldRef<ZipEntryHandle> h(a.zip->GetEntryByName(xs("latin1.txt")), false);
    const uint32_t id = h->get_EntryId();
    DataBuffer more;
    more.append(" au lait", 8);
    // Appending to an entry mapped from the archive file replaces it with one that holds the old
    // bytes plus the new, under the same id and name.
    ASSERT_TRUE(h->AppendData(more, nullptr));
    XString s;
    // The string is converted to utf-8 before it is added, giving the single byte "!".
    ASSERT_TRUE(h->AppendString(xs("!"), xs("utf-8"), nullptr));
    DataBuffer out;
    ASSERT_TRUE(h->Inflate(out, nullptr));
    EXPECT_EQ(dbString(out), "caf\xE9 au lait!");
    EXPECT_EQ(h->get_EntryId(), id);
    XString name;
    h->get_FileName(name);
    EXPECT_STREQ(name.getUtf8(), "latin1.txt");
    DataBuffer none;
    EXPECT_TRUE(h->AppendData(none, nullptr)) << "no bytes on a data entry changes nothing";

    // Written out and read back, the replaced entry holds the new bytes.
    DataBuffer zip;
    // Writing out and reopening shows that the appended bytes reach the written archive and not
    // just the in-memory entry.
    ASSERT_TRUE(a.zip->WriteToMemory(zip, nullptr));
    writeFile(a.dir.file("back.zip"), dbString(zip));
    HeldRef<ClsZip> r(ClsZip::create(), false);
    ASSERT_TRUE(r->OpenZip(xs(a.dir.file("back.zip")), nullptr));
    HeldRef<ZipEntryHandle> back(r->GetEntryByName(xs("latin1.txt")), false);
    DataBuffer got;
    ASSERT_TRUE(back->Inflate(got, nullptr));
    EXPECT_EQ(dbString(got), "caf\xE9 au lait!");
}

TEST(ZipEntryHandleTest, HandlesOfAnotherArchiveAnswerFalse)
{
    OpenedArchive a;
    ASSERT_TRUE(a.ok);
    HeldRef<ZipEntryHandle> h(a.zip->GetEntryByIndex(1), false);
    ASSERT_NE(h.p, nullptr);
    // Extract keeps the stored folder path below the target. ExtractInto drops it and writes the
    // file directly into the target.
    ASSERT_TRUE(h->Extract(xs(a.dir.file("x")), nullptr));
    EXPECT_EQ(readFile(a.dir.file("x/folder/text.txt")), "a\r\nb\rc\nd");
    ASSERT_TRUE(h->ExtractInto(xs(a.dir.file("y")), nullptr));
    EXPECT_EQ(readFile(a.dir.file("y/text.txt")), "a\r\nb\rc\nd");

    HeldRef<ClsZip> fresh(ClsZip::create(), false);
    ASSERT_TRUE(addData(*fresh.p, "new.txt", "never written"));
    HeldRef<ZipEntryHandle> n(fresh->GetEntryByIndex(0), false);
    EXPECT_FALSE(n->Extract(xs(a.dir.file("z")), nullptr)) << "a new entry of an archive never opened";

    // Reopening reloads the archive's entries, so the handle taken earlier belongs to the previous
    // load and its methods return false.
    ASSERT_TRUE(a.zip->OpenZip(xs(a.path), nullptr));
    DataBuffer out;
    EXPECT_FALSE(h->Inflate(out, nullptr));
    EXPECT_FALSE(h->Extract(xs(a.dir.file("x2")), nullptr));
}

TEST(ZipTasksTest, TaskFormsRunTheMethods)
{
    OpenedArchive a;
    ASSERT_TRUE(a.ok);
    // The task form fails without a task to carry its arguments, just as it fails without an
    // object.
    EXPECT_FALSE(task_ClsZip_Unzip(a.zip.p, nullptr));
    EXPECT_FALSE(task_ClsZip_Unzip(nullptr, nullptr));

    HeldRef<ClsTask> t(ClsTask::createNewCls(), false);
    t->pushStringArg(a.dir.file("t").c_str());
    ASSERT_TRUE(task_ClsZip_Unzip(a.zip.p, t.p));
    EXPECT_EQ(t->getResult().m_int, 2);

    HeldRef<ZipEntryHandle> h(a.zip->GetEntryByIndex(1), false);
    HeldRef<ClsTask> s(ClsTask::createNewCls(), false);
    // The mode and the charset are pushed in the method's parameter order. With mode 1 the string
    // result has its CRLF turned into LF.
    s->pushIntArg(1);
    s->pushStringArg("utf-8");
    ASSERT_TRUE(task_ZipEntryHandle_UnzipToString(h.p, s.p));
    ASSERT_NE(s->getResult().m_string, nullptr);
    EXPECT_STREQ(s->getResult().m_string->getUtf8(), "a\nb\rc\nd");
    // Passing the archive object where an entry handle is expected is refused.
    EXPECT_FALSE(task_ZipEntryHandle_UnzipToString(a.zip.p, s.p)) << "the wrong kind of object";
}
