// The host program with the plug-in's shared object: its forms, the commands the plug-in
// registers, and clear errors with exit codes for what it cannot do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// The program beside this test's build folder: <build>/bin/dispatchery.
std::string program() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? size_t(n) : 0);
    for (int i = 0; i < 3; ++i)
        self = self.substr(0, self.find_last_of('/'));
    return self + "/bin/dispatchery";
}

// Settings and the activity log go to a folder of the test's own, removed at exit.
struct ConfigFolder {
    std::string path = uniqueTempPath("config");
    ConfigFolder() { runCommand("mkdir -p '" + path + "'"); }
    ~ConfigFolder() { runCommand("rm -rf '" + path + "'"); }
};

const std::string &configFolder() {
    static ConfigFolder folder;
    return folder.path;
}

CommandResult run(const std::string &arguments) {
    // Without a display: the menu commands must not open windows on the tester's desktop.
    return runCommand("env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME='" + configFolder() + "' '" + program() + "' " +
                      arguments + " 2>&1");
}

} // namespace

TEST(HostProgram, HelpVersionAndListing) {
    ASSERT_EQ(::access(program().c_str(), X_OK), 0) << program();
    for (const char *form : {"--help", "-h"}) {
        CommandResult help = run(form);
        EXPECT_EQ(help.exit, 0) << form;
        EXPECT_NE(help.out.find("dispatchery COMMAND [FILE.pdf...]"), std::string::npos) << form;
        EXPECT_NE(help.out.find("run the main command"), std::string::npos) << form;
    }
    CommandResult version = run("--version");
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out.rfind("dispatchery ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;

    const std::string logPath = configFolder() + "/Tolvane/Dispatchery/DispatcheryLog.txt";
    ::unlink(logPath.c_str());
    CommandResult list = run("--list");
    EXPECT_EQ(list.exit, 0);
    for (const char *name : {"TLVN:Dispatchery ", "TLVN:DispatcheryHelp", "TLVN:DispatcheryGuide", "TLVN:AboutDispatchery",
                             "TLVN_DispatcheryBatchCommand", "Auto-Email Document", "toolbar TLVN:DispatcheryToolbar"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name;
    // Asking what the plug-in offers runs nothing, so it leaves no lines in the activity log.
    EXPECT_NE(::access(logPath.c_str(), F_OK), 0) << readFile(logPath);
    writeFile(logPath, std::string("1: earlier\r\n"));
    EXPECT_EQ(run("--list").exit, 0);
    EXPECT_EQ(readFile(logPath), "1: earlier\r\n");

    // A command that works keeps the log, with the banner naming the plug-in and the host.
    EXPECT_EQ(run("TLVN_DispatcheryBatchCommand /nonexistent/a.pdf").exit, 1);
    std::string log = readFile(logPath);
    EXPECT_NE(log.find("LOG STARTED: "), std::string::npos) << log;
    EXPECT_NE(log.find("Dispatchery.api"), std::string::npos) << log;
    EXPECT_NE(log.find("Dispatchery PDF host"), std::string::npos) << log;
}

TEST(HostProgram, CommandsAndErrors) {
    const struct {
        std::string arguments;
        int exit;
        const char *says;
    } cases[] = {
        // Without a display the desktop program says so and fails, pointing to the batch form.
        {"", 1, "no display"},
        {"TLVN:AboutDispatchery", 1, "dispatchery TLVN_DispatcheryBatchCommand FILE.pdf"},
        {"NoSuchCommand", 2, "unknown command NoSuchCommand"},
        {"--bogus", 2, "unknown option --bogus"},
        {"-x", 2, "unknown option -x"},
        {"TLVN_DispatcheryBatchCommand", 2, "needs documents"},
        {"TLVN_DispatcheryBatchCommand /nonexistent/a.pdf", 1, "/nonexistent/a.pdf: not sent: there is no such file"},
        {"TLVN:Dispatchery /tmp", 2, "takes no documents"},
        {"--plugin /nonexistent/Dispatchery.api --list", 2, "cannot load the plug-in"},
    };
    for (const auto &c : cases) {
        CommandResult r = run(c.arguments);
        EXPECT_EQ(r.exit, c.exit) << c.arguments << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.arguments << "\n" << r.out;
    }
}

TEST(HostProgram, BatchCommandOnDocuments) {
    std::string notPdf = uniqueTempPath("plain.pdf");
    writeFile(notPdf, std::string("this is not a PDF"));
    CommandResult r = run("TLVN_DispatcheryBatchCommand '" + notPdf + "'");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find(notPdf + ": not sent: it is not a PDF document"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Summary: 1 document(s): 0 sent, 0 sent in part, 1 not sent"), std::string::npos) << r.out;
    ::unlink(notPdf.c_str());
}
