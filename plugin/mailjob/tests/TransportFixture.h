// A job's settings folder, one document to send and an activity log, for the transport tests;
// with msmtp standing in as the system's sendmail, pointed at a test server.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/shell/ActivityLog.h"

class TransportFixture : public MailjobFixture {
protected:
    void SetUp() override {
        MailjobFixture::SetUp();
        // The sendmail program in effect before the test is kept so TearDown can put it back.
        // sendmailTo and sendmailRefusing replace it with a script in the test folder, and without
        // the restore a later test would still run that script.
        keptSendmail = CMessenger::GetSendmailProgram();
        document = folder.posix() + "/invoice-1001.pdf";
        // The document only has to exist with a PDF header. record() attaches it by its Windows
        // path under the title Invoice-1001.pdf.
        std::ofstream(document) << "%PDF-1.4\n% invoice 1001\n";
        ASSERT_TRUE(LogOpen(folder.winA() + "DispatcheryLog.txt", false));
    }
    void TearDown() override {
        // Teardown runs in the reverse of SetUp's order: the log is closed first, then the
        // sendmail is restored, then the base fixture tears down.
        LogClose(nullptr);
        CMessenger::SetSendmailProgram(keptSendmail);
        MailjobFixture::TearDown();
    }
    std::string log() const {
        // Flushed first so that lines still buffered are in the file before it is read back.
        LogFlush();
        return folder.read("DispatcheryLog.txt");
    }
    std::string settingsFolder() const { return folder.posix() + "/Tolvane/Dispatchery"; }
    CEmailDescription record() const {
        CEmailDescription r;
        AddAddressKey(r.To, "anna@acme.example");
        AddAddressKey(r.To, "bob@acme.example");
        AddAddressKey(r.CC, "ledger@acme.example");
        // The subject carries a euro sign, and the body carries a line break, HTML-like markup and
        // an ampersand, so what is sent shows how each transport encodes and escapes them.
        r.Subject = u"Invoice 1001 \u20ac 250.00";
        r.Body = u"Dear customer,\nplease pay <b>250.00</b> & thanks.";
        r.File = CFileAttachment(PosixPathToWindowsW(document), u"Invoice-1001.pdf");
        return r;
    }
    void account(CMailDocumentCommand &config) {
        config.EmailServer.EmailAddress = u"billing@vendor.example";
        config.EmailServer.Name = u"Vendor Billing";
        config.RequestReadReceipt = 0;
    }
    // msmtp in its sendmail role, sending to the test server and nowhere else.
    void sendmailTo(int port) {
        const std::string path = folder.posix() + "/sendmail";
        std::ofstream(path) << "#!/bin/sh\nexec /usr/bin/msmtp --host=127.0.0.1 --port=" << port
                            << " --auth=off --tls=off \"$@\"\n";
        ::chmod(path.c_str(), 0700);
        CMessenger::SetSendmailProgram(path.c_str());
    }
    // A sendmail that refuses everything with a reason.
    void sendmailRefusing() {
        const std::string path = folder.posix() + "/sendmail";
        // The script reads and discards the whole message on standard input before writing its
        // reason to standard error and exiting with status 75, so the message can be written in
        // full before the refusal.
        std::ofstream(path) << "#!/bin/sh\ncat >/dev/null\necho 'sendmail: 550 mailbox unavailable' >&2\nexit 75\n";
        ::chmod(path.c_str(), 0700);
        CMessenger::SetSendmailProgram(path.c_str());
    }
    static std::vector<std::string> files(const std::string &path) {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload makes a missing or unreadable folder give an empty list instead
        // of throwing.
        for (const auto &e : std::filesystem::directory_iterator(path, ec))
            names.push_back(e.path().filename().string());
        return names;
    }
    static std::string text(const CStringArrayW &report) {
        std::string all;
        // Each line is converted to narrow text and ended with a newline, so a report of "a" and
        // "b" becomes "a\nb\n".
        for (int i = 0; i < report.GetSize(); ++i)
            all += CStringA(report[i]).GetString() + std::string("\n");
        return all;
    }
    static bool haveMsmtp() { return ::access("/usr/bin/msmtp", X_OK) == 0; }

    std::string document;
    CStringA keptSendmail;
};
