// Saved and secured documents checked by outside tools: qpdf checks the structure and shows the
// encryption asked for, pdftotext opens them only with a password, and pikepdf sees pages
// inserted, deleted and copied.
#include <gtest/gtest.h>

#include <string>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/SecuritySettings.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Builds throwaway input documents, hands out output paths and runs the outside tools through the
// shell. Every path it makes goes into m_files, so TearDown can remove it.
class SavingInterop : public HostFixture {
protected:
    // Each page carries "Secret page N" at 72,700 in 12-point type, which the pdftotext checks
    // search for. The path comes back in the Windows form that Open and SaveAs are given
    // throughout.
    CStringW source(int pages) {
        TestPdf pdf;
        for (int i = 0; i < pages; ++i) {
            TestPdfPage page;
            page.content = TextAt(72, 700, 12, "Secret page " + std::to_string(i + 1));
            pdf.pages.push_back(page);
        }
        return fileOf(pdf.bytes());
    }
    CStringW fileOf(const std::string &bytes) {
        std::string path = uniqueTempPath("in.pdf");
        writeFile(path, bytes);
        m_files.push_back(path);
        return PosixPathToWindowsW(path);
    }
    // Only reserves a unique name and records it for removal; SaveAs writes the file later.
    std::string output() {
        std::string path = uniqueTempPath("out.pdf");
        m_files.push_back(path);
        return path;
    }
    // Outputs that were never written are unlinked as well; the result of unlink is not checked.
    void TearDown() override {
        for (const std::string &f : m_files)
            ::unlink(f.c_str());
    }
    // run folds stderr into the captured text, so tool messages appear in failure output; status
    // discards all output and keeps only the exit code.
    static std::string run(const std::string &command) { return runCommand(command + " 2>&1").out; }
    static int status(const std::string &command) { return runCommand(command + " >/dev/null 2>&1").exit; }
    // The path is put in single quotes inside the double-quoted program. The printed value ends in
    // a newline, which callers include in their expected strings.
    static std::string pikepdf(const std::string &path, const std::string &expression) {
        return run("/usr/bin/python3 -c \"import pikepdf; pdf = pikepdf.open('" + path + "'); print(" + expression + ")\"");
    }
    std::vector<std::string> m_files;
};

} // namespace

TEST_F(SavingInterop, SecuredCopiesOpenOnlyWithTheirPasswords) {
    if (!haveCommand("qpdf") || !haveCommand("pdftotext"))
        GTEST_SKIP() << "qpdf or pdftotext missing";
    struct Case {
        int method;
        const char *revision, *streamMethod, *bits;
    } cases[] = {{kEncryptRC4_128, "R = 3", "", "128"},
                 {kEncryptAES_128, "R = 4", "AESv2", "128"},
                 {kEncryptAES_256, "R = 6", "AESv3", "256"}};
    // Each method starts from a fresh two-page source, so no case sees another case's security.
    for (const Case &c : cases) {
        CAcrobatDoc doc;
        ASSERT_TRUE(doc.Open(source(2)));
        CSecuritySettings s;
        s.EncryptionMethod = c.method;
        s.PasswordProtect = true;
        s.Password = " user-pw ";
        s.PermPassword = "owner-pw";
        // Print and copy are withheld; the checks below expect both reported as not allowed, while
        // annotations stay allowed.
        s.CanPrint = false;
        s.CanCopy = false;
        ASSERT_TRUE(doc.SetStandardSecurity(s));
        std::string out = output();
        ASSERT_TRUE(doc.SaveAs(PosixPathToWindowsW(out)));
        EXPECT_EQ(doc.m_errors.GetSize(), 0);

        // qpdf must check the file with the owner password and exit with 0. The method number is
        // printed on failure, to tell the cases apart.
        EXPECT_EQ(status("qpdf --check --password=owner-pw '" + out + "'"), 0) << c.method;
        std::string shown = run("qpdf --show-encryption --password=owner-pw '" + out + "'");
        EXPECT_NE(shown.find(c.revision), std::string::npos) << shown;
        // The RC4 case has no stream method line to look for, and its empty string skips this
        // check.
        if (*c.streamMethod) {
            EXPECT_NE(shown.find(std::string("stream encryption method: ") + c.streamMethod), std::string::npos) << shown;
        }
        EXPECT_EQ(run("/usr/bin/python3 -c \"import pikepdf; print(pikepdf.open('" + out +
                      "', password='owner-pw').encryption.bits)\""),
                  std::string(c.bits) + "\n");
        EXPECT_NE(shown.find("print low resolution: not allowed"), std::string::npos) << shown;
        EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;
        EXPECT_NE(shown.find("modify annotations: allowed"), std::string::npos) << shown;

        // pdftotext must fail both with no password and with a wrong one.
        EXPECT_NE(status("pdftotext '" + out + "' -"), 0);
        EXPECT_NE(status("pdftotext -upw wrong '" + out + "' -"), 0);
        // The password was applied without its blanks.
        EXPECT_NE(run("pdftotext -upw user-pw '" + out + "' -").find("Secret page 2"), std::string::npos);
        // The owner password opens the file as well.
        EXPECT_NE(run("pdftotext -opw owner-pw '" + out + "' -").find("Secret page 1"), std::string::npos);
    }
}

TEST_F(SavingInterop, OldHostsGetTheBasicFormAndVersionsAreWritten) {
    if (!haveCommand("qpdf"))
        GTEST_SKIP() << "qpdf missing";
    // Host version 8.0 is set before any document is opened. Asking for AES-256 then yields
    // revision 3, and editing is reported as not allowed.
    host.setVersion(8, 0);
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(source(1)));
    CSecuritySettings s;
    s.EncryptionMethod = kEncryptAES_256;
    s.PasswordProtect = true;
    s.PermPassword = "owner-pw";
    s.CanEdit = false;
    ASSERT_TRUE(doc.SetStandardSecurity(s));
    std::string out = output();
    ASSERT_TRUE(doc.SaveAsSameVersion(PosixPathToWindowsW(out)));
    std::string shown = run("qpdf --show-encryption '" + out + "'");
    EXPECT_NE(shown.find("R = 3"), std::string::npos) << shown; // 128-bit RC4, the host's default
    EXPECT_NE(shown.find("modify other: not allowed"), std::string::npos) << shown;
    EXPECT_EQ(readFile(out).substr(0, 8), "%PDF-1.6");

    CAcrobatDoc plain;
    ASSERT_TRUE(plain.Open(source(1)));
    std::string versioned = output();
    // The last two arguments give the header version, 1.7 here.
    ASSERT_TRUE(plain.SaveAsVersion(PosixPathToWindowsW(versioned), 1, 7));
    EXPECT_EQ(readFile(versioned).substr(0, 8), "%PDF-1.7");
    EXPECT_EQ(status("qpdf --check '" + versioned + "'"), 0);
}

TEST_F(SavingInterop, PageInsertionDeletionAndCopyingShowInOtherReaders) {
    if (status("/usr/bin/python3 -c 'import pikepdf'") != 0 || !haveCommand("pdfinfo"))
        GTEST_SKIP() << "pikepdf or pdfinfo missing";
    CAcrobatDoc doc, other;
    ASSERT_TRUE(doc.Open(source(10)));
    ASSERT_TRUE(other.Open(source(3)));
    // The second and third pages go, leaving the texts of pages 1 and 4 to 10.
    ASSERT_TRUE(doc.DeletePages(1, 2));             // 8 pages
    ASSERT_TRUE(doc.InsertPagesFrom(other, -1, 2, 5)); // count cut to 1: before the first page
    ASSERT_TRUE(doc.InsertPagesFrom(other, 0, 9, 1));  // nothing to insert
    ASSERT_TRUE(doc.InsertBlankPage(-1));           // after the last page
    std::string out = output();
    ASSERT_TRUE(doc.SaveAs(PosixPathToWindowsW(out)));
    // Eight pages remain, one is inserted and one blank page is added, ten in all. The blank page
    // has no text, so the text list below has nine entries, with page 3 of the other document
    // first.
    EXPECT_EQ(run("pdfinfo '" + out + "' | grep '^Pages:' | tr -s ' '"), "Pages: 10\n");
    EXPECT_EQ(pikepdf(out, "len(pdf.pages)"), "10\n");
    EXPECT_EQ(run("pdftotext '" + out + "' - | grep -o 'page [0-9]*' | tr '\\n' ','"),
              "page 3,page 1,page 4,page 5,page 6,page 7,page 8,page 9,page 10,");

    // Odd pages of a ten-page document in reverse, into a new document.
    CAcrobatDoc copy;
    ASSERT_TRUE(copy.CreateNew());
    CAcrobatDoc ten;
    ASSERT_TRUE(ten.Open(source(10)));
    ASSERT_TRUE(ten.CopyPagesTo(copy, 0, 10, 0x05, nullptr));
    ASSERT_TRUE(copy.DeletePages(0, 0)); // the blank first page an empty target needs
    std::string copied = output();
    ASSERT_TRUE(copy.SaveAs(PosixPathToWindowsW(copied)));
    // After the blank first page is deleted, only the five copied pages remain.
    EXPECT_EQ(pikepdf(copied, "len(pdf.pages)"), "5\n");
    EXPECT_EQ(run("pdftotext '" + copied + "' - | grep -o 'page [0-9]*' | tr '\\n' ','"),
              "page 9,page 7,page 5,page 3,page 1,");
}
