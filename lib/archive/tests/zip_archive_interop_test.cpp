// Whole archives against Info-ZIP zip/unzip, 7z and python's zipfile: what we write passes their
// tests, and what they write (data descriptors, ZIP64, non-ASCII names, every method and
// encryption they offer) extracts here byte for byte.
#include "lib/archive/ClsZip.h"
#include "lib/archive/ZipEntryHandle.h"
#include "lib/archive/ZipEntryFile.h"
#include "lib/archive/ZipSystem.h"
#include "lib/archive/tests/Zip64Forgery.h"
#include "lib/archive/tests/ZipFixtures.h"
#include "lib/archive/tests/ZipTestTool.h"
#include "testsupport/HeldRef.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;
using namespace ziptest;
namespace fs = std::filesystem;

namespace {

// Debian's python, which has every zipfile codec; python3 on PATH otherwise.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Wraps a path in single quotes for the shell command lines built below.
std::string q(const std::string &s) { return "'" + s + "'"; }

// name -> bytes of every file below root.
std::map<std::string, std::string> filesBelow(const std::string &root)
{
    // Keys are paths relative to root and directories are left out, so an empty directory never
    // counts; two trees compare equal only with the same files and bytes.
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = readFile(e.path().string());
    return out;
}

// A small tree of files: text, binary-ish, empty, nested, non-ASCII name.
std::map<std::string, std::string> makeTree(const std::string &root)
{
    // The accented name is UTF-8, and data/empty.txt covers a zero-length entry.
    std::map<std::string, std::string> files = {
        {"readme.txt", sampleBytes(30000)},
        {"data/blob.bin", sampleBytes(100000, 3)},
        {"data/empty.txt", ""},
        {"data/deep/er/x.dat", sampleBytes(777, 9)},
        {"caf\xC3\xA9 na\xC3\xAFve.txt", "accented name"},
    };
    for (auto &[name, bytes] : files) {
        // Creates each parent directory first, because the names hold nested directories.
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        writeFile(root + "/" + name, bytes);
    }
    return files;
}

// Adds each file with the given method in map order, stopping at the first failure.
bool addTree(ClsZip &z, const std::map<std::string, std::string> &files, int method)
{
    for (auto &[name, bytes] : files)
        if (!addData(z, name, bytes, method))
            return false;
    return true;
}

// Opens an archive, extracts it and compares with the files it should hold.
void expectExtractsTo(const std::string &zipPath, const std::map<std::string, std::string> &files,
                      const char *password = nullptr)
{
    // A fresh directory for each call, so files from an earlier extraction never count.
    TempDir out("zipx");
    HeldRef<ClsZip> z(ClsZip::create(), false);
    // The password is set only when one is given.
    if (password != nullptr)
        z->zipSystem()->decryptPassword.setFromUtf8(password);
    ASSERT_TRUE(z->OpenZip(xs(zipPath), nullptr)) << lastError(*z.p);
    // A negative count means Unzip failed.
    ASSERT_GE(z->Unzip(xs(out.path()), nullptr), 0) << lastError(*z.p);
    const auto got = filesBelow(out.path());
    // Equal counts catch extracted files that the map does not list.
    EXPECT_EQ(got.size(), files.size());
    for (auto &[name, bytes] : files) {
        auto it = got.find(name);
        ASSERT_TRUE(it != got.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name;
    }
}

} // namespace

TEST(ZipArchiveInterop, OurArchivesPassTheirTests)
{
    if (!haveTools({"unzip", "7z"}))
        GTEST_SKIP() << "unzip or 7z missing";
    // unzip and python mark which cases those tools check; 7z and our reader check all ten.
    struct Case {
        const char *label;
        int method, encryption, keyLength;
        bool unzip, python;
    };
    // Method numbers pair with the labels: 0 stored, 8 deflate, 12 bzip2, 14 LZMA, 98 PPMd.
    // Encryption 5 goes with "traditional" and 4 with the AES labels, which also set a key length.
    const Case cases[] = {
        {"stored", 0, 0, 0, true, true},       {"deflate", 8, 0, 0, true, true},
        {"bzip2", 12, 0, 0, true, true},       {"lzma", 14, 0, 0, false, true},
        {"traditional", 8, 5, 0, true, true},  {"aes128", 8, 4, 128, false, false},
        {"aes192", 12, 4, 192, false, false},  {"aes256", 14, 4, 256, false, false},
        {"ppmd", 98, 0, 0, false, false},      {"ppmd aes256", 98, 4, 256, false, false},
    };
    TempDir dir("zipours");
    const auto files = makeTree(dir.file("src"));
    // Collected here and checked by a single python run after the loop.
    std::vector<std::tuple<std::string, std::string, bool>> pythonChecked; // label, path, plain
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(std::string(c.label) + ".zip");
        HeldRef<ClsZip> z(ClsZip::create(), false);
        z->zipSystem()->encryption = c.encryption;
        if (c.keyLength != 0)
            z->zipSystem()->encryptKeyLength = c.keyLength;
        // The password is set in every case, encrypted or not.
        z->zipSystem()->encryptPassword.setFromUtf8("pass word");
        ASSERT_TRUE(addTree(*z.p, files, c.method));
        z->put_FileName(xs(path));
        ASSERT_TRUE(z->WriteZipAndClose(nullptr)) << lastError(*z.p);
        // 7z takes the password glued to -p, while unzip below takes it after -P; plain archives
        // get neither.
        const std::string pw = c.encryption != 0 ? " -p'pass word'" : "";
        CommandResult t7 = runCommand("7z t" + pw + " " + q(path) + " 2>&1");
        EXPECT_EQ(t7.exit, 0) << t7.out;
        EXPECT_NE(t7.out.find("Everything is Ok"), std::string::npos) << t7.out;
        if (c.unzip) {
            const std::string upw = c.encryption != 0 ? " -P 'pass word'" : "";
            CommandResult tu = runCommand("unzip -t" + upw + " " + q(path) + " 2>&1");
            EXPECT_EQ(tu.exit, 0) << tu.out;
            EXPECT_NE(tu.out.find("No errors detected"), std::string::npos) << tu.out;
        }
        if (c.python)
            pythonChecked.emplace_back(c.label, path, c.encryption == 0);
        // 7z extracts the same bytes, names included (the Unicode path field carries them).
        TempDir x("zip7x");
        // 7z extracts into a fresh directory and has to produce exactly the source files.
        ASSERT_EQ(runCommand("7z x -y" + pw + " -o" + q(x.path()) + " " + q(path) + " >/dev/null 2>&1").exit, 0);
        EXPECT_TRUE(filesBelow(x.path()) == files);
        // Our reader gets the password in every case, plain ones included.
        expectExtractsTo(path, files, "pass word");
    }
    // One python3 run reads every archive it can: zipfile's own test of each entry with the pass
    // word, and for the plain ones what "python3 -m zipfile -t" does. One line per archive.
    const std::string script = "import contextlib, io, sys, zipfile\n"
                               "for path, plain in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                               "    try:\n"
                               "        z = zipfile.ZipFile(path)\n"
                               "        z.setpassword(b'pass word')\n"
                               "        verdict = repr(z.testzip())\n"
                               "        sorted(n for n in z.namelist())\n"
                               "        if plain == '1':\n"
                               "            with contextlib.redirect_stdout(io.StringIO()):\n"
                               "                zipfile.main(['-t', path])\n"
                               "    except BaseException as e:\n"
                               "        verdict = 'failed: %r' % (e,)\n"
                               "    print(verdict)\n";
    // The script pairs each path with "1" or "0". testzip returns None when every entry reads
    // right. Any exception becomes a "failed:" line, so one bad archive cannot hide the rest, and
    // zipfile.main's own output is silenced so each archive prints exactly one line.
    TempFile py("check.py");
    writeFile(py.path(), script);
    std::string arguments;
    // Each archive adds its quoted path, then 1 for plain or 0 for encrypted.
    for (const auto &[label, path, plain] : pythonChecked)
        arguments += " " + q(path) + (plain ? " 1" : " 0");
    const CommandResult tp = runCommand(python() + " " + q(py.path()) + arguments + " 2>&1");
    EXPECT_EQ(tp.exit, 0) << tp.out;
    const std::vector<std::string> verdicts = splitLines(tp.out);
    // One line per archive, in the order they were added, so verdict i belongs to case i.
    ASSERT_EQ(verdicts.size(), pythonChecked.size()) << tp.out;
    for (size_t i = 0; i < verdicts.size(); ++i)
        EXPECT_EQ(verdicts[i], "None") << std::get<0>(pythonChecked[i]);
}

TEST(ZipArchiveInterop, ManyEntriesMakeZip64ThatOthersRead)
{
    if (!haveTools({"unzip", "7z"}))
        GTEST_SKIP() << "unzip or 7z missing";
    TempDir dir("zipmany");
    const std::string path = dir.file("many.zip");
    {
        HeldRef<ClsZip> z(ClsZip::create(), false);
        // 70,000 entries are more than the 65,535 a classic end record can count, so the writer
        // has to produce ZIP64 records. Names go 1000 to a directory, from d0/f0 to d69/f69999,
        // and each entry holds its own number as text.
        for (int i = 0; i < 70000; ++i)
            ASSERT_TRUE(addData(*z.p, "d" + std::to_string(i / 1000) + "/f" + std::to_string(i), std::to_string(i)));
        z->put_FileName(xs(path));
        ASSERT_TRUE(z->WriteZipAndClose(nullptr));
    }
    CommandResult tu = runCommand("unzip -tq " + q(path) + " 2>&1");
    // Only the first 2,000 characters of the output are shown on failure.
    EXPECT_EQ(tu.exit, 0) << tu.out.substr(0, 2000);
    // tail keeps the summary lines, where the verdict appears.
    CommandResult t7 = runCommand("7z t " + q(path) + " 2>&1 | tail -5");
    EXPECT_NE(t7.out.find("Everything is Ok"), std::string::npos) << t7.out;
    CommandResult tp = runCommand(python() + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                             "print(len(z.namelist()), z.testzip(), z.read('d69/f69999'))\" " +
                                  q(path));
    // python has to see all 70,000 names, no bad entry, and the last entry's bytes.
    EXPECT_EQ(tp.out, "70000 None b'69999'\n");
}

TEST(ZipArchiveInterop, InfoZipArchivesReadRight)
{
    if (!haveTools({"zip"}))
        GTEST_SKIP() << "zip missing";
    TempDir dir("zipinfo");
    const auto files = makeTree(dir.file("src"));
    const std::string src = dir.file("src");
    struct Case {
        const char *label;
        std::string command;
        const char *password;
    };
    // In "streamed", zip reads sorted names from stdin and its output goes through cat, so it
    // writes to a pipe it cannot seek.
    const Case cases[] = {
        {"deflate", "zip -qr -X ../a.zip .", nullptr},
        {"stored", "zip -qr -0 ../a.zip .", nullptr},
        {"zip64 forced", "zip -qr -fz ../a.zip .", nullptr},
        {"bzip2", "zip -qr -Z bzip2 ../a.zip .", nullptr},
        {"traditional", "zip -qr -P 'pass word' ../a.zip .", "pass word"},
        {"streamed", "find . -type f | sort | zip -q -fd - -@ | cat > ../a.zip", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Removed first so zip builds a new archive instead of updating the previous case's one.
        fs::remove(dir.file("a.zip"));
        // Run from src so the stored names are relative to it.
        ASSERT_EQ(runCommand("cd " + q(src) + " && " + c.command).exit, 0);
        expectExtractsTo(dir.file("a.zip"), files, c.password);
        // Rewritten unchanged, the archive still tests good with unzip and holds the same files.
        const std::string before = readFile(dir.file("a.zip"));
        HeldRef<ClsZip> z(ClsZip::create(), false);
        if (c.password != nullptr)
            z->zipSystem()->decryptPassword.setFromUtf8(c.password);
        ASSERT_TRUE(z->OpenZip(xs(dir.file("a.zip")), nullptr));
        // WriteZip writes back to the opened file with nothing changed.
        ASSERT_TRUE(z->WriteZip(nullptr)) << lastError(*z.p);
        // Byte-identical output is required only for the deflate and stored archives; the others
        // just have to test good and extract.
        if (std::string(c.label) == "deflate" || std::string(c.label) == "stored") {
            EXPECT_TRUE(readFile(dir.file("a.zip")) == before) << "an unchanged rewrite is byte-identical";
        }
        const std::string upw = c.password != nullptr ? std::string(" -P '") + c.password + "'" : "";
        CommandResult tu = runCommand("unzip -tq" + upw + " " + q(dir.file("a.zip")) + " 2>&1");
        EXPECT_EQ(tu.exit, 0) << tu.out;
        // A fresh reader checks the rewritten file.
        expectExtractsTo(dir.file("a.zip"), files, c.password);
    }
}

TEST(ZipArchiveInterop, SevenZipArchivesReadRight)
{
    if (!haveTools({"7z"}))
        GTEST_SKIP() << "7z missing";
    TempDir dir("zip7");
    const auto files = makeTree(dir.file("src"));
    struct Case {
        const char *label;
        const char *options;
        const char *password;
    };
    // Besides the plain methods, these cover deflate64, PPMd orders 2 and 16 with 1 MiB of memory,
    // three AES cases and one ZipCrypto case, each encrypted one with the password.
    const Case cases[] = {
        {"deflate", "-mm=Deflate", nullptr},     {"deflate64", "-mm=Deflate64", nullptr},
        {"bzip2", "-mm=BZip2", nullptr},         {"lzma", "-mm=LZMA", nullptr},
        {"stored", "-mm=Copy", nullptr},         {"aes256", "-mm=Deflate -mem=AES256 -p'pass word'", "pass word"},
        {"aes128", "-mm=LZMA -mem=AES128 -p'pass word'", "pass word"},
        {"zipcrypto", "-mm=Deflate -mem=ZipCrypto -p'pass word'", "pass word"},
        {"ppmd", "-mm=PPMd", nullptr},           {"ppmd order 2", "-mm=PPMd -mo=2 -mmem=1m", nullptr},
        {"ppmd order 16", "-mm=PPMd -mo=16 -mmem=1m", nullptr},
        {"ppmd aes256", "-mm=PPMd -mem=AES256 -p'pass word'", "pass word"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir.file("a.zip"));
        // 7z adds the contents of src, so the names are relative to it.
        ASSERT_EQ(runCommand("cd " + q(dir.file("src")) + " && 7z a -tzip " + c.options + " ../a.zip . >/dev/null")
                      .exit,
                  0);
        expectExtractsTo(dir.file("a.zip"), files, c.password);
    }
}

TEST(ZipArchiveInterop, PythonArchivesReadRight)
{
    TempDir dir("zippy");
    const auto files = makeTree(dir.file("src"));
    // Every method in every form: plain, ZIP64 forced, and streamed to a sink that cannot seek
    // (data descriptors), in one python run.
    const std::string script = R"PY(
import zipfile, sys, os
src, outdir = sys.argv[1], sys.argv[2]
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
for method in (0, 8, 12, 14):
    for mode in ('plain', 'zip64', 'stream'):
        target = open(os.path.join(outdir, 'p_%d_%s.zip' % (method, mode)), 'wb')
        with zipfile.ZipFile(Unseekable(target) if mode == 'stream' else target, 'w', method) as z:
            for root, dirs, names in os.walk(src):
                for n in sorted(names):
                    p = os.path.join(root, n)
                    with open(p, 'rb') as f, z.open(os.path.relpath(p, src), 'w', force_zip64=(mode == 'zip64')) as w:
                        w.write(f.read())
        target.close()
)PY";
    // The script writes 12 archives named p_<method>_<mode>.zip, for four methods times three
    // modes; the Unseekable wrapper offers only write and flush.
    TempFile py("mk.py");
    writeFile(py.path(), script);
    fs::create_directories(dir.file("out"));
    CommandResult r = runCommand(python() + " " + q(py.path()) + " " + q(dir.file("src")) + " " + q(dir.file("out")) +
                                 " 2>&1");
    ASSERT_EQ(r.exit, 0) << r.out;
    for (int method : {0, 8, 12, 14}) {
        for (const char *mode : {"plain", "zip64", "stream"}) {
            SCOPED_TRACE(std::to_string(method) + " " + mode);
            // Each of the 12 has to extract to exactly the source tree.
            expectExtractsTo(dir.file("out/p_" + std::to_string(method) + "_" + mode + ".zip"), files);
        }
    }
}

namespace {

// The names and bytes that an archive extracts to here.
std::map<std::string, std::string> oursOf(const std::string &zipPath)
{
    TempDir out("zipours");
    HeldRef<ClsZip> z(ClsZip::create(), false);
    // A failure yields a one-entry map holding the error text, which no expected map equals, so
    // every comparison with it fails.
    if (!z->OpenZip(xs(zipPath), nullptr) || z->Unzip(xs(out.path()), nullptr) < 0)
        return {{"<failed>", lastError(*z.p)}};
    return filesBelow(out.path());
}

std::string fakeZip64Locator()
{
    // An extra field of 24 bytes: id 0xCAFE and a length of 20, then 4 + 4 + 8 + 4 = 20 bytes of
    // payload.
    std::string f;
    le(f, 0xCAFE, 2);
    le(f, 20, 2);
    le(f, 0x07064B50, 4);
    le(f, 0, 4);
    le(f, 0x7FFFFFFF00ull, 8); // no ZIP64 record there
    le(f, 1, 4);
    return f;
}

// python's zipfile tests every archive of a folder (one run) and extracts each into a folder of
// its name below outDir.
CommandResult pythonExtractsEach(const std::string &inDir, const std::string &outDir)
{
    // Archives are read in sorted name order. A failed testzip raises an AssertionError that names
    // the archive, so the run exits non-zero; n[:-4] drops ".zip" to name each folder.
    const std::string script = "import zipfile, sys, os\n"
                               "for n in sorted(os.listdir(sys.argv[1])):\n"
                               "    z = zipfile.ZipFile(os.path.join(sys.argv[1], n))\n"
                               "    assert z.testzip() is None, n\n"
                               "    z.extractall(os.path.join(sys.argv[2], n[:-4]))\n";
    TempFile py("judge.py");
    writeFile(py.path(), script);
    return runCommand(python() + " " + q(py.path()) + " " + q(inDir) + " " + q(outDir) + " 2>&1");
}

const std::string kWorldName = "\xE4\xB8\x96\xE7\x95\x8C/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt";

} // namespace

// python's zipfile judges: data in front of the archive, a fake ZIP64 locator, and the names
// we write that code page 437 cannot hold (python reads only the plain name field).
TEST(ZipArchiveInterop, PythonReadsWhatWeReadAndWrite)
{
    TempDir dir("zipjudge");
    fs::create_directories(dir.file("in"));
    const std::string plain = buildRawZip({{"dir/a.txt", "first"}, {"b.txt", "second"}});
    // The second entry carries fakeZip64Locator's bytes.
    RawZipEntry locator{"b.txt", "second", 0, 0, -1, -1, fakeZip64Locator()};
    // 2 + 5000 bytes go in front of an otherwise plain archive.
    writeFile(dir.file("in/stub_in_front.zip"), std::string("MZ") + std::string(5000, '\x90') + plain);
    writeFile(dir.file("in/fake_zip64_locator.zip"), buildRawZip({{"dir/a.txt", "first"}, locator}));
    const std::map<std::string, std::string> names = {
        {kWorldName, "one"}, {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "two"}, {"\xE4\xB8\xAD\xE6\x96\x87.txt", "three"},
        {"caf\xC3\xA9.txt", "four"}};
    {
        HeldRef<ClsZip> z(ClsZip::create(), false);
        // Our writer puts the four names in one deflated archive.
        ASSERT_TRUE(addTree(*z.p, names, 8));
        z->put_FileName(xs(dir.file("in/our_names.zip")));
        ASSERT_TRUE(z->WriteZipAndClose(nullptr)) << lastError(*z.p);
    }
    const CommandResult r = pythonExtractsEach(dir.file("in"), dir.file("py"));
    ASSERT_EQ(r.exit, 0) << r.out;
    // python has to extract our names byte for byte.
    EXPECT_TRUE(filesBelow(dir.file("py/our_names")) == names);
    for (const char *name : {"stub_in_front", "fake_zip64_locator", "our_names"}) {
        SCOPED_TRACE(name);
        const auto judged = filesBelow(dir.file(std::string("py/") + name));
        // The our_names archive holds four files; each of the others holds two.
        EXPECT_EQ(judged.size(), name == std::string("our_names") ? 4u : 2u);
        // Our reader has to agree with python on each archive.
        EXPECT_TRUE(oursOf(dir.file(std::string("in/") + name + ".zip")) == judged);
    }
}

// unzip judges a local header whose name differs in length from the central one (the central
// name holds), and the Unix modes of an archive made by zip (read-only stays read-only).
TEST(ZipArchiveInterop, UnzipJudgesLocalNamesAndUnixModes)
{
    if (!haveTools({"zip", "unzip"}))
        GTEST_SKIP() << "zip or unzip missing";
    TempDir dir("zipunix");
    RawZipEntry longer{"dir/a.txt", "first"};
    // The local header names a longer path, with a backslash and a trailing dot, while the central
    // directory says dir/a.txt.
    longer.localName = "dir\\a.txt.";
    writeFile(dir.file("local_name.zip"), buildRawZip({longer, {"b.txt", "second"}}));
    fs::create_directories(dir.file("src/bin"));
    writeFile(dir.file("src/ro.txt"), "read only");
    writeFile(dir.file("src/bin/run.sh"), "#!/bin/sh\n");
    // ro.txt becomes read-only for everyone and run.sh gets 0750.
    fs::permissions(dir.file("src/ro.txt"), fs::perms(0444));
    fs::permissions(dir.file("src/bin/run.sh"), fs::perms(0750));
    // Both unzip runs sit in a group that ends in true, so the exit code reports only whether zip
    // and the cd steps succeeded; what unzip produced is judged by the files.
    const CommandResult r = runCommand("cd " + q(dir.file("src")) + " && zip -qr ../modes.zip . && cd .. && "
                                       "(unzip -qq local_name.zip -d u_local; unzip -qq modes.zip -d u_modes; true) 2>&1");
    ASSERT_EQ(r.exit, 0) << r.out;
    const auto judged = filesBelow(dir.file("u_local"));
    EXPECT_EQ(judged.size(), 2u);
    // Our reader has to produce the same two files as unzip.
    EXPECT_TRUE(oursOf(dir.file("local_name.zip")) == judged);

    TempDir out("zipmodes");
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(z->OpenZip(xs(dir.file("modes.zip")), nullptr));
    ASSERT_GE(z->Unzip(xs(out.path()), nullptr), 0) << lastError(*z.p);
    for (const char *file : {"ro.txt", "bin/run.sh"}) {
        SCOPED_TRACE(file);
        const auto theirs = fs::status(dir.file(std::string("u_modes/") + file)).permissions();
        // Our modes have to equal unzip's for each file.
        EXPECT_EQ(fs::status(out.path() + "/" + file).permissions(), theirs);
        EXPECT_EQ(readFile(out.path() + "/" + file), readFile(dir.file(std::string("u_modes/") + file)));
    }
    EXPECT_EQ(fs::status(out.path() + "/ro.txt").permissions(), fs::perms(0444));
    // Gives back owner write on ro.txt in all three trees before the temporary directories are
    // removed.
    for (const std::string &root : {out.path(), dir.file("u_modes"), dir.file("src")})
        fs::permissions(root + "/ro.txt", fs::perms::owner_write, fs::perm_options::add);
}

// zip -y stores a symbolic link as a link entry (mode 0120777) and keeps set-id bits: under
// umask 022 we write 0777 as 0755, 0666 as 0644, 04755 as 0755, and the link as a plain 0644
// file holding its target, as python's extractall writes it.
TEST(ZipArchiveInterop, ZipsUnixModesExtractUnderTheUmask)
{
    if (!haveTools({"zip"}))
        GTEST_SKIP() << "zip missing";
    TempDir dir("zipumask");
    fs::create_directories(dir.file("src"));
    // Each file maps to the mode it gets in src and the mode expected after extraction.
    const std::map<std::string, std::pair<fs::perms, fs::perms>> modes = {
        {"open.sh", {fs::perms(0777), fs::perms(0755)}},
        {"shared.txt", {fs::perms(0666), fs::perms(0644)}},
        {"setuid.bin", {fs::perms(04755), fs::perms(0755)}},
    };
    for (const auto &[name, mode] : modes) {
        writeFile(dir.file("src/" + name), "content of " + name);
        fs::permissions(dir.file("src/" + name), mode.first);
    }
    // A relative link to shared.txt; zip -y below stores the link itself, not the file it names.
    fs::create_symlink("shared.txt", dir.file("src/link"));
    // Umask 022 is set before zip, python and our extraction run.
    ScopedUmask mask(022);
    const CommandResult made = runCommand("cd " + q(dir.file("src")) +
                                          " && zip -qXy ../m.zip link open.sh shared.txt setuid.bin 2>&1");
    ASSERT_EQ(made.exit, 0) << made.out;
    // python prints the stored mode of the link entry, the high 16 bits of external_attr, and
    // extracts everything into py for comparison.
    const CommandResult py = runPython(R"PY(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1])
print(oct(z.getinfo('link').external_attr >> 16))
z.extractall(sys.argv[2])
)PY",
                                       {}, q(dir.file("m.zip")) + " " + q(dir.file("py")));
    ASSERT_EQ(py.exit, 0) << py.out;
    EXPECT_EQ(py.out, "0o120777\n") << "zip stored the link as a link";

    const std::string out = dir.file("ours");
    HeldRef<ClsZip> z(ClsZip::create(), false);
    ASSERT_TRUE(z->OpenZip(xs(dir.file("m.zip")), nullptr)) << lastError(*z.p);
    // Four entries: the link and the three files.
    ASSERT_EQ(z->Unzip(xs(out), nullptr), 4) << lastError(*z.p);
    const auto ours = filesBelow(out);
    EXPECT_EQ(ours.size(), 4u);
    // The same names and contents as python's extraction.
    EXPECT_TRUE(ours == filesBelow(dir.file("py")));
    EXPECT_EQ(ours.at("link"), "shared.txt");
    EXPECT_FALSE(fs::is_symlink(out + "/link"));
    EXPECT_EQ(fs::status(out + "/link").permissions(), fs::perms(0644));
    for (const auto &[name, mode] : modes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::status(out + "/" + name).permissions(), mode.second);
    }
}

// An archive of zip with ZIP64 records forced, its ZIP64 values forged near 2^63 and 2^64: each
// forgery is refused with the reader's error (the locator's aside: the record still lies right
// before it, where data in front would move it).
TEST(ZipArchiveInterop, ForgedZip64ValuesInZipsArchivesAreRefused)
{
    if (!haveTools({"zip"}))
        GTEST_SKIP() << "zip missing";
    TempDir dir("zipforged");
    fs::create_directories(dir.file("src"));
    writeFile(dir.file("src/a.txt"), "first entry");
    writeFile(dir.file("src/b.txt"), "second entry");
    const CommandResult made = runCommand("cd " + q(dir.file("src")) + " && zip -qX -fz ../z64.zip a.txt b.txt 2>&1");
    ASSERT_EQ(made.exit, 0) << made.out;
    const std::string zip = readFile(dir.file("z64.zip"));
    // The forgeries start from this layout, so it has to be found first.
    ASSERT_TRUE(zip64Layout(zip).ok);
    // A forgery without an error string has to open and still read its first entry; every other
    // one has to fail to open, with that string in the error text.
    for (const Zip64Forgery &f : zip64Forgeries(zip)) {
        SCOPED_TRACE(f.label);
        // Each forgery has to hold bytes.
        ASSERT_FALSE(f.bytes.empty());
        ASSERT_TRUE(writeFile(dir.file("forged.zip"), f.bytes));
        HeldRef<ClsZip> z(ClsZip::create(), false);
        const bool opened = z->OpenZip(xs(dir.file("forged.zip")), nullptr);
        if (f.error == nullptr) {
            ASSERT_TRUE(opened) << lastError(*z.p);
            DataBuffer first;
            HeldRef<ZipEntryHandle> e(z->GetEntryByName(xs("a.txt")), false);
            ASSERT_NE(e.p, nullptr);
            ASSERT_TRUE(e->Inflate(first, nullptr));
            EXPECT_EQ(dbString(first), "first entry");
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_NE(lastError(*z.p).find(f.error), std::string::npos) << lastError(*z.p);
    }
}

// 7z judges UTF-8 names written without the UTF-8 flag, as zip on Linux and macOS writes them.
TEST(ZipArchiveInterop, SevenZipJudgesUtf8NamesWithoutTheFlag)
{
    if (!haveTools({"7z"}))
        GTEST_SKIP() << "7z missing";
    TempDir dir("zipu8");
    // Two UTF-8 names, one of them inside a directory.
    writeFile(dir.file("u.zip"), buildRawZip({{kWorldName, "hello"}, {"caf\xC3\xA9.txt", "accent"}}));
    ASSERT_EQ(runCommand("7z x -y -o" + q(dir.file("x")) + " " + q(dir.file("u.zip")) + " >/dev/null 2>&1").exit, 0);
    const auto judged = filesBelow(dir.file("x"));
    // 7z has to produce the multibyte name unchanged.
    EXPECT_EQ(judged.count(kWorldName), 1u);
    // Our reader has to agree with 7z's extraction.
    EXPECT_TRUE(oursOf(dir.file("u.zip")) == judged);
}

// An entry over 4 GiB, streamed from a sparse file; set VO_ZIP_BIG_TESTS=1 to run it.
TEST(ZipArchiveInterop, EntryOver4GiB)
{
    if (std::getenv("VO_ZIP_BIG_TESTS") == nullptr)
        GTEST_SKIP() << "set VO_ZIP_BIG_TESTS=1 to run";
    if (!haveTools({"unzip", "7z"}))
        GTEST_SKIP() << "unzip or 7z missing";
    TempDir dir("zipbig");
    const std::string big = dir.file("big.bin");
    // 2^32 + 12,345 = 4,294,979,641 bytes, just past what a 32-bit size field holds.
    const uint64_t size = (uint64_t(1) << 32) + 12345;
    // The comma expression writes a short start, then hands big to resize_file, which extends the
    // file to size with zero bytes.
    fs::resize_file((writeFile(big, "start of a sparse file"), big), size);
    const std::string path = dir.file("big.zip");
    {
        HeldRef<ClsZip> z(ClsZip::create(), false);
        // The entry takes its data from big.bin and is appended straight to the zip system; a
        // small entry follows, so the writer has to place data after the large one.
        ZipEntryFile *e = ZipEntryFile::createForFile(z->zipSystem(), z->objectId(), false, "big.bin", big.c_str());
        ASSERT_TRUE(z->zipSystem()->appendEntry(e));
        e->setCompressionLevel(1);
        ASSERT_TRUE(addData(*z.p, "after.txt", "an entry after the big one"));
        z->put_FileName(xs(path));
        ASSERT_TRUE(z->WriteZipAndClose(nullptr)) << lastError(*z.p);
    }
    CommandResult tu = runCommand("unzip -tq " + q(path) + " 2>&1");
    EXPECT_EQ(tu.exit, 0) << tu.out;
    CommandResult t7 = runCommand("7z t " + q(path) + " 2>&1 | tail -5");
    EXPECT_NE(t7.out.find("Everything is Ok"), std::string::npos) << t7.out;
    CommandResult tp = runCommand(python() + " -m zipfile -t " + q(path) + " 2>&1");
    EXPECT_EQ(tp.exit, 0) << tp.out;
    // With the source removed, the extracted size can come only from the archive.
    fs::remove(big);
    HeldRef<ClsZip> r(ClsZip::create(), false);
    ASSERT_TRUE(r->OpenZip(xs(path), nullptr)) << lastError(*r.p);
    TempDir out("zipbigx");
    // Two entries are extracted: big.bin and after.txt.
    EXPECT_EQ(r->Unzip(xs(out.path()), nullptr), 2) << lastError(*r.p);
    EXPECT_EQ(fs::file_size(out.file("big.bin")), size);
}

// Archives with data in front (their offsets as written, as if nothing were in front: two made by
// zip, one whose offset sits in a ZIP64 field), written back both ways: entries appended in
// place and the whole archive rewritten. unzip, 7z and python's zipfile judge every result, and
// every entry reads back byte for byte.
TEST(ZipArchiveInterop, ArchivesWithDataInFrontWriteBackWhole)
{
    if (!haveTools({"zip", "unzip", "7z"}))
        GTEST_SKIP() << "zip, unzip or 7z missing";
    TempDir dir("zipfront");
    const std::map<std::string, std::string> zipped = {{"a.txt", "first entry\n"}, {"d/b.bin", sampleBytes(3000, 5)}};
    for (auto &[name, bytes] : zipped) {
        fs::create_directories(fs::path(dir.file("src/" + name)).parent_path());
        writeFile(dir.file("src/" + name), bytes);
    }
    // plain.zip and zip64.zip hold the same tree; the second has ZIP64 records forced.
    const CommandResult made = runCommand("cd " + q(dir.file("src")) + " && zip -qXr ../plain.zip . && zip -qXr -fz ../zip64.zip . 2>&1");
    ASSERT_EQ(made.exit, 0) << made.out;
    std::string offsetField;
    // An extra field with id 0x0001 and length 8 holding one 8-byte zero; with offsetOverride at
    // 0xFFFFFFFF, the entry's offset has to be read from this field.
    le(offsetField, 0x0001, 2);
    le(offsetField, 8, 2);
    le(offsetField, 0, 8);
    RawZipEntry inField{"in_field.txt", "offset in the ZIP64 field", 0, 0, -1, -1, offsetField};
    inField.offsetOverride = 0xFFFFFFFF;
    struct Base {
        std::string name, bytes;
        std::map<std::string, std::string> files;
    };
    // Three base archives, each written back two ways, make six results.
    const Base bases[] = {
        {"plain", readFile(dir.file("plain.zip")), zipped},
        {"zip64", readFile(dir.file("zip64.zip")), zipped},
        {"offset_field", buildRawZip({inField, {"b.txt", "second"}}),
         {{"in_field.txt", "offset in the ZIP64 field"}, {"b.txt", "second"}}},
    };
    fs::create_directories(dir.file("out"));
    // 3,002 bytes go in front of each base, whose offsets still count from its own start.
    const std::string stub = std::string("MZ") + std::string(3000, '\x90');
    const std::string added = sampleBytes(5000, 8);
    std::map<std::string, std::map<std::string, std::string>> expected;
    for (const Base &base : bases) {
        for (const bool quick : {true, false}) {
            const std::string name = base.name + (quick ? "_appended" : "_rewritten");
            SCOPED_TRACE(name);
            const std::string path = dir.file("out/" + name + ".zip");
            writeFile(path, stub + base.bytes);
            HeldRef<ClsZip> z(ClsZip::create(), false);
            // QuickAppend adds to the file on disk without opening it first; the other branch
            // opens it, adds the entry and rewrites the whole archive.
            if (quick) {
                ASSERT_TRUE(addData(*z.p, "added.txt", added));
                ASSERT_TRUE(z->QuickAppend(xs(path), nullptr)) << lastError(*z.p);
            } else {
                ASSERT_TRUE(z->OpenZip(xs(path), nullptr)) << lastError(*z.p);
                ASSERT_TRUE(addData(*z.p, "added.txt", added));
                ASSERT_TRUE(z->WriteZipAndClose(nullptr)) << lastError(*z.p);
            }
            // Each result has to hold the base files plus added.txt.
            expected[name] = base.files;
            expected[name]["added.txt"] = added;
        }
    }
    // The quotes keep the shell from expanding *.zip, so unzip and 7z each match the pattern
    // themselves.
    const std::string outGlob = q(dir.file("out")) + "/'*.zip'";
    const CommandResult tu = runCommand("unzip -t " + outGlob + " 2>&1");
    EXPECT_EQ(tu.exit, 0) << tu.out;
    size_t clean = 0;
    // Counts "No errors detected" lines; there has to be one per result, six in all.
    for (size_t at = tu.out.find("No errors detected"); at != std::string::npos; at = tu.out.find("No errors detected", at + 1))
        ++clean;
    EXPECT_EQ(clean, expected.size()) << tu.out;
    const CommandResult t7 = runCommand("7z t -an -ai!" + outGlob + " 2>&1");
    EXPECT_EQ(t7.exit, 0) << t7.out;
    // The summary has to count all six archives.
    EXPECT_NE(t7.out.find("Archives: " + std::to_string(expected.size())), std::string::npos) << t7.out;
    // 7z warns that an archive opens at an offset whenever data is in front; errors are faults.
    EXPECT_EQ(t7.out.find("ERROR"), std::string::npos) << t7.out;
    EXPECT_EQ(t7.out.find("Error"), std::string::npos) << t7.out;
    // python tests each result and extracts it into py/<name>.
    const CommandResult tp = pythonExtractsEach(dir.file("out"), dir.file("py"));
    ASSERT_EQ(tp.exit, 0) << tp.out;
    for (auto &[name, files] : expected) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(filesBelow(dir.file("py/" + name)) == files);
        // Both python and our reader have to get exactly the base files plus added.txt.
        EXPECT_TRUE(oursOf(dir.file("out/" + name + ".zip")) == files);
    }
}
