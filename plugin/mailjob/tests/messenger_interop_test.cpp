// The mail-client transport's own operations: the message handed to the user's mail program to
// finish (with addresses that look like options refused), the files form, and the mail system
// the diagnostic names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "plugin/mailjob/Messenger.h"
#include "plugin/shell/PathUtils.h"
#include "testsupport/TempFiles.h"

using vorlane::testsupport::readFile;
using vorlane::testsupport::TempDir;

namespace {

// A stand-in mail program that writes its arguments, one a line.
std::string recordingProgram(const TempDir &dir) {
    const std::string script = dir.path() + "/compose";
    // The shell script prints each argument it gets on a line of its own and sends the whole loop
    // into an args file beside it, so an argument holding spaces, such as "part 1.pdf", still
    // takes exactly one line.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir.path()
                          << "/args'\n";
    ::chmod(script.c_str(), 0700);
    return script;
}

} // namespace

TEST(Messenger, DialogFormOpensTheMessageInTheMailProgram) {
    TempDir dir("compose");
    // The compose program is a process-wide setting changed through a static setter, so the
    // previous value is kept here and put back at the end of the test.
    const CStringA kept = CMessenger::GetComposeProgram();
    CMessenger::SetComposeProgram(recordingProgram(dir).c_str());
    const std::string file = dir.path() + "/part 1.pdf";
    std::ofstream(file) << "%PDF-1.4";
    CMessenger messenger;
    messenger.SendFlags = MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_DIALOG;
    messenger.CC = "carl@acme.example";
    CStringArray paths;
    paths.Add(CStringA(PosixPathToWindowsA(file)));
    // This path names no file; the expected arguments below show that it gets no --attach, and the
    // call still succeeds.
    paths.Add(CStringA("\\missing\\file.pdf"));
    EXPECT_TRUE(messenger.SendMailFiles("anna@acme.example;bob@acme.example", CStringW(u"Part 1"),
                                        CStringW(u"See the part."), paths));
    // Order of the arguments: --utf8, then --cc with its value, --subject, --body, one --attach
    // per existing file, and last each To address, split at the semicolon.
    EXPECT_EQ(readFile(dir.path() + "/args"), "--utf8\n--cc\ncarl@acme.example\n--subject\nPart 1\n--body\nSee the "
                                              "part.\n--attach\n" + file + "\nanna@acme.example\nbob@acme.example\n");

    // A recipient from a document that reads as an option never reaches the program.
    ::unlink((dir.path() + "/args").c_str());
    // When a recipient begins with "--", the call returns false with LastError set, and the args
    // file removed just before stays empty, so the program was not run.
    EXPECT_FALSE(messenger.SendMailFiles("--attach=/etc/passwd", CStringW(u"S"), CStringW(u"B"), CStringArray()));
    EXPECT_FALSE(messenger.LastError.IsEmpty());
    EXPECT_TRUE(readFile(dir.path() + "/args").empty());
    CMessenger::SetComposeProgram(kept);
}

TEST(Messenger, DefaultMailClientNamesTheMailSystem) {
    TempDir dir("client");
    const CStringA kept = CMessenger::GetSendmailProgram();
    // sendmail is a symbolic link to a file named mailsystem; the first case shows that the name
    // comes from the link's target while the path stays the link.
    const std::string target = dir.path() + "/mailsystem", link = dir.path() + "/sendmail";
    std::ofstream(target) << "#!/bin/sh\n";
    ::chmod(target.c_str(), 0700);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    struct Case {
        std::string program;
        bool found;
        const char *path, *name;
    } cases[] = {{link, true, link.c_str(), "mailsystem"},
                 {dir.path() + "/none", false, "Cannot access Clients keys", ""}};
    for (const Case &c : cases) {
        CMessenger::SetSendmailProgram(c.program.c_str());
        CStringA path, name;
        EXPECT_EQ(GetDefaultMailClient(path, name), c.found);
        EXPECT_EQ(path, CStringA(c.path));
        EXPECT_EQ(name, CStringA(c.name));
        CMessenger messenger;
        CStringA dll;
        // GetMapiDllPath gives the same yes or no as the mail-client lookup in both cases.
        EXPECT_EQ(messenger.GetMapiDllPath(dll), c.found);
    }
    CMessenger::SetSendmailProgram(kept);
}
