// The host program's batch command end to end: PDFs made with reportlab, the settings file in a
// temporary configuration folder, python3-aiosmtpd on 127.0.0.1 receiving what is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;
using vorlane::mailtest::AiosmtpdServer;

namespace {

class BatchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Debian's python3, where python3-reportlab is installed, whatever python3 is on the PATH.
        std::ofstream(dir.path() + "/make.py") << ("import sys\nfrom reportlab.pdfgen import canvas\n"
                                    "for name, to in (('INV-1', 'anna@acme.example'), ('INV-2', 'bob@acme.example')):\n"
                                    "    c = canvas.Canvas(sys.argv[1] + '/' + name + '.pdf')\n"
                                    "    c.drawString(72, 760, 'mailto:' + to)\n"
                                    "    c.save()\n");
        // The script is given the temporary folder, and its standard error is merged into the
        // output so that a reportlab failure shows in the assertion message.
        const auto made = runCommand("/usr/bin/python3 '" + dir.path() + "/make.py' '" + dir.path() + "' 2>&1");
        ASSERT_EQ(made.exit, 0) << made.out;
    }
    // The settings file is rewritten on each call before the binary runs. "extra" is inserted
    // inside the "Batch" configuration cabinet just before it closes, e.g. a "Security" cabinet.
    CommandResult run(int port, const std::string &extra = "") {
        const std::string settings = dir.path() + "/config/Tolvane/Dispatchery";
        runCommand("mkdir -p '" + settings + "'");
        std::ofstream(settings + "/Dispatchery.cfs")
            << "# Dispatchery cabinet\n\"DefaultConfiguration\" text \"Batch\"\n\"Settings\" cabinet {\n"
               "    \"NumItems\" int 1\n    \"0\" cabinet {\n        \"Name\" text \"Batch\"\n"
               "        \"EmailServerType\" int 0\n        \"EmailSubjectW\" text \"Your invoice\"\n"
               "        \"EmailServer\" cabinet {\n            \"Host\" text \"127.0.0.1\"\n"
               "            \"Port\" int "
            << port << "\n            \"EmailAddress\" text \"billing@vendor.example\"\n        }\n"
            << extra << "    }\n}\n";
        // XDG_CONFIG_HOME points the binary at the temporary settings. Both documents go on one
        // command line, and standard error is merged so the summary and the reasons are both in
        // "out".
        return runCommand("XDG_CONFIG_HOME='" + dir.path() + "/config' '" VO_BINARY_DIR
                          "/bin/dispatchery' TLVN_DispatcheryBatchCommand '" + dir.path() + "/INV-1.pdf' '" +
                          dir.path() + "/INV-2.pdf' 2>&1");
    }
    TempDir dir{"batch"};
};

TEST_F(BatchCommand, EveryDocumentArrivesWithItsRecipientSubjectAndAttachment) {
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    const auto result = run(server.port());
    EXPECT_EQ(result.exit, 0) << result.out;
    // The summary line counts the documents fully sent, sent in part and not sent.
    EXPECT_NE(result.out.find("Summary: 2 document(s): 2 sent, 0 sent in part, 0 not sent"), std::string::npos)
        << result.out;
    for (int n : {1, 2}) {
        const std::string message = server.message(n);
        EXPECT_NE(message.find("Subject: Your invoice"), std::string::npos) << message;
        // The attachment name in the form strict readers take (no blank before the "=").
        EXPECT_NE(message.find("filename=\"INV-" + std::to_string(n) + ".pdf\""), std::string::npos) << message;
    }
    // Envelopes arrive in document order: INV-1's goes to anna and INV-2's to bob, each from its
    // own mailto line.
    EXPECT_NE(server.envelope(1).find("anna@acme.example"), std::string::npos);
    EXPECT_NE(server.envelope(2).find("bob@acme.example"), std::string::npos);
}

TEST_F(BatchCommand, ServerThatIsDownFailsEveryDocumentWithTheReason) {
    int port = 0;
    {
        // Leaving the scope stops the server, so nothing listens on that port when the documents
        // are sent.
        AiosmtpdServer server(false); // a port that was free and is closed again
        ASSERT_TRUE(server.ready());
        port = server.port();
    }
    const auto result = run(port);
    // Exit status 1 here, where nothing was sent, against 0 when every document was.
    EXPECT_EQ(result.exit, 1) << result.out;
    EXPECT_NE(result.out.find("Summary: 2 document(s): 0 sent, 0 sent in part, 2 not sent"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("INV-1.pdf: not sent: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("INV-2.pdf: not sent: "), std::string::npos) << result.out;
    // The reason names the host and port tried and why the connection failed.
    EXPECT_NE(result.out.find("Cannot connect to the SMTP server 127.0.0.1:" + std::to_string(port) +
                              ": the server refused the connection"),
              std::string::npos)
        << result.out;
}

TEST_F(BatchCommand, DocumentThatShouldBeSecuredLeavesOnlyProtected) {
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    // Password protection with a password, placed inside the "Batch" configuration through
    // "extra".
    const auto result = run(server.port(), "        \"Security\" cabinet {\n            \"PasswordProtect\" bool true\n"
                                           "            \"Password\" text \"s3cret\"\n        }\n");
    EXPECT_EQ(result.exit, 0) << result.out;
    EXPECT_NE(result.out.find("Summary: 2 document(s): 2 sent, 0 sent in part, 0 not sent"), std::string::npos)
        << result.out;
    for (int n : {1, 2}) {
        const std::string message = server.message(n);
        // The attachment is a secured copy: the PDF carries an encryption dictionary.
        EXPECT_NE(message.find("filename=\"INV-" + std::to_string(n) + ".pdf\""), std::string::npos) << message;
        // Python's email module takes the message on standard input, finds the first part with a
        // file name, decodes its transfer encoding and looks for "/Encrypt" in the bytes.
        const auto decoded = runCommand("/usr/bin/python3 -c \"import email,sys; m=email.message_from_bytes(sys.stdin.buffer.read()); "
                                        "print(b'/Encrypt' in [p for p in m.walk() if p.get_filename()][0].get_payload(decode=True))\"",
                                        message);
        EXPECT_EQ(decoded.out, "True\n") << message;
    }
}

} // namespace
