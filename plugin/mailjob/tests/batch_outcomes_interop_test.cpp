// What the batch command tells about each input, run through the host program as a user runs it:
// a folder of good, empty, damaged, protected and non-PDF files (and one that is missing) gives
// one result per input, a summary whose counts add up, and the same in the activity log; a
// recipient the server refuses counts as not sent; documents made to exhaust the reader end in
// moments with their own result while the others are sent; a settings file that is missing or
// does not read sends nothing (a sendmail stand-in records any submission); non-ASCII attachment
// names reach python3's email package (compat32 and default policies) and mutt intact.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/tests/MailJobHarness.h"
#include "testsupport/PdfFile.h"
#include "testsupport/TempFiles.h"

using namespace mailjobtest;
using vorlane::testsupport::Jbig2Page;
using vorlane::testsupport::OnePagePdf;
using vorlane::testsupport::PdfTextContent;
using vorlane::testsupport::writeFile;

namespace {

// The text from the line that starts with the marker to the end.
std::string fromLine(const std::string &text, const std::string &marker) {
    const size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at);
}

TEST(BatchOutcomes, EveryInputHasOneResultAndTheCountsAddUp) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"good-1", {"mailto: anna@acme.example"}},
                             {"good-2", {"mailto: bob@acme.example"}},
                             {"no-address", {"Invoice without a recipient"}},
                             {"source", {"mailto: carl@acme.example"}}}));
    // Inputs nobody here wrote by hand: a password-protected copy made by qpdf, a PDF cut short
    // in its header, an empty file, a text file with a PDF name.
    ASSERT_EQ(runCommand("qpdf --encrypt user-pw owner-pw 256 -- " + quote(ws.pdf("source")) + " " +
                         quote(ws.pdf("protected")) + " 2>&1")
                  .exit,
              0);
    std::ofstream(ws.pdf("damaged")) << "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R";
    std::ofstream(ws.pdf("empty"));
    std::ofstream(ws.pdf("not-a-pdf")) << "Dear customer,\nthis is a letter, not a PDF.\n";
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") + smtpAccount(server.port()));

    const std::vector<std::string> inputs = {"good-1", "empty", "damaged", "protected", "not-a-pdf",
                                             "no-address", "missing", "good-2"};
    const CommandResult result = ws.runBatch(inputs);
    EXPECT_EQ(result.exit, 1) << result.out;
    EXPECT_EQ(server.count(), 2) << result.out;

    const struct {
        const char *name;
        const char *result;
    } expected[] = {
        {"good-1", "sent to anna@acme.example"},
        {"empty", "not sent: the file is empty"},
        {"damaged", "not sent: the PDF document is damaged"},
        {"protected", "not sent: the document is protected by a password"},
        {"not-a-pdf", "not sent: it is not a PDF document"},
        {"no-address", "not sent: \"Mail-To\" e-mail address is not found."},
        {"missing", "not sent: there is no such file"},
        {"good-2", "sent to bob@acme.example"},
    };
    // One result per input as it runs, and one summary line per input after the counts.
    EXPECT_EQ(countOf(result.out, "  result: "), int(inputs.size())) << result.out;
    const std::string summary = fromLine(result.out, "Summary: ");
    EXPECT_TRUE(contains(summary, "Summary: 8 document(s): 2 sent, 0 sent in part, 6 not sent; "
                                  "e-mails: 2 sent, 0 failed, 1 skipped"))
        << result.out;
    const std::string log = ws.activityLog();
    const std::string logSummary = fromLine(log, "Summary: ");
    EXPECT_TRUE(contains(logSummary, "Summary: 8 document(s): 2 sent, 0 sent in part, 6 not sent")) << log;
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        const std::string line = ws.pdf(e.name) + ": " + e.result;
        EXPECT_TRUE(contains(summary, "  " + line)) << result.out;
        EXPECT_TRUE(contains(logSummary, "\t" + line)) << log;
        // The log's own record of the input, inside its run.
        EXPECT_TRUE(contains(log, std::string("Result : ") + e.result)) << log;
        EXPECT_TRUE(contains(log, "Input file : " + ws.pdf(e.name))) << log;
    }
    // A damaged document is never reported as one without an address.
    EXPECT_FALSE(contains(summary, ws.pdf("damaged") + ": not sent: \"Mail-To\"")) << result.out;
}

TEST(BatchOutcomes, RecipientTheServerRefusesIsNotCountedAsSent) {
    FaultySmtpServer server("bob@acme.example");
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"mailto: anna@acme.example, bob@acme.example"}}}));
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") + smtpAccount(server.port()));
    const CommandResult result = ws.runBatch({"INV-1"});
    EXPECT_EQ(result.exit, 1) << result.out;
    ASSERT_EQ(server.count(), 1) << result.out;
    EXPECT_FALSE(contains(server.envelope(1), "bob@")) << server.envelope(1);

    EXPECT_TRUE(contains(result.out, "sent, but not to every recipient")) << result.out;
    EXPECT_TRUE(contains(result.out, "Summary: 1 document(s): 0 sent, 1 sent in part, 0 not sent; e-mails: 1 sent, "
                                     "0 failed, 0 skipped; recipients refused: 1"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "not to bob@acme.example (550 5.1.1")) << result.out;
    const std::string log = ws.activityLog();
    // The log says where the e-mail went, and where it did not.
    const std::string sentLine = fromLine(log, "has been emailed TO: ");
    EXPECT_EQ(sentLine.substr(0, sentLine.find('\r')).find("bob@"), std::string::npos) << log;
    EXPECT_TRUE(contains(log, "The SMTP server refused the recipient bob@acme.example (550 5.1.1")) << log;
    EXPECT_TRUE(contains(log, "Number of recipients refused by the server : 1")) << log;
}

// One page under a tree that claims ten billion, a page whose JBIG2 content declares an image of
// 1.25 GB, and a hundred and fifty pages that fail to load before the one with the address.
TEST(BatchOutcomes, DocumentsMadeToExhaustTheReaderEndAndTheOthersAreSent) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"good-1", {"mailto: anna@acme.example"}}, {"good-2", {"mailto: bob@acme.example"}}}));
    ASSERT_TRUE(writeFile(ws.pdf("claims-billions"),
                          OnePagePdf(PdfTextContent("mailto: carl@acme.example"), "9999999999")));
    ASSERT_TRUE(writeFile(ws.pdf("jbig2-bomb"),
                          OnePagePdf(StreamObject("/Filter /JBIG2Decode", Jbig2Page(100000, 100000)))));
    ASSERT_TRUE(writeFile(ws.pdf("pages-missing"), PdfWithMissingPages(150, "mailto: dora@acme.example")));
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") + smtpAccount(server.port()));

    const CommandResult result = ws.runBatch({"good-1", "claims-billions", "jbig2-bomb", "pages-missing", "good-2"});
    EXPECT_EQ(result.exit, 1) << result.out;
    EXPECT_EQ(server.count(), 3) << result.out;
    const char kUnreadable[] = "not sent: The document cannot be read by the application.";
    const struct {
        const char *name;
        const char *result;
    } expected[] = {
        {"good-1", "sent to anna@acme.example"},
        {"claims-billions", "sent to carl@acme.example"},
        {"jbig2-bomb", kUnreadable},
        {"pages-missing", kUnreadable},
        {"good-2", "sent to bob@acme.example"},
    };
    const std::string summary = fromLine(result.out, "Summary: ");
    EXPECT_TRUE(contains(summary, "Summary: 5 document(s): 3 sent, 0 sent in part, 2 not sent")) << result.out;
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(contains(summary, "  " + ws.pdf(e.name) + ": " + e.result)) << result.out;
    }
}

// The log names every file as it lies on disk, in one form, whatever line names it: the input, the
// file sent, the one not sent, the problem file and the summary; paths given relative to the
// working folder are named as given, in the same form.
TEST(BatchOutcomes, LogNamesEveryFileByItsPosixPath) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV 1, March", {"mailto: anna@acme.example"}}, {"no-address", {"Invoice"}}}));
    std::ofstream(ws.pdf("damaged")) << "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R";
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") + smtpAccount(server.port()));
    const std::vector<std::string> inputs = {"INV 1, March", "no-address", "damaged", "missing"};
    // Whole, and relative: the workspace seen from the folder above it.
    const std::string above = ws.path().substr(0, ws.path().rfind('/'));
    const struct {
        const char *form;
        std::string workingFolder, folder;
    } runs[] = {{"whole paths", "", ws.path()}, {"relative paths", above, ws.path().substr(above.size() + 1)}};
    int sent = 0;
    for (const auto &run : runs) {
        SCOPED_TRACE(run.form);
        ::unlink((ws.settingsFolder() + "/DispatcheryLog.txt").c_str());
        std::map<std::string, std::string> given;
        std::vector<std::string> paths;
        for (const std::string &name : inputs)
            paths.push_back(given[name] = run.folder + "/" + name + ".pdf");
        const CommandResult result = ws.runBatchOn(paths, run.workingFolder);
        EXPECT_EQ(server.count(), ++sent) << result.out;

        const std::string log = ws.activityLog();
        ASSERT_TRUE(contains(log, "has been emailed TO: anna@acme.example")) << log;
        EXPECT_EQ(log.find('\\'), std::string::npos) << log;
        // Each mention of the workspace is one of the files given, named whole.
        for (size_t at = log.find(run.folder); at != std::string::npos; at = log.find(run.folder, at + 1)) {
            const std::string rest = log.substr(at, log.find('\r', at) - at);
            bool named = false;
            for (const std::string &name : inputs)
                named = named || rest.rfind(given[name], 0) == 0;
            EXPECT_TRUE(named) << rest;
        }
        for (const std::string &name : inputs) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(contains(log, "Input file : " + given[name] + "\r\n")) << log;
            EXPECT_TRUE(contains(log, "\t" + given[name] + ": ")) << log; // its summary line
        }
        EXPECT_TRUE(contains(log, "Sending file  : " + given["INV 1, March"] + " to anna@acme.example via SMTP")) << log;
        EXPECT_TRUE(contains(log, "File " + given["INV 1, March"] + " has been emailed TO: ")) << log;
        EXPECT_TRUE(contains(log, "Problem file (error appears on the next line) : " + given["damaged"])) << log;
        EXPECT_TRUE(contains(log, "Problem file (error appears on the next line) : " + given["no-address"])) << log;
    }
}

TEST(BatchOutcomes, SettingsThatAreMissingOrDoNotReadSendNothing) {
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"mailto: anna@acme.example"}}, {"INV-2", {"mailto: bob@acme.example"}}}));
    const std::string standIn = writeSendmailStandIn(ws);
    const std::string fileKeys = "\"SendmailProgram\" text \"" + standIn + "\"\n";
    const std::string settings = ws.settingsFolder() + "/Dispatchery.cfs";
    const struct {
        const char *name;
        std::string edit; // shell commands run on the settings file after it is written
        int exit;
        int submitted;
        std::string says;
    } cases[] = {
        {"readable settings", "", 0, 2, "Summary: 2 document(s): 2 sent"},
        // A mistyped key is named (its setting falls back to the default), and the run goes on.
        {"a mistyped key", "sed -i 's/\"EmailMessageW\"/\"EmailMesageW\"/' " + quote(settings), 0, 2,
         "keys that nothing reads (mistyped?), which were left out: \"EmailMesageW\""},
        {"a stray brace", "sed -i '3a }' " + quote(settings), 1, 0, "cannot be read: "},
        {"no settings file", "rm " + quote(settings), 1, 0, "No configuration exists yet"},
        // A file of the keys of the whole installation only, as the README's first line makes one.
        {"only top-level keys", "printf '%s' " + quote(fileKeys) + " > " + quote(settings), 1, 0,
         "No configuration exists yet: the settings file " + settings + " holds none"},
        {"an empty list",
         "printf '%s\\n' " + quote(fileKeys + "\"Settings\" cabinet {\n    \"NumItems\" int 0\n}") + " > " + quote(settings), 1,
         0, "No configuration exists yet: the settings file " + settings + " holds none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runCommand("rm -rf " + quote(ws.path() + "/submitted") + " " + quote(ws.settingsFolder()));
        writeSendmailStandIn(ws);
        ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 1\n") +
                             smtpAccount(25), // the mail client's sender address
                         fileKeys);
        if (!c.edit.empty()) {
            ASSERT_EQ(runCommand(c.edit).exit, 0);
        }
        const CommandResult result = ws.runBatch({"INV-1", "INV-2"});
        EXPECT_EQ(result.exit, c.exit) << result.out;
        EXPECT_TRUE(contains(result.out, c.says)) << result.out;
        EXPECT_EQ(runCommand("ls " + quote(ws.path() + "/submitted") + " | grep -c message").out,
                  std::to_string(c.submitted) + "\n")
            << result.out;
        // The built-in texts of a new configuration never go out in place of the user's.
        EXPECT_FALSE(contains(result.out, "Enter Email Subject")) << result.out;
        if (c.exit == 0)
            continue;
        // Said once, then each document is accounted for with the short reason.
        EXPECT_EQ(countOf(result.out, c.says), 1) << result.out;
        EXPECT_TRUE(contains(result.out, "Summary: 2 document(s): 0 sent, 0 sent in part, 2 not sent")) << result.out;
        const std::string log = ws.activityLog();
        EXPECT_TRUE(contains(log, c.says)) << log;
        EXPECT_FALSE(contains(log, "Sending file ")) << log;
    }
    // The broken file is named with the line where it stops reading, and left as it was.
    runCommand("rm -rf " + quote(ws.settingsFolder()));
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 1\n") + smtpAccount(25), fileKeys);
    runCommand("sed -i '3a }' " + quote(settings));
    const std::string before = readFile(settings);
    const CommandResult result = ws.runBatch({"INV-1"});
    EXPECT_TRUE(contains(result.out, "The settings file " + settings + " cannot be read")) << result.out;
    EXPECT_TRUE(contains(result.out, "line 4")) << result.out;
    EXPECT_EQ(readFile(settings), before);
}

// A current configuration that the file does not hold is named; an empty name is said to be one.
TEST(BatchOutcomes, TheMissingCurrentConfigurationIsNamed) {
    MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"mailto: anna@acme.example"}}}));
    const std::string standIn = writeSendmailStandIn(ws);
    const std::string settings = ws.settingsFolder() + "/Dispatchery.cfs";
    const struct {
        const char *current;
        const char *says;
    } cases[] = {
        {"Gone", "Cannot email documents. The selected configuration Gone is missing or invalid."},
        {"", "Cannot email documents. No configuration is selected: its name is empty."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.current);
        ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 1\n") + smtpAccount(25),
                         "\"SendmailProgram\" text \"" + standIn + "\"\n");
        ASSERT_EQ(runCommand("sed -i 's/\"DefaultConfiguration\" text \"Job\"/\"DefaultConfiguration\" text \"" +
                             std::string(c.current) + "\"/' " + quote(settings))
                      .exit,
                  0);
        const CommandResult result = ws.runBatch({"INV-1"});
        EXPECT_EQ(result.exit, 1) << result.out;
        EXPECT_TRUE(contains(result.out, ws.pdf("INV-1") + ": not sent: " + c.says)) << result.out;
        EXPECT_FALSE(contains(result.out, "configuration  is")) << result.out;
        EXPECT_TRUE(contains(ws.activityLog(), c.says));
        EXPECT_TRUE(readFile(ws.path() + "/submitted/message-0").empty()) << result.out;
    }
}

TEST(BatchOutcomes, NonAsciiAttachmentNamesReachStrictAndOlderReaders) {
    FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    MailJobWorkspace ws;
    // Long enough that the encoded name is cut into numbered pieces.
    const std::string name = "Rechnung Müller-Lüdenscheidt Straße Nr 2024 Überweisung Ödön Ähre";
    ASSERT_TRUE(ws.makePdfs({{name, {"mailto: anna@acme.example"}}, {"Invoice 7", {"mailto: bob@acme.example"}}}));
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") + smtpAccount(server.port()));
    const CommandResult result = ws.runBatch({name, "Invoice 7"});
    ASSERT_EQ(result.exit, 0) << result.out;
    ASSERT_EQ(server.count(), 2);

    const std::string script = ws.path() + "/names.py";
    std::ofstream(script) << "import email, email.policy, sys\n"
                             "for policy in (email.policy.compat32, email.policy.default):\n"
                             "    m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy)\n"
                             "    names = [p.get_filename() for p in m.walk() if p.get_filename()]\n"
                             "    if policy is email.policy.compat32:\n"
                             "        names = [str(email.utils.collapse_rfc2231_value(n)) for n in names]\n"
                             "    print(names[0] if names else '', getattr(m, 'defects', []), sep='|')\n";
    for (int n = 1; n <= 2; ++n) {
        const std::string want = (n == 1 ? name : std::string("Invoice 7")) + ".pdf";
        const std::string raw = readFile(server.emlPath(n));
        EXPECT_FALSE(contains(raw, "filename =")) << raw;
        EXPECT_FALSE(contains(raw, "filename *")) << raw;
        const CommandResult read = runCommand("/usr/bin/python3 " + quote(script) + " " + quote(server.emlPath(n)));
        EXPECT_EQ(read.out, want + "|[]\n" + want + "|[]\n") << raw;
        // mutt, in a terminal of its own, saves the attachment under the name it read.
        const std::string box = ws.path() + "/mutt-" + std::to_string(n), saved = box + "/saved";
        runCommand("mkdir -p " + quote(saved));
        writeFile(box + "/muttrc", "set charset=utf-8\nset folder=" + box + "\nset attach_save_dir=" + saved + "\n");
        writeFile(box + "/box", "From billing@vendor.example Thu Jan  1 00:00:00 2026\n" + raw);
        const CommandResult mutt = runCommand(
            "cd " + quote(box) + " && HOME=" + quote(box) + " TERM=vt100 timeout 20 script -qec \"mutt -n -F muttrc -R -f box "
            "-e 'push <display-message><view-attachments><last-entry><save-entry><enter><exit><exit><quit>'\" "
            "/dev/null </dev/null >/dev/null 2>&1; ls " + quote(saved));
        EXPECT_EQ(mutt.out, want + "\n");
    }
}

} // namespace
