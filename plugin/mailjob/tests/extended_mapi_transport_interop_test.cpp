// The Extended MAPI transport: e-mails built in the Outbox of the profile's Maildir store,
// delivered through msmtp to python3-aiosmtpd on 127.0.0.1 and filed in Sent; one log-on per
// run; what reaches the report when recipients, files, the store or the delivery fail.
#include <gtest/gtest.h>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "platform/mapi/MapiObjects.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/tests/TransportFixture.h"
#include "testsupport/Process.h"

namespace {

// Reads every message of a store folder: flags, defects, headers, body type and attachments.
const char *kReadFolder = R"PY(
import mailbox, re, sys, email.policy
box = mailbox.Maildir(sys.argv[1], factory=None, create=False).get_folder(sys.argv[2])
# In the order they were written: the delivery counter in the file names.
for key in sorted(box.keys(), key=lambda k: int(re.search(r'Q(\d+)\.', k).group(1))):
    m = box.get_message(key)
    e = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    print(m.get_subdir(), m.get_flags(), sum(len(p.defects) for p in e.walk()))
    for h in ('From', 'To', 'Cc', 'Bcc', 'Subject', 'Importance', 'Disposition-Notification-To'):
        if e[h] is not None:
            print(' ', h, e[h])
    b = e.get_body(('html', 'plain'))
    print('  body', b.get_content_type(), b.get_content().strip())
    for a in e.iter_attachments():
        print('  attachment', a.get_content_type(), a.get_filename())
)PY";

// The fixture keeps the MAPI profile that a test may change. SetUp records it once the base
// fixture is ready, and TearDown restores it before the base fixture goes. A test that clears the
// store support mask or sets a user address therefore leaves the original profile for the next
// test.
class ExtendedMapiTransport : public TransportFixture {
protected:
    void SetUp() override {
        TransportFixture::SetUp();
        keptProfile = MapiGetProfile();
    }
    void TearDown() override {
        MapiSetProfile(keptProfile);
        TransportFixture::TearDown();
    }
    // The Maildir message store is a fixed subfolder of the fixture's settings folder; both the
    // Python reader and the Outbox file count look there.
    std::string store() const { return settingsFolder() + "/MessageStore"; }
    // Runs the reader script with the store path and the folder name as its arguments, the path
    // single-quoted so that it stays one argument. A failed run yields a fixed line that differs
    // from every listing the tests expect, the empty one included, so a broken reader shows up as
    // a mismatch and not as an empty folder.
    std::string readFolder(const char *name) const {
        const vorlane::testsupport::CommandResult r =
            vorlane::testsupport::runPython(kReadFolder, "", "'" + store() + "' " + name);
        return r.exit == 0 ? r.out : "python3 failed\n";
    }
    // A sendmail that keeps its arguments and the message.
    void sendmailKeeping() {
        const std::string path = folder.posix() + "/sendmail";
        // The script writes each of its arguments on its own line into "args" beside itself and
        // copies standard input into "message", so tests can check the envelope options and the
        // raw message without a server. It is made executable by its owner before it is registered
        // as the submission program.
        folder.write("sendmail", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\ncat > \"$(dirname \"$0\")/message\"\n");
        ::chmod(path.c_str(), 0700);
        CMessenger::SetSendmailProgram(path.c_str());
    }

    MapiProfile keptProfile;
};

} // namespace

TEST_F(ExtendedMapiTransport, EmailsArriveOverOneSessionAndAreFiledInSent) {
    // Delivery runs through msmtp to the local server, so the test cannot run without msmtp.
    if (!haveMsmtp())
        GTEST_SKIP() << "msmtp is not installed";
    vorlane::mailtest::AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    sendmailTo(server.port());
    folder.write("stamp.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    folder.write("terms.txt", "Terms of payment\n");
    const std::string picture = folder.posix() + "/stamp.png", terms = folder.posix() + "/terms.txt";
    {
        CMailDocumentCommand config;
        account(config);
        config.EmailServerType = 2;
        config.EmailFormat = 1;
        // The title here is only spaces, and the Sent listing shows this file as terms.txt, so a
        // blank title falls back to the file's name on disk.
        config.FileAttachments.Add(CFileAttachment(PosixPathToWindowsW(terms), u"  "));
        CEmailDescription first = record();
        AddAddressKey(first.BCC, "audit@vendor.example");
        // This attachment belongs to the record, not to the configuration. It is listed after the
        // document and before the configured terms.txt, and only in the first message, because the
        // second message is built from a fresh record.
        first.Attachments.Add(CFileAttachment(PosixPathToWindowsW(picture), u"Stempel \u00fc.png"));
        CStringArrayW report;
        // A document it should carry that is gone keeps the message back, with the reason.
        CEmailDescription incomplete = first;
        // The copy adds a path that does not exist, with an empty title; the original record is
        // left untouched for the successful send.
        incomplete.Attachments.Add(CFileAttachment(PosixPathToWindowsW(folder.posix() + "/deleted.pdf"), CStringW()));
        // The send fails before any delivery, and the report holds exactly one line, naming the
        // missing file in its Windows form.
        EXPECT_FALSE(SendViaExtendedMapi(config, incomplete, report));
        EXPECT_EQ(text(report), "File attachment is missing: " + std::string(CStringA(PosixPathToWindowsW(
                                                                    folder.posix() + "/deleted.pdf"))) + "\n");
        // The report is cleared so that the next check sees only the lines of the successful send.
        report.RemoveAll();
        ASSERT_TRUE(SendViaExtendedMapi(config, first, report)) << text(report);
        EXPECT_EQ(report.GetSize(), 0) << text(report);
        // The successful send leaves the configuration's sender logged on under the profile named
        // "Dispatchery". That session belongs to config and ends with it at the closing brace of
        // this block, which the check at the end of the test relies on.
        EXPECT_TRUE(config.EmailServer.IsMapiLoggedOn());
        EXPECT_EQ(config.EmailServer.GetMapiProfileName(), CStringA("Dispatchery"));
        config.EmailFormat = 0;
        CEmailDescription second = record();
        second.Subject = u"Reminder";
        ASSERT_TRUE(SendViaExtendedMapi(config, second, report)) << text(report);
        // The first envelope lists the sender, then the To, CC and BCC recipients. The BCC address
        // appears in the envelope but not among the Sent headers. The second envelope lacks it
        // because its record never had a BCC.
        EXPECT_EQ(server.envelope(1), "billing@vendor.example\nanna@acme.example\nbob@acme.example\nledger@acme.example\n"
                                      "audit@vendor.example\n");
        EXPECT_EQ(server.envelope(2), "billing@vendor.example\nanna@acme.example\nbob@acme.example\nledger@acme.example\n");
        // An empty Outbox shows that both delivered messages were moved out of it.
        EXPECT_EQ(readFolder("Outbox"), "");
        // Each message is listed as subfolder, flags and defect count, followed by its headers,
        // body and attachments, in delivery order. In the HTML body, spaces become &nbsp;, line
        // breaks become <br />, and the template's <, > and & are escaped.
        EXPECT_EQ(readFolder("Sent"),
                  "cur S 0\n"
                  "  From Vendor Billing <billing@vendor.example>\n"
                  "  To anna@acme.example, bob@acme.example\n"
                  "  Cc ledger@acme.example\n"
                  "  Subject Invoice 1001 \u20ac 250.00\n"
                  "  body text/html <html><body>Dear&nbsp;customer,<br />please&nbsp;pay&nbsp;&lt;b&gt;250.00&lt;/b&gt;"
                  "&nbsp;&amp;&nbsp;thanks.</body></html>\n"
                  "  attachment application/pdf Invoice-1001.pdf\n"
                  "  attachment image/png Stempel \u00fc.png\n"
                  "  attachment text/plain terms.txt\n"
                  "cur S 0\n"
                  "  From Vendor Billing <billing@vendor.example>\n"
                  "  To anna@acme.example, bob@acme.example\n"
                  "  Cc ledger@acme.example\n"
                  "  Subject Reminder\n"
                  "  body text/plain Dear customer,\nplease pay <b>250.00</b> & thanks.\n"
                  "  attachment application/pdf Invoice-1001.pdf\n"
                  "  attachment text/plain terms.txt\n");
        // From here on, "text" names this log string, which hides the fixture's text() helper for
        // the rest of the block.
        const std::string text = log();
        EXPECT_NE(text.find("File " + document +
                            " has been emailed TO: anna@acme.example;bob@acme.example, CC: ledger@acme.example, BCC: "
                            "audit@vendor.example, Subject: Invoice 1001"),
                  std::string::npos)
            << text;
        // The attachment is logged under its POSIX path, the same string the test built.
        EXPECT_NE(text.find("Attachment " + picture + " has been emailed"), std::string::npos);
        EXPECT_NE(text.find("Subject: Invoice 1001 \u20ac 250.00 : 2"), std::string::npos) << text;
        EXPECT_NE(text.find("Subject: Reminder : 1"), std::string::npos) << text;
        // The message held back for its missing file leaves no trace in the log; only the report
        // carries its reason.
        EXPECT_EQ(text.find("deleted.pdf"), std::string::npos);
    }
    // The sender closed its session when it went: no initialisation is left behind.
    std::shared_ptr<IMAPISession> session;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, session), MAPI_E_NOT_INITIALIZED);
}

// Sends four messages, one per priority value. Only priorities 1 and 3 add an Importance header,
// and a read receipt is requested only with priority 3.
TEST_F(ExtendedMapiTransport, PriorityReceiptAndHtmlWithoutStoreSupport) {
    // Delivery goes to the keeping script, so no server is needed; the args file is overwritten on
    // each send, and only the Sent folder keeps all four messages.
    sendmailKeeping();
    MapiProfile plain = MapiGetProfile();
    plain.storeSupportMask = 0; // the store keeps HTML only inside an RTF body
    MapiSetProfile(plain);
    CMailDocumentCommand config;
    account(config);
    config.EmailFormat = 1;
    struct Case {
        int priority;
        const char *importance;
    } cases[] = {{0, nullptr}, {1, "low"}, {2, nullptr}, {3, "high"}};
    for (const Case &c : cases) {
        config.EmailServer.Priority = c.priority;
        config.RequestReadReceipt = c.priority == 3;
        CEmailDescription r = record();
        r.CC.RemoveAll();
        // Braces and backslashes are control characters in RTF. The expected body shows that they
        // come back unchanged after the HTML has been stored inside an RTF body.
        r.Body = u"{braces} and \\backslash\\";
        CStringArrayW report;
        ASSERT_TRUE(SendViaExtendedMapi(config, r, report)) << text(report);
    }
    // The four messages appear in send order. Importance is "low" for priority 1 and "high" for
    // priority 3, and Disposition-Notification-To, addressed to the account's own address, appears
    // only on the last.
    EXPECT_EQ(readFolder("Sent"),
              "cur S 0\n  From Vendor Billing <billing@vendor.example>\n  To anna@acme.example, bob@acme.example\n"
              "  Subject Invoice 1001 \u20ac 250.00\n"
              "  body text/html <html><body>{braces}&nbsp;and&nbsp;\\backslash\\</body></html>\n"
              "  attachment application/pdf Invoice-1001.pdf\n"
              "cur S 0\n  From Vendor Billing <billing@vendor.example>\n  To anna@acme.example, bob@acme.example\n"
              "  Subject Invoice 1001 \u20ac 250.00\n  Importance low\n"
              "  body text/html <html><body>{braces}&nbsp;and&nbsp;\\backslash\\</body></html>\n"
              "  attachment application/pdf Invoice-1001.pdf\n"
              "cur S 0\n  From Vendor Billing <billing@vendor.example>\n  To anna@acme.example, bob@acme.example\n"
              "  Subject Invoice 1001 \u20ac 250.00\n"
              "  body text/html <html><body>{braces}&nbsp;and&nbsp;\\backslash\\</body></html>\n"
              "  attachment application/pdf Invoice-1001.pdf\n"
              "cur S 0\n  From Vendor Billing <billing@vendor.example>\n  To anna@acme.example, bob@acme.example\n"
              "  Subject Invoice 1001 \u20ac 250.00\n  Importance high\n"
              "  Disposition-Notification-To billing@vendor.example\n"
              "  body text/html <html><body>{braces}&nbsp;and&nbsp;\\backslash\\</body></html>\n"
              "  attachment application/pdf Invoice-1001.pdf\n");
}

TEST_F(ExtendedMapiTransport, LostRecipientsAreReportedAlthoughTheEmailWasSent) {
    sendmailKeeping();
    CMailDocumentCommand config;
    account(config);
    CEmailDescription r = record();
    r.CC.RemoveAll();
    // "Ledger Office" is no e-mail address, so it becomes the only CC entry that cannot be added.
    AddAddressKey(r.CC, "Ledger Office");
    AddAddressKey(r.BCC, "audit@vendor.example");
    CStringArrayW report;
    // The send still succeeds; the failed CC is reported as a single line and is missing from the
    // envelope.
    EXPECT_TRUE(SendViaExtendedMapi(config, r, report));
    EXPECT_EQ(text(report), "Error adding CC recipient(s).\n");
    // The envelope arguments are -i, then -f with the account address, then "--" to end the
    // options, then the To and BCC recipients.
    EXPECT_EQ(folder.read("args"), "-i\n-f\nbilling@vendor.example\n--\nanna@acme.example\nbob@acme.example\n"
                                   "audit@vendor.example\n");
}

TEST_F(ExtendedMapiTransport, SenderFoundInTheDocumentDoesNotChangeTheStoresSender) {
    sendmailKeeping();
    CMailDocumentCommand config;
    account(config);
    CEmailDescription own = record();
    own.Sender = "sales@vendor.example"; // only the SMTP transport sends from it
    CStringArrayW report;
    ASSERT_TRUE(SendViaExtendedMapi(config, own, report)) << text(report);
    // The first 29 characters are exactly the "-i", "-f" and account-address lines, so the
    // envelope sender is the account's address and not the record's.
    EXPECT_EQ(folder.read("args").substr(0, 29), "-i\n-f\nbilling@vendor.example\n");
    EXPECT_NE(folder.read("message").find("From: \"Vendor Billing\" <billing@vendor.example>"), std::string::npos);
    EXPECT_EQ(folder.read("message").find("sales@vendor.example"), std::string::npos);
    // The record's sender is not written back into the configuration either.
    EXPECT_EQ(config.EmailServer.EmailAddress, CStringW(u"billing@vendor.example"));
}

TEST_F(ExtendedMapiTransport, RefusedDeliveryFailsWithTheReasonAndStaysInTheOutbox) {
    sendmailRefusing();
    CMailDocumentCommand config;
    account(config);
    CEmailDescription r = record();
    CStringArrayW report;
    EXPECT_FALSE(SendViaExtendedMapi(config, r, report));
    // The first line names an error code and only the To recipients joined by ";". The second line
    // passes on the submission program's exit status and its output.
    EXPECT_EQ(text(report), "An error occured (-2147467259) while trying to send email message to "
                            "anna@acme.example;bob@acme.example\n"
                            "The mail submission program failed (exit status 75): sendmail: 550 mailbox unavailable\n");
    EXPECT_EQ(readFolder("Sent"), "");
    // The undelivered message stays as one file in the Outbox's new subfolder, nothing reaches
    // Sent, and the log has no success line.
    EXPECT_EQ(files(store() + "/.Outbox/new").size(), 1u);
    EXPECT_EQ(log().find("has been emailed"), std::string::npos);
}

TEST_F(ExtendedMapiTransport, RecordsThatCannotBeSentAndAStoreThatCannotOpen) {
    sendmailKeeping();
    CMailDocumentCommand config;
    account(config);
    // Each of the three records is refused before any log-on, as the check after the loop
    // confirms.
    CEmailDescription skipped = record(), nobody = record(), missing = record();
    skipped.Skip = true;
    nobody.To.RemoveAll();
    // A missing document gets the same reason as a record without recipients.
    missing.File.Path = PosixPathToWindowsW(folder.posix() + "/missing.pdf");
    // Each is kept back with its reason, as every transport does.
    const struct {
        CEmailDescription *record;
        const char *reason;
    } cases[] = {{&skipped, "The following document was skipped: "},
                 {&nobody, "No valid \"mail-to\" email address found."},
                 {&missing, "No valid \"mail-to\" email address found."}};
    for (const auto &c : cases) {
        CStringArrayW report;
        EXPECT_FALSE(SendViaExtendedMapi(config, *c.record, report));
        // rfind with position 0 only tests that the report starts with the reason, so any text
        // after it, such as the skipped document's name, is not pinned.
        EXPECT_EQ(text(report).rfind(c.reason, 0), 0u) << text(report);
    }
    EXPECT_FALSE(config.EmailServer.IsMapiLoggedOn());
    // The settings folder's place is taken by a file: no store can be made there.
    folder.write("occupied", "x");
    theApp.SetPaths("\\opt\\Dispatchery.api", PosixPathToWindowsA(folder.posix() + "/occupied"));
    CEmailDescription r = record();
    CStringArrayW report;
    EXPECT_FALSE(SendViaExtendedMapi(config, r, report));
    // The failure is reported as one line, and the send returns false.
    EXPECT_EQ(text(report), "Cannot open a message store for extended MAPI.\n");
    EXPECT_EQ(folder.read("occupied"), "x");
}

TEST_F(ExtendedMapiTransport, TestMessageAndTheProfileUsersAddress) {
    sendmailKeeping();
    MapiProfile profile = MapiGetProfile();
    profile.userAddress = "me@host.example";
    MapiSetProfile(profile);
    CMailSender sender;
    CStringA address, error;
    // A plain log-on is enough for the profile's user address to become readable.
    EXPECT_TRUE(sender.ExtendedMapiLogon(error)) << error.GetString();
    EXPECT_TRUE(sender.GetMapiUserAddress(address));
    EXPECT_EQ(address, CStringA("me@host.example"));
    // Without an address of its own the test has no recipient; the sender takes the profile's.
    CStringArray errors;
    EXPECT_FALSE(sender.TestMapi(errors));
    ASSERT_GE(errors.GetSize(), 1);
    EXPECT_EQ(CStringA(errors[errors.GetSize() - 2]),
              CStringA("An error occured (-2147219961) while trying to send email message to "));
    // After the failed test, the sender's own address is the profile's, and it is no longer logged
    // on.
    EXPECT_EQ(sender.EmailAddress, CStringW(u"me@host.example"));
    EXPECT_FALSE(sender.IsMapiLoggedOn());
    errors.RemoveAll();
    // The second test now has a recipient: it succeeds with no errors and goes from and to the
    // profile's address, with the fixed subject and body.
    EXPECT_TRUE(sender.TestMapi(errors));
    EXPECT_EQ(errors.GetSize(), 0);
    EXPECT_EQ(folder.read("args"), "-i\n-f\nme@host.example\n--\nme@host.example\n");
    EXPECT_NE(folder.read("message").find("Subject: Test Message"), std::string::npos);
    EXPECT_NE(folder.read("message").find("This is a test message for determining email connectivity."),
              std::string::npos);
}
