// The script transport: the XML file as xmllint and python3 read it, the shipped script sending
// through msmtp to python3-aiosmtpd on 127.0.0.1, and every way a script can fail showing up as a
// failure with its reason.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "plugin/mailjob/OutlookTransport.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/tests/TransportFixture.h"
#include "testsupport/Process.h"

using vorlane::testsupport::runCommand;

namespace {

// The interpreter and the time limit of the transport script are global settings that the tests
// change, so SetUp keeps them and TearDown restores them before the base fixture's own teardown.
class OutlookTransport : public TransportFixture {
protected:
    void SetUp() override {
        TransportFixture::SetUp();
        keptInterpreter = GetTransportScriptInterpreter();
        keptLimit = GetTransportScriptTimeLimit();
    }
    void TearDown() override {
        SetTransportScriptInterpreter(keptInterpreter);
        SetTransportScriptTimeLimit(keptLimit);
        TransportFixture::TearDown();
    }
    // The plug-in with the script that ships beside it in the build.
    void shippedScript() {
        // Pointing the plug-in file at the build's bin folder makes the transport find the
        // sendxml.py that is built there, and the test folder serves as the settings base; python3
        // then runs the script.
        theApp.SetPaths(PosixPathToWindowsA(std::string(VO_BINARY_DIR) + "/bin/Dispatchery.api"),
                        PosixPathToWindowsA(folder.posix()));
        SetTransportScriptInterpreter("/usr/bin/python3");
    }
    // A plug-in folder of the test's own whose script is a shell script.
    void fakeScript(const std::string &body) {
        ::mkdir((folder.posix() + "/plugin").c_str(), 0700);
        // The script is written beside the plug-in file that SetPaths names, which is where the
        // transport looks for sendxml.py; /bin/sh as the interpreter lets a short shell body act
        // as the script.
        folder.write("plugin/sendxml.py", body);
        theApp.SetPaths(PosixPathToWindowsA(folder.posix() + "/plugin/Dispatchery.api"),
                        PosixPathToWindowsA(folder.posix()));
        SetTransportScriptInterpreter("/bin/sh");
    }
    // Collects the names in the settings folder that contain ".xml". Tests expect the transport to
    // remove the XML file it wrote once the script has run, whatever the outcome.
    std::vector<std::string> xmlFilesLeft() const {
        std::vector<std::string> left;
        for (const std::string &name : files(settingsFolder()))
            if (name.find(".xml") != std::string::npos)
                left.push_back(name);
        return left;
    }

    CStringA keptInterpreter;
    uint32_t keptLimit = 0;
};

} // namespace

TEST_F(OutlookTransport, ShippedScriptDeliversThroughSendmail) {
    if (!haveMsmtp())
        GTEST_SKIP() << "msmtp is not installed";
    vorlane::mailtest::AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    sendmailTo(server.port());
    shippedScript();
    CMailDocumentCommand config;
    account(config);
    config.EmailServer.EmailAddressOnBehalf = u"\"Billing & Co\" <billing@vendor.example>";
    // A configured priority of 3 is written as "2" in the XML file, and the shipped script turns
    // that into the X-Priority of 1 that is expected below.
    config.EmailServer.Priority = 3;
    // Format 1 gives an HTML body, which the check below reports as text/html.
    config.EmailFormat = 1;
    config.RequestReadReceipt = 1;
    const std::string picture = folder.posix() + "/stamp.png";
    folder.write("stamp.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\0", 12));
    CEmailDescription r = record();
    r.To.RemoveAll();
    AddAddressKey(r.To, "\"O'Brien, Pat\" <pat@acme.example>");
    AddAddressKey(r.To, "anna@acme.example");
    AddAddressKey(r.BCC, "audit@vendor.example");
    r.Attachments.Add(CFileAttachment(PosixPathToWindowsW(picture), CStringW()));
    CStringArrayW report;
    ASSERT_TRUE(SendViaOutlook(config, r, report)) << text(report);
    EXPECT_EQ(report.GetSize(), 0);
    EXPECT_EQ(server.envelope(1), "billing@vendor.example\npat@acme.example\nanna@acme.example\nledger@acme.example\n"
                                  "audit@vendor.example\n");
    // The check parses the received message with Python's default email policy and prints the
    // total number of parse defects, then the headers, the body type, and each attachment's type
    // and name. A Bcc of None shows that the blind copy went only into the envelope.
    const std::string check = R"PY(
import sys, email.policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print(sum(len(p.defects) for p in m.walk()))
for h in ('From', 'To', 'Cc', 'Bcc', 'Subject', 'X-Priority', 'Disposition-Notification-To'):
    print(h, m[h])
print(m.get_body().get_content_type())
for a in m.iter_attachments():
    print(a.get_content_type(), a.get_filename())
)PY";
    vorlane::testsupport::TempFile eml("received.eml");
    vorlane::testsupport::writeFile(eml.path(), server.message(1));
    const vorlane::testsupport::CommandResult parsed = vorlane::testsupport::runPython(check, "", "'" + eml.path() + "'");
    ASSERT_EQ(parsed.exit, 0);
    // The display name holding a comma keeps its quotes in To, while the From name "Billing & Co"
    // comes back without them.
    EXPECT_EQ(parsed.out, "0\n"
                          "From Billing & Co <billing@vendor.example>\n"
                          "To \"O'Brien, Pat\" <pat@acme.example>, anna@acme.example\n"
                          "Cc ledger@acme.example\n"
                          "Bcc None\n"
                          "Subject Invoice 1001 \u20ac 250.00\n"
                          "X-Priority 1\n"
                          "Disposition-Notification-To billing@vendor.example\n"
                          "text/html\n"
                          "application/pdf invoice-1001.pdf\n"
                          "image/png stamp.png\n");
    EXPECT_NE(log().find("File " + document + " has been emailed TO: "), std::string::npos);
    EXPECT_NE(log().find("Attachment " + picture + " has been emailed"), std::string::npos);
    EXPECT_TRUE(xmlFilesLeft().empty());
    // On success the transport also writes a "Sent to" line into DispatcheryOutlookLog.txt under
    // Tolvane/Dispatchery in the settings folder.
    EXPECT_NE(folder.read("Tolvane/Dispatchery/DispatcheryOutlookLog.txt").find("Sent to "), std::string::npos);
}

TEST_F(OutlookTransport, XmlFileIsWellFormedWhateverTheValuesHold) {
    // The transport passes the XML file's path as the script's second argument; copying it beside
    // the script keeps it readable after the transport has removed its own file.
    fakeScript("cp \"$2\" \"$(dirname \"$0\")/seen.xml\"\n");
    CMailDocumentCommand config;
    account(config);
    config.EmailServer.EmailAddressOnBehalf = u"\"Billing\" <billing@vendor.example>";
    CEmailDescription r = record();
    r.To.RemoveAll();
    AddAddressKey(r.To, "\"O'Brien\" <ob@acme.example>");
    // The quote in this key would end the mailto attribute early if it were written unescaped; the
    // parse below shows that it stays inside the value and that no extra attribute appears.
    AddAddressKey(r.To, "x@acme.example\" evil=\"1");
    AddAddressKey(r.CC, "<a&b@acme.example>");
    r.Subject = u"5 < 6 & \"quoted\" \u2014 \u00fcber";
    CStringArrayW report;
    ASSERT_TRUE(SendViaOutlook(config, r, report)) << text(report);
    const std::string seen = folder.read("plugin/seen.xml");
    ASSERT_GT(seen.size(), 3u);
    // The file starts with the UTF-8 byte order mark and has no carriage returns anywhere.
    EXPECT_EQ(seen.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(seen.find('\r'), std::string::npos);
    EXPECT_EQ(runCommand("xmllint --noout '" + folder.posix() + "/plugin/seen.xml' 2>&1").exit, 0);
    const vorlane::testsupport::CommandResult read = vorlane::testsupport::runPython(R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
e = root.find('Email')
print(root.tag, len(root), sorted(e.attrib))
for k in ('mailto', 'mailcc', 'mailbcc', 'from', 'subject', 'receipt', 'priority'):
    print(k, e.attrib[k])
)PY", "", "'" + folder.posix() + "/plugin/seen.xml'");
    ASSERT_EQ(read.exit, 0);
    // The element carries exactly these nine attributes, shown sorted. mailbcc is present but
    // empty, and the em dash in the subject comes back as a plain hyphen while the u with umlaut
    // is kept.
    EXPECT_EQ(read.out, "Emails 1 ['body', 'files', 'from', 'mailbcc', 'mailcc', 'mailto', 'priority', 'receipt', "
                        "'subject']\n"
                        "mailto \"O'Brien\" <ob@acme.example>;x@acme.example\" evil=\"1\n"
                        "mailcc <a&b@acme.example>;ledger@acme.example\n"
                        "mailbcc \n"
                        "from \"Billing\" <billing@vendor.example>\n"
                        "subject 5 < 6 & \"quoted\" - \u00fcber\n"
                        "receipt no\n"
                        "priority 1\n");
    EXPECT_TRUE(xmlFilesLeft().empty());
    // A sender found in a document is for SMTP only: the "from" stays the configured one.
    CEmailDescription own = record();
    // A Sender on the record does not change the from attribute, and the run leaves the configured
    // address on behalf unchanged.
    own.Sender = "sales@vendor.example";
    ASSERT_TRUE(SendViaOutlook(config, own, report)) << text(report);
    // In the raw file, the quotes and angle brackets of the configured sender appear as entities.
    EXPECT_NE(folder.read("plugin/seen.xml").find("\nfrom = \"&quot;Billing&quot; &lt;billing@vendor.example&gt;\"\n"),
              std::string::npos)
        << folder.read("plugin/seen.xml");
    EXPECT_EQ(folder.read("plugin/seen.xml").find("sales@vendor.example"), std::string::npos);
    EXPECT_EQ(config.EmailServer.EmailAddressOnBehalf, CStringW(u"\"Billing\" <billing@vendor.example>"));
}

TEST_F(OutlookTransport, ScriptOutcomeComesFromItsExitStatusAndStandardError) {
    // Expected outcomes: text on standard error becomes the report when the exit is non-zero; a
    // silent exit 3 gets a generic text; kill -TERM on itself shows up as status 143, which is 128
    // plus the signal number 15; with exit 0, words on either channel do not matter.
    struct Case {
        const char *script;
        bool sent;
        const char *report;
    } cases[] = {
        {"echo 'ERROR: mailbox unavailable' >&2\nexit 1\n", false, "ERROR: mailbox unavailable\n"},
        {"exit 3\n", false, "ERROR: the transport script failed (exit status 3).\n"},
        {"kill -TERM $$\n", false, "ERROR: the transport script failed (exit status 143).\n"},
        // Only the exit status decides: words on the output channels are not read as failures.
        {"echo 'ERROR: not a failure'\necho 'warning: slow' >&2\nexit 0\n", true, ""},
    };
    for (const Case &c : cases) {
        fakeScript(c.script);
        CMailDocumentCommand config;
        account(config);
        CEmailDescription r = record();
        CStringArrayW report;
        EXPECT_EQ(SendViaOutlook(config, r, report), c.sent) << c.script;
        EXPECT_EQ(text(report), c.report) << c.script;
        EXPECT_TRUE(xmlFilesLeft().empty()) << c.script;
    }
    // find and rfind agree only when "has been emailed" appears at most once, so none of the
    // failed cases logged a success.
    EXPECT_EQ(log().find("has been emailed"), log().rfind("has been emailed")); // the one success only
}

TEST_F(OutlookTransport, ScriptThatRunsOutOfTimeIsStoppedAndFails) {
    // The script writes its pid and then exec replaces the shell with sleep under the same pid, so
    // the pid file names the process the transport has to stop.
    fakeScript("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n");
    // A 300 ms limit, which the report text repeats.
    SetTransportScriptTimeLimit(300);
    CMailDocumentCommand config;
    account(config);
    CEmailDescription r = record();
    CStringArrayW report;
    EXPECT_FALSE(SendViaOutlook(config, r, report));
    ASSERT_EQ(report.GetSize(), 1);
    EXPECT_EQ(text(report), "The transport script did not finish within 300 ms and was stopped; the e-mail may not "
                            "have been sent.\n");
    const pid_t pid = std::stoi(folder.read("plugin/pid"));
    // Signal 0 only checks whether the pid exists; -1 with ESRCH means the process is gone.
    EXPECT_EQ(::kill(pid, 0), -1); // gone, not left to send later
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(xmlFilesLeft().empty());
    EXPECT_EQ(log().find("has been emailed"), std::string::npos);
}

TEST_F(OutlookTransport, MissingScriptInterpreterOrRecipientsAreReported) {
    CMailDocumentCommand config;
    account(config);
    {
        fakeScript("exit 0\n");
        // With an interpreter path that does not exist, the report starts with the "could not be
        // started" text, and the XML file is still removed.
        SetTransportScriptInterpreter((folder.posix() + "/no-such-python").c_str());
        CEmailDescription r = record();
        CStringArrayW report;
        EXPECT_FALSE(SendViaOutlook(config, r, report));
        EXPECT_EQ(text(report).find("The transport script could not be started ("), 0u) << text(report);
        EXPECT_TRUE(xmlFilesLeft().empty());
    }
    {
        // No sendxml.py lies beside this plug-in path; the report names the expected script path
        // in Windows form.
        theApp.SetPaths(PosixPathToWindowsA(folder.posix() + "/elsewhere/Dispatchery.api"),
                        PosixPathToWindowsA(folder.posix()));
        CEmailDescription r = record();
        CStringArrayW report;
        EXPECT_FALSE(SendViaOutlook(config, r, report));
        EXPECT_EQ(text(report), "Script file does not exist: " +
                                    PosixPathToWindowsA(folder.posix() + "/elsewhere/sendxml.py") + "\n");
    }
    {
        CEmailDescription r = record();
        // A record without To addresses is refused with the "mail-to" text at the start of the
        // report.
        r.To.RemoveAll();
        CStringArrayW report;
        EXPECT_FALSE(SendViaOutlook(config, r, report));
        // The run writes its report texts to the log, once.
        EXPECT_EQ(text(report).find("No valid \"mail-to\" email address found."), 0u);
    }
}

TEST_F(OutlookTransport, XmlFileLeftByAnEarlierRunIsKeptAndANewNameUsed) {
    // The script writes the base name of the XML file it was given.
    fakeScript("basename \"$2\" > \"$(dirname \"$0\")/name\"\n");
    ::mkdir((folder.posix() + "/Tolvane").c_str(), 0700);
    ::mkdir(settingsFolder().c_str(), 0700);
    // An Email.xml already in the settings folder makes the transport use Email_1.xml instead and
    // leave the earlier file and its contents as they are.
    folder.write("Tolvane/Dispatchery/Email.xml", "earlier");
    CMailDocumentCommand config;
    account(config);
    CEmailDescription r = record();
    CStringArrayW report;
    ASSERT_TRUE(SendViaOutlook(config, r, report)) << text(report);
    EXPECT_EQ(folder.read("plugin/name"), "Email_1.xml\n");
    EXPECT_EQ(xmlFilesLeft(), std::vector<std::string>{"Email.xml"});
    EXPECT_EQ(folder.read("Tolvane/Dispatchery/Email.xml"), "earlier");
}

TEST_F(OutlookTransport, ShippedScriptRefusesWhatItCannotSendWithTheReason) {
    // Here the shipped script runs directly under python3, without the transport, so that its own
    // refusals can be checked.
    const std::string script = std::string(VO_BINARY_DIR) + "/bin/sendxml.py";
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Emails>\n<Email mailto=\"";
    // An empty xml means the script runs with no arguments and exits 2; every other refusal exits
    // 1. The second XML never closes Emails, and the from value's encoded line break would add a
    // header line, so it is refused as not a valid address.
    struct Case {
        std::string xml; // empty: no arguments at all
        int exit;
        std::string error;
    } cases[] = {
        {"", 2, "ERROR: no XML file given (-xmlfile)\n"},
        {head + "a@acme.example\" subject=\"x\" body=\"y\"\n/>", 1, "ERROR: cannot read the XML file "},
        {"<Emails/>", 1, "ERROR: the XML file holds no e-mail\n"},
        {head + "Anna Doe\" body=\"y\"/>\n</Emails>", 1,
         "ERROR: e-mail to Anna Doe: not a valid e-mail address: Anna Doe\n"},
        {head + "\" body=\"y\"/>\n</Emails>", 1, "ERROR: e-mail to : the e-mail has no recipient\n"},
        {head + "a@acme.example\" body=\"y\" files=\"" + folder.posix() + "/gone.pdf\"/>\n</Emails>", 1,
         "ERROR: e-mail to a@acme.example: cannot read the attachment " + folder.posix() + "/gone.pdf"},
        {head + "a@acme.example\" from=\"x@acme.example&#10;Bcc: y@evil.example\" body=\"y\"/>\n</Emails>", 1,
         "ERROR: e-mail to a@acme.example: not a valid e-mail address: x@acme.example\nBcc: y@evil.example\n"},
        {head + "a@acme.example\" body=\"y\"/>\n</Emails>", 0, ""},
    };
    for (const Case &c : cases) {
        folder.write("in.xml", c.xml);
        const std::string args = c.xml.empty() ? std::string()
                                               : " -xmlfile '" + folder.posix() + "/in.xml' -logfile '" +
                                                     folder.posix() + "/script.log' -sendmail /bin/true";
        // "2>&1 >/dev/null" sends standard error to the captured pipe before standard output is
        // dropped, so r.out holds only the error channel.
        const auto r = runCommand("/usr/bin/python3 '" + script + "'" + args + " 2>&1 >/dev/null");
        EXPECT_EQ(r.exit, c.exit) << c.xml << r.out;
        // Only the start is compared, because the messages for a file that cannot be read go on
        // past the text given.
        EXPECT_EQ(r.out.substr(0, c.error.size()), c.error) << c.xml;
        EXPECT_EQ(r.out.empty(), c.error.empty()) << r.out;
    }
    // The attachment refusal is written to the -logfile as well.
    EXPECT_NE(folder.read("script.log").find("ERROR: e-mail to a@acme.example: cannot read the attachment"),
              std::string::npos);
}
