// The host program's batch command with the Extended MAPI and the script transport chosen: each
// document goes to its transport, and a transport's failure reaches the terminal summary with
// its reason. The system's sendmail is absent here, so nothing can leave the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Each test writes its own settings file under the temporary folder and runs the host binary with
// XDG_CONFIG_HOME pointed there, so the user's own configuration is neither read nor changed.
class BatchTransports : public ::testing::Test {
protected:
    // The test is skipped when /usr/sbin/sendmail exists, because either transport would then hand
    // the message to a real submission program. Otherwise it makes a one-page PDF whose text holds
    // a mailto address for the batch command to find.
    void SetUp() override {
        if (::access("/usr/sbin/sendmail", F_OK) == 0)
            GTEST_SKIP() << "a real sendmail is installed: the test would send e-mail";
        const auto made = runCommand("/usr/bin/python3 -c \"from reportlab.pdfgen import canvas; "
                                     "c = canvas.Canvas('" + dir.path() + "/INV-7.pdf'); "
                                     "c.drawString(72, 760, 'mailto:anna@acme.example'); c.save()\" 2>&1");
        // Output goes through 2>&1 so that a missing reportlab module or a failed write shows up
        // in the failure message.
        ASSERT_EQ(made.exit, 0) << made.out;
    }
    CommandResult run(int transport) {
        std::string settings = R"(# Dispatchery cabinet
"DefaultConfiguration" text "Batch"
"Settings" cabinet {
    "NumItems" int 1
    "0" cabinet {
        "Name" text "Batch"
        "EmailServerType" int TRANSPORT
        "EmailSubjectW" text "Your invoice"
        "EmailServer" cabinet {
            "EmailAddress" text "billing@vendor.example"
        }
    }
}
)";
        // TRANSPORT has nine characters and appears once in the text, so run(2) turns that line
        // into "EmailServerType" int 2.
        settings.replace(settings.find("TRANSPORT"), 9, std::to_string(transport));
        runCommand("mkdir -p '" + dir.path() + "/config/Tolvane/Dispatchery'");
        writeFile(dir.path() + "/config/Tolvane/Dispatchery/Dispatchery.cfs", settings);
        return runCommand("XDG_CONFIG_HOME='" + dir.path() + "/config' '" VO_BINARY_DIR
                          "/bin/dispatchery' TLVN_DispatcheryBatchCommand '" + dir.path() + "/INV-7.pdf' 2>&1");
    }
    TempDir dir{"batchtransports"};
};

} // namespace

TEST_F(BatchTransports, ExtendedMapiKeepsTheUndeliveredMessageInTheOutbox) {
    // The sent message cannot be submitted. Exit status 1 and the summary both count the one
    // document as not sent, and exactly one file waits in the Outbox's new folder of the
    // MessageStore.
    const auto result = run(2);
    EXPECT_EQ(result.exit, 1) << result.out;
    EXPECT_NE(result.out.find("Summary: 1 document(s): 0 sent, 0 sent in part, 1 not sent"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("No mail submission program (/usr/sbin/sendmail)."), std::string::npos) << result.out;
    const auto queued = runCommand("ls '" + dir.path() + "/config/Tolvane/Dispatchery/MessageStore/.Outbox/new' | wc -l");
    EXPECT_EQ(queued.out, "1\n");
}

TEST_F(BatchTransports, ScriptTransportFailureReachesTheSummary) {
    // This transport reports the missing program as an ERROR line that names the recipient read
    // from the PDF.
    const auto result = run(3);
    EXPECT_EQ(result.exit, 1) << result.out;
    EXPECT_NE(result.out.find("Summary: 1 document(s): 0 sent, 0 sent in part, 1 not sent"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ERROR: e-mail to anna@acme.example: the mail submission program /usr/sbin/sendmail is "
                              "missing"),
              std::string::npos)
        << result.out;
}
