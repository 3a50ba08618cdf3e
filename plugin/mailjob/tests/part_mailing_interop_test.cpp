// The parts a split run writes go to the mail client that the plug-in installs at start: a part
// marked for the mail program opens there for the user to finish, any other is submitted; parts
// without a recipient or not enabled are never sent, and without a mail client nothing is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/SplitCommand.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/mailjob/PartMailing.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "testsupport/Process.h"

using vorlane::testsupport::runCommand;

namespace {

class PartMailing : public MailjobFixture {
protected:
    void SetUp() override {
        MailjobFixture::SetUp();
        m_sendmail = CMessenger::GetSendmailProgram();
        m_compose = CMessenger::GetComposeProgram();
        // Each stand-in writes its arguments, one line per call; the submitted message is kept.
        program("sendmail", "printf '%s\\n' \"$*\" >> '" + folder.posix() + "/sendmail.log'; cat > '" +
                                folder.posix() + "/message.eml'");
        program("compose", "printf '%s\\n' \"$*\" >> '" + folder.posix() + "/compose.log'");
        CMessenger::SetSendmailProgram((folder.posix() + "/sendmail").c_str());
        CMessenger::SetComposeProgram((folder.posix() + "/compose").c_str());
        InstallPartMailer();
    }
    void TearDown() override {
        SetDefaultPartMailer(nullptr, nullptr);
        CMessenger::SetSendmailProgram(m_sendmail);
        CMessenger::SetComposeProgram(m_compose);
        MailjobFixture::TearDown();
    }
    void program(const std::string &name, const std::string &body) {
        const std::string path = folder.posix() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
    }
    static CGroupOfPageRanges group(int start, std::vector<std::pair<const char *, const char *>> properties) {
        CGroupOfPageRanges g;
        CRangeOfPages r;
        r.StartPage = start;
        r.NumPages = 1;
        r.Options = 3;
        r.UpdateActualPages();
        g.AddRange(r);
        for (const auto &[key, value] : properties)
            g.SetProperty(key, value);
        return g;
    }
    // Splits a four-page input into one part per group; true when the run succeeded.
    bool split(CSplitCommand &run) {
        TestPdf pdf;
        pdf.pages.resize(4);
        folder.write("input.pdf", pdf.bytes());
        CAcrobatDoc doc;
        if (!doc.Open(folder.win() + u"input.pdf"))
            return false;
        run.m_filenameSettings.OutPutFolder = folder.win() + u"parts\\";
        return run.Run(doc);
    }
    std::string log(const char *name) const { return folder.read(name); }

    CStringA m_sendmail, m_compose;
};

} // namespace

TEST_F(PartMailing, PartsGoToTheMailClientAsMarked) {
    CSplitCommand run;
    run.m_outputDocuments.Add(group(0, {{"email:enable", "yes"},
                                        {"email:to", " ann@example.com;bob@example.com "},
                                        {"email:cc", "cat@example.com"},
                                        {"email:bcc", "dan@example.com"},
                                        {"email:subject", "Your statement"}}));
    run.m_outputDocuments.Add(group(1, {{"email:enable", "YES"}, {"email:gui", "yes"}, {"email:to", "eve@example.com"},
                                        {"email:cc", "fay@example.com"}, {"email:body", "Finish me."}}));
    run.m_outputDocuments.Add(group(2, {{"email:enable", "yes"}})); // no recipient
    run.m_outputDocuments.Add(group(3, {{"email:to", "gus@example.com"}})); // not enabled
    ASSERT_TRUE(split(run));
    const std::string first = WindowsPathToPosix(run.m_outputDocuments[0].Filename);
    const std::string second = WindowsPathToPosix(run.m_outputDocuments[1].Filename);

    // Submitted: every recipient on the envelope, the blind copy only there.
    EXPECT_EQ(log("sendmail.log"), "-i -- ann@example.com bob@example.com cat@example.com dan@example.com\n");
    const auto parsed = runCommand(
        "/usr/bin/python3 -c \"import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "print(m['To']);print(m['Cc']);print(m['Bcc']);print(m['Subject'])\n"
        "for p in m.walk():\n"
        "  if p.get_filename(): print(p.get_filename(), len(p.get_payload(decode=True)) > 0)\n"
        "  elif p.get_content_type()=='text/plain': print(p.get_payload(decode=True).decode().strip())\n"
        "\" '" + folder.posix() + "/message.eml'");
    ASSERT_EQ(parsed.exit, 0);
    const std::string name = first.substr(first.rfind('/') + 1);
    EXPECT_EQ(parsed.out, "ann@example.com, bob@example.com\ncat@example.com\nNone\nYour statement\n"
                          "Please find attached document.\n" + name + " True\n");

    // Handed to the mail program: the default subject, the part's body and copy recipients.
    EXPECT_EQ(log("compose.log"), "--utf8 --cc fay@example.com --subject Attached Files --body Finish me. --attach " +
                                      second + " eve@example.com\n");
}

TEST_F(PartMailing, WithoutAMailClientNothingIsSentAndTheRunSucceeds) {
    CMessenger::SetSendmailProgram((folder.posix() + "/no-such-program").c_str());
    CSplitCommand run;
    run.m_outputDocuments.Add(group(0, {{"email:enable", "yes"}, {"email:to", "ann@example.com"}}));
    run.m_outputDocuments.Add(group(1, {{"email:enable", "yes"}, {"email:gui", "yes"}, {"email:to", "bob@example.com"}}));
    ASSERT_TRUE(split(run));
    EXPECT_TRUE(PathExistsW(run.m_outputDocuments[1].Filename));
    EXPECT_EQ(log("sendmail.log"), "");
    EXPECT_EQ(log("compose.log"), "");

    // A run made before the mailer was installed, or after it was taken away, sends nothing.
    CMessenger::SetSendmailProgram((folder.posix() + "/sendmail").c_str());
    SetDefaultPartMailer(nullptr, nullptr);
    CSplitCommand bare;
    bare.m_outputDocuments.Add(group(0, {{"email:enable", "yes"}, {"email:to", "ann@example.com"}}));
    ASSERT_TRUE(split(bare));
    EXPECT_EQ(log("sendmail.log"), "");
}
