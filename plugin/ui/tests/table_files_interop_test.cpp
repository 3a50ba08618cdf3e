// Table files made by outside tools (printf, iconv) load as the lines they hold, and the files the
// editors save read back in Python's csv module as the same rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/CodePage.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/ui/TableFiles.h"
#include "plugin/ui/tests/WideText.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

namespace {

using vorlane::testsupport::runCommand;
using vorlane::testsupport::TempDir;

// Reads the file through ReadTableFile and converts each loaded line to UTF-8 for comparison; a
// failed read is reported with its path.
std::vector<std::string> loaded(const std::string &path) {
    CArray<CStringW> lines;
    EXPECT_EQ(tables::ReadTableFile(PosixPathToWindowsW(path), lines), tables::FileResult::Ok) << path;
    std::vector<std::string> out;
    for (const CStringW &l : lines)
        out.push_back(utf8(l));
    return out;
}

// Runs a shell command that must succeed.
void shell(const std::string &command) {
    // Stderr is merged into the output so a failing command shows its own message in the
    // assertion.
    auto r = runCommand(command + " 2>&1");
    ASSERT_EQ(r.exit, 0) << command << ": " << r.out;
}

// The expected lines keep their commas and quotes: a table file loads as whole lines, not as split
// cells.
const std::vector<std::string> kLines = {"m\u00FCller.pdf, m\u00FC@x.de", "\u00C5se.pdf, \"a@x.no, b@x.no\"",
                                         "\u20AC.pdf, euro@x.eu"};
// The same lines, as printf writes them, CR LF between.
const char kPrintfText[] = "m\\303\\274ller.pdf, m\\303\\274@x.de\\r\\n\\303\\205se.pdf, \\042a@x.no, b@x.no\\042\\r\\n"
                           "\\342\\202\\254.pdf, euro@x.eu\\r\\n";

TEST(TableFileInterop, FilesFromIconvInEveryEncodingLoad) {
    if (!vorlane::testsupport::haveCommand("iconv"))
        GTEST_SKIP() << "no iconv";
    TempDir dir;
    const std::string text = dir.file("text.txt");
    // The UTF-8 reference file with CR LF endings is written once; each case below recodes or
    // reframes it.
    shell("printf '" + std::string(kPrintfText) + "' > '" + text + "'");
    struct Case {
        const char *name;
        std::string command;
    } cases[] = {
        {"utf8 with mark", "{ printf '\\357\\273\\277'; cat '" + text + "'; }"},
        {"utf8 without mark", "cat '" + text + "'"},
        {"utf16 le with mark", "{ printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE '" + text + "'; }"},
        {"utf16 be with mark", "{ printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE '" + text + "'; }"},
        {"utf16 as iconv marks it", "iconv -f UTF-8 -t UTF-16 '" + text + "'"},
        {"CR only", "tr '\\n' '\\r' < '" + text + "' | tr -s '\\r'"},
        {"LF only", "tr -d '\\r' < '" + text + "'"},
    };
    // Every case overwrites the same case.csv, so each load sees only that case's bytes.
    for (const Case &c : cases) {
        const std::string path = dir.file("case.csv");
        shell(c.command + " > '" + path + "'");
        EXPECT_EQ(loaded(path), kLines) << c.name;
    }
    // Windows-1252 text without a mark reads through the ANSI code page (the euro sign is 0x80).
    platform::ScopedAnsiCodePage cp1252(1252);
    const std::string ansi = dir.file("ansi.csv");
    shell("iconv -f UTF-8 -t WINDOWS-1252 '" + text + "' > '" + ansi + "'");
    EXPECT_EQ(loaded(ansi), kLines);
}

TEST(TableFileInterop, SavedFilesAreCsvThatPythonReads) {
    TempDir dir;
    const std::string path = dir.file("saved.csv");
    // The in-memory text uses CR between rows; the quoted fields test that commas inside quotes
    // survive saving.
    const CStringW text = u"\"a,b.pdf\", x@y.com\r\u00FCber.pdf, \"p, q\"\rplain.pdf, z@y.com";
    ASSERT_EQ(tables::WriteTableFile(PosixPathToWindowsW(path), text, false), tables::FileResult::Ok);
    // Python opens the file with utf-8-sig, so a leading mark is accepted, and skipinitialspace
    // drops the blank after each separating comma.
    auto rows = vorlane::testsupport::runPythonLines(
        "import csv, sys\n"
        "with open(sys.argv[1] if len(sys.argv) > 1 else '" +
        path +
        "', encoding='utf-8-sig', newline='') as f:\n"
        "    for row in csv.reader(f, skipinitialspace=True):\n"
        "        print('|'.join(row))\n");
    EXPECT_EQ(rows, (std::vector<std::string>{"a,b.pdf|x@y.com", "\u00FCber.pdf|p, q", "plain.pdf|z@y.com"}));
    // And iconv agrees it is UTF-8 from the first byte on.
    auto check = runCommand("tail -c +4 '" + path + "' | iconv -f UTF-8 -t UTF-16LE > /dev/null");
    EXPECT_EQ(check.exit, 0);
}

TEST(TableFileInterop, BlockedListFilesFromPrintfLoad) {
    TempDir dir;
    const std::string path = dir.file("blocked.txt");
    // The entries come back lowercased and trimmed of tabs and blanks, the empty line is dropped,
    // and the last line is kept without a line ending.
    shell("printf 'Anna@Example.COM\\r\\n\\r\\n\\t@Spam.Example \\r\\nlast@x.com' > '" + path + "'");
    CArray<CStringA> entries;
    ASSERT_EQ(tables::ReadBlockedListFile(PosixPathToWindowsW(path), entries), tables::FileResult::Ok);
    std::vector<std::string> got;
    for (const CStringA &e : entries)
        got.push_back(e.Str());
    EXPECT_EQ(got, (std::vector<std::string>{"anna@example.com", "@spam.example", "last@x.com"}));
}

} // namespace
