/*
 * Exercises the path helpers on Windows-form paths that may also use slashes: splitting into name,
 * extension and folder, changing extensions, trailing and doubled separators, long and POSIX
 * forms, existence checks, making names valid, finding free names on disk and in a name registry,
 * and listing, copying and deleting files. Tests that touch the disk work inside a TempFolder,
 * addressed through its Windows-form path, so every helper sees the same names it would get from
 * the host.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/TempFolder.h"

// Each row gives a path and what the name, name-without-extension, extension, extension-removed
// and folder helpers must return; a dot inside a folder name is never taken as an extension, and a
// bare name's folder is the name plus a backslash.
TEST(PathParts, NamesExtensionsAndFolders) {
    struct Case {
        const char16_t *path, *name, *noExt, *ext, *removed, *folder;
    } cases[] = {
        {u"C:\\docs\\a.b\\file.pdf", u"file.pdf", u"file", u"pdf", u"C:\\docs\\a.b\\file", u"C:\\docs\\a.b\\"},
        {u"C:\\docs.v2\\file", u"file", u"file", u"", u"C:\\docs.v2\\file", u"C:\\docs.v2\\"},
        {u"file.tar.gz", u"file.tar.gz", u"file.tar", u"gz", u"file.tar", u"file.tar.gz\\"},
        // A path chosen in a file dialog has slashes; mixed forms split at the last of either.
        {u"/home/u/in.v2/invoice-1002.pdf", u"invoice-1002.pdf", u"invoice-1002", u"pdf", u"/home/u/in.v2/invoice-1002",
         u"/home/u/in.v2/"},
        {u"/home/u.v2/file", u"file", u"file", u"", u"/home/u.v2/file", u"/home/u.v2/"},
        {u"C:\\docs/sub\\a.pdf", u"a.pdf", u"a", u"pdf", u"C:\\docs/sub\\a", u"C:\\docs/sub\\"},
        {u"", u"", u"", u"", u"", u""},
    };
    for (const Case &c : cases) {
        // Labels each failure with the path of the row being checked.
        SCOPED_TRACE(CStringA(CStringW(c.path)).GetString());
        EXPECT_EQ(GetFileNameW(c.path), c.name);
        EXPECT_EQ(GetFileNameNoExtW(c.path), c.noExt);
        EXPECT_EQ(GetExtensionW(c.path), c.ext);
        EXPECT_EQ(RemoveExtensionW(c.path), c.removed);
        EXPECT_EQ(GetFolderPathW(c.path), c.folder);
        // The narrow name helper must agree with the wide one after a round trip through narrow
        // text.
        EXPECT_EQ(CStringW(GetFileNameA(CStringA(CStringW(c.path)))), c.name);
    }
}

// True only when an extension was replaced; a path without one gets the new extension appended and
// false, and a null extension changes nothing and returns false.
TEST(PathParts, ChangeExtension) {
    CStringW p(u"C:\\a.b\\file.pdf");
    EXPECT_TRUE(ChangeExtensionW(p, u"txt"));
    EXPECT_EQ(p, u"C:\\a.b\\file.txt");
    CStringW q(u"C:\\a.b\\file");
    EXPECT_FALSE(ChangeExtensionW(q, u"txt"));
    EXPECT_EQ(q, u"C:\\a.b\\file.txt");
    EXPECT_FALSE(ChangeExtensionW(q, nullptr));
    EXPECT_EQ(q, u"C:\\a.b\\file.txt");
    CStringA a("x.doc");
    EXPECT_TRUE(ChangeExtensionA(a, "pdf"));
    EXPECT_STREQ(a, "x.pdf");
}

// The folder keeps everything up to and including the last separator, and "|" counts as one; a
// separator at the very start or none at all returns false, the first case also emptying the
// output.
TEST(PathParts, FolderOfPathAndSplitter) {
    CStringA out("junk");
    EXPECT_TRUE(GetFolderOfPathA("C:\\plug\\Dispatchery.api", out));
    EXPECT_STREQ(out, "C:\\plug\\");
    EXPECT_TRUE(GetFolderOfPathA("dir/x|y", out));
    EXPECT_STREQ(out, "dir/x|");
    EXPECT_FALSE(GetFolderOfPathA("\\file", out)); // the separator is the first character
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(GetFolderOfPathA("file", out));
    CStringA name;
    // With true the whole name is kept; with false only the last extension goes, so
    // "report.final.pdf" becomes "report.final".
    EXPECT_TRUE(SplitFileNameA("C:\\x/y\\report.final.pdf", name, true));
    EXPECT_STREQ(name, "report.final.pdf");
    EXPECT_TRUE(SplitFileNameA("C:\\x/y\\report.final.pdf", name, false));
    EXPECT_STREQ(name, "report.final");
}

// An existing trailing slash already counts as a trailing separator, "C:" gains a backslash, and a
// one-character path is refused and left alone.
TEST(PathParts, SeparatorsAndPathKinds) {
    CStringW f(u"C:\\out/");
    EXPECT_TRUE(AddTrailingBackslashW(f));
    EXPECT_EQ(f, u"C:\\out/");
    CStringW g(u"C:");
    EXPECT_TRUE(AddTrailingBackslashW(g));
    EXPECT_EQ(g, u"C:\\");
    CStringW one(u"C");
    EXPECT_FALSE(AddTrailingBackslashW(one));
    EXPECT_EQ(one, u"C");
    EXPECT_EQ(CountBackslashesW(u"\\\\srv\\a\\b"), 4);

    // Three backslashes in a row become two and two slashes become one, while the UNC example with
    // doubled backslashes is left exactly as it was.
    CStringW d(u"C:\\a\\\\\\b//c");
    CollapseDoubledSeparators(d);
    EXPECT_EQ(d, u"C:\\a\\\\b/c"); // three in a row become two
    CStringW unc(u"\\\\srv\\\\share");
    CollapseDoubledSeparators(unc);
    EXPECT_EQ(unc, u"\\\\srv\\\\share");

    // A network path needs two leading separators of either kind; a drive root alone is not a full
    // path, surrounding spaces are ignored, and a single leading backslash counts as full.
    EXPECT_TRUE(IsNetworkPathW(u"//srv/x"));
    EXPECT_FALSE(IsNetworkPathW(u"\\srv"));
    EXPECT_FALSE(IsFullPathW(u"C:\\"));
    EXPECT_TRUE(IsFullPathW(u"C:\\a"));
    EXPECT_TRUE(IsFullPathW(u"  \\\\srv "));
    EXPECT_TRUE(IsFullPathW(u"\\tmp\\a.pdf"));
    EXPECT_FALSE(IsFullPathW(u"a\\b"));
}

// Drive paths get the "\\?\" prefix, UNC paths become "\\?\UNC\" without their two leading
// backslashes, and an already-prefixed path is kept; the folder form trims spaces and adds a
// trailing backslash, and a blank path throws.
TEST(PathForms, LongAndPosixForms) {
    CStringW l;
    EXPECT_TRUE(MakeLongPathW(u"C:\\a", l));
    EXPECT_EQ(l, u"\\\\?\\C:\\a");
    MakeLongPathW(u"\\\\srv\\share\\f", l);
    EXPECT_EQ(l, u"\\\\?\\UNC\\srv\\share\\f");
    MakeLongPathW(u"\\\\?\\C:\\x", l);
    EXPECT_EQ(l, u"\\\\?\\C:\\x");
    MakeLongFolderPathW(u" C:\\out ", l);
    EXPECT_EQ(l, u"\\\\?\\C:\\out\\");
    EXPECT_THROW(MakeLongFolderPathW(u"  ", l), CInvalidArgException);

    // The long prefix and a drive letter are dropped, backslashes become slashes, a UNC prefix
    // becomes "//", and wide text becomes UTF-8, so "é" turns into its two UTF-8 bytes.
    EXPECT_EQ(WindowsPathToPosix(u"\\\\?\\\\tmp\\x y\\f.pdf"), "/tmp/x y/f.pdf");
    EXPECT_EQ(WindowsPathToPosix(u"C:\\tmp\\f"), "/tmp/f");
    EXPECT_EQ(WindowsPathToPosix(u"\\\\?\\UNC\\srv\\s"), "//srv/s");
    EXPECT_EQ(WindowsPathToPosix(u"rel\\\u00e9"), "rel/\xC3\xA9");
    EXPECT_EQ(PosixPathToWindowsW("/tmp/a.pdf"), u"\\tmp\\a.pdf");
}

// On this platform the short form of an existing path is the path itself; for a missing path the
// call fails and empties its output.
TEST(PathForms, ShortPathAndExistence) {
    TempFolder t;
    t.write("a.txt", "x");
    CStringW path = t.win() + u"a.txt", s;
    EXPECT_TRUE(PathExistsW(path));
    EXPECT_TRUE(PathExistsA(CStringA(path)));
    EXPECT_TRUE(GetShortPathW(path, s));
    EXPECT_EQ(s, path);
    EXPECT_FALSE(GetShortPathW(t.win() + u"missing", s));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_FALSE(PathExistsW(t.win() + u"missing"));
}

// MakeValidFileNameW returns false whenever it replaced a character and also collapses runs of
// underscores, so "a:_b__c?d" becomes "a_b_c_d"; the narrow call with an explicit '_' keeps runs,
// giving "a__b__c__" for the colon, control character and backslash.
TEST(ValidNames, FileNamesAndPaths) {
    EXPECT_STREQ(GetInvalidFileNameChars(), "\"/*?<>:|\t\n\r");
    CStringW w(u"a:_b__c?d");
    EXPECT_FALSE(MakeValidFileNameW(w));
    EXPECT_EQ(w, u"a_b_c_d");
    CStringW clean(u"x__y");
    EXPECT_TRUE(MakeValidFileNameW(clean)); // collapsing does not count as a replacement
    EXPECT_EQ(clean, u"x_y");
    CStringA a("a:_b__c\x01\\");
    EXPECT_FALSE(MakeValidFileNameA(a, '_'));
    EXPECT_STREQ(a, "a__b__c__");
    // A 300-character name is cut to 240 and still counts as valid.
    CStringW longName(CStringW(u'x', 300));
    EXPECT_TRUE(MakeValidFileNameW(longName));
    EXPECT_EQ(longName.GetLength(), 240);
    // The whole path is cut to 10 characters, "C:\dir\a-b", which drops both the replaced ">" and
    // the extension.
    CStringW p(u"C:\\dir\\a<b>.pdf");
    EXPECT_FALSE(MakeValidPathW(p, u'-', 10));
    EXPECT_EQ(p, u"C:\\dir\\a-b");
    CFilename fn(CStringA("x|y"));
    EXPECT_FALSE(fn.MakeValid());
    EXPECT_STREQ(fn.m_name, "x_y");
    EXPECT_TRUE(IsNotPrintableW(u'\x7f'));
    EXPECT_FALSE(IsNotPrintableW(u'\u00e9'));
}

// A free name is left unchanged; a taken one gets "_N" with the first free N from 1, so with
// r_1.pdf present the result is r_2.pdf, while the copy form uses " (N)".
TEST(UniqueNames, OnDisk) {
    TempFolder t;
    CStringW p = t.win() + u"r.pdf";
    MakeUniqueFileNameW(p);
    EXPECT_EQ(p, t.win() + u"r.pdf");
    t.write("r.pdf", "");
    t.write("r_1.pdf", "");
    EXPECT_TRUE(MakeUniqueFileNameW(p));
    EXPECT_EQ(p, t.win() + u"r_2.pdf");
    CStringA c = t.winA() + "r.pdf";
    EXPECT_TRUE(MakeUniqueCopyNameA(c));
    EXPECT_STREQ(c, t.winA() + "r (1).pdf");
    // Without an extension the number is still followed by a dot, giving "noext_1.".
    t.write("noext", "");
    CStringW n = t.win() + u"noext";
    MakeUniqueFileNameW(n);
    EXPECT_EQ(n, t.win() + u"noext_1.");
}

// Names are compared ignoring ASCII case; on a clash " (N)" is added before the extension, and
// "A.PDF" first clashes with "A.pdf", then with the reserved "a (1).pdf", ending as "A (1)
// (2).PDF".
TEST(UniqueNames, Registry) {
    CNameRegistry reg;
    EXPECT_EQ(ReserveUniqueFileName(reg, u"\\nowhere\\A.pdf", false), u"\\nowhere\\A.pdf");
    EXPECT_EQ(ReserveUniqueFileName(reg, u"\\nowhere\\a.pdf", false), u"\\nowhere\\a (1).pdf");
    EXPECT_EQ(ReserveUniqueFileName(reg, u"\\nowhere\\A.PDF", false), u"\\nowhere\\A (1) (2).PDF");
    CNameRegistry r2;
    EXPECT_EQ(ReserveUniqueName(r2, u"x.txt"), u"x.txt");
    EXPECT_EQ(ReserveUniqueName(r2, u"x.txt"), u"x (1).txt");
    EXPECT_EQ(ReserveUniqueName(r2, u"X.txt"), u"X (2).txt");
    EXPECT_EQ(ReserveUniqueName(r2, u"y"), u"y");
    EXPECT_EQ(ReserveUniqueName(r2, u"y"), u"y (1)");
    EXPECT_TRUE(IsNameRegistered(r2, u"X (1).TXT"));
    // Only A-Z are folded.
    RegisterName(r2, u"\u00c9");
    EXPECT_FALSE(IsNameRegistered(r2, u"\u00e9"));
}

// Recursive listing skips entries starting with a dot, includes folders, and sorts by byte value,
// so the order is A.PDF, b.pdf, c.txt, sub, sub\d.pdf.
TEST(FileOperations, ListCopyDelete) {
    TempFolder t;
    ::mkdir((t.posix() + "/sub").c_str(), 0755);
    ::mkdir((t.posix() + "/.hidden").c_str(), 0755);
    t.write("b.pdf", "b");
    t.write("A.PDF", "a");
    t.write("c.txt", "c");
    t.write(".dot.pdf", "");
    t.write("sub/d.pdf", "d");
    t.write(".hidden/e.pdf", "e");
    CArray<CStringW> all;
    ListFilesW(t.win(), u"*", all, true);
    ASSERT_EQ(all.GetSize(), 5);
    EXPECT_EQ(all[0], t.win() + u"A.PDF");
    EXPECT_EQ(all[3], t.win() + u"sub");
    EXPECT_EQ(all[4], t.win() + u"sub\\d.pdf");
    CArray<CStringW> pdfs;
    pdfs.Add(t.win() + u"b.pdf");
    // The "pdf" pattern matches the extension in any case and does not add a path the array
    // already holds, so the pre-added b.pdf stays first and only A.PDF follows.
    ListFilesW(t.win(), u"pdf", pdfs, false);
    ASSERT_EQ(pdfs.GetSize(), 2); // no duplicate
    EXPECT_EQ(pdfs[1], t.win() + u"A.PDF");
    CArray<CStringW> none;
    ListFilesW(t.win() + u"missing", u"*", none, true);
    EXPECT_TRUE(none.IsEmpty());

    DWORD err = 99;
    // An existing target is overwritten and the error code is set to 0; a missing source fails
    // with ERROR_FILE_NOT_FOUND.
    EXPECT_TRUE(CopyFileLongPath(t.win() + u"b.pdf", t.win() + u"c.txt", err));
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(t.read("c.txt"), "b");
    EXPECT_FALSE(CopyFileLongPath(t.win() + u"nope", t.win() + u"x", err));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);

    // Copying a folder creates the nested destination; a wildcard source copies the matches but
    // skips dot files, and a null source returns false.
    EXPECT_TRUE(ShellCopyFiles(CStringA(t.win() + u"sub"), CStringA(t.win() + u"copy\\deep")));
    EXPECT_EQ(t.read("copy/deep/d.pdf"), "d");
    EXPECT_TRUE(ShellCopyFiles(CStringA(t.win() + u"*.pdf"), CStringA(t.win() + u"wild")));
    EXPECT_EQ(t.read("wild/b.pdf"), "b");
    EXPECT_FALSE(PathExistsW(t.win() + u"wild\\.dot.pdf"));
    EXPECT_FALSE(ShellCopyFiles(nullptr, "x"));

    // The copied folder is removed with its contents, and deleting it a second time returns false.
    EXPECT_TRUE(DeletePathW(t.win() + u"copy"));
    EXPECT_FALSE(PathExistsW(t.win() + u"copy"));
    EXPECT_FALSE(DeletePathW(t.win() + u"copy"));
}
