/*
 * Tests the activity log with a fixed clock, line counter and host info set in SetUp. The cases
 * cover the exact bytes of a session, backslash paths rewritten to POSIX form, writes while the
 * log is closed, rotation by size, a clock that fails, and closing a session that wrote nothing.
 * These settings are shared state that outlives each test, so TearDown closes the log and restores
 * the clock, the document path and the host info.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/tests/TempFolder.h"
#include "testsupport/TempFiles.h"

namespace {

using vorlane::testsupport::readFile;

// Every test runs with 5 March 2024, 13:07:09 as the local time and the counter at 1.
class ActivityLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogClock([](std::tm &tm) {
            tm = std::tm{};
            tm.tm_mday = 5;
            // tm_mon counts from zero and tm_year counts from 1900, so 2 and 124 give March 2024.
            // The log prints this date as 5/3/2024.
            tm.tm_mon = 2;
            tm.tm_year = 124;
            tm.tm_hour = 13;
            tm.tm_min = 7;
            tm.tm_sec = 9;
            return true;
        });
        // The line counter belongs to the process rather than to a file, so it is reset here. That
        // makes each test's first written line "1: ".
        SetLogLineCounter(1);
        SetLogBanner(1);
        // Saved here so TearDown can put back whatever host info the process had before.
        saved = GetLogHostInfo();
        SetLogHostInfo({"Acrobat", "ENU", 11, 0, "Dec 12 2026"});
    }
    void TearDown() override {
        // Closes any log that a failed assertion left open, so the next test's LogOpen starts from
        // a closed state.
        LogClose(nullptr);
        SetLogDocumentPath(CStringW());
        SetLogClock(nullptr);
        SetLogHostInfo(saved);
    }
    // winA() ends in a backslash, so the file name can be added directly.
    CStringA logPath() const { return folder.winA() + "DispatcheryLog.txt"; }
    std::string logPosix() const { return folder.posix() + "/DispatcheryLog.txt"; }

    TempFolder folder;
    LogHostInfo saved;
};

} // namespace

TEST_F(ActivityLogTest, BytesMatchTheGoldenFile) {
    ASSERT_TRUE(LogOpen(logPath(), true));
    EXPECT_TRUE(IsLogOpen());
    LogWriteNameValue("Input file", "C:\\in\\a.pdf", 0);
    LogWriteNameValue("To", "x@y.com", 2);
    LogWriteNameNumber("Pages", -12, 1);
    LogWriteNameTime("Sent", 0);
    LogWriteSeparator();
    // U+1F600 is a surrogate pair in UTF-16. The golden file holds its UTF-8 form, together with
    // the é.
    LogWriteLineW(u"Caf\u00e9 \U0001F600");
    EXPECT_TRUE(LogClose("C:\\PLUGINS\\DISPATCHERY.API"));
    EXPECT_FALSE(IsLogOpen());
    // Reopened in the same process: the numbering goes on; no banner when the flag is 0.
    SetLogBanner(0);
    ASSERT_TRUE(LogOpen(logPath(), true));
    LogWriteLine("after reopen");
    LogClose("ignored");
    EXPECT_EQ(readFile(logPosix()), readFile(VO_TEST_DATA_DIR "/activity_log_golden.txt"));
}

// Every road writes the plug-in's paths ("\tmp\a.pdf", as the review and the send steps hold them);
// the log names them as the file lies on disk, in lines whose text is otherwise kept.
TEST_F(ActivityLogTest, PathsAreWrittenInPosixForm) {
    ASSERT_TRUE(LogOpen(logPath(), false));
    LogWriteNameValue("Input file", "\\tmp\\in\\a b.pdf", 0);
    LogWriteNameValue("Sending file ", "\\tmp\\in\\a.pdf to anna@acme.example via SMTP", 0);
    LogWriteLine("The following document was not emailed: \\tmp\\in\\a.pdf.");
    LogWriteLineW(u"Warning: \\tmp\\in\\caf\u00e9.pdf: sent whole, to recipients of different pages");
    // A drive letter is dropped ("C:\in\z.pdf" becomes "/in/z.pdf"), and a leading double
    // backslash becomes "//".
    LogWriteLine("Cannot open \"\\tmp\\in\\x.pdf\" (\\\\server\\share\\y.pdf), C:\\in\\z.pdf; done.");
    LogWriteLine("Subject: Q1\\Q2 report"); // a backslash inside a word is no path
    LogClose(nullptr);
    const std::string log = readFile(logPosix());
    // Name-value lines are written as "name : value". The trailing blank in "Sending file " is
    // kept, which gives two blanks before the colon.
    for (const char *line : {"2: Input file : /tmp/in/a b.pdf\r\n",
                             "3: Sending file  : /tmp/in/a.pdf to anna@acme.example via SMTP\r\n",
                             "4: The following document was not emailed: /tmp/in/a.pdf.\r\n",
                             "5: Warning: /tmp/in/caf\xC3\xA9.pdf: sent whole, to recipients of different pages\r\n",
                             "6: Cannot open \"/tmp/in/x.pdf\" (//server/share/y.pdf), /in/z.pdf; done.\r\n",
                             "7: Subject: Q1\\Q2 report\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A document given by a relative path has no leading separator or drive that marks it: the log
// names the document under way whole, in the same POSIX form as a rooted one.
TEST_F(ActivityLogTest, DocumentGivenRelativeIsWrittenInPosixForm) {
    // For each case, the document set as under way, the line written while it is set, and the line
    // expected in the log.
    struct Case {
        const char16_t *document;
        const char *written;
        const char *expected;
    } cases[] = {
        {u"mypdfs\\01-with-address.pdf", "Input file : mypdfs\\01-with-address.pdf", "Input file : mypdfs/01-with-address.pdf"},
        {u"..\\in\\INV 1, March. Final.pdf", "Warning: ..\\in\\INV 1, March. Final.pdf: sent whole.",
         "Warning: ../in/INV 1, March. Final.pdf: sent whole."},
        {u"in\\a.pdf", "Error occured while sending document in\\a.pdf to the following recipient: x@y.example.",
         "Error occured while sending document in/a.pdf to the following recipient: x@y.example."},
        // A rooted path in the same line is written as before; a line without the document is kept.
        {u"in\\a.pdf", "Sending file  : in\\a.pdf and \\tmp\\b.pdf", "Sending file  : in/a.pdf and /tmp/b.pdf"},
        {u"in\\a.pdf", "Subject: Q1\\Q2 report", "Subject: Q1\\Q2 report"},
    };
    ASSERT_TRUE(LogOpen(logPath(), false));
    for (const Case &c : cases) {
        // Only the path equal to the document set here is rewritten, so a relative path anywhere
        // else in a line stays as it is.
        SetLogDocumentPath(CStringW(c.document));
        LogWriteLine(c.written);
    }
    LogClose(nullptr);
    const std::string log = readFile(logPosix());
    int number = 2;
    for (const Case &c : cases) {
        const std::string line = std::to_string(number++) + ": " + c.expected + "\r\n";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// Each write returns false and does not advance the counter. Closing a closed log counts as
// success, and a null path cannot be opened.
TEST_F(ActivityLogTest, WritesWhileClosedDoNothing) {
    EXPECT_FALSE(LogWriteLine("x"));
    EXPECT_FALSE(LogWriteLineW(u"x"));
    EXPECT_FALSE(LogWriteNameValue("a", "b", 0));
    EXPECT_FALSE(LogWriteSeparator());
    EXPECT_EQ(GetLogLineCounter(), 1u);
    EXPECT_TRUE(LogClose(nullptr));
    EXPECT_FALSE(LogOpen(nullptr, true));
}

// The threshold is 2,000,000 bytes. A file of exactly that size is appended to, so "1: " follows
// at offset 2000000.
TEST_F(ActivityLogTest, RotationAtTheThreshold) {
    folder.write("DispatcheryLog.txt", std::string(2000000, 'x'));
    ASSERT_TRUE(LogOpen(logPath(), true)); // exactly the threshold: appended to
    LogClose(nullptr);
    EXPECT_EQ(readFile(logPosix()).substr(2000000, 3), "1: ");
    // The rotated name takes the fixed clock as day-month-year-second-minute-hour:
    // 5-3-2024-9-7-13.
    EXPECT_FALSE(PathExistsA(folder.winA() + "DispatcheryLog-5-3-2024-9-7-13.log"));

    folder.write("DispatcheryLog.txt", std::string(2000001, 'y'));
    // The first session advanced the counter. The reset makes the new file's first line "1: "
    // again.
    SetLogLineCounter(1);
    ASSERT_TRUE(LogOpen(logPath(), true));
    LogClose(nullptr);
    // One byte over the threshold: the old file is moved aside whole, and a new log starts.
    EXPECT_EQ(readFile(folder.posix() + "/DispatcheryLog-5-3-2024-9-7-13.log"), std::string(2000001, 'y'));
    EXPECT_EQ(readFile(logPosix()).substr(0, 16), "1: LOG STARTED: ");
}

// The rotation target already exists, so the open fails, logging stays off, and neither file is
// touched.
TEST_F(ActivityLogTest, RotationThatCannotMoveAsideLeavesLoggingOff) {
    folder.write("DispatcheryLog.txt", std::string(2000001, 'y'));
    folder.write("DispatcheryLog-5-3-2024-9-7-13.log", "older");
    EXPECT_FALSE(LogOpen(logPath(), true));
    EXPECT_FALSE(IsLogOpen());
    EXPECT_EQ(readFile(folder.posix() + "/DispatcheryLog-5-3-2024-9-7-13.log"), "older");
    EXPECT_EQ(readFile(logPosix()).size(), 2000001u);
}

TEST_F(ActivityLogTest, OpenWithoutAppendEmptiesAndDoesNotRotate) {
    folder.write("DispatcheryLog.txt", std::string(2000001, 'z'));
    ASSERT_TRUE(LogOpen(logPath(), false));
    LogClose(nullptr);
    // The log was closed with no plug-in path, so no "Plugin" line appears. The version 11.0 comes
    // from the host info set in SetUp.
    EXPECT_EQ(readFile(logPosix()), "1: LOG STARTED: 5/3/2024 , TIME: 13:7:9\r\n"
                                    "2: LOG STOPPED: 5/3/2024 , TIME: 13:7:9\r\n"
                                    "3: Acrobat viewer host application : Acrobat\r\n"
                                    "4: Language : ENU\r\n"
                                    "5: Software build date: Dec 12 2026, Adobe Acrobat version: 11.0 \r\n");
    EXPECT_FALSE(PathExistsA(folder.winA() + "DispatcheryLog-5-3-2024-9-7-13.log"));
}

TEST_F(ActivityLogTest, MissingLocalTime) {
    // A clock that fails prints 0 for the date parts and -1 for the time parts. LogWriteTime pads
    // the day and month to "00".
    SetLogClock([](std::tm &) { return false; });
    ASSERT_TRUE(LogOpen(logPath(), false));
    LogWriteTime("Now");
    // The banner flag is read at close, so turning it off here drops the host lines after LOG
    // STOPPED.
    SetLogBanner(0);
    LogClose(nullptr);
    EXPECT_EQ(readFile(logPosix()), "1: LOG STARTED: 0/0/0 , TIME: -1:-1:-1\r\n2: Now : 00/00/0 , -1:-1:-1\r\n"
                                    "3: LOG STOPPED: 0/0/0 , TIME: -1:-1:-1\r\n");
}

TEST_F(ActivityLogTest, OpenFailureInMissingFolder) {
    // Folders are not created for the log, so opening in a folder that does not exist fails.
    EXPECT_FALSE(LogOpen(folder.winA() + "no\\such\\DispatcheryLog.txt", true));
    EXPECT_FALSE(IsLogOpen());
}

TEST_F(ActivityLogTest, OpeningThatWroteNothingLeavesNoTrace) {
    // A new file: removed again, and the next line number is the one it would have had.
    ASSERT_TRUE(LogOpen(logPath(), true));
    // With nothing written, the new file is removed again and the counter goes back to 1.
    EXPECT_TRUE(LogCloseUnlessUsed("C:\\PLUGINS\\DISPATCHERY.API"));
    EXPECT_FALSE(IsLogOpen());
    struct stat st;
    EXPECT_NE(::stat(logPosix().c_str(), &st), 0);
    EXPECT_EQ(GetLogLineCounter(), 1u);

    // An existing log: back to its bytes.
    folder.write("DispatcheryLog.txt", "7: earlier\r\n");
    ASSERT_TRUE(LogOpen(logPath(), true));
    // A flush alone does not count as use, so the file returns to its earlier bytes.
    LogFlush();
    LogCloseUnlessUsed(nullptr);
    EXPECT_EQ(readFile(logPosix()), "7: earlier\r\n");

    // One line written: the session closes as any other, banner included.
    ASSERT_TRUE(LogOpen(logPath(), true));
    LogWriteLine("work");
    LogCloseUnlessUsed("C:\\PLUGINS\\DISPATCHERY.API");
    // The counter restarts at 1 even after the file's own "7:" line, and the plug-in path is shown
    // in POSIX form.
    EXPECT_EQ(readFile(logPosix()), "7: earlier\r\n"
                                    "1: LOG STARTED: 5/3/2024 , TIME: 13:7:9\r\n"
                                    "2: work\r\n"
                                    "3: LOG STOPPED: 5/3/2024 , TIME: 13:7:9\r\n"
                                    "4: Plugin : /PLUGINS/DISPATCHERY.API\r\n"
                                    "5: Acrobat viewer host application : Acrobat\r\n"
                                    "6: Language : ENU\r\n"
                                    "7: Software build date: Dec 12 2026, Adobe Acrobat version: 11.0 \r\n");
}
